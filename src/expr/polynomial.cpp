#include "expr/polynomial.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

#include "base/console.h"
#include "base/error.h"

namespace vx {

namespace {

// Payload of a term: value[0] the coefficient, value[1..3] the exponents.
inline double coefficient(const ExprNode* t) { return t->value[0]; }

bool is_term(const ExprNode* n) { return n != nullptr && n->kind == kExprTerm; }
bool is_plus(const ExprNode* n) { return n != nullptr && n->kind == kExprPlus; }

bool same_exponents(const ExprNode* a, const ExprNode* b) {
  return a->value[1] == b->value[1] && a->value[2] == b->value[2] && a->value[3] == b->value[3];
}

// Exponents compared on x, then y on equal x, then z on equal y.
bool smaller_exponents(const ExprNode* a, const ExprNode* b) {
  if (a->value[1] != b->value[1]) return a->value[1] < b->value[1];
  if (a->value[2] != b->value[2]) return a->value[2] < b->value[2];
  return a->value[3] < b->value[3];
}

// A term has a place in the coefficient array when no exponent is negative
// or not a number.
bool has_place(const ExprNode* t) {
  return t->value[1] >= 0 && t->value[2] >= 0 && t->value[3] >= 0;
}

// Total degree with each exponent truncated toward zero.
double truncated_degree(const ExprNode* t) {
  return std::trunc(t->value[1]) + std::trunc(t->value[2]) + std::trunc(t->value[3]);
}

int clamp_order(double n) { return n <= INT_MAX ? static_cast<int>(n) : INT_MAX; }

ExprPtr new_term(double c, double i, double j, double k) {
  ExprPtr t(make_term(c));
  t->value[1] = i;
  t->value[2] = j;
  t->value[3] = k;
  return t;
}

// The rewriting below changes the nodes it is given, so it works on copies
// that share nothing with the scene's trees.
ExprPtr copy(const ExprNode* n) { return ExprPtr(clone_expr(n)); }

// A tree that other owners share is replaced by a copy of its own before
// it is rewritten.
ExprPtr own(ExprPtr n) {
  if (n && n->refs > 1) return copy(n.get());
  return n;
}

// Detach an operand: from here on the holder alone owns it.
ExprPtr take_left(ExprNode* n) { return ExprPtr(std::exchange(n->left, nullptr)); }
ExprPtr take_right(ExprNode* n) { return ExprPtr(std::exchange(n->right, nullptr)); }

int32_t depth_of(const ExprNode* n) { return n == nullptr ? 0 : n->depth; }

// A node of two operands. The node is made before it takes the operands, so
// that a failed allocation still releases them; a result nested deeper than
// the recursive walks allow is refused as the tree constructors refuse it.
ExprPtr join(int kind, ExprPtr left, ExprPtr right) {
  ExprPtr n(make_node(kind, nullptr, nullptr));
  n->depth = std::max(depth_of(left.get()), depth_of(right.get())) + 1;
  n->left = left.release();
  n->right = right.release();
  if (n->depth > kMaxExprDepth)
    parse_error("Expression nested too deeply (more than %d levels)\n", kMaxExprDepth);
  return n;
}

[[noreturn]] void refuse_order(int n) {
  fatal(1, Stream::Out,
        "Polynomial is of order %d, this would require more memory\n"
        "that can be handled at one time.\n",
        n);
}

[[noreturn]] void invalid_power(const ExprNode* exponent) {
  warning(Stream::Out, "Invalid expression as power: ");
  print_expr(exponent);
  fatal(1, Stream::Out, "\n");
}

// The largest truncated total degree of the terms among the summands.
double sum_degree(const ExprNode* n) {
  if (is_plus(n)) return std::max(sum_degree(n->left), sum_degree(n->right));
  return is_term(n) && has_place(n) ? truncated_degree(n) : 0;
}

// (B1 + B2)^m as the sum over k of C(m, k) B1^k B2^(m-k), the product for
// k put in front of the sum of the smaller k, with the sign in the binomial
// coefficients. The operands are expanded already, so the products and
// powers are multiplied out directly rather than walked again.
ExprPtr binomial_sum(const ExprNode* base, int m, bool negate) {
  const double sign = negate ? -1.0 : 1.0;
  ExprPtr sum;
  for (int k = 0; k <= m; k++) {
    stop_reading_on_break();
    ExprPtr first = power_terms(join(kExprPower, copy(base->left), new_term(k, 0, 0, 0)), false);
    ExprPtr second =
        power_terms(join(kExprPower, copy(base->right), new_term(m - k, 0, 0, 0)), false);
    ExprPtr powers = multiply_terms(join(kExprTimes, std::move(first), std::move(second)));
    ExprPtr product = multiply_terms(
        join(kExprTimes, new_term(sign * binomial(m, k), 0, 0, 0), std::move(powers)));
    if (sum)
      sum = merge_sum(join(kExprPlus, std::move(product), std::move(sum)));
    else
      sum = std::move(product);
  }
  return sum;
}

// Binomial coefficients of rows 0 to 14.
constexpr int kTableRows = 15;
constexpr auto kBinomialTable = [] {
  std::array<std::array<double, kTableRows>, kTableRows> t{};
  for (int m = 0; m < kTableRows; m++) {
    t[m][0] = 1;
    for (int k = 1; k <= m; k++) t[m][k] = t[m - 1][k - 1] + (k < m ? t[m - 1][k] : 0);
  }
  return t;
}();

// C(m, 3) and C(m, 2) as the layout uses them: 0 below 3 and 2.
int choose3(int m) { return m < 3 ? 0 : m * (m - 1) * (m - 2) / 6; }
int choose2(int m) { return m < 2 ? 0 : m * (m - 1) / 2; }

}  // namespace

OrderBound expansion_order(const ExprNode* n) {
  if (n == nullptr) return {0, false, true};
  switch (n->kind) {
    case kExprNumber:
      return {0, true, true};
    case kExprVarX:
    case kExprVarY:
    case kExprVarZ:
      return {1, true, true};
    case kExprTerm:
      return {has_place(n) ? truncated_degree(n) : 0, true, true};
    case kExprPlus:
    case kExprMinus:
    case kExprTimes: {
      const OrderBound l = expansion_order(n->left), r = expansion_order(n->right);
      const double order = n->kind == kExprTimes ? l.order + r.order : std::max(l.order, r.order);
      return {order, false, l.known && r.known};
    }
    case kExprPower: {
      const OrderBound base = expansion_order(n->left);
      const ExprNode* e = n->right;
      if (e == nullptr || e->kind != kExprNumber || !std::isfinite(e->value[0]) ||
          e->value[0] < 0)
        return {base.order, false, false};
      return {base.order * e->value[0], false, base.known};
    }
    default:
      // A quotient or a function: left out of the polynomial.
      return {0, false, true};
  }
}

namespace {

// A polynomial in one variable t, coefficients of t^0 .. t^kMaxPolynomialOrder.
using LinePoly = std::array<double, kMaxPolynomialOrder + 1>;

// The tree along the line p(t) = w + t v as a polynomial in t, for a tree
// whose order is at most kMaxPolynomialOrder, with `mag` the same made from
// the magnitudes (no term can cancel another there), which tells a
// coefficient that is zero but for rounding. False for what the expansion
// treats in ways of its own (fractional exponents, exponents that are not
// plain numbers) or numbers beyond the double range.
bool along_line(const ExprNode* n, LinePoly& out, LinePoly& mag) {
  // A line in general position: no monomial's leading form vanishes on it.
  constexpr double kW[3] = {0.6180339887498949, 0.4142135623730950, 0.7320508075688772};
  constexpr double kV[3] = {0.8660254037844386, 0.5411961001461970, 0.2679491924311227};
  out.fill(0);
  mag.fill(0);
  auto product = [](const LinePoly& a, const LinePoly& b, LinePoly& p) {
    p.fill(0);
    for (int i = 0; i <= kMaxPolynomialOrder; i++)
      for (int j = 0; i + j <= kMaxPolynomialOrder; j++) p[i + j] += a[i] * b[j];
  };
  switch (n->kind) {
    case kExprNumber:
      out[0] = n->value[0];
      mag[0] = std::fabs(out[0]);
      return std::isfinite(out[0]);
    case kExprVarX:
    case kExprVarY:
    case kExprVarZ: {
      const int axis = n->kind == kExprVarX ? 0 : n->kind == kExprVarY ? 1 : 2;
      mag[0] = out[0] = kW[axis];
      mag[1] = out[1] = kV[axis];
      return true;
    }
    case kExprPlus:
    case kExprMinus: {
      LinePoly r, rm;
      if (!along_line(n->left, out, mag) || !along_line(n->right, r, rm)) return false;
      const double sign = n->kind == kExprMinus ? -1 : 1;
      for (int i = 0; i <= kMaxPolynomialOrder; i++) {
        out[i] += sign * r[i];
        mag[i] += rm[i];
      }
      break;
    }
    case kExprTimes: {
      LinePoly l, lm, r, rm;
      if (!along_line(n->left, l, lm) || !along_line(n->right, r, rm)) return false;
      product(l, r, out);
      product(lm, rm, mag);
      break;
    }
    case kExprPower: {
      const ExprNode* e = n->right;
      if (e == nullptr || e->kind != kExprNumber || e->value[0] != std::trunc(e->value[0]) ||
          e->value[0] < 0 || e->value[0] > kMaxPolynomialOrder)
        return false;
      LinePoly base, base_mag;
      if (!along_line(n->left, base, base_mag)) return false;
      out[0] = mag[0] = 1;
      for (int k = 0; k < static_cast<int>(e->value[0]); k++) {
        stop_reading_on_break();
        LinePoly p;
        product(out, base, p);
        out = p;
        product(mag, base_mag, p);
        mag = p;
      }
      break;
    }
    case kExprTerm:
      return false;
    default:
      // Left out of the polynomial: contributes nothing.
      return true;
  }
  for (double c : mag)
    if (!std::isfinite(c)) return false;
  return true;
}

}  // namespace

OrderBound check_expansion_order(const ExprNode* tree) {
  OrderBound b = expansion_order(tree);
  b.order = std::trunc(b.order);
  if (!b.known) return b;
  if (b.order > kMaxPolynomialOrder) refuse_order(clamp_order(b.order));
  // The order proper: the highest power of t along a line in general
  // position whose coefficient is more than the rounding of its terms.
  LinePoly line, mag;
  if (!along_line(tree, line, mag)) return b;
  int order = 0;
  for (int i = kMaxPolynomialOrder; i > 0; i--) {
    if (std::fabs(line[i]) > 1e-9 * mag[i]) {
      order = i;
      break;
    }
  }
  b.order = order;
  b.exact = true;
  return b;
}

ExprPtr expand_terms(ExprPtr node, bool negate) {
  stop_reading_on_break();
  node = own(std::move(node));
  if (!node) return node;
  const double sign = negate ? -1.0 : 1.0;
  ExprNode* n = node.get();
  switch (n->kind) {
    case kExprNumber:
      return new_term(sign * n->value[0], 0, 0, 0);
    case kExprVarX:
      return new_term(sign, 1, 0, 0);
    case kExprVarY:
      return new_term(sign, 0, 1, 0);
    case kExprVarZ:
      return new_term(sign, 0, 0, 1);
    case kExprTerm:
      if (negate) n->value[0] = -n->value[0];
      return node;
    case kExprPlus:
    case kExprMinus: {
      // A difference becomes the sum with the right operand negated.
      ExprPtr left = expand_terms(take_left(n), negate);
      ExprPtr right = expand_terms(take_right(n), n->kind == kExprMinus ? !negate : negate);
      return merge_sum(join(kExprPlus, std::move(left), std::move(right)));
    }
    case kExprTimes:
    case kExprDivide: {
      // The sign goes into the left factor (or the dividend); a quotient
      // keeps its node and is reported when the coefficients are made.
      ExprPtr left = expand_terms(take_left(n), negate);
      ExprPtr right = expand_terms(take_right(n), false);
      ExprPtr joined = join(n->kind, std::move(left), std::move(right));
      if (n->kind == kExprDivide) return joined;
      return multiply_terms(std::move(joined));
    }
    case kExprPower: {
      ExprPtr base = expand_terms(take_left(n), false);
      ExprPtr exponent = expand_terms(take_right(n), false);
      return power_terms(join(kExprPower, std::move(base), std::move(exponent)), negate);
    }
    default:
      return node;
  }
}

ExprPtr merge_sum(ExprPtr plus) {
  plus = own(std::move(plus));
  const ExprNode* l = plus->left;
  const ExprNode* r = plus->right;
  if (is_term(l) && is_term(r) && same_exponents(l, r))
    return new_term(coefficient(l) + coefficient(r), l->value[1], l->value[2], l->value[3]);
  return plus;
}

ExprPtr multiply_terms(ExprPtr times) {
  stop_reading_on_break();
  times = own(std::move(times));
  ExprNode* n = times.get();
  const ExprNode* l = n->left;
  const ExprNode* r = n->right;
  if (is_term(l) && is_term(r))
    return new_term(coefficient(l) * coefficient(r), l->value[1] + r->value[1],
                    l->value[2] + r->value[2], l->value[3] + r->value[3]);
  if (is_term(l) && is_plus(r)) {
    // L (R1 + R2) = L R1 + L R2
    ExprPtr factor = take_left(n);
    ExprPtr sum = take_right(n);
    ExprPtr first = multiply_terms(join(kExprTimes, copy(factor.get()), take_left(sum.get())));
    ExprPtr second = multiply_terms(join(kExprTimes, std::move(factor), take_right(sum.get())));
    return join(kExprPlus, std::move(first), std::move(second));
  }
  if (is_plus(l) && is_term(r)) {
    // (L1 + L2) R = L1 R + L2 R
    ExprPtr sum = take_left(n);
    ExprPtr factor = take_right(n);
    ExprPtr first = multiply_terms(join(kExprTimes, take_left(sum.get()), copy(factor.get())));
    ExprPtr second = multiply_terms(join(kExprTimes, take_right(sum.get()), std::move(factor)));
    return join(kExprPlus, std::move(first), std::move(second));
  }
  if (is_plus(l) && is_plus(r)) {
    // (L1 + L2)(R1 + R2) = L1 R1 + (L1 R2 + (L2 R1 + L2 R2))
    auto product = [](const ExprNode* a, const ExprNode* b) {
      return multiply_terms(join(kExprTimes, copy(a), copy(b)));
    };
    ExprPtr p11 = product(l->left, r->left);
    ExprPtr p12 = product(l->left, r->right);
    ExprPtr p21 = product(l->right, r->left);
    ExprPtr p22 = product(l->right, r->right);
    return join(kExprPlus, std::move(p11),
                join(kExprPlus, std::move(p12), join(kExprPlus, std::move(p21), std::move(p22))));
  }
  return times;
}

ExprPtr power_terms(ExprPtr power, bool negate) {
  stop_reading_on_break();
  power = own(std::move(power));
  ExprNode* n = power.get();
  const ExprNode* exponent = n->right;
  // Only a constant exponent that is a finite number not below zero: one
  // that still holds x, y or z, or a negative one, has no polynomial.
  if (!is_term(exponent) || exponent->value[1] != 0 || exponent->value[2] != 0 ||
      exponent->value[3] != 0 || !std::isfinite(coefficient(exponent)) || coefficient(exponent) < 0)
    invalid_power(exponent);
  const double e = coefficient(exponent);
  const double sign = negate ? -1.0 : 1.0;
  if (e == 0) return new_term(sign, 0, 0, 0);
  if (e == 1) return expand_terms(take_left(n), negate);
  const ExprNode* base = n->left;
  if (is_term(base))
    return new_term(sign * std::pow(coefficient(base), e), base->value[1] * e, base->value[2] * e,
                    base->value[3] * e);
  if (is_plus(base)) {
    // Refuse a power above the highest order before building its sum of
    // that many products.
    const double whole = std::trunc(e);
    if (whole > kMaxPolynomialOrder)
      refuse_order(clamp_order(whole * std::max(1.0, sum_degree(base))));
    return binomial_sum(base, static_cast<int>(whole), negate);
  }
  fatal(1, Stream::Out, "Simplification failed\n");
}

void free_term_list(ExprArg* list) { free_args(list); }

void flatten_sum(ExprPtr tree, TermList& list) {
  tree = own(std::move(tree));
  if (!tree) return;
  if (tree->kind == kExprPlus) {
    ExprPtr left = take_left(tree.get());
    ExprPtr right = take_right(tree.get());
    tree.reset();
    flatten_sum(std::move(left), list);
    flatten_sum(std::move(right), list);
    return;
  }
  ExprArg* cell = make_arg(nullptr);
  cell->expr = tree.release();
  cell->next = list.release();
  list.reset(cell);
}

TermList collect_terms(TermList list) {
  TermList out;
  while (list) {
    stop_reading_on_break();
    // Take the first cell off the old list.
    TermList cell(list.release());
    list.reset(std::exchange(cell->next, nullptr));
    const ExprNode* e = cell->expr;
    if (!out || !is_term(e)) {
      cell->next = out.release();
      out = std::move(cell);
      continue;
    }
    if (std::fabs(coefficient(e)) < kTermEpsilon) continue;
    // Add to the term with the same exponents, or insert before the first
    // term with smaller ones, or append.
    ExprArg* prev = nullptr;
    ExprArg* at = out.get();
    for (; at != nullptr; prev = at, at = at->next) {
      if (!is_term(at->expr)) continue;
      if (same_exponents(at->expr, e)) break;
      if (smaller_exponents(at->expr, e)) break;
    }
    if (at != nullptr && is_term(at->expr) && same_exponents(at->expr, e)) {
      at->expr->value[0] += coefficient(e);
      continue;
    }
    cell->next = at;
    if (prev == nullptr) {
      out.release();
      out = std::move(cell);
    } else {
      prev->next = cell.release();
    }
  }
  // Drop the terms that cancelled.
  ExprArg* prev = nullptr;
  for (ExprArg* at = out.get(); at != nullptr;) {
    ExprArg* next = at->next;
    if (is_term(at->expr) && std::fabs(coefficient(at->expr)) < kTermEpsilon) {
      if (prev == nullptr) {
        out.release();
        out.reset(next);
      } else {
        prev->next = next;
      }
      at->next = nullptr;
      free_term_list(at);
    } else {
      prev = at;
    }
    at = next;
  }
  return out;
}

TermList make_term_list(ExprPtr tree) {
  TermList list;
  flatten_sum(std::move(tree), list);
  return collect_terms(std::move(list));
}

int polynomial_order(const ExprArg* list) {
  double n = 0;
  for (const ExprArg* c = list; c != nullptr; c = c->next)
    if (is_term(c->expr) && has_place(c->expr)) n = std::max(n, truncated_degree(c->expr));
  return clamp_order(n);
}

int term_count(int n) { return choose3(n + 3); }

int term_index(int n, int i, int j, int k) {
  return choose3(n - i + 2) + choose2(n - i - j + 1) + (n - i - j - k);
}

double binomial(int m, int k) {
  if (m < 0 || k < 0 || k > m) return 0;
  if (k == m) return 1;
  if (m < kTableRows) return kBinomialTable[m][k];
  // C(m, k) = (k + 1) ... m / (m - k)!, taking the shorter product. Every
  // prime factor of 2 ... m - k divides one of the remaining factors, since
  // what is left of the quotient is still a whole number.
  k = std::max(k, m - k);
  std::vector<int64_t> factors;
  for (int64_t f = int64_t{k} + 1; f <= m; f++) factors.push_back(f);
  for (int d = 2; d <= m - k; d++) {
    int rest = d;
    for (int p = 2; rest > 1; p++) {
      for (; rest % p == 0; rest /= p) {
        auto it =
            std::find_if(factors.begin(), factors.end(), [p](int64_t f) { return f % p == 0; });
        if (it != factors.end()) *it /= p;
      }
    }
  }
  // Multiply on integers while the product fits, then in floating point.
  uint64_t exact = 1;
  size_t i = 0;
  for (; i < factors.size(); i++) {
    uint64_t next;
    if (__builtin_mul_overflow(exact, static_cast<uint64_t>(factors[i]), &next)) break;
    exact = next;
  }
  double result = static_cast<double>(exact);
  for (; i < factors.size(); i++) result *= static_cast<double>(factors[i]);
  return result;
}

std::vector<double> polynomial_coefficients(const ExprArg* list, int& order) {
  const int n = polynomial_order(list);
  if (n > kMaxPolynomialOrder) refuse_order(n);
  std::vector<double> coeffs;
  try {
    coeffs.assign(term_count(n), 0.0);
  } catch (const std::bad_alloc&) {
    fatal(1, Stream::Out, "Failed to allocate polynomial coeffs\n");
  }
  for (const ExprArg* c = list; c != nullptr; c = c->next) {
    const ExprNode* e = c->expr;
    if (is_term(e) && has_place(e)) {
      const int i = static_cast<int>(e->value[1]);
      const int j = static_cast<int>(e->value[2]);
      const int k = static_cast<int>(e->value[3]);
      coeffs[term_index(n, i, j, k)] += coefficient(e);
    } else {
      warning(Stream::Out, " { Omitting term: ");
      print_expr(e);
      warning(Stream::Out, "} \n");
    }
  }
  order = n;
  return coeffs;
}

}  // namespace vx
