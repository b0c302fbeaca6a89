#include "platform/utf16_win.h"

#include <windows.h>

#include <climits>

#include "platform/utf8.h"

namespace pagepack {

// Converted here rather than by the system, which is not alike everywhere
// in what it does with bytes that are not UTF-8: one may take the line
// feed after such a byte with it.
std::wstring WideFromUtf8(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  while (!text.empty()) {
    char32_t rune = 0;
    const size_t length = DecodeUtf8(text, &rune);
    if (length == 0) {
      wide += L'\ufffd';
      text.remove_prefix(1);
      continue;
    }
    if (rune >= 0x10000) {
      rune -= 0x10000;
      wide += static_cast<wchar_t>(0xd800 + (rune >> 10));
      wide += static_cast<wchar_t>(0xdc00 + (rune & 0x3ff));
    } else {
      wide += static_cast<wchar_t>(rune);
    }
    text.remove_prefix(length);
  }
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const int size = static_cast<int>(text.size());
  const int narrow_size = WideCharToMultiByte(CP_UTF8, 0, text.data(), size,
                                              nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(narrow_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), narrow_size,
                      nullptr, nullptr);
  return narrow;
}

}  // namespace pagepack
