/*
 * Checks the sphere primitive against values worked out by hand, from the bare intersection
 * routine up to transformed objects. The first parameterised suite calls the intersect entry of
 * the object's procedure table directly, so it sees the sphere with no transform. The later suite
 * goes through Intersect_Object, which must carry the ray into the sphere's space and bring
 * distances and normals back. Between them, single tests pin the constructor's fields, the printed
 * form and the inside test. Each test builds its own object, so no sphere is shared.
 */
#include "prims/sphere.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../geom/geom_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

struct SphereCase {
  const char* name;
  Vec center;
  double radius;
  Vec origin, direction;
  double min_dist, max_dist;
  int hits;
  // Just the first `hits` entries are compared, so unused slots may stay zero. The arrays hold two
  // because a line meets a sphere at most twice.
  double t[2];
  Vec normal[2];  // unnormalised: length equals the radius
};

class SphereRays : public ::testing::TestWithParam<SphereCase> {};

TEST_P(SphereRays, HitsAndNormals) {
  const SphereCase& c = GetParam();
  ObjectPtr s = Sphere(c.center, c.radius);
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  Ray ray = MakeRay(c.origin, c.direction);
  int r = s->procs->intersect(ctx, s.get(), ray, c.min_dist, c.max_dist, count, hits);
  // A wrong count must stop the test here, since the loop below indexes the two-entry arrays of
  // the case by the number of hits found.
  ASSERT_EQ(count, c.hits);
  EXPECT_EQ(r, c.hits > 0 ? 1 : 0);
  for (int i = 0; i < count; i++) {
    // Matching by index also fixes the order: the nearer root has to be stored first.
    EXPECT_NEAR(hits[i].t, c.t[i], 1e-12) << i;
    EXPECT_NEAR(hits[i].normal.x, c.normal[i].x, 1e-12) << i;
    EXPECT_NEAR(hits[i].normal.y, c.normal[i].y, 1e-12) << i;
    EXPECT_NEAR(hits[i].normal.z, c.normal[i].z, 1e-12) << i;
    Vec expected_point = ray.origin + c.t[i] * ray.direction;
    EXPECT_NEAR(hits[i].point.x, expected_point.x, 1e-12);
    EXPECT_NEAR(hits[i].point.y, expected_point.y, 1e-12);
    EXPECT_NEAR(hits[i].point.z, expected_point.z, 1e-12);
    EXPECT_EQ(hits[i].object, s.get());
  }
}

// Both ends of the distance interval are exclusive: with roots 4 and 6, a minimum of 4 leaves just
// 6, and a maximum of 6 leaves just 4. A tangent ray still reports two hits, both at 5, so code
// that counts crossings sees an even number.
INSTANTIATE_TEST_SUITE_P(
    Exact, SphereRays,
    ::testing::Values(
        SphereCase{"HeadOn", {0, 0, 0}, 1, {0, 0, -5}, {0, 0, 1}, 0.001, 1e6, 2, {4, 6},
                   {{0, 0, -1}, {0, 0, 1}}},
        SphereCase{"FarLimit", {0, 0, 0}, 1, {0, 0, -5}, {0, 0, 1}, 0.001, 5, 1, {4, 0},
                   {{0, 0, -1}, {}}},
        SphereCase{"FromCentre", {1, 2, 3}, 2.5, {1, 2, 3}, {0, 1, 0}, 0.001, 1e6, 1, {2.5, 0},
                   {{0, 2.5, 0}, {}}},
        SphereCase{"NormalLengthIsRadius", {0, 0, 0}, 2, {-10, 0, 0}, {1, 0, 0}, 0.001, 1e6, 2,
                   {8, 12}, {{-2, 0, 0}, {2, 0, 0}}},
        SphereCase{"Tangent", {0, 0, 0}, 1, {-5, 1, 0}, {1, 0, 0}, 0.001, 1e6, 2, {5, 5},
                   {{0, 1, 0}, {0, 1, 0}}},
        SphereCase{"Miss", {0, 0, 0}, 1, {-5, 1.5, 0}, {1, 0, 0}, 0.001, 1e6, 0, {}, {}},
        SphereCase{"Behind", {0, 0, 0}, 1, {0, 0, 5}, {0, 0, 1}, 0.001, 1e6, 0, {}, {}},
        SphereCase{"NearRootAtMinDropped", {0, 0, 0}, 1, {0, 0, -5}, {0, 0, 1}, 4, 1e6, 1,
                   {6, 0}, {{0, 0, 1}, {}}},
        SphereCase{"FarRootAtMaxDropped", {0, 0, 0}, 1, {0, 0, -5}, {0, 0, 1}, 0.001, 6, 1,
                   {4, 0}, {{0, 0, -1}, {}}}),
    [](const ::testing::TestParamInfo<SphereCase>& i) { return std::string(i.param.name); });

