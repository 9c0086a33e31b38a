// Packed unit lower triangular solves of the small blocks of the MA57-form solve.
#include "sparse_ldl/ma57_blas.h"

namespace {

// Columns of the column-packed triangle, each from its diagonal position: column i holds
// n - i entries, the first (the unit diagonal) not read.
__attribute__((target("fma"))) void forwardFused(int32_t n, const double *__restrict ap, double *__restrict x) {
  const double *col = ap;
  for (int32_t i = 0; i < n; ++i) {
    const double a = -x[i];
    const int32_t len = n - i;
    double *__restrict y = x + i;
    for (int32_t t = 1; t < len; ++t) y[t] = __builtin_fma(a, col[t], y[t]);
    col += len;
  }
}

__attribute__((target("fma"))) void backwardFused(int32_t n, const double *__restrict ap, double *__restrict x) {
  const double *col = ap + (static_cast<int64_t>(n) * (n + 1) / 2 - 1);  // the last column
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t len = n - i;
    const double *y = x + i;
    double dot = 0.0;
    for (int32_t t = 1; t < len; ++t) dot = __builtin_fma(col[t], y[t], dot);
    x[i] -= dot;
    col -= len + 1;
  }
}

bool cpuHasFma() {
  static const bool has = __builtin_cpu_supports("fma");
  return has;
}

}  // namespace

namespace ma57blas {

bool smallTriangleSolve(int trans, int32_t n, const double *ap, double *x) {
  if (n > kSmallTriangle || !cpuHasFma()) return false;
  if (trans == 1)
    forwardFused(n, ap, x);
  else
    backwardFused(n, ap, x);
  return true;
}

}  // namespace ma57blas
