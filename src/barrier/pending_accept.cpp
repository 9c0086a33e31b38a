// Weak stand-ins for the routines of pending_accept.h: each reports that its implementation is
// missing and fails (-600), or does nothing when the routine has no result.
#include "barrier/pending_accept.h"

#include "context/context.h"
#include "context/messages.h"

#define QB_WEAK __attribute__((weak))

QB_WEAK int formfc(QBX_context *kc, double *, double *, double *) {
  printMessage(kc, "ERROR: formfc (barrier function values) is not available in this build.\n");
  kc->returnCode = -600;
  return -600;
}

QB_WEAK void checkStrictBounds(QBX_context *kc, int, int, const double *, const double *,
                               const double *, double, const int32_t *, int32_t *, int32_t *) {
  printMessage(kc, "ERROR: checkStrictBounds is not available in this build.\n");
}

QB_WEAK int barrierDerivatives(QBX_context *kc, double *, double *, double *, double *, double *) {
  printMessage(kc, "ERROR: barrierDerivatives (barrier gradient) is not available in this build.\n");
  kc->returnCode = -600;
  return -600;
}

QB_WEAK int saveIterateBackup(QBX_context *kc) {
  printMessage(kc, "ERROR: saveIterateBackup (watchdog backup) is not available in this build.\n");
  return 0;
}

QB_WEAK void fractionToBoundary(QBX_context *kc, const double *, const double *, const double *,
                                const double *, double *alphaMin, double, double *alphaP,
                                double *alphaD) {
  printMessage(kc, "ERROR: fractionToBoundary is not available in this build.\n");
  // No step is safe without the boundary test.
  *alphaMin = *alphaP = *alphaD = 0.0;
}

QB_WEAK void SOConeShiftByMargin(QBX_context *kc, double *, double) {
  printMessage(kc, "ERROR: SOConeShiftByMargin (cone kernels) is not available in this build.\n");
}
