// The rules run in a fixed order and each reads what the earlier ones produced.
#include "driver/auto_options.h"

#include "context/messages.h"
#include "model/model.h"

namespace {

// Hessopt 4 and 5 are the two settings that checkOptionCompatibility refuses for algorithm 1.
// Testing the same pair wherever an automatic algorithm is picked keeps the rules below from
// choosing Direct for a run that has no Hessian matrix.
bool hessianFree(const QBX_context *ctx) { return ctx->workingHessopt == 4 || ctx->workingHessopt == 5; }

// The mark for "automatic" differs by option: 0 for most, -1 for bar_penaltycons and the switch
// rule, any value <= 0 for the initial mu and the slack bound push, and any negative value for the
// corrector count and the direct interval, where 0 is a real setting.
bool nothingAuto(const QBX_context *ctx) {
  return ctx->workingAlgorithm != 0 && ctx->workingInitpt != 0 && ctx->workingMurule != 0 &&
         ctx->workingPenaltyrule != 0 && ctx->workingQpalg != 0 && ctx->workingMaxit != 0 &&
         ctx->workingLinsolver != 0 && ctx->workingLinesearch != 0 && ctx->xtol_iters != 0 &&
         ctx->workingPenaltycons != -1 && ctx->workingSwitchrule != -1 && ctx->workingInitmu > 0 &&
         ctx->workingSlackboundpush > 0 && ctx->workingMaxcorrectors >= 0 && ctx->workingDirectinterval >= 0;
}

}  // namespace

