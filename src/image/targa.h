// Image files: the Targa writer (fresh images, run-length packets, flushing
// and resuming an interrupted image) and the Targa reader for image maps.
// Depends on geom/vector.h and driver/settings.h only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/vector.h"

namespace vx {

// The identification text written after the header (its zero byte follows).
inline constexpr const char kTargaIdent[] = "Vextrel ray tracer version 1.4";

// One open output image with its packet state. Opened by OpenTarga; closed
// by CloseTarga or, at the latest, by the destructor, which writes what the
// packer holds and closes the file (quietly: the run is failing already), so
// a fatal error or a stop leaves every finished pixel in the file.
class TargaWriter final {
 public:
  TargaWriter() = default;
  ~TargaWriter();
  TargaWriter(const TargaWriter&) = delete;
  TargaWriter& operator=(const TargaWriter&) = delete;

  // Empties the packer into the file and closes it; safe to call twice. A
  // failed write or close prints "FATAL: Failed writing image file <name>:
  // <reason>" and ends the run with status 1 (every write and flush checks).
  void close();
  bool is_open() const { return file != nullptr; }

  std::string name;
  std::FILE* file = nullptr;
  int width = 0, height = 0;
  int bytes_per_pixel = 0;  // 2, 3 or 4 when writing
  bool rle = false;         // image type 10 with packets, else type 2
  bool failed = false;      // a write failed: nothing more is written
  // A PNG picture: the file above is its Targa work file, and CloseTarga
  // writes the PNG from it once every pixel is in it.
  std::string png_name;
  // Pixels in the file or the packer: those found on resume and those
  // written since.
  int64_t pixels = 0;

  // Packet state.
  int raw_count = 0;       // pixels held in pending, 0..128
  int run_count = 0;       // length of the run being counted, 0 or 2..128
  uint8_t pending[128][4] = {};  // while a run is counted its value is in slot 0
  int32_t written = 0;     // pixels written since the last flush

  // Pixel routines (also used directly by tests).
  void put_pixel(int r, int g, int b);
  void put_buffer(int r, int g, int b);
  // Reads one pixel at the current file position; returns false at end of file.
  bool get_pixel(int& r, int& g, int& b);
  void flush();

 private:
  void flush_if_due();
  void write_raw(int count);
  void write_run(int count);
};

// The largest width and height of an image (those of -x and -y); a resumed
// file whose header claims more is refused.
inline constexpr int kMaxImageSide = 32767;

// Before a resumed frame is set up: when the file to resume (the work file
// of a PNG) has the whole header of a Targa picture of type 2 or 10 at 16,
// 24 or 32 bits whose size differs from width x height,
// prints the override warning and takes the file's size, so that
// everything that depends on the resolution uses it. A size beyond
// kMaxImageSide prints "FATAL: %s claims %dx%d pixels: at most %dx%d can be
// resumed\n" and ends the run (status 1), the file untouched. A missing or
// broken file changes nothing (OpenTarga deals with it).
void AdoptResumedSize(const std::string& name, int& width, int& height);

// Opens a new image, or with `resume` reopens a partly written one and
// reports in (row, column) where rendering continues. On resume width,
// height and descriptor take the file's values; a complete file gives
// (row, column) = (height, width). A name ending in ".png" opens its Targa
// work file (png_work_name) instead, at 24 bits for a request of 16 or 24
// and at 32 for 32.
std::unique_ptr<TargaWriter> OpenTarga(const std::string& name, int& width, int& height,
                                       bool resume, bool rle, int bits_per_pixel,
                                       int& column, int& row, int& descriptor);
// Converts each component (x 256, truncated, limited to 0..255) and writes it.
void TargaPutColor(TargaWriter& writer, const Vec& color);
// Writes what the packer holds and closes the file; releases the writer.
// For a PNG picture whose work file holds every pixel, then writes the PNG
// and removes the work file (an unfinished one stays for a resume).
void CloseTarga(std::unique_ptr<TargaWriter> writer);

// Colour component to byte: c x 256 truncated toward zero, limited to 0..255.
int ColorByte(double c);

// A Targa image held in memory for image maps; pixel bytes exactly as stored.
struct Image {
  std::string name;
  int16_t state = 0;
  int16_t bytes_per_pixel = 0;  // pixel depth / 8
  int16_t rle = 0;              // 1 for types 9 and 10
  uint16_t width = 0, height = 0;
  int16_t row_order = 32;       // rows kept in file order, first read is row 0
  int16_t image_type = 0;       // 1, 2, 9 or 10
  uint8_t descriptor = 0;       // header byte 17: bit 5 set when the top row is stored first
  uint16_t cmap_length = 0;
  int16_t cmap_entry_bytes = 0;
  std::vector<uint8_t> cmap;
  std::vector<std::vector<uint8_t>> rows;  // height rows of width * bytes_per_pixel
};

// The most pixels an image map may have (4096 x 4096, as many as the
// vertices of a height field).
inline constexpr long kMaxImagePixels = 4096L * 4096L;

// Ends the run (status 1, naming the file) when an image of the size would
// pass the pixel limit.
void check_image_size(const std::string& name, long width, long height);

// A fresh image record for the named file ("Failed to allocate picture
// data" and status 1 when it cannot be made).
std::shared_ptr<Image> new_image(const std::string& name);

// Reads the named Targa file (types 1, 2, 9, 10) whole. Every failure ends
// the run through fatal() with its message (status 1); never returns null.
std::shared_ptr<Image> read_targa_image(const std::string& name);

// The colour bytes of one stored pixel of n bytes: two bytes are 5-5-5
// (each component times 8), three or more are blue, green, red; a single
// byte is a grey level.
void decode_targa_pixel(const uint8_t* p, int n, int& r, int& g, int& b);

// Colour of the image at (u, v) in [0, 1]; outside that range the result is
// black and 0 unless `tile` wraps the coordinates. Returns 1 with the colour.
int lookup_image_color(const Image& image, double u, double v, bool tile, Vec& color);

}  // namespace vx
