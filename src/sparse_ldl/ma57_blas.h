// Dense products of the MA57 form. They go through the solver's BLAS layer conventions:
// context first, transposition codes 1 (none) and 2 (transpose), 32-bit sizes by address.
#pragma once

#include <cblas.h>
#include <stdint.h>

struct QBX_context;

namespace ma57blas {

inline CBLAS_TRANSPOSE tr(int code) { return code == 2 ? CblasTrans : CblasNoTrans; }

inline void dgemm(QBX_context *, int transa, int transb, int32_t m, int32_t n, int32_t k, double alpha,
                  const double *a, int32_t lda, const double *b, int32_t ldb, double beta, double *c,
                  int32_t ldc) {
  if (m <= 0 || n <= 0) return;
  if ((alpha == 0.0 || k <= 0) && beta == 1.0) return;
  cblas_dgemm(CblasColMajor, tr(transa), tr(transb), m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

inline void dgemv(QBX_context *, int trans, int32_t m, int32_t n, double alpha, const double *a,
                  int32_t lda, const double *x, int32_t incx, double beta, double *y, int32_t incy) {
  if (m <= 0 || n <= 0) return;
  cblas_dgemv(CblasColMajor, tr(trans), m, n, alpha, a, lda, x, incx, beta, y, incy);
}

// Packed lower triangle, unit diagonal, column-packed.
inline void dtpsvLowerUnit(QBX_context *, int trans, int32_t n, const double *ap, double *x) {
  if (n <= 0) return;
  cblas_dtpsv(CblasColMajor, CblasLower, tr(trans), CblasUnit, n, ap, x, 1);
}

inline void dfillZero(QBX_context *, int64_t n, double *x) {
  for (int64_t i = 0; i < n; ++i) x[i] = 0.0;
}

}  // namespace ma57blas
