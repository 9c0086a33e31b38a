// Helpers the LP back ends share; not used outside the lp room.
#pragma once

#include <stdarg.h>

#include <algorithm>

#include "context/context.h"
#include "context/jump.h"
#include "context/messages.h"
#include "lp/lp_model.h"

// Grows the CPLEX/Xpress work arrays: index max(cols, rows), senses rows, bound kinds n.
void ensureLPWorkArrays(QBX_context *ctx, int n, int cols, int rows);
// A line into one of the active-set debug files (debug 1, outlev > 0, file open).
void lpDebugWrite(QBX_context *ctx, int slot, const char *format, ...) __attribute__((format(printf, 3, 4)));
// A CPLEX or Xpress failure text on the standard error stream (debug 1, outlev > 0).
void lpBackendError(QBX_context *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The LP status (QBX_LPSTAT_*) of a Clp status code.
int clpStatusToLP(int clp);
// Stores return code -501 and solve state 5; returns -1.
int failLPBackend(QBX_context *ctx);
// "Not enough memory (LP solver).", -503, solve state 5, jump back.
[[noreturn]] void lpOutOfMemory(QBX_context *ctx);
// Marks a failed load or change: status 3 (error), zero objective and iterations, and a full
// load at the next solve.
void markLPLoadFailed(QBX_context *ctx, int32_t *lpStatus, double *lpObjValue, int32_t *lpIterations);
// Xpress time-limit control for the wall-clock seconds left: -max(1, trunc(left + 0.5)).
int64_t xpressTimeControl(double secondsLeft);

// The data changes of update kinds 1 to 3 through a library's change calls (each returns 0 on
// success): the objective over all columns; for kind 3 all matrix entries and the right-hand
// sides of all rows; for kinds 1 and 3 the lower, then the upper bounds of the n step columns
// (the elastic columns keep the bounds of the last full load). Returns false after the first
// failed call, whose text is reported.
template <class ChgObj, class ChgCoef, class ChgRhs, class ChgBounds>
bool applyLPChanges(QBX_context *ctx, int updateKind, int cols, int rows, int n, const double *objective,
                    int64_t nnz, const int32_t *rowIndex, const int32_t *colIndex, const double *values,
                    const double *rowLower, const double *colLower, const double *colUpper, ChgObj chgObj,
                    ChgCoef chgCoef, ChgRhs chgRhs, ChgBounds chgBounds) {
  QBX_lpmodel &lpm = ctx->lpModel;
  const int count = std::max(cols, rows);
  for (int k = 0; k < count; ++k) lpm.workIndex[k] = k;
  if (chgObj(cols, lpm.workIndex, objective) != 0) {
    lpBackendError(ctx, "Failed to change problem objective.\n");
    return false;
  }
  if (updateKind == QBX_LPUPDATE_OBJ_BOUNDS_ROWS) {
    if (chgCoef(nnz, rowIndex, colIndex, values) != 0) {
      lpBackendError(ctx, "Failed to change matrix coefficients.\n");
      return false;
    }
    if (chgRhs(rows, lpm.workIndex, rowLower) != 0) {
      lpBackendError(ctx, "Failed to change rhs.\n");
      return false;
    }
  }
  if (updateKind == QBX_LPUPDATE_OBJ_BOUNDS || updateKind == QBX_LPUPDATE_OBJ_BOUNDS_ROWS) {
    std::fill(lpm.workBoundKind, lpm.workBoundKind + n, 'L');
    if (chgBounds(n, lpm.workIndex, lpm.workBoundKind, colLower) != 0) {
      lpBackendError(ctx, "Failed to change lower bound.\n");
      return false;
    }
    std::fill(lpm.workBoundKind, lpm.workBoundKind + n, 'U');
    if (chgBounds(n, lpm.workIndex, lpm.workBoundKind, colUpper) != 0) {
      lpBackendError(ctx, "Failed to change upper bound.\n");
      return false;
    }
  }
  return true;
}
