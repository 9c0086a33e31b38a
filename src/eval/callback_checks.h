// State and handle checks shared by the public functions of the callback interface.
#pragma once

#include "context/context.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "model/callback_record.h"
#include "model/model.h"

// A changing call from a host routine of ctx (on any thread), or from the thread that holds
// ctx's lock, would wait for the lock the running solve holds: refuse it with -515. Nothing of
// the context is written, since the solve owns it.
inline int refuseIfBusy(QBX_context *ctx, const char *name) {
  if (!lockHeldByCaller(ctx)) return 0;
  printMessage(ctx, "ERROR: %s() cannot be called on a context that is busy (for example from a\n", name);
  printMessage(ctx, "       callback of the solve running on it).\n");
  return QB_RC_CALL_OUT_OF_ORDER;
}

struct QBX_cbChecks {
  bool errorState;      // the sticky error state returns -515 without a message
  bool needVars;        // variables must have been added
  bool needRsds;        // residuals must have been added
  bool notAfterSolve;   // refused once the model has been solved
};

// Handle (-516), busy (-515), error state, model components, after-solve. 0 when the call may
// go on, else the code to return (the failed model checks have set the error state).
inline int callbackStateChecks(QBX_context *ctx, const char *name, QBX_cbChecks c) {
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  int rc = refuseIfBusy(ctx, name);
  if (rc != 0) return rc;
  if (c.errorState && ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelComponents(ctx, c.needVars ? 1 : 0, 0, 0, c.needRsds ? 1 : 0, name) != 0)
    return QB_RC_CALL_OUT_OF_ORDER;
  if (c.notAfterSolve && checkNotYetSolved(ctx, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

// A null record, or one that is not a record of this context's model: the "ERROR: " line (and
// the hint line when one is given), then -517. With setErrorState the call fails as a checked
// call does; getters leave the context alone.
inline int refuseRecord(QBX_context *ctx, const QB_callback *cb, const char *name, const char *hint,
                        bool setErrorState) {
  if (cb == nullptr)
    printMessage(ctx, "ERROR: Callback structure cb passed to %s() is NULL.\n", name);
  else
    printMessage(ctx, "ERROR: Callback structure cb passed to %s() does not belong to this model.\n", name);
  if (hint != nullptr) printMessage(ctx, "%s", hint);
  if (setErrorState) return failCall(ctx, QB_RC_NULL_ARGUMENT);
  return QB_RC_NULL_ARGUMENT;
}
