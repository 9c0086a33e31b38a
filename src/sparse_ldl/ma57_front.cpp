// Elimination of one dense frontal matrix of the MA57 form.
//
// The front is an NFRONT x NFRONT array; entry (i, j) with i <= j of the symmetric front lives at
// f[(i-1)*nf + (j-1)], so row i of the upper triangle is contiguous. Viewed column-major with
// leading dimension nf this is the lower triangle of M, M(r, c) = F(c, r) for r >= c; the upper
// triangle of M (F(j, i) with j > i) holds no matrix data: while the front is eliminated it
// takes the multipliers of the pivots, so that the pivot rows keep their unscaled entries and
// every blocked product is a plain M(C, J) += M(C, K) * M(K, J). When the front is done the
// factor block is stored from the pivots' diagonals and the multipliers where they are.
//
// Pivots are chosen among the fully summed positions 1..NASS in blocks of ICNTL(11), by a
// threshold test that admits 1x1 and 2x2 pivots (or in order under the no-pivoting modes).
// Rows of the current block are updated at once; the other fully summed rows get one blocked
// product per block; the contribution rows get blocked products at the end of the front.
#include <immintrin.h>
#include <math.h>
#include <string.h>

#include "context/context.h"
#include "sparse_ldl/ma57_blas.h"
#include "sparse_ldl/ma57_cpu.h"
#include "sparse_ldl/ma57_front.h"

