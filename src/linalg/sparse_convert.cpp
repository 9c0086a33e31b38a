// Coordinate-to-compressed-row conversion with the permutation that later value updates gather
// through, and the per-row sums and norms of coordinate lists.
#include <math.h>

#include <algorithm>

#include "context/memory.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "linalg/blas.h"
#include "linalg/sparse.h"

namespace {

// Sorts the columns of one row (positions b .. b+len-1) ascending, equal columns keeping their
// order, and moves the permutation entries along. Work arrays hold at least len entries
// (counts: ncols).
void sortRow(int64_t b, int64_t len, int ncols, int32_t *colsOut, int64_t *perm, int32_t *keys, int64_t *work,
             int64_t *scratch, int64_t *counts) {
  bool inRange = true;
  for (int64_t t = 0; t < len; ++t) {
    const int32_t c = colsOut[b + t];
    if (c < 0 || c >= ncols) inRange = false;
  }
  for (int64_t t = 0; t < len; ++t) scratch[t] = perm[b + t];
  if (inRange && (static_cast<int64_t>(ncols) <= 4 * len || len > INT32_MAX)) {
    // Long row: a stable counting sort over the column range.
    for (int64_t t = 0; t < len; ++t) keys[t] = colsOut[b + t];
    countingSortIntLong(keys, colsOut + b, work, counts, ncols, len);
    for (int64_t t = 0; t < len; ++t) perm[b + t] = scratch[work[t]];
    return;
  }
  // Short row: sort (column, position) pairs; the position breaks ties, so the order is stable.
  uint64_t *packed = reinterpret_cast<uint64_t *>(work);
  for (int64_t t = 0; t < len; ++t)
    packed[t] = (static_cast<uint64_t>(static_cast<uint32_t>(colsOut[b + t])) << 32) | static_cast<uint64_t>(t);
  std::sort(packed, packed + len);
  for (int64_t t = 0; t < len; ++t) {
    colsOut[b + t] = static_cast<int32_t>(static_cast<uint32_t>(packed[t] >> 32));
    perm[b + t] = scratch[packed[t] & 0xffffffffu];
  }
}

}  // namespace

namespace {

// Buckets entries by `rows` (nrows buckets) keeping `cols` (key range ncols) in each; the
// compressed-row conversion, or with the roles exchanged the compressed-column one.
void convertCoo(QBX_context *ctx, int sort, int dupCheck, int nrows, int ncols, int64_t nnz, const int64_t *rows,
                const int64_t *cols, int64_t *nnzOut, int64_t *rowPtr, int32_t *colsOut, int64_t *perm) {
  if (nrows < 0) nrows = 0;
  if (nnz < 0) nnz = 0;
  // Row counts go straight into the row pointers: count row r at rowPtr[r+1], form the starts,
  // scatter with rowPtr[r] as the next free position of row r (which leaves every start one row
  // ahead), then shift the starts back. No work array is needed for this part.
  for (int64_t r = 0; r <= nrows; ++r) rowPtr[r] = 0;
  for (int64_t k = 0; k < nnz; ++k) ++rowPtr[rows[k] + 1];
  for (int64_t r = 0; r < nrows; ++r) rowPtr[r + 1] += rowPtr[r];
  for (int64_t k = 0; k < nnz; ++k) {
    const int64_t p = rowPtr[rows[k]]++;
    colsOut[p] = static_cast<int32_t>(cols[k]);
    perm[p] = k;
  }
  for (int64_t r = nrows; r > 0; --r) rowPtr[r] = rowPtr[r - 1];
  rowPtr[0] = 0;

  if (sort) {
    // Rows that need sorting, and the longest of them (the work arrays are sized to it: a row
    // can be longer than ncols when it repeats a column).
    int64_t longest = 0;
    for (int64_t r = 0; r < nrows; ++r)
      for (int64_t p = rowPtr[r] + 1; p < rowPtr[r + 1]; ++p)
        if (colsOut[p] < colsOut[p - 1]) {
          longest = std::max(longest, rowPtr[r + 1] - rowPtr[r]);
          break;
        }
    if (longest > 0) {
      const uint64_t L = static_cast<uint64_t>(longest);
      const uint64_t nc = static_cast<uint64_t>(ncols > 0 ? ncols : 0);
      void *block = nullptr;  // one block: a failure leaves nothing behind
      allocBytes(ctx, &block, L * (sizeof(int32_t) + 2 * sizeof(int64_t)) + nc * sizeof(int64_t) + sizeof(int64_t));
      int64_t *work = static_cast<int64_t *>(block);
      int64_t *scratch = work + L;
      int64_t *counts = scratch + L;
      int32_t *keys = reinterpret_cast<int32_t *>(counts + nc + 1);
      for (int64_t r = 0; r < nrows; ++r)
        for (int64_t p = rowPtr[r] + 1; p < rowPtr[r + 1]; ++p)
          if (colsOut[p] < colsOut[p - 1]) {
            sortRow(rowPtr[r], rowPtr[r + 1] - rowPtr[r], ncols, colsOut, perm, keys, work, scratch, counts);
            break;
          }
      freeBytes(&block);
    }
  }

  if (dupCheck) {
    for (int64_t r = 0; r < nrows; ++r)
      for (int64_t p = rowPtr[r] + 1; p < rowPtr[r + 1]; ++p)
        if (colsOut[p] == colsOut[p - 1]) printMessage(ctx, "TBD: Handle Duplicate entry!\n");
  }
  *nnzOut = nnz;
}

}  // namespace

