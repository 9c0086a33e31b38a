// Fatal exits of the linear-system code. Like the out-of-memory exit they store the code,
// set solveState 5 and jump back to the innermost protected call of the context, whose public
// function then returns the code.
#pragma once

#include <stdint.h>

#include "context/context.h"

// PARDISO error codes: returns for 0 and positive codes and for -4 (zero pivot) and -7
// (singular diagonal), which callers treat as a singular factorisation. -2 and -9 end the call
// with -503, every other negative code with -522, each after its "ERROR: " line.
void checkPardisoError(QBX_context *ctx, int64_t error);

// The host's linear-solver routine reported failure on system linsysID: ends the call with -522.
[[noreturn]] void abortLinsolverCallback(QBX_context *ctx, int linsysID);
