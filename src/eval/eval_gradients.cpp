// First-derivative drivers: the objective gradient and the Jacobian (or the residual Jacobian of
// a least-squares model), the functions and first derivatives together for the derivative
// checker, and the evaluation at the start point.
#include <string.h>

#include "context/messages.h"
#include "context/sort_utils.h"
#include "eval/callback_dispatch.h"
#include "eval/eval_drivers.h"
#include "eval/eval_internal.h"
#include "eval/legacy_routines.h"
#include "linalg/blas.h"
#include "eval/minlp_child.h"
#include "model/model.h"
#include "model/model_structs.h"

namespace {

// Supplies the objective gradient and the Jacobian, or the residual Jacobian and Jᵀr, at a point
// x. In model mode the arrays start from zero or from derivatives saved by the preceding function
// evaluation, callbacks fill them unless the saved values are used, and structured terms are added
// last. Otherwise a routine of the older interface fills them. These drivers return 1 for success
// and 0 for failure, the reverse of the function drivers, where 0 is success; only the start-point
// evaluation returns 0 or a negative code. Residuals must already be in c when Jᵀr is formed.
constexpr double kEps = 2.220446049250313e-16;

bool hasGradRoutine(const QBX_context *ctx) { return ctx->gradRoutine != nullptr || ctx->gradRoutine64 != nullptr; }
bool hasPlainJacRoutine(const QBX_context *ctx) {
  return ctx->lsqRsdJacRoutines[QBX_LSQ_PLAIN] != nullptr || ctx->lsqRsdJacRoutines[QBX_LSQ_64] != nullptr;
}
bool hasVecJacRoutine(const QBX_context *ctx) { return ctx->lsqRsdJacRoutines[QBX_LSQ_VECTOR] != nullptr; }

// Evaluation counts of a gradient request, by the global gradient option.
void countGradient(QBX_context *ctx) {
  // Depending on gradopt, a request is charged as one gradient evaluation or as function
  // evaluations. With numVars = 10, value 4 adds 10 function evaluations and value 5 adds 20;
  // values not listed change neither counter.
  switch (ctx->gradopt) {
    case 1:
      addCount(&ctx->numGAEvals, 1);
      break;
    case 4:
      addCount(&ctx->numFCEvals, ctx->numVars);
      break;
    case 5:
      addCount(&ctx->numFCEvals, 2 * ctx->numVars);
      break;
    default:
      break;
  }
}

// A failed gradient routine: the texts, the state; 0. routineCode: what the routine itself
// returned, which the message names. A stop request stops the solve as from any other routine.
int gradientFailure(QBX_context *ctx, int code, bool noProgressLine, int routineCode) {
  // A stop request is no fault of the routine, so it fails the solve without the error texts.
  if (code == QB_RC_STOPPED_BY_USER) {
    failSolve(ctx, code);
    return 0;
  }
  printMessage(ctx, "ERROR: User routine for grad_callback returned %d.\n",
               code == QB_RC_CALLBACK_FAILURE ? routineCode : code);
  printMessage(ctx, "       Could not evaluate first derivatives at the current point.\n");
  if (noProgressLine) printMessage(ctx, "       No further progress can be made.\n");
  // An evaluation failure keeps its own code. Other codes are reduced to a callback failure, so a
  // number chosen by the host cannot be read as one of the library's.
  failSolve(ctx, code == QB_RC_EVALUATION_FAILURE ? QB_RC_EVALUATION_FAILURE : QB_RC_CALLBACK_FAILURE);
  return 0;
}

// Gradient of a node subproblem whose objective the tree search replaced.
void nodeGradient(const QBX_context *ctx, double *objGrad, void *userData) {
  if (!ctx->isNodeSubproblem || userData == nullptr) return;
  const MINLP_childUserData *u = static_cast<const MINLP_childUserData *>(userData);
  if (u->replaceObjBySum != 1 && u->replaceObjByDistance != 1) return;
  // The derivative of the sum that nodeObjective builds; the two must be changed together. With n0
  // = 2, nEnd = 4 and binary targets 0 and 1, the gradient is (1, -1, 1, 1). Entries are assigned,
  // not added, so the original objective's gradient disappears.
  for (int j = u->n0; j < u->nEnd; ++j) objGrad[j] = 1.0;
  for (int j = 0; j < u->n0; ++j) {
    double g = 0.0;
    // A variable outside the distance, or any below n0 when only the sum is used, keeps slope 0.
    if (u->replaceObjBySum != 1 && ctx->xTypes != nullptr && ctx->xTypes[j] == QBX_VARTYPE_BINARY)
      g = approxEqual(u->roundedTargets[j], 0.0, kEps) ? 1.0 : -1.0;
    objGrad[j] = g;
  }
}

// Calls the gradient routine, or the residual-Jacobian routines and forms Jᵀr (checks done).
int callLegacyGradient(QBX_context *ctx, const double *x, double *obj, double *c, double *objGrad, double *jac,
                       void *userData) {
  const int n = ctx->numVars, m = ctx->numCons;
  const GN_hessian &gn = ctx->gnHessian;
  int code;
  // Routines are tried in a fixed order: 32-bit gradient, 64-bit gradient, then the
  // residual-Jacobian forms. The gradient routines deliver objGrad themselves; for the others it
  // is formed from jac and c.
  if (ctx->gradRoutine != nullptr) {
    code = legacyRoutine<QBX_evalRoutine>(ctx->gradRoutine)(EVALGA, n, m, static_cast<int>(ctx->nnzJ),
                                                            static_cast<int>(ctx->nnzH), x, nullptr, obj, c, objGrad,
                                                            jac, nullptr, nullptr, userData);
  } else if (ctx->gradRoutine64 != nullptr) {
    code = legacyRoutine<QBX_evalRoutine64>(ctx->gradRoutine64)(EVALGA, n, m, ctx->nnzJ, ctx->nnzH, x, nullptr, obj,
                                                                c, objGrad, jac, nullptr, nullptr, userData);
  } else {
    if (hasVecJacRoutine(ctx)) {
      // One call per residual; every status counts, so a failure in an early call is never
      // reported as success because a later call succeeded.
      QBX_lsqVecRoutine *f = legacyRoutine<QBX_lsqVecRoutine>(ctx->lsqRsdJacRoutines[QBX_LSQ_VECTOR]);
      // One counter is handed by address to every call of the loop, so a position that one call
      // stores is what the next call finds.
      int64_t position = 0;
      StatusFold fold;
      for (int i = 0; i < gn.numRsds; ++i)
        fold.note(f(2, n, gn.numRsds, gn.rsdJacTotalNnz, x, c, jac, i, &position, userData));
      code = fold.code();
    } else if (ctx->lsqRsdJacRoutines[QBX_LSQ_PLAIN] != nullptr) {
      code = legacyRoutine<QBX_lsqRoutine>(ctx->lsqRsdJacRoutines[QBX_LSQ_PLAIN])(
          n, gn.numRsds, static_cast<int>(gn.rsdJacTotalNnz), x, c, jac, userData);
    } else {
      code = legacyRoutine<QBX_lsqRoutine64>(ctx->lsqRsdJacRoutines[QBX_LSQ_64])(n, gn.numRsds, gn.rsdJacTotalNnz,
                                                                                 x, c, jac, userData);
    }
    // The objective gradient Jᵀr, for both forms of the residual-Jacobian routine.
    if (code >= 0) formLsqObjGradient(ctx, jac, c, objGrad);
  }
  return code;
}

// Older-interface gradient. Exactly one source must be defined: a gradient routine, a plain
// residual Jacobian or a vector one. Conflicts and a missing routine fail the solve before the
// host is called.
int legacyGA(QBX_context *ctx, const double *x, double *obj, double *c, double *objGrad, double *jac,
             void *userData) {
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: calling back, requesting EVALGA\n");
  const char *refusal = nullptr;
  if (hasGradRoutine(ctx) && (hasPlainJacRoutine(ctx) || hasVecJacRoutine(ctx)))
    refusal = "ERROR: User routine for grad_callback and nonlinear least-squares residuals jacobian both defined.\n";
  else if (hasVecJacRoutine(ctx) && hasPlainJacRoutine(ctx))
    refusal = "ERROR: User routine for nonlinear least-squares jacobian defined twice.\n";
  else if (!hasGradRoutine(ctx) && !hasPlainJacRoutine(ctx) && !hasVecJacRoutine(ctx))
    refusal = "ERROR: User routine for grad_callback undefined.\n";
  if (refusal != nullptr) {
    printMessage(ctx, "%s", refusal);
    failSolve(ctx, QB_RC_CALLBACK_FAILURE);
    return 0;
  }
  QBX_evalClock clock = startEvalClock();
  int code = callHost(ctx, [&] { return callLegacyGradient(ctx, x, obj, c, objGrad, jac, userData); });
  addEvalTime(ctx, QBX_TIMER_EVAL_GA, clock);
  // Counted before the status is looked at, so a failed call is charged too.
  countGradient(ctx);
  if (code >= 0) return 1;
  return gradientFailure(ctx, code, false, code);
}

int modelGA(QBX_context *ctx, const double *x, double *objGrad, double *jac, void *userData) {
  // Whatever nonzero code the stop test gives, the solve ends here as stopped by the user.
  if (runStopCode(ctx, 0) != 0) return gradientFailure(ctx, QB_RC_STOPPED_BY_USER, false, QB_RC_STOPPED_BY_USER);
  const bool lsq = lsqMode(ctx);
  const bool fcga = ctx->eval_fcga == 1 && !lsq;
  const int n = ctx->numVars;
  const int64_t nj = evalJacCount(ctx);
  // The saved derivatives belong to the x of the latest function evaluation, so modelModeFC must
  // have run at this same x first. They are copied, which leaves the saved arrays unchanged when
  // structured terms are added to the copies below.
  if (fcga && ctx->eval.savedObjGrad != nullptr) {
    BLASdcopy(ctx, n, ctx->eval.savedObjGrad, 1, objGrad, 1);
    BLASdcopy64(ctx, nj, ctx->eval.savedJac, 1, jac, 1);
  } else {
    BLASdfill(ctx, n, objGrad, 1, 0.0);
    BLASdfill64(ctx, nj, jac, 1, 0.0);
  }
  QB_model *model = ctx->model;
  // The callbacks are skipped when the saved derivatives are in use, or when the model has no
  // exact gradient; the structured terms below are still added in both cases.
  if (model != nullptr && model->numCallbacks > 0 && model->exactGradientGiven != 0 && !fcga) {
    if (ctx->debug == 2) printMessage(ctx, "--- Debug: calling back, requesting EVALGA\n");
    QBX_evalClock clock = startEvalClock();
    int code = inEvalsSection(ctx, [&] {
      return lsq ? callRsdJacCallbacks(ctx, model, x, jac) : callGradCallbacks(ctx, model, x, objGrad, jac, true);
    });
    addEvalTime(ctx, QBX_TIMER_EVAL_GA, clock);
    // The comparison turns the nonzero code of noMemory into 0, this driver's failure value.
    if (code == QB_RC_NO_MEMORY) return noMemory(ctx) == 0;
    if (code == QB_RC_INTERNAL_FAILURE) {
      failSolve(ctx, code);
      return 0;
    }
    countGradient(ctx);
    code = runStopCode(ctx, code);
    if (code != 0) return gradientFailure(ctx, code, false, lastRoutineFailureCode());
  }
  if (model == nullptr) return 1;
  QBX_evalClock clock = startInternalClock(ctx);
  int rc = 0;
  // A residual model receives only its linear Jacobian terms here. Its objective gradient is not
  // formed in this method; callbackForFCGA builds it afterwards from the finished Jacobian.
  if (lsq) {
    if (model->linearStruct != nullptr) evalLinearRsdJac(model->linearStruct, x, jac);
  } else {
    if (model->linearStruct != nullptr) evalLinearGA(model->linearStruct, x, objGrad, jac);
    if (model->quadraticStruct != nullptr) rc = evalQuadraticGA(ctx, model->quadraticStruct, x, objGrad, jac);
    // Runs only while rc is 0, so an error from the quadratic terms is not overwritten.
    if (rc == 0 && model->numL2normCons > 0) rc = evalL2normGA(ctx, x, jac);
  }
  // Comes after the structured terms because it replaces objGrad as a whole.
  nodeGradient(ctx, objGrad, userData);
  stopInternalClock(ctx, clock);
  if (rc == QB_RC_NO_MEMORY) return noMemory(ctx) == 0;
  return 1;
}

}  // namespace

