// The result file: its name, made from the target folder and the page
// address, and the one write that puts the finished page there.
#ifndef PAGEPACK_DRIVER_RESULT_FILE_H_
#define PAGEPACK_DRIVER_RESULT_FILE_H_

#include <expected>
#include <string>
#include <string_view>

namespace pagepack {

// "TARGET/[HOST] PATH.htm" with every "/" of the decoded path written "_".
// The separator after the folder is always "/"; the host keeps its port.
// Example: ("dir", "h:8080", "/a/b.html") -> "dir/[h:8080] _a_b.html.htm"
std::string ResultFileName(std::string_view target, std::string_view host,
                           std::string_view path);

// Replaces the file `name` by `page`; an existing file is never left
// half-written. Returns the number of bytes written, or the console message
// that tells why not ("Could not create the target file ..." or "Could not
// write to the target file ...", with its line feed).
std::expected<size_t, std::string> WriteResultFile(const std::string& name,
                                                   std::string_view page);

}  // namespace pagepack

#endif  // PAGEPACK_DRIVER_RESULT_FILE_H_
