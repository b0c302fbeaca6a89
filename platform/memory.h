// Hints to the kernel about how the program's large buffers are used.
#ifndef PAGEPACK_PLATFORM_MEMORY_H_
#define PAGEPACK_PLATFORM_MEMORY_H_

#include <cstddef>

namespace pagepack {

// Asks that the buffer [data, data + size), about to be written from the
// start, be backed by huge pages where it covers whole ones: a buffer of
// many megabytes then takes a few page faults instead of thousands. Only a
// hint: buffers under a few megabytes, and systems that do not take it, are
// left as they are; the contents never change.
void AdviseLargeBuffer(void* data, size_t size);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_MEMORY_H_
