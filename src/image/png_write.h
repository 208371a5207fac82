// Image files: PNG output. A picture named "*.png" is rendered into a Targa
// work file beside it (the writer of targa.h, with its checked writes and
// resume); when the frame is complete the PNG is written from the work file
// and the work file is removed.
#pragma once

#include <string>

namespace vx {

// True for a name ending in ".png" (any case).
bool is_png_name(const std::string& name);

// The Targa work file of a PNG picture: the name followed by ".tga".
std::string png_work_name(const std::string& png_name);

// Writes `png_name` from the complete Targa file `targa_name` (types 2 and
// 10): 8-bit RGB, or RGBA from a 32-bit file (opaque: the Targa's fourth
// byte carries no coverage), rows top first whatever the Targa's order.
// Every failure prints a "FATAL: " message and ends the run with status 1;
// a partly written PNG is removed and the Targa file is left as it was.
void write_png_from_targa(const std::string& targa_name, const std::string& png_name);

}  // namespace vx
