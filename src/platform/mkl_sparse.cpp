#include "platform/mkl_sparse.h"

#include <omp.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>

struct QBX_sparseMatrix {
  int base;
  int64_t rows, cols;
  // The matrix: the caller's arrays, or the arrays below that a product owns.
  const int64_t *rowStart, *rowEnd, *col;
  const double *val;
  bool contiguous;  // rowEnd == rowStart + 1: one pointer array, so rows can be split by entries

  // Arrays owned by a handle that a product made (row pointers, columns, values).
  int64_t *ownPtr, *ownCol;
  double *ownVal;

  // Hints, and what the optimisation built from them.
  bool wantTranspose, wantSymmetricUpper;
  // Transposed copy of a general matrix: for column j, the rows and values of its entries in
  // row order (the order in which the sequential Aᵀx loop adds them).
  int64_t *tPtr;
  int32_t *tIdx;
  double *tVal;
  // Symmetric upper triangle: for row j, the rows i < j and values of the stored entries (i, j),
  // in row order.
  int64_t *sPtr;
  int32_t *sIdx;
  double *sVal;
};

namespace {

// ---- allocation with the test hook and a cache of work blocks -------------------------------
//
// Every block carries a header with its capacity. Large blocks that are released go to a small
// process-wide cache instead of back to the system, and the next request of a similar size takes
// one: an AᵀA product at every iterate then reuses the same memory rather than faulting fresh
// pages in each time (as the vendor library keeps its buffers). platformSparseFreeBuffers
// empties the cache.

std::atomic<int64_t> gFailAt{0};
std::atomic<int64_t> gAllocCount{0};

bool hookFails() {
  int64_t at = gFailAt.load(std::memory_order_relaxed);
  if (at <= 0) return false;
  return gAllocCount.fetch_add(1) + 1 == at;
}

constexpr size_t kHeader = 64;                     // keeps the payload 64-byte aligned
constexpr size_t kCacheMinBytes = 64 * 1024;       // smaller blocks go straight back
constexpr size_t kCacheMaxBytes = 512ull << 20;    // most the cache holds
constexpr int kCacheSlots = 16;

struct CachedBlock {
  void *base;
  size_t bytes;  // payload capacity
};
std::mutex gCacheMutex;
CachedBlock gCache[kCacheSlots];
int gCacheCount = 0;
size_t gCacheBytes = 0;

inline size_t &capacityOf(void *payload) { return *reinterpret_cast<size_t *>(static_cast<char *>(payload) - kHeader); }

// A cached block of at least bytes (and not wastefully larger), or null.
void *takeCached(size_t bytes) {
  std::lock_guard<std::mutex> hold(gCacheMutex);
  int best = -1;
  for (int k = 0; k < gCacheCount; ++k)
    if (gCache[k].bytes >= bytes && gCache[k].bytes <= 2 * bytes + (1u << 20) &&
        (best < 0 || gCache[k].bytes < gCache[best].bytes))
      best = k;
  if (best < 0) return nullptr;
  void *base = gCache[best].base;
  gCacheBytes -= gCache[best].bytes;
  gCache[best] = gCache[--gCacheCount];
  return base;
}

// count elements of size bytes, uninitialised; null when they do not fit or memory runs out.
void *spAlloc(uint64_t count, size_t size) {
  if (count != 0 && size > (SIZE_MAX - kHeader) / count) return nullptr;
  if (hookFails()) return nullptr;
  size_t bytes = static_cast<size_t>(count) * size;
  if (bytes == 0) bytes = 1;
  void *base = bytes >= kCacheMinBytes ? takeCached(bytes) : nullptr;
  if (base == nullptr) {
    base = malloc(kHeader + bytes);
    if (base == nullptr) return nullptr;
    *static_cast<size_t *>(base) = bytes;
  }
  return static_cast<char *>(base) + kHeader;
}

void spFree(void *payload) {
  if (payload == nullptr) return;
  void *base = static_cast<char *>(payload) - kHeader;
  const size_t bytes = capacityOf(payload);
  if (bytes >= kCacheMinBytes && bytes <= kCacheMaxBytes) {
    std::lock_guard<std::mutex> hold(gCacheMutex);
    // Make room by releasing the oldest blocks.
    while (gCacheCount > 0 && (gCacheCount == kCacheSlots || gCacheBytes + bytes > kCacheMaxBytes)) {
      free(gCache[0].base);
      gCacheBytes -= gCache[0].bytes;
      for (int k = 1; k < gCacheCount; ++k) gCache[k - 1] = gCache[k];
      --gCacheCount;
    }
    gCache[gCacheCount++] = {base, bytes};
    gCacheBytes += bytes;
    return;
  }
  free(base);
}

// Grows *p to count elements, keeping the first `used` of them; on failure *p is left as it
// was and false returned.
template <class T>
bool spGrow(T **p, uint64_t count, uint64_t used) {
  if (*p != nullptr && count * sizeof(T) <= capacityOf(*p)) return true;
  T *q = static_cast<T *>(spAlloc(count, sizeof(T)));
  if (q == nullptr) return false;
  if (*p != nullptr) {
    memcpy(q, *p, static_cast<size_t>(used) * sizeof(T));
    spFree(*p);
  }
  *p = q;
  return true;
}

// ---- threads ----------------------------------------------------------------------------------

// Entries below which a product stays on one thread: the region costs more than it saves.
constexpr int64_t kParallelMinWork = 200000;
constexpr int64_t kWorkPerThread = 65536;

int threadsFor(int64_t work) {
  if (work < kParallelMinWork || omp_in_parallel()) return 1;
  int64_t t = omp_get_max_threads();
  int64_t byWork = work / kWorkPerThread;
  if (t > byWork) t = byWork;
  return t < 1 ? 1 : static_cast<int>(t);
}

// First index i in [lo, hi] with cost(i) >= target, cost non-decreasing.
template <class Cost>
int64_t lowerBound(int64_t lo, int64_t hi, int64_t target, Cost cost) {
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (cost(mid) < target)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Row range of part t of T when rows are weighted by their entries plus one (pointer array of
// rows+1 entries, base already irrelevant since only differences matter).
void splitByEntries(const int64_t *ptr, int64_t rows, int t, int T, int64_t *r0, int64_t *r1) {
  auto cost = [&](int64_t i) { return (ptr[i] - ptr[0]) + i; };
  int64_t total = cost(rows);
  *r0 = t == 0 ? 0 : lowerBound(0, rows, total / T * t + (total % T) * t / T, cost);
  *r1 = t == T - 1 ? rows : lowerBound(0, rows, total / T * (t + 1) + (total % T) * (t + 1) / T, cost);
}

void splitEvenly(int64_t rows, int t, int T, int64_t *r0, int64_t *r1) {
  *r0 = rows / T * t + (rows % T) * t / T;
  *r1 = rows / T * (t + 1) + (rows % T) * (t + 1) / T;
}

// ---- products ---------------------------------------------------------------------------------

// y[i] = sum over the stored entries of row i, in stored order.
template <int B>
void rowsTimesVector(const QBX_sparseMatrix *A, const double *x, double *y, int64_t r0, int64_t r1) {
  const int64_t *rs = A->rowStart, *re = A->rowEnd, *col = A->col;
  const double *val = A->val;
  for (int64_t i = r0; i < r1; ++i) {
    double s = 0.0;
    const int64_t e = re[i] - B;
    for (int64_t k = rs[i] - B; k < e; ++k) s += val[k] * x[col[k] - B];
    y[i] = s;
  }
}

template <int B>
void generalAv(const QBX_sparseMatrix *A, const double *x, double *y) {
  const int64_t work = A->contiguous ? A->rowStart[A->rows] - A->rowStart[0] + A->rows : A->rows * 4;
  const int T = threadsFor(work);
  if (T == 1) return rowsTimesVector<B>(A, x, y, 0, A->rows);
#pragma omp parallel num_threads(T)
  {
    int t = omp_get_thread_num(), nt = omp_get_num_threads();
    int64_t r0, r1;
    if (A->contiguous)
      splitByEntries(A->rowStart, A->rows, t, nt, &r0, &r1);
    else
      splitEvenly(A->rows, t, nt, &r0, &r1);
    rowsTimesVector<B>(A, x, y, r0, r1);
  }
}

// Aᵀx without a transposed copy: the sequential scatter over rows in order.
template <int B>
void generalATvScatter(const QBX_sparseMatrix *A, const double *x, double *y) {
  memset(y, 0, static_cast<size_t>(A->cols) * sizeof(double));
  const int64_t *rs = A->rowStart, *re = A->rowEnd, *col = A->col;
  const double *val = A->val;
  for (int64_t i = 0; i < A->rows; ++i) {
    const double xi = x[i];
    const int64_t e = re[i] - B;
    for (int64_t k = rs[i] - B; k < e; ++k) y[col[k] - B] += val[k] * xi;
  }
}

// y[j] = sum over the entries of list j of value * x[index], in list order.
void gatherRows(const int64_t *ptr, const int32_t *idx, const double *v, const double *x, double *y, int64_t r0,
                int64_t r1) {
  for (int64_t j = r0; j < r1; ++j) {
    double s = 0.0;
    const int64_t e = ptr[j + 1];
    for (int64_t q = ptr[j]; q < e; ++q) s += v[q] * x[idx[q]];
    y[j] = s;
  }
}

// y = Aᵀx from a transposed copy (ptr, idx, val over ncols lists), rows shared among threads.
void transposedATv(int64_t ncols, const int64_t *ptr, const int32_t *idx, const double *val, const double *x,
                   double *y) {
  const int T = threadsFor(ptr[ncols] + ncols);
  if (T == 1) return gatherRows(ptr, idx, val, x, y, 0, ncols);
#pragma omp parallel num_threads(T)
  {
    int64_t r0, r1;
    splitByEntries(ptr, ncols, omp_get_thread_num(), omp_get_num_threads(), &r0, &r1);
    gatherRows(ptr, idx, val, x, y, r0, r1);
  }
}

// Symmetric product from the upper triangle, sequential: the loop over rows in order, each
// entry (i, j) with j >= i adding to y[i] and, off the diagonal, to y[j]. Entries below the
// diagonal are not read.
template <int B>
void symmetricUpperLoop(const QBX_sparseMatrix *A, const double *x, double *y) {
  memset(y, 0, static_cast<size_t>(A->rows) * sizeof(double));
  const int64_t *rs = A->rowStart, *re = A->rowEnd, *col = A->col;
  const double *val = A->val;
  for (int64_t i = 0; i < A->rows; ++i) {
    const double xi = x[i];
    double s = y[i];
    const int64_t e = re[i] - B;
    for (int64_t k = rs[i] - B; k < e; ++k) {
      const int64_t j = col[k] - B;
      if (j < i) continue;
      const double v = val[k];
      s += v * x[j];
      if (j != i) y[j] += v * xi;
    }
    y[i] = s;
  }
}

// The same sums, row by row from the transposed strictly upper entries: y[j] first receives
// the contributions of rows i < j in row order, then those of its own row in stored order,
// exactly as in the loop.
template <int B>
void symmetricUpperRows(const QBX_sparseMatrix *A, const double *x, double *y, int64_t r0, int64_t r1) {
  const int64_t *rs = A->rowStart, *re = A->rowEnd, *col = A->col;
  const double *val = A->val;
  const int64_t *sp = A->sPtr;
  const int32_t *si = A->sIdx;
  const double *sv = A->sVal;
  for (int64_t j = r0; j < r1; ++j) {
    double s = 0.0;
    for (int64_t q = sp[j]; q < sp[j + 1]; ++q) s += sv[q] * x[si[q]];
    const int64_t e = re[j] - B;
    for (int64_t k = rs[j] - B; k < e; ++k) {
      const int64_t c = col[k] - B;
      if (c >= j) s += val[k] * x[c];
    }
    y[j] = s;
  }
}

template <int B>
void symmetricUpper(const QBX_sparseMatrix *A, const double *x, double *y) {
  if (A->sPtr == nullptr) return symmetricUpperLoop<B>(A, x, y);
  const int64_t work = A->sPtr[A->rows] + (A->contiguous ? A->rowStart[A->rows] - A->rowStart[0] : 0) + A->rows;
  const int T = threadsFor(work);
  // On one thread the loop reads each entry once; the row-by-row form reads the off-diagonal
  // entries twice and pays only when the rows are shared among threads. Both give the same bits.
  if (T == 1) return symmetricUpperLoop<B>(A, x, y);
#pragma omp parallel num_threads(T)
  {
    int64_t r0, r1;
    splitByEntries(A->sPtr, A->rows, omp_get_thread_num(), omp_get_num_threads(), &r0, &r1);
    symmetricUpperRows<B>(A, x, y, r0, r1);
  }
}

// ---- optimisation: transposed copies ------------------------------------------------------

// Buckets the entries (i, j) of A accepted by keep(i, j) by j (0 .. nb-1), each bucket in row
// order, storing the row i and the value. Returns false when memory runs out (nothing kept).
template <class Keep>
bool buildTransposed(const QBX_sparseMatrix *A, int64_t nb, Keep keep, int64_t **ptrOut, int32_t **idxOut,
                     double **valOut) {
  const int B = A->base;
  int64_t *ptr = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(nb) + 1, sizeof(int64_t)));
  if (ptr == nullptr) return false;
  memset(ptr, 0, static_cast<size_t>(nb + 1) * sizeof(int64_t));
  for (int64_t i = 0; i < A->rows; ++i)
    for (int64_t k = A->rowStart[i] - B; k < A->rowEnd[i] - B; ++k) {
      const int64_t j = A->col[k] - B;
      if (keep(i, j)) ++ptr[j + 1];
    }
  for (int64_t j = 0; j < nb; ++j) ptr[j + 1] += ptr[j];
  const int64_t count = ptr[nb];
  int32_t *idx = static_cast<int32_t *>(spAlloc(static_cast<uint64_t>(count), sizeof(int32_t)));
  double *val = static_cast<double *>(spAlloc(static_cast<uint64_t>(count), sizeof(double)));
  int64_t *next = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(nb) + 1, sizeof(int64_t)));
  if (idx == nullptr || val == nullptr || next == nullptr) {
    spFree(ptr);
    spFree(idx);
    spFree(val);
    spFree(next);
    return false;
  }
  memcpy(next, ptr, static_cast<size_t>(nb + 1) * sizeof(int64_t));
  for (int64_t i = 0; i < A->rows; ++i)
    for (int64_t k = A->rowStart[i] - B; k < A->rowEnd[i] - B; ++k) {
      const int64_t j = A->col[k] - B;
      if (!keep(i, j)) continue;
      const int64_t q = next[j]++;
      idx[q] = static_cast<int32_t>(i);
      val[q] = A->val[k];
    }
  spFree(next);
  *ptrOut = ptr;
  *idxOut = idx;
  *valOut = val;
  return true;
}

