// ASCII character tests and case folding, for the protocol and markup words
// the program compares (URL schemes, header names, tag names). Only A to Z
// fold; every other byte, 0x80 and up included, is compared as it is, so
// that no locale plays a part.
#ifndef PAGEPACK_PLATFORM_ASCII_H_
#define PAGEPACK_PLATFORM_ASCII_H_

#include <cstddef>
#include <string_view>

namespace pagepack {

constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

constexpr bool IsAsciiAlpha(char c) {
  return IsAsciiUpper(c) || (c >= 'a' && c <= 'z');
}

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsAsciiHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `c` with A to Z made lower-case. Example: 'Q' -> 'q', '\xc9' -> '\xc9'
constexpr char AsciiLower(char c) {
  return IsAsciiUpper(c) ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Whether `text` equals `lower`, which is written in lower case, with A to Z
// of `text` read as a to z. Example: ("SCRIPT", "script") -> true
constexpr bool EqualsIgnoringCase(std::string_view text,
                                  std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiLower(text[i]) != lower[i]) return false;
  }
  return true;
}

// Whether `text` begins with `lower` as EqualsIgnoringCase reads it.
// Example: ("Location: /a", "location:") -> true
constexpr bool StartsWithIgnoringCase(std::string_view text,
                                      std::string_view lower) {
  return text.size() >= lower.size() &&
         EqualsIgnoringCase(text.substr(0, lower.size()), lower);
}

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_ASCII_H_
