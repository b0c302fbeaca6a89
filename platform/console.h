// The console as a run writes to it: one line per message, each ending in
// its only line feed, and a reader that goes away early ends nothing.
//
// A message often echoes text that came from outside (an address as typed,
// a file name, a word of the command line, a server's or the system's error
// text). Such text may hold control bytes: a line feed would forge a line
// of its own, an escape sequence would set the terminal's title or erase
// what was printed. Every message puts echoed text in through
// EscapeControlBytes, so that no control byte reaches the console.
//
// The escaping is the same everywhere; the rest has a file for each kind
// of system (console_posix.cc, console_win.cc).
#ifndef PAGEPACK_PLATFORM_CONSOLE_H_
#define PAGEPACK_PLATFORM_CONSOLE_H_

#include <string>
#include <string_view>

namespace pagepack {

// `text` with every byte below 0x20 and 0x7F written as \x and two
// lower-case hex digits; every other byte, backslash included, stays.
// Example: "a\nb\x1b[2K" -> "a\\x0ab\\x1b[2K"
std::string EscapeControlBytes(std::string_view text);

// From here on, a write to a pipe or socket whose reader has gone fails
// with EPIPE instead of ending the process: SIGPIPE is ignored. A console
// line written after `| head` has stopped reading is then dropped, and the
// run goes on to save its page.
// (Windows has no such signal: nothing to do there.)
void IgnoreBrokenPipes();

// Makes standard output and standard error pass the program's bytes on
// unchanged: a line ends in "\n" alone, wherever the streams go. Call
// before the first write.
void PrepareStandardStreams();

// Whether standard error is a terminal that takes the progress line's
// carriage return and erase sequence; false for a pipe, a file or the null
// device.
bool StandardErrorIsTerminal();

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_CONSOLE_H_
