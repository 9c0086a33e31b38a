// Sparse matrix-vector products: loop kernels over the stored entries in stored order, and the
// compressed-row products with 64-bit columns that go through the platform's sparse handles.
#include "context/memory.h"
#include "context/messages.h"
#include "context/threads.h"
#include "context/timers.h"
#include "linalg/blas.h"
#include "linalg/blas_internal.h"
#include "linalg/sparse.h"

namespace {

// Symmetric products through a handle only from this many stored entries (the raw last row
// pointer) and with more than one thread.
constexpr int64_t kHvHandleMinEntries = 1000000;

// Closes the interval opened by kernelProfileBegin; with profiling off, neither the timer slot nor
// the counter is touched.
inline void sparseProfileEnd(QBX_context *ctx, const KernelClock *clock, int slot, int32_t *counter) {
  if (__builtin_expect(clock->on, 0)) kernelProfileAdd(ctx, slot, counter, clock->start);
}

// ---- loop kernels (y already zero) ------------------------------------------------------------

template <int B, class Col>
void loopCsrAv(int nrows, const double *val, const int64_t *rowPtr, const Col *col, const double *x, double *y) {
  for (int i = 0; i < nrows; ++i) {
    // y[i] is zero here: summing in a register from 0 adds in the same order as y[i] += ...
    double s = 0.0;
    // Row pointers and columns carry the same base B. One-based pointers 1, 3 give k = 0 and 1; an
    // empty row gives no pass and y[i] = 0.
    const int64_t e = rowPtr[i + 1] - B;
    for (int64_t k = rowPtr[i] - B; k < e; ++k) s += val[k] * x[col[k] - B];
    y[i] = s;
  }
}

// Goes through A by rows and scatters each into y by column, so y has ncols elements and must be
// zero on entry, while x has nrows.
template <int B, class Col>
void loopCsrATv(int nrows, const double *val, const int64_t *rowPtr, const Col *col, const double *x, double *y) {
  for (int i = 0; i < nrows; ++i) {
    const double xi = x[i];
    const int64_t e = rowPtr[i + 1] - B;
    for (int64_t k = rowPtr[i] - B; k < e; ++k) y[col[k] - B] += xi * val[k];
  }
}

// Only one triangle is stored, and each off-diagonal entry serves both its own row and the
// mirrored one. For the upper triangle of [[2, 1], [1, 3]] and x = (1, 1), row 0 gives y[0] = 3
// and adds 1 to y[1]; row 1 starts from that 1 and ends with 4. Storing both triangles would count
// the off-diagonal entries twice.
template <int B, class Col>
void loopCsrHv(int n, const double *val, const int64_t *rowPtr, const Col *col, const double *x, double *y) {
  for (int i = 0; i < n; ++i) {
    const double xi = x[i];
    double s = y[i];
    const int64_t e = rowPtr[i + 1] - B;
    for (int64_t k = rowPtr[i] - B; k < e; ++k) {
      const int64_t j = col[k] - B;
      const double v = val[k];
      s += v * x[j];
      if (j != i) {
        // j == i never reaches here, so s and y[j] are different elements.
        y[j] += v * xi;
      }
    }
    y[i] = s;
  }
}

// Turns the run-time flag into the template argument B once per product, so the inner loops
// subtract a constant; a nonzero oneBased means base 1.
template <class Col>
void runCsrAv(int oneBased, int nrows, const double *val, const int64_t *rowPtr, const Col *col, const double *x,
              double *y) {
  oneBased ? loopCsrAv<1>(nrows, val, rowPtr, col, x, y) : loopCsrAv<0>(nrows, val, rowPtr, col, x, y);
}
template <class Col>
void runCsrATv(int oneBased, int nrows, const double *val, const int64_t *rowPtr, const Col *col, const double *x,
               double *y) {
  oneBased ? loopCsrATv<1>(nrows, val, rowPtr, col, x, y) : loopCsrATv<0>(nrows, val, rowPtr, col, x, y);
}
template <class Col>
void runCsrHv(int oneBased, int n, const double *val, const int64_t *rowPtr, const Col *col, const double *x,
              double *y) {
  oneBased ? loopCsrHv<1>(n, val, rowPtr, col, x, y) : loopCsrHv<0>(n, val, rowPtr, col, x, y);
}

// The coordinate products take the index base as a template argument, as the compressed-row
// loops do: these run several times per barrier iteration over the whole Jacobian. Their callers
// pass nrows > 0, where 0 <= i < nrows is the one unsigned comparison (uint64_t)i < nrows.
template <int B, class Idx>
void loopCooAv(int nrows, int64_t nnz, const double *val, const Idx *row, const Idx *col, const double *x,
               double *y) {
  for (int64_t k = 0; k < nnz; ++k) {
    const int64_t i = static_cast<int64_t>(row[k]) - B;
    // A negative i becomes a huge unsigned number, so -1 fails the same comparison as i = nrows.
    // Entries of such rows are skipped; columns get no test and must lie within x.
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(nrows)) continue;
    y[i] += val[k] * x[static_cast<int64_t>(col[k]) - B];
  }
}

