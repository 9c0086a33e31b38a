// Packed unit lower triangular solves and matrix-vector products of the small blocks of the MA57-form
// solve.
#include "sparse_ldl/ma57_blas.h"

#include <immintrin.h>
#include <string.h>

#include "sparse_ldl/ma57_cpu.h"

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

#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")

// The same solves with every product rounded before it is added: the Haswell core's axpy and dot
// kernels below sixteen entries (the columns and rows of a triangle of order up to
// kSmallTriangle), whose dot products sum from zero in order.
void forwardUnfused(int32_t n, const double *__restrict ap, double *__restrict x) {
  const double *col = ap;
  for (int32_t i = 0; i < n; ++i) {
    const double a = -x[i];
    const int32_t len = n - i;
    double *__restrict y = x + i;
    for (int32_t t = 1; t < len; ++t) y[t] += a * col[t];
    col += len;
  }
}

void backwardUnfused(int32_t n, const double *__restrict ap, double *__restrict x) {
  const double *col = ap + (static_cast<int64_t>(n) * (n + 1) / 2 - 1);  // the last column
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t len = n - i;
    const double *y = x + i;
    double dot = 0.0;
    for (int32_t t = 1; t < len; ++t) dot += col[t] * y[t];
    x[i] -= dot;
    col -= len + 1;
  }
}

// The solves of any order as OpenBLAS's Haswell core makes them, one axpy (forward) or dot
// product (backward) per column: the first multiple of sixteen entries of a column fused (the
// axpy entry by entry; the dot product in four accumulators of four lanes, entry t in accumulator
// t / 4 mod 4 and lane t mod 4, each accumulator's lanes summed as (0 + 2) and (1 + 3), the first
// two accumulators' sums and the last two's added, then the two halves), the other entries with
// every product rounded before it is added, in order, the dot product's onto the fused part. The
// columns of the trailing triangle of order kSmallTriangle have no fused part: the loops above
// take them.
__attribute__((target("fma"))) void forwardHaswell(int32_t n, const double *__restrict ap, double *__restrict x) {
  const int32_t lead = n > ma57blas::kSmallTriangle ? n - ma57blas::kSmallTriangle : 0;
  const double *col = ap;
  for (int32_t i = 0; i < lead; ++i) {
    const double a = -x[i];
    const int32_t len = n - i;
    double *__restrict y = x + i;
    const int32_t fused = 1 + ((len - 1) & ~15);
    int32_t t = 1;
    for (; t < fused; ++t) y[t] = __builtin_fma(col[t], a, y[t]);
    for (; t < len; ++t) y[t] += a * col[t];
    col += len;
  }
  forwardUnfused(n - lead, col, x + lead);
}

__attribute__((target("fma"))) void backwardHaswell(int32_t n, const double *__restrict ap, double *__restrict x) {
  const int32_t lead = n > ma57blas::kSmallTriangle ? n - ma57blas::kSmallTriangle : 0;
  const int64_t leadEntries = static_cast<int64_t>(lead) * n - static_cast<int64_t>(lead) * (lead - 1) / 2;
  backwardUnfused(n - lead, ap + leadEntries, x + lead);
  if (lead == 0) return;
  const double *col = ap + (leadEntries - (n - lead + 1));  // column lead - 1
  for (int32_t i = lead - 1; i >= 0; --i) {
    const int32_t len = n - i;
    const double *y = x + i;
    const int32_t fused = 1 + ((len - 1) & ~15);
    double acc[4][4] = {};
    for (int32_t t = 1; t < fused; t += 16)
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) acc[k][l] = __builtin_fma(col[t + 4 * k + l], y[t + 4 * k + l], acc[k][l]);
    double half[4][2];
    for (int k = 0; k < 4; ++k) {
      half[k][0] = acc[k][0] + acc[k][2];
      half[k][1] = acc[k][1] + acc[k][3];
    }
    double dot = ((half[0][0] + half[1][0]) + (half[2][0] + half[3][0])) +
                 ((half[0][1] + half[1][1]) + (half[2][1] + half[3][1]));
    for (int32_t t = fused; t < len; ++t) dot += col[t] * y[t];
    x[i] -= dot;
    col -= len + 1;
  }
}

