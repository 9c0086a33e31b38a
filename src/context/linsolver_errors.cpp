/*
 * Turns linear-solver failures into an error line and a jump out of the running protected call.
 * The line comes first because jumpBack never returns, so nothing after it would run.
 */
#include "context/linsolver_errors.h"

#include "context/messages.h"

void checkPardisoError(QBX_context *ctx, int64_t error) {
  if (error >= 0 || error == -4 || error == -7) return;
  if (error == -2 || error == -9) {
    printMessage(ctx, "ERROR: MKL PARDISO linear solver ran out of memory.\n");
    jumpBack(ctx, QB_RC_NO_MEMORY);
  }
  // Only -11 has a text without a number; -3, for instance, ends the line with "(-3)".
  if (error == -11)
    printMessage(ctx, "ERROR: Fatal failure from MKL PARDISO routine.\n");
  else
    printMessage(ctx, "ERROR: Fatal failure from MKL PARDISO routine. (%lld)\n", static_cast<long long>(error));
  jumpBack(ctx, QB_RC_LINSOLVER_FAILURE);
}

void abortLinsolverCallback(QBX_context *ctx, int linsysID) {
  printMessage(ctx, "ERROR: Fatal failure from linear solver callback routine (linsysID=%d).\n", linsysID);
  jumpBack(ctx, QB_RC_LINSOLVER_FAILURE);
}
