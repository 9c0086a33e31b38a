// The caller protocol on the systems held in the context: sizing, the growth loop with its
// retry rules, and the switch from no pivoting to threshold pivoting.
#include <random>
#include <vector>

#include "context/protocol.h"
#include "gtest/gtest.h"
#include "sparse_ldl/ma57_harness.h"
#include "sparse_ldl/ldl_storage.h"

namespace {

using ldltest::Coo;

struct SystemRun {
  QBX_context *ctx = QBX_new();
  SystemRun() { ctx->outlev = 0; }
  ~SystemRun() { QBX_free(&ctx); }
};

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
