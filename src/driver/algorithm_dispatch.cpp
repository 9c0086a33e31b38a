// The algorithm loop of a single solve: the barrier algorithm (Direct or CG) with its restarts,
// the hand-over of a finished barrier run to crossover, the tableau cuts of a node subproblem
// and postsolve.
#include "driver/algorithm_dispatch.h"

#include <math.h>
#include <string.h>

#include "activeset/as_main_loop.h"
#include "barrier/barrier_release.h"
#include "barrier/barrier_run.h"
#include "barrier/barrier_restart.h"
#include "barrier/cg_normal_step.h"
#include "barrier/cg_tangential_step.h"
#include "barrier/feas_phase.h"
#include "barrier/relaxed_cons.h"
#include "barrier/termination.h"
#include "driver/postsolve.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "problem/problem_mapping.h"
#include "driver/solve_driver.h"

namespace {

// A stop by the host, an iteration, time or evaluation limit, or an error: the barrier point is
// not one to refine.
bool stoppedOrFailed(int code) { return (code <= -400 && code >= -419) || (code <= -500 && code >= -599); }

bool fatal(const QBX_context *ctx) {
  return ctx->solveState == 5 && (ctx->returnCode == QB_RC_NO_MEMORY || ctx->returnCode == QB_RC_FILE_OPEN_FAILURE);
}

// The counters of one solve's barrier runs; restarts keep them.
void resetRunCounters(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  b.iterationCount = b.stepAttempts = b.cgItersTotal = b.itersSinceRestart = 0;
  b.itersForcedMonotone = b.attemptsForcedMonotone = b.restorationIters = 0;
  b.itersInPhase2 = b.itersInPhase3 = b.consecutiveCgSteps = b.regularizeAugCount = 0;
  b.cgItersLine = b.cgIterations = 0;
  b.lastStepType = 0;
  b.isRestart = 0;
  b.barrierPhase = 1;
  b.feasModePrinted = 0;
  ctx->iterCount = ctx->numMinorIters = ctx->numCGIters = 0;
  resetTerminationState(ctx);
  b.crossoverMode = 0;
}

// Step 8 of the loop: the barrier point goes to the active-set algorithm.
void startCrossover(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  if (ctx->newpoint == 1 || ctx->newpoint == 2) writeNewPoint(ctx);
  ctx->barrierReturnCode = ctx->returnCode;
  double dmax = 0.0;
  for (int32_t i = 0; b.stepD != nullptr && i < ip.nInternal && i < b.nPrimal; ++i) dmax = fmax(dmax, fabs(b.stepD[i]));
  ctx->crossoverStepNorm = dmax;
  freeLinearSolverData(ctx);
  ctx->workingAlgorithm = 3;
  ctx->solveState = 4;
  double lmax = 0.0;
  for (int64_t i = 0; ip.lambdaInternal != nullptr && i < (int64_t)ip.nInternal + ip.mInternal; ++i)
    lmax = fmax(lmax, fabs(ip.lambdaInternal[i]));
  b.meritPenalty = fmin(1e10, fmax(b.meritPenalty, 10.0 * lmax));
  b.crossoverMode = 1;
  b.terminateRun = 0;
  if (ctx->outlev > 1) printMessage(ctx, "Starting crossover mode...\n");
}

// The internal problem as presolve installs it (the value copies are made by the mapping).
bool internalProblemReady(const QBX_context *ctx) {
  const QBX_internalProblem &p = ctx->internalProblem;
  if (p.nInternal < 0 || p.mInternal < 0) return false;
  if (p.nInternal > 0 && (p.xInternal == nullptr || p.xLoBndsInternal == nullptr || p.xUpBndsInternal == nullptr ||
                          p.varBoundKindInternal == nullptr))
    return false;
  return p.mInternal == 0 || (p.cLoBndsInternal != nullptr && p.cUpBndsInternal != nullptr &&
                              p.conBoundKindInternal != nullptr && p.cTypesInternal != nullptr);
}

// The tableau MIR cuts of an optimal Direct solve, through the derivation that a room above
// the driver installed. Without one the run ends with -600: no cuts are made up.
void deriveTableauCuts(QBX_context *ctx) {
  if (ctx->tableauMirDerive == nullptr) {
    printMessage(ctx, "ERROR: Cannot derive tableau MIR cuts: the cut derivation is not available in this build.\n");
    ctx->returnCode = QB_RC_INTERNAL_FAILURE;
    ctx->solveState = 5;
    ctx->tableauMirResult = QB_RC_INTERNAL_FAILURE;
    return;
  }
  ctx->tableauMirResult = ctx->tableauMirDerive(ctx);
}

}  // namespace

