// The span matcher, and the way Matches uses it (bounds first, from the
// required prefix on, then groups inside the bounds), must agree exactly
// with the plain way: one unanchored engine search with all groups per
// match (testing/plain_matcher.h). These tests run both over the pass
// patterns and other patterns, on random texts made of the pieces those
// patterns look for, and on pages built to make a careless matcher slow.
#include "inline/span_matcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "inline/image_pass.h"
#include "inline/replace.h"
#include "inline/text_passes.h"
#include "testing/plain_matcher.h"
#include "testing/replace_text.h"

namespace pagepack {
namespace {

// One match as seen by a callback: each group as offset and length in the
// text, offset -1 for a group that took no part.
using Seen = std::vector<std::pair<long, long>>;

Seen Record(std::string_view text,
            const std::vector<std::string_view>& groups) {
  Seen seen;
  for (std::string_view group : groups) {
    seen.emplace_back(group.data() == nullptr ? -1 : group.data() - text.data(),
                      static_cast<long>(group.size()));
  }
  return seen;
}

std::vector<Seen> PlainSeen(const char* pattern, std::string_view text) {
  std::vector<Seen> all;
  for (const GroupList& groups : PlainMatches(pattern, text)) {
    all.push_back(Record(text, groups));
  }
  return all;
}

std::vector<Seen> FastMatches(const Pattern& pattern, std::string_view text) {
  std::vector<Seen> all;
  ReplaceAllStringSubmatchFunc(
      pattern, text, [&](size_t, const GroupList& groups, std::string&) {
        all.push_back(Record(text, groups));
      });
  return all;
}

// Compares the fast and the plain loop, and, where the span matcher takes
// the pattern, the span matcher by itself on every match the plain loop
// found: the fallback to the engine would hide a span matcher that fails.
void ExpectSameMatches(const char* pattern_text, std::string_view text,
                       const std::string& label) {
  auto pattern = Pattern::Compile(pattern_text);
  ASSERT_TRUE(pattern.has_value()) << pattern_text;
  const std::vector<Seen> plain = PlainSeen(pattern_text, text);
  const std::vector<Seen> fast = FastMatches(*pattern, text);
  ASSERT_EQ(fast.size(), plain.size()) << label << " pattern " << pattern_text;
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(fast[i], plain[i])
        << label << " pattern " << pattern_text << " match " << i;
  }

  auto matcher = SpanMatcher::Build(pattern_text);
  if (matcher == nullptr) return;
  std::vector<std::string_view> groups;
  std::vector<size_t> bounds;
  for (size_t i = 0; i < plain.size(); ++i) {
    const auto [start, length] = plain[i][0];
    const std::string_view span = text.substr(start, length);
    ASSERT_EQ(matcher->Match(span, groups, bounds, 16),
              SpanMatcher::Outcome::kMatched)
        << label << " pattern " << pattern_text << " match " << i;
    EXPECT_EQ(Record(text, groups), plain[i])
        << label << " pattern " << pattern_text << " match " << i;
  }
}

// A random text of `count` pieces drawn from `pieces`.
std::string RandomText(std::mt19937& random,
                       const std::vector<std::string>& pieces, int count) {
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::string text;
  for (int i = 0; i < count; ++i) text += pieces[pick(random)];
  return text;
}

const std::vector<std::string> kPagePieces = {
    "<img ",   "src=\"",     "\"",        ">",
    "\n",      " ",          "a",         ".png",
    ".jpg",    "alt=\"x\" ", "<link ",    "rel=\"stylesheet\"",
    "href=\"", "<script ",   "</script>", "\r",
    "=",       "\xe9",       "/",         "src=",
    "rel=",    "<",          "data:x",
};

// Compares the two ways for every pattern on `rounds` random texts, the
// text of round r made of 1 + r % `most` pieces.
void ExpectSameOnRandomTexts(const std::vector<const char*>& patterns,
                             const std::vector<std::string>& pieces,
                             uint32_t seed, int rounds, int most) {
  std::mt19937 random(seed);
  for (int round = 0; round < rounds; ++round) {
    const std::string text = RandomText(random, pieces, 1 + round % most);
    for (const char* pattern : patterns) {
      ExpectSameMatches(pattern, text, "round " + std::to_string(round));
    }
  }
}

TEST(FastMatching, PassPatternsOnRandomPages) {
  ExpectSameOnRandomTexts({kImagePattern, kStylesheetPattern, kScriptPattern},
                          kPagePieces, 20240611, 400, 120);
}

TEST(FastMatching, OtherPatternsOnRandomTexts) {
  // Patterns inside the span matcher's form and outside it (anchors, word
  // boundaries, counted and repeated groups), which the engine handles.
  const std::vector<const char*> patterns = {
      "a(b)",
      "(a)|(ab)",
      "(?:(x)|(y))z",
      "(a|ab)(c|bcd)(d*)",
      "<(.*?)>",
      "<([^>]*)>",
      "(a*)(a*?)b",
      "(a+?)(a*)",
      "x(y?)(y?"
      "?)z",  // split so as not to be read as a trigraph
      "([a-c]+)-([^a-c\\n]*)",
      "(\\.|\\-)([\\]x]+)",
      "[]a]+|[^]a]+",
      "[-a]+(b)|[a-]+(c)",
      "(|a)(b|)",
      "((a)|(b))+c",
      "^(a)",
      "(b)$",
      "\\b(ab)",
      "(a){2}",
      "(?i)(A)",
      "(\\d+)",
      "a*",
      "",
  };
  const std::vector<std::string> pieces = {"a",  "b",  "c", "d", "x", "y",
                                           "z",  "-",  ".", "]", "<", ">",
                                           "\n", "ab", " ", "A"};
  ExpectSameOnRandomTexts(patterns, pieces, 7, 300, 40);
}

TEST(FastMatching, PassPatternsOnPagesMadeToBeSlow) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string long_image = "<p>x</p><img ";
  for (int i = 0; i < 20000; ++i) long_image += "data-a=\"x\" ";
  long_image += "src=\"a.png\" alt=\"y\">tail";
  std::string long_reference =
      "<img src=\"" + std::string(100000, 'r') + "\n>.png\" alt=\"y\">";
  const Case cases[] = {
      {"images without a quoted source",
       [] {
         std::string t;
         for (int i = 0; i < 3000; ++i) t += "<img alt=\"p\" src=a.png w=1 ";
         return t;
       }()},
      {"links without rel=stylesheet",
       [] {
         std::string t;
         for (int i = 0; i < 3000; ++i) t += "<link rel=\"icon\" href=\"i\" ";
         return t + "rel=\"stylesheet\">";
       }()},
      {"scripts without src",
       [] {
         std::string t;
         for (int i = 0; i < 3000; ++i) t += "<script type=\"m\" async ";
         return t + "src=\"s.js\">";
       }()},
      {"sources that never close",
       [] {
         std::string t;
         for (int i = 0; i < 3000; ++i) t += "<img src=\"a.png <link href=\"";
         return t;
       }()},
      {"one long image", long_image},
      {"one long reference", long_reference},
  };
  const char* patterns[] = {kImagePattern, kStylesheetPattern, kScriptPattern};
  for (const Case& c : cases) {
    for (const char* pattern : patterns)
      ExpectSameMatches(pattern, c.text, c.name);
  }
}

