// Start points of the continuous solve: built from the bounds when the host gave none, or a
// perturbation of the current point when evaluating there failed.
#pragma once

#include "context/context.h"

// Treats the n host variables in index order, one draw of portableRandom(randomState) each.
// fromScratch builds x from the bounds alone; otherwise x is perturbed. barrierRules 0 with an
// active-set working algorithm (3 or 4) keeps values on the bounds; otherwise values are kept
// inside them. mode 1, 2 or 3 chooses the base value and how far from the bounds. Bounds at or
// beyond bndrange in magnitude count as absent.
void generateInitialPoint(QBX_context *ctx, int *randomState, int fromScratch, int barrierRules, int mode,
                          const double *xLo, const double *xUp, double *x);

// Moves start values away from their bounds for the barrier algorithms, working in the scaled
// space of the internal variables' factors and shifts. A variable may move when its honour flag
// is 1 or 2 (or it belongs to a complementarity pair of an MPEC); fixed variables always take
// their bound. Returns the number of values moved.
int shiftStartPointIntoBounds(QBX_context *ctx, int n, double *x, const double *xLo, const double *xUp,
                              const int32_t *honorFlags);
