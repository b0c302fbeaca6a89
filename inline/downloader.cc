#include "inline/downloader.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace pagepack {
namespace {

// How long one wait for a body lasts before the caller hears of it.
constexpr std::chrono::milliseconds kWaitStep{100};

}  // namespace

struct Downloader::Download {
  enum class State { kWaiting, kRunning, kEnded };

  Ticket ticket;
  Address address;
  uint64_t max_bytes = 0;
  const Address* referrer = nullptr;  // the downloader's, if any
  State state = State::kWaiting;
  Network::Id id = 0;
  bool paused = false;  // refused by flow control, until resumed
  // Stopped once for want of capacity (NetworkError::stopped): it is
  // restarted only once Take waits for it, and then never refused.
  bool stopped = false;
  size_t bytes = 0;  // body bytes received and counted in held_
  Result result;
};

Downloader::Downloader(Network& network, DownloadLimits limits,
                       std::function<void()> on_wait)
    : network_(network),
      limits_(limits),
      on_wait_(std::move(on_wait)),
      flow_control_(
          [this](Network::Id id, size_t bytes) { return Accept(id, bytes); }) {}

Downloader::~Downloader() {
  // The network outlives this; none of its transfers may call back here.
  for (auto& [id, download] : by_id_) network_.Cancel(id);
}

size_t Downloader::OthersHeld() const {
  return held_ - (needed_ != nullptr ? needed_->bytes : 0);
}

bool Downloader::Accept(Network::Id id, size_t bytes) {
  auto found = by_id_.find(id);
  if (found == by_id_.end()) return true;
  Download& download = *found->second;
  if (&download != needed_ && OthersHeld() + bytes > limits_.budget) {
    if (!download.paused) paused_.insert(download.ticket);
    download.paused = true;
    return false;
  }
  download.bytes += bytes;
  held_ += bytes;
  received_ += bytes;
  return true;
}

void Downloader::Start(Download& download) {
  download.id =
      network_.Start(download.address, download.max_bytes, download.referrer);
  download.state = Download::State::kRunning;
  by_id_[download.id] = &download;
}

void Downloader::StartMore() {
  // The body Take waits for always gets its transfer, stopped or not.
  if (needed_ != nullptr && needed_->state == Download::State::kWaiting) {
    waiting_.erase(needed_->ticket);
    Start(*needed_);
  }
  const size_t others_held = OthersHeld();
  const size_t running_limit = std::min(limits_.running, network_.Parallel());
  while (!waiting_.empty() && by_id_.size() < running_limit &&
         others_held < limits_.budget) {
    Start(downloads_.at(*waiting_.begin()));
    waiting_.erase(waiting_.begin());
  }
}

void Downloader::Unpause(Download& download) {
  if (!download.paused) return;
  download.paused = false;
  paused_.erase(download.ticket);
}

void Downloader::ResumeMore() {
  if (needed_ != nullptr && needed_->paused) {
    Unpause(*needed_);
    network_.Resume(needed_->id, flow_control_);
  }
  // Resuming offers held-back bytes at once, which may pause it again.
  const std::vector<Ticket> paused(paused_.begin(), paused_.end());
  for (Ticket ticket : paused) {
    if (OthersHeld() >= limits_.budget) return;
    Download& download = downloads_.at(ticket);
    if (!download.paused) continue;
    Unpause(download);
    network_.Resume(download.id, flow_control_);
  }
}

void Downloader::WaitOnce() {
  for (Network::Ended& ended : network_.Wait(kWaitStep, flow_control_)) {
    auto found = by_id_.find(ended.id);
    if (found == by_id_.end()) continue;
    Download& download = *found->second;
    by_id_.erase(found);
    Unpause(download);
    if (!ended.result) {
      held_ -= download.bytes;
      download.bytes = 0;
      if (ended.result.error().stopped) {
        download.state = Download::State::kWaiting;
        download.stopped = true;
        continue;
      }
    }
    download.state = Download::State::kEnded;
    download.result = std::move(ended.result);
  }
  if (on_wait_) on_wait_();
}

Ticket Downloader::Queue(size_t pass, Address address, uint64_t max_bytes) {
  const Ticket ticket{pass, next_number_++};
  Download& download = downloads_[ticket];
  download.ticket = ticket;
  download.address = std::move(address);
  download.max_bytes = max_bytes;
  download.referrer = referrer_ ? &*referrer_ : nullptr;
  waiting_.insert(ticket);
  return ticket;
}

void Downloader::Drop(Ticket ticket) {
  auto found = downloads_.find(ticket);
  if (found == downloads_.end()) return;
  Download& download = found->second;
  Unpause(download);
  if (download.state == Download::State::kRunning) {
    network_.Cancel(download.id);
    by_id_.erase(download.id);
  }
  held_ -= download.bytes;
  waiting_.erase(ticket);
  downloads_.erase(found);
}

Downloader::Result Downloader::Take(
    Ticket ticket,
    const std::function<void(const Network::Arrived&)>& on_arrival) {
  auto found = downloads_.find(ticket);
  Download& download = found->second;
  needed_ = &download;
  ResumeMore();
  StartMore();
  while (download.state != Download::State::kEnded) {
    WaitOnce();
    if (on_arrival && download.state == Download::State::kRunning) {
      on_arrival(network_.Received(download.id));
    }
    ResumeMore();
    StartMore();
  }
  Result result = std::move(download.result);
  held_ -= download.bytes;
  needed_ = nullptr;
  downloads_.erase(found);
  // What this makes capacity for goes on at the next Take: until then no
  // transfer runs.
  return result;
}

}  // namespace pagepack
