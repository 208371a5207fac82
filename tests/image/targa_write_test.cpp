/*
 * Exercises the TGA writer byte by byte, comparing the files it leaves on disk with expected
 * headers, pixel data and packets. Most tests open a writer with OpenTarga, feed it colours
 * through TargaPutColor in file order, close it and read the file back. The file is read after
 * CloseTarga or the writer's destructor has run, because pixels may still be pending until then;
 * the flush tests instead measure the file while it is open. The resume tests reopen a cut or
 * hand-built file, check the position handed back through col and row, and supply the pixels from
 * there on. Fatal errors are caught as exceptions, and the global flush settings are reset around
 * each test.
 */
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "base/settings.h"
#include "image/targa.h"
#include "targa_test_util.h"

using namespace vx;
using namespace vx::testutil;

namespace {

// sizeof counts the terminating zero, which the writer also stores as the last byte of the id
// field.
constexpr size_t kIdLen = sizeof kTargaIdent;
// The pixels follow the 18-byte header and the id directly, as our files carry no colour map.
// Hand-built files with another id length or a map start their data elsewhere, so this offset does
// not hold for them.
constexpr size_t kData = 18 + kIdLen;  // offset of the first pixel in our files

// The flush settings are global, so a test that changes them would alter the buffering seen by the
// tests after it. They are cleared both before and after each test.
class TargaWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings.flush_mode = 0;
    g_settings.flush_count = 0;
  }
  void TearDown() override { SetUp(); }
};

// Writes a fresh image of colours given as byte triples.
std::vector<uint8_t> write_image(const std::string& path, int w, int h, int bits, bool rle,
                                 const std::vector<Vec>& colors, int descriptor = 32) {
  // OpenTarga takes the position by reference; starting at -1 shows that it really sets both to 0
  // for a new file.
  int col = -1, row = -1;
  auto tw = OpenTarga(path, w, h, false, rle, bits, col, row, descriptor);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(row, 0);
  for (const Vec& c : colors) TargaPutColor(*tw, c);
  // Closing writes the last pending packet and the buffered bytes, so the file must not be read
  // before this.
  CloseTarga(std::move(tw));
  return read_bytes(path);
}

// Dividing by 256 rather than 255 makes the value exact in binary, so ColorByte, which scales by
// 256 and truncates, gives the same byte back: 77 / 256.0 becomes 77 again.
Vec byte_color(int r, int g, int b) { return Vec{r / 256.0, g / 256.0, b / 256.0}; }

// Needs a file of at least kData bytes, since the range starts at that offset.
std::vector<uint8_t> data_of(const std::vector<uint8_t>& file) {
  return {file.begin() + static_cast<long>(kData), file.end()};
}

// A pattern with runs (longer than 128 too), raw stretches and runs that
// cross row ends, deterministic for a pixel index.
Vec pattern(int i) {
  // Pixels 0 to 149 form one run, which exceeds the packet limit of 128 and splits into 128 and
  // 22. In images 37 wide it also crosses four row ends.
  if (i < 150) return byte_color(10, 20, 30);
  // The blue byte changes with every index, so neighbours differ and this stretch has no runs at
  // 24 or 32 bits.
  if (i < 220) return byte_color((i * 37) & 255, (i * 11) & 255, i & 255);
  // From 220 on, three equal pixels alternate with four differing ones, for instance 224 to 226
  // equal and 227 to 230 different, which makes the encoder switch packet kinds often.
  if (i % 7 < 3) return byte_color(200, 100, 0);
  return byte_color((i * 5) & 255, 77, (i / 3) & 255);
}

}  // namespace

