/*
 * Builds the upper triangle of JᵀJ in two stages, structure first and numbers later. The set-up
 * sorts the coordinate entries of J into compressed rows, keeps the permutation and derives the
 * pattern of the product; the value routine then only gathers through that permutation and
 * multiplies into the fixed pattern. The set-up overwrites rsdJacValues with ones, so real
 * Jacobian values must be stored there before values are formed. The matrix-free choice is
 * reported through an argument but read back from gn.gnMatrixFree, so the caller must see that it
 * gets there.
 */
#include "linalg/gauss_newton.h"

#include "context/context.h"
#include "context/memory.h"
#include "linalg/blas.h"
#include "linalg/sparse.h"
#include "linalg/gauss_newton_hessian.h"

int setupGaussNewtonHessian(QBX_context *ctx, int32_t *matrixFree) {
  GN_hessian &gn = ctx->gnHessian;
  // Comes before the early returns: a null rsdJacPerm is what later tells
  // formGaussNewtonHessianValues that there is no explicit product to fill.
  freeGaussNewtonStructure(ctx);
  *matrixFree = 0;
  if (ctx->workingHessopt != 7) return 0;
  // The option as the host set it, not its resolved value: CG and active set use only products.
  if (ctx->algorithm == 2 || ctx->algorithm == 3) {
    *matrixFree = 1;
    return 0;
  }
  const int m = gn.numRsds, n = gn.rsdJacNumVars;
  // A negative count becomes 0 here, as the casts to uint64_t below would turn it into a huge
  // length.
  const int64_t nnz = gn.rsdJacTotalNnz > 0 ? gn.rsdJacTotalNnz : 0;

  // The structure is computed from unit values (every stored entry counts).
  BLASdfill64(ctx, nnz, gn.rsdJacValues, 1, 1.0);
  allocLongArray(ctx, &gn.rsdJacPerm, static_cast<uint64_t>(nnz));
  allocIntArray(ctx, &gn.rsdJacCsrCols32, static_cast<uint64_t>(nnz));
  allocLongArray(ctx, &gn.rsdJacCsrCols, static_cast<uint64_t>(nnz));
  allocLongArray(ctx, &gn.rsdJacCsrRowPtr, static_cast<uint64_t>(m > 0 ? m : 0) + 1);
  allocDoubleArray(ctx, &gn.rsdJacCsrValues, static_cast<uint64_t>(nnz));

  int64_t count = 0;
  convertCooToCsr(ctx, 1, 0, m, n, nnz, gn.rsdJacRows, gn.rsdJacCols, &count, gn.rsdJacCsrRowPtr,
                  gn.rsdJacCsrCols32, gn.rsdJacPerm);
  // Position p takes its value from coordinate entry rsdJacPerm[p]: with entries in rows {1, 0}
  // the permutation is {1, 0}, so position 0 reads value 1. The columns are widened because the
  // product routines take both widths.
  for (int64_t p = 0; p < nnz; ++p) {
    gn.rsdJacCsrValues[p] = gn.rsdJacValues[gn.rsdJacPerm[p]];
    gn.rsdJacCsrCols[p] = gn.rsdJacCsrCols32[p];
  }

  int64_t hessNnz = 0;
  int status = countATAnnz(ctx, m, n, nnz, gn.rsdJacCsrRowPtr, gn.rsdJacCsrCols32, gn.rsdJacCsrCols, &hessNnz);
  if (status != 0) {
    freeGaussNewtonStructure(ctx);
    return status;
  }
  gn.gnHessNnz = hessNnz;
  allocIntArray(ctx, &gn.gnHessRows, static_cast<uint64_t>(hessNnz));
  allocIntArray(ctx, &gn.gnHessCols, static_cast<uint64_t>(hessNnz));
  allocDoubleArray(ctx, &gn.gnHessValues, static_cast<uint64_t>(hessNnz));
  status = formATA(ctx, SPARSE_MODE_STRUCTURE, m, n, nnz, gn.rsdJacCsrValues, gn.rsdJacCsrRowPtr, gn.rsdJacCsrCols32,
                   gn.rsdJacCsrCols, nullptr, hessNnz, gn.gnHessRows, gn.gnHessCols, nullptr);
  // The JᵀJ arrays stay allocated after a failure: the next set-up resizes them, the context
  // release frees them.
  if (status != 0) freeGaussNewtonStructure(ctx);
  return status;
}

