// The rules run in a fixed order and each reads what the earlier ones produced.
#include "driver/auto_options.h"

#include "context/messages.h"
#include "model/model.h"

namespace {

bool hessianFree(const QBX_context *ctx) { return ctx->workingHessopt == 4 || ctx->workingHessopt == 5; }

bool nothingAuto(const QBX_context *ctx) {
  return ctx->workingAlgorithm != 0 && ctx->workingInitpt != 0 && ctx->workingMurule != 0 &&
         ctx->workingPenaltyrule != 0 && ctx->workingQpalg != 0 && ctx->workingMaxit != 0 &&
         ctx->workingLinsolver != 0 && ctx->workingLinesearch != 0 && ctx->xtol_iters != 0 &&
         ctx->workingPenaltycons != -1 && ctx->workingSwitchrule != -1 && ctx->workingInitmu > 0 &&
         ctx->workingSlackboundpush > 0 && ctx->workingMaxcorrectors >= 0 && ctx->workingDirectinterval >= 0;
}

}  // namespace

void resolveAutoOptions(QBX_context *ctx) {
  const QBX_internalProblem &p = ctx->internalProblem;
  if (nothingAuto(ctx)) return;

  // Models with L2-norm constraints run the Direct barrier (native cones need it).
  if (ctx->modelMode && ctx->model && ctx->model->numL2normCons > 0 && ctx->workingAlgorithm == 0)
    ctx->workingAlgorithm = 1;

  if (ctx->xtol_iters == 0) ctx->xtol_iters = ctx->isMipProblem ? 1 : 3;

  const int nVarBounds = 2 * p.numBothBndVars + p.numOneBndVars;
  const bool bounded = nVarBounds + p.numIneqConsInternal > 0;
  const bool lpOrQp = p.isLP || p.isQP;

  if (ctx->isNodeSubproblem) {
    if (ctx->workingMaxit == 0) ctx->workingMaxit = 3000;
    if (ctx->workingAlgorithm == 0) ctx->workingAlgorithm = 1;
    if (ctx->workingSwitchrule == -1) {
      if (p.isUnconstrained || ctx->workingPenaltycons > 1) ctx->workingSwitchrule = 0;
      else ctx->workingSwitchrule = ctx->isRootNode ? 2 : 3;
    }
  } else {
    if (ctx->workingMaxit == 0) ctx->workingMaxit = 10000;
    if (ctx->workingSwitchrule == -1) {
      bool never = p.isUnconstrained || !bounded || p.isBoundConstrained ||
                   (p.moreEqualitiesThanVars && ctx->workingPenaltycons == -1) || ctx->bar_feasible == 2 ||
                   ctx->bar_feasible == 3 || ctx->workingPenaltycons == 2 || ctx->workingPenaltycons == 3;
      ctx->workingSwitchrule = never ? 0 : 2;
    }
  }

  if (p.isConvex == 1) {
    if (ctx->workingAlgorithm == 0) ctx->workingAlgorithm = hessianFree(ctx) ? 2 : 1;
    if (ctx->workingAlgorithm == 1) {
      if (ctx->workingInitpt == 0) ctx->workingInitpt = (bounded && lpOrQp) ? 1 : 3;
      if (ctx->workingMurule == 0) ctx->workingMurule = 4;
      if (ctx->workingDirectinterval < 0 && lpOrQp) ctx->workingDirectinterval = 0;
      if (ctx->workingMaxcorrectors < 0 && bounded) ctx->workingMaxcorrectors = 5;
    }
  }

  if (lpOrQp || p.isMPEC) {
    if (ctx->workingAlgorithm == 0) ctx->workingAlgorithm = hessianFree(ctx) ? 2 : 1;
    if (ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2) {
      if (ctx->workingMurule == 0) ctx->workingMurule = ctx->workingAlgorithm == 1 ? 4 : 1;
      if (ctx->workingInitpt == 0) {
        if (lpOrQp)
          ctx->workingInitpt = (ctx->workingAlgorithm == 1 && bounded && p.isConvex == 1) ? 1 : 3;
        else
          ctx->workingInitpt = 3;
      }
    }
  }

  if (ctx->workingInitmu <= 0) ctx->workingInitmu = 0.1;
  if (ctx->workingSlackboundpush <= 0) ctx->workingSlackboundpush = 0.1;
  if (ctx->workingDirectinterval < 0) ctx->workingDirectinterval = 10;
  if (ctx->workingMaxcorrectors < 0) ctx->workingMaxcorrectors = 1;
  if (ctx->workingLinsys == -1) ctx->workingLinsys = 1;

  const bool algorithmWasSet = ctx->workingAlgorithm != 0;
  if (ctx->workingAlgorithm == 0) ctx->workingAlgorithm = hessianFree(ctx) ? 2 : 1;
  if (algorithmWasSet && ctx->workingInitpt != 0 && ctx->workingMurule != 0 && ctx->workingPenaltyrule != 0 &&
      ctx->workingQpalg != 0 && ctx->workingMaxit != 0 && ctx->workingLinsolver != 0 &&
      ctx->workingLinesearch != 0 && ctx->workingPenaltycons != -1 && ctx->workingSwitchrule != -1 &&
      ctx->workingInitmu > 0)
    return;

  const bool barrier = ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2;
  if (barrier) {
    if (ctx->workingMurule == 0) ctx->workingMurule = ctx->workingAlgorithm == 1 ? 4 : 1;
    if (ctx->workingInitpt == 0) ctx->workingInitpt = 3;
    if (ctx->workingPenaltyrule == 0) ctx->workingPenaltyrule = 2;
    if (ctx->workingPenaltycons == -1) {
      ctx->workingPenaltycons =
          (ctx->bar_feasible == 2 || ctx->bar_feasible == 3 || p.moreEqualitiesThanVars) ? 2 : 0;
      if (ctx->workingSwitchrule == 2 || ctx->workingSwitchrule == 3) ctx->workingPenaltycons = 0;
    }
  }

  if (ctx->linsolverCallback && !barrier) {
    printMessage(ctx, "WARNING: linear solver callback option not yet available for this algorithm choice.\n");
    printMessage(ctx, "         Using internal linear solver.\n");
  }

  if (ctx->workingLinsolver == 0 || ctx->workingLinsolver == 1) {
    const int64_t size = static_cast<int64_t>(p.nInternal) + p.mInternal;
    if (ctx->workingAlgorithm == 1) {
      if (ctx->isNodeSubproblem && size < 2000) ctx->workingLinsolver = 4;
      else ctx->workingLinsolver = size < 5000 ? 2 : 5;
    } else if (ctx->workingAlgorithm >= 2 && ctx->workingAlgorithm <= 4) {
      ctx->workingLinsolver = 4;
    } else {
      ctx->workingLinsolver = 5;
    }
  }

  if (ctx->workingQpalg == 0) {
    if (ctx->workingHessopt == 6) ctx->workingQpalg = p.nInternal < 2000 ? 3 : 2;
    else if (ctx->workingHessopt == 2) ctx->workingQpalg = p.nInternal < 2000 ? 3 : 1;
    else ctx->workingQpalg = 1;
  }
  if (ctx->workingLinesearch == 0)
    ctx->workingLinesearch = (p.isUnconstrained || p.isBoundConstrained) ? 2 : 1;
}
