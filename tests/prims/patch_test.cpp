/*
 * Shoots rays at triangular patches whose surface normal is blended from three corner normals, and
 * compares hits, distances and normals with values worked out by hand or from known weights.
 * Patches are built through the Patch and UnitPatch helpers, except where construction is expected
 * to fail and the test keeps the raw object. Rays mostly go through Shoot, which returns the hit
 * count and fills a caller-supplied array. The remaining tests cover shared edges, transforms,
 * printed form, rejected input and the normal used when the blend has no length.
 */
#include "prims/patch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "flat_fixture.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

ObjectPtr Patch(const Vec& p0, const Vec& n0, const Vec& p1, const Vec& n1, const Vec& p2,
                const Vec& n2) {
  // The returned ObjectPtr owns the new object, so tests using this helper need no Free_Object
  // call.
  return ObjectPtr(MakePatch(New_Object(), p0, n0, p1, n1, p2, n2));
}

// The unit right triangle in z = 0 with the given corner normals.
ObjectPtr UnitPatch(const Vec& n0 = {0, 0, 1}, const Vec& n1 = {0, 0, 1},
                    const Vec& n2 = {0, 0, 1}) {
  return Patch({0, 0, 0}, n0, {1, 0, 0}, n1, {0, 1, 0}, n2);
}

class UnitPatchRays : public ::testing::TestWithParam<FlatRayCase> {};

TEST_P(UnitPatchRays, HitsOnTheTriangleAndItsEdges) {
  ObjectPtr p = UnitPatch();
  CheckFlatRay(p.get(), GetParam(), {0, 0, 1});
}

