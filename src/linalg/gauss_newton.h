// Residual data of a least-squares model and the structures of its Gauss-Newton Hessian JᵀJ.
#pragma once

#include <stdint.h>

#include "platform/mkl_sparse.h"

struct QBX_context;

struct GN_hessian {
  int32_t gnMatrixFree;      // 1: no explicit JᵀJ, the Hessian acts only through Jᵀ(J v)
  int32_t rsdJacNumVars;     // n, columns of J
  int32_t numRsds;           // m, rows of J
  int32_t rsdJacIntNumRsds;  // rows of the internal (solver-side) copy of J
  int64_t rsdJacTotalNnz;    // entries of J
  int64_t rsdJacIntNnz;      // entries of the internal copy
  double *rsdValues;         // [m] residual values at the current point
  double *rsdJacValues;      // [nnz] values of J in the host's coordinate order
  int64_t *rsdJacRows;       // [nnz] residual index of each entry
  int64_t *rsdJacCols;       // [nnz] variable index of each entry
  int64_t *rsdJacPerm;       // [nnz] coordinate index of each compressed-row position
  double *rsdJacCsrValues;   // [nnz] values of J in compressed-row order
  int32_t *rsdJacCsrCols32;  // [nnz] columns of the compressed rows
  int64_t *rsdJacCsrCols;    // [nnz] the same columns, 64-bit
  int64_t *rsdJacCsrRowPtr;  // [m+1] row pointers of the compressed rows
  double *rsdJacIntValues;   // compressed rows of the internal copy of J
  int64_t *rsdJacIntRowPtr;
  int64_t *rsdJacIntCols;
  QBX_sparseHandle rsdJacHandleJv;   // handle of the internal copy, hinted for J v
  QBX_sparseHandle rsdJacHandleJtv;  // the same matrix, hinted for Jᵀ v
  int64_t gnHessNnz;         // entries of the upper triangle of JᵀJ
  double *gnHessValues;      // [gnHessNnz]
  int32_t *gnHessCols;       // [gnHessNnz]
  int32_t *gnHessRows;       // [gnHessNnz] row <= column
};