// Computes Jᵀr from coordinate entries by adding value times residual to the entry's column.
// Entries 2 at (0,0) and 3 at (1,0) with r = (1, -1) give objGrad[0] = 2 - 3 = -1. Repeated
// coordinates simply add up. The array is cleared first, so earlier contents do not matter.
void formLsqObjGradient(QBX_context *ctx, const double *rsdJac, const double *r, double *objGrad) {
  const GN_hessian &gn = ctx->gnHessian;
  BLASdfill(ctx, gn.rsdJacNumVars, objGrad, 1, 0.0);
  for (int64_t k = 0; k < gn.rsdJacTotalNnz; ++k) {
    const int64_t row = gn.rsdJacRows[k], col = gn.rsdJacCols[k];
    // Entries whose row or column lies outside the residual Jacobian are skipped, which keeps the
    // accesses to r and objGrad within their ranges.
    if (row < 0 || row >= gn.numRsds || col < 0 || col >= gn.rsdJacNumVars) continue;
    objGrad[col] += rsdJac[k] * r[row];
  }
}

int callbackForGA(QBX_context *ctx, const double *x, const double *, double *obj, double *c, double *objGrad,
                  double *jac, double *, double *, void *userData) {
  if (ctx->modelMode) return modelGA(ctx, x, objGrad, jac, userData);
  return legacyGA(ctx, x, obj, c, objGrad, jac, userData);
}

