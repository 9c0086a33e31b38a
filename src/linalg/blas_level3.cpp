// Level-3 routines of the BLAS layer: general product, triangular product and solve with many
// right-hand sides, symmetric rank-k update. Our own code follows the loop order of the
// reference routines (innermost loops down the columns).
#include <cblas.h>

#include "linalg/blas.h"
#include "linalg/blas_internal.h"

void blasReportBadParameter(QBX_context *ctx, const char *routine, int info);

static inline int maxOf(int a, int b) { return a > b ? a : b; }

// Column j of a column-major matrix.
static inline double *colOf(double *M, int64_t ld, int64_t j) { return M + j * ld; }
static inline const double *colOf(const double *M, int64_t ld, int64_t j) { return M + j * ld; }

// A beta of 0 stores zeros instead of multiplying, so NaN, infinity or unset values in c do not
// survive (0 * NaN is NaN). A beta of 1 leaves c untouched.
static void scaleColumn(double *c, int m, double beta) {
  if (beta == 0.0) {
    for (int i = 0; i < m; ++i) c[i] = 0.0;
  } else if (beta != 1.0) {
    for (int i = 0; i < m; ++i) c[i] *= beta;
  }
}

// ---- general product ------------------------------------------------------------------------

static void gemmOwn(bool transA, bool transB, int m, int n, int k, double alpha, const double *A,
                    int64_t lda, const double *B, int64_t ldb, double beta, double *C,
                    int64_t ldc) {
  if (alpha == 0.0) {
    for (int j = 0; j < n; ++j) scaleColumn(colOf(C, ldc, j), m, beta);
    return;
  }
  // Untransposed A: column j of C gathers whole columns of A, each weighted by one entry of op(B),
  // so the inner loop runs through adjacent memory. Scaling by beta comes first because the sums
  // are added on top of it.
  if (!transA) {
    for (int j = 0; j < n; ++j) {
      double *c = colOf(C, ldc, j);
      scaleColumn(c, m, beta);
      for (int l = 0; l < k; ++l) {
        // Takes element (l, j) of op(B): with ldb = 3, l = 1 and j = 2 that is B[7], or B[5] when
        // B is transposed. A zero entry is not skipped, so NaN or infinity in A still reaches C.
        double temp = alpha * (transB ? B[j + l * ldb] : B[l + j * ldb]);
        const double *a = colOf(A, lda, l);
        for (int i = 0; i < m; ++i) c[i] += temp * a[i];
      }
    }
  } else {
    for (int j = 0; j < n; ++j) {
      double *c = colOf(C, ldc, j);
      for (int i = 0; i < m; ++i) {
        const double *a = colOf(A, lda, i);
        double temp = 0.0;
        if (!transB) {
          const double *b = colOf(B, ldb, j);
          for (int l = 0; l < k; ++l) temp += a[l] * b[l];
        } else {
          for (int l = 0; l < k; ++l) temp += a[l] * B[j + l * ldb];
        }
        // C is not read when beta is 0, so it may hold unset values on entry.
        c[i] = beta == 0.0 ? alpha * temp : alpha * temp + beta * c[i];
      }
    }
  }
}

