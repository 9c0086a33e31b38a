// Sums of two square sparse matrices on the union of their patterns, and the upper triangle of
// AᵀA through the platform's sparse handles. Both come in a structure pass that fixes the
// entries and their order and a value pass that writes values at exactly those positions.
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/timers.h"
#include "linalg/blas.h"
#include "linalg/blas_internal.h"
#include "linalg/sparse.h"

namespace {

// ---- sums -----------------------------------------------------------------------------------

enum SumOutput { SUM_COUNT, SUM_COO, SUM_CSR };

struct SumArgs {
  int n;
  int64_t nnzA;
  const int32_t *rowsA, *colsA;
  const double *valuesA;
  int64_t nnzB;
  const int32_t *rowsB, *colsB;
  const double *valuesB;
};

// Walks both lists row by row. Writes the structure (COO rows and columns, or CSR row pointers
// and columns) when structure is set, values when values is set; returns the entry count.
int64_t sparseSum(QBX_context *ctx, const SumArgs &a, SumOutput kind, bool structure, bool values, int64_t nnzS,
                  int32_t *rowsOut, int32_t *colsOut, int64_t *rowPtrOut, int64_t *cols64Out, double *valuesOut) {
  const int n = a.n;
  if (n < 1) {
    if (kind == SUM_CSR && structure && rowPtrOut != nullptr) rowPtrOut[0] = 0;
    return 0;
  }
  // One block for all work space, so a failed allocation leaves nothing behind: row starts of
  // A and B (n+1 each), the marker (n), and in value passes the row's column list (n) and the
  // dense accumulator (n).
  const uint64_t un = static_cast<uint64_t>(n);
  uint64_t bytes = 2 * (un + 1) * sizeof(int64_t) + un * sizeof(int32_t);
  if (values) bytes += un * sizeof(double) + un * sizeof(int32_t);
  void *block = nullptr;
  allocBytes(ctx, &block, bytes);
  int64_t *startA = static_cast<int64_t *>(block);
  int64_t *startB = startA + n + 1;
  double *acc = reinterpret_cast<double *>(startB + n + 1);  // zeroed by the allocator
  int32_t *marker = values ? reinterpret_cast<int32_t *>(acc + n) : reinterpret_cast<int32_t *>(startB + n + 1);
  int32_t *list = marker + n;
  BLASifill(ctx, n, 0, marker, 1);

  auto rowStarts = [&](int64_t nnz, const int32_t *rows, int64_t *start) {
    for (int64_t k = 0; k < nnz; ++k) ++start[rows[k] + 1];
    for (int i = 0; i < n; ++i) start[i + 1] += start[i];
  };
  rowStarts(a.nnzA, a.rowsA, startA);
  rowStarts(a.nnzB, a.rowsB, startB);
  if (values) BLASdfill64(ctx, nnzS, valuesOut, 1, 0.0);

  int64_t k = 0;
  for (int i = 0; i < n; ++i) {
    if (kind == SUM_CSR && structure) rowPtrOut[i] = k;
    int32_t listLen = 0;
    auto walk = [&](const int64_t *start, const int32_t *cols, const double *vals) {
      for (int64_t p = start[i]; p < start[i + 1]; ++p) {
        const int32_t j = cols[p];
        if (marker[j] <= i) {
          marker[j] = i + 1;
          if (structure) {
            if (kind == SUM_COO) {
              rowsOut[k] = i;
              colsOut[k] = j;
            } else if (kind == SUM_CSR) {
              cols64Out[k] = j;
            }
          }
          ++k;
          if (values) list[listLen++] = j;
        }
        if (values) acc[j] += vals[p];
      }
    };
    walk(startA, a.colsA, a.valuesA);
    walk(startB, a.colsB, a.valuesB);
    if (values) {
      int64_t at = k - listLen;
      for (int32_t t = 0; t < listLen; ++t) {
        const int32_t j = list[t];
        if (at + t < nnzS) valuesOut[at + t] = acc[j];
        acc[j] = 0.0;
      }
    }
  }
  if (kind == SUM_CSR && structure) rowPtrOut[n] = k;
  freeBytes(&block);
  return k;
}

// ---- AᵀA ------------------------------------------------------------------------------------

// Status of the AᵀA routines from a platform status.
inline int ataStatus(int st) {
  return st == QBX_SPARSE_SUCCESS ? 0 : st == QBX_SPARSE_ALLOC_FAILED ? 1 : -1;
}

const QBX_sparseDescr kIdentity = {QBX_SPARSE_MATRIX_DIAGONAL, 0, QBX_SPARSE_DIAG_UNIT};

// Releases A and P (when made); a failure here replaces the status so far.
int releaseATA(QBX_context *ctx, QBX_sparseHandle A, QBX_sparseHandle P, int status) {
  if (A != nullptr) {
    int st = platformSparseDestroy(A);
    if (st != QBX_SPARSE_SUCCESS) {
      if (ctx->debug == 1) printMessage(ctx, " ERROR: mkl_sparse_destroy A\n");
      status = ataStatus(st);
    }
  }
  if (P != nullptr) {
    int st = platformSparseDestroy(P);
    if (st != QBX_SPARSE_SUCCESS) {
      if (ctx->debug == 1) printMessage(ctx, " ERROR: mkl_sparse_destroy ATA\n");
      status = ataStatus(st);
    }
  }
  return status;
}

struct Exported {
  int base;
  int64_t rows, cols;
  int64_t *start, *end, *col;
  double *val;
};

int exportATA(QBX_sparseHandle P, Exported *e) {
  return platformSparseExportCsr(P, &e->base, &e->rows, &e->cols, &e->start, &e->end, &e->col, &e->val);
}

}  // namespace

