/*
 * Tests the stored routine pointers against the chosen options without calling any routine; the
 * first unmet need ends the check with 0.
 */
#include "context/callback_check.h"

static bool anyOf(QBX_hostRoutine *const *routines, int count) {
  for (int k = 0; k < count; ++k)
    if (routines[k] != nullptr) return true;
  return false;
}

int hasRequiredCallbacks(const QBX_context *ctx) {
  if (ctx->modelMode) return 1;
  bool hasFunc = ctx->funcRoutine != nullptr || ctx->funcRoutine64 != nullptr;
  bool hasRsd = anyOf(ctx->lsqRsdRoutines, 3);
  bool hasRsdJac = anyOf(ctx->lsqRsdJacRoutines, 3);
  bool hasGrad = ctx->gradRoutine != nullptr || ctx->gradRoutine64 != nullptr;
  bool hasHess = ctx->hessRoutine != nullptr || ctx->hessRoutine64 != nullptr;
  bool exactGradients = ctx->gradopt == 1 || ctx->gradopt == 4 || ctx->gradopt == 5;

  if (!hasFunc && !hasRsd) return 0;
  if (exactGradients && !hasGrad && !hasRsdJac) return 0;
  int hessChoice = ctx->workingHessopt;
  if ((hessChoice == 1 || hessChoice == 5) && !hasHess) return 0;
  // Choice 7 works from residuals: under gradopt 1 it needs a residual Jacobian routine as well,
  // while under gradopt 2 the residual routine alone passes.
  if (hessChoice == 7 && (!hasRsd || (exactGradients && !hasRsdJac))) return 0;
  return 1;
}
