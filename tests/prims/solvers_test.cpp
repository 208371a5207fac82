#include "prims/solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace vx;

namespace {

using Roots = std::vector<double>;

// The coefficients (highest power first) of lead * (t - r0)(t - r1)...
Roots Expand(const Roots& roots, double lead = 1) {
  Roots c{lead};
  for (double r : roots) {
    Roots next(c.size() + 1, 0);
    for (size_t i = 0; i < c.size(); i++) {
      next[i] += c[i];
      next[i + 1] -= c[i] * r;
    }
    c = next;
  }
  return c;
}

// Product of two polynomials given highest power first.
Roots Multiply(const Roots& a, const Roots& b) {
  Roots c(a.size() + b.size() - 1, 0);
  for (size_t i = 0; i < a.size(); i++)
    for (size_t j = 0; j < b.size(); j++) c[i + j] += a[i] * b[j];
  return c;
}

// Each root within tol (relative above 1, absolute below) of the expected
// one, in the given order.
void ExpectRootsInOrder(const Roots& got, const Roots& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << "root " << i;
}

// The same in any order.
void ExpectRoots(Roots got, Roots want, double tol) {
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  ExpectRootsInOrder(got, want, tol);
}

using SolverFn = int (*)(const double*, double*, double, double);

Roots Solve(SolverFn f, const Roots& c, double min, double max) {
  double roots[8];
  int n = f(c.data(), roots, min, max);
  return Roots(roots, roots + n);
}

Roots RunSturm(const Roots& c, double min, double max) {
  double roots[8];
  int n = SturmSolve(static_cast<int>(c.size()) - 1, c.data(), roots, min, max);
  return Roots(roots, roots + n);
}

Roots RunSelected(const Roots& c, double min, double max, RootSolver solver) {
  double roots[8];
  int n = SolvePolynomial(static_cast<int>(c.size()) - 1, c.data(), roots, min, max, solver);
  return Roots(roots, roots + n);
}

using Runner = Roots (*)(const Roots& c, double min, double max);

Roots RunQuadratic(const Roots& c, double min, double max) {
  return Solve(SolveQuadratic, c, min, max);
}

template <RootSolver kSolver>
Roots RunDispatch(const Roots& c, double min, double max) {
  return RunSelected(c, min, max, kSolver);
}

// A polynomial, an interval and the roots expected in the order given.
struct OrderedCase {
  const char* name;
  Runner run;
  Roots c;
  double min, max;
  Roots want;
  double tol;
};

void PrintTo(const OrderedCase& c, std::ostream* os) { *os << c.name; }

class Ordered : public ::testing::TestWithParam<OrderedCase> {};

TEST_P(Ordered, RootsInOrder) {
  const OrderedCase& o = GetParam();
  ExpectRootsInOrder(o.run(o.c, o.min, o.max), o.want, o.tol);
}

std::string OrderedName(const ::testing::TestParamInfo<OrderedCase>& i) {
  return std::string(i.param.name);
}

// ---------------------------------------------------------------- quadratic

INSTANTIATE_TEST_SUITE_P(
    Quadratic, Ordered,
    ::testing::Values(
        OrderedCase{"TwoRootsPlusFirst", RunQuadratic, {1, -3, 2}, 0, 10, {2, 1}, 1e-12},
        OrderedCase{"NegativeLeadPlusFirst", RunQuadratic, {-1, 3, -2}, 0, 10, {1, 2}, 1e-12},
        OrderedCase{"LowerRootOutside", RunQuadratic, {1, -3, 2}, 1.5, 10, {2}, 1e-12},
        OrderedCase{"EndsIncluded", RunQuadratic, {1, -3, 2}, 1, 2, {2, 1}, 1e-12},
        OrderedCase{"Linear", RunQuadratic, {0, 2, -4}, 0, 10, {2}, 1e-12},
        OrderedCase{"LinearOutside", RunQuadratic, {0, 2, -4}, 3, 10, {}, 1e-12},
        OrderedCase{"Constant", RunQuadratic, {0, 0, 5}, -10, 10, {}, 1e-12},
        OrderedCase{"DoubleRootOnce", RunQuadratic, {1, -2, 1}, 0, 10, {1}, 1e-12},
        OrderedCase{"NoRealRoot", RunQuadratic, {1, 0, 1}, -10, 10, {}, 1e-12},
        OrderedCase{"LeadBelowTinyIsLinear", RunQuadratic, {1e-21, 1, -1}, 0, 10, {1}, 1e-12},
        // Roots 1 and about -1e18: -b + sqrt(d) cancels to 0 in the plain
        // formula, the near root must still come out as 1.
        OrderedCase{"SmallLeadKeepsNearRoot", RunQuadratic, {1e-18, 1, -1}, 0, 10, {1}, 1e-12},
        // Roots 1e-9 and 1e9.
        OrderedCase{"WidelySeparated", RunQuadratic, {1, -(1e9 + 1e-9), 1}, 0, 1, {1e-9}, 1e-12}),
    OrderedName);

// ---------------------------------------------------------------- cubic

TEST(Cubic, ThreeRootsSmallestLargestMiddleWhateverTheInterval) {
  for (double max : {10.0, 0.0}) {
    ExpectRootsInOrder(Solve(SolveCubic, {1, -6, 11, -6}, -1, max), {1, 3, 2}, 1e-12);
    ExpectRootsInOrder(Solve(SolveCubic, Expand({1, 2, 3}, -2.5), -1, max), {1, 3, 2}, 1e-12);
  }
}

TEST(Cubic, OneRealRoot) {
  ExpectRootsInOrder(Solve(SolveCubic, {1, 0, 0, -8}, 0, 10), {2}, 1e-12);
  ExpectRootsInOrder(Solve(SolveCubic, {1, 0, 0, 8}, 0, 10), {-2}, 1e-12);  // written anyway
  // (t + 2)(t^2 + 1).
  ExpectRootsInOrder(Solve(SolveCubic, Multiply(Expand({-2}), {1, 0, 1}), 0, 10), {-2}, 1e-12);
}

TEST(Cubic, NearZeroLeadSolvesTheQuadraticOverTheInterval) {
  ExpectRootsInOrder(Solve(SolveCubic, {1e-21, 1, -3, 2}, 0, 10), {2, 1}, 1e-12);
  ExpectRootsInOrder(Solve(SolveCubic, {1e-21, 1, -3, 2}, 1.5, 10), {2}, 1e-12);
}

TEST(Cubic, RepeatedRoots) {
  // A triple root makes both q and r vanish: the root three times, not NaN.
  ExpectRootsInOrder(Solve(SolveCubic, Expand({2, 2, 2}), 0, 10), {2, 2, 2}, 1e-12);
  ExpectRootsInOrder(Solve(SolveCubic, {1, 0, 0, 0}, 0, 10), {0, 0, 0}, 1e-12);
  // A double root: either as a pair beside the simple root, or lost when
  // rounding makes the discriminant negative; never anything else.
  Roots got = Solve(SolveCubic, Expand({1, 1, 2}), 0, 10);
  for (double r : got) EXPECT_TRUE(std::fabs(r - 1) < 1e-6 || std::fabs(r - 2) < 1e-12) << r;
  EXPECT_NE(std::find_if(got.begin(), got.end(), [](double r) { return std::fabs(r - 2) < 1e-12; }),
            got.end());
}

// ---------------------------------------------------------------- quartics

struct QuarticCase {
  const char* name;
  Roots c;
  double min, max;
  Roots want;  // in any order
  double tol;
};

struct QuarticSolver {
  const char* name;
  SolverFn fn;
};

void PrintTo(const QuarticCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const QuarticSolver& s, std::ostream* os) { *os << s.name; }

class Quartic : public ::testing::TestWithParam<std::tuple<QuarticSolver, QuarticCase>> {};

TEST_P(Quartic, Roots) {
  const QuarticCase& q = std::get<1>(GetParam());
  ExpectRoots(Solve(std::get<0>(GetParam()).fn, q.c, q.min, q.max), q.want, q.tol);
}

const Roots k1234 = Expand({1, 2, 3, 4});

INSTANTIATE_TEST_SUITE_P(
    Table, Quartic,
    ::testing::Combine(
        ::testing::Values(QuarticSolver{"Ferrari", SolveQuarticFerrari},
                          QuarticSolver{"Vieta", SolveQuarticVieta}),
        ::testing::Values(
            QuarticCase{"FourRoots", k1234, 0, 10, {1, 2, 3, 4}, 1e-9},
            QuarticCase{"TwoInside", k1234, 1.5, 3.5, {2, 3}, 1e-9},
            QuarticCase{"RootsAtTheEndsDropped", k1234, 1, 4, {2, 3}, 1e-9},
            QuarticCase{"NonMonic", Expand({-1.5, 0.25, 2, 7}, -3), -10, 10, {-1.5, 0.25, 2, 7},
                        1e-9},
            // The torus R = 2, r = 0.5 along +x from (-5, 0, 0).
            QuarticCase{"TorusThrough", Expand({2.5, 3.5, 6.5, 7.5}), 0.001, 1e6,
                        {2.5, 3.5, 6.5, 7.5}, 1e-9},
            QuarticCase{"SymmetricRoots", Expand({-3, -1, 1, 3}), -10, 10, {-3, -1, 1, 3}, 1e-9},
            QuarticCase{"FourthRootOfOne", {1, 0, 0, 0, -1}, -10, 10, {-1, 1}, 1e-12},
            QuarticCase{"TwoRealTwoComplex", Multiply(Expand({1, 2}), {1, -2, 5}), -10, 10, {1, 2},
                        1e-9},
            QuarticCase{"NoRealRoots", Multiply({1, 0, 1}, {1, 2, 4}), -10, 10, {}, 0},
            // Constant term below 1e-20: the root 0 only when strictly inside.
            QuarticCase{"ZeroConstantRootZero", Expand({0, 1, 2, 5}), -1, 10, {0, 1, 2, 5}, 1e-9},
            QuarticCase{"ZeroConstantZeroAtMin", Expand({0, 1, 2, 5}), 0, 10, {1, 2, 5}, 1e-9},
            QuarticCase{"ZeroConstantZeroOutside", Expand({0, 1, 2, 5}), 0.5, 10, {1, 2, 5}, 1e-9},
            // The remaining cubic's roots are kept only inside the interval.
            QuarticCase{"ZeroConstantCubicFiltered", Expand({0, -3, 1, 2}), -1, 10, {0, 1, 2},
                        1e-9},
            QuarticCase{"NearZeroLeadIsCubic", {1e-21, 1, -6, 11, -6}, 0, 10, {1, 2, 3}, 1e-9},
            QuarticCase{"NearZeroLeadCubicFiltered", {1e-21, 1, -6, 11, -6}, 1.5, 10, {2, 3}, 1e-9},
            // Coefficient ratio 1e12: Sturm's distinct roots.
            QuarticCase{"IllConditionedNoRoot", {1, 0, 0, 0, 1e-12}, -10, 10, {}, 0},
            QuarticCase{"IllConditionedTinyRoot", Expand({1e-12, 1, 2, 3}), -1, 10,
                        {1e-12, 1, 2, 3}, 1e-9},
            QuarticCase{"IllConditionedRootAtMaxDropped", Expand({1e-12, 1, 2, 3}), -1, 3,
                        {1e-12, 1, 2}, 1e-9})),
    [](const ::testing::TestParamInfo<Quartic::ParamType>& i) {
      return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
    });

TEST(Quartic, BadlyScaledGoesToSturmInIncreasingOrder) {
  // Roots 1e-12, 1, 2, 3: the closed forms would return them in their own
  // order, the Sturm solver in increasing order.
  Roots c = Expand({3, 1e-12, 2, 1});
  for (SolverFn f : {SolveQuarticFerrari, SolveQuarticVieta})
    ExpectRootsInOrder(Solve(f, c, -1, 10), {1e-12, 1, 2, 3}, 1e-9);
}

TEST(Quartic, DoubleRootsComeBackNearTheTouchingPoints) {
  // The torus R = 2, r = 0.5 along +x from (-5, 0, 0.5) touches the top of
  // the tube at t = 3 and t = 7: ((t - 3)(t - 7))^2.
  Roots c = Expand({3, 3, 7, 7});
  for (SolverFn f : {SolveQuarticFerrari, SolveQuarticVieta}) {
    Roots got = Solve(f, c, 0.001, 1e6);
    EXPECT_EQ(got.size(), 4u);
    for (double r : got) EXPECT_TRUE(std::fabs(r - 3) < 1e-6 || std::fabs(r - 7) < 1e-6) << r;
  }
  ExpectRootsInOrder(RunSturm(c, 0.001, 1e6), {3, 7}, 1e-6);
}

// Random quartics with four real roots at least 0.1 apart, and with two
// real roots beside a complex pair: every real root is found by every
// solver. The closed forms lose some accuracy when roots crowd (the Ferrari
// form most), hence their looser tolerance.
TEST(Quartic, RandomRealRootsAllFound) {
  std::mt19937 gen(20261220);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int trial = 0; trial < 2000; trial++) {
    Roots roots;
    Roots c;
    if (trial % 2 == 0) {
      while (roots.size() < 4) {
        double r = u(gen);
        if (std::all_of(roots.begin(), roots.end(),
                        [&](double x) { return std::fabs(x - r) > 0.1; }))
          roots.push_back(r);
      }
      c = Expand(roots);
    } else {
      roots = {u(gen), u(gen)};
      double re = u(gen), im = 0.1 + std::fabs(u(gen));
      c = Multiply(Expand(roots), {1, -2 * re, re * re + im * im});
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    ExpectRoots(Solve(SolveQuarticFerrari, c, -100, 100), roots, 1e-3);
    ExpectRoots(Solve(SolveQuarticVieta, c, -100, 100), roots, 1e-4);
    ExpectRoots(RunSturm(c, -100, 100), roots, 1e-8);
  }
}

// ---------------------------------------------------------------- Sturm

INSTANTIATE_TEST_SUITE_P(
    Sturm, Ordered,
    ::testing::Values(
        OrderedCase{"Order1", RunSturm, {2, -1}, 0, 1, {0.5}, 1e-12},
        OrderedCase{"Order1Outside", RunSturm, {2, -1}, 0.6, 1, {}, 0},
        OrderedCase{"Order2", RunSturm, Expand({2, -1}), -10, 10, {-1, 2}, 1e-9},
        OrderedCase{"Order3", RunSturm, Expand({4, -1, 0.5}, 3), -10, 10, {-1, 0.5, 4}, 1e-9},
        OrderedCase{"Order4", RunSturm, k1234, 0, 10, {1, 2, 3, 4}, 1e-9},
        OrderedCase{"Order4PartOfInterval", RunSturm, k1234, 2.5, 10, {3, 4}, 1e-9},
        OrderedCase{"Order5", RunSturm, Expand({6, -3, 0.5, 2, -1}), -10, 10, {-3, -1, 0.5, 2, 6},
                    1e-9},
        OrderedCase{"Order5Positive", RunSturm, Expand({6, -3, 0.5, 2, -1}), 0, 10, {0.5, 2, 6},
                    1e-9},
        OrderedCase{"Order6", RunSturm, Expand({-5, -2.5, -1, 1.5, 3, 8}, -2), -10, 10,
                    {-5, -2.5, -1, 1.5, 3, 8}, 1e-9},
        OrderedCase{"Order7", RunSturm, Expand({5, -6, 1, -0.5, 3, -2, -4}, 0.25), -10, 10,
                    {-6, -4, -2, -0.5, 1, 3, 5}, 1e-9},
        OrderedCase{"Order7TwoComplex", RunSturm, Multiply(Expand({-2, 0.5, 1, 4, 9}), {1, 0, 1}),
                    -10, 10, {-2, 0.5, 1, 4, 9}, 1e-9},
        OrderedCase{"NoRealRoots", RunSturm, Multiply({1, 0, 1}, {1, 2, 4}), -10, 10, {}, 0},
        OrderedCase{"RayInterval", RunSturm, Expand({2.5, 3.5, 6.5, 7.5}), 0.001, 1e6,
                    {2.5, 3.5, 6.5, 7.5}, 1e-9},
        OrderedCase{"LargeRoots", RunSturm, Expand({120, 350, 800, 990}), 0, 1000,
                    {120, 350, 800, 990}, 1e-9},
        OrderedCase{"TinyRoots", RunSturm, Expand({-2e-6, 1e-6, 3e-6}), -1, 1, {-2e-6, 1e-6, 3e-6},
                    1e-10},
        OrderedCase{"LeadBelowTinySkipped", RunSturm, {1e-21, 1, -6, 11, -6}, 0, 10, {1, 2, 3},
                    1e-9},
        OrderedCase{"OnlyConstantLeft", RunSturm, {1e-21, 1e-25, 5}, -10, 10, {}, 0},
        OrderedCase{"Constant", RunSturm, {5}, -10, 10, {}, 0},
        // Repeated roots are counted once.
        OrderedCase{"DoubleRoot", RunSturm, Expand({-1, 2, 2, 5}), -10, 10, {-1, 2, 5}, 1e-6},
        OrderedCase{"TripleRoot", RunSturm, Expand({1, 1, 1, 3}), -10, 10, {1, 3}, 1e-5},
        // The counts at an end are taken just below it.
        OrderedCase{"RootAtMinIncludedAtMaxNot", RunSturm, k1234, 1, 4, {1, 2, 3}, 1e-9},
        // An overall factor changes nothing, even one that puts every
        // coefficient near the 1e-20 below which they count as zero.
        OrderedCase{"TinyOverallFactor", RunSturm, Expand({0.1, 0.2, 0.3, 0.4, 0.5}, 1e-19), 0, 1,
                    {0.1, 0.2, 0.3, 0.4, 0.5}, 1e-9},
        OrderedCase{"HugeOverallFactor", RunSturm, Expand({1, 2, 3, 4}, 1e12), 0, 10, {1, 2, 3, 4},
                    1e-9},
        // Where the polynomial comes close to zero without crossing (a double
        // root), the simple roots beside it are still the ones found.
        OrderedCase{"SimpleRootsBesideATouch", RunSturm,
                    Multiply(Expand({-5.40846, 0.688278}), Expand({-1.13094, -1.13094})), -1000,
                    1000, {-5.40846, -1.13094, 0.688278}, 1e-5},
        // Seven roots so close to zero that the polynomial's values there are
        // all below 1e-20.
        OrderedCase{"ClusterOfTinyRoots", RunSturm,
                    Expand({-3e-4, -2e-4, -1e-4, 1e-4, 2e-4, 3e-4, 4e-4}), -1, 1,
                    {-3e-4, -2e-4, -1e-4, 1e-4, 2e-4, 3e-4, 4e-4}, 1e-9}),
    OrderedName);

TEST(Sturm, OrderAboveSevenOnlyWhenItsLeadingCoefficientsVanish) {
  Roots nine = Expand({-3, -2, -1, 0.5, 1, 2, 3, 4, 5});
  double roots[9];
  EXPECT_EQ(SturmSolve(8, Expand({1, 2, 3, 4, 5, 6, 7, 8}).data(), roots, 0, 10), 0);
  EXPECT_EQ(SturmSolve(9, nine.data(), roots, -10, 10), 0);
  Roots padded = Expand({-3, -1, 0.5, 2, 6});
  padded.insert(padded.begin(), {0, 1e-21, 0, 0});
  ExpectRootsInOrder(RunSturm(padded, -10, 10), {-3, -1, 0.5, 2, 6}, 1e-9);
}

TEST(Sturm, RandomPolynomialsOfEveryOrder) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int trial = 0; trial < 3000; trial++) {
    int order = 1 + trial % 7;
    Roots roots;
    while (static_cast<int>(roots.size()) < order) {
      double r = u(gen);
      if (std::all_of(roots.begin(), roots.end(),
                      [&](double x) { return std::fabs(x - r) > 0.05; }))
        roots.push_back(r);
    }
    std::sort(roots.begin(), roots.end());
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    ExpectRootsInOrder(RunSturm(Expand(roots, u(gen)), -1000, 1000), roots, 1e-8);
  }
}

