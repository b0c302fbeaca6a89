// The program's console: its standard output and error as the run writes
// them, and whether a transient line can be drawn on standard error.
#ifndef PAGEPACK_PLATFORM_CONSOLE_H_
#define PAGEPACK_PLATFORM_CONSOLE_H_

namespace pagepack {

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
