/*
 * Runs the image renderer with a recording ray source in place of a scene, so the bytes of a pixel
 * follow from its grid position and the rays can be checked by number, order and direction. The
 * fixture saves the global settings and statistics, clears the run flags and rewinds the random
 * generator; a test then changes g_settings, renders to a temporary file and compares the recorded
 * rays with the bytes read back. Settings and run flags are global, so a later render in the same
 * test sees whatever an earlier one left set. The antialias setting selects the sampling mode, 0
 * to 3, and resuming has to work in all four.
 */
#include "render/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <array>

#include "base/error.h"
#include "base/settings.h"
#include "image/targa.h"
#include "base/noise.h"
#include "../support/fatal_capture.h"
#include "render_files.h"

using namespace vx;

namespace {

// Truncates first, so writing a shortened copy over a longer file leaves none of the old tail for
// a resume to find.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One call of trace. In adaptive mode the grid point can lie outside the image, from -1 up to the
// width or height.
struct Ray3 {
  Vec dir;
  int column, row;
};

// An eye-ray source whose colour is a function of the grid point; it keeps
// every ray and can raise the break flag after a number of rays.
class Recorder final : public EyeRaySource {
 public:
  // Multiples of 8/256 are exact in binary and come out as whole bytes, so tests can compare for
  // equality: column 3 gives red 24, and 0.5 gives 128. The mask makes the pattern repeat from
  // column 32 on.
  std::function<Vec(int, int)> color = [](int x, int y) {
    return Vec{((x * 8) & 255) / 256.0, ((y * 8) & 255) / 256.0, 0.5};
  };
  std::vector<Ray3> rays;
  // Negative means never break.
  long break_after = -1;

  Vec trace(const Vec& direction, int column, int row) override {
    rays.push_back({direction, column, row});
    // The ray is stored before the count is tested, so break_after = 4 raises the flag during the
    // fourth ray, which is still recorded and still returns its colour.
    if (break_after >= 0 && static_cast<long>(rays.size()) >= break_after)
      g_run.break_requested = 1;
    return color(column, row);
  }
};

class Render : public ::testing::Test {
 protected:
  // Rewinding the generator here gives each test the same random sequence whatever ran before it;
  // the jitter test replays that sequence.
  void SetUp() override {
    saved_ = g_settings;
    saved_stats_ = g_run.stats;
    g_run.aborted = false;
    g_run.break_requested = 0;
    reset_random();
  }
  // A test may end with a break pending or the image aborted; clearing both keeps that out of the
  // next test.
  void TearDown() override {
    g_settings = saved_;
    g_run.stats = saved_stats_;
    g_run.aborted = false;
    g_run.break_requested = 0;
  }

  // Renders into a file and returns its image (24 bits unless given).
  std::vector<uint8_t> render(Recorder& rec, const std::string& path, int w, int h,
                              bool rle = false, int desc = 32, bool resume = false, int bits = 24) {
    // The argument order differs from this helper's: resume and bits come before rle and desc. A
    // desc of 32 stores the top row first, 0 the bottom row first.
    RayTraceImageWith(rec, path, w, h, resume, bits, rle, desc);
    return read_bytes(path);
  }

  RenderSettings saved_;
  RenderStats saved_stats_;
};

// The pixels of a written file as byte triples (r, g, b), in file order.
std::vector<std::array<int, 3>> pixels(const std::string& path) {
  // Targa stores blue, green, red, so the triple is built backwards. With desc 0 the first triple
  // belongs to the bottom row of the picture.
  auto img = read_targa_image(path);
  std::vector<std::array<int, 3>> out;
  for (const auto& row : img->rows)
    for (size_t i = 0; i + 2 < row.size(); i += img->bytes_per_pixel)
      out.push_back({row[i + 2], row[i + 1], row[i]});
  return out;
}

void expect_near(const Vec& a, const Vec& b, double eps = 1e-12) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

Vec unit(Vec v) {
  VecNormalize(v);
  return v;
}

}  // namespace

