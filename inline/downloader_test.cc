#include "inline/downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "testing/fake_network.h"

namespace pagepack {
namespace {

using Order = FakeNetwork::Order;

struct EndOrder {
  const char* name;
  Order order;
  unsigned seed;
};
constexpr EndOrder kEndOrders[] = {
    {"as started", Order::kStarted, 1}, {"reversed", Order::kReversed, 1},
    {"random 1", Order::kRandom, 1},    {"random 2", Order::kRandom, 2},
    {"random 3", Order::kRandom, 3},
};

constexpr uint64_t kNoLimit = UINT64_MAX;

// Queues `texts` for `pass`, in order, and returns their tickets.
std::vector<Ticket> QueueAll(Downloader& downloader, size_t pass,
                             const std::vector<std::string>& texts,
                             uint64_t max_bytes = UINT64_MAX) {
  std::vector<Ticket> tickets;
  for (const std::string& text : texts) {
    tickets.push_back(downloader.Queue(pass, TestAddress(text), max_bytes));
  }
  return tickets;
}

// The body Take handed out, or its error text.
std::string BodyOrError(const Downloader::Result& result) {
  return result ? result->body : "error: " + result.error().message;
}

std::string BodyOrError(const FakeAnswer& answer) {
  return answer.error ? "error: " + *answer.error : answer.body;
}

TEST(Downloader, EachTakeHasItsOwnBodyWhateverOrderTransfersEnd) {
  const std::vector<std::string> wanted = {
      "http://h/a", "http://h/gone", "http://h/b", "http://h/a",
      "http://h/c", "http://h/gone", "http://h/d", "http://h/b",
  };
  for (const EndOrder& end : kEndOrders) {
    FakeWeb web;
    web.answers = {{"http://h/a", {.body = "A"}},
                   {"http://h/b", {.body = "a body of several pieces"}},
                   {"http://h/c", {.body = ""}},
                   {"http://h/d", {.body = "DDDD", .status = 404}}};
    FakeNetwork network(web, end.order, end.seed);
    Downloader downloader(network);
    const std::vector<Ticket> tickets = QueueAll(downloader, 0, wanted);
    for (size_t i = 0; i < wanted.size(); ++i) {
      const std::string& address = wanted[i];
      const Downloader::Result result = downloader.Take(tickets[i]);
      EXPECT_EQ(BodyOrError(result), BodyOrError(web.Answer(address)))
          << end.name << ": " << address;
      if (result) {
        EXPECT_EQ(result->final_address.text(), address) << end.name;
        EXPECT_EQ(result->status, web.Answer(address).status) << end.name;
      }
    }
    // One transfer per occurrence, started in the order queued.
    EXPECT_EQ(web.started, wanted) << end.name;
    EXPECT_GT(web.most_running, 1u) << end.name;
  }
}

TEST(Downloader, BodyPastItsLimitIsAnError) {
  FakeWeb web;
  web.answers = {{"http://h/big", {.body = std::string(100, 'x')}},
                 {"http://h/small", {.body = "ok"}}};
  FakeNetwork network(web);
  Downloader downloader(network);
  const std::vector<Ticket> tickets =
      QueueAll(downloader, 0, {"http://h/big", "http://h/small"}, 10);
  const Downloader::Result big = downloader.Take(tickets[0]);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message,
            "Response body larger than the limit of 10 bytes");
  EXPECT_TRUE(big.error().response_began);
  EXPECT_EQ(BodyOrError(downloader.Take(tickets[1])), "ok");
}

TEST(Downloader, StartsOnlyWithinItsLimits) {
  struct Case {
    const char* name;
    DownloadLimits limits;
    size_t parallel;      // what the network says pays
    size_t most_running;  // what it may have seen at once
  };
  // Ten bodies of 100 bytes.
  const Case cases[] = {
      {"transfers", {3, size_t{1} << 20}, SIZE_MAX, 3},
      {"transfers, as the network says", {100, size_t{1} << 20}, 4, 4},
      {"bytes: the next one always runs", {100, 0}, SIZE_MAX, 1},
  };
  for (const Case& c : cases) {
    for (const EndOrder& end : kEndOrders) {
      FakeWeb web;
      std::vector<std::string> wanted;
      for (int i = 0; i < 10; ++i) {
        wanted.push_back("http://h/" + std::to_string(i));
        web.answers[wanted.back()] = {.body = std::string(100, 'x')};
      }
      FakeNetwork network(web, end.order, end.seed, 10, c.parallel);
      Downloader downloader(network, c.limits);
      const std::vector<Ticket> tickets = QueueAll(downloader, 0, wanted);
      for (size_t i = 0; i < wanted.size(); ++i) {
        ASSERT_TRUE(downloader.Take(tickets[i]).has_value()) << c.name;
      }
      EXPECT_EQ(web.started, wanted) << c.name << ", " << end.name;
      EXPECT_EQ(web.most_running, c.most_running) << c.name << ", " << end.name;
    }
  }
}

// The budget, as the network sees it: every body byte let in counts from
// the piece that brought it until Take has handed its body out, whether its
// transfer still runs or has ended; the bytes of the body needed next
// aside, those never exceed the budget, and that body is never held back.
// So whether a refused transfer pauses or is stopped (to start again as
// the next one needed, once at most).
TEST(Downloader, BodiesHeldStayWithinTheBudgetTheNextOneNeverWaits) {
  struct Case {
    const char* name;
    size_t budget;
    size_t first_body;  // the first body needed, larger than the budget
    std::vector<size_t> others;
    size_t foreseen;  // bodies of a later pass started ahead
  };
  const Case cases[] = {
      {"a slow first body and many large ones", 64, 400,
       std::vector<size_t>(30, 40), 0},
      {"bodies larger than the budget", 10, 100, {50, 50, 50, 50}, 0},
      {"a later pass's bodies count too", 64, 200, {30, 30}, 20},
      {"no budget at all", 0, 40, {20, 20, 20}, 5},
  };
  for (const Case& c : cases) {
    for (auto refusal :
         {FakeNetwork::Refusal::kPauses, FakeNetwork::Refusal::kStops}) {
      for (const EndOrder& end : kEndOrders) {
        const std::string name =
            std::string(c.name) + ", " + end.name +
            (refusal == FakeNetwork::Refusal::kStops ? ", stopped" : "");
        FakeWeb web;
        std::vector<std::string> queued = {"http://h/first"};
        web.answers[queued[0]] = {.body = std::string(c.first_body, 'f')};
        for (size_t i = 0; i < c.others.size(); ++i) {
          queued.push_back("http://h/" + std::to_string(i));
          web.answers[queued.back()] = {.body = std::string(c.others[i], 'o')};
        }
        std::vector<std::string> later;
        for (size_t i = 0; i < c.foreseen; ++i) {
          later.push_back("http://h/later" + std::to_string(i));
          web.answers[later.back()] = {.body = std::string(8, 'l')};
        }

        // The ledger: bytes let in per address not yet handed out.
        std::map<std::string, size_t> held;
        std::vector<std::string> take_order = queued;
        take_order.insert(take_order.end(), later.begin(), later.end());
        size_t taken = 0;
        size_t most_held = 0;
        bool next_refused = false;
        web.on_offer = [&](const std::string& address, size_t bytes,
                           bool admitted) {
          const std::string& next = take_order[taken];
          if (!admitted) {
            next_refused |= address == next;
            return;
          }
          held[address] += bytes;
          size_t others = 0;
          for (const auto& [held_address, count] : held) {
            if (held_address != next) others += count;
          }
          most_held = std::max(most_held, others);
        };
        // A transfer stopped keeps nothing.
        web.on_stopped = [&](const std::string& address) {
          held.erase(address);
        };

        FakeNetwork network(web, end.order, end.seed, 4, SIZE_MAX, refusal);
        Downloader downloader(network, {100, c.budget});
        // The later pass's queued first, as a prefetch does.
        const std::vector<Ticket> later_tickets =
            QueueAll(downloader, 1, later);
        const std::vector<Ticket> queued_tickets =
            QueueAll(downloader, 0, queued);
        for (size_t i = 0; i < queued.size(); ++i) {
          const std::string& address = queued[i];
          EXPECT_EQ(BodyOrError(downloader.Take(queued_tickets[i])),
                    web.answers[address].body)
              << name;
          held.erase(address);
          ++taken;
        }
        for (size_t i = 0; i < later.size(); ++i) {
          const std::string& address = later[i];
          EXPECT_EQ(BodyOrError(downloader.Take(later_tickets[i])),
                    web.answers[address].body)
              << name;
          held.erase(address);
          ++taken;
        }
        EXPECT_LE(most_held, c.budget) << name;
        EXPECT_FALSE(next_refused) << name;
        // Each body downloaded by one transfer, or, stopped, by one more.
        std::map<std::string, size_t> starts;
        for (const std::string& address : web.started) ++starts[address];
        for (const std::string& address : take_order) {
          EXPECT_GE(starts[address], 1u) << name << ": " << address;
          EXPECT_LE(starts[address],
                    refusal == FakeNetwork::Refusal::kStops ? 2u : 1u)
              << name << ": " << address;
        }
        if (c.budget >= 64) {
          EXPECT_GT(web.most_running, 2u) << name << ": no room was used";
        }
      }
    }
  }
}

// Downloads start pass by pass, each pass's in the order queued, whatever
// order they were queued in; one dropped is never started, or cancelled.
TEST(Downloader, StartsInTheOrderNeededAndCancelsWhatIsDropped) {
  struct Queued {
    size_t pass;
    const char* name;
  };
  struct Case {
    const char* name;
    std::vector<Queued> queued;      // in the order queued
    std::vector<std::string> taken;  // in the order taken; the rest dropped
    DownloadLimits limits;
    // Transfers started, in that order when they all fit at once.
    std::vector<std::string> started;
    // Transfers stopped unfinished: those that must be, and those that may
    // be, depending on how far they got.
    std::vector<std::string> cancelled;
    std::vector<std::string> may_be_cancelled;
  };
  const DownloadLimits roomy;
  const Case cases[] = {
      {"a later pass's, queued first, start after the pass's own",
       {{1, "c"}, {2, "j"}, {2, "j2"}, {0, "i"}, {0, "i2"}},
       {"i", "i2", "c", "j", "j2"},
       roomy,
       {"i", "i2", "c", "j", "j2"},
       {},
       {}},
      {"the one taken first starts first, the rest in order",
       {{0, "a"}, {0, "b"}, {0, "c"}},
       {"c", "a", "b"},
       roomy,
       {"c", "a", "b"},
       {},
       {}},
      {"one dropped costs its own transfer only",
       {{0, "i"}, {1, "gone-from-the-page"}, {2, "j"}},
       {"i", "j"},
       roomy,
       {"i", "gone-from-the-page", "j"},
       {},
       {"gone-from-the-page"}},
      {"one dropped before it ends is stopped",
       {{0, "i"}, {1, "slow"}},
       {"i"},
       {100, 1},  // paused at its first chunk
       {"i", "slow"},
       {"slow"},
       {}},
      {"capacity is shared, the pass under way first",
       {{1, "c1"},
        {1, "c2"},
        {1, "c3"},
        {1, "c4"},
        {0, "i1"},
        {0, "i2"},
        {0, "i3"},
        {0, "i4"}},
       {"i1", "i2", "i3", "i4", "c1", "c2", "c3", "c4"},
       {3, size_t{1} << 20},
       {"i1", "i2", "i3", "i4", "c1", "c2", "c3", "c4"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    for (const EndOrder& end : kEndOrders) {
      const std::string name = std::string(c.name) + ", " + end.name;
      FakeWeb web;
      for (const std::string& address : c.started) {
        web.answers["http://h/" + address] = {.body = "body of " + address};
      }
      web.answers["http://h/slow"].body = std::string(1000, 's');
      FakeNetwork network(web, end.order, end.seed, 4);
      Downloader downloader(network, c.limits);
      std::map<std::string, Ticket> tickets;
      for (const Queued& queued : c.queued) {
        tickets[queued.name] = downloader.Queue(
            queued.pass, TestAddress(std::string("http://h/") + queued.name),
            kNoLimit);
      }
      for (const std::string& address : c.taken) {
        EXPECT_EQ(BodyOrError(downloader.Take(tickets.at(address))),
                  "body of " + address)
            << name;
        tickets.erase(address);
      }
      for (const auto& [address, ticket] : tickets) downloader.Drop(ticket);
      std::vector<std::string> started;
      for (const std::string& text : web.started)
        started.push_back(text.substr(9));
      if (end.order == Order::kStarted || c.limits.running >= 100) {
        EXPECT_EQ(started, c.started) << name;
      } else {
        std::vector<std::string> want = c.started;
        std::sort(started.begin(), started.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(started, want) << name;
      }
      EXPECT_LE(web.most_running, c.limits.running) << name;
      std::vector<std::string> cancelled;
      for (const std::string& text : web.cancelled) {
        const std::string address = text.substr(9);
        if (std::ranges::find(c.may_be_cancelled, address) ==
            c.may_be_cancelled.end()) {
          cancelled.push_back(address);
        }
      }
      EXPECT_EQ(cancelled, c.cancelled) << name;
    }
  }
}

}  // namespace
}  // namespace pagepack
