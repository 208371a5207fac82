// The root solvers: closed forms for the quadratic, the cubic and two forms
// of the quartic, the Sturm-sequence solver with regula falsi and bisection,
// and the profile parity tests.
#include "prims/solvers.h"

#include <cmath>
#include <initializer_list>

namespace vx {

namespace {

// A coefficient below this in magnitude counts as zero.
constexpr double kTiny = 1e-20;
// Relative (absolute near zero) width at which an iteration has converged.
constexpr double kConverged = 1e-10;
// Rounds of regula falsi and of each bisection loop.
constexpr int kMaxIterations = 50;
// Largest-to-smallest coefficient ratio that sends a quartic to Sturm.
constexpr double kIllConditioned = 1e11;
// Share of the terms cancelled in a remainder coefficient below which the
// coefficient is rounding noise.
constexpr double kRemainderNoise = 1e-12;

// A polynomial of the Sturm sequence, coefficients lowest power first.
struct SturmPoly {
  int order = 0;
  double coef[kMaxSolverOrder + 1] = {};
};

double EvalPoly(const SturmPoly& p, double x) {
  double v = p.coef[p.order];
  for (int i = p.order - 1; i >= 0; i--) v = v * x + p.coef[i];
  return v;
}

// The two roots (-b + s) / 2a and (-b - s) / 2a of a t^2 + b t + k, where
// s = sqrt(b^2 - 4ak) >= 0, computed without the cancellation of -b + s or
// -b - s: the root of larger magnitude directly, the other from the product
// of the roots.
void RootPair(double a, double b, double k, double s, double& plus, double& minus) {
  double q = -0.5 * (b + std::copysign(s, b));
  if (q == 0) {
    plus = minus = 0;
    return;
  }
  double big = q / a, small = k / q;
  if (b >= 0) {
    minus = big;
    plus = small;
  } else {
    plus = big;
    minus = small;
  }
}

// Moves the roots strictly inside (min, max) to the front; returns their
// number.
int KeepInside(double* roots, int n, double min, double max) {
  int kept = 0;
  for (int i = 0; i < n; i++)
    if (min < roots[i] && roots[i] < max) roots[kept++] = roots[i];
  return kept;
}

// The same for the closed interval [min, max].
int KeepWithin(double* roots, int n, double min, double max) {
  int kept = 0;
  for (int i = 0; i < n; i++)
    if (min <= roots[i] && roots[i] <= max) roots[kept++] = roots[i];
  return kept;
}

// A quartic without constant term: the root 0 when it is inside, then the
// roots of the remaining cubic c[0..3] inside the interval.
int ZeroConstantQuartic(const double* c, double* roots, double min, double max) {
  int n = 0;
  if (min < 0 && 0 < max) roots[n++] = 0;
  return n + KeepInside(roots + n, SolveCubic(c, roots + n, min, max), min, max);
}

// A quartic without leading term: the roots of the cubic c[0..3] inside the
// interval.
int CubicInside(const double* c, double* roots, double min, double max) {
  return KeepInside(roots, SolveCubic(c, roots, min, max), min, max);
}

// The quartic c[0..4] divided by its leading coefficient (unless that is
// exactly 1): t^4 + a t^3 + b t^2 + k t + d.
struct MonicQuartic {
  double a, b, k, d;
};

MonicQuartic MakeMonic(const double* c) {
  if (c[0] == 1) return {c[1], c[2], c[3], c[4]};
  return {c[1] / c[0], c[2] / c[0], c[3] / c[0], c[4] / c[0]};
}

// True when the coefficients of a polynomial of order n span more than
// kIllConditioned: the largest magnitude above the constant term against any
// nonzero coefficient.
bool IsIllConditioned(int n, const double* c) {
  double m = 0;
  for (int i = 0; i < n; i++) m = std::fmax(m, std::fabs(c[i]));
  if (m == 0) return false;
  for (int j = 0; j <= n; j++)
    if (c[j] != 0 && m / std::fabs(c[j]) > kIllConditioned) return true;
  return false;
}

// Remainder of u divided by v, whose leading coefficient is 1 or -1; the
// order of the remainder is returned and stored in r. Coefficients at the
// top of the remainder that are below kTiny, or below kRemainderNoise times
// the magnitude of the terms that cancelled in them, are rounding noise and are
// cleared: a repeated root then ends the sequence as it does in exact
// arithmetic, instead of leaving a member of random sign that spoils the
// counts of the other roots.
int PolyRemainder(const SturmPoly& u, const SturmPoly& v, SturmPoly& r) {
  r = u;
  double mag[kMaxSolverOrder + 1];
  for (int i = 0; i <= u.order; i++) mag[i] = std::fabs(u.coef[i]);
  int du = u.order - v.order;
  bool negative = v.coef[v.order] < 0;
  if (negative)
    for (int k = du - 1; k >= 0; k -= 2) r.coef[k] = -r.coef[k];
  for (int k = du; k >= 0; k--) {
    for (int j = v.order + k - 1; j >= k; j--) {
      double term = r.coef[v.order + k] * v.coef[j - k];
      r.coef[j] = negative ? -r.coef[j] - term : r.coef[j] - term;
      mag[j] += std::fabs(term);
    }
  }
  int k = v.order - 1;
  while (k >= 0 && std::fabs(r.coef[k]) < std::fmax(kTiny, kRemainderNoise * mag[k])) {
    r.coef[k] = 0;
    k--;
  }
  r.order = k < 0 ? 0 : k;
  return r.order;
}

// Builds the Sturm sequence of seq[0] in seq[1..]; returns the index of its
// last member.
int BuildSturm(SturmPoly* seq) {
  int n = seq[0].order;
  // The derivative, scaled so that its leading coefficient is 1 or -1.
  double f = std::fabs(seq[0].coef[n] * n);
  seq[1].order = n - 1;
  for (int i = 1; i <= n; i++) seq[1].coef[i - 1] = seq[0].coef[i] * i / f;
  // The derivative of a line is a constant, which ends the sequence.
  if (n == 1) return 1;
  // Negated remainders, each scaled to the leading coefficient -1, down to
  // the first constant remainder, which is only negated.
  for (int k = 2;; k++) {
    if (PolyRemainder(seq[k - 2], seq[k - 1], seq[k]) == 0) {
      seq[k].coef[0] = -seq[k].coef[0];
      return k;
    }
    double g = -std::fabs(seq[k].coef[seq[k].order]);
    for (int i = 0; i <= seq[k].order; i++) seq[k].coef[i] /= g;
  }
}

// Sign changes along the sequence at x. A member that is exactly zero counts
// one change with the member after it.
int CountSignChanges(int np, const SturmPoly* seq, double x) {
  int changes = 0;
  double lf = EvalPoly(seq[0], x);
  for (int i = 1; i <= np; i++) {
    double f = EvalPoly(seq[i], x);
    if (lf == 0 || (lf < 0 && f > 0) || (lf > 0 && f < 0)) changes++;
    lf = f;
  }
  return changes;
}

// Sign changes at x, kept between the counts at the ends of the interval
// being bisected so that rounding cannot give a negative number of roots in
// either half.
int ChangesWithin(int np, const SturmPoly* seq, double x, int atmin, int atmax) {
  int n = CountSignChanges(np, seq, x);
  return n > atmin ? atmin : (n < atmax ? atmax : n);
}

bool Converged(double x, double width) {
  return std::fabs(x) > kConverged ? std::fabs(width / x) < kConverged
                                   : std::fabs(width) < kConverged;
}

// Refines the one root of p in [a, b) by regula falsi, halving the value
// kept at an end that has not moved twice running so that the bracket closes
// from both sides. A zero of p at a is the root (the sign counts include
// it); a zero at b is not (they place the root below b). False when p has
// the same sign at both ends, is zero at b, or the rounds run out. The
// iteration ends only when the bracket is narrow or p is exactly zero: a
// small value of p is no proof, since p also comes close to zero where it
// touches the axis without crossing it, or near a cluster of tiny roots.
bool RegulaFalsi(const SturmPoly& p, double a, double b, double& root) {
  double fa = EvalPoly(p, a), fb = EvalPoly(p, b);
  if ((fa > 0 && fb > 0) || (fa < 0 && fb < 0) || fb == 0) return false;
  if (fa == 0) {
    root = a;
    return true;
  }
  double lf = fa;
  for (int its = 0; its < kMaxIterations; its++) {
    // The secant's zero, kept within the bracket against rounding.
    double x = std::fmin(std::fmax((fb * a - fa * b) / (fb - fa), a), b);
    double fx = EvalPoly(p, x);
    if (fx == 0) {
      root = x;
      return true;
    }
    if ((fa >= 0) == (fx >= 0)) {
      a = x;
      fa = fx;
      if (lf * fx > 0) fb /= 2;
    } else {
      b = x;
      fb = fx;
      if (lf * fx > 0) fa /= 2;
    }
    if (Converged(x, b - a)) {
      root = x;
      return true;
    }
    lf = fx;
  }
  return false;
}

// Writes the atmin - atmax distinct roots between min and max in increasing
// order, isolating them by bisection on the sign counts.
void SturmBisect(int np, const SturmPoly* seq, double min, double max, int atmin, int atmax,
                 double* roots) {
  int n = atmin - atmax;
  if (n <= 0) return;
  double mid = min;
  if (n == 1) {
    // One root: regula falsi on the polynomial, else bisection on the counts.
    if (RegulaFalsi(seq[0], min, max, roots[0])) return;
    for (int its = 0; its < kMaxIterations; its++) {
      mid = (min + max) / 2;
      if (Converged(mid, max - min)) break;
      if (ChangesWithin(np, seq, mid, atmin, atmax) == atmin)
        min = mid;
      else
        max = mid;
    }
    roots[0] = mid;
    return;
  }
  // Several roots: halve until they fall on both sides, then each side.
  for (int its = 0; its < kMaxIterations; its++) {
    mid = (min + max) / 2;
    int atmid = ChangesWithin(np, seq, mid, atmin, atmax);
    int below = atmin - atmid, above = atmid - atmax;
    if (below != 0 && above != 0) {
      SturmBisect(np, seq, min, mid, atmin, atmid, roots);
      SturmBisect(np, seq, mid, max, atmid, atmax, roots + below);
      return;
    }
    if (below == 0)
      min = mid;
    else
      max = mid;
  }
  // The roots are closer together than the bisection can tell apart.
  for (int i = 0; i < n; i++) roots[i] = mid;
}

// Roots of the Sturm solver kept strictly inside (min, max).
int SturmInside(int order, const double* c, double* roots, double min, double max) {
  return KeepInside(roots, SturmSolve(order, c, roots, min, max), min, max);
}

}  // namespace

int SolveQuadratic(const double* c, double* roots, double min, double max) {
  double a = c[0], b = c[1], k = c[2];
  int n = 0;
  auto keep = [&](double x) {
    if (min <= x && x <= max) roots[n++] = x;
  };
  if (std::fabs(a) < kTiny) {
    if (std::fabs(b) >= kTiny) keep(-k / b);
    return n;
  }
  double d = b * b - 4 * a * k;
  if (d < 0) return 0;
  if (std::fabs(d) < kTiny) {
    keep(-b / (2 * a));
    return n;
  }
  double plus, minus;
  RootPair(a, b, k, std::sqrt(d), plus, minus);
  keep(plus);
  keep(minus);
  return n;
}

int SolveCubic(const double* c, double* roots, double min, double max) {
  if (std::fabs(c[0]) < kTiny) return SolveQuadratic(c + 1, roots, min, max);
  double a = c[1], b = c[2], k = c[3];
  if (c[0] != 1) {
    a /= c[0];
    b /= c[0];
    k /= c[0];
  }
  double q = (a * a - 3 * b) / 9;
  double r = (2 * a * a * a - 9 * a * b + 27 * k) / 54;
  double q3 = q * q * q, r2 = r * r;
  double shift = a / 3;
  if (q3 - r2 >= 0) {
    double sq3 = std::sqrt(q3);
    if (sq3 == 0) {
      // A triple root (q and r vanish together).
      roots[0] = roots[1] = roots[2] = -shift;
      return 3;
    }
    // The cosine's argument is kept within [-1, 1] against rounding.
    double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, r / sq3))) / 3;
    double m = -2 * std::sqrt(q);
    roots[0] = m * std::cos(theta) - shift;
    roots[1] = m * std::cos(theta + 2.0943951023931957) - shift;
    roots[2] = m * std::cos(theta + 4.188790204786391) - shift;
    return 3;
  }
  double big = std::pow(std::sqrt(r2 - q3) + std::fabs(r), 1.0 / 3.0);
  double t = big + q / big;
  roots[0] = (r >= 0 ? -t : t) - shift;
  return 1;
}

