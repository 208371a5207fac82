/*
 * Checks the flat ring primitive with exact rays, inside queries, its box, its printed form, bad
 * parameters and random rays. The exact rays go through ExpectRay, while a few tests call
 * Intersect_Object, whose distance limits are stricter. A disc is given by centre, normal, inner
 * and outer radius; its normal is stored at unit length and reported whichever side is hit. For
 * inside queries the radii play no part: the disc stands for the half space behind its plane.
 */
#include "prims/disc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "axis_kinds.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

class DiscRays : public ::testing::TestWithParam<RayCase> {};

// The disc at the origin facing +z, outer radius 1, hole radius 0.5.
TEST_P(DiscRays, HitsAndNormals) {
  ObjectPtr d = Disc({0, 0, 0}, {0, 0, 1}, 0.5, 1);
  ExpectRay(d.get(), GetParam());
}

const double kRoot2 = std::sqrt(2.0);

// A row gives the ray, the expected count, two distances and two normals; with at most one hit per
// ray, the second slots are filler. The last two numbers, where present, are the distance limits.
// In Oblique the ray goes from (-0.25, 0, 1) to (0.75, 0, 0), a length of sqrt(2).
INSTANTIATE_TEST_SUITE_P(
    Exact, DiscRays,
    ::testing::Values(
        RayCase{"FromAbove", {0.75, 0, 5}, {0, 0, -1}, 1, {5, 0}, {{0, 0, 1}, {}}},
        // The stored normal whichever side the ray comes from.
        RayCase{"FromBelow", {0, -0.75, -5}, {0, 0, 1}, 1, {5, 0}, {{0, 0, 1}, {}}},
        RayCase{"Oblique", {-0.25, 0, 1}, {1, 0, -1}, 1, {kRoot2, 0}, {{0, 0, 1}, {}}},
        RayCase{"OuterRimIsInclusive", {1, 0, 5}, {0, 0, -1}, 1, {5, 0}, {{0, 0, 1}, {}}},
        RayCase{"HoleRimIsInclusive", {0.5, 0, 5}, {0, 0, -1}, 1, {5, 0}, {{0, 0, 1}, {}}},
        RayCase{"ThroughTheHole", {0.25, 0, 5}, {0, 0, -1}, 0, {}, {}},
        RayCase{"ThroughTheCentre", {0, 0, 5}, {0, 0, -1}, 0, {}, {}},
        RayCase{"OutsideTheRim", {1.5, 0, 5}, {0, 0, -1}, 0, {}, {}},
        RayCase{"ParallelInThePlane", {-5, 0.75, 0}, {1, 0, 0}, 0, {}, {}},
        RayCase{"NearlyParallel", {-5, 0.75, 1e-7}, {1, 0, -1e-7}, 0, {}, {}},
        RayCase{"Behind", {0.75, 0, 5}, {0, 0, 1}, 0, {}, {}},
        // The kind accepts distances equal to its limits.
        RayCase{"AtMinDist", {0.75, 0, 5}, {0, 0, -1}, 1, {5, 0}, {{0, 0, 1}, {}}, 5, 1e6},
        RayCase{"AtMaxDist", {0.75, 0, 5}, {0, 0, -1}, 1, {5, 0}, {{0, 0, 1}, {}}, 0.001, 5},
        RayCase{"BeyondMaxDist", {0.75, 0, 5}, {0, 0, -1}, 0, {}, {}, 0.001, 4.9}),
    CaseName);

TEST(Disc, FullDiscIsHitAtItsCentre) {
  // With inner radius 0 there is no hole, and the centre itself counts as part of the ring.
  ObjectPtr d = Disc({0, 0, 0}, {0, 0, 1}, 0, 1);
  ExpectRay(d.get(), {"Centre", {0, 0, 5}, {0, 0, -1}, 1, {5, 0}, {{0, 0, 1}, {}}});
  ExpectRay(d.get(), {"Inside", {0.5, 0, 5}, {0, 0, -1}, 1, {5, 0}, {{0, 0, 1}, {}}});
  ExpectRay(d.get(), {"Outside", {1.5, 0, 5}, {0, 0, -1}, 0, {}, {}});
}

TEST(Disc, HitsAtTheLimitsAreDroppedByTheObject) {
  ObjectPtr d = Disc({0, 0, 0}, {0, 0, 1}, 0, 1);
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  Ray ray = MakeRay({0.5, 0, 5}, {0, 0, -1});
  // The hit is at exactly 5. The kind accepts a distance equal to a limit, but the object call
  // drops it at either end; moving the upper limit to 5.001 lets it through.
  EXPECT_EQ(Intersect_Object(ctx, d.get(), ray, 5, 1e6, count, hits), 0);
  EXPECT_EQ(Intersect_Object(ctx, d.get(), ray, 0.001, 5, count, hits), 0);
  EXPECT_EQ(Intersect_Object(ctx, d.get(), ray, 0.001, 5.001, count, hits), 1);
  // count is shared by the three calls, so this also shows that the dropped hits left nothing in
  // the list.
  EXPECT_EQ(count, 1);
}

