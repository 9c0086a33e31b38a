// Where the results of a solve live in the context, for the getters and the child copies.
// The residual data sit in the Gauss-Newton block, which the model definition fills.
#pragma once

#include "context/context.h"

inline int32_t resultNumRsds(const QBX_context *ctx) { return ctx->gnHessian.numRsds; }
inline double *resultRsdValues(const QBX_context *ctx) { return ctx->gnHessian.rsdValues; }
inline int64_t resultRsdJacNnz(const QBX_context *ctx) { return ctx->gnHessian.rsdJacTotalNnz; }
inline int64_t *resultRsdJacIndexRsds(const QBX_context *ctx) { return ctx->gnHessian.rsdJacRows; }
inline int64_t *resultRsdJacIndexVars(const QBX_context *ctx) { return ctx->gnHessian.rsdJacCols; }
inline double *resultRsdJacValues(const QBX_context *ctx) { return ctx->gnHessian.rsdJacValues; }

// The Hessian the getters can hand out: the number of entries and where they are. With
// workingHessopt 1, or 7 with an explicit Gauss-Newton matrix, the merged structure; with 2 or 3
// and presolve off, the quasi-Newton matrix of the solve; otherwise none (held false).
struct QBX_heldHessian {
  bool held;
  int64_t count;
  const int32_t *rows;
  const int32_t *cols;
  const double *values;
};
QBX_heldHessian heldHessian(const QBX_context *ctx);

// Final errors of the last solve (also read by the older interface's getters).
double finalAbsFeasError(const QBX_context *ctx);
double finalRelFeasError(const QBX_context *ctx);
double finalAbsOptError(const QBX_context *ctx);
double finalRelOptError(const QBX_context *ctx);
