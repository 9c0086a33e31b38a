/*
 * Hands one phase of a linear-system solve to the host's registered routine and turns the outcome
 * into a return code. callbackForLinsolver builds a request and a result on the stack, lends the
 * host the solver's own arrays with shiftIndices moving the indices to 0-based, and calls the
 * routine inside a host-routine scope. The order matters: the exit for a missing routine and the
 * allocation precede the shift, and the verdict is only recorded in flags, so that the shift back
 * runs before a code is returned.
 */
#include "eval/linsolver_callback.h"

#include <omp.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "linalg/blas.h"

namespace {

// The index arrays of a matrix shifted by delta in place: the n + 1 row starts, then as many
// column indices as the (shifted) last row start says.
void shiftIndices(int n, int32_t *colIndex, int64_t *rowStart, int64_t toZeroBased) {
  if (rowStart == nullptr) return;
  // The entry count is read while the row starts are 0-based, so after the subtraction here but
  // before the addition below. Row starts 1, 3, 4 become 0, 2, 3, and three column indices move in
  // either direction.
  if (toZeroBased) {
    for (int i = 0; i <= n; ++i) rowStart[i] -= 1;
    const int64_t nnz = rowStart[n];
    if (colIndex != nullptr)
      for (int64_t k = 0; k < nnz; ++k) colIndex[k] -= 1;
  } else {
    const int64_t nnz = rowStart[n];
    for (int i = 0; i <= n; ++i) rowStart[i] += 1;
    if (colIndex != nullptr)
      for (int64_t k = 0; k < nnz; ++k) colIndex[k] += 1;
  }
}

}  // namespace

int callbackForLinsolver(QBX_context *ctx, int linsysID, int phase, int n, int nPrimal, int32_t *colIndex,
                         int64_t *rowStart, double *values, double *rhs, int32_t *negEigCount, double *solution) {
  const bool withMatrix = phase != 0 && phase != 4;
  QB_linsolver_request req = {};
  QB_linsolver_result res = {};
  req.phase = phase;
  req.linsysID = linsysID;
  req.threadID = omp_get_thread_num();
  req.n = n;
  req.nPrimal = nPrimal;
  // Starting from -1 tells a host that never set the count from one that reports 0.
  res.negeig = -1;
  res.poseig = -1;
  res.rank = n;

  bool failed = false, declined = false;
  QB_linsolver_callback *routine = ctx->linsolverCallback;
  if (routine == nullptr) {
    printMessage(ctx, "ERROR: User routine for linsolver callback undefined.\n");
    return QB_RC_CALLBACK_FAILURE;  // nothing was shifted
  }

  // Everything that may run out of memory comes before the indices move, so a jump back never
  // leaves the solver's arrays 0-based.
  if (phase == 3 && n > 0) allocDoubleArray(ctx, &res.solution, static_cast<uint64_t>(n));

  if (withMatrix) {
    shiftIndices(n, colIndex, rowStart, 1);
    req.colIndex = colIndex;
    req.rowStart = rowStart;
    if (phase != 1) req.values = values;
    if (phase == 3) req.rhs = rhs;
  }

  QBX_hostRoutineScope scope;
  enterHostRoutine(&scope, ctx);
  int rc = routine(ctx, &req, &res, ctx->linsolverUserParams);
  leaveHostRoutine(&scope);

  // Declining is possible only at analysis; at a later phase the same negative code ends as a
  // failure.
  if (phase == 1 && rc == QB_RC_LINSOLVER_FAILURE) {
    printMessage(ctx, "WARNING: User routine for linsolver_callback returned %d.\n", rc);
    printMessage(ctx, "         Using Quembra internal linear solver for this system.\n");
    declined = true;
  } else {
    if (rc < 0) {
      printMessage(ctx, "ERROR: User routine for linsolver_callback returned %d.\n", rc);
      failed = true;
    }
    if (phase == 2) {
      if ((ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 4) && res.negeig < 0) {
        printMessage(ctx, "ERROR: User routine for linsolver callback requires\n");
        printMessage(ctx, "       non-negative 'negeig' value for factorization phase\n");
        printMessage(ctx, "       when using algorithm=%d.\n", ctx->workingAlgorithm);
        failed = true;
      }
      if (negEigCount != nullptr) *negEigCount = res.negeig < 0 ? 0 : res.negeig;
    }
    if (phase == 3 && n > 0 && solution != nullptr) BLASdcopy(ctx, n, res.solution, 1, solution, 1);
  }
  freeDoubleArray(&res.solution);

  if (withMatrix) shiftIndices(n, colIndex, rowStart, 0);
  if (failed) return QB_RC_CALLBACK_FAILURE;
  if (declined) return QB_RC_LINSOLVER_FAILURE;
  return 0;
}
