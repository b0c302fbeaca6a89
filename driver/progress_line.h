// The wait shown on a terminal: while a pass downloads, one transient line
// on standard error tells how far it has got, for example
//   Converting images: 153 of 2000 references, 1.2 MB received
// It is redrawn at most ten times a second and erased before any other
// console line is printed, and at the end, so the console reads exactly as
// it would without it; where the program ends by a signal, the signal's
// handler erases it (TransientLineShows, platform/console.h). It is cut to
// the terminal's width, so that it never wraps onto a second row, which the
// erase would leave behind. Where standard
// error is not a terminal the run has no such line at all, and nothing is
// written there.
#ifndef PAGEPACK_DRIVER_PROGRESS_LINE_H_
#define PAGEPACK_DRIVER_PROGRESS_LINE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pagepack {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws through `write`, which puts its text on the terminal at once;
  // with no `write`, nothing is ever drawn. `now` tells the time (tests
  // give their own). `columns` tells the terminal's width at each redraw,
  // 0 when it is not known; the line then takes fewer columns, one fewer
  // than the width at most, as a character in the last column moves some
  // consoles' cursor to the next row.
  explicit ProgressLine(std::function<void(std::string_view)> write,
                        std::function<Clock::time_point()> now = Clock::now,
                        std::function<size_t()> columns = {});
  ~ProgressLine();  // erases the line if it shows
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows where the pass `pass` (its progress line without the full stop)
  // has got, unless the line was drawn less than a tenth of a second ago.
  void Show(std::string_view pass, size_t done, size_t total, uint64_t bytes);
  // Takes the line off the terminal, if it shows.
  void Erase();

 private:
  std::function<void(std::string_view)> write_;
  std::function<Clock::time_point()> now_;
  std::function<size_t()> columns_;
  bool shown_ = false;
  Clock::time_point drawn_{};
};

// "1.2 MB", "340 KB", "17 bytes": a count of bytes for people.
std::string ByteCount(uint64_t bytes);

}  // namespace pagepack

#endif  // PAGEPACK_DRIVER_PROGRESS_LINE_H_
