/*
 * Solves one problem from many start points and keeps the best result. The run opens an OpenMP
 * region in which a thread works with a child context and work vectors of its own and takes solve
 * indexes one at a time: index 0 starts from the parent's point, later ones from drawn points that
 * are tried out first when there is a function to evaluate. A finished solve is judged under the
 * critical section "mssol", which guards the shared best solution, and the per-solve stop rule may
 * then raise the region's stop flag. After the region the end test is made again; it picks the
 * reason for stopping and copies the best solution to the parent, from where it goes to the host's
 * arrays.
 */
#include "parallel/multistart.h"

#include <float.h>
#include <math.h>
#include <omp.h>
#include <stdlib.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/reports.h"
#include "context/sort_utils.h"
#include "context/timers.h"
#include "driver/legacy_init.h"
#include "driver/solve_workspace.h"
#include "eval/eval_drivers.h"
#include "eval/legacy_routines.h"
#include "model/model.h"
#include "model/results.h"
#include "parallel/meta_limits.h"
#include "parallel/run_common.h"

namespace {

// Tells the helpers shared with the other kinds of run (child logs, child options, closing a
// child) which run is calling.
constexpr int kRun = QBX_RUN_MULTISTART;

// A least-squares model without residuals is treated as an ordinary problem, so its rows and
// multipliers are sized from numCons.
bool lsqModel(const QBX_context *ctx) { return ctx->isLeastSquares != 0 && ctx->gnHessian.numRsds > 0; }

// The parent's constraint values, or residuals of a least-squares model.
double *parentRows(QBX_context *ctx) { return lsqModel(ctx) ? ctx->gnHessian.rsdValues : ctx->conValues; }

// Decides whether findStartPoint can try a point out before the solve; when it is false a drawn
// point is accepted untested.
bool hasFunctionRoutine(const QBX_context *ctx) {
  if (ctx->modelMode) return true;
  if (ctx->funcRoutine != nullptr || ctx->funcRoutine64 != nullptr) return true;
  for (int k = 0; k < 3; ++k)
    if (ctx->lsqRsdRoutines[k] != nullptr) return true;
  return false;
}

// The two interfaces keep their routines in different fields, so the mode has to be asked first.
bool hasStartPointRoutine(const QBX_context *ctx) {
  return ctx->modelMode ? ctx->msInitPtCallback != nullptr : ctx->msInitptRoutine != nullptr;
}

// The host's start-point routine of the interface in use; its result.
int callStartPointRoutine(QBX_context *ctx, int solveNumber, double *x, double *lambda) {
  if (ctx->modelMode) return ctx->msInitPtCallback(ctx, solveNumber, x, lambda, ctx->msInitPtUserParams);
  // A least-squares model has residuals in place of constraints, so the routine is told of zero
  // constraints.
  const int m = lsqModel(ctx) ? 0 : ctx->numCons;
  return legacyRoutine<QBX_ms_initpt_routine>(ctx->msInitptRoutine)(solveNumber, ctx->numVars, m, ctx->xLoBnds,
                                                                     ctx->xUpBnds, x, lambda, ctx->userParams);
}

// Integer and binary variables to a nearest integer within their bounds, then every variable
// into its bounds.
void roundIntegersIntoBounds(const QBX_context *ctx, double *x) {
  for (int j = 0; j < ctx->numVars; ++j) {
    const double lo = ctx->xLoBnds[j], up = ctx->xUpBnds[j];
    // Clamping comes first, so that a value far outside the bounds is rounded from the nearer
    // bound.
    double v = fmax(lo, fmin(up, x[j]));
    if (ctx->xTypes != nullptr && (ctx->xTypes[j] == QBX_VARTYPE_INTEGER || ctx->xTypes[j] == QBX_VARTYPE_BINARY)) {
      double r = nearbyint(v);
      // Fractional bounds can make the rounded value leave them: with lo = 1.4, v = 1.4 rounds to
      // 1 and is raised to 2; with up = 2.6, v = 2.6 rounds to 3 and is lowered to 2.
      if (r < lo) r = ceil(lo);
      if (r > up) r = floor(up);
      v = r;
    }
    x[j] = v;
  }
}

// The bounds are applied first and the limit B last, so B wins: a variable whose lower bound lies
// above B still gets B.
double clip(double v, double lo, double up, double B) { return fmax(-B, fmin(B, fmax(lo, fmin(up, v)))); }

// Work vectors of one thread, made before the region (nothing in it may allocate on the
// parent, whose jump point belongs to the master thread).
struct ThreadWork {
  // x and lambda carry the start point into a solve and its solution out of it; c takes constraint
  // values or residuals. objGrad and jac are filled by the start-point tests of the older
  // interface.
  double *x, *lambda, *c, *objGrad, *jac;
};

// Returns 0 on success, so calls can be chained and stop at the first failure.
int allocVector(QBX_context *ctx, double **slot, int64_t count) { return allocRunVector(ctx, slot, count); }

// Also called when an allocation failed half way: calloc left the pointers not yet reached null. T
// must be the count the array was made with.
void freeThreadWork(ThreadWork *w, int T) {
  if (w == nullptr) return;
  for (int t = 0; t < T; ++t) {
    freeDoubleArray(&w[t].x);
    freeDoubleArray(&w[t].lambda);
    freeDoubleArray(&w[t].c);
    freeDoubleArray(&w[t].objGrad);
    freeDoubleArray(&w[t].jac);
  }
  free(w);
}

// newRun calls this for a record it could not complete, so the repository and the later vectors
// may still be null here.
void freeRun(MS_run *ms) {
  if (ms == nullptr) return;
  freeDoubleArray(&ms->x0);
  freeDoubleArray(&ms->bestX);
  freeDoubleArray(&ms->bestLambda);
  freeDoubleArray(&ms->bestC);
  freeDoubleArray(&ms->bestObjGrad);
  bestDerivativesFree(&ms->bestDerivatives);
  msRepositoryFree(ms->repository);
  free(ms);
}

// Makes the record with a "nothing found yet" best solution, or returns null after releasing
// whatever it had already made.
MS_run *newRun(QBX_context *ctx) {
  MS_run *ms = static_cast<MS_run *>(calloc(1, sizeof(MS_run)));
  if (ms == nullptr) return nullptr;
  const int n = ctx->numVars;
  ms->n = n;
  ms->m = lsqModel(ctx) ? ctx->gnHessian.numRsds : ctx->numCons;
  // Multipliers are the constraints' followed by the variables', so 3 variables and 2 constraints
  // need 5; a least-squares model has the variables' alone, here 3.
  ms->lambdaLen = lsqModel(ctx) ? n : n + ms->m;
  if (allocVector(ctx, &ms->x0, n) != 0 || allocVector(ctx, &ms->bestX, n) != 0 ||
      allocVector(ctx, &ms->bestObjGrad, n) != 0 || allocVector(ctx, &ms->bestLambda, ms->lambdaLen) != 0 ||
      allocVector(ctx, &ms->bestC, ms->m) != 0 || bestDerivativesInit(ctx, &ms->bestDerivatives) != 0) {
    freeRun(ms);
    return nullptr;
  }
  ms->state = 1;
  // The worst objective for the goal: a large value when minimising (goal 0), its negative when
  // maximising.
  ms->bestObj = ctx->objGoal == 0 ? ctx->objrange : -ctx->objrange;
  ms->bestFeasError = DBL_MAX;
  ms->bestFeasScale = 1.0;
  ms->bestOptError = DBL_MAX;
  ms->bestOptScale = 1.0;
  // Becomes the run's return code if it ends without a judged solve, unless the time limit puts
  // its own code in place.
  ms->bestStatus = QB_RC_MS_NO_FEAS_POINT;
  ms->bestSolveNumber = INT32_MAX;
  // A fifth of the solves, but at least 3: 100 solves allow 20 consecutive failures of a thread,
  // 10 solves would give 2 and are raised to 3.
  ms->maxFailures = static_cast<int>(0.2 * ctx->ms_maxsolves);
  if (ms->maxFailures < 3) ms->maxFailures = 3;
  return ms;
}

// Shared state of the region.
struct Region {
  // The stop flag in here is what threads test between the steps of a solve and at each new index;
  // once it is set no further result is judged.
  QBX_regionFlags flags;
  int32_t solveCounter;  // deterministic mode: solve number of the last generated start point
  int32_t running;       // threads actually running
  // Deterministic mode: the random state of the run (the parent's, taken before the region and
  // handed back after it, so that children copying the parent never race with the draws).
  int32_t seed;
};

// Evaluates the functions at a candidate start point: 0 or more success, else the code.
int testStartPoint(QBX_context *ctx, QBX_context *child, QBX_childUserData *u, ThreadWork *w, QBX_timers *childTimer,
                   MS_run *ms, const double *x) {
  // Tested before the clock starts, so a run already out of time spends nothing on another
  // evaluation.
  int result = msCheckTimeLimits(ctx);
  if (result != 0) return result;
  startTimer(childTimer, QBX_TIMER_MS_RUNS);
  double obj = 0.0;
  // When a stop has been asked for, the evaluation is skipped and result stays 0, which reads as a
  // usable point; the later tests of the stop flag keep it from being judged.
  if (!stopIsRequested(ctx)) {
    if (ctx->modelMode) {
      // The child holds its own copy of the model (and its scratch): evaluating there keeps
      // concurrent start-point tests apart. Its driver applies the stop and time tests.
      const int fcga = child->eval_fcga;
      // No gradient arrays are passed in this call, so the option is switched off for its duration
      // and put back for the solve that follows.
      child->eval_fcga = 0;
      result = callbackForFC(child, 1, x, nullptr, &obj, w->c, nullptr, nullptr, nullptr, nullptr, u);
      child->eval_fcga = fcga;
    } else if (ctx->par_concurrent_evals == 0) {
#pragma omp critical(evals)
      // The older interface evaluates on the parent with the host's own routine. Without
      // permission for concurrent evaluations the critical section lets one thread in at a time.
      result = callbackForFC(ctx, 1, x, nullptr, &obj, w->c, w->objGrad, w->jac, nullptr, nullptr, ctx->userParams);
    } else {
      result = callbackForFC(ctx, 1, x, nullptr, &obj, w->c, w->objGrad, w->jac, nullptr, nullptr, ctx->userParams);
    }
    // The evaluation itself may have used up the remaining time. A negative result is kept, since
    // it says more about the point than the clock does.
    if (result >= 0) result = msCheckTimeLimits(ctx);
  }
  const float dt = stopTimer(childTimer, QBX_TIMER_MS_RUNS);
  // The time moves to the run's shared total below, so the child's own total is cleared and cannot
  // be counted a second time.
  childTimer->wallTotal[QBX_TIMER_MS_RUNS] = 0.0f;
#pragma omp critical(mscount)
  // Summed over the threads; msTerminate adds the total to the parent's evaluation time.
  ms->startEvalTime += dt;
  return result;
}

// Finds the start point of a solve with index above 0; returns its solve number (deterministic
// mode) or the given one. k: the thread's consecutive failures.
int findStartPoint(QBX_context *ctx, QBX_context *child, QBX_childUserData *u, ThreadWork *w, QBX_timers *childTimer,
                   MS_run *ms, Region *region, int *randomState, int *k, int solveNumber) {
  const bool det = ctx->ms_deterministic == 1;
  const bool test = hasFunctionRoutine(ctx);
  // With random states per thread the loop draws again after a failed test, until a point is
  // usable, the run stops or the failures reach their limit. Deterministic mode makes a single
  // pass.
  for (;;) {
    if (det) {
#pragma omp critical(msstartpt)
      {
        // The number and its random draws are taken under one lock, so a given solve number gets
        // the same draws whichever thread comes first. The counter starts at 1, so the first drawn
        // point belongs to solve 2.
        solveNumber = region->solveCounter + 1;
        region->solveCounter = solveNumber;
        msGenerateStartPoint(ctx, ms, *k, &region->seed, w->x, w->lambda, solveNumber);
      }
    } else {
      // The random state is the thread's own and needs no lock. The 0 says that the solve number
      // is not fixed, so a host routine is given a count of completed solves instead.
      msGenerateStartPoint(ctx, ms, *k, randomState, w->x, w->lambda, 0);
    }
    if (!test) {
      if (*k >= ms->maxFailures) setFlag(&region->flags.stop);
      return solveNumber;
    }
    const int result = testStartPoint(ctx, child, u, w, childTimer, ms, w->x);
    // The evaluation-failure code is accepted like a success and the solve starts from that point;
    // the other negative codes go on to the tests below.
    if (result >= 0 || result == QB_RC_EVALUATION_FAILURE) {
      *k = 0;
      return solveNumber;
    }
    // A time limit reached, or a stop asked for, is no fault of the start point: the run ends
    // here and its end test reports why, instead of counting the remaining indexes as failed
    // evaluations until it gives up with "too many evaluation errors".
    if (result == QB_RC_TIME_LIMIT_FEASIBLE || result == QB_RC_TIME_LIMIT_INFEASIBLE || stopIsRequested(ctx)) {
      setFlag(&region->flags.stop);
      return solveNumber;
    }
    // The count belongs to the thread and lasts over its indexes; a usable point sets it back to
    // 0.
    ++*k;
    if (ctx->debug == 2) printMessage(ctx, "--- Debug:   eval FC error, have failed %d consecutive times\n", *k);
    // One thread reaching the limit ends the run for all of them. failuresAtStop keeps the reason,
    // from which msTerminate chooses its message after the region.
    if (*k >= ms->maxFailures) {
#pragma omp critical(mssol)
      ms->failuresAtStop = *k;
#pragma omp critical(runstate)
      __atomic_store_n(&ctx->solveState, 5, __ATOMIC_RELAXED);
      requestStop(ctx);
      setFlag(&region->flags.stop);
      return solveNumber;
    }
    // Deterministic mode does not draw again: a further draw would use up another solve number and
    // shift the points of later solves. The solve goes ahead from the point that failed its test.
    if (stopIsRequested(ctx) || det) return solveNumber;
  }
}

// The child's problem for this solve: 0, or the negative code of the call that failed.
int setUpChild(QBX_context *ctx, QBX_context *child, const QBX_childOps *ops, ThreadWork *w, int solvesRun,
               int solveNumber) {
  const int n = ctx->numVars, m = ctx->numCons;
  if (ctx->modelMode) {
    int rc = 0;
    if (ctx->x != nullptr) rc = QB_set_var_primal_init_values_all(child, w->x);
    // The parent's multipliers hold the constraints' values in the first m places and the
    // variables' after them, hence the offset m.
    if (rc >= 0 && !ctx->noDualInit && ctx->lambda != nullptr && !lsqModel(ctx)) {
      if (m > 0) rc = QB_set_con_dual_init_values_all(child, ctx->lambda);
      if (rc >= 0) rc = QB_set_var_dual_init_values_all(child, ctx->lambda + m);
    }
    if (rc < 0) return rc;
    // Solve 1 starts from the host's own point, so the child takes over the parent's marks of
    // which initial values were given. For a drawn point the parent's multipliers mean nothing, so
    // they are marked as not given.
    if (solveNumber == 1) {
      child->noPrimalInit = ctx->noPrimalInit;
      child->noDualInit = ctx->noDualInit;
      if (ctx->xInitGiven != nullptr && child->xInitGiven != nullptr)
        memcpy(child->xInitGiven, ctx->xInitGiven, sizeof(int32_t) * static_cast<size_t>(n));
    } else {
      child->noDualInit = 1;
    }
    return 0;
  }
  // The older interface builds the child's problem once, for its first solve, and afterwards just
  // restarts it from the new point; solvesRun tells the two apart.
  if (solvesRun > 0) return ops->restart(child, w->x, nullptr);
  return initOlderInterfaceChild(ctx, child, w->x);
}

// The host's multistart-process routine on a child's solution (inside "mssol"): 0, -504 or -500.
int processRoutine(QBX_context *ctx, QBX_context *child, const double *x, const double *lambda, double obj,
                   double *c) {
  int rc = 0;
  // Keeps "no routine set" apart from a routine that returned a value; both a missing routine and
  // a result of 0 or more give 0.
  bool called = true;
  const int n = ctx->numVars, m = lsqModel(ctx) ? 0 : ctx->numCons;
  if (ctx->modelMode) {
    if (ctx->msProcessCallback != nullptr)
      rc = ctx->msProcessCallback(child, x, lambda, ctx->msProcessUserParams);
    else
      called = false;
  } else if (ctx->msProcessRoutine != nullptr) {
    rc = legacyRoutine<QBX_evalRoutine>(ctx->msProcessRoutine)(11, n, m, static_cast<int>(ctx->nnzJ),
                                                                static_cast<int>(ctx->nnzH), x, lambda, &obj, c,
                                                                nullptr, nullptr, nullptr, nullptr, ctx->userParams);
  } else if (ctx->msProcessRoutine64 != nullptr) {
    rc = legacyRoutine<QBX_evalRoutine64>(ctx->msProcessRoutine64)(11, n, m, ctx->nnzJ, ctx->nnzH, x, lambda, &obj, c,
                                                                    nullptr, nullptr, nullptr, nullptr,
                                                                    ctx->userParams);
  } else {
    called = false;
  }
  if (!called || rc >= 0) return 0;
  // A stop asked for by the routine keeps its code, while any other negative value is turned into
  // the callback-failure code. Either way the negative result makes perSolveStopRule end the run.
  if (rc == QB_RC_STOPPED_BY_USER) {
    printMessage(ctx, "\nEXIT: User routine for ms_process_callback returned %d.\n", rc);
    return QB_RC_STOPPED_BY_USER;
  }
  printMessage(ctx, "\nERROR: User routine for ms_process_callback returned %d.\n", rc);
  printMessage(ctx, "       User's operation apparently failed.\n");
  return QB_RC_CALLBACK_FAILURE;
}

// Either clock is enough to end the run, and a wall time exactly equal to the limit already counts
// as reached.
bool timeLimitReached(QBX_context *ctx) {
  QBX_timers *t = ctx->timerRecord;
  return cpuTimeReached(t, QBX_CPU_TIMER_MULTISTART, ctx->ms_maxtime_cpu) ||
         static_cast<double>(timerElapsed(t, QBX_TIMER_MULTISTART)) >= ctx->ms_maxtime_real;
}

// Per-solve stop rule (inside "mssol").
void perSolveStopRule(QBX_context *ctx, MS_run *ms, Region *region, int P) {
  // Runs after msUpdateBest in the same critical section, so the counters already include the
  // solve just judged: with ms_maxsolves = 10 the tenth judged solve ends the run.
  bool end;
  switch (ctx->ms_terminate) {
    case 3: end = true; break;
    case 1: end = ms->optimalFound == 1; break;
    case 2: end = ms->feasibleFound == 1; break;
    default: end = false; break;
  }
  // These limits hold whatever ms_terminate says; P below 0 is a stop or failure from the host's
  // process routine.
  if (!end) end = ms->completed >= ctx->ms_maxsolves || timeLimitReached(ctx) || P < 0;
  if (!end) return;
#pragma omp critical(runstate)
  {
    // P is 0 for an ordinary end. The stopped-by-user code is read back by msTerminate, which has
    // no other sign that the callback ended the run.
    __atomic_store_n(&ctx->returnCode, P, __ATOMIC_RELAXED);
    __atomic_store_n(&ctx->solveState, 5, __ATOMIC_RELAXED);
  }
  // Reaches solves still in progress on other threads, while the flag set next keeps new ones from
  // starting.
  requestStop(ctx);
  setFlag(&region->flags.stop);
}

// The columns must match the rows printed by runOneSolve: a mixed-integer run has no OptError
// column in either place.
void printHeader(QBX_context *ctx, int running) {
  if (running == 1)
    printMessage(ctx, "\nQuembra multistart will run with 1 thread.\n\n");
  else
    printMessage(ctx, "\nQuembra parallel multistart will run with %i threads.\n\n", running);
  if (ctx->isMipProblem) {
    printMessage(ctx, " Solve #  ThreadID  Status     Objective     FeasError   Real Time \n");
    printMessage(ctx, "--------  --------  ------  --------------  ----------  ----------\n");
  } else {
    printMessage(ctx, " Solve #  ThreadID  Status     Objective     FeasError   OptError   Real Time \n");
    printMessage(ctx, "--------  --------  ------  --------------  ----------  ---------- ----------\n");
  }
}

// One solve of the thread's child from the start point in w->x.
void runOneSolve(QBX_context *ctx, const QBX_childOps *ops, MS_run *ms, Region *region, ThreadWork *w,
                 QBX_context *child, QBX_childUserData *u, int nested, int *solvesRun, int solveNumber) {
  // Each way out of this method from here on has to close the log again.
  openChildLog(kRun, ctx, child, u, &region->flags, solveNumber);
  prepareChildOptions(kRun, ctx, child, nested);
#pragma omp critical(trialctr)
  // Counted before the set-up, so a solve stopped or failed there is included; msTerminate adds
  // the number to the parent's evaluation count.
  ++ms->started;
  if (ctx->outlev >= 2 && ctx->ms_outsub > 0 && u->file != nullptr) {
    printMessage(child, "\n");
    printMessage(child, "Solving from new start point (number %d of %d) <multistart>.\n\n", solveNumber,
                 ctx->ms_maxsolves);
  }
  const int setup = setUpChild(ctx, child, ops, w, *solvesRun, solveNumber);
  if (setup < 0) {
    failRunFromRegion(ctx, &region->flags, setup, 1);
    closeChildLog(u);
    return;
  }
  // Another thread may have ended the run during the set-up; leaving here saves a whole solve
  // whose result would be dropped.
  if (flagIsSet(&region->flags.stop)) {
    closeChildLog(u);
    return;
  }
  double obj = 0.0, realTime = 0.0;
  int status;
  // The model interface keeps its results in the child and they are fetched afterwards. The older
  // solve routines write straight into the thread's vectors, and the time is read from the child's
  // timers.
  if (ctx->modelMode) {
    ops->modelSolve(child);
    QB_get_solution(child, &status, &obj, w->x, w->lambda);
    QB_get_solve_time_real(child, &realTime);
  } else if (ctx->isMipProblem) {
    status = ops->mipSolve(child, w->x, w->lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, u);
    realTime = child->timerRecord != nullptr ? child->timerRecord->wallTotal[QBX_TIMER_MIP] : 0.0;
  } else {
    status = ops->solve(child, w->x, w->lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, u);
    realTime = child->timerRecord != nullptr ? child->timerRecord->wallTotal[QBX_TIMER_SOLVE] : 0.0;
  }
  // From now on setUpChild restarts the older interface's child instead of initialising it.
  ++*solvesRun;

#pragma omp critical(mscount)
  {
    // Done before the stop test below, so that the work of solves cut short by the stop still
    // shows in the run's totals.
    addChildCounts(&ms->counts, child);
  }
  if (child->errorFlag == 1) {
    failRunFromRegion(ctx, &region->flags, child->returnCode, 0);
  }

  // A solve that ends after the stop was asked for may have been interrupted, so it gets no table
  // line and does not compete for the best solution.
  if (!stopIsRequested(ctx)) {
    const double F = QBX_get_abs_feas_error(child), Fr = QBX_get_rel_feas_error(child);
    const double O = QBX_get_abs_opt_error(child), Or = QBX_get_rel_opt_error(child);
    if (lsqModel(ctx)) {
      if (child->gnHessian.rsdValues != nullptr && ms->m > 0)
        memcpy(w->c, child->gnHessian.rsdValues, sizeof(double) * static_cast<size_t>(ms->m));
    } else if (ms->m > 0) {
      QBX_get_constraint_values(child, w->c);
    }
    const int tid = omp_get_thread_num();
#pragma omp critical(msprint)
    {
      if (ctx->isMipProblem)
        printMessage(ctx, "%8u  %8u  %6d  %14.6e %11.3e %10.3f\n", static_cast<unsigned>(solveNumber),
                     static_cast<unsigned>(tid), status, obj, F, realTime);
      else
        printMessage(ctx, "%8u  %8u  %6d  %14.6e %11.3e %11.3e %10.3f\n", static_cast<unsigned>(solveNumber),
                     static_cast<unsigned>(tid), status, obj, F, O, realTime);
    }
#pragma omp critical(mssol)
    {
      // Tested again under the lock: another thread may have ended the run while this one printed
      // or waited, and the result must not change after that.
      if (!flagIsSet(&region->flags.stop)) {
        // The order matters: the best solution is updated first, then the host's routine sees the
        // solution, and the stop rule needs the new counters as well as P. The lock also keeps
        // calls of the host's routine apart.
        msUpdateBest(obj, F, Fr, O, Or, ctx, child, status, w->x, w->lambda, w->c, ms, solveNumber);
        const int P = processRoutine(ctx, child, w->x, w->lambda, obj, w->c);
        perSolveStopRule(ctx, ms, region, P);
      }
    }
  }
  closeChildLog(u);
  // The next solve on this child needs the workspace free; by now the child's errors, gradient and
  // derivatives have been read.
  freeSolveWorkspace(child);
}

}  // namespace