// The near-edge cases bracket the tolerance on this unit triangle: 1e-10 outside an edge still
// hits, 1e-8 outside misses. Both distance limits are exclusive, since a hit at 5 is dropped when
// either limit is exactly 5. NearlyParallel would meet the plane at about t = 1e-3 / 1e-7 = 1e4,
// far beyond the triangle though well within the maximum of 1e9.
INSTANTIATE_TEST_SUITE_P(
    Exact, UnitPatchRays,
    ::testing::Values(
        FlatRayCase{"Inside", {0.25, 0.25, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        FlatRayCase{"FromBelow", {0.25, 0.25, -2}, {0, 0, 1}, 0.001, 1e6, true, 2},
        FlatRayCase{"BeyondTheHypotenuse", {0.6, 0.6, 5}, {0, 0, -1}, 0.001, 1e6, false, 0},
        FlatRayCase{"OnTheHypotenuse", {0.5, 0.5, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        FlatRayCase{"OnTheLowerEdge", {0.5, 0, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        FlatRayCase{"OnTheLeftEdge", {0, 0.5, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        FlatRayCase{"AtCornerP0", {0, 0, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        FlatRayCase{"AtCornerP1", {1, 0, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        FlatRayCase{"AtCornerP2", {0, 1, 5}, {0, 0, -1}, 0.001, 1e6, true, 5},
        // A rounding error beyond an edge still hits, more does not.
        FlatRayCase{"WithinTheLeftEdgeTolerance", {-1e-10, 0.5, 5}, {0, 0, -1}, 0.001, 1e6, true,
                    5},
        FlatRayCase{"LeftOfTheLeftEdge", {-1e-8, 0.5, 5}, {0, 0, -1}, 0.001, 1e6, false, 0},
        FlatRayCase{"BelowTheLowerEdge", {0.5, -1e-8, 5}, {0, 0, -1}, 0.001, 1e6, false, 0},
        FlatRayCase{"BeyondTheHypotenuseByMore", {0.5 + 1e-8, 0.5, 5}, {0, 0, -1}, 0.001, 1e6,
                    false, 0},
        FlatRayCase{"Behind", {0.25, 0.25, 5}, {0, 0, 1}, 0.001, 1e6, false, 0},
        FlatRayCase{"AtMinDist", {0.25, 0.25, 5}, {0, 0, -1}, 5, 1e6, false, 0},
        FlatRayCase{"AtMaxDist", {0.25, 0.25, 5}, {0, 0, -1}, 0.001, 5, false, 0},
        FlatRayCase{"InThePlane", {-1, 0.25, 0}, {1, 0, 0}, -1e6, 1e6, false, 0},
        FlatRayCase{"NearlyParallel", {-1, 0.25, 1e-3}, {1, 0, -1e-7}, 0.001, 1e9, false, 0}),
    FlatRayCaseName);

TEST(Patch, ConstructorNormalisesAndFillsTheWeightsAndBox) {
  ObjectPtr p = Patch({1, 2, 3}, {0, 0, 2}, {3, 2, 3}, {0, 3, 4}, {1, 5, 3}, {-1, 0, 0});
  const auto& d = KindDataOf<PatchData>(p.get());
  EXPECT_EQ(p->kind, kPatch);
  EXPECT_EQ(p->procs, &kPatchProcs);
  EXPECT_EQ(d.normals[0], Vec(0, 0, 1));
  // The normal (0, 3, 4) has length 5, hence (0, 0.6, 0.8). These fractions have no exact binary
  // form, so a tolerance replaces the exact comparison used for the axis-aligned normals.
  ExpectNear(d.normals[1], {0, 0.6, 0.8}, 1e-15, "N1");
  EXPECT_EQ(d.normals[2], Vec(-1, 0, 0));
  EXPECT_EQ(d.plane_normal, Vec(0, 0, 1));
  // e1 = (2, 0, 0), e2 = (0, 3, 0): the weights divide by the edge lengths.
  ExpectNear(d.bary_u, {0.5, 0, 0}, 1e-15, "bary_u");
  // Dotted with an offset from P0, this vector gives the weight of P2: 0 for e1 and 1 for e2.
  // bary_u does the same for P1.
  ExpectNear(d.bary_v, {0, 1.0 / 3, 0}, 1e-15, "bary_v");
  EXPECT_EQ(p->bounds_corner, Vec(1, 2, 3));
  // The box of a patch lying in a constant-z plane has zero thickness; no padding is added.
  EXPECT_EQ(p->bounds_size, Vec(2, 3, 0));
}

TEST(Patch, BlendedNormalAtAPointOfKnownWeights) {
  ObjectPtr p = UnitPatch({0, 0, 1}, {1, 0, 1}, {0, 0, 1});
  Hit hits[kMaxHits];
  ASSERT_EQ(Shoot(p.get(), {0.5, 0.25, 3}, {0, 0, -1}, hits), 1);
  // The weights here are 0.25, 0.5 and 0.25. With P1's normal brought to unit length first, the
  // sum is (0.354, 0, 0.854), which normalises to a tilt of 22.5 degrees, halfway between 0 and
  // 45. Blending the raw (1, 0, 1) would tilt it further, to about 26.6 degrees.
  ExpectNear(hits[0].normal, {0.3826834323650898, 0, 0.9238795325112867}, 1e-12, "normal");
}

TEST(Patch, BlendedNormalIsTheCornerNormalAtEachCornerAndTheMeanAtTheCentre) {
  Vec n0 = Unit({0.2, -0.3, 1}), n1 = Unit({1, 0.5, 0.4}), n2 = Unit({-0.6, 1, 0.2});
  // A tilted triangle, reached along its plane normal.
  Vec p0{1, 0, 0}, p1{0, 2, 0.5}, p2{-1, 0.5, 2};
  // The factors 3 and 0.5 show that the length of a given corner normal does not change its share
  // in the blend.
  ObjectPtr p = Patch(p0, n0 * 3, p1, n1 * 0.5, p2, n2);
  const Vec plane = KindDataOf<PatchData>(p.get()).plane_normal;
  struct {
    const char* name;
    Vec at, normal;
  } cases[] = {
      {"P0", p0, n0},
      {"P1", p1, n1},
      {"P2", p2, n2},
      {"centre", (p0 + p1 + p2) / 3, Unit(n0 + n1 + n2)},
      {"middle of P1 P2", (p1 + p2) / 2, Unit(n1 + n2)},
  };
  for (const auto& c : cases) {
    Hit hits[kMaxHits];
    // The plane normal has unit length, so starting 4 of them away makes the expected distance 4
    // at each point.
    ASSERT_EQ(Shoot(p.get(), c.at + 4 * plane, -plane, hits), 1) << c.name;
    EXPECT_NEAR(hits[0].t, 4, 1e-12) << c.name;
    ExpectNear(hits[0].normal, c.normal, 1e-12, c.name);
    ExpectNear(hits[0].point, c.at, 1e-12, c.name);
  }
}

// Random triangles and points of known weights: the weights recovered from
// the hit point give the hit normal; points outside the weight triangle miss.
TEST(Patch, RandomTrianglesRecoverTheWeightsOfTheirPoints) {
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-1, 1);
  int hit = 0, missed = 0;
  for (int k = 0; k < 300; k++) {
    Vec p0{u(rng), u(rng), u(rng)}, p1{u(rng), u(rng), u(rng)}, p2{u(rng), u(rng), u(rng)};
    Vec c = VecCross(p1 - p0, p2 - p0);
    // The cross product's length is twice the area. Slivers are skipped because they magnify
    // rounding in the recovered weights beyond the 1e-9 tolerances below.
    if (VecLen(c) < 0.05) continue;
    Vec n[3] = {Unit({u(rng), u(rng), 1}), Unit({u(rng), 1, u(rng)}), Unit({1, u(rng), u(rng)})};
    ObjectPtr p = Patch(p0, n[0], p1, n[1], p2, n[2]);
    for (int j = 0; j < 20; j++) {
      // Maps -1..1 to -0.2..1.2, so that points fall on both sides of each edge.
      double a = 1.4 * (u(rng) + 1) / 2 - 0.2, b = 1.4 * (u(rng) + 1) / 2 - 0.2;
      Vec at = p0 + a * (p1 - p0) + b * (p2 - p0);
      bool inside = a > 1e-7 && b > 1e-7 && a + b < 1 - 1e-7;
      bool outside = a < -1e-7 || b < -1e-7 || a + b > 1 + 1e-7;
      // Points within 1e-7 of an edge could go either way by rounding, so they are not judged.
      if (!inside && !outside) continue;
      // The random offset is at most 0.4 * sqrt(3), about 0.69, which is shorter than the unit
      // normal it is added to. The ray therefore cannot become parallel to the plane.
      Vec from = at + 5 * Unit(Unit(c) + Vec(u(rng), u(rng), u(rng)) * 0.4);
      Hit hits[kMaxHits];
      int count = Shoot(p.get(), from, at - from, hits);
      ASSERT_EQ(count, inside ? 1 : 0) << k << " " << a << " " << b;
      if (!inside) {
        missed++;
        continue;
      }
      ExpectNear(hits[0].point, at, 1e-9, "point");
      ExpectNear(hits[0].normal, Unit((1 - a - b) * n[0] + a * n[1] + b * n[2]), 1e-9, "normal");
      hit++;
    }
  }
  // Guards against a pass in which the skips above left too few points tested.
  EXPECT_GT(hit, 1500);
  EXPECT_GT(missed, 1000);
}

// Two patches that make a square leave no crack along their diagonal.
TEST(Patch, NeighboursLeaveNoCrackAlongTheSharedEdge) {
  Vec up{0, 0, 1};
  ObjectPtr a = Patch({0, 0, 0}, up, {1, 0, 0}, up, {1, 1, 0}, up);
  // The diagonal is edge P0 P2 of the first patch and edge P0 P1 of this one, so two different
  // edge tests have to agree.
  ObjectPtr b = Patch({0, 0, 0}, up, {1, 1, 0}, up, {0, 1, 0}, up);
  for (int i = 0; i <= 64; i++) {
    double s = i / 64.0;
    // A slanted ray onto the point (s, s, 0) of the diagonal.
    Vec d{0.1, -0.05, -1}, from = Vec(s, s, 0) - 2 * d;
    Hit hits[kMaxHits];
    int owners = Shoot(a.get(), from, d, hits) + Shoot(b.get(), from, d, hits);
    // Both patches may report a point on the shared edge; what must not happen is that neither
    // does.
    EXPECT_GE(owners, 1) << s;
  }
}

// A folded pair of patches whose shared edge lies in the plane x = 0,
// shot by rays in that plane: rounding puts many hit points a hair off the
// edge, on the far side for both patches, yet one of them is always hit.
TEST(Patch, FoldedNeighboursLeaveNoCrackForRaysInTheirEdgePlane) {
  Vec a{0, -0.7, 0.3}, b{0, 1.1, -0.4};
  Vec left{-1.3, 0.2, 0.9}, right{0.9, 0.1, 0.5};
  Vec n{0, 0, -1};
  ObjectPtr p = Patch(a, n, b, n, left, n);
  // The shared edge is listed in the opposite direction here, so its weights are computed from
  // another starting corner than in p.
  ObjectPtr q = Patch(b, n, a, n, right, n);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.01, 0.99);
  for (int i = 0; i < 2000; i++) {
    Vec on = a + u(rng) * (b - a);
    // Starting at x = 0 and aiming at a point with x = 0 keeps the whole ray in the plane of the
    // shared edge.
    Vec from{0, on.y + 3 * (u(rng) - 0.5), on.z - 4};
    Hit hits[kMaxHits];
    int owners = Shoot(p.get(), from, on - from, hits) + Shoot(q.get(), from, on - from, hits);
    ASSERT_GE(owners, 1) << i;
  }
}

TEST(Patch, CancellingCornerNormalsLeaveThePlaneNormalSilently) {
  ObjectPtr p = UnitPatch({0, 0, 1}, {0, 0, -1}, {0, 0, 1});
  Hit hits[kMaxHits];
  ::testing::internal::CaptureStdout();
  // Weights 0.5 of P1 and 0.5 of the other two: the blend is zero.
  ASSERT_EQ(Shoot(p.get(), {0.5, 0, 1}, {0, 0, -1}, hits), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // With no direction left in the blend, the hit takes the triangle's own normal.
  EXPECT_EQ(hits[0].normal, Vec(0, 0, 1));
}

TEST(Patch, NothingIsInside) {
  ObjectPtr p = UnitPatch();
  // A patch encloses no volume, so points on it, on either side of it and far away all count as
  // outside.
  for (Vec q : {Vec(0.25, 0.25, 0), Vec(0.25, 0.25, -1), Vec(0.25, 0.25, 1), Vec(9, 9, 9)})
    EXPECT_EQ(Inside_Object(p.get(), q), 0);
}

TEST(Patch, TransformedPatchReportsCallerDistancesAndTurnedNormals) {
  ObjectPtr p = UnitPatch({0, 0, 1}, {1, 0, 1}, {0, 0, 1});
  ScaleObject(p.get(), {2, 2, 2});
  // Scaling comes first, so the plane ends at z = 1; the other order would put it at z = 2. The
  // ray from z = 7 then travels 6, although it corresponds to a distance of 3 before the
  // transform. The hit (1, 0.5, 1) corresponds to (0.5, 0.25, 0), with P1 at weight 0.5.
  TranslateObject(p.get(), {0, 0, 1});
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  ASSERT_EQ(Intersect_Object(ctx, p.get(), MakeRay({1, 0.5, 7}, {0, 0, -1}), 0.001, 1e6, count,
                             hits),
            1);
  EXPECT_NEAR(hits[0].t, 6, 1e-12);
  ExpectNear(Unit(hits[0].normal), {0.3826834323650898, 0, 0.9238795325112867}, 1e-12, "normal");
}

TEST(Patch, PrintForm) {
  // The lengths 2 and 5 do not show in the output, because the normals are printed as stored, at
  // unit length.
  ObjectPtr p = UnitPatch({0, 0, 2}, {0, 3, 4}, {0, 0, 1});
  ::testing::internal::CaptureStdout();
  p->procs->print(p.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "patch \t<0, 0, 0>, <0, 0, 1>\n\t<1, 0, 0>, <0, 0.6, 0.8>\n\t<0, 1, 0>, <0, 0, 1>\n");
}

TEST(Patch, DegenerateTrianglesAndZeroNormalsStopWithTheParseErrorReport) {
  Vec up{0, 0, 1}, o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
  double nan = std::nan("");
  struct {
    Vec p0, n0, p1, n1, p2, n2;
    std::string message;
  } cases[] = {
      {o, up, x, up, {3, 0, 0}, up, "Degenerate patch: its corners lie on one line"},
      {o, up, x, up, x, up, "Degenerate patch: its corners lie on one line"},
      {o, up, o, up, o, up, "Degenerate patch: its corners lie on one line"},
      {o, up, {1e-8, 0, 0}, up, {2e-8, 1e-22, 0}, up,
       "Degenerate patch: its corners lie on one line"},
      {o, up, {nan, 0, 0}, up, y, up, "Patch corner 2 is not a finite point and normal"},
      {o, {0, HUGE_VAL, 0}, x, up, y, up, "Patch corner 1 is not a finite point and normal"},
  };
  // The case with corners near 1e-8 is not exactly collinear: its cross product of 1e-30 over edge
  // lengths 1e-8 and 2e-8 gives a sine of about 5e-15, which still counts as one line. Corner
  // numbers in the messages start at 1.
  for (const auto& c : cases) {
    Object* obj = New_Object();
    FatalResult r = CatchFatal([&] { MakePatch(obj, c.p0, c.n0, c.p1, c.n1, c.p2, c.n2); });
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("error at line"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(": " + c.message + "\n")) << r.err;
    EXPECT_EQ(r.out, "");
    // A failed construction leaves the object as New_Object made it, with no data attached, so the
    // test still owns it and frees it itself.
    EXPECT_EQ(obj->kind, kNewObjectKind);
    EXPECT_EQ(obj->data, nullptr);
    Free_Object(obj);
  }
}

TEST(Patch, CornerNormalsWithoutLengthTakeTheTrianglesNormal) {
  const Vec o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, tilt{1, 0, 1};
  // A length of 1e-11 is treated like zero rather than scaled up to a unit vector along x. The
  // other corners are tilted, so a normal borrowed from them would show.
  for (const Vec& zero : {Vec{0, 0, 0}, Vec{1e-11, 0, 0}}) {
    ObjectPtr p = Patch(o, tilt, x, zero, y, tilt);
    ASSERT_EQ(p->kind, kPatch);
    const PatchData& d = KindDataOf<PatchData>(p.get());
    EXPECT_EQ(d.normals[1].x, 0);
    EXPECT_EQ(d.normals[1].y, 0);
    EXPECT_EQ(d.normals[1].z, 1);
    // At that corner the blend is the triangle's normal alone.
    const Vec n = PatchNormal(d, 1, 0);
    EXPECT_NEAR(n.z, 1, 1e-12);
  }
}

TEST(Patch, SmallButProperTrianglesAreKept) {
  // Edges of a millionth: the test is on the angle, not the size.
  ObjectPtr p = Patch({0, 0, 0}, {0, 0, 1}, {1e-6, 0, 0}, {0, 0, 1}, {0, 1e-6, 0}, {0, 0, 1});
  Hit hits[kMaxHits];
  // The target has weights 0.25 and 0.25, well inside, even though the triangle's doubled area is
  // just 1e-12.
  ASSERT_EQ(Shoot(p.get(), {2.5e-7, 2.5e-7, 1}, {0, 0, -1}, hits), 1);
  EXPECT_NEAR(hits[0].t, 1, 1e-12);
}

}  // namespace
