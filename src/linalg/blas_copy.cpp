// Profiled copies and fills of int32, int64 and double vectors. Only the double copy with a
// 64-bit count has a provider form; the others always run their own code. Unit increments take
// the block copy / block clear of the C library.
#include <cblas.h>
#include <string.h>

#include "linalg/blas.h"
#include "linalg/blas_internal.h"

// A negative increment walks the vector backwards from its far end, as in the reference BLAS: n =
// 4 and inc = -2 start at 6 and visit 6, 4, 2, 0.
static inline int64_t startOf(int64_t n, int inc) { return inc < 0 ? (1 - n) * inc : 0; }

template <class T>
static void copyVector(int64_t n, const T *x, int incx, T *y, int incy) {
  // The block copy requires that x and y do not overlap. It also needs n to be positive, since a
  // negative count would turn into a huge size; the callers return early for n < 1.
  if (incx == 1 && incy == 1) {
    memcpy(y, x, static_cast<size_t>(n) * sizeof(T));
    return;
  }
  int64_t ix = startOf(n, incx), iy = startOf(n, incy);
  for (int64_t i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] = x[ix];
}

// Sets the elements at positions 0, inc, 2*inc, ... below n*inc (none for inc < 1).
template <class T>
static void fillVector(int64_t n, T *x, int inc, T value) {
  if (inc == 1) {
    // All-zero bytes represent 0 in the integer types and in IEEE doubles. A value of -0.0 also
    // compares equal here and is stored as +0.0.
    if (value == T(0)) {
      memset(x, 0, static_cast<size_t>(n) * sizeof(T));
      return;
    }
    // The remainder goes first so that the unrolled loop handles whole blocks of five: n = 12 sets
    // elements 0 and 1, then the blocks starting at 2 and 7.
    int64_t m = n % 5;
    for (int64_t i = 0; i < m; ++i) x[i] = value;
    for (int64_t i = m; i < n; i += 5) {
      x[i] = value;
      x[i + 1] = value;
      x[i + 2] = value;
      x[i + 3] = value;
      x[i + 4] = value;
    }
    return;
  }
  if (inc < 1) return;
  // With n = 3 and inc = 2 the end is 6, so positions 0, 2 and 4 are set. The product is formed in
  // 64 bits because n is.
  int64_t end = n * inc;
  for (int64_t i = 0; i < end; i += inc) x[i] = value;
}

// An empty call returns before the clock starts, so it leaves no trace in the profile; the other
// routines below keep the same order.
void BLASicopy(QBX_context *ctx, int n, const int32_t *x, int incx, int32_t *y, int incy) {
  if (n < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  copyVector<int32_t>(n, x, incx, y, incy);
  blasProfileEnd(ctx, &clock);
}

void BLASicopy64(QBX_context *ctx, int64_t n, const int32_t *x, int incx, int32_t *y, int incy) {
  if (n < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  copyVector<int32_t>(n, x, incx, y, incy);
  blasProfileEnd(ctx, &clock);
}

void BLASlcopy(QBX_context *ctx, int64_t n, const int64_t *x, int incx, int64_t *y, int incy) {
  if (n < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  copyVector<int64_t>(n, x, incx, y, incy);
  blasProfileEnd(ctx, &clock);
}

// Leaves the empty check and the profiling to BLASlcopy, so a call is measured once.
void BLASlcopy2(QBX_context *ctx, int64_t n, const int64_t *x, int incx, int64_t *y, int incy) {
  BLASlcopy(ctx, n, x, incx, y, incy);
}

void BLASdcopy64(QBX_context *ctx, int64_t n, const double *x, int incx, double *y, int incy) {
  if (n < 1) return;
  // The direct path returns before the profiling clock is touched.
  if (n < QB_BLAS_PROVIDER_MAX_COUNT && blasOpenBLASDirect(ctx))
    return cblas_dcopy(static_cast<int>(n), x, incx, y, incy);
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  // Counts at or above the limit get provider 0 and thus the 64-bit loop; the narrowing casts to
  // int are reached only below it.
  int p = n < QB_BLAS_PROVIDER_MAX_COUNT ? blasProvider(ctx) : 0;
  if (p == 1)
    cblas_dcopy(static_cast<int>(n), x, incx, y, incy);
  else if (p == 2 && ctx->blasLib->dcopy != nullptr)
    ctx->blasLib->dcopy(static_cast<int>(n), x, incx, y, incy);
  else
    copyVector<double>(n, x, incx, y, incy);
  blasProfileEnd(ctx, &clock);
}

// An increment below 1 leaves x unchanged, though the call still passes through the profiling.
void BLASdfill(QBX_context *ctx, int n, double *x, int incx, double value) {
  if (n < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  fillVector<double>(n, x, incx, value);
  blasProfileEnd(ctx, &clock);
}

void BLASdfill64(QBX_context *ctx, int64_t n, double *x, int incx, double value) {
  if (n < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  fillVector<double>(n, x, incx, value);
  blasProfileEnd(ctx, &clock);
}

// The value comes before the vector here and in BLASlfill, but last in the double fills.
void BLASifill(QBX_context *ctx, int n, int32_t value, int32_t *x, int incx) {
  if (n < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  fillVector<int32_t>(n, x, incx, value);
  blasProfileEnd(ctx, &clock);
}

void BLASlfill(QBX_context *ctx, int64_t n, int64_t value, int64_t *x, int incx) {
  if (n < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  fillVector<int64_t>(n, x, incx, value);
  blasProfileEnd(ctx, &clock);
}

// Clears n adjacent elements whatever incx says: n = 3 with incx = 2 clears x[0], x[1] and x[2],
// not every second element.
void BLASizero(QBX_context *ctx, int n, int32_t value, int32_t *x, int incx) {
  (void)value;
  (void)incx;
  if (n < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  memset(x, 0, static_cast<size_t>(n) * sizeof(int32_t));
  blasProfileEnd(ctx, &clock);
}

void BLASlzero(QBX_context *ctx, int64_t n, int64_t value, int64_t *x, int incx) {
  (void)value;
  (void)incx;
  if (n < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  memset(x, 0, static_cast<size_t>(n) * sizeof(int64_t));
  blasProfileEnd(ctx, &clock);
}

// Each y[i] depends only on x[i], so y may be x itself. An alpha of 0 is still multiplied through,
// so a NaN in x reaches y.
void BLASdscalCopy(QBX_context *ctx, int n, const double *x, int inc, double *y, double alpha) {
  if (n < 1 || inc < 1) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  if (inc == 1) {
    int m = n % 5;
    for (int i = 0; i < m; ++i) y[i] = alpha * x[i];
    for (int i = m; i < n; i += 5) {
      y[i] = alpha * x[i];
      y[i + 1] = alpha * x[i + 1];
      y[i + 2] = alpha * x[i + 2];
      y[i + 3] = alpha * x[i + 3];
      y[i + 4] = alpha * x[i + 4];
    }
  } else {
    // Widening before the multiplication matters: n = 50000 with inc = 50000 gives 2500000000,
    // beyond a 32-bit int.
    int64_t end = static_cast<int64_t>(n) * inc;
    for (int64_t i = 0; i < end; i += inc) y[i] = alpha * x[i];
  }
  blasProfileEnd(ctx, &clock);
}
