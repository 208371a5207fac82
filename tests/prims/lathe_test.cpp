#include "prims/lathe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "../geom/geom_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

ObjectPtr Lathe(int type, const Vec& axis, std::vector<Vec> points) {
  return ObjectPtr(MakeLathe(New_Object(), type, axis, static_cast<int>(points.size()),
                             points.data()));
}

// The closed cylinder of radius 1 from height 0 to 1 about the axis.
ObjectPtr Cylinder(const Vec& axis = {0, 1, 0}) {
  return Lathe(1, axis, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
}

// One quadratic piece about z: r(s) = -2 s^2 + 2 s + 1, z(s) = 2 s (radius
// 1.5 at height 1, where the tangent is parallel to the axis).
ObjectPtr Barrel() { return Lathe(2, {0, 0, 1}, {{1, 0, 0}, {2, 1, 0}, {1, 2, 0}}); }

struct Hits {
  int returned = 0;
  int count = 0;
  Hit hits[kMaxHits];
};

Hits Shoot(const Object* obj, const Vec& origin, const Vec& direction, double min_dist = 1e-3,
           double max_dist = 1e6) {
  TraceContext ctx(100, 1);
  Hits h;
  Ray ray = MakeRay(origin, direction);
  h.returned = obj->procs->intersect(ctx, obj, ray, min_dist, max_dist, h.count, h.hits);
  return h;
}

Vec Unit(Vec v) {
  VecNormalize(v);
  return v;
}

// Exact rays: distances in the order found need not be sorted, so each
// expected hit is looked up by distance.
struct LatheCase {
  const char* name;
  ObjectPtr (*make)();
  Vec origin, direction;
  std::vector<double> t;
  std::vector<Vec> normal;  // directions
};

void PrintTo(const LatheCase& c, std::ostream* os) { *os << c.name; }

class LatheRays : public ::testing::TestWithParam<LatheCase> {};

TEST_P(LatheRays, HitsAndNormals) {
  const LatheCase& c = GetParam();
  ObjectPtr obj = c.make();
  Hits h = Shoot(obj.get(), c.origin, c.direction);
  ASSERT_EQ(h.count, static_cast<int>(c.t.size()));
  EXPECT_EQ(h.returned, h.count > 0 ? 1 : 0);
  const Vec d = Unit(c.direction);
  for (size_t k = 0; k < c.t.size(); k++) {
    const Hit* hit = nullptr;
    for (int i = 0; i < h.count; i++)
      if (std::fabs(h.hits[i].t - c.t[k]) < 1e-9) hit = &h.hits[i];
    ASSERT_NE(hit, nullptr) << "no hit at t=" << c.t[k];
    const Vec n = Unit(hit->normal), want = Unit(c.normal[k]);
    EXPECT_NEAR(std::fabs(VecDot(n, want)), 1.0, 1e-9) << "normal at t=" << c.t[k];
    const Vec p = c.origin + c.t[k] * d;
    EXPECT_NEAR(VecLen(hit->point - p), 0, 1e-9);
    EXPECT_EQ(hit->object, obj.get());
  }
}

ObjectPtr CylinderAboutY() { return Cylinder(); }
ObjectPtr CylinderAboutX() { return Cylinder({3, 0, 0}); }
ObjectPtr ConeOfTwoPoints() { return Lathe(1, {0, 0, 0}, {{1, 0, 0}, {0, 2, 0}}); }
ObjectPtr MirroredCylinder() {
  return Lathe(1, {0, 1, 0}, {{0, 0, 0}, {-1, 0, 0}, {-1, 1, 0}, {0, 1, 0}});
}

INSTANTIATE_TEST_SUITE_P(
    Exact, LatheRays,
    ::testing::Values(
        // Along the axis: the two discs, not the side.
        LatheCase{"ThroughBothDiscs", CylinderAboutY, {0.5, -5, 0}, {0, 1, 0}, {5, 6},
                  {{0, 1, 0}, {0, 1, 0}}},
        LatheCase{"OnTheAxis", CylinderAboutY, {0, -5, 0}, {0, 1, 0}, {5, 6},
                  {{0, 1, 0}, {0, 1, 0}}},
        // Exactly perpendicular to the axis: the side, from the radial distance.
        LatheCase{"SideOn", CylinderAboutY, {-5, 0.5, 0}, {1, 0, 0}, {4, 6},
                  {{1, 0, 0}, {1, 0, 0}}},
        LatheCase{"SideOnOffCentre", CylinderAboutY, {0.6, 0.25, -5}, {0, 0, 1}, {4.2, 5.8},
                  {{0.6, 0, -0.8}, {0.6, 0, 0.8}}},
        LatheCase{"SideOnAboveIt", CylinderAboutY, {-5, 1.5, 0}, {1, 0, 0}, {}, {}},
        // Oblique: in through the side at height 0.5, out through the top.
        LatheCase{"SideThenTop", CylinderAboutY, {-2, -0.5, 0}, {1, 1, 0},
                  {std::sqrt(2.0), 1.5 * std::sqrt(2.0)}, {{1, 0, 0}, {0, 1, 0}}},
        LatheCase{"AxisAlongX", CylinderAboutX, {0.5, 3, 0.25}, {0, -1, 0},
                  {3 - std::sqrt(0.9375), 3 + std::sqrt(0.9375)},
                  {{0, std::sqrt(0.9375), 0.25}, {0, -std::sqrt(0.9375), 0.25}}},
        // The cone of two points about y, whatever the direction: radius 0.5
        // at height 1.
        LatheCase{"ConeSideOn", ConeOfTwoPoints, {-5, 1, 0}, {1, 0, 0}, {4.5, 5.5},
                  {{-2, 1, 0}, {2, 1, 0}}},
        LatheCase{"ConeAlongItsAxis", ConeOfTwoPoints, {0.25, -3, 0}, {0, 1, 0}, {4.5},
                  {{2, 1, 0}}},
        // A quadratic piece seen side-on at its widest, and along the axis.
        LatheCase{"BarrelSideOn", Barrel, {-5, 0, 1}, {1, 0, 0}, {3.5, 6.5},
                  {{1, 0, 0}, {1, 0, 0}}},
        // r(s) = 1.25 at s = (2 -+ sqrt 2) / 4, height 2 s.
        LatheCase{"BarrelAlongAxis", Barrel, {1.25, 0, -3}, {0, 0, 1},
                  {4 - std::sqrt(0.5), 4 + std::sqrt(0.5)},
                  {{2, 0, -std::sqrt(2.0)}, {2, 0, std::sqrt(2.0)}}},
        // A profile at x <= 0 is the surface of its mirror image.
        LatheCase{"MirroredSideOn", MirroredCylinder, {-5, 0.5, 0}, {1, 0, 0}, {4, 6},
                  {{1, 0, 0}, {1, 0, 0}}}),
    [](const ::testing::TestParamInfo<LatheCase>& i) { return std::string(i.param.name); });

TEST(Lathe, DistanceLimitsKeepTheHitsBetweenThem) {
  ObjectPtr obj = Cylinder();
  Hits h = Shoot(obj.get(), {-5, 0.5, 0}, {1, 0, 0}, 4.5, 1e6);
  ASSERT_EQ(h.count, 1);
  EXPECT_NEAR(h.hits[0].t, 6, 1e-12);
  h = Shoot(obj.get(), {-5, 0.5, 0}, {1, 0, 0}, 1e-3, 5);
  ASSERT_EQ(h.count, 1);
  EXPECT_NEAR(h.hits[0].t, 4, 1e-12);
}

// The height along the axis of a point (in the canonical frame of a lathe
// about z) and how far the point lies off the barrel's surface there.
double OffTheBarrel(const Vec& p) {
  const double s = p.z / 2;
  const double r = -2 * s * s + 2 * s + 1;
  return std::fabs(std::hypot(p.x, p.y) - r);
}

// Rays that are nearly perpendicular to the axis, down to exactly
// perpendicular, hit the side twice with the hits on the surface: no holes
// and no stray distances where the height no longer tells the distance.
TEST(Lathe, NearlyPerpendicularRaysHitTheSideOnTheSurface) {
  ObjectPtr linear = Lathe(1, {0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {1.5, 1, 0}, {1, 2, 0},
                                          {0, 2, 0}});
  ObjectPtr barrel = Barrel();
  for (double slope : {1e-2, 1e-3, 1e-5, 1e-6, 1e-7, 3e-8, 1e-8, 1e-10, 1e-13, 1e-16, 0.0}) {
    for (double height : {0.3, 1.0, 1.7}) {
      const Vec o(-6, 0.2, height), d = Unit(Vec(1, 0, slope));
      Hits h = Shoot(barrel.get(), o, d);
      ASSERT_EQ(h.count, 2) << "slope " << slope << " height " << height;
      for (int i = 0; i < h.count; i++)
        EXPECT_LT(OffTheBarrel(o + h.hits[i].t * d), 1e-9)
            << "slope " << slope << " height " << height << " t " << h.hits[i].t;
      // Away from the joint at height 1, which both segments may report.
      const Vec lo(-6, 0.2, height == 1.0 ? 0.9 : height);
      h = Shoot(linear.get(), lo, d);
      ASSERT_EQ(h.count, 2) << "linear, slope " << slope << " height " << height;
      for (int i = 0; i < h.count; i++) {
        const Vec p = lo + h.hits[i].t * d;
        // The profile's radius at the hit's height.
        const double r = p.z <= 1 ? 1 + 0.5 * p.z : 1.5 - 0.5 * (p.z - 1);
        EXPECT_NEAR(std::hypot(p.x, p.y), r, 1e-9) << "linear, slope " << slope;
      }
    }
  }
}

TEST(Lathe, InsideTest) {
  ObjectPtr cyl = Cylinder();
  EXPECT_EQ(cyl->procs->inside(cyl.get(), {0.5, 0.5, 0.2}), 1);
  EXPECT_EQ(cyl->procs->inside(cyl.get(), {0, 0.5, 0}), 1);
  EXPECT_EQ(cyl->procs->inside(cyl.get(), {1.1, 0.5, 0}), 0);
  EXPECT_EQ(cyl->procs->inside(cyl.get(), {0.5, 1.2, 0}), 0);
  EXPECT_EQ(cyl->procs->inside(cyl.get(), {0.5, -0.2, 0}), 0);
  // The mirror image encloses the same solid.
  ObjectPtr mirrored = MirroredCylinder();
  EXPECT_EQ(mirrored->procs->inside(mirrored.get(), {0.5, 0.5, 0.2}), 1);
  EXPECT_EQ(mirrored->procs->inside(mirrored.get(), {-0.3, 0.5, -0.1}), 1);
  EXPECT_EQ(mirrored->procs->inside(mirrored.get(), {1.1, 0.5, 0}), 0);
  // The barrel: radius 1.5 at height 1, 1 at the ends.
  ObjectPtr barrel = Barrel();
  EXPECT_EQ(barrel->procs->inside(barrel.get(), {1.4, 0, 1}), 1);
  EXPECT_EQ(barrel->procs->inside(barrel.get(), {0, -1.2, 1}), 1);
  EXPECT_EQ(barrel->procs->inside(barrel.get(), {1.6, 0, 1}), 0);
  EXPECT_EQ(barrel->procs->inside(barrel.get(), {1.2, 0, 0.1}), 0);
  // The cone of two points: radius 0.5 at height 1.
  ObjectPtr cone = ConeOfTwoPoints();
  EXPECT_EQ(cone->procs->inside(cone.get(), {0.4, 1, 0}), 1);
  EXPECT_EQ(cone->procs->inside(cone.get(), {0, 1, 0.6}), 0);
  EXPECT_EQ(cone->procs->inside(cone.get(), {0, 2.5, 0}), 0);
}

TEST(Lathe, BoundsFollowTheAxis) {
  ObjectPtr obj = Lathe(2, {0, 0, 2}, {{0, -1, 0}, {2, 0, 0}, {0.5, 3, 0}, {0, 4, 0}});
  EXPECT_NEAR(obj->bounds_corner.x, -2, 1e-12);
  EXPECT_NEAR(obj->bounds_corner.y, -2, 1e-12);
  EXPECT_NEAR(obj->bounds_corner.z, -1, 1e-12);
  EXPECT_NEAR(obj->bounds_size.x, 4, 1e-12);
  EXPECT_NEAR(obj->bounds_size.z, 5, 1e-12);
  ObjectPtr cyl = CylinderAboutX();
  EXPECT_NEAR(cyl->bounds_corner.x, 0, 1e-12);
  EXPECT_NEAR(cyl->bounds_size.x, 1, 1e-12);
  EXPECT_NEAR(cyl->bounds_size.y, 2, 1e-12);
}

TEST(Lathe, PrintForms) {
  struct Case {
    ObjectPtr (*make)();
    const char* printed;
  } cases[] = {
      {[] { return Lathe(1, {0, 2, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}); },
       "lathe 1, <0, 1, 0>, <0, 2, 0>, 3, \n<0, 0>, <1, 0>, <1, 1>\n"},
      {ConeOfTwoPoints, "cone <0, 2, 0>, 0, <0, 0, 0>, 1\n"},
      {[] { return Lathe(2, {1, 0, 0}, {{-2, 0, 0}, {-2, 3, 0}}); },
       "cylinder <0, 0, 0>, <0, 3, 0>, 2\n"},
  };
  for (const Case& c : cases) {
    ObjectPtr obj = c.make();
    ::testing::internal::CaptureStdout();
    obj->procs->print(obj.get());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  }
}

TEST(Lathe, RootSolverStatementDoesNotChangeIt) {
  ObjectPtr obj = Barrel();
  obj->procs->set_root_solver(obj.get(), kSturm);
  EXPECT_EQ(KindDataOf<LatheData>(obj.get()).solver, kVieta);
}

// Bad profiles end the run with a message and a defined status.
struct BadLathe {
  const char* name;
  int type;
  Vec axis;
  std::vector<Vec> points;
  int status;
  const char* message;
  bool on_error_stream;
};

void PrintTo(const BadLathe& c, std::ostream* os) { *os << c.name; }

class BadLathes : public ::testing::TestWithParam<BadLathe> {};

TEST_P(BadLathes, EndTheRunWithTheMessage) {
  const BadLathe& c = GetParam();
  Object* obj = New_Object();
  FatalResult r = CatchFatal([&] {
    MakeLathe(obj, c.type, c.axis, static_cast<int>(c.points.size()), c.points.data());
  });
  Free_Object(obj);
  ASSERT_TRUE(r.fatal);
  EXPECT_EQ(r.status, c.status);
  const std::string& stream = c.on_error_stream ? r.err : r.out;
  EXPECT_NE(stream.find(c.message), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadLathes,
    ::testing::Values(
        BadLathe{"OnePoint", 1, {0, 1, 0}, {{1, 0, 0}}, 255,
                 "Bad surface of revolution, must be at least 2 points\n", true},
        BadLathe{"NoPoints", 2, {0, 1, 0}, {}, 255,
                 "Bad surface of revolution, must be at least 2 points\n", true},
        BadLathe{"CrossesTheAxis", 1, {0, 1, 0}, {{1, 0, 0}, {-1, 1, 0}}, 255,
                 "Bad surface of revolution, segments may not cross y-axis\n", true},
        BadLathe{"CrossesLater", 2, {0, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {-1, 2, 0}},
                 255, "Bad surface of revolution, segments may not cross y-axis\n", true},
        BadLathe{"ZeroAxis", 1, {0, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 255,
                 "Degenerate lathe axis\n", true},
        BadLathe{"TinyAxis", 2, {1e-7, 0, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 255,
                 "Degenerate lathe axis\n", true},
        BadLathe{"NotANumber", 1, {0, 1, 0}, {{0, 0, 0}, {NAN, 0, 0}, {1, 1, 0}}, 255,
                 "Point 2 of the lathe profile is not a finite number\n", true},
        BadLathe{"FlatCone", 1, {0, 1, 0}, {{1, 0.5, 0}, {2, 0.5, 0}}, 1,
                 "Degenerate cone\n", true},
        BadLathe{"FlatCylinder", 1, {0, 1, 0}, {{1, 0.5, 0}, {1, 0.5, 0}}, 1,
                 "Degenerate cyl\n", true},
        BadLathe{"ZeroRadii", 1, {0, 1, 0}, {{0, 0, 0}, {0, 1, 0}}, 1,
                 "Degenerate Cylinder\n", true}),
    [](const ::testing::TestParamInfo<BadLathe>& i) { return std::string(i.param.name); });

TEST(Lathe, AcceptedProfiles) {
  // Through a point on the axis the profile may change sides.
  ObjectPtr obj = Lathe(1, {0, 1, 0}, {{1, 0, 0}, {0, 1, 0}, {-1, 2, 0}});
  EXPECT_EQ(obj->kind, kLathe);
  // Two points are a cone whatever the direction, a zero one included.
  ObjectPtr cone = Lathe(3, {0, 0, 0}, {{1, 0, 0}, {2, 1, 0}});
  EXPECT_TRUE(KindDataOf<LatheData>(cone.get()).cone);
  // Coincident points give a segment of no length, which is skipped.
  ObjectPtr doubled = Lathe(1, {0, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0},
                                           {0, 1, 0}});
  Hits h = Shoot(doubled.get(), {-5, 0.5, 0}, {1, 0, 0});
  EXPECT_EQ(h.count, 2);
  // A type other than 1 and 2 is a quadratic profile.
  ObjectPtr odd = Lathe(3, {0, 0, 1}, {{1, 0, 0}, {2, 1, 0}, {1, 2, 0}});
  h = Shoot(odd.get(), {-5, 0, 1}, {1, 0, 0});
  ASSERT_EQ(h.count, 2);
}

}  // namespace
