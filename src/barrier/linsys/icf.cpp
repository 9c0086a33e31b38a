// Limited-memory incomplete Cholesky factorisation with an automatic diagonal shift.
//
// The matrix is scaled by the inverse square roots of its column norms; a shift α is added to
// the scaled diagonal, raised until the left-looking factorisation finds only positive pivots,
// and lowered (at most twice, by 512) while the factorisation succeeds at the lower bound.
// Each column of L keeps the p + (input column count) entries of largest magnitude.
#include "barrier/linsys/icf.h"

#include <math.h>

namespace {

constexpr double kDefaultShiftBound = 1e-3;
constexpr double kShiftBoundDivisor = 0.001953125;  // 1/512
constexpr int kMaxBoundLowerings = 3;               // the bound is lowered while nb < 3
constexpr int32_t kInsertionSortLimit = 20;

}  // namespace

void icfInsertionSort(int32_t count, int32_t *ind) {
  for (int32_t i = 1; i < count; ++i) {
    int32_t v = ind[i];
    int32_t k = i;
    while (k > 0 && ind[k - 1] > v) {
      ind[k] = ind[k - 1];
      --k;
    }
    ind[k] = v;
  }
}

void icfHeapSort(int32_t count, int32_t *ind) {
  auto siftDown = [ind](int32_t root, int32_t end) {
    int32_t v = ind[root];
    for (;;) {
      int32_t child = 2 * root + 1;
      if (child >= end) break;
      if (child + 1 < end && ind[child + 1] > ind[child]) ++child;
      if (ind[child] <= v) break;
      ind[root] = ind[child];
      root = child;
    }
    ind[root] = v;
  };
  for (int32_t i = count / 2 - 1; i >= 0; --i) siftDown(i, count);
  for (int32_t end = count - 1; end > 0; --end) {
    int32_t t = ind[0];
    ind[0] = ind[end];
    ind[end] = t;
    siftDown(0, end);
  }
}

void icfSelectLargest(int32_t count, const double *values, int32_t *ind, int32_t k) {
  if (k <= 0 || k >= count) return;
  auto mag = [values, ind](int32_t i) { return fabs(values[ind[i] - 1]); };
  // Partition [lo, hi] around a pivot magnitude until position count - k separates the k
  // largest (at the end) from the rest.
  const int32_t target = count - k;
  int32_t lo = 0, hi = count - 1;
  while (lo < hi) {
    double pivot = mag(lo + (hi - lo) / 2);
    int32_t i = lo, j = hi;
    while (i <= j) {
      while (mag(i) < pivot) ++i;
      while (mag(j) > pivot) --j;
      if (i <= j) {
        int32_t t = ind[i];
        ind[i] = ind[j];
        ind[j] = t;
        ++i;
        --j;
      }
    }
    // [lo, j] ≤ pivot ≤ [i, hi], and everything strictly between j and i equals the pivot.
    if (target <= j)
      hi = j;
    else if (target >= i)
      lo = i;
    else
      break;
  }
}

void icfFactorColumns(int32_t n, int64_t nnz, double *l, double *ldiag, int64_t *lcolptr, int32_t *lrow,
                      int32_t p, int32_t *info, int32_t *indr, int32_t *indf, int32_t *list, double *w) {
  // 1-based views
  double *L = l - 1;
  int32_t *R = lrow - 1;
  double *D = ldiag - 1;
  int64_t *C = lcolptr - 1;
  int32_t *IR = indr - 1;
  int32_t *IF = indf - 1;
  int32_t *LS = list - 1;
  double *W = w - 1;

  // Move the input to the last nnz positions so that L can be written from the front.
  const int64_t np = static_cast<int64_t>(n) * p;
  for (int32_t j = 1; j <= n + 1; ++j) C[j] += np;
  for (int64_t k = nnz; k >= 1; --k) {
    R[np + k] = R[k];
    L[np + k] = L[k];
  }
  // list(i): head of the columns whose next unused entry lies in row i (i > current column);
  // once column k is done, list(k) links it within such a list. indf(i): mark of row i while
  // a column is assembled (i > current column); for a finished column k, the position of its
  // next unused entry.
  for (int32_t j = 1; j <= n; ++j) {
    LS[j] = 0;
    IF[j] = 0;
    W[j] = 0.0;
  }
  int64_t isj = C[1];
  C[1] = 1;
  for (int32_t j = 1; j <= n; ++j) {
    // Load column j.
    int32_t nlj = 0;
    const int64_t iej = C[j + 1] - 1;
    for (int64_t ip = isj; ip <= iej; ++ip) {
      int32_t i = R[ip];
      W[i] = L[ip];
      IR[++nlj] = i;
      IF[i] = 1;
    }
    const int32_t inputCount = nlj;
    if (D[j] <= 0.0) {
      *info = -j;
      return;
    }
    D[j] = sqrt(D[j]);
    // Update with every earlier column k that has an entry in row j.
    int32_t k = LS[j];
    while (k != 0) {
      const int32_t nextK = LS[k];
      int64_t isk = IF[k];
      const int64_t iek = C[k + 1] - 1;
      const double lambda = L[isk];  // L(j, k)
      ++isk;
      for (int64_t ip = isk; ip <= iek; ++ip) {
        int32_t i = R[ip];
        if (IF[i] == 0) {
          IF[i] = 1;
          IR[++nlj] = i;
        }
        W[i] -= lambda * L[ip];
      }
      if (isk <= iek) {
        IF[k] = static_cast<int32_t>(isk);
        int32_t i = R[isk];
        LS[k] = LS[i];
        LS[i] = k;
      }
      k = nextK;
    }
    for (int32_t t = 1; t <= nlj; ++t) W[IR[t]] /= D[j];
    // Keep the largest entries, sorted by row.
    int32_t kth = p + inputCount;
    if (kth > nlj) kth = nlj;
    icfSelectLargest(nlj, w, indr, kth);
    int32_t *kept = &IR[nlj - kth + 1];
    if (kth <= kInsertionSortLimit)
      icfInsertionSort(kth, kept);
    else
      icfHeapSort(kth, kept);
    const int64_t start = C[j];
    for (int32_t t = 0; t < kth; ++t) {
      int32_t i = kept[t];
      R[start + t] = i;
      L[start + t] = W[i];
      D[i] -= W[i] * W[i];
    }
    for (int32_t t = 1; t <= nlj; ++t) {
      IF[IR[t]] = 0;
      W[IR[t]] = 0.0;
    }
    // Link column j into the list of its first row; a single entry updates nothing later.
    if (kth > 1) {
      IF[j] = static_cast<int32_t>(start);
      int32_t i = R[start];
      LS[j] = LS[i];
      LS[i] = j;
    }
    isj = iej + 1;
    C[j + 1] = start + kth;
  }
  *info = 0;
}

