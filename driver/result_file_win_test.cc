// The result file's name on Windows, where a name holds fewer bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/result_file.h"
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
      {"port", "h:8080", "/x", "dir/[h_8080] _x.htm"},
      {"IPv6 host and port", "[::1]:8080", "/", "dir/[[__1]_8080] _.htm"},
      {"the characters", "h", "/a\\b<c>d:e\"f|g?h*i",
       "dir/[h] _a_b_c_d_e_f_g_h_i.htm"},
      {"control bytes", "h", std::string("/\x01\t\x1f\0z", 6),
       "dir/[h] _____z.htm"},
      {"kept as they are", "h", "/a b.c~!#$%&'()+,;=@[]^`{}",
       "dir/[h] _a b.c~!#$%&'()+,;=@[]^`{}.htm"},
      {"DEL, a control byte too", "h", "/a\x7f", "dir/[h] _a_.htm"},
      {"UTF-8 kept", "h", "/caf\xc3\xa9", "dir/[h] _caf\xc3\xa9.htm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultFileName("dir", c.host, c.path), c.want) << c.name;
  }
  EXPECT_EQ(ResultFileName("C:\\Users\\u", "h:1", "/"),
            "C:\\Users\\u/[h_1] _.htm")
      << "the target folder is used as given";
}

// The name made from a page with a port is one plain file in the folder,
// with the whole page in it.
TEST(ResultFileName, NameWithAPortIsAPlainFile) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string name = ResultFileName(folder.path(), "h:8080", "/");
  auto file = ResultFile::Open(name);
  ASSERT_TRUE(file.has_value()) << file.error();
  file->AppendLasting("<p>page</p>\n");
  auto written = file->Close();
  ASSERT_TRUE(written.has_value()) << written.error();
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"[h_8080] _.htm"});
  EXPECT_EQ(TempFolder::Read(name), "<p>page</p>\n");
}

}  // namespace
}  // namespace pagepack
