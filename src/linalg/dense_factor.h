// Small dense factorisations in the LINPACK style, in place on a square matrix of order n stored
// row-major (element (i, j) at i*lda + j). Inner loops go through the BLAS layer; each call is
// timed in wall-clock slot 9 and counted in denseKernelCount when debug is 1.
#pragma once

#include "context/context.h"

// A = RᵀR with R upper triangular (i <= j), written over the upper triangle. info 0, or the
// 1-based column whose pivot is not positive (the factorisation stops there).
void denseCholeskyFactor(QBX_context *ctx, double *A, int lda, int n, int *info);

// Solves in place with the triangular T. job: 00 T x = b (T lower), 01 T x = b (T upper),
// 10 Tᵀx = b (T lower), 11 Tᵀx = b (T upper). info 0, or the 1-based index of the first zero
// diagonal entry, in which case b is left unchanged.
void denseTriangularSolve(QBX_context *ctx, const double *T, int lda, int n, double *b, int job,
                          int *info);

// LU with partial pivoting in place; pivots (1-based) name the row chosen at each step, the
// last one is n. info 0, or the 1-based index of the last step whose pivot was exactly zero
// (the factorisation goes on past zero pivots).
void denseLUFactor(QBX_context *ctx, double *A, int lda, int n, int *pivots, int *info);

// Solves with the factors of denseLUFactor in place: job 0 gives A x = b, any other Aᵀx = b.
// Zero pivots are not checked.
void denseLUSolve(QBX_context *ctx, const double *A, int lda, int n, const int *pivots, double *b,
                  int job);