TEST_F(TargaWrite, HeaderAndIdentification) {
  const std::string path = temp_path("h.tga");
  auto f = write_image(path, 3, 2, 24, false, std::vector<Vec>(6), 0);
  // Six pixels of three bytes make the 18 bytes after the id.
  ASSERT_EQ(f.size(), kData + 18);
  // Byte 0 is the id length, byte 2 the image type (2 uncompressed, 10 run-length), bytes 12 to 15
  // the width and height with the low byte first, byte 16 the bits per pixel and byte 17 the
  // descriptor, passed through unchanged.
  const uint8_t expect[18] = {static_cast<uint8_t>(kIdLen), 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              3, 0, 2, 0, 24, 0};
  EXPECT_EQ(std::memcmp(f.data(), expect, 18), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 18)), kTargaIdent);
  EXPECT_EQ(f[18 + kIdLen - 1], 0);
  EXPECT_EQ(std::string(kTargaIdent).find("1.4") != std::string::npos, true);

  f = write_image(path, 300, 1, 16, true, std::vector<Vec>(300), 32);
  EXPECT_EQ(f[2], 10);
  // A width above 255 proves that both bytes are written: 300 is 1 * 256 + 44, so 44 comes first
  // and then 1.
  EXPECT_EQ(f[12], 300 & 255);
  EXPECT_EQ(f[13], 1);
  EXPECT_EQ(f[16], 16);
  EXPECT_EQ(f[17], 32);
}

TEST_F(TargaWrite, ColorConversion) {
  // Scaling by 256 gives 256 here, which no longer fits a byte and is held at 255.
  EXPECT_EQ(ColorByte(1.0), 255);
  EXPECT_EQ(ColorByte(0.5), 128);
  EXPECT_EQ(ColorByte(-0.2), 0);
  EXPECT_EQ(ColorByte(0.999), 255);
  EXPECT_EQ(ColorByte(0.0039), 0);  // 0.998 truncates to 0
  EXPECT_EQ(ColorByte(7.0), 255);
  // NaN compares false with everything, so it can slip through a plain range clamp, and converting
  // it to an integer is undefined; the result is pinned to 0.
  EXPECT_EQ(ColorByte(std::nan("")), 0);

  const std::string path = temp_path("c.tga");
  const Vec c{1.0, 0.5, -0.2};
  auto f = data_of(write_image(path, 1, 1, 24, false, {c}));
  // Pixels are stored blue, green, red, so the red value 255 comes last. At 32 bits a fourth byte
  // of 0 follows.
  EXPECT_EQ(f, (std::vector<uint8_t>{0, 128, 255}));
  f = data_of(write_image(path, 1, 1, 32, false, {c}));
  EXPECT_EQ(f, (std::vector<uint8_t>{0, 128, 255, 0}));
  f = data_of(write_image(path, 1, 1, 16, false, {c}));
  // Each channel keeps its top five bits: 255 >> 3 is 31, 128 >> 3 is 16. The value is 0x7E00,
  // stored low byte first as 0 and 126.
  const int v = 31 << 10 | 16 << 5 | 0;
  EXPECT_EQ(f, (std::vector<uint8_t>{static_cast<uint8_t>(v & 255), static_cast<uint8_t>(v >> 8)}));
}

