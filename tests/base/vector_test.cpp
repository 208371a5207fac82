/*
 * Checks the vector helpers and the Transform operations, where a transform holds a matrix
 * together with a separately stored inverse. Most transform tests fill a Transform, carry a point
 * through it, often bring the point back through the stored inverse, and compare within a small
 * tolerance. Vectors too short to normalise are replaced by the x axis with a message on standard
 * output, so the tests that provoke this capture that stream.
 */
#include "base/vector.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vx;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The tolerance is absolute and applies to each component on its own, which suits the small
// coordinates used here.
void expect_vec(const Vec& got, const Vec& want, double eps = 1e-12) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
  EXPECT_NEAR(got.z, want.z, eps);
}

Vec point(const Transform& t, const Vec& p) {
  Vec out;
  TransformPoint(out, p, t);
  return out;
}

// Uses the inverse stored in the transform instead of computing one, so a round trip through point
// and this function tests that the two matrices match.
Vec inverse_point(const Transform& t, const Vec& p) {
  Vec out;
  InverseTransformPoint(out, p, t);
  return out;
}

}  // namespace

TEST(Vector, NormalizeGivesUnitLength) {
  Vec v{3, 4, 0};
  // The return value is the length before normalising: 5 for (3, 4, 0).
  EXPECT_DOUBLE_EQ(VecNormalize(v), 5.0);
  EXPECT_DOUBLE_EQ(v.x, 0.6);
  EXPECT_DOUBLE_EQ(v.y, 0.8);
}

