// Expressions: evaluation along a ray at one distance, over a range of
// distances (an interval holding every value) and of the derivative with
// respect to the distance over a range; the root search built on them and
// the gradient at a point. Every routine is a pure function of its
// arguments: nothing is allocated and nothing global is read or written.
#pragma once

#include "base/vector.h"
#include "expr/expr.h"

namespace vx {

// A ray (or a point) presented to the evaluations: at distance t the
// variables are x = x0 + t dx, y = y0 + t dy, z = z0 + t dz, and their
// derivatives with respect to t are dx, dy, dz.
struct RayPairs {
  double x0 = 0, dx = 0, y0 = 0, dy = 0, z0 = 0, dz = 0;
};

// A closed interval [low, high].
struct Interval {
  double low = 0, high = 0;
};

// The unbounded ends of an interval.
inline constexpr double kIntervalHuge = 1e100;

// Point value of the expression at distance t. A zero divisor prints
// "Zero divisor in evaluate_divide1\n" and ends the run (status 1); so do
// ln, log and sqrt of a negative value ("Negative value in ln\n", "... in
// log\n", "FATAL: Negative value in sqrt\n"). Kinds without a point value
// print "Ignore type: '%d'\n" and give 0.
double evaluate(const ExprNode* expr, const RayPairs& pairs, double t);
// The same, but a value where the function is undefined (ln, log or sqrt of
// a negative value) is NaN instead of the end of the run.
double evaluate_defined(const ExprNode* expr, const RayPairs& pairs, double t);

// An interval holding f(t) for every t in [t0, t1] (t0 <= t1); returns 1.
// ln, log and sqrt of an interval reaching below zero end the run ("Negative
// value in ln\n", ...), and so does a kind without interval evaluation ("Bad
// expression type: %d\n"), both with status 1.
int evaluate_expression(const ExprNode* expr, const RayPairs& pairs, double t0, double t1,
                        double& low, double& high);
// An interval holding df/dt over [t0, t1]; returns 1. Failures end the run
// with the messages of the derivative rules (status 1).
int evaluate_dx(const ExprNode* expr, const RayPairs& pairs, double t0, double t1, double& low,
                double& high);

// Value and derivative intervals over [t0, t1] in one walk, for the root
// search: false (and no message) when the function is undefined somewhere
// on the range, so that piece can be passed over. With `wholly_undefined`
// given, it is set when the function is undefined at every distance of the
// range (a function's whole argument range lies outside its domain), so the
// piece need not be split to find defined parts.
bool evaluate_range(const ExprNode* expr, const RayPairs& pairs, double t0, double t1,
                    Interval& value, Interval& derivative, bool* wholly_undefined = nullptr);

// Interval helpers.
Interval interval_multiply(const Interval& a, const Interval& b);
// [a, b] ^ e for a number exponent; a negative exponent on an interval with
// zero strictly inside prints "Bad power: [%lg, %lg] ^ %lg\n" and ends the
// run (status 1).
Interval interval_power(const Interval& base, double e);
Interval interval_cos(const Interval& a);
Interval interval_sin(const Interval& a);
Interval interval_tan(const Interval& a);
// n / d; a divisor that holds zero gives the unbounded side(s) the signs
// of the operands allow.
Interval interval_divide(const Interval& n, const Interval& d);

// A point evaluation, as evaluate or evaluate_defined.
using PointEvaluation = double(const ExprNode* expr, const RayPairs& pairs, double t);

// Illinois regula falsi on [t0, t1] with the end values f0, f1 (opposite
// signs, or one of them near zero). Returns 1 with the root, or 0 after 50
// steps without one.
int Regula_Falsa(const ExprNode* expr, const RayPairs& pairs, PointEvaluation& fn, double t0,
                 double t1, double f0, double f1, double& root);

// The normalised gradient of f at the point; returns 1.
int function_gradient(const ExprNode* expr, const Vec& point, Vec& normal);

// One root found along the ray: distance, point and normalised gradient.
struct FunctionRoot {
  double t = 0;
  Vec point;
  Vec normal;
};

// The roots of one search, in order of increasing distance. `limit` is the
// room left in the caller's hit list: once that many roots are held the
// search stops looking farther.
struct FunctionRoots {
  static constexpr int kCapacity = 32;
  int count = 0;
  int limit = kCapacity;
  bool normals = true;  // false: the normals are not wanted (left zero)
  // Cut off the ends of a piece that its slope bounds keep from zero; only
  // for trees where slope_cuts_sound holds.
  bool slope_cuts = false;
  FunctionRoot roots[kCapacity];
};

// Searches [t0, t1] for roots of f along the ray of `pairs`, splitting the
// range until f is monotonic on a piece and refining the piece's root by
// regula falsi. Pieces where f is undefined hold no root. depth is 0 for
// the caller. Nonzero when a root was appended.
int interval_root_search(const ExprNode* expr, const RayPairs& pairs, double t0, double t1,
                         FunctionRoots& roots, int depth);

// True when the point values of the tree are continuous wherever defined
// and its slope intervals hold every slope (no clamped kinds: ln, log, tan,
// powers other than whole non-negative numbers), so that the search may cut
// off the parts of a piece that the slope keeps from zero.
bool slope_cuts_sound(const ExprNode* expr);

// The node kinds the three evaluations accept (numbers, x, y, z, the four
// operators and power, atan, cos, exp, fabs, ln, log, sin, sqrt, tan).
bool interval_kind_accepted(int kind);

}  // namespace vx
