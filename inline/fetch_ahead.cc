/*
 * Drives side-by-side downloads so that each Get waits only for its own body. HttpTransfers adapts
 * the run's HTTP client to Transfers. AheadFetcher keeps the transfers for expected addresses in
 * started_ and those for later passes in spare_, and maps each tracked transfer id to its Entry in
 * by_id_. Expect and ExpectLater say what is to start, and StartMore and StartLater start it while
 * HasRoom allows. Get hands the front entry to Take, which favours it and calls WaitOnce until it
 * has ended; running_ and held_ count across all lists, so each start, end and take adjusts them.
 */
#include "inline/fetch_ahead.h"

#include <algorithm>
#include <utility>

#include "platform/http_client.h"

namespace pagepack {
namespace {

// How long one wait for a body lasts before the caller hears of it.
constexpr std::chrono::milliseconds kWaitStep{100};

}  // namespace

Transfers::Id HttpTransfers::Start(const std::string& address) {
  return client_.Start(address, max_bytes_);
}

std::vector<Transfers::Ended> HttpTransfers::Wait(
    std::chrono::milliseconds timeout) {
  std::vector<Ended> ended;
  // A success keeps only its body and a failure only its message, so callers see the error text as
  // the unexpected value.
  for (HttpClient::Ended& one : client_.Wait(timeout)) {
    if (one.result) {
      ended.push_back({one.id, std::move(one.result->body)});
    } else {
      ended.push_back(
          {one.id, std::unexpected(std::move(one.result.error().message))});
    }
  }
  return ended;
}

size_t HttpTransfers::BytesHeld() const { return client_.BytesHeld(); }

size_t HttpTransfers::Parallel() const { return client_.Parallel(); }

void HttpTransfers::Favour(Id id) { client_.Favour(id); }

AheadFetcher::AheadFetcher(Transfers& transfers, AheadLimits limits,
                           std::function<void()> on_wait)
    : transfers_(transfers), limits_(limits), on_wait_(std::move(on_wait)) {}

void AheadFetcher::Expect(Upcoming upcoming) {
  // What the last expectation started and nobody took is not wanted.
  for (Entry& entry : started_) {
    by_id_.erase(entry.id);
    if (entry.ended) {
      held_ -= entry.body ? entry.body->size() : 0;
    } else {
      unwanted_.insert(entry.id);
    }
  }
  started_.clear();
  upcoming_ = std::move(upcoming);
  StartMore();
}

void AheadFetcher::ExpectLater(std::vector<std::string> addresses) {
  later_.clear();
  later_due_.clear();
  for (std::string& address : addresses) {
    if (later_.size() == kMostLater) break;
    // later_due_ counts duplicates: {c, j, j} gives j a count of 2. Addresses past kMostLater are
    // dropped.
    ++later_due_[address];
    later_.push_back(std::move(address));
  }
  // They start once a pass has started its own.
}

bool AheadFetcher::HasRoom(size_t kept) const {
  // Example: with limits.running 3 and running_ 2, HasRoom() holds (2 < 3) but HasRoom(1) fails (3
  // < 3). Bytes count both ended bodies not yet taken and bodies still arriving.
  return running_ + kept < std::min(limits_.running, transfers_.Parallel()) &&
         held_ + transfers_.BytesHeld() < limits_.held_bytes;
}

void AheadFetcher::StartMore() {
  while (upcoming_) {
    // The next body asked for always gets its transfer; those behind it
    // wait for room.
    if (!started_.empty() && !HasRoom()) return;
    std::optional<std::string> address = upcoming_();
    if (!address) {
      // Once the list is used up, every later call goes straight to StartLater.
      upcoming_ = nullptr;
      break;
    }
    // A reused spare transfer is already counted in running_ and already in by_id_.
    if (TakeLater(*address)) continue;
    Entry& entry = started_.emplace_back();
    entry.address = std::move(*address);
    entry.id = transfers_.Start(entry.address);
    by_id_[entry.id] = &entry;
    ++running_;
  }
  StartLater();
}

bool AheadFetcher::TakeLater(const std::string& address) {
  if (auto spare = spare_by_address_.find(address);
      spare != spare_by_address_.end()) {
    // splice moves the node itself, so the Entry's address held in by_id_ stays valid.
    started_.splice(started_.end(), spare_, spare->second.front());
    spare->second.pop_front();
    if (spare->second.empty()) spare_by_address_.erase(spare);
    return true;
  }
  if (auto due = later_due_.find(address); due != later_due_.end()) {
    // With no spare yet, this pass starts its own transfer, so one due later start for the address
    // is cancelled and StartLater will skip it.
    if (--due->second == 0) later_due_.erase(due);
  }
  return false;
}

void AheadFetcher::StartLater() {
  // One place is always left for the next pass's first body.
  while (!later_.empty() && HasRoom(1)) {
    std::string address = std::move(later_.front());
    later_.pop_front();
    auto due = later_due_.find(address);
    if (due == later_due_.end()) continue;  // its pass came first
    if (--due->second == 0) later_due_.erase(due);
    Entry& entry = spare_.emplace_back();
    entry.address = std::move(address);
    entry.id = transfers_.Start(entry.address);
    by_id_[entry.id] = &entry;
    ++running_;
    // List iterators survive other inserts and splices, so TakeLater can later find this entry.
    spare_by_address_[entry.address].push_back(std::prev(spare_.end()));
  }
}

void AheadFetcher::WaitOnce() {
  for (Transfers::Ended& ended : transfers_.Wait(kWaitStep)) {
    // Every ended transfer was counted at its start, whether it is still wanted or not.
    --running_;
    auto it = by_id_.find(ended.id);
    if (it == by_id_.end()) {
      unwanted_.erase(ended.id);
      continue;
    }
    Entry& entry = *it->second;
    entry.ended = true;
    entry.body = std::move(ended.body);
    held_ += entry.body ? entry.body->size() : 0;
  }
  if (on_wait_) on_wait_();
}

std::expected<std::string, std::string> AheadFetcher::Take(Entry& entry) {
  // Favoured first, so this body is not held up by the others; StartMore then uses any room while
  // waiting.
  transfers_.Favour(entry.id);
  StartMore();
  while (!entry.ended) {
    WaitOnce();
    StartMore();
  }
  held_ -= entry.body ? entry.body->size() : 0;
  return std::move(entry.body);
}

std::expected<std::string, std::string> AheadFetcher::Get(
    const std::string& address) {
  StartMore();
  // StartMore has already started the first expected address if one is left, so an empty started_
  // means nothing is expected.
  if (started_.empty() || started_.front().address != address) {
    // Not what was expected next: fetched by itself, the expected ones
    // going on meanwhile.
    Entry entry;
    entry.address = address;
    entry.id = transfers_.Start(address);
    ++running_;
    // While it runs, WaitOnce files it here.
    by_id_[entry.id] = &entry;
    auto body = Take(entry);
    // The entry lives on this stack frame, so its id must leave by_id_ before it goes out of
    // scope.
    by_id_.erase(entry.id);
    return body;
  }
  Entry& front = started_.front();
  auto body = Take(front);
  by_id_.erase(front.id);
  started_.pop_front();
  // Taking the front frees held bytes and perhaps a place, so more expected or later transfers may
  // start.
  StartMore();
  return body;
}

}  // namespace pagepack
