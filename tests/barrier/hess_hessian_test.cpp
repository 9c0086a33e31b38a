// The Hessian at the barrier iterate on Hock-Schittkowski models: the exact Hessian against the
// model's own second derivatives, constant Hessians of QPs, undefined entries, the objective
// weight and the slack diagonal.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "barrier/barrier_hessian.h"
#include "hess_fixture.h"

namespace {

using hesstest::ModelFixture;

// hessInternal expanded to a dense symmetric matrix (no presolve and no scaling: internal
// variables are the host's).
std::vector<double> denseInternal(QBX_context *kc) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const int n = ip.nInternal;
  std::vector<double> H(static_cast<size_t>(n * n), 0.0);
  for (int r = 0; r < n; ++r)
    for (int64_t t = ip.hessRowStartInternal[r]; t < ip.hessRowStartInternal[r + 1]; ++t) {
      const int c = ip.hessIndexColsInternal[t];
      H[r * n + c] += ip.hessInternal[t];
      if (r != c) H[c * n + r] += ip.hessInternal[t];
    }
  return H;
}

void expectNear(const std::vector<double> &got, const std::vector<double> &want, double rel) {
  ASSERT_EQ(got.size(), want.size());
  double scale = 1.0;
  for (double w : want) scale = fmax(scale, fabs(w));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], rel * scale) << i;
}

// Zero row multipliers, so that the Hessian is the objective's whatever the multiplier mapping.
void zeroRowMultipliers(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  for (int r = 0; r < b.nDual; ++r) b.barLambda[r] = 0.0;
  for (int i = 0; i < ip.mInternal + ip.nInternal; ++i) ip.lambdaInternal[i] = 0.0;
}

int evalHessian(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  return runProtected(kc, [&] {
    return evalBarrierHessian(kc, EVALH, b.barX, b.barLambda, kc->internalProblem.hessInternal, b.slackHessDiag);
  });
}

TEST(BarrierHessian, ExactHessianMatchesTheModelAndSlackDiagonalFollowsPairs) {
  ModelFixture f("HS71");
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  zeroRowMultipliers(kc);
  ASSERT_EQ(b.nIneqRows, 1);
  ASSERT_GE(b.nBoundRows, 3);
  // Bound multipliers: positive, zero and negative; the inequality row's is zero.
  const int B = b.nBoundRows, V = b.nBarVars, I = b.nIneqRows, K = kc->soConeData.nConeEntries;
  for (int k = 0; k < B; ++k) b.barLambda[b.nDual - B + k] = (k % 3 == 0) ? 0.5 + k : (k % 3 == 1 ? 0.0 : -2.0);
  ASSERT_EQ(evalHessian(kc), 0);
  EXPECT_EQ(kc->numHEvals, 1);
  std::vector<double> x(b.barX, b.barX + f.n());
  expectNear(denseInternal(kc), hesstest::denseHessian(f.prob, x.data(), 1.0, {}), 1e-13);
  for (int k = 0; k < b.nSlacks; ++k) {
    const double s = k < I ? b.barX[V + k] : b.barX[V + I + K + (k - I)];
    const double l = k < I ? b.barLambda[b.nEqRows + k] : b.barLambda[b.nDual - B + (k - I)];
    const double diag = l * s > 0.0 ? l * s : 0x1p-52;
    const double inv = l > 0.0 ? s / l : s * 0x1p52;
    EXPECT_EQ(b.slackHessDiag[k], diag) << k;
    EXPECT_EQ(b.slackHessDiagInv[k], inv) << k;
  }
}

TEST(BarrierHessian, QpMakesOneHessianRequestPerSolve) {
  ModelFixture f("HS21");
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  ip.isQP = 1;
  zeroRowMultipliers(kc);
  const std::vector<double> H = hesstest::denseHessian(f.prob, b.barX, 1.0, {});
  for (int round = 0; round < 3; ++round) {
    b.barX[0] += 0.5;  // a new point: a quadratic's Hessian does not change
    for (int64_t t = 0; t < ip.nnzHInternal && ip.hessInternal; ++t) ip.hessInternal[t] = -99.0;
    ASSERT_EQ(evalHessian(kc), 0);
    EXPECT_EQ(kc->numHEvals, 1) << round;
    expectNear(denseInternal(kc), H, 1e-15);
  }
  // With the objective weighted by the penalty formulation the rebuilt values carry the weight.
  b.penaltyActive = 1;
  b.objectiveWeight = 3.0;
  ASSERT_EQ(evalHessian(kc), 0);
  std::vector<double> H3 = H;
  for (double &h : H3) h *= 3.0;
  expectNear(denseInternal(kc), H3, 1e-15);
  b.penaltyActive = 0;
  // In the feasibility phase the objective is switched off: no request, every value 0.
  b.feasPhaseActive = 1;
  ASSERT_EQ(evalHessian(kc), 0);
  EXPECT_EQ(kc->numHEvals, 1);
  for (int64_t t = 0; t < ip.nnzHInternal; ++t) EXPECT_EQ(ip.hessInternal[t], 0.0);
}

