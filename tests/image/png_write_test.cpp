// PNG pictures written from Targa work files, read back through libpng.
#include "image/png_write.h"

#include <png.h>

#include <cstdio>
#include <filesystem>

#include "image/targa.h"
#include "targa_test_util.h"

using namespace vx;
using namespace vx::testutil;

namespace {

// Writes a Targa file of w x h pixels through the writer; the colour of
// the pixel in picture row y (0 at the top) is color(x, y).
template <class F>
void write_targa(const std::string& path, int w, int h, int bits, bool rle, int descriptor,
                 F color) {
  int ww = w, hh = h, col = 0, row = 0, d = descriptor;
  auto tw = OpenTarga(path, ww, hh, false, rle, bits, col, row, d);
  for (int i = 0; i < h; ++i) {
    const int y = descriptor & 32 ? i : h - 1 - i;
    for (int x = 0; x < w; ++x) TargaPutColor(*tw, color(x, y));
  }
  CloseTarga(std::move(tw));
}

// The PNG as RGBA bytes, rows top first; the format is checked on the way.
std::vector<uint8_t> read_png(const std::string& path, int w, int h, bool alpha) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
  EXPECT_EQ(image.width, static_cast<png_uint_32>(w));
  EXPECT_EQ(image.height, static_cast<png_uint_32>(h));
  EXPECT_EQ((image.format & PNG_FORMAT_FLAG_ALPHA) != 0, alpha);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  return pixels;
}

Vec pattern(int x, int y) { return Vec{x / 8.0, y / 4.0, (x * y % 5) / 5.0}; }

}  // namespace

TEST(PngWrite, PngNames) {
  for (const char* name : {"a.png", "A.PNG", "x.Png", ".png", "dir.tga/b.png"})
    EXPECT_TRUE(is_png_name(name)) << name;
  for (const char* name : {"a.tga", "png", "a.png.tga", "apng", "a.pn", ""})
    EXPECT_FALSE(is_png_name(name)) << name;
  EXPECT_EQ(png_work_name("out.png"), "out.png.tga");
}

// Every depth and row order gives the same picture; 16-bit work files keep
// their five bits per colour, 32-bit ones give opaque RGBA.
TEST(PngWrite, DepthsAndRowOrders) {
  const int w = 7, h = 4;
  for (int bits : {16, 24, 32}) {
    for (int descriptor : {32, 0}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, descriptor " << descriptor);
      const std::string tga = temp_path("p.tga"), png = temp_path("p.png");
      write_targa(tga, w, h, bits, true, descriptor, pattern);
      write_png_from_targa(tga, png);
      const auto got = read_png(png, w, h, bits == 32);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const Vec c = pattern(x, y);
          int want[3] = {ColorByte(c.x), ColorByte(c.y), ColorByte(c.z)};
          if (bits == 16)
            for (int& v : want) v = v >> 3 << 3;
          const uint8_t* p = got.data() + (static_cast<size_t>(y) * w + x) * 4;
          EXPECT_EQ(p[0], want[0]) << x << "," << y;
          EXPECT_EQ(p[1], want[1]) << x << "," << y;
          EXPECT_EQ(p[2], want[2]) << x << "," << y;
          EXPECT_EQ(p[3], 255);
        }
      }
    }
  }
}

// A finished PNG picture replaces its work file; an unfinished one stays.
TEST(PngWrite, CloseWritesThePngOnlyWhenComplete) {
  const std::string png = temp_path("c.png"), work = png_work_name(png);
  std::filesystem::remove(png);
  int w = 3, h = 2, col = 0, row = 0, d = 32;
  auto tw = OpenTarga(png, w, h, false, false, 16, col, row, d);
  EXPECT_EQ(tw->name, work);
  EXPECT_EQ(tw->bytes_per_pixel, 3);
  for (int i = 0; i < 5; ++i) TargaPutColor(*tw, Vec{1, 0, 0});
  CloseTarga(std::move(tw));
  EXPECT_FALSE(std::filesystem::exists(png));
  ASSERT_TRUE(std::filesystem::exists(work));
  tw = OpenTarga(png, w, h, true, false, 16, col, row, d);
  EXPECT_EQ(row * w + col, 5);
  TargaPutColor(*tw, Vec{0, 0, 1});
  CloseTarga(std::move(tw));
  EXPECT_FALSE(std::filesystem::exists(work));
  const auto got = read_png(png, 3, 2, false);
  EXPECT_EQ(got[0], 255);
  EXPECT_EQ(got[5 * 4 + 2], 255);
  EXPECT_EQ(got[5 * 4 + 0], 0);
}

TEST(PngWrite, ColourMappedWorkFileIsRefused) {
  const std::string tga = temp_path("m.tga");
  // Type 1 with one colour-map entry of 24 bits, one pixel of 8 bits: the
  // header, the entry (blue, green, red) and the pixel's index.
  const std::vector<uint8_t> bytes = {0, 1, 1, 0, 0, 1, 0, 24, 0,  0,  0,
                                      0, 1, 0, 1, 0, 8, 0, 10, 20, 30, 0};
  write_bytes(tga, bytes);
  const FatalResult r = run_fatal([&] { write_png_from_targa(tga, temp_path("m.png")); });
  EXPECT_TRUE(r.thrown);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "FATAL: Cannot write " + temp_path("m.png") + " from " + tga +
                       ": a Targa image of type 1\n");
  EXPECT_FALSE(std::filesystem::exists(temp_path("m.png")));
}
