// The result file: its name, made from the target folder and the page
// address, and the writing that puts the finished page there.
#ifndef PAGEPACK_DRIVER_RESULT_FILE_H_
#define PAGEPACK_DRIVER_RESULT_FILE_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace pagepack {

// The path of the result file: the name "[HOST] PATH.htm" in the folder
// `target` (PathInFolder: an empty target is the current folder), with
// every byte of the host and the decoded path that a file name cannot hold
// on this system written as AppendNameText writes it: "/" and every control
// byte as "_", so that a name never holds a line feed, an escape sequence or
// a NUL byte that a path such as "/x%0ADone." or "/a%00b" decodes to, and on
// Windows the characters a Windows name cannot hold, and "%XX" for a byte
// that is not UTF-8. The host keeps its port.
//
// A name longer than the file system takes (kLongestName) would make the
// page impossible to save: "[HOST] PATH" is then cut, on a character
// boundary, to what leaves space for "~", twelve hex digits of a hash of the
// whole name and ".htm", so that two long paths that differ only past the
// cut still get two names. A name that fits is never changed.
// Examples: ("dir", "h:8080", "/a/b.html") -> "dir/[h:8080] _a_b.html.htm"
// (on Windows "dir\[h_8080] _a_b.html.htm");
// ("dir", "h", "/" + 300 "a") -> "dir/[h] _aaa...a~8e98e0af9f0d.htm",
// 255 bytes after "dir/"
std::string ResultFileName(std::string_view target, std::string_view host,
                           std::string_view path);

// The result file while the page is written into it, from its first byte
// to its last, by the pass that streams its output (Output::kStream). It
// is opened before the page is downloaded, and replaces the file of its
// name only once CloseResultFile has succeeded; an existing file is never
// left half-written, and an unclosed one leaves nothing (FileReplacer).
// Failures come back as the console message that tells why ("Could not
// create the target file ..." from the open, "Could not write to the target
// file ..." from the close, with its line feed; the name and the system's
// text in it with their control bytes escaped).
std::expected<std::unique_ptr<FileReplacer>, std::string> OpenResultFile(
    const std::string& name);
// Returns the number of bytes written.
std::expected<size_t, std::string> CloseResultFile(const std::string& name,
                                                   FileReplacer& file);

}  // namespace pagepack

#endif  // PAGEPACK_DRIVER_RESULT_FILE_H_