// Packet boundaries are part of the file format.
TEST_F(TargaWrite, PacketBoundaries) {
  const std::string path = temp_path("p.tga");
  const Vec a = byte_color(1, 2, 3), b = byte_color(4, 5, 6);
  // The data field holds the expected bytes after the id. A packet header is the pixel count minus
  // one, plus 128 for a run, which stores its pixel just once.
  struct Case {
    const char* what;
    std::vector<Vec> pixels;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  // 129 is 128 + (2 - 1), a run of two; in the next case the header 1 means two raw pixels.
  cases.push_back({"two equal", {a, a}, {129, 3, 2, 1}});
  cases.push_back({"two different", {a, b}, {1, 3, 2, 1, 6, 5, 4}});
  cases.push_back({"one pixel", {a}, {0, 3, 2, 1}});
  // The first B cannot stay in the raw packet with A: once the second B arrives, A is written
  // alone and both Bs form the run.
  cases.push_back({"A B B", {a, b, b}, {0, 3, 2, 1, 129, 6, 5, 4}});
  cases.push_back({"A A B", {a, a, b}, {129, 3, 2, 1, 0, 6, 5, 4}});
  cases.push_back({"A B B A", {a, b, b, a}, {0, 3, 2, 1, 129, 6, 5, 4, 0, 3, 2, 1}});
  {
    // A packet holds at most 128 pixels, so 130 split into a full run (header 255) and a run of
    // two (header 129).
    Case c{"130 equal", std::vector<Vec>(130, a), {255, 3, 2, 1, 129, 3, 2, 1}};
    cases.push_back(c);
  }
  {
    Case c{"128 equal then other", std::vector<Vec>(128, a), {255, 3, 2, 1, 0, 6, 5, 4}};
    c.pixels.push_back(b);
    cases.push_back(c);
  }
  {
    // 129 different pixels: a raw packet of 128 and, at close, one of 1.
    Case c{"129 different", {}, {127}};
    for (int i = 0; i < 129; ++i) {
      c.pixels.push_back(byte_color(i, 0, 0));
      // The second packet's header belongs just before pixel 128, the first one that no longer
      // fits.
      if (i == 128) c.data.push_back(0);
      c.data.insert(c.data.end(), {0, 0, static_cast<uint8_t>(i)});
    }
    cases.push_back(c);
  }
  {
    // 128 different then a repeat of the last: the raw packet of 128 is
    // already written when the repeat arrives, so the repeat starts afresh.
    Case c{"128 different then repeat", {}, {127}};
    for (int i = 0; i < 128; ++i) {
      c.pixels.push_back(byte_color(i, 0, 0));
      c.data.insert(c.data.end(), {0, 0, static_cast<uint8_t>(i)});
    }
    c.pixels.push_back(byte_color(127, 0, 0));
    c.data.insert(c.data.end(), {0, 0, 0, 127});
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The image is one row as wide as the case has pixels, so no row end falls inside the data.
    auto f = data_of(write_image(path, static_cast<int>(c.pixels.size()), 1, 24, true, c.pixels));
    EXPECT_EQ(f, c.data);
  }
}

TEST_F(TargaWrite, PacketsContinueAcrossRows) {
  const std::string path = temp_path("rows.tga");
  const Vec a = byte_color(9, 9, 9);
  // Six equal pixels in three rows of two give a single packet: 133 is 128 + (6 - 1). The encoder
  // must not start a new packet at a row end.
  auto f = data_of(write_image(path, 2, 3, 16, true, std::vector<Vec>(6, a)));
  const int v = (9 >> 3) << 10 | (9 >> 3) << 5 | (9 >> 3);
  EXPECT_EQ(f, (std::vector<uint8_t>{133, static_cast<uint8_t>(v & 255), static_cast<uint8_t>(v >> 8)}));
}

TEST_F(TargaWrite, SixteenBitPixelsCompareByTheirValue) {
  // Colours that differ only below the 5-bit precision form a run.
  const std::string path = temp_path("16.tga");
  // Both 8 >> 3 and 15 >> 3 are 1, so the encoded pixels are identical although the colours are
  // not. The result is one header and one two-byte pixel.
  auto f = data_of(write_image(path, 2, 1, 16, true, {byte_color(8, 8, 8), byte_color(15, 15, 15)}));
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], 129);
}

