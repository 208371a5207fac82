/*
 * Checks the preview's arithmetic against tables of worked cases: mode sizes, palette index and
 * colours, scaling, screen positions and centred coordinates. These tests need no display and
 * share nothing. The last two drive the process-wide preview through its open, plot, poll and
 * close calls and expect it to stay closed; the final one also changes the environment for its
 * duration.
 */
#include "render/preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>

#include "render/preview_window.h"

using namespace vx;

namespace {

TEST(Preview, ScreenSizeOfEachMode) {
  struct Case {
    int mode;
    bool ok;
    int width, height;
  };
  const Case cases[] = {{1, true, 320, 200}, {2, true, 640, 480}, {0, false, 0, 0},
                        {3, false, 0, 0},    {-1, false, 0, 0}};
  for (const Case& c : cases) {
    int w = 0, h = 0;
    EXPECT_EQ(PreviewScreenSize(c.mode, w, h), c.ok) << c.mode;
    // Sizes are compared only for accepted modes; the zeros in the refused rows say nothing about
    // what w and h hold after a refusal.
    if (c.ok) {
      EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height)) << c.mode;
    }
  }
}

TEST(Preview, PaletteIndexOfColours) {
  struct Case {
    Vec colour;
    int index;
  };
  // Red and green keep the top 3 bits of their byte, blue the top 2. The byte is the component
  // times 256, truncated: 0.25 gives 64 and blue level 1, where a factor of 255 would give 63 and
  // level 0. NaN counts as 0.
  const Case cases[] = {
      {{1, 1, 1}, 255},
      {{0.5, 0.5, 0.5}, 4 * 32 + 4 * 4 + 2},  // bytes 128: 146
      {{0, 0, 0}, 0},
      {{1, 0, 0}, 7 * 32},
      {{0, 1, 0}, 7 * 4},
      {{0, 0, 1}, 3},
      // Clamped before the index is formed.
      {{2, -1, 7}, 7 * 32 + 3},
      {{-0.5, 1e9, -1e9}, 7 * 4},
      // Bytes 31 | 32, 63 | 64 on the edges of the bins.
      {{31.9 / 256, 32.0 / 256, 63.9 / 256}, 0 * 32 + 1 * 4 + 0},
      {{0.2, 0.6, 0.9}, (51 >> 5) * 32 + (153 >> 5) * 4 + (230 >> 6)},
      {{NAN, 0.999, 0.25}, (255 >> 5) * 4 + 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PreviewPaletteIndex(c.colour), c.index)
        << c.colour.x << " " << c.colour.y << " " << c.colour.z;
}

TEST(Preview, PaletteColoursAreTheDacLevelsInEightBits) {
  for (int r = 0; r < 8; ++r)
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < 4; ++b) {
        const PreviewRgb c = PreviewPaletteColour(r * 32 + g * 4 + b);
        EXPECT_EQ(c.r, std::lround(r * 8 * 255.0 / 63));
        EXPECT_EQ(c.g, std::lround(g * 8 * 255.0 / 63));
        EXPECT_EQ(c.b, std::lround(b * 16 * 255.0 / 63));
      }
  // The brightest entry is not 255: red and green stop at level 56 of 63, which rounds to 227, and
  // blue at 48 of 63, which rounds to 194.
  const PreviewRgb white = PreviewPaletteColour(255);
  EXPECT_EQ(std::make_tuple(white.r, white.g, white.b), std::make_tuple(227, 227, 194));
}

