// The BLAS layer: every dense vector and matrix operation of the solver goes through these
// routines. Each takes the context first and otherwise the arguments of the BLAS routine of the
// same name. Per call the provider is chosen from the context:
//   blasoption 0  our own loops (reference algorithms, unrolled for unit strides)
//   blasoption 1  the linked OpenBLAS through CBLAS (32-bit integers)
//   blasoption 2  the library named by blasoptionlib, loaded at the start of a solve; a routine
//                 the library lacks runs our own loops
// While blasLibReady is 0 (before the first solve, or after the provider options changed)
// every routine runs our own loops. Counts that do not fit in 32 bits always run our loops.
//
// Every routine first applies the reference quick return; a call that passes it is counted in
// blasCallCount and timed in wall-clock timer slot 8 when debug is 1.
//
// Level-2/3 routines take their option codes as small integers (below) and every other scalar
// by address, as the reference routines do; the codes reach the providers as CBLAS values.
#pragma once

#include <cblas.h>
#include <stdint.h>

#include "context/context.h"

// Option codes of the matrix routines.
constexpr int BLAS_NOTRANS = 1;
constexpr int BLAS_TRANS = 2;
constexpr int BLAS_CONJTRANS = 3;  // taken as BLAS_TRANS where accepted
constexpr int BLAS_UPPER = 1;
constexpr int BLAS_LOWER = 2;
constexpr int BLAS_UNIT = 1;
constexpr int BLAS_NONUNIT = 2;
constexpr int BLAS_LEFT = 1;
constexpr int BLAS_RIGHT = 2;

// The routines of a BLAS library loaded at run time: CBLAS argument lists with 32-bit
// integers; layout and option codes are the CBLAS enumeration values.
typedef double (*BLASlib_dasum)(int n, const double *x, int incx);
typedef void (*BLASlib_daxpy)(int n, double alpha, const double *x, int incx, double *y, int incy);
typedef void (*BLASlib_dcopy)(int n, const double *x, int incx, double *y, int incy);
typedef double (*BLASlib_ddot)(int n, const double *x, int incx, const double *y, int incy);
typedef double (*BLASlib_dnrm2)(int n, const double *x, int incx);
typedef void (*BLASlib_dscal)(int n, double alpha, double *x, int incx);
typedef void (*BLASlib_dswap)(int n, double *x, int incx, double *y, int incy);
typedef int (*BLASlib_idamax)(int n, const double *x, int incx);
typedef void (*BLASlib_dgemv)(int layout, int trans, int m, int n, double alpha, const double *A,
                              int lda, const double *x, int incx, double beta, double *y, int incy);
typedef void (*BLASlib_dtpsv)(int layout, int uplo, int trans, int diag, int n, const double *AP,
                              double *x, int incx);
typedef void (*BLASlib_dtrmv)(int layout, int uplo, int trans, int diag, int n, const double *A,
                              int lda, double *x, int incx);
typedef void (*BLASlib_dger)(int layout, int m, int n, double alpha, const double *x, int incx,
                             const double *y, int incy, double *A, int lda);
typedef void (*BLASlib_dspmv)(int layout, int uplo, int n, double alpha, const double *AP,
                              const double *x, int incx, double beta, double *y, int incy);
typedef void (*BLASlib_dsbmv)(int layout, int uplo, int n, int k, double alpha, const double *A,
                              int lda, const double *x, int incx, double beta, double *y, int incy);
typedef void (*BLASlib_dgemm)(int layout, int transa, int transb, int m, int n, int k, double alpha,
                              const double *A, int lda, const double *B, int ldb, double beta,
                              double *C, int ldc);
typedef void (*BLASlib_dtrmm)(int layout, int side, int uplo, int transa, int diag, int m, int n,
                              double alpha, const double *A, int lda, double *B, int ldb);
typedef void (*BLASlib_dtrsm)(int layout, int side, int uplo, int transa, int diag, int m, int n,
                              double alpha, const double *A, int lda, double *B, int ldb);
typedef void (*BLASlib_dsyrk)(int layout, int uplo, int trans, int n, int k, double alpha,
                              const double *A, int lda, double beta, double *C, int ldc);

#define QB_BLAS_LIBRARY_SLOTS 18

// One per context (field blasLib): the open library and its routines, in slot order; a slot is
// null where the library lacks the routine.
struct BLAS_library {
  void *handle;
  BLASlib_dasum dasum;
  BLASlib_daxpy daxpy;
  BLASlib_dcopy dcopy;
  BLASlib_ddot ddot;
  BLASlib_dnrm2 dnrm2;
  BLASlib_dscal dscal;
  BLASlib_dswap dswap;
  BLASlib_idamax idamax;  // looked up, never called
  BLASlib_dgemv dgemv;
  BLASlib_dtpsv dtpsv;
  BLASlib_dtrmv dtrmv;
  BLASlib_dger dger;
  BLASlib_dspmv dspmv;
  BLASlib_dsbmv dsbmv;
  BLASlib_dgemm dgemm;
  BLASlib_dtrmm dtrmm;
  BLASlib_dtrsm dtrsm;
  BLASlib_dsyrk dsyrk;
};

