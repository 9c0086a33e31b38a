// Reset and release of the evaluation layer's state (the record: eval/eval_state.h).
#pragma once

#include <stdint.h>

#include "eval/eval_state.h"
#include "context/context.h"

// Releases the check work arrays and returns a reverse-communication check to idle.
void resetDerivCheckState(QBX_context *ctx);
// Releases every array of the block and resets the check state (QBX_free, problem set-up).
void freeEvalState(QBX_context *ctx);
