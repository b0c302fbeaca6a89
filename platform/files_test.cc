#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <random>

#include "platform/io_ring.h"
#include "testing/temp_folder.h"

namespace pagepack {
namespace {

// Each test runs with the writes made by the calling thread and, where the
// kernel offers one, through a ring.
class FileReplacerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      ring_ = IoRing::Create();
      if (ring_ == nullptr) GTEST_SKIP() << "the kernel offers no ring here";
    }
    ASSERT_FALSE(folder_.path().empty());
    name_ = folder_.path() + "/[h] _.htm";
  }

  std::unique_ptr<FileReplacer> Create() {
    auto file = FileReplacer::Create(name_, ring_.get());
    EXPECT_TRUE(file.has_value()) << file.error().message;
    return file ? std::move(*file) : nullptr;
  }
  std::string Read() { return TempFolder::Read(name_); }
  size_t EntryCount() { return folder_.EntryCount(); }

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
// small pieces outnumber the writes kept in flight.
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
  std::mt19937 random(11);
  std::vector<std::string> kept;  // the lasting pieces, alive until Commit
  kept.reserve(std::size(pieces) + 400);
  std::string page;
  auto file = Create();
  ASSERT_NE(file, nullptr);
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
  EXPECT_EQ(EntryCount(), 1u);  // the temporary file only
  auto written = file->Commit();
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(*written, page.size());
  const std::string read = Read();
  EXPECT_EQ(read.size(), page.size());
  EXPECT_TRUE(read == page) << "the contents differ";
  EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";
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

INSTANTIATE_TEST_SUITE_P(Writes, FileReplacerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ThroughARing" : "ByTheCaller";
                         });

}  // namespace
}  // namespace pagepack
