// Shared helpers of the tests of the disc and the kinds built around an
// axis (cylinder, cone, parabola): makers, a table of exact rays, the
// degenerate-input check and a check of hits against a surface of
// revolution.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "../geom/geom_fixture.h"
#include "prims/cone.h"
#include "prims/cylinder.h"
#include "prims/disc.h"
#include "prims/parabola.h"

namespace vx::testing_geom {

inline ObjectPtr Disc(const Vec& c, const Vec& n, double inner, double outer) {
  return ObjectPtr(MakeDisc(New_Object(), c, n, inner, outer));
}
inline ObjectPtr Cylinder(const Vec& a, const Vec& b, double r) {
  return ObjectPtr(MakeCylinder(New_Object(), a, b, r));
}
inline ObjectPtr Cone(const Vec& a, double ra, const Vec& b, double rb) {
  return ObjectPtr(MakeCone(New_Object(), a, ra, b, rb));
}
inline ObjectPtr Parabola(const Vec& tip, const Vec& rim, double r) {
  return ObjectPtr(MakeParabola(New_Object(), tip, rim, r));
}

// One ray against one shape, through the kind's own intersection: the hits
// in the order appended, each with the direction of its normal.
struct RayCase {
  const char* name;
  Vec origin, direction;
  int hits;
  double t[2];
  Vec normal[2];  // expected direction; compared after normalising
  double min_dist = 0.001;
  double max_dist = 1e6;
};

inline void PrintTo(const RayCase& c, std::ostream* os) { *os << c.name; }

inline std::string CaseName(const ::testing::TestParamInfo<RayCase>& i) { return i.param.name; }

inline void ExpectRay(const Object* obj, const RayCase& c) {
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  Ray ray = MakeRay(c.origin, c.direction);
  int r = obj->procs->intersect(ctx, obj, ray, c.min_dist, c.max_dist, count, hits);
  ASSERT_EQ(count, c.hits);
  EXPECT_EQ(r, c.hits > 0 ? 1 : 0);
  for (int i = 0; i < count; i++) {
    EXPECT_NEAR(hits[i].t, c.t[i], 1e-9) << i;
    Vec n = Unit(hits[i].normal), want = Unit(c.normal[i]);
    EXPECT_NEAR(n.x, want.x, 1e-9) << i;
    EXPECT_NEAR(n.y, want.y, 1e-9) << i;
    EXPECT_NEAR(n.z, want.z, 1e-9) << i;
    Vec p = ray.origin + c.t[i] * ray.direction;
    EXPECT_NEAR(VecLen(hits[i].point - p), 0, 1e-9) << i;
    EXPECT_EQ(hits[i].object, obj);
  }
}

// A constructor call that must end the run with the message and status 1,
// leaving the record without kind data.
inline void ExpectDegenerate(const std::function<void(Object*)>& make, const std::string& message) {
  Object* obj = New_Object();
  FatalResult r = CatchFatal([&] { make(obj); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(obj->data, nullptr);
  Free_Object(obj);
}

inline std::string PrintForm(const Object* obj) {
  ::testing::internal::CaptureStdout();
  obj->procs->print(obj);
  return ::testing::internal::GetCapturedStdout();
}

// A surface of revolution about the axis from `start` to `end`: its radius
// at height h along the axis (0 at start, 1 at end) and the slope dr/dh.
struct Revolution {
  Vec start, end;
  std::function<double(double)> radius;
  std::function<double(double)> slope;
  double hmin = 0;  // lowest height of the surface
};

// Random rays at random placements of a shape: every hit lies on the
// surface within its heights, its normal is perpendicular to the surface
// and points away from the axis (or, where the surface meets the axis,
// along it), and an outward ray from an entry point never hits the shape
// again.
inline void CheckRevolutionHits(const std::function<Revolution(std::mt19937&)>& place,
                                const std::function<ObjectPtr(const Revolution&)>& make,
                                unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  TraceContext ctx(100, 1);
  int checked = 0, outward = 0;
  for (int k = 0; k < 300; k++) {
    Revolution s = place(rng);
    ObjectPtr obj = make(s);
    Vec axis = s.end - s.start;
    double len = VecLen(axis);
    axis = axis / len;
    Vec centre = obj->bounds_corner + obj->bounds_size * 0.5;
    Vec origin = centre + Unit(Vec(u(rng), u(rng), u(rng))) * 20;
    Vec target = centre + VecMul(Vec(u(rng), u(rng), u(rng)), obj->bounds_size) * 0.5;
    Ray ray = MakeRay(origin, target - origin);
    Hit hits[kMaxHits];
    int count = 0;
    Intersect_Object(ctx, obj.get(), ray, 0.001, 1e6, count, hits);
    for (int i = 0; i < count; i++) {
      const Vec& w = hits[i].point;
      EXPECT_NEAR(VecLen(ray.origin + hits[i].t * ray.direction - w), 0, 1e-9);
      Vec rel = w - s.start;
      double h = VecDot(rel, axis) / len;
      Vec radial = rel - (h * len) * axis;
      double rho = VecLen(radial);
      ASSERT_GE(h, s.hmin - 1e-9) << k;
      ASSERT_LE(h, 1 + 1e-9) << k;
      EXPECT_NEAR(rho, s.radius(h), 1e-7) << k << " at height " << h;
      Vec n = Unit(hits[i].normal);
      if (rho < 1e-6) {
        // Where the surface meets the axis: along the axis, away from the end.
        EXPECT_NEAR(VecDot(n, axis), -1, 1e-6) << k;
      } else {
        Vec out = radial / rho;
        // The profile tangent, per unit of height: the axis plus the slope.
        Vec tangent = len * axis + s.slope(h) * out;
        EXPECT_NEAR(VecDot(n, tangent) / VecLen(tangent), 0, 1e-7) << k;
        EXPECT_NEAR(VecDot(n, VecCross(axis, out)), 0, 1e-7) << k;
        EXPECT_GT(VecDot(n, out), 0) << k;
      }
      checked++;
      if (VecDot(n, ray.direction) >= 0) continue;  // entry points only
      Vec d = Unit(n + Vec(u(rng), u(rng), u(rng)) * 0.6);
      if (VecDot(d, n) <= 0.05) continue;
      Hit again[kMaxHits];
      int c2 = 0;
      Intersect_Object(ctx, obj.get(), Ray{w, d}, 1e-6, 1e6, c2, again);
      EXPECT_EQ(c2, 0) << k << " re-hit at t=" << again[0].t;
      outward++;
    }
  }
  EXPECT_GT(checked, 100);
  EXPECT_GT(outward, 60);
}

// A random placement: an end point in a box of side 10, an axis of length
// 0.5 to 4.5 in any direction.
inline void RandomAxis(std::mt19937& rng, Vec& start, Vec& end) {
  std::uniform_real_distribution<double> u(-1, 1);
  start = Vec(u(rng), u(rng), u(rng)) * 5;
  end = start + Unit(Vec(u(rng), u(rng), u(rng))) * (2.5 + 2 * u(rng));
}

}  // namespace vx::testing_geom
