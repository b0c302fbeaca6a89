#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "platform/console.h"

namespace pagepack {
namespace {

// The temporary file being written, for the signal handler to remove. A
// signal handler can reach nothing else, hence the file-level state.
char g_temp_path[PATH_MAX + 1];
volatile sig_atomic_t g_temp_active = 0;

void RemoveTempAndDie(int signal_number) {
  if (g_temp_active) unlink(g_temp_path);
  EraseTransientLineForSignal();  // the progress line, if it shows
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The signals that end the process and can be caught: each removes the
// temporary file first. An interrupt, a terminate, a hang-up (the terminal
// closed) and a quit. SIGPIPE is not among them: the console ignores it
// (see IgnoreBrokenPipes), and SIGKILL cannot be caught.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Removes the named temporary file (Track) on every signal of
// kEndingSignals while it exists. A write past the file size limit meanwhile
// fails with EFBIG, a write failure like any other, instead of raising
// SIGXFSZ, which would end the process and leave the temporary file behind
// or, for an unnamed file, end the run without a word.
class TempFileGuard {
 public:
  TempFileGuard() {
    struct sigaction action = {};
    action.sa_handler = RemoveTempAndDie;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &action, &old_ending_[i]);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &old_xfsz_);
  }
  ~TempFileGuard() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &old_ending_[i], nullptr);
    }
    sigaction(SIGXFSZ, &old_xfsz_, nullptr);
    g_temp_active = 0;
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  // From now on, the handler removes `path`. Call with the ending signals
  // blocked, so that no named file exists that the handler does not know of.
  static void Track(const std::string& path) {
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_active = 1;
  }

 private:
  struct sigaction old_ending_[std::size(kEndingSignals)] = {};
  struct sigaction old_xfsz_ = {};
};

// Blocks the ending signals for its lifetime.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t block;
    sigemptyset(&block);
    for (int signal_number : kEndingSignals) sigaddset(&block, signal_number);
    sigprocmask(SIG_BLOCK, &block, &previous_);
  }
  ~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// The name through which the open file `fd` can be linked into a folder.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file with no name in `folder`, made writable with 0666 under the umask,
// or -1 where the file system, or the system, has none, or no /proc to link
// it by: linking by the descriptor alone (AT_EMPTY_PATH) needs a privilege.
int OpenUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (access(ProcPath(fd).c_str(), F_OK) == 0) return fd;
  close(fd);
#endif
  return -1;
}

