// Rendering: the window that shows the preview screen (SDL2 when the build
// has it; without it no window can be opened). Used only by the preview
// (render/preview.cpp), on the thread that writes the image.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

// False in a build without the window library.
bool preview_window_built();

// Opens (or keeps, when it already shows a screen of this size) the window
// for a screen of width x height palette indices, black. False with the
// reason in `why` when no window can be shown (no display named, or the
// display cannot be opened).
bool preview_window_open(int width, int height, std::string& why);

// Draws screen rows first..last (inclusive) of `screen` (width x height
// palette indices, row by row) into the window and shows them.
void preview_window_show(const uint8_t* screen, int first, int last);

// What happened in the window since the last call.
struct PreviewEvents {
  bool key = false;      // a key was pressed in it
  bool closed = false;   // it was asked to close
  bool exposed = false;  // part of it must be drawn again
};
// Reads the window's events, waiting up to `wait_ms` milliseconds for the
// first one (0: no wait).
PreviewEvents preview_window_events(int wait_ms);

// Removes the window and ends the window library's use.
void preview_window_close();

}  // namespace vx
