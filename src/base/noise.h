// Noise and turbulence: lattice value noise, its octave sum and vector form,
// the ripple normal modifier, the triangle wave, the colour wheel, and the
// one process-wide pseudo-random generator. Depends on geom/vector.h only.
#pragma once

#include <cstdint>

#include "base/random.h"
#include "base/vector.h"

namespace vx {

// Integer lattice hash; only the low ten bits of each coordinate matter.
// Returns a double in [0, 1].
double lattice_hash(int32_t ix, int32_t iy, int32_t iz);
// Value noise in [0, 1]. Adds the lattice offset 100000 to each coordinate
// of p in place (the caller sees the change).
double noise3(Vec& p);
// Octave sum of noise3, in [0, 1]; works on a copy of p. An octave count
// below 1 is taken as 1.
double fbm3(const Vec& p, int octaves);
// fbm3 of p with its components rotated by 0, 1 and 2 places.
Vec dnoise3(const Vec& p, int octaves);
// Ripple normal modifier: adds the waves of five fixed centres to normal
// and normalises it.
void ripple_normal(const Vec& point, Vec& normal, double frequency, double phase, double strength);
// Triangle wave of period 1: 0 at integers, 1 at half-integers.
double sawtooth(double x);

// The one deterministic sequence, shared by every user in draw order. While
// a frame renders it is held by the frame's trace context; between frames
// (and while the scene is read) it is drawn from here.
RandomGenerator& process_random();
// The next values of the process-wide sequence.
uint16_t random16();
// random16() / 65535.0.
double random01();
// Returns the process-wide sequence to its start.
void reset_random();

// The point jittered `count` times by (2 random01 - 1) * size per component.
Vec brownian_jitter(RandomGenerator& random, const Vec& point, const Vec& size, int count);
// Hue wheel of (x, z) as a colour.
Vec color_wheel(double x, double z);

}  // namespace vx
