// PNG input through libpng: the rows of a PNG file in 8 or 16 bits per
// sample, and the picture of an image map made from them.
#include "image/png_read.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/error.h"

namespace vx {

namespace {

constexpr size_t kSignatureBytes = 8;

// The longest side a picture may have: its size is kept in 16 bits.
constexpr png_uint_32 kMostSide = 65535;

// deflate never packs more than about 1032 bytes into one; a header that
// claims more pixel data than that from the bytes the file holds is false,
// and is refused before anything is allocated for it.
constexpr double kMostInflation = 1040.0;

// Everything a decode holds, outside the function that libpng leaves by
// longjmp, so that nothing there is left half-changed in a register.
struct Decoder {
  std::string name;
  std::vector<uint8_t> file;
  size_t pos = 0;
  char reason[256] = "";
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> pixels;   // every row, for an interlaced file
  std::vector<png_bytep> rows;   // row pointers into `pixels`
  std::vector<uint8_t> one_row;  // the row of a file read row by row
  ~Decoder() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void on_error(png_structp png, png_const_charp message) {
  auto* d = static_cast<Decoder*>(png_get_error_ptr(png));
  if (d->reason[0] == '\0') std::snprintf(d->reason, sizeof d->reason, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t size) {
  auto* d = static_cast<Decoder*>(png_get_io_ptr(png));
  if (d->file.size() - d->pos < size) png_error(png, "the file ends inside the image data");
  std::memcpy(out, d->file.data() + d->pos, size);
  d->pos += size;
}

[[noreturn]] void bad_png(const Decoder& d, const char* reason) {
  fatal(1, Stream::Err, "ERROR: Bad PNG file %s: %s\n", printable(d.name.c_str()).c_str(),
        printable(reason).c_str());
}

void read_whole_file(Decoder& d) {
  std::FILE* f = std::fopen(d.name.c_str(), "rb");
  if (f == nullptr) {
    const int err = errno;
    fatal(1, Stream::Err, "%s: %s\n", printable(d.name.c_str()).c_str(), std::strerror(err));
  }
  try {
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) d.file.insert(d.file.end(), chunk, chunk + n);
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    fatal(1, Stream::Err, "ERROR: Failed to allocate image memory for %s\n",
          printable(d.name.c_str()).c_str());
  }
  std::fclose(f);
}

// The size and layout after the transformations, and the raw data size the
// file's own layout needs.
struct Layout {
  png_uint_32 width = 0, height = 0;
  int channels = 0;
  bool sixteen = false;
  bool interlaced = false;
  size_t row_bytes = 0;
  double raw_bytes = 0;
};

// The header. Returns false with the reason on a libpng error. No object
// with a destructor is made here: libpng leaves by longjmp.
bool read_header(Decoder& d, Layout& out) {
  if (setjmp(png_jmpbuf(d.png))) return false;
  png_set_read_fn(d.png, &d, on_read);
  // A side beyond 16 bits is refused by libpng itself; the caller's check
  // decides on the number of pixels.
  png_set_user_limits(d.png, kMostSide, kMostSide);
  png_read_info(d.png, d.info);
  out.width = png_get_image_width(d.png, d.info);
  out.height = png_get_image_height(d.png, d.info);
  const int depth = png_get_bit_depth(d.png, d.info);
  const int file_channels = png_get_channels(d.png, d.info);
  out.raw_bytes = static_cast<double>(out.height) *
                  (static_cast<double>(out.width) * file_channels * depth / 8.0 + 1.0);
  return true;
}

// The transformations to 8 or 16 bits per sample, once the size has been
// accepted (libpng allocates its row buffers here).
bool set_layout(Decoder& d, Layout& out) {
  if (setjmp(png_jmpbuf(d.png))) return false;
  const int depth = png_get_bit_depth(d.png, d.info);
  const int type = png_get_color_type(d.png, d.info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d.png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
  out.interlaced = png_get_interlace_type(d.png, d.info) != PNG_INTERLACE_NONE;
  png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  out.channels = png_get_channels(d.png, d.info);
  out.sixteen = png_get_bit_depth(d.png, d.info) == 16;
  out.row_bytes = png_get_rowbytes(d.png, d.info);
  return true;
}

// The pixel data, into d.rows (interlaced) or row by row through `row`.
bool read_pixels(Decoder& d, const Layout& l, const std::function<void(const PngRow&)>& row) {
  if (setjmp(png_jmpbuf(d.png))) return false;
  PngRow r;
  r.width = static_cast<int>(l.width);
  r.channels = l.channels;
  r.sixteen = l.sixteen;
  if (l.interlaced) {
    png_read_image(d.png, d.rows.data());
    for (png_uint_32 y = 0; y < l.height; ++y) {
      r.y = static_cast<int>(y);
      r.samples = d.rows[y];
      row(r);
    }
  } else {
    for (png_uint_32 y = 0; y < l.height; ++y) {
      png_read_row(d.png, d.one_row.data(), nullptr);
      r.y = static_cast<int>(y);
      r.samples = d.one_row.data();
      row(r);
    }
  }
  return true;
}

}  // namespace

bool is_png_file(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t sig[kSignatureBytes];
  const size_t got = std::fread(sig, 1, sizeof sig, f);
  std::fclose(f);
  return got == sizeof sig && png_sig_cmp(sig, 0, sizeof sig) == 0;
}

void read_png_rows(const std::string& name, const std::function<void(long, long)>& check,
                   const std::function<void(const PngRow&)>& row) {
  Decoder d;
  d.name = name;
  read_whole_file(d);
  if (d.file.size() < kSignatureBytes || png_sig_cmp(d.file.data(), 0, kSignatureBytes) != 0)
    bad_png(d, "no PNG signature");
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, on_error, on_warning);
  if (d.png != nullptr) d.info = png_create_info_struct(d.png);
  if (d.png == nullptr || d.info == nullptr)
    fatal(1, Stream::Err, "ERROR: Failed to allocate image memory for %s\n",
          printable(name.c_str()).c_str());

