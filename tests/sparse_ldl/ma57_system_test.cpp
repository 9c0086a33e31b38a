// The caller protocol on the systems held in the context: sizing, the growth loop with its
// retry rules, and the switch from no pivoting to threshold pivoting.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "context/memory.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "sparse_ldl/ma57_harness.h"
#include "sparse_ldl/ldl_storage.h"

namespace {

using ldltest::Coo;

using ldltest::SystemRun;

int64_t analyseAndLoad(QBX_context *ctx, int sys, const Coo &a) {
  int64_t st = ma57AnalyseSystem(ctx, sys, a.n, a.ne(), a.irn.data(), a.jcn.data());
  LDL_ma57Arrays &f = ctx->ldl.sys[sys].ma57;
  for (int64_t k = 0; k < a.ne(); ++k) f.values[k] = a.val[k];
  return st;
}

TEST(Ma57System, GrowthLoopWithRetryRulesCompletes) {
  std::mt19937 rng(41);
  Coo a = ldltest::randomKkt(120, 50, 0.15, rng);
  SystemRun h;
  const int sys = LDL_SYS_BARRIER_AUG;
  h.ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
  h.ctx->factorGrowDivisor = 4;
  ma57SetCallerControls(h.ctx, sys, 1e-8, 0);
  int64_t st = -1, solveSt = -1;
  std::vector<double> b(a.n, 1.0), x = b;
  int rc = runProtected(h.ctx, [&]() -> int {
    EXPECT_EQ(analyseAndLoad(h.ctx, sys, a), 0);
    LDL_ma57Arrays &f = h.ctx->ldl.sys[sys].ma57;
    f.LFACT = f.KEEP[a.n + 1] + 8;  // far too small: many suspensions
    st = ma57FactorSystem(h.ctx, sys);
    solveSt = ma57SolveSystem(h.ctx, sys, 1, 1, x.data());
    return 0;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(solveSt, 0);
  const LDL_system &s = h.ctx->ldl.sys[sys];
  EXPECT_GE(s.ma57.retryCount, 10);
  EXPECT_EQ(s.CNTL[0], 1e-12);
  EXPECT_EQ(s.ICNTL[7], 0);
  EXPECT_EQ(s.CNTL[3], 1.1102230246251565e-16);
  EXPECT_EQ(ldlSystemInfo(h.ctx, sys)[23], 50);
  // static pivoting is on after the tenth suspension: the zero-diagonal rows that could not be
  // pivoted at once were replaced (the callers refine such solutions)
  EXPECT_GT(ldlSystemInfo(h.ctx, sys)[34], 0);
  EXPECT_EQ(s.ma57.factorIncomplete, 0);
}

TEST(Ma57System, NoPivotingFailureSwitchesToThresholdPivoting) {
  std::mt19937 rng(43);
  Coo a = ldltest::randomKkt(60, 20, 0.1, rng);
  SystemRun h;
  const int sys = LDL_SYS_BARRIER_KKT;
  h.ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
  ma57SetCallerControls(h.ctx, sys, 0.0, 1);
  ASSERT_EQ(h.ctx->ldl.sys[sys].ICNTL[6], 3);
  int64_t st = -1;
  int rc = runProtected(h.ctx, [&]() -> int {
    analyseAndLoad(h.ctx, sys, a);
    st = ma57FactorSystem(h.ctx, sys);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(h.ctx->ldl.sys[sys].ICNTL[6], 1);
  EXPECT_EQ(h.ctx->ldl.sys[sys].CNTL[0], 1e-15);
  EXPECT_EQ(ldlSystemInfo(h.ctx, sys)[23], 20);
}

TEST(Ma57System, IncompleteFactorsAreMarkedAndRefused) {
  std::mt19937 rng(47);
  Coo a = ldltest::randomKkt(30, 10, 0.2, rng);
  SystemRun h;
  const int sys = LDL_SYS_BARRIER_KKT;
  h.ctx->negPivotLimit = 2;
  ma57SetCallerControls(h.ctx, sys, 1e-8, 0);
  int64_t st = -1, solveSt = -1;
  std::vector<double> x(a.n, 1.0);
  runProtected(h.ctx, [&]() -> int {
    analyseAndLoad(h.ctx, sys, a);
    st = ma57FactorSystem(h.ctx, sys);
    solveSt = ma57SolveSystem(h.ctx, sys, 1, 1, x.data());
    return 0;
  });
  EXPECT_EQ(st, MA57_STOPPED_AT_NEG_LIMIT);
  EXPECT_EQ(h.ctx->ldl.sys[sys].ma57.factorIncomplete, 1);
  EXPECT_EQ(solveSt, MA57_FACTORS_INCOMPLETE);
  EXPECT_GE(ldlSystemInfo(h.ctx, sys)[23], 3);
}

TEST(Ma57System, RelocationAfterAFailedFactorizationMovesNothing) {
  std::mt19937 rng(53);
  Coo a = ldltest::randomKkt(40, 10, 0.2, rng);
  ldltest::Ma57Run r(a);
  ASSERT_EQ(r.analyse(), 0);
  int64_t sp = r.KEEP[r.n + 1];
  ASSERT_EQ(r.factor(sp + 10, 4 * r.INFO[9]), -3);
  std::vector<int64_t> keep = r.KEEP;
  int64_t lnew = r.LFACT + 100, ic = 0, zero = 0, info2[40];
  r.FACT.resize(lnew);
  std::vector<double> before = r.FACT;
  MA57ED(&r.n, &ic, r.KEEP.data(), r.FACT.data(), &r.LFACT, r.FACT.data(), &lnew, r.IFACT.data(), &r.LIFACT,
         r.IFACT.data(), &zero, info2);
  EXPECT_EQ(info2[0], 0);
  EXPECT_EQ(r.KEEP, keep);
  EXPECT_EQ(r.FACT, before);
  r.LFACT = lnew;
  EXPECT_EQ(r.factorGrowing(), 0);
}

TEST(Ma57System, FailedAnalysisLeavesTheSystemRefusingWork) {
  Coo a;
  a.n = 4;
  a.add(1, 1, 1.0);
  SystemRun h;
  const int sys = LDL_SYS_ACTIVE_KKT;
  ma57SetCallerControls(h.ctx, sys, 1e-8, 0);
  h.ctx->ldl.sys[sys].ICNTL[5] = 4;  // nested dissection is not available
  int64_t an = 0, fa = 0, so = 0;
  std::vector<double> x(4, 1.0);
  int rc = runProtected(h.ctx, [&]() -> int {
    an = ma57AnalyseSystem(h.ctx, sys, a.n, a.ne(), a.irn.data(), a.jcn.data());
    fa = ma57FactorSystem(h.ctx, sys);
    so = ma57SolveSystem(h.ctx, sys, 1, 1, x.data());
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(an, -18);
  EXPECT_EQ(fa, -1);
  EXPECT_EQ(so, -1);
  EXPECT_EQ(x, std::vector<double>(4, 1.0));
}

}  // namespace

namespace {

// The barrier systems analyse their own pattern in place and factor their own values: the
// system keeps no copy, leaves the pattern as it was, holds only the N entries of IWORK that
// the factorization and the solves use, and still grows FACT and IFACT through every retry
// path (suspensions with and without restart, scaling on and off). The solutions are those of
// the copying entries bit for bit, and LAPACK's where the retries did not turn static pivoting
// on; the sanitized build checks every access to the shortened work array.
struct GrowthCase {
  int n, m;
  int64_t icntl7, icntl8, icntl15;
  int shrink;  // FACT and IFACT cut to 1/shrink of the forecast (1: as sized by the analysis)
};

struct GrowthResult {
  int64_t status = -1, solveStatus = -1, lfact = 0, lifact = 0;
  int32_t retries = 0;
  bool grew = false;
  std::vector<double> x;
  std::vector<int64_t> info;
};

GrowthResult runGrowthCase(const GrowthCase &c, const Coo &a, const std::vector<double> &b, bool inPlace) {
  std::vector<int32_t> irn = a.irn, jcn = a.jcn;
  SystemRun h;
  const int sys = LDL_SYS_BARRIER_KKT;
  h.ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
  h.ctx->factorGrowDivisor = 4;
  ma57SetCallerControls(h.ctx, sys, 1e-8, 0);
  LDL_system &s = h.ctx->ldl.sys[sys];
  s.ICNTL[6] = c.icntl7;
  s.ICNTL[7] = c.icntl8;
  s.ICNTL[14] = c.icntl15;
  GrowthResult r;
  r.x = b;
  int64_t lf = 0, lif = 0;
  int rc = runProtected(h.ctx, [&]() -> int {
    LDL_ma57Arrays &f = s.ma57;
    if (inPlace) {
      EXPECT_EQ(ma57AnalysePattern(h.ctx, sys, a.n, a.ne(), irn.data(), jcn.data()), 0);
      EXPECT_EQ(f.IRN, nullptr);
      EXPECT_EQ(f.JCN, nullptr);
      EXPECT_EQ(f.values, nullptr);
    } else {
      EXPECT_EQ(analyseAndLoad(h.ctx, sys, a), 0);
    }
    const int64_t *INFO = ldlSystemInfo(h.ctx, sys);
    lf = f.LFACT;
    lif = f.LIFACT;
    if (c.shrink > 1) {
      // a smaller workspace than the forecasts: the factorization must grow it
      lf = INFO[8] / c.shrink;
      lif = INFO[9] / c.shrink;
      freeDoubleArray(&f.FACT);
      freeFactorIndexArray(&f.IFACT);
      allocDoubleArray(h.ctx, &f.FACT, static_cast<uint64_t>(lf));
      allocFactorIndexArray(h.ctx, &f.IFACT, static_cast<uint64_t>(lif));
      f.LFACT = lf;
      f.LIFACT = lif;
    }
    r.status = inPlace ? ma57FactorValues(h.ctx, sys, a.val.data()) : ma57FactorSystem(h.ctx, sys);
    r.solveStatus = ma57SolveSystem(h.ctx, sys, 1, 1, r.x.data());
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(irn, a.irn);
  EXPECT_EQ(jcn, a.jcn);
  r.retries = s.ma57.retryCount;
  r.grew = s.ma57.LFACT > lf || s.ma57.LIFACT > lif;
  const int64_t *INFO = ldlSystemInfo(h.ctx, sys);
  r.info.assign(INFO, INFO + 40);
  return r;
}

TEST(Ma57System, AnalysisOnTheCallersPatternKeepsNoCopyAndSurvivesEveryGrowthPath) {
  const GrowthCase cases[] = {{60, 20, 1, 1, 0, 1}, {60, 20, 1, 1, 0, 3}, {60, 20, 1, 0, 0, 3},
                              {90, 40, 3, 1, 0, 4}, {90, 40, 1, 1, 1, 3}, {90, 40, 1, 0, 1, 2},
                              {150, 70, 1, 1, 0, 6}};
  unsigned seed = 5;
  for (const GrowthCase &c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " icntl7 " + std::to_string(c.icntl7) + " icntl8 " +
                 std::to_string(c.icntl8) + " scaling " + std::to_string(c.icntl15) + " shrink " +
                 std::to_string(c.shrink));
    std::mt19937 rng(seed++);
    const Coo a = ldltest::randomKkt(c.n, c.m, 0.1, rng);
    std::vector<double> b(static_cast<size_t>(a.n));
    for (int64_t i = 0; i < a.n; ++i) b[i] = 1.0 + 0.25 * static_cast<double>(i % 7);
    const GrowthResult got = runGrowthCase(c, a, b, true), copying = runGrowthCase(c, a, b, false);
    ASSERT_EQ(got.status, 0);
    ASSERT_EQ(got.solveStatus, 0);
    EXPECT_EQ(got.info, copying.info);
    EXPECT_EQ(got.x, copying.x);
    if (c.shrink > 1) {
      EXPECT_TRUE(got.grew) << "the growth path ran";
    }
    if (got.retries < 10) {
      std::vector<double> ref;
      ASSERT_EQ(ldltest::lapackSolve(a, b, &ref), 0);
      EXPECT_LT(ldltest::relativeResidual(a, got.x.data(), b.data()), 1e-10);
    }
  }
}

}  // namespace
