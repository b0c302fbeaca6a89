// What a file name may hold on this system, for the names the program makes
// from a page's host and path.
#ifndef PAGEPACK_PLATFORM_FILE_NAMES_H_
#define PAGEPACK_PLATFORM_FILE_NAMES_H_

namespace pagepack {

// Whether `byte`, of a name's UTF-8 text, may stand in one file name as it
// is; one that may not is written "_". "/" never may, as it separates
// folders, nor may a control byte (below 0x20, and 0x7F): a name never
// holds a line feed, an escape sequence or a NUL byte that a path such as
// "/x%0ADone." or "/a%00b" decodes to. On Windows neither may "\",
// < > : " | ? *: a ":" would make the rest of the name a stream of another
// file.
// Example: on Windows, '[h:8080] _.htm' is written '[h_8080] _.htm'.
bool IsNameByteAllowed(char byte);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_FILE_NAMES_H_