namespace {

struct Front {
  double *f;
  int64_t nf, nass;
  int64_t *list;  // variable list (1-based variables), front order
  Ma57FrontState *st;
  QBX_context *ctx;
  bool smallInline;  // small blocked products run inline (smallProductInline)
  bool avx;          // the row updates of the 1x1 pivots run four entries at a time
  bool narrowInline;  // products of few rows run inline at every depth (narrowProductsSequential)
  inline double &F(int64_t i, int64_t j) { return f[(i - 1) * nf + (j - 1)]; }  // i <= j data
  inline double &S(int64_t j, int64_t i) { return f[(j - 1) * nf + (i - 1)]; }  // scratch, j > i
  // symmetric read/write of the data part
  inline double &A(int64_t i, int64_t j) { return i <= j ? F(i, j) : F(j, i); }
};

// Exchanges front positions p < q: rows and columns of the symmetric data, the scratch copies
// of the pivots already taken (rows 1..npiv of the scratch area) and the list entries.
void interchange(Front &fr, int64_t p, int64_t q, int64_t npiv) {
  if (p == q) return;
  if (p > q) {
    int64_t t = p;
    p = q;
    q = t;
  }
  const int64_t nf = fr.nf;
  for (int64_t i = 1; i < p; ++i) {
    double t = fr.F(i, p);
    fr.F(i, p) = fr.F(i, q);
    fr.F(i, q) = t;
  }
  for (int64_t i = p + 1; i < q; ++i) {
    double t = fr.F(p, i);
    fr.F(p, i) = fr.F(i, q);
    fr.F(i, q) = t;
  }
  for (int64_t i = q + 1; i <= nf; ++i) {
    double t = fr.F(p, i);
    fr.F(p, i) = fr.F(q, i);
    fr.F(q, i) = t;
  }
  {
    double t = fr.F(p, p);
    fr.F(p, p) = fr.F(q, q);
    fr.F(q, q) = t;
  }
  // scratch copies: S(p, k) and S(q, k) for the pivots k <= npiv (contiguous in memory)
  for (int64_t k = 1; k <= npiv && k < p; ++k) {
    double t = fr.S(p, k);
    fr.S(p, k) = fr.S(q, k);
    fr.S(q, k) = t;
  }
  int64_t t = fr.list[p - 1];
  fr.list[p - 1] = fr.list[q - 1];
  fr.list[q - 1] = t;
}

// Counts a negative pivot; returns true when the count passes the limit.
inline bool countNegative(Front &fr, int64_t howMany) {
  if (howMany <= 0) return false;
  fr.st->negCount += howMany;
  return fr.st->negCount > fr.st->negLimit;
}

// y[0..n) += m * x[0..n), each entry the rounded product added to it.
inline void addMultiple(double *y, const double *x, double m, int64_t n) {
  for (int64_t t = 0; t < n; ++t) y[t] += m * x[t];
}

// addMultiple four entries at a time, the same operations on each entry (the target has no
// fused multiply-add to contract them into).
__attribute__((target("avx"))) void addMultipleAvx(double *y, const double *x, double m, int64_t n) {
  const __m256d vm = _mm256_set1_pd(m);
  int64_t t = 0;
  for (; t + 4 <= n; t += 4)
    _mm256_storeu_pd(y + t, _mm256_add_pd(_mm256_mul_pd(vm, _mm256_loadu_pd(x + t)), _mm256_loadu_pd(y + t)));
  addMultiple(y + t, x + t, m, n - t);
}

// addMultiple for 1 <= n < 4, the steps addMultipleAvx takes for such rows, without a loop or a
// call (the rows of small fronts are this short).
inline void addMultipleShort(double *y, const double *x, double m, int64_t n) {
  y[0] += m * x[0];
  if (n > 1) y[1] += m * x[1];
  if (n > 2) y[2] += m * x[2];
}

// Eliminates the 1x1 pivot at position k (already in place) whose block ends at blockEnd.
// The pivot value used is d (which may differ from F(k,k) under static or modified pivoting).
// Multipliers of the fully summed columns go to the scratch area; rows of the block are updated.
void eliminate1x1(Front &fr, int64_t k, double d, int64_t blockEnd) {
  const int64_t nf = fr.nf, nass = fr.nass;
  double dinv = 1.0 / d;
  fr.F(k, k) = dinv;
  const double *rowk = &fr.F(k, 1);  // rowk[c-1] = F(k, c) for c >= k, unscaled
  // Rows of the block get the update; the later fully summed rows only their multiplier.
  const int64_t rowEnd = blockEnd < nass ? blockEnd : nass;
  for (int64_t j = k + 1; j <= rowEnd; ++j) {
    double m = -rowk[j - 1] * dinv;
    fr.S(j, k) = m;
    if (m == 0.0) continue;
    const int64_t len = nf - j + 1;
    if (len < 4)
      addMultipleShort(&fr.F(j, j), rowk + (j - 1), m, len);
    else if (fr.avx)
      addMultipleAvx(&fr.F(j, j), rowk + (j - 1), m, len);
    else
      addMultiple(&fr.F(j, j), rowk + (j - 1), m, len);
  }
  for (int64_t j = rowEnd + 1; j <= nass; ++j) fr.S(j, k) = -rowk[j - 1] * dinv;
  // The operation count, sum over j = k+1..nass of 2(nf-j+1)+1, in closed form: a whole number
  // below 2^53, so the same double as adding the terms one by one.
  const int64_t terms = nass > k ? nass - k : 0;
  fr.st->rinfo4 += static_cast<double>(terms * (2 * nf + 2 - k - nass));
}

// Eliminates the 2x2 pivot at positions k, k+1.
void eliminate2x2(Front &fr, int64_t k, int64_t blockEnd) {
  const int64_t nf = fr.nf, nass = fr.nass;
  double a = fr.F(k, k), b = fr.F(k, k + 1), c = fr.F(k + 1, k + 1);
  double delta = a * c - b * b;
  double i11 = c / delta, i12 = -b / delta, i22 = a / delta;
  fr.F(k, k) = i11;
  fr.F(k, k + 1) = i12;
  fr.F(k + 1, k + 1) = i22;
  fr.st->rinfo4 += 6.0;
  const double *r1 = &fr.F(k, 1);
  const double *r2 = &fr.F(k + 1, 1);
  for (int64_t j = k + 2; j <= nass; ++j) {
    double x1 = r1[j - 1], x2 = r2[j - 1];
    double m1 = -(i11 * x1 + i12 * x2);
    double m2 = -(i12 * x1 + i22 * x2);
    fr.S(j, k) = m1;
    fr.S(j, k + 1) = m2;
    if (j <= blockEnd && (m1 != 0.0 || m2 != 0.0)) {
      double *rowj = &fr.F(j, 1);
      for (int64_t cc = j; cc <= nf; ++cc) rowj[cc - 1] += m1 * r1[cc - 1] + m2 * r2[cc - 1];
    }
  }
  // sum over j = k+2..nass of 4(nf-j+1)+6, in closed form as in eliminate1x1
  const int64_t terms = nass > k + 1 ? nass - k - 1 : 0;
  fr.st->rinfo4 += static_cast<double>(terms * (4 * nf + 6 - 2 * k - 2 * nass));
}

// C(m x n) += A(m x k) * B(k x n), column-major, for k <= kSmallProductMax: each entry's k
// products summed in order by fused multiply-adds from zero, the sum then added to C. For
// k <= 7 these are the operations, in the same order, that OpenBLAS's Haswell kernel performs
// (bit for bit on random products of up to kSmallProductRows rows; beyond about 1300 rows its
// results differ), so the factors do not depend on which of the two ran. At k = 8 that kernel
// sums the last column of a product with an odd number of columns in another grouping, so
// there an entry of that column may differ from OpenBLAS's in its last bits: the factors are
// this loop's, and a context that sends its products to OpenBLAS (profiling them) may get
// others. What the loop saves is the library call, whose cost exceeds the product in the many
// small fronts of sparse problems (fronts of one or two pivots). Products of at most
// kNarrowProductRows rows run here at any depth up to kNarrowProductDepth where OpenBLAS forms
// them the same way (narrowProductsSequential): the contribution blocks of a chain's
// amalgamated fronts. Larger blocks stay with OpenBLAS.
constexpr int32_t kSmallProductMax = 8;
constexpr int32_t kSmallProductRows = 512;
// Column j of C is formed from row j on: the blocks start on the diagonal of M, and the rows
// above it there (M(r, c) with r < c, the scratch of positions that are no pivots yet) are
// never read before the elimination writes them.
__attribute__((target("avx2,fma"))) void smallProduct(int32_t m, int32_t n, int32_t k, const double *a, int64_t lda,
                                                      const double *b, int64_t ldb, double *c, int64_t ldc) {
  for (int32_t j = 0; j < n; ++j) {
    const double *bj = b + j * ldb;
    double *cj = c + j * ldc;
    int32_t i = j;
    for (; i + 8 <= m; i += 8) {
      double acc[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      for (int32_t p = 0; p < k; ++p) {
        const double *ap = a + i + p * lda;
        const double bp = bj[p];
        for (int t = 0; t < 8; ++t) acc[t] = __builtin_fma(ap[t], bp, acc[t]);
      }
      for (int t = 0; t < 8; ++t) cj[i + t] += acc[t];
    }
    // the columns of small fronts are short: most of their rows are left over by the blocks
    // of eight, and four at a time take them, one lane per row
    for (; i + 4 <= m; i += 4) {
      double acc[4] = {0.0, 0.0, 0.0, 0.0};
      for (int32_t p = 0; p < k; ++p) {
        const double *ap = a + i + p * lda;
        const double bp = bj[p];
        for (int t = 0; t < 4; ++t) acc[t] = __builtin_fma(ap[t], bp, acc[t]);
      }
      for (int t = 0; t < 4; ++t) cj[i + t] += acc[t];
    }
    // the last one to three rows in the lanes of a mask (the other lanes load nothing and sum
    // zeros), each lane's sum then added to its row
    if (i < m) {
      const __m256i lanes = _mm256_cmpgt_epi64(_mm256_set1_epi64x(m - i), _mm256_setr_epi64x(0, 1, 2, 3));
      __m256d acc = _mm256_setzero_pd();
      for (int32_t p = 0; p < k; ++p)
        acc = _mm256_fmadd_pd(_mm256_maskload_pd(a + i + p * lda, lanes), _mm256_set1_pd(bj[p]), acc);
      alignas(32) double sums[4];
      _mm256_store_pd(sums, acc);
      for (int t = 0; t < m - i; ++t) cj[i + t] += sums[t];
    }
  }
}

// Whether the small products may run inline: the context's products go to OpenBLAS unprofiled
// (so the inline loop gives what that call would) and the processor has AVX2 with fused
// multiply-add.
bool smallProductInline(const QBX_context *ctx) {
  return ma57cpu::hasAvx2Fma() && ctx != nullptr && blasInlineOpenBLAS(ctx);
}

// The front of a factorization's step, with the kernels that the state records for the context.
Front makeFront(double *f, int64_t nf, int64_t nass, int64_t *list, Ma57FrontState *st, QBX_context *ctx) {
  if (st->kernelsKnown == 0) {
    st->smallInline = smallProductInline(ctx);
    st->avxRows = ma57cpu::hasAvx();
    st->narrowInline = ma57blas::narrowProductsSequential();
    st->kernelsKnown = 1;
  }
  return Front{f, nf, nass, list, st, ctx, st->smallInline, st->avxRows, st->narrowInline};
}

// Rows 2..NFRONT of a one-pivot front: F(j, i) = 0 + (sum from zero of the one product) for
// j <= i, exactly what the zero fill and smallProduct with k = 1 leave there.
__attribute__((target("avx2,fma"))) void leafProducts(double *f, int64_t nf) {
  for (int64_t j = 2; j <= nf; ++j) {
    const double mj = f[(j - 1) * nf];  // S(j, 1)
    double *rowj = f + (j - 1) * nf;
    for (int64_t i = j; i <= nf; ++i) {
      double acc = 0.0;
      acc = __builtin_fma(f[i - 1], mj, acc);
      double c = 0.0;
      c += acc;
      rowj[i - 1] = c;
    }
  }
}

// Blocked update of rows j0..j1 (all beyond the pivots k0..k1) for columns j0..cEnd:
// F(j, c) += sum_k F(k, c) * multiplier(k, j), that is M(C, J) += M(C, K) * M(K, J).
void blockUpdate(Front &fr, int64_t k0, int64_t k1, int64_t j0, int64_t j1, int64_t cEnd) {
  const int32_t ld = static_cast<int32_t>(fr.nf);
  const int32_t nk = static_cast<int32_t>(k1 - k0 + 1);
  const int32_t nj = static_cast<int32_t>(j1 - j0 + 1);
  const int32_t m = static_cast<int32_t>(cEnd - j0 + 1);
  double *base = fr.f;
  auto M = [&](int64_t r, int64_t c) { return base + (c - 1) * fr.nf + (r - 1); };
  const bool narrow = fr.narrowInline && m <= ma57blas::kNarrowProductRows && nk <= ma57blas::kNarrowProductDepth;
  if ((nk <= kSmallProductMax || narrow) && fr.smallInline && m <= kSmallProductRows && nj <= kSmallProductRows) {
    if (m > 0 && nj > 0 && nk > 0) smallProduct(m, nj, nk, M(j0, k0), fr.nf, M(k0, j0), fr.nf, M(j0, j0), fr.nf);
    return;
  }
  ma57blas::dgemm(fr.ctx, 1, 1, m, nj, nk, 1.0, M(j0, k0), ld, M(k0, j0), ld, 1.0, M(j0, j0), ld);
}

// Deferred update of the fully summed rows blockEnd+1..rowEnd with the block's pivots k0..k1
// (all their columns up to NFRONT).
void deferredUpdate(Front &fr, int64_t k0, int64_t k1, int64_t blockEnd, int64_t rowEnd) {
  const int64_t nf = fr.nf;
  const int64_t strip = 128;
  for (int64_t j0 = blockEnd + 1; j0 <= rowEnd; j0 += strip) {
    int64_t j1 = j0 + strip - 1 < rowEnd ? j0 + strip - 1 : rowEnd;
    blockUpdate(fr, k0, k1, j0, j1, nf);
  }
}

// Operation count of the blocked products of one block, as if every fully summed row after it
// were updated in strips of the block width.
void countDeferred(Front &fr, int64_t pivots, int64_t blockEnd) {
  const int64_t nb = fr.st->icntl11 > 0 ? fr.st->icntl11 : 1;
  int64_t whole = (fr.nass - blockEnd) / nb;
  fr.st->rinfo5 += static_cast<double>(whole) * static_cast<double>((nb - 1) * nb * pivots);
}

// Largest |entry| over the uneliminated block positions in p's row and column (other than p),
// scanning up p's column then along its row; returns the position through jmax.
double blockMax(Front &fr, int64_t p, int64_t npiv, int64_t blockEnd, int64_t *jmax) {
  double amax = 0.0;
  *jmax = 0;
  for (int64_t i = p - 1; i > npiv; --i) {
    double v = fabs(fr.F(i, p));
    if (v > amax) {
      amax = v;
      *jmax = i;
    }
  }
  const double *row = &fr.F(p, 1);
  for (int64_t j = p + 1; j <= blockEnd; ++j) {
    double v = fabs(row[j - 1]);
    if (v > amax) {
      amax = v;
      *jmax = j;
    }
  }
  return amax;
}

// Largest |F(p, j)| over j = from..NFRONT (0 when none). A maximum only selects, so the
// entries may be taken in any grouping: here in lanes of two, eight at a time, each lane keeping
// its value unless the new one is larger (MAXPD keeps its second operand when the first is not
// larger or is a NaN, as the comparison below does); the lanes are then combined the same way.
double rowMaxFrom(Front &fr, int64_t p, int64_t from) {
  const double *row = &fr.F(p, 1) + (from - 1);
  const int64_t n = fr.nf - from + 1;
  double r = 0.0;
  int64_t t = 0;
  if (n >= 8) {
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    __m128d m0 = _mm_setzero_pd(), m1 = m0, m2 = m0, m3 = m0;
    for (; t + 8 <= n; t += 8) {
      m0 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(row + t), magnitude), m0);
      m1 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(row + t + 2), magnitude), m1);
      m2 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(row + t + 4), magnitude), m2);
      m3 = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(row + t + 6), magnitude), m3);
    }
    m0 = _mm_max_pd(_mm_max_pd(m3, m2), _mm_max_pd(m1, m0));
    const double lo = _mm_cvtsd_f64(m0), hi = _mm_cvtsd_f64(_mm_unpackhi_pd(m0, m0));
    r = hi > lo ? hi : lo;
  }
  for (; t < n; ++t) {
    double v = fabs(row[t]);
    if (v > r) r = v;
  }
  return r;
}

