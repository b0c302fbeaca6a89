// Fetching ahead: a pass's downloads overlap, while its callbacks still take
// their bodies one at a time, in match order.
//
// A pass tells the fetcher the addresses its callbacks will ask for
// (Fetcher::Expect) once it has found its matches. The fetcher starts them
// in that order, several at once, and each Get then waits only for its own
// body. What is started ahead is bounded: so many transfers at once, and so
// many body bytes received but not yet taken, so memory stays near what one
// download at a time would hold. Everything runs on the caller's thread.
//
// A run also tells it, before its first pass, what the later passes will
// likely fetch (Fetcher::ExpectLater): those start whenever the pass under
// way has nothing left to start, within the same limits less one place
// kept for the next pass, so that a later pass finds its bodies on the way
// instead of waiting for its turn to ask.
#ifndef PAGEPACK_INLINE_FETCH_AHEAD_H_
#define PAGEPACK_INLINE_FETCH_AHEAD_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inline/resource.h"

namespace pagepack {

class HttpClient;

// Downloads that run side by side: what AheadFetcher drives. The run's
// HTTP client is one (HttpTransfers); tests use fakes that end transfers in
// any order.
class Transfers {
 public:
  using Id = uint64_t;
  struct Ended {
    Id id;
    std::expected<std::string, std::string> body;  // or the error text
  };

  virtual ~Transfers() = default;
  // Starts a download; a failure to start is reported by Wait.
  virtual Id Start(const std::string& address) = 0;
  // Runs the transfers for at most `timeout`; returns those that ended
  // meanwhile, in any order. Returns at once when none is running.
  virtual std::vector<Ended> Wait(std::chrono::milliseconds timeout) = 0;
  // Body bytes received by transfers that have not ended yet.
  virtual size_t BytesHeld() const = 0;
  // How many transfers it pays to have running at once, as far as the
  // transfers can tell.
  virtual size_t Parallel() const { return SIZE_MAX; }
  // Says which transfer's body is wanted next, so that it never waits for
  // the others to make room.
  virtual void Favour(Id id) { (void)id; }
};

// The run's HTTP client as Transfers, each body at most `max_bytes`.
// `client` must outlive this.
class HttpTransfers : public Transfers {
 public:
  HttpTransfers(HttpClient& client, uint64_t max_bytes)
      : client_(client), max_bytes_(max_bytes) {}
  Id Start(const std::string& address) override;
  std::vector<Ended> Wait(std::chrono::milliseconds timeout) override;
  size_t BytesHeld() const override;
  size_t Parallel() const override;
  void Favour(Id id) override;

 private:
  HttpClient& client_;
  const uint64_t max_bytes_;
};

struct AheadLimits {
  // Transfers started and not yet ended, at most; fewer where the transfers
  // say more would not pay (Transfers::Parallel).
  size_t running = 100;
  // Body bytes received and not yet taken by Get. One transfer always runs
  // for the body asked for next, whatever its size.
  size_t held_bytes = size_t{64} << 20;
};

class AheadFetcher : public Fetcher {
 public:
  // `transfers` must outlive this. `on_wait`, when set, is called each time
  // Get has waited a little (about ten times a second at most) for its body.
  explicit AheadFetcher(Transfers& transfers, AheadLimits limits = {},
                        std::function<void()> on_wait = {});

  void Expect(Upcoming upcoming) override;
  // At most kMostLater addresses are kept; the rest are fetched in their
  // pass's turn.
  void ExpectLater(std::vector<std::string> addresses) override;
  static constexpr size_t kMostLater = 256;

  // The body of `address`. When it is the next address expected, its
  // transfer is taken (started now if not yet started); any other address
  // is fetched by itself.
  std::expected<std::string, std::string> Get(
      const std::string& address) override;

 private:
  struct Entry {
    std::string address;
    Transfers::Id id = 0;
    bool ended = false;
    std::expected<std::string, std::string> body;
  };

  // Whether one more transfer may start with `kept` places left over.
  bool HasRoom(size_t kept = 0) const;
  // Starts expected addresses, in order, while the limits allow; then, once
  // all of those have started, the later ones.
  void StartMore();
  // Takes `address`'s transfer started for a later pass, if there is one,
  // to the back of started_; or, if its start is still to come, drops that
  // start. False when the address needs a transfer of its own.
  bool TakeLater(const std::string& address);
  void StartLater();
  // Waits a little and files what ended.
  void WaitOnce();
  std::expected<std::string, std::string> Take(Entry& entry);

  Transfers& transfers_;
  const AheadLimits limits_;
  std::function<void()> on_wait_;
  Upcoming upcoming_;
  // Started, in the order Get will ask for them. Elements stay where they
  // are while others are added, taken or moved between lists, so by_id_
  // may point at them.
  std::list<Entry> started_;
  // Addresses of later passes not yet started, in order, and how many of
  // each are still to start (fewer than listed when a pass has taken some).
  std::deque<std::string> later_;
  std::unordered_map<std::string, size_t> later_due_;
  // Transfers started for later passes and not yet taken, by address, the
  // first started first.
  std::list<Entry> spare_;
  std::unordered_map<std::string, std::deque<std::list<Entry>::iterator>>
      spare_by_address_;
  std::unordered_map<Transfers::Id, Entry*> by_id_;
  // Transfers started for an earlier Expect, or for an address fetched by
  // itself, that have not ended yet. The first are not wanted any more.
  std::unordered_set<Transfers::Id> unwanted_;
  size_t running_ = 0;  // transfers started and not yet ended
  size_t held_ = 0;     // body bytes of ended entries not yet taken
};

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_FETCH_AHEAD_H_
