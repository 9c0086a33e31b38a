// Knapsack cover cuts at the nodes of the tree: each linear row whose non-binary terms can be
// bounded away reads as a 0-1 knapsack; the cover most violated by the node's point is found with
// the exact knapsack solver, lifted up and down exactly, and handed to the node's pool.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "cuts/knapsack_solver.h"
#include "cuts/node_round.h"

// Workspace of the node separation, made once per mixed-integer solve for n variables.
struct CUTS_knapsackWork {
  int64_t n;
  int32_t *itemVars, *itemComp, *marks, *spareFlags;
  double *itemWeights, *spareWeights, *xbar;
  int32_t *cutVars, *cutVars2, *candVars;
  double *cutCoefs, *cutCoefs2, *candCoefs;
  int32_t *candOpen;
  int32_t *redRowVars, *redCutVars;
  double *redRowWeights, *redCutCoefs;
  knapsackItem *items;
  knapsackBuffers buffers;
  MINLP_cutRows cut;  // the one-row hand-over list, n entries
};

void CUTSallocKnapsackWork(QBX_context *ctx, CUTS_knapsackWork *work, int64_t n);
void CUTSfreeKnapsackWork(CUTS_knapsackWork *work);

// Reads the row lower <= sum coefs . x <= upper as a knapsack sum w_k y_k <= capacity over its
// binaries (y_k = x or 1 - x when complemented), items by ascending weight. Non-binary terms
// move into the bounds; a bound at or beyond bndrange is absent. Returns 1 for a knapsack (or an
// unsatisfiable row: capacity -1, no items), 0 otherwise: no finite side, or a capacity that is
// infinite, at least bndrange, or beyond the 32-bit range. marks, weights and flags are work
// arrays of count entries.
int CUTSknapsackFromRow(double bndrange, int64_t count, const int32_t *cols, const double *coefs,
                        const int32_t *varTypes, const double *varLower, const double *varUpper, double lower,
                        double upper, double *capacity, int64_t *numItems, int32_t *itemVars, double *itemWeights,
                        int32_t *itemComp, int32_t *marks, double *weights, int32_t *flags);

// Exact sequential up-lifting of the cut sum cutCoefs . y <= rhs (over y the complemented point)
// by the row items not in it, most promising (x_v alpha_v) first. Coefficients are
// rhs - max{cut . y : row weights, capacity - w_v}; a failed or empty solve leaves the item out.
void CUTSliftCoverUp(QBX_context *ctx, CUTS_knapsackWork *work, double capacity, double rhs, int64_t rowItems,
                     const int32_t *rowVars, const double *rowWeights, int64_t cutLen, const int32_t *cutVars,
                     const double *cutCoefs, const double *x, double *outRhs, int64_t *outLen, int32_t *outVars,
                     double *outCoefs);
// Down-lifting: fixes the cut variable with the largest x_v w_v at one, up-lifts the reduced cut
// on the reduced knapsack and lifts the variable back. Returns 0, or -1 when there is no variable
// to fix or the final lifting solve fails (then nothing is written: the reduced cut alone would
// not be valid).
int CUTSliftCoverDown(QBX_context *ctx, CUTS_knapsackWork *work, double capacity, double rhs, int64_t rowItems,
                      const int32_t *rowVars, const double *rowWeights, int64_t cutLen, const int32_t *cutVars,
                      const double *cutCoefs, const double *x, double *outRhs, int64_t *outLen, int32_t *outVars,
                      double *outCoefs);

// One node round of knapsack cover separation (with the knapsack family's skip test and
// adaptive skip limit). Cuts go to view->genPool as local cuts of family 2. Returns 0.
int CUTSseparateKnapsack(QBX_context *ctx, const CUTS_nodeView *view, CUTS_knapsackWork *work, const double *x);
