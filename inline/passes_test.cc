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

TEST(Foresight, StylesheetsThenScriptsInPageOrderUpToTheMost) {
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
    size_t most;
    std::vector<std::string> want;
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
    Foresight foresight(Pointers(patterns), downloader, c.most);
    foresight.Complete(context, page);
    // They start once the first pass has queued its own (none here).
    EXPECT_EQ(web.started, std::vector<std::string>()) << c.name;
    downloader.Queue(0, {}, UINT64_MAX);
    EXPECT_EQ(web.started, c.want) << c.name;
    // Foreseeing prints nothing.
    EXPECT_EQ(lines, "") << c.name;
  }
}

// A later pass takes the matches found ahead while the page is as it was,
// and finds its own once it has changed; either way, all of them.
TEST(Foresight, MatchesTakenOnlyWhileThePageIsUnchanged) {
  std::string page;
  for (int i = 0; i < 40; ++i) {
    page += "<link rel=\"stylesheet\" href=\"" + std::to_string(i) +
            ".css\"> <script src=\"" + std::to_string(i) + ".js\">\n";
  }
  const std::vector<Pattern> patterns = CompiledPatterns();
  struct Case {
    const char* name;
    bool unchanged;
    bool same_memory;
  };
  const Case cases[] = {
      {"unchanged", true, true},
      {"changed by a pass before", false, true},
      {"moved", true, false},
  };
  for (const Case& c : cases) {
    FakeWeb web;
    FakeNetwork network(web);
    Downloader downloader(network);
    std::string lines;
    const PassContext context = TestContext("http://h/", &lines);
    // Cut among the stylesheets, so that both passes have more to find.
    Foresight foresight(Pointers(patterns), downloader, 10);
    foresight.Complete(context, page);
    const std::string copy = page;
    const std::string& text = c.same_memory ? page : copy;
    for (size_t pass = 1; pass < std::size(kPasses); ++pass) {
      const Matches taken =
          foresight.Take(pass, patterns[pass], text, c.unchanged);
      const Matches fresh(patterns[pass], text);
      ASSERT_EQ(taken.size(), fresh.size()) << c.name;
      EXPECT_EQ(taken.size(), 40u) << c.name;
      EXPECT_EQ(taken.text().data(), text.data()) << c.name;
      for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(taken.Start(i), fresh.Start(i)) << c.name;
        EXPECT_EQ(taken.End(i), fresh.End(i)) << c.name;
      }
    }
  }
}

TEST(DecidedEnd, OnlyWhatNoLaterByteChanges) {
  const MatchBounds image = kPasses[0].bounds;
  const MatchBounds script = kPasses[2].bounds;
  struct Case {
    const char* name;
    const char* text;
    MatchBounds bounds;
    size_t want;  // npos: undecided
  };
  constexpr size_t kOpen = std::string_view::npos;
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
    EXPECT_EQ(DecidedEnd(c.text, 0, c.bounds), c.want) << c.name;
  }
}

// However the page arrives, each pass's matches found while it arrived are
// those of the whole page, and what is foreseen is what the passes fetch:
// the first pass's all, the later passes' first ones.
TEST(Foresight, MatchesOfAPageArrivingInPieces) {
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
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{64}}) {
    FakeWeb web;
    FakeNetwork network(web);
    Downloader downloader(network);
    Foresight foresight(Pointers(patterns), downloader, Foresight::kMost);
    std::string arriving;
    for (size_t at = 0; at < page.size(); at += piece) {
      arriving.append(page, at, piece);
      arriving.shrink_to_fit();  // so that it moves as it grows
      foresight.Arrived(context, arriving);
    }
    foresight.Complete(context, page);
    for (size_t pass = 0; pass < std::size(kPasses); ++pass) {
      const Matches taken = foresight.Take(pass, patterns[pass], page, true);
      const Matches fresh(patterns[pass], page);
      ASSERT_EQ(taken.size(), fresh.size()) << pass << ", " << piece;
      for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(taken.Start(i), fresh.Start(i)) << pass << ", " << piece;
        EXPECT_EQ(taken.End(i), fresh.End(i)) << pass << ", " << piece;
      }
    }
    // Started as a pass that takes none of them would start them.
    downloader.Queue(std::size(kPasses), {}, UINT64_MAX);
    std::vector<std::string> started = web.started;
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, fetched) << piece;
  }
  EXPECT_EQ(lines, "");
}

