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

// A line wider than the terminal would wrap, and the erase, which clears
// one row, would leave the first row behind at every redraw.
TEST(ProgressLine, CutToTheTerminalsWidth) {
  struct Case {
    const char* name;
    size_t columns;
    const char* want;
  };
  const Case cases[] = {
      {"width unknown: whole", 0,
       "\rConverting images: 3 of 20 references, 17 bytes received\x1b[K"},
      {"wide enough: whole", 80,
       "\rConverting images: 3 of 20 references, 17 bytes received\x1b[K"},
      {"one column more than the line: whole", 57,
       "\rConverting images: 3 of 20 references, 17 bytes received\x1b[K"},
      {"as wide as the line: the last column left free", 56,
       "\rConverting images: 3 of 20 references, 17 bytes receive\x1b[K"},
      {"narrow", 20, "\rConverting images: \x1b[K"},
      {"one column", 1, "\r\x1b[K"},
  };
  for (const Case& c : cases) {
    std::string screen;
    ProgressLine line([&screen](std::string_view text) { screen.append(text); },
                      ProgressLine::Clock::now, [&c] { return c.columns; });
    line.Show("Converting images", 3, 20, 17);
    EXPECT_EQ(screen, c.want) << c.name;
  }
  // The width is asked at every redraw: a console made narrower cuts the
  // next one.
  std::string screen;
  size_t columns = 80;
  ProgressLine::Clock::time_point now{};
  ProgressLine line([&screen](std::string_view text) { screen.append(text); },
                    [&now] { return now; }, [&columns] { return columns; });
  line.Show("Converting CSS", 0, 1, 0);
  columns = 12;
  now += std::chrono::seconds(1);
  line.Show("Converting CSS", 1, 1, 0);
  EXPECT_EQ(screen,
            "\rConverting CSS: 0 of 1 reference, 0 bytes received\x1b[K"
            "\rConverting \x1b[K");
  // Characters of several bytes count once and are never split.
  screen.clear();
  columns = 5;
  line.Erase();
  screen.clear();
  line.Show("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 0, 1, 0);
  EXPECT_EQ(screen, "\r\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\x1b[K");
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
