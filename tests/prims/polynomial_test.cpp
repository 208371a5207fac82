/*
 * Checks surfaces where a polynomial in x, y and z is zero, by shooting rays at shapes whose
 * crossings are known beforehand. Tests build a polynomial as a sparse map of monomials, combine
 * maps by product and sum, flatten the result into the dense coefficient array and hand it to the
 * constructor. Rays then go through the object's procedure table, and the hit distances are
 * compared with hand-computed roots, with planes placed at chosen distances, or with a separate
 * torus primitive. The sign convention throughout is negative inside, positive outside, with
 * normals along the gradient. Random cases use fixed seeds, so a failing trial can be repeated.
 */
#include "prims/polynomial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "../geom/geom_fixture.h"
#include "expr/polynomial.h"
#include "prims/torus.h"

using namespace vx;
using namespace vx::testing_geom;

namespace {

// A polynomial as monomials (exponents of x, y, z) and their coefficients.
using Monomials = std::map<std::tuple<int, int, int>, double>;

// Terms that land on the same exponents add up, since a missing map entry starts at 0. For (x -
// 1)(x + 1) the two x terms cancel, but their entry stays in the map with coefficient 0.
Monomials Times(const Monomials& a, const Monomials& b) {
  Monomials c;
  for (const auto& [ea, qa] : a)
    for (const auto& [eb, qb] : b)
      c[{std::get<0>(ea) + std::get<0>(eb), std::get<1>(ea) + std::get<1>(eb),
         std::get<2>(ea) + std::get<2>(eb)}] += qa * qb;
  return c;
}

// The first operand is taken by value, so the caller's map is untouched; a scale of -1 turns the
// sum into a difference.
Monomials Plus(Monomials a, const Monomials& b, double scale = 1) {
  for (const auto& [e, q] : b) a[e] += scale * q;
  return a;
}

// The plane n . p + d.
Monomials Plane(const Vec& n, double d) {
  return {{{1, 0, 0}, n.x}, {{0, 1, 0}, n.y}, {{0, 0, 1}, n.z}, {{0, 0, 0}, d}};
}

// The coefficient array of the given order (the expansion's layout).
std::vector<double> Coefficients(const Monomials& m, int order) {
  std::vector<double> c(term_count(order), 0.0);
  // The exponents of a monomial may add up to at most the order, or there is no slot for it in the
  // array. Slots without a monomial stay 0.
  for (const auto& [e, q] : m) c[term_index(order, std::get<0>(e), std::get<1>(e),
                                            std::get<2>(e))] += q;
  return c;
}

ObjectPtr Poly(const Monomials& m, int order, RootSolver solver = kVieta) {
  return ObjectPtr(MakePoly(New_Object(), order, Coefficients(m, order), solver));
}

// (x^2 + y^2 + z^2 + R^2 - r^2)^2 - 4 R^2 (x^2 + y^2).
Monomials TorusPolynomial(double major, double minor) {
  Monomials s = {{{2, 0, 0}, 1}, {{0, 2, 0}, 1}, {{0, 0, 2}, 1},
                 {{0, 0, 0}, major * major - minor * minor}};
  Monomials ring = {{{2, 0, 0}, 4 * major * major}, {{0, 2, 0}, 4 * major * major}};
  // For R = 2 and r = 0.5 the constant in s is 3.75. On the x axis this leaves (x^2 + 3.75)^2 = 16
  // x^2, so x is -2.5, -1.5, 1.5 or 2.5.
  return Plus(Times(s, s), ring, -1);
}

// The constant -1 makes the value negative at the centre, which is what counts as inside. Flipping
// all the signs would keep the surface but swap inside and outside.
const Monomials kUnitSphere = {{{2, 0, 0}, 1}, {{0, 2, 0}, 1}, {{0, 0, 2}, 1}, {{0, 0, 0}, -1}};

// The default minimum distance is slightly above 0, so a root at the ray's own origin is not
// reported.
std::vector<Hit> Shoot(const Object* obj, const Vec& origin, const Vec& direction,
                       double min_dist = 0.001, double max_dist = 1e6) {
  TraceContext ctx(100, 1);
  Hit hits[kMaxHits];
  int count = 0;
  int r = obj->procs->intersect(ctx, obj, MakeRay(origin, direction), min_dist, max_dist, count,
                                hits);
  // The return value is only a hit flag, 0 or 1; the number of hits comes back through count.
  EXPECT_EQ(r, count > 0 ? 1 : 0);
  return std::vector<Hit>(hits, hits + count);
}

// Passing false for sort keeps the order in which the hits were reported, so a test can check that
// order as well.
std::vector<double> Distances(const std::vector<Hit>& hits, bool sort = true) {
  std::vector<double> t;
  for (const Hit& h : hits) t.push_back(h.t);
  if (sort) std::sort(t.begin(), t.end());
  return t;
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  // A size mismatch leaves this helper at once, which keeps the loop from indexing past the
  // shorter vector. The calling test still goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], tol) << i;
}

TEST(Poly, UnitSphereOfOrderTwo) {
  ObjectPtr p = Poly(kUnitSphere, 2);
  std::vector<Hit> hits = Shoot(p.get(), {0, 0, -5}, {0, 0, 1});
  ASSERT_EQ(hits.size(), 2u);
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.t < b.t; });
  EXPECT_NEAR(hits[0].t, 4, 1e-12);
  EXPECT_NEAR(hits[1].t, 6, 1e-12);
  // The normal is the plain gradient (2x, 2y, 2z), not scaled to unit length: at z = -1 it is (0,
  // 0, -2).
  EXPECT_EQ(hits[0].normal, Vec(0, 0, -2));
  EXPECT_EQ(hits[1].normal, Vec(0, 0, 2));
  EXPECT_EQ(hits[0].point, Vec(0, 0, -1));
  EXPECT_EQ(p->procs->inside(p.get(), {0, 0, 0}), 1);
  EXPECT_EQ(p->procs->inside(p.get(), {2, 0, 0}), 0);
  // Starting inside: the far hit only; past the sphere: none.
  ExpectNear(Distances(Shoot(p.get(), {0, 0, 0}, {0, 1, 0})), {1}, 1e-12);
  // From z = 2 going up, both roots are behind the origin, at t = -3 and t = -1. The next ray
  // misses because it passes at y = 1.5, outside the radius of 1.
  EXPECT_TRUE(Shoot(p.get(), {0, 0, 2}, {0, 0, 1}).empty());
  EXPECT_TRUE(Shoot(p.get(), {0, 1.5, -5}, {0, 0, 1}).empty());
}

