// Registration of host evaluation routines: the internal bodies of QB_set_cb_grad and
// QB_set_cb_rsd_jac for callers inside the library (the solve completes records whose pattern
// the host never set). Both assume the caller holds ctxLock and a protected call; they make the
// argument checks of the public functions (printing their messages and setting the error state
// on a refusal) and append to the model's entry lists.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "model/callback_record.h"

int setCallbackGradLocked(QBX_context *ctx, QB_callback *cb, int nV, const int *objGradIndexVars, int64_t nnzJ,
                          const int *jacIndexCons, const int *jacIndexVars, QB_eval_callback *gradCallback);
int setCallbackRsdJacLocked(QBX_context *ctx, QB_callback *cb, int64_t nnzJ, const int *jacIndexRsds,
                            const int *jacIndexVars, QB_eval_callback *rsdJacCallback);
