/*
 * Checks that replacement copies the text outside the matches, calls the callback once per match
 * in text order and takes what it appends verbatim, and that the in-place and sink forms give the
 * copying form's result with as many calls. Bracketed is the shared check: it runs all three forms
 * on one pattern and text and returns the copying result, so each case in the Matches table tests
 * all three at once. The other tests cover replacements that grow and shrink in place, empty
 * matches, a compile failure and DeleteEmptySlices.
 */
#include "inline/replace.h"

#include <gtest/gtest.h>

#include "testing/replace_text.h"

namespace pagepack {
namespace {

// Replaces each match by "[" + its groups joined by "|" + "]", so that the
// tests see every group, empty ones included. Checks that the in-place form
// gives what the copying form does, with the same calls.
std::string Bracketed(const char* pattern, std::string_view text,
                      int* calls = nullptr) {
  auto compiled = Pattern::Compile(pattern);
  EXPECT_TRUE(compiled.has_value());
  int copying_calls = 0;
  int in_place_calls = 0;
  // Each form gets its own counter, captured by reference, so the three call counts can be
  // compared; the counters are locals of Bracketed and outlive every call.
  auto bracket = [](int& count) {
    return [&count](size_t, const GroupList& groups, std::string& out) {
      ++count;
      out += '[';
      // Groups are joined with bars, so an empty group shows as two bars in a row: "(?:(x)|(y))z"
      // on "yz" gives "[yz||y]".
      for (size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) out += '|';
        out.append(groups[i]);
      }
      out += ']';
    };
  };
  std::string copied =
      ReplaceAllStringSubmatchFunc(*compiled, text, bracket(copying_calls));
  // The in-place form edits a copy, which leaves `text` as it was for the sink form.
  std::string edited(text);
  ReplaceAllStringSubmatchFuncInPlace(*compiled, edited,
                                      bracket(in_place_calls));
  EXPECT_EQ(edited, copied) << pattern;
  EXPECT_EQ(in_place_calls, copying_calls) << pattern;
  int sink_calls = 0;
  std::string written;
  ReplaceAllStringSubmatchFuncToSink(
      *compiled, text, bracket(sink_calls),
      [&written](std::string_view chunk) { written.append(chunk); });
  EXPECT_EQ(written, copied) << pattern;
  EXPECT_EQ(sink_calls, copying_calls) << pattern;
  if (calls != nullptr) *calls = copying_calls;
  return copied;
}

TEST(ReplaceAllStringSubmatchFunc, Matches) {
  struct Case {
    const char* name;
    const char* pattern;
    std::string text;
    std::string want;
    int calls;
  };
  // Two cases traced: "aa" on "aaa" matches the first two bytes and the search goes on from the
  // third, where one "a" cannot match, so there is one call and "[aa]a"; "(a)|(ab)" on "ab" takes
  // the first alternative, "a", which leaves "b" and group 2 empty, hence "[a|a|]b".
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
  // The count that comes back through `calls` is the copying form's, and Bracketed has already
  // checked the other two forms against it.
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
      [](size_t, const GroupList&, std::string& out) { out += "\\0$1aa"; });
  // Neither "\0$1" nor the "aa" that could match "a" again is acted on: one call turns "xax" into
  // "x\0$1aax".
  EXPECT_EQ(result, "x\\0$1aax");
}

TEST(ReplaceAllStringSubmatchFunc, EmptyReplacementRemovesTheMatch) {
  auto pattern = Pattern::Compile("b+");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(
      ReplaceAllStringSubmatchFunc(
          *pattern, "abbbc", [](size_t, const GroupList&, std::string&) {}),
      "ac");
}

TEST(ReplaceAllStringSubmatchFunc, CallbacksRunInTextOrder) {
  auto pattern = Pattern::Compile("[0-9]");
  ASSERT_TRUE(pattern.has_value());
  std::string seen;
  ReplaceAllStringSubmatchFunc(
      *pattern, "a1b2c3",
      [&seen](size_t, const GroupList& groups, std::string&) {
        // Element 0 is the whole match, here the single digit.
        seen.append(groups[0]);
      });
  EXPECT_EQ(seen, "123");
}

// Replacements longer and shorter than their matches, in every mix, move
// the text between them both ways; the in-place form must land each chunk
// where the copying form puts it.
TEST(ReplaceAllStringSubmatchFuncInPlace, MovesTextBothWays) {
  struct Case {
    const char* name;
    std::string text;
  };
  // "<n>" is replaced by n times "#": "<0>" shrinks by 3, "<9>" grows by 6.
  const Case cases[] = {
      {"no match", "plain text"},
      {"all shrink", "a<0>bb<1>ccc<2>d"},
      {"all grow", "a<9>bb<7>ccc<5>d"},
      {"shrink then grow", "aaaa<0>bbbb<0>cccc<9>dddd<9>eeee"},
      {"grow then shrink", "aaaa<9>bbbb<9>cccc<0>dddd<0>eeee"},
      {"alternating", "<0>a<9>b<0>c<9>d<1>e<8>f<2>"},
      {"same length", "x<3>y<3>z"},
      {"adjacent, at both ends", "<9><0><9><0>"},
      {"long shrink before long growth",
       std::string(200, 'a') + "<0>" + std::string(50, 'b') + "<9><9><9>" +
           std::string(300, 'c') + "<0><0>"},
  };
  auto pattern = Pattern::Compile("<([0-9])>");
  ASSERT_TRUE(pattern.has_value());
  // groups[1][0] is the digit itself, so subtracting '0' gives the number of hashes.
  auto hashes = [](size_t, const GroupList& groups, std::string& out) {
    out.append(static_cast<size_t>(groups[1][0] - '0'), '#');
  };
  for (const Case& c : cases) {
    const std::string want =
        ReplaceAllStringSubmatchFunc(*pattern, c.text, hashes);
    std::string text = c.text;
    ReplaceAllStringSubmatchFuncInPlace(*pattern, text, hashes);
    EXPECT_EQ(text, want) << c.name;
    // With room already there, the text is edited without being moved.
    std::string roomy = c.text;
    // A replacement at most triples its 3 bytes, so the result is never more than three times the
    // text and four times the room is enough; the pointer compared below then shows that the text
    // was not reallocated.
    roomy.reserve(c.text.size() * 4);
    const char* data = roomy.data();
    ReplaceAllStringSubmatchFuncInPlace(*pattern, roomy, hashes);
    EXPECT_EQ(roomy, want) << c.name;
    EXPECT_EQ(roomy.data(), data) << c.name;
  }
}

TEST(ReplaceAllStringSubmatchFuncInPlace, EmptyMatchesAsTheCopyingForm) {
  for (const char* text : {"", "a", "axb", "xx", "abxxc"}) {
    // The return value is dropped: Bracketed's own expectations compare the forms on the empty
    // matches that "x*" finds between and around the bytes.
    Bracketed("x*", text);
  }
}

TEST(Pattern, CompileFailure) {
  // An unclosed group does not compile; only that some error text comes back is checked, not its
  // wording.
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
  // DeleteEmptySlices takes its list by const reference and returns a new one, so the list given
  // keeps its empty element.
  const List given{"a", ""};
  DeleteEmptySlices(given);
  EXPECT_EQ(given.size(), 2u);
}

}  // namespace
}  // namespace pagepack
