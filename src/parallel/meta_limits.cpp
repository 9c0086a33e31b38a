#include "parallel/meta_limits.h"

#include "context/context.h"
#include "context/messages.h"

// The parallel runs themselves are not part of this build yet, so no child of one can exist;
// a context that claims to be one gets an internal failure rather than an invented verdict.
static int runsMissing(QBX_context *parent, const char *run) {
  if (parent != nullptr)
    printMessage(parent, "ERROR: Time limits of %s runs are not available: the %s run is not built.\n", run, run);
  return QB_RC_INTERNAL_FAILURE;
}

int tunerCheckTimeLimits(QBX_context *parent) { return runsMissing(parent, "Tuner"); }
int maCheckTimeLimits(QBX_context *parent) { return runsMissing(parent, "multi-algorithm"); }
int msCheckTimeLimits(QBX_context *parent) { return runsMissing(parent, "multistart"); }
