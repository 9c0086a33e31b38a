// The upper triangle of AᵀA from A given by columns, without the platform's sparse handles.
// Unlike the handle product, every column here has its diagonal entry (a zero one for an empty
// column), and each output row starts with it.
#include "context/memory.h"
#include "context/timers.h"
#include "linalg/blas.h"
#include "linalg/blas_internal.h"
#include "linalg/sparse.h"

namespace {

// True when the sorted row lists of columns a and b share a row.
bool listsMeet(const int64_t *colPtr, const int32_t *rowIdx, int64_t a, int64_t b) {
  int64_t p = colPtr[a], q = colPtr[b];
  while (p < colPtr[a + 1] && q < colPtr[b + 1]) {
    if (rowIdx[p] == rowIdx[q]) return true;
    if (rowIdx[p] < rowIdx[q])
      ++p;
    else
      ++q;
  }
  return false;
}

inline void ataCountProfileEnd(QBX_context *ctx, const KernelClock *clock) {
  if (clock->on) kernelProfileAdd(ctx, QBX_TIMER_ATA_STRUCTURE, &ctx->ataCountCount, clock->start);
}

}  // namespace

void countATAnnzMerge(QBX_context *ctx, int nrows, int ncols, const int64_t *colPtr, const int32_t *rowIdx,
                      int64_t *count) {
  (void)nrows;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int64_t c = 0;
  for (int64_t i = 0; i < ncols; ++i) {
    ++c;  // the diagonal, present for every column
    for (int64_t j = 0; j < i; ++j)
      if (listsMeet(colPtr, rowIdx, j, i)) ++c;
  }
  *count = c;
  ataCountProfileEnd(ctx, &clock);
}

void formATAStructureMerge(QBX_context *ctx, int nrows, int ncols, const int64_t *colPtr, const int32_t *rowIdx,
                           int64_t outCount, int32_t *rowsOut, int32_t *colsOut) {
  (void)nrows;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  int64_t k = 0;
  for (int32_t j = 0; j < ncols && k < outCount; ++j) {
    rowsOut[k] = j;
    colsOut[k++] = j;
    for (int32_t i = j + 1; i < ncols && k < outCount; ++i)
      if (listsMeet(colPtr, rowIdx, j, i)) {
        rowsOut[k] = j;
        colsOut[k++] = i;
      }
  }
  ataCountProfileEnd(ctx, &clock);
}

void formATAInternal(QBX_context *ctx, int mode, int nrows, int ncols, int64_t nnz, const double *values,
                     const int32_t *rowIdx, const int64_t *colPtr, int64_t outCount, int32_t *rowsOut,
                     int32_t *colsOut, double *valuesOut) {
  if (mode != SPARSE_MODE_STRUCTURE && mode != SPARSE_MODE_VALUES) return;
  if (ncols < 1 || nrows < 0) return;
  if (nnz < 0) nnz = 0;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  if (mode == SPARSE_MODE_VALUES) BLASdfill64(ctx, outCount, valuesOut, 1, 0.0);

  // One block: the row lists of A (row starts, columns, values) and the output position of each
  // column in the row being formed.
  const uint64_t r = static_cast<uint64_t>(nrows), c = static_cast<uint64_t>(ncols), e = static_cast<uint64_t>(nnz);
  void *block = nullptr;
  allocBytes(ctx, &block, (r + 1 + c) * sizeof(int64_t) + e * (sizeof(double) + sizeof(int32_t)));
  int64_t *rowStart = static_cast<int64_t *>(block);
  int64_t *where = rowStart + r + 1;
  double *rowVal = reinterpret_cast<double *>(where + c);
  int32_t *rowCol = reinterpret_cast<int32_t *>(rowVal + e);

  // The transpose: count, prefix sums, scatter (columns ascend within each row).
  for (int64_t p = 0; p < nnz; ++p) ++rowStart[rowIdx[p] + 1];
  for (int64_t i = 0; i < nrows; ++i) rowStart[i + 1] += rowStart[i];
  for (int32_t j = 0; j < ncols; ++j)
    for (int64_t p = colPtr[j]; p < colPtr[j + 1]; ++p) {
      const int64_t q = rowStart[rowIdx[p]]++;
      rowCol[q] = j;
      rowVal[q] = values != nullptr ? values[p] : 0.0;
    }
  for (int64_t i = nrows; i > 0; --i) rowStart[i] = rowStart[i - 1];
  rowStart[0] = 0;

  for (int32_t j = 0; j < ncols; ++j) where[j] = -1;
  int64_t next = 0;
  for (int32_t j = 0; j < ncols && next < outCount; ++j) {
    const int64_t begin = next;
    // The diagonal first, whether or not the column has entries.
    where[j] = next;
    if (mode == SPARSE_MODE_STRUCTURE) {
      rowsOut[next] = j;
      colsOut[next] = j;
    }
    ++next;
    for (int64_t p = colPtr[j]; p < colPtr[j + 1]; ++p) {
      const int32_t row = rowIdx[p];
      const double a = values != nullptr ? values[p] : 0.0;
      for (int64_t q = rowStart[row]; q < rowStart[row + 1]; ++q) {
        const int32_t i = rowCol[q];
        if (i < j) continue;
        int64_t at = where[i];
        if (at < begin) {  // new in this output row
          if (next >= outCount) continue;
          at = next++;
          where[i] = at;
          if (mode == SPARSE_MODE_STRUCTURE) {
            rowsOut[at] = j;
            colsOut[at] = i;
          }
        }
        if (mode == SPARSE_MODE_VALUES) valuesOut[at] += a * rowVal[q];
      }
    }
  }
  freeBytes(&block);
  if (clock.on) kernelProfileAdd(ctx, QBX_TIMER_ATA_FORM, &ctx->ataProductCount, clock.start);
}