  Layout l;
  if (!read_header(d, l)) bad_png(d, d.reason);
  check(static_cast<long>(l.width), static_cast<long>(l.height));
  if (l.raw_bytes > kMostInflation * static_cast<double>(d.file.size())) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "%lux%lu pixels cannot come from a file of %zu bytes",
                  static_cast<unsigned long>(l.width), static_cast<unsigned long>(l.height),
                  d.file.size());
    bad_png(d, reason);
  }
  if (!set_layout(d, l)) bad_png(d, d.reason);
  try {
    if (l.interlaced) {
      d.pixels.resize(l.row_bytes * l.height);
      d.rows.resize(l.height);
      for (png_uint_32 y = 0; y < l.height; ++y) d.rows[y] = d.pixels.data() + l.row_bytes * y;
    } else {
      d.one_row.resize(l.row_bytes);
    }
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Err, "ERROR: Failed to allocate image memory for %s\n",
          printable(name.c_str()).c_str());
  }
  if (!read_pixels(d, l, row)) bad_png(d, d.reason);
}

std::shared_ptr<Image> read_png_image(const std::string& name) {
  std::shared_ptr<Image> image = new_image(name);
  image->image_type = 2;
  image->bytes_per_pixel = 3;
  image->row_order = 32;
  auto check = [&](long width, long height) {
    check_image_size(name, width, height);
    image->width = static_cast<uint16_t>(width);
    image->height = static_cast<uint16_t>(height);
    try {
      image->rows.resize(static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
      fatal(1, Stream::Err, "ERROR: Failed to allocate image memory for %s\n",
            printable(name.c_str()).c_str());
    }
  };
  auto row = [&](const PngRow& r) {
    std::vector<uint8_t>& out = image->rows[static_cast<size_t>(r.y)];
    try {
      out.resize(static_cast<size_t>(r.width) * 3);
    } catch (const std::bad_alloc&) {
      fatal(1, Stream::Err, "ERROR: Failed to allocate image memory for %s\n",
            printable(name.c_str()).c_str());
    }
    const int step = r.sixteen ? 2 : 1;  // the most significant byte comes first
    const uint8_t* p = r.samples;
    for (int x = 0; x < r.width; ++x, p += r.channels * step) {
      uint8_t red, green, blue;
      if (r.channels >= 3) {
        red = p[0];
        green = p[step];
        blue = p[2 * step];
      } else {
        red = green = blue = p[0];
      }
      out[3 * static_cast<size_t>(x)] = blue;
      out[3 * static_cast<size_t>(x) + 1] = green;
      out[3 * static_cast<size_t>(x) + 2] = red;
    }
  };
  read_png_rows(name, check, row);
  return image;
}

std::shared_ptr<Image> read_image_file(const std::string& name) {
  return is_png_file(name) ? read_png_image(name) : read_targa_image(name);
}

}  // namespace vx