// Largest |entry| of position p's row and column over the uneliminated positions other than
// p and q: up column p to the diagonal, then along row p (a maximum only selects, so the order
// of the entries leaves it as it is), each part without the test of where its entries lie.
double otherMax(Front &fr, int64_t p, int64_t q, int64_t npiv) {
  double r = 0.0;
  for (int64_t i = npiv + 1; i < p; ++i) {
    if (i == q) continue;
    double v = fabs(fr.F(i, p));
    if (v > r) r = v;
  }
  const double *row = &fr.F(p, 1);
  for (int64_t i = p + 1; i <= fr.nf; ++i) {
    if (i == q) continue;
    double v = fabs(row[i - 1]);
    if (v > r) r = v;
  }
  return r;
}

// The zero-pivot tests against cntl2, recording how far each decision was from flipping.
inline bool notAboveTol(Ma57FrontState *st, double x) {
  if (x <= st->cntl2) {
    if (x > st->zeroTest[0]) st->zeroTest[0] = x;
    return true;
  }
  if (x < st->zeroTest[1]) st->zeroTest[1] = x;  // NaN takes neither branch's record
  return false;
}
inline bool aboveTol(Ma57FrontState *st, double x) {
  if (x > st->cntl2) {
    if (x < st->zeroTest[1]) st->zeroTest[1] = x;
    return true;
  }
  if (x <= st->cntl2 && x > st->zeroTest[0]) st->zeroTest[0] = x;
  return false;
}

