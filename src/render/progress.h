// Rendering: the progress line of a frame on a terminal. One line on the
// error output, redrawn at most ten times a second: percent done, rows,
// eye rays per second, elapsed and estimated remaining time; cleared when
// the frame's image ends.
#pragma once

#include <chrono>
#include <cstdint>

namespace vx {

// Whether the line may be shown at all (-P and the initialization key
// `progress` turn it off). It is shown only when the error output is a
// terminal and the status level is 0 or 1.
extern bool g_progress_line;

class ProgressLine final {
 public:
  // Starts the line for `pixels` pixels to write, in `rows` rows of
  // `width`; inactive unless the line is shown.
  void start(int64_t pixels, int width, int rows);
  // Ends the frame: clears the line.
  void finish();

  bool active() const { return active_; }
  void add_rays(uint64_t n) {
    if (active_) rays_ += n;
  }
  void pixel_written() {
    if (!active_) return;
    ++pixels_done_;
    tick();
  }
  // Redraws when a tenth of a second has passed since the last drawing.
  void tick();

 private:
  void draw();

  bool active_ = false;
  bool drawn_ = false;
  int64_t pixels_ = 0, pixels_done_ = 0;
  int width_ = 1, rows_ = 0;
  uint64_t rays_ = 0;
  std::chrono::steady_clock::time_point started_, last_;
};

// The progress line of the frame being rendered.
ProgressLine& FrameProgress();

// Starts the frame's progress line and clears it however the image ends.
class ProgressScope final {
 public:
  ProgressScope(int64_t pixels, int width, int rows) { FrameProgress().start(pixels, width, rows); }
  ~ProgressScope() { FrameProgress().finish(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};

}  // namespace vx
