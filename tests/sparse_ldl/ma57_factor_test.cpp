// MA57BD and its kernel: argument and space checks, the restartable statuses with MA57ED, the
// negative-pivot limit, rank deficiency, static pivoting and the no-pivoting modes.
#include <math.h>

#include <random>
#include <vector>

#include "context/memory.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

Coo kkt(int n, int m, unsigned seed, int deficiency = 0) {
  std::mt19937 rng(seed);
  return ldltest::randomKkt(n, m, 0.1, rng, deficiency);
}

TEST(Ma57Factor, ArgumentErrors) {
  Coo a = kkt(10, 4, 1);
  Ma57Run r(a);
  ASSERT_EQ(r.analyse(), 0);
  for (int64_t bad : {0, 5}) {
    r.ICNTL[6] = bad;
    EXPECT_EQ(r.factor(), -10);
    EXPECT_EQ(r.INFO[1], bad);
  }
  r.ICNTL[6] = 1;
  int64_t zero = 0, lkeep = r.LKEEP - 1;
  MA57BD(&zero, &r.ne, r.a.val.data(), r.FACT.data(), &r.LFACT, r.IFACT.data(), &r.LIFACT, &r.LKEEP,
         r.KEEP.data(), r.IWORK.data(), r.ICNTL, r.CNTL, r.INFO, r.RINFO, r.ctx);
  EXPECT_EQ(r.INFO[0], -1);
  MA57BD(&r.n, &r.ne, r.a.val.data(), r.FACT.data(), &r.LFACT, r.IFACT.data(), &r.LIFACT, &lkeep,
         r.KEEP.data(), r.IWORK.data(), r.ICNTL, r.CNTL, r.INFO, r.RINFO, r.ctx);
  EXPECT_EQ(r.INFO[0], -15);
  EXPECT_EQ(r.INFO[1], lkeep);
  // KEEP still serves a correct call
  EXPECT_EQ(r.factor(), 0);
}

TEST(Ma57Factor, SpaceChecksOfTheDriver) {
  // NE = 0, N = 3: each column has only its reserved diagonal slot, s' = 3
  Coo a;
  a.n = 3;
  Ma57Run r(a);
  ASSERT_EQ(r.analyse(), 0);
  ASSERT_EQ(r.KEEP[4], 3);
  EXPECT_EQ(r.factor(4, 100), -3);
  EXPECT_EQ(r.INFO[1], 4);
  EXPECT_EQ(r.INFO[16], 5);
  const int64_t sp = 3;
  EXPECT_EQ(r.factor(100, r.n + sp + 4), -4);
  EXPECT_EQ(r.INFO[17], r.n + sp + 5);
  // passes the driver's check; the zero matrix has rank 0
  EXPECT_EQ(r.factor(100, r.n + sp + 5 + 10), 4);
  EXPECT_EQ(r.INFO[24], 0);
  // ICNTL(7) = 4 reserves N + 5 more entries: arrays that pass with ICNTL(7) = 1 fail
  ASSERT_EQ(r.factor(sp + 2, 100), -3);
  int64_t need = r.INFO[16];
  EXPECT_EQ(r.factor(need, 100), 4);
  r.ICNTL[6] = 4;
  EXPECT_EQ(r.factor(need, 100), -3);
  EXPECT_EQ(r.INFO[16], sp + (1 + r.n + 5) + 1);
  // and the modified factorization raises the zero pivots: full rank
  EXPECT_EQ(r.factor(sp + 2 + r.n + 5 + 10, 100), 0);
  EXPECT_EQ(r.INFO[24], 3);
}

// Compares the factors of two runs position by position.
void expectSameFactors(const Ma57Run &x, const Ma57Run &y) {
  ASSERT_EQ(x.INFO[14], y.INFO[14]);
  ASSERT_EQ(x.INFO[15], y.INFO[15]);
  for (int64_t p = 0; p < x.INFO[14]; ++p) ASSERT_EQ(x.FACT[p], y.FACT[p]) << "FACT(" << p + 1 << ")";
  for (int64_t p = 0; p < x.INFO[15]; ++p) ASSERT_EQ(x.IFACT[p], y.IFACT[p]) << "IFACT(" << p + 1 << ")";
}

