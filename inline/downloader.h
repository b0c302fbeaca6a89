// The run's one downloader: the queue of addresses in the order their
// bodies are needed, the transfers running for them, and one byte budget.
//
// A pass queues the addresses it planned, in match order, and then takes
// their bodies in that order, one at a time; meanwhile the downloads run
// side by side, started in queue order while there is room: so many
// transfers at once (fewer where the network says more would not pay), and
// body bytes within the budget. A body counts against the budget from its
// first byte until it is taken. Past the budget every transfer but the one
// whose body is needed next pauses until bodies are taken (or, where the
// network cannot hold its bytes back, stops, to start again as the next one
// needed); that one never waits, whatever its size. So memory stays within
// the budget, the body being taken and its copy, however many transfers
// run.
//
// What a later pass will likely queue may be foreseen before its turn:
// those downloads start once nothing queued waits to start, and the pass
// takes them over when it queues the same addresses.
//
// Everything runs on the caller's thread, in the manner of a loop that adds
// transfers while there is room, lets them run, and collects what ended.
#ifndef PAGEPACK_INLINE_DOWNLOADER_H_
#define PAGEPACK_INLINE_DOWNLOADER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/network.h"
#include "platform/url.h"

namespace pagepack {

struct DownloadLimits {
  // Transfers running at once, at most; fewer where Network::Parallel says.
  size_t running = 100;
  // Body bytes received and not yet taken, the one needed next aside.
  size_t budget = size_t{64} << 20;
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

  // Queues `addresses`, in the order Take will hand out their bodies, each
  // at most `max_bytes`, for pass `pass`. What the last Queue left untaken
  // is dropped. Downloads foreseen for `pass` of the same address are
  // taken over, the first foreseen first; the rest foreseen for it are
  // dropped.
  void Queue(size_t pass, const std::vector<Address>& addresses,
             uint64_t max_bytes);

  // Foresees `addresses` for a later pass `pass`, in its order: they start
  // after everything queued has started (from the next Queue or Take on),
  // and wait for that pass's Queue.
  void Foresee(size_t pass, std::vector<Address> addresses, uint64_t max_bytes);

  // The body of the next queued address, once it has arrived whole, or
  // why it could not be had. Called at most once per queued address.
  // `on_arrival`, when set, is told after each wait what has arrived of
  // that body so far (Network::Received), while it arrives.
  Result Take(
      const std::function<void(const Network::Arrived&)>& on_arrival = nullptr);

  // Body bytes received by every transfer so far.
  uint64_t BytesReceived() const { return received_; }

  // The page that the downloads queued or foreseen from now on are for: the
  // network sends its Referer as a browser would (Network::Start). Set once,
  // before them.
  void SetReferrer(Address page) { referrer_ = std::move(page); }

 private:
  struct Download;

  // The download whose body is needed next: the first queued one.
  Download* Next() const;
  // The body bytes held by every download but the next one.
  size_t OthersHeld() const;
  // Whether transfer `id` may take `bytes` more now; counts them if so.
  bool Admit(Network::Id id, size_t bytes);
  void Start(Download& download);
  // Starts downloads in the order needed while there is room; the next one
  // always.
  void StartMore();
  void Unpause(Download& download);
  // Lets paused downloads go on, in the order needed, while there is room;
  // the next one always.
  void ResumeMore();
  // Lets the transfers run a little and files what ended.
  void WaitOnce();
  // Stops `download`'s transfer, if it runs, and forgets its bytes.
  void Drop(Download& download);

  Network& network_;
  const DownloadLimits limits_;
  std::function<void()> on_wait_;
  const Network::Admit admit_;
  // Queued, in the order Take hands them out, then foreseen, in the order
  // of their passes and matches. Each is held by pointer, so that by_id_
  // may point at it while it moves from one to the other.
  std::deque<std::unique_ptr<Download>> queued_;
  std::deque<std::unique_ptr<Download>> foreseen_;
  // The downloads whose transfer runs, by its id.
  std::unordered_map<Network::Id, Download*> by_id_;
  std::optional<Address> referrer_;
  // How many at the front of each list have been started once.
  size_t queued_started_ = 0;
  size_t foreseen_started_ = 0;
  size_t paused_ = 0;  // downloads refused by Admit, not yet resumed
  size_t held_ = 0;    // body bytes received and not yet taken
  uint64_t received_ = 0;
};

}  // namespace pagepack

#endif  // PAGEPACK_INLINE_DOWNLOADER_H_