void icfFactor(int32_t n, int64_t nnz, const double *a, const double *adiag, const int64_t *acolptr,
               const int32_t *arow, double *l, double *ldiag, int64_t *lcolptr, int32_t *lrow, int32_t p,
               double *alpha, int32_t *iwork, double *w1, double *w2) {
  if (n <= 0) {
    if (n == 0 && lcolptr != nullptr) lcolptr[0] = 1;
    *alpha = 0.0;
    return;
  }
  if (p < 0) p = 0;
  // Column norms of W (lower triangle by columns: each entry belongs to its column and its row).
  for (int32_t j = 0; j < n; ++j) w1[j] = adiag[j] * adiag[j];
  for (int32_t j = 0; j < n; ++j) {
    for (int64_t k = acolptr[j] - 1; k < acolptr[j + 1] - 1; ++k) {
      double v = a[k] * a[k];
      w1[j] += v;
      w1[arow[k] - 1] += v;
    }
  }
  for (int32_t j = 0; j < n; ++j) {
    w1[j] = sqrt(w1[j]);
    w2[j] = w1[j] > 0.0 ? 1.0 / sqrt(w1[j]) : 1.0;
  }
  double alphaS = *alpha > 0.0 ? *alpha : kDefaultShiftBound;
  double shift = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    if (adiag[j] == 0.0) {
      shift = alphaS;
    } else {
      double s = -adiag[j] * w2[j] * w2[j];
      if (s > shift) shift = s;
    }
  }
  if (shift > 0.0 && shift < alphaS) shift = alphaS;

  int32_t *indr = iwork, *indf = iwork + n, *list = iwork + 2 * static_cast<int64_t>(n);
  int nb = 1;
  for (;;) {
    for (int32_t j = 0; j <= n; ++j) lcolptr[j] = acolptr[j];
    for (int64_t k = 0; k < nnz; ++k) lrow[k] = arow[k];
    for (int32_t j = 0; j < n; ++j) {
      ldiag[j] = adiag[j] * w2[j] * w2[j] + shift;
      for (int64_t k = acolptr[j] - 1; k < acolptr[j + 1] - 1; ++k) l[k] = a[k] * w2[j] * w2[arow[k] - 1];
    }
    int32_t info = 0;
    icfFactorColumns(n, nnz, l, ldiag, lcolptr, lrow, p, &info, indr, indf, list, w1);
    if (info >= 0) {
      if (shift == alphaS && nb < kMaxBoundLowerings) {
        ++nb;
        alphaS *= kShiftBoundDivisor;
        shift = alphaS;
        continue;
      }
      break;
    }
    shift = 2.0 * shift > alphaS ? 2.0 * shift : alphaS;
  }
  // Undo the scaling: L Lᵀ ≈ W + α·D⁻² in the caller's scaling.
  for (int32_t j = 0; j < n; ++j) {
    ldiag[j] /= w2[j];
    for (int64_t k = lcolptr[j] - 1; k < lcolptr[j + 1] - 1; ++k) l[k] /= w2[lrow[k] - 1];
  }
  *alpha = shift;
}

void icfSolve(int32_t n, const double *l, const double *ldiag, const int64_t *lcolptr, const int32_t *lrow,
              double *r, int32_t mode) {
  if (mode == 1) {
    for (int32_t j = 0; j < n; ++j) {
      r[j] /= ldiag[j];
      const double t = r[j];
      for (int64_t k = lcolptr[j] - 1; k < lcolptr[j + 1] - 1; ++k) r[lrow[k] - 1] -= l[k] * t;
    }
  } else if (mode == 2) {
    for (int32_t j = n - 1; j >= 0; --j) {
      double s = r[j];
      for (int64_t k = lcolptr[j] - 1; k < lcolptr[j + 1] - 1; ++k) s -= l[k] * r[lrow[k] - 1];
      r[j] = s / ldiag[j];
    }
  }
}