TEST(Disc, InnerRadiusAboveTheOuterIsNeverHit) {
  ObjectPtr d = Disc({0, 0, 0}, {0, 1, 0}, 2, 1);
  // A hit would need a distance from the centre of at least 2 and at most 1. The samples include
  // both radii and the gap between them.
  for (double x : {0.0, 0.5, 1.0, 1.5, 2.0})
    ExpectRay(d.get(), {"Ring", {x, 5, 0}, {0, -1, 0}, 0, {}, {}});
}

TEST(Disc, TiltedAndMovedDisc) {
  // Facing (1, 1, 0) from (1, 2, 3), given unnormalised.
  ObjectPtr d = Disc({1, 2, 3}, {2, 2, 0}, 0, 1);
  const auto& data = KindDataOf<DiscData>(d.get());
  EXPECT_NEAR(VecLen(data.normal), 1, 1e-15);
  // The plane constant is the centre's dot product with the unit normal: (1 + 2) / sqrt(2), about
  // 2.12.
  EXPECT_NEAR(data.plane_d, 3 / kRoot2, 1e-12);
  ExpectRay(d.get(), {"AlongNormal",
                      Vec(1, 2, 3) + Vec(5, 5, 0),
                      {-1, -1, 0},
                      1,
                      {5 * kRoot2, 0},
                      {{1, 1, 0}, {}}});
  // 0.9 from the centre within the plane: a hit; 1.1: a miss.
  Vec in_plane = Unit(Vec(1, -1, 0));
  // The direction (1, -1, 0) is perpendicular to the normal, so the 0.9 stays within the plane,
  // and (3, 3, 0) lifts the origin 3 * sqrt(2) straight above that point.
  ExpectRay(d.get(), {"NearRim",
                      Vec(1, 2, 3) + 0.9 * in_plane + Vec(3, 3, 0),
                      {-1, -1, 0},
                      1,
                      {3 * kRoot2, 0},
                      {{1, 1, 0}, {}}});
  ExpectRay(d.get(),
            {"PastRim", Vec(1, 2, 3) + 1.1 * in_plane + Vec(3, 3, 0), {-1, -1, 0}, 0, {}, {}});
}

TEST(Disc, InsideIsTheHalfSpaceBehindThePlane) {
  ObjectPtr d = Disc({0, 0, 0}, {0, 0, 1}, 0, 1);
  // Holds d by reference, so the queries after the rotation below see the turned disc.
  auto in = [&](Vec p) { return Inside_Object(d.get(), p); };
  EXPECT_EQ(in({0, 0, -1}), 1);
  EXPECT_EQ(in({0, 0, 1}), 0);
  EXPECT_EQ(in({5, 5, 0}), 1);  // on the plane, far outside the rim
  EXPECT_EQ(in({0, 0, 1e-12}), 0);
  EXPECT_EQ(in({100, 0, -1e-12}), 1);
  ObjectPtr moved = Disc({0, 0, 2}, {0, 0, 1}, 0, 1);
  EXPECT_EQ(Inside_Object(moved.get(), {0, 0, 1}), 1);
  EXPECT_EQ(Inside_Object(moved.get(), {0, 0, 3}), 0);
  // Through the object transform: turned to face +x.
  RotateObject(d.get(), {0, 90, 0});
  // Turning 90 degrees about y carries +z to +x, so behind now means negative x.
  EXPECT_EQ(in({-1, 0, 0}), 1);
  EXPECT_EQ(in({1, 0, 0}), 0);
}

TEST(Disc, ConstructorSetsKindAndBox) {
  ObjectPtr d = Disc({1, -2, 3}, {0, 0, 1}, 0.5, 2);
  EXPECT_EQ(d->kind, kDisc);
  EXPECT_EQ(d->procs, &kDiscProcs);
  EXPECT_TRUE(ProcsComplete(*d->procs));
  // The box is a cube of half side 2, the outer radius, around the centre, whatever the normal:
  // (1, -2, 3) minus 2 on each axis. It is not flattened along z.
  EXPECT_EQ(d->bounds_corner, Vec(-1, -4, 1));
  EXPECT_EQ(d->bounds_size, Vec(4, 4, 4));
  const auto& data = KindDataOf<DiscData>(d.get());
  // Radii are kept squared; 0.5 and 2 square without rounding, so exact comparison is fine.
  EXPECT_EQ(data.inner_sq, 0.25);
  EXPECT_EQ(data.outer_sq, 4);
}

