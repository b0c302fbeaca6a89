#include "inline/output_capacity.h"

#include <gtest/gtest.h>

#include <string>

namespace pagepack {
namespace {

// A pass's output built by plain appends, and built with capacity reserved
// ahead: each of `matches` steps copies `step` bytes of the text and adds a
// replacement of `adds` bytes, as a pass copies the text between matches and
// appends a replacement. The output keeps every byte, moves rarely, and
// ends with no more than its size and an eighth spare, also when one
// replacement dwarfs the page (a gallery of large images).
TEST(OutputCapacity, ChangesNoByteAndMovesTheOutputRarely) {
  struct Case {
    const char* name;
    size_t matches;
    size_t step;
    size_t adds;
    int most_moves;  // of the output once it holds its first bytes
  };
  const Case cases[] = {
      {"a page five times larger", 12000, 700, 2800, 1},
      {"a page that keeps its size", 4000, 1000, 0, 1},
      {"a small page", 20, 100, 300, 0},
      {"a gallery of large images", 8, 60, size_t{6} << 20, 2},
      {"no match", 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const size_t total = c.matches * c.step;
    std::string plain;
    std::string reserved;
    OutputCapacity capacity(reserved, total, c.matches);
    const char* data = nullptr;
    int moves = 0;
    for (size_t i = 0; i < c.matches; ++i) {
      const std::string text(c.step, static_cast<char>('a' + i % 26));
      const std::string added(c.adds, static_cast<char>('A' + i % 26));
      plain.append(text).append(added);
      reserved.append(text);
      capacity.BeforeMatch(reserved, (i + 1) * c.step);
      reserved.append(added);
      if (data != nullptr && reserved.data() != data) ++moves;
      data = reserved.data();
    }
    EXPECT_EQ(reserved, plain) << c.name;
    EXPECT_LE(moves, c.most_moves) << c.name;
    EXPECT_LE(reserved.capacity(),
              reserved.size() + reserved.size() / 8 + (size_t{2} << 20))
        << c.name;
  }
}

}  // namespace
}  // namespace pagepack
