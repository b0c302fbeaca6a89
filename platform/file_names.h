// File names on this system, for the result file's name made from a page's
// host and path: what a name may hold, how long it may be, and how it is put
// in a folder.
#ifndef PAGEPACK_PLATFORM_FILE_NAMES_H_
#define PAGEPACK_PLATFORM_FILE_NAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace pagepack {

// Appends `text` (a host or a decoded page path: any bytes) to `name` as one
// file name may hold it. A byte that may not stand in a name is written "_":
// "/", which separates folders, and every control byte (below 0x20, and
// 0x7F), so that a name never holds a line feed, an escape sequence or a NUL
// byte that a path such as "/x%0ADone." or "/a%00b" decodes to. On Windows
// so are "\", < > : " | ? *, as a ":" would make the rest of the name a
// stream of another file; and a byte that is not part of a UTF-8 character
// is written as its escape, "%" and two upper-case hex digits, as the
// system would make every such byte one U+FFFD and two pages one name. A
// "%" is then written "%25", so that each name comes from one text only.
// Examples: "h:8080" -> "h:8080" (on Windows "h_8080");
// "/caf\xe9" -> "_caf\xe9" (on Windows "_caf%E9");
// "/caf%E9" -> "_caf%E9" (on Windows "_caf%25E9")
void AppendNameText(std::string& name, std::string_view text);

// The longest name the program gives a file, counted by NameLength: the
// limit of the usual file systems of each system.
constexpr size_t kLongestName = 255;

// The length of the name `name` (UTF-8, or any bytes) as the file system
// counts it: bytes on Linux, UTF-16 units on Windows.
// Example: "\xd0\xb6" (one Cyrillic letter) -> 2 (on Windows 1)
size_t NameLength(std::string_view name);

// The path of the file `name` in the folder `folder`, as typed by the user.
// An empty folder is the current one: the name alone. Otherwise the two are
// joined with "/"; on Windows with "\", and with nothing when the folder
// already ends in "\" or "/" or is a drive alone ("C:", that drive's current
// folder); in a path that begins with \\?\, where "/" is no separator, only
// "\" ends a folder. Windows drops the spaces and dots that end a path's last
// part, but not those of a folder inside a path: there they are dropped from
// the folder first, as the folder alone would be read ("C:\saved " is
// "C:\saved"), except in a path that begins with \\?\, which Windows takes
// as it is.
// Examples: ("dir", "n") -> "dir/n" (on Windows "dir\n"); ("", "n") -> "n"
std::string PathInFolder(std::string_view folder, std::string_view name);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_FILE_NAMES_H_
