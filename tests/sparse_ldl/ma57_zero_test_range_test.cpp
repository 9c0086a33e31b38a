// The range of the zero-pivot tolerance CNTL(2) that MA57BD reports (ctx->ldl.zeroTest): any
// tolerance inside it must factor the same matrix to the same bits, because the barrier keeps an
// AUG factor when only the tolerance moved within it. Brute force: factor with tolerances on a
// fine logarithmic grid and compare each factor inside the reported range with the reference.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

// A saddle-point matrix [D Aᵀ; A 0] with entries over many orders of magnitude, some exact zero
// diagonals and some tiny ones, so that the zero-pivot tests meet values on both sides of every
// tolerance of the grid.
Coo spreadMatrix(int n, int m, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), e(-18.0, 1.0);
  Coo a;
  a.n = n + m;
  for (int i = 1; i <= n; ++i) {
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0) continue;  // no diagonal entry
    a.add(i, i, kind == 1 ? 0.0 : u(rng) * pow(10.0, e(rng)));
  }
  for (int r = 1; r <= m; ++r) {
    a.add(n + r, r, 1.0 + 0.5 * u(rng));
    for (int t = 0; t < 3; ++t) {
      const int j = 1 + static_cast<int>(rng() % n);
      if (j != r) a.add(n + r, j, u(rng) * pow(10.0, e(rng)));
    }
    if (rng() % 3 == 0) a.add(n + r, n + r, u(rng) * pow(10.0, e(rng)));
  }
  for (int t = 0; t < n / 2; ++t) {
    const int i = 1 + static_cast<int>(rng() % n), j = 1 + static_cast<int>(rng() % n);
    if (i != j) a.add(i, j, u(rng) * pow(10.0, e(rng)));
  }
  return a;
}

struct Result {
  int64_t status;
  std::vector<double> fact;
  std::vector<int64_t> ifact;
  std::vector<int64_t> info;
};

Result factorWith(Ma57Run &run, double cntl2) {
  run.CNTL[1] = cntl2;
  Result r;
  r.status = run.factor(4 * run.INFO[8] + 1000, 4 * run.INFO[9] + 1000);
  r.fact = run.FACT;
  r.ifact = run.IFACT;
  r.info.assign(run.INFO, run.INFO + 40);
  return r;
}

bool sameBits(const Result &a, const Result &b) {
  return a.status == b.status && a.info == b.info && a.ifact == b.ifact && a.fact.size() == b.fact.size() &&
         memcmp(a.fact.data(), b.fact.data(), a.fact.size() * sizeof(double)) == 0;
}

TEST(Ma57ZeroTestRange, EveryToleranceInsideTheReportedRangeFactorsToTheSameBits) {
  int checkedInside = 0, differentOutside = 0;
  for (int icntl7 : {1, 3, 4}) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
      Coo a = spreadMatrix(30, 12, seed);
      Ma57Run run(a);
      run.ICNTL[6] = icntl7;
      ASSERT_GE(run.analyse(), 0);
      for (double ref : {1e-20, 1e-12, 1e-6}) {
        const Result base = factorWith(run, ref);
        const double lo = run.ctx->ldl.zeroTest[0], hi = run.ctx->ldl.zeroTest[1];
        ASSERT_LE(lo, ref) << "seed " << seed << " icntl7 " << icntl7;
        ASSERT_LT(ref, hi) << "seed " << seed << " icntl7 " << icntl7;
        for (double ex = -22.0; ex <= 1.0; ex += 0.05) {
          const double tol = pow(10.0, ex);
          const Result r = factorWith(run, tol);
          if (tol >= lo && tol < hi) {
            EXPECT_TRUE(sameBits(r, base)) << "seed " << seed << " icntl7 " << icntl7 << " reference " << ref
                                           << " tolerance " << tol << " range [" << lo << ", " << hi << ")";
            ++checkedInside;
          } else if (!sameBits(r, base)) {
            ++differentOutside;
          }
        }
        // the ends themselves
        if (lo >= 0.0) {
          EXPECT_TRUE(sameBits(factorWith(run, lo), base)) << "seed " << seed;
        }
        if (isfinite(hi)) {
          EXPECT_TRUE(sameBits(factorWith(run, nextafter(hi, 0.0)), base)) << "seed " << seed;
        }
      }
    }
  }
  // the matrices do reach the tolerance: the range is narrow enough to matter
  EXPECT_GT(checkedInside, 100);
  EXPECT_GT(differentOutside, 0);
}

}  // namespace
