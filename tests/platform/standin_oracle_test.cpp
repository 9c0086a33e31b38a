// The PARDISO and HSL stand-ins against dense LAPACK: inertia, solutions, singular matrices,
// out of memory, release and reuse, and several threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ldl_engine.h"
#include "standin_harness.h"

using namespace symtest;

namespace {

class EachStandIn : public ::testing::TestWithParam<StandIn> {};

std::string paramName(const ::testing::TestParamInfo<StandIn> &p) { return standInName(p.param); }

// Negative eigenvalues counted by LAPACK, ignoring the ones within tol of zero.
int negativeEigenvalues(const UpperCsr &a, double tol) {
  int neg = 0;
  for (double w : eigenvalues(a))
    if (w < -tol) ++neg;
  return neg;
}

TEST_P(EachStandIn, SaddleMatrixHasOneNegativeEigenvaluePerDualRowAndSolvesLikeLapack) {
  struct Case {
    int nx, my;
  } cases[] = {{2, 1}, {10, 3}, {40, 15}, {120, 60}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "nx=" << c.nx << " my=" << c.my);
    UpperCsr a = saddle(c.nx, c.my, 7u + c.nx);
    std::vector<double> b = rhsFor(a.n, 3);
    Outcome o = runStandIn(GetParam(), a, b);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.negatives, c.my);
    EXPECT_EQ(o.negatives, lapackNegatives(a));
    EXPECT_EQ(o.nullPivots, 0);
    EXPECT_LE(backwardError(a, o.x, b), 1e-10);
    EXPECT_LE(relativeDiff(o.x, lapackSolve(a, b)), 1e-10);
  }
}

TEST_P(EachStandIn, SaddleWithRepeatedConstraintRowIsReportedSingular) {
  UpperCsr a = saddle(30, 8, 11u, /*dependentRow=*/2);
  double smallest = 1e300;
  for (double e : eigenvalues(a)) smallest = std::min(smallest, std::fabs(e));
  ASSERT_LT(smallest, 1e-12);  // the oracle agrees that one eigenvalue is zero
  Outcome o = runStandIn(GetParam(), a, {});
  ASSERT_EQ(o.status, 0);
  EXPECT_EQ(o.nullPivots, 1);
  EXPECT_EQ(o.negatives, negativeEigenvalues(a, 1e-10));  // 7: the zero is neither sign
  if (GetParam() == kPardisoOneBased || GetParam() == kPardisoZeroBased) {
    EXPECT_EQ(o.zeroPivots, 1);
  }
}

TEST_P(EachStandIn, RandomIndefiniteMatricesMatchLapackInertiaAndSolution) {
  const int orders[] = {1, 2, 3, 5, 8, 13, 30, 64, 100, 157, 200};
  const double densities[] = {0.01, 0.05, 0.2, 0.6, 1.0};
  int checked = 0;
  for (int n : orders)
    for (double p : densities)
      for (uint64_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE(testing::Message() << "n=" << n << " density=" << p << " seed=" << seed);
        UpperCsr a = randomIndefinite(n, p, seed * 1000 + n);
        std::vector<double> b = rhsFor(n, seed);
        Outcome o = runStandIn(GetParam(), a, b);
        ASSERT_EQ(o.status, 0);
        // Random matrices are nonsingular in general; skip the rare one the oracle finds
        // numerically singular.
        std::vector<double> w = eigenvalues(a);
        double smallest = 1e300, largest = 0;
        for (double e : w) {
          smallest = std::min(smallest, std::fabs(e));
          largest = std::max(largest, std::fabs(e));
        }
        if (smallest < 1e-8 * largest) continue;
        EXPECT_EQ(o.nullPivots, 0);
        EXPECT_EQ(o.negatives, lapackNegatives(a));
        EXPECT_LE(backwardError(a, o.x, b), 1e-10);
        // Forward error: bounded by the condition number times the backward error; the HSL
        // stand-ins run with the callers' tiny pivot threshold, so allow some growth.
        EXPECT_LE(relativeDiff(o.x, lapackSolve(a, b)), 1e-11 * largest / smallest + 1e-10);
        ++checked;
      }
  EXPECT_GT(checked, 90);
}

