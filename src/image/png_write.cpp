// PNG output through libpng, from a finished Targa work file.
#include "image/png_write.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/error.h"
#include "image/targa.h"

namespace vx {

namespace {

// The reason of a failed encode: libpng's message, or the system's for a
// failed write.
struct PngFailure {
  char message[256] = "";
};

void set_failure(PngFailure& f, const char* text) {
  std::snprintf(f.message, sizeof f.message, "%s", text);
}

// libpng's error handler: keep the message and return to encode_png.
void on_png_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  if (failure->message[0] == '\0') set_failure(*failure, message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Every byte goes through these, so that a full disk or a file-size limit
// is reported with the system's reason.
void on_png_write(png_structp png, png_bytep data, png_size_t size) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, size, file) != size) {
    set_failure(*static_cast<PngFailure*>(png_get_error_ptr(png)), std::strerror(errno));
    png_error(png, "write failed");
  }
}

void on_png_flush(png_structp png) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fflush(file) != 0) {
    set_failure(*static_cast<PngFailure*>(png_get_error_ptr(png)), std::strerror(errno));
    png_error(png, "flush failed");
  }
}

// The rows of a Targa work file, read one at a time in PNG order (top
// first): the memory is one row and, for run-length files, where each row
// starts, whatever the size of the picture. Plain reads on a FILE and
// arrays made beforehand only, since libpng may leave by longjmp while a
// row is read.
struct TargaRows {
  std::FILE* file = nullptr;
  int width = 0, height = 0, bpp = 0, channels = 3;
  bool rle = false, top_first = true;
  long data_start = 0;
  // Run-length files: the packet state where each stored row starts.
  struct RowStart {
    long offset = 0;
    int left = 0;      // pixels left in the packet under way (0: none)
    bool run = false;  // that packet repeats `pixel`
    uint8_t pixel[4] = {};
  };
  std::vector<RowStart> starts;
  std::vector<uint8_t> stored;  // one stored row
  // The packet state while decoding.
  RowStart at;
  const char* fault = nullptr;
};

// Decodes `count` stored pixels from the current position of a run-length
// file into out (may be nullptr: skipped), carrying the packet state.
bool read_rle_pixels(TargaRows& t, uint8_t* out, int count) {
  TargaRows::RowStart& a = t.at;
  for (int i = 0; i < count; i++) {
    if (a.left == 0) {
      const int head = std::fgetc(t.file);
      if (head == EOF) return false;
      a.run = (head & 0x80) != 0;
      a.left = (head & 0x7f) + 1;
      if (a.run && std::fread(a.pixel, 1, t.bpp, t.file) != static_cast<size_t>(t.bpp))
        return false;
    }
    uint8_t* dst = out ? out + static_cast<size_t>(i) * t.bpp : a.pixel;
    if (a.run) {
      if (out) std::memcpy(dst, a.pixel, t.bpp);
    } else if (std::fread(dst, 1, t.bpp, t.file) != static_cast<size_t>(t.bpp)) {
      return false;
    }
    a.left--;
  }
  return true;
}

// Reads the PNG row y into `row` (channels bytes a pixel). False with
// t.fault set when the file ends early.
bool next_png_row(TargaRows& t, int y, png_bytep row) {
  const int stored_row = t.top_first ? y : t.height - 1 - y;
  uint8_t* in = t.stored.data();
  if (t.rle) {
    t.at = t.starts[stored_row];
    if (std::fseek(t.file, t.at.offset, SEEK_SET) != 0 || !read_rle_pixels(t, in, t.width)) {
      t.fault = "the file ends inside its pixels";
      return false;
    }
  } else {
    const long offset =
        t.data_start + static_cast<long>(stored_row) * t.width * static_cast<long>(t.bpp);
    if (std::fseek(t.file, offset, SEEK_SET) != 0 ||
        std::fread(in, 1, t.stored.size(), t.file) != t.stored.size()) {
      t.fault = "the file ends inside its pixels";
      return false;
    }
  }
  for (int x = 0; x < t.width; ++x, row += t.channels) {
    int r, g, b;
    decode_targa_pixel(in + static_cast<size_t>(x) * t.bpp, t.bpp, r, g, b);
    row[0] = static_cast<uint8_t>(r);
    row[1] = static_cast<uint8_t>(g);
    row[2] = static_cast<uint8_t>(b);
    if (t.channels == 4) row[3] = 255;
  }
  return true;
}

