// Control flow of the step acceptance on a one-variable unconstrained model whose evaluation is
// a test routine installed through the acceptance's table of evaluation routines: the full step,
// halving against cubic interpolation (oracle: the analytic minimiser along the step), the trial
// budget, the watchdog, stagnation acceptance, the weak Wolfe search, evaluation failure, the
// trial point's slack rule and the second-order-correction decision.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "accept_fixture.h"
#include "barrier/accept_step.h"
#include "barrier/merit.h"

using accepttest::Iterate;

namespace {

// f(x) = x^2 + bump where x < bumpBelow (a wall the model does not know about), or a fixed
// value when override is set; every evaluation is recorded.
struct Model {
  double bump = 0.0, bumpBelow = -1e300;
  bool useOverride = false;
  double overrideValue = 0.0;
  int failWith = 0;
  int backupResult = 0;
  int backups = 0;
  std::vector<double> evaluatedX;
};
Model *gModel = nullptr;  // the model of the running test

int testFormfc(QBX_context *kc, const double *x, double *phi, double *) {
  Model &m = *gModel;
  kc->numFCEvals += 1;
  kc->eval.evalOk = 1;
  m.evaluatedX.push_back(x[0]);
  if (m.failWith) return m.failWith;
  *phi = m.useOverride ? m.overrideValue : x[0] * x[0] + (x[0] < m.bumpBelow ? m.bump : 0.0);
  return 0;
}
int testDerivatives(QBX_context *, const double *x, double *g, double *, double *, double *) {
  g[0] = 2.0 * x[0];
  return 0;
}
int testBackup(QBX_context *) {
  gModel->backups += 1;
  return gModel->backupResult;
}
const BAR_acceptServices kServices = {testFormfc, nullptr, testDerivatives, testBackup};

// Current point x = 1 (f = 1, gradient 2), Direct step d with its exact Hessian product 2 d.
struct OneVar : Iterate {
  Model model;
  explicit OneVar(double d) : Iterate(1, 0, 0, 0) {
    gModel = &model;
    BAR_iterate &bi = b();
    barX[0] = 1.0;
    barGrad[0] = 2.0;
    stepD[0] = d;
    hessD[0] = 2.0 * d;
    bi.barrierObjValue = 1.0;
    bi.directStepAccepted = 1;
    bi.isUnconstrained = 1;
    bi.acceptServices = &kServices;
  }
  ~OneVar() { gModel = nullptr; }
  int run() { return acceptStep(ctx); }
  bool accepted() { return b().stepState == 12 && b().stepOutcome == 1; }
};

TEST(AcceptStep, FullNewtonStepIsAcceptedAtOnce) {
  OneVar t(-1.0);
  EXPECT_EQ(t.run(), 0);
  EXPECT_TRUE(t.accepted());
  EXPECT_EQ(t.model.evaluatedX.size(), 1u);
  EXPECT_DOUBLE_EQ(t.b().stepScale, 1.0);
  EXPECT_EQ(t.b().lineSearchCount, 0);
  EXPECT_DOUBLE_EQ(t.barXTrial[0], 0.0);
  EXPECT_DOUBLE_EQ(t.b().reductionRatio, 1.0);  // f is its own quadratic model
}

// d = -5 overshoots: along the step f(alpha) = (1 - 5 alpha)^2, minimised at alpha = 0.2. Trials
// at 1 and 0.5 fail; halving then tries 0.25, the cubic through the trials finds 0.2.
TEST(AcceptStep, BacktrackingByHalvingOrCubicInterpolation) {
  struct Case {
    int linesearch;
    double alpha;
  } cases[] = {{1, 0.25}, {2, 0.2}};
  for (const Case &c : cases) {
    OneVar t(-5.0);
    t.ctx->workingLinesearch = c.linesearch;
    EXPECT_EQ(t.run(), 0);
    EXPECT_TRUE(t.accepted());
    ASSERT_EQ(t.model.evaluatedX.size(), 3u);
    EXPECT_DOUBLE_EQ(t.model.evaluatedX[0], -4.0);
    EXPECT_DOUBLE_EQ(t.model.evaluatedX[1], -1.5);
    EXPECT_EQ(t.b().lineSearchCount, 2);
    EXPECT_NEAR(t.b().stepScale, c.alpha, 1e-12) << c.linesearch;
    EXPECT_NEAR(t.barXTrial[0], 1.0 - 5.0 * c.alpha, 1e-12);
  }
}

// Every trial is worse than the current point: the budget decides how many are made.
TEST(AcceptStep, TrialBudgetOfADirectStep) {
  struct Case {
    int maxtrials, allConsLinear, refine, correctors, restored;
    size_t evaluations;
  } cases[] = {
      {3, 0, 0, 0, 0, 4},   // alpha 1, 1/2, 1/4, 1/8
      {3, 1, 0, 0, 0, 7},   // raised to 6
      {3, 0, 1, 0, 0, 11},  // raised to 10
      {0, 0, 0, 1, 0, 4},   // raised to 3
      {12, 1, 0, 0, 0, 13}, // never lowered
      {3, 0, 0, 0, 1, 5},   // one more pass for the restored watchdog point
  };
  for (const Case &c : cases) {
    OneVar t(-1.0);
    t.model.useOverride = true;
    t.model.overrideValue = 100.0;
    t.ctx->linesearch_maxtrials = c.maxtrials;
    t.ctx->internalProblem.allConsLinear = c.allConsLinear;
    t.b().refineCount = c.refine;
    t.b().directCorrectorCount = c.correctors;
    t.b().watchdogRestored = c.restored;
    EXPECT_EQ(t.run(), 0);
    ASSERT_EQ(t.model.evaluatedX.size(), c.evaluations) << c.maxtrials << " " << c.allConsLinear;
    for (size_t k = 0; k + (c.restored ? 1 : 0) < c.evaluations; ++k)
      EXPECT_DOUBLE_EQ(t.model.evaluatedX[k], 1.0 - ldexp(1.0, -(int)k));
    if (c.restored) {
      // The extra pass judges the restored point itself (step scale 0) and takes it.
      EXPECT_DOUBLE_EQ(t.model.evaluatedX.back(), 1.0);
      EXPECT_TRUE(t.accepted());
    } else {
      EXPECT_FALSE(t.accepted());
      EXPECT_EQ(t.b().stepState, 9);
    }
  }
}

TEST(AcceptStep, CgStepGetsOneTrialAndKeepsItsScale) {
  OneVar t(-5.0);
  t.b().directStepAccepted = 0;
  EXPECT_EQ(t.run(), 0);
  EXPECT_EQ(t.model.evaluatedX.size(), 1u);
  EXPECT_FALSE(t.accepted());
  EXPECT_DOUBLE_EQ(t.b().stepScale, 1.0);
}

TEST(AcceptStep, EvaluationFailureEndsTheStage) {
  OneVar t(-1.0);
  t.model.failWith = 1;
  EXPECT_EQ(t.run(), -1);
  EXPECT_FALSE(t.accepted());
}

TEST(AcceptStep, UnusableStepIsNotEvaluated) {
  OneVar t(-1.0);
  t.b().nDual = 1;  // a dual part whose model cannot descend
  t.b().conNorm = 0.0;
  t.barGrad[0] = -2.0;  // uphill step: qpred < 0 with no constraint progress
  t.stepD[0] = -1.0;
  t.hessD[0] = 0.0;
  EXPECT_EQ(t.run(), 0);
  EXPECT_TRUE(t.model.evaluatedX.empty());
  EXPECT_FALSE(t.accepted());
}

TEST(AcceptStep, WatchdogStageTwoJudgesEachTrialOnce) {
  struct Case {
    double trialValue;
    bool accepted;
  } cases[] = {
      {100.0, false},      // rejected: the stage ends instead of evaluating the same point again
      {1.0 + 5e-5, true},  // merit within 1e-4 |merit| of the saved point: taken
  };
  for (const Case &c : cases) {
    OneVar t(-1.0);
    BAR_iterate &b = t.b();
    b.watchdogState = 2;
    b.watchdogScalars[0] = 1.0;  // phi saved with the backup
    b.predReduction = 1.0;
    b.meritPenaltyTrial = 0.0;
    t.model.useOverride = true;
    t.model.overrideValue = c.trialValue;
    EXPECT_EQ(t.run(), 0);
    EXPECT_EQ(t.model.evaluatedX.size(), 1u);
    EXPECT_EQ(t.accepted(), c.accepted);
    EXPECT_EQ(b.lineSearchCount, 0);
  }
}

TEST(AcceptStep, WatchdogStartTakesThePoorTrialWhenABackupWasMade) {
  for (int backup : {1, 0}) {
    OneVar t(-1.0);
    t.ctx->bar_watchdog = 1;
    t.model.useOverride = true;
    t.model.overrideValue = 100.0;
    t.model.backupResult = backup;
    EXPECT_EQ(t.run(), 0);
    if (backup) {
      EXPECT_TRUE(t.accepted());
      EXPECT_EQ(t.b().watchdogState, 1);
      EXPECT_EQ(t.model.evaluatedX.size(), 1u);
      EXPECT_EQ(t.model.backups, 1);
    } else {
      EXPECT_FALSE(t.accepted());
      EXPECT_EQ(t.b().watchdogState, 0);
      EXPECT_EQ(t.model.evaluatedX.size(), 4u);  // backtracking goes on, asking at every trial
      EXPECT_EQ(t.model.backups, 4);
    }
  }
}

// A CG step of length 1e-6 near convergence whose merit rises by a relative 1e-6: accepted as
// stagnation five times in a solve, then rejected.
TEST(AcceptStep, StagnationAcceptanceAtMostFiveTimes) {
  OneVar t(-1e-6);
  t.b().directStepAccepted = 0;
  t.b().kktError = 1e-6;
  t.model.useOverride = true;
  t.model.overrideValue = 1.0 + 1e-6;
  for (int k = 0; k < 6; ++k) {
    t.b().stepState = 9;
    t.b().stepOutcome = 0;
    EXPECT_EQ(t.run(), 0);
    EXPECT_LT(t.b().reductionRatio, 1e-8);
    EXPECT_EQ(t.accepted(), k < 5) << k;
  }
  EXPECT_EQ(t.ctx->stagnationAcceptCount, 5);
}

// Weak Wolfe search from x = 1 along d = -0.25 on x^2 with a wall below 0.3: trials at alpha
// 1 (x = 0.75) and 2 (x = 0.5) are accepted and too short for the curvature condition, the
// trial at alpha 4 (x = 0) hits the wall. The search keeps the last accepted trial.
TEST(AcceptStep, WeakWolfeKeepsTheLastAcceptedTrial) {
  OneVar t(-0.25);
  t.ctx->workingLinesearch = 3;
  t.ctx->linesearch_maxtrials = 2;
  t.model.bump = 10.0;
  t.model.bumpBelow = 0.3;
  EXPECT_EQ(t.run(), 0);
  ASSERT_EQ(t.model.evaluatedX.size(), 3u);
  EXPECT_DOUBLE_EQ(t.model.evaluatedX[2], 0.0);
  EXPECT_TRUE(t.accepted());
  EXPECT_DOUBLE_EQ(t.b().stepScale, 2.0);
  EXPECT_DOUBLE_EQ(t.barXTrial[0], 0.5);
  EXPECT_DOUBLE_EQ(t.b().barrierObjValueTrial, 0.25);
  EXPECT_DOUBLE_EQ(t.b().meritValueTrial, 0.25);
}

TEST(AcceptStep, WeakWolfeStopsWhenTheCurvatureConditionHolds) {
  // d = -1 reaches the minimiser at alpha 1: the gradient there is 0 > D0 / 2.
  OneVar t(-1.0);
  t.ctx->workingLinesearch = 3;
  t.ctx->linesearch_maxtrials = 5;
  EXPECT_EQ(t.run(), 0);
  EXPECT_EQ(t.model.evaluatedX.size(), 1u);
  EXPECT_TRUE(t.accepted());
  EXPECT_DOUBLE_EQ(t.b().stepScale, 1.0);
  // A negative trial budget evaluates nothing.
  OneVar u(-1.0);
  u.ctx->workingLinesearch = 3;
  u.ctx->linesearch_maxtrials = -1;
  EXPECT_EQ(u.run(), 0);
  EXPECT_TRUE(u.model.evaluatedX.empty());
  EXPECT_FALSE(u.accepted());
}

// Variable, inequality slack, bound slack: the variable moves by d, each slack by (1 + d).
TEST(TrialPoint, SlacksMoveByAFactorWithAFloor) {
  struct Case {
    double d, slack;
  } cases[] = {{1.0, 4.0}, {-0.5, 1.0}, {-1.0, 1e-12}, {-3.0, 1e-12}, {NAN, 1e-12}};
  for (const Case &c : cases) {
    Iterate t(1, 0, 1, 1);
    t.ctx->debug = 1;
    std::vector<double> x = {1.0, 2.0, 2.0}, d = {0.5, c.d, c.d};
    formTrialPrimalPoint(t.ctx, 1, 3, d.data(), x.data());
    EXPECT_DOUBLE_EQ(x[0], 1.5);
    EXPECT_DOUBLE_EQ(x[1], c.slack);
    EXPECT_DOUBLE_EQ(x[2], c.slack);
    const bool nonPositive = 1.0 + c.d <= 0.0;  // NaN is not reported
    EXPECT_EQ(t.out.find("ERROR: non-positive slack! xTrial[1]=") != std::string::npos, nonPositive) << c.d;
  }
}

TEST(SecondOrderCorrection, DecisionTable) {
  struct Case {
    int soc, direct, allLinear, evalOk, nDual;
    double ared, obj, objTrial;  // Direct rule inputs
    double tangential, normalSq, radius;  // CG rule inputs
    int expected;
  } cases[] = {
      {2, 1, 0, 1, 1, 1.0, 0.0, 1.0, 0, 0, 0, 1},     // soc 2: always
      {2, 1, 1, 1, 1, 1.0, 0.0, 1.0, 0, 0, 0, 0},     // all constraints linear
      {2, 1, 0, 0, 1, 1.0, 0.0, 1.0, 0, 0, 0, 0},     // evaluation error at the trial
      {2, 1, 0, 1, 0, 1.0, 0.0, 1.0, 0, 0, 0, 0},     // no dual rows
      {1, 1, 0, 1, 1, -1.0, 2.0, 1.0, 0, 0, 0, 1},    // merit up while the objective went down
      {1, 1, 0, 1, 1, -1.0, 1.0, 2.0, 0, 0, 0, 0},    // objective went up as well
      {1, 0, 0, 1, 1, 0.0, 0.0, 0.0, 10.0, 1.0, 0, 1},   // tangential 10 x normal
      {1, 0, 0, 1, 1, 0.0, 0.0, 0.0, 5.0, 1.0, 2.0, 1},  // nPrimal <= nDual, 0.64 radius >= |v|
      {1, 0, 0, 1, 1, 0.0, 0.0, 0.0, 5.0, 1.0, 1.0, 0},
  };
  for (const Case &c : cases) {
    Iterate t(1, 1, 0, 0);
    BAR_iterate &b = t.b();
    t.ctx->soc = c.soc;
    t.ctx->internalProblem.allConsLinear = c.allLinear;
    b.directStepAccepted = c.direct;
    t.ctx->eval.evalOk = c.evalOk;
    b.nDual = c.nDual;
    b.actualReduction = c.ared;
    b.barrierObjValue = c.obj;
    b.barrierObjValueTrial = c.objTrial;
    std::vector<double> tang = {c.tangential};
    b.tangentialStep = tang.data();
    b.normalStepSqNorm = c.normalSq;
    b.trustRadius = c.radius;
    decideSecondOrderCorrection(t.ctx);
    EXPECT_EQ(b.socInUse, c.expected) << c.soc << " " << c.direct << " " << c.ared;
    b.tangentialStep = nullptr;
    t.ctx->internalProblem.allConsLinear = 0;
  }
}

// The second-order correction of a rejected first trial is made from that trial's residual. A
// trial whose merit test is skipped (here a step norm beyond 1e20; also a stay-feasible point
// not yet inside its bounds) saves no raw copy of its residual, and the correction took the copy
// an earlier trial had left. One variable x = 1 and one inequality row with slack 1: the
// evaluation routine writes the trial's residual r = (x - 2 - s); the dense factors the
// correction needs are absent, so it is dropped at once and the residual it read stays in place.
int rowResidualFormfc(QBX_context *kc, const double *x, double *phi, double *r) {
  kc->numFCEvals += 1;
  kc->eval.evalOk = 1;
  *phi = x[0] * x[0];
  r[0] = x[0] - 2.0 - x[1];
  return 0;
}
const BAR_acceptServices kRowServices = {rowResidualFormfc, nullptr, nullptr, nullptr};

TEST(SecondOrderCorrection, ReadsTheResidualOfTheRejectedTrial) {
  const struct {
    const char *name;
    double step;  // of x; the merit test is skipped beyond 1e20
  } cases[] = {{"merit test skipped", -1e21}, {"merit test made", -5.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Iterate t(1, 0, 1, 0);
    BAR_iterate &b = t.b();
    t.barX[0] = 1.0;
    t.barX[1] = 1.0;
    t.barGrad[0] = 2.0;
    t.stepD[0] = c.step;
    b.barrierObjValue = 1.0;
    b.meritValue = 1.0;
    b.directStepAccepted = 0;  // a CG step: one trial, then the correction
    b.acceptServices = &kRowServices;
    t.barResidTrialSaved[0] = -777.0;  // an earlier trial's copy
    t.ctx->soc = 2;
    t.ctx->workingLinsolver = 3;
    t.ctx->internalProblem.allConsLinear = 0;
    EXPECT_EQ(acceptStep(t.ctx), 0);
    EXPECT_EQ(b.socInUse, 1);
    EXPECT_EQ(b.socFailed, 1);
    EXPECT_EQ(t.barResidTrial[0], t.barXTrial[0] - 2.0 - t.barXTrial[1]);
  }
}

}  // namespace
