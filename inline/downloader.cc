#include "inline/downloader.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace pagepack {
namespace {

// How long one wait for a body lasts before the caller hears of it.
constexpr std::chrono::milliseconds kWaitStep{100};

}  // namespace

struct Downloader::Download {
  enum class State { kWaiting, kRunning, kEnded };

  Address address;
  uint64_t max_bytes = 0;
  size_t pass = 0;
  const Address* referrer = nullptr;  // the downloader's, if any
  State state = State::kWaiting;
  Network::Id id = 0;
  bool paused = false;  // refused by Admit, until resumed
  // Stopped once for want of room (NetworkError::deferred): it starts
  // again only as the next one needed, which is never refused.
  bool deferred = false;
  size_t bytes = 0;  // body bytes received and counted in held_
  Result result;
};

Downloader::Downloader(Network& network, DownloadLimits limits,
                       std::function<void()> on_wait)
    : network_(network),
      limits_(limits),
      on_wait_(std::move(on_wait)),
      admit_(
          [this](Network::Id id, size_t bytes) { return Admit(id, bytes); }) {}

Downloader::~Downloader() {
  // The network outlives this; none of its transfers may call back here.
  for (auto& [id, download] : by_id_) network_.Cancel(id);
}

Downloader::Download* Downloader::Next() const {
  return queued_.empty() ? nullptr : queued_.front().get();
}

size_t Downloader::OthersHeld() const {
  const Download* next = Next();
  return held_ - (next != nullptr ? next->bytes : 0);
}

bool Downloader::Admit(Network::Id id, size_t bytes) {
  auto found = by_id_.find(id);
  if (found == by_id_.end()) return true;
  Download& download = *found->second;
  const Download* next = Next();
  if (&download != next) {
    if (OthersHeld() + bytes > limits_.budget) {
      if (!download.paused) ++paused_;
      download.paused = true;
      return false;
    }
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
  Download* next = Next();
  // The next body needed always gets its transfer.
  if (next != nullptr && next->state == Download::State::kWaiting) {
    Start(*next);
  }
  const size_t others_held = OthersHeld();
  const size_t most_running = std::min(limits_.running, network_.Parallel());
  // Each list is started from its front, in order; what lies before its
  // mark has been started once (a download stopped to make room starts
  // again only as the next one).
  for (auto [list, mark] : {std::pair(&queued_, &queued_started_),
                            std::pair(&foreseen_, &foreseen_started_)}) {
    for (; *mark < list->size(); ++*mark) {
      Download& download = *(*list)[*mark];
      if (download.state != Download::State::kWaiting || download.deferred) {
        continue;
      }
      if (by_id_.size() >= most_running || others_held >= limits_.budget) {
        return;
      }
      Start(download);
    }
  }
}

void Downloader::Unpause(Download& download) {
  if (!download.paused) return;
  download.paused = false;
  --paused_;
}

void Downloader::ResumeMore() {
  if (paused_ == 0) return;
  Download* next = Next();
  if (next != nullptr && next->paused) {
    Unpause(*next);
    network_.Resume(next->id, admit_);
  }
  for (auto* list : {&queued_, &foreseen_}) {
    for (std::unique_ptr<Download>& download : *list) {
      if (paused_ == 0) return;
      if (!download->paused) continue;
      if (OthersHeld() >= limits_.budget) return;
      Unpause(*download);
      network_.Resume(download->id, admit_);
    }
  }
}

void Downloader::WaitOnce() {
  for (Network::Ended& ended : network_.Wait(kWaitStep, admit_)) {
    auto found = by_id_.find(ended.id);
    if (found == by_id_.end()) continue;
    Download& download = *found->second;
    by_id_.erase(found);
    Unpause(download);
    if (!ended.result) {
      held_ -= download.bytes;
      download.bytes = 0;
      if (ended.result.error().deferred) {
        download.state = Download::State::kWaiting;
        download.deferred = true;
        continue;
      }
    }
    download.state = Download::State::kEnded;
    download.result = std::move(ended.result);
  }
  if (on_wait_) on_wait_();
}

void Downloader::Drop(Download& download) {
  Unpause(download);
  if (download.state == Download::State::kRunning) {
    network_.Cancel(download.id);
    by_id_.erase(download.id);
  }
  held_ -= download.bytes;
  download.bytes = 0;
  download.state = Download::State::kEnded;
}

void Downloader::Queue(size_t pass, const std::vector<Address>& addresses,
                       uint64_t max_bytes) {
  for (std::unique_ptr<Download>& download : queued_) Drop(*download);
  queued_.clear();
  queued_started_ = 0;
  // The downloads foreseen for this pass, by address, the first first.
  std::unordered_map<std::string_view, std::deque<size_t>> foreseen;
  for (size_t i = 0; i < foreseen_.size(); ++i) {
    if (foreseen_[i]->pass == pass) {
      foreseen[foreseen_[i]->address.text()].push_back(i);
    }
  }
  for (const Address& address : addresses) {
    auto found = foreseen.find(address.text());
    if (found != foreseen.end() && !found->second.empty()) {
      queued_.push_back(std::move(foreseen_[found->second.front()]));
      found->second.pop_front();
      continue;
    }
    auto download = std::make_unique<Download>();
    download->address = address;
    download->max_bytes = max_bytes;
    download->pass = pass;
    download->referrer = referrer_ ? &*referrer_ : nullptr;
    queued_.push_back(std::move(download));
  }
  // What was foreseen for this pass and not taken over is not wanted.
  std::erase_if(foreseen_, [&](std::unique_ptr<Download>& download) {
    if (download == nullptr) return true;
    if (download->pass != pass) return false;
    Drop(*download);
    return true;
  });
  foreseen_started_ = 0;
  ResumeMore();
  StartMore();
}

void Downloader::Foresee(size_t pass, std::vector<Address> addresses,
                         uint64_t max_bytes) {
  for (Address& address : addresses) {
    auto download = std::make_unique<Download>();
    download->address = std::move(address);
    download->max_bytes = max_bytes;
    download->pass = pass;
    download->referrer = referrer_ ? &*referrer_ : nullptr;
    foreseen_.push_back(std::move(download));
  }
  // They start at the next Queue or Take, after what that queues.
}

Downloader::Result Downloader::Take(
    const std::function<void(const Network::Arrived&)>& on_arrival) {
  Download& next = *Next();
  ResumeMore();
  StartMore();
  while (next.state != Download::State::kEnded) {
    WaitOnce();
    if (on_arrival && next.state == Download::State::kRunning) {
      on_arrival(network_.Received(next.id));
    }
    ResumeMore();
    StartMore();
  }
  Result result = std::move(next.result);
  held_ -= next.bytes;
  queued_.pop_front();
  if (queued_started_ > 0) --queued_started_;
  // What this makes room for goes on at the next Take or Queue: until then
  // no transfer runs.
  return result;
}

}  // namespace pagepack
