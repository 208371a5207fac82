#include "prims/sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "../geom/geom_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

ObjectPtr Sweep(int type, const Vec& direction, std::vector<Vec> points) {
  return ObjectPtr(MakeSweep(New_Object(), type, direction, static_cast<int>(points.size()),
                             points.data()));
}

// The unit square tube of height 2 along z.
ObjectPtr Tube() {
  return Sweep(1, {0, 0, 2}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}});
}
// One quadratic piece from (0, 0) to (2, 0) with control point (1, 2):
// Q(s) = (2 s, 4 s - 4 s^2), height 1 along z.
ObjectPtr Arch() { return Sweep(2, {0, 0, 1}, {{0, 0, 0}, {1, 2, 0}, {2, 0, 0}}); }
// The tube swept along y instead: its walls are the planes x = 0 and x = 1
// and two planes across y, in some turn about y.
ObjectPtr TubeAlongY() {
  return Sweep(1, {0, 3, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}});
}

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

struct SweepCase {
  const char* name;
  ObjectPtr (*make)();
  Vec origin, direction;
  std::vector<double> t;
  std::vector<Vec> normal;  // directions, either sign
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class SweepRays : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepRays, HitsAndNormals) {
  const SweepCase& c = GetParam();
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
    EXPECT_NEAR(std::fabs(VecDot(Unit(hit->normal), Unit(c.normal[k]))), 1.0, 1e-9);
    EXPECT_NEAR(VecLen(hit->point - (c.origin + c.t[k] * d)), 0, 1e-9);
    EXPECT_EQ(hit->object, obj.get());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exact, SweepRays,
    ::testing::Values(
        // Along +x at height 1 in the middle of the tube: both walls.
        SweepCase{"AcrossTheTube", Tube, {-1, 0.5, 1}, {1, 0, 0}, {1, 2},
                  {{1, 0, 0}, {1, 0, 0}}},
        SweepCase{"ObliqueAcross", Tube, {-1, -0.5, 1}, {1, 1, 0.5},
                  {1.5, 2.25}, {{1, 0, 0}, {0, 1, 0}}},
        // Above or below the tube's ends: nothing.
        SweepCase{"AboveTheEnd", Tube, {-1, 0.5, 2.5}, {1, 0, 0}, {}, {}},
        SweepCase{"BelowTheStart", Tube, {-1, 0.5, -0.1}, {1, 0, 0}, {}, {}},
        // Parallel to the sweep direction: never a hit, on a wall or not.
        SweepCase{"AlongTheDirection", Tube, {0.5, 0.5, -1}, {0, 0, 1}, {}, {}},
        SweepCase{"AlongAWall", Tube, {0, 0.5, -1}, {0, 0, 1}, {}, {}},
        // The quadratic piece: the top of the arch, and across it at 3/4.
        SweepCase{"ArchTop", Arch, {1, -5, 0.5}, {0, 1, 0}, {6}, {{0, 1, 0}}},
        SweepCase{"ArchAcross", Arch, {-1, 0.75, 0.5}, {1, 0, 0}, {1.5, 2.5},
                  {{1, -1, 0}, {1, 1, 0}}},
        SweepCase{"ArchEnd", Arch, {0, 0.5, 2}, {0, 0, -1}, {}, {}}),
    [](const ::testing::TestParamInfo<SweepCase>& i) { return std::string(i.param.name); });

TEST(Sweep, FrameCarriesTheProfileAlongTheDirection) {
  // Whatever the turn, every hit of the tube swept along y lies on a wall:
  // canonical x or y at 0 or 1, height within [0, 3].
  ObjectPtr obj = TubeAlongY();
  const auto& s = KindDataOf<SweepData>(obj.get());
  int hits = 0;
  for (double a = 0; a < 6.28; a += 0.1) {
    const Vec o(3 * std::cos(a), 1.5, 3 * std::sin(a));
    Hits h = Shoot(obj.get(), o, Vec(0.5, 1.5, 0.5) - o);
    for (int i = 0; i < h.count; i++, hits++) {
      Vec c;
      TransformPoint(c, h.hits[i].point, s.frame);
      const double wall = std::fmin(std::fmin(std::fabs(c.x), std::fabs(c.x - 1)),
                                    std::fmin(std::fabs(c.y), std::fabs(c.y - 1)));
      EXPECT_LT(wall, 1e-9);
      EXPECT_GE(h.hits[i].point.y, -1e-9);
      EXPECT_LE(h.hits[i].point.y, 3 + 1e-9);
      EXPECT_NEAR(c.z, h.hits[i].point.y / 3, 1e-9);
    }
  }
  EXPECT_GT(hits, 60);
  EXPECT_NEAR(obj->bounds_size.y, 3, 1e-12);
}