TEST(Preview, ScaleShrinksToFitAndNeverEnlarges) {
  struct Case {
    int sw, sh, iw, ih;
    double scale;
  };
  // The expected scale is the smallest of sw / iw, sh / ih and 1. For 640x480 on 320x200 that is
  // the smaller of 0.5 and 0.41667.
  const Case cases[] = {
      {320, 200, 640, 480, 200.0 / 480},  // 0.41667: the height decides
      {320, 200, 160, 100, 1.0},
      {320, 200, 320, 200, 1.0},
      {320, 200, 1000, 100, 0.32},        // the width decides
      {640, 480, 512, 512, 480.0 / 512},
      {640, 480, 1, 1, 1.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(PreviewScale(c.sw, c.sh, c.iw, c.ih), c.scale) << c.iw << "x" << c.ih;
}

TEST(Preview, ScreenPositionsAreTruncatedAndClamped) {
  struct Case {
    double scaled;
    int size, position;
  };
  // The result stays within 0 to size - 1. 1e12 does not fit an int, so it has to be limited
  // before the conversion. The last row is column 639 of a 640x480 image at mode 1's scale: 266.25
  // becomes 266.
  const Case cases[] = {{0, 320, 0},       {-3.5, 320, 0},    {12.99, 320, 12},
                        {319.2, 320, 319}, {320, 320, 319},  {1e12, 200, 199},
                        {NAN, 200, 0},     {639 * (200.0 / 480), 320, 266}};
  for (const Case& c : cases)
    EXPECT_EQ(PreviewScreenPosition(c.scaled, c.size), c.position) << c.scaled;
}

TEST(Preview, CentredCoordinatesOfTheScanConverter) {
  struct Case {
    int x, y, width, height, column, row;
  };
  // Column is x + width / 2 and row is height / 2 - y, with integer halves, so y grows upward
  // while rows grow downward. For 640x480, (319, -239) gives 319 + 320 = 639 and 240 + 239 = 479.
  const Case cases[] = {
      {-2, 2, 4, 4, 0, 0},    // the top-left pixel of a 4 x 4 image
      {1, -1, 4, 4, 3, 3},    // its bottom-right pixel
      {2, -2, 4, 4, 4, 4},    // one beyond: clamped to the screen's edge when plotted
      {0, 0, 5, 3, 2, 1},     // odd sizes halve downward
      {-80, 50, 160, 100, 0, 0},
      {319, -239, 640, 480, 639, 479},
  };
  for (const Case& c : cases) {
    // No case expects -1, so an output left unwritten fails the comparison.
    int column = -1, row = -1;
    PreviewCentredToImage(c.x, c.y, c.width, c.height, column, row);
    EXPECT_EQ(std::make_pair(column, row), std::make_pair(c.column, c.row)) << c.x << ", " << c.y;
  }
}

// Without an open preview every call is harmless and no key is ever hit.
TEST(Preview, CallsWithoutAnOpenPreviewDoNothing) {
  // An assertion that ends the test, because the calls below, the key wait above all, are only
  // expected to return at once while no preview is open.
  ASSERT_FALSE(preview_is_open());
  const Vec row[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  preview_plot(5, 5, {1, 1, 1});
  preview_plot(-100000, 100000, {1, 1, 1});
  preview_plot_row(3, -1, row, 3);
  preview_plot_centred(-7, 9, {0.5, 0.5, 0.5});
  EXPECT_FALSE(preview_poll());
  EXPECT_FALSE(preview_key_hit());
  preview_wait_key();  // returns at once: nothing to wait in
  preview_close(true);
  EXPECT_FALSE(preview_is_open());
}

// No display named: one warning for the run, however often it is opened,
// and no preview.
TEST(Preview, WithoutADisplayOneWarningAndNoPreview) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Copied before the variables are removed, since changing the environment may invalidate the
  // pointers from getenv. The pointers are afterwards only tested for null, so a variable that was
  // unset stays unset.
  const std::string saved_display = display ? display : "", saved_wayland = wayland ? wayland : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  testing::internal::CaptureStderr();
  preview_open(1, 160, 100);
  preview_open(2, 160, 100);
  preview_open(7, 160, 100);
  const std::string err = testing::internal::GetCapturedStderr();
  if (display) setenv("DISPLAY", saved_display.c_str(), 1);
  if (wayland) setenv("WAYLAND_DISPLAY", saved_wayland.c_str(), 1);
  EXPECT_FALSE(preview_is_open());
  const std::string expected =
      preview_window_built()
          ? "The screen preview cannot open a display (neither DISPLAY nor WAYLAND_DISPLAY is "
            "set); rendering without it\n"
          : "The screen preview is not available in this build; rendering without it\n";
  // Comparing the whole captured text proves the count: a second warning from any of the three
  // opens, including the one with the unknown mode 7, would make it longer.
  EXPECT_EQ(err, expected);
  preview_close(false);
}

}  // namespace
