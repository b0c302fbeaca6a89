#include "platform/utf8.h"

namespace pagepack {

size_t DecodeUtf8(std::string_view text, char32_t* rune) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (n == 0) return 0;
  if (s[0] < 0x80) {
    *rune = s[0];
    return 1;
  }
  size_t length;
  char32_t value, min;
  if ((s[0] & 0xe0) == 0xc0) {
    length = 2, value = s[0] & 0x1f, min = 0x80;
  } else if ((s[0] & 0xf0) == 0xe0) {
    length = 3, value = s[0] & 0x0f, min = 0x800;
  } else if ((s[0] & 0xf8) == 0xf0) {
    length = 4, value = s[0] & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3f);
  }
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  *rune = value;
  return length;
}

}  // namespace pagepack
