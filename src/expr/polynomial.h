// Polynomial expansion: rewrites an expression tree in x, y and z into a sum
// of polynomial terms (multiplying out products and whole powers of sums),
// collects like terms and fills the coefficient array that the polynomial
// surface reads. Depends on expr/expr.h and the error path only.
//
// Use, in this order:
//   ExprPtr tree = expand_terms(ExprPtr(expression), false);  // consumes it
//   TermList terms = make_term_list(std::move(tree));
//   int order;
//   std::vector<double> coeffs = polynomial_coefficients(terms.get(), order);
// The term list releases its cells and their expressions when it goes.
//
// Coefficient layout. For order n there is one coefficient for every
// monomial x^i y^j z^k with i + j + k <= n, term_count(n) = C(n + 3, 3) of
// them, ordered by descending i, then descending j, then descending k, so the
// constant comes last:
//   index = C(n - i + 2, 3) + C(n - i - j + 1, 2) + (n - i - j - k)
// where C(m, 3) and C(m, 2) are 0 below m = 3 and m = 2 (term_index).
//   order 1: x, y, z, 1
//   order 2: x^2, xy, xz, x, y^2, yz, y, z^2, z, 1
// Read as a homogeneous form of degree n in x, y, z and w = 1, the term
// x^i y^j z^k w^l with l = n - i - j - k; the term t^k w^(n-k) of the first
// variable alone sits at C(n - k + 3, 3) - 1.
#pragma once

#include <memory>
#include <vector>

#include "expr/expr.h"

namespace vx {

// The highest order whose coefficients are made.
inline constexpr int kMaxPolynomialOrder = 34;
// Coefficients whose magnitude is below this count as zero.
inline constexpr double kTermEpsilon = 1e-10;

// Rewrites the tree bottom-up and returns what now stands in its place (the
// tree given is consumed). With negate the value of the tree is negated,
// which is how subtraction reaches the terms. Numbers and x, y, z become
// terms; sums, differences, products and powers are multiplied out; a
// division keeps its node (its operands expanded); any other kind is
// returned untouched. Ends the run on a power that cannot be expanded.
ExprPtr expand_terms(ExprPtr node, bool negate);

// The order the expansion of a tree can reach, found from the tree before
// anything is multiplied out: numbers 0, x, y and z 1, a sum the larger of
// its operands, a product the sum, a power the base's times its exponent.
// `known` is false when an exponent is not a plain number, so that no bound
// can be told beforehand; `exact` tells that `order` is the order of the
// expansion itself (check_expansion_order), not a bound.
struct OrderBound {
  double order = 0;
  bool exact = false;
  bool known = true;
};
OrderBound expansion_order(const ExprNode* tree);
// Refuses a tree whose expansion would reach beyond kMaxPolynomialOrder,
// with the order message, before it is expanded (a power of a power of a
// sum would otherwise be multiplied out first, for minutes and gigabytes).
// Below that it finds the order itself where it can, from the tree taken
// along a line in general position (leading terms that cancel are seen),
// and marks it exact.
OrderBound check_expansion_order(const ExprNode* tree);

// Steps of expand_terms, for a node whose operands are already expanded.
// A sum of two terms with equal exponents becomes one term; else unchanged.
ExprPtr merge_sum(ExprPtr plus);
// A product of terms and sums, multiplied out; other products unchanged.
ExprPtr multiply_terms(ExprPtr times);
// A power. The exponent must be a constant term, finite and not negative,
// else "Invalid expression as power: " and its printed form end the run. A
// term is raised directly (its exponents multiplied by the exponent, any
// fraction kept); a sum by the binomial sum, the exponent truncated toward
// zero, and one above kMaxPolynomialOrder is refused with the order message
// before the sum is built; anything else ends the run with
// "Simplification failed\n". With negate the result is negated.
ExprPtr power_terms(ExprPtr power, bool negate);

// A term list: argument cells, each holding one term or an expression that
// was left unexpanded.
void free_term_list(ExprArg* list);
struct TermListDeleter {
  void operator()(ExprArg* list) const { free_term_list(list); }
};
using TermList = std::unique_ptr<ExprArg, TermListDeleter>;

// Puts the summands of the tree at the front of the list (a sum's left
// operand first, so they end up in reverse order); the sum nodes go.
void flatten_sum(ExprPtr tree, TermList& list);
// Like terms added together, the terms in descending order of the exponents
// of x, then y, then z, after the unexpanded expressions; terms whose
// coefficient is below kTermEpsilon dropped.
TermList collect_terms(TermList list);
// flatten_sum into a new list, then collect_terms.
TermList make_term_list(ExprPtr tree);

// The largest i + j + k over the terms of the list, each exponent truncated
// toward zero; 0 for none (limited to the int range).
int polynomial_order(const ExprArg* list);
// C(n + 3, 3), the number of coefficients of order n.
int term_count(int n);
// Index of x^i y^j z^k in an array of order n (the layout above).
int term_index(int n, int i, int j, int k);
// C(m, k); 0 when m < 0, k < 0 or k > m. Computed on integers without
// intermediate overflow: exact while it has at most 53 significant bits,
// correctly rounded while it fits 64 bits.
double binomial(int m, int k);

// The coefficient array of the terms (layout above), with the order written
// to order. Exponents are truncated toward zero. An expression that is not a
// term is reported on the standard output as " { Omitting term: " ... "} \n"
// and left out. An order above kMaxPolynomialOrder ends the run.
std::vector<double> polynomial_coefficients(const ExprArg* list, int& order);

}  // namespace vx