TEST(Disc, PrintForm) {
  ObjectPtr d = Disc({0, 0.5, 1}, {0, 0, 3}, 0.5, 2);
  // The normal was given as (0, 0, 3) and prints at unit length.
  EXPECT_EQ(PrintForm(d.get()), "disc <0, 0.5, 1>, <0, 0, 1>, 0.5, 2\n");
}

TEST(Disc, DegenerateParametersEndTheRun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    Vec center, normal;
    double inner, outer;
  };
  // The rows cover an outer radius that is zero, tiny or negative, a negative inner one, a normal
  // without usable length, and NaN or infinity in several places. An inner radius above the outer
  // is absent because it is accepted and simply never hit.
  for (const Bad& b : {Bad{{0, 0, 0}, {0, 0, 1}, 0, 0}, Bad{{0, 0, 0}, {0, 0, 1}, 0, 1e-7},
                       Bad{{0, 0, 0}, {0, 0, 1}, 0, -1}, Bad{{0, 0, 0}, {0, 0, 1}, -0.1, 1},
                       Bad{{0, 0, 0}, {0, 0, 0}, 0, 1}, Bad{{0, 0, 0}, {1e-7, 0, 0}, 0, 1},
                       Bad{{0, 0, 0}, {0, 0, 1}, 0, nan}, Bad{{0, 0, 0}, {0, 0, 1}, nan, 1},
                       Bad{{0, 0, 0}, {0, 0, 1}, 0, inf}, Bad{{0, 0, 0}, {nan, 0, 1}, 0, 1},
                       Bad{{inf, 0, 0}, {0, 0, 1}, 0, 1}}) {
    ExpectDegenerate([&](Object* o) { MakeDisc(o, b.center, b.normal, b.inner, b.outer); },
                     "Degenerate disc.\n");
  }
}

// Random discs: hits lie in the plane within the ring and carry the unit
// normal; a ray leaving a hit point off the plane never hits again.
TEST(Disc, RandomRaysHitTheRing) {
  // A fixed seed, so a failing index k can be run again.
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> u(-1, 1);
  TraceContext ctx(100, 1);
  int checked = 0;
  for (int k = 0; k < 300; k++) {
    Vec c = Vec(u(rng), u(rng), u(rng)) * 5;
    Vec n = Unit(Vec(u(rng), u(rng), u(rng)));
    // inner stays at or below 0.5 and outer at or above 0.6, so the ring is never empty.
    double inner = std::fabs(u(rng)) * 0.5, outer = 0.6 + std::fabs(u(rng)) * 2;
    ObjectPtr d = Disc(c, n, inner, outer);
    Vec origin = c + Unit(Vec(u(rng), u(rng), u(rng))) * 20;
    // Aimed at a random point of a cube around the centre, so some rays pass through the hole or
    // beyond the rim; those are skipped below.
    Ray ray = MakeRay(origin, c + Vec(u(rng), u(rng), u(rng)) * outer - origin);
    Hit hits[kMaxHits];
    int count = 0;
    if (!Intersect_Object(ctx, d.get(), ray, 0.001, 1e6, count, hits)) continue;
    ASSERT_EQ(count, 1);
    const Vec& w = hits[0].point;
    EXPECT_NEAR(VecDot(w - c, n), 0, 1e-9);
    double r = VecLen(w - c);
    EXPECT_GE(r, inner - 1e-9);
    EXPECT_LE(r, outer + 1e-9);
    // Compared with n itself, not a flipped one, although rays arrive from both sides.
    EXPECT_NEAR(VecLen(hits[0].normal - n), 0, 1e-12);
    // Back to the side the ray came from.
    Vec side = VecDot(ray.direction, n) < 0 ? n : -n;
    // The tilt can reach 0.6 on each axis, enough to push the direction through the plane, hence
    // the test on the next line that skips such and grazing directions.
    Vec away = Unit(side + Vec(u(rng), u(rng), u(rng)) * 0.6);
    if (VecDot(away, side) <= 0.05) continue;
    Hit again[kMaxHits];
    int c2 = 0;
    // The new ray starts on the disc, so the lower limit of 1e-6 has to swallow the rounding error
    // in w.
    Intersect_Object(ctx, d.get(), Ray{w, away}, 1e-6, 1e6, c2, again);
    EXPECT_EQ(c2, 0) << k;
    checked++;
  }
  // Skipped rays could leave the loop with nothing tested; this demands that over 100 of the 300
  // rounds got to the end.
  EXPECT_GT(checked, 100);
}

}  // namespace
