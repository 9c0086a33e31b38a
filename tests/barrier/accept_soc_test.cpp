// Second-order correction of a Direct step: the corrected step solves the factored KKT system of
// the step with the residual and dual infeasibility seen at the trial point; checked against a
// dense LAPACK solve of the full primal-dual matrix built from the problem data.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "barrier/accept_step.h"
#include "barrier/kkt_fixture.h"

using namespace kkttest;

namespace {

TEST(SecondOrderCorrection, DirectCorrectionSolvesTheFactoredSystem) {
  QBX_context *ctx = QBX_new();
  const Problem p = smallProblem();
  LayoutStore st;
  install(ctx, p, st);
  const int nF = p.nFull(), mF = p.mFull(), N = nF + mF;
  BAR_linsysState &ls = ctx->barLinsys;
  ctx->workingLinsolver = BAR_LINSOLVER_MA57;
  ls.sys[BAR_SYS_KKT].solverCode = BAR_LINSOLVER_MA57;
  ls.sys[BAR_SYS_KKT].formKind = 0;

  // Step data at a trial point: a short step (so that the correction is more than twice as long
  // and is dropped, leaving the raw correction in place), gradient, H d, trial multipliers and
  // trial residual.
  std::vector<double> grad(nF), hd(nF), stepD(nF, 1e-4), stepDL(mF, 0.0), stepDAlt(nF), stepDLAlt(mF);
  std::vector<double> lamT(mF), residT(mF), kktWork(4 * (size_t)N), primalWork(6 * (size_t)nF);
  std::vector<int32_t> fixedIdx(1, 0);
  for (int i = 0; i < nF; ++i) {
    grad[i] = 0.3 - 0.1 * i;
    hd[i] = 0.05 * ((i * 5) % 3);
  }
  for (int r = 0; r < mF; ++r) {
    lamT[r] = 0.2 + 0.15 * ((r * 3) % 4);
    residT[r] = 0.4 - 0.12 * r;
  }
  BAR_iterate &b = ctx->barIterate;
  b.barGrad = grad.data();
  b.hessD = hd.data();
  b.stepD = stepD.data();
  b.stepDL = stepDL.data();
  b.stepDAlt = stepDAlt.data();
  b.stepDLAlt = stepDLAlt.data();
  b.barLambdaTrial = lamT.data();
  b.barResidTrial = residT.data();
  b.kktWork = kktWork.data();
  b.primalWork = primalWork.data();
  b.fixedVarIdx = fixedIdx.data();
  b.directStepAccepted = 1;

  const int rc = runProtected(ctx, [&]() {
    barrierKKTalloc(ctx);
    barrierKKTanalyze(ctx);
    barrierKKTform(ctx, 1);
    barrierKKTfactor(ctx, barrierKKTexpectedNegEig(ctx));
    computeSecondOrderCorrection(ctx);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(b.socFailed, 1);

  // Oracle: J^T lambda from the problem data, then the dense solve of
  // K (dx, -dlambda) = -(g + H d - J^T lambda, r).
  std::vector<double> jtl(nF, 0.0);
  for (size_t t = 0; t < p.aRow.size(); ++t) jtl[p.aCol[t]] += p.aVal[t] * lamT[p.aRow[t]];
  const int boundRow0 = p.mE + p.mI + p.msoc();
  for (int j = 0; j < p.mB(); ++j) jtl[p.bVar[j]] += p.bSign[j] * lamT[boundRow0 + j];
  for (int o = 0; o < p.mI + p.mB(); ++o) jtl[p.slackPos(o)] += -p.slack[o] * lamT[p.slackRow(o)];
  std::vector<double> rhs(N);
  for (int i = 0; i < nF; ++i) rhs[i] = -(grad[i] + hd[i] - jtl[i]);
  for (int r = 0; r < mF; ++r) rhs[nF + r] = -residT[r];
  const std::vector<double> ref = denseSolve(denseFull(p, 0.0), rhs);
  double sq = 0.0;
  for (int i = 0; i < nF; ++i) {
    EXPECT_NEAR(stepDAlt[i], ref[i], 1e-10) << i;
    sq += ref[i] * ref[i];
  }
  for (int r = 0; r < mF; ++r) EXPECT_NEAR(stepDLAlt[r], -ref[nF + r], 1e-10) << r;
  ASSERT_GT(sqrt(sq), 2.0 * 1e-4 * sqrt((double)nF));  // the reason it was dropped

  runProtected(ctx, [&]() {
    barrierKKTfree(ctx);
    return 0;
  });
  b.barGrad = b.hessD = b.stepD = b.stepDL = b.stepDAlt = b.stepDLAlt = nullptr;
  b.barLambdaTrial = b.barResidTrial = b.kktWork = b.primalWork = nullptr;
  b.fixedVarIdx = nullptr;
  uninstall(ctx);
  QBX_free(&ctx);
}

}  // namespace