TEST(Vector, NormalizeDegenerateReportsAndSubstitutes) {
  struct Case {
    Vec v;
    const char* report;
  };
  // The message shows the squared length, not the length, so an input of 1e-11 is reported as
  // 1e-22.
  const Case cases[] = {
      {{0, 0, 0}, "Bad length: 0 in VecNormalize\n"},
      {{1e-11, 0, 0}, "Bad length: 1e-22 in VecNormalize\n"},
  };
  for (const Case& c : cases) {
    Vec v = c.v;
    testing::internal::CaptureStdout();
    const double len = VecNormalize(v);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
    // A replaced vector reports length 1, matching the substitute and not the tiny original.
    EXPECT_EQ(len, 1.0);
    EXPECT_EQ(v, (Vec{1, 0, 0}));
  }
  // Just above the limit the vector is normalised normally.
  Vec v{2e-10, 0, 0};
  testing::internal::CaptureStdout();
  // Its squared length, 4e-20, is still accepted, while the 1e-22 above is not. Nothing may be
  // printed here.
  EXPECT_DOUBLE_EQ(VecNormalize(v), 2e-10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_DOUBLE_EQ(v.x, 1.0);

  // The half vector of opposite vectors inherits the substitute.
  Vec h;
  testing::internal::CaptureStdout();
  // The two directions add up to zero, so the normalising step inside has no direction to keep.
  HalfVector({0, 1, 0}, {0, -1, 0}, h);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad length: 0 in VecNormalize\n");
  EXPECT_EQ(h, (Vec{1, 0, 0}));
  HalfVector({1, 0, 0}, {0, 1, 0}, h);
  expect_vec(h, {std::sqrt(0.5), std::sqrt(0.5), 0});
}

TEST(Vector, CrossProductIsRightHandedInThisOrder) {
  expect_vec(VecCross({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
  expect_vec(VecCross({0, 1, 0}, {0, 0, 1}), {1, 0, 0});
}

TEST(VectorTransform, MatrixOperationsAcceptAliasing) {
  Matrix a;
  // All 16 entries differ, so an element moved to the wrong place cannot go unnoticed.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a.m[i][j] = i * 4 + j;
  Matrix t;
  MatrixTranspose(t, a);
  // With source and target the same, writing an entry straight away would destroy its mirror entry
  // before it was read.
  MatrixTranspose(a, a);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(a.m[i][j], t.m[i][j]);
  // a * a written into a equals the product into a fresh matrix.
  Matrix p;
  MatrixMultiply(p, a, a);
  MatrixMultiply(a, a, a);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(a.m[i][j], p.m[i][j]);
  // After the transpose, row 0 is (0, 4, 8, 12) and column 0 is (0, 1, 2, 3), so the entry is 4 +
  // 16 + 36 = 56.
  EXPECT_EQ(p.m[0][0], 0 * 0 + 4 * 1 + 8 * 2 + 12 * 3);
}

TEST(VectorTransform, RotationsTurnAxesInOrder) {
  Transform t;
  RotateTransform(t, {kPi / 2, 0, 0});
  expect_vec(point(t, {0, 1, 0}), {0, 0, 1});
  // Each call overwrites t instead of adding to it, so the earlier turn about x has no effect
  // here.
  RotateTransform(t, {0, kPi / 2, 0});
  expect_vec(point(t, {0, 0, 1}), {1, 0, 0});
  RotateTransform(t, {0, 0, kPi / 2});
  expect_vec(point(t, {1, 0, 0}), {0, 1, 0});
  // About x first, then y: y goes to z, then z goes to x.
  RotateTransform(t, {kPi / 2, kPi / 2, 0});
  expect_vec(point(t, {0, 1, 0}), {1, 0, 0});
  // The stored inverse undoes the rotation.
  RotateTransform(t, {0.3, -1.1, 2.0});
  expect_vec(inverse_point(t, point(t, {1, 2, 3})), {1, 2, 3});
}

TEST(VectorTransform, ComposeActsInWrittenOrder) {
  Transform t, m;
  ScaleTransform(t, {2, 2, 2});
  TranslateTransform(m, {1, 0, 0});
  ComposeTransform(t, m);
  // The scale already in t acts first: (1, 1, 1) becomes (2, 2, 2) and then (3, 2, 2). In the
  // opposite order x would come out as 4.
  expect_vec(point(t, {1, 1, 1}), {3, 2, 2});
  expect_vec(inverse_point(t, {3, 2, 2}), {1, 1, 1});
  // Directions ignore the translation.
  Vec d;
  TransformDirection(d, {1, 1, 1}, t);
  expect_vec(d, {2, 2, 2});
  InverseTransformDirection(d, {2, 2, 2}, t);
  expect_vec(d, {1, 1, 1});
}

TEST(VectorTransform, ShearInverseIsStoredNotComputed) {
  Transform t;
  ShearTransform(t, 0.5, 0, 0, 0, 0, 0);
  expect_vec(inverse_point(t, point(t, {1, 2, 3})), {1, 2, 3});
  // Two terms that combine: the stored inverse is not the exact inverse.
  ShearTransform(t, 1, 0, 1, 0, 0, 0);
  const Vec back = inverse_point(t, point(t, {1, 0, 0}));
  // The test requires a clear miss, so making the stored inverse exact for combined shears would
  // break it.
  EXPECT_GT(VecLen(back - Vec{1, 0, 0}), 0.5);
}

TEST(VectorTransform, NormalsStayPerpendicular) {
  Transform t;
  ScaleTransform(t, {2, 1, 1});
  Vec n;
  TransformNormal(n, {1, 1, 0}, t);
  // Normals go through the inverse scale, so x is halved where points would have it doubled. The
  // result is not brought back to unit length.
  expect_vec(n, {0.5, 1, 0});
  // The carried tangent (1, -1, 0) -> (2, -1, 0) stays perpendicular.
  Vec tangent;
  TransformDirection(tangent, {1, -1, 0}, t);
  // The dot product is 0.5 * 2 + 1 * -1 = 0. Carrying the normal like a direction would give (2,
  // 1, 0) and a product of 3.
  EXPECT_NEAR(VecDot(n, tangent), 0, 1e-12);
  InverseTransformNormal(n, {1, 1, 0}, t);
  expect_vec(n, {2, 1, 0});
}

TEST(VectorTransform, AxisRotationAndZeroAxis) {
  Transform t;
  AxisRotateTransform(t, {0, 0, 3}, kPi / 2);  // the axis is normalised
  expect_vec(point(t, {1, 0, 0}), {0, 1, 0});
  expect_vec(inverse_point(t, {0, 1, 0}), {1, 0, 0});
  testing::internal::CaptureStdout();
  // Normalising the zero axis replaces it by (1, 0, 0), so the call still yields a valid quarter
  // turn, which takes y to z.
  AxisRotateTransform(t, {0, 0, 0}, kPi / 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad length: 0 in VecNormalize\n");
  // A zero axis turns about x.
  expect_vec(point(t, {0, 1, 0}), {0, 0, 1});
}

TEST(VectorTransform, PerspectiveEntries) {
  Transform t;
  PerspectiveTransform(t, 4);
  // The argument 4 appears as its reciprocal in the matrix and as itself in the stored inverse.
  EXPECT_EQ(t.matrix.m[2][3], 0.25);
  EXPECT_EQ(t.inverse.m[2][3], 4);
  // Point carriers ignore column 3.
  expect_vec(point(t, {1, 2, 3}), {1, 2, 3});
}

TEST(VectorTransform, AxisFrameMapsSegmentOntoZ) {
  Transform t;
  AxisFrame(t, {0, 0, 0}, {0, 0, -1}, 1, 1);
  expect_vec(point(t, {0, 0, -1}), {0, 0, 1});
  expect_vec(point(t, {0, 1, 0}), {0, -1, 0});  // a half turn about x

  AxisFrame(t, {0, 0, 0}, {1, 0, 0}, 2, 4);
  // The last argument is the length along the axis that maps to 1, so x = 4 lands on z = 1.
  expect_vec(point(t, {4, 0, 0}), {0, 0, 1});
  const Vec p = point(t, {0, 2, 0});
  // Only the distance from z is checked, because the axis alone does not say how far the frame is
  // turned around it. A radius of 2 scales to 1.
  EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-12);
  EXPECT_NEAR(p.z, 0.0, 1e-12);

  // The translation applies first: the segment from (1, 2, 3) along y.
  AxisFrame(t, {-1, -2, -3}, {0, 1, 0}, 1, 5);
  expect_vec(point(t, {1, 2, 3}), {0, 0, 0});
  // This end lies 5 along y from (1, 2, 3), which is the full length given, so it maps to z = 1.
  expect_vec(point(t, {1, 7, 3}), {0, 0, 1});
  expect_vec(inverse_point(t, {0, 0, 1}), {1, 7, 3});

  // The identity axis is left unturned.
  AxisFrame(t, {0, 0, 0}, {0, 0, 1}, 1, 2);
  expect_vec(point(t, {1, 1, 2}), {1, 1, 1});
}

TEST(VectorTransform, NewTransformIsIdentity) {
  Transform* t = NewTransform();
  ASSERT_NE(t, nullptr);
  expect_vec(point(*t, {1, 2, 3}), {1, 2, 3});
  expect_vec(inverse_point(*t, {1, 2, 3}), {1, 2, 3});
  // NewTransform hands over a heap object that the caller has to delete.
  delete t;
}
