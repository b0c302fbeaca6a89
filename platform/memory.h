// How the process gets its memory from the system and hands it back.
#ifndef PAGEPACK_PLATFORM_MEMORY_H_
#define PAGEPACK_PLATFORM_MEMORY_H_

#include <cstddef>

namespace pagepack {

// From the call on, a buffer of more than 4 MiB gets memory of its own from
// the system, which goes back to the system when it is freed. A run holds
// a changing set of large bodies; without this, the allocator would keep
// the memory of freed ones (those up to 32 MiB, once one such was freed)
// for reuse, and the process would hold far more than its bodies.
void ReturnLargeBuffersWhenFreed();

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_MEMORY_H_