#pragma GCC pop_options

// The products below follow OpenBLAS's dgemv kernels of the SkylakeX core (which the Cooperlake
// core runs too) and of the Haswell core, with alpha and beta one and unit strides, at sizes where
// OpenBLAS runs them on one thread in one row block (fewer than 2048 rows and columns). Some of
// their steps round the product before the sum: those must not be contracted into fused
// operations here either. Each vector lane below holds one row (y += A x) or one row class of a
// dot product (y += Aᵀ x), so the lanes make exactly the scalar operations the comments describe.
// The two cores' transposed products are the same; their plain products differ.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")

#define QB_GEMV_TARGET __attribute__((target("avx2,fma")))

// y += A x. The rows of the four-row blocks take the columns four at a time, then a pair, then a
// single column unfused; each group's sum is added to y. On the SkylakeX core a group of four or
// two is one sum (the second product rounded, the others fused onto it); on the Haswell core (kHaswell)
// a group of four is two sums, of the first and third columns and of the second and fourth (each
// the first product rounded, the other fused onto it), the second added to the first, and a pair
// is the sum of its two rounded products. The last m mod 4 rows take one sum over all columns
// (fused on the SkylakeX core, each product rounded on the Haswell core), grouped by four columns
// when the matrix has just those rows (lda = m < 4).
template <bool kHaswell>
QB_GEMV_TARGET void gemvNoTransAdd(int32_t m, int32_t n, const double *__restrict a, int64_t lda,
                                   const double *__restrict x, double *__restrict y) {
  const int32_t m4 = m & ~3, n4 = n & ~3;
  for (int32_t i = 0; i < m4; i += 4) {
    const double *ai = a + i;
    __m256d yi = _mm256_loadu_pd(y + i);
    int32_t j = 0;
    for (; j < n4; j += 4) {
      const double *c = ai + j * lda;
      if (kHaswell) {
        __m256d t0 = _mm256_mul_pd(_mm256_loadu_pd(c), _mm256_set1_pd(x[j]));
        __m256d t1 = _mm256_mul_pd(_mm256_loadu_pd(c + lda), _mm256_set1_pd(x[j + 1]));
        t0 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 2 * lda), _mm256_set1_pd(x[j + 2]), t0);
        t1 = _mm256_fmadd_pd(_mm256_loadu_pd(c + 3 * lda), _mm256_set1_pd(x[j + 3]), t1);
        yi = _mm256_add_pd(yi, _mm256_add_pd(t1, t0));
      } else {
        __m256d t = _mm256_mul_pd(_mm256_loadu_pd(c + lda), _mm256_set1_pd(x[j + 1]));
        t = _mm256_fmadd_pd(_mm256_loadu_pd(c), _mm256_set1_pd(x[j]), t);
        t = _mm256_fmadd_pd(_mm256_loadu_pd(c + 2 * lda), _mm256_set1_pd(x[j + 2]), t);
        t = _mm256_fmadd_pd(_mm256_loadu_pd(c + 3 * lda), _mm256_set1_pd(x[j + 3]), t);
        yi = _mm256_add_pd(yi, t);
      }
    }
    if (n & 2) {
      const double *c = ai + j * lda;
      __m256d t = _mm256_mul_pd(_mm256_loadu_pd(c + lda), _mm256_set1_pd(x[j + 1]));
      if (kHaswell)
        t = _mm256_add_pd(t, _mm256_mul_pd(_mm256_loadu_pd(c), _mm256_set1_pd(x[j])));
      else
        t = _mm256_fmadd_pd(_mm256_loadu_pd(c), _mm256_set1_pd(x[j]), t);
      yi = _mm256_add_pd(yi, t);
      j += 2;
    }
    if (n & 1) yi = _mm256_add_pd(yi, _mm256_mul_pd(_mm256_loadu_pd(ai + j * lda), _mm256_set1_pd(x[j])));
    _mm256_storeu_pd(y + i, yi);
  }
  const bool packedTail = lda == m - m4;
  for (int32_t i = m4; i < m; ++i) {
    const double *ai = a + i;
    double t = 0.0;
    int32_t j = 0;
    if (packedTail && lda == 1) {
      for (; j < n4; j += 4) {
        if (kHaswell) {
          t += ai[j] * x[j] + ai[j + 1] * x[j + 1] + ai[j + 2] * x[j + 2] + ai[j + 3] * x[j + 3];
        } else {
          double g = ai[j + 1] * x[j + 1];
          g = __builtin_fma(ai[j], x[j], g);
          g = __builtin_fma(ai[j + 2], x[j + 2], g);
          g = __builtin_fma(ai[j + 3], x[j + 3], g);
          t += g;
        }
      }
    } else if (packedTail) {
      for (; j < n4; j += 4) {
        if (kHaswell) {
          t += ai[j * lda] * x[j] + ai[(j + 1) * lda] * x[j + 1];
          t += ai[(j + 2) * lda] * x[j + 2] + ai[(j + 3) * lda] * x[j + 3];
        } else {
          t += __builtin_fma(ai[j * lda], x[j], ai[(j + 1) * lda] * x[j + 1]);
          t += __builtin_fma(ai[(j + 2) * lda], x[j + 2], ai[(j + 3) * lda] * x[j + 3]);
        }
      }
    }
    for (; j < n; ++j) t = kHaswell ? t + ai[j * lda] * x[j] : __builtin_fma(ai[j * lda], x[j], t);
    y[i] += t;
  }
}

