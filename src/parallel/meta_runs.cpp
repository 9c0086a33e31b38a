/*
 * Passes each of the three parallel runs to the routine that carries it out and returns that
 * routine's code unchanged.
 */
#include "parallel/meta_runs.h"

#include "context/messages.h"
#include "parallel/multi_algorithm.h"
#include "parallel/multistart.h"
#include "parallel/tuner_run.h"

int runTuner(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
             const QBX_childOps *ops) {
  return tunerSolve(ctx, run, x, lambda, obj, userParams, ops);
}

int runMultiAlgorithm(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
                      const QBX_childOps *ops) {
  // Multistart gives way to the multi-algorithm run. The option is cleared in ctx before
  // multiAlgSolve gets it, and nothing here restores it, so ms_enable is still 0 for the caller
  // afterwards.
  if (ctx->ms_enable == 1) {
    printMessage(ctx, "WARNING: Option mutistart not valid when algorithm=%d (multi algorithms).\n", ctx->algorithm);
    printMessage(ctx, "         Turning off multistart.\n");
    ctx->ms_enable = 0;
  }
  return multiAlgSolve(ctx, run, x, lambda, obj, userParams, ops);
}

int runMultistart(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
                  const QBX_childOps *ops) {
  return parallelMultiStart(ctx, run, x, lambda, obj, userParams, ops);
}
