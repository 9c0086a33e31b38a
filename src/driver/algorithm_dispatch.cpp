// The algorithm loop of a single solve. No algorithm is part of the library yet: a solve that
// reaches this point ends with -600 and says what is missing, never with a made-up point.
#include "context/messages.h"
#include "driver/solve_driver.h"

int runAlgorithm(QBX_context *ctx) {
  ctx->solveState = 4;
  printMessage(ctx, "ERROR: Cannot run the algorithm: the interior-point barrier algorithm is not available in this build.\n");
  ctx->returnCode = QB_RC_INTERNAL_FAILURE;
  ctx->solveState = 5;
  return 1;
}
