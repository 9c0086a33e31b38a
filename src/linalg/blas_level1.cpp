// Level-1 routines of the BLAS layer and the call profiling shared by the whole layer.
#include <cblas.h>
#include <math.h>
#include <stdlib.h>

#include <type_traits>

#include "linalg/blas.h"
#include "linalg/blas_internal.h"

// ---------------------------------------------------------------------------------------------
// Profiling

static void atomicAddFloat(float *target, float value) {
  float expected;
  __atomic_load(target, &expected, __ATOMIC_RELAXED);
  float desired;
  // If another thread changes the total in between, the failed exchange puts the current value
  // into expected, so the next pass adds to the fresh sum without a new load. The weak form may
  // also fail spuriously; the loop absorbs that.
  do {
    desired = expected + value;
  } while (!__atomic_compare_exchange(target, &expected, &desired, true, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED));
}

// The clock is read first, so the cost of the atomic updates stays out of the measured time. A
// context without a timer record still counts the call; only the seconds are dropped.
void kernelProfileAdd(QBX_context *ctx, int slot, int32_t *counter, QBX_timeStamp start) {
  float elapsed = elapsedSeconds(start, readWallClock());
  __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
  if (ctx->timerRecord != nullptr) atomicAddFloat(&ctx->timerRecord->wallTotal[slot], elapsed);
}

// ---------------------------------------------------------------------------------------------
// Our own loops: the reference algorithms, unit strides unrolled.

// Start position of a vector of n elements walked with increment inc (the far end when inc < 0).
static inline int64_t startOf(int64_t n, int inc) { return inc < 0 ? (1 - n) * inc : 0; }

// The n % 6 leading elements go first, so the rest is a multiple of six and x[i + 5] stays inside
// the vector: for n = 14 two single steps, then blocks at 2 and 8. The strided loop relies on incx
// >= 1, which BLASdasum checks.
__attribute__((noinline)) static double dasumOwn(int n, const double *x, int incx) {
  double s = 0.0;
  if (incx == 1) {
    int m = n % 6;
    for (int i = 0; i < m; ++i) s += fabs(x[i]);
    for (int i = m; i < n; i += 6)
      s += fabs(x[i]) + fabs(x[i + 1]) + fabs(x[i + 2]) + fabs(x[i + 3]) + fabs(x[i + 4]) +
           fabs(x[i + 5]);
    return s;
  }
  int64_t end = static_cast<int64_t>(n) * incx;
  for (int64_t i = 0; i < end; i += incx) s += fabs(x[i]);
  return s;
}

__attribute__((noinline)) static void daxpyOwn(int n, double alpha, const double *x, int incx, double *y, int incy) {
  if (incx == 1 && incy == 1) {
    int m = n % 4;
    for (int i = 0; i < m; ++i) y[i] += alpha * x[i];
    for (int i = m; i < n; i += 4) {
      y[i] += alpha * x[i];
      y[i + 1] += alpha * x[i + 1];
      y[i + 2] += alpha * x[i + 2];
      y[i + 3] += alpha * x[i + 3];
    }
    return;
  }
  // A negative increment starts at the far end: n = 4 and incx = -2 give (1 - 4) * -2 = 6, so the
  // walk is 6, 4, 2, 0 and stays inside the array.
  int64_t ix = startOf(n, incx), iy = startOf(n, incy);
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] += alpha * x[ix];
}

template <class T>
__attribute__((noinline)) static void copyOwn7(int64_t n, const T *x, int incx, T *y, int incy) {
  if (incx == 1 && incy == 1) {
    int64_t m = n % 7;
    for (int64_t i = 0; i < m; ++i) y[i] = x[i];
    for (int64_t i = m; i < n; i += 7) {
      y[i] = x[i];
      y[i + 1] = x[i + 1];
      y[i + 2] = x[i + 2];
      y[i + 3] = x[i + 3];
      y[i + 4] = x[i + 4];
      y[i + 5] = x[i + 5];
      y[i + 6] = x[i + 6];
    }
    return;
  }
  int64_t ix = startOf(n, incx), iy = startOf(n, incy);
  for (int64_t i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] = x[ix];
}

// Each block of five products is summed before it joins s, so changing the unrolling can change
// the last bits of the result.
__attribute__((noinline)) static double ddotOwn(int n, const double *x, int incx, const double *y, int incy) {
  double s = 0.0;
  if (incx == 1 && incy == 1) {
    int m = n % 5;
    for (int i = 0; i < m; ++i) s += x[i] * y[i];
    for (int i = m; i < n; i += 5)
      s += x[i] * y[i] + x[i + 1] * y[i + 1] + x[i + 2] * y[i + 2] + x[i + 3] * y[i + 3] +
           x[i + 4] * y[i + 4];
    return s;
  }
  int64_t ix = startOf(n, incx), iy = startOf(n, incy);
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) s += x[ix] * y[iy];
  return s;
}