// The transposed copy of every entry built by T threads over row ranges (as the column lists
// of the AᵀA product are): each column lists its rows in row order, exactly as buildTransposed
// gives them. Only for contiguous row pointers.
bool buildTransposedThreaded(const QBX_sparseMatrix *A, int T, int64_t **ptrOut, int32_t **idxOut, double **valOut) {
  const int B = A->base;
  const int64_t n = A->cols, w = n + 1;
  int64_t *ptr = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(w), sizeof(int64_t)));
  int64_t *cnt = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(T) * static_cast<uint64_t>(w), sizeof(int64_t)));
  if (ptr == nullptr || cnt == nullptr) {
    spFree(ptr);
    spFree(cnt);
    return false;
  }
#pragma omp parallel for num_threads(T) schedule(static, 1)
  for (int c = 0; c < T; ++c) {
    int64_t r0, r1;
    splitByEntries(A->rowStart, A->rows, c, T, &r0, &r1);
    int64_t *mine = cnt + c * w;
    memset(mine, 0, static_cast<size_t>(w) * sizeof(int64_t));
    for (int64_t k = A->rowStart[r0] - B; k < A->rowStart[r1] - B; ++k) ++mine[A->col[k] - B];
  }
#pragma omp parallel for num_threads(T) schedule(static)
  for (int64_t j = 0; j < n; ++j) {
    int64_t total = 0;
    for (int c = 0; c < T; ++c) {
      const int64_t v = cnt[c * w + j];
      cnt[c * w + j] = total;
      total += v;
    }
    ptr[j + 1] = total;
  }
  ptr[0] = 0;
  for (int64_t j = 0; j < n; ++j) ptr[j + 1] += ptr[j];
  const int64_t count = ptr[n];
  int32_t *idx = static_cast<int32_t *>(spAlloc(static_cast<uint64_t>(count), sizeof(int32_t)));
  double *val = static_cast<double *>(spAlloc(static_cast<uint64_t>(count), sizeof(double)));
  if (idx == nullptr || val == nullptr) {
    spFree(ptr);
    spFree(cnt);
    spFree(idx);
    spFree(val);
    return false;
  }
