// Limited-memory incomplete Cholesky factorisation L Lᵀ ≈ W + α·D⁻² of a sparse symmetric
// matrix W, with a search for the smallest shift α that lets the factorisation exist, and the
// triangular solves with L. It preconditions the projected conjugate-gradient iterations.
//
// Storage (indices 1-based, matrices by columns): W is given by its diagonal adiag[n] and its
// strict lower triangle (a, arow, acolptr[n+1]; column j holds positions acolptr[j-1] ..
// acolptr[j]-1, 1-based). L comes back in the same layout (l, lrow, lcolptr, ldiag) in the
// caller's scaling. l and lrow must hold n·p + nnz entries: each column keeps at most p entries
// more than the input column, and the input is moved to the back of these arrays while the
// factor is written from the front.
#pragma once

#include <stdint.h>

// Factors with fill allowance p (≥ 0). *alpha: in, a lower bound for a positive shift (≤ 0
// means 1e-3); out, the shift used. iwork holds 3n entries, w1 and w2 n each. Always produces
// a factor: a failed attempt doubles the shift.
void icfFactor(int32_t n, int64_t nnz, const double *a, const double *adiag, const int64_t *acolptr,
               const int32_t *arow, double *l, double *ldiag, int64_t *lcolptr, int32_t *lrow, int32_t p,
               double *alpha, int32_t *iwork, double *w1, double *w2);

// One attempt on an already scaled and shifted matrix held in l/ldiag/lcolptr/lrow (the input's
// nnz entries at the front). *info: 0 on success, -j when the pivot of column j is not positive.
// indr, indf and list are index workspaces of n entries, w a real one of n.
void icfFactorColumns(int32_t n, int64_t nnz, double *l, double *ldiag, int64_t *lcolptr, int32_t *lrow,
                      int32_t p, int32_t *info, int32_t *indr, int32_t *indf, int32_t *list, double *w);

// Reorders ind[0..count) so that its last k entries index the k entries of values (1-based
// indices) of largest magnitude.
void icfSelectLargest(int32_t count, const double *values, int32_t *ind, int32_t k);

// Sort ind[0..count) increasingly.
void icfInsertionSort(int32_t count, int32_t *ind);
void icfHeapSort(int32_t count, int32_t *ind);

// In place: mode 1 solves L x = r, mode 2 Lᵀ x = r; any other mode leaves r unchanged.
void icfSolve(int32_t n, const double *l, const double *ldiag, const int64_t *lcolptr, const int32_t *lrow,
              double *r, int32_t mode);
