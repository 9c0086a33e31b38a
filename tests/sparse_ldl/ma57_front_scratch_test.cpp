// The frontal kernel clears only the upper triangle of each front: the entries below the
// diagonal are scratch written before they are read. Factor space filled with NaN beforehand
// must therefore give the factors of zero-filled space, bit for bit, on every pivoting mode.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "linalg/blas.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

TEST(Ma57FrontScratch, StaleFactorSpaceNeverReachesTheFactors) {
  int factored = 0;
  for (int64_t icntl7 : {1, 3, 4}) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
      std::mt19937 rng(seed);
      std::vector<Coo> mats;
      mats.push_back(ldltest::randomKkt(80, 30, 0.08, rng));
      int neg = 0;
      mats.push_back(ldltest::randomDominant(90, 0.1, rng, &neg));
      for (const Coo &a : mats) {
        Ma57Run run(a);
        run.ICNTL[6] = icntl7;
        ASSERT_GE(run.analyse(), 0);
        const int64_t lfact = 2 * run.INFO[8] + 100, lifact = 2 * run.INFO[9] + 100;
        const int64_t st = run.factor(lfact, lifact);
        const std::vector<int64_t> cleanInfo(run.INFO, run.INFO + 40);
        std::vector<double> x(static_cast<size_t>(run.n), 1.0);
        if (st >= 0) run.solve(&x);
        // the same factorization on space full of NaN
        run.FACT.assign(static_cast<size_t>(lfact), NAN);
        run.IFACT.assign(static_cast<size_t>(lifact), 0);
        EXPECT_EQ(run.refactor(), st) << "seed " << seed << " icntl7 " << icntl7;
        EXPECT_EQ(std::vector<int64_t>(run.INFO, run.INFO + 40), cleanInfo);
        if (st < 0) continue;
        ++factored;
        std::vector<double> y(static_cast<size_t>(run.n), 1.0);
        run.solve(&y);
        EXPECT_EQ(memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0) << "seed " << seed << " icntl7 " << icntl7;
        for (double v : y) ASSERT_TRUE(isfinite(v)) << "seed " << seed << " icntl7 " << icntl7;
      }
    }
  }
  EXPECT_GT(factored, 20);
}

// [D A^T; A -e I] with D diagonal and positive (entries about d), each column of A holding two or
// three entries: minimum degree eliminates most primal variables first, each a leaf front of one
// pivot (the shape of a linear program's KKT matrix). With d small against A, threshold
// pivoting delays those pivots.
Coo lpShapedKkt(int n, int m, double d, double e, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.5, 2.0), v(-1.0, 1.0);
  std::uniform_int_distribution<int> row(1, m), count(2, 3);
  Coo a;
  a.n = n + m;
  for (int j = 1; j <= n; ++j) a.add(j, j, d * u(rng));
  for (int j = 1; j <= n; ++j) {
    int c = count(rng);
    for (int t = 0; t < c; ++t) a.add(n + row(rng), j, v(rng));
  }
  for (int i = 1; i <= m; ++i) {
    a.add(n + i, ((i - 1) % n) + 1, 1.0 + 0.1 * i);  // every row reaches the matrix
    if (e != 0.0) a.add(n + i, n + i, -e);
  }
  return a;
}

// With the small products inline (as in a solve) the fronts of one pivot without children take
// their own update: stale factor space must still never reach the factors, delayed pivots
// included, and the factors must solve the system as LAPACK does.
TEST(Ma57FrontScratch, LeafFrontsOfOnePivotWithInlineProducts) {
  int factored = 0;
  int64_t delayed = 0;
  struct Case {
    int64_t icntl7;
    double d, e;
  } cases[] = {{1, 1.0, 0.0}, {1, 1e-4, 1e-3}, {3, 1.0, 1e-3}, {3, 1e-4, 1e-3}, {4, 1.0, 1e-3}};
  for (const Case &c : cases) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      Coo a = lpShapedKkt(60, 20, c.d, c.e, seed);
      Ma57Run run(a);
      run.ctx->blasoption = 1;
      run.ctx->blasLibReady = 0;
      BLASloadLibrary(run.ctx, &run.ctx->blasoption, run.ctx->blasoptionlib, &run.ctx->blasLibReady,
                      &run.ctx->blasLib);
      ASSERT_EQ(run.ctx->blasLibReady, 1);
      run.ICNTL[6] = c.icntl7;
      ASSERT_GE(run.analyse(), 0);
      const int64_t lfact = 8 * run.INFO[8] + 1000, lifact = 8 * run.INFO[9] + 1000;
      const int64_t st = run.factor(lfact, lifact);
      ASSERT_GE(st, 0) << "seed " << seed << " icntl7 " << c.icntl7;
      delayed += run.INFO[22];
      const std::vector<int64_t> cleanInfo(run.INFO, run.INFO + 40);
      std::vector<double> b(static_cast<size_t>(run.n));
      for (int64_t i = 0; i < run.n; ++i) b[i] = 1.0 + 0.01 * static_cast<double>(i);
      std::vector<double> x = b, ref;
      run.solve(&x);
      // (ICNTL(7) = 4 factors a modified matrix)
      if (c.icntl7 != 4 && ldltest::lapackSolve(a, b, &ref) == 0 && st == 0) {
        ++factored;
        EXPECT_LE(ldltest::relativeResidual(a, x.data(), b.data()), 1e-10) << "seed " << seed << " icntl7 " << c.icntl7;
      }
      run.FACT.assign(static_cast<size_t>(lfact), NAN);
      run.IFACT.assign(static_cast<size_t>(lifact), 0);
      EXPECT_EQ(run.refactor(), st) << "seed " << seed << " icntl7 " << c.icntl7;
      EXPECT_EQ(std::vector<int64_t>(run.INFO, run.INFO + 40), cleanInfo);
      std::vector<double> y = b;
      run.solve(&y);
      EXPECT_EQ(memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0) << "seed " << seed << " icntl7 " << c.icntl7;
    }
  }
  EXPECT_GT(factored, 18);
  EXPECT_GT(delayed, 0);  // the threshold cases delay zero pivots
}

}  // namespace