TEST_F(TargaWrite, RoundTripThroughReader) {
  // 333 pixels reach all four branches of the pattern.
  const int w = 37, h = 9;
  std::vector<Vec> colors;
  for (int i = 0; i < w * h; ++i) colors.push_back(pattern(i));
  for (int bits : {16, 24, 32}) {
    for (bool rle : {false, true}) {
      for (int desc : {32, 0}) {
        SCOPED_TRACE(testing::Message() << bits << " bits rle " << rle << " desc " << desc);
        const std::string path = temp_path("rt.tga");
        auto f = write_image(path, w, h, bits, rle, colors, desc);
        EXPECT_EQ(f[17], desc);
        if (!rle) {
          EXPECT_EQ(f.size(), kData + static_cast<size_t>(w * h * bits / 8));
        }
        auto img = read_targa_image(path);
        ASSERT_EQ(img->width, w);
        ASSERT_EQ(img->height, h);
        ASSERT_EQ(img->bytes_per_pixel, bits / 8);
        EXPECT_EQ(img->image_type, rle ? 10 : 2);
        for (int i = 0; i < w * h; ++i) {
          // Rows are looked up in the order written for both descriptors, so the reader must
          // return them in file order and leave the orientation to the caller.
          const uint8_t* p = img->rows[i / w].data() + (i % w) * (bits / 8);
          const int r = ColorByte(colors[i].x), g = ColorByte(colors[i].y), b = ColorByte(colors[i].z);
          if (bits == 16) {
            const int v = p[0] | p[1] << 8;
            ASSERT_EQ(v, (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)) << i;
          } else {
            ASSERT_EQ(p[0], b) << i;
            ASSERT_EQ(p[1], g) << i;
            ASSERT_EQ(p[2], r) << i;
            if (bits == 32) {
              ASSERT_EQ(p[3], 0) << i;
            }
          }
        }
      }
    }
  }
}

namespace {

// Pixel index where each packet of a run-length file's data ends.
std::vector<std::pair<size_t, int>> packet_ends(const std::vector<uint8_t>& f, int bpp) {
  // Entries are in ascending order of offset, which lets the resume test take the last one that
  // fits within a cut.
  std::vector<std::pair<size_t, int>> ends;  // (byte offset after packet, pixels so far)
  size_t pos = kData;
  int count = 0;
  while (pos < f.size()) {
    const int hdr = f[pos];
    const int n = (hdr & 127) + 1;
    // A run stores one pixel whatever its length, a raw packet all n. At 24 bits, header 129
    // advances 4 bytes and header 1 advances 7.
    pos += 1 + ((hdr & 128) ? bpp : n * bpp);
    count += n;
    ends.push_back({pos, count});
  }
  return ends;
}

}  // namespace

// A file cut at any byte and resumed continues where its complete pixels
// (or packets) end, and the finished file equals an uninterrupted write.
TEST_F(TargaWrite, ResumeAfterCutAtEveryByte) {
  const int w = 13, h = 12;
  for (int bits : {16, 24, 32}) {
    for (bool rle : {false, true}) {
      for (int desc : {0}) {  // the row order only changes the header byte
        SCOPED_TRACE(testing::Message() << bits << " bits rle " << rle << " desc " << desc);
        const int bpp = bits / 8;
        const std::string full_path = temp_path("full.tga");
        std::vector<Vec> colors;
        // The 130 equal pixels become runs of 128 and 2; the other 26 use pattern indices 290 to
        // 365 in steps of 3, where neighbours always differ, and fill one raw packet.
        for (int i = 0; i < w * h; ++i) colors.push_back(pattern(i < 130 ? 0 : 150 + i * 3 % 250));
        const auto full = write_image(full_path, w, h, bits, rle, colors, desc);
        // Only meaningful for run-length files; for plain data the bytes are not packets and the
        // result stays unused.
        const auto ends = packet_ends(full, bpp);
        const std::string path = temp_path("cut.tga");
        // Every byte where packets are dense, every fifth one in plain data.
        for (size_t cut = 0; cut < full.size(); cut += (rle || cut < kData + 12) ? 1 : 5) {
          write_bytes(path, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)));
          // The size and descriptor are passed by reference and may be overwritten from the file,
          // so copies are used and compared with the originals below.
          int ww = w, hh = h, col = -1, row = -1;
          int d = desc;
          ::testing::internal::CaptureStderr();
          auto tw = OpenTarga(path, ww, hh, true, rle, bits, col, row, d);
          const std::string err = ::testing::internal::GetCapturedStderr();
          int done = 0;
          if (cut >= kData) {
            if (rle) {
              // A partly present packet is dropped whole. At 24 bits the packets end 4, 8 and 87
              // bytes into the data, so a cut 6 bytes in leaves 128 pixels done.
              for (const auto& e : ends)
                if (e.first <= cut) done = e.second;
            } else {
              // The division drops a partial pixel: 8 bytes of 24-bit data count as two pixels.
              done = static_cast<int>((cut - kData) / bpp);
            }
            EXPECT_EQ(err, "") << cut;
          } else if (cut < 18) {
            // An empty file, cut at 0, also counts as a broken header, unlike a missing one.
            EXPECT_EQ(err,
                      "\nWARNING: Restart image is broken in the header\n"
                      "         Entire image file will be rebuilt\n")
                << cut;
          } else {
            EXPECT_EQ(err,
                      "\nWARNING: Restart image is broken in the id field\n"
                      "         Entire image file will be rebuilt\n")
                << cut;
          }
          // The position names the next pixel to write: with 128 done and rows of 13, that is row
          // 9, column 11.
          ASSERT_EQ(row * w + col, done) << cut;
          ASSERT_EQ(ww, w);
          ASSERT_EQ(hh, h);
          ASSERT_EQ(d, desc);
          for (int i = done; i < w * h; ++i) TargaPutColor(*tw, colors[i]);
          CloseTarga(std::move(tw));
          // Comparing every byte shows that the incomplete tail was replaced. Run-length files
          // match too because the next pixel after a packet end starts a new packet in either
          // write.
          ASSERT_EQ(read_bytes(path), full) << cut;
        }
      }
    }
  }
}

