// Level-2 routines of the BLAS layer: general, triangular, packed symmetric and band symmetric
// matrix-vector products, the packed triangular solve and the rank-1 update. Our own code
// checks the parameters as the reference routines do and reports a bad one with a WARNING line,
// leaving its outputs unchanged; the providers get the arguments as they are.
#include <cblas.h>

#include "context/messages.h"
#include "linalg/blas.h"
#include "linalg/blas_internal.h"

// Index of logical element 0: n = 3 and inc = -1 give 2, so the walk is 2, 1, 0. The loops below
// add inc from there for either sign.
static inline int64_t startOf(int64_t n, int inc) { return inc < 0 ? (1 - n) * inc : 0; }
static inline int maxOf(int a, int b) { return a > b ? a : b; }

// info is the position, counted from 1, of the bad argument in the reference routine's argument
// list: for dgemv 6 is lda, 8 incx and 11 incy.
void blasReportBadParameter(QBX_context *ctx, const char *routine, int info) {
  printMessage(ctx, "WARNING:  Bad parameter for %s: %d\n", routine, info);
}

// y <- beta*y over len elements (beta 0 clears, beta 1 leaves y alone).
static void scaleVector(int len, double beta, double *y, int incy) {
  if (beta == 1.0) return;
  int64_t iy = startOf(len, incy);
  // Zeros are stored, not multiplied in, so a NaN or an unset value in y does not survive beta 0.
  if (beta == 0.0) {
    for (int i = 0; i < len; ++i, iy += incy) y[iy] = 0.0;
  } else {
    for (int i = 0; i < len; ++i, iy += incy) y[iy] *= beta;
  }
}

// y <- alpha*op(A)*x + beta*y, A m x n column-major.
static void gemvOwn(bool trans, int m, int n, double alpha, const double *A, int64_t lda,
                    const double *x, int incx, double beta, double *y, int incy) {
  int lenx = trans ? m : n, leny = trans ? n : m;
  int64_t kx = startOf(lenx, incx), ky = startOf(leny, incy);
  // y is scaled before the alpha test because alpha 0 must still leave beta*y. From here on both
  // branches only add to y.
  scaleVector(leny, beta, y, incy);
  if (alpha == 0.0) return;
  // Both branches walk A down its columns, in storage order: the plain product adds multiples of
  // columns, the transposed one takes a dot product per column. With a 2 x 2 A stored as 1, 2, 3,
  // 4 and x = (1, 1), alpha 1, beta 0, the first gives (4, 6), the second (3, 7).
  if (!trans) {
    int64_t jx = kx;
    for (int j = 0; j < n; ++j, jx += incx) {
      double temp = alpha * x[jx];
      const double *col = A + j * lda;
      if (incy == 1) {
        for (int i = 0; i < m; ++i) y[i] += temp * col[i];
      } else {
        int64_t iy = ky;
        for (int i = 0; i < m; ++i, iy += incy) y[iy] += temp * col[i];
      }
    }
  } else {
    int64_t jy = ky;
    for (int j = 0; j < n; ++j, jy += incy) {
      double temp = 0.0;
      const double *col = A + j * lda;
      if (incx == 1) {
        for (int i = 0; i < m; ++i) temp += col[i] * x[i];
      } else {
        int64_t ix = kx;
        for (int i = 0; i < m; ++i, ix += incx) temp += col[i] * x[ix];
      }
      y[jy] += alpha * temp;
    }
  }
}

