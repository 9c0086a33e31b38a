// Weak stand-ins for routines of the barrier's other parts (see pending_hess.h). Each says what
// is missing; none makes up a result.
#include "barrier/pending_hess.h"

#include "context/context.h"
#include "context/messages.h"

// Being weak, this definition yields at link time to an ordinary one with the same signature;
// change a parameter type here alone and it becomes a separate overload that replaces nothing.
__attribute__((weak)) void mapMultipliersToInternal(QBX_context *kc, const double *, double *, const int32_t *,
                                                    const double *, const double *, const int32_t *, double *,
                                                    const int32_t *) {
  printMessage(kc, "ERROR: The barrier multiplier mapping to the internal problem is not available.\n");
}

// Returns normally with lambda and the row counts untouched and sets no return code itself, so the
// message is the only signal given here.
__attribute__((weak)) void replaceNegByZero(QBX_context *kc, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *,
                                            int32_t *, int32_t *, double *, double *) {
  printMessage(kc, "ERROR: The barrier multiplier safeguards are not available.\n");
}

// alphaMin, alphaP and alphaD are not written: the caller reads back whatever they held before the
// call.
__attribute__((weak)) void fractionToBoundary(QBX_context *kc, const double *, const double *, const double *,
                                              const double *, double *, double, double *, double *) {
  printMessage(kc, "ERROR: The step length to the boundary is not available.\n");
}

__attribute__((weak)) void SOConeMultiplyToP2(QBX_context *kc, const double *, double *) {
  printMessage(kc, "ERROR: The second-order cone kernels are not available.\n");
}

// pending_term.cpp has a weak definition too; the linker accepts both and keeps one, which decides
// the message printed.
__attribute__((weak)) void SOConeSetInfeasibleToZero(QBX_context *kc, double *) {
  printMessage(kc, "ERROR: The second-order cone kernels are not available.\n");
}
