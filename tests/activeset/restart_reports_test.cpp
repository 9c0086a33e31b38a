// Restarts, rounding and clipping of points, the MISQP return-code map and the small measures
// of the active-set iterations.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "activeset/restarts_reports.h"
#include "as_fixture.h"
#include "as_manual_state.h"
#include "context/context.h"

namespace {

using astest::State;

// Appends each printed piece to the std::string given as user data, so a test can search the whole
// output however it was split over calls.
int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return 0;
}

// Each case runs twice from the same start value: once with clip on, where the point is moved, and
// once with clip off, where it must stay as it was. The return value is the same both times, so it
// tells whether the input point broke a bound or integrality, not whether anything was changed.
TEST(EnforceBoundsAndIntegrality, RoundsTiesDownAndKeepsTheBounds) {
  struct Case {
    double x, lb, ub;
    int type;
    double want;
    int violated;
  };
  // Types 1 and 2 are rounded, type 0 only clipped. In the row with -1.5 the tie goes to -2, so
  // ties go to the floor and not towards zero. In the last row 4.4 is clipped to 4.0, which is
  // already an integer and needs no rounding.
  const Case cases[] = {
      {2.5, 0.0, 5.0, 1, 2.0, 1},  // a tie takes the floor
      {2.5, 0.0, 2.4, 1, 2.0, 1},  // the bound first, then the nearer integer
      {2.6, 2.7, 5.0, 1, 3.0, 1},  // 2.7 first, then 3
      {2.5, 2.2, 2.9, 2, 3.0, 1},  // the floor leaves the bounds: the ceiling
      {2.7, 0.0, 2.6, 0, 2.6, 1},  // continuous: clipped only
      {3.0, 0.0, 5.0, 1, 3.0, 0},  // nothing to do
      {-1.5, -4.0, 4.0, 1, -2.0, 1},
      {4.4, 0.0, 4.0, 2, 4.0, 1},
  };
  for (const Case &k : cases) {
    double x = k.x, y = k.x;
    const int32_t t = k.type;
    EXPECT_EQ(enforceBoundsAndIntegrality(nullptr, 1, 1, &t, &k.lb, &k.ub, &x), k.violated) << k.x;
    // An exact comparison holds because each result is either an integer or a copy of a bound.
    EXPECT_EQ(x, k.want) << k.x << " in [" << k.lb << ", " << k.ub << "]";
    // Without clip the point is only judged.
    EXPECT_EQ(enforceBoundsAndIntegrality(nullptr, 0, 1, &t, &k.lb, &k.ub, &y), k.violated);
    EXPECT_EQ(y, k.x);
  }
}

TEST(Restarts, RestartResetsRadiiAndPenaltyAndKeepsThePoint) {
  for (int outlev : {1, 2}) {
    State st(4, 0, 1, {1, 0, 0, 0}, {0, 0, 0, 0});
    std::string out;
    QB_set_puts_callback(st.kc, capture, &out);
    st.kc->outlev = outlev;
    st.kc->restarts = 3;
    st.kc->initpenalty = 7.0;
    st.kc->delta = 0.5;
    AS_state &s = st.s();
    // Distinct values that are exact in binary, so the check after the restart can use equality
    // and would notice swapped or reset entries.
    for (int j = 0; j < 4; ++j) s.x[j] = j + 0.25;
    // Every field a restart resets starts far from its expected value: the penalty goes from 1e6
    // to initpenalty 7, and the radii go from 1e-9 to 2 * 0.5 = 1.0 and 0.8 * 0.5 = 0.4, both
    // derived from the delta option.
    s.nu = s.nuStart = 1e6;
    s.Delta = 1e-9;
    s.DeltaLP = 1e-9;
    s.itersSinceRestart = 40;
    s.penaltyIncrease = 1;
    s.calmIters = 4;
    performRestartAS(st.kc);
    EXPECT_EQ(s.restarts, 1);
    EXPECT_EQ(s.restartMark, 1);
    EXPECT_EQ(s.nu, 7.0);
    EXPECT_EQ(s.nuStart, 7.0);
    EXPECT_DOUBLE_EQ(s.Delta, 2.0 * 0.5);
    EXPECT_DOUBLE_EQ(s.DeltaLP, 0.8 * 0.5);
    EXPECT_EQ(s.itersSinceRestart, 0);
    EXPECT_EQ(s.penaltyIncrease, 0);
    EXPECT_EQ(s.calmIters, 0);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(s.x[j], j + 0.25);
    // The restart line needs outlev above 1, and the reset itself must be the same at both levels.
    const bool printed = out.find("Performing restart 1 of 3...\n") != std::string::npos;
    EXPECT_EQ(printed, outlev > 1) << out;
  }
}