void BLASdgemvDispatch(QBX_context *ctx, int trans, const int *m, const int *n, const double *alpha,
                       const double *A, const int *lda, const double *x, const int *incx,
                       const double *beta, double *y, const int *incy) {
  const int M = *m, N = *n;
  const double al = *alpha, be = *beta;
  // An empty matrix returns before the parameter checks, so a bad lda goes unreported then, and
  // the call is not counted. Negative sizes pass on, and our own branch reports them.
  if (M == 0 || N == 0 || (al == 0.0 && be == 1.0)) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int p = blasProvider(ctx);
  // trans 3 maps to -1 and so reaches gemvOwn under any provider, where the test trans != 1 treats
  // it like 2.
  int ct = cblasTrans(trans);
  if (p == 1 && ct > 0) {
    // The pin needs its restore, or the calling thread's later parallel regions would stay at one
    // thread. 1000 x 1000 = 1000000 elements lies under the upper bound 1048576; 1100 x 1100 =
    // 1210000 lies above it, and nothing is pinned.
    int pinned = blasThreadsPinOne(blasOneThreadGemv(M, N));
    cblas_dgemv(CblasColMajor, static_cast<CBLAS_TRANSPOSE>(ct), M, N, al, A, *lda, x, *incx, be,
                y, *incy);
    blasThreadsRestore(pinned);
  } else if (p == 2 && ct > 0 && ctx->blasLib->dgemv != nullptr) {
    ctx->blasLib->dgemv(QB_CBLAS_COL_MAJOR, ct, M, N, al, A, *lda, x, *incx, be, y, *incy);
  } else {
    int info = 0;
    // The first failed check wins, in argument order. gemvOwn relies on them: lda >= max(1, M)
    // keeps the columns from overlapping.
    if (trans < 1 || trans > 3) info = 1;
    else if (M < 0) info = 2;
    else if (N < 0) info = 3;
    else if (*lda < maxOf(1, M)) info = 6;
    else if (*incx == 0) info = 8;
    else if (*incy == 0) info = 11;
    if (info != 0)
      blasReportBadParameter(ctx, "dgemv", info);
    else
      gemvOwn(trans != 1, M, N, al, A, *lda, x, *incx, be, y, *incy);
  }
  blasProfileEnd(ctx, &clock);
}

// mCheck is read only by the parameter check; the matrix is walked with lda. trans 3 is reported
// as bad here, unlike in BLASdgemvDispatch. In our own branch, rows (1, 2, 3) and (4, 5, 6) with
// lda 3 are the two columns of a 3 x 2 column-major matrix, so trans 1 becomes a dot product of
// each row with x.
void BLASdgemvRowMajor(QBX_context *ctx, int trans, int m, int n, const double *A, int mCheck,
                       int lda, const double *x, int incx, double *y, int incy, double alpha,
                       double beta) {
  if (m == 0 || n == 0 || (alpha == 0.0 && beta == 1.0)) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int p = blasProvider(ctx);
  int ct = cblasTrans(trans);
  if (p == 1 && ct > 0) {
    int pinned = blasThreadsPinOne(blasOneThreadGemv(m, n));
    cblas_dgemv(CblasRowMajor, static_cast<CBLAS_TRANSPOSE>(ct), m, n, alpha, A, lda, x, incx,
                beta, y, incy);
    blasThreadsRestore(pinned);
  } else if (p == 2 && ct > 0 && ctx->blasLib->dgemv != nullptr) {
    ctx->blasLib->dgemv(QB_CBLAS_ROW_MAJOR, ct, m, n, alpha, A, lda, x, incx, beta, y, incy);
  } else {
    int info = 0;
    if (trans < 1 || trans > 2) info = 1;
    else if (m < 0) info = 2;
    else if (n < 0) info = 3;
    else if (mCheck < maxOf(1, m)) info = 6;
    else if (incx == 0) info = 8;
    else if (incy == 0) info = 11;
    if (info != 0) {
      blasReportBadParameter(ctx, "dgemv", info);
    } else {
      // A row-major m x n matrix is the column-major n x m matrix Aᵀ with the same lda.
      gemvOwn(trans == 1, n, m, alpha, A, lda, x, incx, beta, y, incy);
    }
  }
  blasProfileEnd(ctx, &clock);
}

// ---- packed triangular solve -----------------------------------------------------------------

// Position of element (i, j) of a packed triangle of order n.
static inline int64_t packedUpper(int64_t i, int64_t j) { return i + j * (j + 1) / 2; }
// Valid for i >= j, as packedUpper is for i <= j. Columns 0 to j-1 hold n, n-1, ... elements,
// together j*(2n-j+1)/2; that product is always even, so the division is exact. For n = 4, element
// (2, 1) is at 1 + 1*8/2 = 5, after the four elements of column 0 and the diagonal of column 1.
static inline int64_t packedLower(int64_t i, int64_t j, int64_t n) {
  return (i - j) + j * (2 * n - j + 1) / 2;
}

