/*
 * Checks expression trees evaluated along a ray, from single interval operations up to the search
 * for roots. Small builders make the trees, and a set of RayPairs turns a distance t into x, y and
 * z, so a range of t becomes a range of values and slopes. The tests climb in that order:
 * division, trigonometry and powers on bare intervals, then whole trees over a range or at a
 * point, then the root search that relies on those ranges to drop pieces without a root. Failures
 * that end the run are caught and compared by status and exact text.
 */
#include "expr/interval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "expr/expr.h"
#include "../support/fatal_capture.h"

using namespace vx;

namespace {

// The builders return bare pointers to new nodes. A node given to another builder belongs to the
// tree above it, and the tests put the root into an ExprPtr, which releases the whole tree.
ExprNode* num(double v) { return make_number(v); }
ExprNode* var(int kind) { return make_node(kind, nullptr, nullptr); }
ExprNode* X() { return var(kExprVarX); }
ExprNode* Y() { return var(kExprVarY); }
ExprNode* Z() { return var(kExprVarZ); }
ExprNode* op(int kind, ExprNode* l, ExprNode* r) { return make_node(kind, l, r); }
ExprNode* fn(int kind, ExprNode* a) { return make_function(kind, a); }
ExprNode* add(ExprNode* l, ExprNode* r) { return op(kExprPlus, l, r); }
ExprNode* sub(ExprNode* l, ExprNode* r) { return op(kExprMinus, l, r); }
ExprNode* mul(ExprNode* l, ExprNode* r) { return op(kExprTimes, l, r); }

// x*x + y*y + z*z - 1
ExprPtr unit_sphere() {
  return ExprPtr(sub(add(add(mul(X(), X()), mul(Y(), Y())), mul(Z(), Z())), num(1)));
}

// Gives the value interval of e for t from t0 to t1, packed into an Interval so that tests can
// compare both ends.
Interval value_range(const ExprNode* e, const RayPairs& p, double t0, double t1) {
  Interval r;
  evaluate_expression(e, p, t0, t1, r.low, r.high);
  return r;
}

// Each pair is a start and a step per unit of t, for x, y and z in turn. Here x = 0 + 1 * t while
// y and z stay 0, so a distance can be read directly as x.
const RayPairs kAlongX{0, 1, 0, 0, 0, 0};

// With x = -t the ends of [1, 2] map to -1 and -2, in falling order; they must be swapped to give
// [-2, -1], or later steps would get an interval with low above high.
TEST(Interval, DecreasingVariableIsOrdered) {
  ExprPtr x(X());
  Interval r = value_range(x.get(), RayPairs{0, -1, 0, 0, 0, 0}, 1, 2);
  EXPECT_EQ(r.low, -2);
  EXPECT_EQ(r.high, -1);
}

// One row of a parameterised test. The name becomes part of the test's name, so it must be unique
// in its table and made of letters and digits.
struct BinaryCase {
  const char* name;
  Interval a, b;
  Interval expected;
};

class Divide : public ::testing::TestWithParam<BinaryCase> {};

// The ends are compared exactly, with 1e100 standing for an unbounded side. The result need only
// hold every quotient, not be tight: [1, 2] / [0, 1] has quotients from 1 upwards, yet the
// expected low end is 0. Only a divisor clear of zero gives close ends, as [1, 2] / [2, 4] = [1/4,
// 2/2].
TEST_P(Divide, DivisorHoldingZero) {
  const BinaryCase& c = GetParam();
  Interval r = interval_divide(c.a, c.b);
  EXPECT_EQ(r.low, c.expected.low);
  EXPECT_EQ(r.high, c.expected.high);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Divide,
    ::testing::Values(BinaryCase{"Straddling", {1, 2}, {-1, 1}, {-1e100, 1e100}},
                      BinaryCase{"EndingAtZero", {1, 2}, {0, 1}, {0, 1e100}},
                      BinaryCase{"EndingAtNegativeZero", {1, 2}, {-1, -0.0}, {-1e100, 0}},
                      // The side follows the numerator's sign, so the interval
                      // still holds every quotient.
                      BinaryCase{"NegativeNumerator", {-2, -1}, {0, 1}, {-1e100, 0}},
                      BinaryCase{"NumeratorAcrossZero", {-2, 1}, {0, 1}, {-1e100, 1e100}},
                      BinaryCase{"Plain", {1, 2}, {2, 4}, {0.25, 1}}),
    [](const ::testing::TestParamInfo<BinaryCase>& i) { return std::string(i.param.name); });

struct UnaryCase {
  const char* name;
  Interval (*f)(const Interval&);
  Interval a;
  Interval expected;
};

class Trig : public ::testing::TestWithParam<UnaryCase> {};

// The ends of the argument are not enough when a turning point lies between them.
TEST_P(Trig, Range) {
  const UnaryCase& c = GetParam();
  Interval r = c.f(c.a);
  EXPECT_NEAR(r.low, c.expected.low, 1e-12);
  EXPECT_NEAR(r.high, c.expected.high, 1e-12);
}

// CosThroughPi shows it: cos 3 is about -0.990 and cos 3.5 about -0.936, but pi lies inside, so
// the low end is -1. An argument wider than a full turn, such as [0, 7], gives [-1, 1]. A pole of
// the tangent inside the range, here pi/2 in [1, 2], gives the fixed bounds -10000 and 10000.
INSTANTIATE_TEST_SUITE_P(
    Cases, Trig,
    ::testing::Values(UnaryCase{"CosFullTurn", interval_cos, {0, 7}, {-1, 1}},
                      UnaryCase{"CosFalling", interval_cos, {0.1, 0.2}, {std::cos(0.2), std::cos(0.1)}},
                      UnaryCase{"CosThroughPi", interval_cos, {3, 3.5}, {-1, std::cos(3.5)}},
                      UnaryCase{"CosThroughZero", interval_cos, {-0.5, 0.25}, {std::cos(0.5), 1}},
                      UnaryCase{"SinThroughHalfPi", interval_sin, {1, 2}, {std::sin(1), 1}},
                      UnaryCase{"SinNegative", interval_sin, {-2, -1}, {-1, std::sin(-1)}},
                      UnaryCase{"TanThroughPole", interval_tan, {1, 2}, {-10000, 10000}},
                      UnaryCase{"TanRising", interval_tan, {0, 1}, {0, std::tan(1)}}),
    [](const ::testing::TestParamInfo<UnaryCase>& i) { return std::string(i.param.name); });

struct PowerCase {
  const char* name;
  Interval base;
  double e;
  Interval expected;
};

class Power : public ::testing::TestWithParam<PowerCase> {};

// The interval must hold every power but may be wider. For [-2, 3] squared the ends give 4 and 9
// and the zero inside lowers the result to [0, 9]. Cubed, the tight range would be [-8, 27], and
// [-27, 27] is expected. A fractional exponent gives bounds of both signs, and exponent 0 gives 1
// even for a base range holding zero.
TEST_P(Power, Range) {
  const PowerCase& c = GetParam();
  Interval r = interval_power(c.base, c.e);
  EXPECT_NEAR(r.low, c.expected.low, 1e-12);
  EXPECT_NEAR(r.high, c.expected.high, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Power,
    ::testing::Values(PowerCase{"EvenAcrossZero", {-2, 3}, 2, {0, 9}},
                      PowerCase{"OddAcrossZero", {-2, 3}, 3, {-27, 27}},
                      PowerCase{"OddNegative", {-3, -2}, 3, {-27, -8}},
                      PowerCase{"EvenNegative", {-3, -2}, 2, {4, 9}},
                      PowerCase{"Fractional", {2, 3}, 0.5, {-std::sqrt(3.0), std::sqrt(3.0)}},
                      PowerCase{"Zero", {-5, 7}, 0, {1, 1}},
                      PowerCase{"NegativeExponent", {2, 4}, -1, {0.25, 0.5}}),
    [](const ::testing::TestParamInfo<PowerCase>& i) { return std::string(i.param.name); });

// Unlike interval_divide, which answers a divisor across zero with huge bounds, a negative
// exponent on such a base is fatal.
TEST(Interval, NegativePowerAcrossZeroEndsTheRun) {
  FatalResult r = CatchFatal([] { interval_power({-1, 2}, -1); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Bad power: [-1, 2] ^ -1\n");
}

// Every value and slope along the range lies in the intervals, for a table
// of functions sampled at random distances.
TEST(Interval, EnclosesValuesAndSlopes) {
  struct Fn {
    const char* name;
    ExprNode* (*make)();
  };
  // Each function stays inside its domain on the ray used below, so a refused range is a failure
  // here. For instance, x runs from -1 to at most 1.7, which keeps 0.3 * x far from a pole of the
  // tangent, and the quotient's divisor is never below 0.5.
  const Fn fns[] = {
      {"product", [] { return mul(sub(X(), num(0.3)), add(Y(), num(2))); }},
      {"quotient", [] { return op(kExprDivide, add(X(), num(1)), add(mul(Y(), Y()), num(0.5))); }},
      {"sin", [] { return fn(kExprSin, mul(num(3), X())); }},
      {"cos", [] { return fn(kExprCos, add(X(), Y())); }},
      {"tan", [] { return fn(kExprTan, mul(num(0.3), X())); }},
      {"atan", [] { return fn(kExprAtan, sub(X(), Y())); }},
      {"exp", [] { return fn(kExprExp, mul(num(0.5), Y())); }},
      {"fabs", [] { return fn(kExprFabs, sub(X(), num(0.2))); }},
      {"ln", [] { return fn(kExprLn, add(mul(X(), X()), num(1))); }},
      {"log", [] { return fn(kExprLog, add(mul(Y(), Y()), num(2))); }},
      {"sqrt", [] { return fn(kExprSqrt, add(mul(X(), X()), num(0.1))); }},
      {"power", [] { return op(kExprPower, add(Y(), num(3)), num(3)); }},
  };
  // x and z rise with t while y falls, so both directions of a variable are covered.
  const RayPairs pairs{-1, 0.6, 0.5, -0.8, 2, 0.1};
  // The fixed seed repeats the same ranges on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (const Fn& f : fns) {
    ExprPtr e(f.make());
    for (int k = 0; k < 50; k++) {
      double a = 4 * u(rng), b = a + 0.5 * u(rng);
      Interval v, d;
      ASSERT_TRUE(evaluate_range(e.get(), pairs, a, b, v, d)) << f.name;
      // Eleven samples, both ends of the range included; the slack of 1e-9 only absorbs rounding.
      for (int s = 0; s <= 10; s++) {
        double t = a + (b - a) * s / 10.0;
        double ft = evaluate(e.get(), pairs, t);
        EXPECT_LE(v.low, ft + 1e-9) << f.name << " t=" << t;
        EXPECT_GE(v.high, ft - 1e-9) << f.name << " t=" << t;
        double h = 1e-6;
        // The slope is taken along the ray, by t and not by x, so for sin(3x) it carries the
        // factor 0.6 of x. It is a central difference, itself inexact, hence the wider slack of
        // 1e-4.
        double slope = (evaluate(e.get(), pairs, t + h) - evaluate(e.get(), pairs, t - h)) / (2 * h);
        EXPECT_LE(d.low, slope + 1e-4) << f.name << " t=" << t;
        EXPECT_GE(d.high, slope - 1e-4) << f.name << " t=" << t;
      }
    }
  }
}

// A variable times itself has the square's range; other products the
// product's.
TEST(Interval, SquareOfAVariable) {
  // Here x runs over [-1, 2], so x*x is [0, 4] and the sum [1, 5]. Multiplying the two ranges as
  // if unrelated would give [-2, 4] and a sum of [-1, 5], which holds a zero that the function
  // never reaches.
  ExprPtr e(add(mul(X(), X()), num(1)));
  const RayPairs pairs{-1, 1, -1, 1, 0, 0};
  Interval r = value_range(e.get(), pairs, 0, 3);
  EXPECT_EQ(r.low, 1);
  EXPECT_EQ(r.high, 5);
  FunctionRoots roots;
  EXPECT_EQ(interval_root_search(e.get(), pairs, 0, 3, roots, 0), 0);
  // On this ray y equals x at each t, but the two variables are treated as independent, so the
  // wider product range [-2, 4] is right for x*y.
  ExprPtr p(mul(X(), Y()));
  r = value_range(p.get(), pairs, 0, 3);
  EXPECT_EQ(r.low, -2);
  EXPECT_EQ(r.high, 4);
}

TEST(Interval, DerivativeAtAPoint) {
  // d/dx of tan(x) is 1 / cos^2 x; of atan(x) at 0 is 1.
  ExprPtr t(fn(kExprTan, X()));
  double lo, hi;
  // Equal ends make the range a single point, x = 0.7. As x has step 1, the slope along the ray is
  // the derivative by x itself.
  evaluate_dx(t.get(), RayPairs{0.7, 1, 0, 0, 0, 0}, 0, 0, lo, hi);
  EXPECT_NEAR(lo, 1 / (std::cos(0.7) * std::cos(0.7)), 1e-12);
  ExprPtr a(fn(kExprAtan, X()));
  evaluate_dx(a.get(), RayPairs{0, 1, 0, 0, 0, 0}, 0, 0, lo, hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 1);
}

// The y part is 2 * y = 4, and z does not occur in the tree, so its part is 0. Dividing by the
// length makes the gradient usable as a surface normal.
TEST(Interval, GradientIsNormalised) {
  // f = sin x + y*y at (0.5, 2, 0): gradient (cos 0.5, 4, 0).
  ExprPtr e(add(fn(kExprSin, X()), mul(Y(), Y())));
  Vec n;
  EXPECT_EQ(function_gradient(e.get(), Vec(0.5, 2, 0), n), 1);
  double len = std::hypot(std::cos(0.5), 4.0);
  EXPECT_NEAR(n.x, std::cos(0.5) / len, 1e-12);
  EXPECT_NEAR(n.y, 4 / len, 1e-12);
  EXPECT_NEAR(n.z, 0, 1e-12);
}

// Point evaluation: the clamp of ln near zero and the failures.
TEST(Evaluate, LnNearZeroIsClampedLow) {
  ExprPtr e(fn(kExprLn, X()));
  EXPECT_EQ(evaluate(e.get(), kAlongX, 0), -10000);
  EXPECT_NEAR(evaluate(e.get(), kAlongX, std::exp(1.0)), 1, 1e-15);
}

struct FailureCase {
  const char* name;
  ExprNode* (*make)();
  double t;
  const char* message;
};

class PointFailure : public ::testing::TestWithParam<FailureCase> {};

// The distance t is x itself on this ray. The message is compared whole, including the FATAL
// prefix that only the square root carries in point evaluation.
TEST_P(PointFailure, EndsTheRunWithStatusOne) {
  const FailureCase& c = GetParam();
  ExprPtr e(c.make());
  FatalResult r = CatchFatal([&] { evaluate(e.get(), kAlongX, c.t); });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.message);
  // Where only the domain fails, the lenient evaluation gives NaN instead.
  if (std::string(c.name) != "ZeroDivisor") {
    // evaluate_defined reports the same domain failure as a NaN, so a caller can step past the
    // point and go on. The zero divisor is left out because it is not a domain failure of this
    // sort.
    EXPECT_TRUE(std::isnan(evaluate_defined(e.get(), kAlongX, c.t)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PointFailure,
    ::testing::Values(
        FailureCase{"ZeroDivisor", [] { return op(kExprDivide, num(1), X()); }, 0,
                    "Zero divisor in evaluate_divide1\n"},
        FailureCase{"NegativeLn", [] { return fn(kExprLn, X()); }, -1, "Negative value in ln\n"},
        FailureCase{"NegativeLog", [] { return fn(kExprLog, X()); }, -1,
                    "Negative value in log\n"},
        FailureCase{"NegativeSqrt", [] { return fn(kExprSqrt, X()); }, -1,
                    "FATAL: Negative value in sqrt\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// A kind that point evaluation does not handle prints its number and counts as 0; the run goes on.
TEST(Evaluate, KindWithoutPointValueIsIgnored) {
  ExprPtr e(fn(kExprCeil, X()));
  ::testing::internal::CaptureStdout();
  double v = evaluate(e.get(), kAlongX, 1.5);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Ignore type: '274'\n");
  EXPECT_EQ(v, 0);
}

// The derivative flag chooses which public evaluation must fail, evaluate_dx or
// evaluate_expression; their messages differ for the same function.
struct RangeFailureCase {
  const char* name;
  ExprNode* (*make)();
  bool derivative;
  const char* message;
};

class RangeFailure : public ::testing::TestWithParam<RangeFailureCase> {};

// Over x in [-1, 1]: the public evaluations end the run, the search's
// walk reports the range undefined.
TEST_P(RangeFailure, EndsTheRunOrIsUndefined) {
  const RangeFailureCase& c = GetParam();
  ExprPtr e(c.make());
  FatalResult r = CatchFatal([&] {
    double lo, hi;
    if (c.derivative) evaluate_dx(e.get(), kAlongX, -1, 1, lo, hi);
    else evaluate_expression(e.get(), kAlongX, -1, 1, lo, hi);
  });
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.message);
  // evaluate_range is asked only about kinds that interval_kind_accepted admits. It works out
  // value and slope together, so one call serves both sorts of case.
  if (interval_kind_accepted(e->kind)) {
    Interval v, d;
    EXPECT_FALSE(evaluate_range(e.get(), kAlongX, -1, 1, v, d));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeFailure,
    ::testing::Values(
        RangeFailureCase{"Ln", [] { return fn(kExprLn, X()); }, false, "Negative value in ln\n"},
        RangeFailureCase{"Log", [] { return fn(kExprLog, X()); }, false, "Negative value in log\n"},
        RangeFailureCase{"Sqrt", [] { return fn(kExprSqrt, X()); }, false,
                         "Negative value in sqrt\n"},
        RangeFailureCase{"DerivativeOfLn", [] { return fn(kExprLn, X()); }, true,
                         "Zero value in d(ln)\n"},
        RangeFailureCase{"DerivativeOfSqrt", [] { return fn(kExprSqrt, X()); }, true,
                         "Negative/Zero value in d(sqrt)\n"},
        RangeFailureCase{"Floor", [] { return fn(kExprFloor, X()); }, false,
                         "Bad expression type: 308\n"},
        RangeFailureCase{"FloorDerivative", [] { return fn(kExprFloor, X()); }, true,
                         "Bad exper type in evaluate_dx: 308\n"}),
    [](const ::testing::TestParamInfo<RangeFailureCase>& i) { return std::string(i.param.name); });

TEST(RegulaFalsa, LinearRootInOneStep) {
  ExprPtr e(sub(X(), num(0.5)));
  double root = -1;
  // The two numbers after the range are the function's values at its ends, supplied by the caller.
  // With -0.5 and 0.5 the straight line between them crosses zero at 0.5, which is the root of a
  // linear function.
  ASSERT_EQ(Regula_Falsa(e.get(), kAlongX, evaluate, 0, 1, -0.5, 0.5, root), 1);
  EXPECT_DOUBLE_EQ(root, 0.5);
  // An end value as near zero as 0.000001 makes that end the root, so 0.2 comes back unchanged
  // although both given values are positive.
  ASSERT_EQ(Regula_Falsa(e.get(), kAlongX, evaluate, 0.2, 1, 0.000001, 0.5, root), 1);
  EXPECT_EQ(root, 0.2);
}

TEST(RegulaFalsa, CurvedRoot) {
  // exp(x) - 2 on [0, 3]: ln 2.
  ExprPtr e(sub(fn(kExprExp, X()), num(2)));
  double root = -1;
  // The end values, -1 at 0 and about 18.1 at 3, have opposite signs and so bracket the root.
  ASSERT_EQ(Regula_Falsa(e.get(), kAlongX, evaluate, 0, 3, -1, std::exp(3.0) - 2, root), 1);
  EXPECT_NEAR(root, std::log(2.0), 1e-4);
}

// The ray starts at z = -5 and moves along z, so it enters the sphere at z = -1 after 4 units and
// leaves at z = 1 after 6. Roots come nearest first, and each normal points outwards, against the
// ray at the entry and along it at the exit.
TEST(RootSearch, SphereFromFiveUnits) {
  ExprPtr f = unit_sphere();
  const RayPairs pairs{0, 0, 0, 0, -5, 1};
  FunctionRoots roots;
  EXPECT_NE(interval_root_search(f.get(), pairs, 0.01, 100, roots, 0), 0);
  ASSERT_EQ(roots.count, 2);
  EXPECT_NEAR(roots.roots[0].t, 4, 1e-4);
  EXPECT_NEAR(roots.roots[1].t, 6, 1e-4);
  EXPECT_NEAR(roots.roots[0].normal.z, -1, 1e-9);
  EXPECT_NEAR(roots.roots[1].normal.z, 1, 1e-9);
  EXPECT_NEAR(roots.roots[0].point.z, -1, 1e-4);
}

TEST(RootSearch, ConstantPositiveHasNoRoot) {
  ExprPtr f(num(2));
  FunctionRoots roots;
  EXPECT_EQ(interval_root_search(f.get(), kAlongX, 0, 100, roots, 0), 0);
  EXPECT_EQ(roots.count, 0);
}

// Functions undefined on part of the range: the undefined pieces hold no
// root and the root in the defined part is found.
TEST(RootSearch, UndefinedPiecesArePassedOver) {
  struct Case {
    const char* name;
    ExprNode* (*make)();
    double root;  // distance along x from -2
  };
  const Case cases[] = {
      {"sqrt", [] { return sub(fn(kExprSqrt, X()), num(1)); }, 3},
      {"ln", [] { return sub(fn(kExprLn, X()), num(1)); }, 2 + std::exp(1.0)},
      {"log", [] { return sub(fn(kExprLog, X()), num(0.25)); }, 2 + std::pow(10.0, 0.25)},
  };
  const RayPairs pairs{-2, 1, 0, 0, 0, 0};
  for (const Case& c : cases) {
    ExprPtr f(c.make());
    FunctionRoots roots;
    FatalResult r = CatchFatal([&] { interval_root_search(f.get(), pairs, 0, 8, roots, 0); });
    EXPECT_FALSE(r.fatal) << c.name << r.out;
    ASSERT_EQ(roots.count, 1) << c.name;
    EXPECT_NEAR(roots.roots[0].t, c.root, 1e-3) << c.name;
  }
}

// A single unsuited node is enough to refuse the cuts, even below a sum as here: ln, log, tan, a
// fractional power and a variable exponent. The wavy sphere passes, although its sine has a
// quotient as argument.
TEST(RootSearch, SlopeCutsOnlyWhereSlopesHoldEverySlope) {
  EXPECT_TRUE(slope_cuts_sound(unit_sphere().get()));
  // release() hands the sphere's tree to the new sum; keeping it in its own ExprPtr too would free
  // it twice.
  ExprPtr bumps(add(unit_sphere().release(), fn(kExprSin, op(kExprDivide, X(), Y()))));
  EXPECT_TRUE(slope_cuts_sound(bumps.get()));
  for (ExprNode* e : {fn(kExprLn, X()), fn(kExprLog, X()), fn(kExprTan, X()),
                      op(kExprPower, X(), num(0.5)), op(kExprPower, X(), Y())}) {
    ExprPtr p(add(e, num(1)));
    EXPECT_FALSE(slope_cuts_sound(p.get())) << p->left->kind;
  }
}

// Cutting pieces by their slopes finds the same nearest roots.
TEST(RootSearch, SlopeCutsKeepTheRoots) {
  // A unit sphere with ripples of height up to 0.08, so that slopes change sign often and the cuts
  // have real work to do.
  ExprPtr f(add(unit_sphere().release(),
                mul(num(0.08), mul(fn(kExprSin, mul(num(12), X())),
                                   mul(fn(kExprSin, mul(num(12), Y())),
                                       fn(kExprSin, mul(num(12), Z())))))));
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  int hits = 0;
  for (int k = 0; k < 400; k++) {
    Vec o(1.5 * u(rng), 1.5 * u(rng), -4), d(0.2 * u(rng), 0.2 * u(rng), 1);
    // With a unit direction t is a true distance, which gives the tolerance of 1e-3 below the same
    // meaning for each ray.
    VecNormalize(d);
    const RayPairs pairs{o.x, d.x, o.y, d.y, o.z, d.z};
    FunctionRoots plain, cut;
    // With a limit of 1 the comparison is about the nearest root, the one a cut in the wrong place
    // would lose.
    plain.limit = cut.limit = 1;
    cut.slope_cuts = true;
    interval_root_search(f.get(), pairs, 0.01, 10, plain, 0);
    interval_root_search(f.get(), pairs, 0.01, 10, cut, 0);
    ASSERT_EQ(cut.count, plain.count) << k;
    if (plain.count) {
      EXPECT_NEAR(cut.roots[0].t, plain.roots[0].t, 1e-3) << k;
    }
    hits += plain.count;
  }
  // Rays that miss agree trivially, so enough hits are required for the comparison to mean
  // something.
  EXPECT_GT(hits, 100);
}

TEST(RootSearch, ManyRootsStopAtTheLimit) {
  // sin(20 x) has a root every pi/20 along x.
  ExprPtr f(fn(kExprSin, mul(num(20), X())));
  FunctionRoots roots;
  roots.limit = 5;
  interval_root_search(f.get(), RayPairs{0.05, 1, 0, 0, 0, 0}, 0, 10, roots, 0);
  // The range holds some sixty roots. The limit ends the search but is no exact cap, so the count
  // may pass 5; the roots must still be strictly increasing, without repeats.
  EXPECT_GE(roots.count, 5);
  for (int i = 1; i < roots.count; i++) EXPECT_GT(roots.roots[i].t, roots.roots[i - 1].t);
}

TEST(RootSearch, SameResultsFromManyThreads) {
  ExprPtr f(sub(unit_sphere().release(),
                mul(num(0.1), fn(kExprSin, mul(num(8), X())))));
  // The tree is shared and only read, while each call fills its own FunctionRoots; the search must
  // therefore keep no state common to two calls.
  auto run = [&](double y, FunctionRoots& roots) {
    interval_root_search(f.get(), RayPairs{0.1, 0, y, 0, -5, 1}, 0.01, 10, roots, 0);
  };
  std::vector<FunctionRoots> expected(8), got(8);
  for (int i = 0; i < 8; i++) run(0.1 * i, expected[i]);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while threads start. The result
  // vectors have their full size beforehand, so no element moves under a running thread.
  for (int i = 0; i < 8; i++) threads.emplace_back([&, i] { run(0.1 * i, got[i]); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; i++) {
    ASSERT_EQ(got[i].count, expected[i].count) << i;
    // Equality is exact: the same ray must take the same steps, whatever thread runs it.
    for (int k = 0; k < got[i].count; k++) EXPECT_EQ(got[i].roots[k].t, expected[i].roots[k].t);
  }
}

}  // namespace

// A range where a function's whole argument lies outside its domain is
// reported as undefined throughout; one that reaches into the domain is only
// undefined somewhere, and a function of an undefined value stays undefined.
TEST(IntervalRootSearch, TellsRangesUndefinedThroughoutFromPartlyUndefinedOnes) {
  struct Case {
    const char* name;
    ExprNode* (*make)();
    double t0, t1;
    bool wholly;
  };
  const Case cases[] = {
      {"sqrt below zero", [] { return fn(kExprSqrt, X()); }, -3, -1, true},
      {"sqrt across zero", [] { return fn(kExprSqrt, X()); }, -1, 1, false},
      {"ln below zero", [] { return fn(kExprLn, X()); }, -3, -1, true},
      {"log across zero", [] { return fn(kExprLog, X()); }, -1, 1, false},
      {"sum holding an undefined sqrt",
       [] { return add(fn(kExprSin, fn(kExprSqrt, X())), num(1)); }, -5, -2, true},
  };
  for (const Case& c : cases) {
    ExprPtr e(c.make());
    Interval v, d;
    // Preset to the opposite of the expected answer, so a call that never writes the flag fails.
    bool wholly = !c.wholly;
    EXPECT_FALSE(evaluate_range(e.get(), kAlongX, c.t0, c.t1, v, d, &wholly)) << c.name;
    EXPECT_EQ(wholly, c.wholly) << c.name;
  }
}

// sqrt(x) - 0.5 along -x is undefined on the whole of a huge range: the
// search drops it at once instead of splitting it down to the narrowest
// pieces (about 10^9 of them), and still finds the root of a range that
// reaches into the domain.
TEST(IntervalRootSearch, DropsAnUndefinedRangeWithoutSplittingIt) {
  ExprPtr f(sub(fn(kExprSqrt, X()), num(0.5)));
  FunctionRoots roots;
  EXPECT_EQ(interval_root_search(f.get(), RayPairs{-1, -1, 0, 0, 0, 0}, 0, 1e6, roots, 0), 0);
  FunctionRoots found;
  EXPECT_NE(interval_root_search(f.get(), RayPairs{-1, 1, 0, 0, 0, 0}, 0, 1e6, found, 0), 0);
  ASSERT_EQ(found.count, 1);
  EXPECT_NEAR(found.roots[0].t, 1.25, 1e-4);
}