TEST_F(TargaWrite, ResumeCompleteFile) {
  const std::string path = temp_path("done.tga");
  const auto full = write_image(path, 4, 3, 24, true, std::vector<Vec>(12, byte_color(1, 1, 1)));
  // With rle false the request disagrees with the file's type 10, but a complete file must stay
  // untouched all the same. The warning is searched for, not compared whole, as other warnings may
  // accompany it.
  for (bool rle : {true, false}) {
    int w = 4, h = 3, col = -1, row = -1, d = 32;
    ::testing::internal::CaptureStderr();
    auto tw = OpenTarga(path, w, h, true, rle, 24, col, row, d);
    const std::string err = ::testing::internal::GetCapturedStderr();
    CloseTarga(std::move(tw));
    // Completion is reported as width and height together, (4, 3), not as column 0 of the row
    // after the last.
    EXPECT_EQ(col, 4);
    EXPECT_EQ(row, 3);
    EXPECT_NE(err.find("\nWARNING: file " + path +
                       " is already complete\n         no new processing will occur\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(read_bytes(path), full);
  }
}

TEST_F(TargaWrite, ResumeAdoptsFileSettings) {
  const std::string path = temp_path("adopt.tga");
  std::vector<Vec> colors;
  for (int i = 0; i < 20; ++i) colors.push_back(pattern(150 + i));
  auto full = write_image(path, 5, 4, 32, false, colors, 0);
  // Keep 7 pixels and a half.
  full.resize(kData + 7 * 4 + 2);
  write_bytes(path, full);
  // Size, packing, depth and orientation all differ from the file, so each value read back below
  // can only have come from it.
  int w = 8, h = 8, col = -1, row = -1, d = 32;
  ::testing::internal::CaptureStderr();
  auto tw = OpenTarga(path, w, h, true, true, 16, col, row, d);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "\nWARNING: Overriding image resolution (8x8) to match original (5x4)\n"
            "\nWARNING: Overriding file type (10) to match original (2)\n"
            "\nWARNING: Overriding file orientation to match original\n"
            "\nWARNING: Overriding Bits/pixel (16) to match original (32)\n");
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(d, 0);
  // Seven complete pixels in rows of five continue at row 1, column 2; the two bytes of the eighth
  // pixel do not count.
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 2);
  EXPECT_FALSE(tw->rle);
  EXPECT_EQ(tw->bytes_per_pixel, 4);
  for (int i = 7; i < 20; ++i) TargaPutColor(*tw, colors[i]);
  CloseTarga(std::move(tw));
  // The reference goes to a second path, so that writing it cannot disturb the resumed file.
  EXPECT_EQ(read_bytes(path), write_image(temp_path("ref.tga"), 5, 4, 32, false, colors, 0));
}