int SolveQuarticFerrari(const double* c, double* roots, double min, double max) {
  if (std::fabs(c[4]) < kTiny) return ZeroConstantQuartic(c, roots, min, max);
  if (std::fabs(c[0]) < kTiny) return CubicInside(c + 1, roots, min, max);
  if (IsIllConditioned(4, c)) return SturmInside(4, c, roots, min, max);

  auto [a, b, k, d] = MakeMonic(c);
  // The resolvent cubic; its first root splits the quartic into two
  // quadratics.
  double cubic[4] = {1, -b, a * k - 4 * d, 4 * b * d - a * a * d - k * k};
  double ys[3];
  if (SolveCubic(cubic, ys, min, max) == 0) return 0;
  double y = ys[0];
  double half_a = a / 2;
  double e = half_a * half_a - b + y;
  if (e < 0) {
    if (e <= -1e-5) return 0;
    e = 0;
  }
  double rr, ee;
  if (e < 1e-7) {
    double f = y * y / 4 - d;
    if (f < 0) return 0;
    rr = 0;
    ee = std::sqrt(f);
  } else {
    rr = std::sqrt(e);
    ee = 0.5 * (half_a * y - k) / rr;
  }
  int n = 0;
  for (double sign : {1.0, -1.0}) {
    double bb = half_a + sign * rr, kk = y / 2 + sign * ee;
    double disc = bb * bb - 4 * kk;
    if (disc < 0) continue;
    double plus, minus;
    RootPair(1, bb, kk, std::sqrt(disc), plus, minus);
    for (double t : {plus, minus})
      if (min < t && t < max) roots[n++] = t;
  }
  return n;
}

