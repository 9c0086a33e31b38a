// The penalty update of the elastic variables: raise, normalise and forced updates, the cap and
// its rescaling, the feasibility problem at the cap and the node-subproblem stop.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <vector>

#include "phases_fixture.h"

using phasetest::PhaseModel;

namespace {

// Objective weight that a forced update leaves behind, so that the penalty terms dominate. The
// cases compare against it directly, and the node test starts from it to be in the feasibility
// problem already.
const double kEps = 0x1p-52;

// Elastic state of an optimality run without phase switching: cap 1e6, A = feasScale * mu = 1e-3.
void baseState(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  b.phaseSwitching = 0;
  b.penaltyCap = 1e6;
  // Floor of the cap in a node subproblem, where the cap is max(base, 1e10 mu): mu = 1e-5 gives
  // 1e5, while mu = 1e-12 gives only 0.01 and the cap stays at 1000.
  b.penaltyCapNodeBase = 1000;
  b.barrierPhase = 2;
  b.feasScale = 1.0;
  b.barrierMu = b.barrierMuActive = 1e-3;
  // Late enough for the raise that compares elastic sums; the case that sets 3 shows that it is
  // held back in the first iterations.
  b.iterationCount = 10;
  b.itersSinceRestart = 10;
  b.itersInPhase3 = 0;
  b.pointFeasible = 0;
  b.muDecreaseReady = 0;
  // Starts at 1 so that the monotone rule's clearing of it can be observed.
  b.muUpdateRequest = 1;
  b.forcePenaltyUpdate = 0;
  b.feasPhaseActive = 0;
  b.feasPhaseIters = 0;
  b.monotoneFallback = 0;
  b.phaseOptionsSaved = 0;
  b.elasticSumCount = 0;
  // Zero means no forced raise is outstanding. A nonzero value is the penalty a feasible point
  // returns to, 60 in the third case below.
  b.penaltyBeforeForcing = 0.0;
  for (double &h : b.elasticSumHistory) h = 0.0;
  // A non-monotone rule. It has to be set again for every case because an update that makes the
  // feasibility problem switches the working rule to 1.
  kc->workingMurule = 2;
  kc->isNodeSubproblem = 0;
  kc->returnCode = 0;
  b.stepOutcome = 1;
}

// One call per case, starting from baseState plus the case's setup. A raise multiplies P/W by ten:
// below the cap P goes from 10 to 100, at the cap W goes from 1 to 0.1. Above the cap the ratio is
// kept: 1e8/1e-3 and 1e6/1e-5 are both 1e11.
TEST(PhasesPenalty, UpdateRules) {
  // Setting 2 penalises both HS71 rows: one elastic variable for the inequality and two for the
  // equality, stored in barX[n] to barX[n + 2].
  PhaseModel f(2);
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  const int n = f.n();
  struct Case {
    const char *what;
    double P, W;
    std::vector<double> e;  // elastic values
    std::function<void()> setup;
    double wantP, wantW;
  } cases[] = {
      {"feasible point at the cap with a small weight: normalised", 1e6, 0.5, {0.1, 0.1, 0.1},
       [&] { b.pointFeasible = 1; }, 1e6, 1.0},
      {"feasible, weight far below P/1e6: normalised to P/1e6", 1e6, 1e-4, {0.1, 0.1, 0.1},
       [&] { b.pointFeasible = 1; }, 1e6, 1.0},
      {"feasible after a forced raise: the penalty before the raise, weight 1", 1e6, kEps, {0.1, 0.1, 0.1},
       [&] { b.pointFeasible = 1; b.penaltyBeforeForcing = 60.0; }, 60.0, 1.0},
      {"elastic values below feasScale*mu: unchanged", 10.0, 1.0, {1e-4, 5e-4, 2e-4},
       [&] { b.muDecreaseReady = 1; }, 10.0, 1.0},
      {"far above the cap: ratio kept", 1e8, 1e-3, {1e-4, 1e-4, 1e-4}, [] {}, 1e6, 1e-5},
      {"raise below the cap when mu may decrease", 10.0, 1.0, {0.5, 0.1, 0.1},
       [&] { b.muDecreaseReady = 1; }, 100.0, 1.0},
      {"raise at the cap lowers the weight", 1e6, 1.0, {0.5, 0.1, 0.1},
       [&] { b.muDecreaseReady = 1; }, 1e6, 0.1},
      {"phase switching: cap 1, first raise lowers the weight", 1.0, 1.0, {0.5, 0.1, 0.1},
       [&] { b.phaseSwitching = 1; b.penaltyCap = 1.0; b.muDecreaseReady = 1; }, 1.0, 0.1},
      {"no decrease pending, elastic sum not falling: raise", 10.0, 1.0, {0.5, 0.5, 0.5},
       [&] { b.elasticSumHistory[0] = 1.6; b.elasticSumHistory[1] = 1.0; b.elasticSumHistory[2] = 0.2; },
       100.0, 1.0},
      {"elastic sum falling well below the recent ones: no raise", 10.0, 1.0, {0.5, 0.5, 0.5},
       [&] { b.elasticSumHistory[1] = 2.0; }, 10.0, 1.0},
      {"only three iterations: no history raise", 10.0, 1.0, {0.5, 0.5, 0.5},
       [&] { b.iterationCount = 3; }, 10.0, 1.0},
      {"forced on an infeasible point: feasibility problem", 10.0, 1.0, {0.5, 0.5, 0.5},
       [&] { b.forcePenaltyUpdate = 1; }, 1e6, kEps},
      {"forced by the get-feasible setting at the first iteration", 10.0, 1.0, {0.5, 0.5, 0.5},
       [&] { b.iterationCount = 0; kc->bar_feasible = 2; }, 1e6, kEps},
      {"a feasible point is never forced", 10.0, 1.0, {0.5, 0.5, 0.5},
       [&] { b.forcePenaltyUpdate = 1; b.pointFeasible = 1; }, 10.0, 1.0},
      {"node subproblem cap: max(node base, 1e10 mu)", 10.0, 1.0, {0.5, 0.5, 0.5},
       [&] { kc->isNodeSubproblem = 1; b.barrierMu = 1e-5; b.forcePenaltyUpdate = 1; }, 1e5, kEps},
      {"node subproblem cap at least its base", 10.0, 1.0, {0.5, 0.5, 0.5},
       [&] { kc->isNodeSubproblem = 1; b.barrierMu = 1e-12; b.forcePenaltyUpdate = 1; }, 1000.0, kEps},
  };
  // One case sets bar_feasible to 2 and baseState does not reset it, so the loop puts this value
  // back before each setup; otherwise the later cases would be forced as well.
  const int savedFeasible = kc->bar_feasible;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    baseState(kc);
    kc->bar_feasible = savedFeasible;
    for (int k = 0; k < 3; ++k) b.barX[n + k] = c.e[k];
    // Runs last so that its changes override the base state.
    c.setup();
    // The update changes both in place, so it works on copies of the case's start values.
    double P = c.P, W = c.W;
    updatePenaltyParameter(kc, b.barX, &P, &W);
    EXPECT_DOUBLE_EQ(P, c.wantP);
    EXPECT_DOUBLE_EQ(W, c.wantW);
    // A forced raise keeps the penalty it raised; a normalisation uses it up.
    EXPECT_DOUBLE_EQ(b.penaltyBeforeForcing, c.P < c.wantP && W == kEps ? c.P : 0.0);
    // The request is used up even where a feasible point kept it from taking effect.
    EXPECT_EQ(b.forcePenaltyUpdate, 0);
    // The newest sum goes to the front, counting positive parts only. Elastic values of 0.5 sum to
    // 1.5: against an earlier 1.6 that is no real fall and P is raised, against 2.0 it is.
    EXPECT_DOUBLE_EQ(b.elasticSumHistory[0], fmax(0, c.e[0]) + fmax(0, c.e[1]) + fmax(0, c.e[2]));
  }
  kc->bar_feasible = savedFeasible;
  kc->isNodeSubproblem = 0;
}

