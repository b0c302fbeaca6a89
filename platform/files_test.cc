#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <tuple>

#include "platform/io_ring.h"
#include "testing/temp_folder.h"

namespace pagepack {

// The kind of temporary file, as the test names show it.
void PrintTo(Temporary temporary, std::ostream* out) {
  *out << (temporary == Temporary::kNamed ? "named" : "unnamed where possible");
}

namespace {

namespace fs = std::filesystem;

// Whether the file system of `folder` makes files without a name.
bool TakesUnnamedFiles(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Who writes the bytes, and how they reach the disk.
enum class Writer {
  kCaller,      // the calling thread, through the page cache
  kRingCached,  // the ring's workers, through the page cache
  kRingDirect,  // the ring's workers, directly where the file system can
};

// Each test runs with each Writer (the ring's where the kernel offers one),
// and with the temporary file unnamed, where the file system takes one, and
// named, as where it does not.
class FileReplacerTest
    : public ::testing::TestWithParam<std::tuple<Writer, Temporary>> {
 protected:
  void SetUp() override {
    if (writer() != Writer::kCaller) {
      ring_ = IoRing::Create();
      if (ring_ == nullptr) GTEST_SKIP() << "the kernel offers no ring here";
    }
    ASSERT_FALSE(folder_.path().empty());
    name_ = folder_.path() + "/[h] _.htm";
  }

  Writer writer() const { return std::get<0>(GetParam()); }
  Temporary temporary() const { return std::get<1>(GetParam()); }

  std::unique_ptr<FileReplacer> Create() {
    auto file = FileReplacer::Create(name_, ring_.get(), temporary(),
                                     writer() == Writer::kRingDirect
                                         ? DiskWrites::kDirectWherePossible
                                         : DiskWrites::kCached);
    EXPECT_TRUE(file.has_value()) << file.error().message;
    return file ? std::move(*file) : nullptr;
  }
  std::string Read() { return TempFolder::Read(name_); }
  size_t EntryCount() { return folder_.EntryCount(); }
  // The entries of the folder while a file is written there and nothing
  // else: none for an unnamed file.
  size_t EntriesWhileWriting() {
    return temporary() == Temporary::kUnnamedWherePossible &&
                   TakesUnnamedFiles(folder_.path())
               ? 0
               : 1;
  }

  std::unique_ptr<IoRing> ring_;
  TempFolder folder_;
  std::string name_;
};

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Copied and lasting pieces of every size, mixed: each lands in its place,
// copied bytes gathered before a lasting piece come before it, and many
// small pieces outnumber the writes kept in flight and the copies' memory;
// so too when the file was told to expect a large size (its copies then go
// through more memory, made ahead).
TEST_P(FileReplacerTest, PiecesLandInOrder) {
  struct Piece {
    size_t size;
    bool lasting;
  };
  const Piece pieces[] = {
      {0, false},         {1, false},
      {5, true},          {4095, false},
      {256 << 10, false}, {(256 << 10) + 1, false},
      {3 << 20, true},    {17, false},
      {0, true},          {(5 << 20) + 3, false},
      {2, true},          {9 << 20, true},
  };
  for (const uint64_t expected : {uint64_t{0}, uint64_t{64} << 20}) {
    SCOPED_TRACE(expected == 0 ? "no size expected" : "a large size expected");
    // The file of the round before, if any, is in the folder.
    const size_t before = EntryCount();
    std::mt19937 random(11);
    std::vector<std::string> kept;  // the lasting pieces, alive until Commit
    kept.reserve(std::size(pieces) + 400);
    std::string page;
    auto file = Create();
    ASSERT_NE(file, nullptr);
    if (expected > 0) file->Expect(expected);
    for (const Piece& piece : pieces) {
      std::string bytes = RandomBytes(random, piece.size);
      page += bytes;
      if (piece.lasting) {
        kept.push_back(std::move(bytes));
        file->AppendLasting(kept.back());
      } else {
        file->Append(bytes);
      }
    }
    for (int i = 0; i < 400; ++i) {
      std::string bytes = RandomBytes(random, 1000 + i);
      page += bytes;
      if (i % 3 == 0) {
        kept.push_back(std::move(bytes));
        file->AppendLasting(kept.back());
      } else {
        file->Append(bytes);
      }
    }
    EXPECT_EQ(EntryCount(), before + EntriesWhileWriting());
    auto written = file->Commit();
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(*written, page.size());
    const std::string read = Read();
    EXPECT_EQ(read.size(), page.size());
    EXPECT_TRUE(read == page) << "the contents differ";
    EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";
  }
}

// A replacer dropped with writes still in flight waits for them and leaves
// no file.
TEST_P(FileReplacerTest, DroppedUncommittedLeavesNothing) {
  {
    const std::string lasting(4 << 20, 'l');
    auto file = Create();
    ASSERT_NE(file, nullptr);
    file->Append(std::string(3 << 20, 'c'));
    file->AppendLasting(lasting);
  }
  EXPECT_EQ(EntryCount(), 0u);
}

// A write the system stops part-way, whether the bytes were copied or
// lasting, fails the commit with the system's reason; nothing is left.
TEST_P(FileReplacerTest, WriteStoppedPartWayFailsTheCommit) {
  struct Case {
    const char* name;
    bool lasting;
    rlim_t limit;
  };
  const Case cases[] = {
      {"copied, within a piece", false, (1 << 20) + 100},
      {"lasting, within the piece", true, (1 << 20) + 100},
      {"copied, past the disk's first step", false, (5 << 20) + 7},
      {"lasting, past the disk's first step", true, (5 << 20) + 7},
  };
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Left as it comes by default, the signal that a write past the limit
  // raises ends the process: the write must fail with EFBIG instead.
  auto old_handler = signal(SIGXFSZ, SIG_DFL);
  const std::string bytes(8 << 20, 'p');
  for (const Case& c : cases) {
    struct rlimit limit = old_limit;
    limit.rlim_cur = c.limit;
    auto file = Create();
    ASSERT_NE(file, nullptr) << c.name;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0) << c.name;
    if (c.lasting) {
      file->AppendLasting(bytes);
    } else {
      file->Append(bytes);
    }
    auto written = file->Commit();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error().stage, FileError::kWrite) << c.name;
    EXPECT_EQ(written.error().message, "File too large") << c.name;
    EXPECT_EQ(EntryCount(), 0u) << c.name << ": a file was left";
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << c.name << ": the signal not restored";
  }
  signal(SIGXFSZ, old_handler);
}

// The file replaces an existing one, or takes a name nobody has, with the
// permissions of a create under the umask; nothing else is left.
TEST_P(FileReplacerTest, NamedWhenWholeWithUmaskPermissions) {
  struct Case {
    const char* name;
    const char* before;  // null: no file of that name
  };
  const Case cases[] = {
      {"a new name", nullptr},
      {"over an older, longer file", "an older, longer page"},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove(name_, ignored);
    if (c.before != nullptr) std::ofstream(name_) << c.before;
    const mode_t old_mask = umask(027);
    auto file = Create();
    umask(old_mask);
    ASSERT_NE(file, nullptr) << c.name;
    file->Append("new page");
    EXPECT_EQ(EntryCount(), EntriesWhileWriting() + (c.before ? 1 : 0))
        << c.name;
    EXPECT_EQ(Read(), c.before ? c.before : "") << c.name << ": too early";
    auto written = file->Commit();
    ASSERT_TRUE(written.has_value())
        << c.name << ": " << written.error().message;
    EXPECT_EQ(Read(), "new page") << c.name;
    EXPECT_EQ(
        fs::status(name_).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << c.name;
    EXPECT_EQ(EntryCount(), 1u) << c.name << ": a temporary file was left";
  }
}

// A folder standing at the name cannot be replaced by a file: the commit
// fails, the folder stays and no temporary file is left.
TEST_P(FileReplacerTest, FolderInTheWayFailsTheCommit) {
  ASSERT_TRUE(fs::create_directory(name_));
  std::ofstream(name_ + "/keep") << "kept";
  auto file = Create();
  ASSERT_NE(file, nullptr);
  file->Append("page");
  auto written = file->Commit();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().stage, FileError::kWrite);
  EXPECT_EQ(written.error().message, "Is a directory");
  EXPECT_EQ(TempFolder::Read(name_ + "/keep"), "kept");
  EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FileReplacerTest,
    ::testing::Combine(::testing::Values(Writer::kCaller, Writer::kRingCached,
                                         Writer::kRingDirect),
                       ::testing::Values(Temporary::kUnnamedWherePossible,
                                         Temporary::kNamed)),
    [](const ::testing::TestParamInfo<FileReplacerTest::ParamType>& info) {
      const Writer writer = std::get<0>(info.param);
      return std::string(writer == Writer::kCaller ? "ByTheCaller"
                         : writer == Writer::kRingCached
                             ? "ThroughARing"
                             : "DirectThroughARing") +
             (std::get<1>(info.param) == Temporary::kNamed ? "Named"
                                                           : "Unnamed");
    });

// Where the temporary file has a name, a process that an ending signal
// stops while it writes leaves nothing behind: the handler removes the file.
// (An unnamed file has nothing to remove, even after SIGKILL: the tests
// above see no entry while it is written.)
TEST(FileReplacerEnds, SignalRemovesTheNamedFile) {
  struct Case {
    const char* name;
    int signal_number;
  };
  const Case cases[] = {
      {"SIGINT", SIGINT},
      {"SIGTERM", SIGTERM},
      {"SIGHUP", SIGHUP},
      {"SIGQUIT", SIGQUIT},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string name = folder.path() + "/[h] _.htm";
    std::ofstream(name) << "saved earlier";
    auto file = FileReplacer::Create(name, nullptr, Temporary::kNamed);
    ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error().message;
    (*file)->Append(std::string(1 << 20, 'p'));
    ASSERT_EQ(folder.EntryCount(), 2u) << c.name;
    // The child has the same file and handlers, and only raises the signal,
    // which the handler re-raises once the file is gone.
    const pid_t child = fork();
    ASSERT_GE(child, 0) << c.name;
    if (child == 0) {
      const struct rlimit no_core = {0, 0};  // SIGQUIT would leave one
      setrlimit(RLIMIT_CORE, &no_core);
      raise(c.signal_number);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child) << c.name;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
        << c.name << ": status " << status;
    EXPECT_EQ(folder.EntryCount(), 1u) << c.name << ": a file was left";
    EXPECT_EQ(TempFolder::Read(name), "saved earlier") << c.name;
  }
}

}  // namespace
}  // namespace pagepack