TEST_F(Render, CameraFrame) {
  g_settings.from = {0, 0, -1};
  g_settings.at = {0, 0, 0};
  g_settings.up = {0, 1, 0};
  // The angle is in radians and covers half the vertical field: the screen vectors below have
  // length tan(0.5) at aspect 1.
  g_settings.angle = 0.5;
  g_settings.aspect = 1.0;
  Camera c = MakeCamera(g_settings);
  expect_near(c.forward, {0, 0, 1});
  expect_near(c.right, {1, 0, 0});
  expect_near(c.up_vector, {0, 1, 0});
  const double t = std::tan(0.5);
  // screen_up points down the picture, so v grows with the row number, from -1 at the top.
  expect_near(c.screen_up, {0, -t, 0});
  expect_near(c.screen_right, {t, 0, 0});
  // v = -1 is the top edge.
  expect_near(EyeDirection(c, 0, -1), unit({0, t, 1}));

  // A tilted view: from (3, 4, 0) looking at the origin, up +z.
  g_settings.from = {3, 4, 0};
  // The length 2 is deliberate input: up_vector must still come out as a unit vector.
  g_settings.up = {0, 0, 2};
  g_settings.aspect = 2.0;
  c = MakeCamera(g_settings);
  expect_near(c.forward, {-0.6, -0.8, 0});
  expect_near(c.right, unit(VecCross({0, 0, 1}, {-0.6, -0.8, 0})));
  expect_near(c.up_vector, {0, 0, 1});
  // The horizontal field is twice the vertical one.
  EXPECT_NEAR(VecLen(c.screen_right), 2 * VecLen(c.screen_up), 1e-12);
}

TEST_F(Render, OnePixelLooksAtTheTopLeftCorner) {
  g_settings.angle = 0.4;
  Recorder rec;
  render(rec, temp_path("1.tga"), 1, 1);
  ASSERT_EQ(rec.rays.size(), 1u);
  const Camera c = MakeCamera(g_settings);
  // Pixel (0, 0) of a 1 x 1 image has u = 2 * 0 / 1 - 1 = -1, and v likewise, so the ray goes
  // through the corner of the screen and not its middle.
  expect_near(rec.rays[0].dir, unit(c.forward - c.screen_right - c.screen_up));
  const double t = std::tan(0.4);
  expect_near(rec.rays[0].dir, unit({-t, t, 1}));
}

TEST_F(Render, PlainSamplesGridCornersInFileOrder) {
  g_settings.angle = 0.3;
  const int w = 4, h = 3;
  for (int desc : {32, 0}) {
    SCOPED_TRACE(desc);
    Recorder rec;
    const std::string path = temp_path("p.tga");
    render(rec, path, w, h, false, desc);
    ASSERT_EQ(rec.rays.size(), static_cast<size_t>(w * h));
    const Camera c = MakeCamera(g_settings);
    const auto px = pixels(path);
    for (int i = 0; i < w * h; ++i) {
      // With desc 0 the rows run upwards: for w = 4 and h = 3, i = 0 is row 2 and i = 5 is column
      // 1 of row 1.
      const int x = i % w, y = desc == 32 ? i / w : h - 1 - i / w;
      EXPECT_EQ(rec.rays[i].column, x);
      EXPECT_EQ(rec.rays[i].row, y);
      // For w = 4, u takes the values -1, -0.5, 0 and 0.5. It never reaches 1, since a pixel is
      // sampled at its top left corner.
      const double u = 2.0 * x / w - 1, v = 2.0 * y / h - 1;
      expect_near(rec.rays[i].dir, unit(c.forward + u * c.screen_right + v * c.screen_up));
      EXPECT_EQ(px[i], (std::array<int, 3>{x * 8, y * 8, 128}));
    }
    // Byte 17 of a Targa header is the descriptor; its bit 32 marks the top row as first.
    EXPECT_EQ(read_bytes(path)[17], desc);
  }
}