int formGaussNewtonHessianValues(QBX_context *ctx) {
  GN_hessian &gn = ctx->gnHessian;
  // The null test also covers a working hessopt other than 7 and a set-up that failed, both of
  // which leave no permutation.
  if (gn.gnMatrixFree == 1 || gn.rsdJacPerm == nullptr) return 0;
  const int64_t nnz = gn.rsdJacTotalNnz;
  for (int64_t p = 0; p < nnz; ++p) gn.rsdJacCsrValues[p] = gn.rsdJacValues[gn.rsdJacPerm[p]];
  return formATA(ctx, SPARSE_MODE_VALUES, gn.numRsds, gn.rsdJacNumVars, nnz, gn.rsdJacCsrValues, gn.rsdJacCsrRowPtr,
                 gn.rsdJacCsrCols32, gn.rsdJacCsrCols, nullptr, gn.gnHessNnz, nullptr, nullptr, gn.gnHessValues);
}

QBX_hessianSource hessianSourceOfSolve(const QBX_context *ctx) {
  const GN_hessian &gn = ctx->gnHessian;
  // A working option of 0 counts as not yet resolved, and the host's setting decides instead.
  const int hessopt = ctx->workingHessopt != 0 ? ctx->workingHessopt : ctx->hessopt;
  // A least-squares model has no Hessian entries of its own: with an explicit Gauss-Newton
  // matrix the pattern is the one of JᵀJ.
  if (hessopt == 7 && ctx->isLeastSquares != 0 && gn.gnMatrixFree == 0 && gn.gnHessRows != nullptr &&
      gn.gnHessCols != nullptr)
    return {gn.gnHessNnz, gn.gnHessRows, gn.gnHessCols, gn.gnHessValues};
  return {ctx->nnzH, ctx->hessIndexRows, ctx->hessIndexCols, ctx->hessValues};
}

void freeGaussNewtonStructure(QBX_context *ctx) {
  GN_hessian &gn = ctx->gnHessian;
  freeLongArray(&gn.rsdJacPerm);
  freeDoubleArray(&gn.rsdJacCsrValues);
  freeIntArray(&gn.rsdJacCsrCols32);
  freeLongArray(&gn.rsdJacCsrCols);
  freeLongArray(&gn.rsdJacCsrRowPtr);
}

void freeGaussNewtonData(QBX_context *ctx) {
  GN_hessian &gn = ctx->gnHessian;
  freeDoubleArray(&gn.gnHessValues);
  freeIntArray(&gn.gnHessCols);
  freeIntArray(&gn.gnHessRows);
  // With the arrays gone and the count 0, hessianSourceOfSolve falls back to the host's Hessian.
  gn.gnHessNnz = 0;
  // The handles read the internal copy: release them before it.
  if (gn.rsdJacHandleJv != nullptr) platformSparseDestroy(gn.rsdJacHandleJv);
  if (gn.rsdJacHandleJtv != nullptr) platformSparseDestroy(gn.rsdJacHandleJtv);
  gn.rsdJacHandleJv = nullptr;
  gn.rsdJacHandleJtv = nullptr;
  freeDoubleArray(&gn.rsdJacIntValues);
  freeLongArray(&gn.rsdJacIntRowPtr);
  freeLongArray(&gn.rsdJacIntCols);
  freeDoubleArray(&gn.rsdValues);
  freeDoubleArray(&gn.rsdJacValues);
  freeLongArray(&gn.rsdJacRows);
  freeLongArray(&gn.rsdJacCols);
  freeGaussNewtonStructure(ctx);
}
