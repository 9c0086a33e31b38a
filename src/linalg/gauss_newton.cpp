#include "linalg/gauss_newton.h"

#include "context/context.h"
#include "context/memory.h"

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
  gn.gnHessNnz = 0;
  freeDoubleArray(&gn.rsdJacIntValues);
  freeLongArray(&gn.rsdJacIntRowPtr);
  freeLongArray(&gn.rsdJacIntCols);
  freeDoubleArray(&gn.rsdValues);
  freeDoubleArray(&gn.rsdJacValues);
  freeLongArray(&gn.rsdJacRows);
  freeLongArray(&gn.rsdJacCols);
  freeGaussNewtonStructure(ctx);
}
