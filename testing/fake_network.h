// A network for unit tests that behaves as the real one does where the
// downloader and the run can tell: body bytes arrive in chunks over many
// waits, each chunk offered to flow control first (a chunk refused pauses
// its transfer until Resume), and transfers end in an order of the test's
// choosing, not the order they started in.
//
// What it serves lives in a FakeWeb that the test owns, so that what was
// asked for can be read after the network itself is gone (a run destroys
// its network before it returns).
#ifndef PAGEPACK_TESTING_FAKE_NETWORK_H_
#define PAGEPACK_TESTING_FAKE_NETWORK_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/network.h"
#include "platform/url.h"

namespace pagepack {

// What the web answers for one address.
struct FakeAnswer {
  std::string body = "";
  long status = 200;
  // Fails with this text instead of ending well; after the headers (with
  // the body sent so far) when `response_began`.
  std::optional<std::string> error = std::nullopt;
  bool response_began = false;
};

// The web a test sets up: answers by address text, and a record of what
// every FakeNetwork on it was asked.
struct FakeWeb {
  // An address without an answer gets what `otherwise` gives, when set,
  // and else fails as a refused connection would.
  FakeAnswer Answer(const std::string& address) const {
    if (auto it = answers.find(address); it != answers.end()) return it->second;
    if (otherwise) return otherwise(address);
    return FakeAnswer{.error = "Couldn't connect to server"};
  }

  std::map<std::string, FakeAnswer> answers;
  std::function<FakeAnswer(const std::string& address)> otherwise;
  std::vector<std::string> started;    // every transfer, in the order started
  std::vector<std::string> referrers;  // the page each was for, if any
  std::vector<std::string> cancelled;
  size_t most_running = 0;
  // Told of every chunk offered to flow control, and whether it was let in.
  std::function<void(const std::string& address, size_t bytes, bool accepted)>
      on_offer;
  // Told of every transfer stopped for a refused chunk (Refusal::kStops).
  std::function<void(const std::string& address)> on_stopped;
};

class FakeNetwork : public Network {
 public:
  enum class Order { kStarted, kReversed, kRandom };
  // What a refused chunk does: pause its transfer (a connection of its
  // own), or stop it, stopped (a stream sharing its connection).
  enum class Refusal { kPauses, kStops };

  // Bodies arrive `chunk` bytes at a time; each Wait moves one transfer,
  // picked by `order`, on by one chunk, or ends it once it has all.
  explicit FakeNetwork(FakeWeb& web, Order order = Order::kStarted,
                       unsigned seed = 1, size_t chunk = 4,
                       size_t parallel = SIZE_MAX,
                       Refusal refusal = Refusal::kPauses)
      : web_(web),
        order_(order),
        random_(seed),
        chunk_(chunk),
        parallel_(parallel),
        refusal_(refusal) {}

  Id Start(const Address& address, uint64_t max_bytes,
           const Address* referrer = nullptr) override {
    web_.started.push_back(address.text());
    web_.referrers.push_back(referrer != nullptr ? referrer->text() : "");
    running_.push_back(
        {next_id_, address, web_.Answer(address.text()), max_bytes});
    web_.most_running = std::max(web_.most_running, running_.size());
    return next_id_++;
  }

  std::vector<Ended> Wait(std::chrono::milliseconds,
                          const FlowControl& flow_control) override {
    // A test whose downloads cannot go on fails here instead of hanging.
    if (++waits_ > kMostWaits) std::abort();
    std::vector<size_t> movable;
    for (size_t i = 0; i < running_.size(); ++i) {
      if (!running_[i].paused) movable.push_back(i);
    }
    // With every transfer paused the downloader would wait for ever.
    if (movable.empty() && !running_.empty()) std::abort();
    if (movable.empty()) return {};
    size_t pick = movable.front();
    if (order_ == Order::kReversed) pick = movable.back();
    if (order_ == Order::kRandom) pick = movable[random_() % movable.size()];
    Transfer& transfer = running_[pick];
    if (transfer.sent < transfer.answer.body.size() && !transfer.stopped) {
      Offer(transfer, flow_control);
      if (!transfer.stopped) return {};
    }
    std::vector<Ended> ended;
    ended.push_back({transfer.id, Result(transfer)});
    running_.erase(running_.begin() + static_cast<ptrdiff_t>(pick));
    return ended;
  }

  void Resume(Id id, const FlowControl& flow_control) override {
    for (Transfer& transfer : running_) {
      if (transfer.id != id || !transfer.paused) continue;
      transfer.paused = false;
      Offer(transfer, flow_control);
    }
  }

  void Cancel(Id id) override {
    std::erase_if(running_, [&](const Transfer& transfer) {
      if (transfer.id != id) return false;
      web_.cancelled.push_back(transfer.address.text());
      return true;
    });
  }

  size_t Parallel() const override { return parallel_; }

  Arrived Received(Id id) const override {
    for (const Transfer& transfer : running_) {
      if (transfer.id != id || transfer.stopped) continue;
      return {std::string_view(transfer.answer.body).substr(0, transfer.sent),
              &transfer.address, transfer.answer.status};
    }
    return {};
  }

 private:
  static constexpr size_t kMostWaits = 1'000'000;

  struct Transfer {
    Id id;
    Address address;
    FakeAnswer answer;
    uint64_t max_bytes;
    size_t sent = 0;
    bool paused = false;
    bool stopped = false;
  };

  void Offer(Transfer& transfer, const FlowControl& flow_control) {
    const size_t n =
        std::min(chunk_, transfer.answer.body.size() - transfer.sent);
    if (transfer.sent + n > transfer.max_bytes) {
      transfer.answer.error = "Response body larger than the limit of " +
                              SizeLimitText(transfer.max_bytes);
      transfer.answer.response_began = true;
      transfer.sent = transfer.answer.body.size();
      return;
    }
    const bool accepted = flow_control(transfer.id, n);
    if (web_.on_offer) web_.on_offer(transfer.address.text(), n, accepted);
    if (accepted) {
      transfer.sent += n;
    } else if (refusal_ == Refusal::kStops) {
      transfer.stopped = true;
      if (web_.on_stopped) web_.on_stopped(transfer.address.text());
    } else {
      transfer.paused = true;
    }
  }

  static std::expected<Response, NetworkError> Result(
      const Transfer& transfer) {
    if (transfer.stopped) {
      return std::unexpected(
          NetworkError{"stopped for flow control", true, true});
    }
    if (transfer.answer.error) {
      return std::unexpected(
          NetworkError{*transfer.answer.error, transfer.answer.response_began});
    }
    return Response{transfer.answer.body, transfer.address,
                    transfer.answer.status};
  }

  FakeWeb& web_;
  const Order order_;
  std::minstd_rand random_;
  const size_t chunk_;
  const size_t parallel_;
  const Refusal refusal_;
  Id next_id_ = 1;
  std::vector<Transfer> running_;
  size_t waits_ = 0;
};

// `text` as an Address; the test's own text must parse.
inline Address TestAddress(std::string_view text) {
  auto address = ParseAddress(text);
  if (!address) std::abort();
  return std::move(*address);
}

}  // namespace pagepack

#endif  // PAGEPACK_TESTING_FAKE_NETWORK_H_