// Uses the provider chosen for ctx. A transpose code that cblasTrans does not map, or an empty
// dgemm slot in the loaded table, leads to the last branch, where the arguments are checked before
// gemmOwn runs.
void BLASdgemmDispatch(QBX_context *ctx, int transa, int transb, const int *m, const int *n, const int *k,
                       const double *alpha, const double *A, const int *lda, const double *B,
                       const int *ldb, const double *beta, double *C, const int *ldc) {
  const int M = *m, N = *n, K = *k;
  const double al = *alpha, be = *beta;
  // C would not change, so the call ends before the clock starts and before the argument check. K
  // = 0 alone is not enough: with beta = 0.5 the product is empty, but C must still be halved.
  if (M == 0 || N == 0 || ((al == 0.0 || K == 0) && be == 1.0)) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int p = blasProvider(ctx);
  int ta = cblasTrans(transa), tb = cblasTrans(transb);
  bool mapped = ta > 0 && tb > 0;
  if (p == 1 && mapped) {
    int pinned = blasThreadsPinOne(blasOneThreadGemm(M, N, K));
    cblas_dgemm(CblasColMajor, static_cast<CBLAS_TRANSPOSE>(ta), static_cast<CBLAS_TRANSPOSE>(tb),
                M, N, K, al, A, *lda, B, *ldb, be, C, *ldc);
    blasThreadsRestore(pinned);
  } else if (p == 2 && mapped && ctx->blasLib->dgemm != nullptr) {
    ctx->blasLib->dgemm(QB_CBLAS_COL_MAJOR, ta, tb, M, N, K, al, A, *lda, B, *ldb, be, C, *ldc);
  } else {
    int info = 0;
    // info is the position of the first bad argument in the reference argument list, where alpha
    // and the matrices count too; hence lda is 8 and ldc 13. A leading dimension must cover the
    // rows as stored: M for A, or K when A is transposed, and at least 1 even for an empty matrix.
    if (transa < 1 || transa > 2) info = 1;
    else if (transb < 1 || transb > 2) info = 2;
    else if (M < 0) info = 3;
    else if (N < 0) info = 4;
    else if (K < 0) info = 5;
    else if (*lda < maxOf(1, transa == 1 ? M : K)) info = 8;
    else if (*ldb < maxOf(1, transb == 1 ? K : N)) info = 10;
    else if (*ldc < maxOf(1, M)) info = 13;
    if (info != 0)
      blasReportBadParameter(ctx, "dgemm", info);
    else
      gemmOwn(transa == 2, transb == 2, M, N, K, al, A, *lda, B, *ldb, be, C, *ldc);
  }
  // Every branch above runs down to this line, a refused argument included, so the clock started
  // earlier is closed each time.
  blasProfileEnd(ctx, &clock);
}

// ---- triangular product and solve --------------------------------------------------------------

static void zeroMatrix(double *B, int m, int n, int64_t ldb) {
  for (int j = 0; j < n; ++j) scaleColumn(colOf(B, ldb, j), m, 0.0);
}

