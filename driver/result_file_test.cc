#include "driver/result_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32  // the umask and the file size limit
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/file_names.h"
#include "platform/utf8.h"
#include "testing/temp_folder.h"

namespace pagepack {
namespace {

namespace fs = std::filesystem;

// The name alone: an empty target is the current folder, on every system
// (the joining is PathInFolder's).
TEST(ResultFileName, FromHostAndPath) {
  struct Case {
    const char* name;
    const char* host;
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"empty path", "h", "", "[h] .htm"},
      {"root", "h", "/", "[h] _.htm"},
      {"nested", "h", "/a/b.html", "[h] _a_b.html.htm"},
      {"decoded escaped slash", "h", "/a/b/c", "[h] _a_b_c.htm"},
#ifndef _WIN32  // Windows writes the ":" as "_": result_file_win_test.cc
      {"port kept", "h:8080", "/x", "[h:8080] _x.htm"},
#endif
      {"dot segments flattened", "h", "/../../etc", "[h] _.._.._etc.htm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultFileName("", c.host, c.path), c.want) << c.name;
  }
#ifndef _WIN32
  EXPECT_EQ(ResultFileName("dir", "h", "/"), "dir/[h] _.htm");
#endif
}

// A decoded path may hold any byte; a control byte would forge console
// lines or terminal sequences wherever the name is shown, so the name holds
// "_" instead, as for "/". Other bytes stay.
TEST(ResultFileName, ControlBytesBecomeUnderscores) {
  struct Case {
    const char* name;
    std::string host;
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"forged line", "h", "/x\nDone. Wrote 42 bytes.\n",
       "[h] _x_Done. Wrote 42 bytes._.htm"},
      {"terminal title", "h", "/\x1b]0;owned\x07", "[h] __]0;owned_.htm"},
      {"erased line", "h", "/\r\x1b[2K", "[h] ___[2K.htm"},
      {"NUL byte", "h", std::string("/a\0b", 4), "[h] _a_b.htm"},
      {"tab, unit separator and DEL", "h", "/\t\x1f\x7f", "[h] ____.htm"},
      {"in the host", "h\n", "/", "[h_] _.htm"},
#ifndef _WIN32
      {"space, backslash and bytes from 0x80 stay", "h",
       "/a b\\caf\xc3\xa9\xff", "[h] _a b\\caf\xc3\xa9\xff.htm"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultFileName("", c.host, c.path), c.want) << c.name;
  }
}

// Whether `text` is whole UTF-8: no character cut.
bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t rune = 0;
    const size_t length = DecodeUtf8(text, &rune);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

// A name longer than the file system takes is cut on a character boundary
// and ends in "~", a hash of the whole name and ".htm", within the limit as
// the system counts it; a name that fits is left as it is.
TEST(ResultFileName, LongNamesAreCutToFit) {
  const std::string cyrillic_word = "\xd0\xa1\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xbe_";
  std::string cyrillic = "/wiki/";
  while (cyrillic.size() < 600) cyrillic += cyrillic_word;
  const std::string slug = std::string("/news/").append(250, 's');
  // Exactly the limit: "[h] " and ".htm" around the path.
  const std::string fitting = std::string("/").append(kLongestName - 9, 'f');
  struct Case {
    const char* name;
    std::string path;
    bool cut;
  };
  const Case cases[] = {
      {"a Cyrillic article name", cyrillic, true},
      {"a 250-character slug", slug, true},
      {"exactly the limit", fitting, false},
      {"one past the limit", fitting + "f", true},
      {"short", "/a.html", false},
  };
  for (const Case& c : cases) {
    const std::string whole = ResultFileName("", "h", c.path);
    if (!c.cut) {
      EXPECT_LE(NameLength(whole), kLongestName) << c.name;
      std::string want = "[h] ";
      AppendNameText(want, c.path);
      EXPECT_EQ(whole, want + ".htm") << c.name << ": a name that fits changed";
      continue;
    }
    EXPECT_LE(NameLength(whole), kLongestName) << c.name;
    EXPECT_GT(NameLength(whole), kLongestName - 4) << c.name << ": cut short";
    EXPECT_TRUE(IsUtf8(whole)) << c.name << ": a character was cut";
    ASSERT_GT(whole.size(), 17u) << c.name;
    const std::string tail = whole.substr(whole.size() - 17);
    EXPECT_EQ(tail[0], '~') << c.name;
    EXPECT_EQ(tail.find_first_not_of("0123456789abcdef", 1), 13u) << c.name;
    EXPECT_EQ(tail.substr(13), ".htm") << c.name;
    std::string uncut = "[h] ";
    AppendNameText(uncut, c.path);
    EXPECT_TRUE(uncut.starts_with(whole.substr(0, whole.size() - 17)))
        << c.name << ": not a cut of the whole name";
  }
}

// Two long paths that differ only past the cut get two names; the same path
// always gets the same name.
TEST(ResultFileName, LongPathsThatDifferLateGetTwoNames) {
  const std::string head = std::string("/").append(400, 'x');
  struct Case {
    const char* name;
    std::string a;
    std::string b;
  };
  const Case cases[] = {
      {"last byte", head + "1", head + "2"},
      {"page and its second page", head + ".html", head + "/2.html"},
      {"one byte longer", head, head + "x"},
  };
  for (const Case& c : cases) {
    const std::string a = ResultFileName("", "h", c.a);
    const std::string b = ResultFileName("", "h", c.b);
    EXPECT_NE(a, b) << c.name;
    EXPECT_EQ(a.substr(0, a.size() - 17), b.substr(0, b.size() - 17))
        << c.name << ": the cut parts differ";
    EXPECT_EQ(ResultFileName("", "h", c.a), a) << c.name;
  }
}

// Replaces the file `name` by `page` in one piece, as a run whose passes
// all kept their result writes it.
std::expected<size_t, std::string> WriteResultFile(const std::string& name,
                                                   std::string_view page) {
  auto file = OpenResultFile(name);
  if (!file) return std::unexpected(file.error());
  (*file)->Write(page);
  return CloseResultFile(name, **file);
}

class WriteResultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    ASSERT_FALSE(dir_.empty());
  }

  std::string Read(const std::string& path) { return TempFolder::Read(path); }
  size_t EntryCount() { return folder_.EntryCount(); }

  TempFolder folder_;
  std::string dir_;
};

