// Base64 the plain way, six bits at a time from a bit buffer: slow, and
// plainly right. For tests and fuzz targets to check AppendBase64 against.
#ifndef PAGEPACK_TESTING_PLAIN_BASE64_H_
#define PAGEPACK_TESTING_PLAIN_BASE64_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace pagepack {

inline std::string PlainBase64(std::string_view bytes) {
  constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    for (count += 8; count >= 6;) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace pagepack

#endif  // PAGEPACK_TESTING_PLAIN_BASE64_H_
