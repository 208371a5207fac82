// Primitives: the polynomial surface (object kind 4), the points where a
// polynomial P(x, y, z) of order 1 to kMaxSolverOrder is zero; the solid is
// where P is negative. The coefficients come in the layout of the
// polynomial expansion (expr/polynomial.h): one per monomial x^i y^j z^k
// with i + j + k <= order, by descending i, then j, then k, the constant
// last.
#pragma once

#include <vector>

#include "geom/object.h"
#include "prims/solvers.h"

namespace vx {

struct PolyData final : KindData {
  int order = 0;
  RootSolver solver = kVieta;
  std::vector<double> coeffs;
  // The exponents of each coefficient, in the same order.
  struct Exponents {
    int8_t i, j, k;
  };
  std::vector<Exponents> exponents;
};

extern const ObjectProcs kPolyProcs;

// Makes obj (from New_Object) a polynomial surface with the coefficients
// of the given order (the layout above; term_count(order) of them). An
// order above kMaxSolverOrder, or a coefficient that is not a finite
// number, is reported on the error output and ends the run with status 1;
// an order-0 polynomial (a constant, never hit) is warned about.
Object* MakePoly(Object* obj, int order, std::vector<double> coeffs, RootSolver solver);
// Refuses an order the surface cannot intersect (above kMaxSolverOrder, or
// negative) with the message MakePoly gives, status 1.
void CheckPolyOrder(int order);

// The root_solver statement: 0 Ferrari, 1 Vieta, 2 Sturm.
void PolySetSolver(Object* obj, int solver);

// P at an object-space point.
double PolyEvaluate(const PolyData& poly, const Vec& point);
// The gradient of P at an object-space point (the surface normal, not
// normalised).
Vec PolyGradient(const PolyData& poly, const Vec& point);

}  // namespace vx