TEST(Restarts, TriggersAfterTerminationAndAfterAStep) {
  struct Case {
    int restartsOpt, rc, linear;
    double feasError;
    int fires;
  };
  // Codes -200 and -202 restart, -203 does not. The error must also be large enough: 1e-3 fires
  // and 1e-5 does not. A problem whose rows are all linear is left alone.
  const Case afterTermination[] = {
      {1, -200, 0, 1e-3, 1}, {1, -202, 0, 1e-3, 1}, {0, -200, 0, 1e-3, 0},  // restarts 0 disables it
      {1, -203, 0, 1e-3, 0}, {1, -200, 0, 1e-5, 0}, {1, -200, 1, 1e-3, 0},  // only linear rows
  };
  for (const Case &k : afterTermination) {
    State st(1, 0, 1, {1}, {0});
    st.kc->restarts = k.restartsOpt;
    st.linearity({k.linear != 0 ? 1 : 0});
    st.kc->returnCode = k.rc;
    st.s().feasError = k.feasError;
    // Set beforehand so that the check below shows the restart clearing it; otherwise the
    // iterations would still count as finished.
    st.s().converged = 1;
    EXPECT_EQ(restartAfterTerminationAS(st.kc), k.fires) << k.rc << " " << k.restartsOpt;
    if (k.fires != 0) {
      EXPECT_EQ(st.kc->returnCode, 0);
      EXPECT_EQ(st.s().converged, 0);
      EXPECT_EQ(st.kc->solveState, 1);
    }
    // Set to null while st still exists, so nothing that runs at its destruction sees the array.
    st.kc->internalProblem.cTypesInternal = nullptr;
  }
  {  // stalled infeasible iterate, and the iteration-count rule
    State st(1, 0, 1, {1}, {0});
    st.kc->restarts = 2;
    AS_state &s = st.s();
    s.feasible = 0;
    s.feasError = 0.5;
    s.DeltaLP = 1.0;
    // With I = 1 the threshold is 2e-5: D = 1.0 lies above it and 1e-9 below. The calls share one
    // state, and each that fires uses up one of the two allowed restarts, so their order matters.
    EXPECT_EQ(restartAfterStepAS(st.kc, 0, 1.0, 1.0), 0);    // D beats (I + 1) 1e-5
    EXPECT_EQ(restartAfterStepAS(st.kc, 1, 1.0, 1e-9), 0);   // the LP found the rows satisfiable
    EXPECT_EQ(restartAfterStepAS(st.kc, 0, 1.0, 1e-9), 1);
    // A tiny LP radius is a trigger of its own: D is 1.0 again, which did not fire while the
    // radius was 1.0.
    s.DeltaLP = 1e-6;
    EXPECT_EQ(restartAfterStepAS(st.kc, 0, 1.0, 1.0), 1);
    EXPECT_EQ(restartAfterStepAS(st.kc, 0, 1.0, 1.0), 0);    // the limit of 2 is reached
    EXPECT_EQ(s.restarts, 2);
  }
  {
    State st(1, 0, 1, {1}, {0});
    st.kc->restarts = 1;
    st.kc->restarts_maxit = 10;
    // A feasible iterate rules out the stall rule, so only the iteration count can fire: 9 is
    // below restarts_maxit and 10 reaches it.
    st.s().feasible = 1;
    st.s().itersSinceRestart = 9;
    EXPECT_EQ(restartAfterStepAS(st.kc, 1, 0.0, 0.0), 0);
    st.s().itersSinceRestart = 10;
    EXPECT_EQ(restartAfterStepAS(st.kc, 1, 0.0, 0.0), 1);
  }
}

