// Interval and derivative evaluation of expression trees along a ray, the
// root search and the gradient.
#include "expr/interval.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/error.h"

namespace vx {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kLog10E = 0.4342944819032518;
// Clamps of tan and ln, and the derivative bound of ln at zero.
constexpr double kClamp = 10000;
constexpr double kLnSlopeClamp = 1000000;
// Below this ln counts as reaching zero.
constexpr double kLnFloor = 0.00001;
constexpr double kRegulaTolerance = 0.00001;
constexpr int kRegulaSteps = 50;
// The narrowest piece the root search splits.
constexpr double kNarrowest = 0.001;
// Halvings of a range before the search gives it up: 200 take a range of
// 10^57 down to kNarrowest, and bound the recursion whatever the range.
constexpr int kMaxSearchDepth = 200;

constexpr Interval kWhole{-kIntervalHuge, kIntervalHuge};

// Smaller and larger of two values, inline (the walks call them for every
// node of every piece).
inline double lesser(double a, double b) { return b < a ? b : a; }
inline double greater(double a, double b) { return b > a ? b : a; }

inline Interval hull(const Interval& a, const Interval& b) {
  return {lesser(a.low, b.low), greater(a.high, b.high)};
}
inline Interval sum(const Interval& a, const Interval& b) {
  return {a.low + b.low, a.high + b.high};
}
inline Interval difference(const Interval& a, const Interval& b) {
  return {a.low - b.high, a.high - b.low};
}
inline Interval ordered(double a, double b) { return {lesser(a, b), greater(a, b)}; }

// How a walk treats a function applied outside its domain: the public
// evaluations end the run with the message, the root search's walk reports
// the range undefined.
enum class Domain { kFatal, kUndefined };

// True when [a, b] holds c + k p for some whole k.
inline bool holds_periodic(double a, double b, double c, double p) {
  return c + std::floor((b - c) / p) * p >= a;
}

// The ranges of sin and cos over [a, b] from the values at the ends and the
// extremes the range holds.
void trig_ranges(const Interval& r, Interval* sin_range, Interval* cos_range) {
  const double a = r.low, b = r.high;
  const bool full = std::fabs(b - a) >= kTwoPi;
  double sa, ca, sb, cb;
  ::sincos(a, &sa, &ca);
  ::sincos(b, &sb, &cb);
  if (sin_range) {
    if (full) {
      *sin_range = {-1, 1};
    } else {
      *sin_range = ordered(sa, sb);
      if (holds_periodic(a, b, kHalfPi, kTwoPi)) sin_range->high = 1;
      if (holds_periodic(a, b, -kHalfPi, kTwoPi)) sin_range->low = -1;
    }
  }
  if (cos_range) {
    if (full) {
      *cos_range = {-1, 1};
    } else {
      *cos_range = ordered(ca, cb);
      if (holds_periodic(a, b, 0, kTwoPi)) cos_range->high = 1;
      if (holds_periodic(a, b, kPi, kTwoPi)) cos_range->low = -1;
    }
  }
}

// [a, b] ^ e. False when the exponent is negative and zero lies strictly
// inside the base: the value is unbounded there.
bool power_range(const Interval& base, double e, Interval& out) {
  double a = base.low, b = base.high;
  if (e == 0) {
    out = {1, 1};
    return true;
  }
  if (e == 1) {
    out = base;
    return true;
  }
  if (e < 0) {
    if (a < 0 && b > 0) return false;
    if (a == 0) a = kLnFloor;
    if (b == 0) b = kLnFloor;
    out = ordered(std::pow(a, e), std::pow(b, e));
    return true;
  }
  if (e != std::trunc(e)) {
    const double r = a == 0 ? kClamp : std::pow(a, e);
    const double s = b == 0 ? kClamp : std::pow(b, e);
    const double m = greater(std::fabs(r), std::fabs(s));
    out = {-m, m};
    return true;
  }
  if (e == 2) {
    // The square, the most common power, without pow.
    if (a < 0 && b > 0) out = {0, greater(a * a, b * b)};
    else if (b <= 0) out = {b * b, a * a};
    else out = {a * a, b * b};
    return true;
  }
  const bool even = std::fmod(e, 2.0) == 0;
  if (even) {
    if (a < 0 && b > 0) out = {0, std::pow(greater(-a, b), e)};
    else if (b <= 0) out = {std::pow(-b, e), std::pow(-a, e)};
    else out = {std::pow(a, e), std::pow(b, e)};
    return true;
  }
  if (a < 0 && b > 0) {
    const double m = greater(std::pow(-a, e), std::pow(b, e));
    out = {-m, m};
  } else if (a == 0) {
    out = {0, b == 0 ? 0 : std::pow(b, e)};
  } else if (b == 0) {
    out = {-std::pow(-a, e), 0};
  } else if (b < 0) {
    out = {-std::pow(-a, e), -std::pow(-b, e)};
  } else {
    out = {std::pow(a, e), std::pow(b, e)};
  }
  return true;
}

[[noreturn]] void bad_power(const Interval& base, double e) {
  fatal(1, Stream::Out, "Bad power: [%lg, %lg] ^ %lg\n", base.low, base.high, e);
}

// The power of a base range with an exponent range: the hull of the powers
// at the two exponent ends.
bool power_hull(const Interval& base, const Interval& e, Domain domain, Interval& out) {
  Interval p, q;
  if (!power_range(base, e.low, p)) {
    if (domain == Domain::kFatal) bad_power(base, e.low);
    out = kWhole;
    return true;
  }
  if (!power_range(base, e.high, q)) {
    if (domain == Domain::kFatal) bad_power(base, e.high);
    out = kWhole;
    return true;
  }
  out = hull(p, q);
  return true;
}

// One walk of the tree over [t0, t1] giving the value interval and, when
// asked, the derivative interval.
struct Walk {
  const RayPairs& pairs;
  double t0, t1;
  Domain domain;
  bool derivative;
  // Set when a function's whole argument range lies outside its domain: f
  // is then undefined at every distance of the range, not only somewhere.
  bool* wholly_undefined = nullptr;
};

// A failure of the domain: the run ends in the public evaluations, the
// walk reports the range undefined in the root search. `wholly` tells that
// the argument range lies entirely outside the domain.
bool outside_domain(const Walk& w, const char* message, bool wholly = false) {
  if (w.domain == Domain::kFatal) fatal(1, Stream::Out, "%s", message);
  if (wholly && w.wholly_undefined) *w.wholly_undefined = true;
  return false;
}

Interval variable_range(double base, double slope, double t0, double t1) {
  if (slope >= 0) return {base + t0 * slope, base + t1 * slope};
  return {base + t1 * slope, base + t0 * slope};
}

bool walk(const Walk& w, const ExprNode* n, Interval& v, Interval& d);

bool walk_power(const Walk& w, const ExprNode* n, Interval& v, Interval& d) {
  Interval u, du, e, de;
  if (!walk(w, n->left, u, du) || !walk(w, n->right, e, de)) return false;
  power_hull(u, e, w.domain, v);
  if (!w.derivative) return true;
  // d(u^v) = v u^(v-1) u' + u^v ln(u) v'.
  Interval p;
  power_hull(u, {e.low - 1, e.high - 1}, w.domain, p);
  d = interval_multiply(e, interval_multiply(p, du));
  if (de.low == 0 && de.high == 0) return true;
  if (w.domain == Domain::kFatal)
    console_print(Stream::Out, "Non-zero derivative of power term: [%lg, %lg]\n", de.low, de.high);
  Interval ln_u;
  if (u.low < 0) return outside_domain(w, "Negative value in ln\n", u.high < 0);
  if (u.low < kLnFloor) ln_u = {-kClamp, kClamp};
  else ln_u = {std::log(u.low), std::log(u.high)};
  d = sum(d, interval_multiply(v, interval_multiply(ln_u, de)));
  return true;
}

// The one-argument functions: f is the child's value range, df its
// derivative range.
bool walk_function(const Walk& w, const ExprNode* n, Interval& v, Interval& d) {
  Interval f, df;
  if (!walk(w, n->arg[0], f, df)) return false;
  Interval slope{0, 0};  // the derivative of the function over f
  switch (n->kind) {
    case kExprAtan: {
      v = {std::atan(f.low), std::atan(f.high)};
      // 1 / (1 + f^2) with the square's true range.
      const Interval sq = f.low < 0 && f.high > 0
                              ? Interval{0, greater(f.low * f.low, f.high * f.high)}
                              : ordered(f.low * f.low, f.high * f.high);
      slope = {1 / (1 + sq.high), 1 / (1 + sq.low)};
      break;
    }
    case kExprCos: {
      Interval s;
      trig_ranges(f, &s, &v);
      if (w.derivative && w.domain == Domain::kFatal && -s.high > -s.low)
        fatal(1, Stream::Out, "Bad range in dcos: low1 = %lg, high1 = %lg\n", -s.high, -s.low);
      slope = {-s.high, -s.low};
      break;
    }
    case kExprSin:
      trig_ranges(f, &v, &slope);
      break;
    case kExprExp:
      v = {std::exp(f.low), std::exp(f.high)};
      slope = v;
      break;
    case kExprTan: {
      v = interval_tan(f);
      // 1 / cos^2 over f; unbounded where the cosine reaches zero.
      const Interval k = interval_cos(f);
      Interval sq;
      if (k.high <= 0) sq = {k.high * k.high, k.low * k.low};
      else if (k.low >= 0) sq = {k.low * k.low, k.high * k.high};
      else sq = {0, greater(k.low * k.low, k.high * k.high)};
      slope = {1 / sq.high, sq.low > 0 ? 1 / sq.low : kIntervalHuge};
      break;
    }
    case kExprFabs:
      if (f.low < 0 && f.high > 0) {
        v = {0, greater(-f.low, f.high)};
        d = {lesser(-df.low, df.high), greater(-df.low, df.high)};
      } else if (f.low < 0) {
        v = {-f.high, -f.low};
        d = {-df.high, -df.low};
      } else {
        v = f;
        d = df;
      }
      return true;
    case kExprLn:
    case kExprLog: {
      const bool ln = n->kind == kExprLn;
      if (f.low < 0) {
        if (w.derivative && f.high > 0) return outside_domain(w, "Zero value in d(ln)\n");
        return outside_domain(w, ln ? "Negative value in ln\n" : "Negative value in log\n",
                              f.high < 0);
      }
      if (ln) v = f.low < kLnFloor ? Interval{-kClamp, kClamp} : Interval{std::log(f.low), std::log(f.high)};
      else v = {std::log10(f.low), std::log10(f.high)};
      const double k = ln ? 1.0 : kLog10E;
      if (f.low == 0 || f.high == 0) slope = {-kLnSlopeClamp, kLnSlopeClamp};
      else slope = {k / f.high, k / f.low};
      break;
    }
    case kExprSqrt:
      if (f.low < 0)
        return outside_domain(w,
                              w.derivative ? "Negative/Zero value in d(sqrt)\n"
                                           : "Negative value in sqrt\n",
                              f.high < 0);
      v = {std::sqrt(f.low), std::sqrt(f.high)};
      slope = {f.high > 0 ? 0.5 / std::sqrt(f.high) : kIntervalHuge,
               f.low > 0 ? 0.5 / std::sqrt(f.low) : kIntervalHuge};
      break;
    default:
      break;
  }
  if (w.derivative) d = interval_multiply(slope, df);
  return true;
}

bool walk(const Walk& w, const ExprNode* n, Interval& v, Interval& d) {
  const RayPairs& p = w.pairs;
  switch (n->kind) {
    case kExprNumber:
      v = {n->value[0], n->value[0]};
      d = {0, 0};
      return true;
    case kExprVarX:
      v = variable_range(p.x0, p.dx, w.t0, w.t1);
      d = {p.dx, p.dx};
      return true;
    case kExprVarY:
      v = variable_range(p.y0, p.dy, w.t0, w.t1);
      d = {p.dy, p.dy};
      return true;
    case kExprVarZ:
      v = variable_range(p.z0, p.dz, w.t0, w.t1);
      d = {p.dz, p.dz};
      return true;
    case kExprPlus:
    case kExprMinus:
    case kExprTimes:
    case kExprDivide: {
      Interval f, df, g, dg;
      if (!walk(w, n->left, f, df) || !walk(w, n->right, g, dg)) return false;
      if (n->kind == kExprPlus) {
        v = sum(f, g);
        d = sum(df, dg);
      } else if (n->kind == kExprMinus) {
        v = difference(f, g);
        d = difference(df, dg);
      } else if (n->kind == kExprTimes) {
        // A variable times itself is its square, whose range starts at 0
        // where the variable crosses 0.
        const bool square = n->left->kind == n->right->kind &&
                            (n->left->kind == kExprVarX || n->left->kind == kExprVarY ||
                             n->left->kind == kExprVarZ);
        if (square) power_range(f, 2, v);
        else v = interval_multiply(f, g);
        if (!w.derivative) return true;
        if (n->left->kind == kExprNumber) d = interval_multiply(f, dg);
        else if (n->right->kind == kExprNumber) d = interval_multiply(g, df);
        else d = sum(interval_multiply(f, dg), interval_multiply(g, df));
      } else {
        v = interval_divide(f, g);
        if (!w.derivative) return true;
        const Interval num = difference(interval_multiply(g, df), interval_multiply(f, dg));
        d = interval_divide(num, interval_multiply(g, g));
      }
      return true;
    }
    case kExprPower:
      return walk_power(w, n, v, d);
    case kExprAtan:
    case kExprCos:
    case kExprExp:
    case kExprFabs:
    case kExprLn:
    case kExprLog:
    case kExprSin:
    case kExprSqrt:
    case kExprTan:
      return walk_function(w, n, v, d);
    default:
      if (w.derivative) fatal(1, Stream::Out, "Bad exper type in evaluate_dx: %d\n", n->kind);
      fatal(1, Stream::Out, "Bad expression type: %d\n", n->kind);
  }
}

// The point value; `domain` decides what ln, log and sqrt of a negative
// value do.
double point_value(const ExprNode* n, const RayPairs& p, double t, Domain domain) {
  switch (n->kind) {
    case kExprNumber:
      return n->value[0];
    case kExprVarX:
      return p.x0 + t * p.dx;
    case kExprVarY:
      return p.y0 + t * p.dy;
    case kExprVarZ:
      return p.z0 + t * p.dz;
    case kExprPlus:
      return point_value(n->left, p, t, domain) + point_value(n->right, p, t, domain);
    case kExprMinus:
      return point_value(n->left, p, t, domain) - point_value(n->right, p, t, domain);
    case kExprTimes:
      return point_value(n->left, p, t, domain) * point_value(n->right, p, t, domain);
    case kExprDivide: {
      const double divisor = point_value(n->right, p, t, domain);
      if (divisor == 0) fatal(1, Stream::Out, "Zero divisor in evaluate_divide1\n");
      return point_value(n->left, p, t, domain) / divisor;
    }
    case kExprPower:
      return std::pow(point_value(n->left, p, t, domain), point_value(n->right, p, t, domain));
    default:
      break;
  }
  if (!is_math_function(n->kind)) {
    console_print(Stream::Out, "Ignore type: '%d'\n", n->kind);
    return 0;
  }
  const double a = point_value(n->arg[0], p, t, domain);
  const bool fatal_domain = domain == Domain::kFatal;
  switch (n->kind) {
    case kExprAtan:
      return std::atan(a);
    case kExprCos:
      return std::cos(a);
    case kExprExp:
      return std::exp(a);
    case kExprSin:
      return std::sin(a);
    case kExprTan:
      return std::tan(a);
    case kExprFabs:
      return std::fabs(a);
    case kExprFloor:
      return std::floor(a);
    case kExprLn:
      if (a < 0) {
        if (fatal_domain) fatal(1, Stream::Out, "Negative value in ln\n");
        return std::nan("");
      }
      // Near zero ln is clamped to the bottom of the interval clamp.
      return a < kLnFloor ? -kClamp : std::log(a);
    case kExprLog:
      if (a < 0) {
        if (fatal_domain) fatal(1, Stream::Out, "Negative value in log\n");
        return std::nan("");
      }
      return std::log10(a);
    case kExprSqrt:
      if (a < 0) {
        if (fatal_domain) fatal(1, Stream::Out, "FATAL: Negative value in sqrt\n");
        return std::nan("");
      }
      return std::sqrt(a);
    default:
      console_print(Stream::Out, "Ignore type: '%d'\n", n->kind);
      return 0;
  }
}

// The value and gradient at a point in one walk: each node's value with its
// three partial derivatives. Equal to the low ends of the three derivative
// walks over a single point.
struct Graded {
  double v = 0;
  Vec d;
};

Graded point_gradient(const ExprNode* n, const Vec& p) {
  switch (n->kind) {
    case kExprNumber:
      return {n->value[0], Vec(0, 0, 0)};
    case kExprVarX:
      return {p.x, Vec(1, 0, 0)};
    case kExprVarY:
      return {p.y, Vec(0, 1, 0)};
    case kExprVarZ:
      return {p.z, Vec(0, 0, 1)};
    case kExprPlus:
    case kExprMinus:
    case kExprTimes:
    case kExprDivide:
    case kExprPower: {
      const Graded f = point_gradient(n->left, p), g = point_gradient(n->right, p);
      switch (n->kind) {
        case kExprPlus:
          return {f.v + g.v, f.d + g.d};
        case kExprMinus:
          return {f.v - g.v, f.d - g.d};
        case kExprTimes:
          return {f.v * g.v, g.v * f.d + f.v * g.d};
        case kExprDivide:
          return {f.v / g.v, (g.v * f.d - f.v * g.d) * (1 / (g.v * g.v))};
        default: {
          const double v = std::pow(f.v, g.v);
          Vec d = (g.v * std::pow(f.v, g.v - 1)) * f.d;
          if (g.d.x != 0 || g.d.y != 0 || g.d.z != 0)
            d += (v * (f.v < kLnFloor ? -kClamp : std::log(f.v))) * g.d;
          return {v, d};
        }
      }
    }
    default:
      break;
  }
  const Graded f = point_gradient(n->arg[0], p);
  double v = 0, slope = 0;
  switch (n->kind) {
    case kExprAtan:
      v = std::atan(f.v);
      slope = 1 / (1 + f.v * f.v);
      break;
    case kExprCos:
      ::sincos(f.v, &slope, &v);
      slope = -slope;
      break;
    case kExprSin:
      ::sincos(f.v, &v, &slope);
      break;
    case kExprExp:
      v = slope = std::exp(f.v);
      break;
    case kExprTan: {
      v = std::tan(f.v);
      const double c = std::cos(f.v);
      slope = c != 0 ? 1 / (c * c) : kIntervalHuge;
      break;
    }
    case kExprFabs:
      v = std::fabs(f.v);
      slope = f.v < 0 ? -1 : 1;
      break;
    case kExprLn:
    case kExprLog: {
      const bool ln = n->kind == kExprLn;
      v = ln ? (f.v < kLnFloor ? -kClamp : std::log(f.v)) : std::log10(f.v);
      slope = f.v == 0 ? kLnSlopeClamp : (ln ? 1.0 : kLog10E) / f.v;
      break;
    }
    case kExprSqrt:
      v = std::sqrt(f.v);
      slope = f.v > 0 ? 0.5 / v : kIntervalHuge;
      break;
    default:
      break;
  }
  return {v, slope * f.d};
}

}  // namespace