// The same raise from 10 to 100 under both kinds of mu rule: muDecreaseReady is cleared in both,
// muUpdateRequest only when the working rule is 1.
TEST(PhasesPenalty, UpdateClearsTheMuFlagsUnderTheMonotoneRule) {
  PhaseModel f(2);
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  const int n = f.n();
  for (int mono = 0; mono < 2; ++mono) {
    baseState(kc);
    // Must follow baseState, which sets the rule to 2.
    kc->workingMurule = mono ? 1 : 2;
    b.muDecreaseReady = 1;
    b.barX[n] = b.barX[n + 1] = b.barX[n + 2] = 0.5;
    double P = 10.0, W = 1.0;
    updatePenaltyParameter(kc, b.barX, &P, &W);
    EXPECT_EQ(P, 100.0);
    EXPECT_EQ(b.muDecreaseReady, 0);
    EXPECT_EQ(b.muUpdateRequest, mono ? 0 : 1);
  }
}

// Follows one feasibility problem through three updates: forced entry, a second update at the cap,
// and the exit at a feasible point. P and W carry over from call to call.
TEST(PhasesPenalty, CapMakesTheFeasibilityProblemAndLeavingItRestores) {
  PhaseModel f(2);
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  const int n = f.n();
  baseState(kc);
  b.barX[n] = b.barX[n + 1] = b.barX[n + 2] = 0.5;
  // The merit penalty and mu set here are the values expected back at the exit; mu must be set
  // after baseState, which makes it 1e-3.
  b.meritPenalty = 42.0;
  b.barrierMu = 0.25;
  b.forcePenaltyUpdate = 1;
  double P = 10.0, W = 1.0;
  updatePenaltyParameter(kc, b.barX, &P, &W);
  EXPECT_EQ(b.feasPhaseActive, 1);
  EXPECT_EQ(b.feasPhaseIters, 1);
  EXPECT_EQ(kc->workingMurule, 1);
  EXPECT_EQ(kc->bar_murule, 0);  // the host's option is not touched
  // later the merit penalty and mu move; a second update at the cap keeps the first saved ones
  b.meritPenalty = 1.0;
  b.barrierMu = 1e-3;
  updatePenaltyParameter(kc, b.barX, &P, &W);
  EXPECT_EQ(b.feasPhaseIters, 2);
  // a feasible point: normalised, off the cap, the saved values come back; the penalty, which
  // the forced update raised from 10, returns to 10 with the weight 1
  b.pointFeasible = 1;
  updatePenaltyParameter(kc, b.barX, &P, &W);
  EXPECT_DOUBLE_EQ(P, 10.0);
  EXPECT_DOUBLE_EQ(W, 1.0);
  EXPECT_EQ(b.feasPhaseActive, 0);
  EXPECT_EQ(b.feasPhaseIters, 0);
  EXPECT_EQ(b.meritPenalty, 42.0);
  EXPECT_EQ(b.barrierMu, 0.25);
}

