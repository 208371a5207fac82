// Geometry core vocabulary: Vec, Matrix and Transform, with the elementary
// transforms. Depends on nothing but the standard library.
#pragma once

namespace vx {

struct Vec {
  double x = 0, y = 0, z = 0;
  constexpr Vec() = default;
  constexpr Vec(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
  constexpr double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
};

constexpr Vec operator+(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec operator-(const Vec& a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec operator*(const Vec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec operator*(double s, const Vec& a) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec operator/(const Vec& a, double s) { return {a.x / s, a.y / s, a.z / s}; }
constexpr Vec& operator+=(Vec& a, const Vec& b) { a.x += b.x; a.y += b.y; a.z += b.z; return a; }
constexpr Vec& operator-=(Vec& a, const Vec& b) { a.x -= b.x; a.y -= b.y; a.z -= b.z; return a; }
constexpr Vec& operator*=(Vec& a, double s) { a.x *= s; a.y *= s; a.z *= s; return a; }
constexpr bool operator==(const Vec& a, const Vec& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
// Component-wise product, used for colours.
constexpr Vec VecMul(const Vec& a, const Vec& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr double VecDot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec VecCross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double VecLen(const Vec& a);

// Normalises v in place and returns its former length. A squared length
// below 1e-20 is reported on the standard output, v becomes (1, 0, 0) and
// 1.0 is returned; the run goes on.
double VecNormalize(Vec& v);
// out = normalised (a + b).
void HalfVector(const Vec& a, const Vec& b, Vec& out);

// 4x4 matrix stored row by row; points are row vectors multiplied on the left.
struct Matrix {
  double m[4][4] = {};
};

// A forward matrix (inner space to outer space) and its inverse, always
// built together, never by numerical inversion.
struct Transform {
  Matrix matrix;
  Matrix inverse;
};

void MatrixZero(Matrix& m);
void MatrixIdentity(Matrix& m);
void MatrixMultiply(Matrix& dst, const Matrix& a, const Matrix& b);
void MatrixTranspose(Matrix& dst, const Matrix& src);

void TransformPoint(Vec& out, const Vec& p, const Transform& t);
void InverseTransformPoint(Vec& out, const Vec& p, const Transform& t);
void TransformDirection(Vec& out, const Vec& d, const Transform& t);
void InverseTransformDirection(Vec& out, const Vec& d, const Transform& t);
void TransformNormal(Vec& out, const Vec& n, const Transform& t);
void InverseTransformNormal(Vec& out, const Vec& n, const Transform& t);

void ScaleTransform(Transform& t, const Vec& s);
void TranslateTransform(Transform& t, const Vec& v);
void RotateTransform(Transform& t, const Vec& a);
void AxisRotateTransform(Transform& t, const Vec& axis, double angle);
void ShearTransform(Transform& t, double a, double b, double c, double d, double e, double f);
void PerspectiveTransform(Transform& t, double d);
// forward(t) = forward(t) * forward(m); inverse(t) = inverse(m) * inverse(t):
// m acts after the transforms already in t.
void ComposeTransform(Transform& t, const Transform& m);
// A new identity transform owned by the caller.
Transform* NewTransform();
// The frame that carries the segment from -v along the unit axis, with
// radius r and length len, onto the segment from the origin to (0, 0, 1).
void AxisFrame(Transform& t, const Vec& v, const Vec& axis, double r, double len);

}  // namespace vx
