// Function-value drivers: objective and constraint values, or the residuals of a least-squares
// model, through the callback records or the older interface's routines.
#include <math.h>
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
#include "eval/meta_child.h"

// Evaluates the objective and constraints at x, or the residuals and ½ Σ r², and reports 0 or a
// negative code. In model mode the stop tests come first, the callback records then write into
// zeroed obj and c, structured terms are added on top, and a node subproblem may finally overwrite
// the objective. Otherwise a routine of the older interface supplies the values. Both paths time
// and count the host call, test the evaluation limit and finiteness, and pass the code to a shared
// handler that updates evalOk, returnCode or the failed state. In least-squares mode c holds
// numRsds residuals instead of numCons constraints.
bool lsqMode(const QBX_context *ctx) { return ctx->isLeastSquares != 0 && ctx->gnHessian.numRsds > 0; }

// Length of c in the current mode. A model flagged as least-squares but with numRsds of 0 is
// treated as an ordinary one, so this then gives numCons.
int evalRowCount(const QBX_context *ctx) { return lsqMode(ctx) ? ctx->gnHessian.numRsds : ctx->numCons; }

int64_t evalJacCount(const QBX_context *ctx) { return lsqMode(ctx) ? ctx->gnHessian.rsdJacTotalNnz : ctx->nnzJ; }