TEST(Sphere, ConstructorSetsKindStepsAndBox) {
  ObjectPtr s = Sphere({1, -2, 3}, 0.5);
  EXPECT_EQ(s->kind, kSphere);
  EXPECT_EQ(s->procs, &kSphereProcs);
  EXPECT_EQ(s->u_steps, 16);
  EXPECT_EQ(s->v_steps, 8);
  EXPECT_EQ(s->bounds_corner, Vec(0.5, -2.5, 2.5));
  EXPECT_EQ(s->bounds_size, Vec(1, 1, 1));
  const auto* d = (&KindDataOf<SphereData>(s.get()));
  EXPECT_EQ(d->radius_sq, 0.25);
  EXPECT_TRUE(ProcsComplete(*s->procs));
}

// The sign is kept in the box but lost in the square: the size is 2 * -1 = -2 on each axis, while
// radius_sq is 1.
TEST(Sphere, NegativeRadiusIsAccepted) {
  ObjectPtr s = Sphere({0, 0, 0}, -1);
  EXPECT_EQ(s->bounds_size, Vec(-2, -2, -2));
  EXPECT_EQ((&KindDataOf<SphereData>(s.get()))->radius_sq, 1);
}

TEST(Sphere, PrintForm) {
  ObjectPtr s = Sphere({1, 2.5, -3}, 4);
  ::testing::internal::CaptureStdout();
  s->procs->print(s.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "sphere <1 2.5 -3>, 4\n");
}

TEST(Sphere, InsideToleranceIsOnTheSquaredRadius) {
  ObjectPtr s = Sphere({1, 1, 1}, 2);
  // Takes a squared distance from the centre and places a point that far away along x.
  auto at = [&](double d2) { return Inside_Object(s.get(), Vec(1 + std::sqrt(d2), 1, 1)); };
  EXPECT_EQ(at(4.0), 1);           // on the surface
  EXPECT_EQ(at(4.0 + 0.0005), 1);  // within the tolerance
  // A squared distance of 4.002 is a distance of about 2.0005, just 0.0005 past the surface. A
  // tolerance of 0.001 on the plain distance would accept it, so this line tells the two apart.
  EXPECT_EQ(at(4.0 + 0.002), 0);   // beyond it
  EXPECT_EQ(Inside_Object(s.get(), Vec(1, 1, 1)), 1);
  EXPECT_EQ(Inside_Object(s.get(), Vec(4, 1, 1)), 0);
}

TEST(Sphere, InsideUsesTheObjectTransform) {
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  TranslateObject(s.get(), {5, 0, 0});
  EXPECT_EQ(Inside_Object(s.get(), Vec(5.9, 0, 0)), 1);
  EXPECT_EQ(Inside_Object(s.get(), Vec(0, 0, 0)), 0);
  // Scaling is about the world origin and follows the translation, so it moves the centre as well
  // as growing the radius. In the reverse order the centre would stay at 5 and x = 11.9 would be
  // outside.
  ScaleObject(s.get(), {2, 2, 2});  // centre now at 10, radius 2
  EXPECT_EQ(Inside_Object(s.get(), Vec(11.9, 0, 0)), 1);
  EXPECT_EQ(Inside_Object(s.get(), Vec(12.2, 0, 0)), 0);
}

