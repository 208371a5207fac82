#include "prims/cone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "axis_kinds.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

const double kRoot2 = std::sqrt(2.0);

class PointedConeRays : public ::testing::TestWithParam<RayCase> {};

// The pointed cone from (0, 0, 0), radius 0, to (0, 0, 1), radius 1: the
// canonical frame is the identity.
TEST_P(PointedConeRays, HitsAndNormals) {
  ObjectPtr c = Cone({0, 0, 0}, 0, {0, 0, 1}, 1);
  ExpectRay(c.get(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Exact, PointedConeRays,
    ::testing::Values(
        // Appended in the order of the roots: x = 0.5, then x = -0.5.
        RayCase{"Across", {-5, 0, 0.5}, {1, 0, 0}, 2, {5.5, 4.5}, {{1, 0, -1}, {-1, 0, -1}}},
        RayCase{"TopRim", {-5, 0, 1}, {1, 0, 0}, 2, {6, 4}, {{1, 0, -1}, {-1, 0, -1}}},
        RayCase{"AboveTheTop", {-5, 0, 1.01}, {1, 0, 0}, 0, {}, {}},
        // The other nappe of x^2 + y^2 = z^2 is not part of the cone.
        RayCase{"LowerNappe", {-5, 0, -0.5}, {1, 0, 0}, 0, {}, {}},
        // Through the tip: a double root there, with the axis as normal.
        RayCase{"ThroughTheTip", {-5, 0, 0}, {1, 0, 0}, 2, {5, 5}, {{0, 0, -1}, {0, 0, -1}}},
        RayCase{"AlongTheAxisUp", {0, 0, -5}, {0, 0, 1}, 2, {5, 5}, {{0, 0, -1}, {0, 0, -1}}},
        RayCase{"AlongTheAxisDown", {0, 0, 5}, {0, 0, -1}, 2, {5, 5}, {{0, 0, -1}, {0, 0, -1}}},
        // Parallel to a line of the surface: a single crossing.
        RayCase{
            "ParallelToASide", {-5, 0, -4.5}, {1, 0, 1}, 1, {4.75 * kRoot2, 0}, {{-1, 0, -1}, {}}},
        // On a line of the surface: no crossing.
        RayCase{"OnASide", {-5, 0, -5}, {1, 0, 1}, 0, {}, {}},
        RayCase{"Tangent", {-5, 0.5, 0.5}, {1, 0, 0}, 2, {5, 5}, {{0, 1, -1}, {0, 1, -1}}},
        // Through the open top onto the inside: one hit on the near side
        // of the wall; the far side lies on the lower nappe.
        RayCase{"ThroughTheOpenTop",
                {0, 0, 2},
                {0.3, 0, -1},
                1,
                {2 / 1.3 * std::sqrt(1.09), 0},
                {{1, 0, -1}, {}}},
        RayCase{"Behind", {-5, 0, 0.5}, {-1, 0, 0}, 0, {}, {}}),
    CaseName);

class TruncatedConeRays : public ::testing::TestWithParam<RayCase> {};

// Radius 1 at (0, 0, 0) to radius 2 at (0, 0, 1): the tip lies at z = -1,
// the smaller end at canonical height 0.5.
TEST_P(TruncatedConeRays, HitsAndNormals) {
  ObjectPtr c = Cone({0, 0, 0}, 1, {0, 0, 1}, 2);
  ExpectRay(c.get(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Exact, TruncatedConeRays,
    ::testing::Values(
        RayCase{"Across", {-5, 0, 0.5}, {1, 0, 0}, 2, {6.5, 3.5}, {{1, 0, -1}, {-1, 0, -1}}},
        RayCase{"BottomRim", {0, -5, 0}, {0, 1, 0}, 2, {6, 4}, {{0, 1, -1}, {0, -1, -1}}},
        RayCase{"BelowTheSmallEnd", {-5, 0, -0.01}, {1, 0, 0}, 0, {}, {}},
        // The tip is outside the truncated cone.
        RayCase{"ThroughTheVirtualTip", {-5, 0, -1}, {1, 0, 0}, 0, {}, {}},
        RayCase{"AlongTheAxis", {0, 0, -5}, {0, 0, 1}, 0, {}, {}},
        RayCase{"ThroughBothOpenEnds", {0.5, 0, -1}, {0, 0, 1}, 0, {}, {}}),
    CaseName);

TEST(Cone, InsideAtAndNearTheSurface) {
  ObjectPtr c = Cone({0, 0, 0}, 0, {0, 0, 1}, 1);
  auto in = [&](const Object* o, Vec p) { return Inside_Object(o, p); };
  EXPECT_EQ(in(c.get(), {0, 0, 0.5}), 1);
  EXPECT_EQ(in(c.get(), {0.5, 0, 0.5}), 1);  // on the surface
  EXPECT_EQ(in(c.get(), {0.5 + 1e-9, 0, 0.5}), 0);
  EXPECT_EQ(in(c.get(), {0, 0, 0}), 1);  // the tip
  EXPECT_EQ(in(c.get(), {0, 0, -1e-9}), 0);
  EXPECT_EQ(in(c.get(), {0, 0, 1}), 1);
  EXPECT_EQ(in(c.get(), {0, 0, 1 + 1e-9}), 0);
  EXPECT_EQ(in(c.get(), {0, 0, -0.5}), 0);  // inside the other nappe
  ObjectPtr t = Cone({0, 0, 0}, 1, {0, 0, 1}, 2);
  EXPECT_EQ(in(t.get(), {0, 0, -0.5}), 0);
  EXPECT_EQ(in(t.get(), {1.5, 0, 0.5}), 1);
  EXPECT_EQ(in(t.get(), {1.51, 0, 0.5}), 0);
  EXPECT_EQ(in(t.get(), {0, 0, 1e-9}), 1);
}

TEST(Cone, FrameAndBox) {
  ObjectPtr c = Cone({0, 0, 0}, 1, {0, 0, 1}, 2);
  EXPECT_EQ(c->kind, kCone);
  EXPECT_EQ(c->procs, &kConeProcs);
  EXPECT_TRUE(ProcsComplete(*c->procs));
  const auto& d = KindDataOf<ConeData>(c.get());
  EXPECT_NEAR(d.zmin, 0.5, 1e-15);
  // The box spans the two ends only.
  const Vec lo{-2, -2, 0}, size{4, 4, 1};
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(c->bounds_corner[i], lo[i], 1e-12) << i;
    EXPECT_NEAR(c->bounds_size[i], size[i], 1e-12) << i;
  }
}

TEST(Cone, RadiiInEitherOrderMakeTheSameCone) {
  Vec p{1, 2, 3}, q{-1, 0, 4};
  ObjectPtr a = Cone(p, 0.5, q, 1.5);
  ObjectPtr b = Cone(q, 1.5, p, 0.5);
  const auto& da = KindDataOf<ConeData>(a.get());
  const auto& db = KindDataOf<ConeData>(b.get());
  EXPECT_EQ(da.base, p);
  EXPECT_EQ(db.base, p);
  EXPECT_EQ(da.apex, q);
  EXPECT_EQ(db.apex, q);
  EXPECT_EQ(da.base_radius, 0.5);
  EXPECT_EQ(db.apex_radius, 1.5);
  EXPECT_EQ(da.zmin, db.zmin);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(da.frame.matrix.m[i][j], db.frame.matrix.m[i][j]);
  EXPECT_EQ(a->bounds_corner, b->bounds_corner);
  EXPECT_EQ(a->bounds_size, b->bounds_size);
}

TEST(Cone, NearlyEqualRadiiMakeACylinder) {
  for (auto [r1, r2] : {std::pair{1.0, 1.00005}, std::pair{1.00005, 1.0}, std::pair{2.0, 2.0}}) {
    ObjectPtr c = Cone({0, 0, 0}, r1, {0, 0, 2}, r2);
    EXPECT_EQ(c->kind, kCylinder) << r1 << " " << r2;
    EXPECT_EQ(c->procs, &kCylinderProcs);
    EXPECT_EQ(KindDataOf<CylinderData>(c.get()).radius, std::fmin(r1, r2));
  }
  // A difference of 2e-4 is a cone.
  ObjectPtr c = Cone({0, 0, 0}, 1, {0, 0, 2}, 1.0002);
  EXPECT_EQ(c->kind, kCone);
  EXPECT_EQ(PrintForm(Cone({0, 0, 0}, 1, {0, 0, 2}, 1).get()),
            "cylinder <0, 0, 0>, <0, 0, 2>, 1\n");
}

TEST(Cone, PrintForm) {
  // The smaller end first.
  ObjectPtr c = Cone({0, 0, 1}, 2, {0, 0.5, 0}, 1);
  EXPECT_EQ(PrintForm(c.get()), "cone <0, 0.5, 0>, 1, <0, 0, 1>, 2\n");
}

TEST(Cone, DegenerateParametersEndTheRun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    Vec a;
    double ra;
    Vec b;
    double rb;
    const char* message;
  };
  for (const Bad& c : {
           Bad{{1, 2, 3}, 0, {1, 2, 3}, 1, "Degenerate cone\n"},
           Bad{{1, 2, 3}, 0, {1, 2, 3 + 1e-7}, 1, "Degenerate cone\n"},
           Bad{{0, 0, 0}, -1, {0, 0, 1}, 1, "Degenerate cone\n"},
           Bad{{0, 0, 0}, 1, {0, 0, 1}, -0.5, "Degenerate cone\n"},
           Bad{{0, 0, 0}, nan, {0, 0, 1}, 1, "Degenerate cone\n"},
           Bad{{0, 0, 0}, 0, {0, 0, 1}, inf, "Degenerate cone\n"},
           Bad{{0, 0, 0}, 0, {nan, 0, 1}, 1, "Degenerate cone\n"},
           // Equal radii go to the cylinder, and so do its messages.
           Bad{{0, 0, 0}, 0, {0, 0, 1}, 0, "Degenerate Cylinder\n"},
           Bad{{0, 0, 0}, 1, {0, 0, 0}, 1, "Degenerate cyl\n"},
       }) {
    ExpectDegenerate([&](Object* o) { MakeCone(o, c.a, c.ra, c.b, c.rb); }, c.message);
  }
}

TEST(Cone, RotatedConeThroughTheObject) {
  // The pointed cone turned 90 degrees about y: its axis runs along +x.
  ObjectPtr c = Cone({0, 0, 0}, 0, {0, 0, 1}, 1);
  RotateObject(c.get(), {0, 90, 0});
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  ASSERT_EQ(
      Intersect_Object(ctx, c.get(), MakeRay({0.5, -5, 0}, {0, 1, 0}), 0.001, 1e6, count, hits), 1);
  ASSERT_EQ(count, 2);
  EXPECT_NEAR(hits[0].t, 5.5, 1e-9);
  EXPECT_NEAR(hits[1].t, 4.5, 1e-9);
  Vec n = Unit(hits[1].normal);
  EXPECT_NEAR(n.x, -1 / kRoot2, 1e-9);
  EXPECT_NEAR(n.y, -1 / kRoot2, 1e-9);
}

Revolution RandomCone(std::mt19937& rng, bool pointed) {
  std::uniform_real_distribution<double> u(0, 1);
  Revolution s;
  RandomAxis(rng, s.start, s.end);
  double r0 = pointed ? 0 : 0.1 + u(rng), r1 = r0 + 0.2 + 1.5 * u(rng);
  s.radius = [r0, r1](double h) { return r0 + h * (r1 - r0); };
  s.slope = [r0, r1](double) { return r1 - r0; };
  return s;
}

TEST(Cone, RandomRaysLandOnTheCone) {
  for (bool pointed : {false, true}) {
    CheckRevolutionHits([pointed](std::mt19937& rng) { return RandomCone(rng, pointed); },
                        [](const Revolution& s) {
                          // Radii given in either order.
                          return s.radius(0) < 0.5 ? Cone(s.start, s.radius(0), s.end, s.radius(1))
                                                   : Cone(s.end, s.radius(1), s.start, s.radius(0));
                        },
                        pointed ? 31 : 32);
  }
}

}  // namespace
