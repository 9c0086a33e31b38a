/* A host BLAS library for the tests of blasoption 2: CBLAS argument lists with 32-bit
 * integers, forwarding to OpenBLAS, each routine counting its calls. */
#include <cblas.h>

/* One more than the highest slot number used below. Each routine writes its slot as a literal
   index, so a routine added with slot 18 or above needs a larger value here, or its increment
   lands outside the array. Slot 7 is counted by none of the routines. */
#define NSLOTS 18
static int callCounts[NSLOTS];

/* Calls of each routine, by slot (0 dasum ... 17 dsyrk); -1 resets every counter. */
int testblas_calls(int slot) {
  /* The reset applies to any negative slot, not only -1. */
  if (slot < 0) {
    for (int i = 0; i < NSLOTS; ++i) callCounts[i] = 0;
    return 0;
  }
  /* A slot past the end reads as 0, the same answer as for a routine that was not called. */
  return slot < NSLOTS ? callCounts[slot] : 0;
}

#ifndef QB_TESTBLAS_NONE

/* Like the other wrappers, it counts before it forwards, so a call with n = 0 is counted too. */
double QB_dasum(int n, const double *x, int incx) {
  callCounts[0]++;
  return cblas_dasum(n, x, incx);
}
void QB_daxpy(int n, double alpha, const double *x, int incx, double *y, int incy) {
  callCounts[1]++;
  cblas_daxpy(n, alpha, x, incx, y, incy);
}
void QB_dcopy(int n, const double *x, int incx, double *y, int incy) {
  callCounts[2]++;
  cblas_dcopy(n, x, incx, y, incy);
}
#ifndef QB_TESTBLAS_NODDOT
/* A build with QB_TESTBLAS_NODDOT lacks just this symbol; slot 3 still exists and stays 0. */
double QB_ddot(int n, const double *x, int incx, const double *y, int incy) {
  callCounts[3]++;
  return cblas_ddot(n, x, incx, y, incy);
}
#endif
double QB_dnrm2(int n, const double *x, int incx) {
  callCounts[4]++;
  return cblas_dnrm2(n, x, incx);
}
void QB_dscal(int n, double alpha, double *x, int incx) {
  callCounts[5]++;
  cblas_dscal(n, alpha, x, incx);
}
void QB_dswap(int n, double *x, int incx, double *y, int incy) {
  callCounts[6]++;
  cblas_dswap(n, x, incx, y, incy);
}
/* Layout and transpose come in as plain integers and are cast unchecked, so callers must pass the
   CBLAS enum values themselves, for example 102 for column-major and 111 for no transpose. The
   same holds for the uplo, side and diag arguments further down. */
void QB_dgemv(int layout, int trans, int m, int n, double alpha, const double *A, int lda,
              const double *x, int incx, double beta, double *y, int incy) {
  callCounts[8]++;
  cblas_dgemv((enum CBLAS_ORDER)layout, (enum CBLAS_TRANSPOSE)trans, m, n, alpha, A, lda, x, incx,
              beta, y, incy);
}
/* AP is a packed triangle of n(n+1)/2 entries, hence no lda. The right-hand side in x is
   overwritten by the solution. */
void QB_dtpsv(int layout, int uplo, int trans, int diag, int n, const double *AP, double *x,
              int incx) {
  callCounts[9]++;
  cblas_dtpsv((enum CBLAS_ORDER)layout, (enum CBLAS_UPLO)uplo, (enum CBLAS_TRANSPOSE)trans,
              (enum CBLAS_DIAG)diag, n, AP, x, incx);
}
void QB_dtrmv(int layout, int uplo, int trans, int diag, int n, const double *A, int lda,
              double *x, int incx) {
  callCounts[10]++;
  cblas_dtrmv((enum CBLAS_ORDER)layout, (enum CBLAS_UPLO)uplo, (enum CBLAS_TRANSPOSE)trans,
              (enum CBLAS_DIAG)diag, n, A, lda, x, incx);
}
void QB_dger(int layout, int m, int n, double alpha, const double *x, int incx, const double *y,
             int incy, double *A, int lda) {
  callCounts[11]++;
  cblas_dger((enum CBLAS_ORDER)layout, m, n, alpha, x, incx, y, incy, A, lda);
}
void QB_dspmv(int layout, int uplo, int n, double alpha, const double *AP, const double *x,
              int incx, double beta, double *y, int incy) {
  callCounts[12]++;
  cblas_dspmv((enum CBLAS_ORDER)layout, (enum CBLAS_UPLO)uplo, n, alpha, AP, x, incx, beta, y,
              incy);
}
/* k is the number of off-diagonals in the stored band, so lda must be at least k + 1. */
void QB_dsbmv(int layout, int uplo, int n, int k, double alpha, const double *A, int lda,
              const double *x, int incx, double beta, double *y, int incy) {
  callCounts[13]++;
  cblas_dsbmv((enum CBLAS_ORDER)layout, (enum CBLAS_UPLO)uplo, n, k, alpha, A, lda, x, incx, beta,
              y, incy);
}
#ifndef QB_TESTBLAS_NOGEMM
/* QB_TESTBLAS_NOGEMM removes this routine and QB_dsyrk together, while QB_dtrmm and QB_dtrsm
   between them stay. */
void QB_dgemm(int layout, int transa, int transb, int m, int n, int k, double alpha,
              const double *A, int lda, const double *B, int ldb, double beta, double *C, int ldc) {
  callCounts[14]++;
  cblas_dgemm((enum CBLAS_ORDER)layout, (enum CBLAS_TRANSPOSE)transa, (enum CBLAS_TRANSPOSE)transb,
              m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}
#endif
void QB_dtrmm(int layout, int side, int uplo, int transa, int diag, int m, int n, double alpha,
              const double *A, int lda, double *B, int ldb) {
  callCounts[15]++;
  cblas_dtrmm((enum CBLAS_ORDER)layout, (enum CBLAS_SIDE)side, (enum CBLAS_UPLO)uplo,
              (enum CBLAS_TRANSPOSE)transa, (enum CBLAS_DIAG)diag, m, n, alpha, A, lda, B, ldb);
}
/* B holds the right-hand sides on entry and the solutions on return. */
void QB_dtrsm(int layout, int side, int uplo, int transa, int diag, int m, int n, double alpha,
              const double *A, int lda, double *B, int ldb) {
  callCounts[16]++;
  cblas_dtrsm((enum CBLAS_ORDER)layout, (enum CBLAS_SIDE)side, (enum CBLAS_UPLO)uplo,
              (enum CBLAS_TRANSPOSE)transa, (enum CBLAS_DIAG)diag, m, n, alpha, A, lda, B, ldb);
}
#ifndef QB_TESTBLAS_NOGEMM
void QB_dsyrk(int layout, int uplo, int trans, int n, int k, double alpha, const double *A,
              int lda, double beta, double *C, int ldc) {
  callCounts[17]++;
  cblas_dsyrk((enum CBLAS_ORDER)layout, (enum CBLAS_UPLO)uplo, (enum CBLAS_TRANSPOSE)trans, n, k,
              alpha, A, lda, beta, C, ldc);
}
#endif

#endif /* QB_TESTBLAS_NONE */
