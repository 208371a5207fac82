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

// Encodes the rows into the open file. No object with a destructor lives
// in this function: libpng leaves it by longjmp on an error.
bool encode_png(std::FILE* file, int width, int height, int channels, png_bytep* rows,
                PngFailure& failure) {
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
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>("Software");
  text.text = const_cast<png_charp>(kTargaIdent);
  png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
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
  const std::shared_ptr<Image> image = read_targa_image(targa_name);
  if (image->image_type != 2 && image->image_type != 10)
    fatal(1, Stream::Err, "FATAL: Cannot write %s from %s: a Targa image of type %d\n",
          png_name.c_str(), targa_name.c_str(), image->image_type);
  const int width = image->width, height = image->height;
  const int bpp = image->bytes_per_pixel;
  const int channels = bpp == 4 ? 4 : 3;
  const bool top_first = (image->descriptor & 32) != 0;

  // The pixels in PNG order: rows top first, red, green, blue (and alpha).
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  try {
    pixels.resize(static_cast<size_t>(width) * height * channels);
    rows.resize(height);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Err, "FATAL: Failed to allocate memory for the PNG image %s\n",
          png_name.c_str());
  }
  for (int y = 0; y < height; ++y) {
    const std::vector<uint8_t>& in = image->rows[top_first ? y : height - 1 - y];
    uint8_t* out = pixels.data() + static_cast<size_t>(y) * width * channels;
    rows[y] = out;
    for (int x = 0; x < width; ++x, out += channels) {
      int r, g, b;
      decode_targa_pixel(in.data() + static_cast<size_t>(x) * bpp, bpp, r, g, b);
      out[0] = static_cast<uint8_t>(r);
      out[1] = static_cast<uint8_t>(g);
      out[2] = static_cast<uint8_t>(b);
      if (channels == 4) out[3] = 255;
    }
  }

  std::FILE* file = std::fopen(png_name.c_str(), "wb");
  if (file == nullptr) {
    const int err = errno;
    warning(Stream::Out, "\nFATAL: Failed to open image file\n");
    fatal(1, Stream::Err, "%s: %s\n", png_name.c_str(), std::strerror(err));
  }
  PngFailure failure;
  bool ok = encode_png(file, width, height, channels, rows.data(), failure);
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
