#include "platform/memory.h"

#include <malloc.h>

namespace pagepack {

void ReturnLargeBuffersWhenFreed() {
  // Setting the threshold keeps glibc from raising it as buffers are freed.
  // Below it, buffers come from the heap, reused without a page fault: the
  // result file's buffer, a pass's gathered replacements.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

}  // namespace pagepack
