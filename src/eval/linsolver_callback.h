// The bridge to the host's linear-solver routine (QB_set_linsolver_callback): analysis,
// factorisation, solution and release of a barrier system by the host.
#pragma once

#include <stdint.h>

#include "context/context.h"

// Phase 0 initialise, 1 analyse the structure, 2 factor, 3 solve, 4 release. The matrix is the
// upper triangle in 1-based compressed rows (rowStart n + 1 entries, colIndex and values
// rowStart[n] - 1 entries); during the host call the index arrays are shifted to 0-based in
// place, and they are 1-based again on every way out. At phase 2 the host's negative
// eigenvalue count goes to *negEigCount (negative counts as 0); at phase 3 its solution goes to
// solution (which may be rhs itself).
// Returns 0, -522 when the host declined the system at phase 1 (the caller falls back to its
// own solver), or -500 on failure (no routine, a failing routine, or a missing count where the
// working algorithm needs the inertia). Running out of memory jumps back before any index moves.
int callbackForLinsolver(QBX_context *ctx, int linsysID, int phase, int n, int nPrimal, int32_t *colIndex,
                         int64_t *rowStart, double *values, double *rhs, int32_t *negEigCount, double *solution);
