// Values of the Gauss-Newton Hessian JᵀJ of a least-squares model at the current residual
// Jacobian.
#include "context/messages.h"
#include "eval/eval_internal.h"

int formGaussNewtonInto(QBX_context *ctx, double *) {
  printMessage(ctx, "ERROR: The Gauss-Newton Hessian needs the sparse AᵀA product, which is not built.\n");
  return QB_RC_INTERNAL_FAILURE;
}