TEST_F(Render, FilterAveragesFourCorners) {
  g_settings.antialias = 1;
  const int w = 5, h = 3;
  for (int desc : {32, 0}) {
    SCOPED_TRACE(desc);
    Recorder rec;
    const std::string path = temp_path("f.tga");
    render(rec, path, w, h, true, desc);
    // Neighbouring pixels share corners and each corner is traced once: 6 * 4 = 24 rays for 15
    // pixels.
    EXPECT_EQ(rec.rays.size(), static_cast<size_t>((w + 1) * (h + 1)));
    // Corner rows in processing order.
    EXPECT_EQ(rec.rays[0].row, desc == 32 ? 0 : h);
    EXPECT_EQ(rec.rays[w].column, w);
    const auto px = pixels(path);
    ASSERT_EQ(px.size(), static_cast<size_t>(w * h));
    for (int i = 0; i < w * h; ++i) {
      const int x = i % w, y = desc == 32 ? i / w : h - 1 - i / w;
      // The mean of columns x and x + 1 is 8 x + 4: for x = 2, 16 and 24 give 20.
      EXPECT_EQ(px[i], (std::array<int, 3>{x * 8 + 4, y * 8 + 4, 128})) << i;
    }
  }
}

TEST_F(Render, JitterDrawsSixNumbersPerRay) {
  g_settings.antialias = 2;
  g_settings.max_samples = 3;
  g_settings.angle = 0.6;
  const int w = 3, h = 2;
  Recorder rec;
  // The colour ignores the direction, so all three rays of a pixel agree and its mean is known in
  // spite of the jitter.
  rec.color = [](int x, int y) { return Vec{x * 0.25, y * 0.25, 0}; };
  const std::string path = temp_path("j.tga");
  render(rec, path, w, h);
  ASSERT_EQ(rec.rays.size(), static_cast<size_t>(w * h * 3));
  // Rewinds to the state the render started from. The replay matches only while the renderer draws
  // nothing else and keeps the order row, column, sample, component.
  reset_random();
  const Camera c = MakeCamera(g_settings);
  const double dx = 2.0 / w, dy = 2.0 / h;
  for (size_t i = 0; i < rec.rays.size(); ++i) {
    const int p = static_cast<int>(i / 3);
    const int x = p % w, y = p / w;
    EXPECT_EQ(rec.rays[i].column, x);
    EXPECT_EQ(rec.rays[i].row, y);
    const double u = 2.0 * x / w - 1, v = 2.0 * y / h - 1;
    Vec d;
    for (int k = 0; k < 3; ++k) {
      // Two separate statements fix which draw goes to the right vector and which to the up
      // vector; within one expression the order of the calls would be unspecified. Each component
      // has its own pair, hence six draws per ray.
      const double r1 = random01();
      const double r2 = random01();
      d[k] = c.forward[k] + (r1 * dx + u) * c.screen_right[k] + (r2 * dy + v) * c.screen_up[k];
    }
    expect_near(rec.rays[i].dir, unit(d));
  }
  // The pixel is the mean of its rays.
  const auto px = pixels(path);
  EXPECT_EQ(px[4], (std::array<int, 3>{64, 64, 0}));
}

TEST_F(Render, AdaptiveFlatSceneTracesOneRayPerGridPoint) {
  g_settings.antialias = 3;
  // A nonzero start shows that the render neither adds to the counter nor resets it.
  g_run.stats.jittered_rays = 7;
  Recorder rec;
  rec.color = [](int, int) { return Vec{0.25, 0.5, 0.75}; };
  const int w = 6, h = 4;
  const std::string path = temp_path("a.tga");
  render(rec, path, w, h);
  // The grid has a border of one point on every side, giving pixels at the edge neighbours to
  // compare with: 8 * 6 = 48 rays for a 6 x 4 image.
  EXPECT_EQ(rec.rays.size(), static_cast<size_t>((w + 2) * (h + 2)));
  EXPECT_EQ(g_run.stats.jittered_rays, 7u);
  EXPECT_EQ(rec.rays.front().column, -1);
  EXPECT_EQ(rec.rays.front().row, -1);
  EXPECT_EQ(rec.rays.back().column, w);
  EXPECT_EQ(rec.rays.back().row, h);
  for (const auto& p : pixels(path)) EXPECT_EQ(p, (std::array<int, 3>{64, 128, 192}));
}

