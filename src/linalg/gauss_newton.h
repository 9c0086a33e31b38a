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

// Start of every continuous solve of a least-squares model: releases the compressed-row copy of
// the previous solve and sets *matrixFree to 0; then, when the working hessopt is 7, either
// chooses the matrix-free form (*matrixFree 1: the algorithm option as the host set it is 2 or
// 3) or sets the Jacobian values to 1.0 and builds the compressed-row copy of J with its
// permutation and the structure of the upper triangle of JᵀJ (gnHessNnz, gnHessRows,
// gnHessCols; gnHessValues allocated). Status 0, 1 out of memory in the AᵀA product, -1 another
// failure there (the compressed-row copy is then released). Allocations jump back on failure.
int setupGaussNewtonHessian(QBX_context *ctx, int32_t *matrixFree);

// Values of JᵀJ at the current Jacobian values: gathers rsdJacValues into the compressed-row
// order and forms the upper triangle into gnHessValues at the positions of the structure.
// Nothing to do (status 0) in the matrix-free form; otherwise the status of formATA.
int formGaussNewtonHessianValues(QBX_context *ctx);

// The Hessian pattern and values the algorithms of a solve work on, in the host's variables: the
// upper triangle of JᵀJ (gnHessNnz, gnHessRows, gnHessCols, gnHessValues) when the working
// hessopt is 7 and JᵀJ is formed explicitly, otherwise the host's Hessian (nnzH, hessIndexRows,
// hessIndexCols, hessValues).
struct QBX_hessianSource {
  int64_t nnz;
  const int32_t *rows;
  const int32_t *cols;
  const double *values;
};
QBX_hessianSource hessianSourceOfSolve(const QBX_context *ctx);

// Releases the compressed-row copy of J (permutation, values, both column arrays, row
// pointers), each when present, and nulls the pointers.
void freeGaussNewtonStructure(QBX_context *ctx);

// Releases everything the block owns: the JᵀJ arrays, the internal copy of J with its two
// handles, the residuals and the coordinate data, then the compressed-row copy. Used when the context is released.
void freeGaussNewtonData(QBX_context *ctx);