// B <- alpha*op(A)*B (left) or alpha*B*op(A) (right), A triangular.
static void trmmOwn(bool left, bool upper, bool trans, bool nonunit, int m, int n, double alpha,
                    const double *Am, int64_t lda, double *Bm, int64_t ldb) {
  auto A = [&](int64_t i, int64_t j) { return Am[i + j * lda]; };
  auto B = [&](int64_t i, int64_t j) -> double & { return Bm[i + j * ldb]; };
  if (alpha == 0.0) {
    zeroMatrix(Bm, m, n, ldb);
    return;
  }
  // The product is formed in place, and one rule fixes the loop direction in each case below: an
  // entry of B may be overwritten only after the results that need its old value have taken it.
  if (left) {
    if (!trans) {
      if (upper) {
        // Row k feeds the rows above it, which already have their diagonal factor, so k rises.
        // With A = [2 3; 0 4], the column (1, 1) and alpha 1: k = 0 gives 2, then k = 1 adds 3 to
        // row 0 and sets row 1 to 4, so the result is (5, 4).
        for (int j = 0; j < n; ++j)
          for (int k = 0; k < m; ++k) {
            if (B(k, j) != 0.0) {
              double temp = alpha * B(k, j);
              for (int i = 0; i < k; ++i) B(i, j) += temp * A(i, k);
              if (nonunit) temp *= A(k, k);
              B(k, j) = temp;
            }
          }
      } else {
        // Row k feeds the rows below it, so k falls. temp keeps alpha times the old value without
        // the diagonal factor, since the updates come after B(k, j) is overwritten.
        for (int j = 0; j < n; ++j)
          for (int k = m - 1; k >= 0; --k) {
            if (B(k, j) != 0.0) {
              double temp = alpha * B(k, j);
              B(k, j) = temp;
              if (nonunit) B(k, j) *= A(k, k);
              for (int i = k + 1; i < m; ++i) B(i, j) += temp * A(i, k);
            }
          }
      }
    } else {
      if (upper) {
        // Row i of the result needs the old rows 0 to i, so the work starts at the bottom. alpha
        // is applied once at the end, because every term in temp is still unscaled.
        for (int j = 0; j < n; ++j)
          for (int i = m - 1; i >= 0; --i) {
            double temp = B(i, j);
            if (nonunit) temp *= A(i, i);
            for (int k = 0; k < i; ++k) temp += A(k, i) * B(k, j);
            B(i, j) = alpha * temp;
          }
      } else {
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < m; ++i) {
            double temp = B(i, j);
            if (nonunit) temp *= A(i, i);
            for (int k = i + 1; k < m; ++k) temp += A(k, i) * B(k, j);
            B(i, j) = alpha * temp;
          }
      }
    }
  } else {
    if (!trans) {
      if (upper) {
        // Column j takes from the columns to its left, which must still hold their old values, so
        // the last column is done first.
        for (int j = n - 1; j >= 0; --j) {
          double temp = alpha;
          if (nonunit) temp *= A(j, j);
          for (int i = 0; i < m; ++i) B(i, j) *= temp;
          for (int k = 0; k < j; ++k) {
            if (A(k, j) != 0.0) {
              temp = alpha * A(k, j);
              for (int i = 0; i < m; ++i) B(i, j) += temp * B(i, k);
            }
          }
        }
      } else {
        for (int j = 0; j < n; ++j) {
          double temp = alpha;
          if (nonunit) temp *= A(j, j);
          for (int i = 0; i < m; ++i) B(i, j) *= temp;
          for (int k = j + 1; k < n; ++k) {
            if (A(k, j) != 0.0) {
              temp = alpha * A(k, j);
              for (int i = 0; i < m; ++i) B(i, j) += temp * B(i, k);
            }
          }
        }
      }
    } else {
      if (upper) {
        // Column k is spread to the columns before it and scaled by its own diagonal only
        // afterwards; scaling first would carry A(k, k) into those sums.
        for (int k = 0; k < n; ++k) {
          for (int j = 0; j < k; ++j) {
            if (A(j, k) != 0.0) {
              double temp = alpha * A(j, k);
              for (int i = 0; i < m; ++i) B(i, j) += temp * B(i, k);
            }
          }
          double temp = alpha;
          if (nonunit) temp *= A(k, k);
          if (temp != 1.0)
            for (int i = 0; i < m; ++i) B(i, k) *= temp;
        }
      } else {
        for (int k = n - 1; k >= 0; --k) {
          for (int j = k + 1; j < n; ++j) {
            if (A(j, k) != 0.0) {
              double temp = alpha * A(j, k);
              for (int i = 0; i < m; ++i) B(i, j) += temp * B(i, k);
            }
          }
          double temp = alpha;
          if (nonunit) temp *= A(k, k);
          if (temp != 1.0)
            for (int i = 0; i < m; ++i) B(i, k) *= temp;
        }
      }
    }
  }
}

