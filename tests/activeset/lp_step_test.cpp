// The LP step of the active-set iterations: steps checked against analytic optima of small
// linearisations and against Clp solving the l1 penalty LP written out here, the penalty
// steering and its cap, the LP model whose step is taken whole, the switch from hard rows to
// elastic ones, the radius enlargement of an infeasible LP, the radius search against the
// quadratic model worked out by hand, the update kinds, the time limits and the back ends.
#include <gtest/gtest.h>

#include <ClpSimplex.hpp>
#include <float.h>
#include <math.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "activeset/lp_model_build.h"
#include "activeset/merit_models.h"
#include "context/memory.h"
#include "activeset/lp_step.h"
#include "activeset/normal_cauchy.h"
#include "api/nested_qp_ops.h"
#include "as_manual_state.h"
#include "context/timers.h"
#include "lp/lp_backends.h"
#include "lp/lp_model.h"

namespace {

using astest::State;

// A linearisation: n variables at x, rows c + J d (mE equalities first), gradient g, penalty
// nu, variable bounds, and optionally a Hessian (one triangle, 0-based).
struct Lin {
  int n, mE, mI;
  std::vector<double> J;  // dense rows
  std::vector<double> c, g, x, lb, ub;
  double nu;
  std::vector<int32_t> hr, hc;
  std::vector<double> hv;
};

std::vector<int32_t> kindsOf(const Lin &L) {
  std::vector<int32_t> k(L.n);
  for (int j = 0; j < L.n; ++j) {
    const bool lo = L.lb[j] > -1e20, up = L.ub[j] < 1e20;
    k[j] = lo && up ? 3 : (lo ? 1 : (up ? 2 : 0));
  }
  return k;
}

struct Step : State {
  Lin L;
  explicit Step(const Lin &lin) : State(lin.n, lin.mE, lin.mI, lin.J, kindsOf(lin)), L(lin) {
    bounds(L.lb, L.ub);
    AS_state &st = s();
    for (int j = 0; j < L.n; ++j) {
      st.x[j] = L.x[j];
      st.g[j] = L.g[j];
    }
    for (int i = 0; i < st.mAS; ++i) st.c[i] = L.c[i];
    st.nu = st.nuStart = L.nu;
    st.nuMax = 1e20;
    st.Delta = 10.0;
    st.DeltaLP = 10.0;
    st.lastStepAccepted = 1;
    st.infeas = computeInfeasibilityL1(kc, st.c);
    kc->act_lpsolver = 1;
    kc->workingHessopt = 1;
    if (!L.hv.empty()) hessian(L.hr, L.hc, L.hv);
    EXPECT_EQ(lockedCall(kc, "lparrays", [&] {
                allocateLPModelArrays(kc);
                return 0;
              }),
              0);
    startTimer(kc->timerRecord, QBX_TIMER_SOLVE);
    startCpuTimer(kc->timerRecord, QBX_CPU_TIMER_SOLVE);
  }
  QBX_lpmodel &lpm() { return kc->lpModel; }
  // updateLPModel in `mode` and the LP step; the LP step's result.
  int run(int mode) {
    int rc = -9;
    EXPECT_EQ(lockedCall(kc, "lpstep", [&] {
                clearLPWarmStart(kc, s().mAS, lpm().lpBasis, lpm().lpDuals);
                updateLPModel(kc, mode);
                rc = computeLPStep(kc);
                return 0;
              }),
              0);
    return rc;
  }
  template <class F>
  int call(F &&f) {
    int rc = -9;
    EXPECT_EQ(lockedCall(kc, "call", [&] {
                rc = f();
                return 0;
              }),
              0);
    return rc;
  }
  std::vector<double> d() const { return std::vector<double>(kc->activeSet.dLP, kc->activeSet.dLP + L.n); }
};

// Oracle: min g'd + nu (sum_eq |c + J d| + sum_ineq max(0, -(c + J d))) over lo <= d <= up,
// written as an LP with its own elastic columns and solved by Clp.
double clpPenaltyOptimum(const Lin &L, double nu, const std::vector<double> &lo, const std::vector<double> &up) {
  const int n = L.n, m = L.mE + L.mI;
  const int cols = n + 2 * L.mE + L.mI;
  std::vector<double> obj(cols, nu), clo(cols, 0.0), cup(cols, COIN_DBL_MAX), rlo(m), rup(m);
  for (int j = 0; j < n; ++j) {
    obj[j] = L.g[j];
    clo[j] = lo[j];
    cup[j] = up[j];
  }
  std::vector<int> start(1, 0), index;
  std::vector<double> value;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i)
      if (L.J[static_cast<size_t>(i) * n + j] != 0.0) {
        index.push_back(i);
        value.push_back(L.J[static_cast<size_t>(i) * n + j]);
      }
    start.push_back(static_cast<int>(index.size()));
  }
  for (int i = 0; i < L.mE; ++i) {  // c + J d = p - q
    index.push_back(i);
    value.push_back(-1.0);
    start.push_back(static_cast<int>(index.size()));
    index.push_back(i);
    value.push_back(1.0);
    start.push_back(static_cast<int>(index.size()));
  }
  for (int i = L.mE; i < m; ++i) {  // c + J d + w >= 0
    index.push_back(i);
    value.push_back(1.0);
    start.push_back(static_cast<int>(index.size()));
  }
  for (int i = 0; i < m; ++i) {
    rlo[i] = -L.c[i];
    rup[i] = i < L.mE ? -L.c[i] : COIN_DBL_MAX;
  }
  ClpSimplex model;
  model.setLogLevel(0);
  model.loadProblem(cols, m, start.data(), index.data(), value.data(), clo.data(), cup.data(), obj.data(), rlo.data(),
                    rup.data());
  model.primal();
  EXPECT_EQ(model.status(), 0);
  return model.objectiveValue();
}