TEST(PhasesPenalty, NodeSubproblemStopsAStalledFeasibilityProblem) {
  PhaseModel f(2);
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  const int n = f.n();
  baseState(kc);
  kc->isNodeSubproblem = 1;
  b.barrierMu = 1e-12;  // cap 1000
  b.barX[n] = b.barX[n + 1] = b.barX[n + 2] = 0.5;
  // Already at the node cap with the tiny weight, so the first update counts as a feasibility
  // iteration without being forced.
  double P = 1000.0, W = kEps;
  int k = 0;
  // The bound of 150 ends the loop if the stop never comes, and the checks below then fail instead
  // of the test hanging.
  for (; k < 150 && kc->returnCode == 0; ++k) {
    b.iterationCount = 10 + k;
    updatePenaltyParameter(kc, b.barX, &P, &W);
  }
  // The 101st update at the cap with an elastic sum that does not fall stops the node.
  EXPECT_EQ(kc->returnCode, -200);
  EXPECT_EQ(b.stepOutcome, 3);
  EXPECT_EQ(b.feasPhaseIters, 101);
  // k is incremented after the stopping call too, so it equals the number of updates made.
  EXPECT_EQ(k, 101);
  // Falling elastic values keep it going.
  baseState(kc);
  kc->isNodeSubproblem = 1;
  // baseState put mu back to 1e-3, which would lift the node cap to 1e7; this makes it 1000 again.
  b.barrierMu = 1e-12;
  P = 1000.0;
  W = kEps;
  for (k = 0; k < 150; ++k) {
    // The sum falls as 1.5, 0.75, 0.5 and so on to 0.01 at k = 149, still far above feasScale * mu
    // = 1e-12, so it is the decrease and not a small sum that avoids the stop.
    b.barX[n] = b.barX[n + 1] = b.barX[n + 2] = 0.5 / (1 + k);
    updatePenaltyParameter(kc, b.barX, &P, &W);
  }
  EXPECT_EQ(kc->returnCode, 0);
  kc->isNodeSubproblem = 0;
  kc->returnCode = 0;
}

}  // namespace
