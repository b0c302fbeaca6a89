/*
 * Checks AheadFetcher against FakeTransfers in every end order of kEndOrders, so results cannot
 * rest on which transfer finishes first. The tests cover bodies matched to their Gets despite
 * duplicates and errors, the transfer and byte limits, addresses fetched out of turn, and
 * later-pass starts through ExpectLater. They also compare whole runs of kPasses with FakeFetcher
 * fetching one body at a time. Announce turns an address list into the Upcoming a pass would give,
 * and transfers.started records the order in which transfers began.
 */
#include "inline/fetch_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "inline/passes.h"
#include "testing/fake_fetcher.h"

namespace pagepack {
namespace {

using Order = FakeTransfers::Order;

// An Upcoming that hands out `addresses` in order.
Fetcher::Upcoming Announce(std::vector<std::string> addresses) {
  // The lambda owns its copy of the list and a cursor; it returns each address once, then nullopt
  // on every call after.
  return [addresses = std::move(addresses),
          next = size_t{0}]() mutable -> std::optional<std::string> {
    if (next == addresses.size()) return std::nullopt;
    return addresses[next++];
  };
}

struct EndOrder {
  const char* name;
  Order order;
  unsigned seed;
};
// Every test loops over these, so its checks must hold for each finishing order, not only the
// order in which transfers started.
constexpr EndOrder kEndOrders[] = {
    {"as started", Order::kStarted, 1}, {"reversed", Order::kReversed, 1},
    {"random 1", Order::kRandom, 1},    {"random 2", Order::kRandom, 2},
    {"random 3", Order::kRandom, 3},
};

TEST(AheadFetcher, EachGetHasItsOwnBodyWhateverOrderTransfersEnd) {
  // a, b and the failing address each appear twice, so each occurrence needs its own transfer and
  // result, including the error text and c's empty body.
  const std::vector<std::string> wanted = {
      "http://h/a", "http://h/gone", "http://h/b", "http://h/a",
      "http://h/c", "http://h/gone", "http://h/d", "http://h/b",
  };
  for (const EndOrder& end : kEndOrders) {
    FakeTransfers transfers(end.order, end.seed);
    transfers.bodies = {{"http://h/a", "A"},
                        {"http://h/b", "BB"},
                        {"http://h/c", ""},
                        {"http://h/d", "DDDD"}};
    transfers.errors = {{"http://h/gone", "Couldn't connect to server"}};
    AheadFetcher fetcher(transfers);
    fetcher.Expect(Announce(wanted));
    for (const std::string& address : wanted) {
      EXPECT_EQ(fetcher.Get(address), transfers.Body(address))
          << end.name << ": " << address;
    }
    // One transfer per occurrence, started in the order asked for.
    EXPECT_EQ(transfers.started, wanted) << end.name;
    // More than one transfer running at once shows that the downloads overlapped.
    EXPECT_GT(transfers.most_running, 1u) << end.name;
  }
}

TEST(AheadFetcher, StartsAheadOnlyWithinItsLimits) {
  struct Case {
    const char* name;
    AheadLimits limits;
    size_t most_running;  // what the fake may have seen at once
  };
  // Ten bodies of 100 bytes, each held whole while it runs.
  const Case cases[] = {
      {"transfers", {3, size_t{1} << 20}, 3},
      {"bytes: three started before 250 are held", {100, 250}, 3},
      {"bytes: the next one always runs", {100, 1}, 1},
  };
  // Traced with 100-byte bodies held whole while running. With held_bytes 250, the first starts
  // because nothing is started yet, the second as 100 < 250, the third as 200 < 250; a fourth
  // would need 300 < 250. With held_bytes 1, only the always-started next body runs.
  for (const Case& c : cases) {
    for (const EndOrder& end : kEndOrders) {
      FakeTransfers transfers(end.order, end.seed);
      std::vector<std::string> wanted;
      for (int i = 0; i < 10; ++i) {
        wanted.push_back("http://h/" + std::to_string(i));
        transfers.bodies[wanted.back()] = std::string(100, 'x');
      }
      AheadFetcher fetcher(transfers, c.limits);
      fetcher.Expect(Announce(wanted));
      for (const std::string& address : wanted) {
        ASSERT_TRUE(fetcher.Get(address).has_value()) << c.name;
      }
      EXPECT_EQ(transfers.started, wanted) << c.name << ", " << end.name;
      EXPECT_EQ(transfers.most_running, c.most_running)
          << c.name << ", " << end.name;
    }
  }
}

TEST(AheadFetcher, AddressesNotExpectedAreFetchedByThemselves) {
  FakeTransfers transfers(Order::kReversed);
  transfers.bodies = {
      {"http://h/a", "A"}, {"http://h/b", "B"}, {"http://h/x", "X"}};
  int waits = 0;
  AheadFetcher fetcher(transfers, {}, [&waits] { ++waits; });
  // Nothing announced at all.
  EXPECT_EQ(fetcher.Get("http://h/x"), "X");
  // Out of turn: the announced transfers go on and are still had in turn.
  fetcher.Expect(Announce({"http://h/a", "http://h/b"}));
  // x is not the front expected address, so it gets its own transfer while a and b keep running.
  EXPECT_EQ(fetcher.Get("http://h/x"), "X");
  EXPECT_EQ(fetcher.Get("http://h/a"), "A");
  // A new expectation drops what the last one left: b is not taken.
  fetcher.Expect(Announce({"http://h/x"}));
  // The Expect above dropped b: its bytes left held_ if it had ended, or it went to unwanted_, so
  // x is taken from the new expectation.
  EXPECT_EQ(fetcher.Get("http://h/x"), "X");
  // With nothing expected, b below starts afresh as a transfer of its own.
  fetcher.Expect(nullptr);
  EXPECT_EQ(fetcher.Get("http://h/b"), "B");
  // At least one Take had to wait, so on_wait ran.
  EXPECT_GT(waits, 0);
}

TEST(AheadFetcher, LaterPassesTakeWhatWasStartedForThem) {
  struct Case {
    const char* name;
    std::vector<std::string> later;
    std::vector<std::vector<std::string>> passes;  // each pass's Gets
    AheadLimits limits;
    // Transfers started, in that order when they all fit at once.
    std::vector<std::string> started;
  };
  const AheadLimits roomy;
  // Third case: pass one's j cancels the due j, so StartLater skips it and pass three's j needs
  // its own transfer, giving i, j, c, j. Second case: with two places and one kept for the next
  // pass, a spare c only starts once pass one's transfers have ended; pass two takes it and starts
  // the other c itself.
  const Case cases[] = {
      {"each later one started once, after the pass's own",
       {"c", "j", "j"},
       {{"i", "i2"}, {"c"}, {"j", "j"}},
       roomy,
       {"i", "i2", "c", "j", "j"}},
      {"one that a pass takes before its start is not started again",
       {"c", "c"},
       {{"i", "i2"}, {"c", "c"}},
       {2, size_t{1} << 20},
       {"i", "i2", "c", "c"}},
      {"one that an earlier pass asks for too is started once for each",
       {"c", "j"},
       {{"i", "j"}, {"c"}, {"j"}},
       roomy,
       {"i", "j", "c", "j"}},
      {"one foreseen but never asked for costs its own transfer only",
       {"gone-from-the-page", "j"},
       {{"i"}, {}, {"j", "new-on-the-page"}},
       roomy,
       {"i", "gone-from-the-page", "j", "new-on-the-page"}},
      {"room is shared, the pass under way first",
       {"c1", "c2", "c3", "c4"},
       {{"i1", "i2", "i3", "i4"}, {"c1", "c2", "c3", "c4"}},
       {3, size_t{1} << 20},
       {"i1", "i2", "i3", "i4", "c1", "c2", "c3", "c4"}},
  };
  // Last case: with three places, i1 to i3 start first and i4 only after one ends; each later c
  // needs running_ + 1 < 3, so it waits for pass one's transfers to finish.
  for (const Case& c : cases) {
    for (const EndOrder& end : kEndOrders) {
      const std::string name = std::string(c.name) + ", " + end.name;
      FakeTransfers transfers(end.order, end.seed);
      for (const std::string& address : c.started) {
        transfers.bodies[address] = "body of " + address;
      }
      AheadFetcher fetcher(transfers, c.limits);
      fetcher.ExpectLater(c.later);
      for (const std::vector<std::string>& pass : c.passes) {
        fetcher.Expect(Announce(pass));
        for (const std::string& address : pass) {
          EXPECT_EQ(fetcher.Get(address), "body of " + address) << name;
        }
        // Ending each pass with Expect(nullptr) drops what it left and lets later starts go on
        // before the next pass.
        fetcher.Expect(nullptr);
      }
      EXPECT_LE(transfers.most_running, c.limits.running) << name;
      // With few places, when a later start happens depends on which transfers end first, so apart
      // from start order only the sorted lists are compared.
      if (end.order == Order::kStarted || c.limits.running >= 100) {
        EXPECT_EQ(transfers.started, c.started) << name;
      } else {
        std::vector<std::string> started = transfers.started;
        std::vector<std::string> want = c.started;
        std::sort(started.begin(), started.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(started, want) << name;
      }
    }
  }
}

// The three passes as a run applies them, the last one streamed.
struct PassesOutcome {
  std::string page;
  std::string lines;
  bool operator==(const PassesOutcome&) const = default;
};

// With `later`, the fetcher is told first what the later passes will
// likely fetch, as a run tells it.
PassesOutcome RunPasses(std::string page, Fetcher& fetcher,
                        bool later = false) {
  PassesOutcome outcome;
  PassProgress progress;
  // The context holds the base address, the fetcher, a sink that collects console lines, and the
  // progress counters checked after each pass.
  PassContext context{
      "http://h/d/", &fetcher,
      [&outcome](std::string_view line) { outcome.lines.append(line); },
      &progress};
  if (later) {
    // As a run does, the page's likely later fetches, at most kMostLater of them, are announced
    // before the first pass.
    fetcher.ExpectLater(
        LaterAddresses(context, page, AheadFetcher::kMostLater));
  }
  for (const Pass& pass : kPasses) {
    auto pattern = Pattern::Compile(pass.pattern);
    ApplyPass(
        pass, *pattern, context, page,
        [&outcome](std::string_view piece) { outcome.page.append(piece); });
    // Each pass must report all of its matches done.
    EXPECT_EQ(progress.done, progress.total) << pass.progress;
  }
  // When no sink output came, the page as passed in stands as the result.
  if (outcome.page.empty()) outcome.page = std::move(page);
  return outcome;
}

TEST(AheadFetcher, PassesGiveTheSamePageAndLinesAsOneAtATime) {
  const std::string page =
      "<link rel=\"stylesheet\" href=\"a.css\"><link rel=\"stylesheet\" "
      "href=\"gone.css\">\n"
      "<img src=\"p.png\"> <img src=\"q.svg\"> <img src=\"gone.png\">\n"
      "<img src=\"data:image/png;base64,AA==\"> <img src=\"p.png\">\n"
      "<img src=\"http://[x y/p.png\">\n"
      "<script src=\"x.js\"></script><script src=\"gone.js\"></script>\n"
      "<script src=\"y.js\"></script><link href=\"b.css\" "
      "rel=\"stylesheet\">\n";
  // a.css carries a script tag for z.js, so z.js is only found once that stylesheet's body is in
  // the page.
  const std::map<std::string, std::string> bodies = {
      {"http://h/d/a.css", "A{}<script src=\"z.js\"></script>"},
      {"http://h/d/b.css", "B{}"},
      {"http://h/d/p.png", "\x89PNG"},
      {"http://h/d/x.js", "X()"},
      {"http://h/d/y.js", "Y()"},
      {"http://h/d/z.js", "Z()"},
  };
  const std::map<std::string, std::string> errors = {
      {"http://h/d/gone.css", "Couldn't connect to server"},
      {"http://h/d/gone.png", "Empty reply from server"},
      {"http://h/d/gone.js", "Operation timed out"},
  };

  FakeFetcher one_at_a_time;
  one_at_a_time.bodies = bodies;
  one_at_a_time.errors = errors;
  // FakeFetcher serves each Get in turn and records its requests, giving the expected page, lines
  // and fetch order.
  const PassesOutcome want = RunPasses(page, one_at_a_time);
  // A failed image must have been reported, so the comparison covers the error path as well.
  ASSERT_NE(want.lines.find("Skipping 'http://h/d/gone.png'"),
            std::string::npos);

  for (const EndOrder& end : kEndOrders) {
    FakeTransfers transfers(end.order, end.seed);
    transfers.bodies = bodies;
    transfers.errors = errors;
    AheadFetcher fetcher(transfers);
    EXPECT_EQ(RunPasses(page, fetcher), want) << end.name;
    // Everything the callbacks fetched was started ahead, in their order.
    EXPECT_EQ(transfers.started, one_at_a_time.requests) << end.name;
  }
  // The same when the later passes' downloads start early: once each,
  // what the stylesheet brings (z.js) in its turn.
  std::vector<std::string> requested = one_at_a_time.requests;
  std::sort(requested.begin(), requested.end());
  for (const EndOrder& end : kEndOrders) {
    FakeTransfers transfers(end.order, end.seed);
    transfers.bodies = bodies;
    transfers.errors = errors;
    AheadFetcher fetcher(transfers);
    EXPECT_EQ(RunPasses(page, fetcher, true), want) << end.name;
    std::vector<std::string> started = transfers.started;
    // Later passes' downloads start early, so the start order must differ; sorted, the same
    // addresses start exactly as often as they were requested.
    EXPECT_NE(started, one_at_a_time.requests) << end.name;
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, requested) << end.name;
  }
}

}  // namespace
}  // namespace pagepack
