/*
 * Orders keys, optionally carrying an index array along, builds sorted and merged coordinate
 * structures, and supplies small numeric helpers and a bounded int stack. The comparison sorts and
 * the partition entry points share one set of templates, which take a companion policy object so
 * that keyed and key-only forms run the same code. The triple sort chains two stable passes, a
 * counting sort by column and then a scatter by row, and relies on the stability of both. The
 * routines keep no state between calls; the random generator's state and the counting sorts' work
 * arrays belong to the caller.
 */
#include "context/sort_utils.h"

#include <math.h>
#include <string.h>

#include <utility>

#include "context/memory.h"

// ---------------------------------------------------------------------------------------------
// Quicksort
//
// Hoare partitioning around keys[lo]. The sort first moves the median of the first, middle and
// last keys to lo, so sorted, reversed and constant inputs split evenly; it recurses into the
// smaller part and loops on the larger, so the stack depth stays below log2(n); and it falls
// back to heapsort when the partitions keep coming out lopsided, so no input takes quadratic
// time. Short ranges finish with insertion sort.

namespace {

// Empty policy for key-only sorts: get yields a dummy 0 that set discards, so the templates need
// no separate branch for a missing index array.
struct NoCompanion {
  void swap(int64_t, int64_t) const {}
  int get(int64_t) const { return 0; }
  void set(int64_t, int) const {}
};

// Positions are the same absolute indices as in keys, not offsets from lo, so idx must cover the
// same range as keys.
struct Companion {
  int *idx;
  void swap(int64_t i, int64_t j) const { std::swap(idx[i], idx[j]); }
  int get(int64_t i) const { return idx[i]; }
  void set(int64_t i, int v) const { idx[i] = v; }
};

// Returns the last index of the left part. The first pass always stops i at lo, where the pivot
// sits, so with lo < hi a swap or a lower j follows and the result stays below hi; both parts are
// then non-empty and the sort makes progress. Keys 3,1,2 become 2,1,3 with result 1.
template <class K, class C>
int64_t partitionStep(K *keys, const C &comp, int64_t lo, int64_t hi) {
  // The pivot is copied because the first swap may move keys[lo].
  const K p = keys[lo];
  int64_t i = lo - 1, j = hi + 1;
  for (;;) {
    // Strict comparisons make both scans stop on keys equal to the pivot. That replaces bounds
    // checks, and splits constant input in the middle: four equal keys at 0..3 return 1.
    do --j; while (keys[j] > p);
    do ++i; while (keys[i] < p);
    if (i >= j) return j;
    std::swap(keys[i], keys[j]);
    comp.swap(i, j);
  }
}

// Picks the median with at most three comparisons. For 9,4,7 the first two tests fail and 4 < 7
// selects hi, so 7 moves to the front.
template <class K, class C>
void medianOfThreeToFront(K *keys, const C &comp, int64_t lo, int64_t hi) {
  int64_t mid = lo + (hi - lo) / 2;
  int64_t m;
  if (keys[lo] < keys[mid]) {
    if (keys[mid] < keys[hi]) m = mid;
    else if (keys[lo] < keys[hi]) m = hi;
    else m = lo;
  } else {
    if (keys[lo] < keys[hi]) m = lo;
    else if (keys[mid] < keys[hi]) m = hi;
    else m = mid;
  }
  // partitionStep takes its pivot from keys[lo], so the median has to be placed there, together
  // with its companion.
  if (m != lo) {
    std::swap(keys[lo], keys[m]);
    comp.swap(lo, m);
  }
}

template <class K, class C>
void insertionSort(K *keys, const C &comp, int64_t lo, int64_t hi) {
  for (int64_t i = lo + 1; i <= hi; ++i) {
    K key = keys[i];
    int c = comp.get(i);
    int64_t j = i;
    // The key and its companion are held aside while larger entries shift up one place; both
    // arrays must shift in step or the pairs come apart.
    while (j > lo && keys[j - 1] > key) {
      keys[j] = keys[j - 1];
      comp.set(j, comp.get(j - 1));
      --j;
    }
    keys[j] = key;
    comp.set(j, c);
  }
}

// Restores a max-heap whose positions count from base, the children of r being 2r+1 and 2r+2. Both
// subtrees of root must already be heaps.
template <class K, class C>
void siftDown(K *keys, const C &comp, int64_t base, int64_t root, int64_t size) {
  for (;;) {
    int64_t child = 2 * root + 1;
    if (child >= size) return;
    if (child + 1 < size && keys[base + child] < keys[base + child + 1]) ++child;
    if (!(keys[base + root] < keys[base + child])) return;
    std::swap(keys[base + root], keys[base + child]);
    comp.swap(base + root, base + child);
    root = child;
  }
}

template <class K, class C>
void heapSort(K *keys, const C &comp, int64_t lo, int64_t hi) {
  int64_t size = hi - lo + 1;
  // Starts at the last node that has a child and works back to the root, so that each siftDown
  // finds heaps below it.
  for (int64_t root = size / 2 - 1; root >= 0; --root) siftDown(keys, comp, lo, root, size);
  // The largest remaining key goes to the end of the shrinking heap, which leaves the range
  // ascending.
  for (int64_t end = size - 1; end > 0; --end) {
    std::swap(keys[lo], keys[lo + end]);
    comp.swap(lo, lo + end);
    siftDown(keys, comp, lo, 0, end);
  }
}

const int64_t kInsertionSortMax = 16;

// The budget counts partitions along one path: it is passed by value to the recursive call and
// keeps falling in the loop. When it is used up, the rest of the range goes to heapSort.
template <class K, class C>
void sortRange(K *keys, const C &comp, int64_t lo, int64_t hi, int depthBudget) {
  while (hi - lo + 1 > kInsertionSortMax) {
    if (depthBudget-- == 0) {
      heapSort(keys, comp, lo, hi);
      return;
    }
    medianOfThreeToFront(keys, comp, lo, hi);
    int64_t split = partitionStep(keys, comp, lo, hi);
    // The left part holds split - lo + 1 keys and the right hi - split, so this picks the left
    // when it is no larger. Twenty keys split at offset 9 give 10 and 10, and the left is recursed
    // into.
    if (split - lo < hi - split) {
      sortRange(keys, comp, lo, split, depthBudget);
      lo = split + 1;
    } else {
      sortRange(keys, comp, split + 1, hi, depthBudget);
      hi = split;
    }
  }
  if (lo < hi) insertionSort(keys, comp, lo, hi);
}

template <class K, class C>
void quickSort(K *keys, const C &comp, int lo, int hi) {
  if (keys == nullptr || lo >= hi) return;
  int depth = 0;
  // Allows two partitions per halving of n: 100 keys take 6 halvings, hence a budget of 12. The
  // count is 64-bit because hi - lo + 1 can exceed an int.
  for (int64_t n = static_cast<int64_t>(hi) - lo + 1; n > 1; n >>= 1) depth += 2;
  sortRange(keys, comp, lo, hi, depth);
}

}  // namespace

