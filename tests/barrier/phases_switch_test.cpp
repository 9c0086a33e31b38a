// Phase switching: the entry and leave tests, the switch routines (host options untouched), the
// phase sequence and the start points of the restarted runs.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "phases_fixture.h"

using phasetest::PhaseModel;

namespace {

// An optimality run in the middle of its iterations whose residual norm is 1 at the current point
// (all of it in the first row); the trial point's norm and the predicted norm are set per case.
void optimalityRunState(QBX_context *kc, double trialNorm, double predNorm) {
  BAR_iterate &b = kc->barIterate;
  b.phaseSwitching = 1;
  b.barrierPhase = 2;
  b.switchLevel = 2;
  b.switchCount = 0;
  b.feasPhaseCount = 0;
  b.iterationCount = 10;
  b.itersInPhase2 = 5;
  b.stepOutcome = 1;
  b.directStepAccepted = 0;
  b.pointFeasible = 0;
  b.feasError = 1.0;
  b.aRed = 1.0;
  for (int r = 0; r < b.nDual; ++r) b.barResid[r] = b.barResidTrial[r] = 0.0;
  b.barResid[0] = 1.0;
  b.barResidTrial[0] = trialNorm;
  b.predResidNorm = predNorm;
}

TEST(PhasesSwitch, EntryTestDecisions) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  struct Case {
    const char *what;
    std::function<void()> setup;
    int calls;       // consecutive calls with the same state
    int result;      // result of the last call
    int countAfter;  // switchCount after the last call
  } cases[] = {
      {"residual stalls twice: switch", [] {}, 2, 1, 2},
      {"first counted iteration only", [] {}, 1, 0, 1},
      {"linearised residual still drops 10%", [&] { b.predResidNorm = 0.85; }, 2, 0, 0},
      {"actual residual drops by more than 1%", [&] { b.barResidTrial[0] = 0.98; }, 2, 0, 0},
      {"trial residual tiny", [&] { b.barResidTrial[0] = 1e-9; b.barResid[0] = 1e-9; }, 2, 0, 0},
      {"nearly feasible point", [&] { b.feasError = 1e-9; }, 2, 0, 0},
      {"too early in the solve", [&] { b.iterationCount = 3; }, 2, 0, 0},
      {"too early in the run", [&] { b.itersInPhase2 = 2; }, 2, 0, 0},
      {"feasibility run", [&] { b.barrierPhase = 3; }, 2, 0, 0},
      {"ten phases already", [&] { b.feasPhaseCount = 10; }, 2, 0, 0},
      {"switching off", [&] { b.phaseSwitching = 0; }, 2, 0, 0},
      {"elastic variables present", [&] { b.nPenaltyVars = 1; }, 2, 0, 0},
      {"rejected step with negative reduction counts",
       [&] { b.stepOutcome = 2; b.barResidTrial[0] = 0.5; b.aRed = -1.0; }, 2, 1, 2},
      {"rejected step with positive reduction does not",
       [&] { b.stepOutcome = 2; b.barResidTrial[0] = 0.5; b.aRed = 1.0; }, 2, 0, 0},
      {"moderate rule: accepted Direct step never counts",
       [&] { b.directStepAccepted = 1; kc->workingSwitchrule = 2; b.switchCount = 1; }, 1, 0, 0},
      {"level 1 switches at once", [&] { b.switchLevel = 1; }, 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    optimalityRunState(kc, 1.0, 0.95);
    kc->workingSwitchrule = 3;
    const int savedPen = b.nPenaltyVars;
    c.setup();
    int r = -1;
    for (int k = 0; k < c.calls; ++k) r = enterFeasPhaseTest(kc);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(b.switchCount, c.countAfter);
    b.nPenaltyVars = savedPen;
  }
  // One iteration that does not count resets the count.
  optimalityRunState(kc, 1.0, 0.95);
  kc->workingSwitchrule = 3;
  b.switchLevel = 3;
  EXPECT_EQ(enterFeasPhaseTest(kc), 0);
  EXPECT_EQ(enterFeasPhaseTest(kc), 0);
  b.barResidTrial[0] = 0.5;
  EXPECT_EQ(enterFeasPhaseTest(kc), 0);
  EXPECT_EQ(b.switchCount, 0);
  b.barResidTrial[0] = 1.0;
  EXPECT_EQ(enterFeasPhaseTest(kc), 0);
  EXPECT_EQ(b.switchCount, 1);
}

TEST(PhasesSwitch, EntryTestPredictsTheDirectStepResidual) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  optimalityRunState(kc, 1.0, 0.0);
  kc->workingSwitchrule = 3;
  b.directStepAccepted = 1;
  f.residual();
  std::vector<double> r0(b.barResid, b.barResid + b.nDual);
  for (int i = 0; i < b.nPrimal; ++i) b.stepD[i] = 0.01 * (i + 1) * (i % 2 ? -1 : 1);
  enterFeasPhaseTest(kc);
  // Oracle: r + J d with J from the host Jacobian (variables), +-1 on bound rows and -s on the
  // slack columns (a slack step is relative).
  const int n = f.n();
  const std::vector<double> J = f.denseJac(kc->internalProblem.xInternal);
  std::vector<double> y = r0;
  const int E = b.nEqRows;
  for (int j = 0; j < kc->internalProblem.mInternal; ++j)
    for (int i = 0; i < n; ++i) y[b.conToBarRow[j]] += J[j * n + i] * b.stepD[i];
  for (int i = 0; i < b.nIneqRows; ++i) y[E + i] -= b.barX[b.nBarVars + i] * b.stepD[b.nBarVars + i];
  const int bnd0 = b.nBarVars + b.nIneqRows;
  for (int t = 0; t < b.nBoundRows; ++t)
    y[b.nGenRows + b.nFixedRows + t] += (b.boundIsLower[t] ? 1.0 : -1.0) * b.stepD[b.boundVarIdx[t]] -
                                        b.barX[bnd0 + t] * b.stepD[bnd0 + t];
  EXPECT_NEAR(b.predResidNorm, phasetest::norm2(y), 1e-12);
}

