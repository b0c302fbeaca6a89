#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Writes all of [data, data + left) at the file position, repeating short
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

// Each time this much more has been written, the system is asked to start
// writing it to the disk: the file must be on the disk before the rename in
// any case, and the disk then works while the caller goes on, instead of
// all at once in the final flush.
constexpr size_t kWriteBehind = size_t{2} << 20;

}  // namespace

struct FileReplacer::State {
  ~State() {
    if (fd >= 0) close(fd);
    if (!temp.empty()) unlink(temp.c_str());
  }

  std::string path;
  std::string temp;  // empty once renamed or removed
  int fd = -1;
  std::optional<TempFileGuard> guard;
  int error = 0;       // the errno of the first failure
  size_t size = 0;     // bytes written
  size_t started = 0;  // bytes the disk was asked to take so far
};

FileReplacer::FileReplacer(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

FileReplacer::~FileReplacer() = default;

std::expected<std::unique_ptr<FileReplacer>, FileError> FileReplacer::Create(
    const std::string& path) {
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
  auto state = std::make_unique<State>();
  state->path = path;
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
  if (fd >= 0) {
    state->fd = fd;
    state->temp = temp;
    state->guard.emplace(temp);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return std::unexpected(Fail(FileError::kCreate, create_error));

  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) state->error = errno;
  return std::unique_ptr<FileReplacer>(new FileReplacer(std::move(state)));
}

void FileReplacer::Append(std::string_view bytes) {
  State& s = *state_;
  if (s.error != 0) return;
  s.error = WriteAll(s.fd, bytes.data(), bytes.size());
  if (s.error != 0) return;
  s.size += bytes.size();
  if (s.size - s.started >= kWriteBehind) {
    // Only a request: where it is not taken, the flush does it all.
    sync_file_range(s.fd, static_cast<off_t>(s.started),
                    static_cast<off_t>(s.size - s.started),
                    SYNC_FILE_RANGE_WRITE);
    s.started = s.size;
  }
}

std::expected<size_t, FileError> FileReplacer::Commit() {
  State& s = *state_;
  if (s.error == 0 && fsync(s.fd) != 0) s.error = errno;
  if (close(s.fd) != 0 && s.error == 0) s.error = errno;
  s.fd = -1;
  if (s.error == 0 && rename(s.temp.c_str(), s.path.c_str()) != 0) {
    s.error = errno;
  }
  if (s.error != 0) unlink(s.temp.c_str());
  s.temp.clear();
  s.guard.reset();
  if (s.error != 0) return std::unexpected(Fail(FileError::kWrite, s.error));
  return s.size;
}

std::expected<size_t, FileError> ReplaceFile(const std::string& path,
                                             std::string_view bytes) {
  auto file = FileReplacer::Create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  (*file)->Append(bytes);
  return (*file)->Commit();
}

}  // namespace pagepack
