// Weak stand-ins for the cone kernels and step lengths, used until their owner's definitions are
// linked in. Each one reports what is missing, sets return code -600 and leaves neutral outputs
// (zero step lengths) so that no step is built on a made-up value.
#include "barrier/pending_direct.h"

#include "context/context.h"
#include "context/messages.h"

namespace {

void missing(QBX_context *ctx, const char *what) {
  printMessage(ctx, "ERROR: %s is not available in this build.\n", what);
  ctx->returnCode = -600;
}

}  // namespace

__attribute__((weak)) void fractionToBoundary(QBX_context *ctx, const double *, const double *, const double *,
                                              const double *, double *alphaMin, double, double *alphaP,
                                              double *alphaD, int) {
  missing(ctx, "The fraction-to-the-boundary step length (fractionToBoundary)");
  *alphaMin = *alphaP = *alphaD = 0.0;
}

__attribute__((weak)) void SOConeInv(QBX_context *ctx, const double *, double *) {
  missing(ctx, "The cone kernel SOConeInv");
}
__attribute__((weak)) void SOConeDet(QBX_context *ctx, const double *, double *) {
  missing(ctx, "The cone kernel SOConeDet");
}
__attribute__((weak)) void SOConeProduct(QBX_context *ctx, const double *, const double *, double *) {
  missing(ctx, "The cone kernel SOConeProduct");
}
__attribute__((weak)) void SOConeMultiplyToP(QBX_context *ctx, const double *, double *) {
  missing(ctx, "The cone kernel SOConeMultiplyToP");
}
__attribute__((weak)) void SOConeMultiplyToPInv(QBX_context *ctx, const double *, double *) {
  missing(ctx, "The cone kernel SOConeMultiplyToPInv");
}
__attribute__((weak)) void SOConeSetInfeasibleToZero(QBX_context *ctx, double *) {
  missing(ctx, "The cone kernel SOConeSetInfeasibleToZero");
}
