#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/io_ring.h"
#include "platform/memory.h"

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

// Writes all of [data, data + left) at `offset`, repeating short writes.
// Returns 0 or the errno of the failure.
int WriteAllAt(int fd, const char* data, size_t left, uint64_t offset) {
  while (left > 0) {
    ssize_t n = pwrite(fd, data, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno != EINTR) return errno;
      continue;
    }
    data += n;
    offset += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// Each time this much more has been written, the system is asked to start
// writing it to the disk: the file must be on the disk before the rename in
// any case, and the disk then works while the caller goes on, instead of
// all at once in the final flush.
constexpr size_t kWriteBehind = size_t{2} << 20;

// Copied bytes go to the ring in pieces of this size.
constexpr size_t kStagePiece = size_t{256} << 10;

// Writes in flight at once, at most: a bound on the copies held.
constexpr size_t kMostPending = 16;

// The alignment direct writes ask for of their memory, offsets and sizes at
// the most: the system's page, a multiple of every device's block.
constexpr size_t kDirectAlign = 4096;
static_assert(kStagePiece % kDirectAlign == 0);

// Copied pieces at once, at most: the one being filled and those whose
// writes are in flight. Their memory is one block, reused for every piece:
// kFewPieces of them, or kPieces for a file expected to be large.
constexpr size_t kFewPieces = 4;
constexpr size_t kPieces = 8;

// A file expected to be at least this large (FileReplacer::Expect) copies
// through kPieces pieces, in large pages faulted in ahead.
constexpr uint64_t kLargeFile = uint64_t{4} << 20;

// The memory of the copied pieces: slots of kStagePiece bytes in one block,
// aligned for direct writes and, when large, for large pages.
class PieceSlots {
 public:
  // `count` slots; with `ring`, their block is asked for in large pages
  // (kLargePage) and faulted in ahead by its workers.
  PieceSlots(size_t count, IoRing* ring) : bytes_(count * kStagePiece) {
    const size_t align = ring != nullptr ? kLargePage : kDirectAlign;
    // Mapped with room to align it, then trimmed to the aligned block.
    const size_t mapped = bytes_ + align;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(map);
    const uintptr_t aligned = (start + align - 1) & ~(align - 1);
    if (aligned > start) munmap(map, aligned - start);
    const uintptr_t end = start + mapped;
    if (end > aligned + bytes_) {
      munmap(reinterpret_cast<void*>(aligned + bytes_), end - aligned - bytes_);
    }
    block_ = reinterpret_cast<char*>(aligned);
    for (size_t i = count; i > 0; --i) {
      free_.push_back(block_ + (i - 1) * kStagePiece);
    }
    if (ring != nullptr) {
      AskForLargePages(block_, bytes_);
      ring->Prefault(block_, bytes_);
    }
  }
  ~PieceSlots() { munmap(block_, bytes_); }
  PieceSlots(const PieceSlots&) = delete;  // owns the block
  PieceSlots& operator=(const PieceSlots&) = delete;

  bool Empty() const { return free_.empty(); }
  // A free slot; there must be one.
  char* Take() {
    char* slot = free_.back();
    free_.pop_back();
    return slot;
  }
  void Give(char* slot) { free_.push_back(slot); }

 private:
  size_t bytes_;
  char* block_ = nullptr;
  std::vector<char*> free_;
};

// A piece of copied bytes, in a slot of PieceSlots.
struct Piece {
  char* bytes = nullptr;  // null: no piece
  size_t size = 0;
};

// Whether `fd` is now written directly to the disk, bypassing the page
// cache: only where the file system tells that it can be, with alignments
// that kDirectAlign meets.
bool WriteDirectly(int fd) {
#if defined(STATX_DIOALIGN) && defined(O_DIRECT)
  struct statx about = {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &about) != 0 ||
      (about.stx_mask & STATX_DIOALIGN) == 0 || about.stx_dio_mem_align == 0 ||
      about.stx_dio_offset_align == 0 ||
      kDirectAlign % about.stx_dio_mem_align != 0 ||
      kDirectAlign % about.stx_dio_offset_align != 0) {
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

struct FileReplacer::State {
  ~State() {
    // The kernel may still be reading what the writes in flight point at.
    WaitForWrites();
    if (fd >= 0) close(fd);
    if (!temp.empty()) unlink(temp.c_str());
  }

  // One write in the ring, with the piece it writes from, if it has one.
  struct Pending {
    IoRing::Request request;
    Piece copy;
    const char* data;
    size_t size;
    uint64_t offset;
    bool direct;  // made while the file was written directly
  };

  // Writes `bytes` after what was given before, through the ring or, where
  // it does not take them, here. `copy`, when set, holds the bytes instead,
  // and is kept until they are written.
  void Write(std::string_view bytes, Piece copy = {}) {
    if (copy.bytes != nullptr) bytes = std::string_view(copy.bytes, copy.size);
    const uint64_t offset = given;
    given += bytes.size();
    // A direct write takes whole blocks only: the end of the file, the one
    // piece that is not, goes through the cache.
    if (direct && bytes.size() % kDirectAlign != 0) {
      WaitForWrites();
      Uncached();
    }
    if (ring != nullptr) {
      TakeInWrites();
      if (pending.size() >= kMostPending) {
        ring->Wait(&pending.front().request);
        TakeInWrites();
      }
      pending.push_back(
          Pending{{}, copy, bytes.data(), bytes.size(), offset, direct});
      Pending& write = pending.back();
      if (ring->Write(fd, write.data, write.size, write.offset,
                      &write.request)) {
        return;
      }
      // Refused by the ring: written here, from the same memory.
      const Pending refused = pending.back();
      pending.pop_back();
      if (error == 0) {
        error = WriteHere(refused.data, refused.size, offset, refused.direct);
      }
      if (refused.copy.bytes != nullptr) slots->Give(refused.copy.bytes);
    } else if (error == 0) {
      error = WriteAllAt(fd, bytes.data(), bytes.size(), offset);
    }
    Written(given);
  }

  // Writes [data, data + size) at `offset` from this thread. A direct write
  // the system refuses (as one that the file size limit cuts to part of a
  // block) is made again through the cache. Returns 0 or the errno.
  int WriteHere(const char* data, size_t size, uint64_t offset,
                bool was_direct) {
    const int result = WriteAllAt(fd, data, size, offset);
    if (result == EINVAL && was_direct) {
      return WriteThroughCache(data, size, offset);
    }
    return result;
  }

  // Writes [data, data + size) at `offset` from this thread through the
  // cache, as every write from now on; the bytes need not be whole blocks,
  // and a failure then tells its real reason. Returns 0 or the errno.
  int WriteThroughCache(const char* data, size_t size, uint64_t offset) {
    Uncached();
    return error != 0 ? error : WriteAllAt(fd, data, size, offset);
  }

  // From now on the writes go through the page cache. The ones in flight
  // may end either way; each has blocks of its own.
  void Uncached() {
    if (!direct) return;
    direct = false;
    const int flags = fcntl(fd, F_GETFL);
    if ((flags < 0 || fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) &&
        error == 0) {
      error = errno;
    }
  }

  // Hands what Append copied to the ring. A staged piece is never empty:
  // Append takes one only to copy into it.
  void WriteCopied() {
    if (staged.bytes == nullptr) return;
    const Piece copy = staged;
    staged = Piece();
    Write({}, copy);
  }

  // Takes in the ring's writes that have completed, in order.
  void TakeInWrites() {
    ring->Poll();
    while (!pending.empty() && pending.front().request.done) {
      Pending& write = pending.front();
      const int64_t result = write.request.result;
      if (result == -EINVAL && write.direct && error == 0) {
        // Refused as a direct write: as WriteHere.
        error = WriteThroughCache(write.data, write.size, write.offset);
      } else if (result < 0) {
        if (error == 0) error = static_cast<int>(-result);
      } else if (static_cast<size_t>(result) < write.size && error == 0) {
        // A short write: the rest here, which also tells why.
        const auto done = static_cast<size_t>(result);
        error = write.direct
                    ? WriteThroughCache(write.data + done, write.size - done,
                                        write.offset + done)
                    : WriteAllAt(fd, write.data + done, write.size - done,
                                 write.offset + done);
      }
      Written(write.offset + write.size);
      if (write.copy.bytes != nullptr) slots->Give(write.copy.bytes);
      pending.pop_front();
    }
  }

  void WaitForWrites() {
    while (!pending.empty()) {
      ring->Wait(&pending.front().request);
      TakeInWrites();
    }
  }

  // Notes that the file is written up to `end`, and asks the system to start
  // writing to the disk when enough is new.
  void Written(uint64_t end) {
    if (error != 0 || end < started + kWriteBehind) return;
    // Only a request: where it is not taken, the flush does it all. Direct
    // writes are on their way to the disk already.
    if (!direct && (ring == nullptr ||
                    !ring->StartWriteback(fd, started, end - started))) {
      sync_file_range(fd, static_cast<off_t>(started),
                      static_cast<off_t>(end - started), SYNC_FILE_RANGE_WRITE);
    }
    started = end;
  }

  // An empty piece to copy into, once a write in flight has given one
  // back when every one is taken.
  Piece TakePiece() {
    if (!slots) slots.emplace(kFewPieces, nullptr);
    while (slots->Empty()) {
      ring->Wait(&pending.front().request);
      TakeInWrites();
    }
    return Piece{slots->Take(), 0};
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
  IoRing* ring = nullptr;  // not owned; null: every write is made here
  int error = 0;           // the errno of the first failure
  uint64_t given = 0;      // bytes given to be written, copied ones included
  uint64_t started = 0;    // bytes the disk was asked to take so far
  std::deque<Pending> pending;  // in file order; a deque keeps them in place
  std::optional<PieceSlots> slots;  // made when first needed
  Piece staged;                     // bytes Append copied, not yet written
  // The writes bypass the page cache (WriteDirectly): every byte is copied
  // into a piece, and every write but the last is of whole blocks.
  bool direct = false;
};

FileReplacer::FileReplacer(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

FileReplacer::~FileReplacer() = default;

std::expected<std::unique_ptr<FileReplacer>, FileError> FileReplacer::Create(
    const std::string& path) {
  return Create(path, IoRing::Shared());
}

std::expected<std::unique_ptr<FileReplacer>, FileError> FileReplacer::Create(
    const std::string& path, IoRing* ring, Temporary temporary,
    DiskWrites writes) {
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
  state->folder = folder;
  state->ring = ring;
  // Direct writes pay only when the ring's workers make them: made here,
  // each would wait for the disk.
  const bool direct =
      ring != nullptr && writes == DiskWrites::kDirectWherePossible;
  std::string temp = folder + ".pagepack-XXXXXX";
  if (temp.size() > PATH_MAX) {
    return std::unexpected(Fail(FileError::kCreate, ENAMETOOLONG));
  }

  if (temporary == Temporary::kUnnamedWherePossible) {
    state->fd = OpenUnnamed(folder);
    if (state->fd >= 0) {
      state->unnamed = true;
      state->direct = direct && WriteDirectly(state->fd);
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
  state->direct = direct && WriteDirectly(fd);
  return std::unique_ptr<FileReplacer>(new FileReplacer(std::move(state)));
}

void FileReplacer::Append(std::string_view bytes) {
  State& s = *state_;
  if (s.error != 0) return;
  if (s.ring == nullptr) {
    s.Write(bytes);
    return;
  }
  while (!bytes.empty()) {
    if (s.staged.bytes == nullptr) s.staged = s.TakePiece();
    Piece& piece = s.staged;
    const size_t n = std::min(bytes.size(), kStagePiece - piece.size);
    std::memcpy(piece.bytes + piece.size, bytes.data(), n);
    piece.size += n;
    bytes.remove_prefix(n);
    if (piece.size == kStagePiece) s.WriteCopied();
  }
}

void FileReplacer::Expect(uint64_t bytes) {
  State& s = *state_;
  if (s.slots || s.ring == nullptr || bytes < kLargeFile) return;
  s.slots.emplace(kPieces, s.ring);
}

void FileReplacer::AppendLasting(std::string_view bytes) {
  State& s = *state_;
  if (s.error != 0) return;
  // A direct write needs its memory aligned: the bytes are copied.
  if (s.direct) {
    Append(bytes);
    return;
  }
  s.WriteCopied();
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), IoRing::kMaxWrite);
    s.Write(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

std::expected<size_t, FileError> FileReplacer::Commit() {
  State& s = *state_;
  if (s.ring != nullptr) {
    s.WriteCopied();
    s.WaitForWrites();
  }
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