// The two middle sums of a dot product's four lanes: (lane 0 + lane 2, lane 1 + lane 3).
QB_GEMV_TARGET inline __m128d foldLanes(__m256d v) {
  return _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
}

// y += Aᵀ x. Over the rows of the four-row blocks, columns four at a time are fused dot products
// in four lanes (row mod 4), summed as (0 + 2) + (1 + 3); a remaining pair takes unfused products
// in two lanes (row mod 2), a remaining single column unfused products in four lanes, summed as
// the four-column ones. Each dot product is added to y; then each column adds its last m mod 4
// rows' products, the second rounded and the others fused onto it.
QB_GEMV_TARGET void gemvTransAdd(int32_t m, int32_t n, const double *__restrict a, int64_t lda,
                                 const double *__restrict x, double *__restrict y) {
  const int32_t m4 = m & ~3, n4 = n & ~3;
  if (m4 > 0) {
    int32_t j = 0;
    for (; j < n4; j += 4) {
      const double *a0 = a + j * lda, *a1 = a0 + lda, *a2 = a1 + lda, *a3 = a2 + lda;
      __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
      for (int32_t i = 0; i < m4; i += 4) {
        const __m256d xi = _mm256_loadu_pd(x + i);
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a0 + i), xi, s0);
        s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a1 + i), xi, s1);
        s2 = _mm256_fmadd_pd(_mm256_loadu_pd(a2 + i), xi, s2);
        s3 = _mm256_fmadd_pd(_mm256_loadu_pd(a3 + i), xi, s3);
      }
      const __m128d d01 = _mm_hadd_pd(foldLanes(s0), foldLanes(s1));
      const __m128d d23 = _mm_hadd_pd(foldLanes(s2), foldLanes(s3));
      _mm_storeu_pd(y + j, _mm_add_pd(_mm_loadu_pd(y + j), d01));
      _mm_storeu_pd(y + j + 2, _mm_add_pd(_mm_loadu_pd(y + j + 2), d23));
    }
    if (n & 2) {
      const double *a0 = a + j * lda, *a1 = a0 + lda;
      __m128d s0 = _mm_setzero_pd(), s1 = s0;
      for (int32_t i = 0; i < m4; i += 2) {
        const __m128d xi = _mm_loadu_pd(x + i);
        s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(a0 + i), xi));
        s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(a1 + i), xi));
      }
      _mm_storeu_pd(y + j, _mm_add_pd(_mm_loadu_pd(y + j), _mm_hadd_pd(s0, s1)));
      j += 2;
    }
    if (n & 1) {
      const double *a0 = a + j * lda;
      __m128d lo = _mm_setzero_pd(), hi = lo;
      for (int32_t i = 0; i < m4; i += 4) {
        lo = _mm_add_pd(lo, _mm_mul_pd(_mm_loadu_pd(a0 + i), _mm_loadu_pd(x + i)));
        hi = _mm_add_pd(hi, _mm_mul_pd(_mm_loadu_pd(a0 + i + 2), _mm_loadu_pd(x + i + 2)));
      }
      const __m128d s = _mm_add_pd(lo, hi);
      y[j] += _mm_cvtsd_f64(_mm_hadd_pd(s, s));
    }
  }
  const int32_t m3 = m - m4;
  if (m3 == 0) return;
  const double *xt = x + m4;
  for (int32_t j = 0; j < n; ++j) {
    const double *aj = a + j * lda + m4;
    if (m3 == 1) {
      y[j] = __builtin_fma(aj[0], xt[0], y[j]);
    } else {
      double t = __builtin_fma(aj[0], xt[0], aj[1] * xt[1]);
      if (m3 == 3) t = __builtin_fma(aj[2], xt[2], t);
      y[j] += t;
    }
  }
}

