// Result getters of the older interface: the solution, the counters and the final errors of
// the last solve.
#include <string.h>

#include "context/context.h"
#include "model/model_structs.h"
#include "model/results.h"

double finalAbsFeasError(const QBX_context *ctx) { return ctx->absFeasError; }
double finalAbsOptError(const QBX_context *ctx) { return ctx->absOptError; }
// The scales are at least 1 after a solve; before any solve they are 0 and the errors too.
double finalRelFeasError(const QBX_context *ctx) {
  return ctx->feasScale > 0 ? ctx->absFeasError / ctx->feasScale : ctx->absFeasError;
}
double finalRelOptError(const QBX_context *ctx) {
  return ctx->optScale > 0 ? ctx->absOptError / ctx->optScale : ctx->absOptError;
}

int QBX_get_solution(QBX_context *ctx, int *status, double *obj, double *x, double *lambda) {
  if (checkContext(ctx, 0, "QBX_get_solution") != 0) return QB_RC_INVALID_CONTEXT;
  // Both outputs are required.
  if (status == nullptr || obj == nullptr) return QB_RC_NULL_ARGUMENT;
  // The status is the outcome of the last solve call (a refused solve call included), which the
  // refusals of other calls leave alone. Before any solve there is no outcome: the arrays hold
  // only what the host set, so success is not claimed.
  *status = ctx->solveCalled ? ctx->solveStatus : QB_RC_CALL_OUT_OF_ORDER;
  *obj = ctx->objValue;
  size_t n = ctx->numVars > 0 ? static_cast<size_t>(ctx->numVars) : 0;
  size_t m = ctx->numCons > 0 ? static_cast<size_t>(ctx->numCons) : 0;
  if (x != nullptr && ctx->x != nullptr && n > 0) memcpy(x, ctx->x, sizeof(double) * n);
  if (lambda != nullptr && ctx->lambda != nullptr && m + n > 0) memcpy(lambda, ctx->lambda, sizeof(double) * (m + n));
  return 0;
}

