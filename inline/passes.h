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

#include "inline/downloader.h"
#include "inline/image_pass.h"
#include "inline/replace.h"
#include "inline/resource.h"
#include "inline/text_passes.h"

namespace pagepack {

// What a pass does with one of its matches, decided before anything is
// fetched (see Step).
using PlanFunction = Step (*)(const PassContext&, const GroupList&);
// Appends the replacement for a match planned kFetch whose body is `body`.
using RenderFunction = void (*)(const GroupList&, std::string_view body,
                                std::string& out);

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
  PlanFunction plan;
  RenderFunction render;
  Output output;
};

inline constexpr Pass kPasses[] = {
    {"Converting images.\n", kImagePattern, PlanImage, InlineImage,
     Output::kCopy},
    {"Converting CSS.\n", kStylesheetPattern, PlanStylesheet, InlineStylesheet,
     Output::kInPlace},
    {"Converting JavaScript.\n", kScriptPattern, PlanScript, InlineScript,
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

// Applies kPasses[`pass`] to `page`, whose matches are `matches`. Each
// match is planned first; the downloader is handed the planned addresses,
// in match order; then each match is rendered in order, taking its body. A
// kCopy or kInPlace pass leaves its result in `page`; a kStream pass hands
// it to `sink` (which only it calls) and leaves `page` unchanged. Returns
// whether the pass had any match: with none, `page` stays as it was, in
// the same memory.
bool ApplyPass(size_t pass, const Matches& matches, const PassContext& context,
               Downloader& downloader, std::string& page,
               const Sink& sink = nullptr);

// What the passes after the first will likely fetch, planned on the page as
// the first pass finds it, and the matches found for that, which a later
// pass takes as its own when no pass before it has changed the page: so
// the page is searched once per pass even then.
class Foresight {
 public:
  // Finds, for each pass after the first whose pattern is in `patterns`
  // (indexed by pass; null for none), its matches in `page`, up to `most`
  // fetched addresses in all, and hands the addresses of each to
  // `downloader` to foresee. `patterns` and `page` must outlive this.
  Foresight(const std::vector<const Pattern*>& patterns,
            const PassContext& context, std::string_view page,
            Downloader& downloader, size_t most);

  // Pass `pass`'s matches in `page`: those found ahead, completed, when
  // `page` is unchanged since (`unchanged`, and the same memory); else
  // found anew.
  Matches Take(size_t pass, const Pattern& pattern, std::string_view page,
               bool unchanged);

  static constexpr size_t kMost = 256;

 private:
  std::string_view page_;
  std::vector<std::optional<Matches>> matches_;
};

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_PASSES_H_