// Solves op(A)*X = alpha*B (left) or X*op(A) = alpha*B (right); X overwrites B.
static void trsmOwn(bool left, bool upper, bool trans, bool nonunit, int m, int n, double alpha,
                    const double *Am, int64_t lda, double *Bm, int64_t ldb) {
  auto A = [&](int64_t i, int64_t j) { return Am[i + j * lda]; };
  auto B = [&](int64_t i, int64_t j) -> double & { return Bm[i + j * ldb]; };
  if (alpha == 0.0) {
    zeroMatrix(Bm, m, n, ldb);
    return;
  }
  // Each case is a substitution that takes the unknowns in the order they depend on each other,
  // solved values replacing the right-hand side in B. A non-unit diagonal is divided by without a
  // test, so the caller has to make sure it holds no zero.
  if (left) {
    if (!trans) {
      if (upper) {
        // With A = [2 1; 0 4], alpha 1 and the column (4, 8): k = 1 gives 8 / 4 = 2 and lowers row
        // 0 to 4 - 2 * 1 = 2, then k = 0 gives 1, so x = (1, 2). alpha goes in before the
        // substitution, as the updates assume a scaled right-hand side.
        for (int j = 0; j < n; ++j) {
          if (alpha != 1.0)
            for (int i = 0; i < m; ++i) B(i, j) *= alpha;
          for (int k = m - 1; k >= 0; --k) {
            if (B(k, j) != 0.0) {
              if (nonunit) B(k, j) /= A(k, k);
              double t = B(k, j);
              for (int i = 0; i < k; ++i) B(i, j) -= t * A(i, k);
            }
          }
        }
      } else {
        for (int j = 0; j < n; ++j) {
          if (alpha != 1.0)
            for (int i = 0; i < m; ++i) B(i, j) *= alpha;
          for (int k = 0; k < m; ++k) {
            if (B(k, j) != 0.0) {
              if (nonunit) B(k, j) /= A(k, k);
              double t = B(k, j);
              for (int i = k + 1; i < m; ++i) B(i, j) -= t * A(i, k);
            }
          }
        }
      }
    } else {
      if (upper) {
        // The transpose of an upper triangle is lower, so row i uses the solved rows above it,
        // through a dot product down column i of A. alpha multiplies the right-hand side alone,
        // since the solved values already include it.
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < m; ++i) {
            double temp = alpha * B(i, j);
            for (int k = 0; k < i; ++k) temp -= A(k, i) * B(k, j);
            if (nonunit) temp /= A(i, i);
            B(i, j) = temp;
          }
      } else {
        for (int j = 0; j < n; ++j)
          for (int i = m - 1; i >= 0; --i) {
            double temp = alpha * B(i, j);
            for (int k = i + 1; k < m; ++k) temp -= A(k, i) * B(k, j);
            if (nonunit) temp /= A(i, i);
            B(i, j) = temp;
          }
      }
    }
  } else {
    if (!trans) {
      if (upper) {
        for (int j = 0; j < n; ++j) {
          if (alpha != 1.0)
            for (int i = 0; i < m; ++i) B(i, j) *= alpha;
          for (int k = 0; k < j; ++k) {
            if (A(k, j) != 0.0) {
              double a = A(k, j);
              for (int i = 0; i < m; ++i) B(i, j) -= a * B(i, k);
            }
          }
          if (nonunit) {
            // One division and m multiplications take the place of m divisions; the last bits of a
            // result can differ from a direct division.
            double temp = 1.0 / A(j, j);
            for (int i = 0; i < m; ++i) B(i, j) *= temp;
          }
        }
      } else {
        for (int j = n - 1; j >= 0; --j) {
          if (alpha != 1.0)
            for (int i = 0; i < m; ++i) B(i, j) *= alpha;
          for (int k = j + 1; k < n; ++k) {
            if (A(k, j) != 0.0) {
              double a = A(k, j);
              for (int i = 0; i < m; ++i) B(i, j) -= a * B(i, k);
            }
          }
          if (nonunit) {
            double temp = 1.0 / A(j, j);
            for (int i = 0; i < m; ++i) B(i, j) *= temp;
          }
        }
      }
    } else {
      if (upper) {
        // Solved column k is taken out of the columns before it while they are still unscaled, so
        // alpha comes last. With alpha = 2, A = [2 1; 0 4] and the row (3, 4): k = 1 gives 1,
        // column 0 becomes 3 - 1 = 2 and column 1 becomes 2; k = 0 gives 1, then 2. Scaling column
        // 1 earlier would subtract 2 instead of 1.
        for (int k = n - 1; k >= 0; --k) {
          if (nonunit) {
            double temp = 1.0 / A(k, k);
            for (int i = 0; i < m; ++i) B(i, k) *= temp;
          }
          for (int j = 0; j < k; ++j) {
            if (A(j, k) != 0.0) {
              double a = A(j, k);
              for (int i = 0; i < m; ++i) B(i, j) -= a * B(i, k);
            }
          }
          if (alpha != 1.0)
            for (int i = 0; i < m; ++i) B(i, k) *= alpha;
        }
      } else {
        for (int k = 0; k < n; ++k) {
          if (nonunit) {
            double temp = 1.0 / A(k, k);
            for (int i = 0; i < m; ++i) B(i, k) *= temp;
          }
          for (int j = k + 1; j < n; ++j) {
            if (A(j, k) != 0.0) {
              double a = A(j, k);
              for (int i = 0; i < m; ++i) B(i, j) -= a * B(i, k);
            }
          }
          if (alpha != 1.0)
            for (int i = 0; i < m; ++i) B(i, k) *= alpha;
        }
      }
    }
  }
}