// Longest library name accepted (the name buffer holds this many characters plus the end).
#define QB_BLAS_LIBNAME_MAX 999

// ---- Provider set-up (start of a solve) and release -----------------------------------------

// Runs once per option change: releases an earlier table, then for blasoption 2 opens the
// library named by blasoptionlib (RTLD_NOW | RTLD_LOCAL) and fills a new table. Failures print
// WARNING lines and fall back to blasoption 0; only running out of memory jumps.
void BLASloadLibrary(QBX_context *ctx, int32_t *blasoption, const char *blasoptionlib,
                     int32_t *blasLibReady, BLAS_library **blasLib);
// Looks the 18 QB_ symbols up in table->handle; 1 when all but idamax were found, else 0.
int BLASloadSymbols(QBX_context *ctx, const char *libName, BLAS_library *table);
// Closes the library and frees the table; *blasLib becomes null.
void BLASfreeLibrary(BLAS_library **blasLib);

// ---- Level 1 ------------------------------------------------------------------------------

double BLASdasum(QBX_context *ctx, int n, const double *x, int incx);
void BLASdaxpy(QBX_context *ctx, int n, const double *x, int incx, double *y, int incy, double alpha);
void BLASdcopy(QBX_context *ctx, int n, const double *x, int incx, double *y, int incy);
double BLASddot(QBX_context *ctx, int n, const double *x, int incx, const double *y, int incy);  // inline below
double BLASdnrm2(QBX_context *ctx, int n, const double *x, int incx);
void BLASdscal(QBX_context *ctx, int n, double *x, int incx, double alpha);
void BLASdscal64(QBX_context *ctx, int64_t n, double *x, int incx, double alpha);
void BLASdswap(QBX_context *ctx, int n, double *x, int incx, double *y, int incy);
// 0-based index of the first element of largest absolute value; always our own loop.
int BLASidamax(QBX_context *ctx, int n, const double *x, int incx);
// |x[k*stride]| where k = BLASidamax of the n entries x[0], x[stride], ...: the largest
// absolute value (0 for n < 1).
double maxAbsValue(QBX_context *ctx, int n, const double *x, int stride);

// ---- Profiled copies and fills ------------------------------------------------------------

void BLASicopy(QBX_context *ctx, int n, const int32_t *x, int incx, int32_t *y, int incy);
void BLASicopy64(QBX_context *ctx, int64_t n, const int32_t *x, int incx, int32_t *y, int incy);
void BLASlcopy(QBX_context *ctx, int64_t n, const int64_t *x, int incx, int64_t *y, int incy);
void BLASlcopy2(QBX_context *ctx, int64_t n, const int64_t *x, int incx, int64_t *y, int incy);
void BLASdcopy64(QBX_context *ctx, int64_t n, const double *x, int incx, double *y, int incy);
void BLASdfill(QBX_context *ctx, int n, double *x, int incx, double value);
void BLASdfill64(QBX_context *ctx, int64_t n, double *x, int incx, double value);
void BLASifill(QBX_context *ctx, int n, int32_t value, int32_t *x, int incx);
void BLASlfill(QBX_context *ctx, int64_t n, int64_t value, int64_t *x, int incx);
// Clear n elements; the value and increment are not used (callers pass 0 and 1).
void BLASizero(QBX_context *ctx, int n, int32_t value, int32_t *x, int incx);
void BLASlzero(QBX_context *ctx, int64_t n, int64_t value, int64_t *x, int incx);
// y <- alpha*x with one increment for both vectors; our own loop only.
void BLASdscalCopy(QBX_context *ctx, int n, const double *x, int inc, double *y, double alpha);

// ---- Level 2 ------------------------------------------------------------------------------

void BLASdgemv(QBX_context *ctx, int trans, const int *m, const int *n, const double *alpha,
               const double *A, const int *lda, const double *x, const int *incx,
               const double *beta, double *y, const int *incy);  // inline below
// Row-major A (element (i,j) at i*lda + j); mCheck is only read by our own parameter check.
void BLASdgemvRowMajor(QBX_context *ctx, int trans, int m, int n, const double *A, int mCheck,
                       int lda, const double *x, int incx, double *y, int incy, double alpha,
                       double beta);
void BLASdtpsv(QBX_context *ctx, int uplo, int trans, int diag, const int *n, const double *AP,
               double *x, const int *incx);
void BLASdtrmv(QBX_context *ctx, int uplo, int trans, int diag, const int *n, const double *A,
               const int *lda, double *x, const int *incx);
void BLASdger(QBX_context *ctx, const int *m, const int *n, const double *alpha, const double *x,
              const int *incx, const double *y, const int *incy, double *A, const int *lda);