// The penalty LP's value at d: g'd + nu * linearised infeasibility.
double penaltyValue(const Lin &L, double nu, const std::vector<double> &d) {
  double v = 0.0;
  for (int j = 0; j < L.n; ++j) v += L.g[j] * d[j];
  for (int i = 0; i < L.mE + L.mI; ++i) {
    double r = L.c[i];
    for (int j = 0; j < L.n; ++j) r += L.J[static_cast<size_t>(i) * L.n + j] * d[j];
    v += nu * (i < L.mE ? fabs(r) : fmax(0.0, -r));
  }
  return v;
}

// x0 + x1 = -0.5 and x0 - x1 >= 0.2 linearised at 0 with g = (1, -2): on the equality g'd =
// 3 d0 + 1 and the inequality needs d0 >= -0.15, so the linearly feasible LP step is
// (-0.15, -0.35) with g'd = 0.55. Its multipliers are -0.5 and 1.5: a penalty above 1.5 keeps the
// LP step on the linearisation.
Lin twoRows(double nu) {
  return Lin{2, 1, 1, {1, 1, 1, -1}, {0.5, -0.2}, {1, -2}, {0, 0}, {-1, -2}, {1, 3}, nu, {}, {}, {}};
}

TEST(LPStep, SteeringEndsOnTheLinearisationWithTheSmallestTenfoldPenalty) {
  struct Case {
    const char *name;
    double nu;
    double nuAfter;
    int outcome, solves;
  };
  const Case cases[] = {
      {"penalty above the multipliers: the first LP stands", 10.0, 10.0, 1, 1},
      // nu = 1 lets the LP violate the inequality; the feasibility LP shows the linearisation
      // can be met, and one tenfold increase makes the penalty LP meet it.
      {"penalty below: feasibility LP, then ten times the penalty", 1.0, 10.0, 2, 3},
  };
  for (const Case &k : cases) {
    Step t(twoRows(k.nu));
    ASSERT_EQ(t.run(1), 0) << k.name;
    const std::vector<double> d = t.d();
    EXPECT_NEAR(d[0], -0.15, 1e-9) << k.name;
    EXPECT_NEAR(d[1], -0.35, 1e-9) << k.name;
    EXPECT_EQ(t.s().nu, k.nuAfter) << k.name;
    EXPECT_EQ(t.lpm().lpSteeringOutcome, k.outcome) << k.name;
    EXPECT_EQ(t.lpm().lpStepSolves, k.solves) << k.name;
    EXPECT_EQ(t.s().lpSolvesTotal, k.solves) << k.name;
    EXPECT_EQ(t.s().lpSolvesIter, 1) << k.name;
    EXPECT_EQ(t.kc->activeSetIterState.lpCount, k.solves) << k.name;
    EXPECT_EQ(t.kc->activeSetIterState.extraLpSolvesPenalty, k.solves - 1) << k.name;
    const AS_lpStep &st = t.s().lpStep;
    EXPECT_EQ(st.linFeasible, 1) << k.name;
    EXPECT_NEAR(st.linInfeas, 0.0, 1e-12) << k.name;
    EXPECT_NEAR(st.reduction, 0.7, 1e-12) << k.name;
    EXPECT_NEAR(st.dNorm2, hypot(0.15, 0.35), 1e-9) << k.name;
    EXPECT_NEAR(st.dNormInf, 0.35, 1e-9) << k.name;
    // The penalty the linearisation needs: the largest multiplier magnitude, 1.5.
    EXPECT_NEAR(t.s().nuRequired, 1.5, 1e-9) << k.name;
    // Clp on the l1 LP written out independently reaches the same value at the final penalty.
    const double oracle = clpPenaltyOptimum(t.L, t.s().nu, {-1, -2}, {1, 3});
    EXPECT_NEAR(penaltyValue(t.L, t.s().nu, d), oracle, 1e-9) << k.name;
  }
}