void quickSortDoubleIdx(double *keys, int *idx, int lo, int hi) { quickSort(keys, Companion{idx}, lo, hi); }
void quickSortIntIdx(int *keys, int *idx, int lo, int hi) { quickSort(keys, Companion{idx}, lo, hi); }
void quickSortDouble(double *keys, int lo, int hi) { quickSort(keys, NoCompanion{}, lo, hi); }
void quickSortInt(int *keys, int lo, int hi) { quickSort(keys, NoCompanion{}, lo, hi); }

// The partition entry points go straight to partitionStep, without the null and range test that
// quickSort makes, so the caller must ensure lo < hi.
int partitionDoubleIdx(double *keys, int *idx, int lo, int hi) {
  return static_cast<int>(partitionStep(keys, Companion{idx}, lo, hi));
}
int partitionIntIdx(int *keys, int *idx, int lo, int hi) {
  return static_cast<int>(partitionStep(keys, Companion{idx}, lo, hi));
}
int partitionDouble(double *keys, int lo, int hi) { return static_cast<int>(partitionStep(keys, NoCompanion{}, lo, hi)); }
int partitionInt(int *keys, int lo, int hi) { return static_cast<int>(partitionStep(keys, NoCompanion{}, lo, hi)); }

// ---------------------------------------------------------------------------------------------
// Counting sorts