void countSparseSumNnz(QBX_context *ctx, int n, int64_t nnzA, const int32_t *rowsA, const int32_t *colsA,
                       int64_t nnzB, const int32_t *rowsB, const int32_t *colsB, int64_t *nnzOut) {
  SumArgs a = {n, nnzA, rowsA, colsA, nullptr, nnzB, rowsB, colsB, nullptr};
  *nnzOut = sparseSum(ctx, a, SUM_COUNT, false, false, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void addSparseMatricesCoo(QBX_context *ctx, int mode, int n, int64_t nnzA, const int32_t *rowsA,
                          const int32_t *colsA, const double *valuesA, int64_t nnzB, const int32_t *rowsB,
                          const int32_t *colsB, const double *valuesB, int64_t nnzS, int32_t *rowsS,
                          int32_t *colsS, double *valuesS) {
  if (mode < SPARSE_MODE_STRUCTURE || mode > SPARSE_MODE_BOTH) return;
  SumArgs a = {n, nnzA, rowsA, colsA, valuesA, nnzB, rowsB, colsB, valuesB};
  sparseSum(ctx, a, SUM_COO, mode != SPARSE_MODE_VALUES, mode != SPARSE_MODE_STRUCTURE, nnzS, rowsS, colsS, nullptr,
            nullptr, valuesS);
}

void addSparseMatricesCsr(QBX_context *ctx, int mode, int n, int64_t nnzA, const int32_t *rowsA,
                          const int32_t *colsA, const double *valuesA, int64_t nnzB, const int32_t *rowsB,
                          const int32_t *colsB, const double *valuesB, int64_t nnzS, int64_t *rowPtrS,
                          int64_t *colsS, double *valuesS) {
  if (mode < SPARSE_MODE_STRUCTURE || mode > SPARSE_MODE_BOTH) return;
  SumArgs a = {n, nnzA, rowsA, colsA, valuesA, nnzB, rowsB, colsB, valuesB};
  sparseSum(ctx, a, SUM_CSR, mode != SPARSE_MODE_VALUES, mode != SPARSE_MODE_STRUCTURE, nnzS, nullptr, nullptr,
            rowPtrS, colsS, valuesS);
}

int countATAnnz(QBX_context *ctx, int nrows, int ncols, int64_t nnz, const int64_t *rowPtr, const int32_t *cols32,
                const int64_t *cols, int64_t *count) {
  (void)cols32;
  if (nrows <= 0 || ncols <= 0 || nnz <= 0) {
    *count = 0;
    return 0;
  }
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  QBX_sparseHandle A = nullptr, P = nullptr;
  int status = 0;
  int st = platformSparseCreateCsr(&A, 0, nrows, ncols, rowPtr, rowPtr + 1, cols, nullptr);
  if (st != QBX_SPARSE_SUCCESS) {
    if (ctx->debug == 1) printMessage(ctx, " ERROR: mkl_sparse_d_create_csr A (nnz)\n");
    status = ataStatus(st);
  } else {
    st = platformSparseSypr(QBX_SPARSE_OP_TRANSPOSE, A, nullptr, kIdentity, &P, QBX_SPARSE_STAGE_NNZ_COUNT);
    if (st != QBX_SPARSE_SUCCESS) {
      if (ctx->debug == 1) printMessage(ctx, " ERROR: mkl_sparse_syrk\n");
      status = ataStatus(st);
    } else {
      Exported e;
      st = exportATA(P, &e);
      if (st != QBX_SPARSE_SUCCESS)
        status = ataStatus(st);
      else
        *count = e.end[ncols - 1] - e.base;
    }
  }
  status = releaseATA(ctx, A, P, status);
  if (clock.on) kernelProfileAdd(ctx, QBX_TIMER_ATA_STRUCTURE, &ctx->ataCountCount, clock.start);
  return status;
}

int formATA(QBX_context *ctx, int mode, int nrows, int ncols, int64_t nnz, const double *values,
            const int64_t *rowPtr, const int32_t *cols32, const int64_t *cols, const double *weights,
            int64_t outCount, int32_t *rowsOut, int32_t *colsOut, double *valuesOut) {
  (void)cols32;
  (void)weights;
  if (nrows <= 0 || ncols <= 0 || nnz <= 0) return 0;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  QBX_sparseHandle A = nullptr, P = nullptr;
  int status = 0;
  int st = platformSparseCreateCsr(&A, 0, nrows, ncols, rowPtr, rowPtr + 1, cols, values);
  if (st != QBX_SPARSE_SUCCESS) {
    if (ctx->debug == 1) printMessage(ctx, " ERROR: mkl_sparse_d_create_csr A (multiply)\n");
    status = ataStatus(st);
  } else {
    // The value pass has the structure already: the product writes its values straight into
    // the caller's array rather than into a handle of its own that would then be copied.
    int64_t entries = outCount;
    st = mode == SPARSE_MODE_VALUES
             ? platformSparseSyprValues(A, valuesOut, outCount, &entries)
             : platformSparseSypr(QBX_SPARSE_OP_TRANSPOSE, A, nullptr, kIdentity, &P, QBX_SPARSE_STAGE_FULL_MULT);
    if (st != QBX_SPARSE_SUCCESS) {
      if (ctx->debug == 1) {
        static const char *const kNames[] = {"\n",
                                             "not initialized\n",
                                             "alloc failed\n",
                                             "invalid value\n",
                                             "execution failed\n",
                                             "internal error\n",
                                             "not supported\n"};
        printMessage(ctx, " ERROR: mkl_sparse_syrk (%d) ", st);
        printMessage(ctx, "%s", st >= 1 && st <= 6 ? kNames[st] : kNames[0]);
      }
      status = ataStatus(st);
    } else if (mode == SPARSE_MODE_VALUES) {
      // A product of another size is a pattern that changed since the count pass.
      if (entries != outCount) status = -1;
    } else {
      Exported e;
      st = exportATA(P, &e);
      if (st != QBX_SPARSE_SUCCESS) {
        status = ataStatus(st);
      } else if (e.end[ncols - 1] - e.base != outCount) {
        // The caller sized its arrays with the count pass: a product of another size is a
        // pattern that changed since then, and writing it would overrun them.
        status = -1;
      } else if (mode == SPARSE_MODE_STRUCTURE) {
        for (int i = 0; i < ncols; ++i)
          for (int64_t p = e.start[i] - e.base; p < e.end[i] - e.base; ++p) {
            rowsOut[p] = i;
            colsOut[p] = static_cast<int32_t>(e.col[p] - e.base);
          }
      }
    }
  }
  status = releaseATA(ctx, A, P, status);
  if (clock.on) kernelProfileAdd(ctx, QBX_TIMER_ATA_FORM, &ctx->ataProductCount, clock.start);
  return status;
}