// The three passes as a run applies them, the last one streamed.
struct PassesOutcome {
  std::string page;
  std::string lines;
  bool operator==(const PassesOutcome&) const = default;
};

// With `piece`, the passes' downloads start while the page arrives, that
// many bytes at a time; with kWhole once it is in.
constexpr size_t kNotForeseen = 0;
constexpr size_t kWhole = SIZE_MAX;

PassesOutcome RunPasses(std::string page, FakeWeb& web, Order order,
                        unsigned seed, DownloadLimits limits, size_t piece) {
  FakeNetwork network(web, order, seed, 2);
  Downloader downloader(network, limits);
  PassesOutcome outcome;
  PassProgress progress;
  PassContext context = TestContext("http://h/d/", &outcome.lines);
  context.progress = &progress;
  const std::vector<Pattern> patterns = CompiledPatterns();
  std::optional<Foresight> foresight;
  if (piece != kNotForeseen) {
    foresight.emplace(Pointers(patterns), downloader, Foresight::kMost);
    std::string arriving;
    for (size_t at = 0; piece != kWhole && at < page.size(); at += piece) {
      arriving.append(page, at, piece);
      foresight->Arrived(context, arriving);
    }
    foresight->Complete(context, page);
  }
  bool unchanged = true;
  for (size_t pass = 0; pass < std::size(kPasses); ++pass) {
    const Matches matches =
        foresight ? foresight->Take(pass, patterns[pass], page, unchanged)
                  : Matches(patterns[pass], page);
    unchanged &= !ApplyPass(
        pass, matches, context, downloader, page,
        [&outcome](std::string_view piece) { outcome.page.append(piece); });
    EXPECT_EQ(progress.done, progress.total) << kPasses[pass].progress;
  }
  return outcome;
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
  web.answers = {
      {"http://h/d/a.css", {.body = "A{}<script src=\"z.js\"></script>"}},
      {"http://h/d/b.css", {.body = "B{}"}},
      {"http://h/d/p.png", {.body = "\x89PNG"}},
      {"http://h/d/x.js", {.body = "X()"}},
      {"http://h/d/y.js", {.body = "Y()"}},
      {"http://h/d/z.js", {.body = "Z()"}},
      {"http://h/d/gone.png", {.error = "Empty reply from server"}},
      {"http://h/d/gone.js", {.error = "Operation timed out"}},
  };

  // One download at a time, each ended before the next starts.
  const PassesOutcome want =
      RunPasses(page, web, Order::kStarted, 1, {1, SIZE_MAX}, kNotForeseen);
  ASSERT_NE(want.lines.find("Skipping 'http://h/d/gone.png'"),
            std::string::npos);
  ASSERT_NE(want.page.find("Z()"), std::string::npos);
  std::vector<std::string> requested = web.started;
  std::sort(requested.begin(), requested.end());

  for (bool foresee : {false, true}) {
    for (Order order : {Order::kStarted, Order::kReversed, Order::kRandom}) {
      for (unsigned seed = 1; seed <= 3; ++seed) {
        const std::string name = std::string(foresee ? "foreseen, " : "") +
                                 std::to_string(static_cast<int>(order)) + "/" +
                                 std::to_string(seed);
        web.started.clear();
        EXPECT_EQ(RunPasses(page, web, order, seed, {}, foresee), want) << name;
        // Every occurrence downloaded once, what the stylesheet brings
        // (z.js) in its turn.
        std::vector<std::string> started = web.started;
        std::sort(started.begin(), started.end());
        EXPECT_EQ(started, requested) << name;
      }
    }
  }
}

}  // namespace
}  // namespace pagepack
