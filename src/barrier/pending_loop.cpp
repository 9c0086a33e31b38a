// Weak stand-ins for the routines of pending_loop.h. A routine with a result, or one whose
// absence would leave the run without its outcome, reports what is missing and fails the run
// with -600 (solve state 5). The real routines replace them all.
#include "barrier/pending_loop.h"

#include "context/context.h"
#include "context/messages.h"

namespace {

int failMissing(QBX_context *kc, const char *name) {
  printMessage(kc,
               "ERROR: Cannot run the algorithm: the interior-point barrier algorithm is not available in "
               "this build (%s is missing).\n",
               name);
  if (kc->returnCode >= 0) kc->returnCode = QB_RC_INTERNAL_FAILURE;  // an earlier failure stays
  kc->solveState = 5;
  kc->barIterate.terminateRun = 1;
  return QB_RC_INTERNAL_FAILURE;
}

}  // namespace

__attribute__((weak)) int activeSetSolve(QBX_context *kc) {
  return failMissing(kc, "activeSetSolve");
}
