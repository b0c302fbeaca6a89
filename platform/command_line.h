// What the system's own command-line customs add to the reading of the
// program's options (driver/options.h).
#ifndef PAGEPACK_PLATFORM_COMMAND_LINE_H_
#define PAGEPACK_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <string_view>

namespace pagepack {

// Whether `word` asks for help in the system's own way: "/?" on Windows, as
// its own commands take it; no word elsewhere.
bool IsSystemHelpWord(std::string_view word);

// Why `folder`, a folder as the command line gave it, cannot name a folder
// on this system, as the end of a sentence that begins with the folder and
// says how to type it instead; empty when nothing is known against it.
// On Windows a folder that holds a double quote, which no Windows path can
// hold: the C runtime makes one of a folder typed "C:\My Pages\", where the
// backslash escapes the closing quote, so that the quote and the words after
// it join the folder.
// Example, on Windows: 'C:\My Pages" -url http://h/' -> 'holds a double
// quote, which no Windows path can hold: a backslash before a closing quote
// escapes it. Write "C:\My Pages" or "C:\My Pages\\".'
std::string FolderMistake(std::string_view folder);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_COMMAND_LINE_H_
