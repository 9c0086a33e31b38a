// The record of one dense QR factorisation with column pivoting and its workspace (the
// routines are in linalg/dense_qr.h). Kept apart so that records embedded in the context can
// hold one.
#pragma once

// One factorisation and its workspace; each user keeps one in its own state.
struct QR_factor {
  int lwork;        // 66*N + 64 with N = max(rows, columns)
  int rank;         // numerical rank found by the factorisation
  double rankTol;   // set by the user before each factorisation
  int *jpvt;        // [N] column pivots, 1-based: column i of R is column jpvt[i] of the input
  int *invperm;     // [N] inverse pivots, 0-based: input column c went to position invperm[c]
  double *work;     // [lwork]
  double *tau;      // [N] Householder scalars
  double *R;        // [rows*columns] the matrix, overwritten; R is its upper triangle
  double *Q;        // [rows*rows] the explicit orthogonal factor
};