// Scaled sum of squares; a non-finite sum gives 1e100, a single element its magnitude.
__attribute__((noinline)) static double dnrm2Own(int n, const double *x, int incx) {
  if (n == 1) return fabs(x[0]);
  // The loop keeps scale * scale * ssq equal to the sum of squares so far, with scale the largest
  // magnitude seen, so the squared ratios never exceed 1 and large elements do not overflow. For
  // 3, 4: scale 3, ssq 1; then r = 0.75, ssq = 1.5625, scale 4; the result is 4 * 1.25 = 5. A
  // vector of zeros gives 0 * 1 = 0.
  double scale = 0.0, ssq = 1.0;
  int64_t end = static_cast<int64_t>(n) * incx;
  for (int64_t i = 0; i < end; i += incx) {
    double v = x[i];
    // Skipping zeros also keeps 0 / 0 out of the else branch while scale is still 0.
    if (v != 0.0) {
      double a = fabs(v);
      if (scale < a) {
        double r = scale / a;
        ssq = 1.0 + ssq * r * r;
        scale = a;
      } else {
        double r = a / scale;
        ssq += r * r;
      }
    }
  }
  // A NaN element fails the scale < a test, lands in the else branch and makes ssq NaN, which ends
  // here as 1e100.
  if (!isfinite(ssq)) return 1e100;
  return scale * sqrt(ssq);
}

__attribute__((noinline)) static void dscalOwn(int64_t n, double alpha, double *x, int incx) {
  if (incx == 1) {
    int64_t m = n % 5;
    for (int64_t i = 0; i < m; ++i) x[i] *= alpha;
    for (int64_t i = m; i < n; i += 5) {
      x[i] *= alpha;
      x[i + 1] *= alpha;
      x[i + 2] *= alpha;
      x[i + 3] *= alpha;
      x[i + 4] *= alpha;
    }
    return;
  }
  int64_t end = n * incx;
  for (int64_t i = 0; i < end; i += incx) x[i] *= alpha;
}

__attribute__((noinline)) static void dswapOwn(int n, double *x, int incx, double *y, int incy) {
  if (incx == 1 && incy == 1) {
    int m = n % 3;
    for (int i = 0; i < m; ++i) {
      double t = x[i];
      x[i] = y[i];
      y[i] = t;
    }
    for (int i = m; i < n; i += 3) {
      double t0 = x[i], t1 = x[i + 1], t2 = x[i + 2];
      x[i] = y[i];
      x[i + 1] = y[i + 1];
      x[i + 2] = y[i + 2];
      y[i] = t0;
      y[i + 1] = t1;
      y[i + 2] = t2;
    }
    return;
  }
  int64_t ix = startOf(n, incx), iy = startOf(n, incy);
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) {
    double t = x[ix];
    x[ix] = y[iy];
    y[iy] = t;
  }
}

// ---------------------------------------------------------------------------------------------
// The routines. Each public routine is the quick return, then the hot path straight to OpenBLAS
// (provider 1, no profiling) as a tail call; every other case goes to its out-of-line dispatch:
// profiling, provider 2, our own loops.

// The out-of-line dispatch of every routine: OpenBLAS, the loaded library's entry (member Lib) or
// our own loop, each called with the same arguments, inside the profiling.
template <auto Cblas, auto Lib, auto Own, class... Args>
__attribute__((noinline)) static auto dispatch(QBX_context *ctx, Args... args) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int p = blasProvider(ctx);
  // Provider 2 with a null entry for this routine falls through to our own loop. The return type
  // is deduced from all three returns, so the three functions must return the same type.
  auto call = [&] {
    if (p == 1) return Cblas(args...);
    if (p == 2 && ctx->blasLib->*Lib != nullptr) return (ctx->blasLib->*Lib)(args...);
    return Own(args...);
  };
  // A void result cannot be stored in a variable, hence the two branches; in both the profiling
  // closes after the call and before the return.
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    blasProfileEnd(ctx, &clock);
  } else {
    auto r = call();
    blasProfileEnd(ctx, &clock);
    return r;
  }
}

double BLASdasum(QBX_context *ctx, int n, const double *x, int incx) {
  if (n < 1 || incx < 1) return 0.0;
  if (blasOpenBLASDirect(ctx)) return cblas_dasum(n, x, incx);
  return dispatch<cblas_dasum, &BLAS_library::dasum, dasumOwn>(ctx, n, x, incx);
}