TEST(Poly, PlaneOfOrderOne) {
  ObjectPtr p = Poly(Plane({1, 0, 0}, 0), 1);
  // Parallel to the plane x = 0: no hit.
  EXPECT_TRUE(Shoot(p.get(), {0, 0, -5}, {0, 0, 1}).empty());
  std::vector<Hit> hits = Shoot(p.get(), {-5, 1, 2}, {1, 0, 0});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].t, 5, 1e-12);
  EXPECT_EQ(hits[0].normal, Vec(1, 0, 0));
  // The crossing is at t = 5 exactly, so a maximum distance of 5 leaves it out.
  EXPECT_TRUE(Shoot(p.get(), {-5, 1, 2}, {1, 0, 0}, 0.001, 5).empty());
  EXPECT_EQ(p->procs->inside(p.get(), {-1, 0, 0}), 1);
  EXPECT_EQ(p->procs->inside(p.get(), {1, 0, 0}), 0);
}

// A product of planes crossed by a ray: the hits are the plane crossings,
// for every order the surfaces take, each solver.
struct PlanesCase {
  const char* name;
  int order;
  RootSolver solver;
};

class PolyPlanes : public ::testing::TestWithParam<PlanesCase> {};

TEST_P(PolyPlanes, HitsAreThePlaneCrossings) {
  const PlanesCase& c = GetParam();
  // The seed depends on the order alone, so different solvers of the same order face the same
  // planes and rays.
  std::mt19937 gen(40 + c.order);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 50; trial++) {
    Monomials product = {{{0, 0, 0}, 1}};
    Vec origin(3 * u(gen), 3 * u(gen), 3 * u(gen));
    Vec direction = Unit(Vec(u(gen), u(gen), u(gen)));
    std::vector<double> want;
    for (int i = 0; i < c.order; i++) {
      // A plane crossed at a distance 1 to 9, apart from the others.
      Vec n = Unit(Vec(u(gen), u(gen), u(gen)));
      double along = VecDot(n, direction);
      // Along the ray the product is the product of along * (t - ti), so the leading coefficient
      // is at least 0.2^order in size, about 1.3e-5 for order 7. Planes nearly parallel to the ray
      // would bring it close to zero. The decrement makes the loop draw again for the same slot.
      if (std::fabs(along) < 0.2) {
        i--;
        continue;
      }
      // Slot i gets a distance from 1 + i up to 1.8 + i, so neighbouring crossings are at least
      // 0.2 apart and the expected list is already sorted.
      double t = 1 + i + 0.5 * (u(gen) + 1) * 0.8;
      product = Times(product, Plane(n, -VecDot(n, origin + t * direction)));
      want.push_back(t);
    }
    ObjectPtr p = Poly(product, c.order, c.solver);
    std::vector<Hit> hits = Shoot(p.get(), origin, direction);
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    // Closed forms up to order 4 may return roots in their own order, so those are sorted first.
    // Sturm, which also handles orders 5 and up, must deliver them in increasing order by itself.
    ExpectNear(Distances(hits, c.solver != kSturm && c.order <= 4), want, 1e-7);
    // On the surface: P vanishes to the distance tolerance times its slope.
    for (const Hit& h : hits)
      EXPECT_NEAR(PolyEvaluate(KindDataOf<PolyData>(p.get()), h.point), 0,
                  1e-7 * VecLen(h.normal));
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryOrder, PolyPlanes,
    ::testing::Values(PlanesCase{"Order1", 1, kVieta}, PlanesCase{"Order2", 2, kVieta},
                      PlanesCase{"Order3", 3, kVieta}, PlanesCase{"Order3Sturm", 3, kSturm},
                      PlanesCase{"Order4Ferrari", 4, kFerrari}, PlanesCase{"Order4", 4, kVieta},
                      PlanesCase{"Order4Sturm", 4, kSturm}, PlanesCase{"Order5", 5, kVieta},
                      PlanesCase{"Order6", 6, kVieta}, PlanesCase{"Order7", 7, kSturm}),
    [](const ::testing::TestParamInfo<PlanesCase>& i) { return std::string(i.param.name); });