// Works by filling: a rule writes an option only while it still holds its automatic mark, so the
// first rule that applies wins and user settings survive. The special cases (node, convex,
// LP/QP/MPEC) must therefore stay ahead of the general defaults. Linsolver is the exception, as 1
// is replaced just like 0.
void resolveAutoOptions(QBX_context *ctx) {
  const QBX_internalProblem &p = ctx->internalProblem;
  if (nothingAuto(ctx)) return;

  // Models with L2-norm constraints run the Direct barrier (native cones need it).
  if (ctx->modelMode && ctx->model && ctx->model->numL2normCons > 0 && ctx->workingAlgorithm == 0)
    ctx->workingAlgorithm = 1;

  if (ctx->xtol_iters == 0) ctx->xtol_iters = ctx->isMipProblem ? 1 : 3;

  // A variable bounded on both sides counts twice: 3 of those and 2 with one bound give 8. Only
  // whether the sum is above zero matters here.
  const int nVarBounds = 2 * p.numBothBndVars + p.numOneBndVars;
  const bool bounded = nVarBounds + p.numIneqConsInternal > 0;
  const bool lpOrQp = p.isLP || p.isQP;

  if (ctx->isNodeSubproblem) {
    if (ctx->workingMaxit == 0) ctx->workingMaxit = 3000;
    // Direct, unless the run has Hessian-vector products only: the Direct algorithm needs the
    // Hessian matrix, and the compatibility check that would move it to CG has run already.
    if (ctx->workingAlgorithm == 0) ctx->workingAlgorithm = hessianFree(ctx) ? 2 : 1;
    // An automatic penaltycons (-1) is not above 1, so it does not turn switching off. A switch
    // rule of 2 or 3 chosen here later makes that automatic penaltycons 0.
    if (ctx->workingSwitchrule == -1) {
      if (p.isUnconstrained || ctx->workingPenaltycons > 1) ctx->workingSwitchrule = 0;
      else ctx->workingSwitchrule = ctx->isRootNode ? 2 : 3;
    }
  } else {
    if (ctx->workingMaxit == 0) ctx->workingMaxit = 10000;
    if (ctx->workingSwitchrule == -1) {
      // An excess of equalities counts only while penaltycons is automatic, because that excess
      // later sets penaltycons to 2. A switch rule of 2 would push it back to 0, so the rule has
      // to be 0 for the penalty to stay.
      bool never = p.isUnconstrained || !bounded || p.isBoundConstrained ||
                   (p.moreEqualitiesThanVars && ctx->workingPenaltycons == -1) || ctx->bar_feasible == 2 ||
                   ctx->bar_feasible == 3 || ctx->workingPenaltycons == 2 || ctx->workingPenaltycons == 3;
      ctx->workingSwitchrule = never ? 0 : 2;
    }
  }

  // Runs before the LP/QP rules so that its stronger choices stand. With everything automatic and
  // a Hessian matrix, a bounded convex QP gets algorithm 1, initpt 1, murule 4, direct interval 0
  // and 5 correctors, and the later defaults of 10 and 1 find nothing to fill.
  if (p.isConvex == 1) {
    if (ctx->workingAlgorithm == 0) ctx->workingAlgorithm = hessianFree(ctx) ? 2 : 1;
    if (ctx->workingAlgorithm == 1) {
      if (ctx->workingInitpt == 0) ctx->workingInitpt = (bounded && lpOrQp) ? 1 : 3;
      if (ctx->workingMurule == 0) ctx->workingMurule = 4;
      if (ctx->workingDirectinterval < 0 && lpOrQp) ctx->workingDirectinterval = 0;
      if (ctx->workingMaxcorrectors < 0 && bounded) ctx->workingMaxcorrectors = 5;
    }
  }

  // For a convex Direct run the start point and mu rule are already set by now. What is left for
  // this block is CG runs, nonconvex QPs and MPECs.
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

  // Last resort for values that no special rule has set. Moved above the convex rules, these lines
  // would hide the automatic marks those rules look for.
  if (ctx->workingInitmu <= 0) ctx->workingInitmu = 0.1;
  if (ctx->workingSlackboundpush <= 0) ctx->workingSlackboundpush = 0.1;
  if (ctx->workingDirectinterval < 0) ctx->workingDirectinterval = 10;
  if (ctx->workingMaxcorrectors < 0) ctx->workingMaxcorrectors = 1;
  if (ctx->workingLinsys == -1) ctx->workingLinsys = 1;

  // Recorded before the next line fills the algorithm in, so that a run whose algorithm is settled
  // only here does not take the early return.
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
      // The switch rule outranks bar_feasible. In a node subproblem with bar_feasible 2 and both
      // options automatic, the switch rule became 2 or 3 without looking at bar_feasible, so the 2
      // just assigned turns into 0.
      if (ctx->workingSwitchrule == 2 || ctx->workingSwitchrule == 3) ctx->workingPenaltycons = 0;
    }
  }

  // Only warns; the callback pointer is left as it is.
  if (ctx->linsolverCallback && !barrier) {
    printMessage(ctx, "WARNING: linear solver callback option not yet available for this algorithm choice.\n");
    printMessage(ctx, "         Using internal linear solver.\n");
  }

  if (ctx->workingLinsolver == 0 || ctx->workingLinsolver == 1) {
    // Widened before adding so that the sum of two 32-bit counts cannot overflow.
    const int64_t size = static_cast<int64_t>(p.nInternal) + p.mInternal;
    if (ctx->workingAlgorithm == 1) {
      // With 1500 variables and 400 constraints the size is 1900: a node subproblem gets 4, a
      // stand-alone Direct solve gets 2. From 2000 up both follow the same rule, 2 below 5000 and
      // 5 from there on.
      if (ctx->isNodeSubproblem && size < 2000) ctx->workingLinsolver = 4;
      else ctx->workingLinsolver = size < 5000 ? 2 : 5;
    } else if (ctx->workingAlgorithm >= 2 && ctx->workingAlgorithm <= 4) {
      ctx->workingLinsolver = 4;
    } else {
      ctx->workingLinsolver = 5;
    }
  }

  // Only hessopt 6 and 2 depend on size, and the constraints do not count towards it. At 2000
  // variables hessopt 6 changes from 3 to 2 and hessopt 2 from 3 to 1.
  if (ctx->workingQpalg == 0) {
    if (ctx->workingHessopt == 6) ctx->workingQpalg = p.nInternal < 2000 ? 3 : 2;
    else if (ctx->workingHessopt == 2) ctx->workingQpalg = p.nInternal < 2000 ? 3 : 1;
    else ctx->workingQpalg = 1;
  }
  if (ctx->workingLinesearch == 0)
    ctx->workingLinesearch = (p.isUnconstrained || p.isBoundConstrained) ? 2 : 1;
}

// ---------------------------------------------------------------------------------------------
// Compatibility of the options of one solve

