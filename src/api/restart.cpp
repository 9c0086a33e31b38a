// QBX_restart: makes a finished context ready for another solve of the same problem from a new
// start point and new multipliers. It sits with the solve entries because it prepares work that
// the solve driver and the scaling carry out at the next solve.
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"

int QBX_restart(QBX_context *ctx, const double *x, const double *lambda) {
  static const char *name = "QBX_restart";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1 || ctx->problemInitialized == 0) return QB_RC_CALL_OUT_OF_ORDER;
  // From a routine of a solve running on this context the lock is already held: refused (with
  // an ERROR line) instead of waiting for ever. The running solve keeps its own return code.
  const int runningCode = ctx->returnCode;
  if (lockContext(ctx, name) != 0) {
    ctx->returnCode = runningCode;
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  openLogFile(ctx);
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: entered QBX_restart, status=%d\n", ctx->solveState);
  const size_t n = ctx->numVars > 0 ? static_cast<size_t>(ctx->numVars) : 0;
  const size_t m = ctx->numCons > 0 ? static_cast<size_t>(ctx->numCons) : 0;
  // The start point is the one given here: start values set since the last solve are dropped.
  freeDoubleArray(&ctx->pendingXInit);
  freeDoubleArray(&ctx->pendingLambdaInit);
  if (x != nullptr && ctx->x != nullptr) {
    if (n > 0 && x != ctx->x) memcpy(ctx->x, x, sizeof(double) * n);
    ctx->restartStartPoint = 1;
  } else {
    ctx->restartStartPoint = 2;
  }
  if (ctx->lambda != nullptr && m + n > 0) {
    if (lambda == nullptr)
      memset(ctx->lambda, 0, sizeof(double) * (m + n));
    else if (lambda != ctx->lambda)
      memcpy(ctx->lambda, lambda, sizeof(double) * (m + n));
  }
  ctx->isSolving = 0;
  ctx->scaling.scalingDone = 0;
  ctx->presolveAnalysed = 0;
  ctx->solveState = 0;
  ctx->resolveMode = 1;
  unlockContext(ctx);
  return 0;
}
