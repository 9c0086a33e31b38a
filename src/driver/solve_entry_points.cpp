// The continuous solve driver and the mixed-integer solver are not part of the library yet:
// both entries refuse to solve with -600 and say what is missing, so a host never receives a
// point that no algorithm computed.
#include "driver/solve_entry_points.h"

#include "context/messages.h"
#include "context/protocol.h"

namespace {

int notAvailable(QBX_context *ctx, const char *name, const char *what) {
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  ctx->solveCalled = 1;
  int rc = lockContext(ctx, name);
  if (rc != 0) return rc;
  printMessage(ctx, "ERROR: %s() cannot solve: %s is not available in this build.\n", name, what);
  ctx->returnCode = QB_RC_INTERNAL_FAILURE;
  ctx->solveState = 5;
  unlockContext(ctx);
  return QB_RC_INTERNAL_FAILURE;
}

}  // namespace

int QBX_mip_solve(QBX_context *ctx, double *, double *, int, double *, double *, double *, double *, double *,
                  double *, void *) {
  return notAvailable(ctx, "QBX_mip_solve", "the mixed-integer solver");
}