void checkOptionCompatibility(QBX_context *ctx) {
  // Null for the older interface, which skips the model rules below. The checks run in sequence on
  // the same fields, so a value replaced by one rule is what the next rules test.
  const QB_model *model = ctx->modelMode != 0 ? ctx->model : nullptr;
  // Forward differences leave both flags false, so rules on inexact gradients must test exact and
  // not central.
  bool exact, central;
  if (model != nullptr) {
    exact = model->exactGradientGiven != 0;
    central = (model->finDiffKinds & 2) != 0;
  } else {
    exact = ctx->gradopt == 1;
    central = ctx->gradopt == 3 || ctx->gradopt == 5;
  }

  // 1. The older interface takes infinite bounds as 1e20 only.
  if (ctx->modelMode == 0 && ctx->bndrange != 1e20) {
    printMessage(ctx, "WARNING: Option bndrange=%e is not valid for this Quembra interface.\n", ctx->bndrange);
    printMessage(ctx, "         Use QBX_INFBOUND=1e20 to set infinite bounds (bndrange value will be ignored).\n");
    ctx->bndrange = 1e20;
  }
  // 2. Combined function-and-gradient evaluations leave no room for finite-difference products.
  if (ctx->modelMode != 0 && ctx->eval_fcga == 1 && ctx->workingHessopt == 4) {
    printMessage(ctx, "WARNING: Option hessopt=%d not valid when eval_fcga=%d.\n", 4, 1);
    printMessage(ctx, "         Changing hessopt to %d (LBFGS).\n", 6);
    ctx->workingHessopt = 6;
  }
  // 3. L2-norm (conic) structure needs the barrier Direct algorithm and a Hessian matrix.
  if (model != nullptr && model->numL2normCons > 0) {
    // An automatic algorithm (0) passes through; resolveAutoOptions turns it into 1 for these
    // models.
    if (ctx->workingAlgorithm == 3 || ctx->workingAlgorithm == 4) {
      printMessage(ctx, "WARNING: This model has L2 norm (e.g. conic) structure.\n");
      printMessage(ctx, "         Switching to Interior/Direct algorithm.\n");
      ctx->workingAlgorithm = 1;
    }
    // Must come before rule 4. With algorithm 3 and hessopt 5, the run becomes algorithm 1 with
    // hessopt 6 and rule 4 leaves it alone; in the other order it would end up at CG.
    if (ctx->workingHessopt == 4 || ctx->workingHessopt == 5) {
      printMessage(ctx, "WARNING: Option hessopt=%d not valid for model with L2 norm structure.\n",
                   ctx->workingHessopt);
      printMessage(ctx, "         Changing hessopt to %d (LBFGS).\n", 6);
      ctx->workingHessopt = 6;
    }
  }
  // 4, 5. Hessian-vector products need an algorithm that works with products.
  if (ctx->workingAlgorithm == 1 && (ctx->workingHessopt == 4 || ctx->workingHessopt == 5)) {
    // The algorithm gives way here and hessopt is kept.
    printMessage(ctx, "WARNING: Option hessopt=%d not valid for Interior/Direct algorithm.\n", ctx->workingHessopt);
    printMessage(ctx, "         Switching to Interior/CG algorithm.\n");
    ctx->workingAlgorithm = 2;
  }
  if (ctx->workingAlgorithm == 4 && (ctx->workingHessopt == 4 || ctx->workingHessopt == 5)) {
    printMessage(ctx, "WARNING: Option hessopt=%d not valid for Active-Set/SQP algorithm.\n", ctx->workingHessopt);
    printMessage(ctx, "         Switching to Active-Set/CG algorithm.\n");
    ctx->workingAlgorithm = 3;
  }
  // 6. Options of the barrier algorithms that the active-set algorithms cannot honour.
  if (ctx->workingAlgorithm == 3 || ctx->workingAlgorithm == 4) {
    // Clearing the option here also keeps rule 8 from warning about it a second time.
    if (ctx->linsolver_ooc != 0) {
      printMessage(ctx, "WARNING: Option linsolver_ooc=%d not valid for Active-Set algorithms.\n", ctx->linsolver_ooc);
      printMessage(ctx, "         Setting linsolver_ooc=%d.\n", 0);
      ctx->linsolver_ooc = 0;
    }
    // The value itself stays set; the later rules that read bar_feasible also require algorithm 1
    // or 2.
    if (ctx->bar_feasible != 0) printMessage(ctx, "WARNING: Option bar_feasible not valid for Active-Set algorithms.\n");
    if (ctx->workingLinsolver == 7 || ctx->workingLinsolver == 8) {
      printMessage(ctx, "WARNING: Option linsolver=%d not available for Active-Set algorithms.\n",
                   ctx->workingLinsolver);
      printMessage(ctx, "         Switching to linsolver=AUTO.\n");
      // The 0 makes resolveAutoOptions choose again, which gives 4 for both active-set algorithms.
      ctx->workingLinsolver = 0;
    }
  }
  // 7, 8. Options only the sparse direct solver of linsolver 6 reads.
  if (ctx->linsolver_inexact > 0 && ctx->workingLinsolver != 6)
    printMessage(ctx, "WARNING: Option linsolver_inexact=%d is not active for linsolver=%d.\n", ctx->linsolver_inexact,
                 ctx->workingLinsolver);
  // An automatic linsolver (0) is warned about too, since the automatic rules pick only 2, 4 or 5.
  if (ctx->linsolver_ooc > 0 && ctx->workingLinsolver != 6)
    printMessage(ctx, "WARNING: Option linsolver_ooc=%d is not active for linsolver=%d.\n", ctx->linsolver_ooc,
                 ctx->workingLinsolver);
  // 9 - 12. What finite-difference gradients cannot give.
  if (!exact && (ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2) &&
      (ctx->bar_feasible == 1 || ctx->bar_feasible == 3)) {
    printMessage(ctx, "WARNING: Option bar_feasible=%d not guaranteed when using finite difference gradients.\n",
                 ctx->bar_feasible);
    printMessage(ctx, "         Use exact gradients to ensure feasibility stays satisfied.\n");
  }
  // Central differences evaluate on both sides of a point, so a variable at its bound can be moved
  // outside it.
  if (central && ctx->workingHonorbnds == 1) {
    printMessage(ctx, "WARNING: Option honorbnds not guaranteed when using central difference gradients.\n");
    printMessage(ctx, "         Use exact gradients or forward differences to ensure feasibility.\n");
  }
  // Comes after rule 4, so a Direct run with hessopt 4 has already moved to algorithm 2 and stays
  // there with hessopt 6.
  if (!exact && ctx->workingHessopt == 4) {
    printMessage(ctx, "WARNING: Option hessopt=%d not valid when using finite difference gradients.\n", 4);
    printMessage(ctx, "         Changing hessopt to %d (LBFGS).\n", 6);
    ctx->workingHessopt = 6;
  }
  if (!exact && ctx->derivcheck == 1) {
    printMessage(ctx, "WARNING: Unable to perform a derivative check when using finite difference gradients.\n");
    printMessage(ctx, "         No derivative check will be performed.\n");
    ctx->derivcheck = 0;
  }
  // 13. Profiling output needs output.
  if (ctx->outlev == 0 && ctx->debug == 1) {
    printMessage(ctx, "WARNING: Option debug=%d not valid when outlev=%d (debugging turned off).\n", 1, 0);
    ctx->debug = 0;
  }
  // 14. Multistart options set while multistart is off.
  if (ctx->ms_enable == 0) {
    // An option counts as set when it differs from the value tested here, so giving exactly that
    // value draws no warning. Nothing is changed.
    if (ctx->ms_maxsolves != 0) printMessage(ctx, "WARNING: Option ms_maxsolves was set, but option ms_enable='no'.\n");
    if (ctx->ms_maxbndrange != 1000.0)
      printMessage(ctx, "WARNING: Option ms_maxbndrange was set, but option ms_enable='no'.\n");
    if (ctx->ms_startptrange != 1e20)
      printMessage(ctx, "WARNING: Option ms_startptrange was set, but option ms_enable='no'.\n");
    if (ctx->ms_seed != 0) printMessage(ctx, "WARNING: Option ms_seed was set, but option ms_enable='no'.\n");
  }
  // 15. Getting (and staying) feasible through penalties needs every constraint penalised.
  if (ctx->workingPenaltycons == 0 && (ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2) &&
      (ctx->bar_feasible == 2 || ctx->bar_feasible == 3)) {
    // Only an explicit 0 gets here, as automatic is still -1. The 2 written here also makes an
    // automatic switch rule come out as 0 later, in node subproblems as well.
    printMessage(ctx, "WARNING: Option bar_feasible=%d requires bar_penaltycons=%d (all).\n", ctx->bar_feasible, 2);
    printMessage(ctx, "         Changing bar_penaltycons to %d.\n", 2);
    ctx->workingPenaltycons = 2;
  }
}