// Fills only the residual Jacobian and does not form Jᵀr. The plain or 64-bit routine is required;
// a vector routine alone is refused. On failure it also prints the line saying that no further
// progress can be made.
int callbackForNLSJac(QBX_context *ctx, const double *x, double *r, double *jacValues, void *userData) {
  if (!hasPlainJacRoutine(ctx)) {
    printMessage(ctx, "ERROR: User routine for nonlinear least-squares jacobian not defined.\n");
    failSolve(ctx, QB_RC_CALLBACK_FAILURE);
    return 0;
  }
  const GN_hessian &gn = ctx->gnHessian;
  QBX_evalClock clock = startEvalClock();
  int code = callHost(ctx, [&] {
    return ctx->lsqRsdJacRoutines[QBX_LSQ_PLAIN] != nullptr
               ? legacyRoutine<QBX_lsqRoutine>(ctx->lsqRsdJacRoutines[QBX_LSQ_PLAIN])(
                     ctx->numVars, gn.numRsds, static_cast<int>(gn.rsdJacTotalNnz), x, r, jacValues, userData)
               : legacyRoutine<QBX_lsqRoutine64>(ctx->lsqRsdJacRoutines[QBX_LSQ_64])(
                     ctx->numVars, gn.numRsds, gn.rsdJacTotalNnz, x, r, jacValues, userData);
  });
  addEvalTime(ctx, QBX_TIMER_EVAL_GA, clock);
  countGradient(ctx);
  if (code >= 0) return 1;
  return gradientFailure(ctx, code, true, code);
}