void convertCooToCsr(QBX_context *ctx, int sort, int dupCheck, int nrows, int ncols, int64_t nnz,
                     const int64_t *rows, const int64_t *cols, int64_t *nnzOut, int64_t *rowPtr, int32_t *colsOut,
                     int64_t *perm) {
  convertCoo(ctx, sort, dupCheck, nrows, ncols, nnz, rows, cols, nnzOut, rowPtr, colsOut, perm);
}

void convertCooToCsc(QBX_context *ctx, int sort, int dupCheck, int nrows, int ncols, int64_t nnz,
                     const int64_t *rows, const int64_t *cols, int64_t *nnzOut, int32_t *rowsOut, int64_t *colPtr,
                     int64_t *perm) {
  convertCoo(ctx, sort, dupCheck, ncols, nrows, nnz, cols, rows, nnzOut, colPtr, rowsOut, perm);
}

namespace {

// Every bucket sorted in one go: a stable counting sort of all entries by key, then a stable
// scatter of that sequence into the buckets. posMap[k] = position of input entry k.
void convertCooSorted(QBX_context *ctx, int dupCheck, int nb, int nk, int64_t nnz, const int32_t *bucket,
                      const int32_t *key, int64_t *nnzOut, int64_t *ptr, int32_t *keysOut, int64_t *posMap) {
  if (nb < 0) nb = 0;
  if (nnz < 0) nnz = 0;
  for (int64_t b = 0; b <= nb; ++b) ptr[b] = 0;
  if (nnz > 0) {
    const uint64_t n = static_cast<uint64_t>(nnz), k = static_cast<uint64_t>(nk > 0 ? nk : 0);
    void *block = nullptr;  // one block: a failure leaves nothing behind
    allocBytes(ctx, &block, n * (sizeof(int64_t) + sizeof(int32_t)) + k * sizeof(int64_t));
    int64_t *order = static_cast<int64_t *>(block);
    int64_t *counts = order + n;
    int32_t *sortedKeys = reinterpret_cast<int32_t *>(counts + k);
    countingSortIntLong(key, sortedKeys, order, counts, nk, nnz);
    for (int64_t e = 0; e < nnz; ++e) ++ptr[bucket[e] + 1];
    for (int64_t b = 0; b < nb; ++b) ptr[b + 1] += ptr[b];
    for (int64_t t = 0; t < nnz; ++t) {  // in key order: every bucket receives ascending keys
      const int64_t e = order[t];
      const int64_t p = ptr[bucket[e]]++;
      keysOut[p] = key[e];
      posMap[e] = p;
    }
    for (int64_t b = nb; b > 0; --b) ptr[b] = ptr[b - 1];
    ptr[0] = 0;
    freeBytes(&block);
  }
  if (dupCheck) {
    for (int64_t b = 0; b < nb; ++b)
      for (int64_t p = ptr[b] + 1; p < ptr[b + 1]; ++p)
        if (keysOut[p] == keysOut[p - 1])
          printMessage(ctx, "TBD: Add handling for duplicate entries (%d/%d)\n", static_cast<int>(p - 1),
                       static_cast<int>(p));
  }
  *nnzOut = nnz;
}

}  // namespace

void convertCooToCsrSorted(QBX_context *ctx, int unused, int dupCheck, int nrows, int ncols, int64_t nnz,
                           const int32_t *rows, const int32_t *cols, int64_t *nnzOut, int64_t *rowPtr,
                           int32_t *colsOut, int64_t *posMap) {
  (void)unused;
  convertCooSorted(ctx, dupCheck, nrows, ncols, nnz, rows, cols, nnzOut, rowPtr, colsOut, posMap);
}

void convertCooToCscSorted(QBX_context *ctx, int unused, int dupCheck, int nrows, int ncols, int64_t nnz,
                           const int32_t *rows, const int32_t *cols, int64_t *nnzOut, int32_t *rowsOut,
                           int64_t *colPtr, int64_t *posMap) {
  (void)unused;
  convertCooSorted(ctx, dupCheck, ncols, nrows, nnz, cols, rows, nnzOut, colPtr, rowsOut, posMap);
}

void computeCooAbsSums(QBX_context *ctx, int n, int64_t nnz, const double *values, const int32_t *index, int unused,
                       double *sums) {
  (void)unused;
  if (n < 1) return;
  BLASdfill(ctx, n, sums, 1, 0.0);
  for (int64_t k = 0; k < nnz; ++k) sums[index[k] - 1] += fabs(values[k]);
}

void computeCooNorms(QBX_context *ctx, int oneBased, int n, int64_t nnz, const double *values,
                     const int32_t *index, int unused, double *norms) {
  (void)unused;
  if (n < 1) return;
  const int b = oneBased ? 1 : 0;
  BLASdfill(ctx, n, norms, 1, 0.0);
  for (int64_t k = 0; k < nnz; ++k) norms[index[k] - b] += values[k] * values[k];
  for (int i = 0; i < n; ++i) norms[i] = sqrt(norms[i]);
}
