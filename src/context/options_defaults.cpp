#include "context/memory.h"
#include "context/options.h"
#include "context/protocol.h"

void resetParamsToDefaults(QBX_context *ctx) {
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    switch (o->type) {
      case QBX_OPTTYPE_INT: *optionIntSlot(ctx, o) = o->intDefault; break;
      case QBX_OPTTYPE_DOUBLE: *optionDblSlot(ctx, o) = optionDblDefault(ctx, o); break;
      default: freeString(optionStrSlot(ctx, o)); break;
    }
  }
}

int QBX_reset_params_to_defaults(QBX_context *ctx) {
  if (checkContext(ctx, 0, "QBX_reset_params_to_defaults") != 0) return QB_RC_INVALID_CONTEXT;
  return lockedCall(ctx, "QBX_reset_params_to_defaults", [&] {
    resetParamsToDefaults(ctx);
    return 0;
  });
}

int QB_reset_params_to_defaults(QBX_context *ctx) { return QBX_reset_params_to_defaults(ctx); }
