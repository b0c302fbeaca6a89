// The three passes in the order a run applies them, each to the output of
// the one before: images, then stylesheets, then scripts (so a script tag
// inside an inlined stylesheet is inlined too).
#ifndef PAGEPACK_INLINE_PASSES_H_
#define PAGEPACK_INLINE_PASSES_H_

#include <string>

#include "inline/image_pass.h"
#include "inline/replace.h"
#include "inline/resource.h"
#include "inline/text_passes.h"

namespace pagepack {

// A pass callback, bound to the run's context when the pass runs.
using PassFunction = void (*)(const PassContext&, const GroupList&,
                              std::string&);

struct Pass {
  const char* progress;  // the console line printed as the pass begins
  const char* pattern;
  PassFunction callback;
};

inline constexpr Pass kPasses[] = {
    {"Converting images.\n", kImagePattern, InlineImage},
    {"Converting CSS.\n", kStylesheetPattern, InlineStylesheet},
    {"Converting JavaScript.\n", kScriptPattern, InlineScript},
};

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_PASSES_H_