static void tpsvOwn(bool upper, bool trans, bool nonunit, int n, const double *AP, double *x,
                    int incx) {
  // Solves op(A)*x = b in place: x enters as b. The direction of j in each case makes the unknowns
  // an equation needs final before they are used. A zero diagonal element is not tested for; the
  // division then yields an infinity or NaN.
  int64_t kx = startOf(n, incx);
  auto X = [&](int64_t i) -> double & { return x[kx + i * incx]; };
  auto A = [&](int64_t i, int64_t j) { return upper ? AP[packedUpper(i, j)] : AP[packedLower(i, j, n)]; };
  if (!trans) {
    if (upper) {
      // Back substitution: X(j) is final once divided, then its column is taken out of the rows
      // above. For A with rows (2, 1), (0, 4) and b = (4, 8): X(1) = 8/4 = 2, X(0) = 4 - 2*1 = 2,
      // then 2/2 = 1.
      for (int j = n - 1; j >= 0; --j) {
        // A zero unknown changes no other row, so its column is skipped, along with the division.
        if (X(j) != 0.0) {
          if (nonunit) X(j) /= A(j, j);
          double temp = X(j);
          for (int i = j - 1; i >= 0; --i) X(i) -= temp * A(i, j);
        }
      }
    } else {
      for (int j = 0; j < n; ++j) {
        if (X(j) != 0.0) {
          if (nonunit) X(j) /= A(j, j);
          double temp = X(j);
          for (int i = j + 1; i < n; ++i) X(i) -= temp * A(i, j);
        }
      }
    }
  } else {
    if (upper) {
      // The transpose of an upper triangle is lower, so this solve runs forwards; row j of the
      // transpose is the stored column j, and the X(i) it reads, i < j, are already final.
      for (int j = 0; j < n; ++j) {
        double temp = X(j);
        for (int i = 0; i < j; ++i) temp -= A(i, j) * X(i);
        if (nonunit) temp /= A(j, j);
        X(j) = temp;
      }
    } else {
      for (int j = n - 1; j >= 0; --j) {
        double temp = X(j);
        for (int i = n - 1; i > j; --i) temp -= A(i, j) * X(i);
        if (nonunit) temp /= A(j, j);
        X(j) = temp;
      }
    }
  }
}

// The triangular solve and product share their dispatch: OpenBLAS, the loaded library's entry
// (member lib), or our own loop after the parameter check. The callables take the mapped codes
// (viaCblas, viaLibrary) or the flags (own); restCheck gives the info of the checks that follow
// the common four (0 when they pass).
template <class Entry, class Cblas, class Library, class Rest, class Own>
static void triangular2(QBX_context *ctx, const char *name, Entry BLAS_library::*lib, int uplo, int trans,
                        int diag, int N, Cblas viaCblas, Library viaLibrary, Rest restCheck, Own own) {
  if (N == 0) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int p = blasProvider(ctx);
  int cu = cblasUplo(uplo), ct = cblasTrans(trans), cd = cblasDiag(diag);
  // All three codes must map; one unmapped code, such as trans 3, sends the whole call to our own
  // loop.
  bool mapped = cu > 0 && ct > 0 && cd > 0;
  if (p == 1 && mapped) {
    int pinned = blasThreadsPinOne(blasOneThreadSquare(N));
    viaCblas(static_cast<CBLAS_UPLO>(cu), static_cast<CBLAS_TRANSPOSE>(ct), static_cast<CBLAS_DIAG>(cd));
    blasThreadsRestore(pinned);
  } else if (p == 2 && mapped && ctx->blasLib->*lib != nullptr) {
    viaLibrary(ctx->blasLib->*lib, cu, ct, cd);
  } else {
    int info = 0;
    // restCheck runs only after the common four pass, so it can take N as not negative. For our
    // own loop trans 2 and 3 both become the transposed flag.
    if (uplo < 1 || uplo > 2) info = 1;
    else if (trans < 1 || trans > 3) info = 2;
    else if (diag < 1 || diag > 2) info = 3;
    else if (N < 0) info = 4;
    else info = restCheck();
    if (info != 0)
      blasReportBadParameter(ctx, name, info);
    else
      own(uplo == 1, trans != 1, diag == 2);
  }
  blasProfileEnd(ctx, &clock);
}