#pragma omp parallel for num_threads(T) schedule(static, 1)
  for (int c = 0; c < T; ++c) {
    int64_t r0, r1;
    splitByEntries(A->rowStart, A->rows, c, T, &r0, &r1);
    int64_t *mine = cnt + c * w;
    for (int64_t i = r0; i < r1; ++i)
      for (int64_t k = A->rowStart[i] - B; k < A->rowStart[i + 1] - B; ++k) {
        const int64_t j = A->col[k] - B;
        const int64_t q = ptr[j] + mine[j]++;
        idx[q] = static_cast<int32_t>(i);
        val[q] = A->val[k];
      }
  }
  spFree(cnt);
  *ptrOut = ptr;
  *idxOut = idx;
  *valOut = val;
  return true;
}

// Threads for a transposed copy of A, or 1 when it should be built on one thread (or not at
// all): the row pointers must be one array, and the per-thread column counts must stay small
// beside A.
int transposeThreads(const QBX_sparseMatrix *A) {
  if (!A->contiguous || A->rows <= 0 || A->rows > INT32_MAX) return 1;
  const int64_t entries = A->rowStart[A->rows] - A->rowStart[0];
  const int T = threadsFor(entries);
  return static_cast<int64_t>(T) * (A->cols + 1) <= 2 * entries ? T : 1;
}

