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

// The size of a large page (AskForLargePages).
inline constexpr size_t kLargePage = size_t{2} << 20;

// Asks that the memory of [begin, begin + size), not yet touched, be given
// in large pages (kLargePage) where the system offers them: far fewer pages to
// fault in for a buffer of many megabytes (on some virtual machines each
// first touch of a small page costs several microseconds, even once its
// fault was taken ahead). Only the whole large pages inside the range are
// concerned; a hint, which the system may ignore.
void AskForLargePages(void* begin, size_t size);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_MEMORY_H_