// Draws a point variable by variable in one of three ways: around the best point while a thread
// keeps failing, evenly between the bounds when they are close enough, else around x0. A host
// routine may then replace it, except in the first case.
void msGenerateStartPoint(QBX_context *ctx, MS_run *ms, int k, int *randomState, double *x, double *lambda,
                          int solveNumber) {
  const int n = ctx->numVars;
  const double B = ctx->bndrange;
  const double maxRange = fmin(ctx->ms_maxbndrange, ctx->ms_startptrange);
  const double fixedTol = 4.440892098500626e-16;  // 2^-51
  // With maxFailures = 20 this begins at the 11th consecutive failure, and needs a feasible point
  // to draw around. Deterministic mode leaves it out because the best point so far depends on
  // which threads have finished.
  const bool shrinking = k > (ms->maxFailures + 1) / 2 && __atomic_load_n(&ms->feasibleCount, __ATOMIC_ACQUIRE) > 0 &&
                         ctx->ms_deterministic == 0;
  // Shrinking mode draws around the best point so far (copied: the best-solution rule may
  // replace it meanwhile); without memory for the copy the point is drawn as usual.
  double *best = nullptr;
  if (shrinking) {
    best = static_cast<double *>(malloc(sizeof(double) * static_cast<size_t>(n)));
    if (best != nullptr) {
#pragma omp critical(mssol)
      // msUpdateBest writes bestX under the same critical section, so the copy cannot mix two
      // solutions.
      memcpy(best, ms->bestX, sizeof(double) * static_cast<size_t>(n));
    }
  }
  // The spread narrows as failures add up: with maxFailures = 20, k = 11 gives 2 * 0.45 = 0.9 and
  // k = 19 is held at 2 * 0.1 = 0.2. Multiplied by 0.5 - r below, 0.9 allows a move of up to 0.45
  // of the range to either side.
  const double f = 2.0 * fmax(0.1, 1.0 - static_cast<double>(k) / ms->maxFailures);
  for (int j = 0; j < n; ++j) {
    const double lo = ctx->xLoBnds[j], up = ctx->xUpBnds[j];
    // A fixed variable takes its bound and uses no random number, so fixing or freeing one shifts
    // the draws of the variables after it.
    if (approxEqual(lo, up, fixedTol)) {
      x[j] = up;
      continue;
    }
    const double r = portableRandom(randomState);
    if (best != nullptr) {
      // A variable unbounded on both sides ignores ms_maxbndrange here; one with a bound on either
      // side is held to the smaller of the two range options.
      const double R = (lo <= -B && up >= B) ? fmin(B, ctx->ms_startptrange) : maxRange;
      x[j] = clip(best[j] + (0.5 - r) * f * fmin(up - lo, R), lo, up, B);
      continue;
    }
    bool uniform;
    double width;
    // A start range of B or more means no limit of its own: finite bounds are then used in full
    // however far apart, and the other variables are spread by ms_maxbndrange. Otherwise the
    // bounds are used in full just when they are no wider than the start range.
    if (ctx->ms_startptrange >= B) {
      uniform = lo > -B && up < B;
      width = ctx->ms_maxbndrange;
    } else {
      uniform = up - lo <= ctx->ms_startptrange;
      width = maxRange;
    }
    if (uniform) {
      x[j] = lo + r * (up - lo);
      continue;
    }
    const double c = ms->x0[j];
    // The two sides of x0 are scaled separately, and the factor 2 makes up for r - 0.5 reaching
    // only one half. With c = 0, lo = -5, up = 1000 and width = 100, r = 0.25 gives d = 10 and x =
    // -2.5, while r = 0.75 gives d = 100 and x = 25.
    const double d = r < 0.5 ? fmin(2.0 * (c - lo), width) : fmin(2.0 * (up - c), width);
    x[j] = clip(c + (r - 0.5) * d, lo, up, B);
  }
  if (best != nullptr) {
    free(best);
  } else if (hasStartPointRoutine(ctx)) {
    // The routine writes into x directly and may have changed part of it before failing, so the
    // drawn point is kept to fall back on.
    double *saved = static_cast<double *>(malloc(sizeof(double) * static_cast<size_t>(n)));
    if (saved != nullptr) memcpy(saved, x, sizeof(double) * static_cast<size_t>(n));
    // In deterministic mode the routine learns the number of the solve the point is for, which
    // does not depend on the thread timing; otherwise the count of completed solves plus 1.
    const int number = solveNumber > 0 ? solveNumber : __atomic_load_n(&ms->completed, __ATOMIC_ACQUIRE) + 1;
    const int rc = callStartPointRoutine(ctx, number, x, lambda);
    if (rc < 0) {
      printMessage(ctx, "ERROR: User routine for ms_initpt_callback returned %d.\n", rc);
      printMessage(ctx, "       Using Quembra generated start point for this solve.\n");
      if (saved != nullptr) memcpy(x, saved, sizeof(double) * static_cast<size_t>(n));
    }
    free(saved);
  }
  // Comes last so that points from the host's routine are rounded and put into their bounds too.
  if (ctx->isMipProblem) roundIntegersIntoBounds(ctx, x);
}

