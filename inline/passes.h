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

// What a pass does with one of its matches, planned before anything is
// fetched (see Step).
using PlanFunction = Step (*)(const PassContext&, const GroupList&);
// Appends the replacement for a match planned kFetch whose body is `body`.
using RenderFunction = void (*)(const GroupList&, std::string_view body,
                                std::string& out);

// How a pass builds its output. Images make a page several times larger,
// so their pass copies; a page's stylesheets and scripts add little to it,
// so theirs edit the page where it lies, or, for the run's last pass, write
// their output in chunks as they make it.
enum class Output {
  kCopy,     // into a second buffer, which then takes the page's place
  kInPlace,  // by editing the page where it lies
  kStream,   // written to a sink in chunks, in order; the page is kept as is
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

// Where a streaming pass writes its output, chunk by chunk. A chunk that
// lies within the page lives as long as the page does; any other lives only
// for the call (see ReplaceAllStringSubmatchFuncToSink).
using Sink = std::function<void(std::string_view)>;

// One pass's matches in its page, each with the step planned for it.
struct PassPlan {
  Matches matches;
  std::vector<Step> steps;  // steps[i] is match i's, for those planned so far
};

// Plans match `i` of `matches` for kPasses[`pass`]; a fetch is queued at
// once, its ticket kept in the step.
Step PlanMatch(size_t pass, const PassContext& context, Downloader& downloader,
               const Matches& matches, size_t i);

// Plans the matches of `plan` not planned yet, in order. With
// `fetch_limit`, stops before the match that would go past that many
// fetches planned, counting them down, and returns false.
bool PlanMatches(size_t pass, const PassContext& context,
                 Downloader& downloader, PassPlan& plan,
                 size_t* fetch_limit = nullptr);

// Pass `pass`'s plan for `page`, found and planned as the pass begins.
PassPlan PlanPass(size_t pass, const Pattern& pattern,
                  const PassContext& context, Downloader& downloader,
                  std::string_view page);

// Where a pass replaced a match: bytes [start, end) of its input became
// `size` bytes of its output.
struct Replacement {
  size_t start, end, size;
};

// Applies kPasses[`pass`] to `page`, whose matches, every one planned, are
// `plan`: each match is rendered in order, a fetch taking its body by its
// ticket. A kCopy or kInPlace pass leaves its result in `page`; a kStream
// pass writes it to `sink` (which only it calls) and leaves `page`
// unchanged. Returns the replacements made, in order: none when the page
// had no match, and then `page` stays as it was, in the same memory.
std::vector<Replacement> ApplyPass(size_t pass, const PassPlan& plan,
                                   const PassContext& context,
                                   Downloader& downloader, std::string& page,
                                   const Sink& sink = nullptr);

// Where a match of `bounds` that begins at `start` of `text` can end at the
// latest once `text` makes it final (one past its last byte): npos while
// bytes after `text` could still change whether or where it ends.
size_t FinalEnd(std::string_view text, size_t start, const MatchBounds& bounds);

// The prefetch: what every pass will fetch, planned on the page as it
// arrives, as a browser's preload scanner reads it, so that the downloads
// start while the page is still coming. A match is planned once no later
// byte of the page can change it (FinalEnd), and only once. A pass whose
// page no pass before it has changed takes its matches and plans as they
// stand. Once a pass has changed the page (Follow), a later pass keeps
// those of its matches that lie before the first change, searches the page
// again from there, and takes the step of each match planned ahead whose
// bytes were left as they were, wherever they moved; it plans the others.
class Prefetch {
 public:
  // `patterns` are the passes' (indexed by pass; null for none); the later
  // passes plan at most `limit` fetches in all ahead. `patterns` and
  // `downloader` must outlive this.
  Prefetch(std::vector<const Pattern*> patterns, Downloader& downloader,
           size_t limit);

  // The page so far, which begins with what the last call was given: plans
  // the matches it makes final, each pass's for that pass.
  void Arrived(const PassContext& context, std::string_view page);

  // The page, whole: plans the rest of the later passes' matches, within
  // the limit. `page` must outlive this.
  void Complete(const PassContext& context, std::string_view page);

  // Pass `pass` has made `replaced` in the page, which is now `page`: what
  // the passes after it found and planned ahead follows the bytes it lies
  // in, and what lay in a replaced match is dropped. `page` must outlive
  // this.
  void Follow(size_t pass, const std::vector<Replacement>& replaced,
              std::string_view page);

  // Pass `pass`'s plan for `page`, the page it is applied to, with every
  // match planned.
  PassPlan Take(size_t pass, const Pattern& pattern, const PassContext& context,
                std::string_view page);

  static constexpr size_t kLimit = 256;

 private:
  // One pass's matches in the page so far.
  struct Stream {
    std::optional<PassPlan> plan;
    size_t examined = 0;   // the starts before this are final
    size_t final_end = 0;  // where their attempts end, at the latest
    // When a start is not final, the size of page at which it is looked at
    // again: the page so far doubled beyond it, so that a start whose
    // attempt runs far costs no more than the page itself.
    size_t recheck_at = 0;
    bool stopped = false;  // nothing more is planned ahead
  };
  // A later pass's match planned ahead and no longer among its matches
  // (Follow), where its bytes lie now.
  struct Ahead {
    size_t start, end;
    Step step;
  };

  // Plans the matches of `pass` found since the last call, within the limit.
  void Plan(size_t pass, const PassContext& context);

  std::vector<const Pattern*> patterns_;
  Downloader& downloader_;
  size_t later_fetches_left_;
  std::vector<Stream> streams_;
  std::vector<std::vector<Ahead>> ahead_;  // by pass, in page order
};

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_PASSES_H_
