#include "inline/passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "testing/fake_network.h"
#include "testing/run_pass.h"

namespace pagepack {
namespace {

using Order = FakeNetwork::Order;

std::vector<Pattern> CompiledPatterns() {
  std::vector<Pattern> patterns;
  for (const Pass& pass : kPasses) {
    patterns.push_back(*Pattern::Compile(pass.pattern));
  }
  return patterns;
}

std::vector<const Pattern*> Pointers(const std::vector<Pattern>& patterns) {
  std::vector<const Pattern*> pointers;
  for (const Pattern& pattern : patterns) pointers.push_back(&pattern);
  return pointers;
}

// Takes the body of every fetch of `plan`, in match order.
void TakeAll(const PassPlan& plan, Downloader& downloader) {
  for (const Step& step : plan.steps) {
    if (step.kind == Step::Kind::kFetch) downloader.Take(step.ticket);
  }
}

TEST(Prefetch, StylesheetsThenScriptsInPageOrderUpToTheLimit) {
  const std::string page =
      "<script src=\"a.js\"></script>\n"
      "<img src=\"p.png\">\n"
      "<link rel=\"stylesheet\" href=\"a.css\">\n"
      "<script src=\"/b.js\"></script>\n"
      "<link href=\"http://other/b.css\" rel=\"stylesheet\">\n"
      "<link rel=\"stylesheet\" href=\"data:text/css,x\">\n"
      "<script src=\"a.js\"></script>\n";
  struct Case {
    const char* name;
    size_t limit;
    std::vector<std::string> want;  // after the first pass's own
  };
  const Case cases[] = {
      {"all",
       100,
       {"http://h/d/a.css", "http://other/b.css", "http://h/d/a.js",
        "http://h/b.js", "http://h/d/a.js"}},
      {"cut among the scripts",
       3,
       {"http://h/d/a.css", "http://other/b.css", "http://h/d/a.js"}},
      {"cut among the stylesheets", 1, {"http://h/d/a.css"}},
      {"none", 0, {}},
  };
  const std::vector<Pattern> patterns = CompiledPatterns();
  for (const Case& c : cases) {
    FakeWeb web;
    FakeNetwork network(web);
    Downloader downloader(network);
    std::string lines;
    const PassContext context = TestContext("http://h/d/", &lines);
    Prefetch prefetch(Pointers(patterns), downloader, c.limit);
    prefetch.Complete(context, page);
    // They start once the first pass takes its first body.
    EXPECT_EQ(web.started, std::vector<std::string>()) << c.name;
    TakeAll(prefetch.Take(0, patterns[0], context, page), downloader);
    std::vector<std::string> want = {"http://h/d/p.png"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(web.started, want) << c.name;
    // Prefetching prints nothing.
    EXPECT_EQ(lines, "") << c.name;
  }
}

TEST(FinalEnd, OnlyWhatNoLaterByteChanges) {
  const MatchBounds image = kPasses[0].bounds;
  const MatchBounds script = kPasses[2].bounds;
  struct Case {
    const char* name;
    const char* text;
    MatchBounds bounds;
    size_t want;
  };
  constexpr size_t kOpen = std::string_view::npos;  // not final
  const Case cases[] = {
      {"a whole tag", "<img src=\"a.png\"> x", image, 17},
      {"no end yet", "<img src=\"a.png\"", image, kOpen},
      {"the value not closed yet", "<img src=\"a>b", image, kOpen},
      {"a > in the value", "<img src=\"a>b\" alt=x> y", image, 21},
      {"a line feed ends it", "<img alt=x\n src=\"a.png\">", image, 11},
      {"no value before the end", "<img alt=x> src=\"a.png\"", image, 11},
      {"the second of two values", "<img data-src=\"a\" src=\"b\">", image, 26},
      {"a script runs over lines", "<script type=m\n src=\"a.js\"", script,
       kOpen},
      {"a script's tag ends at >", "<script type=m\n src=\"a.js\">x", script,
       27},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FinalEnd(c.text, 0, c.bounds), c.want) << c.name;
  }
}

// However the page arrives, each pass's matches found while it arrived are
// those of the whole page, and what is prefetched is what the passes fetch:
// the first pass's all, the later passes' first ones.
TEST(Prefetch, MatchesOfAPageArrivingInChunks) {
  const std::string page =
      "<html>\n<link rel=\"stylesheet\" href=\"a.css\"><img src=\"p.png\">\n"
      "<img alt=\"a > b\" src=\"q.gif\"> <img src=\"x>y.png\" />\n"
      "<img data-src=\"d.png\"\n src=\"e.png\"> <img src='single.png'>\n"
      "<img alt=\"<img src=\\\"inner.png\\\">\" src=\"outer.png\">\n"
      "<script type=\"module\"\n src=\"m.js\" async></script>\n"
      "<link href=\"b.css\" rel=\"stylesheet\"> <link rel=\"icon\" "
      "href=\"i.ico\">\n<img src=\"last.jpg\"><img src=\"open.png";
  const std::vector<Pattern> patterns = CompiledPatterns();
  std::string lines;
  const PassContext context = TestContext("http://h/", &lines);
  std::vector<std::string> fetched;  // by the passes, of the whole page
  GroupList groups;
  for (size_t pass = 0; pass < std::size(kPasses); ++pass) {
    const Matches matches(patterns[pass], page);
    for (size_t i = 0; i < matches.size(); ++i) {
      matches.Groups(i, groups);
      Step step = kPasses[pass].plan(context, groups);
      if (step.kind == Step::Kind::kFetch) fetched.push_back(step.shown);
    }
  }
  std::sort(fetched.begin(), fetched.end());
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{64}}) {
    FakeWeb web;
    FakeNetwork network(web);
    Downloader downloader(network);
    Prefetch prefetch(Pointers(patterns), downloader, Prefetch::kLimit);
    std::string arriving;
    for (size_t at = 0; at < page.size(); at += chunk) {
      arriving.append(page, at, chunk);
      arriving.shrink_to_fit();  // so that it moves as it grows
      prefetch.Arrived(context, arriving);
    }
    prefetch.Complete(context, page);
    for (size_t pass = 0; pass < std::size(kPasses); ++pass) {
      const PassPlan plan = prefetch.Take(pass, patterns[pass], context, page);
      const Matches fresh(patterns[pass], page);
      ASSERT_EQ(plan.matches.size(), fresh.size()) << pass << ", " << chunk;
      ASSERT_EQ(plan.steps.size(), fresh.size()) << pass << ", " << chunk;
      for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(plan.matches.Start(i), fresh.Start(i))
            << pass << ", " << chunk;
        EXPECT_EQ(plan.matches.End(i), fresh.End(i)) << pass << ", " << chunk;
      }
      TakeAll(plan, downloader);
    }
    // Each one requested once, whether planned ahead or in its turn.
    std::vector<std::string> started = web.started;
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, fetched) << chunk;
  }
  // Skipping lines would come only as the passes render.
  EXPECT_EQ(lines, "");
}