TEST_F(TargaWrite, ResumeLargeUncompressedPosition) {
  // 640 x 480 holding 1000 complete pixels continues at row 1, column 360.
  const std::string path = temp_path("big.tga");
  int w = 640, h = 480, col, row, d = 32;
  {
    // This writer is not closed explicitly: the end of the block destroys it, which must bring the
    // buffered pixels to the file before it is reopened.
    auto tw = OpenTarga(path, w, h, false, false, 24, col, row, d);
    for (int i = 0; i < 1000; ++i) TargaPutColor(*tw, byte_color(i & 255, 0, 0));
  }
  auto tw = OpenTarga(path, w, h, true, false, 24, col, row, d);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 360);
}

TEST_F(TargaWrite, ResumeMissingFileStartsFresh) {
  const std::string path = temp_path("missing.tga");
  // Removes a leftover of an earlier run, which would otherwise be resumed.
  std::remove(path.c_str());
  int w = 2, h = 2, col = -1, row = -1, d = 32;
  auto tw = OpenTarga(path, w, h, true, true, 24, col, row, d);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(row, 0);
  CloseTarga(std::move(tw));
  // No pixel was put, so closing must add nothing, not even an empty packet.
  EXPECT_EQ(read_bytes(path).size(), kData);
}

TEST_F(TargaWrite, ResumeBrokenColorMapIsRebuilt) {
  const std::string path = temp_path("cmap.tga");
  // The id length stays 0, so the colour map would begin right after the header. Its 10 * 3 = 30
  // bytes are absent.
  std::vector<uint8_t> f(18, 0);
  f[2] = 2;
  f[5] = 10;  // ten colour-map entries of 24 bits, none present
  f[7] = 24;
  f[12] = 2;
  f[14] = 2;
  f[16] = 24;
  write_bytes(path, f);
  // The request differs from the 2x2 in the file, to show which size a rebuild uses.
  int w = 3, h = 1, col = -1, row = -1, d = 32;
  ::testing::internal::CaptureStderr();
  auto tw = OpenTarga(path, w, h, true, true, 24, col, row, d);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\nWARNING: Restart image broken in the color map\n"
                     "         Entire image file will be rebuilt\n"),
            std::string::npos)
      << err;
  // The rebuilt file is the image that was asked for.
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
  for (int i = 0; i < 3; ++i) TargaPutColor(*tw, byte_color(i, 0, 0));
  CloseTarga(std::move(tw));
  EXPECT_EQ(read_bytes(path), write_image(temp_path("ref.tga"), 3, 1, 24, true,
                                          {byte_color(0, 0, 0), byte_color(1, 0, 0), byte_color(2, 0, 0)}));
}

TEST_F(TargaWrite, ResumeSkipsPresentColorMap) {
  // A file with a colour map of 2 entries of 16 bits and one pixel written.
  const std::string path = temp_path("cmap2.tga");
  // Byte 1 stays 0 although a map follows: its size comes from the entry count in byte 5 and the
  // bits per entry in byte 7.
  std::vector<uint8_t> f(18, 0);
  f[0] = 3;
  f[2] = 2;
  f[5] = 2;
  f[7] = 16;
  f[12] = 2;
  f[14] = 1;
  f[16] = 24;
  f[17] = 32;
  // Three id bytes, four map bytes (2 entries of 2 bytes), then one pixel, whose data therefore
  // starts at offset 25.
  f.insert(f.end(), {'a', 'b', 0, 9, 9, 9, 9, 1, 2, 3});
  write_bytes(path, f);
  int w = 2, h = 1, col = -1, row = -1, d = 32;
  auto tw = OpenTarga(path, w, h, true, false, 24, col, row, d);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 1);
  TargaPutColor(*tw, byte_color(4, 5, 6));
  CloseTarga(std::move(tw));
  // The existing id and map are kept, and only the second pixel is appended, blue first.
  f.insert(f.end(), {6, 5, 4});
  EXPECT_EQ(read_bytes(path), f);
}

