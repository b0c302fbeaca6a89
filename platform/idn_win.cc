/*
 * Converts a host name to its international ASCII form with the system's IdnToAscii; an all-ASCII
 * host is returned unchanged, and any other is widened to UTF-16, converted, then narrowed back to
 * UTF-8.
 */
#include <windows.h>

#include <algorithm>

#include "platform/idn.h"
#include "platform/utf16_win.h"

namespace pagepack {

std::expected<std::string, std::string> HostToAscii(std::string_view host) {
  if (std::ranges::all_of(
          host, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(host);
  }
  const std::wstring wide = WideFromUtf8(host);
  wchar_t ascii[256];
  // The system's own conversion, as Windows programs convert names.
  const int length = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()),
                                ascii, static_cast<int>(std::size(ascii)));
  // IdnToAscii returns 0 both for an invalid name and for a result longer than the 256 characters
  // of `ascii`, so either case fails here.
  if (length <= 0) {
    return std::unexpected(std::string("the host name cannot be converted"));
  }
  return Utf8FromWide(std::wstring(ascii, static_cast<size_t>(length)));
}

}  // namespace pagepack