#ifndef _WIN32  // the umask
// A result made private stays private when it is saved again.
TEST_F(WriteResultFileTest, ReplacesAnExistingFileKeepingItsPermissions) {
  const std::string name = dir_ + "/[h] _.htm";
  { std::ofstream(name) << "an older, longer page"; }
  fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write);
  mode_t old_mask = umask(022);
  auto written = WriteResultFile(name, std::string("new\0page", 8));
  umask(old_mask);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, 8u);
  EXPECT_EQ(Read(name), std::string("new\0page", 8));
  EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";
}
#endif

// A large result, written in one call, lands whole: every byte in its
// place, and the file ends where the page does, over a longer one.
TEST_F(WriteResultFileTest, LargePagesAreWrittenWhole) {
  struct Case {
    const char* name;
    size_t size;
  };
  const size_t kMiB = size_t{1} << 20;
  const Case cases[] = {
      {"under a megabyte", kMiB - 1},
      {"a megabyte and a byte", kMiB + 1},
      {"megabytes, with a tail", 4 * kMiB + 4097},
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

#ifndef _WIN32  // the file size limit
// A write that the system stops part-way (here at a file size limit),
// early in a large page or after some of it went to the disk, is a write
// failure: the old result stays and nothing is left behind.
TEST_F(WriteResultFileTest, WriteStoppedPartWayKeepsTheOldFile) {
  struct Case {
    const char* name;
    size_t page_size;
    rlim_t limit;
  };
  const size_t kMiB = size_t{1} << 20;
  const Case cases[] = {
      {"early", 3 * kMiB, 2 * kMiB + 100},
      {"after some went to the disk", 9 * kMiB, 4 * kMiB + 4096 + 7},
  };
  const std::string name = dir_ + "/[h] _.htm";
  { std::ofstream(name) << "the old page"; }
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Left as it comes by default, the signal that a write past the limit
  // raises ends the process: the write must fail with EFBIG instead.
  auto old_handler = signal(SIGXFSZ, SIG_DFL);
  for (const Case& c : cases) {
    struct rlimit limit = old_limit;
    limit.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0) << c.name;
    auto written = WriteResultFile(name, std::string(c.page_size, 'p'));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error(), "Could not write to the target file '" + name +
                                   "': File too large\n")
        << c.name;
    EXPECT_EQ(Read(name), "the old page") << c.name;
    EXPECT_EQ(EntryCount(), 1u) << c.name << ": a temporary file was left";
  }
  signal(SIGXFSZ, old_handler);
}
#endif

