#include "platform/file_names.h"

namespace pagepack {

bool IsNameByteAllowed(char byte) { return byte != '/'; }

}  // namespace pagepack