// Static pivot replacement of a small diagonal.
double staticValue(Front &fr, double d) {
  double big = fr.st->biga * fr.st->cntl4;
  if (fabs(d) < big) {
    ++fr.st->staticCount;
    return d >= 0.0 ? big : -big;
  }
  return d;
}

// Zeros (of either sign) among x[0..n), two at a time.
int64_t countZeros(const double *x, int64_t n) {
  const __m128d zero = _mm_setzero_pd();
  __m128i count = _mm_setzero_si128();
  int64_t t = 0;
  for (; t + 2 <= n; t += 2) count = _mm_sub_epi64(count, _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(x + t), zero)));
  int64_t c = _mm_cvtsi128_si64(count) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(count, count));
  if (t < n) c += x[t] == 0.0;
  return c;
}

// countZeros, also clearing allZero[t] where x[t] is not zero.
int64_t countZerosMasked(const double *x, int64_t n, uint64_t *allZero) {
  const __m128d zero = _mm_setzero_pd();
  __m128i count = _mm_setzero_si128();
  int64_t t = 0;
  for (; t + 2 <= n; t += 2) {
    const __m128i z = _mm_castpd_si128(_mm_cmpeq_pd(_mm_loadu_pd(x + t), zero));
    count = _mm_sub_epi64(count, z);
    __m128i *flags = reinterpret_cast<__m128i *>(allZero + t);
    _mm_store_si128(flags, _mm_and_si128(_mm_load_si128(flags), z));
  }
  int64_t c = _mm_cvtsi128_si64(count) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(count, count));
  if (t < n) {
    if (x[t] == 0.0)
      ++c;
    else
      allZero[t] = 0;
  }
  return c;
}

