#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace pagepack {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Below this, the few page faults saved are not worth a system call.
constexpr size_t kLeastSize = size_t{4} << 20;

}  // namespace

void AdviseLargeBuffer(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
  if (size < kLeastSize) return;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end <= begin) return;
  // Failure leaves the buffer with ordinary pages, which is no error.
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace pagepack
