#include "platform/memory.h"

namespace pagepack {

// The Windows heap gives large blocks their own memory already.
void ReturnLargeBuffersWhenFreed() {}

// Large pages need a privilege a user seldom has.
void AskForLargePages(void*, size_t) {}

}  // namespace pagepack
