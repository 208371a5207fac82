// The root solvers against an independent root finder: the eigenvalues of
// the companion matrix (Eigen) of random polynomials of every order.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "prims/solvers.h"

using namespace vx;

namespace {

using Roots = std::vector<double>;

constexpr double kMin = -10, kMax = 10;

// The eigenvalues of the companion matrix of c[0..n] (highest power first).
std::vector<std::complex<double>> CompanionRoots(const Roots& c) {
  int n = static_cast<int>(c.size()) - 1;
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(n, n);
  for (int j = 0; j < n; j++) m(0, j) = -c[j + 1] / c[0];
  for (int i = 1; i < n; i++) m(i, i - 1) = 1;
  Eigen::EigenSolver<Eigen::MatrixXd> solver(m, false);
  std::vector<std::complex<double>> roots;
  for (int i = 0; i < n; i++) roots.push_back(solver.eigenvalues()[i]);
  return roots;
}

// The real roots inside the interval, sorted, or false when the polynomial
// is too close to a case the tolerances cannot settle: roots closer than
// `separation` to each other, a complex pair close to the real axis (nearly
// a double root), or a root near an end of the interval.
bool ReferenceRoots(const Roots& c, double separation, Roots& inside) {
  Roots real;
  for (const auto& z : CompanionRoots(c)) {
    if (std::fabs(z.imag()) < 1e-9 * std::max(1.0, std::abs(z))) real.push_back(z.real());
    else if (std::fabs(z.imag()) < 0.05) return false;
  }
  std::sort(real.begin(), real.end());
  for (size_t i = 1; i < real.size(); i++)
    if (real[i] - real[i - 1] < separation) return false;
  inside.clear();
  for (double r : real) {
    if (std::fabs(r - kMin) < 1e-3 || std::fabs(r - kMax) < 1e-3) return false;
    if (kMin < r && r < kMax) inside.push_back(r);
  }
  return true;
}

struct SolverCase {
  const char* name;
  int order;
  RootSolver solver;
  double tolerance;  // relative above 1, absolute below
};

void PrintTo(const SolverCase& c, std::ostream* os) { *os << c.name; }

class AgainstEigenvalues : public ::testing::TestWithParam<SolverCase> {};

TEST_P(AgainstEigenvalues, RandomPolynomials) {
  const SolverCase& p = GetParam();
  std::mt19937 gen(1000 + p.order * 10 + p.solver);
  std::uniform_real_distribution<double> coefficient(-5, 5);
  std::uniform_real_distribution<double> lead(0.5, 2);
  int checked = 0, roots_seen = 0;
  for (int trial = 0; checked < 300 && trial < 3000; trial++) {
    Roots c(p.order + 1);
    c[0] = (gen() % 2 ? 1 : -1) * lead(gen);
    for (int i = 1; i <= p.order; i++) c[i] = coefficient(gen);
    Roots want;
    if (!ReferenceRoots(c, 1e-2, want)) continue;
    checked++;
    double found[kMaxSolverOrder];
    int n = SolvePolynomial(p.order, c.data(), found, kMin, kMax, p.solver);
    Roots got(found, found + n);
    if (p.solver == kSturm) {
      EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << "trial " << trial;
    }
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), want.size()) << "trial " << trial;
    for (size_t i = 0; i < want.size(); i++)
      EXPECT_NEAR(got[i], want[i], p.tolerance * std::max(1.0, std::fabs(want[i])))
          << "trial " << trial << " root " << i;
    roots_seen += n;
  }
  EXPECT_EQ(checked, 300);
  // The random polynomials do have real roots in the interval.
  EXPECT_GT(roots_seen, 150);
}

INSTANTIATE_TEST_SUITE_P(
    EveryOrder, AgainstEigenvalues,
    ::testing::Values(SolverCase{"Linear", 1, kVieta, 1e-12},
                      SolverCase{"Quadratic", 2, kVieta, 1e-9},
                      SolverCase{"CubicClosedForm", 3, kVieta, 1e-7},
                      SolverCase{"CubicSturm", 3, kSturm, 1e-8},
                      SolverCase{"QuarticFerrari", 4, kFerrari, 1e-6},
                      SolverCase{"QuarticVieta", 4, kVieta, 1e-6},
                      SolverCase{"QuarticSturm", 4, kSturm, 1e-8},
                      SolverCase{"Quintic", 5, kSturm, 1e-8},
                      SolverCase{"Sextic", 6, kSturm, 1e-8},
                      SolverCase{"Septic", 7, kSturm, 1e-8}),
    [](const ::testing::TestParamInfo<SolverCase>& i) { return std::string(i.param.name); });

}  // namespace