namespace {

// keys in base..base+nb-1; counts[b] ends as the number of keys in buckets before b.
template <class Key, class Perm, class Count>
void countingSort(const Key *keys, Key *sorted, Perm *perm, Count *counts, int64_t nb, int64_t n, Key base) {
  for (int64_t b = 0; b < nb; ++b) counts[b] = 0;
  for (int64_t i = 0; i < n; ++i) ++counts[keys[i] - base];
  // After the running sum counts[b] is the end of bucket b, one past its last position.
  for (int64_t b = 1; b < nb; ++b) counts[b] += counts[b - 1];
  // Walking backwards while filling each bucket from its end keeps equal keys in input order. Keys
  // 2,0,2 with base 0 give ends 1,1,3, sorted 0,2,2 and perm 1,0,2. sorted must not overlap keys,
  // which are still being read.
  for (int64_t i = n - 1; i >= 0; --i) {
    int64_t b = keys[i] - base;
    Count pos = --counts[b];
    sorted[pos] = keys[i];
    if (perm != nullptr) perm[pos] = static_cast<Perm>(i);
  }
}

}  // namespace

void countingSortLong(QBX_context *, const int64_t *keys, int64_t *sorted, int64_t *perm, int64_t *counts, int64_t nb,
                      int64_t n) {
  countingSort<int64_t, int64_t, int64_t>(keys, sorted, perm, counts, nb, n, 1);
}

void countingSortIntOneBased(QBX_context *, const int *keys, int *sorted, int *perm, int *counts, int nb, int n) {
  countingSort<int, int, int>(keys, sorted, perm, counts, nb, n, 1);
}

void countingSortInt(const int *keys, int *sorted, int *perm, int *counts, int nb, int n) {
  countingSort<int, int, int>(keys, sorted, perm, counts, nb, n, 0);
}

void countingSortIntLong(const int *keys, int *sorted, int64_t *perm, int64_t *counts, int64_t nb, int64_t n) {
  countingSort<int, int64_t, int64_t>(keys, sorted, perm, counts, nb, n, 0);
}

// ---------------------------------------------------------------------------------------------
// Coordinate triples

