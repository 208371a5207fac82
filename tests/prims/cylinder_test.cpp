#include "prims/cylinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "axis_kinds.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

class CylinderRays : public ::testing::TestWithParam<RayCase> {};

// The tube of radius 1 from (0, 0, 0) to (0, 0, 2).
TEST_P(CylinderRays, HitsAndNormals) {
  ObjectPtr c = Cylinder({0, 0, 0}, {0, 0, 2}, 1);
  ExpectRay(c.get(), GetParam());
}

const double kRoot5 = std::sqrt(5.0);

INSTANTIATE_TEST_SUITE_P(
    Exact, CylinderRays,
    ::testing::Values(
        // The far root is appended first.
        RayCase{"Across", {-5, 0, 1}, {1, 0, 0}, 2, {6, 4}, {{1, 0, 0}, {-1, 0, 0}}},
        RayCase{"AcrossAlongY", {0, 5, 0.5}, {0, -1, 0}, 2, {6, 4}, {{0, -1, 0}, {0, 1, 0}}},
        RayCase{"AboveTheTop", {-5, 0, 3}, {1, 0, 0}, 0, {}, {}},
        RayCase{"BelowTheBottom", {-5, 0, -0.1}, {1, 0, 0}, 0, {}, {}},
        // Both ends are part of the wall.
        RayCase{"BottomRim", {-5, 0, 0}, {1, 0, 0}, 2, {6, 4}, {{1, 0, 0}, {-1, 0, 0}}},
        RayCase{"TopRim", {-5, 0, 2}, {1, 0, 0}, 2, {6, 4}, {{1, 0, 0}, {-1, 0, 0}}},
        RayCase{"Tangent", {-5, 1, 1}, {1, 0, 0}, 2, {5, 5}, {{0, 1, 0}, {0, 1, 0}}},
        RayCase{"JustOutside", {-5, 1 + 1e-9, 1}, {1, 0, 0}, 0, {}, {}},
        RayCase{"AlongTheAxis", {0, 0, -5}, {0, 0, 1}, 0, {}, {}},
        RayCase{"AlongTheWall", {1, 0, -5}, {0, 0, 1}, 0, {}, {}},
        RayCase{"NearlyAlongTheAxis", {0.999, 0, -1}, {1e-4, 0, 1}, 0, {}, {}},
        // Through the open bottom onto the inside of the wall: one hit,
        // normal pointing outward.
        RayCase{"ThroughTheOpenEnd", {0, 0, -1}, {1, 0, 2}, 1, {kRoot5, 0}, {{1, 0, 0}, {}}},
        RayCase{"ThroughBothOpenEnds", {-0.5, 0, -1}, {0.5, 0, 4}, 0, {}, {}},
        RayCase{"FromInside", {0, 0, 1}, {0, 1, 0}, 1, {1, 0}, {{0, 1, 0}, {}}},
        RayCase{"Behind", {-5, 0, 1}, {-1, 0, 0}, 0, {}, {}},
        RayCase{"FarLimit", {-5, 0, 1}, {1, 0, 0}, 1, {4, 0}, {{-1, 0, 0}, {}}, 0.001, 5},
        RayCase{"NearLimit", {-5, 0, 1}, {1, 0, 0}, 1, {6, 0}, {{1, 0, 0}, {}}, 4.5, 1e6}),
    CaseName);

TEST(Cylinder, SkewRayOnATurnedTube) {
  // Radius 2 along x from (1, 0, 0) to (5, 0, 0); a ray along y at x = 3,
  // z = 1 crosses at y = +-sqrt(3).
  ObjectPtr c = Cylinder({1, 0, 0}, {5, 0, 0}, 2);
  double y = std::sqrt(3.0);
  ExpectRay(c.get(),
            {"Skew", {3, -10, 1}, {0, 1, 0}, 2, {10 + y, 10 - y}, {{0, y, 1}, {0, -y, 1}}});
  // Past the end at x = 5.
  ExpectRay(c.get(), {"PastTheEnd", {5.5, -10, 1}, {0, 1, 0}, 0, {}, {}});
}