// Parameter check shared by the triangular product and solve; 0 when all pass.
static int checkTriangular3(int side, int uplo, int transa, int diag, int M, int N, int lda,
                            int ldb) {
  // The order of the tests makes the first bad argument the one reported; lda is 9 and ldb 11
  // because alpha, A and B count as positions too.
  if (side < 1 || side > 2) return 1;
  if (uplo < 1 || uplo > 2) return 2;
  if (transa < 1 || transa > 3) return 3;
  if (diag < 1 || diag > 2) return 4;
  if (M < 0) return 5;
  if (N < 0) return 6;
  if (lda < maxOf(1, side == 1 ? M : N)) return 9;
  if (ldb < maxOf(1, M)) return 11;
  return 0;
}

// The triangular product and solve share their dispatch: OpenBLAS, the loaded library's entry
// (member `lib`), or our own loops after the parameter check.
typedef void (*TriangularOwn)(bool left, bool upper, bool trans, bool nonunit, int m, int n, double alpha,
                              const double *Am, int64_t lda, double *Bm, int64_t ldb);

// lib picks the slot of the loaded table, and both slots must have the type BLASlib_dtrmm, so the
// product and the solve share one library signature.
template <class Cblas>
static void triangular3(QBX_context *ctx, const char *name, Cblas cblasRoutine, BLASlib_dtrmm BLAS_library::*lib,
                        TriangularOwn own, int side, int uplo, int transa, int diag, const int *m, const int *n,
                        const double *alpha, const double *A, const int *lda, double *B, const int *ldb) {
  const int M = *m, N = *n;
  const double al = *alpha;
  // An alpha of 0 does not end the call here, because B must then be cleared.
  if (M == 0 || N == 0) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int p = blasProvider(ctx);
  int cs = cblasSide(side), cu = cblasUplo(uplo), ct = cblasTrans(transa), cd = cblasDiag(diag);
  bool mapped = cs > 0 && cu > 0 && ct > 0 && cd > 0;
  if (p == 1 && mapped) {
    int pinned = blasThreadsPinOne(blasOneThreadTrsm(M, N, side == 1 ? M : N));
    cblasRoutine(CblasColMajor, static_cast<CBLAS_SIDE>(cs), static_cast<CBLAS_UPLO>(cu),
                 static_cast<CBLAS_TRANSPOSE>(ct), static_cast<CBLAS_DIAG>(cd), M, N, al, A, *lda, B, *ldb);
    blasThreadsRestore(pinned);
  } else if (p == 2 && mapped && ctx->blasLib->*lib != nullptr) {
    (ctx->blasLib->*lib)(QB_CBLAS_COL_MAJOR, cs, cu, ct, cd, M, N, al, A, *lda, B, *ldb);
  } else {
    // In our own loops code 1 stands for left, upper and not transposed, while diag 2 means a
    // non-unit diagonal. A transa of 3 passes the check and is handled like 2.
    int info = checkTriangular3(side, uplo, transa, diag, M, N, *lda, *ldb);
    if (info != 0)
      blasReportBadParameter(ctx, name, info);
    else
      own(side == 1, uplo == 1, transa != 1, diag == 2, M, N, al, A, *lda, B, *ldb);
  }
  blasProfileEnd(ctx, &clock);
}

void BLASdtrmm(QBX_context *ctx, int side, int uplo, int transa, int diag, const int *m,
               const int *n, const double *alpha, const double *A, const int *lda, double *B,
               const int *ldb) {
  triangular3(ctx, "dtrmm", cblas_dtrmm, &BLAS_library::dtrmm, trmmOwn, side, uplo, transa, diag, m, n, alpha, A,
              lda, B, ldb);
}