void BLASdtpsv(QBX_context *ctx, int uplo, int trans, int diag, const int *n, const double *AP,
               double *x, const int *incx) {
  const int N = *n;
  triangular2(
      ctx, "dtpsv", &BLAS_library::dtpsv, uplo, trans, diag, N,
      [&](CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d) { cblas_dtpsv(CblasColMajor, u, t, d, N, AP, x, *incx); },
      [&](BLASlib_dtpsv entry, int u, int t, int d) { entry(QB_CBLAS_COL_MAJOR, u, t, d, N, AP, x, *incx); },
      [&] { return *incx == 0 ? 7 : 0; },
      [&](bool upper, bool tr, bool nonunit) { tpsvOwn(upper, tr, nonunit, N, AP, x, *incx); });
}

// ---- triangular product ----------------------------------------------------------------------

static void trmvOwn(bool upper, bool trans, bool nonunit, int n, const double *Am, int64_t lda,
                    double *x, int incx) {
  // Overwrites x with op(A)*x, so j must run in the direction that uses each X value before
  // replacing it: the opposite direction to tpsvOwn in each of the four cases.
  int64_t kx = startOf(n, incx);
  auto X = [&](int64_t i) -> double & { return x[kx + i * incx]; };
  auto A = [&](int64_t i, int64_t j) { return Am[i + j * lda]; };
  if (!trans) {
    if (upper) {
      // temp is the original X(j), since earlier columns changed nothing below their own diagonal.
      // For rows (2, 1), (0, 4) and x = (1, 2): X(0) = 2; then X(0) += 2*1 gives 4 and X(1) = 8,
      // which undoes the solve traced in tpsvOwn.
      for (int j = 0; j < n; ++j) {
        if (X(j) != 0.0) {
          double temp = X(j);
          for (int i = 0; i < j; ++i) X(i) += temp * A(i, j);
          if (nonunit) X(j) *= A(j, j);
        }
      }
    } else {
      for (int j = n - 1; j >= 0; --j) {
        if (X(j) != 0.0) {
          double temp = X(j);
          for (int i = n - 1; i > j; --i) X(i) += temp * A(i, j);
          if (nonunit) X(j) *= A(j, j);
        }
      }
    }
  } else {
    if (upper) {
      // Entry j of the result needs the original X(0) to X(j), so the last entry is replaced
      // first. The lower case needs X(j) to X(n-1) and starts at the first.
      for (int j = n - 1; j >= 0; --j) {
        double temp = X(j);
        if (nonunit) temp *= A(j, j);
        for (int i = j - 1; i >= 0; --i) temp += A(i, j) * X(i);
        X(j) = temp;
      }
    } else {
      for (int j = 0; j < n; ++j) {
        double temp = X(j);
        if (nonunit) temp *= A(j, j);
        for (int i = j + 1; i < n; ++i) temp += A(i, j) * X(i);
        X(j) = temp;
      }
    }
  }
}

void BLASdtrmv(QBX_context *ctx, int uplo, int trans, int diag, const int *n, const double *A,
               const int *lda, double *x, const int *incx) {
  const int N = *n;
  triangular2(
      ctx, "dtrmv", &BLAS_library::dtrmv, uplo, trans, diag, N,
      [&](CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d) {
        cblas_dtrmv(CblasColMajor, u, t, d, N, A, *lda, x, *incx);
      },
      [&](BLASlib_dtrmv entry, int u, int t, int d) { entry(QB_CBLAS_COL_MAJOR, u, t, d, N, A, *lda, x, *incx); },
      [&] { return *lda < maxOf(1, N) ? 6 : *incx == 0 ? 8 : 0; },
      [&](bool upper, bool tr, bool nonunit) { trmvOwn(upper, tr, nonunit, N, A, *lda, x, *incx); });
}

// ---- rank-1 update ---------------------------------------------------------------------------