// The multipliers S(j, k) = -F(k, j) * F(k, k) and S(j, k + 1) of two 1x1 pivots k, k + 1 for
// the columns j = from..NFRONT: the same products, two columns of both pivot rows at a time,
// each pair of pairs exchanged so that row j of the scratch takes its two entries in one store.
void multipliersOfPair(Front &fr, int64_t k, int64_t from) {
  const int64_t nf = fr.nf;
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d d1 = _mm_set1_pd(fr.F(k, k)), d2 = _mm_set1_pd(fr.F(k + 1, k + 1));
  const double *r1 = &fr.F(k, 1), *r2 = &fr.F(k + 1, 1);
  int64_t j = from;
  for (; j + 1 <= nf; j += 2) {
    const __m128d a = _mm_mul_pd(_mm_xor_pd(_mm_loadu_pd(r1 + (j - 1)), sign), d1);  // S(j, k), S(j + 1, k)
    const __m128d b = _mm_mul_pd(_mm_xor_pd(_mm_loadu_pd(r2 + (j - 1)), sign), d2);  // S(j, k + 1), S(j + 1, k + 1)
    _mm_storeu_pd(&fr.S(j, k), _mm_unpacklo_pd(a, b));
    _mm_storeu_pd(&fr.S(j + 1, k), _mm_unpackhi_pd(a, b));
  }
  if (j == nf) {
    fr.S(j, k) = -r1[j - 1] * fr.F(k, k);
    fr.S(j, k + 1) = -r2[j - 1] * fr.F(k + 1, k + 1);
  }
}

}  // namespace

