// The polynomial surface: constructor, print form, intersection by reducing
// P along the ray to a polynomial in the distance, gradient normal and the
// inside test by sign.
#include "prims/polynomial.h"

#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "geom/slabs.h"
#include "geom/trace_context.h"
#include "prims/scan_grid.h"
#include "prims/solver_choice.h"

namespace vx {

namespace {

// Bounds the order-1 leading coefficient, which is the plane's gradient dotted with the ray
// direction. Neither vector is normalised here, so scaling the polynomial or the direction shifts
// what counts as parallel.
constexpr double kPlaneParallel = 1e-10;
constexpr double kTinyCoefficient = 1e-20;
// Points where P is slightly positive still count as inside, so rounding at a surface point does
// not by itself put it outside.
constexpr double kInsideTolerance = 1e-10;
constexpr int kPowers = kMaxSolverOrder + 1;

// Binomial coefficients C(n, k) for n, k <= kMaxSolverOrder.
struct BinomialTable {
  // Entries with k > n stay zero; the table is filled at compile time by Pascal's rule, row 4
  // being 1 4 6 4 1.
  double c[kPowers][kPowers] = {};
  constexpr BinomialTable() {
    for (int n = 0; n < kPowers; n++) {
      c[n][0] = 1;
      for (int k = 1; k <= n; k++) c[n][k] = c[n - 1][k - 1] + (k < n ? c[n - 1][k] : 0);
    }
  }
};
constexpr BinomialTable kBinomial;

// Powers v^0 .. v^order.
void Powers(double v, int order, double* p) {
  p[0] = 1;
  for (int i = 1; i <= order; i++) p[i] = p[i - 1] * v;
}

void PolyPrint(const Object* obj) {
  std::printf("Poly of order: %d\n", KindDataOf<PolyData>(obj).order);
}

// The coefficients of P(O + tD), highest power first, in c[0..order].
void ReduceAlongRay(const PolyData& poly, const Ray& ray, double* c) {
  // Each monomial x^i y^j z^k becomes a product of three expanded binomials, and the products are
  // summed by power of t. The exponents add up to at most n, so no index passes n.
  const int n = poly.order;
  // line[a][i][m]: the coefficient of t^m in (O_a + t D_a)^i.
  double line[3][kPowers][kPowers];
  for (int a = 0; a < 3; a++) {
    double po[kPowers], pd[kPowers];
    Powers(ray.origin[a], n, po);
    Powers(ray.direction[a], n, pd);
    // With O_a = 2, D_a = 3 and i = 2 the entries are 4, 12, 9, that is (2 + 3t)^2. Entries with m
    // > i are left unset and must not be read.
    for (int i = 0; i <= n; i++)
      for (int m = 0; m <= i; m++) line[a][i][m] = kBinomial.c[i][m] * pd[m] * po[i - m];
  }
  double rising[kPowers] = {};  // lowest power first
  for (size_t term = 0; term < poly.coeffs.size(); term++) {
    double q = poly.coeffs[term];
    if (q == 0) continue;
    const PolyData::Exponents& e = poly.exponents[term];
    // (O_x + t D_x)^i (O_y + t D_y)^j, then times (O_z + t D_z)^k.
    double xy[kPowers] = {};
    // Multiplying two polynomials adds their powers: (1 + 2t)(3 + t) gives 3, 7, 2.
    for (int mx = 0; mx <= e.i; mx++)
      for (int my = 0; my <= e.j; my++) xy[mx + my] += line[0][e.i][mx] * line[1][e.j][my];
    for (int m = 0; m <= e.i + e.j; m++) {
      double v = q * xy[m];
      // Zero products are common when a direction component is 0, as for a ray parallel to an
      // axis.
      if (v == 0) continue;
      for (int mz = 0; mz <= e.k; mz++) rising[m + mz] += v * line[2][e.k][mz];
    }
  }
  // The solvers take the highest power first, so the order is reversed here.
  for (int m = 0; m <= n; m++) c[n - m] = rising[m];
}

// The roots of the reduced polynomial c[0..order] within (min_dist,
// max_dist) by the rules of each order.
int PolyRoots(const PolyData& poly, double* c, double* roots, double min_dist, double max_dist) {
  int order = poly.order;
  switch (order) {
    case 1: {
      if (std::fabs(c[0]) < kPlaneParallel) return 0;
      double t = -c[1] / c[0];
      // Written as a negated test so that a NaN distance is rejected too.
      if (!(min_dist < t && t < max_dist)) return 0;
      roots[0] = t;
      return 1;
    }
    case 2: {
      double a = c[0], b = c[1], k = c[2];
      double found[2];
      int n = 0;
      // Without a square term the equation is linear; with b negligible as well there is no
      // distance to solve for.
      if (std::fabs(a) < kTinyCoefficient) {
        if (std::fabs(b) < kTinyCoefficient) return 0;
        found[n++] = -k / b;
      } else {
        double disc = b * b - 4 * a * k;
        if (disc < 0) return 0;
        double root = std::sqrt(disc);
        // For x^2 + y^2 + z^2 - 1 and a ray from (0, 0, -3) along +z, c is 1, -6, 8: disc is 4 and
        // the roots are 4, then 2. A disc of exactly 0 gives the same distance twice, and both are
        // kept.
        found[n++] = (-b + root) / (2 * a);
        found[n++] = (-b - root) / (2 * a);
      }
      int kept = 0;
      for (int i = 0; i < n; i++)
        if (min_dist < found[i] && found[i] < max_dist) roots[kept++] = found[i];
      return kept;
    }
    case 3:
    case 4:
      return SolvePolynomial(order, c, roots, min_dist, max_dist, poly.solver);
    default: {
      // Higher orders: negligible coefficients cleared and vanished leading
      // terms dropped; what is left goes to the solver of its order, the
      // quartic by the Ferrari method whatever the selector says.
      for (int i = 0; i <= order; i++)
        if (std::fabs(c[i]) < kTinyCoefficient) c[i] = 0;
      // An order-6 reduction starting 0, 0, 3 has lead = 2 and is solved as a quartic. If just the
      // constant is left, the order passed on is 0 and no roots result.
      int lead = 0;
      while (lead < order && c[lead] == 0) lead++;
      return SolvePolynomial(order - lead, c + lead, roots, min_dist, max_dist, kFerrari);
    }
  }
}

// Returns whether anything was hit, not how many times; the hits themselves go out through count
// and hits.
int PolyIntersect(TraceContext&, const Object* obj, const Ray& ray, double min_dist,
                  double max_dist, int& count, Hit* hits) {
  const auto& poly = KindDataOf<PolyData>(obj);
  if (poly.order < 1) return 0;
  double c[kPowers];
  ReduceAlongRay(poly, ray, c);
  // Sized for the highest order because the closed forms write their roots here before dropping
  // those outside the interval.
  double roots[kMaxSolverOrder];
  int n = PolyRoots(poly, c, roots, min_dist, max_dist);
  for (int i = 0; i < n; i++) {
    Vec w = ray.origin + roots[i] * ray.direction;
    Add_Hit(obj, w, PolyGradient(poly, w), roots[i], count, hits);
  }
  return n > 0 ? 1 : 0;
}

int PolyInside(const Object* obj, const Vec& point) {
  return PolyEvaluate(KindDataOf<PolyData>(obj), point) < kInsideTolerance ? 1 : 0;
}

double PolyValue(const Object* obj, const Vec& p) {
  return PolyEvaluate(KindDataOf<PolyData>(obj), p);
}
void PolyNormal(const Object* obj, const Vec& p, Vec& out) {
  out = PolyGradient(KindDataOf<PolyData>(obj), p);
}

// The surface P = 0 tessellated over the object's box, u_steps cells along
// x and v_steps along y and z; only a bounded polynomial has a box to fill.
void PolyRender(const Object* obj, ScanContext& scan, const CsgNode* clip, int inverted) {
  if (!ScanBounded(obj)) {
    warning(Stream::Err, "Cant render unbounded polynomial\n");
    return;
  }
  tessellate_implicit(scan, obj->u_steps, obj->v_steps, obj->v_steps, obj->bounds_corner,
                      obj->bounds_size, 0, PolyValue, PolyNormal, obj, clip, inverted);
}

}  // namespace

// Relies on exponents running parallel to coeffs, as MakePoly builds them.
double PolyEvaluate(const PolyData& poly, const Vec& point) {
  double px[kPowers], py[kPowers], pz[kPowers];
  Powers(point.x, poly.order, px);
  Powers(point.y, poly.order, py);
  Powers(point.z, poly.order, pz);
  double sum = 0;
  for (size_t term = 0; term < poly.coeffs.size(); term++) {
    const PolyData::Exponents& e = poly.exponents[term];
    sum += poly.coeffs[term] * px[e.i] * py[e.j] * pz[e.k];
  }
  return sum;
}

// Points towards growing P, so out of the solid: the unit sphere above gives (0, 0, -2) at (0, 0,
// -1). It is the zero vector at singular points such as the apex of a cone.
Vec PolyGradient(const PolyData& poly, const Vec& point) {
  double px[kPowers], py[kPowers], pz[kPowers];
  Powers(point.x, poly.order, px);
  Powers(point.y, poly.order, py);
  Powers(point.z, poly.order, pz);
  Vec g;
  for (size_t term = 0; term < poly.coeffs.size(); term++) {
    double q = poly.coeffs[term];
    if (q == 0) continue;
    const PolyData::Exponents& e = poly.exponents[term];
    // The exponent tests also keep the index e.i - 1 from going below 0.
    if (e.i > 0) g.x += e.i * q * px[e.i - 1] * py[e.j] * pz[e.k];
    if (e.j > 0) g.y += e.j * q * px[e.i] * py[e.j - 1] * pz[e.k];
    if (e.k > 0) g.z += e.k * q * px[e.i] * py[e.j] * pz[e.k - 1];
  }
  return g;
}

// The choice matters just for orders 3 and 4, since PolyRoots ignores it for the others.
void PolySetSolver(Object* obj, int solver) {
  SetKindSolver<PolyData>(obj, solver, "Failed to allocate polynomial data\n");
}

constexpr ObjectProcs kPolyProcs{PolyPrint,  PolyRender,    PolyIntersect,
                                 PolyInside, ShareKindData, PolySetSolver};

void CheckPolyOrder(int order) {
  if (order > kMaxSolverOrder || order < 0)
    fatal(1, Stream::Err,
          "Polynomial of order %d cannot be intersected: the highest order is %d\n", order,
          kMaxSolverOrder);
}

Object* MakePoly(Object* obj, int order, std::vector<double> coeffs, RootSolver solver) {
  obj->kind = kPolynomial;
  obj->procs = &kPolyProcs;
  CheckPolyOrder(order);
  size_t terms = static_cast<size_t>((order + 1) * (order + 2) * (order + 3) / 6);
  if (coeffs.size() != terms)
    fatal(1, Stream::Err, "Bad coefficient count in MakePoly: %d for order %d\n",
          static_cast<int>(coeffs.size()), order);
  for (double q : coeffs)
    if (!std::isfinite(q)) fatal(1, Stream::Err, "Polynomial coefficient is not a finite number\n");
  if (order == 0) warning(Stream::Err, "Polynomial of order 0 has no surface\n");
  auto p = NewKindData<PolyData>("Failed to allocate polynomial data\n");
  p->order = order;
  p->solver = solver;
  p->coeffs = std::move(coeffs);
  p->exponents.reserve(terms);
  // The layout's order: descending i, then j, then k.
  for (int i = order; i >= 0; i--)
    for (int j = order - i; j >= 0; j--)
      for (int k = order - i - j; k >= 0; k--)
        p->exponents.push_back({static_cast<int8_t>(i), static_cast<int8_t>(j),
                                static_cast<int8_t>(k)});
  obj->data = p;
  obj->u_steps = 20;
  obj->v_steps = 20;
  return obj;
}

}  // namespace vx
