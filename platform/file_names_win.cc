#include <cstring>

#include "platform/file_names.h"

namespace pagepack {

bool IsNameByteAllowed(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  if (value < 0x20 || value == 0x7f) return false;
  return std::strchr("/\\<>:\"|?*", byte) == nullptr;
}

}  // namespace pagepack
