// Merit models, ratio, trial step, radius and penalty updates of the active-set iterations,
// checked against dense formulas written out here.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "activeset/merit_models.h"
#include "as_manual_state.h"

namespace {

using astest::State;

// Two variables, one equality and two inequalities, a dense Hessian held as one triangle.
struct Model : State {
  std::vector<double> hv{2.0, 0.5, 1.0};  // H = [2 0.5; 0.5 1]
  std::vector<int32_t> hr{0, 0, 1}, hc{0, 1, 1};
  std::vector<double> lbv{-1.0, -2.0}, ubv{1.0, 3.0};
  Model() : State(2, 1, 2, {1, 1, 1, -1, 0, 1}, {3, 3}) {
    QBX_internalProblem &ip = kc->internalProblem;
    ip.nnzHInternal = 3;
    ip.hessInternal = hv.data();
    ip.hessIndexRowsInternal = hr.data();
    ip.hessIndexColsInternal = hc.data();
    ip.xLoBndsInternal = lbv.data();
    ip.xUpBndsInternal = ubv.data();
    kc->workingHessopt = 1;
    AS_state &st = s();
    st.c[0] = 0.5;   // equality violated
    st.c[1] = -0.2;  // inequality violated
    st.c[2] = 1.0;   // inequality satisfied
    st.g[0] = 1.0;
    st.g[1] = -2.0;
    st.nuMax = 1e20;
  }
  ~Model() {
    QBX_internalProblem &ip = kc->internalProblem;
    ip.hessInternal = nullptr;
    ip.hessIndexRowsInternal = ip.hessIndexColsInternal = nullptr;
    ip.xLoBndsInternal = ip.xUpBndsInternal = nullptr;
    ip.nnzHInternal = 0;
  }
  // Dense reference of pred for d.
  double predOf(const double *d, double nu) {
    const double J[3][2] = {{1, 1}, {1, -1}, {0, 1}};
    const double *c = s().c;
    auto infeas = [&](const double *v) { return fabs(v[0]) + fmax(0.0, -v[1]) + fmax(0.0, -v[2]); };
    double l[3];
    for (int i = 0; i < 3; ++i) l[i] = c[i] + J[i][0] * d[0] + J[i][1] * d[1];
    const double q = s().g[0] * d[0] + s().g[1] * d[1] +
                     0.5 * (2 * d[0] * d[0] + 2 * 0.5 * d[0] * d[1] + 1 * d[1] * d[1]);
    return -q + nu * (infeas(c) - infeas(l));
  }
};

TEST(MeritModels, PredictedReductionMatchesTheDenseFormulaAndIsClippedOnlyOutsideCrossover) {
  struct Case {
    double d0, d1, nu;
    int keep;
  };
  const Case cases[] = {{-0.2, -0.1, 10.0, 0}, {0.3, 0.4, 1.0, 0}, {1.0, 1.0, 0.0, 0}, {1.0, 1.0, 0.0, 1},
                        {-0.25, -0.25, 100.0, 0}};
  for (const Case &k : cases) {
    Model m;
    m.s().keepWorkingSet = k.keep;
    const double d[2] = {k.d0, k.d1};
    std::vector<double> Jd(3), Hd(2);
    int sat = -1;
    ASSERT_EQ(computeStepModelDecrease(m.kc, k.nu, d, m.s().g, Jd.data(), Hd.data(), &sat), 0);
    const double ref = m.predOf(d, k.nu);
    EXPECT_NEAR(m.s().predRaw, ref, 1e-14);
    if (k.keep != 0)
      EXPECT_EQ(m.s().pred, m.s().predRaw);
    else
      EXPECT_GE(m.s().pred, 2.220446049250313e-16);
    double lin = 0, quad = 0, li = 0;
    ASSERT_EQ(computeQuadModel(m.kc, k.nu, d, m.s().g, Jd.data(), Hd.data(), &lin, &quad, &li), 0);
    EXPECT_NEAR(quad - lin, 0.5 * (2 * d[0] * d[0] + d[0] * d[1] + d[1] * d[1]), 1e-14);
    EXPECT_EQ(sat, li <= 1e-6 ? 1 : 0);
  }
}

// The clipped pred is always positive, so the SQP tests judge by the unclipped value: an
// uphill step is abandoned and a non-positive prediction gives rho -1.
TEST(MeritModels, UphillSqpStepIsAbandonedAndRatedMinusOne) {
  Model m;
  const double d[2] = {1.0, 1.0};  // g'd = -1, d'Hd/2 = 2, raises every violation with nu 10
  std::vector<double> Jd(3), Hd(2);
  int sat = 0;
  ASSERT_EQ(computeStepModelDecrease(m.kc, 10.0, d, m.s().g, Jd.data(), Hd.data(), &sat), 0);
  ASSERT_LT(m.s().predRaw, -1e-8);
  EXPECT_GT(m.s().pred, 0.0);
  EXPECT_EQ(sqpStepAbandonedAS(m.kc), 1);
  EXPECT_EQ(computeStepRatioAS(m.kc, 5.0), -1.0);
}

TEST(MeritModels, TinyReductionsCountAsFullRatioAtMostFiveTimes) {
  Model m;
  m.s().predRaw = 0.0;
  m.s().pred = 2.220446049250313e-16;
  for (int k = 0; k < 5; ++k) EXPECT_EQ(computeStepRatioAS(m.kc, 1e-16), 1.0) << k;
  EXPECT_EQ(computeStepRatioAS(m.kc, 1e-16), -1.0);  // sixth time: pred <= 0
}

TEST(MeritModels, ActualReductionAndLinearModel) {
  const double c[3] = {0.5, -0.2, 1.0}, cp[3] = {-0.1, 0.3, -0.4};
  double ared = 0, dec = 0;
  computeActualReduction(1, 3, c, cp, 3.0, 2.0, 1.5, &ared, &dec);
  EXPECT_DOUBLE_EQ(dec, (0.5 + 0.2) - (0.1 + 0.4));
  EXPECT_DOUBLE_EQ(ared, 0.5 + 3.0 * dec);
  Model m;
  m.s().c[0] = 0.0;  // |Jd| for a satisfied equality
  const double d[2] = {0.2, -0.5};
  std::vector<double> Jd(3);
  // Jd = (-0.3, 0.7, -0.5); eq |−0.3|; ineq c<0: −0.7; ineq c>0: nothing
  EXPECT_NEAR(computeLinearModel(m.kc, d, Jd.data(), 2.0), (0.2 + 1.0) + 2.0 * (0.3 - 0.7), 1e-15);
}

TEST(MeritModels, TrialStepClipsTheSegmentIntoTheBounds) {
  Model m;
  const double x[2] = {0.5, 0.0}, dCP[2] = {0.2, 0.0}, s[2] = {1.0, -5.0}, dN[2] = {0.1, 0.2}, dT[2] = {0.3, 0.4};
  double d[2];
  formTrialStep(m.kc, 2, x, dT, d, dN, 1.0, dCP, s, 0);
  EXPECT_DOUBLE_EQ(d[0], 0.5);   // upper bound 1 reached
  EXPECT_DOUBLE_EQ(d[1], -2.0);  // lower bound -2 reached
  formTrialStep(m.kc, 2, x, dT, d, dN, 0.5, dCP, s, 1);
  EXPECT_DOUBLE_EQ(d[0], 0.2);
  EXPECT_DOUBLE_EQ(d[1], 0.3);
}

TEST(MeritModels, TrustRegionUpdates) {
  struct Case {
    int accept, sqp;
    double Delta, DeltaLP, rho, d2, dInf, cauchy, alphaCP;
    double wantDelta, wantDeltaLP;
  };
  const Case cases[] = {
      // rejected, step longer than Delta: half of Delta; LP radius min(., ||d||_inf/2) but >= 0.1 old
      {0, 0, 1.0, 2.0, 0.0, 3.0, 3.0, 0.0, 1.0, 0.5, 1.5},
      // rejected tiny step: half of the step; LP radius floored at a tenth of the old one
      {0, 0, 1.0, 2.0, 0.0, 1e-3, 1e-3, 0.0, 1.0, 5e-4, 0.2},
      // accepted, rho 0.5: max(Delta, 2 ||d||)
      {1, 0, 1.0, 2.0, 0.5, 0.4, 0.4, 0.1, 1.0, 1.0, 0.48 > 0.2 ? 0.48 : 0.2},
      {1, 0, 1.0, 2.0, 0.5, 0.8, 0.8, 0.1, 1.0, 1.6, 0.96},
      // accepted, rho 0.95: max(Delta, 7 ||d||); alpha_CP < 1 keeps the LP radius from growing
      {1, 0, 1.0, 0.5, 0.95, 0.4, 0.5, 0.1, 0.5, 2.8, 0.5},
      // accepted, small rho: Delta unchanged
      {1, 0, 1.0, 2.0, 0.1, 0.4, 0.4, 0.1, 1.0, 1.0, 0.48},
      // SQP iteration: Delta = 2 ||d||
      {1, 1, 5.0, 2.0, 0.1, 0.4, 0.4, 0.1, 1.0, 0.8, 0.48},
  };
  for (const Case &k : cases) {
    Model m;
    m.s().Delta = k.Delta;
    m.s().DeltaLP = k.DeltaLP;
    m.s().sqpIter = k.sqp;
    AS_radiusUpdate u{k.accept, k.rho, k.d2, k.dInf, k.cauchy, k.alphaCP, 0.0};
    updateTrustRegion(m.kc, u);
    EXPECT_DOUBLE_EQ(m.s().Delta, k.wantDelta) << k.accept << " " << k.rho;
    EXPECT_DOUBLE_EQ(m.s().DeltaLP, k.wantDeltaLP) << k.accept << " " << k.rho;
    EXPECT_GE(m.s().DeltaLP, 0.1 * k.DeltaLP);
  }
}

TEST(MeritModels, PenaltyUpdateRules) {
  {  // request at the cap stays at 1e20
    Model m;
    m.s().nu = 1e20;
    m.s().penaltyIncrease = 1;
    EXPECT_EQ(updatePenaltyParameter(m.kc), 1);
    EXPECT_EQ(m.s().nu, 1e20);
    EXPECT_EQ(m.s().penaltyIncrease, 0);
  }
  {  // request: tenfold
    Model m;
    m.s().nu = 3.0;
    m.s().penaltyIncrease = 1;
    m.s().lastStepAccepted = 1;
    m.s().feasible = 0;
    EXPECT_EQ(updatePenaltyParameter(m.kc), 1);
    EXPECT_DOUBLE_EQ(m.s().nu, 30.0);
  }
  {  // calm at a feasible point: decrease to 1.2 (1e-8 + required)
    Model m;
    m.s().nu = 1000.0;
    m.s().nuRequired = 2.0;
    m.s().calmIters = 5;
    m.s().lastStepAccepted = 1;
    m.s().feasible = 1;
    EXPECT_EQ(updatePenaltyParameter(m.kc), 1);
    EXPECT_DOUBLE_EQ(m.s().nu, 1.2 * (1e-8 + 2.0));
    EXPECT_EQ(m.s().penaltyDecreases, 1);
    EXPECT_EQ(m.s().calmIters, 0);
  }
  {  // calm at an infeasible point: nothing, and the calm count starts over
    Model m;
    m.s().nu = 1000.0;
    m.s().calmIters = 7;
    m.s().lastStepAccepted = 1;
    m.s().feasible = 0;
    EXPECT_EQ(updatePenaltyParameter(m.kc), 0);
    EXPECT_EQ(m.s().nu, 1000.0);
    EXPECT_EQ(m.s().calmIters, 0);
  }
}

TEST(MeritModels, AcceptingATrialPointMovesTheIterateAndCountsCalmSteps) {
  Model m;
  AS_state &s = m.s();
  s.xTrial[0] = 3.0;
  s.xTrial[1] = 4.0;
  for (int i = 0; i < 3; ++i) s.cTrial[i] = i + 1.0;
  s.fTrial = -7.0;
  s.nu = s.nuStart = 500.0;
  s.nuRequired = 1.0;
  s.calmIters = 2;
  s.sqpIter = 1;
  s.dTrial[0] = 1.0;
  s.dTrial[1] = 0.0;
  const double soc[2] = {0.0, 2.0};
  acceptTrialPointAS(m.kc, soc);
  EXPECT_EQ(s.x[0], 3.0);
  EXPECT_EQ(s.c[2], 3.0);
  EXPECT_EQ(s.f, -7.0);
  EXPECT_DOUBLE_EQ(s.xNorm, 5.0);
  EXPECT_EQ(s.calmIters, 3);
  EXPECT_DOUBLE_EQ(s.stepNorm, sqrt(5.0));
  EXPECT_EQ(s.dNormInf, 2.0);
  EXPECT_EQ(s.lastAcceptedKind, 2);
  EXPECT_EQ(s.lastStepAccepted, 1);
}

TEST(MeritModels, RadiiResetWidthAndQuasiNewtonRescale) {
  Model m;
  m.kc->delta = 2.0;
  resetTrustRegionRadii(m.kc);
  EXPECT_DOUBLE_EQ(m.s().Delta, sqrt(2.0) * 2.0);
  EXPECT_EQ(m.s().intRadius, 2.0);
  EXPECT_DOUBLE_EQ(m.s().DeltaLP, 0.8 * 2.0);
  EXPECT_DOUBLE_EQ(computePLAWidth(m.kc, 3, 2.0), 1.5);
  double packed[3] = {4.0, -8.0, 1.0};
  m.kc->workingHessopt = 2;
  EXPECT_EQ(rescaleQuasiNewtonAS(m.kc, 2, packed, 4.0), 1);  // t = 2, b = 8
  EXPECT_DOUBLE_EQ(packed[1], -2.0);
  EXPECT_EQ(rescaleQuasiNewtonAS(m.kc, 2, packed, 4.0), 0);  // b = t now
  m.kc->workingHessopt = 1;
  packed[1] = -8.0;
  EXPECT_EQ(rescaleQuasiNewtonAS(m.kc, 2, packed, 4.0), 0);
}

// MISQP: the infinity norm replaces the Euclidean one and the integer radius follows the largest
// integer step, floored and at least 1 after an accepted step.
TEST(MeritModels, MisqpIntegerRadius) {
  struct Case {
    int accept;
    double rho, intRadius, maxInt, wantDelta, wantInt;
  };
  const Case cases[] = {{0, 0.0, 5.0, 3.0, 1.0, 1.0},  {0, 0.0, 5.0, 20.0, 1.0, 2.0},
                        {1, 0.95, 2.0, 1.0, 28.0, 7.0}, {1, 0.5, 2.0, 3.0, 10.0, 6.0},
                        {1, 0.1, 0.4, 3.0, 10.0, 1.0}};
  for (const Case &k : cases) {
    Model m;
    m.s().misqpMode = 1;
    m.s().sqpIter = 1;  // MISQP keeps the ratio rule in SQP iterations
    m.s().Delta = 10.0;
    m.s().DeltaLP = 1.0;
    m.s().intRadius = k.intRadius;
    AS_radiusUpdate u{k.accept, k.rho, 100.0, 4.0, 0.0, 1.0, k.maxInt};
    updateTrustRegion(m.kc, u);
    EXPECT_EQ(m.s().Delta, k.accept == 0 ? 2.0 : k.wantDelta) << k.rho;
    EXPECT_EQ(m.s().intRadius, k.wantInt) << k.rho << " " << k.maxInt;
  }
}

}  // namespace
