#include "inline/output_room.h"

#include <algorithm>
#include <new>

#include "platform/io_ring.h"
#include "platform/memory.h"

namespace pagepack {
namespace {

// When a pass's output is within this of its capacity before a callback,
// room is made for what the rest of the text will probably add.
constexpr size_t kLeastRoom = size_t{256} << 10;

// A pass's output is prefaulted (Prefaulter) in steps of this much, at
// least kLeastPrefault at a time, whenever the writing comes within
// kPrefaultLead of where the last step ended.
constexpr size_t kPrefaultStep = size_t{16} << 20;
constexpr size_t kLeastPrefault = size_t{2} << 20;
constexpr size_t kPrefaultLead = size_t{8} << 20;

// A pass's output starts with room for at most this much: how much a page
// grows is then projected from its first part (MakeRoom) before a buffer
// sized for the page alone is filled, only to be copied and dropped.
constexpr size_t kFirstRoom = size_t{1} << 20;

// Grows `out`, the output for the first `consumed` bytes of a text of
// `total` bytes, to what the whole text will give if the rest grows as the
// part before did, and a little more. A page whose images make it many
// times larger is then copied once or twice, not at every doubling.
void MakeRoom(std::string& out, size_t consumed, size_t total) {
  const size_t rest = total - consumed;
  const double growth = consumed == 0
                            ? 2.0
                            : std::max(1.0, static_cast<double>(out.size()) /
                                                static_cast<double>(consumed));
  const double projected =
      static_cast<double>(out.size()) + static_cast<double>(rest) * growth;
  const double wanted = projected + projected / 8 + 2 * kLeastRoom;
  // Room never written costs address space only; a projection the system
  // will not grant even that (a first part much denser in images than the
  // rest) leaves the string to grow by itself.
  if (wanted >= static_cast<double>(out.max_size() / 2)) return;
  try {
    out.reserve(static_cast<size_t>(wanted));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void Prefaulter::Ahead(std::string& out) {
  if (out.data() != data_) {
    data_ = out.data();
    end_ = out.size();
    // Its fresh part then comes in a few large pages rather than thousands
    // of small ones, each faulted ahead.
    if (out.capacity() - out.size() >= kLeastPrefault) {
      AskForLargePages(out.data() + out.size(), out.capacity() - out.size());
    }
  }
  if (end_ >= out.size() + kPrefaultLead) return;
  const size_t from = std::max(end_, out.size());
  const size_t to = std::min(out.capacity(), out.size() + kPrefaultStep);
  if (to < from + kLeastPrefault) return;
  IoRing* ring = IoRing::Shared();
  if (ring == nullptr) return;
  ring->Prefault(out.data() + from, to - from);
  end_ = to;
}

OutputRoom::OutputRoom(std::string& out, size_t total) : total_(total) {
  // A buffer with room already is kept: its memory is in place. Otherwise
  // room for the text and half again, since inlining makes a page grow, up
  // to the first part that shows by how much.
  const size_t first = std::min(total + total / 2 + 4096, kFirstRoom);
  if (out.capacity() < first) out.reserve(first);
}

void OutputRoom::Ahead(std::string& out, size_t consumed) {
  if (out.capacity() - out.size() < kLeastRoom) {
    MakeRoom(out, consumed, total_);
  }
  prefaulter_.Ahead(out);
}

}  // namespace pagepack
