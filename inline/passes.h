// The three passes in the order a run applies them, each to the output of
// the one before: images, then stylesheets, then scripts (so a script tag
// inside an inlined stylesheet is inlined too).
#ifndef PAGEPACK_INLINE_PASSES_H_
#define PAGEPACK_INLINE_PASSES_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How a pass builds its output. Images make a page several times larger,
// so their pass copies; a page's stylesheets and scripts add little to it,
// so theirs edit the page where it lies, or, for the run's last pass, hand
// their output on in pieces as they make it.
enum class Output {
  kCopy,     // into a second buffer, which then takes the page's place
  kInPlace,  // by editing the page where it lies
  kStream,   // handed to a sink in pieces, in order; the page is kept as is
};

struct Pass {
  const char* progress;  // the console line printed as the pass begins
  const char* pattern;
  PassFunction callback;
  AddressFunction fetches;  // agrees with what `callback` fetches
  Output output;
};

inline constexpr Pass kPasses[] = {
    {"Converting images.\n", kImagePattern, InlineImage, ImageAddress,
     Output::kCopy},
    {"Converting CSS.\n", kStylesheetPattern, InlineStylesheet,
     StylesheetAddress, Output::kInPlace},
    {"Converting JavaScript.\n", kScriptPattern, InlineScript, ScriptAddress,
     Output::kStream},
};

// The last pass streams, into the run's result file, and only it: a
// streaming pass keeps no result for a pass after it.
constexpr bool OnlyTheLastPassStreams() {
  for (size_t i = 0; i + 1 < std::size(kPasses); ++i) {
    if (kPasses[i].output == Output::kStream) return false;
  }
  return kPasses[std::size(kPasses) - 1].output == Output::kStream;
}
static_assert(OnlyTheLastPassStreams());

// Where a streaming pass hands its output, piece by piece. A piece that
// lies within the page lives as long as the page does; any other lives only
// for the call (see ReplaceAllStringSubmatchFuncToSink).
using Sink = std::function<void(std::string_view)>;

// Applies `pass`, compiled as `pattern`, to `page`. All matches are found
// first; the fetcher is then told, in match order, every address the
// callbacks will fetch, and the callbacks run in match order. A kCopy or
// kInPlace pass leaves its result in `page`; a kStream pass hands it to
// `sink` (which only it calls) and leaves `page` unchanged.
void ApplyPass(const Pass& pass, const Pattern& pattern,
               const PassContext& context, std::string& page,
               const Sink& sink = nullptr);

// What the passes after the first will likely fetch, read off `page` as the
// first pass finds it: in pass order, each pass's in match order, at most
// `most` in all. A pass whose pattern does not compile adds none. The
// passes themselves run on what the ones before made of the page, so this
// can miss an address or name one that is never asked for.
std::vector<std::string> LaterAddresses(const PassContext& context,
                                        std::string_view page, size_t most);

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_PASSES_H_