TEST(Ma57Factor, SuspendedFactorizationContinuesAfterGrowthWithIdenticalFactors) {
  Coo a = kkt(150, 60, 3);
  Ma57Run big(a);
  ASSERT_EQ(big.analyse(), 0);
  ASSERT_EQ(big.factor(4 * big.INFO[8], 4 * big.INFO[9]), 0);

  // real array too small: status 10, grow, move, continue
  Ma57Run r(a);
  r.ICNTL[7] = 1;
  ASSERT_EQ(r.analyse(), 0);
  int64_t sp = r.KEEP[r.n + 1];
  int suspensions = 0;
  EXPECT_EQ(r.factor(sp + 40, 4 * r.INFO[9]), 10);
  r.LFACT = sp + 40;
  for (;;) {
    int64_t st = r.INFO[0];
    if (st == 10) {
      ++suspensions;
      int64_t lnew = r.LFACT + r.LFACT / 4, ic = 0, zero = 0, info2[40];
      r.FACT.resize(lnew);
      MA57ED(&r.n, &ic, r.KEEP.data(), r.FACT.data(), &r.LFACT, r.FACT.data(), &lnew, r.IFACT.data(),
             &r.LIFACT, r.IFACT.data(), &zero, info2);
      ASSERT_EQ(info2[0], 0);
      r.LFACT = lnew;
      r.refactor();
      continue;
    }
    ASSERT_EQ(st, 0);
    break;
  }
  EXPECT_GT(suspensions, 1);
  expectSameFactors(big, r);
  EXPECT_EQ(r.INFO[23], big.INFO[23]);

  // integer array too small: status 11
  Ma57Run q(a);
  q.ICNTL[7] = 1;
  ASSERT_EQ(q.analyse(), 0);
  int64_t small = q.n + sp + 5;
  EXPECT_EQ(q.factor(4 * q.INFO[8], small), 11);
  EXPECT_EQ(q.factorGrowing(), 0);
  expectSameFactors(big, q);

  // a later call with new values restarts from the analysis: same pivot sequence
  std::vector<int64_t> positions(big.KEEP.begin(), big.KEEP.begin() + big.n);
  for (int64_t i = 0; i < r.n; ++i) EXPECT_EQ(r.KEEP[i], positions[i]);
}

TEST(Ma57Factor, EveryResumePointGivesTheFactorsOfOneCall) {
  // real or integer shortages at fronts, at contribution records and at the final phase (the
  // unit blocks of a rank-deficient matrix), each resumed after growth
  struct Case {
    int deficiency;
    int64_t realSlack, intSlack;  // added to the smallest lengths the driver accepts
  } cases[] = {{0, 30, 100000}, {0, 100000, 3}, {3, 30, 100000}, {3, 100000, 3}, {3, 5, 5}};
  for (const Case &c : cases) {
    Coo a = kkt(60, 24, 90 + c.deficiency, c.deficiency);
    Ma57Run big(a);
    big.CNTL[1] = 1e-10;
    ASSERT_EQ(big.analyse(), 0);
    int64_t expected = c.deficiency > 0 ? 4 : 0;
    ASSERT_EQ(big.factor(8 * big.INFO[8], 8 * big.INFO[9]), expected);
    Ma57Run r(a);
    r.CNTL[1] = 1e-10;
    r.ICNTL[7] = 1;
    ASSERT_EQ(r.analyse(), 0);
    int64_t sp = r.KEEP[r.n + 1];
    r.factor(sp + 2 + c.realSlack, r.n + sp + 5 + c.intSlack);
    EXPECT_TRUE(r.INFO[0] == 10 || r.INFO[0] == 11);
    EXPECT_EQ(r.factorGrowing(), expected);
    expectSameFactors(big, r);
    EXPECT_EQ(r.INFO[24], big.INFO[24]);
  }
  // the off-diagonals of 2x2 pivots go to a tail after the blocks in the final phase, which
  // may itself run short of real space: ten independent pairs [0 1; 1 0]
  Coo e;
  e.n = 20;
  for (int i = 1; i <= 19; i += 2) e.add(i + 1, i, 1.0 + i);
  Ma57Run big(e);
  ASSERT_EQ(big.analyse(), 0);
  ASSERT_EQ(big.factor(8 * big.INFO[8], 8 * big.INFO[9]), 0);
  EXPECT_EQ(big.INFO[21], 10);
  EXPECT_EQ(big.INFO[23], 10);
  bool sawFinalPhaseStop = false;
  const int64_t w = 1;
  for (int64_t slack = 1; slack < 10 && !sawFinalPhaseStop; ++slack) {
    Ma57Run r(e);
    r.ICNTL[7] = 1;
    ASSERT_EQ(r.analyse(), 0);
    r.factor(big.INFO[14] + w - slack, 8 * r.INFO[9]);
    if (r.INFO[0] == 10 && r.KEEP[r.n + 2] == 3) sawFinalPhaseStop = true;
    EXPECT_EQ(r.factorGrowing(), 0);
    expectSameFactors(big, r);
  }
  EXPECT_TRUE(sawFinalPhaseStop);
}