TEST(Poly, CubicRootsOutsideTheIntervalAreDropped) {
  // x^3 - x along +x from x = -5: roots at 4, 5, 6.
  Monomials cubic = {{{3, 0, 0}, 1}, {{1, 0, 0}, -1}};
  ObjectPtr p = Poly(cubic, 3);
  // The interval from 4.5 to 10 cuts off the root at 4, although the closed form computes all
  // three.
  ExpectNear(Distances(Shoot(p.get(), {-5, 0, 0}, {1, 0, 0}, 4.5, 10)), {5, 6}, 1e-9);
  PolySetSolver(p.get(), kSturm);
  ExpectNear(Distances(Shoot(p.get(), {-5, 0, 0}, {1, 0, 0}), false), {4, 5, 6}, 1e-9);
}

TEST(Poly, HigherOrderVanishingAlongTheRayIsSolvedAsALowerOne) {
  // x^6 + (z^2 - 1)(z^2 - 4): along the z axis the sextic is a quartic.
  Monomials quartic = Times(Plus({{{0, 0, 2}, 1}}, {{{0, 0, 0}, -1}}),
                            Plus({{{0, 0, 2}, 1}}, {{{0, 0, 0}, -4}}));
  // With x = 0 along the whole ray, the sixth power adds nothing to the ray's equation. What
  // remains has roots z = -2, -1, 1 and 2, which from z = -5 are the distances 3, 4, 6 and 7.
  Monomials sextic = Plus(quartic, {{{6, 0, 0}, 1}});
  ObjectPtr p = Poly(sextic, 6, kVieta);
  ExpectNear(Distances(Shoot(p.get(), {0, 0, -5}, {0, 0, 1})), {3, 4, 6, 7}, 1e-9);
  // Reduced to a line: x^7 + z - 1 along z crosses at z = 1.
  Monomials line = {{{7, 0, 0}, 1}, {{0, 0, 1}, 1}, {{0, 0, 0}, -1}};
  ObjectPtr q = Poly(line, 7);
  ExpectNear(Distances(Shoot(q.get(), {0, 0, -5}, {0, 0, 1})), {6}, 1e-9);
}

