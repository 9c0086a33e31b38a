// Helpers the LP back ends share; not used outside the lp room.
#pragma once

#include <stdarg.h>

#include "context/context.h"
#include "context/jump.h"
#include "context/messages.h"

// Grows the CPLEX/Xpress work arrays: index max(cols, rows), senses rows, bound kinds n.
void ensureLPWorkArrays(QBX_context *ctx, int n, int cols, int rows);
// A line into one of the active-set debug files (debug 1, outlev > 0, file open).
void lpDebugWrite(QBX_context *ctx, int slot, const char *format, ...) __attribute__((format(printf, 3, 4)));
// A CPLEX or Xpress failure text on the standard error stream (debug 1, outlev > 0).
void lpBackendError(QBX_context *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Stores return code -501 and solve state 5; returns -1.
int failLPBackend(QBX_context *ctx);
// "Not enough memory (LP solver).", -503, solve state 5, jump back.
[[noreturn]] void lpOutOfMemory(QBX_context *ctx);
// Marks a failed load or change: status 3 (error), zero objective and iterations, and a full
// load at the next solve.
void markLPLoadFailed(QBX_context *ctx, int32_t *lpStatus, double *lpObjValue, int32_t *lpIterations);
// Xpress time-limit control for the wall-clock seconds left: -max(1, trunc(left + 0.5)).
int64_t xpressTimeControl(double secondsLeft);