// ---------------------------------------------------------------- dispatch

INSTANTIATE_TEST_SUITE_P(
    Dispatch, Ordered,
    ::testing::Values(
        OrderedCase{"Linear", RunDispatch<kVieta>, {2, -1}, 0, 1, {0.5}, 1e-9},
        OrderedCase{"QuadraticPlusFirstEvenForSturm", RunDispatch<kSturm>, {1, -3, 2}, 0, 10,
                    {2, 1}, 1e-9},
        OrderedCase{"CubicClosedFormKeptInInterval", RunDispatch<kFerrari>, {1, -6, 11, -6}, 1.5,
                    2.5, {2}, 1e-9},
        OrderedCase{"CubicClosedFormOrder", RunDispatch<kVieta>, {1, -6, 11, -6}, 0, 10, {1, 3, 2},
                    1e-9},
        OrderedCase{"CubicSturm", RunDispatch<kSturm>, {1, -6, 11, -6}, 0, 10, {1, 2, 3}, 1e-9},
        OrderedCase{"QuarticSturm", RunDispatch<kSturm>, k1234, 0, 10, {1, 2, 3, 4}, 1e-9},
        OrderedCase{"QuinticAlwaysSturm", RunDispatch<kFerrari>, Expand({6, -3, 0.5, 2, -1}), -10,
                    10, {-3, -1, 0.5, 2, 6}, 1e-9},
        OrderedCase{"OrderZero", RunDispatch<kSturm>, {3}, -10, 10, {}, 1e-9}),
    OrderedName);

