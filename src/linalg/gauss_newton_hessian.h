// Set-up, values and release of the Gauss-Newton Hessian JᵀJ of a least-squares model (the
// records: linalg/gauss_newton.h).
#pragma once

#include <stdint.h>

#include "linalg/gauss_newton.h"
#include "context/context.h"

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
