// The process environment on Windows, read wide so that a folder name
// outside the system's code page comes through whole, and given as UTF-8.
#include <stdlib.h>

#include "platform/home.h"
#include "platform/utf16_win.h"

namespace pagepack {

std::string ReadProcessEnv(const char* name) {
  const wchar_t* value = _wgetenv(WideFromUtf8(name).c_str());
  return value == nullptr ? std::string() : Utf8FromWide(value);
}

}  // namespace pagepack