struct TransformCase {
  const char* name;
  int kind;  // 0 translate, 1 scale, 2 rotate (degrees)
  Vec v;
  Vec origin, direction;
  double t[2];
  // Compared after normalising, so the length of the returned normal is left free here.
  Vec normal0;  // expected direction of the first normal
};

class SphereTransforms : public ::testing::TestWithParam<TransformCase> {};

TEST_P(SphereTransforms, DistancesInCallerUnits) {
  const TransformCase& c = GetParam();
  // The unit sphere off the origin, so that rotation moves it.
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  if (c.kind == 0) TranslateObject(s.get(), c.v);
  if (c.kind == 1) ScaleObject(s.get(), c.v);
  if (c.kind == 2) {
    // The case's vector holds the angles, so the offset is fixed here. It must come before the
    // rotation, because turning a sphere centred on the origin changes nothing.
    TranslateObject(s.get(), {3, 0, 0});
    RotateObject(s.get(), c.v);
  }
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  // For ScaledBy2 the surface lies at z = -2 and 2, so from z = -10 the distances are 8 and 12.
  // Measured in the sphere's own space they would be 4 and 6, which is what a missing conversion
  // would return.
  ASSERT_EQ(Intersect_Object(ctx, s.get(), MakeRay(c.origin, c.direction), 0.001, 1e6, count, hits),
            1);
  ASSERT_EQ(count, 2);
  EXPECT_NEAR(hits[0].t, c.t[0], 1e-9);
  EXPECT_NEAR(hits[1].t, c.t[1], 1e-9);
  Vec n = Unit(hits[0].normal);
  EXPECT_NEAR(n.x, c.normal0.x, 1e-9);
  EXPECT_NEAR(n.y, c.normal0.y, 1e-9);
  EXPECT_NEAR(n.z, c.normal0.z, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Placed, SphereTransforms,
    ::testing::Values(
        TransformCase{"ScaledBy2", 1, {2, 2, 2}, {0, 0, -10}, {0, 0, 1}, {8, 12}, {0, 0, -1}},
        TransformCase{"Translated", 0, {0, 4, 0}, {0, 4, -10}, {0, 0, 1}, {9, 11}, {0, 0, -1}},
        TransformCase{"Ellipsoid", 1, {1, 3, 1}, {0, -10, 0}, {0, 1, 0}, {7, 13}, {0, -1, 0}},
        // Sphere moved to x = 3, then turned 90 degrees about z: now at y = 3.
        TransformCase{"Rotated", 2, {0, 0, 90}, {0, 3, -10}, {0, 0, 1}, {9, 11}, {0, 0, -1}}),
    [](const ::testing::TestParamInfo<TransformCase>& i) { return std::string(i.param.name); });

TEST(Sphere, EllipsoidNormalIsTurnedByTheInverseTranspose) {
  // A sphere stretched 4 times along x: at the surface point on the
  // diagonal the normal leans toward the short axis.
  ObjectPtr s = Sphere({0, 0, 0}, 1);
  ScaleObject(s.get(), {4, 1, 1});
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  // This point is on the stretched surface, as x^2/16 + y^2 = 1/2 + 1/2, and comes from the point
  // at 45 degrees on the unit sphere.
  double x = 4 / std::sqrt(2.0), y = 1 / std::sqrt(2.0);
  ASSERT_EQ(Intersect_Object(ctx, s.get(), MakeRay({x, 10, 0}, {0, -1, 0}), 0.001, 1e6, count, hits), 1);
  EXPECT_NEAR(hits[0].t, 10 - y, 1e-9);
  // Gradient of x^2/16 + y^2 is (x/8, 2y).
  Vec expected = Unit(Vec(x / 8, 2 * y, 0));
  Vec n = Unit(hits[0].normal);
  // The expected normal is about (0.243, 0.970). Stretching the sphere's normal like a point would
  // give about (0.970, 0.243) instead, leaning toward the long axis.
  EXPECT_NEAR(n.x, expected.x, 1e-9);
  EXPECT_NEAR(n.y, expected.y, 1e-9);
  // The hit point stays in the sphere's own coordinates.
  EXPECT_NEAR(VecLen(hits[0].point), 1.0, 1e-9);
}

}  // namespace
