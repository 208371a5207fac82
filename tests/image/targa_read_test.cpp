/*
 * Builds small Targa files byte by byte, reads them with the image reader and checks the stored
 * rows, the looked-up colours and the exact error text. A test sets a few header fields, turns
 * them into bytes, appends colour map and pixel data, and passes the result through a temporary
 * file to the reader. Failing input goes through a wrapper that captures the exit status and the
 * printed message. Stored rows keep the byte order of the file, blue first, while a lookup returns
 * red, green and blue divided by 255. The last test applies random edits to valid files and checks
 * what must hold for whatever still loads.
 */
#include <cmath>
#include <functional>

#include "image/targa.h"
#include "targa_test_util.h"

using namespace vx;
using namespace vx::testutil;

namespace {

// The defaults describe an uncompressed 2 x 2 picture of 24 bits without identification field or
// colour map, so it needs 12 bytes of pixel data. A test sets only the fields it is about.
struct Header {
  int id_len = 0, cmap_type = 0, type = 2, cmap_len = 0, cmap_bits = 0;
  int width = 2, height = 2, depth = 24, desc = 32;
};

// Two-byte fields are stored low byte first: a width of 4097 becomes 1 and 16. Bytes not assigned
// here stay 0. The identification field follows the 18 header bytes directly, so data appended by
// the caller starts at offset 18 + id_len.
std::vector<uint8_t> header_bytes(const Header& h) {
  std::vector<uint8_t> f(18, 0);
  f[0] = static_cast<uint8_t>(h.id_len);
  f[1] = static_cast<uint8_t>(h.cmap_type);
  f[2] = static_cast<uint8_t>(h.type);
  f[5] = static_cast<uint8_t>(h.cmap_len & 255);
  f[6] = static_cast<uint8_t>(h.cmap_len >> 8);
  f[7] = static_cast<uint8_t>(h.cmap_bits);
  f[12] = static_cast<uint8_t>(h.width & 255);
  f[13] = static_cast<uint8_t>(h.width >> 8);
  f[14] = static_cast<uint8_t>(h.height & 255);
  f[15] = static_cast<uint8_t>(h.height >> 8);
  f[16] = static_cast<uint8_t>(h.depth);
  f[17] = static_cast<uint8_t>(h.desc);
  for (int i = 0; i < h.id_len; ++i) f.push_back(static_cast<uint8_t>('A' + i % 26));
  return f;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads within one test share one path, and a later call overwrites the file of an earlier one.
// Expected messages must therefore name temp_path("in.tga") of the same test.
std::shared_ptr<Image> read(const std::vector<uint8_t>& bytes) {
  const std::string path = temp_path("in.tga");
  write_bytes(path, bytes);
  return read_targa_image(path);
}

FatalResult read_fatal(const std::vector<uint8_t>& bytes) {
  return run_fatal([&] { read(bytes); });
}

}  // namespace

TEST(TargaRead, Uncompressed24BitRowsInFileOrder) {
  const std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto img = read(cat(header_bytes({}), px));
  EXPECT_EQ(img->width, 2);
  EXPECT_EQ(img->height, 2);
  EXPECT_EQ(img->bytes_per_pixel, 3);
  EXPECT_EQ(img->rle, 0);
  EXPECT_EQ(img->row_order, 32);
  EXPECT_EQ(img->state, 0);
  EXPECT_EQ(img->image_type, 2);
  ASSERT_EQ(img->rows.size(), 2u);
  EXPECT_EQ(img->rows[0], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(img->rows[1], (std::vector<uint8_t>{7, 8, 9, 10, 11, 12}));
  EXPECT_TRUE(img->cmap.empty());
}

TEST(TargaRead, DescriptorDoesNotChangeRows) {
  const std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Header h;
  h.desc = 0;
  auto bottom = read(cat(header_bytes(h), px));
  auto top = read(cat(header_bytes({}), px));
  EXPECT_EQ(bottom->rows, top->rows);
  // The descriptor in the file was 0, yet the image reports 32, the same as for the other file.
  EXPECT_EQ(bottom->row_order, 32);
}

TEST(TargaRead, RunPacketAcrossRows) {
  Header h;
  h.type = 10;
  // The high bit of a packet byte marks a run and the low seven bits hold the count less one. 0x83
  // is thus a run of 4 pixels, which fills both rows of two.
  auto img = read(cat(header_bytes(h), {0x83, 7, 8, 9}));
  EXPECT_EQ(img->rle, 1);
  EXPECT_EQ(img->rows[0], (std::vector<uint8_t>{7, 8, 9, 7, 8, 9}));
  EXPECT_EQ(img->rows[1], img->rows[0]);
}

TEST(TargaRead, RawAndRunPacketsMixed) {
  Header h;
  h.type = 10;
  h.width = 3;
  h.height = 1;
  h.depth = 16;
  // At 16 bits a pixel takes two bytes: 0x00 is a raw packet of one pixel (1, 2), and 0x81 repeats
  // (3, 4) twice.
  auto img = read(cat(header_bytes(h), {0x00, 1, 2, 0x81, 3, 4}));
  EXPECT_EQ(img->rows[0], (std::vector<uint8_t>{1, 2, 3, 4, 3, 4}));
}

TEST(TargaRead, PacketPastLastPixelIsNotStored) {
  Header h;
  h.type = 10;
  h.width = 2;
  h.height = 1;
  // A run of 128 and a raw packet of 3 for a 2-pixel image.
  auto img = read(cat(header_bytes(h), {0xFF, 1, 2, 3}));
  ASSERT_EQ(img->rows.size(), 1u);
  EXPECT_EQ(img->rows[0], (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));
  img = read(cat(header_bytes(h), {0x02, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
  EXPECT_EQ(img->rows[0], (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));
}

TEST(TargaRead, DepthGivesBytesPerPixel) {
  // Depth is divided by 8 and rounded down, so 15 bits give one byte.
  for (auto [depth, bpp] : std::vector<std::pair<int, int>>{{15, 1}, {16, 2}, {24, 3}, {32, 4}}) {
    Header h;
    h.depth = depth;
    h.width = 1;
    h.height = 1;
    // Four bytes suffice for the deepest pixel. At smaller depths the rest is left over after the
    // last pixel, which must not be an error.
    auto img = read(cat(header_bytes(h), {9, 9, 9, 9}));
    EXPECT_EQ(img->bytes_per_pixel, bpp) << depth;
    EXPECT_EQ(img->rows[0].size(), static_cast<size_t>(bpp));
  }
}

TEST(TargaRead, LongIdentificationFieldIsSkipped) {
  Header h;
  // 255 is the largest length the one-byte field can hold; the pixel starts at offset 18 + 255 =
  // 273.
  h.id_len = 255;
  h.width = 1;
  h.height = 1;
  auto img = read(cat(header_bytes(h), {5, 6, 7}));
  EXPECT_EQ(img->rows[0], (std::vector<uint8_t>{5, 6, 7}));
}

TEST(TargaRead, ColorMappedImage) {
  Header h;
  h.type = 1;
  h.cmap_type = 1;
  h.cmap_len = 3;
  h.cmap_bits = 24;
  h.depth = 8;
  h.width = 3;
  h.height = 1;
  auto img = read(cat(header_bytes(h), {10, 20, 30, 40, 50, 60, 70, 80, 90, 2, 0, 1}));
  EXPECT_EQ(img->cmap_length, 3);
  EXPECT_EQ(img->cmap_entry_bytes, 3);
  EXPECT_EQ(img->cmap.size(), 9u);
  Vec c;
  // Column 0 holds index 2, whose entry is stored as 70, 80, 90 in blue, green, red order, so red
  // comes out as 90.
  EXPECT_EQ(lookup_image_color(*img, 0.1, 0.5, false, c), 1);
  EXPECT_EQ(c, (Vec{90 / 255.0, 80 / 255.0, 70 / 255.0}));
  EXPECT_EQ(lookup_image_color(*img, 0.5, 0.5, false, c), 1);
  EXPECT_EQ(c, (Vec{30 / 255.0, 20 / 255.0, 10 / 255.0}));

  // An index beyond the colour map is fatal.
  auto bad = read(cat(header_bytes(h), {10, 20, 30, 40, 50, 60, 70, 80, 90, 3, 0, 1}));
  // Reading the file with index 3 succeeded above; the index is only checked against the three
  // entries when a lookup reaches that pixel.
  auto r = run_fatal([&] { lookup_image_color(*bad, 0.0, 0.0, false, c); });
  EXPECT_TRUE(r.thrown);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Bad index: 3 in lookup_image_color of " + temp_path("in.tga") + "\n");
}

TEST(TargaRead, ColorMappedRunLengthSixteenBitEntries) {
  Header h;
  h.type = 9;
  h.cmap_len = 2;
  h.cmap_bits = 16;
  h.depth = 8;
  h.width = 2;
  h.height = 1;
  // Entry 1 is pure red in 5-5-5: 31 << 10.
  const int red = 31 << 10;
  // cmap_type stays 0 here, so the colour map has to be found from the image type and its length.
  // After the two entries, 0x81 with index 1 is a run covering both pixels.
  auto img = read(cat(header_bytes(h), {0, 0, static_cast<uint8_t>(red & 255),
                                        static_cast<uint8_t>(red >> 8), 0x81, 1}));
  Vec c;
  EXPECT_EQ(lookup_image_color(*img, 0.9, 0.0, false, c), 1);
  // Five-bit components are shifted up by three without filling the low bits, so full red is 31 *
  // 8 = 248 and not 255.
  EXPECT_EQ(c, (Vec{248 / 255.0, 0, 0}));
}

TEST(TargaRead, SixteenBitDecoding) {
  Header h;
  h.depth = 16;
  h.width = 1;
  h.height = 1;
  // Red is in the top five bits, then green, then blue: 3, 17 and 9 times 8 give 24, 136 and 72.
  const int v = 3 << 10 | 17 << 5 | 9;
  auto img = read(cat(header_bytes(h), {static_cast<uint8_t>(v & 255), static_cast<uint8_t>(v >> 8)}));
  Vec c;
  ASSERT_EQ(lookup_image_color(*img, 0.5, 0.5, false, c), 1);
  EXPECT_EQ(c, (Vec{24 / 255.0, 136 / 255.0, 72 / 255.0}));
}

TEST(TargaRead, LookupCoordinatesAndTiling) {
  // 4 x 2 image whose pixel bytes identify the column and row.
  Header h;
  h.width = 4;
  h.height = 2;
  std::vector<uint8_t> px;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) px.insert(px.end(), {0, static_cast<uint8_t>(y), static_cast<uint8_t>(x)});
  auto img = read(cat(header_bytes(h), px));
  struct Case {
    double u, v;
    bool tile;
    int ret, x, y;
  };
  // The expected column is u times the width rounded down, with 1.0 held at the last column: 0.3 *
  // 4 = 1.2 gives column 1. With tiling, -0.25 wraps to 0.75 and gives column 3. A negative whole
  // number such as -2.0 lands on the last column, not the first.
  const Case cases[] = {
      {0.0, 0.0, false, 1, 0, 0},   {1.0, 1.0, false, 1, 3, 1},  {0.3, 0.6, false, 1, 1, 1},
      {-0.25, 0.0, false, 0, 0, 0}, {-0.25, 0.0, true, 1, 3, 0}, {1.25, 0.2, true, 1, 1, 0},
      {0.5, 1.5, false, 0, 0, 0},   {0.5, 1.5, true, 1, 2, 1},   {-2.0, 0.0, true, 1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.u << ", " << c.v << " tile " << c.tile);
    // The nonzero start value shows that a lookup returning 0 still sets the colour to black.
    Vec col{9, 9, 9};
    EXPECT_EQ(lookup_image_color(*img, c.u, c.v, c.tile, col), c.ret);
    if (c.ret == 1) {
      EXPECT_EQ(col, (Vec{c.x / 255.0, c.y / 255.0, 0}));
    } else {
      EXPECT_EQ(col, (Vec{0, 0, 0}));
    }
  }
  Vec col;
  EXPECT_EQ(lookup_image_color(*img, std::nan(""), 0.5, true, col), 0);
  EXPECT_EQ(lookup_image_color(*img, 0.5, INFINITY, true, col), 0);
}

TEST(TargaRead, EmptyImageHasNoColor) {
  Header h;
  h.width = 0;
  h.height = 5;
  h.type = 10;
  // With a width of 0 there are no pixels to fill, so a run-length file without a single packet is
  // read without an end-of-file error.
  auto img = read(header_bytes(h));
  Vec c{1, 1, 1};
  EXPECT_EQ(lookup_image_color(*img, 0.5, 0.5, false, c), 0);
  EXPECT_EQ(c, (Vec{0, 0, 0}));
}

TEST(TargaRead, Errors) {
  Header h10;
  h10.type = 10;
  Header cm;
  cm.type = 1;
  cm.cmap_len = 4;
  cm.cmap_bits = 24;
  Header id;
  id.id_len = 10;
  Header wide;  // one column past 4096 x 4096
  wide.width = 4097;
  wide.height = 4096;
  // A packet covers at most 128 pixels in 4 bytes, so 1000000 pixels need 7813 packets, or 31252
  // bytes. The file holds 8 and is refused on that count.
  Header claim;  // a million run-length pixels in two packets
  claim.type = 10;
  claim.width = claim.height = 1000;
  Header shallow;  // 7 bits: pixels of no bytes
  shallow.type = 10;
  shallow.depth = 7;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string err;
  };
  auto type = [](int t) {
    Header h;
    h.type = t;
    return header_bytes(h);
  };
  auto hid = header_bytes(id);
  hid.resize(18 + 5);
  auto hcm = cat(header_bytes(cm), {1, 2, 3, 4, 5});
  // In the texts % stands for the file's path. The suffixes tell where run-length data ended: (1)
  // before a packet byte, (2) inside the pixel of a run, (3) inside a raw packet.
  const std::vector<Case> cases = {
      {"empty file", {}, "ERROR: reading first line of %\n"},
      {"short header", {0, 0, 2, 0, 0}, "ERROR: reading first line of %\n"},
      {"grey", type(3), "ERROR: Unsupported Targa type: 3 in %\n"},
      {"grey rle", type(11), "ERROR: Unsupported Targa type: 11 in %\n"},
      {"zero type", type(0), "ERROR: Unsupported Targa type: 0 in %\n"},
      {"short id", hid, "ERROR: reading identification field of %\n"},
      {"short colour map", hcm, "ERROR: Premature EOF in image file % color map\n"},
      {"short pixels", cat(header_bytes({}), {1, 2, 3, 4, 5, 6, 7}), "ERROR: Premature EOF in image file %\n"},
      {"no packet", cat(header_bytes(h10), {0x81, 1, 2, 3}), "ERROR: Premature EOF in image file %(1)\n"},
      {"short run", cat(header_bytes(h10), {0x80, 1, 2, 3, 0x82, 1, 2}), "ERROR: Premature EOF in image file %(2)\n"},
      {"short raw", cat(header_bytes(h10), {0x03, 1, 2, 3, 4, 5, 6, 7}),
       "ERROR: Premature EOF in image file %(3)\n"},
      {"past the pixel limit", header_bytes(wide),
       "ERROR: Image % is too large: 4097x4096 pixels, at most 16777216\n"},
      {"run-length claim beyond the data", cat(header_bytes(claim), {0xFF, 1, 2, 3, 0xFF, 1, 2, 3}),
       "ERROR: Premature EOF in image file %: 1000x1000 pixels need at least 31252 bytes of pixel "
       "data, the file holds 8\n"},
      {"depth below 8", cat(header_bytes(shallow), {0x81, 0x81}),
       "ERROR: Unsupported pixel depth 7 in %\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_fatal(c.bytes);
    EXPECT_TRUE(r.thrown);
    EXPECT_EQ(r.status, 1);
    std::string expect = c.err;
    // The path contains the process id and the test name, so it can only be filled in at run time.
    const auto pct = expect.find('%');
    if (pct != std::string::npos) expect.replace(pct, 1, temp_path("in.tga"));
    EXPECT_EQ(r.err, expect);
  }
}

TEST(TargaRead, MissingFile) {
  const std::string path = temp_path("none.tga");
  std::remove(path.c_str());
  auto r = run_fatal([&] { read_targa_image(path); });
  EXPECT_TRUE(r.thrown);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, path + ": No such file or directory\n");
}

TEST(TargaRead, HugeClaimInShortFileFailsQuickly) {
  // 65535 x 65535 at 32 bits with almost no data: the read ends at the end of
  // the data without reserving the whole image first.
  for (int type : {2, 10}) {
    // The claim is about 17 GB of pixels and is also past the pixel limit, so only the status is
    // compared, not the message.
    Header h;
    h.type = type;
    h.width = h.height = 65535;
    h.depth = 32;
    auto r = read_fatal(cat(header_bytes(h), {0xFF, 1, 2, 3, 4}));
    EXPECT_TRUE(r.thrown);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(TargaRead, PictureAtThePixelLimitIsRead) {
  // 4096 x 4096 in the fewest run-length packets that cover it.
  Header h;
  h.type = 10;
  h.width = h.height = 4096;
  std::vector<uint8_t> bytes = header_bytes(h);
  // 131072 packets of 128 pixels make exactly 16777216, the largest count accepted; one more
  // column is refused in the Errors test.
  for (int i = 0; i < 4096 * 4096 / 128; ++i) bytes.insert(bytes.end(), {0xFF, 10, 20, 30});
  auto img = read(bytes);
  ASSERT_EQ(img->rows.size(), 4096u);
  Vec c;
  ASSERT_EQ(lookup_image_color(*img, 0.99, 0.99, false, c), 1);
  EXPECT_EQ(c, (Vec{30 / 255.0, 20 / 255.0, 10 / 255.0}));
}

TEST(TargaRead, WriterOutputReadsBack) {
  const std::string path = temp_path("w.tga");
  int w = 3, h = 2, col, row, d = 0;
  {
    // The writer is destroyed at the end of this block, before the file is read; the read depends
    // on the data having reached the file by then.
    auto tw = OpenTarga(path, w, h, false, true, 32, col, row, d);
    for (int i = 0; i < 6; ++i) TargaPutColor(*tw, Vec{i / 8.0, 0.5, 1.0});
  }
  auto img = read_targa_image(path);
  Vec c;
  // Column 1 of the first stored row is the pixel written with i = 1: 1 / 8 becomes byte 32, 0.5
  // becomes 128 and 1.0 becomes 255.
  ASSERT_EQ(lookup_image_color(*img, 0.5, 0.0, false, c), 1);
  EXPECT_EQ(c, (Vec{32 / 255.0, 128 / 255.0, 1.0}));
}

TEST(TargaRead, MutatedFilesNeverReadOutOfBounds) {
  // Fixed-seed mutations of small valid files of every type: each read
  // either gives an image whose rows hold exactly width x bytes per pixel
  // or ends with FatalExit of status 1; lookups stay inside the image.
  std::vector<std::vector<uint8_t>> seeds;
  {
    Header h;
    h.width = 3;
    h.height = 2;
    seeds.push_back(cat(header_bytes(h), std::vector<uint8_t>(18, 7)));
    h.type = 10;
    seeds.push_back(cat(header_bytes(h), {0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 1, 1, 1}));
    h.type = 9;
    h.cmap_len = 2;
    h.cmap_bits = 24;
    h.depth = 8;
    seeds.push_back(cat(header_bytes(h), {1, 2, 3, 4, 5, 6, 0x85, 1}));
    h.type = 1;
    seeds.push_back(cat(header_bytes(h), {1, 2, 3, 4, 5, 6, 0, 1, 0, 1, 1, 0}));
  }
  // The generator is a fixed sequence in unsigned arithmetic, which wraps by definition, so a
  // failing round can be repeated. Values run from 0 to 32767.
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7fff;
  };
  int images = 0, errors = 0;
  // The messages of the failing reads are captured once for the whole run.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto status_of = [](const std::function<void()>& fn) {
    try {
      fn();
    } catch (const FatalExit& e) {
      return e.status;
    }
    return 0;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> f = seeds[round % seeds.size()];
    const int edits = 1 + next() % 4;
    for (int e = 0; e < edits; ++e) {
      switch (next() % 3) {
        case 0:
          f[next() % f.size()] = static_cast<uint8_t>(next());
          break;
        case 1:
          f.resize(next() % (f.size() + 1));
          // At least one byte must remain, because later edits take an offset modulo f.size().
          if (f.empty()) f.push_back(0);
          break;
        // The offsets are those of the identification length, image type, colour map length and
        // entry bits, width, height and depth, low bytes where a field has two. The modulo keeps
        // them inside a file already cut short.
        default:
          // Header fields that size the reads.
          f[std::vector<size_t>{0, 2, 5, 7, 12, 14, 16}[next() % 7] % f.size()] =
              static_cast<uint8_t>(next());
          break;
      }
    }
    std::shared_ptr<Image> img;
    const int status = status_of([&] { img = read(f); });
    if (status != 0) {
      EXPECT_EQ(status, 1);
      ++errors;
      continue;
    }
    ++images;
    ASSERT_EQ(img->rows.size(), img->height);
    for (const auto& row : img->rows)
      ASSERT_EQ(row.size(), static_cast<size_t>(img->width) * img->bytes_per_pixel);
    for (double u : {0.0, 0.5, 1.0, -0.3, 7.2}) {
      Vec c;
      const int lookup_status = status_of([&] { lookup_image_color(*img, u, 1 - u, true, c); });
      // Status 1 is allowed because an edited pixel may hold an index beyond the colour map, which
      // ends the lookup and not the read.
      EXPECT_TRUE(lookup_status == 0 || lookup_status == 1);
    }
  }
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  // Both outcomes must occur, or one half of the checks above would have passed without running.
  EXPECT_GT(images, 0);
  EXPECT_GT(errors, 0);
}