void freeTransposed(QBX_sparseMatrix *A) {
  spFree(A->tPtr);
  spFree(A->tIdx);
  spFree(A->tVal);
  spFree(A->sPtr);
  spFree(A->sIdx);
  spFree(A->sVal);
  A->tPtr = A->sPtr = nullptr;
  A->tIdx = A->sIdx = nullptr;
  A->tVal = A->sVal = nullptr;
}

// ---- AᵀA ------------------------------------------------------------------------------------

// Column lists of A: for column j, the rows r and the positions p (0-based, into A's arrays) of
// its entries, in row order.
struct ColumnLists {
  int64_t *ptr = nullptr;
  int32_t *row = nullptr;
  int64_t *pos = nullptr;
  bool strict = true;  // every row's columns strictly ascending
  void release() {
    spFree(ptr);
    spFree(row);
    spFree(pos);
  }
};

// The same lists built by T threads over row ranges: each range counts its entries per column,
// the ranges' shares of every column are laid out in range order (so each column still lists its
// rows in order), and each range scatters its own entries.
int buildColumnListsThreaded(const QBX_sparseMatrix *A, ColumnLists *L, int T) {
  const int B = A->base;
  const int64_t n = A->cols, w = n + 1;
  L->ptr = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(w), sizeof(int64_t)));
  int64_t *cnt = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(T) * static_cast<uint64_t>(w), sizeof(int64_t)));
  unsigned char *flags = static_cast<unsigned char *>(spAlloc(2 * static_cast<uint64_t>(T), 1));
  if (L->ptr == nullptr || cnt == nullptr || flags == nullptr) {
    spFree(cnt);
    spFree(flags);
    return QBX_SPARSE_ALLOC_FAILED;
  }
  unsigned char *bad = flags, *unsorted = flags + T;
#pragma omp parallel for num_threads(T) schedule(static, 1)
  for (int c = 0; c < T; ++c) {
    int64_t r0, r1;
    splitByEntries(A->rowStart, A->rows, c, T, &r0, &r1);
    int64_t *mine = cnt + c * w;
    memset(mine, 0, static_cast<size_t>(w) * sizeof(int64_t));
    bad[c] = unsorted[c] = 0;
    for (int64_t i = r0; i < r1; ++i) {
      int64_t prev = -1;
      for (int64_t k = A->rowStart[i] - B; k < A->rowEnd[i] - B; ++k) {
        const int64_t j = A->col[k] - B;
        if (j < 0 || j >= n) {
          bad[c] = 1;
          continue;
        }
        ++mine[j];
        if (j <= prev) unsorted[c] = 1;
        prev = j;
      }
    }
  }
  bool strict = true, valid = true;
  for (int c = 0; c < T; ++c) {
    valid = valid && !bad[c];
    strict = strict && !unsorted[c];
  }
  spFree(flags);
  if (!valid) {
    spFree(cnt);
    return QBX_SPARSE_INVALID_VALUE;
  }
  L->strict = strict;
  // Each range's offset within every column, and the column totals.
#pragma omp parallel for num_threads(T) schedule(static)
  for (int64_t j = 0; j < n; ++j) {
    int64_t total = 0;
    for (int c = 0; c < T; ++c) {
      const int64_t v = cnt[c * w + j];
      cnt[c * w + j] = total;
      total += v;
    }
    L->ptr[j + 1] = total;
  }
  L->ptr[0] = 0;
  for (int64_t j = 0; j < n; ++j) L->ptr[j + 1] += L->ptr[j];
  const int64_t nnz = L->ptr[n];
  L->row = static_cast<int32_t *>(spAlloc(static_cast<uint64_t>(nnz), sizeof(int32_t)));
  L->pos = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(nnz), sizeof(int64_t)));
  if (L->row == nullptr || L->pos == nullptr) {
    spFree(cnt);
    return QBX_SPARSE_ALLOC_FAILED;
  }
#pragma omp parallel for num_threads(T) schedule(static, 1)
  for (int c = 0; c < T; ++c) {
    int64_t r0, r1;
    splitByEntries(A->rowStart, A->rows, c, T, &r0, &r1);
    int64_t *mine = cnt + c * w;
    const int64_t *ptr = L->ptr;
    for (int64_t i = r0; i < r1; ++i)
      for (int64_t k = A->rowStart[i] - B; k < A->rowEnd[i] - B; ++k) {
        const int64_t j = A->col[k] - B;
        const int64_t q = ptr[j] + mine[j]++;
        L->row[q] = static_cast<int32_t>(i);
        L->pos[q] = k;
      }
  }
  spFree(cnt);
  return QBX_SPARSE_SUCCESS;
}

int buildColumnLists(const QBX_sparseMatrix *A, ColumnLists *L) {
  if (A->contiguous && A->rows > 0) {
    // Threads when there is work for several and their per-column counts stay small beside A.
    const int64_t entries = A->rowStart[A->rows] - A->rowStart[0];
    const int T = threadsFor(entries);
    if (T > 1 && static_cast<int64_t>(T) * (A->cols + 1) <= 2 * entries) return buildColumnListsThreaded(A, L, T);
  }
  const int B = A->base;
  const int64_t n = A->cols, rows = A->rows;
  const int64_t *__restrict rs = A->rowStart, *__restrict re = A->rowEnd, *__restrict col = A->col;
  int64_t *__restrict ptr = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(n) + 1, sizeof(int64_t)));
  L->ptr = ptr;
  if (ptr == nullptr) return QBX_SPARSE_ALLOC_FAILED;
  memset(ptr, 0, static_cast<size_t>(n + 1) * sizeof(int64_t));
  bool strict = true;
  for (int64_t i = 0; i < rows; ++i) {
    int64_t prev = -1;
    const int64_t e = re[i] - B;
    for (int64_t k = rs[i] - B; k < e; ++k) {
      const int64_t j = col[k] - B;
      if (j < 0 || j >= n) return QBX_SPARSE_INVALID_VALUE;
      ++ptr[j + 1];
      strict = strict && j > prev;
      prev = j;
    }
  }
  L->strict = strict;
  // ptr[j+1] becomes the start of column j; the scatter below advances it to the column's end,
  // which is the start of column j+1, so no separate cursor array is needed.
  int64_t nnz = 0;
  for (int64_t j = 0; j < n; ++j) {
    const int64_t c = ptr[j + 1];
    ptr[j + 1] = nnz;
    nnz += c;
  }
  int32_t *__restrict lrow = static_cast<int32_t *>(spAlloc(static_cast<uint64_t>(nnz), sizeof(int32_t)));
  int64_t *__restrict lpos = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(nnz), sizeof(int64_t)));
  L->row = lrow;
  L->pos = lpos;
  if (lrow == nullptr || lpos == nullptr) return QBX_SPARSE_ALLOC_FAILED;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t e = re[i] - B;
    for (int64_t k = rs[i] - B; k < e; ++k) {
      const int64_t q = ptr[col[k] - B + 1]++;
      lrow[q] = static_cast<int32_t>(i);
      lpos[q] = k;
    }
  }
  return QBX_SPARSE_SUCCESS;
}