TEST_F(TargaWrite, ResumeFatalCases) {
  const std::string path = temp_path("fatal.tga");
  std::vector<uint8_t> f(18, 0);
  f[2] = 2;
  // The entry count is 0, so the depth alone is enough to be refused.
  f[7] = 40;  // colour-map entries of 40 bits
  f[12] = 1;
  f[14] = 1;
  f[16] = 24;
  f[17] = 32;
  write_bytes(path, f);
  auto r = run_fatal([&] {
    int w = 1, h = 1, col, row, d = 32;
    OpenTarga(path, w, h, true, false, 24, col, row, d);
  });
  EXPECT_TRUE(r.thrown);
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_EQ(r.err, "FATAL: Can't handle color maps with 40 bits/pixel\n");

  // An 8-bit file cannot be scanned.
  f[7] = 0;
  // Eight bits are one byte per pixel, the number that appears in the message.
  f[16] = 8;
  write_bytes(path, f);
  r = run_fatal([&] {
    int w = 1, h = 1, col, row, d = 32;
    OpenTarga(path, w, h, true, false, 24, col, row, d);
  });
  EXPECT_TRUE(r.thrown);
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("Bad pixel size 1 in get_pixel\n"), std::string::npos);

  // A depth the writer cannot encode.
  for (bool rle : {true, false}) {
    r = run_fatal([&] {
      int w = 1, h = 1, col, row, d = 32;
      // Opening and writing are both inside the call, so the test fixes the outcome but not which
      // of the two raises it.
      auto tw = OpenTarga(temp_path("8.tga"), w, h, false, rle, 8, col, row, d);
      TargaPutColor(*tw, Vec{});
    });
    EXPECT_TRUE(r.thrown);
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.err, rle ? "Bad pixel size 1 in put_buffer\n" : "Bad pixel size: 1 in put_pixel\n");
  }

  // A file that cannot be created.
  r = run_fatal([&] {
    int w = 1, h = 1, col, row, d = 32;
    OpenTarga("/nonexistent-dir/x.tga", w, h, false, false, 24, col, row, d);
  });
  EXPECT_TRUE(r.thrown);
  // Failing to create a file ends with status 1 rather than kExitUsage, with the headline on
  // stdout and the system's reason on stderr.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nFATAL: Failed to open image file\n");
  EXPECT_EQ(r.err, "/nonexistent-dir/x.tga: No such file or directory\n");
}

TEST_F(TargaWrite, ResumeOfArbitraryFilesNeverCrashes) {
  // Text, a header claiming a huge image with no data, odd depths: every
  // outcome is a return with a position inside the image or a FatalExit.
  const std::string path = temp_path("junk.tga");
  std::vector<std::vector<uint8_t>> files;
  const std::string text = "this is a plain text file and not an image at all\n";
  files.emplace_back(text.begin(), text.end());
  std::vector<uint8_t> huge(18, 0);
  huge[2] = 10;
  // Both dimensions become 65535, far more pixels than the file holds.
  huge[12] = huge[13] = huge[14] = huge[15] = 255;
  huge[16] = 24;
  files.push_back(huge);
  // One complete run of 128, then a raw header announcing 128 pixels that are not there.
  huge.insert(huge.end(), {255, 1, 2, 3, 0x7f});
  files.push_back(huge);
  for (int depth : {0, 15, 17, 25, 33, 255}) {
    std::vector<uint8_t> f = huge;
    f[16] = static_cast<uint8_t>(depth);
    files.push_back(f);
  }
  for (const auto& f : files) {
    write_bytes(path, f);
    auto r = run_fatal([&] {
      int w = 4, h = 4, col = -1, row = -1, d = 32;
      auto tw = OpenTarga(path, w, h, true, true, 24, col, row, d);
      // w and h may have been replaced by the file's values, so the bounds are checked against
      // what the call left in them. The upper limits are inclusive because a complete file reports
      // exactly those.
      EXPECT_GE(row, 0);
      EXPECT_LE(row, h);
      EXPECT_GE(col, 0);
      EXPECT_LE(col, w);
    });
    if (r.thrown) {
      EXPECT_NE(r.status, 0);
    }
  }
}

