#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace pagepack {

void ReturnLargeBuffersWhenFreed() {
  // Setting the threshold keeps glibc from raising it as buffers are freed.
  // Below it, buffers come from the heap, reused without a page fault: the
  // result file's pieces of 256 KiB, a pass's gathered replacements.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

void AskForLargePages(void* begin, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLarge = kLargePage;
  const auto start = reinterpret_cast<uintptr_t>(begin);
  const uintptr_t from = (start + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t to = (start + size) & ~(kLarge - 1);
  if (from < to) {
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
#else
  (void)begin;
  (void)size;
#endif
}

}  // namespace pagepack