TEST(Ma57Factor, WithoutRestartTheNeededLengthsAreReported) {
  Coo a = kkt(150, 60, 4);
  Ma57Run big(a);
  ASSERT_EQ(big.analyse(), 0);
  ASSERT_EQ(big.factor(4 * big.INFO[8], 4 * big.INFO[9]), 0);
  const int64_t need = big.INFO[16];
  // one entry short: every front still fits from the start of the array, so the call runs on
  // in counting mode and reports the peak need of the whole factorization
  Ma57Run r(a);
  ASSERT_EQ(r.analyse(), 0);
  ASSERT_EQ(r.factor(need - 1, 4 * r.INFO[9]), -3);
  EXPECT_EQ(r.INFO[1], need - 1);
  EXPECT_EQ(r.INFO[16], need);
  EXPECT_EQ(r.factor(need, 4 * r.INFO[9]), 0);
  EXPECT_EQ(r.INFO[23], 60);
  // far too short: the callers' growth loop reaches a complete factorization
  int64_t sp = r.KEEP[r.n + 1];
  ASSERT_EQ(r.factor(sp + 40, 4 * r.INFO[9]), -3);
  EXPECT_GT(r.INFO[16], sp + 40);
  EXPECT_EQ(r.factorGrowing(), 0);
  // the integer forecast covers the factorization up to the point where it stopped
  ASSERT_EQ(r.factor(4 * r.INFO[8], r.n + sp + 6), -4);
  EXPECT_GT(r.INFO[17], r.n + sp + 6);
  EXPECT_EQ(r.factorGrowing(), 0);
  EXPECT_EQ(r.INFO[23], 60);
}

TEST(Ma57Factor, RelocationArgumentsAndEmptyTopRegion) {
  Coo a = kkt(20, 5, 6);
  Ma57Run r(a);
  r.ICNTL[7] = 1;
  ASSERT_EQ(r.analyse(), 0);
  int64_t sp = r.KEEP[r.n + 1];
  ASSERT_EQ(r.factor(sp + 10, 4 * r.INFO[9]), 10);
  std::vector<int64_t> keep = r.KEEP;
  std::vector<double> fact = r.FACT;
  int64_t info2[40], ic = 0, same = r.LFACT, zero = 0;
  MA57ED(&r.n, &ic, r.KEEP.data(), r.FACT.data(), &r.LFACT, r.FACT.data(), &same, r.IFACT.data(), &r.LIFACT,
         r.IFACT.data(), &zero, info2);
  EXPECT_EQ(info2[0], -7);
  EXPECT_EQ(info2[1], same);
  EXPECT_EQ(r.KEEP, keep);
  EXPECT_EQ(r.FACT, fact);
  // IC = 2 with a too small integer array fails before the real array is touched
  ic = 2;
  int64_t lnew = r.LFACT + 50, linew = r.LIFACT;
  r.FACT.resize(lnew);
  MA57ED(&r.n, &ic, r.KEEP.data(), r.FACT.data(), &r.LFACT, r.FACT.data(), &lnew, r.IFACT.data(), &r.LIFACT,
         r.IFACT.data(), &linew, info2);
  EXPECT_EQ(info2[0], -7);
  EXPECT_EQ(info2[1], linew);
  EXPECT_EQ(r.KEEP, keep);
  // IC = 2 moving both arrays, then the factorization completes correctly
  linew = r.LIFACT + 30;
  r.IFACT.resize(linew);
  MA57ED(&r.n, &ic, r.KEEP.data(), r.FACT.data(), &r.LFACT, r.FACT.data(), &lnew, r.IFACT.data(), &r.LIFACT,
         r.IFACT.data(), &linew, info2);
  ASSERT_EQ(info2[0], 0);
  const int64_t n = r.n;
  EXPECT_EQ(r.KEEP[n + 16], keep[n + 16] + 30);
  EXPECT_EQ(r.KEEP[n + 17], keep[n + 17] + 50);
  EXPECT_EQ(r.KEEP[n + 14], keep[n + 14] + 50);
  r.LFACT = lnew;
  r.LIFACT = linew;
  EXPECT_EQ(r.factorGrowing(), 0);
  std::vector<double> b(r.n, 1.0), x = b;
  ASSERT_EQ(r.solve(&x), 0);
  EXPECT_LE(ldltest::relativeResidual(a, x.data(), b.data()), 1e-12);
}

