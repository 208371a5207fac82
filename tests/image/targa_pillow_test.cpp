// Files from the writer decoded by an independent decoder (Pillow).
#include <cstdlib>

#include "image/targa.h"
#include "targa_test_util.h"

using namespace vx;
using namespace vx::testutil;

namespace {

// Decodes with Pillow: (width, height, RGB rows from the top), or empty
// when Python or Pillow is not available.
std::vector<uint8_t> pillow_decode(const std::string& path, bool& available) {
  const std::string out = path + ".rgb";
  const std::string cmd = "/usr/bin/python3 " VEXTREL_TEST_DATA "/image/pillow_decode.py '" + path +
                          "' '" + out + "'";
  const int rc = std::system(cmd.c_str());
  available = rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) != 2 && WEXITSTATUS(rc) != 127;
  if (rc != 0) return {};
  return read_bytes(out);
}

}  // namespace

TEST(TargaPillow, EveryDepthEncodingAndRowOrder) {
  const int w = 150, h = 5;  // rows longer than one packet; runs cross rows
  auto color = [](int x, int y) {
    if ((x + 150 * y) % 300 < 170) return Vec{0.2, 0.4, 0.6};
    return Vec{(x * 7 % 256) / 256.0, (y * 50) / 256.0, ((x * y) % 256) / 256.0};
  };
  for (int bits : {16, 24, 32}) {
    for (bool rle : {false, true}) {
      for (int desc : {32, 0}) {
        SCOPED_TRACE(testing::Message() << bits << " bits rle " << rle << " desc " << desc);
        const std::string path = temp_path("p.tga");
        int ww = w, hh = h, col, row, d = desc;
        auto tw = OpenTarga(path, ww, hh, false, rle, bits, col, row, d);
        // The renderer supplies the top row first with descriptor 32 and
        // the bottom row first with 0.
        for (int i = 0; i < h; ++i) {
          const int y = desc == 32 ? i : h - 1 - i;
          for (int x = 0; x < w; ++x) TargaPutColor(*tw, color(x, y));
        }
        CloseTarga(std::move(tw));
        bool available = false;
        const auto got = pillow_decode(path, available);
        if (!available) GTEST_SKIP() << "Pillow is not available";
        ASSERT_EQ(got.size(), 4u + w * h * 3);
        EXPECT_EQ(got[0] | got[1] << 8, w);
        EXPECT_EQ(got[2] | got[3] << 8, h);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const Vec c = color(x, y);
            const uint8_t* p = got.data() + 4 + (y * w + x) * 3;
            const int expect[3] = {ColorByte(c.x), ColorByte(c.y), ColorByte(c.z)};
            for (int k = 0; k < 3; ++k) {
              if (bits == 16) {
                // Five bits per component survive.
                ASSERT_EQ(p[k] >> 3, expect[k] >> 3) << x << "," << y << " component " << k;
              } else {
                ASSERT_EQ(p[k], expect[k]) << x << "," << y << " component " << k;
              }
            }
          }
        }
      }
    }
  }
}
