/*
 * Builds textures of six kinds (plain surface, checker, hexagon, radial, noise, special),
 * evaluates them at chosen points and compares the resulting surface with values worked out by
 * hand. Pattern tests give each sub-texture its own ambient coefficient, so a single number read
 * back tells which one was picked. Evaluation goes through the fixture, which supplies the trace
 * context and the scene; the normal and the work area belong to the caller, and the returned
 * surface may lie inside that work area. Later tests check who owns texture data after sharing,
 * copying and freeing, and how a hit finds its texture through the parent objects.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/noise.h"
#include "shade_test_util.h"

namespace vx {
namespace {

using namespace shadetest;

// The tags of the sub-textures that a pattern chooses among.
constexpr double kFirst = 0.125, kSecond = 0.25, kThird = 0.5;

class TextureTest : public ::testing::Test {
 protected:
  // The ambient coefficient of the surface the texture gives at P (W = P).
  double Tag(const Texture* tex, const Vec& P) {
    // Evaluation may rewrite the normal, so each call starts from a fresh local one.
    Vec N{0, 1, 0};
    Surface work;
    const Surface* s = eval_texture(ctx_, g_scene, nullptr, tex, P, P, N, Vec{1, 0, 0}, 0, work);
    // The surface may lie in the local work area, so the coefficient is read out here and no
    // pointer leaves the method.
    return s->ambient_scale;
  }
  // W comes before P. The result may point into `work`, so it must not be used after `work` is
  // gone or evaluated into again. N is changed in place when the texture modifies normals. The
  // fixed direction (0, 0, 1) is what an expression using kExprVarI reads.
  const Surface* Eval(const Texture* tex, const Vec& W, const Vec& P, Vec& N, Surface& work) {
    return eval_texture(ctx_, g_scene, nullptr, tex, W, P, N, Vec{0, 0, 1}, 0, work);
  }
  TraceContext ctx_{100, 6};
};

// An odd sum of the floored coordinates picks kFirst, an even one kSecond. The sub-textures are
// handed over as raw pointers; only the outer record gets an owner, since giving them owners of
// their own as well would release them twice.
TexturePtr Checker() {
  Texture* t = new_texture();
  make_checker_texture(t, TaggedTexture(kFirst), TaggedTexture(kSecond));
  return TexturePtr(t);
}

// The three tags stand for the cell indices 0, 1 and 2, in that order.
TexturePtr Hexagon() {
  Texture* t = new_texture();
  make_hexagon_texture(t, TaggedTexture(kFirst), TaggedTexture(kSecond), TaggedTexture(kThird));
  return TexturePtr(t);
}

// The first texture is used where both the wedge test and the ring test accept the point. A wedge
// count of 0 leaves out the wedge test, and two ring widths of 0 leave out the ring test.
TexturePtr Radial(int wedges, double fraction, double ring1, double ring2) {
  Texture* t = new_texture();
  make_radial_texture(t, wedges, fraction, ring1, ring2, TaggedTexture(kFirst),
                      TaggedTexture(kSecond));
  return TexturePtr(t);
}

// ---------------------------------------------------------------------------
// Surface kind

TEST_F(TextureTest, SurfaceKindReturnsItsGeneratedSurface) {
  // The texture takes over the definition, so the test must not free `d` itself.
  SurfaceDef* d = new_surface_def();
  d->color = vec(0.5, 0.5, 1);
  d->diffuse_scale = num(0.6);
  TexturePtr t(SurfaceTexture(d));
  EXPECT_EQ(t->kind, TEXTURE_SURFACE);
  Vec N{0, 1, 0};
  Surface work;
  const Surface* s = Eval(t.get(), Vec{}, Vec{}, N, work);
  // With constant expressions the surface is not written into the work area; the special kind does
  // the opposite.
  EXPECT_NE(s, &work);
  EXPECT_EQ(s->diffuse, (Vec{0.5, 0.5, 1}));
  EXPECT_EQ(s->diffuse_scale, 0.6);
  // The ambient coefficient was not set above, so this is the default of a new definition.
  EXPECT_DOUBLE_EQ(s->ambient_scale, 0.1);
}

// ---------------------------------------------------------------------------
// Checker

TEST_F(TextureTest, CheckerParityOfTheFloors) {
  // The negative cases tell flooring from truncation: -0.5 truncates to 0, which would be even,
  // but floors to -1, which is odd. The far case, 1e12 + 1, is exact in a double but too large for
  // a 32-bit integer, so parity cannot be taken through one.
  TexturePtr t = Checker();
  EXPECT_EQ(t->kind, TEXTURE_CHECKER);
  struct {
    Vec p;
    double tag;
  } cases[] = {
      {{0.5, 0.5, 0.5}, kSecond},   // sum 0
      {{1.5, 0.5, 0.5}, kFirst},    // sum 1
      {{-0.5, 0.5, 0.5}, kFirst},   // floor -1
      {{-0.5, -0.5, 0.5}, kSecond}, // sum -2
      {{1.5, 1.5, 1.5}, kFirst},    // sum 3
      {{0, 0, 0}, kSecond},
      {{-1e-9, 0, 0}, kFirst},
      {{1e12 + 1, 0, 0}, kFirst},   // far coordinates keep their parity
  };
  // All cases fail on the same source line, so the point is printed to tell them apart.
  for (const auto& c : cases)
    EXPECT_EQ(Tag(t.get(), c.p), c.tag) << c.p.x << " " << c.p.y << " " << c.p.z;
}

TEST_F(TextureTest, CheckerThroughItsTransform) {
  TexturePtr t = Checker();
  TranslateTexture(t.get(), Vec{1, 0, 0});
  // (0.5, .5, .5) maps to (-0.5, .5, .5).
  EXPECT_EQ(Tag(t.get(), Vec{0.5, 0.5, 0.5}), kFirst);

  // Transforms compose in statement order: scale by 2, then translate by
  // 1, so texture space is (P - 1) / 2.
  TexturePtr u = Checker();
  // The point (3.5, 1.5, 1.5) below settles the order: scaling first gives x = (3.5 - 1) / 2 =
  // 1.25, which is odd, while translating first would give x = 3.5 / 2 - 1 = 0.75, which is even.
  // The second point has the same parity either way.
  ScaleTexture(u.get(), Vec{2, 2, 2});
  TranslateTexture(u.get(), Vec{1, 0, 0});
  EXPECT_EQ(Tag(u.get(), Vec{3.5, 1.5, 1.5}), kFirst);   // (1.25, .25, .25)
  EXPECT_EQ(Tag(u.get(), Vec{2.5, 1.5, 1.5}), kSecond);  // (0.75, .25, .25)
}

TEST_F(TextureTest, NestedPatternTransformsAccumulate) {
  // An outer checker translated by 10 whose sub-textures are checkers
  // translated by 1: the inner choice sees P - 11.
  Texture* inner1 = new_texture();
  // Both inner checkers are alike, so the tag shows the accumulated offset and not which of them
  // was chosen. If the inner translation were dropped, x = 11.5 would reach the inner checker as
  // 1.5 and give kFirst instead of kSecond.
  make_checker_texture(inner1, TaggedTexture(kFirst), TaggedTexture(kSecond));
  TranslateTexture(inner1, Vec{1, 0, 0});
  Texture* inner2 = new_texture();
  make_checker_texture(inner2, TaggedTexture(kFirst), TaggedTexture(kSecond));
  TranslateTexture(inner2, Vec{1, 0, 0});
  TexturePtr outer(new_texture());
  make_checker_texture(outer.get(), inner1, inner2);
  TranslateTexture(outer.get(), Vec{10, 0, 0});
  // P = (11.5, .5, .5) -> (1.5, ..) outer odd: inner1 -> (0.5, ..) even.
  EXPECT_EQ(Tag(outer.get(), Vec{11.5, 0.5, 0.5}), kSecond);
  // P = (12.5, ...) -> (2.5) outer even: inner2 -> (1.5) odd.
  EXPECT_EQ(Tag(outer.get(), Vec{12.5, 0.5, 0.5}), kFirst);
}

TEST_F(TextureTest, RotateAndShearBuildTheirTransforms) {
  TexturePtr t = Checker();
  // The angles are in degrees. The checks below compare absolute values, so they hold for either
  // sense of rotation.
  RotateTexture(t.get(), Vec{0, 0, 90});
  // The transform is dereferenced below, so a null one must end the test here.
  ASSERT_NE(t->transform, nullptr);
  // A quarter turn about z maps x onto +-y: the point (0.5, 1.5, 0.5)
  // lands on x = +-1.5, y = 0.5 in texture space.
  Vec q;
  InverseTransformPoint(q, Vec{0.5, 1.5, 0.5}, *t->transform);
  EXPECT_NEAR(std::fabs(q.x), 1.5, 1e-12);
  EXPECT_NEAR(std::fabs(q.y), 0.5, 1e-12);

  TexturePtr s = Checker();
  // Zero shear factors leave points where they are, yet a transform must still be attached; (1.5,
  // 0.5, 0.5) therefore keeps its odd parity.
  const double shear[6] = {0, 0, 0, 0, 0, 0};
  ShearTexture(s.get(), shear);
  ASSERT_NE(s->transform, nullptr);
  EXPECT_EQ(Tag(s.get(), Vec{1.5, 0.5, 0.5}), kFirst);
}

// ---------------------------------------------------------------------------
// Hexagon

TEST_F(TextureTest, HexagonCells) {
  // The expected index follows from the cell (a, b) as (3a + b) / 2 modulo 3, brought into 0 to 2
  // for negative values. The cells listed have an even a + b, so the division is exact: (0, 2)
  // gives 1, (3, 1) gives 5 and so 2, and (-1, 1) gives -1 and so 2.
  TexturePtr t = Hexagon();
  EXPECT_EQ(t->kind, TEXTURE_HEXAGON);
  const double h = std::sqrt(3.0) / 2;  // P.z for v = 1
  struct {
    double u, v;  // u = 2x/3, v = 2z/sqrt 3
    double tag;
  } cases[] = {
      {0, 0, kFirst},       // cell (0, 0)
      {1, 0, kThird},       // odd, fu 0: cell (1, 1), index 2
      {-1, 0, kThird},      // odd: cell (-1, 1): (-3 + 1) / 2 = -1 -> 2
      {0.5, 0.4, kFirst},   // even middle: 2 - 1.5 > 0.4: (0, 0)
      {0.5, 0.6, kThird},   // even middle: (1, 1)
      {0.8, 0.2, kThird},   // even, fu > 2/3: (1, 1)
      {1.5, 0.6, kThird},   // odd middle: 0.5 < 0.6: (1, 1)
      {1.5, 0.4, kFirst},   // odd middle: (2, 0): 3 mod 3 = 0
      {1.8, 0.2, kFirst},   // odd, fu > 2/3: (2, 0)
      {0.1, 1.5, kSecond},  // odd, fu < 1/3: (0, 2): index 1
      {3.1, 0.2, kThird},   // odd, fu < 1/3: (3, 1): (9 + 1) / 2 = 5 -> 2
      {-0.9, 0.2, kThird},  // odd, fu < 1/3: (-1, 1): (-3 + 1) / 2 = -1 -> 2
      {-1.9, 0.2, kFirst},  // even, fu < 1/3: (-2, 0): -3 mod 3 = 0
      // The cut-off is 0.666666, not two thirds: fu = 0.6666663 is above
      // it, giving (1, 1), where the middle rule would give (0, 0).
      {0.6666663, 0.0000005, kThird},
  };
  for (const auto& c : cases) {
    // Turns (u, v) back into a point: u = 0.5, v = 0.4 becomes x = 0.75, z = 0.346. The height 7
    // must have no effect, as the pattern lies in the xz plane.
    Vec P{1.5 * c.u, 7, c.v * h};
    EXPECT_EQ(Tag(t.get(), P), c.tag) << c.u << " " << c.v;
  }
}

TEST_F(TextureTest, HexagonNeighboursDiffer) {
  // The six neighbours of the hexagon at the origin all differ from it.
  TexturePtr t = Hexagon();
  double centre = Tag(t.get(), Vec{0, 0, 0});
  for (int k = 0; k < 6; k++) {
    // The neighbours' centres lie sqrt(3) away at 30, 90, 150 degrees and so on. For k = 0 the
    // point is (1.5, 0, 0.866), which is u = 1, v = 1 in the units of the test above.
    double a = k * M_PI / 3 + M_PI / 6;
    Vec P{std::cos(a) * std::sqrt(3.0), 0, std::sin(a) * std::sqrt(3.0)};
    EXPECT_NE(Tag(t.get(), P), centre) << k;
  }
}

// ---------------------------------------------------------------------------
// Radial

TEST_F(TextureTest, RadialRings) {
  // The rings depend on m, the distance from the y axis modulo ring1 + ring2 = 2; the first
  // texture covers m up to and including 1. A distance of 1.5 gives the second, and 2.5 wraps to
  // 0.5 and gives the first again. Height does not count.
  TexturePtr t = Radial(0, 0.5, 1, 1);
  EXPECT_EQ(t->kind, TEXTURE_RADIAL);
  EXPECT_EQ(Tag(t.get(), Vec{0.5, 3, 0}), kFirst);
  EXPECT_EQ(Tag(t.get(), Vec{0, 0, 1}), kFirst);  // r = 1: m <= width
  EXPECT_EQ(Tag(t.get(), Vec{1.5, 0, 0}), kSecond);
  EXPECT_EQ(Tag(t.get(), Vec{0, 0, -1.9}), kSecond);
  EXPECT_EQ(Tag(t.get(), Vec{2.5, 0, 0}), kFirst);  // the rings repeat
  EXPECT_EQ(Tag(t.get(), Vec{0, 5, 0}), kFirst);    // on the axis
}

TEST_F(TextureTest, RadialWedges) {
  // q is the position inside a wedge from 0 to 1, the fractional part of angle * 4 / (2 pi); the
  // first texture needs q below 0.5. An angle of 0.3 gives 0.19, and pi / 2 + 0.3 gives 1.19, so
  // again 0.19.
  TexturePtr t = Radial(4, 0.5, 0, 0);  // wedges only
  auto at = [](double a) { return Vec{2 * std::cos(a), 0, 2 * std::sin(a)}; };
  EXPECT_EQ(Tag(t.get(), at(0.3)), kFirst);         // q = 0.19
  EXPECT_EQ(Tag(t.get(), at(1.2)), kSecond);        // q = 0.76
  EXPECT_EQ(Tag(t.get(), at(M_PI / 2 + 0.3)), kFirst);
  // Angles run from 0 to 2 pi, not from -pi to pi: 6.183 gives 3.94, so q = 0.94 lies in the
  // rejected half.
  EXPECT_EQ(Tag(t.get(), Vec{1, 0, -0.1}), kSecond);  // angle 2 pi - 0.0997
  EXPECT_EQ(Tag(t.get(), Vec{-1, 0, 0}), kFirst);     // z = 0, x < 0: pi
  EXPECT_EQ(Tag(t.get(), Vec{1, 0, 0}), kFirst);      // z = 0, x > 0: 0
  // The wedge fraction: 0 rejects everything, 1 nothing.
  TexturePtr none = Radial(4, 0, 0, 0);
  EXPECT_EQ(Tag(none.get(), at(0.3)), kSecond);
  TexturePtr all = Radial(4, 1, 0, 0);
  // The angle 1.5 has q = 0.95, near the end of its wedge, and is still accepted because q stays
  // below 1.
  EXPECT_EQ(Tag(all.get(), at(1.5)), kFirst);
}

TEST_F(TextureTest, RadialWedgesAndRings) {
  // With two wedges q is the fractional part of angle / pi. The first point has angle 1.37, so q =
  // 0.44 passes and its distance 0.51 is inside the first ring. The next has q = 0.48 but distance
  // 1.50, so the ring rejects it. The last has angle 7 pi / 4, so q = 0.75 fails although its
  // distance 0.71 would pass.
  TexturePtr t = Radial(2, 0.5, 1, 1);
  // Upper half-plane (z > 0) is the first wedge half: rings decide.
  EXPECT_EQ(Tag(t.get(), Vec{0.1, 0, 0.5}), kFirst);
  EXPECT_EQ(Tag(t.get(), Vec{0.1, 0, 1.5}), kSecond);
  // Lower half (angle above pi): q >= 0.5, always the second.
  EXPECT_EQ(Tag(t.get(), Vec{0.5, 0, -0.5}), kSecond);
}

// ---------------------------------------------------------------------------
// Noise

Texture* NoiseTexture(SurfaceDef* d) {
  // Takes over the definition, as SurfaceTexture does for the plain kind.
  Texture* t = new_texture();
  make_noise_texture(t, d);
  return t;
}

// One entry of a colour map, running linearly from the `lo` values to the `hi` values. Further
// bands are passed as `next`, so a nested call reads in search order. The entry goes with the
// definition it is attached to; tests must not delete it.
ColorMapEntry* Band(double lo, double hi, Vec clo, Vec chi, double tlo, double thi,
                    ColorMapEntry* next = nullptr) {
  auto* e = new ColorMapEntry{};
  e->lo = lo;
  e->hi = hi;
  e->color_lo = clo;
  e->color_hi = chi;
  e->transmit_lo = tlo;
  e->transmit_hi = thi;
  e->next = next;
  return e;
}

TEST_F(TextureTest, NoiseWithoutMapGivesItsColour) {
  SurfaceDef* d = new_surface_def();
  // Without a colour map this one colour fills the ambient, diffuse, reflection and transmission
  // colours, while the specular colour keeps its own expression.
  d->color = vec(0.2, 0.4, 0.6);
  d->specular = vec(0, 0, 1);
  TexturePtr t(NoiseTexture(d));
  EXPECT_EQ(t->kind, TEXTURE_NOISE);
  Vec N{0, 1, 0};
  Surface work;
  const Surface* s = Eval(t.get(), Vec{1, 2, 3}, Vec{1, 2, 3}, N, work);
  const Vec c{0.2, 0.4, 0.6};
  EXPECT_EQ(s->ambient, c);
  EXPECT_EQ(s->diffuse, c);
  EXPECT_EQ(s->reflect, c);
  EXPECT_EQ(s->transmit, c);
  EXPECT_EQ(s->specular, (Vec{0, 0, 1}));
  EXPECT_EQ(N, (Vec{0, 1, 0}));  // no normal modifier
}

TEST_F(TextureTest, NoiseColourMapBands) {
  SurfaceDef* d = new_surface_def();
  d->position_fn = num(1);  // P.x
  // No band can produce a 9, so this colour in a result proves that the lookup fell outside the
  // map.
  d->color = vec(9, 9, 9);
  d->transmission = vec(0.5, 0.5, 0.5);  // fixed transmission colour
  // The bands meet at 0.5 and the first match wins, hence red at that point and not green. At 0.75
  // the lookup is halfway through the second band: colour (0, 0.5, 0.5) and transmission scale
  // (0.6 + 1) / 2 = 0.8.
  d->color_map = Band(0, 0.5, Vec{0, 0, 0}, Vec{1, 0, 0}, 0, 0.4,
                      Band(0.5, 1, Vec{0, 1, 0}, Vec{0, 0, 1}, 0.6, 1));
  TexturePtr t(NoiseTexture(d));
  struct {
    double x;
    Vec color;
    double transmit_scale;
  } cases[] = {
      {0, {0, 0, 0}, 0},
      {0.25, {0.5, 0, 0}, 0.2},
      {0.5, {1, 0, 0}, 0.4},  // boundary: the first band's high end
      {0.75, {0, 0.5, 0.5}, 0.8},
      {1, {0, 0, 1}, 1},
  };
  for (const auto& c : cases) {
    Vec N{0, 1, 0};
    Surface work;
    const Surface* s = Eval(t.get(), Vec{c.x, 0, 0}, Vec{c.x, 0, 0}, N, work);
    EXPECT_EQ(s->diffuse, c.color) << c.x;
    EXPECT_EQ(s->ambient, c.color) << c.x;
    EXPECT_EQ(s->reflect, c.color) << c.x;
    EXPECT_DOUBLE_EQ(s->transmit_scale, c.transmit_scale) << c.x;
    EXPECT_EQ(s->transmit, (Vec{0.5, 0.5, 0.5})) << c.x;
  }
  // Outside every band: the texture's colour, also as transmission colour.
  Vec N{0, 1, 0};
  Surface work;
  // 2 is beyond the last band. The transmission colour set above then no longer applies either.
  const Surface* s = Eval(t.get(), Vec{2, 0, 0}, Vec{2, 0, 0}, N, work);
  EXPECT_EQ(s->diffuse, (Vec{9, 9, 9}));
  EXPECT_EQ(s->transmit, (Vec{9, 9, 9}));
}

TEST_F(TextureTest, NoiseTransmissionFollowsTheColour) {
  SurfaceDef* d = new_surface_def();
  d->position_fn = num(2);  // W.x
  // No transmission colour is set here, so the interpolated one is used for it as well. W.x = 0.5
  // is the middle of the band, whereas P.x = 7 would miss it, so the result also shows which point
  // was read.
  d->color_map = Band(0, 1, Vec{0, 0, 0}, Vec{1, 1, 0}, 0, 0);
  TexturePtr t(NoiseTexture(d));
  Vec N{0, 1, 0};
  Surface work;
  const Surface* s = Eval(t.get(), Vec{0.5, 0, 0}, Vec{7, 7, 7}, N, work);
  EXPECT_EQ(s->diffuse, (Vec{0.5, 0.5, 0}));
  EXPECT_EQ(s->transmit, (Vec{0.5, 0.5, 0}));
}

TEST_F(TextureTest, NoisePositionAndLookupFunctions) {
  // With a colour map [lo, hi] = [-10, 10] from black to (20, 0, 0), the
  // red channel is t + 10: it shows the looked-up value.
  struct {
    int position_fn, lookup_fn;
    Vec P, W;
    double scale;
    double expected_t;
  } cases[] = {
      {1, 0, {0.3, 0.4, 0.5}, {}, 1, 0.3},
      {2, 0, {0.3, 0.4, 0.5}, {-2, 0, 0}, 1, -2},
      {3, 0, {3, 4, 9}, {}, 1, 5},
      {4, 0, {2.75, 0, 0}, {}, 1, 0.75},
      {5, 0, {1.5, 1.5, 0}, {}, 1, 0.25},
      {6, 0, {1.5, 1.5, 2}, {}, 1, 0.5},
      {0, 0, {1.5, 1.5, 2}, {}, 1, 0},
      {1, 0, {0.3, 0, 0}, {}, 3, 0.9},
      {1, 1, {0.25, 0, 0}, {}, 1, 0.75},  // (sawtooth(0.25) + 1) / 2
      {1, 2, {M_PI / 3, 0, 0}, {}, 1, 0.75},
      {1, 3, {M_PI / 6, 0, 0}, {}, 1, 0.75},
  };
  for (const auto& c : cases) {
    // Each case needs a new definition because the texture of the previous one took its definition
    // with it.
    SurfaceDef* d = new_surface_def();
    // Function 3 measures the distance from the z axis: (3, 4, 9) gives 5 and ignores the 9.
    // Function 0 gives 0 wherever the point lies.
    d->position_fn = num(c.position_fn);
    // The lookup functions map a wave from -1..1 to 0..1. Function 2 at pi / 3 gives (cos + 1) / 2
    // = 0.75, and function 3 at pi / 6 gives (sin + 1) / 2 = 0.75.
    d->lookup_fn = num(c.lookup_fn);
    // The scale multiplies the position value: 0.3 * 3 = 0.9.
    d->position_scale = num(c.scale);
    d->color_map = Band(-10, 10, Vec{0, 0, 0}, Vec{20, 0, 0}, 0, 0);
    TexturePtr t(NoiseTexture(d));
    Vec N{0, 1, 0};
    Surface work;
    const Surface* s = Eval(t.get(), c.W, c.P, N, work);
    EXPECT_NEAR(s->diffuse.x - 10, c.expected_t, 1e-12) << c.position_fn << " " << c.lookup_fn;
  }
}

TEST_F(TextureTest, NoiseTurbulenceAddsNoise) {
  SurfaceDef* d = new_surface_def();
  d->turbulence = num(2);
  d->octaves = num(2);
  d->color_map = Band(-10, 10, Vec{0, 0, 0}, Vec{20, 0, 0}, 0, 0);
  TexturePtr t(NoiseTexture(d));
  Vec P{0.3, 0.7, 0.1};
  Vec N{0, 1, 0};
  Surface work;
  const Surface* s = Eval(t.get(), P, P, N, work);
  // No position function is set, so the looked-up value is the noise term alone: turbulence times
  // fbm3 over the given octaves.
  EXPECT_NEAR(s->diffuse.x - 10, 2 * fbm3(P, 2), 1e-12);
}

TEST_F(TextureTest, NoiseNormalModifiers) {
  // For all three modifiers only the general rule is checked: the normal changes and keeps unit
  // length. The exact formula is checked below for the first one.
  for (int fn = 1; fn <= 3; fn++) {
    SurfaceDef* d = new_surface_def();
    d->normal = num(fn);
    d->bump_scale = num(2);
    d->frequency = num(3);
    TexturePtr t(NoiseTexture(d));
    Vec P{0.3, 0.7, 0.1};
    Vec N{0, 1, 0};
    Surface work;
    // The returned surface is not needed, as the modifier's effect arrives through N.
    Eval(t.get(), P, P, N, work);
    EXPECT_NEAR(VecLen(N), 1, 1e-12) << fn;
    EXPECT_FALSE(N == (Vec{0, 1, 0})) << fn;
  }
  // Noise bumps: N + bump_scale * dnoise3(P, frequency), normalised.
  SurfaceDef* d = new_surface_def();
  d->normal = num(1);
  d->bump_scale = num(2);
  d->frequency = num(3);
  TexturePtr t(NoiseTexture(d));
  Vec P{0.3, 0.7, 0.1};
  Vec N{0, 1, 0};
  Surface work;
  Eval(t.get(), P, P, N, work);
  Vec expect = Vec{0, 1, 0} + 2 * dnoise3(P, 3);
  VecNormalize(expect);
  EXPECT_NEAR(N.x, expect.x, 1e-12);
  EXPECT_NEAR(N.y, expect.y, 1e-12);
  EXPECT_NEAR(N.z, expect.z, 1e-12);
}

// ---------------------------------------------------------------------------
// Special

TEST_F(TextureTest, SpecialSurfaceSeesTheMappedPoint) {
  // These expressions depend on the hit, so the surface has to be computed at each evaluation and
  // is written to the caller's work area.
  SurfaceDef* d = new_surface_def();
  d->color = make_vector(var(kExprVarX), var(kExprVarY), var(kExprVarZ));
  d->specular = var(kExprVarW);
  d->reflection = var(kExprVarN);
  d->transmission = var(kExprVarI);
  TexturePtr t(new_texture());
  make_special_texture(t.get(), d);
  EXPECT_EQ(t->kind, TEXTURE_SPECIAL);
  // Both points go through the inverse transform: P.x = 1.5 becomes 0.5 and W.x = 5 becomes 4. The
  // normal and the ray direction are unaffected by the translation.
  TranslateTexture(t.get(), Vec{1, 0, 0});
  Vec N{0, 1, 0};
  Surface work;
  const Surface* s = Eval(t.get(), Vec{5, 5, 5}, Vec{1.5, 0.25, 0.5}, N, work);
  EXPECT_EQ(s, &work);
  EXPECT_EQ(s->diffuse, (Vec{0.5, 0.25, 0.5}));
  EXPECT_EQ(s->specular, (Vec{4, 5, 5}));
  EXPECT_EQ(s->reflect, (Vec{0, 1, 0}));
  EXPECT_EQ(s->transmit, (Vec{0, 0, 1}));
  // Every other field generated as for a plain surface.
  EXPECT_DOUBLE_EQ(s->ambient_scale, 0.1);
  EXPECT_DOUBLE_EQ(s->diffuse_scale, 0.9);
}

TEST_F(TextureTest, SpecialNormalExpression) {
  SurfaceDef* d = new_surface_def();
  // The length 2 is deliberate input: the caller's normal must come back normalised, as (0, 0, 1).
  d->normal = vec(0, 0, 2);
  // The context keeps the normal from before the expression.
  d->diffuse = var(kExprVarN);
  TexturePtr t(new_texture());
  make_special_texture(t.get(), d);
  Vec N{0, 1, 0};
  Surface work;
  const Surface* s = Eval(t.get(), Vec{}, Vec{}, N, work);
  EXPECT_EQ(N, (Vec{0, 0, 1}));
  EXPECT_EQ(s->diffuse, (Vec{0, 1, 0}));
}

TEST_F(TextureTest, SpecialBadNormalIsFatal) {
  SurfaceDef* d = new_surface_def();
  // A number where the normal needs a vector makes the evaluation end in a fatal error.
  d->normal = num(1);
  TexturePtr t(new_texture());
  make_special_texture(t.get(), d);
  Vec N{0, 1, 0};
  Surface work;
  // The fatal error arrives as an exception caught inside Capture, so the test goes on and the
  // texture is still released. The message must be on standard output and must show P, not W,
  // which is zero here.
  Captured r = Capture([&] { Eval(t.get(), Vec{}, Vec{1, 2, 3}, N, work); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Bad normal vector in eval_surface\nFunction was: v1\n"
            "Position was <1, 2, 3>, Normal <0, 1, 0>\n");
}

TEST_F(TextureTest, SpecialSurfacesDoNotShareTheirWorkArea) {
  // Two evaluations of one texture into two work areas stay distinct.
  SurfaceDef* d = new_surface_def();
  d->color = make_vector(var(kExprVarX), num(0), num(0));
  TexturePtr t(new_texture());
  make_special_texture(t.get(), d);
  Vec N{0, 1, 0};
  Surface w1, w2;
  // The first result is read only after the second evaluation; with common storage it would show
  // 0.75 by then.
  const Surface* a = Eval(t.get(), Vec{}, Vec{0.25, 0, 0}, N, w1);
  const Surface* b = Eval(t.get(), Vec{}, Vec{0.75, 0, 0}, N, w2);
  EXPECT_EQ(a->diffuse.x, 0.25);
  EXPECT_EQ(b->diffuse.x, 0.75);
}

// ---------------------------------------------------------------------------
// Copy, share and free

TEST_F(TextureTest, SharedRecordLeavesTheDataAlone) {
  TexturePtr def = Checker();
  TranslateTexture(def.get(), Vec{1, 0, 0});
  // The shared record points at the definition's data and transform and does not own them, so it
  // must not be used once the definition is released.
  Texture* shared = share_texture(def.get());
  EXPECT_EQ(shared->shared, 1);
  EXPECT_EQ(shared->data, def->data);
  EXPECT_EQ(shared->transform, def->transform);
  EXPECT_EQ(Tag(shared, Vec{0.5, 0.5, 0.5}), kFirst);
  // Releases the record only; the data stays with the definition.
  free_texture(shared);
  // The definition still works (a sanitizer build catches a double free).
  EXPECT_EQ(Tag(def.get(), Vec{0.5, 0.5, 0.5}), kFirst);
}

TEST_F(TextureTest, CopiesAreIndependent) {
  SurfaceDef* sd = new_surface_def();
  sd->color = make_vector(var(kExprVarX), num(0), num(0));
  Texture* special = new_texture();
  make_special_texture(special, sd);

  SurfaceDef* nd = new_surface_def();
  nd->position_fn = num(1);
  nd->color_map = Band(0, 1, Vec{0, 0, 0}, Vec{0, 1, 0}, 0, 0);
  Texture* noise = new_texture();
  make_noise_texture(noise, nd);

  Texture* radial = new_texture();
  // The tree nests checker, hexagon, radial and then the special and noise textures, so a copy has
  // to descend through three levels of patterns to be complete.
  make_radial_texture(radial, 0, 1, 1, 1, special, noise);
  Texture* hex = new_texture();
  make_hexagon_texture(hex, TaggedTexture(kFirst), radial, TaggedTexture(kThird));
  TexturePtr top(new_texture());
  make_checker_texture(top.get(), hex, TaggedTexture(kSecond));
  // A scale of 1 moves no point but attaches a transform, so that the copy has one to duplicate.
  ScaleTexture(top.get(), Vec{1, 1, 1});

  Texture* copy = copy_texture(top.get());
  EXPECT_NE(copy->data, top->data);
  ASSERT_NE(copy->transform, nullptr);
  EXPECT_NE(copy->transform, top->transform);
  EXPECT_EQ(copy->shared, 0);
  // The casts rely on the kinds chosen above: checker, hexagon, then radial in the middle slot.
  auto* cd = static_cast<CheckerData*>(copy->data);
  auto* hd = static_cast<HexagonData*>(cd->first->data);
  auto* rd = static_cast<RadialData*>(hd->sub[1]->data);
  EXPECT_EQ(rd->ring1, 1);
  // `special` and `noise` belong to the original tree, so they can only be compared before it is
  // released.
  EXPECT_NE(rd->first->data, special->data);
  EXPECT_NE(rd->second->data, noise->data);

  // Release the original; the copy evaluates on its own.
  top.reset();
  Vec N{0, 1, 0};
  Surface work;
  const Surface* s = eval_texture(ctx_, g_scene, nullptr, rd->first, Vec{}, Vec{0.5, 0, 0}, N,
                                  Vec{1, 0, 0}, 0, work);
  EXPECT_EQ(s->diffuse, (Vec{0.5, 0, 0}));
  // P.x = 0.5 is halfway through the band from black to green.
  s = eval_texture(ctx_, g_scene, nullptr, rd->second, Vec{}, Vec{0.5, 0, 0}, N, Vec{1, 0, 0}, 0, work);
  EXPECT_EQ(s->diffuse, (Vec{0, 0.5, 0}));
  // `cd`, `hd` and `rd` point into the copy, so it is freed last.
  free_texture(copy);
}

TEST_F(TextureTest, CopyOfASharedRecordOwnsItsData) {
  TexturePtr def = Checker();
  TexturePtr shared(share_texture(def.get()));
  // Copying duplicates the data even when the source only borrows it, and the result is an owner
  // with the shared flag cleared.
  TexturePtr copy(copy_texture(shared.get()));
  EXPECT_EQ(copy->shared, 0);
  EXPECT_NE(copy->data, def->data);
  // The borrowing record goes before the definition whose data it refers to.
  shared.reset();
  def.reset();
  EXPECT_EQ(Tag(copy.get(), Vec{1.5, 0.5, 0.5}), kFirst);
}

TEST_F(TextureTest, CopyIntoAnExistingRecord) {
  TexturePtr src(TaggedTexture(kThird));
  Texture dst;
  copy_texture_into(src.get(), &dst);
  EXPECT_EQ(dst.kind, TEXTURE_SURFACE);
  EXPECT_NE(dst.data, src->data);
  EXPECT_EQ(Tag(&dst, Vec{}), kThird);
  // `dst` lives on the stack, so only its contents are released, through the procedure of its
  // kind; free_texture is for records made by new_texture.
  dst.procs->free(&dst);
}

TEST_F(TextureTest, FreeNullAndCopyNull) {
  // Null is accepted: freeing it does nothing and copying it gives null.
  free_texture(nullptr);
  EXPECT_EQ(copy_texture(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// The surface of a hit through the parent chain

struct ObjectDeleter {
  void operator()(Object* o) const { Free_Object(o); }
};
using ObjectPtr = std::unique_ptr<Object, ObjectDeleter>;

TEST_F(TextureTest, SurfaceThroughTheParentChain) {
  ObjectPtr leaf(MakeSphere(New_Object(), Vec{}, 1));
  Vec N{0, 1, 0};
  Surface work;
  // No texture anywhere: the default surface.
  EXPECT_EQ(surface_at_hit(ctx_, g_scene, leaf.get(), Vec{}, Vec{}, N, Vec{1, 0, 0}, 0, work),
            &default_surface);

  // The parent's checker sees the leaf's point through the leaf's
  // transform (translate by 1).
  ObjectPtr parent(MakeSphere(New_Object(), Vec{}, 1));
  // `release` gives up the smart pointer's ownership, so that the object's texture member becomes
  // the only owner.
  parent->texture.reset(Checker().release());
  leaf->parent = parent.get();
  TranslateObject(leaf.get(), Vec{1, 0, 0});
  // The leaf's translation takes x = 0.5 to -0.5 before the parent's checker sees it; the floor is
  // -1, which is odd, hence kFirst.
  const Surface* s =
      surface_at_hit(ctx_, g_scene, leaf.get(), Vec{}, Vec{0.5, 0.5, 0.5}, N, Vec{1, 0, 0}, 0, work);
  EXPECT_EQ(s->ambient_scale, kFirst);

  // A texture on the leaf itself wins, at the untransformed point.
  leaf->texture.reset(Checker().release());
  // The leaf's own transform is not applied to its own texture: the floors of (0.5, 0.5, 0.5) sum
  // to 0, giving kSecond, where the translated point would give kFirst.
  s = surface_at_hit(ctx_, g_scene, leaf.get(), Vec{}, Vec{0.5, 0.5, 0.5}, N, Vec{1, 0, 0}, 0, work);
  EXPECT_EQ(s->ambient_scale, kSecond);
}

}  // namespace
}  // namespace vx