bool interval_kind_accepted(int kind) {
  switch (kind) {
    case kExprNumber:
    case kExprVarX:
    case kExprVarY:
    case kExprVarZ:
    case kExprPlus:
    case kExprMinus:
    case kExprTimes:
    case kExprDivide:
    case kExprPower:
    case kExprAtan:
    case kExprCos:
    case kExprExp:
    case kExprFabs:
    case kExprLn:
    case kExprLog:
    case kExprSin:
    case kExprSqrt:
    case kExprTan:
      return true;
    default:
      return false;
  }
}

bool slope_cuts_sound(const ExprNode* n) {
  switch (n->kind) {
    case kExprNumber:
    case kExprVarX:
    case kExprVarY:
    case kExprVarZ:
      return true;
    case kExprPlus:
    case kExprMinus:
    case kExprTimes:
    case kExprDivide:
      return slope_cuts_sound(n->left) && slope_cuts_sound(n->right);
    case kExprPower:
      return n->right->kind == kExprNumber && n->right->value[0] >= 0 &&
             n->right->value[0] == std::trunc(n->right->value[0]) && slope_cuts_sound(n->left);
    case kExprAtan:
    case kExprCos:
    case kExprExp:
    case kExprFabs:
    case kExprSin:
    case kExprSqrt:
      return slope_cuts_sound(n->arg[0]);
    default:
      return false;
  }
}

