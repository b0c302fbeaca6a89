// How one print reaches a standard stream on Windows (see PrintTo): the
// calls it makes through a small interface, so that tests can see what each
// print sends and in how many calls, which the console itself cannot show
// them.
#ifndef PAGEPACK_PLATFORM_CONSOLE_WIN_H_
#define PAGEPACK_PLATFORM_CONSOLE_WIN_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace pagepack {

// One standard stream, as the system offers it.
class StreamCalls {
 public:
  virtual ~StreamCalls() = default;
  // Whether the stream is a console, which takes UTF-16 text.
  virtual bool IsConsole() = 0;
  // Each writes a first part of `text`, perhaps all; returns the number of
  // units written, 0 on failure.
  virtual size_t WriteConsoleText(std::wstring_view text) = 0;
  virtual size_t WriteBytes(std::string_view bytes) = 0;
};

// Writes `text` through `calls`: to a console as UTF-16, in one call unless
// the console takes less or the text is longer than kMaxConsoleUnits;
// elsewhere its bytes in one call unless the stream takes less. Stops at the
// first failure.
void PrintThrough(StreamCalls& calls, std::string_view text);

// The limit of UTF-16 units one console call is given: older consoles refuse
// a much longer text.
constexpr size_t kMaxConsoleUnits = 16 * 1024;

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_CONSOLE_WIN_H_
