// Fuzzes Matches, and the span matcher under it, against the plain loop of
// testing/plain_matcher.h: for every pass pattern of the program, and for a
// few patterns of the span matcher's form beside them, the matches and all
// their groups must be the same, and the span matcher by itself must give
// the plain loop's groups on each match it finds.
//
// Input: one byte choosing the pattern, then the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "inline/passes.h"
#include "inline/replace.h"
#include "inline/span_matcher.h"
#include "testing/plain_matcher.h"

namespace pagepack {
namespace {

// Patterns of the span matcher's form that the pass patterns do not use
// all of: lazy and optional repetition, alternatives that share a prefix.
constexpr const char* kOtherPatterns[] = {
    "(a|ab)(c|bcd)(d*)",     "<(.*?)>", "(a*)(a*?)b", "x(y?)(y??)z",
    "([a-c]+)-([^a-c\\n]*)",
};

std::vector<const char*> Patterns() {
  std::vector<const char*> patterns;
  for (const Pass& pass : kPasses) patterns.push_back(pass.pattern);
  for (const char* pattern : kOtherPatterns) patterns.push_back(pattern);
  return patterns;
}

void Check(const char* pattern_text, std::string_view text) {
  auto pattern = Pattern::Compile(pattern_text);
  FUZZ_CHECK(pattern.has_value(), pattern_text);
  const std::vector<GroupList> plain = PlainMatches(pattern_text, text);
  const Matches matches(*pattern, text);
  FUZZ_CHECK(matches.size() == plain.size(), text);
  GroupList groups;
  for (size_t i = 0; i < plain.size(); ++i) {
    matches.Groups(i, groups);
    FUZZ_CHECK(groups.size() == plain[i].size(), text);
    for (size_t g = 0; g < groups.size(); ++g) {
      // The same bytes of the text, and no part taken alike.
      FUZZ_CHECK(groups[g].data() == plain[i][g].data() &&
                     groups[g].size() == plain[i][g].size(),
                 text);
    }
  }
  // Matches falls back to the engine when the span matcher gives up, which
  // would hide a span matcher that is wrong: it is checked by itself.
  const auto matcher = SpanMatcher::Build(pattern_text);
  if (matcher == nullptr) return;
  std::vector<size_t> bounds;
  for (const GroupList& want : plain) {
    const SpanMatcher::Outcome outcome =
        matcher->Match(want[0], groups, bounds, 16);
    FUZZ_CHECK(outcome != SpanMatcher::Outcome::kNoMatch, want[0]);
    if (outcome != SpanMatcher::Outcome::kMatched) continue;
    for (size_t g = 0; g < want.size(); ++g) {
      FUZZ_CHECK(groups[g].data() == want[g].data() &&
                     groups[g].size() == want[g].size(),
                 want[0]);
    }
  }
}

}  // namespace
}  // namespace pagepack

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pagepack;
  static const std::vector<const char*> patterns = Patterns();
  FuzzedDataProvider provider(data, size);
  const char* pattern =
      patterns[provider.ConsumeIntegral<uint8_t>() % patterns.size()];
  const std::string text = provider.ConsumeRemainingBytesAsString();
  Check(pattern, text);
  return 0;
}