// Work of output row j: the entries visited while forming it.
inline int64_t rowWork(const QBX_sparseMatrix *A, const ColumnLists &L, int64_t j) {
  const int B = A->base;
  int64_t w = 0;
  for (int64_t q = L.ptr[j]; q < L.ptr[j + 1]; ++q) {
    const int64_t r = L.row[q];
    w += (A->rowEnd[r] - B) - (L.strict ? L.pos[q] : A->rowStart[r] - B);
  }
  return w;
}

// The output of one range of rows of AᵀA: columns (0-based) and values, grown on demand.
struct RowBlock {
  int64_t *col = nullptr;
  double *val = nullptr;
  int64_t size = 0, capacity = 0;
  bool failed = false;
  bool overflow = false;  // a fixed-size block (the caller's array) was too short
};

bool growBlock(RowBlock *out, int64_t atLeast) {
  int64_t cap = out->capacity * 2;
  if (cap < atLeast) cap = atLeast;
  if (cap < 1024) cap = 1024;
  if (!spGrow(&out->col, static_cast<uint64_t>(cap), static_cast<uint64_t>(out->size)) ||
      !spGrow(&out->val, static_cast<uint64_t>(cap), static_cast<uint64_t>(out->size)))
    return false;
  out->capacity = cap;
  return true;
}

// Entries (r, i) of row r visited for output row j: from the entry (r, j) itself when every row
// is strictly ascending (all later entries have i > j), else the whole row, keeping i >= j.
template <bool Strict, int B>
struct RowWalk {
  static int64_t first(const QBX_sparseMatrix *A, int64_t r, int64_t p) { return Strict ? p : A->rowStart[r] - B; }
};

// Counts the entries of rows j0 .. j1-1 of the upper triangle into counts[j]. mark (n entries,
// all -1 on entry) is the caller's work.
template <bool Strict, int B>
void countRows(const QBX_sparseMatrix *A, const ColumnLists &L, int64_t j0, int64_t j1, int32_t *mark,
               int64_t *counts) {
  const int64_t *re = A->rowEnd, *col = A->col;
  for (int64_t j = j0; j < j1; ++j) {
    const int32_t jm = static_cast<int32_t>(j);
    int64_t c = 0;
    for (int64_t q = L.ptr[j]; q < L.ptr[j + 1]; ++q) {
      const int64_t r = L.row[q];
      const int64_t e = re[r] - B;
      for (int64_t t = RowWalk<Strict, B>::first(A, r, L.pos[q]); t < e; ++t) {
        const int64_t i = col[t] - B;
        if ((!Strict && i < j) || mark[i] == jm) continue;
        mark[i] = jm;
        ++c;
      }
    }
    counts[j] = c;
  }
}

// Forms rows j0 .. j1-1 into out, each row's entries in the order found, and their counts into
// counts[j]. pos (n entries, all -1 on entry) holds, for each column, its position in out when
// it already occurs in the row being formed: positions only grow, so "pos[i] >= start of the
// row" says exactly that. With Fixed, out is the caller's array of values alone: no columns or
// counts are written, nothing grows, and an entry past its capacity stops the pass (overflow).
template <bool Strict, int B, bool Fixed>
void formRows(const QBX_sparseMatrix *A, const ColumnLists &L, int64_t j0, int64_t j1, int64_t *pos,
              int64_t *counts, RowBlock *out) {
  const int64_t *re = A->rowEnd, *col = A->col;
  const double *val = A->val;
  const int64_t *lptr = L.ptr, *lpos = L.pos;
  const int32_t *lrow = L.row;
  int64_t size = out->size;
  int64_t cap = out->capacity;
  int64_t *oc = out->col;
  double *ov = out->val;
  for (int64_t j = j0; j < j1; ++j) {
    const int64_t begin = size;
    for (int64_t q = lptr[j]; q < lptr[j + 1]; ++q) {
      const int64_t r = lrow[q];
      const int64_t p = lpos[q];
      const double a = val[p];
      const int64_t e = re[r] - B;
      for (int64_t t = RowWalk<Strict, B>::first(A, r, p); t < e; ++t) {
        const int64_t i = col[t] - B;
        if (!Strict && i < j) continue;
        const double prod = a * val[t];
        const int64_t at = pos[i];
        if (at >= begin) {
          ov[at] += prod;
          continue;
        }
        if (size == cap) {
          out->size = size;
          if (Fixed) {
            out->failed = out->overflow = true;
            return;
          }
          if (!growBlock(out, size + 1)) {
            out->failed = true;
            return;
          }
          cap = out->capacity;
          oc = out->col;
          ov = out->val;
        }
        pos[i] = size;
        if (!Fixed) oc[size] = i;
        ov[size] = prod;
        ++size;
      }
    }
    if (!Fixed) counts[j] = size - begin;
  }
  out->size = size;
}

template <bool Strict, int B>
void runRows(const QBX_sparseMatrix *A, const ColumnLists &L, int64_t j0, int64_t j1, bool countOnly, void *mark,
             int64_t *counts, RowBlock *out) {
  if (countOnly)
    countRows<Strict, B>(A, L, j0, j1, static_cast<int32_t *>(mark), counts);
  else
    formRows<Strict, B, false>(A, L, j0, j1, static_cast<int64_t *>(mark), counts, out);
}