TEST(Dispatch, EachQuarticSelectorMatchesItsSolver) {
  Roots c = Multiply(Expand({-1.5, 0.75}), {1, -1, 3});
  ExpectRootsInOrder(RunSelected(c, -10, 10, kFerrari), Solve(SolveQuarticFerrari, c, -10, 10), 0);
  ExpectRootsInOrder(RunSelected(c, -10, 10, kVieta), Solve(SolveQuarticVieta, c, -10, 10), 0);
  ExpectRootsInOrder(RunSelected(c, -10, 10, kSturm), RunSturm(c, -10, 10), 0);
}

// ---------------------------------------------------------------- parity

const std::vector<Vec> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
// A U: two arms of width 1 on a base of height 1, open at the top between
// x = 1 and x = 2.
const std::vector<Vec> kU = {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {2, 3, 0}, {2, 1, 0},
                             {1, 1, 0}, {1, 3, 0}, {0, 3, 0}, {0, 0, 0}};

using ParityFn = int (*)(double, double, int, const Vec*);
constexpr ParityFn kLinear = LinearProfileParity;
constexpr ParityFn kQuadratic = QuadraticProfileParity;

struct ParityCase {
  const char* name;
  ParityFn parity;
  const std::vector<Vec>* profile;
  double x, y;
  int inside;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

class Parity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(Parity, InsideOrOutside) {
  const ParityCase& p = GetParam();
  EXPECT_EQ(p.parity(p.x, p.y, static_cast<int>(p.profile->size()), p.profile->data()), p.inside);
}

// On an edge of the square: the left and top edges are inside, the right
// and bottom edges outside (an end on the ray's line counts as above it, and
// only crossings strictly to the right count).
//
// The B-spline over the square's control points runs from (0, 0) through
// (1, 0.5) and (0.5, 1) back to (0, 0); its first piece is x = 2s - s^2,
// y = s^2 / 2, and the first two pieces join at (1, 0.5).
INSTANTIATE_TEST_SUITE_P(
    Table, Parity,
    ::testing::Values(
        ParityCase{"SquareCentre", kLinear, &kSquare, 0.5, 0.5, 1},
        ParityCase{"SquareRight", kLinear, &kSquare, 1.5, 0.5, 0},
        ParityCase{"SquareLeft", kLinear, &kSquare, -0.5, 0.5, 0},
        ParityCase{"SquareAbove", kLinear, &kSquare, 0.5, 1.5, 0},
        ParityCase{"SquareBelow", kLinear, &kSquare, 0.5, -0.5, 0},
        ParityCase{"SquareLeftEdge", kLinear, &kSquare, 0, 0.5, 1},
        ParityCase{"SquareTopEdge", kLinear, &kSquare, 0.5, 1, 1},
        ParityCase{"SquareRightEdge", kLinear, &kSquare, 1, 0.5, 0},
        ParityCase{"SquareBottomEdge", kLinear, &kSquare, 0.5, 0, 0},
        ParityCase{"SquareLevelWithTopVertices", kLinear, &kSquare, -0.5, 1, 0},
        ParityCase{"SquareLevelWithBottomVertices", kLinear, &kSquare, -0.5, 0, 0},
        ParityCase{"ULeftArm", kLinear, &kU, 0.5, 2, 1},
        ParityCase{"URightArm", kLinear, &kU, 2.5, 2, 1},
        ParityCase{"UNotch", kLinear, &kU, 1.5, 2, 0},
        ParityCase{"UBase", kLinear, &kU, 1.5, 0.5, 1},
        ParityCase{"ULeftOfBothArms", kLinear, &kU, -1, 2, 0},
        ParityCase{"ULevelWithNotchFloor", kLinear, &kU, -1, 1, 0},
        ParityCase{"SplineCentre", kQuadratic, &kSquare, 0.5, 0.5, 1},
        ParityCase{"SplineInsideFirstPiece", kQuadratic, &kSquare, 0.6, 0.1, 1},
        ParityCase{"SplineOutsideFirstPiece", kQuadratic, &kSquare, 0.75, 0.1, 0},
        ParityCase{"SplineCornerOfTheControlSquare", kQuadratic, &kSquare, 0.95, 0.95, 0},
        ParityCase{"SplineLeft", kQuadratic, &kSquare, -0.5, 0.5, 0},
        ParityCase{"SplineRight", kQuadratic, &kSquare, 1.5, 0.5, 0},
        ParityCase{"SplineAbove", kQuadratic, &kSquare, 0.5, 1.5, 0},
        ParityCase{"SplineLevelWithJointCountedOnce", kQuadratic, &kSquare, 0.25, 0.5, 1},
        ParityCase{"SplineULeftArm", kQuadratic, &kU, 0.6, 2.2, 1},
        ParityCase{"SplineURightArm", kQuadratic, &kU, 2.4, 2.2, 1},
        ParityCase{"SplineUNotch", kQuadratic, &kU, 1.5, 2.5, 0},
        ParityCase{"SplineULeftOfBothArms", kQuadratic, &kU, -1, 2.2, 0}),
    [](const ::testing::TestParamInfo<ParityCase>& i) { return std::string(i.param.name); });

TEST(LinearParity, OpenProfileCountsOnlyItsEdges) {
  // The square without its closing edge: a point left of it crosses only the
  // right edge.
  EXPECT_EQ(LinearProfileParity(-0.5, 0.5, 4, kSquare.data()), 1);
  EXPECT_EQ(LinearProfileParity(0.5, 0.5, 4, kSquare.data()), 1);
  EXPECT_EQ(LinearProfileParity(0.5, 0.5, 1, kSquare.data()), 0);
}

TEST(QuadraticParity, FewerThanThreePointsIsNeverInside) {
  EXPECT_EQ(QuadraticProfileParity(0.5, 0.5, 2, kSquare.data()), 0);
}

}  // namespace
