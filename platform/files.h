// Writing the result file so that it is never left half-written.
#ifndef PAGEPACK_PLATFORM_FILES_H_
#define PAGEPACK_PLATFORM_FILES_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pagepack {

class IoRing;

struct FileError {
  enum Stage { kCreate, kWrite };
  Stage stage;
  std::string message;  // the system's error text
};

// How the bytes are kept until they replace the file: in a file that has no
// name yet where the file system offers one (O_TMPFILE on Linux), so that
// nothing is left behind however the process ends, even by SIGKILL; else, or
// when asked (tests do), in a temporary file named ".pagepack-XXXXXX" in the
// same folder. Windows always names it.
enum class Temporary { kUnnamedWherePossible, kNamed };

// How the bytes reach the disk: directly, bypassing the page cache, where
// the file is written through a ring and its file system takes direct
// writes (which on some machines reach the disk several times faster than
// copies into the cache, and leave a large result out of the cache); or
// through the cache, as when asked (tests do) or where it cannot be done.
// The file's bytes are the same either way.
enum class DiskWrites { kDirectWherePossible, kCached };

// A file that replaces the one at `path` once it is whole: the bytes go to a
// temporary file in the same folder (Temporary), which Commit flushes to
// disk and names `path`, replacing an existing file by a rename. Until then,
// and on any failure, an existing file at `path` is untouched; the
// temporary file is removed when the replacer is destroyed uncommitted, and
// also when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives while it exists with
// a name. The file gets the permissions of a create with 0666 under the
// umask. No folder is created.
//
// The bytes are written by the kernel's workers where the process has an
// IoRing, so that copying them into the file costs the caller little:
// directly to the disk where the file system can (DiskWrites), else into
// the page cache, and then, as they come, the system is asked to start
// writing them to the disk; either way the disk works while the caller goes
// on and the final flush has little left to do. One replacer per file; not
// for use from several threads.
class FileReplacer {
 public:
  // Makes the temporary file. Fails at kCreate when it cannot be made (also
  // for a name holding a NUL byte or longer than the folder allows). The
  // writes go through `ring` (not owned; must outlive the replacer), or are
  // made by the calling thread when it is null.
  static std::expected<std::unique_ptr<FileReplacer>, FileError> Create(
      const std::string& path, IoRing* ring,
      Temporary temporary = Temporary::kUnnamedWherePossible,
      DiskWrites writes = DiskWrites::kDirectWherePossible);
  // The same, through the process's ring where it has one.
  static std::expected<std::unique_ptr<FileReplacer>, FileError> Create(
      const std::string& path);

  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // Tells about how many bytes the file will get, before they come: a
  // large file is given, ahead, the memory its copies go through in large
  // pages. Only a hint, and only before the first Append.
  void Expect(uint64_t bytes);

  // Adds `bytes` at the end of the file; they are copied, or written,
  // before this returns. A failure is kept for Commit to report; what is
  // appended once it is known is dropped.
  void Append(std::string_view bytes);

  // The same for bytes that stay where they are, unchanged, until Commit
  // has returned or the replacer is destroyed: they are written from where
  // they lie, without a copy, unless the writes are direct ones, which need
  // memory of their own alignment.
  void AppendLasting(std::string_view bytes);

  // Waits for the writes, flushes the file to disk and gives it the name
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
