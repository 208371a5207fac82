/*
 * Carries out the matrix and vector arithmetic behind scene transforms. Points are row vectors, so
 * in a product A * B the factor A acts first, and translation sits in row 3. The elementary
 * builders overwrite both halves of a Transform by formula, so a chain starts with one builder and
 * grows through ComposeTransform, as AxisFrame shows. The point, direction and normal functions
 * then differ only in which half they multiply by and in whether row 3 or a transpose is used.
 */
#include "base/vector.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "base/error.h"

namespace vx {

double VecLen(const Vec& a) { return std::sqrt(VecDot(a, a)); }

double VecNormalize(Vec& v) {
  // The limit applies to the squared length, so vectors shorter than 1e-10 take the fallback. For
  // (0, 3, 4), s is 25, v becomes (0, 0.6, 0.8) and 5 is returned.
  double s = VecDot(v, v);
  if (s < 1e-20) {
    console_print(Stream::Out, "Bad length: %lg in VecNormalize\n", s);
    v = {1, 0, 0};
    return 1.0;
  }
  double len = std::sqrt(s);
  v = v / len;
  return len;
}

void HalfVector(const Vec& a, const Vec& b, Vec& out) {
  // Opposite a and b of equal length sum to zero, which VecNormalize reports and turns into (1, 0,
  // 0).
  out = a + b;
  VecNormalize(out);
}

void MatrixZero(Matrix& m) { m = Matrix{}; }

void MatrixIdentity(Matrix& m) {
  m = Matrix{};
  for (int i = 0; i < 4; i++) m.m[i][i] = 1.0;
}

void MatrixMultiply(Matrix& dst, const Matrix& a, const Matrix& b) {
  // The product is built in t because dst may also be a or b, as in RotateTransform and
  // ComposeTransform; writing into dst directly would change factors still to be read.
  Matrix t;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += a.m[i][k] * b.m[k][j];
      t.m[i][j] = s;
    }
  dst = t;
}

void MatrixTranspose(Matrix& dst, const Matrix& src) {
  Matrix t;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) t.m[i][j] = src.m[j][i];
  dst = t;
}

