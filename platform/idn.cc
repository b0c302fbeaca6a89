#include "platform/idn.h"

#include <idn2.h>
#include <stdlib.h>

#include <algorithm>

namespace pagepack {

std::expected<std::string, std::string> HostToAscii(std::string_view host) {
  if (std::ranges::all_of(
          host, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(host);
  }
  const std::string name(host);
  char* ascii = nullptr;
  // From UTF-8 as it is, not from the locale's encoding; the rules of IDNA
  // 2008 with the mappings browsers apply.
  const int code =
      idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                     reinterpret_cast<uint8_t**>(&ascii),
                     IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (code != IDN2_OK) {
    return std::unexpected("the host name cannot be converted: " +
                           std::string(idn2_strerror(code)));
  }
  std::string converted(ascii);
  idn2_free(ascii);
  return converted;
}

}  // namespace pagepack
