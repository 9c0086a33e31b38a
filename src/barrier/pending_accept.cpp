// Weak stand-ins for the routines of pending_accept.h: each reports that its implementation is
// missing and makes up no result.
#include "barrier/pending_accept.h"

#include "context/context.h"
#include "context/messages.h"

#define QB_WEAK __attribute__((weak))

QB_WEAK void fractionToBoundary(QBX_context *kc, const double *, const double *, const double *,
                                const double *, double *alphaMin, double, double *alphaP,
                                double *alphaD) {
  printMessage(kc, "ERROR: fractionToBoundary (step length to the boundary) is not available in this build.\n");
  // No step is safe without the boundary test.
  *alphaMin = *alphaP = *alphaD = 0.0;
}

QB_WEAK void SOConeShiftByMargin(QBX_context *kc, double *, double) {
  printMessage(kc, "ERROR: SOConeShiftByMargin (cone kernels) is not available in this build.\n");
}