TEST(FinishActiveSetSolve, MisqpWithAnIncumbentReportsTheFeasibleCodes) {
  // The two arrays are paired by index. Limit codes keep their last digits (-410 becomes -400,
  // -202 becomes -102), several others fall together to -403, and -400 and 0 pass through
  // unchanged.
  const int from[] = {-412, -411, -410, -202, -201, -413, -415, -416, -250, -299, -200, -400, 0};
  const int to[] = {-402, -401, -400, -102, -101, -403, -403, -403, -403, -403, -403, -400, 0};
  for (size_t k = 0; k < sizeof from / sizeof from[0]; ++k) {
    State st(1, 0, 1, {1}, {0});
    std::string out;
    QB_set_puts_callback(st.kc, capture, &out);
    st.kc->outlev = 1;
    st.s().misqpMode = 1;
    st.s().hasIncumbent = 1;
    // The last iterate is infeasible, so the feasible code can only come from the incumbent.
    st.s().feasible = 0;
    st.kc->returnCode = from[k];
    finishActiveSetSolve(st.kc);
    EXPECT_EQ(st.kc->returnCode, to[k]) << from[k];
    EXPECT_EQ(st.kc->solveState, 5);
    EXPECT_NE(out.find("MISQP restoring best incumbent point.\n"), std::string::npos);
  }
  {  // without MISQP the code stays
    State st(1, 0, 1, {1}, {0});
    st.kc->returnCode = -410;
    finishActiveSetSolve(st.kc);
    EXPECT_EQ(st.kc->returnCode, -410);
    EXPECT_EQ(st.kc->solveState, 5);
  }
}