// Here the row picks the element of x and the column the element of y, so the row test keeps the
// read within x. Repeated entries add up, in whatever order they are stored.
template <int B, class Idx>
void loopCooATv(int nrows, int64_t nnz, const double *val, const Idx *row, const Idx *col, const double *x,
                double *y) {
  for (int64_t k = 0; k < nnz; ++k) {
    const int64_t i = static_cast<int64_t>(row[k]) - B;
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(nrows)) continue;
    y[static_cast<int64_t>(col[k]) - B] += val[k] * x[i];
  }
}

template <class Idx>
void runCooAv(int oneBased, int nrows, int64_t nnz, const double *val, const Idx *row, const Idx *col,
              const double *x, double *y) {
  oneBased ? loopCooAv<1>(nrows, nnz, val, row, col, x, y) : loopCooAv<0>(nrows, nnz, val, row, col, x, y);
}
// Idx follows the caller's arrays, 32-bit or 64-bit; the loops widen the indices to 64 bits before
// taking off the base.
template <class Idx>
void runCooATv(int oneBased, int nrows, int64_t nnz, const double *val, const Idx *row, const Idx *col,
               const double *x, double *y) {
  oneBased ? loopCooATv<1>(nrows, nnz, val, row, col, x, y) : loopCooATv<0>(nrows, nnz, val, row, col, x, y);
}

// Adds to y without clearing it: multiplyCooHv zeroes y beforehand, and accumulateCooHv keeps what
// is there. A diagonal entry is applied once, an off-diagonal one in both directions, and repeated
// entries add up. No index is tested, so all of them must lie in 0..n-1 once the base is taken
// off.
void loopCooHv(int b, int64_t nnz, const double *val, const int32_t *row, const int32_t *col, const double *x,
               double *y) {
  for (int64_t k = 0; k < nnz; ++k) {
    const int64_t i = static_cast<int64_t>(row[k]) - b;
    const int64_t j = static_cast<int64_t>(col[k]) - b;
    y[i] += val[k] * x[j];
    if (i != j) y[j] += val[k] * x[i];
  }
}

// ---- the handle path ----------------------------------------------------------------------------

// One product through a handle: a temporary one over the caller's arrays (created, hinted for
// this single call and optimised when hint is set, released afterwards), or the caller's.
int handleProduct(int operation, QBX_sparseDescr descr, bool hint, int oneBased, int tempHandle, int64_t rows,
                  int64_t cols, QBX_sparseHandle *handle, const double *values, const int64_t *rowPtr,
                  const int64_t *colIdx, const double *x, double *y) {
  if (!tempHandle) {
    if (handle == nullptr) return QBX_SPARSE_NOT_INITIALIZED;
    return platformSparseMv(operation, 1.0, *handle, descr, x, 0.0, y);
  }
  QBX_sparseHandle h = nullptr;
  // The platform call takes separate arrays of row starts and row ends; rowPtr + 1 supplies the
  // ends, since each row stops where the next begins.
  int st = platformSparseCreateCsr(&h, oneBased ? 1 : 0, rows, cols, rowPtr, rowPtr + 1, colIdx, values);
  if (st != QBX_SPARSE_SUCCESS) return st;
  if (hint) {
    platformSparseSetMvHint(h, operation, descr, 1);
    platformSparseOptimize(h);
  }
  st = platformSparseMv(operation, 1.0, h, descr, x, 0.0, y);
  // The handle is released even after a failed product, whose error then takes precedence. A
  // failed release alone is also returned, and the callers then compute the product again with the
  // loops.
  int released = platformSparseDestroy(h);
  return st != QBX_SPARSE_SUCCESS ? st : released;
}

}  // namespace

