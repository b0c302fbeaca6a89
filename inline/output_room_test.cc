#include "inline/output_room.h"

#include <gtest/gtest.h>

#include <string>

namespace pagepack {
namespace {

// A pass's output built by plain appends, and built with room made ahead:
// each step copies `step` bytes of the text and adds `adds` bytes of its
// own, as a pass copies the text between matches and appends a replacement.
TEST(OutputRoom, ChangesNoByteAndMovesTheOutputRarely) {
  struct Case {
    const char* name;
    size_t total;  // the text's size
    size_t step;
    size_t adds;
    int most_moves;  // of the output once it holds its first bytes
  };
  const Case cases[] = {
      {"a page five times larger", size_t{8} << 20, 700, 2800, 1},
      {"a page that keeps its size", size_t{4} << 20, 1000, 0, 1},
      {"a small page", 2000, 100, 300, 0},
      {"an empty page", 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    std::string plain;
    std::string roomy;
    OutputRoom room(roomy, c.total);
    const char* data = nullptr;
    int moves = 0;
    for (size_t consumed = 0; consumed < c.total; consumed += c.step) {
      const std::string text(c.step, static_cast<char>('a' + consumed % 26));
      const std::string added(c.adds, static_cast<char>('A' + consumed % 26));
      plain.append(text).append(added);
      roomy.append(text);
      room.Ahead(roomy, consumed + c.step);
      roomy.append(added);
      if (data != nullptr && roomy.data() != data) ++moves;
      data = roomy.data();
    }
    EXPECT_EQ(roomy, plain) << c.name;
    EXPECT_LE(moves, c.most_moves) << c.name;
  }
}

// Prefaulting leaves what is written as it is, also when the output moves
// to a new buffer between two calls.
TEST(Prefaulter, KeepsTheBytes) {
  std::string out;
  Prefaulter prefaulter;
  std::string want;
  for (int round = 0; round < 3; ++round) {
    out.reserve(size_t{24} << 20 << round);
    for (int i = 0; i < 64; ++i) {
      const std::string piece(size_t{64} << 10, static_cast<char>('a' + i));
      out.append(piece);
      want.append(piece);
      prefaulter.Ahead(out);
    }
  }
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace pagepack