TEST(LPStep, PenaltyLPStepMatchesClpWhenTheBoxCutsTheLinearisation) {
  // Radius 0.1: the linearisation cannot be met inside the box. With u = d0 + d1 and
  // v = d0 - d1 (|u| + |v| <= 0.2) the infeasibility is 0.5 + u + max(0, 0.2 - v) >= 0.5, reached
  // with d1 = -0.1; g = (1, -2) then picks d0 = -0.1. The feasibility LP finds no better
  // infeasibility, so the first LP's step stands (outcome 3), and its l1 value is Clp's optimum.
  for (double nu : {10.0, 100.0}) {
    Step t(twoRows(nu));
    t.s().DeltaLP = 0.1;
    ASSERT_EQ(t.run(1), 0);
    const std::vector<double> d = t.d();
    EXPECT_EQ(t.s().nu, nu);
    EXPECT_EQ(t.lpm().lpSteeringOutcome, 3) << nu;
    EXPECT_EQ(t.s().lpStep.linFeasible, 0);
    EXPECT_NEAR(penaltyValue(t.L, nu, d), clpPenaltyOptimum(t.L, nu, {-0.1, -0.1}, {0.1, 0.1}), 1e-9) << nu;
    EXPECT_NEAR(d[0], -0.1, 1e-9) << nu;
    EXPECT_NEAR(d[1], -0.1, 1e-9) << nu;
    EXPECT_NEAR(t.s().lpStep.recordedInfeas, 0.5, 1e-9) << nu;
    EXPECT_EQ(t.lpm().lpLocalInfeasible, 0);
  }
}

TEST(LPStep, FeasibilityLPThatBarelyReducesTheInfeasibilityMarksLocalInfeasibility) {
  // d + 5 = 0 in the box |d| <= r: the box allows a reduction of r out of 5. Below
  // (5 + 1) infeastol min(1, r) = 6e-8 min(1, r) the linearisation counts as locally
  // infeasible: a radius below 1 scales the threshold, since no step inside it can reduce the
  // infeasibility by more than a multiple of r (3e-8 is the whole reduction its box allows).
  struct Case {
    double radius;
    int mark;
  };
  // (A box of 1e-9 is below Clp's tolerances: the feasibility LP reports no reduction at all.)
  const Case cases[] = {{1e-9, 1}, {3e-8, 0}, {1e-6, 0}, {2.0, 0}};
  for (const Case &k : cases) {
    Lin lin{1, 1, 0, {1}, {5}, {1}, {0}, {-1e20}, {1e20}, 10.0, {}, {}, {}};
    Step t(lin);
    t.kc->infeastol = 1e-8;
    t.s().DeltaLP = k.radius;
    ASSERT_EQ(t.run(1), 0);
    EXPECT_EQ(t.lpm().lpSteeringOutcome, 3) << k.radius;
    EXPECT_EQ(t.lpm().lpLocalInfeasible, k.mark) << k.radius;
    // (to Clp's tolerances, which a box of 1e-9 is below)
    EXPECT_NEAR(t.lpm().lpBestReduction, k.radius, 1e-8) << k.radius;
    EXPECT_NEAR(t.d()[0], -k.radius, 1e-8) << k.radius;
  }
}

