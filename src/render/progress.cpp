/*
 * Keeps a one-line progress display on the terminal while an image renders. Starting it resets the
 * counts and clocks and decides whether anything is shown; ticks then redraw at a limited rate
 * from the pixel and ray counts, and finishing wipes the line. All calls share one process-wide
 * instance.
 */
#include "render/progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/settings.h"

namespace vx {

bool g_progress_line = true;

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};

// Minutes and seconds (hours when longer).
void format_duration(char* out, std::size_t size, double seconds) {
  if (seconds < 0) seconds = 0;
  // Rounds to the nearest second before splitting, so 59.6 becomes 60 and prints as 1:00.
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(out, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(out, size, "%ld:%02ld", s / 60, s % 60);
  }
}

// A rate with a unit prefix: 950, 12.5k, 3.1M.
void format_rate(char* out, std::size_t size, double rate) {
  if (rate >= 1e6) {
    std::snprintf(out, size, "%.1fM", rate / 1e6);
  } else if (rate >= 1e3) {
    std::snprintf(out, size, "%.1fk", rate / 1e3);
  } else {
    std::snprintf(out, size, "%.0f", rate);
  }
}

// Straight to the descriptor: the image loop may have replaced the stream.
void write_text(const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, text, n);
    // A short write continues with the remainder; an error drops the rest of the text.
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

ProgressLine& FrameProgress() {
  static ProgressLine line;
  return line;
}

void ProgressLine::start(int64_t pixels, int width, int rows) {
  // Status 2 and 3 print their own carriage-return lines, which would overwrite this one.
  // Requiring pixels above zero also protects the division in draw().
  active_ = g_progress_line && g_settings.status <= 1 && pixels > 0 && isatty(STDERR_FILENO) == 1;
  drawn_ = false;
  pixels_ = pixels;
  pixels_done_ = 0;
  width_ = width > 0 ? width : 1;
  rows_ = rows;
  rays_ = 0;
  started_ = last_ = std::chrono::steady_clock::now();
}

void ProgressLine::tick() {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  // The clock starts in start(), so an image finished within 100 ms draws nothing.
  if (now - last_ < kRedrawInterval) return;
  last_ = now;
  draw();
}

void ProgressLine::draw() {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const double done = static_cast<double>(pixels_done_) / static_cast<double>(pixels_);
  const double rate = elapsed > 0 ? static_cast<double>(rays_) / elapsed : 0.0;
  char spent[32], left[32], rays[32];
  format_rate(rays, sizeof rays, rate);
  format_duration(spent, sizeof spent, elapsed);
  if (pixels_done_ > 0) {
    // Assumes the remaining pixels cost the same on average: 10 s spent at 25% gives 10 * 0.75 /
    // 0.25 = 30 s left.
    format_duration(left, sizeof left, elapsed * (1.0 - done) / done);
  } else {
    std::snprintf(left, sizeof left, "?");
  }
  int rows_done = static_cast<int>(pixels_done_ / width_);
  if (rows_done > rows_) rows_done = rows_;
  char text[160];
  // The closing escape erases what a longer previous line left behind.
  std::snprintf(text, sizeof text,
                "\r%5.1f%% done, rows %d/%d, %s rays/s, elapsed %s, left %s\033[K", 100.0 * done,
                rows_done, rows_, rays, spent, left);
  write_text(text);
  drawn_ = true;
}

void ProgressLine::finish() {
  if (active_ && drawn_) write_text("\r\033[K");
  active_ = false;
  drawn_ = false;
}

}  // namespace vx
