// The continuous solve entry of the older interface: QBX_solve runs the continuous solve driver
// under the context's lock and a jump point of its own. Also the table of public entries the
// parallel runs call on their children (the mixed-integer entry is in mip_solve_entry.cpp).
#include "api/solve_entry_points.h"

#include <float.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "driver/solve_driver.h"
#include "api/lifecycle.h"
#include "api/mip_dive.h"
#include "api/nested_qp_ops.h"
#include "api/solve_entry.h"
#include "parallel/meta_runs.h"

namespace {

// The public entries the parallel runs call on their children (they sit in this room).
const QBX_childOps kChildOps = {QBX_solve, QBX_mip_solve, QB_solve, QBX_free, QB_free, newModelSubContext,
                                QBX_restart};

int multistartWithChildOps(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj,
                           void *userParams) {
  return runMultistart(ctx, run, x, lambda, obj, userParams, &kChildOps);
}

int tunerWithChildOps(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams) {
  return runTuner(ctx, run, x, lambda, obj, userParams, &kChildOps);
}

int multiAlgorithmWithChildOps(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj,
                               void *userParams) {
  return runMultiAlgorithm(ctx, run, x, lambda, obj, userParams, &kChildOps);
}

// The runs of the parallel room that the continuous solve dispatches to.
const QBX_metaRuns kMetaRuns = {tunerWithChildOps, multiAlgorithmWithChildOps, multistartWithChildOps};

}  // namespace

int refuseModelContext(QBX_context *ctx, const char *name) {
  printMessage(ctx, "ERROR: %s() needs a model that QB_solve() prepared and that has not changed since;\n",
               name);
  printMessage(ctx, "       call QB_solve().\n");
  return QB_RC_CALL_OUT_OF_ORDER;
}

int mipTunerRun(QBX_context *ctx, double *x, double *lambda, double *obj, void *userParams) {
  QBX_solveRun run;
  memset(&run, 0, sizeof run);
  run.optError = DBL_MAX;
  return runTuner(ctx, &run, x, lambda, obj, userParams, &kChildOps);
}

int QBX_solve(QBX_context *ctx, double *x, double *lambda, int, double *obj, double *, double *, double *, double *,
              double *, void *userParams) {
  if (checkContext(ctx, 0, "QBX_solve") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->modelMode != 0 && ctx->solvedState != -1 && !modelHandOverActive(ctx))
    return refuseModelContext(ctx, "QBX_solve");
  ctx->solveCalled = 1;
  // QB_solve prepares a model-mode context itself; the older interface needs an initialised one.
  if (ctx->errorFlag == 1 || (ctx->problemInitialized == 0 && ctx->modelMode == 0) || ctx->solveState != 0) {
    if (!refusalMayStore(ctx)) return -515;
    ctx->returnCode = -515;
    return endSolveCall(ctx, -515);
  }
  int rc = lockContext(ctx, "QBX_solve");
  if (rc != 0) return rc;
  // A model-mode context the host solves again through this entry: its timers start here, not
  // at the QB_solve that prepared it (the time limits and times count from this solve), and the
  // constants changed since take effect here.
  if (ctx->modelMode != 0 && !modelHandOverActive(ctx)) startHostSolveOfModel(ctx);
  ctx->nestedQPOps = nestedQPOps();
  QBX_solveRun run;
  memset(&run, 0, sizeof run);
  if (ctx->restartStartPoint != 0)
    run.noStartPoint = ctx->restartStartPoint == 2 ? 1 : 0;
  else
    run.noStartPoint = noStartValueGiven(ctx);
  ctx->restartStartPoint = 0;
  run.optError = DBL_MAX;
  rc = runProtected(ctx, [&] { return continuousSolve(ctx, &run, x, lambda, obj, userParams, &kMetaRuns); });
  if (rc != 0) ctx->returnCode = rc;
  putBackStartPoint(ctx, run.startPoint);
  run.startPoint = nullptr;
  freeDoubleArray(&run.startConValues);  // left by a jump out of the evaluation for presolve
  // Every way out ends the solve's time and leaves the final errors for the getters.
  if (!run.solveTimerStopped) {
    if (solveCpuTotalRead(ctx)) stopCpuTimer(ctx->timerRecord, QBX_CPU_TIMER_SOLVE);
    stopTimer(ctx->timerRecord, QBX_TIMER_SOLVE);
  }
  if (run.startMeasured) {
    ctx->absFeasError = run.feasError;
    ctx->absOptError = run.optError;
  }
  if (ctx->solveState != 5 && ctx->isSolving) {
    // Arrived by a jump: the failing code set the state; hand the objective back.
    if (obj != nullptr) *obj = ctx->objValue;
  }
  unlockContext(ctx);
  return endSolveCall(ctx, ctx->returnCode);
}