namespace {

// Tolerance handed to approxEqual when a rounded target is compared with 0. The gradient drivers
// use the same value; the two must agree, or the objective and its gradient could take different
// branches for one variable.
constexpr double kEps = 2.220446049250313e-16;

bool hasFuncRoutine(const QBX_context *ctx) { return ctx->funcRoutine != nullptr || ctx->funcRoutine64 != nullptr; }
bool hasPlainRsdRoutine(const QBX_context *ctx) {
  return ctx->lsqRsdRoutines[QBX_LSQ_PLAIN] != nullptr || ctx->lsqRsdRoutines[QBX_LSQ_64] != nullptr;
}
bool hasVecRsdRoutine(const QBX_context *ctx) { return ctx->lsqRsdRoutines[QBX_LSQ_VECTOR] != nullptr; }

// Whether the evaluation limit maxfevals applies to this context.
bool limitApplies(const QBX_context *ctx) {
  // A child of a parallel run is held to the limit whatever its other options are. Any other
  // context must meet the whole condition below; with integer variables, for instance, the limit
  // applies only when mip_method is 3.
  if (ctx->isMultistartRun || ctx->isMultiAlgRun || ctx->isTunerRun) return true;
  return (ctx->hasIntegerVars == 0 || ctx->mip_method == 3) && ctx->algorithm != 5 && ctx->ms_enable == 0 &&
         ctx->tuner == 0;
}

// Evaluation limit, then definedness of the values just computed (never both).
int limitAndDefinedness(const QBX_context *ctx, int code, const double *obj, const double *c, int rows) {
  // The limit is tested before the routine's code, so reaching it hides even a failure. The
  // drivers count the evaluation before they come here: with maxfevals = 100, the 100th evaluation
  // itself ends with -402 or -412, depending on whether the current point is feasible. A limit of
  // 0 or less switches the test off.
  if (limitApplies(ctx) && ctx->maxfevals > 0 && __atomic_load_n(&ctx->numFCEvals, __ATOMIC_RELAXED) >= ctx->maxfevals)
    return ctx->eval.currentPointFeasible ? -402 : -412;
  if (code < 0) return code;
  // A routine may report success and still leave a NaN or an infinity behind; that becomes an
  // evaluation failure here. A null obj or c skips its test, which the residual paths use when the
  // objective has not been formed from the residuals.
  if ((obj != nullptr && !isfinite(*obj)) || (c != nullptr && !allFinite(c, rows))) return QB_RC_EVALUATION_FAILURE;
  return code;
}

// Both counters change inside one named critical section, so threads that evaluate at the same
// time do not interleave their updates. alsoGradient is set when the function callbacks were also
// given the gradient arrays to fill.
void countFunctionEvaluation(QBX_context *ctx, bool alsoGradient) {
#pragma omp critical(counts_and_timer)
  {
    addCount(&ctx->numFCEvals, 1);
    if (alsoGradient) addCount(&ctx->numGAEvals, 1);
  }
}

// Result handling of the function drivers. name: "func_callback" or "funcCallback";
// limitCodesKept: -401/-411 are limit codes (else they are failures of the routine);
// routineCode: what the failing routine itself returned, which the error message names.
int handleResult(QBX_context *ctx, int code, const char *name, bool limitCodesKept, int routineCode) {
  // Positive codes are folded into 0 here, so callers need only test for a negative result.
  if (code >= 0) return 0;
  switch (code) {
    case QB_RC_EVALUATION_FAILURE:
      if (ctx->debug == 1) printMessage(ctx, "WARNING: Evaluation error occurred in user routine for %s.\n", name);
      // Unlike a failed routine, an undefined value does not call failSolve: it clears evalOk and
      // returns the code, leaving the reaction to the caller. The drivers set evalOk back to 1
      // before their next attempt.
      __atomic_store_n(&ctx->eval.evalOk, 0, __ATOMIC_RELAXED);
      return code;
    case QB_RC_STOPPED_BY_USER:
      failSolve(ctx, code);
      return code;
    case -402:
    case -412:
      // A reached limit is recorded in returnCode without an error message and without failSolve.
      __atomic_store_n(&ctx->returnCode, code, __ATOMIC_RELAXED);
      return code;
    case -401:
    case -411:
      // With limitCodesKept false, -401 and -411 leave the switch and are reported below as a
      // failure of the host's routine.
      if (limitCodesKept) {
        __atomic_store_n(&ctx->returnCode, code, __ATOMIC_RELAXED);
        return code;
      }
      break;
    default:
      break;
  }
  printMessage(ctx, "ERROR: User routine for %s returned %d.\n", name,
               code == QB_RC_CALLBACK_FAILURE ? routineCode : code);
  printMessage(ctx, "       Could not evaluate objective or constraints at the current point.\n");
  failSolve(ctx, QB_RC_CALLBACK_FAILURE);
  // The host's own code could read as one of ours (-503 as exhausted memory): report the failed
  // routine as such.
  return QB_RC_CALLBACK_FAILURE;
}

// Failures that the library, not the host, caused while dispatching.
bool libraryFailure(QBX_context *ctx, int code, int *result) {
  // Writes result only when it returns true, so callers may read it only then. Other codes,
  // including those that came from the host's routine, are left for handleResult.
  if (code == QB_RC_NO_MEMORY) {
    *result = noMemory(ctx);
    return true;
  }
  if (code == QB_RC_INTERNAL_FAILURE) {
    failSolve(ctx, code);
    *result = code;
    return true;
  }
  return false;
}

// The stop and time tests of the run whose child the solve is: 0 or the code that ends the
// evaluation.
int parentRunCode(void *userData) {
  if (userData == nullptr) return QB_RC_CALLBACK_FAILURE;
  // userData is untyped; the cast holds because parentChecks comes here only for contexts flagged
  // as tuner, multistart or multi-algorithm children, which must therefore be given a
  // QBX_childUserData.
  const QBX_childUserData *u = static_cast<const QBX_childUserData *>(userData);
  QBX_context *parent = u->parent;
  // The parent's stop flag is read before its time limits, so a stop request wins when both would
  // end the run. The atomic load allows another thread to set the flag meanwhile.
  if (__atomic_load_n(&parent->stopRequested, __ATOMIC_RELAXED) != 0) return QB_RC_STOPPED_BY_USER;
  // A run that made a child without its time-limit test.
  if (u->checkTimeLimits == nullptr) return QB_RC_INTERNAL_FAILURE;
  return u->checkTimeLimits(parent);
}

// Parent checks of a child of a parallel run, and the stop flag of the run a solve belongs to: 0
// or the code that ends the evaluation.
int parentChecks(QBX_context *ctx, void *userData) {
  // The run's own stop code takes precedence, and the parent is asked only when that code is 0.
  // Any nonzero code fails the solve here, so the caller just returns it.
  int code = runStopCode(ctx, 0);
  if (code == 0 && (ctx->isTunerRun || ctx->isMultistartRun || ctx->isMultiAlgRun)) code = parentRunCode(userData);
  if (code != 0) failSolve(ctx, code);
  return code;
}

// The objective of a node subproblem whose objective the tree search replaced.
void nodeObjective(const QBX_context *ctx, const double *x, double *obj, void *userData) {
  if (!ctx->isNodeSubproblem || userData == nullptr) return;
  const MINLP_childUserData *u = static_cast<const MINLP_childUserData *>(userData);
  if (u->replaceObjBySum != 1 && u->replaceObjByDistance != 1) return;
  double sum = 0.0;
  // Variables n0 to nEnd-1 enter the sum directly under either replacement. With replaceObjBySum
  // equal to 1 they are the whole objective.
  for (int j = u->n0; j < u->nEnd; ++j) sum += x[j];
  if (u->replaceObjBySum != 1) {
    for (int j = 0; j < u->n0; ++j) {
      if (ctx->xTypes == nullptr || ctx->xTypes[j] != QBX_VARTYPE_BINARY) continue;
      // Distance of a binary variable from its rounded target: x when the target is 0, 1 - x
      // otherwise. For targets 0 and 1 with x = 0.25 and 0.75, the two terms add 0.25 + 0.25 =
      // 0.5. Variables that are not binary are skipped above and add nothing.
      sum += approxEqual(u->roundedTargets[j], 0.0, kEps) ? x[j] : 1.0 - x[j];
    }
  }
  *obj = sum;
}

// The structured parts of algorithm order: constants, linear, quadratic, L2-norm terms; for a
// least-squares model the residual constants and linear terms, then obj = ½ Σ r².
int addStructured(QBX_context *ctx, const double *x, double *obj, double *c, bool leastSquares) {
  QB_model *model = ctx->model;
  if (leastSquares) {
    const int r = ctx->gnHessian.numRsds;
    if (ctx->rsdConstants != nullptr)
      for (int i = 0; i < r; ++i) c[i] += ctx->rsdConstants[i];
    if (model->linearStruct != nullptr) evalLinearRsd(model->linearStruct, x, c);
    // The sum must follow the constants and linear terms, because it squares the complete
    // residuals. Residuals 3 and 4 give 0.5 * (9 + 16) = 12.5. The objective is assigned here, not
    // added to.
    double s = 0.0;
    for (int i = 0; i < r; ++i) s += c[i] * c[i];
    *obj = 0.5 * s;
    return 0;
  }
  // From here on the terms are added to what obj and c already hold, so both must be initialised
  // beforehand and a second call at the same point would count the terms twice.
  if (model->objConstant != nullptr) *obj += *model->objConstant;
  if (ctx->cConstants != nullptr)
    for (int i = 0; i < ctx->numCons; ++i) c[i] += ctx->cConstants[i];
  if (model->linearStruct != nullptr) evalLinearFC(model->linearStruct, x, obj, c);
  if (model->quadraticStruct != nullptr) evalQuadraticFC(model->quadraticStruct, x, obj, c);
  // Of the steps on this path only the L2-norm terms report a status, which becomes the result.
  return evalL2normCons(ctx, x, obj, c);
}

// Zeroes the arrays that eval_fcga fills; allocates them on first use.
int prepareSavedDerivatives(QBX_context *ctx) {
  QBX_evalState &e = ctx->eval;
  const int64_t nj = evalJacCount(ctx);
  // A missing Jacobian array matters only when there are nonzeros to store; with nj = 0 it may
  // stay null.
  if (e.savedObjGrad == nullptr || (e.savedJac == nullptr && nj > 0)) {
    // The arrays belong to the shared context, so they are not allocated from inside a parallel
    // region; the request is reported as exhausted memory instead.
    if (inParallelRegion()) return QB_RC_NO_MEMORY;
    if (e.savedObjGrad == nullptr) allocDoubleArray(ctx, &e.savedObjGrad, static_cast<uint64_t>(ctx->numVars));
    if (e.savedJac == nullptr) allocDoubleArray(ctx, &e.savedJac, static_cast<uint64_t>(nj));
  }
  // Clearing at every evaluation keeps derivatives of an earlier point out of entries that the
  // callbacks do not write.
  BLASdfill(ctx, ctx->numVars, e.savedObjGrad, 1, 0.0);
  BLASdfill64(ctx, nj, e.savedJac, 1, 0.0);
  return 0;
}

// Model-mode evaluation. A stop found by parentChecks returns before obj and c are touched. With
// eval_fcga equal to 1 the function callbacks also fill the saved gradient and Jacobian, which
// modelGA later copies instead of calling the host again; least-squares models are excluded from
// this.
int modelModeFC(QBX_context *ctx, int addStructuredParts, const double *x, double *obj, double *c, void *userData) {
  int code = parentChecks(ctx, userData);
  if (code != 0) return code;
  const bool lsq = lsqMode(ctx);
  const int rows = evalRowCount(ctx);
  const bool fcga = ctx->eval_fcga == 1 && !lsq;
  __atomic_store_n(&ctx->eval.evalOk, 1, __ATOMIC_RELAXED);
  *obj = 0.0;
  BLASdfill(ctx, rows, c, 1, 0.0);
  int result;
  if (fcga) {
    code = prepareSavedDerivatives(ctx);
    if (code != 0 && libraryFailure(ctx, code, &result)) return result;
  }
  QB_model *model = ctx->model;
  int routineCode = QB_RC_CALLBACK_FAILURE;
  if (model != nullptr && model->numCallbacks > 0) {
    if (ctx->debug == 2) printMessage(ctx, "--- Debug: calling back, requesting EVALFC\n");
    QBX_evalClock clock = startEvalClock();
    code = inEvalsSection(ctx, [&] {
      return lsq ? callRsdCallbacks(ctx, model, x, c)
                 : callFuncCallbacks(ctx, model, x, obj, c, fcga ? ctx->eval.savedObjGrad : nullptr,
                                     fcga ? ctx->eval.savedJac : nullptr);
    });
    addEvalTime(ctx, QBX_TIMER_EVAL_FC, clock);
    // Library failures leave before the count, so they do not use up the evaluation limit.
    if (libraryFailure(ctx, code, &result)) return result;
    // The routine's own code is fetched now because code is overwritten just below, and the error
    // message has to name what the host returned.
    if (code == QB_RC_CALLBACK_FAILURE) routineCode = lastRoutineFailureCode();
    countFunctionEvaluation(ctx, fcga);
    code = runStopCode(ctx, limitAndDefinedness(ctx, code, lsq ? nullptr : obj, c, rows));
  }
  // Structured terms are added only to a successful evaluation. The node objective comes after
  // them because it replaces the sum instead of extending it.
  if (code == 0 && addStructuredParts) {
    QBX_evalClock clock = startInternalClock(ctx);
    int rc = addStructured(ctx, x, obj, c, lsq);
    nodeObjective(ctx, x, obj, userData);
    stopInternalClock(ctx, clock);
    if (rc != 0 && libraryFailure(ctx, rc, &result)) return result;
  }
  return handleResult(ctx, code, "func_callback", true, routineCode);
}

// Calls the older interface's function or residual routines (checks done). Returns the folded
// code of the routines; obj = ½ Σ r² for residual routines when they succeeded.
int callLegacyFunction(QBX_context *ctx, const double *x, double *obj, double *c, double *objGrad, double *jac,
                       void *userData) {
  const int n = ctx->numVars, m = ctx->numCons;
  // The 32-bit routine is preferred when both are set, and its nonzero counts are narrowed to int;
  // the 64-bit one receives them unchanged.
  if (ctx->funcRoutine != nullptr)
    return legacyRoutine<QBX_evalRoutine>(ctx->funcRoutine)(EVALFC, n, m, static_cast<int>(ctx->nnzJ),
                                                            static_cast<int>(ctx->nnzH), x, nullptr, obj, c, objGrad,
                                                            jac, nullptr, nullptr, userData);
  if (ctx->funcRoutine64 != nullptr)
    return legacyRoutine<QBX_evalRoutine64>(ctx->funcRoutine64)(EVALFC, n, m, ctx->nnzJ, ctx->nnzH, x, nullptr, obj,
                                                                c, objGrad, jac, nullptr, nullptr, userData);
  const int r = ctx->gnHessian.numRsds;
  const int64_t nnz = ctx->gnHessian.rsdJacTotalNnz;
  int code;
  if (hasVecRsdRoutine(ctx)) {
    StatusFold fold;
    QBX_lsqVecRoutine *f = legacyRoutine<QBX_lsqVecRoutine>(ctx->lsqRsdRoutines[QBX_LSQ_VECTOR]);
    // One call per residual, each writing a single entry of c. The fold takes in every status, so
    // a failure at i = 0 is not lost when later calls succeed.
    for (int i = 0; i < r; ++i) fold.note(f(1, n, r, nnz, x, &c[i], nullptr, i, nullptr, userData));
    code = fold.code();
  } else if (ctx->lsqRsdRoutines[QBX_LSQ_PLAIN] != nullptr) {
    code = legacyRoutine<QBX_lsqRoutine>(ctx->lsqRsdRoutines[QBX_LSQ_PLAIN])(n, r, static_cast<int>(nnz), x, c,
                                                                              nullptr, userData);
  } else {
    code = legacyRoutine<QBX_lsqRoutine64>(ctx->lsqRsdRoutines[QBX_LSQ_64])(n, r, nnz, x, c, nullptr, userData);
  }
  // After a failure the residuals may be incomplete, so obj keeps its previous value.
  if (code >= 0) {
    double s = 0.0;
    for (int i = 0; i < r; ++i) s += c[i] * c[i];
    *obj = 0.5 * s;
  }
  return code;
}

// Older-interface evaluation. It first insists on exactly one kind of routine: function, plain
// residual or vector residual. Any other setup fails the solve before the host is called. The
// missing c is refused only for residual routines, since the residuals are written there.
int legacyFC(QBX_context *ctx, const double *x, double *obj, double *c, double *objGrad, double *jac,
             void *userData) {
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: calling back, requesting EVALFC\n");
  const char *refusal = nullptr;
  const bool anyRsd = hasPlainRsdRoutine(ctx) || hasVecRsdRoutine(ctx);
  if (hasFuncRoutine(ctx)) {
    if (anyRsd) refusal = "ERROR: User routine for func_callback and nlsres_callback both defined.\n";
  } else if (!anyRsd) {
    refusal = "ERROR: User routine for func_callback and nlsres_callback undefined.\n";
  } else if (hasVecRsdRoutine(ctx) && hasPlainRsdRoutine(ctx)) {
    refusal = "ERROR: User routine for nlsres_callback and vnlsres_callback both defined.\n";
  } else if (c == nullptr) {
    refusal = "ERROR: Residual is not defined for nlsres_callback or vnlsres_callback.\n";
  }
  if (refusal != nullptr) {
    printMessage(ctx, "%s", refusal);
    failSolve(ctx, QB_RC_CALLBACK_FAILURE);
    return QB_RC_CALLBACK_FAILURE;
  }
  __atomic_store_n(&ctx->eval.evalOk, 1, __ATOMIC_RELAXED);
  QBX_evalClock clock = startEvalClock();
  int code = callHost(ctx, [&] { return callLegacyFunction(ctx, x, obj, c, objGrad, jac, userData); });
  addEvalTime(ctx, QBX_TIMER_EVAL_FC, clock);
  countFunctionEvaluation(ctx, false);
  if (code > 0) code = 0;
  // The row count follows the kind of routine that was called, not lsqMode, because that routine
  // decided whether c received constraints or residuals.
  code = limitAndDefinedness(ctx, code, obj, c, hasFuncRoutine(ctx) ? ctx->numCons : ctx->gnHessian.numRsds);
  return handleResult(ctx, code, "func_callback", true, code);
}

}  // namespace