// The functions must come first: their residuals in c are needed for Jᵀr, and with eval_fcga they
// also fill the arrays that the gradient step copies.
int callbackForFCGA(QBX_context *ctx, const double *x, const double *lambda, double *obj, double *c, double *objGrad,
                    double *jac, double *hess, double *hessVec, void *userData) {
  if (callbackForFC(ctx, 1, x, lambda, obj, c, objGrad, jac, hess, hessVec, userData) < 0) return 0;
  int ok = callbackForGA(ctx, x, lambda, obj, c, objGrad, jac, hess, hessVec, userData);
  // Needed in model mode only, since the older interface forms Jᵀr inside its gradient call. It
  // follows callbackForGA so that the linear residual terms are already in jac.
  if (ctx->modelMode && lsqMode(ctx)) formLsqObjGradient(ctx, jac, c, objGrad);
  return ok;
}

// Evaluates at ctx->x into the context's own arrays. With evaluateFunctions 0, the stored
// objective and c are passed on as they are and must already belong to that point. Returns -2 when
// the functions are undefined there, -1 for other failures, and 0 after setting the state word to
// 2; on failure the word is left alone.
int callbackEvalFCGAatX0(QBX_context *ctx, int32_t *solveStateWord, int evaluateFunctions) {
  const bool lsq = lsqMode(ctx);
  double *c = lsq ? ctx->gnHessian.rsdValues : ctx->conValues;
  double *jac = lsq ? ctx->gnHessian.rsdJacValues : ctx->jacValues;
  if (evaluateFunctions) {
    int rc = callbackForFC(ctx, 1, ctx->x, nullptr, &ctx->objValue, c, ctx->objGradValues, jac, nullptr, nullptr,
                           ctx->userParams);
    if (rc == QB_RC_EVALUATION_FAILURE) return -2;
    if (rc < 0) return -1;
  }
  // computeGradients signals success with 0, unlike callbackForGA, so the test is for a nonzero
  // result.
  if (computeGradients(ctx, ctx->x, nullptr, &ctx->objValue, c, ctx->objGradValues, jac, nullptr, nullptr, nullptr,
                       nullptr, nullptr, ctx->userParams) != 0)
    return -1;
  *solveStateWord = 2;
  return 0;
}
