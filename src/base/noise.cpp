#include "base/noise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/error.h"

namespace vx {

namespace {

constexpr uint32_t kHashMultipliers[5] = {99137, 113713, 55237, 994472, 441973};
constexpr uint32_t kHashModulus = 78737;
constexpr double kHashDivisor = 78736.0;
constexpr double kLatticeOffset = 100000.0;
// Small-length threshold of the ripple and the colour wheel.
constexpr double kEpsilon = 1.0000000000000002e-06;
// Octaves past this add nothing a double can hold, and would push the
// lattice coordinates out of any integer range.
constexpr int kMaxOctaves = 64;

// Lattice cell of one coordinate: the coordinate truncated to an integer
// (only its low 32 bits are kept, the hash reads ten of them) and the
// fraction left over. Coordinates beyond any integer range, and NaN, fall
// into cell 0 with fraction 0 rather than overflowing the conversion.
inline void lattice_cell(double c, int32_t& cell, double& fraction) {
  if (c > -2147483648.0 && c < 2147483648.0) {
    cell = static_cast<int32_t>(c);
    fraction = c - cell;
  } else if (c > -9.0e18 && c < 9.0e18) {
    const int64_t wide = static_cast<int64_t>(c);
    cell = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
    fraction = c - static_cast<double>(wide);
  } else {
    cell = 0;
    fraction = 0.0;
  }
}

inline int32_t next_cell(int32_t i) { return static_cast<int32_t>(static_cast<uint32_t>(i) + 1u); }

inline double smooth(double f) { return (3.0 - 2.0 * f) * f * f; }

// The process-wide sequence: drawn from while the scene is read, and handed
// to the trace context of each frame, which gives it back when the frame is
// done.
RandomGenerator g_random;

}  // namespace

double lattice_hash(int32_t ix, int32_t iy, int32_t iz) {
  const uint32_t key = ((static_cast<uint32_t>(ix) & 1023u) << 20) |
                       ((static_cast<uint32_t>(iy) & 1023u) << 10) |
                       (static_cast<uint32_t>(iz) & 1023u);
  uint32_t g = 0;
  for (uint32_t m : kHashMultipliers) g = ((g + key) * m) % kHashModulus;
  return g / kHashDivisor;
}

double noise3(Vec& p) {
  p.x += kLatticeOffset;
  p.y += kLatticeOffset;
  p.z += kLatticeOffset;
  int32_t i, j, k;
  double fx, fy, fz;
  lattice_cell(p.x, i, fx);
  lattice_cell(p.y, j, fy);
  lattice_cell(p.z, k, fz);
  const double sx = smooth(fx), sy = smooth(fy), sz = smooth(fz);
  const int32_t ci[2] = {i, next_cell(i)}, cj[2] = {j, next_cell(j)}, ck[2] = {k, next_cell(k)};
  const double wx[2] = {1.0 - sx, sx}, wy[2] = {1.0 - sy, sy}, wz[2] = {1.0 - sz, sz};
  // Corners in the order (i, j, k), (i, j, k+1), (i, j+1, k), ... (i+1, j+1, k+1).
  // The eight corner hashes (the same rounds as lattice_hash) are computed
  // side by side so that their multiply-and-modulo chains overlap; the sum
  // then follows the corner order.
  uint32_t key[8], h[8];
  for (int n = 0; n < 8; n++) {
    key[n] = ((static_cast<uint32_t>(ci[n >> 2]) & 1023u) << 20) |
             ((static_cast<uint32_t>(cj[(n >> 1) & 1]) & 1023u) << 10) |
             (static_cast<uint32_t>(ck[n & 1]) & 1023u);
    h[n] = 0;
  }
  for (uint32_t m : kHashMultipliers)
    for (int n = 0; n < 8; n++) h[n] = ((h[n] + key[n]) * m) % kHashModulus;
  double sum = 0.0;
  for (int n = 0; n < 8; n++)
    sum += h[n] / kHashDivisor * (wx[n >> 2] * wy[(n >> 1) & 1] * wz[n & 1]);
  return sum;
}

double fbm3(const Vec& p, int octaves) {
  if (octaves < 1) octaves = 1;
  if (octaves > kMaxOctaves) octaves = kMaxOctaves;
  Vec w = p;
  double sum = 0.0, amplitude = 1.0, total = 0.0;
  for (int k = 0; k < octaves; k++) {
    // noise3 adds the lattice offset to w in place, so each octave also
    // moves further along the offset.
    sum += noise3(w) * amplitude;
    total += amplitude;
    if (k + 1 < octaves) {
      w = w * 2.0;
      amplitude *= 0.5;
    }
  }
  const double value = sum / total;
  if (value < 0.0 || value > 1.0)
    console_print(Stream::Out, "s: <%g, %g, %g>, N: %g\n", p.x, p.y, p.z, value);
  return value;
}

Vec dnoise3(const Vec& p, int octaves) {
  return {fbm3(Vec(p.x, p.y, p.z), octaves), fbm3(Vec(p.y, p.z, p.x), octaves),
          fbm3(Vec(p.z, p.x, p.y), octaves)};
}

namespace {

// The five ripple wave centres, computed once when the program loads (before
// any rendering) and only read afterwards.
struct RippleCentres {
  Vec at[5];
  RippleCentres() {
    for (int i = 0; i < 5; i++) at[i] = dnoise3(Vec(10.0 * i, 0.0, 0.0), 1);
  }
};
const RippleCentres ripple_centres;

}  // namespace

void ripple_normal(const Vec& point, Vec& normal, double frequency, double phase, double strength) {
  for (const Vec& q : ripple_centres.at) {
    const Vec d = point - q;
    const double l = VecDot(d, d);
    const double r = l < kEpsilon ? 1.0 : std::sqrt(l);
    const double a = std::cos(r * frequency + phase) * strength / (r * 5.0);
    normal += a * d;
  }
  VecNormalize(normal);
}

double sawtooth(double x) {
  const double t = x >= 0.0 ? x - std::floor(x) : std::floor(std::fabs(x)) + x + 1.0;
  return t >= 0.5 ? 2.0 * (1.0 - t) : 2.0 * t;
}

RandomGenerator& process_random() { return g_random; }

uint16_t random16() { return g_random.random16(); }

double random01() { return g_random.random01(); }

void reset_random() { g_random = RandomGenerator{}; }

Vec brownian_jitter(RandomGenerator& random, const Vec& point, const Vec& size, int count) {
  Vec p = point;
  for (int n = 0; n < count; n++) {
    p.x += (2.0 * random.random01() - 1.0) * size.x;
    p.y += (2.0 * random.random01() - 1.0) * size.y;
    p.z += (2.0 * random.random01() - 1.0) * size.z;
  }
  return p;
}

Vec color_wheel(double x, double z) {
  constexpr double a = 1.0472, b = 2.0944;
  if (std::fabs(z) < kEpsilon) {
    if (std::fabs(x) >= kEpsilon && x < 0.0) return {0, 1, 1};
    return {1, 0, 0};
  }
  if (std::fabs(x) < kEpsilon) return z > 0.0 ? Vec(0.5, 1, 0) : Vec(0.5, 0, 1);
  // Rounding can push the cosine a hair past 1 when z is tiny next to x.
  const double theta = std::acos(std::clamp(x / std::sqrt(x * x + z * z), -1.0, 1.0));
  if (z > 0.0) {
    if (theta < a) return {1, theta / a, 0};
    if (theta < b) return {(b - theta) / a, 1, 0};
    return {0, 1, (theta - b) / a};
  }
  if (theta < a) return {1, 0, theta / a};
  if (theta < b) return {(b - theta) / a, 0, 1};
  return {0, (theta - b) / a, 1};
}

}  // namespace vx
