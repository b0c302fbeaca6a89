// File names on Linux: bytes, whatever they encode.
#include <gtest/gtest.h>

#include <string>

#include "platform/file_names.h"

namespace pagepack {
namespace {

TEST(PathInFolder, PosixRule) {
  struct Case {
    const char* name;
    const char* folder;
    const char* want;
  };
  const Case cases[] = {
      {"joined with a slash", "dir", "dir/n"},
      {"a slash added after one", "dir/", "dir//n"},
      {"the root", "/", "//n"},
      {"spaces and dots kept", "dir. ", "dir. /n"},
      {"a backslash is a byte", "C:\\out", "C:\\out/n"},
      {"empty: the current folder", "", "n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathInFolder(c.folder, "n"), c.want) << c.name;
  }
}

// Every byte but "/" and the control bytes stays, UTF-8 or not, and counts
// as one against the limit.
TEST(FileNameText, BytesStayAndCountAsBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"Latin-1 byte", "/caf\xe9", "_caf\xe9"},
      {"UTF-8", "/caf\xc3\xa9", "_caf\xc3\xa9"},
      {"Windows characters", "a\\b<c>:\"|?*", "a\\b<c>:\"|?*"},
      {"control bytes", std::string("/\n\x1b\x7f\0", 5), "_____"},
  };
  for (const Case& c : cases) {
    std::string name;
    AppendNameText(name, c.text);
    EXPECT_EQ(name, c.want) << c.name;
    EXPECT_EQ(NameLength(name), name.size()) << c.name;
  }
}

}  // namespace
}  // namespace pagepack
