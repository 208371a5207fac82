// The screen preview: the palette, the mapping of image pixels to screen
// pixels, the in-memory screen, and when the window is brought up to date.
#include "render/preview.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/error.h"
#include "base/settings.h"
#include "render/preview_window.h"

namespace vx {

bool PreviewScreenSize(int mode, int& width, int& height) {
  switch (mode) {
    case 1:
      width = 320;
      height = 200;
      return true;
    case 2:
      width = 640;
      height = 480;
      return true;
    default:
      return false;
  }
}

namespace {

// A component as the output byte: times 256, truncated, within 0..255.
int component_byte(double c) {
  const double v = c * 256.0;
  if (!(v > 0.0)) return 0;  // below 0, and NaN
  if (v >= 255.0) return 255;
  return static_cast<int>(v);
}

}  // namespace

uint8_t PreviewPaletteIndex(const Vec& colour) {
  const int r = component_byte(colour.x), g = component_byte(colour.y), b = component_byte(colour.z);
  return static_cast<uint8_t>((r >> 5) * 32 + (g >> 5) * 4 + (b >> 6));
}

PreviewRgb PreviewPaletteColour(int index) {
  const int i = index & 255;
  auto level = [](int dac) { return static_cast<uint8_t>((dac * 255 + 31) / 63); };
  return PreviewRgb{level((i >> 5) * 8), level(((i >> 2) & 7) * 8), level((i & 3) * 16)};
}

double PreviewScale(int screen_width, int screen_height, int image_width, int image_height) {
  const double sx = image_width > screen_width ? static_cast<double>(screen_width) / image_width : 1.0;
  const double sy =
      image_height > screen_height ? static_cast<double>(screen_height) / image_height : 1.0;
  return std::min(sx, sy);
}

int PreviewScreenPosition(double scaled, int size) {
  if (!(scaled > 0.0)) return 0;
  if (scaled >= size - 1) return size - 1;
  return static_cast<int>(scaled);
}

void PreviewCentredToImage(int x, int y, int width, int height, int& column, int& row) {
  column = width / 2 + x;
  row = height / 2 - y;
}

namespace {

// The preview of the run. Everything here is used by the writing thread only.
struct Preview {
  bool open = false;          // a window shows the screen
  bool warned = false;        // the run's one warning is printed
  bool dismissed = false;     // the window was closed from outside
  bool key = false;           // a key hit in the window, not yet consumed
  int width = 0, height = 0;  // screen
  int image_width = 0, image_height = 0;
  double scale = 1.0;
  std::vector<uint8_t> screen;
  int dirty_first = 0, dirty_last = -1;  // screen rows plotted since shown
  long long shown_at = 0;                // milliseconds, coarse clock
  int shows = 0;                         // since the events were read
};

Preview g_preview;

// The window is brought up to date at most this often, and its events are
// read a third as often (reading them asks the display server and waits
// for its answer).
constexpr long long kShowIntervalMs = 1000 / 30;
constexpr int kShowsPerEventRead = 3;

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void warn_once(const std::string& text) {
  if (g_preview.warned) return;
  g_preview.warned = true;
  warning(Stream::Err, "%s\n", text.c_str());
}

inline void plot_screen(int X, int Y, const Vec& colour) {
  Preview& p = g_preview;
  p.screen[static_cast<size_t>(Y) * p.width + X] = PreviewPaletteIndex(colour);
  if (p.dirty_first > p.dirty_last) {
    p.dirty_first = p.dirty_last = Y;
  } else {
    p.dirty_first = std::min(p.dirty_first, Y);
    p.dirty_last = std::max(p.dirty_last, Y);
  }
}

void show_dirty() {
  Preview& p = g_preview;
  if (p.dirty_first <= p.dirty_last) preview_window_show(p.screen.data(), p.dirty_first, p.dirty_last);
  p.dirty_first = 0;
  p.dirty_last = -1;
}

void take_events(int wait_ms) {
  const PreviewEvents ev = preview_window_events(wait_ms);
  if (ev.key) g_preview.key = true;
  if (ev.closed) {
    // Closing the window counts as a key; it stays closed for the run.
    g_preview.key = true;
    g_preview.dismissed = true;
    g_preview.open = false;
    preview_window_close();
  }
}

}  // namespace

void preview_open(int mode, int image_width, int image_height) {
  Preview& p = g_preview;
  int width = 0, height = 0;
  if (!PreviewScreenSize(mode, width, height)) {
    warn_once("The screen preview has no mode " + std::to_string(mode) +
              " (1 VGA, 2 Super VGA); rendering without it");
    return;
  }
  if (p.dismissed) return;
  if (!preview_window_built()) {
    warn_once("The screen preview is not available in this build; rendering without it");
    return;
  }
  std::string why;
  if (!preview_window_open(width, height, why)) {
    p.open = false;
    warn_once("The screen preview cannot open a display (" + why + "); rendering without it");
    return;
  }
  p.open = true;
  p.width = width;
  p.height = height;
  p.screen.assign(static_cast<size_t>(width) * height, 0);
  p.dirty_first = 0;
  p.dirty_last = -1;
  p.shown_at = now_ms();
  preview_image_size(image_width, image_height);
}

void preview_image_size(int image_width, int image_height) {
  Preview& p = g_preview;
  p.image_width = image_width;
  p.image_height = image_height;
  p.scale = image_width > 0 && image_height > 0
                ? PreviewScale(p.width, p.height, image_width, image_height)
                : 1.0;
}

bool preview_is_open() { return g_preview.open; }

void preview_plot(int column, int row, const Vec& colour) {
  Preview& p = g_preview;
  if (!p.open) return;
  plot_screen(PreviewScreenPosition(p.scale * column, p.width),
              PreviewScreenPosition(p.scale * row, p.height), colour);
}

void preview_plot_row(int row, int first_column, const Vec* colours, int count) {
  Preview& p = g_preview;
  if (!p.open) return;
  const int Y = PreviewScreenPosition(p.scale * row, p.height);
  for (int k = 0; k < count; ++k)
    plot_screen(PreviewScreenPosition(p.scale * (first_column + k), p.width), Y, colours[k]);
}

void preview_plot_centred(int x, int y, const Vec& colour) {
  Preview& p = g_preview;
  if (!p.open) return;
  int column = 0, row = 0;
  PreviewCentredToImage(x, y, p.image_width, p.image_height, column, row);
  plot_screen(PreviewScreenPosition(p.scale * column, p.width),
              PreviewScreenPosition(p.scale * row, p.height), colour);
}

bool preview_poll() {
  Preview& p = g_preview;
  if (p.open) {
    const long long now = now_ms();
    if (now - p.shown_at >= kShowIntervalMs) {
      p.shown_at = now;
      show_dirty();
      if (++p.shows >= kShowsPerEventRead) {
        p.shows = 0;
        take_events(0);
      }
    }
  }
  return p.key;
}

bool preview_key_hit() { return preview_poll(); }

void preview_wait_key() {
  Preview& p = g_preview;
  if (p.open) show_dirty();
  while (p.open && !p.key && !g_run.break_requested) {
    if (key_waiting()) {
      read_key();
      break;
    }
    take_events(50);
  }
  p.key = false;
}

void preview_close(bool wait) {
  Preview& p = g_preview;
  if (!p.open) {
    p.key = false;
    return;
  }
  if (wait) preview_wait_key();
  p.open = false;
  p.key = false;
  p.screen.clear();
  preview_window_close();
}

}  // namespace vx
