/*
 * Factors a column-major m by n matrix with LAPACK's column-pivoted QR, estimates its rank, and
 * solves systems and projections from the factors. allocQRFactor sizes the buffers, and
 * factorJacobianQR has to run before the solvers, which take its rank and pivots. After it, the
 * input array holds R in its upper triangle and the Householder reflectors below, while Q holds
 * the explicit orthogonal matrix. The least-squares solve applies the reflectors with tau, the
 * minimum-norm solve and the projection use Q, and the normal equations need R alone. The
 * triangular solves stay within the leading rank by rank block of R.
 */
#include "linalg/dense_qr.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "context/memory.h"
#include "context/messages.h"
#include "linalg/blas.h"

extern "C" {
void dgeqp3_(const int *m, const int *n, double *a, const int *lda, int *jpvt, double *tau,
             double *work, const int *lwork, int *info);
void dorgqr_(const int *m, const int *n, const int *k, double *a, const int *lda,
             const double *tau, double *work, const int *lwork, int *info);
// The two trailing lengths are the hidden arguments that the Fortran calling convention adds for
// the character parameters.
void dormqr_(const char *side, const char *trans, const int *m, const int *n, const int *k,
             const double *a, const int *lda, const double *tau, double *c, const int *ldc,
             double *work, const int *lwork, int *info, size_t sideLen, size_t transLen);
}

static inline int minOf(int a, int b) { return a < b ? a : b; }
static inline int maxOf(int a, int b) { return a > b ? a : b; }

void allocQRFactor(QBX_context *ctx, QR_factor *qr, int rows, int columns) {
  int N = maxOf(maxOf(rows, columns), 1);
  // LAPACK takes the workspace length as an int: a larger matrix cannot be factored here.
  const int64_t lwork = 66 * static_cast<int64_t>(N) + 64;
  // The narrowing to int relies on this check, which admits N up to 32537630. The length also
  // stays above 3 * N + 1, the least that dgeqp3 accepts.
  if (lwork > INT32_MAX) abortOutOfMemory(ctx);
  qr->lwork = static_cast<int>(lwork);
  allocIntArray(ctx, &qr->jpvt, static_cast<uint64_t>(N));
  allocIntArray(ctx, &qr->invperm, static_cast<uint64_t>(N));
  allocDoubleArray(ctx, &qr->work, static_cast<uint64_t>(qr->lwork));
  allocDoubleArray(ctx, &qr->tau, static_cast<uint64_t>(N));
  allocDoubleArray(ctx, &qr->R, static_cast<uint64_t>(maxOf(rows, 1)) * static_cast<uint64_t>(maxOf(columns, 1)));
  allocDoubleArray(ctx, &qr->Q, static_cast<uint64_t>(maxOf(rows, 1)) * static_cast<uint64_t>(maxOf(rows, 1)));
}

void freeQRFactor(QR_factor *qr) {
  freeIntArray(&qr->jpvt);
  freeIntArray(&qr->invperm);
  freeDoubleArray(&qr->work);
  freeDoubleArray(&qr->tau);
  freeDoubleArray(&qr->R);
  freeDoubleArray(&qr->Q);
  qr->lwork = 0;
  qr->rank = 0;
}

int factorJacobianQR(double rankTol, QBX_context *ctx, int m, int n, double *A, double *Q, int lda,
                     int *jpvt, int *invperm, double *tau, int *rank, double *work, int lwork) {
  int info = 0;
  BLASifill(ctx, n, 0, jpvt, 1);  // every column free to move
  // With no rows the leading dimension (the row count) is 0, which LAPACK refuses although
  // nothing is read: the empty matrix still gets its identity pivots and rank 0.
  const int ldaQR = m == 0 && lda < 1 ? 1 : lda;
  dgeqp3_(&m, &n, A, &ldaQR, jpvt, tau, work, &lwork, &info);
  if (info < 0) {
    // An argument error leaves A unfactored and the pivots unset: report it, and keep the
    // pivots a valid permutation so that nothing indexes with them out of range.
    if (ctx->debug == 1) printMessage(ctx, "*** QR Jacobian factor failed with status %d\n", info);
    for (int i = 0; i < n; ++i) {
      jpvt[i] = i + 1;
      invperm[i] = i;
    }
    *rank = 0;
    return info;
  }

  const int k = minOf(m, n);
  // Column pivoting orders the diagonal of R by falling magnitude, so counting can stop at the
  // first entry not above the tolerance: a diagonal of 5, 0.3, 1e-12 with rankTol 1e-8 gives rank
  // 2. The tolerance is absolute, not relative to the largest entry.
  int r = 0;
  while (r < k && fabs(A[r + static_cast<int64_t>(r) * lda]) > rankTol) ++r;
  *rank = r;
  if (ctx->debug == 1 && r < k)
    printMessage(ctx, "Jacobian matrix is rank deficient: numRows=%d, numCols=%d rank=%d, rankTol=%e\n",
                 m, n, r, rankTol);

  int orgInfo = 0;
  if (m > 0) {
    // Working on a copy keeps R and the reflectors in A. The k columns are copied as one
    // contiguous block, so lda must equal m; dorgqr then expands them to the full m by m matrix.
    BLASdcopy64(ctx, static_cast<int64_t>(m) * k, A, 1, Q, 1);
    dorgqr_(&m, &m, &k, Q, &lda, tau, work, &lwork, &orgInfo);
  }
  // Inverts the 1-based pivots into 0-based positions: jpvt[0] = 3 gives invperm[2] = 0.
  for (int i = 0; i < n; ++i) invperm[jpvt[i] - 1] = i;
  return orgInfo;
}