TEST(Poly, TorusAsAPolynomialMatchesTheTorus) {
  ObjectPtr p = Poly(TorusPolynomial(2, 0.5), 4);
  ObjectPtr t(MakeTorus(New_Object(), 2, 0.5, {0, 0, 0}, {0, 0, 1}));
  ExpectNear(Distances(Shoot(p.get(), {-5, 0, 0}, {1, 0, 0})), {2.5, 3.5, 6.5, 7.5}, 1e-9);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1, 1);
  int hits_seen = 0, grazing = 0;
  for (int i = 0; i < 300; i++) {
    Vec d = Unit(Vec(u(gen), u(gen), u(gen)));
    // The offset is at most 3 long, so the origin stays at least 3 from the centre. The torus
    // reaches out only to 2.5, so each ray starts outside it.
    Vec origin = -6 * d + Vec(2 * u(gen), 2 * u(gen), u(gen));
    std::vector<Hit> a = Shoot(p.get(), origin, d), b = Shoot(t.get(), origin, d);
    // Grazing rays may gain or lose a pair of nearly equal roots.
    std::vector<double> ta = Distances(a), tb = Distances(b);
    if (ta.size() != tb.size()) {
      grazing++;
      continue;
    }
    ExpectNear(ta, tb, 1e-6);
    for (const Hit& h : a) {
      Vec n = h.normal, m;
      // Hits are paired by distance because the two primitives may report them in different
      // orders.
      for (const Hit& g : b)
        if (std::fabs(g.t - h.t) < 1e-6) m = g.normal;
      // Only directions are compared, as the gradient's length differs from that of the torus
      // normal. A dot product of 1 also rules out a normal pointing the opposite way.
      EXPECT_NEAR(VecDot(Unit(n), Unit(m)), 1, 1e-6);
      // A small step against the normal must land inside and one along it outside, which ties the
      // gradient's direction to the sign test.
      EXPECT_EQ(p->procs->inside(p.get(), h.point - 1e-3 * Unit(n)), 1);
      EXPECT_EQ(p->procs->inside(p.get(), h.point + 1e-3 * Unit(n)), 0);
    }
    hits_seen += static_cast<int>(a.size());
  }
  // Without a minimum number of hits, the loop could pass by comparing empty lists.
  EXPECT_GT(hits_seen, 200);
  EXPECT_LE(grazing, 3);
}

