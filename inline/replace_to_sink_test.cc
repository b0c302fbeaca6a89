#include "inline/replace_to_sink.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/replace_text.h"

namespace pagepack {
namespace {

// Long texts are written in chunks: long stretches between matches where
// they lie, replacements gathered until they are many. The chunks, joined,
// must be the copying form's result, and none may be empty.
TEST(ReplaceAllStringSubmatchFuncToSink, ChunksMakeTheWholeResult) {
  struct Case {
    const char* name;
    std::string text;
    int least_chunks;
  };
  const std::string stretch(700 << 10, '.');
  std::string many;
  for (int i = 0; i < 40000; ++i) many.append("ab<7>");
  const Case cases[] = {
      {"one long stretch, no match", stretch, 1},
      {"long stretches around matches", stretch + "<9>" + stretch + "<0>", 3},
      {"many small replacements", many, 4},
      {"matches at both ends of a long stretch", "<5>" + stretch + "<5>", 3},
  };
  auto pattern = Pattern::Compile("<([0-9])>");
  ASSERT_TRUE(pattern.has_value());
  auto hashes = [](size_t, const GroupList& groups, std::string& out) {
    out.append(static_cast<size_t>(groups[1][0] - '0') * 20, '#');
  };
  for (const Case& c : cases) {
    const std::string want =
        ReplaceAllStringSubmatchFunc(*pattern, c.text, hashes);
    std::string joined;
    int chunks = 0;
    bool empty_chunk = false;
    ReplaceAllStringSubmatchFuncToSink(
        *pattern, c.text, hashes, [&](std::string_view chunk) {
          ++chunks;
          empty_chunk = empty_chunk || chunk.empty();
          joined.append(chunk);
        });
    EXPECT_TRUE(joined == want) << c.name;
    EXPECT_GE(chunks, c.least_chunks) << c.name;
    EXPECT_FALSE(empty_chunk) << c.name;
  }
}

}  // namespace
}  // namespace pagepack
