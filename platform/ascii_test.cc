/*
 * Checks the ASCII helpers case by case: folding and the letter and hex tests on boundary bytes,
 * then the two case-ignoring comparisons against a lower-case pattern.
 */
#include "platform/ascii.h"

#include <gtest/gtest.h>

namespace pagepack {
namespace {

TEST(Ascii, FoldsOnlyAToZ) {
  struct Case {
    char c;
    char lower;
    bool alpha;
    bool hex;
  };
  // '@', '[', '`' and '{' sit just outside the letter ranges, and '\xc9' and '\xe9' are bytes
  // above 0x7F, which neither fold nor count as letters.
  const Case cases[] = {
      {'A', 'a', true, true},         {'Z', 'z', true, false},
      {'a', 'a', true, true},         {'f', 'f', true, true},
      {'G', 'g', true, false},        {'0', '0', false, true},
      {'@', '@', false, false},       {'[', '[', false, false},
      {'`', '`', false, false},       {'{', '{', false, false},
      {'\xc9', '\xc9', false, false}, {'\xe9', '\xe9', false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.c), c.lower) << c.c;
    EXPECT_EQ(IsAsciiAlpha(c.c), c.alpha) << c.c;
    EXPECT_EQ(IsAsciiHexDigit(c.c), c.hex) << c.c;
  }
}

TEST(Ascii, ComparesIgnoringCase) {
  struct Case {
    const char* text;
    const char* lower;
    bool equal;
    bool starts;
  };
  // A row is equal only when the lengths match, while starts holds for any prefix; two empty
  // strings are both equal and a prefix.
  const Case cases[] = {
      {"SCRIPT", "script", true, true},
      {"ScRiPt", "script", true, true},
      {"script", "script", true, true},
      {"Location: /a", "location:", false, true},
      {"HTTP/1.1 200", "http/", false, true},
      {"scrip", "script", false, false},
      {"STYLE", "script", false, false},
      {"\xc9", "\xe9", false, false},  // no fold past ASCII
      {"", "", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringCase(c.text, c.lower), c.equal) << c.text;
    EXPECT_EQ(StartsWithIgnoringCase(c.text, c.lower), c.starts) << c.text;
  }
}

}  // namespace
}  // namespace pagepack