// Here addStructuredParts has an effect only in model mode; the older routines are expected to
// deliver complete values.
int callbackForFC(QBX_context *ctx, int addStructuredParts, const double *x, const double *, double *obj, double *c,
                  double *objGrad, double *jac, double *, double *, void *userData) {
  if (ctx->modelMode) return modelModeFC(ctx, addStructuredParts, x, obj, c, userData);
  return legacyFC(ctx, x, obj, c, objGrad, jac, userData);
}

// Evaluates the single callback record cb, so obj and c receive that record's share without
// structured terms or the other records. A nonzero flag, or a context outside model mode, asks for
// the full evaluation instead.
int callbackForFinDiffFC(QBX_context *ctx, QB_callback *cb, int flag, const double *x, const double *lambda,
                         double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec,
                         void *userData) {
  if (!ctx->modelMode || flag != 0)
    return callbackForFC(ctx, 1, x, lambda, obj, c, objGrad, jac, hess, hessVec, userData);
  const bool lsq = lsqMode(ctx);
  const char *refusal = nullptr;
  if (cb == nullptr)
    refusal = "ERROR: Callback structure undefined.\n";
  else if (!lsq && cb->funcCallback == nullptr)
    refusal = "ERROR: User routine for funcCallback undefined.\n";
  else if (lsq && cb->rsdCallback == nullptr)
    refusal = "ERROR: User routine for rsdCallback undefined.\n";
  if (refusal != nullptr) {
    printMessage(ctx, "%s", refusal);
    failSolve(ctx, QB_RC_CALLBACK_FAILURE);
    return QB_RC_CALLBACK_FAILURE;
  }
  const int rows = evalRowCount(ctx);
  *obj = 0.0;
  BLASdfill(ctx, rows, c, 1, 0.0);
  __atomic_store_n(&ctx->eval.evalOk, 1, __ATOMIC_RELAXED);
  QBX_evalClock clock = startEvalClock();
  int code = lsq ? callRsdCallback(ctx, cb, x, c) : callFuncCallback(ctx, cb, x, obj, c);
  addEvalTime(ctx, QBX_TIMER_EVAL_FC, clock);
  int result;
  if (libraryFailure(ctx, code, &result)) return result;
  // Must be taken before limitAndDefinedness replaces code.
  const int routineCode = code == QB_RC_CALLBACK_FAILURE ? lastRoutineFailureCode() : code;
  countFunctionEvaluation(ctx, false);
  code = limitAndDefinedness(ctx, code, lsq ? nullptr : obj, c, rows);
  return handleResult(ctx, code, "funcCallback", false, routineCode);
}