int solveLeastSquaresQR(QBX_context *ctx, int m, int n, int rank, const double *R, int lda,
                        const int *jpvt, const double *tau, double *work, int lwork,
                        const double *b, double *x) {
  const int len = maxOf(maxOf(m, n), 1);
  double *t = nullptr;
  allocDoubleArray(ctx, &t, static_cast<uint64_t>(len));
  BLASdcopy(ctx, m, b, 1, t, 1);

  int info = 0;
  const int one = 1, k = minOf(m, n), ldc = maxOf(m, 1);
  // Overwrites t with Qᵀb, applying the reflectors directly, so the explicit Q is not needed here.
  if (m > 0) dormqr_("L", "T", &m, &one, &k, R, &lda, tau, t, &ldc, work, &lwork, &info, 1, 1);
  if (info < 0) {
    if (ctx->debug == 1) printMessage(ctx, "QR LS solve failed with status %d\n", info);
    freeDoubleArray(&t);
    return info;
  }
  // R(1:rank, 1:rank) z = t(1:rank); the components beyond the rank are set to zero.
  const double alpha = 1.0;
  BLASdtrsm(ctx, BLAS_LEFT, BLAS_UPPER, BLAS_NOTRANS, BLAS_NONUNIT, &rank, &one, &alpha, R, &lda,
            t, &ldc);
  BLASdfill(ctx, n - rank, t + rank, 1, 0.0);
  // Undoes the column pivoting: with jpvt = (2, 1) and t = (5, 7), x becomes (7, 5).
  for (int i = 0; i < n; ++i) x[jpvt[i] - 1] = t[i];
  freeDoubleArray(&t);
  return 0;
}

int solveMinNormQR(QBX_context *ctx, int m, int n, int rank, const double *R, const double *Q,
                   int lda, const int *invperm, const double *b, double *x) {
  if (n == 0) {
    BLASdfill(ctx, m, x, 1, 0.0);
    return 0;
  }
  double *t = nullptr;
  allocDoubleArray(ctx, &t, static_cast<uint64_t>(maxOf(maxOf(m, n), 1)));
  // Solves Aᵀx = b for the factored A: since A P = Q R, the system becomes Rᵀ(Qᵀx) = Pᵀb, and this
  // loop forms Pᵀb. At full column rank, x has the least norm because it is built from the first
  // rank columns of Q.
  for (int i = 0; i < n; ++i) t[invperm[i]] = b[i];
  // R(1:rank, 1:rank)ᵀ z = t(1:rank); drop the rest.
  const double one = 1.0, zero = 0.0;
  const int nrhs = 1, ldt = maxOf(n, 1), inc = 1;
  BLASdtrsm(ctx, BLAS_LEFT, BLAS_UPPER, BLAS_TRANS, BLAS_NONUNIT, &rank, &nrhs, &one, R, &lda, t,
            &ldt);
  BLASdfill(ctx, n - rank, t + rank, 1, 0.0);
  // x = Q(:, 1:c) t(1:c); Q has m columns, and t is zero beyond rank <= min(m, n).
  const int cols = minOf(m, n);
  BLASdgemv(ctx, BLAS_NOTRANS, &m, &cols, &one, Q, &lda, t, &inc, &zero, x, &inc);
  freeDoubleArray(&t);
  return 0;
}

void projectNullSpaceQR(QBX_context *ctx, int m, int rank, const double *Q, int lda,
                        const double *v, double *out) {
  const int c = maxOf(0, m - rank);
  if (c == 0) {
    BLASdfill(ctx, m, out, 1, 0.0);
    return;
  }
  double *tmp = nullptr;
  allocDoubleArray(ctx, &tmp, static_cast<uint64_t>(m));
  // The last m - rank columns of Q span the complement of the factored range: for m = 5 and rank
  // 2, columns 2 to 4. v is not read after tmp is filled, so out may be the same array.
  const double *Z = Q + static_cast<int64_t>(rank) * lda;
  const double one = 1.0, zero = 0.0;
  const int inc = 1;
  BLASdgemv(ctx, BLAS_TRANS, &m, &c, &one, Z, &lda, v, &inc, &zero, tmp, &inc);   // Zᵀ v
  BLASdgemv(ctx, BLAS_NOTRANS, &m, &c, &one, Z, &lda, tmp, &inc, &zero, out, &inc);  // Z (Zᵀ v)
  freeDoubleArray(&tmp);
}

void solveNormalEquationsQR(QBX_context *ctx, int m, int n, int rank, const double *R, int lda,
                            const double *b, double *x) {
  const int len = maxOf(maxOf(m, n), 1);
  double *t = nullptr;
  allocDoubleArray(ctx, &t, static_cast<uint64_t>(len));
  BLASdcopy(ctx, n, b, 1, t, 1);
  const double one = 1.0;
  const int nrhs = 1;
  // Solves RᵀR x = b in two triangular steps; Q drops out because QᵀQ is the identity. No
  // permutation is applied, so b and x are in the pivoted column order.
  BLASdtrsm(ctx, BLAS_LEFT, BLAS_UPPER, BLAS_TRANS, BLAS_NONUNIT, &rank, &nrhs, &one, R, &lda, t,
            &len);
  BLASdfill(ctx, len - rank, t + rank, 1, 0.0);
  BLASdtrsm(ctx, BLAS_LEFT, BLAS_UPPER, BLAS_NOTRANS, BLAS_NONUNIT, &rank, &nrhs, &one, R, &lda, t,
            &len);
  BLASdcopy(ctx, rank, t, 1, x, 1);
  BLASdfill(ctx, n - rank, x + rank, 1, 0.0);
  freeDoubleArray(&t);
}
