#include "driver/result_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace pagepack {
namespace {

namespace fs = std::filesystem;

TEST(ResultFileName, FromHostAndPath) {
  struct Case {
    const char* name;
    const char* host;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"empty path", "h", "", "dir/[h] .htm"},
      {"root", "h", "/", "dir/[h] _.htm"},
      {"nested", "h", "/a/b.html", "dir/[h] _a_b.html.htm"},
      {"decoded escaped slash", "h", "/a/b/c", "dir/[h] _a_b_c.htm"},
      {"port kept", "h:8080", "/x", "dir/[h:8080] _x.htm"},
      {"dot segments flattened", "h", "/../../etc", "dir/[h] _.._.._etc.htm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultFileName("dir", c.host, c.path), c.want) << c.name;
  }
}

class WriteResultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pagepack-result-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  size_t EntryCount() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  std::string dir_;
};

TEST_F(WriteResultFileTest, ReplacesAnExistingFileWithUmaskPermissions) {
  const std::string name = dir_ + "/[h] _.htm";
  { std::ofstream(name) << "an older, longer page"; }
  mode_t old_mask = umask(022);
  auto written = WriteResultFile(name, std::string("new\0page", 8));
  umask(old_mask);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, 8u);
  EXPECT_EQ(Read(name), std::string("new\0page", 8));
  EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write |
                fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";
}

// Large results take another way to the disk, in blocks and chunks: every
// byte must still land in its place, and the file end where the page does.
TEST_F(WriteResultFileTest, LargePagesAreWrittenWhole) {
  struct Case {
    const char* name;
    size_t size;
  };
  const size_t kMiB = size_t{1} << 20;
  const Case cases[] = {
      {"just under the large size", kMiB - 1},
      {"whole blocks", kMiB},
      {"one byte into a block", kMiB + 1},
      {"past a chunk, with a tail", 4 * kMiB + 4097},
      {"whole chunks", 8 * kMiB},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    std::string page(c.size, '\0');
    for (char& byte : page) byte = static_cast<char>(random());
    const std::string name = dir_ + "/[h] _big.htm";
    // Over a longer file, which must not show through at the end.
    { std::ofstream(name) << std::string(c.size + 5000, 'x'); }
    auto written = WriteResultFile(name, page);
    ASSERT_TRUE(written.has_value()) << c.name << ": " << written.error();
    EXPECT_EQ(*written, c.size) << c.name;
    const std::string read = Read(name);
    EXPECT_EQ(read.size(), c.size) << c.name;
    EXPECT_TRUE(read == page) << c.name << ": the contents differ";
    EXPECT_EQ(EntryCount(), 1u) << c.name << ": a temporary file was left";
  }
}

TEST_F(WriteResultFileTest, MissingFolderCreatesNothing) {
  const std::string name = dir_ + "/absent/[h] _.htm";
  auto written = WriteResultFile(name, "page");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Could not create the target file '" + name +
                                 "': No such file or directory\n");
  EXPECT_EQ(EntryCount(), 0u);
}

TEST_F(WriteResultFileTest, NulByteInNameIsRefused) {
  const std::string name = dir_ + std::string("/[h] _a\0b.htm", 13);
  auto written = WriteResultFile(name, "page");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Could not create the target file '" + name +
                                 "': file name holds a NUL byte\n");
  EXPECT_EQ(EntryCount(), 0u);
}

TEST_F(WriteResultFileTest, OverlongNameIsACreateFailure) {
  const std::string name = dir_ + "/[h] " + std::string(300, 'a') + ".htm";
  auto written = WriteResultFile(name, "page");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Could not create the target file '" + name +
                                 "': File name too long\n");
  EXPECT_EQ(EntryCount(), 0u);
}

TEST_F(WriteResultFileTest, FailedRenameKeepsTheOldFile) {
  // A folder standing at the result name cannot be replaced by a file.
  const std::string name = dir_ + "/[h] _.htm";
  fs::create_directory(name);
  { std::ofstream(name + "/keep") << "kept"; }
  auto written = WriteResultFile(name, "page");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Could not write to the target file '" + name +
                                 "': Is a directory\n");
  EXPECT_EQ(Read(name + "/keep"), "kept");
  EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace pagepack
