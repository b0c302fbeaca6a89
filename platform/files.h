// Writing the result file so that it is never left half-written.
#ifndef PAGEPACK_PLATFORM_FILES_H_
#define PAGEPACK_PLATFORM_FILES_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pagepack {

struct FileError {
  enum Stage { kCreate, kWrite };
  Stage stage;
  std::string message;  // the system's error text
};

// Where the bytes are kept until they replace the file: in a file that has
// no name yet where the file system offers one (O_TMPFILE on Linux), so that
// nothing is left behind however the process ends, even by SIGKILL; else, or
// when asked (tests do), in a temporary file named ".pagepack-XXXXXX" in the
// same folder. Windows always names it.
enum class Temporary { kUnnamedWherePossible, kNamed };

// A file that replaces the one at `path` once it is whole: the bytes go to a
// temporary file in the same folder (Temporary), which Commit flushes to
// disk and names `path`, replacing an existing file by a rename. Until then,
// and on any failure, an existing file at `path` is untouched; the
// temporary file is removed when the replacer is destroyed uncommitted, and
// also when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives while it exists with
// a name. The new file gets the permissions of the file it replaces (and,
// for root, its owner and group), or those of a create with 0666 under the
// umask. No folder is created. One replacer per file, from one thread.
class FileReplacer {
 public:
  // Makes the temporary file. Fails at kCreate when it cannot be made, when
  // `path` is a folder, for a name holding a NUL byte or longer than the
  // folder allows.
  static std::expected<std::unique_ptr<FileReplacer>, FileError> Create(
      const std::string& path,
      Temporary temporary = Temporary::kUnnamedWherePossible);

  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // Writes `bytes` at the end of the file; small chunks are gathered in a
  // buffer first. A failure is kept for Commit to report; what comes once it
  // is known is dropped.
  void Write(std::string_view bytes);

  // Writes what is buffered, flushes the file to disk and gives it the name
  // `path`: an unnamed file is linked there, or, when a file is there, linked
  // under a temporary name that is renamed onto `path`. Fails at kWrite when
  // a write, the flush, the link or the rename failed. Returns the number of
  // bytes written. Call at most once.
  std::expected<size_t, FileError> Commit();

 private:
  struct State;
  explicit FileReplacer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_FILES_H_