// Encodes the rows into the open file. No object with a destructor lives
// in this function: libpng leaves it by longjmp on an error.
bool encode_png(std::FILE* file, TargaRows& rows, png_bytep row, PngFailure& failure) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
  if (png == nullptr) {
    set_failure(failure, "cannot allocate the PNG writer");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    set_failure(failure, "cannot allocate the PNG header");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, file, on_png_write, on_png_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width),
               static_cast<png_uint_32>(rows.height), 8,
               rows.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>("Software");
  text.text = const_cast<png_charp>(kTargaIdent);
  png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  for (int y = 0; y < rows.height; y++) {
    if (!next_png_row(rows, y, row)) {
      set_failure(failure, rows.fault);
      png_destroy_write_struct(&png, &info);
      return false;
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Opens the work file and reads its header, and for a run-length file
// where each stored row starts. Ends the run on a file that cannot be made
// into a PNG.
void open_targa_rows(const std::string& targa_name, const std::string& png_name, TargaRows& t) {
  auto refuse = [&](const char* why) {
    if (t.file) std::fclose(t.file);
    t.file = nullptr;
    fatal(1, Stream::Err, "FATAL: Cannot write %s from %s: %s\n", png_name.c_str(),
          targa_name.c_str(), why);
  };
  t.file = std::fopen(targa_name.c_str(), "rb");
  if (t.file == nullptr) {
    fatal(1, Stream::Err, "FATAL: Cannot write %s from %s: %s\n", png_name.c_str(),
          targa_name.c_str(), std::strerror(errno));
  }
  uint8_t h[18];
  if (std::fread(h, 1, sizeof h, t.file) != sizeof h) refuse("the file ends inside its header");
  const int type = h[2];
  if (type != 2 && type != 10) {
    if (t.file) std::fclose(t.file);
    t.file = nullptr;
    fatal(1, Stream::Err, "FATAL: Cannot write %s from %s: a Targa image of type %d\n",
          png_name.c_str(), targa_name.c_str(), type);
  }
  t.rle = type == 10;
  t.width = h[12] | (h[13] << 8);
  t.height = h[14] | (h[15] << 8);
  const int depth = h[16];
  t.bpp = depth <= 16 ? 2 : depth <= 24 ? 3 : 4;
  if (depth != 16 && depth != 24 && depth != 32) refuse("a pixel depth other than 16, 24 or 32");
  if (t.width < 1 || t.height < 1) refuse("an image without pixels");
  t.channels = t.bpp == 4 ? 4 : 3;
  t.top_first = (h[17] & 32) != 0;
  long offset = 18 + h[0];
  if (h[1] != 0) {
    const int entry_bits = h[7];
    offset += static_cast<long>(h[5] | (h[6] << 8)) * ((entry_bits + 7) / 8);
  }
  t.data_start = offset;
  try {
    t.stored.resize(static_cast<size_t>(t.width) * t.bpp);
    if (t.rle) t.starts.resize(static_cast<size_t>(t.height));
  } catch (const std::bad_alloc&) {
    refuse("cannot allocate a row");
  }
  if (!t.rle) return;
  // Where each stored row starts: the packets may run on from one row into
  // the next, so the state at the start is kept with the offset.
  if (std::fseek(t.file, offset, SEEK_SET) != 0) refuse("the file ends inside its pixels");
  t.at = TargaRows::RowStart{};
  for (int r = 0; r < t.height; r++) {
    TargaRows::RowStart start = t.at;
    start.offset = std::ftell(t.file);
    t.starts[static_cast<size_t>(r)] = start;
    if (!read_rle_pixels(t, nullptr, t.width)) refuse("the file ends inside its pixels");
  }
}

// Removes what a failed write left, if it is a regular file (a device or a
// link to one stays).
void remove_partial(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(name.c_str());
}

}  // namespace

bool is_png_name(const std::string& name) {
  if (name.size() < 4) return false;
  const std::string ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'n' &&
         (ext[3] | 0x20) == 'g';
}

std::string png_work_name(const std::string& png_name) { return png_name + ".tga"; }

void write_png_from_targa(const std::string& targa_name, const std::string& png_name) {
  TargaRows rows;
  open_targa_rows(targa_name, png_name, rows);
  struct CloseRows {
    TargaRows& t;
    ~CloseRows() {
      if (t.file) std::fclose(t.file);
    }
  } close_rows{rows};
  std::vector<uint8_t> row;
  try {
    row.resize(static_cast<size_t>(rows.width) * rows.channels);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Err, "FATAL: Failed to allocate memory for the PNG image %s\n",
          png_name.c_str());
  }

  std::FILE* file = std::fopen(png_name.c_str(), "wb");
  if (file == nullptr) {
    const int err = errno;
    warning(Stream::Out, "\nFATAL: Failed to open image file\n");
    fatal(1, Stream::Err, "%s: %s\n", png_name.c_str(), std::strerror(err));
  }
  PngFailure failure;
  bool ok = encode_png(file, rows, row.data(), failure);
  // The close writes what the stream still buffers.
  if (std::fclose(file) != 0 && ok) {
    set_failure(failure, std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    remove_partial(png_name);
    fatal(1, Stream::Err, "FATAL: Failed writing image file %s: %s\n", png_name.c_str(),
          failure.message);
  }
}

}  // namespace vx
