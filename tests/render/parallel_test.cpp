/*
 * Checks that the image loop spread over several threads writes the same file as the loop on one
 * thread. The threaded helper passes a factory that makes ray sources, along with a random
 * sequence owned by the caller, and the resulting bytes are compared with a reference render.
 * Resumed files, late start rows, a failing source and a finished file are compared in the same
 * way. Settings and counters are globals, which the fixture saves before a test and restores after
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/fatal_capture.h"
#include "render_files.h"
#include "base/error.h"
#include "base/noise.h"
#include "base/settings.h"
#include "image/targa.h"
#include "render/camera.h"

using namespace vx;

namespace {

// Writes only the first n bytes, which is how a render cut short is imitated; n must not exceed
// the size of the vector.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
}

// The offset of the first pixel byte: the fixed 18-byte Targa header and the identification that
// follows it.
constexpr size_t kHeader = 18 + sizeof kTargaIdent;

// A source whose colour depends on the ray's direction, with sharp edges
// (so the adaptive mode refines) and fine stripes (so jitter shows); it
// holds its own random sequence and shares nothing with other sources.
// It can end the run through the fatal path at one grid row.
class PatternSource final : public EyeRaySource {
 public:
  // The default row lies far outside the grid. A value of -1 would not do, since adaptive sampling
  // traces a border row with that number.
  explicit PatternSource(int fail_row = -1000) : fail_row_(fail_row) {}
  Vec trace(const Vec& d, int, int row) override {
    if (row == fail_row_) fatal(1, Stream::Err, "row %d failed\n", row);
    // The fractional part repeats each time d.x moves by 1/9, which makes the stripes: 0.2 gives
    // 1.8 and so 0.8. Using floor keeps negative directions in range too: -0.05 gives -0.45 and so
    // 0.55.
    const double a = d.x * 9.0, b = d.y * 7.0;
    return {a - std::floor(a), b - std::floor(b), d.x * d.y > 0.01 ? 0.9 : 0.1};
  }
  // Draws come from the source's own generator instead of the global one, so sources on different
  // threads do not disturb each other's sequence.
  RandomGenerator& random() override { return random_; }

 private:
  int fail_row_;
  RandomGenerator random_;
};

class Parallel : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_settings;
    saved_stats_ = g_run.stats;
    g_run.aborted = false;
    g_run.break_requested = 0;
    g_settings.from = {0, 0, -3};
    g_settings.angle = 0.6;
    g_settings.max_samples = 3;
    g_settings.alias_threshold = 0.3;
  }
  void TearDown() override {
    g_settings = saved_;
    g_run.stats = saved_stats_;
  }

  // The one-thread loop's file, from the fresh sequence.
  std::vector<uint8_t> one_thread(const std::string& path, bool rle, int desc) {
    // A new source starts its sequence from the beginning, as the threaded helper does with its
    // own, so jittered files can be compared byte by byte.
    PatternSource source;
    RayTraceImageWith(source, path, kWidth, kHeight, false, 24, rle, desc);
    return read_bytes(path);
  }

  std::vector<uint8_t> threaded(const std::string& path, int threads, bool rle, int desc,
                                bool resume = false, int fail_row = -1000) {
    RandomGenerator sequence;
    RayTraceImageParallel([fail_row] { return std::make_unique<PatternSource>(fail_row); },
                          threads, sequence, path, kWidth, kHeight, resume, 24, rle, desc);
    return read_bytes(path);
  }

  // Nine rows do not divide evenly among 2 or 8 threads, so uneven shares are tested as well.
  static constexpr int kWidth = 13, kHeight = 9;
  RenderSettings saved_;
  RenderStats saved_stats_;
};

}  // namespace

TEST_F(Parallel, SameBytesAsOneThreadForEveryModeAndThreadCount) {
  for (int mode = 0; mode <= 3; ++mode) {
    for (int desc : {32, 0}) {
      for (bool rle : {false, true}) {
        g_settings.antialias = static_cast<int16_t>(mode);
        g_run.stats = {};
        const auto expected = one_thread(temp_path("one.tga"), rle, desc);
        // Taken before the threaded renders, which clear the counter and count again.
        const uint32_t refined = g_run.stats.jittered_rays;
        // Makes sure the pattern does cause refinement; otherwise the comparison of the counters
        // would only compare zeros.
        if (mode == 3) {
          EXPECT_GT(refined, 0u);
        }
        // One thread is included because it also goes through the parallel entry point here.
        for (int threads : {1, 2, 3, 8}) {
          SCOPED_TRACE(testing::Message() << "mode " << mode << " desc " << desc << " rle "
                                          << rle << " threads " << threads);
          g_run.stats = {};
          EXPECT_EQ(threaded(temp_path("many.tga"), threads, rle, desc), expected);
          EXPECT_EQ(g_run.stats.jittered_rays, refined);
        }
      }
    }
  }
}

TEST_F(Parallel, SequenceAdvancesPastThePicturesDraws) {
  g_settings.antialias = 2;
  RandomGenerator sequence;
  RayTraceImageParallel([] { return std::make_unique<PatternSource>(); }, 3, sequence,
                        temp_path("j.tga"), kWidth, kHeight, false, 24, false, 32);
  // The caller's sequence must end where a one-thread render would leave it: 6 draws for each of 3
  // rays on 13 * 9 pixels, 2106 in all.
  EXPECT_EQ(sequence.draws(), 6u * 3u * kWidth * kHeight);
  g_settings.antialias = 0;
  RandomGenerator untouched;
  RayTraceImageParallel([] { return std::make_unique<PatternSource>(); }, 3, untouched,
                        temp_path("p.tga"), kWidth, kHeight, false, 24, false, 32);
  // Without jitter nothing is drawn, so the sequence must still equal a new one.
  EXPECT_EQ(untouched, RandomGenerator{});
}

// A file cut anywhere (inside a pixel too) and resumed, and a slice started
// at a row, hold the uninterrupted picture's pixels in every mode.
TEST_F(Parallel, ResumeAndStartRowGiveTheUninterruptedPixels) {
  const size_t row_bytes = 3 * kWidth;
  for (int mode = 0; mode <= 3; ++mode) {
    for (int desc : {32, 0}) {
      g_settings.antialias = static_cast<int16_t>(mode);
      const std::string path = temp_path("cut.tga");
      const auto whole = threaded(temp_path("whole.tga"), 2, false, desc);
      // The cuts leave no pixels, one pixel and a byte, three whole rows, five rows with two
      // pixels and a byte, and all but the last pixel.
      for (size_t cut : {kHeader, kHeader + 4, kHeader + row_bytes * 3, kHeader + row_bytes * 5 + 7,
                         whole.size() - 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " desc " << desc << " cut " << cut);
        write_bytes(path, whole, cut);
        // The colour follows the ray direction, so in mode 2 the resumed part matches only if it
        // uses the random numbers an uninterrupted render would have used there.
        EXPECT_EQ(threaded(path, 3, false, desc, true), whole);
      }
      for (int row : {1, 4, kHeight - 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " desc " << desc << " row " << row);
        g_settings.start_row = static_cast<int16_t>(row);
        const auto slice = threaded(path, 3, false, desc);
        // Switches the start row off again, so that the next reference picture is rendered from
        // the top.
        g_settings.start_row = -1;
        // A slice starting at row 4 lacks 4 * 39 = 156 bytes of pixels but keeps the full header.
        ASSERT_EQ(slice.size(), whole.size() - row * row_bytes);
        EXPECT_TRUE(std::equal(slice.begin() + kHeader, slice.end(),
                               whole.begin() + kHeader + row * row_bytes));
      }
    }
  }
}

// A fatal error in a worker ends the image with its message and status,
// after every row before the failing one is written.
TEST_F(Parallel, WorkerFailureKeepsTheRowsBeforeIt) {
  for (int mode : {0, 2, 3}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " threads " << threads);
      g_settings.antialias = static_cast<int16_t>(mode);
      const auto whole = threaded(temp_path("whole.tga"), threads, false, 32);
      const std::string path = temp_path("failed.tga");
      // With four threads, rows after the failing one may already be traced; they must not reach
      // the file.
      FatalResult r = CatchFatal([&] { threaded(path, threads, false, 32, false, 5); });
      EXPECT_TRUE(r.fatal);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "row 5 failed\n");
      // The adaptive mode fails at the sample row of grid row 5, which
      // row 4 needs.
      const size_t rows = mode == 3 ? 4 : 5;
      const auto kept = read_bytes(path);
      ASSERT_EQ(kept.size(), kHeader + rows * 3 * kWidth);
      EXPECT_TRUE(std::equal(kept.begin(), kept.end(), whole.begin()));
    }
  }
}

TEST_F(Parallel, CompleteFileTracesNothing) {
  g_settings.antialias = 0;
  const std::string path = temp_path("done.tga");
  const auto whole = threaded(path, 2, true, 32);
  g_run.stats = {};
  // No fatal error is expected here; CatchFatal serves to collect the message printed on the error
  // stream.
  FatalResult r = CatchFatal([&] { threaded(path, 2, true, 32, true); });
  EXPECT_FALSE(r.fatal);
  EXPECT_NE(r.err.find("is already complete"), std::string::npos);
  EXPECT_EQ(read_bytes(path), whole);
}

TEST(Cores, AtLeastOne) { EXPECT_GE(AvailableCores(), 1); }
