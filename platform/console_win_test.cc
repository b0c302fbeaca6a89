// Printing on Windows: one call for each print, UTF-16 to a console and
// the bytes unchanged elsewhere. A console cannot be read back under the
// tests, so what a print sends is seen through StreamCalls.
#include "platform/console_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/utf16_win.h"
#include "testing/temp_folder.h"

namespace pagepack {
namespace {

// A stream that records each call and takes at most `most` units of each.
class RecordingCalls : public StreamCalls {
 public:
  RecordingCalls(bool console, size_t most) : console_(console), most_(most) {}

  bool IsConsole() override { return console_; }
  size_t WriteConsoleText(std::wstring_view text) override {
    wide.emplace_back(text.substr(0, std::min(text.size(), most_)));
    return wide.back().size();
  }
  size_t WriteBytes(std::string_view bytes) override {
    narrow.emplace_back(bytes.substr(0, std::min(bytes.size(), most_)));
    return narrow.back().size();
  }

  std::vector<std::wstring> wide;
  std::vector<std::string> narrow;

 private:
  bool console_;
  size_t most_;
};

constexpr size_t kAll = static_cast<size_t>(-1);

// To a console, each print is one call of UTF-16 text, so that the code
// page plays no part and an escape sequence is never split.
TEST(PrintThrough, ConsoleTakesEachPrintAsUtf16InOneCall) {
  struct Case {
    const char* name;
    std::string text;
    std::wstring want;
  };
  const Case cases[] = {
      {"a folder beyond the code page",
       "Downloading 'http://h/' to 'C:\\Users\\Jos\xc3\xa9\\[h] _.htm'...\n",
       L"Downloading 'http://h/' to 'C:\\Users\\Jos\u00e9\\[h] _.htm'...\n"},
      {"the progress line",
       "\rConverting images: 1 of 2 references, 17 bytes received\x1b[K",
       L"\rConverting images: 1 of 2 references, 17 bytes received\x1b[K"},
      {"CJK and beyond the basic plane", "\xe6\x97\xa5 \xf0\x9f\x93\x84\n",
       L"\u65e5 \U0001F4C4\n"},
      {"a byte that is not UTF-8", "caf\xe9\n", L"caf\ufffd\n"},
  };
  for (const Case& c : cases) {
    RecordingCalls calls(true, kAll);
    PrintThrough(calls, c.text);
    EXPECT_EQ(calls.wide, std::vector<std::wstring>{c.want}) << c.name;
    EXPECT_TRUE(calls.narrow.empty()) << c.name;
  }
}

// Elsewhere the bytes go as they are, in one call.
TEST(PrintThrough, RedirectedTakesTheBytesInOneCall) {
  const std::string line = "Skipping 'http://h/caf\xc3\xa9\xe9.png': 404\n";
  RecordingCalls calls(false, kAll);
  PrintThrough(calls, line);
  EXPECT_EQ(calls.narrow, std::vector<std::string>{line});
  EXPECT_TRUE(calls.wide.empty());
}

// A stream that takes less goes on with the rest; a console is given long
// text in parts, none of which splits a character of two units.
TEST(PrintThrough, PartsWhenTheStreamTakesLess) {
  RecordingCalls redirected(false, 4);
  PrintThrough(redirected, "0123456789");
  EXPECT_EQ(redirected.narrow,
            (std::vector<std::string>{"0123", "4567", "89"}));

  RecordingCalls console(true, kAll);
  const std::string pair = "\xf0\x9f\x93\x84";  // two units
  std::string text(kMaxConsoleUnits - 1, 'a');
  text += pair;
  text += "z\n";
  PrintThrough(console, text);
  ASSERT_EQ(console.wide.size(), 2u);
  EXPECT_EQ(console.wide[0], std::wstring(kMaxConsoleUnits - 1, L'a'));
  EXPECT_EQ(console.wide[1], L"\U0001F4C4z\n");
}

// A failed write ends the print: a reader that has gone ends nothing.
TEST(PrintThrough, FailureEndsThePrint) {
  RecordingCalls gone(false, 0);
  PrintThrough(gone, "line\n");
  EXPECT_EQ(gone.narrow.size(), 1u);
}

// Standard output sent to a file gets the bytes unchanged: "\n" stays "\n".
TEST(PrintTo, RedirectedStandardOutputGetsTheBytes) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string name = folder.path() + "/out.txt";
  const HANDLE file =
      CreateFileW(WideFromUtf8(name).c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE before = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  PrintTo(StandardStream::kOutput, "C:\\Users\\Jos\xc3\xa9\n");
  PrintTo(StandardStream::kOutput, "caf\xe9\r\n");
  SetStdHandle(STD_OUTPUT_HANDLE, before);
  CloseHandle(file);
  EXPECT_EQ(TempFolder::Read(name), "C:\\Users\\Jos\xc3\xa9\ncaf\xe9\r\n");
}

}  // namespace
}  // namespace pagepack