void BLASdtrsm(QBX_context *ctx, int side, int uplo, int transa, int diag, const int *m,
               const int *n, const double *alpha, const double *A, const int *lda, double *B,
               const int *ldb) {
  triangular3(ctx, "dtrsm", cblas_dtrsm, &BLAS_library::dtrsm, trsmOwn, side, uplo, transa, diag, m, n, alpha, A,
              lda, B, ldb);
}

// ---- symmetric rank-k update ----------------------------------------------------------------

static void syrkOwn(bool upper, bool trans, int n, int k, double alpha, const double *Am,
                    int64_t lda, double beta, double *Cm, int64_t ldc) {
  // C is symmetric, so one triangle of it is updated and the other keeps its contents.
  auto A = [&](int64_t i, int64_t j) { return Am[i + j * lda]; };
  auto C = [&](int64_t i, int64_t j) -> double & { return Cm[i + j * ldc]; };
  if (alpha == 0.0) {
    for (int j = 0; j < n; ++j) {
      // Half-open row range of column j inside the triangle: with n = 4 and j = 1 it is 0 to 2 for
      // upper and 1 to 4 for lower, the diagonal included in both.
      int i0 = upper ? 0 : j, i1 = upper ? j + 1 : n;
      scaleColumn(&C(i0, j), i1 - i0, beta);
    }
    return;
  }
  if (!trans) {
    for (int j = 0; j < n; ++j) {
      int i0 = upper ? 0 : j, i1 = upper ? j + 1 : n;
      scaleColumn(&C(i0, j), i1 - i0, beta);
      for (int l = 0; l < k; ++l) {
        if (A(j, l) != 0.0) {
          double temp = alpha * A(j, l);
          for (int i = i0; i < i1; ++i) C(i, j) += temp * A(i, l);
        }
      }
    }
  } else {
    for (int j = 0; j < n; ++j) {
      int i0 = upper ? 0 : j, i1 = upper ? j + 1 : n;
      const double *aj = Am + j * lda;
      for (int i = i0; i < i1; ++i) {
        const double *ai = Am + i * lda;
        double temp = 0.0;
        for (int l = 0; l < k; ++l) temp += ai[l] * aj[l];
        C(i, j) = beta == 0.0 ? alpha * temp : alpha * temp + beta * C(i, j);
      }
    }
  }
}

void BLASdsyrk(QBX_context *ctx, int uplo, int trans, const int *n, const int *k,
               const double *alpha, const double *A, const int *lda, const double *beta,
               double *C, const int *ldc) {
  const int N = *n, K = *k;
  const double al = *alpha, be = *beta;
  // With K = 0 and beta 0 the call goes on, since the triangle has to be cleared.
  if (N == 0 || ((al == 0.0 || K == 0) && be == 1.0)) return;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int p = blasProvider(ctx);
  int cu = cblasUplo(uplo), ct = cblasTrans(trans);
  bool mapped = cu > 0 && ct > 0;
  if (p == 1 && mapped) {
    int pinned = blasThreadsPinOne(blasOneThreadGemm(N, N, K));
    cblas_dsyrk(CblasColMajor, static_cast<CBLAS_UPLO>(cu), static_cast<CBLAS_TRANSPOSE>(ct), N, K,
                al, A, *lda, be, C, *ldc);
    blasThreadsRestore(pinned);
  } else if (p == 2 && mapped && ctx->blasLib->dsyrk != nullptr) {
    ctx->blasLib->dsyrk(QB_CBLAS_COL_MAJOR, cu, ct, N, K, al, A, *lda, be, C, *ldc);
  } else {
    int info = 0;
    // Positions follow the reference list again, so lda is 7 and ldc 10. A has N stored rows, or K
    // when it is transposed.
    if (uplo < 1 || uplo > 2) info = 1;
    else if (trans < 1 || trans > 3) info = 2;
    else if (N < 0) info = 3;
    else if (K < 0) info = 4;
    else if (*lda < maxOf(1, trans == 1 ? N : K)) info = 7;
    else if (*ldc < maxOf(1, N)) info = 10;
    if (info != 0)
      blasReportBadParameter(ctx, "dsyrk", info);
    else
      syrkOwn(uplo == 1, trans != 1, N, K, al, A, *lda, be, C, *ldc);
  }
  blasProfileEnd(ctx, &clock);
}
