// PNG input for image maps and height fields, and the choice between a
// PNG and a Targa picture by the file's first bytes (not by its name).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "image/targa.h"

namespace vx {

// True when the file starts with the PNG signature. A file that cannot be
// opened or is shorter than the signature is not a PNG (the Targa reader
// then reports it).
bool is_png_file(const std::string& name);

// One decoded row of a PNG: `channels` samples per pixel (1 grey, 2 grey
// and alpha, 3 RGB, 4 RGBA; a palette is expanded to RGB and grey depths
// below 8 bits to 8), each sample one byte, or two bytes most significant
// first when `sixteen` is set.
struct PngRow {
  int y = 0;
  int width = 0;
  int channels = 0;
  bool sixteen = false;
  const uint8_t* samples = nullptr;
};

// Decodes the named PNG. `check` is called with the size once the header is
// read and before any pixel memory is allocated (it may end the run);
// `row` is then called for every row, top first. Every failure ends the
// run with status 1 and a message naming the file and the reason.
void read_png_rows(const std::string& name, const std::function<void(long, long)>& check,
                   const std::function<void(const PngRow&)>& row);

// Reads the named PNG as the image maps read a 24-bit true-colour Targa:
// type 2, three bytes per pixel in the order blue, green, red, the first
// row the top one. Sixteen-bit samples keep their most significant byte; a
// grey sample gives the same byte to all three; alpha is dropped.
std::shared_ptr<Image> read_png_image(const std::string& name);

// An image map's picture: a PNG or a Targa file, chosen by its signature.
std::shared_ptr<Image> read_image_file(const std::string& name);

}  // namespace vx