void msUpdateBest(double obj, double F, double Fr, double O, double Or, QBX_context *parent, QBX_context *child,
                  int s, const double *x, const double *lambda, const double *c, MS_run *ms, int solveNumber) {
  // Callers hold "mssol", but msGenerateStartPoint reads this count without it, hence the atomic
  // update.
  __atomic_fetch_add(&ms->completed, 1, __ATOMIC_RELEASE);
  // Recovers the scale from the two errors: F = 1e-3 and Fr = 1e-5 give 100. A relative error of 0
  // gives no ratio, so 1 is used.
  const double feasScale = Fr > 0.0 ? F / Fr : 1.0;
  const double optScale = Or > 0.0 ? O / Or : 1.0;
  // The stricter of the scaled relative and the absolute tolerance: scale 100 with feastol 1e-6
  // and feastolabs 1e-3 gives 1e-4.
  const double threshold = fmin(feasScale * child->feastol, child->feastolabs);
  // Certain status ranges count as feasible by themselves; with any other status the error has to
  // be within the threshold.
  const bool feasible = (s >= -199 && s <= 0) || s == -300 || (s >= -409 && s <= -400) || F <= threshold;
  if (feasible) {
    __atomic_fetch_add(&ms->feasibleCount, 1, __ATOMIC_RELEASE);
    msRepositoryAdd(ms->repository, parent, x, lambda, s, ms->completed, obj, F, Fr, O, Or);
  }
  bool best;
  // The first judged solve is taken however poor, so the best solution then comes from a real
  // solve. Until a feasible one appears the smaller error wins; after that only feasible solves
  // compete, by objective.
  if (ms->completed == 1) {
    best = true;
  } else if (!ms->feasibleFound) {
    // Equal errors go to the lower solve number, as equal objectives do below, so that a tie does
    // not depend on which thread finished first.
    best = feasible || F < ms->bestFeasError || (F == ms->bestFeasError && solveNumber < ms->bestSolveNumber);
  } else if (feasible && parent->objGoal == 0) {
    best = obj < ms->bestObj || (obj == ms->bestObj && solveNumber < ms->bestSolveNumber);
  } else if (feasible && parent->objGoal == 1) {
    best = obj > ms->bestObj || (obj == ms->bestObj && solveNumber < ms->bestSolveNumber);
  } else {
    best = false;
  }
  if (best) {
    ms->bestObj = obj;
    // Copied because x, lambda and c are the thread's work vectors, which its next solve
    // overwrites.
    memcpy(ms->bestX, x, sizeof(double) * static_cast<size_t>(ms->n));
    memcpy(ms->bestLambda, lambda, sizeof(double) * static_cast<size_t>(ms->lambdaLen));
    if (ms->m > 0) memcpy(ms->bestC, c, sizeof(double) * static_cast<size_t>(ms->m));
    QBX_get_objgrad_values(child, ms->bestObjGrad);
    bestDerivativesTake(&ms->bestDerivatives, child);
    ms->bestFeasError = F;
    ms->bestFeasScale = feasScale;
    ms->bestOptError = O;
    ms->bestOptScale = optScale;
    ms->bestStatus = s;
    ms->bestSolveNumber = solveNumber;
    if (parent->debug == 2) printMessage(parent, "--- Debug:   multistart making this the new best solution\n");
  } else if (parent->debug == 2) {
    printMessage(parent, "--- Debug:   multistart ignoring solution because it's no better\n");
  }
  // Set only after the choice above. Set earlier, the first feasible solve would have to beat the
  // objective of an infeasible best instead of replacing it outright.
  if (feasible) {
    ms->feasibleFound = 1;
    __atomic_store_n(&parent->msFeasibleFound, 1, __ATOMIC_RELEASE);
  }
  if (s == 0) ms->optimalFound = 1;
}