TEST(LPStep, SteeringPenaltyStopsAtItsMaximum) {
  // d + 1 = 0 with g = -50 in [-2, 2]: with nu = 20 the LP runs to d = 2; the feasibility LP
  // reaches d = -1, so the penalty grows tenfold, but only up to the maximum 100; the penalty
  // LP at the maximum meets the row and the steering ends with outcome 5.
  Lin lin{1, 1, 0, {1}, {1}, {-50}, {0}, {-2}, {2}, 20.0, {}, {}, {}};
  Step t(lin);
  t.s().nuMax = 100.0;
  t.s().DeltaLP = 2.0;
  ASSERT_EQ(t.run(1), 0);
  EXPECT_EQ(t.s().nu, 100.0);
  EXPECT_EQ(t.lpm().lpSteeringOutcome, 5);
  EXPECT_NEAR(t.d()[0], -1.0, 1e-9);
  EXPECT_EQ(t.lpm().lpStepSolves, 3);
}

TEST(LPStep, LPModelTakesTheLPOptimumWhole) {
  // The model is an LP: min -x - 2y s.t. x + y = 4, x - y >= -2, 0 <= x <= 3, 0 <= y <= 10, at
  // the start (0, 0). Hard rows, no trust region: the step is the LP's optimum (1, 3).
  Lin lin{2, 1, 1, {1, 1, 1, -1}, {-4, 2}, {-1, -2}, {0, 0}, {0, 0}, {3, 10}, 1.0, {}, {}, {}};
  Step t(lin);
  t.kc->isLP = 1;
  t.s().DeltaLP = 0.5;  // not used by an LP model
  ASSERT_EQ(t.run(0), 0);
  EXPECT_EQ(t.lpm().lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(t.d()[0], 1.0, 1e-9);
  EXPECT_NEAR(t.d()[1], 3.0, 1e-9);
  EXPECT_EQ(t.s().lpStep.linFeasible, 1);
  EXPECT_EQ(t.s().lpStep.linInfeas, 0.0);
  EXPECT_EQ(t.lpm().lpStepSolves, 1);
  EXPECT_EQ(t.lpm().lpPenaltyMode, 0);
}

TEST(LPStep, HardRowsTheBoxCannotMeetGetElasticColumnsAndAFullLoad) {
  // Not an LP model, mode 0: d = -5 is needed but the box is [-2, 2]. The hard LP is
  // infeasible; the LP is rebuilt with elastic columns (more columns: a full load) and the
  // step goes as far as the box allows.
  Lin lin{1, 1, 0, {1}, {5}, {1}, {0}, {-1e20}, {1e20}, 10.0, {}, {}, {}};
  Step t(lin);
  t.s().DeltaLP = 2.0;
  ASSERT_EQ(t.run(0), 0);
  EXPECT_EQ(t.lpm().lpPenaltyMode, 1);
  EXPECT_EQ(t.lpm().lpNumCols, 3);
  EXPECT_EQ(t.lpm().lpLoadedCols, 3);  // the back end holds the wider LP
  EXPECT_EQ(t.lpm().lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(t.d()[0], -2.0, 1e-9);
  EXPECT_NEAR(t.s().lpStep.recordedInfeas, 3.0, 1e-9);
  EXPECT_EQ(t.s().lpStep.linFeasible, 0);
}

TEST(LPStep, SwitchToElasticRowsRebuildsTheLPEvenWhenTheIterationRepeatsItsLP) {
  // The iteration repeats the previous LP (its arrays kept), and that LP's hard row cannot be
  // met: the wider LP with elastic columns must still be built before it is solved.
  Lin lin{1, 1, 0, {1}, {5}, {1}, {0}, {-1e20}, {1e20}, 10.0, {}, {}, {}};
  Step t(lin);
  t.s().DeltaLP = 2.0;
  QBX_lpmodel &lpm = t.lpm();
  ASSERT_EQ(t.call([&] {
              clearLPWarmStart(t.kc, t.s().mAS, lpm.lpBasis, lpm.lpDuals);
              updateLPModel(t.kc, 0);
              t.s().retryLP = 1;
              return computeLPStep(t.kc);
            }),
            0);
  EXPECT_EQ(t.s().retryLP, 1);
  EXPECT_EQ(lpm.lpPenaltyMode, 1);
  EXPECT_EQ(lpm.lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(t.d()[0], -2.0, 1e-9);
  EXPECT_NEAR(t.s().lpStep.recordedInfeas, 3.0, 1e-9);
}

TEST(LPStep, InfeasibleLPWithHardLinearRowsGrowsItsRadiusThousandfold) {
  // Mode 2 keeps the linear row d = -5000 hard. From Delta_LP 1e-3 the radius becomes 1, 1000
  // and 1e6; only the last box holds the row.
  Lin lin{1, 1, 0, {1}, {5000}, {1}, {0}, {-1e20}, {1e20}, 10.0, {}, {}, {}};
  Step t(lin);
  t.linearity({1});
  t.s().DeltaLP = 1e-3;
  ASSERT_EQ(t.run(2), 0);
  EXPECT_EQ(t.s().DeltaLP, 1e6);
  EXPECT_EQ(t.lpm().lpStepLPSolves, 4);
  EXPECT_EQ(t.lpm().lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(t.d()[0], -5000.0, 1e-6);
  EXPECT_EQ(t.s().lpStep.linFeasible, 1);
}

TEST(LPStep, UpdateKindsFollowWhatChangedSinceTheLastSolve) {
  struct Case {
    int mustReload, lastSQP, solves, accepted, parametric, kind;
  };
  const Case cases[] = {
      {1, 0, 1, 1, 1, QBX_LPUPDATE_FULL},            {0, 1, 1, 1, 1, QBX_LPUPDATE_OBJ_BOUNDS_ROWS},
      {0, 0, 1, 1, 1, QBX_LPUPDATE_OBJ_BOUNDS_ROWS}, {0, 0, 1, 0, 1, QBX_LPUPDATE_OBJ_BOUNDS},
      {0, 0, 1, 1, 2, QBX_LPUPDATE_OBJ_BOUNDS},      {0, 0, 2, 1, 1, QBX_LPUPDATE_OBJ},
      {0, 0, 2, 0, 1, QBX_LPUPDATE_OBJ},             {0, 0, 2, 1, 3, QBX_LPUPDATE_OBJ_BOUNDS},
  };
  Step t(twoRows(1.0));
  for (const Case &k : cases) {
    t.lpm().lpMustReload = k.mustReload;
    t.s().lpStep.lastSolveSQP = k.lastSQP;
    t.lpm().lpStepSolves = k.solves;
    t.s().lastStepAccepted = k.accepted;
    t.lpm().lpMultipleCount = k.parametric;
    EXPECT_EQ(lpUpdateKind(t.kc), k.kind) << k.mustReload << k.lastSQP << k.solves << k.accepted << k.parametric;
  }
}

TEST(LPStep, RejectedStepReloadsOnlyObjectiveAndBoundsAcceptedStepTheRowsToo) {
  Step t(twoRows(10.0));
  ASSERT_EQ(t.run(1), 0);
  EXPECT_EQ(t.s().lpStep.updateKind, QBX_LPUPDATE_FULL);
  t.s().lastStepAccepted = 0;
  ASSERT_EQ(t.run(1), 0);
  EXPECT_EQ(t.s().lpStep.updateKind, QBX_LPUPDATE_OBJ_BOUNDS);
  t.s().lastStepAccepted = 1;
  ASSERT_EQ(t.run(1), 0);
  EXPECT_EQ(t.s().lpStep.updateKind, QBX_LPUPDATE_OBJ_BOUNDS_ROWS);
  EXPECT_NEAR(t.d()[0], -0.15, 1e-9);
}

TEST(LPStep, TimeLimitsEndTheStepByFeasibility) {
  struct Case {
    bool cpu;
    int feasible, code;
  };
  const Case cases[] = {{true, 1, -401}, {true, 0, -411}, {false, 1, -401}, {false, 0, -411}};
  for (const Case &k : cases) {
    Step t(twoRows(10.0));
    if (k.cpu)
      t.kc->maxtimecpu = 0.0;
    else
      t.kc->maxtime_real = 0.0;
    t.s().feasible = k.feasible;
    EXPECT_EQ(t.run(1), 1);
    EXPECT_EQ(t.kc->returnCode, k.code);
  }
}

TEST(LPStep, FailedBackEndLeavesStatusErrorAndStopsTheSteering) {
  // CPLEX chosen but no library loaded, and a value no back end answers to: the LP is not
  // solved and says so (status 3), even after an earlier optimal solve.
  for (int solver : {2, 7}) {
    Step t(twoRows(1.0));
    ASSERT_EQ(t.run(1), 0);
    ASSERT_EQ(t.lpm().lpStatus, QBX_LPSTAT_OPTIMAL);
    t.kc->act_lpsolver = solver;
    const double nu = t.s().nu;
    ASSERT_EQ(t.run(1), 0);
    EXPECT_EQ(t.lpm().lpStatus, QBX_LPSTAT_ERROR) << solver;
    EXPECT_EQ(t.lpm().lpSteeringOutcome, 5) << solver;
    EXPECT_EQ(t.lpm().lpStepSolves, 1) << solver;
    EXPECT_EQ(t.s().nu, nu) << solver;
  }
}

TEST(LPStep, FakeCplexBackEndGivesClpsStep) {
  const std::string lib = std::string(QB_TEST_BINARY_DIR) + "/support/fakelp/libqbfakecplex.so";
  Step t(twoRows(1.0));
  t.kc->act_lpsolver = 2;
  setOwnedString(t.kc, &t.kc->cplexlibname, lib.c_str());
  ASSERT_EQ(t.call([&] { return createLPBackendModels(t.kc, 2, 8, 4); }), 0);
  ASSERT_EQ(t.run(1), 0);
  EXPECT_EQ(t.lpm().lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(t.d()[0], -0.15, 1e-9);
  EXPECT_NEAR(t.d()[1], -0.35, 1e-9);
  EXPECT_EQ(t.s().nu, 10.0);
  EXPECT_EQ(t.lpm().lpSteeringOutcome, 2);
}

TEST(LPStep, HostStatusesExchangeTheBasisOnlyWhenTheyDescribeTheLP) {
  // The LP model min -x - 2y, x + y = 4, x - y >= -2 of two columns and two rows. At its optimum
  // (1, 3) both variables lie strictly inside their bounds (basic) and both rows are tight.
  // When presolve removed a variable the host's three statuses do not describe the LP: they
  // neither warm-start it nor receive its basis.
  struct Case {
    const char *name;
    int numVars;
    std::vector<int32_t> varAfter, conAfter;
  };
  const Case cases[] = {
      {"statuses of the LP", 2, {3, 3}, {0, 0}},
      {"statuses of another size", 3, {1, 1, 1}, {1, 1}},
  };
  for (const Case &k : cases) {
    Lin lin{2, 1, 1, {1, 1, 1, -1}, {-4, 2}, {-1, -2}, {0, 0}, {0, 0}, {3, 10}, 1.0, {}, {}, {}};
    Step t(lin);
    t.kc->isLP = 1;
    std::vector<int32_t> var(k.numVars, 1), con(2, 1);
    t.kc->varStatus = var.data();
    t.kc->conStatus = con.data();
    t.kc->numVars = k.numVars;
    t.kc->numCons = 2;
    ASSERT_EQ(t.run(0), 0) << k.name;
    EXPECT_NEAR(t.d()[0], 1.0, 1e-9) << k.name;
    EXPECT_NEAR(t.d()[1], 3.0, 1e-9) << k.name;
    EXPECT_EQ(var, k.varAfter) << k.name;
    EXPECT_EQ(con, k.conAfter) << k.name;
    t.kc->varStatus = t.kc->conStatus = nullptr;
    t.kc->numVars = t.kc->numCons = 0;
  }
}

// ---- radius search

// One variable in [-10, 10] at 0 without constraints, g = -1 and curvature h: the quadratic
// model along the LP step is Q(d) = -d + h d^2 / 2, m(0) = 0 and L(d) = -d, so a step is
// sufficient when Q(d) <= -0.1 d.
Lin curved(double h) { return Lin{1, 0, 0, {}, {}, {-1}, {0}, {-10}, {10}, 1.0, {0}, {0}, {h}}; }

struct SearchRun {
  double d, DeltaLP;
  int count;
  double alphaCP;
};
SearchRun runSearch(Step &t, double DeltaLP, double Delta) {
  AS_state &s = t.s();
  s.parametric = 1;
  s.multipleLP = 1;
  s.DeltaLP = DeltaLP;
  s.Delta = Delta;
  EXPECT_EQ(t.run(1), 0);
  EXPECT_EQ(lpResolveRequestPending(t.kc), 1);
  EXPECT_EQ(lpFirstLPOfIteration(t.kc), 1);
  // As the main loop runs it: the Cauchy step reports the models, the adjustment decides, a
  // pending request runs the search, and the Cauchy step follows the final LP step.
  EXPECT_EQ(t.call([&] {
              if (computeCauchyStepAS(t.kc) != 0) return 1;
              adjustLPTrustRegion(t.kc);
              if (lpResolveRequestPending(t.kc) && computeLPStep(t.kc) != 0) return 1;
              return computeCauchyStepAS(t.kc);
            }),
            0);
  EXPECT_EQ(t.lpm().lpMultipleContinue, 0);
  return SearchRun{s.dLP[0], s.DeltaLP, t.lpm().lpMultipleCount, s.alphaCP};
}

TEST(LPStep, RadiusSearchKeepsTheBestStepOfTheQuadraticModel) {
  struct Case {
    const char *name;
    double h, DeltaLP, Delta;
    SearchRun expect;
  };
  const Case cases[] = {
      // Q(4) = 4 is not sufficient: halve to 2 (Q = 0, not sufficient), then 1 (Q = -0.5,
      // sufficient): the shrinking search stops there.
      {"shrinks until sufficient", 1.0, 4.0, 8.0, {1.0, 1.0, 4, 1.0}},
      // Q(0.25) sufficient: double while Q improves (0.5, 1); Q(2) = 0 is worse than Q(1) =
      // -0.5, so the step and radius of the best record (1, 2) come back.
      {"enlarges and falls back to the best", 1.0, 0.25, 8.0, {1.0, 2.0, 5, 1.0}},
      // Weak curvature: 1, 2, 4 keep improving until the radius reaches Delta = 8.
      {"enlarges up to Delta", 0.1, 1.0, 8.0, {4.0, 8.0, 4, 1.0}},
      // Sufficient at once with Delta_LP = Delta: no search.
      {"no search at Delta", 0.1, 8.0, 8.0, {8.0, 8.0, 1, 1.0}},
  };
  for (const Case &k : cases) {
    Step t(curved(k.h));
    const SearchRun r = runSearch(t, k.DeltaLP, k.Delta);
    EXPECT_NEAR(r.d, k.expect.d, 1e-9) << k.name;
    EXPECT_EQ(r.DeltaLP, k.expect.DeltaLP) << k.name;
    EXPECT_EQ(r.count, k.expect.count) << k.name;
    EXPECT_NEAR(r.alphaCP, k.expect.alphaCP, 1e-12) << k.name;
    // A search is a second LP phase of the iteration; its LPs count as the search's.
    const int searched = k.expect.count > 1 ? 1 : 0;
    EXPECT_EQ(t.s().lpSolvesIter, 1 + searched) << k.name;
    EXPECT_EQ(t.kc->activeSetIterState.extraLpSolvesCauchy, k.expect.count - 1 - searched) << k.name;
    // The step never leaves its final box unless the best record brought a larger one back.
    EXPECT_LE(r.d, k.expect.DeltaLP + 1e-12) << k.name;
  }
}

TEST(LPStep, RadiusAfterStepKeepsTheWorkingSetOnlyInShortCrossover) {
  struct Case {
    int crossover, maxcrossit, keep;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {1, 0, 1}, {1, 2, 0}};
  for (const Case &k : cases) {
    Step t(twoRows(1.0));
    t.s().crossover = k.crossover;
    t.kc->bar_maxcrossit = k.maxcrossit;
    t.s().keepWorkingSet = 1;
    t.s().x[0] = 0.25;
    ASSERT_EQ(t.call([&] {
                updateRadiusAfterStep(t.kc);
                return 0;
              }),
              0);
    EXPECT_EQ(t.s().keepWorkingSet, k.keep);
    EXPECT_EQ(t.s().lpStep.xPrev[0], 0.25);
  }
}

// ---- MPS dump and SQP iterations

TEST(LPStep, EachLPOfTheIterationIsDumpedAndReadsBackToItsOptimum) {
  std::string tmpl = std::string(QB_TEST_BINARY_DIR) + "/lpstepXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  const std::string dir = buf.data();
  {
    Step t(twoRows(1.0));  // three LPs: penalty, feasibility, penalty
    setOwnedString(t.kc, &t.kc->outdir, (dir + "/").c_str());
    t.kc->act_lpdumpmps = 1;
    t.s().iters = 3;
    ASSERT_EQ(t.run(1), 0);
    for (const char *name : {"LP_4_1_1.mps", "LP_4_2_1.mps", "LP_4_3_1.mps"})
      EXPECT_EQ(access((dir + "/" + name).c_str(), R_OK), 0) << name;
    EXPECT_NE(access((dir + "/LP_4_4_1.mps").c_str(), R_OK), 0);
    // The first file is the penalty LP with nu = 1: Clp's reader and simplex reach the value of
    // the l1 LP written out here.
    ClpSimplex m;
    m.setLogLevel(0);
    ASSERT_EQ(m.readMps((dir + "/LP_4_1_1.mps").c_str(), true, false), 0);
    m.primal();
    ASSERT_EQ(m.status(), 0);
    EXPECT_NEAR(m.objectiveValue(), clpPenaltyOptimum(t.L, 1.0, {-1, -2}, {1, 3}), 1e-9);
  }
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// An SQP iteration in penalty mode 0 (QP penalty off): the QP of the linearisation is solved
// by the nested solver.
struct Sqp : Step {
  explicit Sqp(const Lin &lin) : Step(lin) {
    kc->workingAlgorithm = 4;
    AS_state &st = s();
    st.sqpIter = st.qpStep = 1;
    st.qpEnabled = 1;
    st.qpPenalty = 0;
    st.lpStep.qpOps = nestedQPOps();
  }
};

TEST(LPStep, SqpIterationTakesTheQPSolution) {
  // min 0.5 |d|^2 - d0 - d1 subject to 1 - d0 - d1 >= 0: the QP solution is (0.5, 0.5); the
  // box of an SQP iteration is the variables' bounds only (here none).
  Lin lin{2, 0, 1, {-1, -1}, {1}, {-1, -1}, {0, 0}, {-1e20, -1e20}, {1e20, 1e20}, 1.0, {0, 1}, {0, 1}, {1, 1}};
  Sqp t(lin);
  t.s().DeltaLP = 0.1;  // no trust region in an SQP iteration
  ASSERT_EQ(t.run(0), 0);
  EXPECT_EQ(t.s().sqpIter, 1);
  EXPECT_EQ(t.lpm().lpStepQPSolves, 1);
  EXPECT_EQ(t.lpm().lpStepLPSolves, 0);
  EXPECT_EQ(t.lpm().lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(t.d()[0], 0.5, 1e-6);
  EXPECT_NEAR(t.d()[1], 0.5, 1e-6);
  EXPECT_EQ(t.s().lpStep.linFeasible, 1);
  EXPECT_EQ(t.s().lpStep.lastSolveSQP, 1);
  EXPECT_EQ(t.kc->activeSetIterState.iqpSolves, 1);
}

TEST(LPStep, SqpStepThatIsNoDescentDirectionGivesWayToTheLP) {
  // Row d >= 1 (c = -1), g = 0.5, H = 1: the QP step is d = 1, along which the merit function
  // with the current nu = 0.2 grows (0.5 - 0.2 > 0). The iteration becomes an LP iteration
  // with every row penalised and the start penalty 0.1: the LP runs to the box (d = -10), the
  // feasibility LP shows d >= 1 can be met, and with nu = 1 the LP step is d = 1.
  Lin lin{1, 0, 1, {1}, {-1}, {0.5}, {0}, {-1e20}, {1e20}, 0.1, {0}, {0}, {1}};
  Sqp t(lin);
  t.s().nu = 0.2;  // raised during the SQP iteration; the LP iteration starts from nuStart
  t.s().nuStart = 0.1;
  ASSERT_EQ(t.run(0), 0);
  EXPECT_EQ(t.s().sqpIter, 0);
  EXPECT_EQ(t.s().qpStep, 0);
  EXPECT_EQ(t.lpm().lpPenaltyMode, 1);
  EXPECT_EQ(t.s().lpStep.qpSolves, 1);  // the rebuilt LP restarts the iteration's own counts
  EXPECT_EQ(t.lpm().lpStepLPSolves, 3);
  EXPECT_EQ(t.lpm().lpSteeringOutcome, 2);
  EXPECT_NEAR(t.s().nu, 1.0, 1e-15);
  EXPECT_NEAR(t.d()[0], 1.0, 1e-9);
}

TEST(LPStep, SqpIterationWithoutTheNestedSolverEndsWith600) {
  Lin lin{2, 0, 1, {-1, -1}, {1}, {-1, -1}, {0, 0}, {-1e20, -1e20}, {1e20, 1e20}, 1.0, {0, 1}, {0, 1}, {1, 1}};
  Sqp t(lin);
  t.s().lpStep.qpOps = nullptr;
  EXPECT_EQ(t.run(0), 1);
  EXPECT_EQ(t.kc->returnCode, -600);
}

}  // namespace
