#include "driver/progress_line.h"

#include <cstdio>

#include "platform/console.h"

namespace pagepack {
namespace {

constexpr std::chrono::milliseconds kRedrawEvery{100};

// Back to the start of the line, then clear to its end.
constexpr char kErase[] = "\r\x1b[K";

// Cuts `line` ("\r" and the text) to fewer than `columns` characters, on a
// character boundary; 0 columns: the width is not known, nothing is cut.
void CutToColumns(std::string& line, size_t columns) {
  if (columns == 0) return;
  size_t characters = 0;
  for (size_t i = 1; i < line.size(); ++i) {
    // A UTF-8 continuation byte belongs to the character before it.
    if ((static_cast<unsigned char>(line[i]) & 0xc0) == 0x80) continue;
    if (++characters == columns) {
      line.resize(i);
      return;
    }
  }
}

}  // namespace

std::string ByteCount(uint64_t bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu bytes",
                  static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.0f KB", bytes / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  }
  return text;
}

ProgressLine::ProgressLine(std::function<void(std::string_view)> write,
                           std::function<Clock::time_point()> now,
                           std::function<size_t()> columns)
    : write_(std::move(write)),
      now_(std::move(now)),
      columns_(std::move(columns)) {}

ProgressLine::~ProgressLine() { Erase(); }

void ProgressLine::Show(std::string_view pass, size_t done, size_t total,
                        uint64_t bytes) {
  if (!write_) return;
  const Clock::time_point now = now_();
  if (shown_ && now - drawn_ < kRedrawEvery) return;
  std::string line = "\r";
  line.append(pass)
      .append(": ")
      .append(std::to_string(done))
      .append(" of ")
      .append(std::to_string(total))
      .append(total == 1 ? " reference, " : " references, ")
      .append(ByteCount(bytes))
      .append(" received");
  CutToColumns(line, columns_ ? columns_() : 0);
  line.append("\x1b[K");
  // Told before the line is drawn: a signal meanwhile erases at worst
  // nothing, never leaves the line behind.
  TransientLineShows(true);
  write_(line);
  shown_ = true;
  drawn_ = now;
}

void ProgressLine::Erase() {
  if (!shown_) return;
  write_(kErase);
  TransientLineShows(false);
  shown_ = false;
}

}  // namespace pagepack