double evaluate(const ExprNode* expr, const RayPairs& pairs, double t) {
  return point_value(expr, pairs, t, Domain::kFatal);
}

double evaluate_defined(const ExprNode* expr, const RayPairs& pairs, double t) {
  return point_value(expr, pairs, t, Domain::kUndefined);
}

int evaluate_expression(const ExprNode* expr, const RayPairs& pairs, double t0, double t1,
                        double& low, double& high) {
  Interval v, d;
  walk(Walk{pairs, t0, t1, Domain::kFatal, false}, expr, v, d);
  low = v.low;
  high = v.high;
  return 1;
}

int evaluate_dx(const ExprNode* expr, const RayPairs& pairs, double t0, double t1, double& low,
                double& high) {
  Interval v, d;
  walk(Walk{pairs, t0, t1, Domain::kFatal, true}, expr, v, d);
  low = d.low;
  high = d.high;
  return 1;
}

bool evaluate_range(const ExprNode* expr, const RayPairs& pairs, double t0, double t1,
                    Interval& value, Interval& derivative, bool* wholly_undefined) {
  if (wholly_undefined) *wholly_undefined = false;
  return walk(Walk{pairs, t0, t1, Domain::kUndefined, true, wholly_undefined}, expr, value,
              derivative);
}

Interval interval_multiply(const Interval& a, const Interval& b) {
  const double p1 = a.low * b.low, p2 = a.low * b.high;
  const double p3 = a.high * b.low, p4 = a.high * b.high;
  return {lesser(lesser(p1, p2), lesser(p3, p4)),
          greater(greater(p1, p2), greater(p3, p4))};
}

