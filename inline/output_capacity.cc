#include "inline/output_capacity.h"

#include <algorithm>
#include <new>

namespace pagepack {
namespace {

// When a pass's output has less spare capacity than this before a match,
// capacity is reserved for what the rest of the text will probably add.
constexpr size_t kLeastSpare = size_t{256} << 10;

// A pass's output starts with capacity for at most this much: how much a
// page grows is then projected from its first replacements before a buffer
// sized for the page alone is filled, only to be copied and dropped.
constexpr size_t kFirstCapacity = size_t{1} << 20;

}  // namespace

OutputCapacity::OutputCapacity(std::string& out, size_t total, size_t matches)
    : total_(total), matches_(matches) {
  // A buffer with capacity already is kept. Otherwise the text and half
  // again, since inlining makes a page grow, up to the first part that
  // shows by how much.
  const size_t first = std::min(total + total / 2 + 4096, kFirstCapacity);
  if (out.capacity() < first) out.reserve(first);
}

void OutputCapacity::BeforeMatch(std::string& out, size_t consumed) {
  const size_t done = done_++;
  // What each match added so far, on average.
  const double mean = done == 0
                          ? 0.0
                          : std::max(0.0, static_cast<double>(out.size()) -
                                              static_cast<double>(consumed)) /
                                static_cast<double>(done);
  const double spare = static_cast<double>(out.capacity() - out.size());
  if (spare >= mean + kLeastSpare) return;
  // The rest of the text is copied, and each match left adds the mean (the
  // whole text again before any match showed it).
  const double rest = static_cast<double>(total_ - consumed);
  const double added =
      done == 0
          ? rest
          : mean * static_cast<double>(matches_ > done ? matches_ - done : 0);
  const double projected = static_cast<double>(out.size()) + rest + added;
  const double wanted = projected + projected / 8 + 2 * kLeastSpare;
  // A projection the system will not grant even as address space (a first
  // image much larger than the rest) leaves the string to grow by itself.
  if (wanted <= static_cast<double>(out.capacity()) ||
      wanted >= static_cast<double>(out.max_size() / 2)) {
    return;
  }
  try {
    out.reserve(static_cast<size_t>(wanted));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace pagepack
