// The three passes in the order a run applies them, each to the output of
// the one before: images, then stylesheets, then scripts (so a script tag
// inside an inlined stylesheet is inlined too).
#ifndef PAGEPACK_INLINE_PASSES_H_
#define PAGEPACK_INLINE_PASSES_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "inline/image_pass.h"
#include "inline/replace.h"
#include "inline/resource.h"
#include "inline/text_passes.h"

namespace pagepack {

// A pass callback, bound to the run's context when the pass runs.
using PassFunction = void (*)(const PassContext&, const GroupList&,
                              std::string&);
// The address a pass callback will fetch for a match, if it fetches one.
using AddressFunction = std::optional<std::string> (*)(const PassContext&,
                                                       const GroupList&);

struct Pass {
  const char* progress;  // the console line printed as the pass begins
  const char* pattern;
  PassFunction callback;
  AddressFunction fetches;  // agrees with what `callback` fetches
  // Whether the pass edits the page where it lies rather than building a
  // new one: images make a page several times larger, so their pass copies;
  // a page's stylesheets and scripts add little to it, so theirs edit.
  bool in_place;
};

inline constexpr Pass kPasses[] = {
    {"Converting images.\n", kImagePattern, InlineImage, ImageAddress, false},
    {"Converting CSS.\n", kStylesheetPattern, InlineStylesheet,
     StylesheetAddress, true},
    {"Converting JavaScript.\n", kScriptPattern, InlineScript, ScriptAddress,
     true},
};

// Applies `pass`, compiled as `pattern`, to `page`, which then holds the
// pass's result. All matches are found first; the fetcher is then told, in
// match order, every address the callbacks will fetch, and the callbacks
// run in match order. A copying pass builds the result in `scratch` and trades
// the two buffers, so `scratch` then holds the page as it was.
void ApplyPass(const Pass& pass, const Pattern& pattern,
               const PassContext& context, std::string& page,
               std::string& scratch);

// Applies `pass` to `page` as ApplyPass does, but hands the result to `sink`
// in pieces, in order, instead of keeping it (see
// ReplaceAllStringSubmatchFuncToSink): for the last pass of a run.
void StreamPass(const Pass& pass, const Pattern& pattern,
                const PassContext& context, std::string_view page,
                const std::function<void(std::string_view)>& sink);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_PASSES_H_