Interval interval_power(const Interval& base, double e) {
  Interval out;
  if (!power_range(base, e, out)) bad_power(base, e);
  return out;
}

Interval interval_cos(const Interval& a) {
  Interval c;
  trig_ranges(a, nullptr, &c);
  return c;
}

Interval interval_sin(const Interval& a) {
  Interval s;
  trig_ranges(a, &s, nullptr);
  return s;
}

Interval interval_tan(const Interval& a) {
  if (std::fabs(a.high - a.low) >= kPi) return {-kClamp, kClamp};
  double m = std::fmod(a.low + kHalfPi, kPi), u = std::fmod(a.high + kHalfPi, kPi);
  if (m < 0) m += kPi;
  if (u < 0) u += kPi;
  if (u < m) return {-kClamp, kClamp};
  return ordered(std::tan(m - kHalfPi), std::tan(u - kHalfPi));
}

Interval interval_divide(const Interval& n, const Interval& d) {
  if (d.low <= 0 && d.high >= 0) {
    // A divisor ending at zero gives one unbounded side when the numerator
    // keeps one sign; any other divisor holding zero gives everything.
    const bool n_positive = n.low >= 0, n_negative = n.high <= 0;
    if (d.low == 0) {
      if (n_positive) return {0, kIntervalHuge};
      if (n_negative) return {-kIntervalHuge, 0};
    } else if (d.high == 0) {
      if (n_positive) return {-kIntervalHuge, 0};
      if (n_negative) return {0, kIntervalHuge};
    }
    return kWhole;
  }
  return interval_multiply(n, {1 / d.high, 1 / d.low});
}