// Barrier KKT matrices near the end of a solve: the barrier terms and the slack entries span
// ten or more orders of magnitude, while the Hessian's own pivots stay of order one or smaller.
// Such pivots are small against the norm of the unscaled matrix but not null; the inertia must
// still be LAPACK's and the solve accurate.
UpperCsr barrierLikeKkt(int nx, int my, uint64_t seed) {
  Lcg g(seed);
  int n = nx + my;
  std::vector<double> d(static_cast<size_t>(n) * n, 0.0);
  std::vector<char> mask(d.size(), 0);
  auto set = [&](int i, int j, double v) {
    if (i > j) std::swap(i, j);
    d[static_cast<size_t>(j) * n + i] = d[static_cast<size_t>(i) * n + j] += v;
    mask[static_cast<size_t>(j) * n + i] = 1;
  };
  for (int i = 0; i < nx; ++i) {
    double h = std::pow(10.0, -3.0 + 3.0 * g.uniform());                            // Hessian: 1e-3 .. 1
    if (g.uniform() < 0.4) h += std::pow(10.0, -2.0 + 11.0 * g.uniform());         // bound terms up to 1e9
    set(i, i, h);
    if (i + 1 < nx) set(i, i + 1, 0.1 * h * g.sym());
  }
  for (int r = 0; r < my; ++r) {
    for (int k = 0; k < 3; ++k) set(static_cast<int>(g.uniform() * nx), nx + r, (1.0 + 9.0 * g.uniform()) * (k == 1 ? -1 : 1));
    set(nx + r, nx + r, -std::pow(10.0, -4.0 + 13.0 * g.uniform()));  // slack terms 1e-4 .. 1e9
  }
  return fromDense(n, d, mask);
}

TEST_P(EachStandIn, BadlyScaledBarrierMatricesKeepLapackInertiaWithoutNullPivots) {
  std::vector<UpperCsr> cases;
  {
    // The KKT matrix of a two-variable problem with one constraint late in a solve: pivots
    // 0.02, 2 and -2.3e-4 against entries of 3.4e9.
    const int n = 7;
    std::vector<double> d(n * n, 0.0);
    std::vector<char> mask(n * n, 0);
    auto set = [&](int i, int j, double v) {
      d[static_cast<size_t>(j - 1) * n + (i - 1)] = d[static_cast<size_t>(i - 1) * n + (j - 1)] = v;
      mask[static_cast<size_t>(j - 1) * n + (i - 1)] = 1;
    };
    set(1, 1, 0.02), set(1, 3, 10), set(1, 4, 1), set(1, 5, -1), set(2, 2, 2), set(2, 3, -1), set(2, 6, 1);
    set(2, 7, -1), set(3, 3, -2040630.9418491332), set(4, 4, -0.00022945689953916484);
    set(5, 5, -887309734.31678736), set(6, 6, -3363146512.7845464), set(7, 7, -142616831.17510688);
    cases.push_back(fromDense(n, d, mask));
  }
  for (uint64_t seed = 1; seed <= 6; ++seed) cases.push_back(barrierLikeKkt(8 + 7 * static_cast<int>(seed), 3 * static_cast<int>(seed), seed));
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(testing::Message() << "case " << c);
    const UpperCsr &a = cases[c];
    std::vector<double> b = rhsFor(a.n, 5);
    Outcome o = runStandIn(GetParam(), a, b);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.nullPivots, 0);
    EXPECT_EQ(o.negatives, negativeEigenvalues(a, 0.0));
    EXPECT_EQ(o.negatives, lapackNegatives(a));
    EXPECT_LE(backwardError(a, o.x, b), 1e-10);
  }
}

TEST_P(EachStandIn, OutOfMemoryIsReportedAsTheCodeCallersTurnIntoNoMemoryAndTheNextCallWorks) {
  UpperCsr a = laplacian2d(120);  // factors of several megabytes
  std::vector<double> b = rhsFor(a.n, 5);
  platLdlSetMemoryLimitForTest(1);
  Outcome o = runStandIn(GetParam(), a, b);
  platLdlSetMemoryLimitForTest(0);
  switch (GetParam()) {
    case kMa97: EXPECT_EQ(o.status, MA97_ERROR_ALLOCATION); break;
    case kMa86: EXPECT_EQ(o.status, MA86_ERROR_ALLOCATION); break;
    default: EXPECT_EQ(o.status, -2);  // the code that the PARDISO error check turns into -503
  }
  Outcome again = runStandIn(GetParam(), a, b);
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(again.negatives, 0);
  EXPECT_LE(backwardError(a, again.x, b), 1e-12);
}

TEST_P(EachStandIn, SeveralThreadsFactorTheirOwnMatricesAtOnce) {
  const int kThreads = 6;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([t, &failures] {
      for (int rep = 0; rep < 4; ++rep) {
        UpperCsr a = (rep % 2 == 0) ? saddle(60 + 10 * t, 20 + t, 100u + t * 10 + rep)
                                    : randomIndefinite(50 + t, 0.1, 500u + t * 10 + rep);
        std::vector<double> b = rhsFor(a.n, t + rep);
        Outcome o = runStandIn(GetParam(), a, b);
        bool ok = o.status == 0 && o.negatives == lapackNegatives(a) && backwardError(a, o.x, b) <= 1e-10;
        if (!ok) ++failures[t];
      }
    });
  for (auto &th : pool) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(StandIns, EachStandIn,
                         ::testing::Values(kPardisoOneBased, kPardisoZeroBased, kMa97, kMa86), paramName);

}  // namespace