int ma57EliminateFront(double *front, int64_t nfront, int64_t nass, int64_t *list, Ma57FrontState *st,
                       QBX_context *ctx, int64_t *npivOut) {
  Front fr = makeFront(front, nfront, nass, list, st, ctx);
  int64_t npiv = 0;
  *npivOut = 0;
  if (nass == 0) return 0;
  const double uu = st->cntl1 < 0.0 ? 0.0 : (st->cntl1 > 0.5 ? 0.5 : st->cntl1);
  double u = uu;
  int64_t nb = st->icntl11 < nass ? st->icntl11 : nass;
  if (nb < 1) nb = 1;

  // ---- no-pivoting modes: pivots in front order
  if (st->icntl7 >= 2 && st->icntl7 <= 4) {
    for (int64_t k = 1; k <= nass; ++k) {
      double d = fr.F(k, k);
      int64_t index = st->pivotsSoFar + npiv + 1;
      if (st->icntl7 == 4) {
        double gamma = st->diagmod[0], tau = st->diagmod[1], mu = st->diagmod[2];
        int64_t v = list[k - 1];
        bool accepted = false;
        if (st->phase == 1 && aboveTol(st, fabs(d)) && d >= gamma * tau && st->diagmod[4] >= -mu * st->diagmod[3]) {
          // accepted unchanged; predict the diagonals of the later variables
          bool drop = false;
          double dmax = 0.0, dmin = 0.0;
          for (int64_t j = k + 1; j <= nfront; ++j) {
            int64_t w = list[j - 1] < 0 ? -list[j - 1] : list[j - 1];
            double x = fr.F(k, j);
            st->diag[w - 1] -= x * x / d;
            double dv = st->diag[w - 1];
            if (dv > dmax) dmax = dv;
            if (dv < dmin) dmin = dv;
            if (dv < -mu * gamma) drop = true;
          }
          st->diagmod[3] = dmax;
          st->diagmod[4] = dmin;
          if (!drop) {
            accepted = true;
            st->diag[v - 1] = 0.0;
            if (d < st->rinfo15) st->rinfo15 = d;
          } else {
            st->phase = 2;
          }
        } else {
          st->phase = 2;
        }
        if (!accepted) {
          if (st->firstModified == 0) st->firstModified = index;
          double s = 0.0;
          for (int64_t j = k + 1; j <= nfront; ++j) s += fabs(fr.F(k, j));
          double target = s > tau * gamma ? s : tau * gamma;
          double delta = target - d > 0.0 ? target - d : 0.0;
          d += delta;
          st->diag[v - 1] = delta;
          if (delta > st->rinfo14) st->rinfo14 = delta;
          if (d < st->rinfo15) st->rinfo15 = d;
          if (d == 0.0) {
            st->status = -5;
            st->statusDetail = index;
            *npivOut = npiv;
            return -5;
          }
        }
      } else {
        if (notAboveTol(st, fabs(d))) {
          st->status = -5;
          st->statusDetail = index;
          *npivOut = npiv;
          return -5;
        }
        int64_t sign = d > 0.0 ? 1 : -1;
        if (st->firstSign == 0) {
          st->firstSign = sign;
        } else if (sign != st->firstSign) {
          if (st->icntl7 == 2) {
            st->status = -6;
            st->statusDetail = index;
            *npivOut = npiv;
            return -6;
          }
          st->firstSign = sign;
          ++st->signChanges;
        }
      }
      eliminate1x1(fr, k, d, nass);
      ++npiv;
      if (1.0 / d < 0.0 && countNegative(fr, 1)) {
        *npivOut = npiv;
        return 1;
      }
    }
    *npivOut = npiv;
    return 0;
  }

  // ---- threshold pivoting with 1x1 and 2x2 pivots
  if (nass == 1) {
    // One fully summed variable (most fronts of sparse problems): the first pass of the loop
    // below when its 1x1 pivot passes, without the block set-up. Otherwise the loop runs as
    // always; the tests repeated there record the same margins again, which changes nothing.
    const double d = fr.F(1, 1);
    const double amax = 0.0;  // no other position in the block
    const double rmax = rowMaxFrom(fr, 1, 2);
    if (!(notAboveTol(st, amax) && notAboveTol(st, fabs(d))) && fabs(d) > u * (amax > rmax ? amax : rmax)) {
      eliminate1x1(fr, 1, d, 1);
      *npivOut = 1;
      return fr.F(1, 1) < 0.0 && countNegative(fr, 1) ? 1 : 0;
    }
  }
  // Rows npiv+1..upToDate have every update of the pivots taken so far; the rows after them
  // lack the updates of the pivots lazyFrom+1..npiv, which they receive in one product (of
  // rank up to kPanel) before any of them joins a block, or when the front ends.
  const int64_t kPanel = 128;
  int64_t upToDate = nass, lazyFrom = 0;
  auto flushLazyRows = [&]() {
    if (npiv > lazyFrom && upToDate < nass) deferredUpdate(fr, lazyFrom + 1, npiv, upToDate, nass);
    lazyFrom = npiv;
    upToDate = nass;
  };
  if (nass > kPanel) upToDate = kPanel;
  while (npiv < nass) {
    const int64_t blockStart = npiv;
    if (blockStart + nb > upToDate && upToDate < nass) {
      flushLazyRows();
      int64_t width = nb > kPanel ? nb : kPanel;
      upToDate = npiv + width < nass ? npiv + width : nass;
    }
    const int64_t blockEnd = blockStart + nb < nass ? blockStart + nb : nass;
    const bool lastBlock = blockEnd == nass;
    int64_t countdown = blockEnd - npiv;
    int64_t cand = npiv + 1;
    while (countdown > 0 && npiv < blockEnd) {
      if (cand > blockEnd || cand <= npiv) cand = npiv + 1;
      int64_t p = cand;
      double d = fr.F(p, p);
      int64_t jmax;
      double amax = blockMax(fr, p, npiv, blockEnd, &jmax);
      double rmax = rowMaxFrom(fr, p, blockEnd + 1);
      bool done = false;
      if (!(notAboveTol(st, amax) && notAboveTol(st, fabs(d)))) {
        double big = amax > rmax ? amax : rmax;
        if (fabs(d) > u * big) {
          // 1x1 pivot
          interchange(fr, p, npiv + 1, npiv);
          int64_t k = npiv + 1;
          eliminate1x1(fr, k, fr.F(k, k), blockEnd);
          ++npiv;
          done = true;
          if (fr.F(k, k) < 0.0 && countNegative(fr, 1)) {
            *npivOut = npiv;
            return 1;
          }
        } else if (p != nass && aboveTol(st, amax) && jmax != 0) {
          int64_t q = jmax;
          double r1 = amax <= rmax ? rmax : otherMax(fr, p, q, npiv);
          double r2 = otherMax(fr, q, p, npiv);
          double a = d, c = fr.F(q, q);
          double delta = a * c - amax * amax;
          double mm = fabs(a) > fabs(c) ? fabs(a) : fabs(c);
          if (mm == 0.0) mm = 1.0;
          // the off-diagonal keeps its sign in the determinant
          double b = fr.A(p, q);
          delta = a * c - b * b;
          if (!notAboveTol(st, fabs(delta) / mm) && !(u * (fabs(c) * r1 + amax * r2) > fabs(delta)) &&
              !(u * (amax * r1 + fabs(a) * r2) > fabs(delta))) {
            int64_t lo = p < q ? p : q, hi = p < q ? q : p;
            // smaller front position first: lo to npiv+1, hi to npiv+2
            interchange(fr, lo, npiv + 1, npiv);
            if (hi == npiv + 1) hi = lo;  // hi was moved by the first exchange
            interchange(fr, hi, npiv + 2, npiv);
            int64_t k = npiv + 1;
            eliminate2x2(fr, k, blockEnd);
            list[k - 1] = -list[k - 1];
            list[k] = -list[k];
            npiv += 2;
            ++st->twoByTwo;
            done = true;
            int64_t neg = delta < 0.0 ? 1 : (c < 0.0 ? 2 : 0);
            if (countNegative(fr, neg)) {
              *npivOut = npiv;
              return 1;
            }
          }
        }
      }
      if (done) {
        countdown = blockEnd - npiv;
        cand = p + 1;
      } else {
        --countdown;
        ++cand;
      }
    }
    if (!lastBlock) {
      if (npiv == blockStart) {
        nb *= 2;
      } else {
        deferredUpdate(fr, blockStart + 1, npiv, blockEnd, upToDate);
        countDeferred(fr, npiv - blockStart, blockEnd);
      }
      continue;
    }
    // last block
    if (npiv == nass || !st->staticArmed) break;
    u /= 10.0;
    if (u <= 0.0 || u < sqrt(uu * st->cntl4)) {
      for (int64_t k = npiv + 1; k <= nass; ++k) {
        double d = staticValue(fr, fr.F(k, k));
        eliminate1x1(fr, k, d, nass);
        ++npiv;
        if (d < 0.0 && countNegative(fr, 1)) {
          *npivOut = npiv;
          return 1;
        }
      }
      break;
    }
  }
  flushLazyRows();
  *npivOut = npiv;
  return 0;
}