int Regula_Falsa(const ExprNode* expr, const RayPairs& pairs, PointEvaluation& fn, double t0,
                 double t1, double f0, double f1, double& root) {
  if (std::fabs(f0) < kRegulaTolerance) {
    root = t0;
    return 1;
  }
  if (std::fabs(f1) < kRegulaTolerance) {
    root = t1;
    return 1;
  }
  double prev = f0;
  for (int i = 0; i < kRegulaSteps; i++) {
    const double t = (f1 * t0 - f0 * t1) / (f1 - f0);
    const double ft = fn(expr, pairs, t);
    if ((std::fabs(t) > kRegulaTolerance && std::fabs(ft / t) < kRegulaTolerance) ||
        (std::fabs(t) <= kRegulaTolerance && std::fabs(ft) < kRegulaTolerance)) {
      root = t;
      return 1;
    }
    // Replace the end whose value has the sign of ft; when the sign repeats
    // halve the value kept at the other end (the Illinois step).
    const bool same_sign = prev * ft > 0;
    if ((f0 < 0) == (ft < 0)) {
      t0 = t;
      f0 = ft;
      if (same_sign) f1 *= 0.5;
    } else {
      t1 = t;
      f1 = ft;
      if (same_sign) f0 *= 0.5;
    }
    if (std::fabs(t1 - t0) < kRegulaTolerance) {
      root = t;
      return 1;
    }
    prev = ft;
  }
  return 0;
}

