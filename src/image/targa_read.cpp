// The Targa reader for image maps (types 1, 2, 9 and 10) and the colour
// lookup into a read image.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "base/error.h"
#include "image/targa.h"

namespace vx {

namespace {

// The whole file in memory with a read position; every read is checked
// against the end.
struct Bytes {
  std::vector<uint8_t> data;
  size_t pos = 0;
  bool take(uint8_t* out, size_t n) {
    if (data.size() - pos < n) return false;
    if (n != 0) std::memcpy(out, data.data() + pos, n);
    pos += n;
    return true;
  }
  int next() { return pos < data.size() ? data[pos++] : -1; }
};

// Reads the 18-byte header, then checks the size it claims against the
// pixel limit and against the bytes the file holds, and only then reads the
// whole file: a small file claiming a huge picture is refused before
// anything is allocated for it.
void read_file(const std::string& name, Bytes& bytes) {
  const std::string shown = printable(name.c_str());
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) {
    const int err = errno;
    fatal(1, Stream::Err, "%s: %s\n", shown.c_str(), std::strerror(err));
  }
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  uint8_t h[18];
  if (std::fread(h, 1, sizeof h, f) != sizeof h)
    fatal(1, Stream::Err, "ERROR: reading first line of %s\n", shown.c_str());
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  std::rewind(f);
  const long width = h[12] | (h[13] << 8), height = h[14] | (h[15] << 8);
  const int type = h[2], bpp = h[16] / 8;
  if ((type == 1 || type == 2 || type == 9 || type == 10) && bpp > 0) {
    check_image_size(name, width, height);
    // Run-length data holds at least one packet of 128 pixels per 128
    // pixels. (Plain rows are allocated only as the data reaches them.)
    const long pixels = width * height;
    const long least = (pixels + 127) / 128 * (1 + bpp);
    const long header = 18 + h[0] + static_cast<long>(h[5] | (h[6] << 8)) * (h[7] / 8);
    if (type >= 9 && length >= header && length - header < least)
      fatal(1, Stream::Err,
            "ERROR: Premature EOF in image file %s: %ldx%ld pixels need at least %ld bytes of "
            "pixel data, the file holds %ld\n",
            shown.c_str(), width, height, least, length - header);
  }
  try {
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      bytes.data.insert(bytes.data.end(), chunk, chunk + n);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Err, "ERROR: Failed to allocate image memory for %s\n", shown.c_str());
  }
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

void check_image_size(const std::string& name, long width, long height) {
  if (width * height > kMaxImagePixels || width > 65535 || height > 65535)
    fatal(1, Stream::Err, "ERROR: Image %s is too large: %ldx%ld pixels, at most %ld\n",
          printable(name.c_str()).c_str(), width, height, kMaxImagePixels);
}

// A single byte (a depth below 16) is taken as a grey level, so that
// nothing is read past the pixel.
void decode_targa_pixel(const uint8_t* p, int n, int& r, int& g, int& b) {
  if (n >= 3) {
    b = p[0];
    g = p[1];
    r = p[2];
  } else if (n == 2) {
    r = (((p[1] >> 2) & 31) * 8) & 0xFF;
    g = (((p[1] & 3) << 6) | ((p[0] >> 5) * 8)) & 0xFF;
    b = ((p[0] & 31) * 8) & 0xFF;
  } else {
    r = g = b = n == 1 ? p[0] : 0;
  }
}

std::shared_ptr<Image> new_image(const std::string& name) {
  std::shared_ptr<Image> image;
  try {
    image = std::make_shared<Image>();
    image->name = name;
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Out, "Failed to allocate picture data\n");
  }
  return image;
}