// alpha comes last here but second in the CBLAS order that the providers and daxpyOwn share. With
// alpha 0 the return comes before x is read, so a NaN in x does not reach y.
void BLASdaxpy(QBX_context *ctx, int n, const double *x, int incx, double *y, int incy, double alpha) {
  if (n < 1 || alpha == 0.0) return;
  if (blasOpenBLASDirect(ctx)) return cblas_daxpy(n, alpha, x, incx, y, incy);
  return dispatch<cblas_daxpy, &BLAS_library::daxpy, daxpyOwn>(ctx, n, alpha, x, incx, y, incy);
}

void BLASdcopy(QBX_context *ctx, int n, const double *x, int incx, double *y, int incy) {
  if (n < 1) return;
  if (blasOpenBLASDirect(ctx)) return cblas_dcopy(n, x, incx, y, incy);
  return dispatch<cblas_dcopy, &BLAS_library::dcopy, copyOwn7<double>>(ctx, n, x, incx, y, incy);
}

double BLASddotDispatch(QBX_context *ctx, int n, const double *x, int incx, const double *y, int incy) {
  if (n < 1) return 0.0;
  if (blasOpenBLASDirect(ctx)) return cblas_ddot(n, x, incx, y, incy);
  return dispatch<cblas_ddot, &BLAS_library::ddot, ddotOwn>(ctx, n, x, incx, y, incy);
}

double BLASdnrm2(QBX_context *ctx, int n, const double *x, int incx) {
  if (n < 1 || incx < 1) return 0.0;
  if (blasOpenBLASDirect(ctx)) return cblas_dnrm2(n, x, incx);
  return dispatch<cblas_dnrm2, &BLAS_library::dnrm2, dnrm2Own>(ctx, n, x, incx);
}

void BLASdscal(QBX_context *ctx, int n, double *x, int incx, double alpha) {
  if (n < 1 || incx < 1) return;
  if (blasOpenBLASDirect(ctx)) return cblas_dscal(n, alpha, x, incx);
  return dispatch<cblas_dscal, &BLAS_library::dscal, dscalOwn>(ctx, n, alpha, x, incx);
}

void BLASdscal64(QBX_context *ctx, int64_t n, double *x, int incx, double alpha) {
  if (n < 1 || incx < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  // The count decides here as well as the context: 3000000000 elements do not fit the providers'
  // int count and go to dscalOwn, whose count is 64-bit. Because of this test the casts below lose
  // nothing.
  int p = n < QB_BLAS_PROVIDER_MAX_COUNT ? blasProvider(ctx) : 0;
  if (p == 1)
    cblas_dscal(static_cast<int>(n), alpha, x, incx);
  else if (p == 2 && ctx->blasLib->dscal != nullptr)
    ctx->blasLib->dscal(static_cast<int>(n), alpha, x, incx);
  else
    dscalOwn(n, alpha, x, incx);
  blasProfileEnd(ctx, &clock);
}

void BLASdswap(QBX_context *ctx, int n, double *x, int incx, double *y, int incy) {
  if (n < 1) return;
  if (blasOpenBLASDirect(ctx)) return cblas_dswap(n, x, incx, y, incy);
  return dispatch<cblas_dswap, &BLAS_library::dswap, dswapOwn>(ctx, n, x, incx, y, incy);
}

// Runs this loop whatever the provider and returns a zero-based index. The strict comparison keeps
// the first of equal magnitudes: -3, 5, -5 gives 1. A later NaN is passed over, while a NaN in
// x[0] stays best, as no comparison with it holds. The result 0 also stands for an empty vector or
// a stride below 1.
int BLASidamax(QBX_context *ctx, int n, const double *x, int incx) {
  if (n < 2 || incx < 1) return 0;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int k = 0;
  double best = fabs(x[0]);
  int64_t pos = incx;
  for (int i = 1; i < n; ++i, pos += incx) {
    double a = fabs(x[pos]);
    if (best < a) {
      k = i;
      best = a;
    }
  }
  blasProfileEnd(ctx, &clock);
  return k;
}

double maxAbsValue(QBX_context *ctx, int n, const double *x, int stride) {
  if (n < 1) return 0.0;
  int k = BLASidamax(ctx, n, x, stride);
  // For a stride below 1 BLASidamax returned 0, so this gives the magnitude of x[0] alone. The
  // index is widened because the product can exceed an int.
  return fabs(x[static_cast<int64_t>(k) * (stride < 1 ? 0 : stride)]);
}