TEST_F(TargaWrite, DestructorKeepsFinishedPixels) {
  const std::string path = temp_path("raii.tga");
  try {
    int w = 10, h = 1, col, row, d = 32;
    auto tw = OpenTarga(path, w, h, false, true, 24, col, row, d);
    for (int i = 0; i < 5; ++i) TargaPutColor(*tw, byte_color(7, 7, 7));
    // Unwinding destroys the writer without CloseTarga; its pending run of five must still be
    // written, as header 132, which is 128 + (5 - 1).
    throw FatalExit{1};
  } catch (const FatalExit&) {
  }
  const auto f = read_bytes(path);
  EXPECT_EQ(data_of(f), (std::vector<uint8_t>{132, 7, 7, 7}));
}

namespace {
// Asks the system for the size, so bytes still in the writer's buffer are not counted. A missing
// file gives -1, distinct from an empty one.
off_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}
}  // namespace

TEST_F(TargaWrite, FlushEveryRowUncompressed) {
  g_settings.flush_mode = 1;
  // Four pixels are one row here, so the file must grow by 12 bytes after each row while the
  // writer is still open.
  g_settings.flush_count = 4;
  const std::string path = temp_path("flush.tga");
  int w = 4, h = 3, col, row, d = 32;
  auto tw = OpenTarga(path, w, h, false, false, 24, col, row, d);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) TargaPutColor(*tw, byte_color(x, y, 0));
    EXPECT_EQ(file_size(path), static_cast<off_t>(kData + (y + 1) * 4 * 3));
  }
}

TEST_F(TargaWrite, FlushAtPacketBoundaries) {
  g_settings.flush_mode = 2;
  g_settings.flush_count = 4;
  const std::string path = temp_path("flushrle.tga");
  int w = 4, h = 3, col, row, d = 32;
  auto tw = OpenTarga(path, w, h, false, true, 24, col, row, d);
  // Six equal pixels, then six different ones: the run of six is written
  // (and flushed) when the seventh pixel differs.
  for (int i = 0; i < 6; ++i) TargaPutColor(*tw, byte_color(1, 1, 1));
  // Six pixels exceed the flush count of 4, yet only the header and id are on disk: the run is
  // still open and its length not yet known.
  EXPECT_EQ(file_size(path), static_cast<off_t>(kData));
  TargaPutColor(*tw, byte_color(2, 2, 2));
  // The added four bytes are the run's header and its single pixel; the seventh pixel is itself
  // still pending.
  EXPECT_EQ(file_size(path), static_cast<off_t>(kData + 4));
  // Without flushing nothing reaches the file so early.
  g_settings.flush_mode = 0;
  const std::string path2 = temp_path("noflush.tga");
  auto tw2 = OpenTarga(path2, w, h, false, true, 24, col, row, d);
  for (int i = 0; i < 6; ++i) TargaPutColor(*tw2, byte_color(1, 1, 1));
  TargaPutColor(*tw2, byte_color(2, 2, 2));
  // The file exists but is empty: header, id and the finished packet are all still buffered.
  EXPECT_EQ(file_size(path2), 0);
}
