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
// of system (console_posix.cc, console_win.cc, whose seam for tests is in
// console_win.h).
#ifndef PAGEPACK_PLATFORM_CONSOLE_H_
#define PAGEPACK_PLATFORM_CONSOLE_H_

#include <cstddef>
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

// The two streams a run prints to.
enum class StandardStream { kOutput, kError };

// Writes `text` to `stream` at once, in one system call when the system
// takes it whole, so that a line is never split, however long the run: the
// progress line's erase sequence reaches the terminal in one write. The
// bytes go unchanged (a line ends in "\n" alone) wherever the stream goes,
// except to a Windows console, which takes the text as UTF-16 instead
// (WriteConsoleW), so that it shows whole whatever the console's code page;
// there a byte that is not UTF-8 shows as U+FFFD. A write that fails (the
// reader has gone) is dropped.
void PrintTo(StandardStream stream, std::string_view text);

// Whether standard error is a terminal that takes the progress line's
// carriage return and erase sequence; false for a pipe, a file or the null
// device. On Windows this turns the console's terminal processing on where
// it is off, until the process ends.
bool StandardErrorIsTerminal();

// The width in columns of the terminal or console standard error shows
// (TIOCGWINSZ; on Windows the console's screen buffer), which a line
// longer than that wraps at; 0 when it is not one or cannot tell.
size_t StandardErrorColumns();

// For a terminal on standard error: from here on, a signal that ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT; Ctrl-C, Ctrl-Break or the
// console closed on Windows) takes a transient line that shows (see
// TransientLineShows) off the terminal first, as a normal end does. A signal
// the process ignores stays ignored. Call before any other handler of those
// signals is installed, so that one installed later and restored goes back
// to this one.
void EraseTransientLineOnEndingSignals();

// Tells whether a transient line shows on standard error now: one drawn and
// not yet erased.
void TransientLineShows(bool shows);

// For a handler of an ending signal: writes "\r\x1b[K" to standard error if
// a transient line shows. Async-signal-safe.
void EraseTransientLineForSignal();

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_CONSOLE_H_
