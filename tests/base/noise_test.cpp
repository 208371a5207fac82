// Noise, turbulence, the triangle wave, the colour wheel and the shared
// pseudo-random generator.
#include "base/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vx {
namespace {

TEST(LatticeHash, KnownValues) {
  // Each expected value is an integer g over the fixed divisor 78736, so the table can hold whole
  // numbers. For (0, 0, 1) the hash is 43146 / 78736, about 0.548. Dividing the same two numbers
  // gives the same double, which is why the comparison is exact.
  struct Case {
    int32_t x, y, z;
    int g;
  } cases[] = {
      {0, 0, 0, 0}, {0, 0, 1, 43146}, {1, 0, 0, 59626}, {672, 672, 672, 48068}, {5, 7, 9, 75479},
  };
  for (const Case& c : cases) EXPECT_EQ(lattice_hash(c.x, c.y, c.z), c.g / 78736.0);
}

TEST(LatticeHash, RepeatsEvery1024Cells) {
  // The shifts run both ways: i - 2048 makes the y coordinate negative (1000 becomes -1048), so
  // wrapping has to hold below zero as well as for several periods upward.
  for (int32_t i : {0, 3, 511, 1000}) {
    EXPECT_EQ(lattice_hash(i, 7, 9), lattice_hash(i + 1024, 7, 9));
    EXPECT_EQ(lattice_hash(7, i, 9), lattice_hash(7, i - 2048, 9));
    EXPECT_EQ(lattice_hash(7, 9, i), lattice_hash(7, 9, i + 1024 * 5));
  }
}

TEST(Noise3, LatticePointAndOffsetInPlace) {
  Vec p(0, 0, 0);
  // The argument is taken by reference and moved by 100000 on each axis before the lattice is
  // read. 100000 is 97 * 1024 + 672, so the origin lands on cell (672, 672, 672), whose hash
  // numerator in the table above is 48068.
  EXPECT_EQ(noise3(p), 48068 / 78736.0);
  EXPECT_EQ(p, Vec(100000, 100000, 100000));
}

TEST(Noise3, ValuesBetweenLatticePoints) {
  // Reference values from an independent implementation of the same sums.
  Vec p(0.3, 1.7, -2.2);
  EXPECT_DOUBLE_EQ(noise3(p), 0.2893920280672145);
  // A fresh vector is needed because the noise3 call above has already shifted p. fbm3 must leave
  // its own argument alone, which the comparison of q below confirms.
  Vec q(0.3, 1.7, -2.2);
  EXPECT_DOUBLE_EQ(fbm3(q, 4), 0.46452442372329866);
  EXPECT_EQ(q, Vec(0.3, 1.7, -2.2));
  EXPECT_DOUBLE_EQ(fbm3(Vec(1.25, 0.5, 3.75), 3), 0.6249866153926231);
}

TEST(Noise3, IsContinuousAcrossCells) {
  // The points lie 2e-7 apart on either side of x = 3, so they interpolate from different cells. A
  // mismatch at the shared face would show as a jump far larger than the tolerance.
  Vec a(2.9999999, 0.5, 0.5), b(3.0000001, 0.5, 0.5);
  EXPECT_NEAR(noise3(a), noise3(b), 1e-5);
}

TEST(Fbm3, OneOctaveIsNoiseOfACopy) {
  const Vec p(0.7, -0.2, 5.5);
  // noise3 changes its argument, so it gets a copy while p stays const for the fbm3 calls.
  Vec copy = p;
  EXPECT_EQ(fbm3(p, 1), noise3(copy));
  // Counts below one are taken as one.
  EXPECT_EQ(fbm3(p, 0), fbm3(p, 1));
  EXPECT_EQ(fbm3(p, -5), fbm3(p, 1));
}

TEST(Fbm3, StaysInRangeForManyOctaves) {
  // Far past the fourteenth octave the lattice coordinates leave the 32-bit
  // range; the result stays defined and within [0, 1].
  for (int octaves : {14, 20, 40, 1000}) {
    const double v = fbm3(Vec(0.3, 0.6, 0.9), octaves);
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
}

TEST(Dnoise3, ComponentsAreRotatedFbm) {
  const Vec p(0.3, 1.7, -2.2);
  const Vec d = dnoise3(p, 2);
  // Each component is fbm3 of the coordinates moved round cyclically: (x, y, z), then (y, z, x),
  // then (z, x, y). Swapping two coordinates instead would give other values.
  EXPECT_EQ(d.x, fbm3(Vec(0.3, 1.7, -2.2), 2));
  EXPECT_EQ(d.y, fbm3(Vec(1.7, -2.2, 0.3), 2));
  EXPECT_EQ(d.z, fbm3(Vec(-2.2, 0.3, 1.7), 2));
}

TEST(Sawtooth, TriangleWave) {
  struct Case {
    double x, want;
  } cases[] = {{0, 0}, {0.25, 0.5}, {0.5, 1}, {0.75, 0.5}, {1, 0}, {3.5, 1}, {-0.25, 0.5},
               {-0.5, 1}, {-1, 0}, {-1.1, 0.2}};
  // The wave has period 1, with 0 at whole numbers and 1 halfway between, which is twice the
  // distance to the nearest integer. For -1.1 that distance is 0.1, giving 0.2. The tolerance
  // absorbs the rounding of such inputs.
  for (const Case& c : cases) EXPECT_NEAR(sawtooth(c.x), c.want, 1e-12) << c.x;
}

TEST(ColorWheel, AxesAndSectors) {
  struct Case {
    double x, z;
    Vec want;
  } cases[] = {
      {1, 0, Vec(1, 0, 0)},   {-1, 0, Vec(0, 1, 1)},   {0, 0, Vec(1, 0, 0)},
      {0, 1, Vec(0.5, 1, 0)}, {0, -1, Vec(0.5, 0, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(color_wheel(c.x, c.z), c.want);
  // The sector borders are pi / 3 and 2 pi / 3 rounded to four decimals, and the expected colours
  // are built from these same rounded values.
  const double a = 1.0472, b = 2.0944;
  // theta = pi / 4 above and below the x axis.
  const double t = std::acos(1 / std::sqrt(2.0));
  // The two directions share one angle, so t / a is about 0.7854 / 1.0472 = 0.75 for both. The
  // sign of z decides whether that share goes to green or to blue.
  Vec up = color_wheel(1, 1), down = color_wheel(1, -1);
  EXPECT_EQ(up, Vec(1, t / a, 0));
  EXPECT_EQ(down, Vec(1, 0, t / a));
  // theta = 3 pi / 4: the last sector.
  const double t3 = std::acos(-1 / std::sqrt(2.0));
  // Past the second border the third component grows from 0: (2.3562 - 2.0944) / 1.0472 is about
  // 0.25. Here too a negative z swaps green and blue.
  EXPECT_EQ(color_wheel(-1, 1), Vec(0, 1, (t3 - b) / a));
  EXPECT_EQ(color_wheel(-1, -1), Vec(0, (t3 - b) / a, 1));
  // A tiny z beside a huge x stays a valid colour.
  const Vec far = color_wheel(1e12, 1e-5);
  EXPECT_FALSE(std::isnan(far.x) || std::isnan(far.y) || std::isnan(far.z));
}

TEST(Random16, FixedSequence) {
  // The free functions draw from state that outlives a test, so each test using them resets it
  // first and again at the end, which keeps results independent of test order.
  reset_random();
  // The first 32 numbers come from the first refill; later ones from the
  // refills that follow.
  std::vector<uint16_t> seq;
  // Seventy draws cover two full blocks of 32 and the first six numbers of a third, so indices 31
  // and 32 sit on either side of a refill.
  for (int i = 0; i < 70; i++) seq.push_back(random16());
  const std::vector<uint16_t> first = {61496, 14152, 38952, 22072, 32152, 48456, 16232, 1688};
  EXPECT_EQ(std::vector<uint16_t>(seq.begin(), seq.begin() + 8), first);
  EXPECT_EQ(seq[31], 3893);
  EXPECT_EQ(seq[32], 26640);
  EXPECT_EQ(seq[33], 24944);
  const std::vector<uint16_t> late = {36256, 35328, 42816, 20640, 41312, 53504};
  EXPECT_EQ(std::vector<uint16_t>(seq.begin() + 64, seq.end()), late);
  reset_random();
  EXPECT_EQ(random16(), 61496);
  reset_random();
}

TEST(Random16, Random01IsTheNextWordOver65535) {
  reset_random();
  // Dividing by 65535 rather than 65536 lets the largest number map to exactly 1.
  EXPECT_EQ(random01(), 61496 / 65535.0);
  EXPECT_EQ(random01(), 14152 / 65535.0);
  reset_random();
}

TEST(BrownianJitter, DrawsThreeNumbersPerRound) {
  reset_random();
  // Elements of a braced list are evaluated left to right, so r[0] to r[5] hold the draws in
  // sequence order.
  const double r[6] = {random01(), random01(), random01(), random01(), random01(), random01()};
  reset_random();
  const Vec p = brownian_jitter(process_random(), Vec(1, 2, 3), Vec(0.1, 0.2, 0.3), 2);
  // A fraction r becomes an offset 2r - 1 between -1 and 1, scaled per axis. One round takes x, y,
  // z in that order, so the second round uses r[3] to r[5].
  EXPECT_DOUBLE_EQ(p.x, 1 + (2 * r[0] - 1) * 0.1 + (2 * r[3] - 1) * 0.1);
  EXPECT_DOUBLE_EQ(p.y, 2 + (2 * r[1] - 1) * 0.2 + (2 * r[4] - 1) * 0.2);
  EXPECT_DOUBLE_EQ(p.z, 3 + (2 * r[2] - 1) * 0.3 + (2 * r[5] - 1) * 0.3);
  reset_random();
}

TEST(RippleNormal, AddsTheFiveWavesAndNormalises) {
  const Vec point(0.5, 0.25, -1);
  const double freq = 3, phase = 0.5, strength = 0.2;
  Vec want(0, 1, 0);
  for (int i = 0; i < 5; i++) {
    // The five wave centres are one-octave noise vectors taken at x = 0, 10, 20, 30 and 40.
    const Vec q = dnoise3(Vec(10.0 * i, 0, 0), 1);
    const Vec d = point - q;
    const double l = VecDot(d, d);
    // The threshold applies to the squared length. Below it the distance counts as 1, which avoids
    // dividing by almost nothing when the point sits on a centre.
    const double r = l < 1.0000000000000002e-06 ? 1.0 : std::sqrt(l);
    // Dividing d by r makes it a unit direction, and the factor 5 averages the waves, so together
    // they tilt the normal by at most strength before it is normalised.
    want += std::cos(r * freq + phase) * strength / (r * 5.0) * d;
  }
  VecNormalize(want);
  Vec n(0, 1, 0);
  ripple_normal(point, n, freq, phase, strength);
  EXPECT_NEAR(n.x, want.x, 1e-12);
  EXPECT_NEAR(n.y, want.y, 1e-12);
  EXPECT_NEAR(n.z, want.z, 1e-12);
  EXPECT_NEAR(VecLen(n), 1, 1e-12);
}

}  // namespace
}  // namespace vx