// The three passes as a run applies them, the last one streamed.
struct PassesOutcome {
  std::string page;
  std::string lines;
  bool operator==(const PassesOutcome&) const = default;
};

// With `chunk`, the passes' downloads start while the page arrives, that
// many bytes at a time; with kWhole once it is in.
constexpr size_t kNotPrefetched = 0;
constexpr size_t kWhole = SIZE_MAX;

PassesOutcome RunPasses(std::string page, FakeWeb& web, Order order,
                        unsigned seed, DownloadLimits limits, size_t chunk) {
  FakeNetwork network(web, order, seed, 2);
  Downloader downloader(network, limits);
  PassesOutcome outcome;
  PassProgress progress;
  PassContext context = TestContext("http://h/d/", &outcome.lines);
  context.progress = &progress;
  const std::vector<Pattern> patterns = CompiledPatterns();
  std::optional<Prefetch> prefetch;
  if (chunk != kNotPrefetched) {
    prefetch.emplace(Pointers(patterns), downloader, Prefetch::kLimit);
    std::string arriving;
    for (size_t at = 0; chunk != kWhole && at < page.size(); at += chunk) {
      arriving.append(page, at, chunk);
      prefetch->Arrived(context, arriving);
    }
    prefetch->Complete(context, page);
  }
  for (size_t pass = 0; pass < std::size(kPasses); ++pass) {
    const PassPlan plan =
        prefetch ? prefetch->Take(pass, patterns[pass], context, page)
                 : PlanPass(pass, patterns[pass], context, downloader, page);
    const std::vector<Replacement> replaced = ApplyPass(
        pass, plan, context, downloader, page,
        [&outcome](std::string_view chunk) { outcome.page.append(chunk); });
    if (prefetch) prefetch->Follow(pass, replaced, page);
    EXPECT_EQ(progress.done, progress.total) << kPasses[pass].progress;
  }
  return outcome;
}

// The stylesheets, scripts and image the pages of the tests below name, under
// http://h/d/; a.css names a script of its own.
std::map<std::string, FakeAnswer> SiteUnderD() {
  return {
      {"http://h/d/a.css", {.body = "A{}<script src=\"z.js\"></script>"}},
      {"http://h/d/b.css", {.body = "B{}"}},
      {"http://h/d/p.png", {.body = "\x89PNG"}},
      {"http://h/d/x.js", {.body = "X()"}},
      {"http://h/d/y.js", {.body = "Y()"}},
      {"http://h/d/z.js", {.body = "Z()"}},
  };
}