// Computes y = A x, through a handle when blasoption is 1 and with the loops otherwise. A handle
// failure is not passed on: the loops take over, and a message appears only when debug is 1. An
// empty matrix gives y = 0.
void multiplyCsrAv(QBX_context *ctx, int oneBased, int tempHandle, int ncols, int nrows, int64_t nnz,
                   QBX_sparseHandle *handle, const double *values, const int64_t *rowPtr, const int64_t *cols,
                   const double *x, double *y) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  const bool product = ncols > 0 && nrows > 0 && nnz > 0;
  // A handle's product writes every element of y itself (beta 0): there the fill only shows in
  // the profile's count of BLAS calls, so it is done only when profiling.
  if (!product || ctx->blasoption != 1 || ctx->debug == 1) BLASdfill(ctx, nrows, y, 1, 0.0);
  if (product) {
    if (ctx->blasoption != 1) {
      runCsrAv(oneBased, nrows, values, rowPtr, cols, x, y);
    } else {
      const QBX_sparseDescr general = {QBX_SPARSE_MATRIX_GENERAL, 0, 0};
      if (handleProduct(QBX_SPARSE_OP_NON_TRANSPOSE, general, true, oneBased, tempHandle, nrows, ncols, handle,
                        values, rowPtr, cols, x, y) != QBX_SPARSE_SUCCESS) {
        if (ctx->debug == 1) printMessage(ctx, " ERROR: mkl_sparse_d_mv (Av)\n");
        BLASdfill(ctx, nrows, y, 1, 0.0);
        runCsrAv(oneBased, nrows, values, rowPtr, cols, x, y);
      }
    }
  }
  sparseProfileEnd(ctx, &clock, QBX_TIMER_AV, &ctx->avProductCount);
}

// Same choice of path as multiplyCsrAv, but x has nrows elements and y has ncols. nrows and ncols
// still describe A itself, and the transpose operation swaps their roles.
void multiplyCsrATv(QBX_context *ctx, int oneBased, int tempHandle, int ncols, int nrows, int64_t nnz,
                    QBX_sparseHandle *handle, const double *values, const int64_t *rowPtr, const int64_t *cols,
                    const double *x, double *y) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  const bool product = ncols > 0 && nrows > 0 && nnz > 0;
  // A handle's product writes every element of y itself (beta 0): there the fill only shows in
  // the profile's count of BLAS calls, so it is done only when profiling.
  if (!product || ctx->blasoption != 1 || ctx->debug == 1) BLASdfill(ctx, ncols, y, 1, 0.0);
  if (product) {
    if (ctx->blasoption != 1) {
      runCsrATv(oneBased, nrows, values, rowPtr, cols, x, y);
    } else {
      const QBX_sparseDescr general = {QBX_SPARSE_MATRIX_GENERAL, 0, 0};
      if (handleProduct(QBX_SPARSE_OP_TRANSPOSE, general, true, oneBased, tempHandle, nrows, ncols, handle, values,
                        rowPtr, cols, x, y) != QBX_SPARSE_SUCCESS) {
        if (ctx->debug == 1) printMessage(ctx, " ERROR: mkl_sparse_d_mv (ATv)\n");
        // loopCsrATv adds to y, so anything a failed handle product wrote must be cleared first.
        BLASdfill(ctx, ncols, y, 1, 0.0);
        runCsrATv(oneBased, nrows, values, rowPtr, cols, x, y);
      }
    }
  }
  sparseProfileEnd(ctx, &clock, QBX_TIMER_ATV, &ctx->atvProductCount);
}

// Whether a symmetric product goes through the handle. The thread count is asked for (by opening
// a parallel region) only when the other two conditions hold: on a busy machine waking the
// threads costs more than a small product.
static bool hvTakesHandle(const QBX_context *ctx, int n, const int64_t *rowPtr) {
  // The raw pointer includes the base: a one-based matrix reaches the limit with 999999 entries.
  return ctx->blasoption == 1 && rowPtr[n] >= kHvHandleMinEntries && getNumThreads() > 1;
}

