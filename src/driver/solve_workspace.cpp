#include "driver/solve_workspace.h"

#include "context/messages.h"

void resetWorkingOptions(QBX_context *ctx) {
  ctx->workingAlgorithm = 0;
  ctx->workingMurule = 0;
  ctx->workingInitpt = 0;
  ctx->workingDouble = 10.0;
}

void freeSolveWorkspace(QBX_context *ctx) {
  if (ctx->resolveMode == 1) return;
  closeCsvFile(ctx);
  closeLogFile(ctx);
}