TEST(PhasesSwitch, NodeSubproblemSwitchesAfterHundredIterations) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  optimalityRunState(kc, 0.5, 0.1);  // a step that makes progress: no count
  kc->workingSwitchrule = 3;
  kc->isNodeSubproblem = 1;
  b.iterationCount = 99;
  EXPECT_EQ(enterFeasPhaseTest(kc), 0);
  b.iterationCount = 100;
  EXPECT_EQ(enterFeasPhaseTest(kc), 1);
  kc->isRelaxModel = 1;
  EXPECT_EQ(enterFeasPhaseTest(kc), 0);
  kc->isRelaxModel = 0;
  b.feasPhaseCount = 1;
  EXPECT_EQ(enterFeasPhaseTest(kc), 0);
  kc->isNodeSubproblem = 0;
}

TEST(PhasesSwitch, EntryTestKeepsTheInfeasibilityHistory) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  optimalityRunState(kc, 1.0, 0.95);
  for (int i = 0; i < b.nPrimal; ++i) b.barXTrial[i] = b.barX[i];
  const double saved = ip.cInternal[0];
  const double viol[3] = {3.0, 2.0, 0.5};  // row 0 has lower bound 0
  for (double v : viol) {
    ip.cInternal[0] = -v;
    enterFeasPhaseTest(kc);
  }
  b.stepOutcome = 2;  // a rejected step leaves it alone
  ip.cInternal[0] = -10.0;
  enterFeasPhaseTest(kc);
  ip.cInternal[0] = saved;
  // x0 = (1, 5, 5, 1) lies on its bounds and c1 = 12 violates the equality: the history takes
  // the larger of that and the row-0 violation.
  const double eqViol = fabs(f.cons(ip.xInternal)[1]);
  EXPECT_DOUBLE_EQ(b.infeasHistory[0], fmax(0.5, eqViol));
  EXPECT_DOUBLE_EQ(b.infeasHistory[1], fmax(2.0, eqViol));
  EXPECT_DOUBLE_EQ(b.infeasHistory[2], fmax(3.0, eqViol));
}