// The handle is told that the upper triangle is stored, while loopCsrHv would take either one;
// passing the upper triangle keeps both paths in agreement.
void multiplyCsrHv(QBX_context *ctx, int oneBased, int tempHandle, int n, QBX_sparseHandle *handle,
                   const double *values, const int64_t *rowPtr, const int64_t *cols, const double *x, double *y) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  BLASdfill(ctx, n, y, 1, 0.0);
  // n is tested before rowPtr[n] is read. A one-based matrix without entries has 1 there and
  // passes, but the loops then find nothing to add.
  if (n > 0 && rowPtr[n] != 0) {
    bool done = false;
    if (hvTakesHandle(ctx, n, rowPtr)) {
      const QBX_sparseDescr symmetric = {QBX_SPARSE_MATRIX_SYMMETRIC, QBX_SPARSE_FILL_UPPER, QBX_SPARSE_DIAG_NON_UNIT};
      done = handleProduct(QBX_SPARSE_OP_NON_TRANSPOSE, symmetric, false, oneBased, tempHandle, n, n, handle, values,
                           rowPtr, cols, x, y) == QBX_SPARSE_SUCCESS;
      if (!done) {
        if (ctx->debug == 1) printMessage(ctx, " ERROR: mkl_sparse_d_mv (Hv)\n");
        BLASdfill(ctx, n, y, 1, 0.0);
      }
    }
    if (!done) runCsrHv(oneBased, n, values, rowPtr, cols, x, y);
  }
  sparseProfileEnd(ctx, &clock, QBX_TIMER_HV, &ctx->hvProductCount);
}

// Large products get a widened copy of the columns, made for this call alone; the others go to the
// 32-bit loops directly. multiplyCsrHv repeats the handle test and profiles the product itself, so
// no clock is started here.
void multiplyCsrHvCols32(QBX_context *ctx, int oneBased, int n, const double *values, const int64_t *rowPtr,
                         const int32_t *cols, const double *x, double *y) {
  if (n > 0 && hvTakesHandle(ctx, n, rowPtr)) {
    // the handle takes 64-bit columns
    int64_t *cols64 = nullptr;
    const int64_t nnz = rowPtr[n] - (oneBased ? 1 : 0);
    allocLongArray(ctx, &cols64, static_cast<uint64_t>(nnz));
    // The column numbers keep their base, because oneBased is passed on unchanged.
    for (int64_t k = 0; k < nnz; ++k) cols64[k] = cols[k];
    multiplyCsrHv(ctx, oneBased, 1, n, nullptr, values, rowPtr, cols64, x, y);
    freeLongArray(&cols64);
    return;
  }
  multiplyCsr32Hv(ctx, oneBased, n, values, rowPtr, cols, x, y);
}

// Works with the loops alone, whatever blasoption says. solveSqmr reaches it with base 0 for both
// its iteration and its true residual; rowPtr alone bounds the loop, so ncols and nnz play no
// part.
void multiplyCsr32Av(QBX_context *ctx, int oneBased, int ncols, int nrows, int64_t nnz, const double *values,
                     const int64_t *rowPtr, const int32_t *cols, const double *x, double *y) {
  (void)ncols;
  (void)nnz;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  BLASdfill(ctx, nrows, y, 1, 0.0);
  if (nrows > 0) runCsrAv(oneBased, nrows, values, rowPtr, cols, x, y);
  sparseProfileEnd(ctx, &clock, QBX_TIMER_AV, &ctx->avProductCount);
}

void multiplyCsr32ATv(QBX_context *ctx, int oneBased, int ncols, int nrows, int64_t nnz, const double *values,
                      const int64_t *rowPtr, const int32_t *cols, const double *x, double *y) {
  (void)nnz;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  BLASdfill(ctx, ncols, y, 1, 0.0);
  if (nrows > 0 && ncols > 0) runCsrATv(oneBased, nrows, values, rowPtr, cols, x, y);
  sparseProfileEnd(ctx, &clock, QBX_TIMER_ATV, &ctx->atvProductCount);
}

void multiplyCsr32Hv(QBX_context *ctx, int oneBased, int n, const double *values, const int64_t *rowPtr,
                     const int32_t *cols, const double *x, double *y) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  BLASdfill(ctx, n, y, 1, 0.0);
  if (n > 0) runCsrHv(oneBased, n, values, rowPtr, cols, x, y);
  sparseProfileEnd(ctx, &clock, QBX_TIMER_HV, &ctx->hvProductCount);
}