void BLASdger(QBX_context *ctx, const int *m, const int *n, const double *alpha, const double *x,
              const int *incx, const double *y, const int *incy, double *A, const int *lda) {
  const int M = *m, N = *n;
  const double al = *alpha;
  if (M == 0 || N == 0 || al == 0.0) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int p = blasProvider(ctx);
  if (p == 1) {
    int pinned = blasThreadsPinOne(blasOneThreadGemv(M, N));
    cblas_dger(CblasColMajor, M, N, al, x, *incx, y, *incy, A, *lda);
    blasThreadsRestore(pinned);
  } else if (p == 2 && ctx->blasLib->dger != nullptr) {
    ctx->blasLib->dger(QB_CBLAS_COL_MAJOR, M, N, al, x, *incx, y, *incy, A, *lda);
  } else {
    int info = 0;
    if (M < 0) info = 1;
    else if (N < 0) info = 2;
    else if (*incx == 0) info = 5;
    else if (*incy == 0) info = 7;
    else if (*lda < maxOf(1, M)) info = 9;
    if (info != 0) {
      blasReportBadParameter(ctx, "dger", info);
    } else {
      const int ix0 = *incx, iy0 = *incy;
      const int64_t ld = *lda;
      int64_t kx = startOf(M, ix0), jy = startOf(N, iy0);
      for (int j = 0; j < N; ++j, jy += iy0) {
        // A zero y element leaves its column untouched, even where x holds a NaN.
        if (y[jy] != 0.0) {
          double temp = al * y[jy];
          double *col = A + j * ld;
          int64_t ix = kx;
          for (int i = 0; i < M; ++i, ix += ix0) col[i] += x[ix] * temp;
        }
      }
    }
  }
  blasProfileEnd(ctx, &clock);
}

// ---- symmetric products: packed and band ------------------------------------------------------

void BLASdspmv(QBX_context *ctx, int uplo, const int *n, const double *alpha, const double *AP,
               const double *x, const int *incx, const double *beta, double *y, const int *incy) {
  const int N = *n;
  const double al = *alpha, be = *beta;
  if (N == 0 || (al == 0.0 && be == 1.0)) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int p = blasProvider(ctx);
  int cu = cblasUplo(uplo);
  if (p == 1 && cu > 0) {
    int pinned = blasThreadsPinOne(blasOneThreadSquare(N));
    cblas_dspmv(CblasColMajor, static_cast<CBLAS_UPLO>(cu), N, al, AP, x, *incx, be, y, *incy);
    blasThreadsRestore(pinned);
  } else if (p == 2 && cu > 0 && ctx->blasLib->dspmv != nullptr) {
    ctx->blasLib->dspmv(QB_CBLAS_COL_MAJOR, cu, N, al, AP, x, *incx, be, y, *incy);
  } else {
    int info = 0;
    if (uplo < 1 || uplo > 2) info = 1;
    else if (N < 0) info = 2;
    else if (*incx == 0) info = 6;
    else if (*incy == 0) info = 9;
    if (info != 0) {
      blasReportBadParameter(ctx, "dspmv", info);
    } else {
      const int ix0 = *incx, iy0 = *incy;
      int64_t kx = startOf(N, ix0), ky = startOf(N, iy0);
      auto X = [&](int64_t i) { return x[kx + i * ix0]; };
      auto Y = [&](int64_t i) -> double & { return y[ky + i * iy0]; };
      // x is read after y has been scaled and partly updated, so the two must not overlap.
      scaleVector(N, be, y, iy0);
      if (al != 0.0) {
        for (int j = 0; j < N; ++j) {
          // Each stored off-diagonal element serves twice: as A(i, j) it adds temp1 * a to Y(i),
          // as A(j, i) it joins temp2 for Y(j); the diagonal is added once. Upper AP = 1, 2, 3 is
          // the matrix with rows (1, 2), (2, 3); with x = (1, 1), alpha 1 and y zero, column 0
          // gives Y(0) = 1, column 1 makes Y(0) = 3 and Y(1) = 3 + 2 = 5.
          double temp1 = al * X(j), temp2 = 0.0;
          if (uplo == 1) {
            for (int i = 0; i < j; ++i) {
              double a = AP[packedUpper(i, j)];
              Y(i) += temp1 * a;
              temp2 += a * X(i);
            }
            Y(j) += temp1 * AP[packedUpper(j, j)] + al * temp2;
          } else {
            Y(j) += temp1 * AP[packedLower(j, j, N)];
            for (int i = j + 1; i < N; ++i) {
              double a = AP[packedLower(i, j, N)];
              Y(i) += temp1 * a;
              temp2 += a * X(i);
            }
            Y(j) += al * temp2;
          }
        }
      }
    }
  }
  blasProfileEnd(ctx, &clock);
}