void formRowRange(const QBX_sparseMatrix *A, const ColumnLists &L, int64_t j0, int64_t j1, bool countOnly, void *mark,
                  int64_t *counts, RowBlock *out) {
  if (L.strict)
    A->base ? runRows<true, 1>(A, L, j0, j1, countOnly, mark, counts, out)
            : runRows<true, 0>(A, L, j0, j1, countOnly, mark, counts, out);
  else
    A->base ? runRows<false, 1>(A, L, j0, j1, countOnly, mark, counts, out)
            : runRows<false, 0>(A, L, j0, j1, countOnly, mark, counts, out);
}

// Forms the values of all rows on the calling thread straight into out (count entries), for
// the value pass that already has the structure. *entries is the product's entry count, or
// count+1 when it has more than count (then exactly count values were written).
template <bool Strict, int B>
int formValuesInto(const QBX_sparseMatrix *A, const ColumnLists &L, double *out, int64_t count, int64_t *entries) {
  const int64_t n = A->cols;
  int64_t *pos = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(n), sizeof(int64_t)));
  if (pos == nullptr) return QBX_SPARSE_ALLOC_FAILED;
  memset(pos, 0xff, static_cast<size_t>(n) * sizeof(int64_t));
  RowBlock block;
  block.val = out;
  block.capacity = count;
  formRows<Strict, B, true>(A, L, 0, n, pos, nullptr, &block);
  spFree(pos);
  *entries = block.overflow ? count + 1 : block.size;
  return QBX_SPARSE_SUCCESS;
}

QBX_sparseMatrix *newHandle() {
  QBX_sparseMatrix *h = static_cast<QBX_sparseMatrix *>(spAlloc(1, sizeof(QBX_sparseMatrix)));
  if (h != nullptr) memset(h, 0, sizeof(QBX_sparseMatrix));
  return h;
}

// The upper triangle of AᵀA as a new handle *C; or, when direct is given, only its values,
// written into direct (directCount entries) with *entries set as formValuesInto sets it and no
// handle made. Both give the same values in the same order, bit for bit.
int upperTriangleOfATA(const QBX_sparseMatrix *A, bool countOnly, QBX_sparseHandle *C, double *direct = nullptr,
                       int64_t directCount = 0, int64_t *entries = nullptr) {
  const int64_t n = A->cols;
  const int B = A->base;
  ColumnLists L;
  int st = buildColumnLists(A, &L);
  if (st != QBX_SPARSE_SUCCESS) {
    L.release();
    return st;
  }

  // Split the output rows among threads by the work of each row.
  const int64_t nnz = L.ptr[n];
  int T = threadsFor(nnz * 4);
  if (direct != nullptr && T == 1) {
    // One thread: no blocks, counts, row pointers or copies, just the values.
    if (L.strict)
      st = B ? formValuesInto<true, 1>(A, L, direct, directCount, entries)
             : formValuesInto<true, 0>(A, L, direct, directCount, entries);
    else
      st = B ? formValuesInto<false, 1>(A, L, direct, directCount, entries)
             : formValuesInto<false, 0>(A, L, direct, directCount, entries);
    L.release();
    return st;
  }
  int64_t *bounds = nullptr;  // T+1 row boundaries
  QBX_sparseMatrix *h = direct != nullptr ? nullptr : newHandle();
  int64_t *counts = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(n) + 1, sizeof(int64_t)));
  bounds = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(T) + 1, sizeof(int64_t)));
  RowBlock *blocks = static_cast<RowBlock *>(spAlloc(static_cast<uint64_t>(T), sizeof(RowBlock)));
  if ((h == nullptr && direct == nullptr) || counts == nullptr || bounds == nullptr || blocks == nullptr) {
    spFree(h);
    spFree(counts);
    spFree(bounds);
    spFree(blocks);
    L.release();
    return QBX_SPARSE_ALLOC_FAILED;
  }
  for (int t = 0; t < T; ++t) blocks[t] = RowBlock();
  bounds[0] = 0;
  bounds[T] = n;
  if (T > 1) {
    // counts holds the running work total here (overwritten by the row counts later).
    counts[0] = 0;
#pragma omp parallel for num_threads(T) schedule(static)
    for (int64_t j = 0; j < n; ++j) counts[j + 1] = rowWork(A, L, j) + 1;
    for (int64_t j = 0; j < n; ++j) counts[j + 1] += counts[j];
    const int64_t total = counts[n];
    for (int t = 1; t < T; ++t)
      bounds[t] = lowerBound(0, n, total / T * t + (total % T) * t / T, [&](int64_t j) { return counts[j]; });
  }

  // First guess at the size of each block: the entries visited (an upper bound on the entries
  // found) but at most a few times the entries of A; blocks grow when the guess is short.
  for (int t = 0; t < T; ++t) {
    int64_t visits = 0;
    if (T > 1) {
      visits = counts[bounds[t + 1]] - counts[bounds[t]];
    } else {
      for (int64_t r = 0; r < A->rows; ++r) {
        const int64_t len = A->rowEnd[r] - A->rowStart[r];
        visits += len * (len + 1) / 2;
      }
    }
    const int64_t cap = std::min(visits, 4 * nnz / T + n / T);
    if (!countOnly && cap > 0 && !growBlock(&blocks[t], cap)) blocks[t].failed = true;
  }

  bool failed = false;
  for (int t = 0; t < T; ++t) failed = failed || blocks[t].failed;
  if (!failed) {
#pragma omp parallel num_threads(T) if (T > 1)
    {
      const int t = omp_get_thread_num();
      const size_t width = countOnly ? sizeof(int32_t) : sizeof(int64_t);
      void *mark = spAlloc(static_cast<uint64_t>(n), width);
      if (mark == nullptr) {
        blocks[t].failed = true;
      } else {
        memset(mark, 0xff, static_cast<size_t>(n) * width);
        formRowRange(A, L, bounds[t], bounds[t + 1], countOnly, mark, counts, &blocks[t]);
      }
      spFree(mark);
    }
  }
  for (int t = 0; t < T; ++t) failed = failed || blocks[t].failed;
  L.release();

  if (direct != nullptr && !failed) {
    // Values only: the blocks go straight to the caller's array when they fill it exactly.
    int64_t total = 0;
    for (int t = 0; t < T; ++t) total += blocks[t].size;
    *entries = total > directCount ? directCount + 1 : total;
    if (total == directCount) {
#pragma omp parallel for num_threads(T) schedule(static, 1)
      for (int t = 0; t < T; ++t) {
        int64_t at = 0;
        for (int u = 0; u < t; ++u) at += blocks[u].size;
        memcpy(direct + at, blocks[t].val, static_cast<size_t>(blocks[t].size) * sizeof(double));
      }
    }
  }
  if (direct != nullptr) {
    for (int t = 0; t < T; ++t) {
      spFree(blocks[t].col);
      spFree(blocks[t].val);
    }
    spFree(blocks);
    spFree(bounds);
    spFree(counts);
    return failed ? QBX_SPARSE_ALLOC_FAILED : QBX_SPARSE_SUCCESS;
  }

  int64_t *ptr = nullptr;
  int64_t *col = nullptr;
  double *val = nullptr;
  if (!failed) {
    ptr = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(n) + 1, sizeof(int64_t)));
    failed = ptr == nullptr;
  }
  int64_t total = 0;
  if (!failed) {
    ptr[0] = B;
    for (int64_t j = 0; j < n; ++j) ptr[j + 1] = ptr[j] + counts[j];
    total = ptr[n] - B;
  }
  if (!failed && !countOnly) {
    if (T == 1) {
      // The one block is the result; trim nothing, but make sure an empty result has arrays.
      col = blocks[0].col;
      val = blocks[0].val;
      blocks[0].col = nullptr;
      blocks[0].val = nullptr;
      if (col == nullptr) col = static_cast<int64_t *>(spAlloc(1, sizeof(int64_t)));
      if (val == nullptr) val = static_cast<double *>(spAlloc(1, sizeof(double)));
      failed = col == nullptr || val == nullptr;
    } else {
      col = static_cast<int64_t *>(spAlloc(static_cast<uint64_t>(total), sizeof(int64_t)));
      val = static_cast<double *>(spAlloc(static_cast<uint64_t>(total), sizeof(double)));
      failed = col == nullptr || val == nullptr;
      if (!failed) {
#pragma omp parallel for num_threads(T) schedule(static, 1)
        for (int t = 0; t < T; ++t) {
          const int64_t at = ptr[bounds[t]] - B;
          memcpy(col + at, blocks[t].col, static_cast<size_t>(blocks[t].size) * sizeof(int64_t));
          memcpy(val + at, blocks[t].val, static_cast<size_t>(blocks[t].size) * sizeof(double));
        }
      }
    }
    if (!failed && B != 0)
      for (int64_t p = 0; p < total; ++p) col[p] += B;
  }
  for (int t = 0; t < T; ++t) {
    spFree(blocks[t].col);
    spFree(blocks[t].val);
  }
  spFree(blocks);
  spFree(bounds);
  spFree(counts);
  if (failed) {
    spFree(ptr);
    spFree(col);
    spFree(val);
    spFree(h);
    return QBX_SPARSE_ALLOC_FAILED;
  }
  h->base = B;
  h->rows = h->cols = n;
  h->ownPtr = ptr;
  h->ownCol = col;
  h->ownVal = val;
  h->rowStart = ptr;
  h->rowEnd = ptr + 1;
  h->col = col;
  h->val = val;
  h->contiguous = true;
  *C = h;
  return QBX_SPARSE_SUCCESS;
}

}  // namespace