int crossoverFollows(const QBX_context *ctx) {
  if (ctx->solveState != 5 || ctx->bar_maxcrossit <= 0 || ctx->barIterate.nDual <= 0) return 0;
  const int code = ctx->returnCode;
  if (code == 0) return 1;
  return (ctx->isNodeSubproblem != 0 && !stoppedOrFailed(code)) ? 1 : 0;
}

int runAlgorithm(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  resetRunCounters(ctx);
  if (!internalProblemReady(ctx)) {
    printMessage(ctx, "ERROR: Cannot run the algorithm: the interior-point barrier algorithm is not available in this "
                      "build (the internal problem is not set up).\n");
    ctx->returnCode = QB_RC_INTERNAL_FAILURE;
    ctx->solveState = 5;
    return 1;
  }
  // A barrier run builds its linear systems afresh: what a previous solve left goes first.
  freeLinearSolverData(ctx);
  for (;;) {
    mapEvalResultsToInternal(ctx, ctx->presolveRecord);
    const bool activeSet = ctx->workingAlgorithm == 3 || ctx->workingAlgorithm == 4;
    if (activeSet) {
      if (ctx->debug == 2) printMessage(ctx, "--- Debug: start active-set/SQP alg (status=%d)\n", ctx->solveState);
      activeSetSolve(ctx);
    } else {
      if (ctx->debug == 2) printMessage(ctx, "--- Debug: start barrier alg (status=%d)\n", ctx->solveState);
      barrierRun(ctx);
    }
    if (fatal(ctx)) return 0;
    mapIterateToUser(ctx, ctx->presolveRecord);

    if (!activeSet && b.isRestart != 0) {
      freeLinearSolverData(ctx);
      ctx->solveState = 4;
      b.stepAttempts = 0;
      b.itersSinceRestart = 0;
      continue;
    }

    if (!activeSet && ctx->isNodeSubproblem != 0 && ctx->solveState == 5) {
      if (ctx->returnCode >= -299 && ctx->returnCode <= -200 && b.feasError <= 0.01 && ctx->bar_maxcrossit < 5)
        ctx->bar_maxcrossit = 5;
      if (ctx->tableauMirRequested != 0 && ctx->workingAlgorithm == 1 && ctx->returnCode == 0)
        deriveTableauCuts(ctx);  // the final factorisation is still in place
    }

    if (activeSet || !crossoverFollows(ctx)) {
      if (ctx->solveState != 5) return 1;
      break;
    }
    startCrossover(ctx);
  }
  if (ctx->presolve != 0) postsolve(ctx, ctx->presolveRecord);
  // A dense quasi-Newton matrix (hessopt 2, 3) is held in the internal Hessian, which the next
  // solve rebuilds: the context keeps a copy as coordinates for QB_get_hessian_values.
  const QBX_internalProblem &ip = ctx->internalProblem;
  if ((ctx->workingHessopt == 2 || ctx->workingHessopt == 3) && ctx->presolve == 0 && ip.nnzHInternal > 0 &&
      ip.hessInternal != nullptr && ip.hessIndexRowsInternal != nullptr && ip.hessIndexColsInternal != nullptr) {
    const uint64_t count = static_cast<uint64_t>(ip.nnzHInternal);
    allocIntArray(ctx, &ctx->qnHessRows, count);
    allocIntArray(ctx, &ctx->qnHessCols, count);
    allocDoubleArray(ctx, &ctx->qnHessValues, count);
    memcpy(ctx->qnHessRows, ip.hessIndexRowsInternal, sizeof(int32_t) * count);
    memcpy(ctx->qnHessCols, ip.hessIndexColsInternal, sizeof(int32_t) * count);
    memcpy(ctx->qnHessValues, ip.hessInternal, sizeof(double) * count);
    ctx->qnHessNnz = ip.nnzHInternal;
  }
  return 1;
}