TEST(Cylinder, InsideAtAndNearTheSurface) {
  ObjectPtr c = Cylinder({0, 0, 0}, {0, 0, 2}, 1);
  auto in = [&](Vec p) { return Inside_Object(c.get(), p); };
  EXPECT_EQ(in({0.5, 0, 1}), 1);
  EXPECT_EQ(in({0.5, 0, 2.5}), 0);
  EXPECT_EQ(in({1, 0, 1}), 1);  // on the wall
  EXPECT_EQ(in({1 + 1e-9, 0, 1}), 0);
  EXPECT_EQ(in({0, 0, 2}), 1);  // on the open end's disc
  EXPECT_EQ(in({0, 0, 2 + 1e-9}), 0);
  EXPECT_EQ(in({0, 0, -1e-9}), 0);
  // Through the object transform: moved up by 10.
  TranslateObject(c.get(), {0, 0, 10});
  EXPECT_EQ(in({0, 0, 11}), 1);
  EXPECT_EQ(in({0, 0, 1}), 0);
}

TEST(Cylinder, ConstructorSetsKindAndBox) {
  ObjectPtr c = Cylinder({0, 0, 0}, {0, 0, 2}, 1);
  EXPECT_EQ(c->kind, kCylinder);
  EXPECT_EQ(c->procs, &kCylinderProcs);
  EXPECT_TRUE(ProcsComplete(*c->procs));
  auto expect_box = [](const Object* o, Vec lo, Vec size) {
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(o->bounds_corner[i], lo[i], 1e-12) << i;
      EXPECT_NEAR(o->bounds_size[i], size[i], 1e-12) << i;
    }
  };
  expect_box(c.get(), {-1, -1, 0}, {2, 2, 2});
  // Along -x from (4, 1, 1) to (0, 1, 1), radius 2.
  ObjectPtr x = Cylinder({4, 1, 1}, {0, 1, 1}, 2);
  expect_box(x.get(), {0, -1, -1}, {4, 4, 4});
}

TEST(Cylinder, PrintForm) {
  ObjectPtr c = Cylinder({0, 0, 0}, {0, 0.5, 2}, 1.25);
  EXPECT_EQ(PrintForm(c.get()), "cylinder <0, 0, 0>, <0, 0.5, 2>, 1.25\n");
}

TEST(Cylinder, DegenerateParametersEndTheRun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double r : {0.0, 1e-7, -1.0, nan, inf})
    ExpectDegenerate(
        [&](Object* o) {
          MakeCylinder(o, {0, 0, 0}, {0, 0, 1}, r);
        },
        "Degenerate Cylinder\n");
  for (Vec b : {Vec(1, 2, 3), Vec(1, 2, 3 + 1e-7), Vec(inf, 2, 3), Vec(1, nan, 3)})
    ExpectDegenerate([&](Object* o) { MakeCylinder(o, {1, 2, 3}, b, 1); }, "Degenerate cyl\n");
}

TEST(Cylinder, RotatedTubeThroughTheObject) {
  // The tube along z turned 90 degrees about x now runs along -y; scaled
  // by 2, distances are in the caller's units.
  ObjectPtr c = Cylinder({0, 0, 0}, {0, 0, 1}, 0.5);
  RotateObject(c.get(), {90, 0, 0});
  ScaleObject(c.get(), {2, 2, 2});
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  ASSERT_EQ(
      Intersect_Object(ctx, c.get(), MakeRay({-10, -1, 0}, {1, 0, 0}), 0.001, 1e6, count, hits), 1);
  ASSERT_EQ(count, 2);
  EXPECT_NEAR(hits[0].t, 11, 1e-9);
  EXPECT_NEAR(hits[1].t, 9, 1e-9);
  EXPECT_NEAR(Unit(hits[1].normal).x, -1, 1e-9);
  EXPECT_NEAR(VecLen(hits[1].point - Vec(-0.5, 0, 0.5)), 0, 1e-9);
  // The box follows: y from -2 to 0.
  EXPECT_NEAR(c->bounds_corner.y, -2, 1e-9);
  EXPECT_NEAR(c->bounds_size.y, 2, 1e-9);
}

TEST(Cylinder, RandomRaysLandOnTheTube) {
  CheckRevolutionHits(
      [](std::mt19937& rng) {
        std::uniform_real_distribution<double> u(0.2, 2);
        Revolution s;
        RandomAxis(rng, s.start, s.end);
        double r = u(rng);
        s.radius = [r](double) { return r; };
        s.slope = [](double) { return 0.0; };
        return s;
      },
      [](const Revolution& s) { return Cylinder(s.start, s.end, s.radius(0)); }, 99);
}

}  // namespace