// Returns 1 once the parent holds the result, else 0 with the parent left as it is, return code
// included. Called before the region, when no solve has completed, and again after it.
int msTerminate(QBX_context *ctx, MS_run *ms) {
  const bool talk = ctx->outlev >= 2;
  bool end = false;
  // With this set, only the number of judged solves decides: below two the run is not over, and
  // from two on it ends without a message, whatever the other rules say.
  if (ctx->msStopAfterTwoSolves == 1) {
    if (ms->completed < 2) return 0;
    end = true;
  }
  // failuresAtStop stays 0 unless findStartPoint gave up, so this holds only for a run ended by
  // failed start points.
  if (!end && ms->failuresAtStop >= ms->maxFailures) {
    if (talk) printMessage(ctx, "Multistart stopping, too many evaluation errors.\n");
    end = true;
  }
  if (!end) {
    // Repeats the conditions of perSolveStopRule to find out which one held; the first match
    // chooses the message, so a run that met several reports the earliest in this list. The two
    // methods have to be changed together.
    if (ctx->ms_terminate == 3 && ms->completed >= 1) {
      if (talk) printMessage(ctx, "Multistart stopping after first completed solve.\n");
    } else if (ctx->ms_terminate == 1 && ms->optimalFound) {
      if (talk) printMessage(ctx, "Multistart stopping, found local optimal solution.\n");
    } else if (ctx->ms_terminate == 2 && ms->feasibleFound) {
      if (talk) printMessage(ctx, "Multistart stopping, found feasible solution estimate.\n");
    } else if (ms->completed >= ctx->ms_maxsolves) {
      if (talk) printMessage(ctx, "Multistart stopping, reached ms_maxsolves limit.\n");
    } else if (timeLimitReached(ctx)) {
      // An optimal best solution keeps its status 0; any other is reported with a time-limit code
      // that tells whether a feasible point was found.
      if (ms->bestStatus != 0)
        ms->bestStatus = ctx->msFeasibleFound ? QB_RC_TIME_LIMIT_FEASIBLE : QB_RC_TIME_LIMIT_INFEASIBLE;
      if (talk) printMessage(ctx, "Multistart stopping, reached time limit.\n");
    } else if (ctx->returnCode == QB_RC_STOPPED_BY_USER) {
      if (talk) printMessage(ctx, "Multistart stopping, user callback termination.\n");
    } else {
      return 0;
    }
  }
  const int n = ms->n;
  // Replaces the code that perSolveStopRule left, which has served its purpose in the tests above.
  ctx->returnCode = ms->bestStatus;
  ctx->objValue = ms->bestObj;
  memcpy(ctx->x, ms->bestX, sizeof(double) * static_cast<size_t>(n));
  if (ctx->lambda != nullptr) memcpy(ctx->lambda, ms->bestLambda, sizeof(double) * static_cast<size_t>(ms->lambdaLen));
  double *rows = parentRows(ctx);
  if (rows != nullptr && ms->m > 0) memcpy(rows, ms->bestC, sizeof(double) * static_cast<size_t>(ms->m));
  if (ctx->objGradValues != nullptr) memcpy(ctx->objGradValues, ms->bestObjGrad, sizeof(double) * static_cast<size_t>(n));
  bestDerivativesHandOver(ctx, &ms->bestDerivatives);
  ctx->absFeasError = ms->bestFeasError;
  ctx->feasScale = ms->bestFeasScale;
  ctx->absOptError = ms->bestOptError;
  ctx->optScale = ms->bestOptScale;
  childCountsToParent(ctx, &ms->counts);
  // For the model interface the starts count as evaluations only when the model has callbacks to
  // evaluate.
  const bool countStarts = !ctx->modelMode || (ctx->model != nullptr && ctx->model->numCallbacks > 0);
  if (countStarts) ctx->numFCEvals += ms->started;
  if (ctx->timerRecord != nullptr) ctx->timerRecord->wallTotal[QBX_TIMER_EVAL_ALL] += ms->startEvalTime;
  return 1;
}

