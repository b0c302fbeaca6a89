#include "driver/progress_line.h"

#include <gtest/gtest.h>

namespace pagepack {
namespace {

TEST(ProgressLine, DrawnAtMostTenTimesASecondAndErased) {
  std::string screen;
  ProgressLine::Clock::time_point now{};
  {
    ProgressLine line([&screen](std::string_view text) { screen.append(text); },
                      [&now] { return now; });
    line.Erase();  // nothing shows yet
    EXPECT_EQ(screen, "");
    line.Show("Converting images", 0, 20, 0);
    now += std::chrono::milliseconds(50);
    line.Show("Converting images", 3, 20, 999);  // too soon
    now += std::chrono::milliseconds(60);
    line.Show("Converting images", 4, 20, 1500000);
    EXPECT_EQ(screen,
              "\rConverting images: 0 of 20 references, 0 bytes received\x1b[K"
              "\rConverting images: 4 of 20 references, 1.5 MB received"
              "\x1b[K");
    screen.clear();
    line.Erase();
    EXPECT_EQ(screen, "\r\x1b[K");
    // Once erased, the next one is drawn at once.
    line.Show("Converting CSS", 0, 1, 340000);
    screen.clear();
  }
  // Erased when the run ends.
  EXPECT_EQ(screen, "\r\x1b[K");
}

TEST(ByteCount, ForPeople) {
  struct Case {
    uint64_t bytes;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 bytes"},     {999, "999 bytes"},  {1000, "1 KB"},
      {340499, "340 KB"}, {1240000, "1.2 MB"}, {uint64_t{5} << 30, "5368.7 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteCount(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace pagepack