#define QBX_COUNTER(fn, field)                                             \
  int fn(QBX_context *ctx) {                                               \
    if (checkContext(ctx, 0, #fn) != 0) return QB_RC_INVALID_CONTEXT;     \
    return ctx->field;                                                     \
  }
QBX_COUNTER(QBX_get_number_FC_evals, numFCEvals)
QBX_COUNTER(QBX_get_number_GA_evals, numGAEvals)
QBX_COUNTER(QBX_get_number_H_evals, numHEvals)
QBX_COUNTER(QBX_get_number_HV_evals, numHVEvals)
QBX_COUNTER(QBX_get_number_iters, iterCount)
QBX_COUNTER(QBX_get_number_major_iters, iterCount)
QBX_COUNTER(QBX_get_number_minor_iters, numMinorIters)
QBX_COUNTER(QBX_get_number_cg_iters, numCGIters)
#undef QBX_COUNTER

#define QBX_ERROR(fn, value)                                                              \
  double fn(QBX_context *ctx) {                                                           \
    if (checkContext(ctx, 0, #fn) != 0) return static_cast<double>(QB_RC_INVALID_CONTEXT); \
    return value(ctx);                                                                    \
  }
QBX_ERROR(QBX_get_abs_feas_error, finalAbsFeasError)
QBX_ERROR(QBX_get_rel_feas_error, finalRelFeasError)
QBX_ERROR(QBX_get_abs_opt_error, finalAbsOptError)
QBX_ERROR(QBX_get_rel_opt_error, finalRelOptError)
#undef QBX_ERROR

namespace {

// Copies count values of src into out when the context holds them. The handle is checked
// first, then the output; no lock is taken (the getters are meant for use between solves).
int copyHeldValues(QBX_context *ctx, const char *name, double *out, const double *src, int64_t count) {
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (out == nullptr) return QB_RC_NULL_ARGUMENT;
  if (src != nullptr && count > 0) memcpy(out, src, sizeof(double) * static_cast<size_t>(count));
  return 0;
}

}  // namespace

int QBX_get_constraint_values(QBX_context *ctx, double *c) {
  const int64_t m = ctx != nullptr && ctx->magic == QBX_CONTEXT_MAGIC ? ctx->numCons : 0;
  return copyHeldValues(ctx, "QBX_get_constraint_values", c, ctx ? ctx->conValues : nullptr, m);
}

int QBX_get_objgrad_values(QBX_context *ctx, double *objGrad) {
  const int64_t n = ctx != nullptr && ctx->magic == QBX_CONTEXT_MAGIC ? ctx->numVars : 0;
  return copyHeldValues(ctx, "QBX_get_objgrad_values", objGrad, ctx ? ctx->objGradValues : nullptr, n);
}

int QBX_get_jacobian_values(QBX_context *ctx, double *jac) {
  if (checkContext(ctx, 0, "QBX_get_jacobian_values") != 0) return QB_RC_INVALID_CONTEXT;
  if (jac == nullptr) return QB_RC_NULL_ARGUMENT;
  // In the pattern order of QB_get_jacobian_values: the merged entries, then those that only
  // the L2-norm terms have.
  int64_t count = 0;
  return hostJacobianWithL2norm(ctx, ctx->x, &count, nullptr, nullptr, jac);
}

int QBX_lsq_get_jacobian_values(QBX_context *ctx, double *rsdJac) {
  const bool ok = ctx != nullptr && ctx->magic == QBX_CONTEXT_MAGIC;
  return copyHeldValues(ctx, "QBX_lsq_get_jacobian_values", rsdJac, ok ? resultRsdJacValues(ctx) : nullptr,
                        ok ? resultRsdJacNnz(ctx) : 0);
}

int QBX_get_hessian_values(QBX_context *ctx, double *hess) {
  if (checkContext(ctx, 0, "QBX_get_hessian_values") != 0) return QB_RC_INVALID_CONTEXT;
  if (hess == nullptr) return QB_RC_NULL_ARGUMENT;
  // No explicit values to give: Hessian-vector products or limited memory, a Gauss-Newton
  // Hessian applied through products only, or a dense quasi-Newton matrix of the presolved
  // problem (its entries do not map onto the host's variables).
  const int opt = ctx->workingHessopt;
  const bool productsOnly = ctx->gnProductOnly != 0 || ctx->gnHessian.gnMatrixFree != 0;
  if (opt == 4 || opt == 5 || opt == 6 || (opt == 7 && productsOnly) || ((opt == 2 || opt == 3) && ctx->presolve != 0))
    return 1;
  const double *src = nullptr;
  int64_t count = 0;
  if (opt == 1) {
    // In the pattern order of QB_get_hessian_values, with the curvature of the L2-norm terms.
    int64_t held = 0;
    return hostHessianWithL2norm(ctx, ctx->x, ctx->lambda, &held, nullptr, nullptr, hess);
  }
  if (opt == 7) {
    src = ctx->hessValues;
    count = ctx->nnzH;
  } else if (opt == 2 || opt == 3) {
    src = ctx->internalProblem.hessInternal;
    count = ctx->internalProblem.nnzHInternal;
  }
  if (src != nullptr && count > 0) memcpy(hess, src, sizeof(double) * static_cast<size_t>(count));
  return 0;
}

// Status words of the warm starts of node subproblems. The index is the caller's to keep in
// range; an index outside the array reads 0 and stores nothing rather than touching memory
// the context does not own.
int QBX_getConStatus(QBX_context *ctx, int index) {
  if (checkContext(ctx, 0, "QBX_getConStatus") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->conStatus == nullptr || index < 0 || index >= ctx->numCons) return 0;
  return ctx->conStatus[index];
}

int QBX_getVarStatus(QBX_context *ctx, int index) {
  if (checkContext(ctx, 0, "QBX_getVarStatus") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->varStatus == nullptr || index < 0 || index >= ctx->numVars) return 0;
  return ctx->varStatus[index];
}

int QBX_setConStatus(QBX_context *ctx, int index, int value) {
  if (checkContext(ctx, 0, "QBX_setConStatus") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->conStatus != nullptr && index >= 0 && index < ctx->numCons) ctx->conStatus[index] = value;
  return 0;
}

int QBX_setVarStatus(QBX_context *ctx, int index, int value) {
  if (checkContext(ctx, 0, "QBX_setVarStatus") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->varStatus != nullptr && index >= 0 && index < ctx->numVars) ctx->varStatus[index] = value;
  return 0;
}