void ma57FrontFinalUpdate(double *front, int64_t nfront, int64_t nass, int64_t npiv, const int64_t *list,
                          Ma57FrontState *st, QBX_context *ctx) {
  if (npiv == 0) return;
  Front fr = makeFront(front, nfront, nass, const_cast<int64_t *>(list), st, ctx);
  const int64_t r = nfront - nass;
  if (r > 0) {
    // multipliers of the contribution columns into the scratch area
    for (int64_t k = 1; k <= npiv;) {
      bool two = list[k - 1] < 0 && k < npiv && list[k] < 0;
      if (two) {
        double i11 = fr.F(k, k), i12 = fr.F(k, k + 1), i22 = fr.F(k + 1, k + 1);
        const double *r1 = &fr.F(k, 1), *r2 = &fr.F(k + 1, 1);
        for (int64_t j = nass + 1; j <= nfront; ++j) {
          double x1 = r1[j - 1], x2 = r2[j - 1];
          fr.S(j, k) = -(i11 * x1 + i12 * x2);
          fr.S(j, k + 1) = -(i12 * x1 + i22 * x2);
        }
        k += 2;
      } else if (k < npiv && list[k - 1] >= 0 && list[k] >= 0) {
        multipliersOfPair(fr, k, nass + 1);
        k += 2;
      } else {
        double dinv = fr.F(k, k);
        const double *rk = &fr.F(k, 1);
        for (int64_t j = nass + 1; j <= nfront; ++j) fr.S(j, k) = -rk[j - 1] * dinv;
        k += 1;
      }
    }
    st->rinfo4 += static_cast<double>(npiv) * r + static_cast<double>(npiv) * r * r;
    // contribution rows nass+1..nfront, strips from their diagonal block to the end
    const int64_t nb = st->icntl11 > 0 ? st->icntl11 : 1;
    const int64_t strip = nb < 128 ? 128 : nb;
    for (int64_t j0 = nass + 1; j0 <= nfront; j0 += strip) {
      int64_t j1 = j0 + strip - 1 < nfront ? j0 + strip - 1 : nfront;
      blockUpdate(fr, 1, npiv, j0, j1, nfront);
    }
    if (nb < r && nb <= npiv) {
      int64_t whole = r / nb;
      st->rinfo5 += static_cast<double>(whole) * static_cast<double>((nb - 1) * nb * npiv);
    }
  }
}

bool ma57SmallProductInline(const QBX_context *ctx) { return smallProductInline(ctx); }

void ma57LeafFinalUpdate(double *front, int64_t nfront, Ma57FrontState *st) {
  const int64_t r = nfront - 1;
  if (r <= 0) return;
  const double *row1 = front;
  const double dinv = row1[0];
  // multipliers into the scratch column S(j, 1), as ma57FrontFinalUpdate forms them
  for (int64_t j = 2; j <= nfront; ++j) front[(j - 1) * nfront] = -row1[j - 1] * dinv;
  const int64_t npiv = 1;
  st->rinfo4 += static_cast<double>(npiv) * r + static_cast<double>(npiv) * r * r;
  leafProducts(front, nfront);
}