TEST(ActiveSetMeasures, LinearRowViolationAndIntegerStep) {
  State st(3, 1, 2, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
  st.linearity({1, 0, 1});
  // Row 0 is an equality and row 2 an inequality c >= 0, so their violations are 0.3 and 0.1 and
  // the larger counts.
  const double c[3] = {-0.3, -5.0, -0.1};
  EXPECT_DOUBLE_EQ(maxLinearConsViolation(st.kc, c), 0.3);  // the nonlinear row is not counted
  // The 2.0 on the inequality row is slack, not violation.
  const double c2[3] = {0.0, -5.0, 2.0};
  EXPECT_EQ(maxLinearConsViolation(st.kc, c2), 0.0);
  st.varTypes({0, 1, 2});
  // The longest move, -9, belongs to a continuous variable and is skipped; the result is the
  // larger of 0.5 and |-2|.
  const double d[3] = {-9.0, 0.5, -2.0};
  EXPECT_EQ(maxIntegerStep(st.kc, d), 2.0);
  st.varTypes({0, 0, 0});
  EXPECT_EQ(maxIntegerStep(st.kc, d), 0.0);
  st.kc->internalProblem.cTypesInternal = nullptr;
}

struct NewPointCalls {
  int calls = 0;
  int result = 0;
};
int newPointRoutine(QBX_context *, const double *, const double *, void *user) {
  NewPointCalls *c = static_cast<NewPointCalls *>(user);
  c->calls += 1;
  return c->result;
}

// The host's new-point routine is always called when registered; only newpoint 3 stops on a
// failed call.
TEST(ReportNewPoint, OnlyNewpointThreeStopsOnAFailedRoutine) {
  struct Case {
    int newpoint, result, stops;
  };
  const Case cases[] = {{0, -1, 0}, {0, 0, 0}, {3, -1, 1}, {3, 0, 0}};
  for (const Case &k : cases) {
    astest::Harness h;
    ASSERT_TRUE(h.ready);
    NewPointCalls calls;
    calls.result = k.result;
    ASSERT_EQ(QB_set_newpt_callback(h.kc, newPointRoutine, &calls), 0);
    h.kc->newpoint = k.newpoint;
    // Neither expected answer, so a call that never assigned it would fail the check.
    int stop = -1;
    h.call([&] {
      stop = reportNewPointAS(h.kc);
      return 0;
    });
    EXPECT_EQ(calls.calls, 1) << k.newpoint << " " << k.result;
    EXPECT_EQ(stop, k.stops) << k.newpoint << " " << k.result;
  }
}

TEST(MisqpReports, IterationLineColumnsAndTheIncumbent) {
  astest::Harness h;
  ASSERT_TRUE(h.ready);
  AS_state &s = h.s();
  s.misqpMode = 1;
  h.kc->mip_outlevel = 1;
  h.kc->mip_outinterval = 10;
  // Starts at the largest double so that the first feasible candidate improves on it.
  s.incumbentObj = DBL_MAX;
  // An infeasible candidate is no incumbent; a feasible one is, and a worse one does not replace it.
  const double xBad[3] = {0.0, 0.0, 0.0}, cBad[3] = {0.0, 0.0, 0.0};
  const double xOk[3] = {0.0, 1.0, 0.0}, cOk[3] = {1.0, 1.0, 1.0};  // c0 = 1, c1 = 1, c2 = 1
  h.call([&] {
    // Its objective -5 is lower than any later one, so only infeasibility can keep it out.
    updateMISQPIncumbent(h.kc, xBad, cBad, -5.0);
    return 0;
  });
  EXPECT_EQ(s.hasIncumbent, 0);
  EXPECT_EQ(h.kc->mipHaveIncumbent, 0);
  h.call([&] {
    updateMISQPIncumbent(h.kc, xOk, cOk, 2.0);
    updateMISQPIncumbent(h.kc, xOk, cOk, 3.0);
    return 0;
  });
  EXPECT_EQ(s.hasIncumbent, 1);
  EXPECT_EQ(s.incumbentObj, 2.0);
  EXPECT_EQ(h.kc->mipIncumbentObj, 2.0);
  // The mixed-integer solve reads the context's flag after the MISQP run (and the getters report
  // the incumbent through it).
  EXPECT_EQ(h.kc->mipHaveIncumbent, 1);
  struct Case {
    int iters, accepted, feasible, finished;
    bool printed;
  };
  // With an interval of 10, iteration 20 prints and 21 does not, unless the point is feasible or
  // the run is finished. A rejected step prints nothing, even at iteration 20 with both of those
  // set.
  const Case cases[] = {{20, 1, 0, 0, true}, {21, 1, 0, 0, false}, {21, 1, 1, 0, true}, {21, 1, 0, 1, true},
                        {20, 0, 1, 1, false}};
  for (const Case &k : cases) {
    h.out.clear();
    s.iters = k.iters;
    s.lastStepAccepted = k.accepted;
    s.feasible = k.feasible;
    s.f = 1.5;
    s.feasError = 0.25;
    s.stepNorm = 0.5;
    s.maxIntStep = 1.0;
    printMISQPIterLine(h.kc, k.finished);
    char want[200];
    // The fifth column, 2.0, is the incumbent's objective kept from the updates above, not the
    // current f of 1.5.
    snprintf(want, sizeof want, "%8u  %8u  %10.2e  %9.2e  %10.2e %9.1e %9.1e\n", static_cast<unsigned>(k.iters),
             static_cast<unsigned>(h.kc->numFCEvals), 1.5, 0.25, 2.0, 0.5, 1.0);
    EXPECT_EQ(h.out == want, k.printed) << h.out;
  }
  // Level 0 silences the line although iteration 20 with an accepted step printed at level 1.
  h.kc->mip_outlevel = 0;
  h.out.clear();
  s.iters = 20;
  s.lastStepAccepted = 1;
  printMISQPIterLine(h.kc, 1);
  EXPECT_EQ(h.out, "");
}

}  // namespace