TEST(Passes, SameBytesAndLinesWhateverOrderDownloadsEnd) {
  const std::string page =
      "<link rel=\"stylesheet\" href=\"a.css\"><link rel=\"stylesheet\" "
      "href=\"gone.css\">\n"
      "<img src=\"p.png\"> <img src=\"q.svg\"> <img src=\"gone.png\">\n"
      "<img src=\"data:image/png;base64,AA==\"> <img src=\"p.png\">\n"
      "<img src=\"http://[x y/p.png\">\n"
      "<script src=\"x.js\"></script><script src=\"gone.js\"></script>\n"
      "<script src=\"y.js\"></script><link href=\"b.css\" "
      "rel=\"stylesheet\">\n";
  FakeWeb web;
  web.answers = SiteUnderD();
  web.answers["http://h/d/gone.png"] = {.error = "Empty reply from server"};
  web.answers["http://h/d/gone.js"] = {.error = "Operation timed out"};

  // One download at a time, each ended before the next starts.
  const PassesOutcome want =
      RunPasses(page, web, Order::kStarted, 1, {1, SIZE_MAX}, kNotPrefetched);
  ASSERT_NE(want.lines.find("Skipping 'http://h/d/gone.png'"),
            std::string::npos);
  ASSERT_NE(want.page.find("Z()"), std::string::npos);
  std::vector<std::string> requested = web.started;
  std::sort(requested.begin(), requested.end());

  for (size_t chunk : {kNotPrefetched, size_t{3}, kWhole}) {
    for (Order order : {Order::kStarted, Order::kReversed, Order::kRandom}) {
      for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::string name = "chunk " + std::to_string(chunk) + ", " +
                                 std::to_string(static_cast<int>(order)) + "/" +
                                 std::to_string(seed);
        web.started.clear();
        EXPECT_EQ(RunPasses(page, web, order, seed, {}, chunk), want) << name;
        // Every occurrence downloaded once, what the stylesheet brings
        // (z.js) in its turn.
        std::vector<std::string> started = web.started;
        std::sort(started.begin(), started.end());
        EXPECT_EQ(started, requested) << name;
      }
    }
  }
}

// A later pass keeps the plan of each match planned ahead whose bytes the
// passes before it left as they were, wherever they moved, and plans the
// others in its turn: the page and lines are those of passes that plan as
// they begin, and each reference is requested once, but for one whose
// match a replacement ran through.
TEST(Prefetch, LaterPassesKeepThePlansOfMatchesWhoseBytesStayed) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> requested_again;
  };
  const Case cases[] = {
      {"images grow the page before and between",
       "<img src=\"p.png\"><link rel=\"stylesheet\" href=\"a.css\">"
       "<img src=\"gone.png\"> <script src=\"x.js\"></script>\n"
       "<img src=\"data:image/gif;base64,AA==\"><img src=\"q.svg\">"
       "<link href=\"b.css\" rel=\"stylesheet\"><img src=\"p.png\">",
       {}},
      {"matches before the first image, and one that reaches into it",
       "<link rel=\"stylesheet\" href=\"a.css\"><script src=\"x.js\">"
       "</script><script src=\"y.js\"\n<img src=\"p.png\">"
       "<link href=\"b.css\" rel=\"stylesheet\">",
       {"http://h/d/y.js"}},
      {"a stylesheet inlined before the scripts",
       "<link rel=\"stylesheet\" href=\"a.css\"><script src=\"x.js\">"
       "</script><link rel=\"stylesheet\" href=\"gone.css\">"
       "<script src=\"y.js\"></script>",
       {}},
      {"an image inside a stylesheet's tag",
       "<link rel=\"stylesheet\" href=\"b.css\" <img src=\"p.png\">\n"
       "<link rel=\"stylesheet\" href=\"a.css\">",
       {"http://h/d/b.css"}},
  };
  FakeWeb web;
  web.answers = SiteUnderD();
  for (const Case& c : cases) {
    web.started.clear();
    const PassesOutcome want =
        RunPasses(c.page, web, Order::kStarted, 1, {}, kNotPrefetched);
    std::vector<std::string> requested = web.started;
    requested.insert(requested.end(), c.requested_again.begin(),
                     c.requested_again.end());
    std::sort(requested.begin(), requested.end());
    for (Order order : {Order::kStarted, Order::kReversed, Order::kRandom}) {
      web.started.clear();
      EXPECT_EQ(RunPasses(c.page, web, order, 1, {}, 3), want) << c.name;
      std::vector<std::string> started = web.started;
      std::sort(started.begin(), started.end());
      EXPECT_EQ(started, requested) << c.name;
    }
  }
}

}  // namespace
}  // namespace pagepack
