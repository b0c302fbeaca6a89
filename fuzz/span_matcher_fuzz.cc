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
#include <memory>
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

// A pattern compiled once for every input: the engine's form, and the
// span matcher's where the pattern has its form (null otherwise).
struct Compiled {
  const char* text;
  Pattern pattern;
  std::unique_ptr<SpanMatcher> matcher;
};

std::vector<Compiled> CompileAll() {
  std::vector<const char*> texts;
  for (const Pass& pass : kPasses) texts.push_back(pass.pattern);
  for (const char* text : kOtherPatterns) texts.push_back(text);
  std::vector<Compiled> compiled;
  for (const char* text : texts) {
    auto pattern = Pattern::Compile(text);
    FUZZ_CHECK(pattern.has_value(), text);
    compiled.push_back({text, std::move(*pattern), SpanMatcher::Build(text)});
  }
  return compiled;
}

void Check(const Compiled& compiled, std::string_view text) {
  const std::vector<GroupList> plain = PlainMatches(compiled.text, text);
  const Matches matches(compiled.pattern, text);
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
  const SpanMatcher* matcher = compiled.matcher.get();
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
  static const std::vector<Compiled> patterns = CompileAll();
  FuzzedDataProvider provider(data, size);
  const Compiled& pattern =
      patterns[provider.ConsumeIntegral<uint8_t>() % patterns.size()];
  const std::string text = provider.ConsumeRemainingBytesAsString();
  Check(pattern, text);
  return 0;
}
