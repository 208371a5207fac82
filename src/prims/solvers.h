// Primitives: the polynomial root solvers shared by the algebraic shapes
// (closed forms up to the quartic, a Sturm-sequence solver up to order 7)
// and the point-in-profile parity tests of the sweep and the lathe. Pure
// computation on doubles: no allocation, no messages, no state kept between
// calls, so every routine may run on many threads at once. Includes only the
// vector layer.
#pragma once

#include <cstdint>

#include "base/vector.h"

namespace vx {

// The solver selector kept by the torus, blob, polynomial and lathe (scene
// keywords Ferrari, Vieta and Sturm of the root_solver statement).
enum RootSolver : int16_t { kFerrari = 0, kVieta = 1, kSturm = 2 };

// Highest order the Sturm solver takes once its leading coefficients below
// 1e-20 are skipped; a shape must refuse higher orders when it is made.
constexpr int kMaxSolverOrder = 7;

// Coefficients come highest power first: for order n, c[0] multiplies t^n
// and c[n] is the constant term. The caller's root array has room for as
// many roots as the order. Every routine returns the number of roots it
// wrote.

// Roots of c[0] t^2 + c[1] t + c[2] within the closed interval [min, max]:
// a near-zero c[0] leaves the linear equation, a discriminant within 1e-20
// of zero gives the double root once, otherwise the root with the plus sign
// of the square root comes first.
int SolveQuadratic(const double* c, double* roots, double min, double max);

// Real roots of c[0] t^3 + c[1] t^2 + c[2] t + c[3]. The interval is used
// only when c[0] is near zero and the quadratic is solved instead; otherwise
// all three roots (smallest, largest, middle) or the single real root are
// written whatever the interval.
int SolveCubic(const double* c, double* roots, double min, double max);

// Real roots of the quartic c[0..4] strictly inside (min, max), at most 4,
// in the order found. A quartic whose coefficients span more than 1e11 goes
// to the Sturm solver.
int SolveQuarticFerrari(const double* c, double* roots, double min, double max);
int SolveQuarticVieta(const double* c, double* roots, double min, double max);

// Distinct real roots of the polynomial c[0..order] in (min, max], in
// increasing order. The sign counts at an end are taken just below it, so a
// root exactly at min is included and one exactly at max is not. Leading
// coefficients of magnitude 1e-20 or less are skipped; 0 when nothing above
// the constant term is left, or more than kMaxSolverOrder is.
int SturmSolve(int order, const double* c, double* roots, double min, double max);

// Roots of the polynomial c[0..order] in the interval by the selected
// method: orders 1 and 2 by SolveQuadratic ([min, max]); order 3 by
// SturmSolve when kSturm is selected, otherwise by SolveCubic with its
// roots kept only within [min, max]; order 4 by the selected solver (any
// value but kVieta and kSturm is Ferrari); orders 5 and above by SturmSolve.
int SolvePolynomial(int order, const double* c, double* roots, double min, double max,
                    RootSolver solver);

// 1 when (px, py) lies inside the closed profile drawn through points[0..
// count - 1] (x and y of each point), else 0, by the parity of the crossings
// of a ray from the point towards +x: with straight segments between
// consecutive points, or with the pieces of the uniform quadratic B-spline
// whose control points they are.
int LinearProfileParity(double px, double py, int count, const Vec* points);
int QuadraticProfileParity(double px, double py, int count, const Vec* points);

}  // namespace vx