TEST(PhasesSwitch, LeaveTestDecisions) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  struct Case {
    const char *what;
    double a, pred, feas, feasStart, best;
    int feasible, result;
  } cases[] = {
      {"residual predicted to drop tenfold and error down tenfold", 1.0, 0.1, 0.1, 1.0, 0.01, 0, 1},
      {"prediction good but the error not", 1.0, 0.1, 0.2, 1.0, 0.01, 0, 0},
      {"error down but the prediction not", 1.0, 0.2, 0.05, 1.0, 0.01, 0, 0},
      {"feasible point ends the run at once", 1.0, 1.0, 0.5, 1.0, 0.01, 1, 1},
      {"tiny residual", 1e-9, 1.0, 0.5, 1.0, 0.01, 0, 1},
      {"tiny error", 1.0, 1.0, 1e-9, 1.0, 0.01, 0, 1},
      {"error a tenth of the best of the optimality run", 1.0, 1.0, 0.05, 1.0, 0.5, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    b.barrierPhase = 3;
    b.itersInPhase3 = 0;
    b.origResidNorm = c.a;
    b.predOrigResidNorm = c.pred;
    b.feasError = c.feas;
    b.feasErrorAtPhaseStart = c.feasStart;
    b.bestFeasError = c.best;
    b.pointFeasible = c.feasible;
    EXPECT_EQ(leaveFeasPhaseTest(kc), c.result);
    EXPECT_EQ(b.origResidPrevNorm, c.a);
  }
  b.barrierPhase = 2;
  b.pointFeasible = 1;
  EXPECT_EQ(leaveFeasPhaseTest(kc), 0);  // only in a feasibility run
}

TEST(PhasesSwitch, StalledFeasibilityRunLetsMuDecrease) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  b.barrierPhase = 3;
  b.pointFeasible = 0;
  b.origResidNorm = b.origResidPrevNorm = 1.0;
  b.predOrigResidNorm = 1.0;
  b.feasError = b.prevFeasError = 0.5;
  b.feasErrorAtPhaseStart = 1.0;
  b.bestFeasError = 1.0;
  b.barrierMu = 0.1;
  b.barrierMuMin = 1e-9;
  b.penalizedObjective = 1.0;
  b.barrierObjValue = 5.0;  // barrier terms dominate
  b.itersInPhase3 = 5;
  b.leaveStallCount = 0;
  b.muDecreaseReady = b.muUpdateRequest = 0;
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(leaveFeasPhaseTest(kc), 0);
    EXPECT_EQ(b.leaveStallCount, k);
    EXPECT_EQ(b.muDecreaseReady, 0);
  }
  EXPECT_EQ(leaveFeasPhaseTest(kc), 0);
  EXPECT_EQ(b.leaveStallCount, 5);
  EXPECT_EQ(b.muDecreaseReady, 1);
  EXPECT_EQ(b.muUpdateRequest, 1);
  // progress resets the count
  b.origResidNorm = 0.5;
  EXPECT_EQ(leaveFeasPhaseTest(kc), 0);
  EXPECT_EQ(b.leaveStallCount, 0);
}

int intOption(QBX_context *kc, const char *name) {
  int v = -99;
  EXPECT_EQ(QB_get_int_param_by_name(kc, name, &v), 0);
  return v;
}

