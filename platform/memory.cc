#include "platform/memory.h"

#include <malloc.h>

namespace pagepack {

void ReturnLargeBuffersWhenFreed() {
  // Setting the threshold keeps glibc from raising it as buffers are freed.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
}

}  // namespace pagepack