void multiplyCooAv(QBX_context *ctx, int oneBased, int ncols, int nrows, int64_t nnz, const double *values,
                   const int32_t *rows, const int32_t *cols, const double *x, double *y) {
  (void)ncols;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  BLASdfill(ctx, nrows, y, 1, 0.0);
  // A negative nrows cast to unsigned would let nearly every row index through, so loopCooAv runs
  // only for nrows > 0.
  if (nrows > 0) runCooAv(oneBased, nrows, nnz, values, rows, cols, x, y);
  sparseProfileEnd(ctx, &clock, QBX_TIMER_AV, &ctx->avProductCount);
}

void multiplyCooATv(QBX_context *ctx, int oneBased, int ncols, int nrows, int64_t nnz, const double *values,
                    const int32_t *rows, const int32_t *cols, const double *x, double *y) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  BLASdfill(ctx, ncols, y, 1, 0.0);
  if (nrows > 0 && ncols > 0) runCooATv(oneBased, nrows, nnz, values, rows, cols, x, y);
  sparseProfileEnd(ctx, &clock, QBX_TIMER_ATV, &ctx->atvProductCount);
}

// Differs from multiplyCooATv in the index width alone; Idx is deduced as int64_t.
void multiplyCoo64ATv(QBX_context *ctx, int oneBased, int ncols, int nrows, int64_t nnz, const double *values,
                      const int64_t *rows, const int64_t *cols, const double *x, double *y) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  BLASdfill(ctx, ncols, y, 1, 0.0);
  if (nrows > 0 && ncols > 0) runCooATv(oneBased, nrows, nnz, values, rows, cols, x, y);
  sparseProfileEnd(ctx, &clock, QBX_TIMER_ATV, &ctx->atvProductCount);
}

// Takes one triangle in any order. solveMinres gets its matrix products from here, and x must not
// overlap y, because y is cleared before x is read.
void multiplyCooHv(QBX_context *ctx, int oneBased, int n, int64_t nnz, const double *values, const int32_t *rows,
                   const int32_t *cols, const double *x, double *y) {
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  BLASdfill(ctx, n, y, 1, 0.0);
  if (n > 0) loopCooHv(oneBased ? 1 : 0, nnz, values, rows, cols, x, y);
  sparseProfileEnd(ctx, &clock, QBX_TIMER_HV, &ctx->hvProductCount);
}

// Adds the product to what y holds, so the caller must set y first and can sum several products in
// it.
void accumulateCooHv(QBX_context *ctx, int oneBased, int n, int64_t nnz, const double *values, const int32_t *rows,
                     const int32_t *cols, const double *x, double *y) {
  (void)n;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  loopCooHv(oneBased ? 1 : 0, nnz, values, rows, cols, x, y);
  sparseProfileEnd(ctx, &clock, QBX_TIMER_HV, &ctx->hvProductCount);
}

// Forms g = J'r from the Jacobian and residuals in ctx->gnHessian, with 0-based coordinates in any
// order; g needs rsdJacNumVars elements. Entries (0, 1, 2.0) and (1, 1, 3.0) with r = (4, 5) give
// g[1] = 8 + 15 = 23. Profiling books it as a transposed product.
void computeLsqGradient(QBX_context *ctx, double *g) {
  const GN_hessian &gn = ctx->gnHessian;
  KernelClock clock;
  kernelProfileBegin(ctx, &clock);
  BLASdfill(ctx, gn.rsdJacNumVars, g, 1, 0.0);
  const int64_t m = gn.numRsds;
  const double *val = gn.rsdJacValues, *r = gn.rsdValues;
  const int64_t *row = gn.rsdJacRows, *col = gn.rsdJacCols;
  for (int64_t k = 0; k < gn.rsdJacTotalNnz; ++k) {
    const int64_t i = row[k];
    // Rows outside 0..m-1 have no residual to multiply and are left out, as in loopCooATv.
    if (i < 0 || i >= m) continue;
    g[col[k]] += val[k] * r[i];
  }
  sparseProfileEnd(ctx, &clock, QBX_TIMER_ATV, &ctx->atvProductCount);
}