void sortTriplets(QBX_context *ctx, int merge, int numRows, int numCols, int64_t *count, int *rows, int *cols,
                  double *values, int64_t *perm) {
  const int64_t n = *count;
  if (n < 2) {
    if (n == 1) perm[0] = 0;
    return;
  }
  const int64_t maxDim = numRows > numCols ? numRows : numCols;

  // One block for all the work space, so a failed allocation leaves nothing behind:
  // colOrder (n), counts (maxDim), offsets (numRows + 1), all 64-bit, then n ints.
  const uint64_t longs = static_cast<uint64_t>(n) + static_cast<uint64_t>(maxDim) + static_cast<uint64_t>(numRows) + 1;
  // With both counts at most a sixteenth of the 64-bit range, the 8-byte and 4-byte parts together
  // take at most twelve sixteenths, so the size below cannot wrap.
  if (static_cast<uint64_t>(n) > UINT64_MAX / 16 || longs > UINT64_MAX / 16) abortOutOfMemory(ctx);
  void *block = nullptr;
  allocBytes(ctx, &block, longs * sizeof(int64_t) + static_cast<uint64_t>(n) * sizeof(int));
  int64_t *colOrder = static_cast<int64_t *>(block);
  int64_t *counts = colOrder + n;
  int64_t *offsets = counts + maxDim;
  int *sortedKeys = reinterpret_cast<int *>(offsets + numRows + 1);

  // Pass 1: stable order by column; colOrder[t] = input index of the t-th triple.
  countingSortIntLong(cols, sortedKeys, colOrder, counts, numCols, n);
  // perm serves as scratch for the column order, since pass 2 overwrites colOrder.
  memcpy(perm, colOrder, static_cast<size_t>(n) * sizeof(int64_t));

  // Pass 2: stable scatter of the column order into rows. colOrder[s] becomes the column-order
  // index of the triple at final position s, then the input index of that triple.
  for (int64_t r = 0; r <= numRows; ++r) offsets[r] = 0;
  // Counting one slot higher makes offsets[r], after the running sum, the first final position of
  // row r.
  for (int64_t i = 0; i < n; ++i) ++offsets[rows[i] + 1];
  for (int64_t r = 0; r < numRows; ++r) offsets[r + 1] += offsets[r];
  // Taking t in ascending order keeps the column order inside each row. Triples (1,2), (0,1),
  // (1,0) have column order 2,1,0; they end at positions 2, 0 and 1, which is what perm finally
  // holds.
  for (int64_t t = 0; t < n; ++t) colOrder[offsets[rows[perm[t]]]++] = t;
  for (int64_t s = 0; s < n; ++s) colOrder[s] = perm[colOrder[s]];

  // Invert: perm[i] = final position of input triple i.
  for (int64_t s = 0; s < n; ++s) perm[colOrder[s]] = s;

  // Reorder: new[perm[i]] = old[i]. The values pass reuses the 64-bit work array.
  for (int64_t i = 0; i < n; ++i) sortedKeys[perm[i]] = cols[i];
  // Copied back before the next loop, which reuses sortedKeys for the rows.
  memcpy(cols, sortedKeys, static_cast<size_t>(n) * sizeof(int));
  for (int64_t i = 0; i < n; ++i) sortedKeys[perm[i]] = rows[i];
  memcpy(rows, sortedKeys, static_cast<size_t>(n) * sizeof(int));
  if (values != nullptr) {
    // memcpy carries the bits of each double through the 64-bit integer array without converting
    // them.
    for (int64_t i = 0; i < n; ++i) memcpy(&colOrder[perm[i]], &values[i], sizeof(double));
    memcpy(values, colOrder, static_cast<size_t>(n) * sizeof(double));
  }

  if (merge) {
    int64_t w = 0;
    // Sorting has made equal triples adjacent, so comparing with the last kept entry w is enough.
    // As w stays below s, no unread triple is overwritten. (0,1)=2, (0,1)=3, (1,0)=4 become
    // (0,1)=5, (1,0)=4 with count 2.
    for (int64_t s = 1; s < n; ++s) {
      if (rows[s] == rows[w] && cols[s] == cols[w]) {
        if (values != nullptr) values[w] += values[s];
      } else {
        ++w;
        rows[w] = rows[s];
        cols[w] = cols[s];
        if (values != nullptr) values[w] = values[s];
      }
    }
    *count = w + 1;
  }
  freeBytes(&block);
}

void sortTripletsByColumn(QBX_context *ctx, int merge, int numRows, int numCols, int64_t *count, int *rows,
                          int *cols, double *values, int64_t *perm) {
  // Swapping rows with cols and numRows with numCols makes the column the leading key; perm still
  // maps input triples to sorted positions.
  sortTriplets(ctx, merge, numCols, numRows, count, cols, rows, values, perm);
}

// ---------------------------------------------------------------------------------------------
// Tests and numbers

int isSortedInt(int count, const int *values) {
  for (int i = 1; i < count; ++i)
    if (values[i] < values[i - 1]) return 0;
  return 1;
}

int isSortedLong(int64_t count, const int64_t *values) {
  for (int64_t i = 1; i < count; ++i)
    if (values[i] < values[i - 1]) return 0;
  return 1;
}

static double effectiveTolerance(double tol) {
  const double minTol = 2.220446049250313e-16;  // 2^-52
  return tol > minTol ? tol : minTol;            // a NaN tolerance fails the test: 2^-52
}

// The two sides are tested separately, so the result can be 1: for 10 and 11.05 with tol 0.1 the
// difference 1.05 exceeds 1.0 but not 1.105.
int approxEqual(double a, double b, double tol) {
  double r = 1.0 / effectiveTolerance(tol);
  double d = fabs(a - b);
  return (d <= fabs(a) / r ? 1 : 0) + (d <= fabs(b) / r ? 1 : 0);
}