TEST(PhasesSwitch, SwitchesWorkOnCopiesAndLeaveTheHostOptionsAlone) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  ASSERT_EQ(QB_set_int_param_by_name(kc, "bar_feasible", 1), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "bar_relaxcons", 1), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "bar_penaltycons", 0), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "bar_murule", 4), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "honorbnds", 0), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "bar_switchobj", 1), 0);
  kc->workingPenaltycons = 0;
  kc->workingMurule = 4;
  b.barrierPhase = 2;
  b.proxTermOn = 1;
  b.barrierMu = 1e-2;
  b.feasError = 3.0;
  b.meritPenalty = 7.0;
  b.meritPenaltyLow = 2.0;
  std::vector<double> x(b.barX, b.barX + b.nPrimal);

  ASSERT_EQ(runProtected(kc, [&] { enterFeasPhase(kc); return 0; }), 0);
  EXPECT_EQ(b.barrierPhase, 4);
  EXPECT_EQ(b.isRestart, 1);
  EXPECT_EQ(kc->solveState, 5);
  EXPECT_EQ(b.stepOutcome, 2);
  EXPECT_EQ(b.feasPhaseActive, 1);
  EXPECT_EQ(b.forcePenaltyUpdate, 1);
  EXPECT_EQ(phaseFeasibleSetting(kc), 2);
  EXPECT_EQ(phaseRelaxconsSetting(kc), 0);
  EXPECT_EQ(kc->workingPenaltycons, 2);
  EXPECT_EQ(b.feasErrorAtPhaseStart, 3.0);
  ASSERT_GE(b.proxRefLen, b.nPrimal);
  for (int i = 0; i < b.nPrimal; ++i) EXPECT_EQ(b.proxRef[i], x[i]);
  // proximal term: weight min(sqrt(mu), 0.01)/n, scale 1/max(1, |x_ref|inf) (x0 = 1, 5, 5, 1)
  EXPECT_DOUBLE_EQ(b.proxWeight, 0.01 / 4);
  EXPECT_DOUBLE_EQ(b.proxScale, 1.0 / 5.0);
  // the relaxed-equality set-up of the restarted run reads the copy
  initRelaxEqCons(kc);
  EXPECT_EQ(b.nRelaxEq, 0);

  advanceBarrierPhase(kc);
  EXPECT_EQ(b.barrierPhase, 3);
  EXPECT_EQ(b.feasPhaseCount, 1);
  EXPECT_EQ(b.isRestart, 0);

  b.barrierMu = 5e-3;
  leaveFeasPhase(kc);
  EXPECT_EQ(b.barrierPhase, 5);
  EXPECT_EQ(b.isRestart, 1);
  EXPECT_EQ(b.feasPhaseActive, 0);
  EXPECT_EQ(b.penaltyParam, 1.0);
  EXPECT_EQ(b.objectiveWeight, 1.0);
  EXPECT_EQ(b.restartMuKind5, 5e-3);
  EXPECT_EQ(kc->workingPenaltycons, 0);
  EXPECT_EQ(kc->workingMurule, 4);
  EXPECT_EQ(phaseFeasibleSetting(kc), 1);
  EXPECT_EQ(phaseRelaxconsSetting(kc), 1);
  initRelaxEqCons(kc);
  EXPECT_EQ(b.nRelaxEq, 1);  // one equality row

  advanceBarrierPhase(kc);
  EXPECT_EQ(b.barrierPhase, 2);
  EXPECT_EQ(b.feasPhaseCount, 1);

  // The host's options read back unchanged.
  EXPECT_EQ(intOption(kc, "bar_feasible"), 1);
  EXPECT_EQ(intOption(kc, "bar_relaxcons"), 1);
  EXPECT_EQ(intOption(kc, "bar_penaltycons"), 0);
  EXPECT_EQ(intOption(kc, "bar_murule"), 4);
  EXPECT_EQ(intOption(kc, "honorbnds"), 0);
}

TEST(PhasesSwitch, SwitchObjectiveTwoWeighsEachVariable) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  ASSERT_EQ(QB_set_int_param_by_name(kc, "bar_switchobj", 2), 0);
  b.proxTermOn = 0;
  b.barX[0] = 0.5;
  b.barX[1] = -3.0;
  ASSERT_EQ(runProtected(kc, [&] { enterFeasPhase(kc); return 0; }), 0);
  EXPECT_EQ(b.proxWeight, 0.0);  // proximal term off
  for (int i = 0; i < f.n(); ++i) EXPECT_DOUBLE_EQ(b.proxDiag[i], 1.0 / fmax(1.0, b.barX[i] * b.barX[i]));
  // Hv += w diag(D) v, and only under the Hessian options that carry it
  b.proxWeight = 0.25;
  std::vector<double> v = {1.0, 2.0, -1.0, 4.0}, hv(4, 1.0);
  kc->workingHessopt = 1;
  addProxTermHv(kc, v.data(), hv.data());
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(hv[i], 1.0 + 0.25 * b.proxDiag[i] * v[i]);
  kc->workingHessopt = 2;
  std::vector<double> hv2(4, 1.0);
  addProxTermHv(kc, v.data(), hv2.data());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hv2[i], 1.0);
}

TEST(PhasesSwitch, SavedPointsGrowWithThePrimalVector) {
  PhaseModel f(0);
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  const int small = b.nPrimal;
  ASSERT_EQ(runProtected(kc, [&] { enterFeasPhase(kc); return 0; }), 0);
  EXPECT_GE(b.proxRefLen, small);
  // The restarted run has elastic variables: a longer primal vector.
  ASSERT_EQ(f.layout(2), 0);
  ASSERT_GT(b.nPrimal, small);
  for (int i = 0; i < b.nPrimal; ++i) b.barX[i] = 1.0 + i;
  b.barrierPhase = 2;
  ASSERT_EQ(runProtected(kc, [&] { enterFeasPhase(kc); leaveFeasPhase(kc); return 0; }), 0);
  ASSERT_GE(b.proxRefLen, b.nPrimal);
  ASSERT_GE(b.leavePointLen, b.nPrimal);
  for (int i = 0; i < b.nPrimal; ++i) {
    EXPECT_EQ(b.proxRef[i], 1.0 + i);
    EXPECT_EQ(b.leavePoint[i], 1.0 + i);
  }
  // A release that is no restart frees them.
  b.isRestart = 0;
  freeBarrierIterate(kc);
  EXPECT_EQ(b.proxRef, nullptr);
  EXPECT_EQ(b.leavePoint, nullptr);
  EXPECT_EQ(b.proxDiag, nullptr);
}

