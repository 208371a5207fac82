/*
 * Tests a paraboloid bowl, given by its tip, rim centre and rim radius, from construction through
 * ray hits and normals to inside tests. A table of rays runs against a bowl whose frame is the
 * identity, so expected distances follow directly from z = x^2 + y^2. Further tests turn, stretch
 * or shrink the bowl to exercise the mapping into that frame, and the last one checks random bowls
 * against a radius profile written out in the test.
 */
#include "prims/parabola.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "axis_kinds.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

const double kRoot3 = std::sqrt(3.0);

class ParabolaRays : public ::testing::TestWithParam<RayCase> {};

// Tip (0, 0, 0), rim centre (0, 0, 1), radius 1: the canonical frame is the
// identity, the surface z = x^2 + y^2 up to z = 1.
TEST_P(ParabolaRays, HitsAndNormals) {
  ObjectPtr p = Parabola({0, 0, 0}, {0, 0, 1}, 1);
  ExpectRay(p.get(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Exact, ParabolaRays,
    ::testing::Values(
        RayCase{"DownTheAxisOffCentre", {0.5, 0, 5}, {0, 0, -1}, 1, {4.75, 0}, {{1, 0, -1}, {}}},
        RayCase{"UpTheAxisOffCentre", {0.5, 0, -5}, {0, 0, 1}, 1, {5.25, 0}, {{1, 0, -1}, {}}},
        // Along the axis: the tip, whose normal points away from the rim.
        RayCase{"UpTheAxis", {0, 0, -5}, {0, 0, 1}, 1, {5, 0}, {{0, 0, -1}, {}}},
        RayCase{"DownTheAxis", {0, 0, 5}, {0, 0, -1}, 1, {5, 0}, {{0, 0, -1}, {}}},
        // Parallel to the axis outside the rim: the crossing lies above it.
        RayCase{"ParallelOutsideTheRim", {1.5, 0, 5}, {0, 0, -1}, 0, {}, {}},
        RayCase{"Across", {-5, 0, 0.25}, {1, 0, 0}, 2, {5.5, 4.5}, {{1, 0, -1}, {-1, 0, -1}}},
        RayCase{"AcrossAtTheRim", {-5, 0, 1}, {1, 0, 0}, 2, {6, 4}, {{1, 0, -0.5}, {-1, 0, -0.5}}},
        RayCase{"AboveTheRim", {-5, 0, 2}, {1, 0, 0}, 0, {}, {}},
        RayCase{"BelowTheTip", {-5, 0, -0.1}, {1, 0, 0}, 0, {}, {}},
        RayCase{"Tangent", {-5, 0.5, 0.25}, {1, 0, 0}, 2, {5, 5}, {{0, 0.5, -0.5}, {0, 0.5, -0.5}}},
        // Through the open rim onto the inside of the bowl, at x = sqrt(3) - 1.
        RayCase{"ThroughTheRim",
                {0, 0, 2},
                {1, 0, -2},
                1,
                {(kRoot3 - 1) * std::sqrt(5.0), 0},
                {{kRoot3 - 1, 0, -0.5}, {}}},
        RayCase{"FarLimit", {-5, 0, 0.25}, {1, 0, 0}, 1, {4.5, 0}, {{-1, 0, -1}, {}}, 0.001, 5},
        RayCase{"Behind", {-5, 0, 0.25}, {-1, 0, 0}, 0, {}, {}}),
    CaseName);

TEST(Parabola, NormalIsTheUnscaledGradient) {
  ObjectPtr p = Parabola({0, 0, 0}, {0, 0, 1}, 1);
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  // Calls the kind's own intersect directly because the normal's length matters here: half the
  // gradient, (x, y, -1/2), is (0.5, 0, -0.5) at this hit.
  p->procs->intersect(ctx, p.get(), MakeRay({0.5, 0, 5}, {0, 0, -1}), 0.001, 1e6, count, hits);
  ASSERT_EQ(count, 1);
  EXPECT_NEAR(VecLen(hits[0].normal - Vec(0.5, 0, -0.5)), 0, 1e-12);
  const auto& d = KindDataOf<ParabolaData>(p.get());
  EXPECT_NEAR(VecLen(ParabolaNormal(d, {0, 0, 0}) - Vec(0, 0, -0.5)), 0, 1e-12);
  // Tip (1, 1, 1), rim centre (1, 5, 1), radius 2: the surface
  // y - 1 = (x - 1)^2 + (z - 1)^2 in units of (2, 4, 2).
  ObjectPtr q = Parabola({1, 1, 1}, {1, 5, 1}, 2);
  // In the bowl's frame this point is 0.5 across the axis and 0.25 along it, so it lies on the
  // surface. The frame stretches those directions by 2 and 4, so a normal carried over like an
  // ordinary direction would come out wrong.
  Vec n = Unit(ParabolaNormal(KindDataOf<ParabolaData>(q.get()), {2, 2, 1}));
  // The gradient of ((x - 1) / 2)^2 + ((z - 1) / 2)^2 - (y - 1) / 4 at
  // (2, 2, 1).
  Vec want = Unit(Vec(0.5, -0.25, 0));
  EXPECT_NEAR(VecLen(n - want), 0, 1e-12);
}

TEST(Parabola, SmallRimLiesInItsBoxAndIsHit) {
  ObjectPtr p = Parabola({0, 0, 0}, {0, 0, 1}, 0.5);
  const Vec lo{-0.5, -0.5, 0}, size{1, 1, 1};
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(p->bounds_corner[i], lo[i], 1e-12) << i;
    EXPECT_NEAR(p->bounds_size[i], size[i], 1e-12) << i;
  }
  // The surface is z = 4 (x^2 + y^2), so the rim is met at x = 0.5 and -0.5, exactly on the box
  // faces.
  ExpectRay(p.get(),
            {"Rim", {-5, 0, 1}, {1, 0, 0}, 2, {5.5, 4.5}, {{1, 0, -0.25}, {-1, 0, -0.25}}});
}

TEST(Parabola, InsideAtAndNearTheSurface) {
  ObjectPtr p = Parabola({0, 0, 0}, {0, 0, 1}, 1);
  auto in = [&](Vec v) { return Inside_Object(p.get(), v); };
  EXPECT_EQ(in({0, 0, 0.5}), 1);
  EXPECT_EQ(in({0.9, 0, 0.5}), 0);
  EXPECT_EQ(in({0, 0, 1.5}), 0);
  EXPECT_EQ(in({0.5, 0, 0.25}), 1);  // on the surface
  // The surface itself counts as inside, but with no slack even at this scale: x^2 is about 0.25 +
  // 1e-9, just above z.
  EXPECT_EQ(in({0.5 + 1e-9, 0, 0.25}), 0);
  EXPECT_EQ(in({0, 0, 0}), 1);  // the tip
  EXPECT_EQ(in({0, 0, -1e-9}), 0);
  EXPECT_EQ(in({0, 0, 1}), 1);
  EXPECT_EQ(in({0, 0, 1 + 1e-9}), 0);
  // Through the object transform: turned upside down.
  RotateObject(p.get(), {180, 0, 0});
  EXPECT_EQ(in({0, 0, -0.5}), 1);
  EXPECT_EQ(in({0, 0, 0.5}), 0);
}

TEST(Parabola, ConstructorSetsKindStepsAndPrintForm) {
  ObjectPtr p = Parabola({0, 1, 0}, {0, 3, 0.5}, 1.5);
  EXPECT_EQ(p->kind, kParabola);
  EXPECT_EQ(p->procs, &kParabolaProcs);
  EXPECT_TRUE(ProcsComplete(*p->procs));
  EXPECT_EQ(p->u_steps, 8);
  EXPECT_EQ(p->v_steps, 8);
  EXPECT_EQ(PrintForm(p.get()), "parabola <0, 1, 0>, <0, 3, 0.5>, 1.5\n");
}

TEST(Parabola, DegenerateParametersEndTheRun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A radius of 1e-7 is refused like zero, so the limit is a small positive size. NaN needs its
  // own case because every ordered comparison with it is false.
  for (double r : {0.0, 1e-7, -1.0, nan, inf})
    ExpectDegenerate(
        [&](Object* o) {
          MakeParabola(o, {0, 0, 0}, {0, 0, 1}, r);
        },
        "Degenerate parabola\n");
  for (Vec rim : {Vec(1, 2, 3), Vec(1, 2 + 1e-7, 3), Vec(1, 2, inf), Vec(nan, 2, 3)})
    ExpectDegenerate(
        [&](Object* o) {
          MakeParabola(o, {1, 2, 3}, rim, 1);
        },
        "Degenerate parabola\n");
}

TEST(Parabola, RandomRaysLandOnTheBowl) {
  CheckRevolutionHits(
      [](std::mt19937& rng) {
        std::uniform_real_distribution<double> u(0.3, 2);
        Revolution s;
        RandomAxis(rng, s.start, s.end);
        double r = u(rng);
        // The height h runs from 0 at the tip to 1 at the rim, so radius(1) is the rim radius
        // handed to Parabola. The fmax keeps a height rounded just below zero from giving NaN.
        // Both lambdas copy r because they outlive this function.
        s.radius = [r](double h) { return r * std::sqrt(std::fmax(h, 0)); };
        s.slope = [r](double h) { return r / (2 * std::sqrt(h)); };
        return s;
      },
      [](const Revolution& s) { return Parabola(s.start, s.end, s.radius(1)); }, 7);
}

}  // namespace
