// Reading UTF-8 one character at a time, for the text the program shows or
// puts into file names, which may hold bytes that are not UTF-8 at all (a
// page path decoded from Latin-1 escapes, a word of the command line).
#ifndef PAGEPACK_PLATFORM_UTF8_H_
#define PAGEPACK_PLATFORM_UTF8_H_

#include <cstddef>
#include <string_view>

namespace pagepack {

// The length of the valid UTF-8 character at the start of `text`, its value
// in `*rune`; 0 when `text` is empty or does not begin with one. Overlong
// forms, surrogates and values past U+10FFFF are not valid, as for the
// systems that convert UTF-8 to UTF-16.
// Example: "\xc3\xa9t\xc3\xa9" -> 2, U+00E9; "\xe9t\xe9" -> 0
size_t DecodeUtf8(std::string_view text, char32_t* rune);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_UTF8_H_