// Returns the code from handRunToHost, or the no-memory code with solveState 5 when the record or
// the threads' vectors cannot be made.
int parallelMultiStart(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *,
                       const QBX_childOps *ops) {
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: MS, entered parallelMultiStart\n");
  const int n = ctx->numVars;
  if (!ctx->modelMode) {
    // The model interface's solve entry starts the run's clocks and seeds its random state; the
    // older interface's does it here.
    startCpuTimer(ctx->timerRecord, QBX_CPU_TIMER_MULTISTART);
    startTimer(ctx->timerRecord, QBX_TIMER_MULTISTART);
    ctx->workingSeed = ctx->ms_seed > 0 ? ctx->ms_seed : 0;
  }
  MS_run *ms = newRun(ctx);
  if (ms == nullptr) {
    printMessage(ctx, "ERROR: Not enough memory.\n");
    ctx->returnCode = QB_RC_NO_MEMORY;
    ctx->solveState = 5;
    return QB_RC_NO_MEMORY;
  }
  ms->repository =
      msRepositoryNew(ctx, ctx->ms_num_to_save, 1, ctx->objGoal, n, ms->m, ms->lambdaLen, ctx->ms_savetol);
  // Kept apart from the parent's x because it is the centre of the random draws for the whole run.
  memcpy(ms->x0, ctx->x, sizeof(double) * static_cast<size_t>(n));

  // Cleared before the first end test and before any child exists, so that a stop left from an
  // earlier solve does not end this one.
  __atomic_store_n(&ctx->stopRequested, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&ctx->msFeasibleFound, 0, __ATOMIC_RELEASE);
  // A setting of 0 asks for ten solves per variable, at most 200: 7 variables give 70, 50
  // variables give 200. The option itself is overwritten, since the stop rules and messages read
  // it.
  if (ctx->ms_maxsolves == 0) ctx->ms_maxsolves = 10 * n < 200 ? 10 * n : 200;

  if (ctx->outlev >= 2) {
    const double B = ctx->bndrange;
    int inBounds = 0;
    for (int j = 0; j < n; ++j)
      if (ctx->xLoBnds[j] > -B && ctx->xUpBnds[j] < B && ctx->xUpBnds[j] - ctx->xLoBnds[j] <= ctx->ms_startptrange)
        ++inBounds;
    printMessage(ctx, "\nMultistart will generate %d start points as follows:\n", ctx->ms_maxsolves);
    printMessage(ctx, "  %5d variables will vary within their upper and lower bounds\n", inBounds);
    printMessage(ctx, "  %5d variables will vary over a range of %g\n", n - inBounds,
                 fmin(ctx->ms_maxbndrange, ctx->ms_startptrange));
  }
  // The host's routine may choose the first start point as well; x0 is then taken again so that
  // later draws are centred on it.
  if (hasStartPointRoutine(ctx)) {
    callStartPointRoutine(ctx, ms->completed + 1, ctx->x, ctx->lambda);
    memcpy(ms->x0, ctx->x, sizeof(double) * static_cast<size_t>(n));
  }

  if (!msTerminate(ctx, ms)) {
    // N is the thread budget of the whole run and T the number of solves wanted side by side;
    // nestedThreadCount divides N among the threads that really run.
    const int N = ctx->numThreads > 0 ? ctx->numThreads : 1;
    int T = ctx->par_msnumthreads >= 1 ? ctx->par_msnumthreads : N;
    if (T < 1) T = 1;
    const int64_t jacLen = lsqModel(ctx) ? ctx->gnHessian.rsdJacTotalNnz : ctx->nnzJ;
    ThreadWork *work = static_cast<ThreadWork *>(calloc(static_cast<size_t>(T), sizeof(ThreadWork)));
    bool ok = work != nullptr;
    for (int t = 0; ok && t < T; ++t)
      ok = allocVector(ctx, &work[t].x, n) == 0 && allocVector(ctx, &work[t].lambda, ms->lambdaLen) == 0 &&
           allocVector(ctx, &work[t].c, ms->m) == 0 && allocVector(ctx, &work[t].objGrad, n) == 0 &&
           allocVector(ctx, &work[t].jac, jacLen) == 0;
    if (!ok) {
      freeThreadWork(work, T);
      freeRun(ms);
      printMessage(ctx, "ERROR: Not enough memory.\n");
      ctx->returnCode = QB_RC_NO_MEMORY;
      ctx->solveState = 5;
      return QB_RC_NO_MEMORY;
    }
    Region region;
    memset(&region, 0, sizeof region);
    // Solve 1 uses the parent's point and draws nothing, so the first drawn point has to be number
    // 2.
    region.solveCounter = 1;
    region.seed = ctx->workingSeed;
    const int maxSolves = ctx->ms_maxsolves;
    const bool det = ctx->ms_deterministic == 1;
    const int baseSeed = ctx->workingSeed;
    {
      // Two levels, so that a child's solve can open a parallel region of its own inside this one.
      QBX_nestingScope nesting(2);
#pragma omp parallel num_threads(T)
      {
        const int tid = omp_get_thread_num();
        const int running = omp_get_num_threads();
        const int nested = nestedThreadCount(N, running, tid);
        // Sets the team size for regions this thread opens later, that is, those inside its
        // child's solves.
        omp_set_num_threads(nested);
        if (tid == 0) {
          region.running = running;
          printHeader(ctx, running);
        }
#pragma omp barrier
        // Threads need different random numbers or they would draw the same points: seed 0 with
        // four threads gives 0 to 3. In deterministic mode the draws come from the region's seed
        // instead.
        int randomState = baseSeed + ((running == 1 || det) ? 0 : tid);
        ThreadWork *w = &work[tid];
        QBX_childUserData *u = nullptr;
        QBX_timers *childTimer = nullptr;
        QBX_context *child = nullptr;
        const bool ready = msNewSubContext(ctx, ops, &u, &childTimer, &child) == 1;
        // A thread without a child cannot just leave: OpenMP requires the whole team to reach the
        // loop and the barriers. It stays and passes over its indexes.
        if (!ready) {
          failRunFromRegion(ctx, &region.flags, QB_RC_INTERNAL_FAILURE, 0);
        } else {
          memcpy(w->x, ctx->x, sizeof(double) * static_cast<size_t>(n));
          if (ctx->lambda != nullptr)
            memcpy(w->lambda, ctx->lambda, sizeof(double) * static_cast<size_t>(ms->lambdaLen));
        }
        // Both belong to the thread and last over all its indexes: solvesRun decides between
        // initialising and restarting the child, k counts failures in a row.
        int solvesRun = 0, k = 0;
#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < maxSolves; ++i) {
          int solveNumber = i + 1;
          if (!det) __atomic_store_n(&region.solveCounter, i + 1, __ATOMIC_RELAXED);
          // An OpenMP loop cannot be left early, so after a stop the remaining indexes are taken
          // and dropped at once.
          if (flagIsSet(&region.flags.stop) || !ready) continue;
          // Index 0 is solved from the parent's point without a test; the others may come back
          // from the search with the stop raised, and then no solve is started.
          if (i > 0) {
            solveNumber = findStartPoint(ctx, child, u, w, childTimer, ms, &region, &randomState, &k, solveNumber);
            if (flagIsSet(&region.flags.stop)) continue;
          } else {
            memcpy(w->x, ctx->x, sizeof(double) * static_cast<size_t>(n));
          }
          runOneSolve(ctx, ops, ms, &region, w, child, u, nested, &solvesRun, solveNumber);
        }
#pragma omp barrier
#pragma omp single
        {
        }
        // Reached after the barriers, so no child is closed before the threads have finished their
        // solves.
        closeChild(kRun, ctx, ops, &u, &childTimer, &child);
      }
    }
    // Carries the deterministic draws on from where this run ended; in the other mode the seed
    // comes back unchanged.
    ctx->workingSeed = region.seed;
    freeThreadWork(work, T);
    finishRunLogs(kRun, ctx, &region.flags);
    // After an internal failure the return code stays and no best solution is copied to the
    // parent.
    if (ctx->returnCode != QB_RC_INTERNAL_FAILURE) msTerminate(ctx, ms);
  }

  // The result to the host's arrays, the final report.
  const int rc = handRunToHost(ctx, run, x, lambda, obj, ctx->msFeasibleFound, true, ms->m);
  // Released only now because the hand-over still needs the row count from the record.
  freeRun(ms);
  return rc;
}
