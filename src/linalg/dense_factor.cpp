// Small dense factorisations (row-major, LINPACK column sweeps): Cholesky, triangular solve,
// LU with partial pivoting and the LU solve.
#include "linalg/dense_factor.h"

#include <math.h>

#include "linalg/blas.h"
#include "linalg/blas_internal.h"

static inline void denseProfileEnd(QBX_context *ctx, const KernelClock *clock) {
  if (clock->on) kernelProfileAdd(ctx, QBX_TIMER_DENSE, &ctx->denseKernelCount, clock->start);
}

// Works column by column: each entry above the diagonal of column j comes from a dot product with
// an earlier column, and s gathers their squares for the pivot. For [4 2; 2 5] column 0 gives 2,
// and column 1 gives 2 / 2 = 1 and sqrt(5 - 1) = 2. Entries below the diagonal are neither read
// nor written.
void denseCholeskyFactor(QBX_context *ctx, double *A, int lda, int n, int *info) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  const int64_t ld = lda;
  auto at = [&](int64_t i, int64_t j) -> double & { return A[i * ld + j]; };
  *info = 0;
  for (int j = 0; j < n; ++j) {
    double s = 0.0;
    for (int k = 0; k < j; ++k) {
      // Column k and column j above row k: stride lda.
      double t = at(k, j) - BLASddot(ctx, k, &at(0, k), lda, &at(0, j), lda);
      t /= at(k, k);
      at(k, j) = t;
      s += t * t;
    }
    s = at(j, j) - s;
    if (s <= 0.0) {
      *info = j + 1;
      // Leaves the loop and not the function, so that the timing is still closed; the columns
      // before j hold finished parts of R.
      break;
    }
    at(j, j) = sqrt(s);
  }
  denseProfileEnd(ctx, &clock);
}

void denseTriangularSolve(QBX_context *ctx, const double *T, int lda, int n, double *b, int job,
                          int *info) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  const int64_t ld = lda;
  auto at = [&](int64_t i, int64_t j) -> const double & { return T[i * ld + j]; };
  *info = 0;
  for (int k = 0; k < n; ++k) {
    if (at(k, k) == 0.0) {
      *info = k + 1;
      break;
    }
  }
  // An empty system must not reach the branches, which touch b[0] or b[n - 1] at once.
  if (*info == 0 && n > 0) {
    const bool upper = job % 10 != 0;
    const bool trans = (job % 100) / 10 != 0;
    if (!trans && !upper) {  // T x = b, forward
      b[0] /= at(0, 0);
      for (int j = 1; j < n; ++j) {
        // Takes the value just solved out of all remaining entries, walking down column j - 1 with
        // stride lda. The transposed cases use dot products instead, because a row of Tᵀ is a
        // column of T.
        BLASdaxpy(ctx, n - j, &at(j, j - 1), lda, &b[j], 1, -b[j - 1]);
        b[j] /= at(j, j);
      }
    } else if (!trans && upper) {  // T x = b, backward
      b[n - 1] /= at(n - 1, n - 1);
      for (int j = n - 2; j >= 0; --j) {
        BLASdaxpy(ctx, j + 1, &at(0, j + 1), lda, &b[0], 1, -b[j + 1]);
        b[j] /= at(j, j);
      }
    } else if (trans && !upper) {  // Tᵀx = b, backward
      b[n - 1] /= at(n - 1, n - 1);
      for (int j = n - 2; j >= 0; --j) {
        b[j] -= BLASddot(ctx, n - 1 - j, &at(j + 1, j), lda, &b[j + 1], 1);
        b[j] /= at(j, j);
      }
    } else {  // Tᵀx = b with T upper, forward
      b[0] /= at(0, 0);
      for (int j = 1; j < n; ++j) {
        b[j] -= BLASddot(ctx, j, &at(0, j), lda, &b[0], 1);
        b[j] /= at(j, j);
      }
    }
  }
  denseProfileEnd(ctx, &clock);
}

void denseLUFactor(QBX_context *ctx, double *A, int lda, int n, int *pivots, int *info) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  const int64_t ld = lda;
  auto at = [&](int64_t i, int64_t j) -> double & { return A[i * ld + j]; };
  *info = 0;
  for (int k = 0; k < n - 1; ++k) {
    // Row of the largest entry of column k at or below the diagonal (first on ties).
    int l = BLASidamax(ctx, n - k, &at(k, k), lda) + k;
    pivots[k] = l + 1;
    // The largest entry is 0, so the column is 0 from the diagonal down; left as it is, it serves
    // denseLUSolve as zero multipliers.
    if (at(l, k) == 0.0) {
      *info = k + 1;
      continue;
    }
    if (l != k) {
      double t = at(l, k);
      at(l, k) = at(k, k);
      at(k, k) = t;
    }
    // Multipliers are stored negated, so elimination is an addition here and in denseLUSolve. For
    // [1 2; 3 4] the rows swap, the multiplier is -1/3 and the last pivot becomes 2 - 4/3 = 2/3.
    BLASdscal(ctx, n - k - 1, &at(k + 1, k), lda, -1.0 / at(k, k));
    // The interchange covers column k and those to its right; multipliers of earlier columns stay
    // where they were.
    for (int j = k + 1; j < n; ++j) {
      double t = at(l, j);
      if (l != k) {
        at(l, j) = at(k, j);
        at(k, j) = t;
      }
      BLASdaxpy(ctx, n - k - 1, &at(k + 1, k), lda, &at(k + 1, j), lda, t);
    }
  }
  if (n > 0) {
    pivots[n - 1] = n;
    if (at(n - 1, n - 1) == 0.0) *info = n;
  }
  denseProfileEnd(ctx, &clock);
}

void denseLUSolve(QBX_context *ctx, const double *A, int lda, int n, const int *pivots, double *b,
                  int job) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  const int64_t ld = lda;
  auto at = [&](int64_t i, int64_t j) -> const double & { return A[i * ld + j]; };
  if (job == 0) {
    // L y = b with the row interchanges, then U x = y.
    for (int k = 0; k < n - 1; ++k) {
      // Interchange k comes right before elimination k, as in the factorisation; doing all
      // interchanges first would not match the unpermuted multipliers.
      int l = pivots[k] - 1;
      double t = b[l];
      if (l != k) {
        b[l] = b[k];
        b[k] = t;
      }
      BLASdaxpy(ctx, n - k - 1, &at(k + 1, k), lda, &b[k + 1], 1, t);
    }
    for (int k = n - 1; k >= 0; --k) {
      b[k] /= at(k, k);
      BLASdaxpy(ctx, k, &at(0, k), lda, &b[0], 1, -b[k]);
    }
  } else {
    // Uᵀy = b, then Lᵀx = y with the interchanges undone in reverse.
    for (int k = 0; k < n; ++k) {
      double t = BLASddot(ctx, k, &at(0, k), lda, &b[0], 1);
      b[k] = (b[k] - t) / at(k, k);
    }
    // The sum is added because the multipliers are negated, and the interchange of step k follows
    // its dot product, the reverse of the forward order.
    for (int k = n - 2; k >= 0; --k) {
      b[k] += BLASddot(ctx, n - k - 1, &at(k + 1, k), lda, &b[k + 1], 1);
      int l = pivots[k] - 1;
      if (l != k) {
        double t = b[l];
        b[l] = b[k];
        b[k] = t;
      }
    }
  }
  denseProfileEnd(ctx, &clock);
}
