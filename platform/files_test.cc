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

// Each test runs with the temporary file unnamed, where the file system
// takes one, and named, as where it does not.
class FileReplacerTest : public ::testing::TestWithParam<Temporary> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    name_ = folder_.path() + "/[h] _.htm";
  }

  Temporary temporary() const { return GetParam(); }

  std::unique_ptr<FileReplacer> Create() {
    auto file = FileReplacer::Create(name_, temporary());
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

  TempFolder folder_;
  std::string name_;
};

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Chunks of every size, mixed: small ones gathered into a buffer, large
// ones written as they come, each lands in its place and in order, around
// the buffer's capacity too.
TEST_P(FileReplacerTest, ChunksLandInOrder) {
  const size_t sizes[] = {
      0,  1,       5, 4095,          64 << 10, (64 << 10) - 1, (64 << 10) + 1,
      17, 3 << 20, 0, (5 << 20) + 3, 2,        60 << 10,       9 << 20};
  std::mt19937 random(11);
  std::string page;
  auto file = Create();
  ASSERT_NE(file, nullptr);
  for (const size_t size : sizes) {
    const std::string bytes = RandomBytes(random, size);
    page += bytes;
    file->Write(bytes);
  }
  for (int i = 0; i < 400; ++i) {
    const std::string bytes = RandomBytes(random, 1000 + i);
    page += bytes;
    file->Write(bytes);
  }
  EXPECT_EQ(EntryCount(), EntriesWhileWriting());
  auto written = file->Commit();
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(*written, page.size());
  const std::string read = Read();
  EXPECT_EQ(read.size(), page.size());
  EXPECT_TRUE(read == page) << "the contents differ";
  EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";
}

// A replacer dropped uncommitted leaves no file.
TEST_P(FileReplacerTest, DroppedUncommittedLeavesNothing) {
  {
    auto file = Create();
    ASSERT_NE(file, nullptr);
    file->Write(std::string(3 << 20, 'c'));
    file->Write("buffered");
  }
  EXPECT_EQ(EntryCount(), 0u);
}

// A write the system stops part-way, whether of gathered small chunks or of
// one large one, fails the commit with the system's reason; nothing is
// left.
TEST_P(FileReplacerTest, WriteStoppedPartWayFailsTheCommit) {
  struct Case {
    const char* name;
    size_t chunk;
    rlim_t limit;
  };
  const Case cases[] = {
      {"small chunks", 1000, (1 << 20) + 100},
      {"one large chunk", 8 << 20, (5 << 20) + 7},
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
    for (size_t at = 0; at < bytes.size(); at += c.chunk) {
      file->Write(std::string_view(bytes).substr(at, c.chunk));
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

// The file replaces an existing one, whose permissions it keeps, or takes
// a name nobody has, with the permissions of a create under the umask;
// nothing else is left.
TEST_P(FileReplacerTest, NamedWhenWholeWithUmaskPermissions) {
  struct Case {
    const char* name;
    const char* before;  // null: no file of that name
    mode_t want;
  };
  const Case cases[] = {
      {"a new name", nullptr, 0640},
      {"over an older, longer file", "an older, longer page", 0604},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove(name_, ignored);
    if (c.before != nullptr) {
      std::ofstream(name_) << c.before;
      ASSERT_EQ(chmod(name_.c_str(), c.want), 0);
    }
    const mode_t old_mask = umask(027);
    auto file = Create();
    umask(old_mask);
    ASSERT_NE(file, nullptr) << c.name;
    file->Write("new page");
    EXPECT_EQ(EntryCount(), EntriesWhileWriting() + (c.before ? 1 : 0))
        << c.name;
    EXPECT_EQ(Read(), c.before ? c.before : "") << c.name << ": too early";
    auto written = file->Commit();
    ASSERT_TRUE(written.has_value())
        << c.name << ": " << written.error().message;
    EXPECT_EQ(Read(), "new page") << c.name;
    struct stat now = {};
    ASSERT_EQ(stat(name_.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, c.want) << c.name;
    EXPECT_EQ(EntryCount(), 1u) << c.name << ": a temporary file was left";
  }
}

// A new file replacing an older one keeps its permissions, and for root
// its owner and group, whatever the umask: a page made private stays so.
TEST_P(FileReplacerTest, KeepsTheModeOfTheFileItReplaces) {
  const bool root = geteuid() == 0;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
    std::ofstream(name_) << "saved earlier";
    ASSERT_EQ(chmod(name_.c_str(), mode), 0);
    if (root) {
      ASSERT_EQ(chown(name_.c_str(), 1234, 5678), 0);
    }
    const mode_t old_mask = umask(0);
    auto file = Create();
    umask(old_mask);
    ASSERT_NE(file, nullptr);
    file->Write("new page");
    ASSERT_TRUE(file->Commit().has_value());
    EXPECT_EQ(Read(), "new page");
    struct stat now = {};
    ASSERT_EQ(stat(name_.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, mode) << std::oct << mode;
    if (root) {
      EXPECT_EQ(now.st_uid, 1234u);
      EXPECT_EQ(now.st_gid, 5678u);
    }
  }
}

// A folder standing at the name cannot be replaced by a file: found when
// the replacer is made, or at the commit when it came meanwhile; the folder
// stays and no temporary file is left.
TEST_P(FileReplacerTest, FolderAtTheNameFails) {
  ASSERT_TRUE(fs::create_directory(name_));
  std::ofstream(name_ + "/keep") << "kept";
  auto refused = FileReplacer::Create(name_, temporary());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, FileError::kCreate);
  EXPECT_EQ(refused.error().message, "Is a directory");
  EXPECT_EQ(EntryCount(), 1u);

  fs::remove_all(name_);
  auto file = Create();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(fs::create_directory(name_));
  std::ofstream(name_ + "/keep") << "kept";
  file->Write("page");
  auto written = file->Commit();
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().stage, FileError::kWrite);
  EXPECT_EQ(written.error().message, "Is a directory");
  EXPECT_EQ(TempFolder::Read(name_ + "/keep"), "kept");
  EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FileReplacerTest,
    ::testing::Values(Temporary::kUnnamedWherePossible, Temporary::kNamed),
    [](const ::testing::TestParamInfo<Temporary>& info) {
      return std::string(info.param == Temporary::kNamed ? "Named" : "Unnamed");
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
    auto file = FileReplacer::Create(name, Temporary::kNamed);
    ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error().message;
    (*file)->Write(std::string(1 << 20, 'p'));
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
