// File names on Windows: a folder joined as Windows reads paths, names in
// UTF-16, bytes that are not UTF-8 kept apart.
#include <gtest/gtest.h>

#include <string>

#include "platform/file_names.h"

namespace pagepack {
namespace {

TEST(PathInFolder, WindowsRule) {
  struct Case {
    const char* name;
    const char* folder;
    const char* want;
  };
  const Case cases[] = {
      {"joined with a backslash", "C:\\out1", "C:\\out1\\n"},
      {"after a backslash, nothing added", "C:\\out1\\", "C:\\out1\\n"},
      {"after a slash, nothing added", "C:/out1/", "C:/out1/n"},
      {"a slash inside kept", "C:/out1", "C:/out1\\n"},
      {"the extended form takes no slash", "\\\\?\\C:\\out1",
       "\\\\?\\C:\\out1\\n"},
      {"the root of the current drive", "\\", "\\n"},
      {"a share", "\\\\server\\share", "\\\\server\\share\\n"},
      {"a drive alone is its current folder", "C:", "C:n"},
      {"a drive's root", "C:\\", "C:\\n"},
      {"relative", "saved", "saved\\n"},
      {"empty: the current folder", "", "n"},
      // As Windows reads the folder alone.
      {"a trailing space", "C:\\saved ", "C:\\saved\\n"},
      {"trailing spaces and dots", "C:\\saved. . ", "C:\\saved\\n"},
      {"only the last part", "C:\\a \\saved ", "C:\\a \\saved\\n"},
      {"a space after the backslash", "C:\\saved\\ ", "C:\\saved\\n"},
      {"spaces alone: the current folder", "  ", "n"},
      {"a dot names the folder", "C:\\saved\\.", "C:\\saved\\.\\n"},
      {"two dots name the parent", "C:\\saved\\..", "C:\\saved\\..\\n"},
      {"a drive's current folder, dotted", "C:.", "C:.\\n"},
      {"a space inside kept", "C:\\My Pages", "C:\\My Pages\\n"},
      {"the extended form taken as it is", "\\\\?\\C:\\saved ",
       "\\\\?\\C:\\saved \\n"},
      {"the extended form ends in a backslash", "\\\\?\\C:\\out\\",
       "\\\\?\\C:\\out\\n"},
      // There "/" is part of the folder's name, not its end.
      {"a slash after the extended form is no separator", "\\\\?\\C:\\out/",
       "\\\\?\\C:\\out/\\n"},
      {"the extended form of a share", "\\\\?\\UNC\\server\\share",
       "\\\\?\\UNC\\server\\share\\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathInFolder(c.folder, "n"), c.want) << c.name;
  }
}

// A byte that is not part of a UTF-8 character is written as its escape:
// the system would make each one U+FFFD, and the Latin-1 paths of one site
// one name.
TEST(FileNameText, BytesThatAreNotUtf8AreEscaped) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"Latin-1 e acute", "/caf\xe9.html", "_caf%E9.html"},
      {"Latin-1 e grave", "/caf\xe8.html", "_caf%E8.html"},
      {"UTF-8 kept", "/caf\xc3\xa9", "_caf\xc3\xa9"},
      {"four-byte character kept", "/\xf0\x9f\x93\x84", "_\xf0\x9f\x93\x84"},
      {"a character cut short", "/\xe6\x97", "_%E6%97"},
      {"a surrogate", "/\xed\xa0\x80", "_%ED%A0%80"},
      {"overlong", "/\xc0\xaf", "_%C0%AF"},
      {"a percent escaped", "/100%", "_100%25"},
      {"an escape in the path is not the byte", "/caf%E9.html",
       "_caf%25E9.html"},
      {"an escaped percent", "/%25", "_%2525"},
      {"the characters", "a\\b<c>d:e\"f|g?h*i", "a_b_c_d_e_f_g_h_i"},
      {"control bytes", std::string("/\n\x1b\x7f\0", 5), "_____"},
  };
  for (const Case& c : cases) {
    std::string name;
    AppendNameText(name, c.text);
    EXPECT_EQ(name, c.want) << c.name;
  }
}

// The file system counts a name in UTF-16 units.
TEST(FileNameText, LengthInUtf16Units) {
  struct Case {
    const char* name;
    std::string text;
    size_t want;
  };
  const Case cases[] = {
      {"ASCII", "[h] _a.htm", 10},
      {"Cyrillic: two bytes, one unit", "\xd0\xb6\xd0\xb6", 2},
      {"CJK: three bytes, one unit", "\xe6\x97\xa5", 1},
      {"beyond the basic plane: two units", "\xf0\x9f\x93\x84", 2},
      {"a byte that is not UTF-8: one U+FFFD", "\xe9", 1},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameLength(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace pagepack