int SolveQuarticVieta(const double* c, double* roots, double min, double max) {
  if (std::fabs(c[0]) < kTiny) return CubicInside(c + 1, roots, min, max);
  if (std::fabs(c[4]) < kTiny) return ZeroConstantQuartic(c, roots, min, max);
  if (IsIllConditioned(4, c)) return SturmInside(4, c, roots, min, max);

  auto [a, b, k, d] = MakeMonic(c);
  // Depress with t = y - a/4 to y^4 + p y^2 + q y + r.
  double a2 = a * a;
  double p = -0.375 * a2 + b;
  double q = 0.125 * a2 * a - 0.5 * a * b + k;
  double r = -0.01171875 * a2 * a2 + 0.0625 * a2 * b - 0.25 * a * k + d;
  // The resolvent cubic; its first root z writes the quartic as the
  // difference of two squares.
  double cubic[4] = {1, -p / 2, -r, r * p / 2 - q * q / 8};
  double zs[3];
  if (SolveCubic(cubic, zs, min, max) == 0) return 0;
  double z = zs[0];
  double w = 2 * z - p;
  if (w < 0) {
    if (w <= -1e-10) return 0;
    w = 0;
  }
  double u, v;
  if (w < 1e-10) {
    double g = z * z - r;
    if (g < 0) return 0;
    u = std::sqrt(g);
    v = w;
  } else {
    v = std::sqrt(w);
    u = q / (2 * v);
  }
  // y^2 + v y + (z - u) and y^2 - v y + (z + u).
  int n = 0;
  double shift = a / 4;
  auto keep = [&](double y) {
    double t = y - shift;
    if (min < t && t < max) roots[n++] = t;
  };
  for (double sign : {1.0, -1.0}) {
    double bb = sign * v, kk = z - sign * u;
    double disc = bb * bb - 4 * kk;
    if (disc == 0) {
      keep(-bb / 2);
    } else if (disc > 0) {
      double plus, minus;
      RootPair(1, bb, kk, std::sqrt(disc), plus, minus);
      keep(plus);
      keep(minus);
    }
  }
  return n;
}