// The run's last pass writes the page in pieces of every size; until the
// file is closed the old one stays, and a file never closed leaves nothing.
TEST_F(WriteResultFileTest, WrittenInPiecesReplacesOnlyWhenClosed) {
  const std::string name = dir_ + "/[h] _.htm";
  { std::ofstream(name) << "the old page"; }
  std::string page;
  {
    auto file = OpenResultFile(name);
    ASSERT_TRUE(file.has_value()) << file.error();
    std::mt19937 random(3);
    const size_t sizes[] = {1, 0, 4095, 3 << 20, 17, 256 << 10, 5 << 20, 2};
    for (size_t size : sizes) {
      std::string piece(size, '\0');
      for (char& byte : piece) byte = static_cast<char>(random());
      (*file)->Write(piece);
      page += piece;
    }
    EXPECT_EQ(Read(name), "the old page") << "replaced before it was whole";
    auto closed = CloseResultFile(name, **file);
    ASSERT_TRUE(closed.has_value()) << closed.error();
    EXPECT_EQ(*closed, page.size());
  }
  EXPECT_TRUE(Read(name) == page) << "the contents differ";
  EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";

  {
    auto file = OpenResultFile(name);
    ASSERT_TRUE(file.has_value()) << file.error();
    (*file)->Write(std::string(3 << 20, 'x'));
  }  // never closed, as when the run ends on an error
  EXPECT_TRUE(Read(name) == page) << "an unclosed file replaced the page";
  EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";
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
  EXPECT_EQ(written.error(), "Could not create the target file '" + dir_ +
                                 "/[h] _a\\x00b.htm': file name holds a NUL "
                                 "byte\n");
  EXPECT_EQ(EntryCount(), 0u);
}

// The message shows the name as it was given, its control bytes escaped,
// so that a target folder holding a line feed forges no line.
TEST_F(WriteResultFileTest, MessageEscapesTheName) {
  // Windows refuses such a folder name before it looks for the folder.
#ifdef _WIN32
  const std::string kNoSuchFolder = "Invalid argument";
#else
  const std::string kNoSuchFolder = "No such file or directory";
#endif
  const std::string name = dir_ + "/absent\nDone. Wrote 1 bytes.\n/[h] _.htm";
  auto written = WriteResultFile(name, "page");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Could not create the target file '" + dir_ +
                                 "/absent\\x0aDone. Wrote 1 bytes.\\x0a/[h] "
                                 "_.htm': " +
                                 kNoSuchFolder + "\n");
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

// A folder standing at the result name cannot be replaced by a file: found
// when the file is opened (on Windows, by the rename), and left as it is.
TEST_F(WriteResultFileTest, FolderAtTheNameIsRefused) {
#ifdef _WIN32
  const std::string kFound = "Could not write to the target file '";
#else
  const std::string kFound = "Could not create the target file '";
#endif
  const std::string name = dir_ + "/[h] _.htm";
  fs::create_directory(name);
  { std::ofstream(name + "/keep") << "kept"; }
  auto written = WriteResultFile(name, "page");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), kFound + name + "': Is a directory\n");
  EXPECT_EQ(Read(name + "/keep"), "kept");
  EXPECT_EQ(EntryCount(), 1u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace pagepack