// ---- public operations ------------------------------------------------------------------------

int platformSparseCreateCsr(QBX_sparseHandle *A, int indexBase, int64_t rows, int64_t cols, const int64_t *rowsStart,
                            const int64_t *rowsEnd, const int64_t *colIndx, const double *values) {
  if (A == nullptr) return QBX_SPARSE_INVALID_VALUE;
  *A = nullptr;
  if ((indexBase != 0 && indexBase != 1) || rows < 0 || cols < 0 || rowsStart == nullptr || rowsEnd == nullptr ||
      (colIndx == nullptr && rows > 0 && rowsEnd[rows - 1] > rowsStart[0]))
    return QBX_SPARSE_INVALID_VALUE;
  QBX_sparseMatrix *h = newHandle();
  if (h == nullptr) return QBX_SPARSE_ALLOC_FAILED;
  h->base = indexBase;
  h->rows = rows;
  h->cols = cols;
  h->rowStart = rowsStart;
  h->rowEnd = rowsEnd;
  h->col = colIndx;
  h->val = values;
  h->contiguous = rowsEnd == rowsStart + 1;
  *A = h;
  return QBX_SPARSE_SUCCESS;
}

int platformSparseSetMvHint(QBX_sparseHandle A, int operation, QBX_sparseDescr descr, int64_t expectedCalls) {
  if (A == nullptr) return QBX_SPARSE_NOT_INITIALIZED;
  if (operation != QBX_SPARSE_OP_NON_TRANSPOSE && operation != QBX_SPARSE_OP_TRANSPOSE)
    return QBX_SPARSE_INVALID_VALUE;
  if (expectedCalls <= 1) return QBX_SPARSE_SUCCESS;
  if (descr.type == QBX_SPARSE_MATRIX_GENERAL) {
    if (operation == QBX_SPARSE_OP_TRANSPOSE) A->wantTranspose = true;
  } else if (descr.type == QBX_SPARSE_MATRIX_SYMMETRIC && descr.mode == QBX_SPARSE_FILL_UPPER) {
    A->wantSymmetricUpper = true;
  }
  return QBX_SPARSE_SUCCESS;
}

