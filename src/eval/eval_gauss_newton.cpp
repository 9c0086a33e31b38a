// Values of the Gauss-Newton Hessian JᵀJ of a least-squares model at the current residual
// Jacobian.
#include "eval/eval_internal.h"
#include "linalg/gauss_newton.h"
#include "linalg/sparse.h"

int formGaussNewtonInto(QBX_context *ctx, double *hess) {
  GN_hessian &gn = ctx->gnHessian;
  if (gn.rsdJacPerm == nullptr || gn.rsdJacCsrValues == nullptr || gn.rsdJacCsrRowPtr == nullptr) return -1;
  // The compressed rows follow the host's coordinate order through the permutation.
  const int64_t nnz = gn.rsdJacTotalNnz;
  for (int64_t p = 0; p < nnz; ++p) gn.rsdJacCsrValues[p] = gn.rsdJacValues[gn.rsdJacPerm[p]];
  double *out = hess != nullptr ? hess : gn.gnHessValues;
  return formATA(ctx, SPARSE_MODE_VALUES, gn.numRsds, gn.rsdJacNumVars, nnz, gn.rsdJacCsrValues, gn.rsdJacCsrRowPtr,
                 gn.rsdJacCsrCols32, gn.rsdJacCsrCols, nullptr, gn.gnHessNnz, nullptr, nullptr, out);
}
