// Scenes of the shading code run through the vextrel binary: pixel values
// worked out by hand from the shading formulas, and the messages and exit
// statuses of bad surfaces, textures and backgrounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using vx::testing_run::BinaryRun;
using vx::testing_run::BinaryRunner;

struct RunResult : BinaryRun {
  // 24-bit pixels of the output image, top row first, as (r, g, b).
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;

  const uint8_t* Pixel(int x, int y) const { return &rgb[3 * (y * width + x)]; }
};

// Decodes an uncompressed 24-bit Targa file with either row order.
bool ReadTarga(const std::string& b, RunResult& run) {
  if (b.size() < 18) return false;
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (u8(2) != 2 || u8(16) != 24) return false;
  run.width = u8(12) | (u8(13) << 8);
  run.height = u8(14) | (u8(15) << 8);
  bool top_first = (u8(17) & 0x20) != 0;
  size_t off = 18 + u8(0);
  size_t n = static_cast<size_t>(run.width) * run.height;
  if (b.size() < off + 3 * n) return false;
  run.rgb.assign(3 * n, 0);
  for (int y = 0; y < run.height; y++) {
    int row = top_first ? y : run.height - 1 - y;
    for (int x = 0; x < run.width; x++) {
      size_t src = off + 3 * (static_cast<size_t>(y) * run.width + x);
      uint8_t* dst = &run.rgb[3 * (static_cast<size_t>(row) * run.width + x)];
      dst[0] = u8(src + 2);
      dst[1] = u8(src + 1);
      dst[2] = u8(src);
    }
  }
  return true;
}

class SceneRun : public ::testing::Test {
 protected:
  // Runs vextrel on a scene of tests/data/shade with 24-bit uncompressed
  // output and the extra options, in a scratch directory.
  RunResult Render(const std::string& scene, const std::string& options = "") {
    RunResult run;
    fs::path src = fs::path(VEXTREL_TEST_DATA) / "shade" / scene;
    static_cast<BinaryRun&>(run) = runner_.Run({src.string(), "-oout.tga", "-p24", "-u"}, options);
    if (runner_.Exists("out.tga")) ReadTarga(runner_.Read("out.tga"), run);
    return run;
  }

  BinaryRunner runner_;
};

// The byte of a colour component: times 256, truncated, held to 0..255.
int Byte(double c) {
  double v = std::floor(c * 256);
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
}

void ExpectPixel(const RunResult& run, int x, int y, int r, int g, int b) {
  ASSERT_GT(run.width, x);
  ASSERT_GT(run.height, y);
  const uint8_t* p = run.Pixel(x, y);
  EXPECT_EQ(p[0], r) << "red at " << x << "," << y;
  EXPECT_EQ(p[1], g) << "green at " << x << "," << y;
  EXPECT_EQ(p[2], b) << "blue at " << x << "," << y;
}

// Centre pixel of the 2 x 2 scenes: pixel (1, 1) looks straight ahead and
// hits the unit sphere at (0, 0, -1) with normal (0, 0, -1); the light at
// (0, 10, -10) makes N . L = 9 / sqrt(181).
const double kCos = 9 / std::sqrt(181.0);

TEST_F(SceneRun, LitSphere) {
  RunResult run = Render("lit_sphere.vx");
  ASSERT_EQ(run.status, 0) << run.err;
  int v = Byte(0.2 + 0.8 * kCos);
  EXPECT_EQ(v, 188);
  ExpectPixel(run, 1, 1, v, v, v);
  // The top-left corner ray misses: the background.
  ExpectPixel(run, 0, 0, 128, 64, 0);
}

TEST_F(SceneRun, RedHighlight) {
  RunResult run = Render("highlight.vx");
  ASSERT_EQ(run.status, 0) << run.err;
  double phong = std::pow(kCos, -std::log(2.0) / std::log(std::cos(20 * M_PI / 180)));
  int base = Byte(0.1 + 0.9 * kCos);
  ExpectPixel(run, 1, 1, Byte(0.1 + 0.9 * kCos + 0.5 * phong), base, base);
}

TEST_F(SceneRun, ShadowAndTheShadowSwitch) {
  RunResult run = Render("shadow.vx");
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectPixel(run, 1, 1, 51, 51, 51);
  run = Render("shadow.vx", "-q30");
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectPixel(run, 1, 1, 188, 188, 188);
}

TEST_F(SceneRun, TransparentOccluder) {
  RunResult run = Render("pane.vx");
  ASSERT_EQ(run.status, 0) << run.err;
  int v = Byte(0.2 + 0.8 * kCos * 0.25);
  ExpectPixel(run, 1, 1, v, v, v);
}

TEST_F(SceneRun, Mirror) {
  RunResult run = Render("mirror.vx");
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectPixel(run, 1, 1, Byte(0.4), Byte(0.4), Byte(0.2));
  // Reflections switched off: black.
  run = Render("mirror.vx", "-q29");
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectPixel(run, 1, 1, 0, 0, 0);
}

TEST_F(SceneRun, BackgroundExpression) {
  RunResult run = Render("background_fn.vx");
  ASSERT_EQ(run.status, 0) << run.err;
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      ExpectPixel(run, x, y, Byte(x / 4.0), 0, Byte((2 - y) / 2.0));
    }
}

TEST_F(SceneRun, BackgroundExpressionThatIsNotAColour) {
  RunResult run = Render("background_bad.vx");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Unresolved background expression\n"), std::string::npos) << run.err;
}

TEST_F(SceneRun, BadSurfaceColourIsReportedAndTheRunGoesOn) {
  RunResult run = Render("bad_color.vx");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Bad vector in generate_surface\n"), std::string::npos) << run.out;
}

TEST_F(SceneRun, NoiseWithoutOctavesIsAParseError) {
  RunResult run = Render("noise_octaves.vx");
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.err.find("error at line"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Bad Octaves value in generate_noise_surface\n"), std::string::npos)
      << run.err;
}

TEST_F(SceneRun, SpecialNormalThatIsNotAVector) {
  RunResult run = Render("texture_normal_fn.vx");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Bad normal vector in eval_surface\nFunction was: v1\nPosition was <"),
            std::string::npos)
      << run.out;
}

TEST_F(SceneRun, VisibleInASurfaceExpression) {
  RunResult run = Render("visible.vx");
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectPixel(run, 1, 1, 0, 255, 0);
  // With shadows off every point counts as visible.
  run = Render("visible.vx", "-q30");
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectPixel(run, 1, 1, 255, 0, 0);
}

}  // namespace
