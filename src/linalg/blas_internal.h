// Pieces shared by the files of the BLAS layer: provider choice and call profiling.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "context/timers.h"
#include "linalg/blas.h"

// Largest count a provider receives; longer vectors run our own loops.
constexpr int64_t QB_BLAS_PROVIDER_MAX_COUNT = 2147483647;

// The provider of this call: 1 OpenBLAS, 2 the loaded library, 0 our own loops. Only the value 2
// reads the table, and only when it exists; any other option value takes our own loops.
static inline int blasProvider(const QBX_context *ctx) {
  if (ctx->blasLibReady == 0) return 0;
  if (ctx->blasoption == 1) return 1;
  if (ctx->blasoption == 2 && ctx->blasLib != nullptr) return 2;
  return 0;
}

// True when the call goes straight to OpenBLAS without profiling: the hot path, a few loads and
// a jump.
static inline bool blasOpenBLASDirect(const QBX_context *ctx) {
  return ctx->blasoption == 1 && ctx->blasLibReady != 0 && __builtin_expect(ctx->debug != 1, 1);
}

// Profiling of one call. Each call keeps its own start time on its frame, so calls made at the
// same time by several threads of one context each add their own elapsed time; the count and
// the single-precision total are updated atomically.
struct KernelClock {
  int on;
  QBX_timeStamp start;
};

// Adds 1 to the counter and the seconds since start to the slot's wall-clock total.
void kernelProfileAdd(QBX_context *ctx, int slot, int32_t *counter, QBX_timeStamp start);

static inline void kernelProfileBegin(QBX_context *ctx, KernelClock *clock) {
  clock->on = __builtin_expect(ctx->debug == 1, 0);
  if (clock->on) clock->start = readWallClock();
}

static inline void blasProfileEnd(QBX_context *ctx, const KernelClock *clock) {
  if (__builtin_expect(clock->on, 0)) kernelProfileAdd(ctx, QBX_TIMER_BLAS, &ctx->blasCallCount, clock->start);
}

// CBLAS values of the option codes; -1 for a code the providers are not given (such a call runs
// our own loops, whose checks accept or report it).
static inline int cblasTrans(int code) { return code == 1 ? 111 : code == 2 ? 112 : -1; }
static inline int cblasUplo(int code) { return code == 1 ? 121 : code == 2 ? 122 : -1; }
static inline int cblasDiag(int code) { return code == 1 ? 132 : code == 2 ? 131 : -1; }
static inline int cblasSide(int code) { return code == 1 ? 141 : code == 2 ? 142 : -1; }
constexpr int QB_CBLAS_ROW_MAJOR = 101;
constexpr int QB_CBLAS_COL_MAJOR = 102;
