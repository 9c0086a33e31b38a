// Stand-ins for the cone kernels until they are linked in: each reports what is missing.
#include "barrier/pending_term.h"

#include "context/context.h"
#include "context/messages.h"

__attribute__((weak)) void SOConeSetInfeasibleToZero(QBX_context *kc, double *) {
  printMessage(kc, "ERROR: SOConeSetInfeasibleToZero (cone kernels) is not available.\n");
}

// The block keeps its entries and margin is not read, so no determinant is raised to margin².
__attribute__((weak)) void SOConeShiftByMargin(QBX_context *kc, double *, double) {
  printMessage(kc, "ERROR: SOConeShiftByMargin (cone kernels) is not available.\n");
}

// error is a running maximum, so leaving it alone keeps the value gathered so far: 0.5 on entry
// stays 0.5.
__attribute__((weak)) void updateSOConeCompErr(QBX_context *kc, const double *, double *) {
  printMessage(kc, "ERROR: updateSOConeCompErr (cone kernels) is not available.\n");
}

// Likewise leaves error as passed in; target has no effect here.
__attribute__((weak)) void maxSOConeCompDeviation(QBX_context *kc, const double *, const double *, double *, double) {
  printMessage(kc, "ERROR: maxSOConeCompDeviation (cone kernels) is not available.\n");
}
