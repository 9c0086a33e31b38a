/*
 * Fallback for the Hessian-vector product: being weak, it yields to a strong definition at link
 * time, and otherwise records a failure in the context.
 */
#include "barrier/pending_cg.h"

#include "context/context.h"
#include "context/messages.h"

__attribute__((weak)) int computeHv(QBX_context *kc, int, int, int64_t, const double *, const int32_t *,
                                    const int64_t *, const int32_t *, const double *, const double *, const double *,
                                    const double *, double *) {
  printMessage(kc, "ERROR: The barrier Hessian-vector product is not available in this build.\n");
  kc->returnCode = QB_RC_INTERNAL_FAILURE;
  kc->solveState = 5;
  // Hv is left unwritten, so the caller must test this result before reading it.
  return 1;
}