// The floor makes the test absolute near zero: 0 and 1e-9 with tol 1e-6 give 2 here but 0 in
// approxEqual.
int approxEqualFloor1(double a, double b, double tol) {
  double r = 1.0 / effectiveTolerance(tol);
  double d = fabs(a - b);
  double sa = fabs(a) > 1.0 ? fabs(a) : 1.0;
  double sb = fabs(b) > 1.0 ? fabs(b) : 1.0;
  return (d <= sa / r ? 1 : 0) + (d <= sb / r ? 1 : 0);
}

static bool fitsInt(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }

// With a wide tolerance the floor wins even when the ceiling is nearer: 2.7 with tol 0.8 gives 2.
// NaN and infinities fail both tests and return 0.
int nearestIntegralValue(double *result, double tol, double x) {
  const double f = floor(x);
  if (x - f <= tol) {
    *result = f;
    return 1;
  }
  const double c = ceil(x);
  if (c - x <= tol) {
    *result = c;
    return 1;
  }
  return 0;
}

int nearestIntegerWithin(int *result, double tol, double x) {
  double k;
  // k is set only when the first call succeeds, so the order of these two tests matters.
  if (nearestIntegralValue(&k, tol, x) == 0 || !fitsInt(k)) return 0;
  *result = static_cast<int>(k);
  return 1;
}

int roundToInt(double x) {
  if (x != x) return 0;
  double r = nearbyint(x);
  // Saturation comes before the cast, because converting an out-of-range double to int is
  // undefined.
  if (r <= -2147483648.0) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int>(r);
}

double portableRandom(int *state) {
  int s = *state;
  // C++ remainders keep the sign, so adding 1e8 makes the state positive: -5 becomes 99999995.
  if (s < 0) s = s % 100000000 + 100000000;
  // s * 31415821 + 1 modulo 1e8, with 31415821 = 3141 * 10^4 + 5821 and s = q * 10^4 + r:
  // every intermediate stays below 2^31.
  int r = s % 10000;
  int q = s / 10000;
  // The q * 3141 term is a multiple of 1e8 and drops out. State 1 gives u = 31415821, new state
  // 31415822 and result 0.31415822.
  int u = ((r * 3141 + q * 5821) % 10000) * 10000 + r * 5821;
  s = (u % 100000000 + 1) % 100000000;
  *state = s;
  return s / 100000000.0;
}

void multiplyDiagonal(QBX_context *, int n, const double *d, const double *x, double *y) {
  for (int i = 0; i < n; ++i) y[i] = d[i] * x[i];
}

// ---------------------------------------------------------------------------------------------
// Int stack: the record and its values in one block, released together.

QBX_intStack *newIntStack(QBX_context *ctx, int capacity) {
  // A negative capacity gives a valid stack on which every push returns -1.
  if (capacity < 0) capacity = 0;
  void *block = nullptr;
  allocBytes(ctx, &block, sizeof(QBX_intStack) + static_cast<uint64_t>(capacity) * sizeof(int));
  QBX_intStack *stack = static_cast<QBX_intStack *>(block);
  stack->owner = ctx;
  stack->values = reinterpret_cast<int *>(stack + 1);
  stack->capacity = capacity;
  stack->top = -1;
  return stack;
}

void freeIntStack(QBX_intStack *stack) {
  if (stack == nullptr) return;
  void *block = stack;
  freeBytes(&block);
}

int pushIntStack(int value, QBX_intStack *stack) {
  if (stack == nullptr) return -2;
  if (stack->top >= stack->capacity - 1) return -1;
  stack->values[++stack->top] = value;
  return 0;
}

// A stored -1 or -2 looks the same as the error codes, so callers that push such values need
// intStackSize to tell them apart.
int popIntStack(QBX_intStack *stack) {
  if (stack == nullptr) return -2;
  if (stack->top < 0) return -1;
  return stack->values[stack->top--];
}

int intStackSize(const QBX_intStack *stack) { return stack == nullptr ? 0 : stack->top + 1; }
