// The run's one downloader: every download the run queues, the transfers
// running for them, and one byte budget.
//
// Each queued download has a ticket, kept by whoever queued it (a pass keeps
// it in the step of the match it is for), and its body is taken by that
// ticket, once, whatever order the transfers end in. Downloads start in the
// order their bodies will be needed: pass by pass, each pass's in the order
// queued, while there is capacity: so many transfers at once (fewer where
// the network says more would not pay), and body bytes within the budget.
// The one whose body Take waits for always runs.
//
// A body counts against the budget from its first byte until it is taken.
// Past the budget every transfer but the one Take waits for pauses until
// bodies are taken (or, where the network cannot hold its bytes back, is
// stopped, to be restarted once Take waits for it); that one never waits,
// whatever its size. So memory stays within the budget, the body being
// taken and its copy, however many transfers run.
//
// Everything runs on the caller's thread, in the manner of a loop that adds
// transfers while there is capacity, lets them run, and collects what ended.
#ifndef PAGEPACK_INLINE_DOWNLOADER_H_
#define PAGEPACK_INLINE_DOWNLOADER_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/network.h"
#include "platform/url.h"

namespace pagepack {

struct DownloadLimits {
  // Transfers running at once, at most; fewer where Network::Parallel says.
  size_t running = 100;
  // Body bytes received and not yet taken, the body Take waits for aside.
  size_t budget = size_t{64} << 20;
};

// The handle of one queued download. Tickets order as their bodies are
// needed: by pass, then in the order queued.
struct Ticket {
  size_t pass = 0;
  uint64_t number = 0;
  auto operator<=>(const Ticket&) const = default;
};

class Downloader {
 public:
  using Result = std::expected<Response, NetworkError>;

  // `network` must outlive this. `on_wait`, when set, is called each time
  // Take has waited a little (about ten times a second at most).
  explicit Downloader(Network& network, DownloadLimits limits = {},
                      std::function<void()> on_wait = {});
  ~Downloader();
  // Transfers point back into this object.
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Queues a download of `address` for pass `pass`, its body at most
  // `max_bytes`, and returns its ticket. It starts from the next Take on,
  // once those needed before it have started and there is capacity.
  Ticket Queue(size_t pass, Address address, uint64_t max_bytes);

  // The body of the download of `ticket`, once it has arrived whole, or why
  // it could not be had. Called at most once per ticket. `on_arrival`, when
  // set, is told after each wait what has arrived of that body so far
  // (Network::Received), while it arrives.
  Result Take(
      Ticket ticket,
      const std::function<void(const Network::Arrived&)>& on_arrival = nullptr);

  // Forgets the download of `ticket`, whose body is not wanted after all:
  // its transfer, if it runs, is cancelled.
  void Drop(Ticket ticket);

  // Body bytes received by every transfer so far.
  uint64_t BytesReceived() const { return received_; }

  // The page that the downloads queued from now on are for: the network
  // sends its Referer as a browser would (Network::Start). Set once, before
  // them.
  void SetReferrer(Address page) { referrer_ = std::move(page); }

 private:
  struct Download;

  // The body bytes held by every download but the one Take waits for.
  size_t OthersHeld() const;
  // Flow control: whether transfer `id` may take `bytes` more now; counts
  // them if so.
  bool Accept(Network::Id id, size_t bytes);
  void Start(Download& download);
  // Starts the download Take waits for, then the others in the order
  // needed while there is capacity.
  void StartMore();
  void Unpause(Download& download);
  // Lets paused downloads go on, the one Take waits for first, then the
  // others in the order needed while the budget allows.
  void ResumeMore();
  // Lets the transfers run a little and files what ended.
  void WaitOnce();

  Network& network_;
  const DownloadLimits limits_;
  std::function<void()> on_wait_;
  const Network::FlowControl flow_control_;
  // Every download queued and not yet taken or dropped, in the order
  // needed. Map nodes stay where they are, so by_id_ and needed_ point at
  // them.
  std::map<Ticket, Download> downloads_;
  std::set<Ticket> waiting_;  // queued, never started
  std::set<Ticket> paused_;   // refused by flow control, not yet resumed
  // The downloads whose transfer runs, by its id.
  std::unordered_map<Network::Id, Download*> by_id_;
  Download* needed_ = nullptr;  // the one Take waits for, if any
  std::optional<Address> referrer_;
  uint64_t next_number_ = 0;
  size_t held_ = 0;  // body bytes received and not yet taken
  uint64_t received_ = 0;
};

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_DOWNLOADER_H_