// Adds the structured terms to values the caller already holds. It takes the constraint path even
// for a least-squares model, so c must have numCons entries. Returns -1 without a model or outside
// model mode.
int addStructuredFC(QBX_context *ctx, const double *x, double *obj, double *c) {
  if (!ctx->modelMode || ctx->model == nullptr) return -1;
  return addStructured(ctx, x, obj, c, false);
}

// Fills r through the plain or 64-bit residual routine and forms no objective. A vector residual
// routine alone does not satisfy the check, as it is called per residual.
int callbackForNLSR(QBX_context *ctx, const double *x, double *r, void *, void *userData) {
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: calling back, requesting callbackForNLSR\n");
  if (!hasPlainRsdRoutine(ctx)) {
    printMessage(ctx, "ERROR: User routine for vectorial nls residuals undefined.\n");
    failSolve(ctx, QB_RC_CALLBACK_FAILURE);
    return QB_RC_CALLBACK_FAILURE;
  }
  const int n = ctx->numVars, rows = ctx->gnHessian.numRsds;
  const int64_t nnz = ctx->gnHessian.rsdJacTotalNnz;
  QBX_evalClock clock = startEvalClock();
  int code = callHost(ctx, [&] {
    return ctx->lsqRsdRoutines[QBX_LSQ_PLAIN] != nullptr
               ? legacyRoutine<QBX_lsqRoutine>(ctx->lsqRsdRoutines[QBX_LSQ_PLAIN])(n, rows, static_cast<int>(nnz), x, r,
                                                                                    nullptr, userData)
               : legacyRoutine<QBX_lsqRoutine64>(ctx->lsqRsdRoutines[QBX_LSQ_64])(n, rows, nnz, x, r, nullptr,
                                                                                   userData);
  });
  addEvalTime(ctx, QBX_TIMER_EVAL_FC, clock);
  countFunctionEvaluation(ctx, false);
  if (code > 0) code = 0;
  code = limitAndDefinedness(ctx, code, nullptr, r, rows);
  return handleResult(ctx, code, "func_callback", false, code);
}