TEST(SpanMatcher, BuildsOnlyForTheSimpleForm) {
  struct Case {
    const char* pattern;
    bool built;
  };
  const Case cases[] = {
      {kImagePattern, true},
      {kStylesheetPattern, true},
      {kScriptPattern, true},
      {"(a|b)c+?d?", true},
      {"[^\\]\\n-]x\\.", true},
      {"^a", false},
      {"a$", false},
      {"\\ba", false},
      {"a{2}", false},
      {"(ab)*", false},
      {"(?i)a", false},
      {"(?P<n>a)", false},
      {"\\d", false},
      {"[[:alpha:]]", false},
      {"a**", false},
      {"(a|b)*?c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpanMatcher::Build(c.pattern) != nullptr, c.built) << c.pattern;
  }
}

TEST(SpanMatcher, GivesUpWhenTheBudgetRunsOut) {
  auto matcher = SpanMatcher::Build("(a*?)(a*?)(a*?)(a*?)b");
  ASSERT_NE(matcher, nullptr);
  const std::string span = std::string(2000, 'a') + "b";
  std::vector<std::string_view> groups;
  std::vector<size_t> bounds;
  EXPECT_EQ(matcher->Match(span, groups, bounds, 0),
            SpanMatcher::Outcome::kGaveUp);
  ASSERT_EQ(matcher->Match(span, groups, bounds, 16),
            SpanMatcher::Outcome::kMatched);
  EXPECT_EQ(groups[1].size(), 0u);
  EXPECT_EQ(groups[4].size(), 2000u);
  EXPECT_EQ(matcher->Match("aac", groups, bounds, 16),
            SpanMatcher::Outcome::kNoMatch);
}

// The prefix search against the plain find, from every place, on texts
// long enough for the wide path's blocks and with the literal's bytes
// scattered about, at the very end of the text too.
TEST(FindLiteral, AsFindFromEveryPlace) {
  const char* literals[] = {"<img ", "<link ", "<script ", "<s", "ab"};
  const std::vector<std::string> pieces = {
      "<",      "i", "m",  "g",        " ", "<img ", "l", "<link",
      "<link ", "s", "<s", "<script ", "a", "b",     "x"};
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    const std::string text = RandomText(random, pieces, round % 80);
    for (const char* literal : literals) {
      for (size_t from = 0; from <= text.size() + 1; ++from) {
        ASSERT_EQ(FindLiteral(text, from, literal),
                  std::string_view(text).find(literal, from))
            << "round " << round << " literal " << literal << " from " << from;
      }
    }
  }
}

}  // namespace
}  // namespace pagepack