TEST(Ma57Factor, NegativePivotLimitIsNotReportedAsSuccess) {
  Coo a = kkt(30, 10, 8);
  for (int32_t limit : {0, 3, 9}) {
    Ma57Run r(a);
    r.ctx->negPivotLimit = limit;
    ASSERT_EQ(r.analyse(), 0);
    EXPECT_EQ(r.factor(), MA57_STOPPED_AT_NEG_LIMIT) << "limit " << limit;
    EXPECT_EQ(r.INFO[1], limit);
    EXPECT_GT(r.INFO[23], limit);
    EXPECT_LE(r.INFO[23], limit + 2);  // a 2x2 pivot adds at most two
    std::vector<double> x(r.n, 1.0);
    EXPECT_EQ(r.solve(&x), MA57_FACTORS_INCOMPLETE);
    for (double v : x) EXPECT_EQ(v, 1.0);
  }
  Ma57Run r(a);
  r.ctx->negPivotLimit = 10;  // exactly m negative pivots: completes
  ASSERT_EQ(r.analyse(), 0);
  EXPECT_EQ(r.factor(), 0);
  EXPECT_EQ(r.INFO[23], 10);
}

TEST(Ma57Factor, RankDeficientConstraintsGiveTheRankWarning) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    Coo a = kkt(40, 12, 20 + seed, 3);
    Ma57Run r(a);
    r.CNTL[1] = 1e-10;  // pivots at rounding level count as zero
    ASSERT_EQ(r.analyse(), 0);
    EXPECT_EQ(r.factorGrowing(), 4);
    EXPECT_EQ(r.INFO[24], 40 + 9);
    int pos, neg, zero;
    ldltest::lapackInertia(a, &pos, &neg, &zero, 1e-9);
    EXPECT_EQ(zero, 3);
    EXPECT_EQ(r.INFO[23], neg);
  }
}

TEST(Ma57Factor, TwoByTwoPivotOnZeroDiagonal) {
  Coo a;
  a.n = 2;
  a.add(2, 1, 3.0);
  Ma57Run r(a);
  ASSERT_EQ(r.analyse(), 0);
  ASSERT_EQ(r.factor(), 0);
  EXPECT_EQ(r.INFO[21], 1);  // one 2x2 pivot
  EXPECT_EQ(r.INFO[23], 1);  // det < 0 counts one negative
  EXPECT_EQ(r.INFO[24], 2);
  std::vector<double> x = {6.0, 9.0};
  ASSERT_EQ(r.solve(&x), 0);
  EXPECT_DOUBLE_EQ(x[0], 3.0);
  EXPECT_DOUBLE_EQ(x[1], 2.0);
  // a 2x2 block with positive determinant and negative diagonal counts two
  Coo b;
  b.n = 2;
  b.add(1, 1, -1.0);
  b.add(2, 2, -1.0);
  b.add(2, 1, 0.5);
  Ma57Run t(b);
  ASSERT_EQ(t.analyse(), 0);
  ASSERT_EQ(t.factor(), 0);
  EXPECT_EQ(t.INFO[23], 2);
  t.ctx->negPivotLimit = 0;
  EXPECT_EQ(t.factor(), MA57_STOPPED_AT_NEG_LIMIT);
  EXPECT_EQ(t.INFO[23], 1);
}

