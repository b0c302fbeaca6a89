// Text at the boundary with Windows: the program keeps its text in UTF-8,
// and the system's wide functions take and give UTF-16, so every name, the
// command line and the environment are converted where they cross.
#ifndef PAGEPACK_PLATFORM_UTF16_WIN_H_
#define PAGEPACK_PLATFORM_UTF16_WIN_H_

#include <string>
#include <string_view>

namespace pagepack {

// `text` in UTF-16. Each byte that is not part of a UTF-8 character
// (DecodeUtf8) becomes one U+FFFD.
// Example: "caf\xe9\n" -> L"caf\ufffd\n"
std::wstring WideFromUtf8(std::string_view text);

// `text` in UTF-8. A lone surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_UTF16_WIN_H_