#undef QB_GEMV_TARGET

#pragma GCC pop_options

// Whether OpenBLAS runs the kernels of the named cores.
bool openblasCoreIs(const char *first, const char *second) {
  const char *core = openblas_get_corename();
  return core != nullptr && (strcmp(core, first) == 0 || (second != nullptr && strcmp(core, second) == 0));
}

bool openblasCoreMatched() {
  static const bool matched = openblasCoreIs("SkylakeX", "Cooperlake");
  return matched;
}

// The Haswell core (which OpenBLAS also picks for some processors of other makers): its small
// triangles are followed, by the unfused loops, and its dgemv kernels (gemvNoTransAdd<true>,
// gemvTransAdd).
bool openblasCoreUnfused() {
  static const bool unfused = openblasCoreIs("Haswell", nullptr);
  return unfused;
}

}  // namespace

namespace ma57blas {

bool smallTriangleSolve(int trans, int32_t n, const double *ap, double *x) {
  if (n > kSmallTriangle || !ma57cpu::hasFma()) return false;
  if (openblasCoreMatched()) {
    if (trans == 1)
      forwardFused(n, ap, x);
    else
      backwardFused(n, ap, x);
    return true;
  }
  if (!openblasCoreUnfused()) return false;
  if (trans == 1)
    forwardUnfused(n, ap, x);
  else
    backwardUnfused(n, ap, x);
  return true;
}

bool triangleSolveHaswell(int trans, int32_t n, const double *ap, double *x) {
  if (n >= kHaswellTriangleEnd || !ma57cpu::hasFma() || !openblasCoreUnfused()) return false;
  if (trans == 1)
    forwardHaswell(n, ap, x);
  else
    backwardHaswell(n, ap, x);
  return true;
}

bool triangleForwardFused(int32_t n, const double *ap, double *x) {
  if (!ma57cpu::hasFma() || !openblasCoreMatched()) return false;
  forwardFused(n, ap, x);
  return true;
}

bool smallKernelsInUse() { return ma57cpu::hasFma() && ma57cpu::hasAvx2Fma() && openblasCoreMatched(); }

bool bandSolvesInUse() { return smallKernelsInUse() || (ma57cpu::hasFma() && openblasCoreUnfused()); }

bool smallUpdatesFused() { return openblasCoreMatched(); }

bool narrowProductsSequential() { return ma57cpu::hasAvx2Fma() && openblasCoreUnfused(); }

bool smallGemvAdd(int trans, int32_t m, int32_t n, const double *a, int32_t lda, const double *x, double *y) {
  if (m < 1 || n < 1 || m >= 2048 || n >= 2048 || static_cast<int64_t>(m) * n >= QB_BLAS_ONE_THREAD_GEMV_FROM ||
      !ma57cpu::hasAvx2Fma())
    return false;
  const bool skylake = openblasCoreMatched();
  if (!skylake && !openblasCoreUnfused()) return false;
  if (trans != 1)
    gemvTransAdd(m, n, a, lda, x, y);
  else if (skylake)
    gemvNoTransAdd<false>(m, n, a, lda, x, y);
  else
    gemvNoTransAdd<true>(m, n, a, lda, x, y);
  return true;
}

}  // namespace ma57blas