TEST(Ma57Factor, StaticPivotingReplacesZeroDiagonals) {
  Coo a;
  a.n = 4;
  a.add(1, 1, 2.0);
  a.add(2, 2, 3.0);
  a.add(4, 4, -5.0);
  a.add(2, 1, 1.0);  // variable 3 has nothing: a zero diagonal
  Ma57Run r(a);
  r.CNTL[3] = 1e-3;
  r.CNTL[4] = 0.0;
  ASSERT_EQ(r.analyse(), 0);
  ASSERT_EQ(r.factor(), 0);
  EXPECT_EQ(r.INFO[34], 1);
  EXPECT_EQ(r.INFO[24], 4);
  // the zero became +BIGA * CNTL(4) = 5e-3
  std::vector<double> x = {0.0, 0.0, 1.0, 0.0};
  ASSERT_EQ(r.solve(&x), 0);
  EXPECT_NEAR(x[2], 1.0 / 5e-3, 1e-9);
}

TEST(Ma57Factor, NoPivotingModes) {
  std::mt19937 rng(31);
  int neg = 0;
  Coo a = ldltest::randomDominant(80, 0.05, rng, &neg);
  {
    Ma57Run r(a);
    r.ICNTL[6] = 3;
    ASSERT_EQ(r.analyse(), 0);
    ASSERT_EQ(r.factor(), 0);
    EXPECT_EQ(r.INFO[23], neg);
    EXPECT_GT(r.INFO[25], 0);  // sign changes counted
    std::vector<double> b(r.n, 1.0), x = b;
    ASSERT_EQ(r.solve(&x), 0);
    EXPECT_LE(ldltest::relativeResidual(a, x.data(), b.data()), 1e-12);
  }
  {
    Ma57Run r(a);
    r.ICNTL[6] = 2;
    ASSERT_EQ(r.analyse(), 0);
    EXPECT_EQ(r.factor(), -6);
    EXPECT_GE(r.INFO[1], 2);
  }
  {
    Coo z;  // variable 1 has an empty row: its pivot is exactly zero
    z.n = a.n;
    for (int64_t k = 0; k < a.ne(); ++k)
      if (a.irn[k] != 1 && a.jcn[k] != 1) z.add(a.irn[k], a.jcn[k], a.val[k]);
    Ma57Run r(z);
    r.ICNTL[6] = 3;
    ASSERT_EQ(r.analyse(), 0);
    EXPECT_EQ(r.factor(), -5);
    EXPECT_GE(r.INFO[1], 1);
  }
  {
    // modified factorization: indefinite input becomes definite, first modified pivot reported
    Ma57Run r(a);
    r.ICNTL[6] = 4;
    ASSERT_EQ(r.analyse(), 0);
    ASSERT_EQ(r.factorGrowing(), 0);
    EXPECT_GE(r.INFO[26], 1);
    EXPECT_EQ(r.INFO[23], 0);
    EXPECT_GT(r.RINFO[13], 0.0);
  }
}

TEST(Ma57Factor, OutOfMemorySweepThroughTheContextArrays) {
  Coo a = kkt(25, 8, 12);
  int64_t k = 1;
  for (;; ++k) {
    QBX_context *ctx = QBX_new();
    ctx->negPivotLimit = 1000;
    ctx->outlev = 0;
    const int sys = LDL_SYS_ACTIVE_AUG;
    ma57SetCallerControls(ctx, sys, 1e-8, 0);
    std::vector<double> x(a.n, 1.0);
    setAllocFailAt(ctx, k);
    int64_t factorStatus = -999, solveStatus = -999;
    int rc = runProtected(ctx, [&]() -> int {
      ma57AnalyseSystem(ctx, sys, a.n, a.ne(), a.irn.data(), a.jcn.data());
      LDL_ma57Arrays &f = ctx->ldl.sys[sys].ma57;
      for (int64_t i = 0; i < a.ne(); ++i) f.values[i] = a.val[i];
      // a small real array forces growth inside the loop
      f.LFACT = f.KEEP[a.n + 1] + 8;
      factorStatus = ma57FactorSystem(ctx, sys);
      solveStatus = ma57SolveSystem(ctx, sys, 1, 1, x.data());
      return 0;
    });
    bool failed = rc != 0;
    if (failed) {
      EXPECT_EQ(rc, -503) << "k = " << k;
      EXPECT_EQ(ctx->returnCode, -503);
    } else {
      EXPECT_EQ(factorStatus, 0);
      EXPECT_EQ(solveStatus, 0);
      std::vector<double> b(a.n, 1.0);
      EXPECT_LE(ldltest::relativeResidual(a, x.data(), b.data()), 1e-12);
    }
    QBX_free(&ctx);  // releases whatever the system still holds
    if (!failed) break;
  }
  EXPECT_GT(k, 5);
}

}  // namespace
