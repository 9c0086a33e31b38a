// MA27 factorization on the arrays of a linear system in the context: growth of A and IW when
// the fronts need more room than the analysis forecast, and exhausted memory during growth.
#include <math.h>

#include <random>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "ma27_harness.h"
#include "sparse_ldl/ldl_system.h"
#include "sparse_ldl/ldl_storage.h"

namespace {

struct SystemFixture {
  QBX_context *ctx = QBX_new();
  int sys = LDL_SYS_BARRIER_KKT;
  SystemFixture() {
    ctx->factorGrowDivisor = 4;
    ctx->outlev = 0;
    ma27SetCallerControls(ctx, sys, 1e-8);
  }
  ~SystemFixture() { QBX_free(&ctx); }
  LDL_ma27Arrays &arrays() { return ctx->ldl.sys[sys].ma27; }
  int64_t *info() { return ldlSystemInfo(ctx, sys); }
  int64_t *icntl() { return ctx->ldl.sys[sys].ICNTL; }
};

// [H A^T; A 0]: H diagonal positive with a few couplings, A m x n with a nonzero per row on
// its own column. Inertia (n, m, 0); the zero block forces delayed or 2x2 pivots.
Ma27Pattern kkt(int n, int m, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> col(1, n);
  Ma27Pattern p;
  p.n = n + m;
  for (int i = 1; i <= n; ++i) p.add(i, i, 4.0 + u(rng));
  for (int k = 0; k < n; ++k) {
    int i = col(rng), j = col(rng);
    if (i != j) p.add(std::max(i, j), std::min(i, j), 0.3 * u(rng));
  }
  for (int r = 1; r <= m; ++r) {
    p.add(n + r, r, 1.0 + 0.5 * u(rng));
    for (int t = 0; t < 2; ++t) p.add(n + r, col(rng), u(rng));
  }
  return p;
}

int64_t sortedWords(const Ma27Pattern &p) {
  int64_t k = p.n;
  for (int64_t t = 0; t < p.nz(); ++t)
    if (p.irn[t] != p.icn[t]) ++k;
  return k;
}

double residual(const Ma27Pattern &p, const std::vector<double> &x, const std::vector<double> &b) {
  std::vector<double> y(p.n, 0.0);
  for (int64_t k = 0; k < p.nz(); ++k) {
    int i = p.irn[k] - 1, j = p.icn[k] - 1;
    y[i] += p.val[k] * x[j];
    if (i != j) y[j] += p.val[k] * x[i];
  }
  double r = 0, xn = 0, bn = 0;
  for (int64_t i = 0; i < p.n; ++i) {
    r = std::max(r, fabs(y[i] - b[i]));
    xn = std::max(xn, fabs(x[i]));
    bn = std::max(bn, fabs(b[i]));
  }
  return r / (xn + bn);
}

TEST(Ma27Growth, RealArrayGrowsFromForecastWhenPivotsAreDelayed) {
  std::mt19937 rng(7);
  bool grew = false;
  for (int trial = 0; trial < 200 && !grew; ++trial) {
    Ma27Pattern p = kkt(30 + trial % 7, 12 + trial % 5, rng);
    SystemFixture f;
    int64_t rc = runProtected(f.ctx, [&] {
      int64_t st = ma27AnalyseSystem(f.ctx, f.sys, p.n, p.nz(), p.irn.data(), p.icn.data());
      if (st < 0) return (int)st;
      // Start from exactly the forecast with compressions allowed.
      LDL_ma27Arrays &g = f.arrays();
      g.LA = f.info()[4];
      allocDoubleArray(f.ctx, &g.A, (uint64_t)g.LA);
      return (int)ma27FactorSystem(f.ctx, f.sys, p.val.data());
    });
    ASSERT_EQ(rc, 0);
    LDL_ma27Arrays &g = f.arrays();
    const int64_t forecast = f.icntl()[28] != 0 ? f.icntl()[28] : 0;
    if (forecast == 0) continue;  // fitted: try another matrix
    grew = true;
    const int64_t r = f.info()[1];
    EXPECT_EQ(f.info()[0], 0);
    EXPECT_EQ(f.icntl()[29], 0);
    EXPECT_GT(r, forecast);
    EXPECT_TRUE(g.LA == r + r / 4 || g.LIW == r + r / 4);
    EXPECT_EQ(f.info()[14], p.n - (30 + trial % 7));  // negative pivots = constraint count
    std::vector<double> b(p.n), x;
    for (int64_t i = 0; i < p.n; ++i) b[i] = 1.0 + (double)(i % 5);
    x = b;
    ASSERT_EQ(runProtected(f.ctx, [&] { return (int)ma27SolveSystem(f.ctx, f.sys, x.data()); }), 0);
    EXPECT_LT(residual(p, x, b), 1e-12);
  }
  EXPECT_TRUE(grew);
}

TEST(Ma27Growth, MinimalArraysGrowAndReportSingular) {
  // No entries: every variable is its own root with a zero pivot.
  SystemFixture f;
  const int64_t n = 5;
  int64_t rc = runProtected(f.ctx, [&] {
    ma27AnalyseSystem(f.ctx, f.sys, n, 0, nullptr, nullptr);
    LDL_ma27Arrays &g = f.arrays();
    g.LA = 2 * n;
    g.LIW = n;
    allocDoubleArray(f.ctx, &g.A, (uint64_t)g.LA);
    allocFactorIndexArray(f.ctx, &g.IW, (uint64_t)g.LIW);
    return (int)ma27FactorSystem(f.ctx, f.sys, nullptr);
  });
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(f.info()[1], 0);
  EXPECT_GT(f.arrays().LIW, n);
}

TEST(Ma27Growth, ExhaustedMemoryDuringGrowthLeavesThroughTheJumpPoint) {
  std::mt19937 rng(11);
  Ma27Pattern p = kkt(40, 20, rng);
  SystemFixture f;
  int rc = runProtected(f.ctx, [&] {
    ma27AnalyseSystem(f.ctx, f.sys, p.n, p.nz(), p.irn.data(), p.icn.data());
    LDL_ma27Arrays &g = f.arrays();
    g.LIW = sortedWords(p);  // the sorted rows fit, the fronts cannot: IW must grow
    allocFactorIndexArray(f.ctx, &g.IW, (uint64_t)g.LIW);
    setAllocFailAt(f.ctx, 1);
    return (int)ma27FactorSystem(f.ctx, f.sys, p.val.data());
  });
  setAllocFailAt(f.ctx, 0);
  EXPECT_EQ(rc, -503);
  EXPECT_EQ(f.arrays().IW, nullptr);
  EXPECT_EQ(f.arrays().LIW, 0);
  // Factoring or solving again without a new analysis is refused, not a crash.
  std::vector<double> x(p.n, 1.0);
  rc = runProtected(f.ctx, [&] { return (int)ma27FactorSystem(f.ctx, f.sys, p.val.data()); });
  EXPECT_EQ(rc, -4);
  rc = runProtected(f.ctx, [&] { return (int)ma27SolveSystem(f.ctx, f.sys, x.data()); });
  EXPECT_EQ(rc, MA27_NO_FACTORS);
  // The next analysis and factorization start cleanly.
  rc = runProtected(f.ctx, [&] {
    ma27AnalyseSystem(f.ctx, f.sys, p.n, p.nz(), p.irn.data(), p.icn.data());
    return (int)ma27FactorSystem(f.ctx, f.sys, p.val.data());
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(f.icntl()[29], 0);
}

TEST(Ma27Growth, ArraysNotTheSystemsCannotGrow) {
  std::mt19937 rng(3);
  Ma27Pattern p = kkt(40, 20, rng);
  Ma27Run r;
  ASSERT_EQ(r.analyse(p), 0);
  // Explicit arrays: a shortage in the fronts is reported with the length needed so far.
  int64_t liw = sortedWords(p);
  int tries = 0;
  while (r.factor(p, 0, liw) == -3 && tries++ < 50) {
    EXPECT_GT(r.info[1], liw);
    liw = r.info[1];
  }
  EXPECT_GT(tries, 0);
  EXPECT_EQ(r.info[0], 0);
  EXPECT_EQ(r.info[14], 20);
}

TEST(Ma27Growth, EveryFailedAllocationEndsWithOutOfMemory) {
  std::mt19937 rng(21);
  Ma27Pattern p = kkt(30, 12, rng);
  std::vector<double> b(p.n, 1.0), x;
  int finished = 0;
  for (int k = 1; k < 40; ++k) {
    SystemFixture f;
    x = b;
    setAllocFailAt(f.ctx, k);
    int rc = runProtected(f.ctx, [&] {
      int64_t st = ma27AnalyseSystem(f.ctx, f.sys, p.n, p.nz(), p.irn.data(), p.icn.data());
      // Small arrays so that the factorization has to grow them as well.
      LDL_ma27Arrays &g = f.arrays();
      g.LA = f.info()[4] / 2 + p.n + p.nz();
      allocDoubleArray(f.ctx, &g.A, (uint64_t)g.LA);
      st = ma27FactorSystem(f.ctx, f.sys, p.val.data());
      if (st != 0) return (int)st;
      return (int)ma27SolveSystem(f.ctx, f.sys, x.data());
    });
    ASSERT_TRUE(rc == 0 || rc == -503) << rc;
    if (rc == 0) ++finished;
  }
  EXPECT_GT(finished, 0);
}

}  // namespace