namespace {

// ma57StoreFactorBlock's loops for any number of pivots; K > 0 is that number known at compile
// time (the loops over the pivots then unroll; the stores and counts stay the same), 0 the
// general case.
template <int64_t K>
void storeFactorBlockTiled(const double *front, int64_t nfront, int64_t npivAny, const int64_t *list, double *out,
                           Ma57ZeroCounts *zeros) {
  const int64_t npiv = K > 0 ? K : npivAny;
  const int64_t nf = nfront, rect = nfront - npiv;
  auto F = [&](int64_t i, int64_t j) { return front[(i - 1) * nf + (j - 1)]; };
  // The triangle by columns: the pivot's diagonal from the pivot row, then the entries of L
  // (the multipliers S(j, k) of the later pivots j with their sign changed), read down column k
  // of the scratch part in tiles of rows and columns.
  constexpr int64_t kTile = 32;
  double *colk = out;
  for (int64_t k = 1; k <= npiv; ++k) {
    colk[0] = F(k, k);
    colk += npiv - k + 1;
  }
  for (int64_t k0 = 1; k0 <= npiv; k0 += kTile) {
    const int64_t k1 = k0 + kTile - 1 < npiv ? k0 + kTile - 1 : npiv;
    for (int64_t j0 = k0 + 1; j0 <= npiv; j0 += kTile) {
      const int64_t j1 = j0 + kTile - 1 < npiv ? j0 + kTile - 1 : npiv;
      // two columns at a time from the two entries of a scratch row, then the last one alone
      auto column = [&](int64_t k) { return out + ((k - 1) * npiv - (k - 1) * (k - 2) / 2) - k; };  // [j]: row j
      const __m128d sign = _mm_set1_pd(-0.0);
      int64_t k = k0;
      for (; k + 1 <= k1; k += 2) {
        double *c = column(k), *c2 = column(k + 1);
        const double *sk = front + (k - 1);  // sk[(j - 1) * nf + q] = S(j, k + q)
        int64_t j = j0 > k + 1 ? j0 : k + 1;
        if (j == k + 1 && j <= j1) {
          c[j] = -sk[(j - 1) * nf];
          ++j;
        }
        for (; j <= j1; ++j) {
          const __m128d v = _mm_xor_pd(_mm_loadu_pd(sk + (j - 1) * nf), sign);
          _mm_storel_pd(c + j, v);
          _mm_storeh_pd(c2 + j, v);
        }
      }
      if (k <= k1) {
        double *c = column(k);
        const double *sk = front + (k - 1);  // sk[(j - 1) * nf] = S(j, k)
        for (int64_t j = j0 > k + 1 ? j0 : k + 1; j <= j1; ++j) c[j] = -sk[(j - 1) * nf];
      }
    }
  }
  // next to the diagonal of the first row of a 2x2 pivot: the inverse's off-diagonal (the
  // scratch holds no multiplier there), which ma57FinishFactors moves to the tail
  for (int64_t k = 1; k < npiv;) {
    if (list[k - 1] < 0 && list[k] < 0) {
      out[(k - 1) * npiv - (k - 1) * (k - 2) / 2 + 1] = F(k, k + 1);
      k += 2;
    } else {
      k += 1;
    }
  }
  const int64_t triangle = npiv * (npiv + 1) / 2;
  zeros->triangle += countZeros(out, triangle);
  // The rectangle, row k (pivot k) of npiv x rect: S(npiv + 1 + r, k) for the contribution
  // columns r, read down column k of the scratch part for a tile of columns at a time. Its
  // destination lies below the scratch rows it reads (the block may overlap the first rows of
  // the front, which the triangle has been read from already). Its zeros are counted as it is
  // written, with the contribution columns that have no nonzero (zero rows of the rectangle).
  double *rectOut = out + triangle;
  constexpr int64_t kRowTile = 64;
  for (int64_t r0 = 0; r0 < rect; r0 += kRowTile) {
    const int64_t width = r0 + kRowTile < rect ? kRowTile : rect - r0;
    alignas(16) uint64_t allZero[kRowTile];
    for (int64_t r = 0; r < width; ++r) allZero[r] = ~uint64_t{0};
    // two pivots at a time, two rows of the scratch with their two entries exchanged into two
    // rows of the rectangle; the last pivot and the last row alone
    int64_t k = 0;
    for (; k + 2 <= npiv; k += 2) {
      const double *sk = front + (npiv + r0) * nf + k;  // sk[r * nf + q] = S(npiv + 1 + r0 + r, k + 1 + q)
      double *ok = rectOut + k * rect + r0, *ok2 = ok + rect;
      int64_t r = 0;
      for (; r + 2 <= width; r += 2) {
        const __m128d a = _mm_loadu_pd(sk + r * nf), b = _mm_loadu_pd(sk + (r + 1) * nf);
        _mm_storeu_pd(ok + r, _mm_unpacklo_pd(a, b));
        _mm_storeu_pd(ok2 + r, _mm_unpackhi_pd(a, b));
      }
      if (r < width) {
        ok[r] = sk[r * nf];
        ok2[r] = sk[r * nf + 1];
      }
    }
    if (k < npiv) {
      const double *sk = front + (npiv + r0) * nf + k;
      double *ok = rectOut + k * rect + r0;
      for (int64_t r = 0; r < width; ++r) ok[r] = sk[r * nf];
    }
    for (k = 0; k < npiv; ++k) zeros->rectangle += countZerosMasked(rectOut + k * rect + r0, width, allZero);
    for (int64_t r = 0; r < width; ++r) zeros->rows += allZero[r] != 0;
  }
}

}  // namespace

void ma57StoreFactorBlock(const double *front, int64_t nfront, int64_t npiv, const int64_t *list, double *out,
                          Ma57ZeroCounts *zeros) {
  const int64_t nf = nfront, rect = nfront - npiv;
  if (npiv == 1) {
    // The block of most fronts of sparse problems: the pivot's entry, then the rectangle's one
    // row S(2..NFRONT, 1), whose zeros are also its zero columns; what the tiles store and count
    // for one pivot, without their set-up.
    out[0] = front[0];
    zeros->triangle += out[0] == 0.0;
    const double *s1 = front + nf;  // s1[r * nf] = S(2 + r, 1)
    int64_t z = 0;
    for (int64_t r = 0; r < rect; ++r) {
      const double v = s1[r * nf];
      out[1 + r] = v;
      z += v == 0.0;
    }
    zeros->rectangle += z;
    zeros->rows += z;
    return;
  }
  if (npiv == 2) {
    // Two pivots, the block of most fronts of the barrier's LP matrices: the same stores in the
    // same order as the tiles' loops (the block may start in the front itself when its space is
    // only counted), and the same counts, the rectangle's two rows in one pass.
    out[0] = front[0];
    out[2] = front[nf + 1];
    out[1] = -front[nf];
    if (list[0] < 0 && list[1] < 0) out[1] = front[1];
    zeros->triangle += (out[0] == 0.0) + (out[1] == 0.0) + (out[2] == 0.0);
    const double *s1 = front + 2 * nf;  // s1[r * nf] = S(3 + r, 1), s1[r * nf + 1] = S(3 + r, 2)
    double *o1 = out + 3, *o2 = o1 + rect;
    int64_t z = 0, rows = 0;
    for (int64_t r = 0; r < rect; ++r) {
      const double a = s1[r * nf], b = s1[r * nf + 1];
      o1[r] = a;
      o2[r] = b;
      z += (a == 0.0) + (b == 0.0);
      rows += a == 0.0 && b == 0.0;
    }
    zeros->rectangle += z;
    zeros->rows += rows;
    return;
  }
  if (npiv == 3) return storeFactorBlockTiled<3>(front, nfront, npiv, list, out, zeros);
  if (npiv == 4) return storeFactorBlockTiled<4>(front, nfront, npiv, list, out, zeros);
  storeFactorBlockTiled<0>(front, nfront, npiv, list, out, zeros);
}
