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

// What bounds a match of a pass's pattern, so that its matches can be found
// in a page still arriving: every match begins with `start`; outside the
// one double-quoted value after `value` it never crosses a ">", nor, with
// `lines`, a line feed.
struct MatchBounds {
  const char* start;
  const char* value;
  bool lines;
};

struct Pass {
  const char* progress;  // the console line printed as the pass begins
  const char* pattern;
  MatchBounds bounds;  // agrees with `pattern`
  PlanFunction plan;
  RenderFunction render;
  Output output;
};

inline constexpr Pass kPasses[] = {
    {"Converting images.\n",
     kImagePattern,
     {"<img ", "src=\"", true},
     PlanImage,
     InlineImage,
     Output::kCopy},
    {"Converting CSS.\n",
     kStylesheetPattern,
     {"<link ", "href=\"", true},
     PlanStylesheet,
     InlineStylesheet,
     Output::kInPlace},
    {"Converting JavaScript.\n",
     kScriptPattern,
     {"<script ", "src=\"", false},
     PlanScript,
     InlineScript,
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

// Where a match of `bounds` that begins at `start` of `text` can end at the
// latest when `text` decides it (one past its last byte): npos when bytes
// after `text` could still change whether or where it ends.
size_t DecidedEnd(std::string_view text, size_t start,
                  const MatchBounds& bounds);

// What every pass will fetch, planned on the page as it arrives, as a
// browser's preload scanner reads it: the downloads start while the page
// is still coming. A match is planned once no later byte of the page can
// change it (DecidedEnd). The first pass's matches are those it will take;
// a later pass takes its own found so when no pass before it has changed
// the page, so that the page is searched once per pass even then.
class Foresight {
 public:
  // `patterns` are the passes' (indexed by pass; null for none); the later
  // passes plan at most `most` fetched addresses in all ahead. `patterns`
  // and `downloader` must outlive this.
  Foresight(std::vector<const Pattern*> patterns, Downloader& downloader,
            size_t most);

  // The page so far, which begins with what the last call was given:
  // plans the matches it decides and hands their addresses to the
  // downloader to foresee, each pass's for that pass.
  void Arrived(const PassContext& context, std::string_view page);

  // The page, whole: plans the rest of the later passes' matches, within
  // the most. `page` must outlive this.
  void Complete(const PassContext& context, std::string_view page);

  // Pass `pass`'s matches in `page`: those found ahead, completed, when
  // `page` is the page as it arrived, unchanged since (`unchanged`, and the
  // same memory); else found anew.
  Matches Take(size_t pass, const Pattern& pattern, std::string_view page,
               bool unchanged);

  static constexpr size_t kMost = 256;

 private:
  // One pass's matches in the page so far.
  struct Stream {
    std::optional<Matches> matches;
    size_t planned = 0;   // matches planned so far
    size_t examined = 0;  // the starts before this are decided
    size_t decided = 0;   // where their attempts end, at the latest
    // When a start is undecided, the size of page at which it is looked at
    // again: the page so far doubled beyond it, so that a start whose
    // attempt runs far costs no more than the page itself.
    size_t recheck_at = 0;
    bool stopped = false;  // nothing more is planned ahead
  };

  // Plans the matches of `pass` found since the last call, within the most.
  void Plan(size_t pass, const PassContext& context);

  std::vector<const Pattern*> patterns_;
  Downloader& downloader_;
  const size_t most_;
  size_t planned_later_ = 0;
  std::string_view page_;
  std::vector<Stream> streams_;
};

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_PASSES_H_
