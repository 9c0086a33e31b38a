// The termination test measured on started runs: every return code from a state built by hand
// (limits, infeasibility, small steps and radii, optimality with its EXIT text), and the final
// multipliers of the end of a run: least-squares multipliers from rebuilt gradients, and the
// multiplier LP, whose multipliers are taken only when it was solved to optimality.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "as_run_fixture.h"
#include "context/reports.h"
#include "linalg/optimality_measures.h"
#include "linalg/quasi_newton.h"
#include "lp/lp_model.h"

namespace {

using astest::ASRun;

// The point has been reached by an accepted step of the first iteration.
void afterOneIteration(AS_state &s) {
  s.attempts = 1;
  s.iters = 1;
  s.lastStepAccepted = 1;
  s.stepNorm = 1.0;
  for (int j = 0; j < s.n; ++j) s.dTrial[j] = 1.0;  // a step that breaks the small-step count
}

TEST(ConvergenceAS, CodesFromMeasuredStates) {
  const std::vector<double> feasible = {1, 1}, infeasible = {0, 0};
  struct Case {
    const char *what;
    std::vector<double> x0;
    std::function<void(QBX_context *, AS_state &)> set;
    int code, converged;
  };
  const Case cases[] = {
      {"nothing applies: go on", feasible, [](QBX_context *, AS_state &) {}, 0, 0},
      {"xtol_iters 0 (not resolved) counts as 1: a step that is not small goes on", feasible,
       [](QBX_context *kc, AS_state &) { kc->xtol_iters = 0; }, 0, 0},
      {"iteration limit, feasible", feasible, [](QBX_context *kc, AS_state &s) { s.iters = kc->workingMaxit; }, -400, 0},
      {"iteration limit, infeasible", infeasible, [](QBX_context *kc, AS_state &s) { s.iters = kc->workingMaxit; },
       -410, 0},
      {"crossover iteration limit", feasible,
       [](QBX_context *kc, AS_state &s) {
         s.crossover = 1;
         kc->bar_maxcrossit = 3;
         s.crossIters = 3;
       },
       -400, 0},
      {"CPU time, feasible", feasible, [](QBX_context *kc, AS_state &) { kc->maxtimecpu = 0.0; }, -401, 0},
      {"wall time, infeasible", infeasible, [](QBX_context *kc, AS_state &) { kc->maxtime_real = 0.0; }, -411, 0},
      {"evaluation limit, feasible", feasible,
       [](QBX_context *kc, AS_state &) {
         kc->maxfevals = 7;
         kc->numFCEvals = 7;
       },
       -402, 0},
      {"evaluation limit, infeasible", infeasible,
       [](QBX_context *kc, AS_state &) {
         kc->maxfevals = 7;
         kc->numFCEvals = 9;
       },
       -412, 0},
      {"the LP layer found the point locally infeasible", infeasible,
       [](QBX_context *kc, AS_state &) { kc->lpModel.lpLocalInfeasible = 1; }, -200, 0},
      {"no step at the largest penalty: infeasible stationary point", infeasible,
       [](QBX_context *kc, AS_state &s) {
         s.stepNorm = 0.0;
         s.nu = 1e20;
         kc->lpModel.lpStatus = QBX_LPSTAT_OPTIMAL;
       },
       -200, 0},
      {"no step below the largest penalty: a larger penalty first", infeasible,
       [](QBX_context *, AS_state &s) {
         s.stepNorm = 0.0;
         s.Delta = 1e-17;
       },
       0, 0},
      {"small steps, feasible", feasible,
       [](QBX_context *kc, AS_state &s) {
         kc->xtol_iters = 1;
         for (int j = 0; j < s.n; ++j) s.dTrial[j] = 1e-20;
       },
       -101, 0},
      {"small steps, infeasible", infeasible,
       [](QBX_context *kc, AS_state &s) {
         kc->xtol_iters = 1;
         for (int j = 0; j < s.n; ++j) s.dTrial[j] = 1e-20;
       },
       -201, 0},
      {"tiny radius, feasible", feasible, [](QBX_context *, AS_state &s) { s.Delta = 1e-17; }, -102, 0},
      {"tiny radius, infeasible", infeasible, [](QBX_context *, AS_state &s) { s.Delta = 1e-17; }, -202, 0},
      {"tiny radius close to optimal: -100", {3.0 - 5e-6, 0.0}, [](QBX_context *, AS_state &s) { s.Delta = 1e-17; },
       -100, 0},
      {"fstopval reached", feasible,
       [](QBX_context *kc, AS_state &) {
         kc->fstopval = 100.0;  // f = 5 at (1, 1)
       },
       0, 1},
      {"optimal", {3, 0}, [](QBX_context *, AS_state &) {}, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASRun r(astest::problemQ1(c.x0));
    ASSERT_EQ(r.callResult, 0) << r.out;
    ASSERT_EQ(r.initResult, 1) << r.out;
    QBX_context *kc = r.kc;
    AS_state &s = r.s();
    afterOneIteration(s);
    c.set(kc, s);
    r.check();
    EXPECT_EQ(kc->returnCode, c.code);
    EXPECT_EQ(s.converged, c.converged);
    EXPECT_EQ(s.feasible, c.x0 == infeasible ? 0 : 1);
    if (c.converged != 0 && c.code == 0 && kc->fstopval == 100.0) {
      EXPECT_EQ(kc->fstopReached, 1);
    }
    if (std::string(c.what) == "optimal") {
      r.out.clear();
      printExitMessage(kc, kc->returnCode);
      EXPECT_EQ(r.out, "EXIT: Locally optimal solution found.\n");
      EXPECT_LT(s.optError, 1e-12);
    }
    if (std::string(c.what).find("larger penalty") != std::string::npos) {
      EXPECT_EQ(s.penaltyIncrease, 1);
    }
  }
}

TEST(ConvergenceAS, ErrorsOfThePointInTheHostsTerms) {
  // Q1 at (0, 0): the row x0 + x1 >= 1 is violated by 1; g = (-6, 0) and with zero multipliers
  // the stationarity error is 6. Tolerances: the smaller of the scaled and absolute values.
  ASRun r(astest::problemQ1({0, 0}), [](QBX_context *kc) {
    kc->feastol = 1e-6;
    kc->feastolabs = 1e-9;
    kc->opttol = 1e-6;
    kc->opttolabs = 1e-3;
  });
  ASSERT_EQ(r.initResult, 1) << r.out;
  const AS_state &s = r.s();
  EXPECT_DOUBLE_EQ(s.feasError, 1.0);
  EXPECT_DOUBLE_EQ(s.presolvedFeasError, 1.0);
  EXPECT_DOUBLE_EQ(s.optError, 6.0);
  EXPECT_DOUBLE_EQ(s.optScale, 6.0);
  EXPECT_DOUBLE_EQ(s.feasScale, 1.0);
  EXPECT_DOUBLE_EQ(s.objHistory[0], 9.0);
}

// Q2 at its minimiser (1, 1) with the start multipliers 0: the stationarity error is 2, and a
// tiny radius stops the run with -102 unless better multipliers are found. The multiplier of the
// row is 2 (J^T y = g with J = (1, 1), g = (2, 2)); in the library's sign convention -2.
struct StalledAtTheMinimiser {
  ASRun r{astest::problemQ2({1, 1})};
  StalledAtTheMinimiser() {
    EXPECT_EQ(r.initResult, 1) << r.out;
    EXPECT_EQ(r.kc->solveState, 4);
    AS_state &s = r.s();
    afterOneIteration(s);
    s.lastStepAccepted = 1;
    s.Delta = 1e-17;
    s.gradRetryAllowed = 0;
    s.finalLPRetryAllowed = 0;
    // The iteration's own internal multiplier is poor (5): it must not replace a better one.
    s.y[0] = 5.0;
  }
  void end() { ASSERT_EQ(r.call([&] { endIterationAS(r.kc); }), 0); }
};

TEST(ConvergenceAS, LeastSquaresMultipliersFromRebuiltGradientsEndTheRunOptimal) {
  StalledAtTheMinimiser t;
  AS_state &s = t.r.s();
  s.gradRetryAllowed = 1;
  s.workingPos[0] = 1;
  s.numWorkIneq = 1;
  s.numWorking = 1;
  t.end();
  EXPECT_EQ(t.r.kc->returnCode, 0);
  EXPECT_EQ(s.converged, 1);
  EXPECT_EQ(t.r.kc->solveState, 5);
  EXPECT_NEAR(s.y[0], 2.0, 1e-10);
  EXPECT_NEAR(s.yHost[0], -2.0, 1e-10);
  EXPECT_EQ(s.gradRetryAllowed, 0);
}

TEST(ConvergenceAS, FinalMultipliersOnlyFromAnOptimalMultiplierLP) {
  {
    SCOPED_TRACE("multiplier LP solved to optimality");
    StalledAtTheMinimiser t;
    AS_state &s = t.r.s();
    s.finalLPRetryAllowed = 1;
    t.end();
    EXPECT_EQ(t.r.kc->returnCode, 0);
    EXPECT_EQ(s.converged, 1);
    EXPECT_NEAR(s.y[0], 2.0, 1e-9);
    EXPECT_NEAR(s.yHost[0], -2.0, 1e-9);
    EXPECT_LT(s.optError, 1e-9);
    t.r.out.clear();
    printExitMessage(t.r.kc, t.r.kc->returnCode);
    EXPECT_EQ(t.r.out, "EXIT: Locally optimal solution found.\n");
  }
  {
    SCOPED_TRACE("multiplier LP not solved");
    StalledAtTheMinimiser t;
    AS_state &s = t.r.s();
    s.finalLPRetryAllowed = 1;
    t.r.kc->act_lpsolver = 7;  // no back end: the LP ends with an error status
    // What a stale LP solution would hand over.
    QBX_lpmodel &lpm = t.r.kc->lpModel;
    for (int j = 0; j < s.mAS + 3 * s.n; ++j) lpm.lpPrimal[j] = -50.0;
    const std::vector<int32_t> sides(s.boundStatus, s.boundStatus + s.n);
    const double before = s.yHost[0];
    t.end();
    EXPECT_EQ(t.r.kc->returnCode, -102);
    EXPECT_EQ(s.converged, 0);
    EXPECT_EQ(t.r.kc->solveState, 5);
    EXPECT_EQ(s.finalLPRetryAllowed, 0);
    // Neither the LP's arrays nor the sides it chose for the bounds were taken.
    EXPECT_EQ(s.y[0], 5.0);
    EXPECT_EQ(s.yHost[0], before);
    EXPECT_EQ(std::vector<int32_t>(s.boundStatus, s.boundStatus + s.n), sides);
  }
}

TEST(ConvergenceAS, MisqpLimitRestoresTheIncumbentAndReportsTheFeasibleCode) {
  // MISQP run on Q1 from the infeasible (0, 0); an incumbent (1, 1) with f = 5 was found. The
  // iteration limit at an infeasible point (-410) restores the incumbent and reports -400.
  ASRun r(astest::problemQ1({0, 0}), [](QBX_context *kc) { kc->workingAlgorithm = 4; },
          [](QBX_context *kc) {
            kc->isMipProblem = 1;
            allocBestPoint(kc, &kc->bestPoint, kc->numVars, kc->numCons, kc->nnzJ);
          });
  ASSERT_EQ(r.callResult, 0) << r.out;
  ASSERT_EQ(r.initResult, 1) << r.out;
  QBX_context *kc = r.kc;
  AS_state &s = r.s();
  ASSERT_EQ(s.misqpMode, 1);
  EXPECT_EQ(s.hasIncumbent, 0);
  EXPECT_EQ(s.incumbentObj, DBL_MAX);  // the start point is infeasible: no incumbent yet
  const double xInc[2] = {1.0, 1.0}, cInc[1] = {2.0}, lambda[3] = {0, 0, 0};
  ASSERT_EQ(r.call([&] { saveBestPoint(kc, xInc, lambda, cInc, nullptr, nullptr, 0.0, 0.0, 5.0); }), 0);
  s.hasIncumbent = 1;
  s.incumbentObj = 5.0;
  afterOneIteration(s);
  s.iters = kc->workingMaxit;
  r.out.clear();
  r.check();
  EXPECT_EQ(kc->returnCode, -400);
  EXPECT_EQ(s.feasible, 1);
  EXPECT_EQ(s.x[0], 1.0);
  EXPECT_EQ(s.x[1], 1.0);
  EXPECT_DOUBLE_EQ(s.f, 5.0);
  EXPECT_EQ(r.out, "MISQP restoring best incumbent point.\n");
}

TEST(ConvergenceAS, MisqpStallRescalesTheQuasiNewtonMatrixTheIterationsUse) {
  // MISQP run with BFGS on Q1 at (1, 1), stalled on a tiny radius: the first stall scales the
  // dense approximation in the internal Hessian values down to largest entry ||g||_inf / n
  // and the run goes on.
  ASRun r(astest::problemQ1({1, 1}),
          [](QBX_context *kc) {
            kc->workingAlgorithm = 4;
            kc->workingHessopt = 2;
          },
          [](QBX_context *kc) {
            kc->isMipProblem = 1;
            allocBestPoint(kc, &kc->bestPoint, kc->numVars, kc->numCons, kc->nnzJ);
            QBX_internalProblem &ip = kc->internalProblem;
            allocQuasiNewtonState(kc, &kc->qnState, 2, ip.nInternal, ip.nnzJInternal, kc->lmsize);
            if (ip.hessInternal == nullptr || ip.nnzHInternal < 3) {
              freeDoubleArray(&ip.hessInternal);
              allocDoubleArray(kc, &ip.hessInternal, 3);
              ip.nnzHInternal = 3;
            }
          });
  ASSERT_EQ(r.callResult, 0) << r.out;
  ASSERT_EQ(r.initResult, 1) << r.out;
  AS_state &s = r.s();
  ASSERT_EQ(s.misqpMode, 1);
  ASSERT_EQ(s.keepGradCopies, 1);
  afterOneIteration(s);
  s.Delta = 1e-17;
  s.gNormInf = 4.0;  // t = 2
  double *B = r.kc->internalProblem.hessInternal;
  B[0] = 400;
  B[1] = -100;
  B[2] = 200;
  r.check();
  EXPECT_EQ(r.kc->returnCode, 0);
  EXPECT_EQ(s.converged, 0);
  EXPECT_EQ(s.misqpRescaleDone, 1);
  EXPECT_DOUBLE_EQ(B[0], 2.0);
  EXPECT_DOUBLE_EQ(B[1], -0.5);
  EXPECT_DOUBLE_EQ(B[2], 1.0);
}

TEST(ConvergenceAS, ARepeatedTestCountsThePointOnce) {
  // Q1 at (1, 1) after an accepted step that left the objective unchanged: with ftol_iters 2 one
  // such step is not enough. The radius is tiny (-102) and the least-squares retry (empty
  // working set) finds nothing better; testing the same point again must not count it twice,
  // which would turn the stall into -103.
  ASRun r(astest::problemQ1({1, 1}), [](QBX_context *kc) { kc->ftol_iters = 2; });
  ASSERT_EQ(r.initResult, 1) << r.out;
  AS_state &s = r.s();
  afterOneIteration(s);
  s.Delta = 1e-17;
  s.gradRetryAllowed = 1;
  s.finalLPRetryAllowed = 0;
  const double history1 = s.objHistory[0];
  ASSERT_EQ(r.call([&] { endIterationAS(r.kc); }), 0);
  EXPECT_EQ(r.kc->returnCode, -102);
  EXPECT_EQ(s.ftolCount, 1);
  EXPECT_EQ(s.objHistoryCount, 2);  // the start point and this one
  EXPECT_EQ(s.objHistory[1], history1);
}

}  // namespace
