#include "platform/file_names.h"

namespace pagepack {

bool IsNameByteAllowed(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return byte != '/' && value >= 0x20 && value != 0x7f;
}

}  // namespace pagepack
