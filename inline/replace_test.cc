#include "inline/replace.h"

#include <gtest/gtest.h>

namespace pagepack {
namespace {

// Replaces each match by "[" + its groups joined by "|" + "]", so that the
// tests see every group, empty ones included.
std::string Bracketed(const char* pattern, std::string_view text,
                      int* calls = nullptr) {
  auto compiled = Pattern::Compile(pattern);
  EXPECT_TRUE(compiled.has_value());
  return ReplaceAllStringSubmatchFunc(
      *compiled, text, [calls](const GroupList& groups, std::string& out) {
        if (calls != nullptr) ++*calls;
        out += '[';
        for (size_t i = 0; i < groups.size(); ++i) {
          if (i > 0) out += '|';
          out.append(groups[i]);
        }
        out += ']';
      });
}

TEST(ReplaceAllStringSubmatchFunc, Matches) {
  struct Case {
    const char* name;
    const char* pattern;
    std::string text;
    std::string want;
    int calls;
  };
  const Case cases[] = {
      {"empty text", "a(b)", "", "", 0},
      {"no match", "a(b)", "xyz", "xyz", 0},
      {"text around kept", "a(b)", "1ab2ab3", "1[ab|b]2[ab|b]3", 2},
      {"adjacent matches", "a(b)", "abab", "[ab|b][ab|b]", 2},
      {"non-overlapping", "aa", "aaa", "[aa]a", 1},
      {"lazy takes the shortest", "<(.*?)>", "<a><b>", "[<a>|a][<b>|b]", 2},
      {"leftmost-first alternation", "(a)|(ab)", "ab", "[a|a|]b", 1},
      {"group without part is empty", "(?:(x)|(y))z", "yz", "[yz||y]", 1},
      {"dot stops at line feed", "<(.*?)>", "<a\nb>", "<a\nb>", 0},
      {"dot takes carriage return", "<(.*?)>", "<a\rb>", "[<a\rb>|a\rb]", 1},
      {"negated class takes line feed", "<([^>]*)>", "<a\nb>", "[<a\nb>|a\nb]",
       1},
      {"case-sensitive", "img", "IMG img", "IMG [img]", 1},
      {"invalid utf-8 is one character", "<(.)>", "<\xe9>", "[<\xe9>|\xe9]", 1},
      {"nul bytes are text", "a(.)c", std::string("a\0c", 3),
       std::string("[a\0c|\0]", 7), 1},
      {"rewrite syntax is not read", "(a)", "a", "[a|a]", 1},
  };
  for (const Case& c : cases) {
    int calls = 0;
    EXPECT_EQ(Bracketed(c.pattern, c.text, &calls), c.want) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

TEST(ReplaceAllStringSubmatchFunc, ReplacementIsVerbatimAndNotSearchedAgain) {
  auto pattern = Pattern::Compile("a");
  ASSERT_TRUE(pattern.has_value());
  std::string result = ReplaceAllStringSubmatchFunc(
      *pattern, "xax",
      [](const GroupList&, std::string& out) { out += "\\0$1aa"; });
  EXPECT_EQ(result, "x\\0$1aax");
}

TEST(ReplaceAllStringSubmatchFunc, EmptyReplacementRemovesTheMatch) {
  auto pattern = Pattern::Compile("b+");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(ReplaceAllStringSubmatchFunc(*pattern, "abbbc",
                                         [](const GroupList&, std::string&) {}),
            "ac");
}

TEST(ReplaceAllStringSubmatchFunc, CallbacksRunInTextOrder) {
  auto pattern = Pattern::Compile("[0-9]");
  ASSERT_TRUE(pattern.has_value());
  std::string seen;
  ReplaceAllStringSubmatchFunc(*pattern, "a1b2c3",
                               [&seen](const GroupList& groups, std::string&) {
                                 seen.append(groups[0]);
                               });
  EXPECT_EQ(seen, "123");
}

TEST(Pattern, CompileFailure) {
  auto pattern = Pattern::Compile("(unclosed");
  ASSERT_FALSE(pattern.has_value());
  EXPECT_FALSE(pattern.error().empty());
}

TEST(DeleteEmptySlices, KeepsNonEmptyInOrder) {
  using List = std::vector<std::string_view>;
  EXPECT_EQ(DeleteEmptySlices(List{"whole", "attrs", "", "ref"}),
            (List{"whole", "attrs", "ref"}));
  EXPECT_EQ(DeleteEmptySlices(List{"", ""}), List{});
  EXPECT_EQ(DeleteEmptySlices(List{}), List{});
  const List given{"a", ""};
  DeleteEmptySlices(given);
  EXPECT_EQ(given.size(), 2u);
}

}  // namespace
}  // namespace pagepack
