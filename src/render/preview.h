// Rendering: the screen preview. A 256-colour screen of a fixed size per
// mode (1: 320 x 200, 2: 640 x 480) with a fixed palette, shown in a window
// while an image renders. Image pixels are shrunk to fit the screen (never
// enlarged, proportions kept) and quantised to the palette; the window shows
// the screen enlarged by a whole factor, each screen pixel one block.
//
// Every call below is made from ONE thread: the thread that writes the
// image (in the parallel loop the writing thread, never a worker). Plots go
// into an in-memory screen; the window is brought up to date at most 30
// times a second from preview_poll (and when the preview closes), so a
// plot costs a few arithmetic operations and the render a few percent at
// most.
//
// Lifecycle per run: preview_open at the start of every frame (a frame
// after the first clears the screen), plots and polls while it renders,
// preview_close when the run ends (after the last frame, a stop by key or a
// break, or a fatal error). Without a display, or in a build without the
// window library, preview_open prints one warning line for the whole run
// and every other call does nothing.
#pragma once

#include <cstdint>

#include "base/vector.h"

namespace vx {

// Screen size of a preview mode; false for a mode without a screen
// (anything but 1 and 2).
bool PreviewScreenSize(int mode, int& width, int& height);

// The palette index of a colour: each component times 256, truncated and
// kept within 0..255 (R, G, B), then (R >> 5) * 32 + (G >> 5) * 4 + (B >> 6).
uint8_t PreviewPaletteIndex(const Vec& colour);

// The colour shown for a palette index i = r * 32 + g * 4 + b: the 6-bit
// DAC levels (r * 8, g * 8, b * 16) as 8-bit levels (level * 255 / 63,
// rounded).
struct PreviewRgb {
  uint8_t r, g, b;
};
PreviewRgb PreviewPaletteColour(int index);

// The scale of an image on a screen: screen / image in each direction where
// the screen is smaller, else 1; the smaller of the two for both.
double PreviewScale(int screen_width, int screen_height, int image_width, int image_height);

// A scaled position on a screen axis of `size` pixels: below 0 is 0, at or
// beyond the size is the last pixel, otherwise truncated.
int PreviewScreenPosition(double scaled, int size);

// The image column and row of the scan converter's centred coordinates
// (x, y) on an image of width x height: column width / 2 + x, row
// height / 2 - y, with integer halving.
void PreviewCentredToImage(int x, int y, int width, int height, int& column, int& row);

// Opens the preview for a frame of an image of width x height in `mode`
// (1 or 2); the screen starts black. A mode without a screen, a missing
// display or a build without the window library prints one warning for the
// run; the render goes on without a preview.
void preview_open(int mode, int image_width, int image_height);

// The image size changed after the preview opened (a resumed file's size
// wins over the settings): the scale is computed again.
void preview_image_size(int image_width, int image_height);

// True while a preview window is shown.
bool preview_is_open();

// Plots a pixel or sample at image column and row (row 0 at the top), the
// ray tracer's coordinates. The colour is nominally 0..1.
void preview_plot(int column, int row, const Vec& colour);

// Plots `count` colours of one row from `first_column` on.
void preview_plot_row(int row, int first_column, const Vec* colours, int count);

// Plots at the scan converter's centred coordinates: x from -width/2
// rightward, y from height/2 downward (integer halving of the image size).
void preview_plot_centred(int x, int y, const Vec& colour);

// Brings the window up to date when a thirtieth of a second has passed
// since it last was, and reads its events. True when a key was hit in the
// window (or the window was closed) and that key has not been consumed by
// a wait or the close. Cheap enough to call after every pixel.
bool preview_poll();

// Same as preview_poll: whether a key hit in the window is waiting.
bool preview_key_hit();

// Shows everything plotted, then waits until a key is hit in the window or
// on the terminal, the window is closed or a break is requested; consumes
// the key.
void preview_wait_key();

// Ends the preview: with `wait`, first preview_wait_key. Removes the window.
// Does nothing when no preview is open.
void preview_close(bool wait);

}  // namespace vx
