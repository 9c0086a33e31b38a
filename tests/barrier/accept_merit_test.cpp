// Merit function on hand-built iterates: the model reduction and the penalty choice, the actual
// reduction, the ratio with its tiny-reduction allowance per run, the flexible penalty update
// and the two-pass trial merit; expected values are worked out by hand from the merit
// phi = f_mu + nu ||c||_2 and its quadratic model.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include "accept_fixture.h"
#include "barrier/merit.h"

using accepttest::Iterate;

namespace {

const double EPS = DBL_EPSILON;

// Two variables, one equality row (so there is a dual part), residual norm conNorm.
struct TwoVars : Iterate {
  TwoVars(double g0, double g1, double d0, double d1, double hd0, double hd1) : Iterate(2, 1, 0, 0) {
    barGrad = {g0, g1};
    stepD = {d0, d1};
    hessD = {hd0, hd1};
    b().barGrad = barGrad.data();
    b().stepD = stepD.data();
    b().hessD = hessD.data();
    b().directStepAccepted = 1;
  }
};

TEST(MeritModel, DirectStepPredictionAndPenaltyTable) {
  struct Case {
    const char *what;
    double g[2], d[2], hd[2];
    double alpha, conNorm, nu, guess;
    int stepsThisIter, flex;
    double low;        // meritPenaltyLow on entry
    double pred, nuPlus, slope, high;  // expected (high: flexible rule only)
  } cases[] = {
      // d.Hd = -2 < 0: only the linear term; g.d = -3; first step of the iteration takes
      // max(guess, nu_t) with nu_t = -1.5 * 1.5 / 1 < 0.
      {"negative curvature", {1, -2}, {-1, 1}, {2, 0}, 0.5, 2.0, 5.0, 0.1, 0, 0, 0.0,
       0.1 * 1.0 + 1.5, 0.1, -3.0 - 0.1 * 2.0, 0},
      // g.d = 1 >= eps, d.Hd = 4: qpred = -1 - min(2, 1000) = -3; vpred = 2; nu_t = 2.25;
      // a later step of the iteration takes max(nu, nu_t).
      {"ascent, later step", {1, 0}, {1, 0}, {4, 0}, 1.0, 2.0, 1.0, 0.0, 1, 0, 0.0, 2.25 * 2 - 3, 2.25,
       1.0 - 2.25 * 2.0, 0},
      // g.d = -1 < eps: qpred = 1 - min(2, max(0, 1000 nu vpred / 1.5 + 1)) = 1 - 2 = -1 with
      // nu = 1, vpred = 0.5; nu_t = 3; pred = 3 * 0.5 - 1.
      {"descent capped", {-1, 0}, {1, 0}, {4, 0}, 1.0, 0.5, 1.0, 0.0, 1, 0, 0.0, 0.5, 3.0, -1.0 - 3.0 * 0.5, 0},
      // Flexible rule: high = max(low, nu_t) = 6 drives pred; nu+ = max(nu, nu_t) = 2.25.
      {"flexible high penalty", {1, 0}, {1, 0}, {4, 0}, 1.0, 2.0, 1.0, 0.0, 1, 1, 6.0, 6.0 * 2 - 3, 2.25,
       1.0 - 2.25 * 2.0, 6.0},
  };
  for (const Case &c : cases) {
    TwoVars t(c.g[0], c.g[1], c.d[0], c.d[1], c.hd[0], c.hd[1]);
    BAR_iterate &b = t.b();
    t.ctx->workingPenaltyrule = c.flex ? 2 : 1;
    b.stepScale = c.alpha;
    b.conNorm = c.conNorm;
    b.meritPenalty = c.nu;
    b.meritPenaltyGuess = c.guess;
    b.stepsThisIter = c.stepsThisIter;
    b.meritPenaltyLow = c.low;
    computeModelReduction(t.ctx);
    EXPECT_NEAR(b.predReduction, c.pred, 1e-14) << c.what;
    EXPECT_NEAR(b.meritPenaltyTrial, c.nuPlus, 1e-14) << c.what;
    EXPECT_NEAR(b.meritSlope, c.slope, 1e-14) << c.what;
    EXPECT_EQ(b.meritStepUsable, 1) << c.what;
    if (c.flex) EXPECT_NEAR(b.meritPenaltyHigh, c.high, 1e-14) << c.what;
    else EXPECT_NEAR(b.meritPenaltyLow, c.nuPlus, 1e-14) << c.what;  // single rule keeps the chosen nu
  }
}

TEST(MeritModel, StepsThatCannotBeAcceptedAreFlagged) {
  {  // CG step whose normal step makes no constraint progress, objective model increases
    TwoVars t(1, 0, 1, 0, 2, 0);
    t.b().directStepAccepted = 0;
    t.b().cgNormalConReduction = 0.0;
    t.b().meritPenalty = 3.0;
    computeModelReduction(t.ctx);
    EXPECT_NEAR(t.b().predReduction, -1.0 - 1.0, 1e-15);  // -g.d - 0.5 d.Hd, kept negative
    EXPECT_DOUBLE_EQ(t.b().meritPenaltyTrial, 3.0);
    EXPECT_EQ(t.b().meritStepUsable, 0);
  }
  {  // Direct step after corrector steps that would need a penalty of 1e10 or more
    TwoVars t(1, 0, 1, 0, 4, 0);
    t.b().conNorm = 1e-12;
    t.b().directCorrectorCount = 1;
    t.b().stepsThisIter = 1;
    computeModelReduction(t.ctx);
    EXPECT_EQ(t.b().meritStepUsable, 0);
  }
  {  // a watchdog point being judged leaves the model alone
    TwoVars t(1, 0, 1, 0, 4, 0);
    t.b().watchdogState = 2;
    t.b().predReduction = 7.0;
    computeModelReduction(t.ctx);
    EXPECT_DOUBLE_EQ(t.b().predReduction, 7.0);
  }
}

TEST(MeritModel, UnconstrainedPredictionKeepsItsSignAtLeastEpsilon) {
  struct Case {
    double g, pred;
  } cases[] = {{-1e-17, EPS}, {0.0, -EPS}, {-0.5, 0.5}, {2.0, -2.0}};
  for (const Case &c : cases) {
    Iterate t(1, 0, 0, 0);
    t.barGrad[0] = c.g;
    t.stepD[0] = 1.0;
    computeModelReduction(t.ctx);  // CG step, no curvature: qpred = -g.d
    EXPECT_DOUBLE_EQ(t.b().predReduction, c.pred);
    EXPECT_DOUBLE_EQ(t.b().meritPenaltyTrial, 0.0);
  }
}

// Current point: f_mu = 10, ||c|| = 2; trial: f_mu = 9, residual (0.6, 0.8).
struct Reduction : Iterate {
  Reduction() : Iterate(1, 2, 0, 0) {
    BAR_iterate &bi = b();
    bi.barrierObjValue = 10.0;
    bi.conNorm = 2.0;
    bi.barrierObjValueTrial = 9.0;
    barResidTrial = {0.6, 0.8};
    bi.barResidTrial = barResidTrial.data();
    bi.predReduction = 1.0;
    bi.feasError = 1.0;  // far from feasible: no penalty raise
    bi.startFeasError = 1.0;
  }
};

TEST(MeritReduction, ActualReductionUnderBothRules) {
  {
    Reduction t;
    t.b().meritPenaltyTrial = 3.0;
    computeActualReduction(t.ctx);
    EXPECT_DOUBLE_EQ(t.b().conNormTrial, 1.0);
    EXPECT_DOUBLE_EQ(t.b().meritValue, 16.0);
    EXPECT_DOUBLE_EQ(t.b().meritValueTrial, 12.0);
    EXPECT_DOUBLE_EQ(t.b().actualReduction, 4.0);
  }
  {  // single rule: a negative ared is measured with the larger current penalty when that helps
    Reduction t;
    t.b().barrierObjValueTrial = 12.0;  // objReduction -2, conReduction 1
    t.b().meritPenaltyTrial = 1.0;
    t.b().meritPenalty = 5.0;
    computeActualReduction(t.ctx);
    EXPECT_DOUBLE_EQ(t.b().actualReduction, -2.0 + 5.0);
    EXPECT_DOUBLE_EQ(t.b().meritPenaltyTrial, 5.0);
  }
  {  // flexible rule: low and high penalties, ared = max(ared, low)
    Reduction t;
    t.ctx->workingPenaltyrule = 2;
    t.b().barrierObjValueTrial = 12.0;
    t.b().meritPenaltyTrial = 1.0;
    t.b().meritPenaltyLow = 0.5;
    t.b().meritPenaltyHigh = 4.0;
    t.b().feasError = 0.0;  // no rescue
    computeActualReduction(t.ctx);
    EXPECT_DOUBLE_EQ(t.b().actualReductionLow, -2.0 + 0.5);
    EXPECT_DOUBLE_EQ(t.b().actualReductionHigh, -2.0 + 4.0);
    EXPECT_DOUBLE_EQ(t.b().actualReductionSingle, -1.0);
    EXPECT_DOUBLE_EQ(t.b().actualReduction, -1.0);
  }
}

TEST(MeritRatio, TinyReductionsCountAsOneFiveTimesPerRun) {
  Iterate t(1, 0, 0, 0);
  BAR_iterate &b = t.b();
  b.predReduction = 1e-16;
  b.actualReduction = -1e-16;
  for (int k = 0; k < 5; ++k) {
    computeReductionRatio(t.ctx);
    EXPECT_DOUBLE_EQ(b.reductionRatio, 1.0) << k;
  }
  computeReductionRatio(t.ctx);
  EXPECT_DOUBLE_EQ(b.reductionRatio, -1.0);  // ared / pred from the sixth time on
  // A new run has its own five.
  beginMeritRun(t.ctx);
  computeReductionRatio(t.ctx);
  EXPECT_DOUBLE_EQ(b.reductionRatio, 1.0);
  EXPECT_EQ(b.tinyReductionCount, 1);
  // Ordinary ratios; a non-positive pred gives 0.
  b.predReduction = 4.0;
  b.actualReduction = 1.0;
  computeReductionRatio(t.ctx);
  EXPECT_DOUBLE_EQ(b.reductionRatio, 0.25);
  b.predReduction = -1.0;
  computeReductionRatio(t.ctx);
  EXPECT_DOUBLE_EQ(b.reductionRatio, 0.0);
  // The restored watchdog point judged at step scale 0 is taken.
  b.watchdogRestored = 1;
  b.stepScale = 0.0;
  computeReductionRatio(t.ctx);
  EXPECT_DOUBLE_EQ(b.reductionRatio, 1.0);
}

TEST(MeritRatio, FlexibleUpdateMovesTheLowerPenaltyAFifthOfTheLogDistance) {
  Iterate t(1, 1, 0, 0);
  BAR_iterate &b = t.b();
  b.predReduction = 1.0;
  b.objReduction = -1.0;
  b.conReduction = 0.1;
  b.meritPenaltyTrial = 100.0;
  b.meritPenaltyLow = 1.0;
  b.reductionRatioSingle = 0.5;
  b.reductionRatioLow = 0.0;
  b.reductionRatioHigh = 0.7;
  b.actualReductionHigh = 0.7;
  updateFlexPenalty(t.ctx);
  const double h = (1e-8 * 1.0 + 1.0) / 0.1;  // candidate penalty that makes ared = 1e-8 pred
  EXPECT_DOUBLE_EQ(b.flexPenaltyCandidate, h);
  EXPECT_NEAR(b.meritPenaltyLow, pow(2.7182812, 0.2 * log(h)), 1e-14);
  EXPECT_DOUBLE_EQ(b.reductionRatio, 0.7);
  // The low penalty never exceeds nu+ and rises at least 1e-4.
  b.meritPenaltyTrial = 1.2;
  b.meritPenaltyLow = 1.0;
  updateFlexPenalty(t.ctx);
  EXPECT_NEAR(b.meritPenaltyLow, pow(2.7182812, 0.2 * log(1.2)), 1e-14);  // candidate capped at nu+ = 1.2
  b.meritPenaltyLow = 1.0;
  b.meritPenaltyTrial = 1.00000001;  // candidate barely above the low penalty
  updateFlexPenalty(t.ctx);
  EXPECT_DOUBLE_EQ(b.meritPenaltyLow, 1.00000001);
}

// Steps that only the lower penalty accepts while the infeasibility grows fourfold each time
// (the CG path of HS39 from its start: the objective falls by about 1 a step, ||c|| goes
// 3, 12, 48, ...). Each step alone is far from a 1000-fold increase, so only the sum of the
// increases over the run of such steps can trigger the raise; it must once that sum exceeds 1000
// times the norm the run started from (3 -> 3072 at the fifth step), and not earlier.
TEST(MeritRatio, InfeasibilityGrowingOverAcceptedLowPenaltyStepsRaisesTheLowPenalty) {
  Iterate t(1, 1, 0, 0);
  BAR_iterate &b = t.b();
  t.ctx->workingPenaltyrule = 2;
  beginMeritRun(t.ctx);
  const double nuPlus = 10.0, low0 = 1e-5, pred = 1.0, objRed = 1.0;
  b.meritPenaltyLow = low0;
  double c = 3.0;
  for (int step = 1; step <= 5; ++step) {
    const double cTrial = 4.0 * c;
    b.conNorm = c;
    b.feasError = c;
    b.predReduction = pred;
    b.objReduction = objRed;
    b.conReduction = c - cTrial;
    b.meritPenaltyTrial = nuPlus;
    b.actualReductionSingle = objRed + nuPlus * b.conReduction;
    b.actualReductionHigh = b.actualReductionSingle;
    b.actualReductionLow = objRed + b.meritPenaltyLow * b.conReduction;
    ASSERT_GT(b.actualReductionLow, 1e-8 * pred) << step;  // accepted by the lower penalty alone
    b.actualReduction = b.actualReductionLow;
    computeReductionRatio(t.ctx);
    if (step < 5) {
      EXPECT_EQ(b.meritPenaltyLow, low0) << step;
      EXPECT_GT(b.reductionRatio, 1e-8) << step;
    } else {
      // nu_c = (1e-8 pred - objReduction) / conReduction makes this step's ared 1e-8 pred.
      const double nuC = (1e-8 * pred - objRed) / b.conReduction;
      EXPECT_DOUBLE_EQ(b.meritPenaltyLow, nuC);
      EXPECT_DOUBLE_EQ(b.reductionRatio, 1e-8);
      EXPECT_EQ(b.flexNegReductionCount, 0);
    }
    c = cTrial;
  }
}

// One inequality row (lower bound 0) whose trial slack 3 lies above its distance 1; the current
// point has f_mu equal to the trial's and no residual, so the first pass (no lowering) gives a
// negative ared and the second pass lowers the slack.
struct TwoPass : Iterate {
  TwoPass() : Iterate(1, 0, 1, 0) {
    BAR_iterate &bi = b();
    genRowLo[0] = 0.0;
    rowGap[0] = 1.0;
    barX[1] = 1.0;
    barXTrial[1] = 3.0;
    barResidTrial[0] = -2.0;
    barResidTrialSaved[0] = -2.0;
    bi.barrierMu = 0.1;
    bi.meritPenalty = 1.0;
    bi.meritPenaltyTrial = 1.0;
    bi.barrierObjValue = 4.0;
    bi.barrierObjValueTrial = 4.0;
    bi.conNorm = 0.0;
    bi.predReduction = 1.0;
    bi.feasError = 1.0;
    bi.startFeasError = 1.0;
  }
};

TEST(MeritTrial, SecondPassLowersSlacksUnlessTheModelIsAnLpOrQp) {
  {
    TwoPass t;
    evalTrialMerit(t.ctx);
    EXPECT_DOUBLE_EQ(t.barXTrial[1], 1.0);
    EXPECT_DOUBLE_EQ(t.b().conNormTrial, 0.0);
    EXPECT_NEAR(t.b().barrierObjValueTrial, 4.0 + 0.1 * log(3.0), 1e-15);
    EXPECT_NEAR(t.b().actualReduction, -0.1 * log(3.0), 1e-15);
  }
  {
    TwoPass t;
    t.ctx->internalProblem.isLP = 1;
    evalTrialMerit(t.ctx);
    EXPECT_DOUBLE_EQ(t.barXTrial[1], 3.0);
    EXPECT_DOUBLE_EQ(t.b().conNormTrial, 2.0);
    EXPECT_DOUBLE_EQ(t.b().actualReduction, -2.0);
    t.ctx->internalProblem.isLP = 0;
  }
}

}  // namespace
