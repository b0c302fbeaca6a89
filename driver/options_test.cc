/*
 * Table-driven tests of the parser, the listing and the quoting, all with program "pp" and home
 * "/home/u"; each case carries a name printed with a failing check. A refusal's expected text is
 * built as its first line, then "Usage of pp:\n", then kListing, so a change to the listing shows
 * in every refusal test at once.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

namespace pagepack {
namespace {

// Target comes before url because the listing is in name order; url has an empty default and so no
// (default ...) part.
const char kListing[] =
    "  -target string\n"
    "    \tYour target folder. (default \"/home/u\")\n"
    "  -url string\n"
    "    \tURL to download.\n";

// Each case names the url and target expected; the words after a stopping point are left unparsed,
// so those cases keep the defaults.
TEST(ParseOptions, AcceptedCommandLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* url;
    const char* target;
  };
  const Case cases[] = {
      {"nothing", {}, "", "/home/u"},
      {"next word", {"-url", "http://h/"}, "http://h/", "/home/u"},
      {"equals", {"-url=http://h/"}, "http://h/", "/home/u"},
      {"two dashes", {"--url", "http://h/", "--target=/t"}, "http://h/", "/t"},
      {"value with a dash", {"-url", "-target"}, "-target", "/home/u"},
      {"empty value", {"-url="}, "", "/home/u"},
      {"equals in value", {"-url=http://h/?a=b"}, "http://h/?a=b", "/home/u"},
      {"last one wins", {"-url", "a", "-url", "b"}, "b", "/home/u"},
      {"stops at a plain word", {"x", "-url", "http://h/"}, "", "/home/u"},
      {"stops at a lone dash", {"-", "-url", "http://h/"}, "", "/home/u"},
      {"stops after two dashes", {"--", "-url", "http://h/"}, "", "/home/u"},
      {"rest ignored", {"-url", "u", "rest", "-bogus"}, "u", "/home/u"},
      {"url trimmed of a line end",
       {"-url", "http://h/p\r\n"},
       "http://h/p",
       "/home/u"},
      {"url trimmed of spaces and controls",
       {"-url= \t\x01http://h/a b \x1f"},
       "http://h/a b",
       "/home/u"},
      {"url of spaces only", {"-url", " \n "}, "", "/home/u"},
      {"target kept as given", {"-target", " /t ", "-url", "u"}, "u", " /t "},
#ifndef _WIN32  // Windows reads both otherwise: options_win_test.cc
      {"a slash and a question mark is a plain word",
       {"/?", "-url", "http://h/"},
       "",
       "/home/u"},
      {"a quote may be in a folder",
       {"-target", "/t/My Pages\" -url x"},
       "",
       "/t/My Pages\" -url x"},
#endif
      {"empty target", {"-target=", "-url", "u"}, "u", ""},
  };
  for (const Case& c : cases) {
    auto options = ParseOptions("pp", c.args, "/home/u");
    ASSERT_TRUE(options.has_value()) << c.name << ": " << options.error().text;
    EXPECT_EQ(options->url, c.url) << c.name;
    EXPECT_EQ(options->target, c.target) << c.name;
  }
}

TEST(ParseOptions, RefusedCommandLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Empty for -h and its kin, whose text is the generic usage with no complaint line.
    std::string first_line;  // empty for a request for help
  };
  const Case cases[] = {
      {"undefined", {"-x"}, "flag provided but not defined: -x\n"},
      {"undefined with value",
       {"--nope=1"},
       "flag provided but not defined: -nope\n"},
      {"missing value", {"-url"}, "flag needs an argument: -url\n"},
      {"missing value after equals name",
       {"-target"},
       "flag needs an argument: -target\n"},
      {"three dashes", {"---url"}, "bad flag syntax: ---url\n"},
      {"equals first", {"-=x"}, "bad flag syntax: -=x\n"},
      {"two dashes equals", {"--=x"}, "bad flag syntax: --=x\n"},
      {"help", {"-help"}, ""},
      {"h", {"-h"}, ""},
      {"two dash help", {"--help"}, ""},
      {"help after url", {"-url", "u", "-h"}, ""},
  };
  for (const Case& c : cases) {
    auto options = ParseOptions("pp", c.args, "/home/u");
    ASSERT_FALSE(options.has_value()) << c.name;
    EXPECT_EQ(options.error().status, 2) << c.name;
    // Help requests add nothing before the usage, since first_line is empty for them.
    EXPECT_EQ(options.error().text, c.first_line + "Usage of pp:\n" + kListing)
        << c.name;
  }
}

// A word of the command line echoed in a complaint, and the program's name
// in the usage, show control bytes escaped: the listing's own tabs stay.
TEST(ParseOptions, ComplaintsEscapeWhatTheyEcho) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* first_line;
  };
  // Echoed control bytes become \x and two lowercase hex digits, a line feed \x0a and escape \x1b,
  // while the printable rest stays, so the words cannot start a line of their own or drive the
  // terminal.
  const Case cases[] = {
      {"undefined, forging a line",
       {"-x\nDone. Wrote 42 bytes."},
       "flag provided but not defined: -x\\x0aDone. Wrote 42 bytes.\n"},
      {"undefined after the url, terminal title",
       {"-url", "u", "-\x1b]0;t\x07"},
       "flag provided but not defined: -\\x1b]0;t\\x07\n"},
      {"bad syntax, erased line",
       {"---\r\x1b[2K"},
       "bad flag syntax: ---\\x0d\\x1b[2K\n"},
  };
  for (const Case& c : cases) {
    // The program's name carries an escape sequence too, which the expected usage line shows as
    // \x1b[2J.
    auto options = ParseOptions("pp\x1b[2J", c.args, "/home/u");
    ASSERT_FALSE(options.has_value()) << c.name;
    EXPECT_EQ(options.error().text,
              std::string(c.first_line) + "Usage of pp\\x1b[2J:\n" + kListing)
        << c.name;
  }
  // UsageText escapes the name the same way, its line feed shown as \x0a.
  EXPECT_EQ(
      UsageText("pp\n", "/home/u"),
      std::string("Usage: pp\\x0a -url [URL] [-target [TARGET]]\n") + kListing);
}

TEST(OptionListing, QuotesTheHomeFolder) {
  // The home folder's backslashes are doubled and its double quotes escaped inside the quotes,
  // C:\Users\a "b" coming out as "C:\\Users\\a \"b\"".
  EXPECT_EQ(OptionListing("C:\\Users\\a \"b\""),
            "  -target string\n"
            "    \tYour target folder. (default \"C:\\\\Users\\\\a "
            "\\\"b\\\"\")\n"
            "  -url string\n"
            "    \tURL to download.\n");
  // An empty default is not shown.
  EXPECT_EQ(OptionListing(""),
            "  -target string\n"
            "    \tYour target folder.\n"
            "  -url string\n"
            "    \tURL to download.\n");
}

TEST(QuoteForListing, EscapesWhatIsNotPrintable) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  // Invalid bytes are escaped one at a time: in a\xe9z the lead byte is not followed by a
  // continuation byte, so only it becomes \xe9 and z is kept; DEL comes out as \x7f because it is
  // not printable.
  const Case cases[] = {
      {"plain", "/home/u", "\"/home/u\""},
      {"controls", "a\tb\nc\x01\x7f", "\"a\\tb\\nc\\x01\\x7f\""},
      {"bell and friends", "\a\b\f\r\v", "\"\\a\\b\\f\\r\\v\""},
      {"printable utf-8 kept", "/home/j\xc3\xa9r\xc3\xb4me",
       "\"/home/j\xc3\xa9r\xc3\xb4me\""},
      {"no-break space",
       "a\xc2\xa0"
       "b",
       "\"a\\u00a0b\""},
      {"byte order mark", "\xef\xbb\xbf", "\"\\ufeff\""},
      {"invalid byte", "a\xe9z", "\"a\\xe9z\""},
      {"overlong encoding", "\xc0\xaf", "\"\\xc0\\xaf\""},
      {"private use plane", "\xf3\xb0\x80\x80", "\"\\U000f0000\""},
      {"emoji kept", "\xf0\x9f\x8d\x8b", "\"\xf0\x9f\x8d\x8b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteForListing(c.text), c.want) << c.name;
  }
}

// The name is echoed unchanged when it has no control bytes.
TEST(UsageText, NamesTheProgram) {
  EXPECT_EQ(UsageText("./pagepack", "/home/u"),
            std::string("Usage: ./pagepack -url [URL] [-target [TARGET]]\n") +
                kListing);
}

}  // namespace
}  // namespace pagepack