static Vec mul_point(const Vec& p, const Matrix& m) {
  Vec r;
  // Row 3 adds the translation; column 3 is not read and no division by w takes place.
  for (int j = 0; j < 3; j++) r[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
  return r;
}

static Vec mul_direction(const Vec& d, const Matrix& m) {
  Vec r;
  // Row 3 is left out because a translation does not change a direction. Scaling does change its
  // length, which is not restored here.
  for (int j = 0; j < 3; j++) r[j] = d.x * m.m[0][j] + d.y * m.m[1][j] + d.z * m.m[2][j];
  return r;
}

// Multiplies by the transpose of m.
static Vec mul_transposed(const Vec& n, const Matrix& m) {
  Vec r;
  for (int j = 0; j < 3; j++) r[j] = n.x * m.m[j][0] + n.y * m.m[j][1] + n.z * m.m[j][2];
  return r;
}

void TransformPoint(Vec& out, const Vec& p, const Transform& t) { out = mul_point(p, t.matrix); }
void InverseTransformPoint(Vec& out, const Vec& p, const Transform& t) { out = mul_point(p, t.inverse); }
void TransformDirection(Vec& out, const Vec& d, const Transform& t) { out = mul_direction(d, t.matrix); }
void InverseTransformDirection(Vec& out, const Vec& d, const Transform& t) {
  out = mul_direction(d, t.inverse);
}
// Normals use the transposed inverse to stay perpendicular to the surface under uneven scaling.
// With scale (2, 1, 1), normal (1, 1, 0) becomes (0.5, 1, 0) and tangent (1, -1, 0) becomes (2,
// -1, 0), so their dot product stays 0. The result is not renormalised.
void TransformNormal(Vec& out, const Vec& n, const Transform& t) { out = mul_transposed(n, t.inverse); }
void InverseTransformNormal(Vec& out, const Vec& n, const Transform& t) {
  out = mul_transposed(n, t.matrix);
}

static void set_identity(Transform& t) {
  MatrixIdentity(t.matrix);
  MatrixIdentity(t.inverse);
}

// No component of s may be zero, since the inverse holds the reciprocals.
void ScaleTransform(Transform& t, const Vec& s) {
  set_identity(t);
  for (int i = 0; i < 3; i++) {
    t.matrix.m[i][i] = s[i];
    t.inverse.m[i][i] = 1.0 / s[i];
  }
}

void TranslateTransform(Transform& t, const Vec& v) {
  set_identity(t);
  for (int j = 0; j < 3; j++) {
    t.matrix.m[3][j] = v[j];
    t.inverse.m[3][j] = -v[j];
  }
}

static Matrix rotation(int axis, double theta) {
  Matrix r;
  MatrixIdentity(r);
  double c = std::cos(theta), s = std::sin(theta);
  int a = (axis + 1) % 3, b = (axis + 2) % 3;  // x: (1,2), y: (2,0), z: (0,1)
  // A positive theta, in radians, turns axis a towards axis b: about z by pi/2, (1, 0, 0) goes to
  // (0, 1, 0).
  r.m[a][a] = c;
  r.m[a][b] = s;
  r.m[b][a] = -s;
  r.m[b][b] = c;
  return r;
}

void RotateTransform(Transform& t, const Vec& a) {
  Matrix rx = rotation(0, a.x), ry = rotation(1, a.y), rz = rotation(2, a.z);
  MatrixMultiply(t.matrix, rx, ry);
  MatrixMultiply(t.matrix, t.matrix, rz);
  // The transpose of a rotation is its inverse, and the inverses are multiplied in reverse order
  // (z, y, x) to undo x, y, z.
  Matrix rxt, ryt, rzt;
  MatrixTranspose(rxt, rx);
  MatrixTranspose(ryt, ry);
  MatrixTranspose(rzt, rz);
  MatrixMultiply(t.inverse, rzt, ryt);
  MatrixMultiply(t.inverse, t.inverse, rxt);
}

void AxisRotateTransform(Transform& t, const Vec& axis_in, double angle) {
  // The formulas below hold only for a unit axis; normalising a copy leaves the caller's vector as
  // it was.
  Vec axis = axis_in;
  VecNormalize(axis);
  double x = axis.x, y = axis.y, z = axis.z;
  double c = std::cos(angle), s = std::sin(angle), u = 1.0 - c;
  set_identity(t);
  Matrix& m = t.matrix;
  m.m[0][0] = x * x + (1 - x * x) * c;
  m.m[0][1] = x * y * u + z * s;
  m.m[0][2] = x * z * u - y * s;
  m.m[1][0] = x * y * u - z * s;
  m.m[1][1] = y * y + (1 - y * y) * c;
  m.m[1][2] = y * z * u + x * s;
  m.m[2][0] = x * z * u + y * s;
  m.m[2][1] = y * z * u - x * s;
  m.m[2][2] = z * z + (1 - z * z) * c;
  MatrixTranspose(t.inverse, m);
}

void ShearTransform(Transform& t, double a, double b, double c, double d, double e, double f) {
  set_identity(t);
  // Entry [i][j] adds v[k] times input component i to output component j, so a = 2 alone sends (1,
  // 0, 0) to (1, 2, 0).
  const double v[6] = {a, b, c, d, e, f};
  const int ij[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
  for (int k = 0; k < 6; k++) {
    t.matrix.m[ij[k][0]][ij[k][1]] = v[k];
    t.inverse.m[ij[k][0]][ij[k][1]] = -v[k];
  }
}

void PerspectiveTransform(Transform& t, double d) {
  set_identity(t);
  t.matrix.m[2][3] = 1.0 / d;
  t.inverse.m[2][3] = d;
}

void ComposeTransform(Transform& t, const Transform& m) {
  MatrixMultiply(t.matrix, t.matrix, m.matrix);
  MatrixMultiply(t.inverse, m.inverse, t.inverse);
}

Transform* NewTransform() {
  // With nothrow a failed allocation yields null and ends in FatalExit instead of std::bad_alloc.
  auto* t = new (std::nothrow) Transform;
  if (!t) fatal(1, Stream::Out, "Cannot allocate transformation");
  set_identity(*t);
  return t;
}

void AxisFrame(Transform& t, const Vec& v, const Vec& axis, double r, double len) {
  TranslateTransform(t, v);
  // The turning axis is (0, 0, 1) x axis, which vanishes when axis is parallel to z; x then
  // serves, being perpendicular to z.
  Vec turn = std::fabs(axis.z) == 1.0 ? Vec{1, 0, 0} : Vec{-axis.y, axis.x, 0};
  Transform rot;
  // The angle is negative because the turn brings axis onto z, not z onto axis. For axis (1, 0, 0)
  // it is -pi/2 about y.
  AxisRotateTransform(rot, turn, -std::acos(axis.z));
  ComposeTransform(t, rot);
  Transform sc;
  // Scaling comes last, when the segment already lies along z, so r affects only x and y and len
  // only z. Both must be non-zero.
  ScaleTransform(sc, {1 / r, 1 / r, 1 / len});
  ComposeTransform(t, sc);
}

}  // namespace vx