TEST_F(Render, AdaptiveRefinesAroundAChange) {
  g_settings.antialias = 3;
  g_settings.max_samples = 2;
  g_settings.alias_threshold = 0.5;
  const int w = 5, h = 5;
  for (int desc : {32, 0}) {
    for (double level : {0.75, 0.5}) {
      SCOPED_TRACE(testing::Message() << desc << " level " << level);
      g_run.stats.jittered_rays = 0;
      Recorder rec;
      // One bright grid point; a distance exactly at the threshold does not refine.
      rec.color = [level](int x, int y) { return x == 2 && y == 2 ? Vec{level, 0, 0} : Vec{}; };
      const std::string path = temp_path("r.tga");
      render(rec, path, w, h, false, desc);
      // The bright point differs from black by exactly level, so 0.75 exceeds the threshold and
      // 0.5 only equals it.
      const int refined = level > 0.5 ? 5 : 0;
      EXPECT_EQ(g_run.stats.jittered_rays, static_cast<uint32_t>(refined));
      // 7 * 7 = 49 grid rays, plus two for each refined pixel: 59 or 49. The counter above counts
      // refined pixels, not their extra rays.
      EXPECT_EQ(rec.rays.size(), static_cast<size_t>((w + 2) * (h + 2) + refined * 2));
      // The refined pixels: the bright point and its four neighbours, each
      // traced inside its own cell.
      std::vector<std::pair<int, int>> cells;
      for (const auto& r : rec.rays) {
        if (cells.empty() || cells.back() != std::make_pair(r.column, r.row))
          cells.push_back({r.column, r.row});
      }
      if (refined) {
        std::set<std::pair<int, int>> jittered;
        // A refined cell is traced twice in a row after the sample rows started.
        for (size_t i = 1; i < rec.rays.size(); ++i)
          if (rec.rays[i].column == rec.rays[i - 1].column && rec.rays[i].row == rec.rays[i - 1].row)
            jittered.insert({rec.rays[i].column, rec.rays[i].row});
        // Diagonal neighbours such as (1, 1) are absent: a difference counts only along rows and
        // columns.
        EXPECT_EQ(jittered, (std::set<std::pair<int, int>>{{2, 2}, {1, 2}, {3, 2}, {2, 1}, {2, 3}}));
      }
    }
  }
}

TEST_F(Render, StartRowWritesOnlyTheRemainingRows) {
  g_settings.start_row = 2;
  Recorder rec;
  const std::string path = temp_path("z.tga");
  const auto f = render(rec, path, 3, 5);
  EXPECT_EQ(rec.rays.size(), 9u);
  EXPECT_EQ(rec.rays.front().row, 2);
  // The header still says 3 x 5; the data holds rows 2 to 4 only.
  ASSERT_EQ(f.size(), 18 + sizeof kTargaIdent + 9 * 3);
  EXPECT_EQ(f[14], 5);
  // Pixel data follows the 18 header bytes and the identification field.
  const size_t d = 18 + sizeof kTargaIdent;
  EXPECT_EQ(f[d + 1], 16);  // green of row 2
  EXPECT_EQ(f[d + 2], 0);   // red of column 0
  EXPECT_EQ(f[d + 3 * 3 + 1], 24);
}

// A break after any number of rays stops the image; resuming the file
// gives the same picture as an uninterrupted render, in every mode, both
// encodings and both row orders. Uncompressed, the bytes are the same; with
// packets the stopped writer empties its packer into the file and the
// resumed one starts a new packet, so the packets may be split differently.
TEST_F(Render, BreakThenResumeEqualsUninterrupted) {
  const int w = 7, h = 4;
  for (int mode : {0, 1, 2, 3}) {
    for (bool rle : {false, true}) {
      for (int desc : {32, 0}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " rle " << rle << " desc " << desc);
        g_settings.antialias = static_cast<int16_t>(mode);
        g_settings.max_samples = 2;
        g_settings.alias_threshold = 0.1;
        // The colour depends on the grid point alone, so a resumed render matches even if its
        // jitter differs from the uninterrupted one. The jumps of 0.8 in red and 0.5 in green
        // exceed the threshold of 0.1 and make mode 3 refine.
        auto color = [](int x, int y) {
          return Vec{x > 3 ? 0.9 : 0.1, (x + y) % 3 == 0 ? 0.5 : 0.0, 0.25};
        };
        Recorder ref;
        ref.color = color;
        const auto full = render(ref, temp_path("full.tga"), w, h, rle, desc);
        const long total = static_cast<long>(ref.rays.size());
        // Every third count is tried, 1, 4, 7 and so on; as 3 does not divide the width of 7, the
        // cuts fall at changing columns.
        for (long k = 1; k < total; k += 3) {
          g_run.break_requested = 0;
          g_run.aborted = false;
          Recorder first;
          first.color = color;
          first.break_after = k;
          const std::string path = temp_path("cut.tga");
          render(first, path, w, h, rle, desc);
          // A break seen only after the last pixel leaves the picture
          // complete: the image was not stopped.
          if (!g_run.aborted) {
            ASSERT_EQ(pixels(path), pixels(temp_path("full.tga"))) << k;
            g_run.break_requested = 0;
            continue;
          }
          // The flag raised by the first recorder is still set and would interrupt the resumed
          // render as well.
          g_run.break_requested = 0;
          g_run.aborted = false;
          Recorder rest;
          rest.color = color;
          testing::internal::CaptureStderr();
          const auto resumed = render(rest, path, w, h, rle, desc, true);
          testing::internal::GetCapturedStderr();
          if (rle) {
            ASSERT_EQ(pixels(path), pixels(temp_path("full.tga"))) << k;
          } else {
            ASSERT_EQ(resumed, full) << k;
          }
          EXPECT_FALSE(g_run.aborted);
        }
      }
    }
  }
}

