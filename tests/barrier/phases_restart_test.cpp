// The restart decision: the infeasible stop and the stalled feasibility phase on problems with
// nonlinear equalities (counted by the characteristics report, so only with outlev >= 1), five
// stalled steps, the iteration limit and the restart budget.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "barrier/barrier_restart.h"
#include "phases_fixture.h"

using phasetest::PhaseModel;

namespace {

// A run in progress whose iterate is well centred and not stalled.
void runningState(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  kc->restarts = 2;
  kc->restarts_maxit = 0;
  kc->returnCode = 0;
  kc->numNonlinearEqCons = 1;
  b.restartCount = 0;
  b.stallCount = 0;
  b.restartPending = 0;
  b.isRestart = 0;
  b.itersSinceRestart = 7;
  b.iterationCount = 20;
  b.stepOutcome = 1;
  b.feasPhaseActive = 0;
  b.itersInPhase3 = 0;
  b.leaveStallCount = 0;
  b.feasError = 1e-2;
  b.optError = 1e-2;
  b.barrierMu = 0.1;
  b.barrierPrimalInf = 1e-2;
  b.barrierStationarity = 1e-2;
  b.barrierComplementarity = 1e-2;
  // every slack times its multiplier equal: centred
  for (int r = 0; r < b.nDual; ++r) b.barLambda[r] = 0.0;
  const int E = b.nEqRows, V = b.nBarVars;
  for (int i = 0; i < b.nIneqRows; ++i) b.barLambda[E + i] = 0.1 / b.barX[V + i];
  const int bnd0 = V + b.nIneqRows, row0 = b.nGenRows + b.nFixedRows;
  for (int t = 0; t < b.nBoundRows; ++t) b.barLambda[row0 + t] = 0.1 / b.barX[bnd0 + t];
}

// One product far below the others and complementarity far below the infeasibility.
void stalledState(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  b.barLambda[b.nEqRows] = 1e-9 / b.barX[b.nBarVars];
  b.barrierPrimalInf = 1.0;
  b.barrierComplementarity = 1e-6;
}

TEST(PhasesRestart, Decisions) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  struct Case {
    const char *what;
    std::function<void()> setup;
    int result;
  } cases[] = {
      {"a healthy step", [] {}, 0},
      {"infeasible stop with nonlinear equalities", [&] { kc->returnCode = -202; }, 1},
      {"-200 and -201 as well", [&] { kc->returnCode = -201; }, 1},
      {"infeasible stop, nearly feasible", [&] { kc->returnCode = -202; b.feasError = 1e-5; }, 0},
      {"infeasible stop without nonlinear equalities",
       [&] { kc->returnCode = -202; kc->numNonlinearEqCons = 0; }, 0},
      {"other failures are kept", [&] { kc->returnCode = -400; }, 0},
      {"no restarts left", [&] { kc->returnCode = -202; b.restartCount = 2; }, 0},
      {"restarts 0", [&] { kc->returnCode = -202; kc->restarts = 0; }, 0},
      {"stalled feasibility phase",
       [&] { b.feasPhaseActive = 1; b.itersInPhase3 = 100; b.leaveStallCount = 5; }, 1},
      {"feasibility phase not long enough",
       [&] { b.feasPhaseActive = 1; b.itersInPhase3 = 99; b.leaveStallCount = 5; }, 0},
      {"feasibility phase without nonlinear equalities",
       [&] { b.feasPhaseActive = 1; b.itersInPhase3 = 100; b.leaveStallCount = 5; kc->numNonlinearEqCons = 0; },
       0},
      {"iteration limit reached", [&] { kc->restarts_maxit = 7; }, 1},
      {"iteration limit not reached", [&] { kc->restarts_maxit = 8; }, 0},
      {"iteration limit also after a rejected step", [&] { kc->restarts_maxit = 7; b.stepOutcome = 2; }, 1},
      {"fifth stalled step", [&] { stalledState(kc); b.stallCount = 4; }, 1},
      {"fourth stalled step", [&] { stalledState(kc); b.stallCount = 3; }, 0},
      {"stalled but the errors are small",
       [&] { stalledState(kc); b.stallCount = 4; b.feasError = b.optError = 1e-5; }, 0},
      {"rejected step does not count as stalled", [&] { stalledState(kc); b.stallCount = 4; b.stepOutcome = 2; }, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    runningState(kc);
    c.setup();
    const int rc0 = kc->returnCode, count0 = b.restartCount;
    EXPECT_EQ(decideRestart(kc), c.result);
    if (c.result == 1) {
      EXPECT_EQ(kc->returnCode, 0);
      EXPECT_EQ(b.isRestart, 1);
      EXPECT_EQ(b.restartPending, 1);
      EXPECT_EQ(b.restartCount, count0 + 1);
      EXPECT_EQ(b.itersSinceRestart, 0);
    } else {
      EXPECT_EQ(kc->returnCode, rc0);
      EXPECT_EQ(b.isRestart, 0);
      EXPECT_EQ(b.restartCount, count0);
    }
  }
}

TEST(PhasesRestart, StallCountNeedsFiveInARow) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  runningState(kc);
  stalledState(kc);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(decideRestart(kc), 0);
    EXPECT_EQ(b.stallCount, k);
  }
  runningState(kc);  // one healthy step
  b.stallCount = 3;
  EXPECT_EQ(decideRestart(kc), 0);
  EXPECT_EQ(b.stallCount, 0);
  stalledState(kc);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(decideRestart(kc), 0);
  EXPECT_EQ(decideRestart(kc), 1);
}

TEST(PhasesRestart, IterationLimitRestartsTwiceAndPrintsTheCounts) {
  PhaseModel f;
  QBX_context *kc = f.kc;
  BAR_iterate &b = kc->barIterate;
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 2), 0);
  runningState(kc);
  kc->restarts_maxit = 50;
  b.itersSinceRestart = 0;
  int restarts = 0;
  for (int step = 0; step < 200; ++step) {
    b.itersSinceRestart += 1;
    if (decideRestart(kc) == 1) {
      ++restarts;
      EXPECT_EQ(step + 1, 50 * restarts);
      b.isRestart = 0;  // the next start-up clears it
    }
  }
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(f.out, "Performing restart 1 of 2...\nPerforming restart 2 of 2...\n");
}

// The nonlinear-equality count comes from the characteristics report, which counts only while it
// prints: a solve with outlev 1 makes the infeasible stop restartable, one with outlev 0 does not.
TEST(PhasesRestart, InfeasibleStopRestartsOnlyWhenTheReportCounted) {
  for (int outlev : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "outlev " << outlev);
    PhaseModel f;
    QBX_context *kc = f.kc;
    kc->numNonlinearEqCons = 0;
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", outlev), 0);
    kc->barIterate.loopSteps = &qbtest::kStopBeforeStartup;  // the report is printed; the run stops there
    EXPECT_EQ(QB_solve(kc), QB_RC_INTERNAL_FAILURE);
    kc->barIterate.loopSteps = nullptr;
    EXPECT_EQ(kc->numNonlinearEqCons > 0, outlev > 0);
    // the state of a run that stopped infeasible (the stop decides before any stall test)
    BAR_iterate &b = kc->barIterate;
    kc->restarts = 1;
    kc->restarts_maxit = 0;
    b.restartCount = 0;
    b.isRestart = 0;
    b.feasPhaseActive = 0;
    b.feasError = 1e-2;
    kc->returnCode = -202;
    EXPECT_EQ(decideRestart(kc), outlev > 0 ? 1 : 0);
  }
}

}  // namespace
