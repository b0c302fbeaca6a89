#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace pagepack {
namespace {

// The temporary file being written, for the signal handler to remove. A
// signal handler can reach nothing else, hence the file-level state.
char g_temp_path[PATH_MAX + 1];
volatile sig_atomic_t g_temp_active = 0;

void RemoveTempAndDie(int signal_number) {
  if (g_temp_active) unlink(g_temp_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Removes the temporary file on SIGINT and SIGTERM while it exists.
class TempFileGuard {
 public:
  explicit TempFileGuard(const std::string& path) {
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    struct sigaction action = {};
    action.sa_handler = RemoveTempAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
    g_temp_active = 1;
  }
  ~TempFileGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    g_temp_active = 0;
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  struct sigaction old_int_ = {};
  struct sigaction old_term_ = {};
};

FileError Fail(FileError::Stage stage, int error) {
  return FileError{stage, std::strerror(error)};
}

// Writes all of `bytes` at the file position of `fd`, repeating short
// writes. Returns 0 or the errno of the failure.
int WriteAll(int fd, const char* data, size_t left) {
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0) {
      if (errno != EINTR) return errno;
      continue;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// Large results are written past the page cache (O_DIRECT): the file must
// reach the disk before the rename anyway, and writing it straight there
// spares copying it into the cache first and then waiting for the cache to
// be written out. Direct writes take whole blocks from aligned memory, so
// the bytes go through an aligned buffer a chunk at a time.
constexpr size_t kDirectLeast = size_t{1} << 20;
constexpr size_t kDirectBlock = 4096;
constexpr size_t kDirectChunk = size_t{4} << 20;

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// Writes what it can of `bytes` from the start of the empty file `fd` with
// direct writes, sets `done` to how much that was, and leaves `fd` in
// ordinary mode with its position there. Writes nothing when the system or
// the file system does not take direct writes; stops early at any refusal
// or short write, so that ordinary writes go on from there (and report a
// real failure such as a full disk themselves). Returns 0, or an errno only
// when `fd` cannot be put back in order.
int WriteDirect(int fd, std::string_view bytes, size_t& done) {
  done = 0;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return 0;
  std::unique_ptr<char, FreeDeleter> buffer(
      static_cast<char*>(std::aligned_alloc(kDirectBlock, kDirectChunk)));
  bool wrote_beyond = false;  // a padded or short write may pass `done`
  while (buffer != nullptr && done < bytes.size()) {
    const size_t n = std::min(kDirectChunk, bytes.size() - done);
    const size_t padded = (n + kDirectBlock - 1) / kDirectBlock * kDirectBlock;
    std::memcpy(buffer.get(), bytes.data() + done, n);
    std::memset(buffer.get() + n, 0, padded - n);
    ssize_t written;
    do {
      written = write(fd, buffer.get(), padded);
    } while (written < 0 && errno == EINTR);
    if (written > 0) wrote_beyond = true;
    if (written != static_cast<ssize_t>(padded)) break;
    done += n;
  }
  // Back to ordinary writes at `done`, without the padding of the last
  // block or whatever a short write left after it.
  if (fcntl(fd, F_SETFL, flags) != 0 ||
      (wrote_beyond && ftruncate(fd, static_cast<off_t>(done)) != 0) ||
      lseek(fd, static_cast<off_t>(done), SEEK_SET) < 0) {
    return errno;
  }
  return 0;
}

// Gives `fd` its permissions, writes all of `bytes`, flushes and closes it.
// Returns 0 or the errno of the first failure; `fd` is closed either way.
int WriteAndClose(int fd, std::string_view bytes) {
  mode_t mask = umask(0);
  umask(mask);
  int error = 0;
  if (fchmod(fd, 0666 & ~mask) != 0) error = errno;
  size_t done = 0;
  if (error == 0 && bytes.size() >= kDirectLeast) {
    error = WriteDirect(fd, bytes, done);
  }
  if (error == 0) {
    error = WriteAll(fd, bytes.data() + done, bytes.size() - done);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

std::expected<size_t, FileError> ReplaceFile(const std::string& path,
                                             std::string_view bytes) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(
        FileError{FileError::kCreate, "file name holds a NUL byte"});
  }
  size_t slash = path.rfind('/');
  std::string folder =
      slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  // The temporary name is short, so a result name that is too long must be
  // caught here, before anything is written.
  long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name_max > 0 && base.size() > static_cast<size_t>(name_max)) {
    return std::unexpected(Fail(FileError::kCreate, ENAMETOOLONG));
  }
  std::string temp = folder + ".pagepack-XXXXXX";
  if (temp.size() > PATH_MAX) {
    return std::unexpected(Fail(FileError::kCreate, ENAMETOOLONG));
  }

  // The two signals wait while the file is made, so that no temporary file
  // exists that the handler does not know of.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &previous);
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  int create_error = errno;
  std::optional<TempFileGuard> guard;
  if (fd >= 0) guard.emplace(temp);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return std::unexpected(Fail(FileError::kCreate, create_error));

  int error = WriteAndClose(fd, bytes);
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    return std::unexpected(Fail(FileError::kWrite, error));
  }
  return bytes.size();
}

}  // namespace pagepack