TEST_F(Render, ResumeOfCompleteFileTracesNothing) {
  Recorder rec;
  const std::string path = temp_path("c.tga");
  const auto full = render(rec, path, 3, 2);
  Recorder again;
  testing::internal::CaptureStderr();
  const auto after = render(again, path, 3, 2, false, 32, true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(again.rays.empty());
  EXPECT_EQ(after, full);
  EXPECT_NE(err.find("is already complete"), std::string::npos);
}

TEST_F(Render, ResumeAdoptsTheFileResolutionAndOrientation) {
  Recorder rec;
  const std::string path = temp_path("o.tga");
  const auto full = render(rec, path, 4, 3, true, 0);
  auto cut = full;
  // Two bytes of data cannot hold a whole packet, which needs a count byte and three colour bytes,
  // so no pixel survives the cut.
  cut.resize(18 + sizeof kTargaIdent + 2);
  write_bytes(path, cut);
  Recorder rest;
  testing::internal::CaptureStderr();
  // Size and row order are deliberately wrong here; the values in the file's header must win.
  const auto resumed = render(rest, path, 9, 9, true, 32, true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Overriding image resolution (9x9) to match original (4x3)"), std::string::npos);
  EXPECT_NE(err.find("Overriding file orientation"), std::string::npos);
  // Bytes can be compared despite the packets, because encoding starts again from the first pixel.
  EXPECT_EQ(resumed, full);
}

TEST_F(Render, StatusLines) {
  Recorder rec;
  g_settings.status = 2;
  testing::internal::CaptureStderr();
  render(rec, temp_path("s.tga"), 2, 3, false, 0);
  // Rows are reported in processing order, so a file stored bottom row first counts down.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\r2 \r1 \r0 \n");
  g_settings.status = 3;
  testing::internal::CaptureStderr();
  render(rec, temp_path("s.tga"), 2, 1);
  // The pairs are row, then column.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\r[0, 0]     \r[0, 1]     \n");
  g_settings.status = 1;
  testing::internal::CaptureStderr();
  render(rec, temp_path("s.tga"), 2, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Render, ImageWithoutPixelsIsRefused) {
  for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 4}, {4, 0}, {-5, 3}}) {
    Recorder rec;
    const std::string path = temp_path("empty.tga");
    // A file left by an earlier run would make the existence check at the end fail.
    std::remove(path.c_str());
    testing::internal::CaptureStderr();
    bool thrown = false;
    try {
      ReportingSourceErrors([&] {
        RayTraceImageWith(rec, path, w, h, false, 24, true, 32);
      });
    } catch (const FatalExit& e) {
      thrown = true;
      EXPECT_EQ(e.status, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(thrown);
    EXPECT_EQ(err, "\nFATAL: Bad image resolution " + std::to_string(w) + "x" + std::to_string(h) +
                       "\n");
    // The size must be refused before the output is opened and before any ray is traced.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(rec.rays.empty());
  }
}