TEST(Poly, GradientAndValueOfAGeneralPolynomial) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1, 1);
  Monomials m;
  // Fills all 56 monomials of total degree 5 or less, so no term of the layout goes untested.
  for (int i = 0; i <= 5; i++)
    for (int j = 0; i + j <= 5; j++)
      for (int k = 0; i + j + k <= 5; k++) m[{i, j, k}] = u(gen);
  ObjectPtr p = Poly(m, 5);
  const auto& data = KindDataOf<PolyData>(p.get());
  for (int trial = 0; trial < 20; trial++) {
    Vec at(u(gen), u(gen), u(gen));
    double want = 0;
    // The reference value is a plain sum of powers that does not depend on the array layout.
    for (const auto& [e, q] : m)
      want += q * std::pow(at.x, std::get<0>(e)) * std::pow(at.y, std::get<1>(e)) *
              std::pow(at.z, std::get<2>(e));
    EXPECT_NEAR(PolyEvaluate(data, at), want, 1e-12);
    Vec g = PolyGradient(data, at);
    const double h = 1e-6;
    for (int a = 0; a < 3; a++) {
      Vec lo = at, hi = at;
      lo[a] -= h;
      hi[a] += h;
      // A central difference has an error of the order of h squared, so at h = 1e-6 the tolerance
      // of 1e-6 leaves ample room.
      EXPECT_NEAR(g[a], (PolyEvaluate(data, hi) - PolyEvaluate(data, lo)) / (2 * h), 1e-6);
    }
  }
}

TEST(Poly, ConstructorPrintAndSolver) {
  ObjectPtr p = Poly(kUnitSphere, 2);
  EXPECT_EQ(p->kind, kPolynomial);
  EXPECT_EQ(p->procs, &kPolyProcs);
  EXPECT_TRUE(ProcsComplete(kPolyProcs));
  EXPECT_EQ(p->u_steps, 20);
  EXPECT_EQ(p->v_steps, 20);
  // Unbounded until a bounding object narrows it.
  EXPECT_EQ(p->bounds_size, Vec(1000000, 1000000, 1000000));
  EXPECT_EQ(KindDataOf<PolyData>(p.get()).solver, kVieta);
  ::testing::internal::CaptureStdout();
  p->procs->print(p.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Poly of order: 2\n");
  // The clone must carry its own solver setting: switching it to Sturm may not reach the original.
  ObjectPtr copy(Clone_Object(p.get()));
  copy->procs->set_root_solver(copy.get(), kSturm);
  EXPECT_EQ(KindDataOf<PolyData>(copy.get()).solver, kSturm);
  EXPECT_EQ(KindDataOf<PolyData>(p.get()).solver, kVieta);
}

TEST(Poly, OrdersTheSolversCannotTakeAreRefused) {
  for (int order : {8, 12, 34}) {
    Object* obj = New_Object();
    // The array has the right length and finite values, so the order is the only ground for
    // refusal. Order 8 is the first one above the limit.
    FatalResult r = CatchFatal(
        [&] { MakePoly(obj, order, std::vector<double>(term_count(order), 1.0), kVieta); });
    // The object was never handed to an owning pointer, so the test frees it by hand.
    Free_Object(obj);
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Polynomial of order " + std::to_string(order) +
                         " cannot be intersected: the highest order is 7\n");
  }
}

TEST(Poly, ConstantHasNoSurface) {
  Object* obj = New_Object();
  // Order 0 only gives a warning, and the object stays usable: no ray hits it, and the constant -1
  // is negative everywhere, so a point counts as inside.
  FatalResult r = CatchFatal([&] { MakePoly(obj, 0, {-1.0}, kVieta); });
  ObjectPtr p(obj);
  EXPECT_FALSE(r.fatal);
  EXPECT_EQ(r.err, "Polynomial of order 0 has no surface\n");
  EXPECT_TRUE(Shoot(p.get(), {0, 0, -5}, {0, 0, 1}).empty());
  EXPECT_EQ(p->procs->inside(p.get(), {0, 0, 0}), 1);
}

TEST(Poly, CoefficientThatIsNotANumberIsRefused) {
  Object* obj = New_Object();
  std::vector<double> c = Coefficients(kUnitSphere, 2);
  // One infinite value in an otherwise valid sphere is enough for refusal, so the check covers
  // infinities and not just NaN.
  c[0] = INFINITY;
  FatalResult r = CatchFatal([&] { MakePoly(obj, 2, c, kVieta); });
  Free_Object(obj);
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Polynomial coefficient is not a finite number\n");
}

}  // namespace
