// Fetchers for unit tests. FakeFetcher serves bodies and errors from a map
// one at a time and records every address asked for, in order.
#ifndef PAGEPACK_TESTING_FAKE_FETCHER_H_
#define PAGEPACK_TESTING_FAKE_FETCHER_H_

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "inline/fetch_ahead.h"
#include "inline/resource.h"

namespace pagepack {

// What the fakes serve: a body or an error text for each address.
struct FakeResources {
  std::expected<std::string, std::string> Body(
      const std::string& address) const {
    if (auto it = bodies.find(address); it != bodies.end()) return it->second;
    if (auto it = errors.find(address); it != errors.end()) {
      return std::unexpected(it->second);
    }
    return std::unexpected(std::string("no such resource"));
  }

  std::map<std::string, std::string> bodies;
  std::map<std::string, std::string> errors;
};

class FakeFetcher : public Fetcher, public FakeResources {
 public:
  std::expected<std::string, std::string> Get(
      const std::string& address) override {
    requests.push_back(address);
    return Body(address);
  }

  std::vector<std::string> requests;
};

// Transfers for unit tests: bodies and errors from a map, every transfer
// ended in the order `order` picks among those running, one per Wait. A
// running transfer counts its whole body as held.
class FakeTransfers : public Transfers, public FakeResources {
 public:
  enum class Order { kStarted, kReversed, kRandom };

  explicit FakeTransfers(Order order, unsigned seed = 1)
      : order_(order), random_(seed) {}

  Id Start(const std::string& address) override {
    started.push_back(address);
    running_.push_back({next_id_, address});
    most_running = std::max(most_running, running_.size());
    return next_id_++;
  }

  std::vector<Ended> Wait(std::chrono::milliseconds) override {
    ++waits;
    if (running_.empty()) return {};
    size_t pick = 0;
    if (order_ == Order::kReversed) pick = running_.size() - 1;
    if (order_ == Order::kRandom) pick = random_() % running_.size();
    const Running ended = running_[pick];
    running_.erase(running_.begin() + static_cast<ptrdiff_t>(pick));
    ended_order.push_back(ended.address);
    return {{ended.id, Body(ended.address)}};
  }

  size_t BytesHeld() const override {
    size_t held = 0;
    for (const Running& r : running_) {
      auto body = Body(r.address);
      held += body ? body->size() : 0;
    }
    return held;
  }

  std::vector<std::string> started;      // in the order started
  std::vector<std::string> ended_order;  // in the order ended
  size_t most_running = 0;
  size_t waits = 0;

 private:
  struct Running {
    Id id;
    std::string address;
  };
  const Order order_;
  std::minstd_rand random_;
  Id next_id_ = 1;
  std::vector<Running> running_;
};

// A pass context on `fetcher` whose console lines are collected in `lines`.
inline PassContext TestContext(const std::string& base, Fetcher* fetcher,
                               std::string* lines) {
  return PassContext{base, fetcher,
                     [lines](std::string_view line) { lines->append(line); }};
}

}  // namespace pagepack

#endif  // PAGEPACK_TESTING_FAKE_FETCHER_H_
