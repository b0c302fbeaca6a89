// The result file on Windows: names beyond the system's code page, which
// go to the system in UTF-16.
#include "platform/files_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/utf16_win.h"
#include "testing/temp_folder.h"

namespace pagepack {
namespace {

namespace fs = std::filesystem;

fs::path Utf8Path(const std::string& text) {
  return fs::path(WideFromUtf8(text));
}

TEST(Utf16, RoundTrip) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"ASCII", "C:/a b", L"C:/a b"},
      {"two-byte", "caf\xc3\xa9", L"caf\u00e9"},
      {"three-byte", "\xe6\x97\xa5\xe6\x9c\xac", L"\u65e5\u672c"},
      {"four-byte, a surrogate pair", "\xf0\x9f\x93\x84", L"\U0001F4C4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide) << c.name;
    EXPECT_EQ(Utf8FromWide(c.wide), c.utf8) << c.name;
  }
  struct Broken {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  const Broken broken[] = {
      {"never a first byte",
       "a\xff"
       "b",
       L"a\ufffdb"},
      {"a first byte before a line feed", "caf\xe9\n", L"caf\ufffd\n"},
      {"a character cut short", "\xe6\x97z", L"\ufffd\ufffdz"},
      {"a surrogate", "\xed\xa0\x80", L"\ufffd\ufffd\ufffd"},
  };
  for (const Broken& c : broken) {
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide) << c.name;
  }
}

// A folder and a name in several scripts: the file is made, replaced and
// found under the same name as the program prints.
TEST(FileReplacer, NamesBeyondTheCodePage) {
  TempFolder root;
  ASSERT_FALSE(root.path().empty());
  struct Case {
    const char* name;
    std::string folder;
    std::string file;
  };
  const Case cases[] = {
      {"Latin", "d\xc3\xa9j\xc3\xa0", "[h] _caf\xc3\xa9.htm"},
      {"Cyrillic and CJK", "\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0",
       "[h] _\xe6\x97\xa5\xe6\x9c\xac.htm"},
      {"outside the basic plane", "\xf0\x9f\x93\x81",
       "[h] _\xf0\x9f\x93\x84.htm"},
  };
  for (const Case& c : cases) {
    const std::string folder = root.path() + "/" + c.folder;
    ASSERT_TRUE(fs::create_directory(Utf8Path(folder))) << c.name;
    const std::string path = folder + "/" + c.file;
    { std::ofstream(Utf8Path(path)) << "an older, longer page"; }
    auto file = FileReplacer::Create(path);
    ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error().message;
    (*file)->Write("new page");
    auto written = (*file)->Commit();
    ASSERT_TRUE(written.has_value())
        << c.name << ": " << written.error().message;
    EXPECT_EQ(*written, 8u) << c.name;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(Utf8Path(folder))) {
      entries.push_back(entry.path().filename());
    }
    EXPECT_EQ(entries, std::vector<fs::path>{Utf8Path(c.file)}) << c.name;
    std::ifstream in(Utf8Path(path), std::ios::binary);
    std::string read((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    EXPECT_EQ(read, "new page") << c.name;
  }
}

// The current folder of the process, set for one test.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::wstring& folder) {
    wchar_t before[MAX_PATH];
    const DWORD size = GetCurrentDirectoryW(MAX_PATH, before);
    if (size > 0 && size < MAX_PATH) before_.assign(before, size);
    set_ = SetCurrentDirectoryW(folder.c_str()) != 0;
  }
  ~CurrentFolder() {
    if (!before_.empty()) SetCurrentDirectoryW(before_.c_str());
  }
  CurrentFolder(const CurrentFolder&) = delete;  // restores the folder once
  CurrentFolder& operator=(const CurrentFolder&) = delete;
  bool set() const { return set_; }

 private:
  std::wstring before_;
  bool set_ = false;
};

// The extended form is chosen by the length of the full path, not of the
// path as given: a relative name that is short in a deep current folder
// (an empty or relative target) goes to the system in the extended form.
// (Wine has no MAX_PATH limit, so only the path handed over can show this.)
TEST(SystemPath, ExtendedFormFromTheFullPath) {
  TempFolder root;
  ASSERT_FALSE(root.path().empty());
  // A current folder of 150 units or a little more.
  std::wstring folder = std::filesystem::path(root.path()).wstring();
  for (auto& unit : folder) {
    if (unit == L'/') unit = L'\\';
  }
  folder +=
      L"\\" + std::wstring(150 - std::min<size_t>(folder.size(), 100), L'd');
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  CurrentFolder current(folder);
  ASSERT_TRUE(current.set());
  const std::wstring extended = L"\\\\?\\";
  const std::wstring deep_name(259 - 24 - folder.size(), L'n');   // just over
  const std::wstring short_name(230 - 24 - folder.size(), L'n');  // under
  struct Case {
    const char* name;
    std::wstring path;
    std::wstring want;
  };
  const Case cases[] = {
      {"a short relative name as given", short_name, short_name},
      {"a short relative name in a folder as given", L"s\\" + short_name,
       L"s\\" + short_name},
      {"a relative name whose full path is too long", deep_name,
       extended + folder + L"\\" + deep_name},
      {"a relative path whose full path is too long", L".\\" + deep_name,
       extended + folder + L"\\" + deep_name},
      {"a full path too long", folder + L"\\" + deep_name,
       extended + folder + L"\\" + deep_name},
      {"a full path that fits", folder + L"\\" + short_name,
       folder + L"\\" + short_name},
      {"a share too long", L"\\\\server\\share\\" + std::wstring(250, L'n'),
       L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'n')},
      {"the extended form as it is", L"\\\\?\\C:\\out/x", L"\\\\?\\C:\\out/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8FromWide(SystemPath(c.path)), Utf8FromWide(c.want)) << c.name;
  }
}

}  // namespace
}  // namespace pagepack
