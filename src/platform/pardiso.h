// Sparse direct solver interface of the vendor math library, as the solver calls it, served by
// the MUMPS engine of platform/ldl_engine.h.
//
// Only what the solver uses is provided: real symmetric indefinite matrices (matrix type -2),
// one matrix per handle (maxfct = mnum = 1), 64-bit integers throughout, and the phases
//   11 analysis, 12 analysis + factorization, 13 analysis + factorization + solve,
//   22 factorization, 23 factorization + solve, 33 solve, 0 drop the factors, -1 release all.
// The matrix is the upper triangle by rows: ia (n + 1 row starts), ja (column of each entry),
// a (values), indexed from 1, or from 0 when iparm[34] = 1. Rows need not be sorted.
//
// Parameters read (0-based iparm indices): [0] 0 = use the defaults of pardisoinit; [1] 2 =
// METIS nested dissection, otherwise minimum degree; [5] 1 = the solution overwrites b;
// [7] maximum refinement steps of a solve; [9] null-pivot threshold 10^-iparm[9] relative to
// the matrix norm; [34] 1 = 0-based arrays. Ignored: threading, scaling, matching, out-of-core
// and the iterative (inexact) mode, which is solved directly.
// Parameters written: [6] refinement steps performed; [13] perturbed (null) pivots; [17]
// entries in the factors; [21] positive and [22] negative eigenvalues; [29] zero pivots.
// With null pivots the matrix is singular: they are replaced and counted in [13] and [29],
// and are neither positive nor negative.
//
// error: 0 success; -1 inconsistent input (sizes, indices, parameters, phase order); -2 out of
// memory; -3 the ordering failed; -4 the numerical factorization failed; -5 another failure;
// -8 a count too large for the engine's 32-bit indices.
//
// pt: 64 pointers that must be zero (pardisoinit does that) before the first call; the handle
// lives there until phase -1 releases it and zeroes pt again. pardisoinit must not be called
// on a pt that still holds a live handle: release it with phase -1 first.
#pragma once

#include <stdint.h>

// Zeroes pt and writes the default parameters for matrix type *mtype into iparm[0..63].
void pardisoinit(void *pt[64], const int64_t *mtype, int64_t *iparm);

void pardiso_64(void *pt[64], const int64_t *maxfct, const int64_t *mnum, const int64_t *mtype,
                const int64_t *phase, const int64_t *n, const double *a, const int64_t *ia,
                const int64_t *ja, int64_t *perm, const int64_t *nrhs, int64_t *iparm,
                const int64_t *msglvl, double *b, double *x, int64_t *error);

// The MUMPS engine behind a live handle (null when none), for statistics in benchmarks.
struct PLAT_ldl;
const PLAT_ldl *pardisoEngine(void *const pt[64]);
