#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace pagepack {
namespace {

// What the systems that convert UTF-8 to UTF-16 take as one character, and
// what they replace by U+FFFD: the file names made on Windows depend on it.
TEST(DecodeUtf8, ValidCharactersOnly) {
  struct Case {
    const char* name;
    std::string text;
    size_t length;
    char32_t rune;  // when valid
  };
  const Case cases[] = {
      {"ASCII", "a\xc3\xa9", 1, 'a'},
      {"two bytes", "\xc3\xa9t", 2, 0xe9},
      {"Cyrillic", "\xd0\xb6", 2, 0x436},
      {"three bytes", "\xe6\x97\xa5", 3, 0x65e5},
      {"four bytes", "\xf0\x9f\x93\x84", 4, 0x1f4c4},
      {"highest", "\xf4\x8f\xbf\xbf", 4, 0x10ffff},
      {"Latin-1 e acute", "\xe9t\xe9", 0, 0},
      {"lone continuation byte", "\x80", 0, 0},
      {"cut short", "\xe6\x97", 0, 0},
      {"continuation missing", "\xc3(", 0, 0},
      {"overlong slash", "\xc0\xaf", 0, 0},
      {"overlong three bytes", "\xe0\x80\xaf", 0, 0},
      {"surrogate", "\xed\xa0\x80", 0, 0},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"five-byte form", "\xf8\x88\x80\x80\x80", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    char32_t rune = 0;
    EXPECT_EQ(DecodeUtf8(c.text, &rune), c.length) << c.name;
    if (c.length != 0) {
      EXPECT_EQ(rune, c.rune) << c.name;
    }
  }
}

}  // namespace
}  // namespace pagepack
