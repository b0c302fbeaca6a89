// The command line as Windows users type it: "/?" for help, and folders
// that the C runtime's quoting rule has mangled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/options.h"

namespace pagepack {
namespace {

const char kListing[] =
    "  -target string\n"
    "    \tYour target folder. (default \"C:\\\\Users\\\\u\")\n"
    "  -url string\n"
    "    \tURL to download.\n";

TEST(ParseOptions, WindowsHelpWord) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"alone", {"/?"}},
      {"after an option", {"-url", "http://h/", "/?"}},
      {"before an option", {"/?", "-url", "http://h/"}},
  };
  for (const Case& c : cases) {
    auto options = ParseOptions("pp", c.args, "C:\\Users\\u");
    ASSERT_FALSE(options.has_value()) << c.name;
    EXPECT_EQ(options.error().status, 2) << c.name;
    EXPECT_EQ(options.error().text, std::string("Usage of pp:\n") + kListing)
        << c.name;
  }
  auto options = ParseOptions("pp", {"-target", "/?"}, "C:\\Users\\u");
  ASSERT_TRUE(options.has_value()) << "a value is not a help word";
  EXPECT_EQ(options->target, "/?");
}

// A folder typed "C:\My Pages\" reaches the program with a quote in it, and
// with every word after it when it was not the last: no Windows path holds
// a quote, and the complaint says how to type the folder.
TEST(ParseOptions, FolderWithAQuoteIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* first_line;
  };
  const Case cases[] = {
      {"the words after it swallowed",
       {"-target", "C:\\My Pages\" -url http://h/"},
       "The target folder 'C:\\My Pages\" -url http://h/' holds a double "
       "quote, which no Windows path can hold: a backslash before a closing "
       "quote escapes it. Write \"C:\\My Pages\" or \"C:\\My Pages\\\\\".\n"},
      {"last on the line",
       {"-url", "http://h/", "-target", "D:\\saved\""},
       "The target folder 'D:\\saved\"' holds a double quote, which no "
       "Windows path can hold: a backslash before a closing quote escapes "
       "it. Write \"D:\\saved\" or \"D:\\saved\\\\\".\n"},
      {"typed with three backslashes",
       {"-target=D:\\saved\\\""},
       "The target folder 'D:\\saved\\\"' holds a double quote, which no "
       "Windows path can hold: a backslash before a closing quote escapes "
       "it. Write \"D:\\saved\" or \"D:\\saved\\\\\".\n"},
      {"nothing before the quote",
       {"-target", "\" x"},
       "The target folder '\" x' holds a double quote, which no Windows path "
       "can hold: a backslash before a closing quote escapes it. Write "
       "\"C:\\My Pages\" or \"C:\\My Pages\\\\\".\n"},
  };
  for (const Case& c : cases) {
    auto options = ParseOptions("pp", c.args, "C:\\Users\\u");
    ASSERT_FALSE(options.has_value()) << c.name;
    EXPECT_EQ(options.error().status, 2) << c.name;
    EXPECT_EQ(options.error().text,
              std::string(c.first_line) + "Usage of pp:\n" + kListing)
        << c.name;
  }
  auto options =
      ParseOptions("pp", {"-target", "C:\\My Pages\\", "-url", "u"}, "");
  ASSERT_TRUE(options.has_value()) << "the folder typed \"C:\\My Pages\\\\\"";
  EXPECT_EQ(options->target, "C:\\My Pages\\");
}

}  // namespace
}  // namespace pagepack
