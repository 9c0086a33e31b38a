#include "parallel/meta_runs.h"

#include "context/messages.h"
#include "parallel/multistart.h"

// The Tuner and the multi-algorithm run are not part of this build yet: a solve that asks for
// one ends with an internal failure and says what is missing, never with a made-up result.
static int parallelDriverMissing(QBX_context *ctx, const char *what) {
  printMessage(ctx, "ERROR: Cannot solve: %s is not available in this build.\n", what);
  ctx->returnCode = QB_RC_INTERNAL_FAILURE;
  return QB_RC_INTERNAL_FAILURE;
}

int runTuner(QBX_context *ctx, QBX_solveRun *, double *, double *, double *, void *) {
  return parallelDriverMissing(ctx, "the Tuner");
}

int runMultiAlgorithm(QBX_context *ctx, QBX_solveRun *, double *, double *, double *, void *) {
  return parallelDriverMissing(ctx, "the multi-algorithm run");
}

int runMultistart(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *userParams,
                  const QBX_childOps *ops) {
  return parallelMultiStart(ctx, run, x, lambda, obj, userParams, ops);
}