TEST(BarrierHessian, QpFirstEvaluatedWithoutTheObjectiveIsEvaluatedAgainWithIt) {
  ModelFixture f("HS21");
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  kc->internalProblem.isQP = 1;
  zeroRowMultipliers(kc);
  b.feasPhaseActive = 1;
  kc->hessian_no_f = 1;
  ASSERT_EQ(runProtected(kc, [&] {
              return evalBarrierHessian(kc, EVALH_NO_F, b.barX, b.barLambda, nullptr, b.slackHessDiag);
            }),
            0);
  EXPECT_EQ(kc->numHEvals, 1);
  // Back in the optimality phase the objective's Hessian must be there.
  b.feasPhaseActive = 0;
  ASSERT_EQ(evalHessian(kc), 0);
  EXPECT_EQ(kc->numHEvals, 2);
  expectNear(denseInternal(kc), hesstest::denseHessian(f.prob, b.barX, 1.0, {}), 1e-15);
  ASSERT_EQ(evalHessian(kc), 0);
  EXPECT_EQ(kc->numHEvals, 2);
}

TEST(BarrierHessian, LinearProgramAndProductOptionsMakeNoRequest) {
  for (int hessopt : {1, 4, 5}) {
    ModelFixture f("HS21");
    QBX_context *kc = f.kc;
    kc->workingHessopt = hessopt;
    if (hessopt == 1) kc->internalProblem.isLP = 1;
    zeroRowMultipliers(kc);
    ASSERT_EQ(evalHessian(kc), 0);
    EXPECT_EQ(kc->numHEvals, 0) << hessopt;
    EXPECT_EQ(kc->solveState, EVALH);
    // The slack diagonal is still formed.
    BAR_iterate &b = kc->barIterate;
    for (int k = 0; k < b.nSlacks; ++k) EXPECT_EQ(b.slackHessDiag[k], 0x1p-52);
  }
}

TEST(BarrierHessian, UndefinedEntryIsZeroedAndReportedFromOutlevFour) {
  for (int outlev : {3, 4}) {
    ModelFixture f("HS71");
    QBX_context *kc = f.kc;
    kc->outlev = outlev;
    zeroRowMultipliers(kc);
    const long k = 2;
    f.faults.nanHessEntry = k;
    ASSERT_EQ(evalHessian(kc), 0);
    // The merged structure may order entries differently from the model's routine.
    const int row = f.prob.hessRows[k], col = f.prob.hessCols[k];
    long merged = -1;
    for (long t = 0; t < kc->nnzH; ++t)
      if (kc->hessIndexRows[t] == row && kc->hessIndexCols[t] == col) merged = t;
    ASSERT_GE(merged, 0);
    EXPECT_EQ(kc->hessValues[merged], 0.0);
    char text[400];
    snprintf(text, sizeof text,
             "\nWARNING: Hessian element hess[%ld] corresponding to\n"
             "       Row Index    %8d, Column Index  %8d,\n"
             "       is undefined at the current point.\n"
             "       Setting this Hessian component to 0.\n",
             merged, row, col);
    EXPECT_EQ(f.out.find(text) != std::string::npos, outlev >= 4) << f.out;
    // Every other entry is the model's.
    std::vector<double> want = hesstest::denseHessian(f.prob, kc->barIterate.barX, 1.0, {});
    want[row * f.n() + col] = 0.0;
    want[col * f.n() + row] = 0.0;
    expectNear(denseInternal(kc), want, 1e-13);
  }
}

TEST(BarrierHessian, FailedHostHessianEndsTheCall) {
  ModelFixture f("HS71");
  QBX_context *kc = f.kc;
  zeroRowMultipliers(kc);
  f.faults.failHessian = true;
  BAR_iterate &b = kc->barIterate;
  int rc = -1;
  ASSERT_EQ(runProtected(kc, [&] {
              rc = evalBarrierHessian(kc, EVALH, b.barX, b.barLambda, kc->internalProblem.hessInternal,
                                      b.slackHessDiag);
              return 0;
            }),
            0);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(kc->returnCode, -502);
  EXPECT_EQ(kc->solveState, 5);
  EXPECT_EQ(kc->hostHessianHeld, 0);
}

TEST(BarrierHessian, QuasiNewtonStartsFromTheIdentity) {
  ModelFixture f("HS71");  // 4 variables: the packed triangle has 10 entries, as the structure
  QBX_context *kc = f.kc;
  QBX_internalProblem &ip = kc->internalProblem;
  ASSERT_EQ(ip.nnzHInternal, 10);
  kc->workingHessopt = 2;
  kc->barIterate.iterationCount = 0;
  ASSERT_EQ(runProtected(kc, [&] {
              if (ip.hessInternal == nullptr) allocDoubleArray(kc, &ip.hessInternal, 10);
              return 0;
            }),
            0);
  for (int t = 0; t < 10; ++t) ip.hessInternal[t] = 5.0;
  ASSERT_EQ(evalHessian(kc), 0);
  EXPECT_EQ(kc->numHEvals, 0);
  // rows packed: (0,0) (0,1) (0,2) (0,3) (1,1) (1,2) (1,3) (2,2) (2,3) (3,3)
  const double want[10] = {1, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  for (int t = 0; t < 10; ++t) EXPECT_EQ(ip.hessInternal[t], want[t]) << t;
}

}  // namespace