TEST(PhasesSwitch, RestartStartPointsCarryTheSlacksAcrossLayouts) {
  PhaseModel f(0);
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  const int n = f.n();
  // Optimality run: distinct slack values so that each can be traced.
  for (int i = b.nBarVars; i < b.nPrimal; ++i) b.barX[i] = 0.5 + 0.125 * i;
  std::vector<double> optX(b.barX, b.barX + b.nPrimal);
  const int optBnd0 = b.nBarVars + b.nIneqRows, optVarBounds = b.nVarBounds;
  b.barrierPhase = 2;
  b.barrierMu = 0.02;
  ASSERT_EQ(runProtected(kc, [&] { enterFeasPhase(kc); return 0; }), 0);

  // The restart into the feasibility run: all constraints penalised.
  ASSERT_EQ(f.layout(2), 0);
  b.barrierPhase = 4;
  b.itersInPhase2 = 4;
  ASSERT_EQ(runProtected(kc, [&] { initFeasPhasePoint(kc); return 0; }), 0);
  const int bnd0 = b.nBarVars + b.nIneqRows;
  ASSERT_EQ(b.nVarBounds, optVarBounds);
  for (int t = 0; t < b.nVarBounds; ++t) EXPECT_EQ(b.barX[bnd0 + t], optX[optBnd0 + t]) << "bound slack " << t;
  for (int k = 0; k < b.nPenaltyVars; ++k) {
    EXPECT_GT(b.barX[n + k], 0.0);
    EXPECT_EQ(b.barX[bnd0 + b.nVarBounds + k], b.barX[n + k]);
  }
  // The relaxed rows hold at the start point: the residual of every general row is 0.
  f.residual();
  for (int r = 0; r < b.nGenRows; ++r) EXPECT_NEAR(b.barResid[r], 0.0, 1e-12) << "row " << r;
  // equality elastic pair centred on the barrier parameter saved at entry
  const double d = f.cons(ip.xInternal)[1];
  EXPECT_NEAR(b.barX[n + 1] + b.barX[n + 2], 0.02 + sqrt(d * d + 0.02 * 0.02), 1e-12);

  // Leave: the feasibility point's slacks go back into the optimality layout.
  advanceBarrierPhase(kc);
  for (int i = b.nBarVars; i < b.nPrimal; ++i) b.barX[i] = 2.0 + 0.25 * i;
  std::vector<double> feasX(b.barX, b.barX + b.nPrimal);
  const int feasVars = b.nBarVars, feasBnd0 = bnd0;
  leaveFeasPhase(kc);
  ASSERT_EQ(f.layout(0), 0);
  b.barrierPhase = 5;
  ASSERT_EQ(runProtected(kc, [&] { initOptPhasePoint(kc); return 0; }), 0);
  for (int i = 0; i < b.nIneqRows; ++i) EXPECT_EQ(b.barX[b.nBarVars + i], feasX[feasVars + i]);
  const int optBnd = b.nBarVars + b.nIneqRows;
  for (int t = 0; t < b.nVarBounds; ++t) EXPECT_EQ(b.barX[optBnd + t], feasX[feasBnd0 + t]);
  advanceBarrierPhase(kc);
  EXPECT_EQ(b.barrierPhase, 2);

  // A feasibility run right after another (no optimality iterations) resumes at the leave point.
  ASSERT_EQ(runProtected(kc, [&] { enterFeasPhase(kc); return 0; }), 0);
  ASSERT_EQ(f.layout(2), 0);
  b.barrierPhase = 4;
  b.itersInPhase2 = 0;
  ASSERT_EQ(runProtected(kc, [&] { initFeasPhasePoint(kc); return 0; }), 0);
  for (int i = 0; i < b.nPrimal; ++i) EXPECT_EQ(b.barX[i], feasX[i]);
}

}  // namespace
