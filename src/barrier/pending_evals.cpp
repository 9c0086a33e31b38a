// Fallbacks of the cone kernels for builds without the cone kernels: a barrier run that reaches
// one with native cones stops with -600 instead of working on made-up values.
#include "barrier/pending_evals.h"

#include "context/context.h"
#include "context/jump.h"
#include "context/messages.h"

namespace {

[[noreturn]] void missingConeKernel(QBX_context *kc, const char *name) {
  printMessage(kc, "ERROR: The cone kernel %s is not available.\n", name);
  kc->returnCode = QB_RC_INTERNAL_FAILURE;
  kc->solveState = 5;
  jumpBack(kc, QB_RC_INTERNAL_FAILURE);
}

}  // namespace

__attribute__((weak)) void evalSOConeValues(QBX_context *kc, const double *, double *) {
  missingConeKernel(kc, "evalSOConeValues");
}
__attribute__((weak)) void SOConeDet(QBX_context *kc, const double *, double *) { missingConeKernel(kc, "SOConeDet"); }
__attribute__((weak)) void SOConeInv(QBX_context *kc, const double *, double *) { missingConeKernel(kc, "SOConeInv"); }