// Gives the unnamed file `fd` the name `path`. Returns 0 or the errno of the
// failure, EEXIST when a file has that name.
int LinkUnnamed(int fd, const std::string& path) {
  if (linkat(AT_FDCWD, ProcPath(fd).c_str(), AT_FDCWD, path.c_str(),
             AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

// Names tried for the link before the folder is taken to refuse them.
constexpr int kNameTries = 100;

// A temporary name in `folder`, as mkostemp makes them, different at each
// `attempt`.
std::string TempName(const std::string& folder, int attempt) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t bits = (static_cast<uint64_t>(now.tv_nsec) ^
                   (static_cast<uint64_t>(getpid()) << 32)) +
                  static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
  std::string name = folder + ".pagepack-";
  for (int i = 0; i < 6; ++i) {
    name += kLetters[bits % (std::size(kLetters) - 1)];
    bits /= std::size(kLetters) - 1;
  }
  return name;
}

FileError Fail(FileError::Stage stage, int error) {
  return FileError{stage, std::strerror(error)};
}

// Writes all of [data, data + left) at the file's end, repeating short
// writes. Returns 0 or the errno of the failure.
int WriteAll(int fd, const char* data, size_t left) {
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0) {
      if (errno != EINTR) return errno;
      continue;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// Chunks smaller than this are gathered into one write.
constexpr size_t kBufferCapacity = size_t{64} << 10;

// Gives `fd` the permissions of the file at `path`, when one is there, and,
// for root, its owner and group, as editors that save by renaming do: a
// page a user made private stays private. Returns 0 or the errno.
int KeepOwnerAndMode(int fd, const std::string& path) {
  struct stat old = {};
  if (stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return 0;
  // Before the mode: a change of owner clears the set-user-ID bits.
  if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) return errno;
  return fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace

struct FileReplacer::State {
  ~State() {
    if (fd >= 0) close(fd);
    if (!temp.empty()) unlink(temp.c_str());
  }

  // Writes what the buffer holds.
  void Flush() {
    if (error == 0) error = WriteAll(fd, buffer.data(), buffer.size());
    buffer.clear();
  }

  // Links the unnamed file to `path`, through a temporary name when a file
  // is there already. Returns 0 or the errno of the failure.
  int Name() {
    int error = LinkUnnamed(fd, path);
    if (error != EEXIST) return error;
    for (int i = 0; i < kNameTries && error == EEXIST; ++i) {
      const std::string name = TempName(folder, i);
      EndingSignalsBlocked blocked;
      error = LinkUnnamed(fd, name);
      if (error == 0) {
        temp = name;
        TempFileGuard::Track(temp);
      }
    }
    if (error != 0) return error;
    return rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  }

  std::string path;
  std::string folder;    // of `path`, ending in "/"
  bool unnamed = false;  // the file has no name until Commit links it
  std::string temp;      // empty once renamed or removed, and while unnamed
  int fd = -1;
  std::optional<TempFileGuard> guard;
  int error = 0;       // the errno of the first failure
  uint64_t given = 0;  // bytes given to be written
  std::string buffer;  // small chunks not yet written
};

FileReplacer::FileReplacer(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

FileReplacer::~FileReplacer() = default;

std::expected<std::unique_ptr<FileReplacer>, FileError> FileReplacer::Create(
    const std::string& path, Temporary temporary) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(
        FileError{FileError::kCreate, "file name holds a NUL byte"});
  }
  size_t slash = path.rfind('/');
  std::string folder =
      slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  // The temporary name is short, so a result name that is too long must be
  // caught here, before anything is written; so must a folder at the name,
  // which no file can replace.
  long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name_max > 0 && base.size() > static_cast<size_t>(name_max)) {
    return std::unexpected(Fail(FileError::kCreate, ENAMETOOLONG));
  }
  struct stat there = {};
  if (lstat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) {
    return std::unexpected(Fail(FileError::kCreate, EISDIR));
  }
  auto state = std::make_unique<State>();
  state->path = path;
  state->folder = folder;
  state->buffer.reserve(kBufferCapacity);
  std::string temp = folder + ".pagepack-XXXXXX";
  if (temp.size() > PATH_MAX) {
    return std::unexpected(Fail(FileError::kCreate, ENAMETOOLONG));
  }

  if (temporary == Temporary::kUnnamedWherePossible) {
    state->fd = OpenUnnamed(folder);
    if (state->fd >= 0) {
      state->unnamed = true;
      state->guard.emplace();
      return std::unique_ptr<FileReplacer>(new FileReplacer(std::move(state)));
    }
  }

  // The ending signals wait while the file is made, so that no temporary
  // file exists that the handler does not know of.
  int fd = -1;
  int create_error = 0;
  {
    EndingSignalsBlocked blocked;
    fd = mkostemp(temp.data(), O_CLOEXEC);
    create_error = errno;
    if (fd >= 0) {
      state->fd = fd;
      state->temp = temp;
      state->guard.emplace();
      TempFileGuard::Track(temp);
    }
  }
  if (fd < 0) return std::unexpected(Fail(FileError::kCreate, create_error));

  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) state->error = errno;
  return std::unique_ptr<FileReplacer>(new FileReplacer(std::move(state)));
}

void FileReplacer::Write(std::string_view bytes) {
  State& s = *state_;
  s.given += bytes.size();
  if (s.error != 0) return;
  if (s.buffer.size() + bytes.size() <= kBufferCapacity) {
    s.buffer.append(bytes);
    return;
  }
  s.Flush();
  if (bytes.size() < kBufferCapacity) {
    s.buffer.append(bytes);
  } else if (s.error == 0) {
    s.error = WriteAll(s.fd, bytes.data(), bytes.size());
  }
}

std::expected<size_t, FileError> FileReplacer::Commit() {
  State& s = *state_;
  s.Flush();
  if (s.error == 0) s.error = KeepOwnerAndMode(s.fd, s.path);
  if (s.error == 0 && fsync(s.fd) != 0) s.error = errno;
  if (s.unnamed) {
    // Linked by its descriptor, which must stay open until then.
    if (s.error == 0) s.error = s.Name();
    if (close(s.fd) != 0 && s.error == 0) {
      s.error = errno;
      if (s.temp.empty()) unlink(s.path.c_str());  // linked there whole
    }
  } else {
    if (close(s.fd) != 0 && s.error == 0) s.error = errno;
    if (s.error == 0 && rename(s.temp.c_str(), s.path.c_str()) != 0) {
      s.error = errno;
    }
  }
  s.fd = -1;
  if (s.error != 0 && !s.temp.empty()) unlink(s.temp.c_str());
  s.temp.clear();
  s.guard.reset();
  if (s.error != 0) return std::unexpected(Fail(FileError::kWrite, s.error));
  return s.given;
}

}  // namespace pagepack