std::shared_ptr<Image> read_targa_image(const std::string& name) {
  std::shared_ptr<Image> image = new_image(name);

  const std::string shown = printable(name.c_str());
  const char* file = shown.c_str();
  Bytes in;
  read_file(name, in);
  uint8_t h[18];
  if (!in.take(h, sizeof h))
    fatal(1, Stream::Err, "ERROR: reading first line of %s\n", file);

  const int type = h[2];
  if (type == 9 || type == 10)
    image->rle = 1;
  else if (type == 1 || type == 2)
    image->rle = 0;
  else
    fatal(1, Stream::Err, "ERROR: Unsupported Targa type: %d in %s\n", type, file);

  if (h[0] != 0) {
    if (in.data.size() - in.pos < h[0])
      fatal(1, Stream::Err, "ERROR: reading identification field of %s\n", file);
    in.pos += h[0];
  }

  image->state = 0;
  image->image_type = static_cast<int16_t>(type);
  image->descriptor = h[17];
  image->bytes_per_pixel = static_cast<int16_t>(h[16] / 8);
  image->width = get16(h + 12);
  image->height = get16(h + 14);
  image->row_order = 32;
  image->cmap_length = get16(h + 5);
  image->cmap_entry_bytes = static_cast<int16_t>(h[7] / 8);

  if (image->cmap_length != 0) {
    const size_t size = static_cast<size_t>(image->cmap_length) * image->cmap_entry_bytes;
    try {
      image->cmap.resize(size);
    } catch (const std::bad_alloc&) {
      fatal(1, Stream::Err, "ERROR: Failed to allocate memory for color map of %s\n", file);
    }
    if (!in.take(image->cmap.data(), size))
      fatal(1, Stream::Err, "ERROR: Premature EOF in image file %s color map\n", file);
  }

  // A depth below 8 bits gives pixels of no bytes at all: there is nothing
  // to read or look up, so such a file is refused like an unknown type.
  if (image->bytes_per_pixel == 0)
    fatal(1, Stream::Err, "ERROR: Unsupported pixel depth %d in %s\n", h[16], file);
  const int bpp = image->bytes_per_pixel;
  const int width = image->width, height = image->height;
  const size_t row_bytes = static_cast<size_t>(width) * bpp;
  try {
    image->rows.resize(height);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Err, "ERROR: Failed to allocate image memory for %s\n", file);
  }
  // Rows are allocated as the pixel data reaches them, so a short file
  // claiming a huge resolution fails at its end rather than by exhausting
  // memory first.
  auto open_row = [&](int r) {
    try {
      image->rows[r].resize(row_bytes);
    } catch (const std::bad_alloc&) {
      fatal(1, Stream::Err, "ERROR: Failed to allocate image memory for %s\n", file);
    }
  };

  if (width != 0 && height != 0) {
    if (image->rle == 0) {
      for (int r = 0; r < height; ++r) {
        if (in.data.size() - in.pos < row_bytes)
          fatal(1, Stream::Err, "ERROR: Premature EOF in image file %s\n", file);
        open_row(r);
        in.take(image->rows[r].data(), row_bytes);
      }
    } else {
      int r = 0, k = 0;
      uint8_t pixel[32];
      open_row(0);
      // Stores one pixel at (r, k) and advances; pixels past the last one
      // are not stored.
      auto store = [&]() {
        if (r >= height) return;
        std::memcpy(image->rows[r].data() + static_cast<size_t>(k) * bpp, pixel, bpp);
        if (++k == width) {
          k = 0;
          if (++r < height) open_row(r);
        }
      };
      while (r < height) {
        const int header = in.next();
        if (header < 0) fatal(1, Stream::Err, "ERROR: Premature EOF in image file %s(1)\n", file);
        const int n = header & 127;
        if (header & 128) {
          if (!in.take(pixel, bpp)) fatal(1, Stream::Err, "ERROR: Premature EOF in image file %s(2)\n", file);
          for (int i = 0; i <= n; ++i) store();
        } else {
          for (int i = 0; i <= n; ++i) {
            if (!in.take(pixel, bpp))
              fatal(1, Stream::Err, "ERROR: Premature EOF in image file %s(3)\n", file);
            store();
          }
        }
      }
    }
  }
  return image;
}

int lookup_image_color(const Image& image, double u, double v, bool tile, Vec& color) {
  color = Vec{0, 0, 0};
  double c[2] = {u, v};
  for (double& x : c) {
    if (!std::isfinite(x)) return 0;
    if (x < 0 || x > 1) {
      if (!tile) return 0;
      x = x >= 0 ? std::fmod(x, 1.0) : 1.0 - std::fmod(-x, 1.0);
    }
  }
  const int width = image.width, height = image.height;
  // An image without pixels has no colour to give.
  if (width == 0 || height == 0 || image.rows.size() < static_cast<size_t>(height)) return 0;
  int x = static_cast<int>(c[0] * width);
  if (x >= width) x = width - 1;
  int y = static_cast<int>(c[1] * height);
  if (image.row_order == 0) y = height - y;
  if (y >= height) y = height - 1;
  if (x < 0) x = 0;
  if (y < 0) y = 0;

  const int bpp = image.bytes_per_pixel;
  const std::vector<uint8_t>& row = image.rows[y];
  if (row.size() < static_cast<size_t>(width) * bpp) return 0;
  const uint8_t* p = row.data() + static_cast<size_t>(x) * bpp;
  int r, g, b;
  if (image.image_type == 1 || image.image_type == 9) {
    unsigned index = 0;
    for (int i = 0; i < bpp; ++i) index = (index << 8) | p[i];
    if (bpp > 4 || index >= image.cmap_length)
      fatal(1, Stream::Err, "Bad index: %d in lookup_image_color of %s\n", static_cast<int>(index),
            printable(image.name.c_str()).c_str());
    const int n = image.cmap_entry_bytes;
    if (image.cmap.size() < static_cast<size_t>(index + 1) * n) return 0;
    decode_targa_pixel(image.cmap.data() + static_cast<size_t>(index) * n, n, r, g, b);
  } else if (image.image_type == 2 || image.image_type == 10) {
    decode_targa_pixel(p, bpp, r, g, b);
  } else {
    fatal(1, Stream::Err, "Bad image type in lookup_image_color of %s\n",
          printable(image.name.c_str()).c_str());
  }
  color = Vec{r / 255.0, g / 255.0, b / 255.0};
  return 1;
}

}  // namespace vx