int function_gradient(const ExprNode* expr, const Vec& point, Vec& normal) {
  normal = point_gradient(expr, point).d;
  VecNormalize(normal);
  return 1;
}

int interval_root_search(const ExprNode* expr, const RayPairs& pairs, double t0, double t1,
                         FunctionRoots& roots, int depth) {
  if (roots.count >= roots.limit) return 0;
  // A range that is not one (an end not a number) or that halving no longer
  // narrows (ends far from zero whose doubles are neighbours) holds no root
  // the search can tell apart, and the depth bounds the recursion.
  if (!(t1 >= t0) || depth > kMaxSearchDepth) return 0;
  Interval value, slope;
  // A piece where f is undefined holds no root: one undefined throughout
  // is dropped at once, one undefined somewhere is split to find its
  // defined parts.
  bool wholly_undefined = false;
  if (!evaluate_range(expr, pairs, t0, t1, value, slope, &wholly_undefined)) {
    if (wholly_undefined || t1 - t0 < kNarrowest) return 0;
  } else {
    if (value.low > 0 || value.high < 0) return 0;
    if (!(slope.low < 0 && slope.high > 0)) {
      // Monotonic: at most one root, refined by regula falsi.
      const double f0 = evaluate_defined(expr, pairs, t0);
      const double f1 = evaluate_defined(expr, pairs, t1);
      if (!((f0 <= 0 && f1 >= 0) || (f0 >= 0 && f1 <= 0))) return 0;
      double t;
      if (!Regula_Falsa(expr, pairs, evaluate_defined, t0, t1, f0, f1, t)) {
        console_print(Stream::Out, "Regula_Falsa failed in: [%lg, %lg] -> [%lg, %lg]\n", t0, t1,
                      f0, f1);
        return 0;
      }
      if (roots.count >= FunctionRoots::kCapacity) return 0;
      FunctionRoot& r = roots.roots[roots.count++];
      r.t = t;
      r.point = Vec(pairs.x0 + t * pairs.dx, pairs.y0 + t * pairs.dy, pairs.z0 + t * pairs.dz);
      if (roots.normals) function_gradient(expr, r.point, r.normal);
      else r.normal = Vec(0, 0, 0);
      return 1;
    }
    if (t1 - t0 < kNarrowest) return 0;
    // The slope bounds keep f away from zero near an end whose value is
    // far from it: no root lies within |f0| / |slope| of t0, nor within
    // |f1| / |slope| of t1. Cut those parts off before splitting.
    if (roots.slope_cuts) {
      const double f0 = evaluate_defined(expr, pairs, t0);
      const double f1 = evaluate_defined(expr, pairs, t1);
      double a = t0, b = t1;
      if (std::isfinite(f0)) a = t0 + (f0 > 0 ? f0 / -slope.low : -f0 / slope.high);
      if (std::isfinite(f1)) b = t1 - (f1 > 0 ? f1 / slope.high : -f1 / -slope.low);
      if (a > b) return 0;
      // Keep a margin so a root on a cut is not lost to rounding.
      t0 = greater(t0, a - kNarrowest);
      t1 = lesser(t1, b + kNarrowest);
    }
  }
  // f may turn (or is undefined somewhere) on this range: split it, the
  // near half first.
  const double mid = (t0 + t1) / 2;
  if (!(mid > t0 && mid < t1)) return 0;
  if (!interval_root_search(expr, pairs, t0, mid, roots, depth + 1))
    return interval_root_search(expr, pairs, mid, t1, roots, depth + 1);
  if (roots.count < roots.limit)
    interval_root_search(expr, pairs, mid + kNarrowest, t1, roots, depth + 1);
  return 1;
}

}  // namespace vx
