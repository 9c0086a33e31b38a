// Dense operations of the MA57 form, on the solver's BLAS layer (context first, transposition
// codes 1 none / 2 transpose, 32-bit sizes). Counts beyond 32 bits are split into pieces.
#pragma once

#include <stdint.h>

#include "linalg/blas.h"

namespace ma57blas {

inline void dgemm(QBX_context *ctx, int transa, int transb, int32_t m, int32_t n, int32_t k, double alpha,
                  const double *a, int32_t lda, const double *b, int32_t ldb, double beta, double *c,
                  int32_t ldc) {
  BLASdgemm(ctx, transa, transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}

inline void dgemv(QBX_context *ctx, int trans, int32_t m, int32_t n, double alpha, const double *a,
                  int32_t lda, const double *x, int32_t incx, double beta, double *y, int32_t incy) {
  BLASdgemv(ctx, trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy);
}

// Packed lower triangle with unit diagonal, column-packed; one right-hand side.
inline void dtpsvLowerUnit(QBX_context *ctx, int trans, int32_t n, const double *ap, double *x) {
  int32_t one = 1;
  BLASdtpsv(ctx, BLAS_LOWER, trans, BLAS_UNIT, &n, ap, x, &one);
}

// Clears n doubles; the fill takes a 32-bit count, so very large fronts are cleared in pieces.
inline void dfillZero(QBX_context *ctx, int64_t n, double *x) {
  const int64_t piece = 1 << 30;
  while (n > 0) {
    int32_t c = static_cast<int32_t>(n < piece ? n : piece);
    BLASdfill(ctx, c, x, 1, 0.0);
    x += c;
    n -= c;
  }
}

}  // namespace ma57blas
