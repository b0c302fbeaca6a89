// What the fuzz targets share: a check that reports a broken invariant as a
// finding. libFuzzer counts an abort as a crash and saves the input.
#ifndef PAGEPACK_FUZZ_CHECK_H_
#define PAGEPACK_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace pagepack::fuzz {

// Prints `what` and the text it concerns, escaped, then aborts.
[[noreturn]] inline void Fail(const char* file, int line, const char* what,
                              std::string_view detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n  detail: \"", file, line,
               what);
  for (unsigned char c : detail) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputs("\"\n", stderr);
  std::abort();
}

}  // namespace pagepack::fuzz

// Checked in every build type: the fuzz build defines NDEBUG.
#define FUZZ_CHECK(condition, detail)                                 \
  do {                                                                \
    if (!(condition)) {                                               \
      ::pagepack::fuzz::Fail(__FILE__, __LINE__, #condition, detail); \
    }                                                                 \
  } while (false)

#endif  // PAGEPACK_FUZZ_CHECK_H_