int SturmSolve(int order, const double* c, double* roots, double min, double max) {
  int skip = 0;
  while (skip < order && std::fabs(c[skip]) <= kTiny) skip++;
  int n = order - skip;
  if (n < 1 || n > kMaxSolverOrder) return 0;

  SturmPoly seq[kMaxSolverOrder + 1];
  // Lowest power first, scaled to a leading coefficient of 1 or -1 so that
  // the 1e-20 below which a remainder's coefficient counts as zero does not
  // depend on an overall factor of the polynomial.
  double lead = std::fabs(c[skip]);
  seq[0].order = n;
  for (int i = 0; i <= n; i++) seq[0].coef[i] = c[order - i] / lead;
  int np = BuildSturm(seq);

  int atmin = CountSignChanges(np, seq, min);
  int atmax = CountSignChanges(np, seq, max);
  int found = atmin - atmax;
  if (found <= 0) return 0;
  SturmBisect(np, seq, min, max, atmin, atmax, roots);
  return found;
}

int SolvePolynomial(int order, const double* c, double* roots, double min, double max,
                    RootSolver solver) {
  switch (order) {
    case 1: {
      double line[3] = {0, c[0], c[1]};
      return SolveQuadratic(line, roots, min, max);
    }
    case 2:
      return SolveQuadratic(c, roots, min, max);
    case 3:
      if (solver == kSturm) return SturmSolve(3, c, roots, min, max);
      return KeepWithin(roots, SolveCubic(c, roots, min, max), min, max);
    case 4:
      if (solver == kSturm) return SturmSolve(4, c, roots, min, max);
      if (solver == kVieta) return SolveQuarticVieta(c, roots, min, max);
      return SolveQuarticFerrari(c, roots, min, max);
    default:
      return order > 4 ? SturmSolve(order, c, roots, min, max) : 0;
  }
}

