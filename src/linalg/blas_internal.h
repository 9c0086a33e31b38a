// Pieces shared by the files of the BLAS layer: provider choice and call profiling.
#pragma once

#include <omp.h>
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

// Sizes at which provider 1 runs OpenBLAS on the calling thread alone. OpenBLAS (OpenMP build)
// runs a call on all its threads once the call passes its own threading switch, and on a busy
// machine waking the threads costs tens of milliseconds per call, far more than the work of a
// mid-size call. From that switch up to the upper bound the call therefore runs with OpenBLAS's
// thread count pinned to one (bench/blas_threshold_bench.cpp); above the upper bound OpenBLAS
// uses its threads. The choice depends on the sizes only. (The lower bounds of gemv/ger and
// gemm are in linalg/blas.h, whose inline entries serve the calls below them.)
constexpr int64_t QB_BLAS_ONE_THREAD_LEVEL2_UPTO = 1 << 20; // matrix elements (n = 1024)
constexpr int64_t QB_BLAS_ONE_THREAD_TRSM_FROM = 1024;      // m*n where OpenBLAS's trsm/trmm start to thread
constexpr int64_t QB_BLAS_ONE_THREAD_LEVEL3_UPTO = 1 << 24; // multiply-adds (256 cubed)

// General level-2 (gemv, ger): m x n.
static inline bool blasOneThreadGemv(int64_t m, int64_t n) {
  return m * n >= QB_BLAS_ONE_THREAD_GEMV_FROM && m * n <= QB_BLAS_ONE_THREAD_LEVEL2_UPTO;
}
// Triangular, packed and band level-2 routines: OpenBLAS threads them at every order.
static inline bool blasOneThreadSquare(int64_t n) { return n * n <= QB_BLAS_ONE_THREAD_LEVEL2_UPTO; }
// gemm and syrk: m x n result, k inner.
static inline bool blasOneThreadGemm(int64_t m, int64_t n, int64_t k) {
  return m * n * k > QB_BLAS_ONE_THREAD_GEMM_FROM && m * n * k <= QB_BLAS_ONE_THREAD_LEVEL3_UPTO;
}
// trsm and trmm: m x n right-hand side, triangle of order m (left) or n (right).
static inline bool blasOneThreadTrsm(int64_t m, int64_t n, int64_t order) {
  return m * n >= QB_BLAS_ONE_THREAD_TRSM_FROM && m * n * order <= 2 * QB_BLAS_ONE_THREAD_LEVEL3_UPTO;
}

// Pins OpenBLAS to one thread for the calls up to the matching blasThreadsRestore. The OpenMP
// build of OpenBLAS takes its thread count from the calling thread's OpenMP setting (and runs
// on one thread inside a parallel region), so the pin is set through that setting: it is local
// to the calling thread and leaves other threads and contexts alone, where
// openblas_set_num_threads would change one process-wide count under them. Returns the value to
// restore (0: nothing was changed).
static inline int blasThreadsPinOne(bool pin) {
  if (!pin || omp_in_parallel()) return 0;
  int saved = omp_get_max_threads();
  if (saved <= 1) return 0;
  omp_set_num_threads(1);
  return saved;
}
static inline void blasThreadsRestore(int saved) {
  if (saved > 0) omp_set_num_threads(saved);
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
