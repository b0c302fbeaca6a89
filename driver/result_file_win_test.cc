// The result file's name on Windows, where a name holds fewer bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "driver/result_file.h"
#include "platform/utf16_win.h"
#include "testing/temp_folder.h"

namespace pagepack {
namespace {

// Every byte a Windows name cannot hold becomes "_", as "/" does; a ":"
// would otherwise hide the page in a stream of a file named "[h".
TEST(ResultFileName, WindowsNameRule) {
  struct Case {
    const char* name;
    std::string host;
    std::string path;
    const char* want;
  };
  const Case cases[] = {
      {"port", "h:8080", "/x", "dir\\[h_8080] _x.htm"},
      {"IPv6 host and port", "[::1]:8080", "/", "dir\\[[__1]_8080] _.htm"},
      {"the characters", "h", "/a\\b<c>d:e\"f|g?h*i",
       "dir\\[h] _a_b_c_d_e_f_g_h_i.htm"},
      {"control bytes", "h", std::string("/\x01\t\x1f\0z", 6),
       "dir\\[h] _____z.htm"},
      {"kept as they are", "h", "/a b.c~!#$&'()+,;=@[]^`{}",
       "dir\\[h] _a b.c~!#$&'()+,;=@[]^`{}.htm"},
      {"a percent escaped", "h", "/100%", "dir\\[h] _100%25.htm"},
      {"DEL, a control byte too", "h", "/a\x7f", "dir\\[h] _a_.htm"},
      {"UTF-8 kept", "h", "/caf\xc3\xa9", "dir\\[h] _caf\xc3\xa9.htm"},
      {"Latin-1 escaped", "h", "/caf\xe9.html", "dir\\[h] _caf%E9.html.htm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultFileName("dir", c.host, c.path), c.want) << c.name;
  }
  EXPECT_EQ(ResultFileName("C:\\Users\\u", "h:1", "/"),
            "C:\\Users\\u\\[h_1] _.htm")
      << "joined as Windows joins";
}

// The name made from a page with a port is one plain file in the folder,
// with the whole page in it.
TEST(ResultFileName, NameWithAPortIsAPlainFile) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string name = ResultFileName(folder.path(), "h:8080", "/");
  auto file = OpenResultFile(name);
  ASSERT_TRUE(file.has_value()) << file.error();
  (*file)->Write("<p>page</p>\n");
  auto written = CloseResultFile(name, **file);
  ASSERT_TRUE(written.has_value()) << written.error();
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"[h_8080] _.htm"});
  EXPECT_EQ(TempFolder::Read(name), "<p>page</p>\n");
}

// The file system counts a name in UTF-16 units: a Cyrillic name of 400
// bytes fits whole, and one of more than 255 letters is cut to 255 units,
// on a character boundary.
TEST(ResultFileName, CyrillicNamesCountInUtf16Units) {
  const std::string letter = "\xd0\xb6";
  std::string fits = "/";
  std::string cut = "/";
  for (int i = 0; i < 200; ++i) fits += letter;
  for (int i = 0; i < 300; ++i) cut += letter;
  EXPECT_EQ(ResultFileName("", "h", fits), "[h] _" + fits.substr(1) + ".htm");
  const std::string name = ResultFileName("", "h", cut);
  // "[h] _", 233 letters, "~", twelve hex digits, ".htm": 255 units.
  std::string want = "[h] _";
  for (int i = 0; i < 233; ++i) want += letter;
  EXPECT_EQ(name.substr(0, want.size()), want);
  EXPECT_EQ(name.size(), want.size() + 17);
  EXPECT_EQ(ResultFileName("", "h", cut + "2").substr(0, want.size()), want);
  EXPECT_NE(ResultFileName("", "h", cut + "2"), name);
}

// Pages whose names were one, or too long, are each saved under a name of
// their own, which is the name the program prints. (Names of ASCII only:
// under wine the files are on a Linux file system, which counts bytes.)
TEST(ResultFileName, EachPageItsOwnFile) {
  const std::string slug = std::string("/news/").append(250, 's');
  const std::string paths[] = {
      "/caf\xe9.html",
      "/caf%E9.html",  // a "%" in the decoded path: a name of its own
      "/caf\xe8.html", slug + ".html", slug + "-2.html",
  };
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  std::vector<std::string> names;
  for (const std::string& path : paths) {
    const std::string name = ResultFileName(folder.path(), "h", path);
    auto file = OpenResultFile(name);
    ASSERT_TRUE(file.has_value()) << file.error();
    (*file)->Write(path);
    auto written = CloseResultFile(name, **file);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(TempFolder::Read(name), path);
    names.push_back(name.substr(folder.path().size() + 1));
  }
  EXPECT_EQ(names[0], "[h] _caf%E9.html.htm");
  EXPECT_EQ(names[1], "[h] _caf%25E9.html.htm");
  EXPECT_EQ(names[2], "[h] _caf%E8.html.htm");
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    entries.push_back(Utf8FromWide(entry.path().filename().wstring()));
  }
  std::sort(entries.begin(), entries.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(entries, names);
}

}  // namespace
}  // namespace pagepack
