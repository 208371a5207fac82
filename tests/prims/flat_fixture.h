// Shared helpers of the tests of the flat kinds (polygon, patch): one ray
// through a kind's own intersection, and a table row of an exact ray with
// its check.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../geom/geom_fixture.h"

namespace vx::testing_geom {

// The hits of one ray through the kind's own intersection.
inline int Shoot(const Object* obj, const Vec& o, const Vec& d, Hit* hits,
                 double min_dist = 0.001, double max_dist = 1e6) {
  TraceContext ctx(100, 1);
  int count = 0;
  int r = obj->procs->intersect(ctx, obj, MakeRay(o, d), min_dist, max_dist, count, hits);
  EXPECT_EQ(r, count > 0 ? 1 : 0);
  return count;
}

inline void ExpectNear(const Vec& got, const Vec& want, double eps, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, eps) << what;
  EXPECT_NEAR(got.y, want.y, eps) << what;
  EXPECT_NEAR(got.z, want.z, eps) << what;
}

// An exact ray: hit or not, and the distance of the hit.
struct FlatRayCase {
  const char* name;
  Vec origin, direction;
  double min_dist, max_dist;
  bool hit;
  double t;
};

inline std::string FlatRayCaseName(const ::testing::TestParamInfo<FlatRayCase>& i) {
  return i.param.name;
}

// Shoots the case's ray at obj: one hit with the given normal at the
// case's distance and point, or none.
inline void CheckFlatRay(const Object* obj, const FlatRayCase& c, const Vec& normal) {
  Hit hits[kMaxHits];
  int count = Shoot(obj, c.origin, c.direction, hits, c.min_dist, c.max_dist);
  ASSERT_EQ(count, c.hit ? 1 : 0);
  if (!c.hit) return;
  EXPECT_NEAR(hits[0].t, c.t, 1e-12);
  ExpectNear(hits[0].normal, normal, 1e-15, "normal");
  ExpectNear(hits[0].point, c.origin + c.t * Unit(c.direction), 1e-12, "point");
  EXPECT_EQ(hits[0].object, obj);
}

}  // namespace vx::testing_geom
