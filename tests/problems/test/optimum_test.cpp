// The published optimum of every problem: x* reproduces f*, is feasible, and is a first-order
// KKT point. Multipliers of the active constraints and bounds come from a least-squares fit of
// the objective gradient (LAPACK dgelsd, the SVD form of dgels, since some optima have dependent
// active gradients, e.g. HS30); the fit's residual must vanish and every inequality multiplier
// must have the sign of its active side.
#include <math.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "problem_checks.h"

extern "C" void dgelsd_(const int *m, const int *n, const int *nrhs, double *a, const int *lda, double *b,
                        const int *ldb, double *s, const double *rcond, int *rank, double *work, const int *lwork,
                        int *iwork, int *info);

// The fits are small dense problems; threaded BLAS only adds contention when ctest runs many
// test programs at once.
extern "C" void openblas_set_num_threads(int numThreads);

namespace qbtest {
namespace {

const std::vector<TestProblem> &kktProblems() {
  static const std::vector<TestProblem> all = allProblems(kKktSize);
  return all;
}

constexpr double kFeasTol = 1e-6;
constexpr double kActiveTol = 1e-5;
constexpr double kKktTol = 1e-5;

double scaled(double bound) { return fmax(1.0, fabs(bound)); }

// One active constraint or bound: its gradient column and the sign its multiplier must have in
// grad f = sum mu_k a_k (+1: at a lower bound, -1: at an upper bound, 0: an equality or a fixed
// variable).
struct Active {
  std::string what;
  std::vector<double> column;
  int sign;
};

class PublishedOptimum : public ::testing::TestWithParam<int> {
 protected:
  const TestProblem &p = kktProblems()[GetParam()];
};

TEST_P(PublishedOptimum, ReproducesTheObjectiveIsFeasibleAndSatisfiesKkt) {
  ASSERT_TRUE(p.hasFStar);
  ASSERT_EQ(static_cast<int>(p.xStar.size()), p.n) << "no minimiser to check";
  const int n = p.n, m = p.m;
  const double *x = p.xStar.data();

  const double f = p.objective(p, x);
  EXPECT_NEAR(f, p.fStar, 1e-6 * scaled(p.fStar));

  std::vector<double> c(m);
  p.constraints(p, x, c.data());
  std::vector<Active> active;
  for (int j = 0; j < n; ++j) {
    if (p.xl[j] > -kInf) {
      EXPECT_GE(x[j], p.xl[j] - kFeasTol * scaled(p.xl[j])) << "lower bound of x" << j;
    }
    if (p.xu[j] < kInf) {
      EXPECT_LE(x[j], p.xu[j] + kFeasTol * scaled(p.xu[j])) << "upper bound of x" << j;
    }
    const bool atLo = p.xl[j] > -kInf && fabs(x[j] - p.xl[j]) <= kActiveTol * scaled(p.xl[j]);
    const bool atUp = p.xu[j] < kInf && fabs(x[j] - p.xu[j]) <= kActiveTol * scaled(p.xu[j]);
    if (atLo || atUp) {
      std::vector<double> e(n, 0.0);
      e[j] = 1.0;
      active.push_back({"bound of x" + std::to_string(j), e, atLo && atUp ? 0 : atLo ? 1 : -1});
    }
  }
  const Matrix J = denseJacobian(p, x);
  for (int i = 0; i < m; ++i) {
    if (p.cl[i] > -kInf) {
      EXPECT_GE(c[i], p.cl[i] - kFeasTol * scaled(p.cl[i])) << "lower side of c" << i;
    }
    if (p.cu[i] < kInf) {
      EXPECT_LE(c[i], p.cu[i] + kFeasTol * scaled(p.cu[i])) << "upper side of c" << i;
    }
    const bool atLo = p.cl[i] > -kInf && fabs(c[i] - p.cl[i]) <= kActiveTol * scaled(p.cl[i]);
    const bool atUp = p.cu[i] < kInf && fabs(c[i] - p.cu[i]) <= kActiveTol * scaled(p.cu[i]);
    if (atLo || atUp) active.push_back({"c" + std::to_string(i), J[i], atLo && atUp ? 0 : atLo ? 1 : -1});
  }

  std::vector<double> g(n);
  p.gradient(p, x, g.data());
  double gnorm = 0.0;
  for (double v : g) gnorm = fmax(gnorm, fabs(v));
  std::vector<double> residual = g;
  std::vector<double> mu;
  const int k = static_cast<int>(active.size());
  if (k > 0) {
    openblas_set_num_threads(1);
    // Column-major n x k matrix of active gradients; the right-hand side needs max(n, k) rows.
    const int ldb = n > k ? n : k;
    std::vector<double> a(static_cast<size_t>(n) * k), b(ldb, 0.0);
    for (int col = 0; col < k; ++col)
      for (int r = 0; r < n; ++r) a[static_cast<size_t>(col) * n + r] = active[col].column[r];
    for (int r = 0; r < n; ++r) b[r] = g[r];
    const int one = 1;
    int info = 0, lwork = -1, rank = 0;
    const double rcond = 1e-12;
    double query = 0.0;
    std::vector<double> sv(static_cast<size_t>(n < k ? n : k));
    std::vector<int> iwork(static_cast<size_t>(64 * (n + k) + 64));
    dgelsd_(&n, &k, &one, a.data(), &n, b.data(), &ldb, sv.data(), &rcond, &rank, &query, &lwork, iwork.data(),
            &info);
    ASSERT_EQ(info, 0);
    lwork = static_cast<int>(query);
    std::vector<double> work(lwork);
    dgelsd_(&n, &k, &one, a.data(), &n, b.data(), &ldb, sv.data(), &rcond, &rank, work.data(), &lwork, iwork.data(),
            &info);
    ASSERT_EQ(info, 0);
    mu.assign(b.begin(), b.begin() + k);
    for (int col = 0; col < k; ++col)
      for (int r = 0; r < n; ++r) residual[r] -= mu[col] * active[col].column[r];
  }
  const double tol = kKktTol * fmax(1.0, gnorm);
  for (int r = 0; r < n; ++r) EXPECT_NEAR(residual[r], 0.0, tol) << "Lagrangian gradient entry " << r;
  for (int col = 0; col < k; ++col) {
    if (active[col].sign == 0) continue;
    EXPECT_GE(active[col].sign * mu[col], -tol) << "multiplier of " << active[col].what << " has the wrong sign";
  }
}

INSTANTIATE_TEST_SUITE_P(AllProblems, PublishedOptimum, ::testing::Range(0, static_cast<int>(kktProblems().size())),
                         [](const ::testing::TestParamInfo<int> &info) { return kktProblems()[info.param].name; });

// The library covers the three classes with enough problems each.
TEST(ProblemLibrary, CoversEveryClass) {
  int count[3] = {0, 0, 0};
  for (const TestProblem &p : hockSchittkowskiProblems()) count[static_cast<int>(p.cls)]++;
  EXPECT_GE(count[static_cast<int>(ProblemClass::BoundsOnly)], 5);
  EXPECT_GE(count[static_cast<int>(ProblemClass::Equalities)], 15);
  EXPECT_GE(count[static_cast<int>(ProblemClass::Inequalities)], 15);
  EXPECT_EQ(hockSchittkowski("HS71").n, 4);
  EXPECT_THROW(hockSchittkowski("HS13"), std::out_of_range);
}

}  // namespace
}  // namespace qbtest
