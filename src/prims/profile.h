// Primitives: the pieces of a profile shared by the sweep and the lathe.
// A quadratic profile of n points is the chain of n - 2 uniform quadratic
// B-spline pieces they control: it starts at the first point, ends at the
// last and meets the control polygon at the midpoints in between.
#pragma once

#include <cmath>

#include "base/error.h"
#include "base/vector.h"

namespace vx {

// Piece i as the polynomial a s^2 + b s + c for s in [0, 1] (x and y of
// each coefficient; z unused); its tangent is 2 a s + b.
struct ProfilePiece {
  Vec a, b, c;
  Vec At(double s) const { return (a * s + b) * s + c; }
  Vec Tangent(double s) const { return 2.0 * s * a + b; }
};

inline ProfilePiece QuadraticPiece(const Vec* p, int count, int i) {
  Vec A = p[i], B = p[i + 1], C = p[i + 2];
  if (i >= 1) A = (A + B) / 2.0;
  if (i < count - 3) C = (B + C) / 2.0;
  return {A - 2.0 * B + C, 2.0 * (B - A), A};
}

// The straight segment from p[i] to p[i + 1] in the same form (a = 0).
inline ProfilePiece LinearPiece(const Vec* p, int i) { return {Vec(), p[i + 1] - p[i], p[i]}; }

// Refuses a profile with a coordinate that is not a finite number (a
// division by zero in the scene) through the parse-error report.
inline void CheckProfilePoints(const Vec* p, int count, const char* shape) {
  for (int i = 0; i < count; i++)
    if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y))
      parse_error("Point %d of the %s profile is not a finite number\n", i + 1, shape);
}

}  // namespace vx