void BLASdspmv(QBX_context *ctx, int uplo, const int *n, const double *alpha, const double *AP,
               const double *x, const int *incx, const double *beta, double *y, const int *incy);
void BLASdsbmv(QBX_context *ctx, int uplo, const int *n, const int *k, const double *alpha,
               const double *A, const int *lda, const double *x, const int *incx,
               const double *beta, double *y, const int *incy);

// ---- Level 3 ------------------------------------------------------------------------------

void BLASdgemm(QBX_context *ctx, int transa, int transb, const int *m, const int *n, const int *k,
               const double *alpha, const double *A, const int *lda, const double *B,
               const int *ldb, const double *beta, double *C, const int *ldc);  // inline below
void BLASdtrmm(QBX_context *ctx, int side, int uplo, int transa, int diag, const int *m,
               const int *n, const double *alpha, const double *A, const int *lda, double *B,
               const int *ldb);
void BLASdtrsm(QBX_context *ctx, int side, int uplo, int transa, int diag, const int *m,
               const int *n, const double *alpha, const double *A, const int *lda, double *B,
               const int *ldb);
void BLASdsyrk(QBX_context *ctx, int uplo, int trans, const int *n, const int *k,
               const double *alpha, const double *A, const int *lda, const double *beta,
               double *C, const int *ldc);

// ---- Inline entries -------------------------------------------------------------------------
// The most frequent small calls (dot products, and the products of the factorizations' small
// fronts) go straight to OpenBLAS when it is the provider and nothing is profiled: a few loads
// and compares at the call site, so that the layer costs no more than OpenBLAS itself even at
// order 8. Everything else goes to the full routines (the ...Dispatch forms), which make the
// quick returns, checks, provider choice and profiling described above.

// Sizes below which OpenBLAS runs gemv/ger (m*n) and gemm (m*n*k) on one thread by itself.
constexpr int64_t QB_BLAS_ONE_THREAD_GEMV_FROM = 9216;
constexpr int64_t QB_BLAS_ONE_THREAD_GEMM_FROM = 262144;

inline bool blasInlineOpenBLAS(const QBX_context *ctx) {
  return ctx->blasoption == 1 && ctx->blasLibReady != 0 && __builtin_expect(ctx->debug != 1, 1);
}

double BLASddotDispatch(QBX_context *ctx, int n, const double *x, int incx, const double *y, int incy);
void BLASdgemvDispatch(QBX_context *ctx, int trans, const int *m, const int *n, const double *alpha,
                       const double *A, const int *lda, const double *x, const int *incx,
                       const double *beta, double *y, const int *incy);
void BLASdgemmDispatch(QBX_context *ctx, int transa, int transb, const int *m, const int *n, const int *k,
                       const double *alpha, const double *A, const int *lda, const double *B,
                       const int *ldb, const double *beta, double *C, const int *ldc);

inline double BLASddot(QBX_context *ctx, int n, const double *x, int incx, const double *y, int incy) {
  if (blasInlineOpenBLAS(ctx)) return cblas_ddot(n, x, incx, y, incy);  // 0 for n < 1, as ours
  return BLASddotDispatch(ctx, n, x, incx, y, incy);
}

inline void BLASdgemv(QBX_context *ctx, int trans, const int *m, const int *n, const double *alpha,
                      const double *A, const int *lda, const double *x, const int *incx,
                      const double *beta, double *y, const int *incy) {
  if (blasInlineOpenBLAS(ctx) && static_cast<unsigned>(trans - 1) <= 1u &&
      static_cast<int64_t>(*m) * *n < QB_BLAS_ONE_THREAD_GEMV_FROM) {
    cblas_dgemv(CblasColMajor, trans == 1 ? CblasNoTrans : CblasTrans, *m, *n, *alpha, A, *lda, x, *incx, *beta,
                y, *incy);
    return;
  }
  BLASdgemvDispatch(ctx, trans, m, n, alpha, A, lda, x, incx, beta, y, incy);
}

inline void BLASdgemm(QBX_context *ctx, int transa, int transb, const int *m, const int *n, const int *k,
                      const double *alpha, const double *A, const int *lda, const double *B,
                      const int *ldb, const double *beta, double *C, const int *ldc) {
  if (blasInlineOpenBLAS(ctx) && static_cast<unsigned>(transa - 1) <= 1u && static_cast<unsigned>(transb - 1) <= 1u &&
      static_cast<int64_t>(*m) * *n * *k <= QB_BLAS_ONE_THREAD_GEMM_FROM) {
    cblas_dgemm(CblasColMajor, transa == 1 ? CblasNoTrans : CblasTrans, transb == 1 ? CblasNoTrans : CblasTrans, *m,
                *n, *k, *alpha, A, *lda, B, *ldb, *beta, C, *ldc);
    return;
  }
  BLASdgemmDispatch(ctx, transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}