void BLASdsbmv(QBX_context *ctx, int uplo, const int *n, const int *k, const double *alpha,
               const double *A, const int *lda, const double *x, const int *incx,
               const double *beta, double *y, const int *incy) {
  const int N = *n, K = *k;
  const double al = *alpha, be = *beta;
  if (N == 0 || (al == 0.0 && be == 1.0)) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int p = blasProvider(ctx);
  int cu = cblasUplo(uplo);
  if (p == 1 && cu > 0) {
    // The pin goes by N * N, whatever the band width, so N = 1024 is the largest order pinned.
    int pinned = blasThreadsPinOne(blasOneThreadSquare(N));
    cblas_dsbmv(CblasColMajor, static_cast<CBLAS_UPLO>(cu), N, K, al, A, *lda, x, *incx, be, y,
                *incy);
    blasThreadsRestore(pinned);
  } else if (p == 2 && cu > 0 && ctx->blasLib->dsbmv != nullptr) {
    ctx->blasLib->dsbmv(QB_CBLAS_COL_MAJOR, cu, N, K, al, A, *lda, x, *incx, be, y, *incy);
  } else {
    int info = 0;
    if (uplo < 1 || uplo > 2) info = 1;
    else if (N < 0) info = 2;
    else if (K < 0) info = 3;
    else if (*lda <= K) info = 6;  // lda < k + 1, without overflow for the largest k
    else if (*incx == 0) info = 8;
    else if (*incy == 0) info = 11;
    if (info != 0) {
      blasReportBadParameter(ctx, "dsbmv", info);
    } else {
      const int ix0 = *incx, iy0 = *incy;
      const int64_t ld = *lda;
      int64_t kx = startOf(N, ix0), ky = startOf(N, iy0);
      auto X = [&](int64_t i) { return x[kx + i * ix0]; };
      auto Y = [&](int64_t i) -> double & { return y[ky + i * iy0]; };
      scaleVector(N, be, y, iy0);
      if (al != 0.0) {
        for (int j = 0; j < N; ++j) {
          double temp1 = al * X(j), temp2 = 0.0;
          const double *col = A + j * ld;
          if (uplo == 1) {
            // Column j holds A(i, j), j-K <= i <= j, at row K + i - j.
            int i0 = j - K > 0 ? j - K : 0;
            // For K = 2 and j = 5 this visits i = 3 and 4 at rows 0 and 1, with the diagonal at
            // row 2. For j = 1 it starts at i = 0, row 1; row 0 of that column lies outside the
            // matrix and is not read.
            for (int i = i0; i < j; ++i) {
              double a = col[K + i - j];
              Y(i) += temp1 * a;
              temp2 += a * X(i);
            }
            Y(j) += temp1 * col[K] + al * temp2;
          } else {
            // Column j holds A(i, j), j <= i <= j+K, at row i - j.
            Y(j) += temp1 * col[0];
            // j + K is formed in 64 bits because a large K could overflow an int, and is cut at
            // the last row: N = 5, K = 2, j = 4 gives 4, so the loop does not run.
            int64_t i1 = static_cast<int64_t>(j) + K < N - 1 ? static_cast<int64_t>(j) + K : N - 1;
            for (int64_t i = j + 1; i <= i1; ++i) {
              double a = col[i - j];
              Y(i) += temp1 * a;
              temp2 += a * X(i);
            }
            Y(j) += al * temp2;
          }
        }
      }
    }
  }
  blasProfileEnd(ctx, &clock);
}
