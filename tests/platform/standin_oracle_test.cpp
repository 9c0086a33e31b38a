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
