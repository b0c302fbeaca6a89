#include "platform/memory.h"

namespace pagepack {

// The Windows heap gives large blocks their own memory already.
void ReturnLargeBuffersWhenFreed() {}

}  // namespace pagepack