TEST(Sweep, InsideTest) {
  ObjectPtr tube = Tube();
  EXPECT_EQ(tube->procs->inside(tube.get(), {0.5, 0.5, 1}), 1);
  EXPECT_EQ(tube->procs->inside(tube.get(), {0.5, 0.5, 2.5}), 0);
  EXPECT_EQ(tube->procs->inside(tube.get(), {0.5, 0.5, -0.5}), 0);
  EXPECT_EQ(tube->procs->inside(tube.get(), {1.5, 0.5, 1}), 0);
  // An open wall counts only its given edges: without the closing edge
  // x = 0, a point left of the tube is still crossed once.
  ObjectPtr open = Sweep(1, {0, 0, 2}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  EXPECT_EQ(open->procs->inside(open.get(), {0.5, 0.5, 1}), 1);
  EXPECT_EQ(open->procs->inside(open.get(), {-0.5, 0.5, 1}), 1);
  ObjectPtr arch = Arch();
  EXPECT_EQ(arch->procs->inside(arch.get(), {1, 0.9, 0.5}), 1);
  EXPECT_EQ(arch->procs->inside(arch.get(), {1, 1.1, 0.5}), 0);
}

TEST(Sweep, PrintForm) {
  ObjectPtr obj = Sweep(1, {0, 0, 2}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  ::testing::internal::CaptureStdout();
  obj->procs->print(obj.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "sweep <0, 0, 2>, 3,\n<0, 0>, <1, 0>, <1, 1>\n");
  EXPECT_EQ(obj->u_steps, 1);
  EXPECT_EQ(Arch()->u_steps, 6);
}

struct BadSweep {
  const char* name;
  int type;
  Vec direction;
  std::vector<Vec> points;
  int status;
  const char* message;
};

void PrintTo(const BadSweep& c, std::ostream* os) { *os << c.name; }

class BadSweeps : public ::testing::TestWithParam<BadSweep> {};

TEST_P(BadSweeps, EndTheRunWithTheMessage) {
  const BadSweep& c = GetParam();
  Object* obj = New_Object();
  FatalResult r = CatchFatal([&] {
    MakeSweep(obj, c.type, c.direction, static_cast<int>(c.points.size()), c.points.data());
  });
  Free_Object(obj);
  ASSERT_TRUE(r.fatal);
  EXPECT_EQ(r.status, c.status);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadSweeps,
    ::testing::Values(
        BadSweep{"TypeThree", 3, {0, 0, 1}, {{0, 0, 0}, {1, 0, 0}}, 255,
                 "Only linear (type 1) and quadratic (type 2) sweeps allowed"},
        BadSweep{"OnePoint", 1, {0, 0, 1}, {{0, 0, 0}}, 255, "sweeps must have at least 1 side\n"},
        BadSweep{"QuadraticOfTwo", 2, {0, 0, 1}, {{0, 0, 0}, {1, 0, 0}}, 255,
                 "quadratic sweeps must have at least 3 points\n"},
        BadSweep{"ZeroDirection", 1, {0, 0, 0}, {{0, 0, 0}, {1, 0, 0}}, 1, "Degenerate sweep\n"},
        BadSweep{"TinyDirection", 2, {0, 5e-7, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1,
                 "Degenerate sweep\n"},
        BadSweep{"Infinite", 1, {0, 0, 1}, {{0, 0, 0}, {INFINITY, 0, 0}}, 255,
                 "Point 2 of the sweep profile is not a finite number\n"}),
    [](const ::testing::TestParamInfo<BadSweep>& i) { return std::string(i.param.name); });

TEST(Sweep, CoincidentPointsAreSkipped) {
  ObjectPtr obj = Sweep(1, {0, 0, 2}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                       {0, 0, 0}});
  EXPECT_EQ(Shoot(obj.get(), {-1, 0.5, 1}, {1, 0, 0}).count, 2);
  // A quadratic profile with a doubled control point still has normals.
  ObjectPtr q = Sweep(2, {0, 0, 1}, {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}});
  Hits h = Shoot(q.get(), {0, -1, 0.5}, {0, 1, 0});
  for (int i = 0; i < h.count; i++) EXPECT_GT(VecLen(h.hits[i].normal), 0);
}

}  // namespace
