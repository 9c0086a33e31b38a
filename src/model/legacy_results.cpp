// Result getters of the older interface: the solution, the counters and the final errors of
// the last solve.
#include <string.h>

#include "context/context.h"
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
  if (status == nullptr || obj == nullptr) {
    ctx->returnCode = QB_RC_NULL_ARGUMENT;
    return QB_RC_NULL_ARGUMENT;
  }
  // The status is the outcome of the last solve call (a refused call included). Before any solve
  // there is no outcome: the arrays hold only what the host set, so success is not claimed.
  *status = ctx->solveCalled ? ctx->returnCode : QB_RC_CALL_OUT_OF_ORDER;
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
