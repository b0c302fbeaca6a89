// Writing the result file so that it is never left half-written.
#ifndef PAGEPACK_PLATFORM_FILES_H_
#define PAGEPACK_PLATFORM_FILES_H_

#include <expected>
#include <string>
#include <string_view>

namespace pagepack {

struct FileError {
  enum Stage { kCreate, kWrite };
  Stage stage;
  std::string message;  // the system's error text
};

// Replaces the file at `path` by `bytes`: writes a temporary file in the
// same folder, flushes it to disk and renames it onto `path` (a large file
// goes to the disk directly, past the page cache). On any failure
// an existing file at `path` is untouched and the temporary file is gone,
// also when SIGINT or SIGTERM arrives during the write. The file gets the
// permissions of a create with 0666 under the umask. No folder is created.
//
// Fails at kCreate when the temporary file cannot be made (also for a name
// holding a NUL byte or longer than the folder allows), at kWrite when a
// write, the flush or the rename fails. Returns the number of bytes written.
std::expected<size_t, FileError> ReplaceFile(const std::string& path,
                                             std::string_view bytes);

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_FILES_H_