int LinearProfileParity(double px, double py, int count, const Vec* points) {
  int crossings = 0;
  for (int i = 1; i < count; i++) {
    double x0 = points[i - 1].x - px, y0 = points[i - 1].y - py;
    double x1 = points[i].x - px, y1 = points[i].y - py;
    // Only segments with one end on each side of the ray's line (an end on
    // the line counts as above it).
    if ((y0 >= 0) == (y1 >= 0)) continue;
    if (x0 > 0 && x1 > 0) {
      crossings++;
    } else if ((x0 > 0) != (x1 > 0) && x0 - (x1 - x0) * y0 / (y1 - y0) > 0) {
      crossings++;
    }
  }
  return crossings % 2;
}

int QuadraticProfileParity(double px, double py, int count, const Vec* points) {
  int crossings = 0;
  for (int i = 0; i + 3 <= count; i++) {
    Vec p0 = points[i], p1 = points[i + 1], p2 = points[i + 2];
    if (i > 0) p0 = (p0 + p1) / 2.0;
    if (i < count - 3) p2 = (p1 + p2) / 2.0;
    // Where the piece reaches the point's height; its start (s = 0) belongs
    // to the piece before.
    double eq[3] = {p0.y - 2 * p1.y + p2.y, 2 * (p1.y - p0.y), p0.y - py};
    double s[2];
    int n = SolveQuadratic(eq, s, 1e-10, 1);
    for (int j = 0; j < n; j++) {
      double x = p0.x + s[j] * (2 * (p1.x - p0.x) + s[j] * (p0.x - 2 * p1.x + p2.x));
      if (x > px) crossings++;
    }
  }
  return crossings % 2;
}

}  // namespace vx
