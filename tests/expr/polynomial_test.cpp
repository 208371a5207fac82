// Polynomial expansion: expressions to coefficient arrays, the coefficient
// layout, the binomial coefficients, omitted terms and the fatal cases.
#include "expr/polynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "../support/fatal_capture.h"
#include "expr_test_util.h"

namespace vx {
namespace {

using namespace exprtest;

// Each call makes a new node that its parent takes over, so no node is shared between two places
// in a tree.
ExprNode* X() { return var(kExprVarX); }
ExprNode* Y() { return var(kExprVarY); }
ExprNode* Z() { return var(kExprVarZ); }
ExprNode* add(ExprNode* a, ExprNode* b) { return op(kExprPlus, a, b); }
ExprNode* sub(ExprNode* a, ExprNode* b) { return op(kExprMinus, a, b); }
ExprNode* mul(ExprNode* a, ExprNode* b) { return op(kExprTimes, a, b); }
ExprNode* dvd(ExprNode* a, ExprNode* b) { return op(kExprDivide, a, b); }
ExprNode* pw(ExprNode* a, ExprNode* b) { return op(kExprPower, a, b); }
ExprNode* pw(ExprNode* a, double e) { return pw(a, num(e)); }
// Needed for a literal 0 as in x^0: it converts equally well to a null pointer and to a double, so
// without this overload the call would be ambiguous.
ExprNode* pw(ExprNode* a, int e) { return pw(a, num(e)); }
ExprNode* neg(ExprNode* a) { return mul(num(-1), a); }  // as the grammar builds -a

// The whole run: expansion, term list, coefficients, with the output kept.
struct Expansion {
  // After a fatal error, order keeps -1 if it was never set and coeffs stays empty, so run.fatal
  // has to be looked at first.
  FatalResult run;
  int order = -1;
  std::vector<double> coeffs;
};

// Takes over e. Ownership passes from the tree to the term list inside the lambda, so a fatal
// error thrown at any stage still releases what has been built. The order comes back through the
// second argument of polynomial_coefficients.
Expansion expand(ExprNode* e) {
  Expansion x;
  x.run = CatchFatal([&] {
    ExprPtr tree = expand_terms(ExprPtr(e), false);
    TermList terms = make_term_list(std::move(tree));
    x.coeffs = polynomial_coefficients(terms.get(), x.order);
  });
  return x;
}

// The layout by enumeration, independent of the index formula: descending
// i, then j, then k.
struct Monomial {
  // Exponents of x, y and z and the coefficient; layout() leaves the coefficient at 0 and uses
  // only the exponents.
  int i, j, k;
  double c;
};

// For n = 1 the order is x, y, z, 1; for n = 2 it is x^2, xy, xz, x, y^2, yz, y, z^2, z, 1. The
// constant always comes last.
std::vector<Monomial> layout(int n) {
  std::vector<Monomial> out;
  for (int i = n; i >= 0; i--)
    for (int j = n - i; j >= 0; j--)
      for (int k = n - i - j; k >= 0; k--) out.push_back({i, j, k, 0});
  return out;
}

// Spreads a short list of terms over the full array. Repeated terms add up, and a term whose total
// exponent exceeds n matches no place and is dropped, so n must be at least the order of the list.
std::vector<double> dense(int n, const std::vector<Monomial>& terms) {
  std::vector<Monomial> all = layout(n);
  std::vector<double> c(all.size(), 0.0);
  for (const Monomial& t : terms)
    for (size_t p = 0; p < all.size(); p++)
      if (all[p].i == t.i && all[p].j == t.j && all[p].k == t.k) c[p] += t.c;
  return c;
}

// Sums the terms directly in the enumerated order. A zero exponent gives a factor of 1, also for a
// coordinate of 0.
double poly_value(int n, const std::vector<double>& c, double x, double y, double z) {
  std::vector<Monomial> all = layout(n);
  double v = 0;
  for (size_t p = 0; p < all.size(); p++)
    v += c[p] * std::pow(x, all[p].i) * std::pow(y, all[p].j) * std::pow(z, all[p].k);
  return v;
}

// The tree is a raw pointer that expand() takes over, so a case can be run only once.
struct Case {
  const char* name;
  ExprNode* tree;
  int order;
  std::vector<Monomial> terms;
  bool check_value = true;  // the polynomial equals the expression everywhere
};

// Terms written as {i, j, k, coefficient}; every other coefficient is 0.
TEST(PolynomialExpansion, TableOfExpressions) {
  // The rows cover cancelling, folding of constants, nested signs, products of sums and powers of
  // powers. In the torus row the constant part is 4 - 1 = 3, so the square gives 6 for x^2, y^2
  // and z^2 and 9 as constant; subtracting 16 (x^2 + y^2) leaves -10, -10 and 6. A fully cancelled
  // expression has order 0 and the single coefficient 0.
  Case cases[] = {
      {"(x+1)^2", pw(add(X(), num(1)), 2), 2, {{2, 0, 0, 1}, {1, 0, 0, 2}, {0, 0, 0, 1}}},
      {"x-x", sub(X(), X()), 0, {}},
      {"0-x*y", sub(num(0), mul(X(), Y())), 2, {{1, 1, 0, -1}}},
      {"x^0", pw(X(), 0), 0, {{0, 0, 0, 1}}},
      {"(x+y)^1", pw(add(X(), Y()), 1), 1, {{1, 0, 0, 1}, {0, 1, 0, 1}}},
      {"x^2.5 placed as x^2", pw(X(), 2.5), 2, {{2, 0, 0, 1}}, false},
      {"(x+1)^2.5 as (x+1)^2", pw(add(X(), num(1)), 2.5), 2,
       {{2, 0, 0, 1}, {1, 0, 0, 2}, {0, 0, 0, 1}}, false},
      {"constants folded", add(mul(mul(num(2), num(3)), X()), sub(num(4), num(1))), 1,
       {{1, 0, 0, 6}, {0, 0, 0, 3}}},
      {"3-3", sub(num(3), num(3)), 0, {}},
      {"sphere", sub(add(add(mul(X(), X()), mul(Y(), Y())), mul(Z(), Z())), num(1)), 2,
       {{2, 0, 0, 1}, {0, 2, 0, 1}, {0, 0, 2, 1}, {0, 0, 0, -1}}},
      // (x^2 + y^2 + z^2 + R^2 - r^2)^2 - 4 R^2 (x^2 + y^2), R = 2, r = 1
      {"torus",
       sub(pw(add(add(add(mul(X(), X()), mul(Y(), Y())), mul(Z(), Z())), sub(num(4), num(1))), 2),
           mul(mul(num(4), num(4)), add(mul(X(), X()), mul(Y(), Y())))),
       4,
       {{4, 0, 0, 1}, {0, 4, 0, 1}, {0, 0, 4, 1}, {2, 2, 0, 2}, {2, 0, 2, 2}, {0, 2, 2, 2},
        {2, 0, 0, -10}, {0, 2, 0, -10}, {0, 0, 2, 6}, {0, 0, 0, 9}}},
      {"-(x+y)", neg(add(X(), Y())), 1, {{1, 0, 0, -1}, {0, 1, 0, -1}}},
      {"x-(y-z)", sub(X(), sub(Y(), Z())), 1, {{1, 0, 0, 1}, {0, 1, 0, -1}, {0, 0, 1, 1}}},
      {"0-(x-1)^2", sub(num(0), pw(sub(X(), num(1)), 2)), 2,
       {{2, 0, 0, -1}, {1, 0, 0, 2}, {0, 0, 0, -1}}},
      {"-(x-1)^3", neg(pw(sub(X(), num(1)), 3)), 3,
       {{3, 0, 0, -1}, {2, 0, 0, 3}, {1, 0, 0, -3}, {0, 0, 0, 1}}},
      {"-(2x)^2", neg(pw(mul(num(2), X()), 2)), 2, {{2, 0, 0, -4}}},
      {"(x+y)*(x-y)", mul(add(X(), Y()), sub(X(), Y())), 2, {{2, 0, 0, 1}, {0, 2, 0, -1}}},
      {"(x+1)*(y-2)*(z+3)", mul(mul(add(X(), num(1)), sub(Y(), num(2))), add(Z(), num(3))), 3,
       {{1, 1, 1, 1}, {1, 1, 0, 3}, {1, 0, 1, -2}, {1, 0, 0, -6}, {0, 1, 1, 1}, {0, 1, 0, 3},
        {0, 0, 1, -2}, {0, 0, 0, -6}}},
      {"x*(y+1)", mul(X(), add(Y(), num(1))), 2, {{1, 1, 0, 1}, {1, 0, 0, 1}}},
      {"(y+1)*x", mul(add(Y(), num(1)), X()), 2, {{1, 1, 0, 1}, {1, 0, 0, 1}}},
      {"(x+1)*(x+1)*(x+1)", mul(mul(add(X(), num(1)), add(X(), num(1))), add(X(), num(1))), 3,
       {{3, 0, 0, 1}, {2, 0, 0, 3}, {1, 0, 0, 3}, {0, 0, 0, 1}}},
      {"(x*x+1)*(y*y-z)", mul(add(mul(X(), X()), num(1)), sub(mul(Y(), Y()), Z())), 4,
       {{2, 2, 0, 1}, {2, 0, 1, -1}, {0, 2, 0, 1}, {0, 0, 1, -1}}},
      {"(2x-3y)^3", pw(sub(mul(num(2), X()), mul(num(3), Y())), 3), 3,
       {{3, 0, 0, 8}, {2, 1, 0, -36}, {1, 2, 0, 54}, {0, 3, 0, -27}}},
      {"(1-x)^3", pw(sub(num(1), X()), 3), 3,
       {{3, 0, 0, -1}, {2, 0, 0, 3}, {1, 0, 0, -3}, {0, 0, 0, 1}}},
      {"(x+y+z)^2", pw(add(add(X(), Y()), Z()), 2), 2,
       {{2, 0, 0, 1}, {0, 2, 0, 1}, {0, 0, 2, 1}, {1, 1, 0, 2}, {1, 0, 1, 2}, {0, 1, 1, 2}}},
      {"((x+1)^2)^2", pw(pw(add(X(), num(1)), 2), 2), 4,
       {{4, 0, 0, 1}, {3, 0, 0, 4}, {2, 0, 0, 6}, {1, 0, 0, 4}, {0, 0, 0, 1}}},
      {"(x*y)^2*z", mul(pw(mul(X(), Y()), 2), Z()), 5, {{2, 2, 1, 1}}},
      {"(2x)^3", pw(mul(num(2), X()), 3), 3, {{3, 0, 0, 8}}},
      {"x*y+y*x", add(mul(X(), Y()), mul(Y(), X())), 2, {{1, 1, 0, 2}}},
      {"(x-y)^2-(x+y)^2", sub(pw(sub(X(), Y()), 2), pw(add(X(), Y()), 2)), 2, {{1, 1, 0, -4}}},
  };
  // Mixed signs and unequal coordinates, so that swapped variables or a lost sign change the
  // value.
  const double points[][3] = {{0.5, -1.25, 2}, {-1.5, 0.75, -0.5}, {2, 3, -1}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy has to be made before expand() consumes the tree. It stays null for the rows with
    // exponent 2.5, where the polynomial deliberately differs from the expression, and that null
    // later skips the comparison of values.
    ExprPtr original(c.check_value ? copy_expr(c.tree) : nullptr);
    Expansion x = expand(c.tree);
    ASSERT_FALSE(x.run.fatal) << x.run.out;
    // No output means that no term was reported as omitted.
    EXPECT_EQ(x.run.out, "");
    // The order sets the length and the places of the array, so comparing coefficients makes sense
    // only once it matches.
    ASSERT_EQ(x.order, c.order);
    std::vector<double> want = dense(c.order, c.terms);
    ASSERT_EQ(x.coeffs.size(), want.size());
    for (size_t p = 0; p < want.size(); p++)
      EXPECT_DOUBLE_EQ(x.coeffs[p], want[p]) << "index " << p;
    // The coefficients, read back in the layout, give the expression's value.
    if (!original) continue;
    for (const auto& pt : points) {
      EvalContext ctx;
      ctx.x = pt[0];
      ctx.y = pt[1];
      ctx.z = pt[2];
      double value = 0;
      Vec unused;
      // The expression must evaluate to a number; the vector result is required by the call but
      // not read.
      ASSERT_EQ(eval_node(&ctx, original.get(), value, unused), kEvalNumber);
      // The tolerance grows with the value, since fourth powers and cancelling terms make the
      // rounding error scale with it.
      EXPECT_NEAR(poly_value(x.order, x.coeffs, pt[0], pt[1], pt[2]), value,
                  1e-9 * (1 + std::fabs(value)));
    }
  }
}

// (x + y + z + 1)^n: every coefficient is the multinomial n! / (i! j! k! l!).
TEST(PolynomialExpansion, PowersOfFourTermSumGiveMultinomials) {
  // The highest order is included because its coefficients are the largest and its array the
  // longest.
  for (int n : {4, 7, kMaxPolynomialOrder}) {
    SCOPED_TRACE(n);
    Expansion x = expand(pw(add(add(add(X(), Y()), Z()), num(1)), n));
    ASSERT_FALSE(x.run.fatal) << x.run.out;
    ASSERT_EQ(x.order, n);
    std::vector<Monomial> all = layout(n);
    ASSERT_EQ(x.coeffs.size(), all.size());
    for (size_t p = 0; p < all.size(); p++) {
      const Monomial& m = all[p];
      // tgamma(m + 1) is m!, and the exponent of the constant 1 is what i, j and k leave of n. For
      // n = 4 and xyz this is 4! / (1! 1! 1! 1!) = 24. The comparison is relative because such
      // factorials soon exceed the integers a double holds exactly.
      const double want =
          std::tgamma(n + 1) / (std::tgamma(m.i + 1) * std::tgamma(m.j + 1) *
                                std::tgamma(m.k + 1) * std::tgamma(n - m.i - m.j - m.k + 1));
      EXPECT_NEAR(x.coeffs[p], want, 1e-12 * want) << m.i << " " << m.j << " " << m.k;
    }
  }
}

// A sum as deep as the parser allows, times a sum: the expansion stays
// within the stack and keeps its depth. x + 1 + 2 + ... + 3999 = x + S.
TEST(PolynomialExpansion, DeepSumTimesSum) {
  // Each step puts the previous sum on the left, so the tree is thousands of levels deep instead
  // of balanced, the worst shape for recursion.
  ExprNode* chain = X();
  for (int i = 1; i < 4000; i++) chain = add(chain, num(i));
  // S = 7998000, and (x + S)(y + 1) = xy + x + S y + S.
  const double s = 3999.0 * 4000.0 / 2.0;
  Expansion x = expand(mul(chain, add(Y(), num(1))));
  ASSERT_FALSE(x.run.fatal) << x.run.out;
  ASSERT_EQ(x.order, 2);
  // Equality can be exact, as the sums are whole numbers far below 2^53.
  EXPECT_EQ(x.coeffs, dense(2, {{1, 1, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, s}, {0, 0, 0, s}}));
}

TEST(PolynomialLayout, IndexFollowsDescendingExponents) {
  // The number of terms up to order n is (n+1)(n+2)(n+3)/6: 3 * 4 * 5 / 6 = 10 for n = 2, and 35 *
  // 36 * 37 / 6 = 7770 for n = 34.
  const int counts[] = {1, 4, 10, 20, 35, 56, 84, 120};
  for (int n = 0; n <= 7; n++) EXPECT_EQ(term_count(n), counts[n]);
  EXPECT_EQ(term_count(kMaxPolynomialOrder), 7770);
  // Checks the index formula against the enumeration, place by place; ASSERT stops at the first
  // mismatch instead of reporting thousands.
  for (int n : {0, 1, 2, 3, 4, 7, 10, kMaxPolynomialOrder}) {
    std::vector<Monomial> all = layout(n);
    ASSERT_EQ(static_cast<int>(all.size()), term_count(n));
    for (size_t p = 0; p < all.size(); p++)
      ASSERT_EQ(term_index(n, all[p].i, all[p].j, all[p].k), static_cast<int>(p))
          << n << ": " << all[p].i << " " << all[p].j << " " << all[p].k;
  }
  // t^k w^(n-k) of the first variable alone.
  for (int k = 0; k <= 7; k++) EXPECT_EQ(term_index(7, k, 0, 0), term_count(7 - k) - 1);
}

TEST(PolynomialBinomial, ExactForLargeArguments) {
  // Pascal's triangle on 64-bit integers holds every row up to 67 exactly.
  std::vector<std::vector<uint64_t>> pascal(68);
  // assign() fills the row with ones, which are already right at both edges; the inner loop then
  // adds the two neighbours from the row above.
  for (int m = 0; m < 68; m++) {
    pascal[m].assign(m + 1, 1);
    for (int k = 1; k < m; k++) pascal[m][k] = pascal[m - 1][k - 1] + pascal[m - 1][k];
  }
  // The integers are exact but may exceed 2^53, so the cast rounds to a double, and binomial must
  // give that same double.
  for (int m = 0; m < 68; m++)
    for (int k = 0; k <= m; k++)
      ASSERT_EQ(binomial(m, k), static_cast<double>(pascal[m][k])) << m << " " << k;
  EXPECT_EQ(binomial(60, 30), 118264581564861424.0);
  EXPECT_EQ(binomial(40, 20), 137846528820.0);
  // Beyond 64 bits: C(100, 50) = 100891344545564193334812497256.
  EXPECT_NEAR(binomial(100, 50), 1.00891344545564193e29, 1e14);
  // A negative argument or k above m gives 0, not an error, so sums may run past the edges. C(0,
  // 0) is still 1.
  EXPECT_EQ(binomial(-1, 0), 0);
  EXPECT_EQ(binomial(5, -1), 0);
  EXPECT_EQ(binomial(5, 6), 0);
  EXPECT_EQ(binomial(0, 0), 1);
  EXPECT_EQ(binomial(30, 0), 1);
  EXPECT_EQ(binomial(30, 30), 1);
}

// out is the complete expected output, including the blanks around the braces and one line per
// omitted term.
struct Report {
  const char* name;
  ExprNode* tree;
  int order;
  std::vector<Monomial> terms;
  const char* out;
};

TEST(PolynomialExpansion, NonPolynomialPartsAreReportedAndOmitted) {
  // A product with a part that is no polynomial is dropped whole, as (x+1)*sin(x) is, while the
  // other summands stay. Division is not expanded even by a constant. The text also shows how far
  // a part was converted: a variable node prints as xx and a finished term as x, so
  // ((x+1)*sin(xx)) has its sum converted but not the argument of the sine.
  Report cases[] = {
      {"x*y+sin(x)", add(mul(X(), Y()), make_function(kExprSin, X())), 2, {{1, 1, 0, 1}},
       " { Omitting term: sin(xx)} \n"},
      {"x*y+x/2", add(mul(X(), Y()), dvd(X(), num(2))), 2, {{1, 1, 0, 1}},
       " { Omitting term: (x/2)} \n"},
      {"0-sin(x)", sub(num(0), make_function(kExprSin, X())), 0, {},
       " { Omitting term: sin(xx)} \n"},
      {"(x+1)*sin(x)+z", add(mul(add(X(), num(1)), make_function(kExprSin, X())), Z()), 1,
       {{0, 0, 1, 1}}, " { Omitting term: ((x+1)*sin(xx))} \n"},
      {"sin(x)+2*cos(y)+z",
       add(add(make_function(kExprSin, X()), mul(num(2), make_function(kExprCos, Y()))), Z()), 1,
       {{0, 0, 1, 1}}, " { Omitting term: sin(xx)} \n { Omitting term: (2*cos(yy))} \n"},
      {"P[0]*x", mul(op(kExprSubscript, var(kExprVarP), num(0)), X()), 0, {},
       " { Omitting term: (P[v0]*x)} \n"},
  };
  for (Report& c : cases) {
    SCOPED_TRACE(c.name);
    Expansion x = expand(c.tree);
    ASSERT_FALSE(x.run.fatal) << x.run.out;
    EXPECT_EQ(x.run.out, c.out);
    // The reports belong to the standard output; the error stream must stay empty.
    EXPECT_EQ(x.run.err, "");
    ASSERT_EQ(x.order, c.order);
    EXPECT_EQ(x.coeffs, dense(c.order, c.terms));
  }
}

// The text is compared character by character, including the line break in the middle of the
// sentence.
std::string order_message(int n) {
  return "Polynomial is of order " + std::to_string(n) +
         ", this would require more memory\nthat can be handled at one time.\n";
}

// out is a std::string and not a pointer, because order_message() builds its text at run time.
struct Failure {
  const char* name;
  ExprNode* tree;
  std::string out;
};

// Each ends the run with status 1 and its message on the standard output,
// some of them with part of the expansion built.
TEST(PolynomialExpansion, FailuresEndTheRun) {
  // Exponents must fold to a finite constant that is not negative: 1e308 * 10 overflows to inf and
  // is refused. The order is judged after multiplying out, so (x*x+1)^20 counts as 2 * 20 = 40.
  // Huge exponents are reported as 2147483647, the largest 32-bit int, instead of wrapping round.
  // x^35 is just one above the highest order accepted.
  Failure cases[] = {
      {"x^sin(y)", pw(X(), make_function(kExprSin, Y())), "Invalid expression as power: sin(yy)\n"},
      {"x^(y+1)", pw(X(), add(Y(), num(1))), "Invalid expression as power: (y+1)\n"},
      {"x^y", pw(X(), Y()), "Invalid expression as power: y\n"},
      {"x^-1", pw(X(), neg(num(1))), "Invalid expression as power: -1\n"},
      {"(x+1)^-2", pw(add(X(), num(1)), sub(num(0), num(2))), "Invalid expression as power: -2\n"},
      {"x^inf", pw(X(), mul(num(1e308), num(10))), "Invalid expression as power: inf\n"},
      {"sin(x)^2", pw(make_function(kExprSin, X()), 2), "Simplification failed\n"},
      {"(x/y)^2", pw(dvd(X(), Y()), 2), "Simplification failed\n"},
      {"(x+sin(y))^3", pw(add(X(), make_function(kExprSin, Y())), 3), "Simplification failed\n"},
      {"x*y+(z+1)^2*x^sin(z)",
       add(mul(X(), Y()), mul(pw(add(Z(), num(1)), 2), pw(X(), make_function(kExprSin, Z())))),
       "Invalid expression as power: sin(zz)\n"},
      {"x^35", pw(X(), 35), order_message(35)},
      {"(x*x+1)^20", pw(add(mul(X(), X()), num(1)), 20), order_message(40)},
      {"(x+1)^35", pw(add(X(), num(1)), 35), order_message(35)},
      {"(x*x+y+1)^40", pw(add(add(mul(X(), X()), Y()), num(1)), 40), order_message(80)},
      {"(x+1)^1e12", pw(add(X(), num(1)), 1e12), order_message(2147483647)},
      {"x^1e300", pw(X(), 1e300), order_message(2147483647)},
  };
  for (Failure& c : cases) {
    SCOPED_TRACE(c.name);
    Expansion x = expand(c.tree);
    EXPECT_TRUE(x.run.fatal);
    EXPECT_EQ(x.run.status, 1);
    EXPECT_EQ(x.run.out, c.out);
    EXPECT_EQ(x.run.err, "");
  }
}

TEST(PolynomialExpansion, HighestOrderIsAccepted) {
  // 34 is the last order accepted, with 7770 coefficients. The small second term checks a place
  // near the end of the array, while x^34 is the first.
  Expansion x = expand(sub(pw(X(), 34), mul(num(2), Z())));
  ASSERT_FALSE(x.run.fatal) << x.run.out;
  ASSERT_EQ(x.order, 34);
  ASSERT_EQ(x.coeffs.size(), 7770u);
  EXPECT_EQ(x.coeffs, dense(34, {{34, 0, 0, 1}, {0, 0, 1, -2}}));
}

// A term list of the given expressions, in order.
TermList list_of(std::initializer_list<ExprNode*> items) {
  // Cells are added at the front, so walking the items backwards keeps their order. release() must
  // come before reset(): otherwise the list would free the tail that the new cell already points
  // to.
  TermList list;
  std::vector<ExprNode*> v(items);
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    ExprArg* cell = make_arg(*it);
    cell->next = list.release();
    list.reset(cell);
  }
  return list;
}

// The exponents of x, y and z go into value[1] to value[3]. They are doubles, which lets a test
// build terms with fractional exponents.
ExprNode* term(double c, double i, double j, double k) {
  ExprNode* t = make_term(c);
  t->value[1] = i;
  t->value[2] = j;
  t->value[3] = k;
  return t;
}

// Only borrows the list. The semicolon marks where each entry ends, so that order and number of
// entries can be checked in one string.
std::string printed_list(const ExprArg* list) {
  ::testing::internal::CaptureStdout();
  for (const ExprArg* c = list; c != nullptr; c = c->next) {
    print_expr(c->expr);
    std::printf(";");
  }
  return ::testing::internal::GetCapturedStdout();
}

TEST(PolynomialTermList, CollectMergesSortsAndDrops) {
  // x appears with 1 and 3 and merges to 4x; y^2 has 1 and -1 and vanishes; z with 1e-12 is small
  // enough to be dropped as well. The sine cannot merge and goes to the front, and the terms
  // follow in the order of the coefficient layout.
  TermList list = list_of({term(1, 1, 0, 0), make_function(kExprSin, Z()), term(1, 0, 2, 0),
                           term(5, 0, 0, 0), term(3, 1, 0, 0), term(1e-12, 0, 0, 1),
                           term(2, 0, 1, 1), term(-1, 0, 2, 0), term(4, 2, 0, 0)});
  TermList out = collect_terms(std::move(list));
  EXPECT_EQ(printed_list(out.get()), "sin(zz);4*x^2;4*x;2*y*z;5;");
}

TEST(PolynomialTermList, FlattenPutsSummandsInReverseOrder) {
  TermList list;
  // The function consumes the tree and adds to the list passed in. The summands from left to right
  // are x, 2y, 3z and a plain variable node, which prints as xx and comes out first.
  flatten_sum(ExprPtr(add(add(term(1, 1, 0, 0), term(2, 0, 1, 0)), add(term(3, 0, 0, 1), X()))),
              list);
  EXPECT_EQ(printed_list(list.get()), "xx;3*z;2*y;x;");
  EXPECT_EQ(polynomial_order(list.get()), 1);
}

TEST(PolynomialTermList, OrderTruncatesEachExponent) {
  // 1.5, 1.5 and 0.9 count as 1 + 1 + 0 = 2; truncating their sum of 3.9 would give 3. The sine
  // does not add to the order, and an empty list has order 0.
  TermList list = list_of({term(1, 1.5, 1.5, 0.9), term(1, 0, 0, 2), make_function(kExprSin, X())});
  EXPECT_EQ(polynomial_order(list.get()), 2);
  EXPECT_EQ(polynomial_order(nullptr), 0);
}

}  // namespace
}  // namespace vx
