#include "context/memory.h"
#include "context/options.h"
#include "context/protocol.h"

void resetParamsToDefaults(QBX_context *ctx) {
#define QB_OPT_INT(id, field, def, ...) ctx->field = (def);
#define QB_OPT_DBL(id, field, def, ...) ctx->field = (def);
#define QB_OPT_STR(id, field, ...) freeString(&ctx->field);
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
  // A MINLP node subproblem keeps to a tighter absolute feasibility tolerance.
  if (ctx->isNodeSubproblem) ctx->feastolabs = 1e-6;
}

int QBX_reset_params_to_defaults(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_reset_params_to_defaults") != 0) return QB_RC_INVALID_CONTEXT;
  return lockedCall(ctx, "QBX_reset_params_to_defaults", [&] {
    resetParamsToDefaults(ctx);
    return 0;
  });
}