int platformSparseOptimize(QBX_sparseHandle A) {
  if (A == nullptr) return QBX_SPARSE_NOT_INITIALIZED;
  if (A->val == nullptr) return QBX_SPARSE_SUCCESS;
  // Row indices of the copies are 32-bit; taller matrices keep the sequential products.
  if (A->rows > INT32_MAX) return QBX_SPARSE_SUCCESS;
  const int T = transposeThreads(A);
  if (A->wantTranspose && A->tPtr == nullptr &&
      !(T > 1 ? buildTransposedThreaded(A, T, &A->tPtr, &A->tIdx, &A->tVal)
              : buildTransposed(A, A->cols, [](int64_t, int64_t) { return true; }, &A->tPtr, &A->tIdx, &A->tVal))) {
    freeTransposed(A);
    return QBX_SPARSE_ALLOC_FAILED;
  }
  if (A->wantSymmetricUpper && A->sPtr == nullptr && A->rows == A->cols &&
      !buildTransposed(A, A->rows, [](int64_t i, int64_t j) { return j > i; }, &A->sPtr, &A->sIdx, &A->sVal)) {
    freeTransposed(A);
    return QBX_SPARSE_ALLOC_FAILED;
  }
  return QBX_SPARSE_SUCCESS;
}

int platformSparseMv(int operation, double alpha, QBX_sparseHandle A, QBX_sparseDescr descr, const double *x,
                     double beta, double *y) {
  if (A == nullptr) return QBX_SPARSE_NOT_INITIALIZED;
  if (operation != QBX_SPARSE_OP_NON_TRANSPOSE && operation != QBX_SPARSE_OP_TRANSPOSE)
    return QBX_SPARSE_INVALID_VALUE;
  if (alpha != 1.0 || beta != 0.0) return QBX_SPARSE_NOT_SUPPORTED;
  if (A->val == nullptr || x == nullptr || y == nullptr) return QBX_SPARSE_INVALID_VALUE;
  const bool one = A->base == 1;
  if (descr.type == QBX_SPARSE_MATRIX_GENERAL) {
    if (operation == QBX_SPARSE_OP_NON_TRANSPOSE) {
      one ? generalAv<1>(A, x, y) : generalAv<0>(A, x, y);
    } else if (A->tPtr != nullptr) {
      transposedATv(A->cols, A->tPtr, A->tIdx, A->tVal, x, y);
    } else {
      // Without a copy the product is the sequential scatter: a copy made for one product costs
      // three passes over the matrix, which threads repay only on an otherwise idle machine.
      one ? generalATvScatter<1>(A, x, y) : generalATvScatter<0>(A, x, y);
    }
    return QBX_SPARSE_SUCCESS;
  }
  if (descr.type == QBX_SPARSE_MATRIX_SYMMETRIC) {
    if (descr.mode != QBX_SPARSE_FILL_UPPER || descr.diag != QBX_SPARSE_DIAG_NON_UNIT) return QBX_SPARSE_NOT_SUPPORTED;
    if (A->rows != A->cols) return QBX_SPARSE_INVALID_VALUE;
    one ? symmetricUpper<1>(A, x, y) : symmetricUpper<0>(A, x, y);
    return QBX_SPARSE_SUCCESS;
  }
  return QBX_SPARSE_NOT_SUPPORTED;
}

int platformSparseSypr(int operation, QBX_sparseHandle A, QBX_sparseHandle B, QBX_sparseDescr descrB,
                       QBX_sparseHandle *C, int stage) {
  if (C == nullptr) return QBX_SPARSE_INVALID_VALUE;
  *C = nullptr;
  if (A == nullptr) return QBX_SPARSE_NOT_INITIALIZED;
  if (operation != QBX_SPARSE_OP_TRANSPOSE || B != nullptr || descrB.type != QBX_SPARSE_MATRIX_DIAGONAL ||
      descrB.diag != QBX_SPARSE_DIAG_UNIT)
    return QBX_SPARSE_NOT_SUPPORTED;
  if (stage != QBX_SPARSE_STAGE_FULL_MULT && stage != QBX_SPARSE_STAGE_NNZ_COUNT) return QBX_SPARSE_INVALID_VALUE;
  if (A->rows > INT32_MAX || A->cols > INT32_MAX) return QBX_SPARSE_NOT_SUPPORTED;
  const bool countOnly = stage == QBX_SPARSE_STAGE_NNZ_COUNT;
  if (!countOnly && A->val == nullptr) return QBX_SPARSE_INVALID_VALUE;
  return upperTriangleOfATA(A, countOnly, C);
}

int platformSparseSyprValues(QBX_sparseHandle A, double *values, int64_t count, int64_t *entries) {
  if (A == nullptr) return QBX_SPARSE_NOT_INITIALIZED;
  if (values == nullptr || entries == nullptr || count < 0 || A->val == nullptr) return QBX_SPARSE_INVALID_VALUE;
  if (A->rows > INT32_MAX || A->cols > INT32_MAX) return QBX_SPARSE_NOT_SUPPORTED;
  *entries = 0;
  return upperTriangleOfATA(A, false, nullptr, values, count, entries);
}

int platformSparseExportCsr(QBX_sparseHandle A, int *indexBase, int64_t *rows, int64_t *cols, int64_t **rowsStart,
                            int64_t **rowsEnd, int64_t **colIndx, double **values) {
  if (A == nullptr) return QBX_SPARSE_NOT_INITIALIZED;
  if (indexBase == nullptr || rows == nullptr || cols == nullptr || rowsStart == nullptr || rowsEnd == nullptr ||
      colIndx == nullptr || values == nullptr)
    return QBX_SPARSE_INVALID_VALUE;
  *indexBase = A->base;
  *rows = A->rows;
  *cols = A->cols;
  *rowsStart = const_cast<int64_t *>(A->rowStart);
  *rowsEnd = const_cast<int64_t *>(A->rowEnd);
  *colIndx = const_cast<int64_t *>(A->col);
  *values = const_cast<double *>(A->val);
  return QBX_SPARSE_SUCCESS;
}

int platformSparseDestroy(QBX_sparseHandle A) {
  if (A == nullptr) return QBX_SPARSE_NOT_INITIALIZED;
  freeTransposed(A);
  spFree(A->ownPtr);
  spFree(A->ownCol);
  spFree(A->ownVal);
  spFree(A);
  return QBX_SPARSE_SUCCESS;
}

void platformSparseFreeBuffers(void) {
  std::lock_guard<std::mutex> hold(gCacheMutex);
  for (int k = 0; k < gCacheCount; ++k) free(gCache[k].base);
  gCacheCount = 0;
  gCacheBytes = 0;
}

void platformSparseFailAllocAt(int64_t k) {
  gAllocCount.store(0);
  gFailAt.store(k > 0 ? k : 0);
}
