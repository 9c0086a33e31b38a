// Knapsack rows derived at the root before the tree search: for every linear row that reads as a
// 0-1 knapsack, fixings of items that alone exceed the capacity, an extended cover row and a
// series of dependent-set cover rows, appended to the mixed-integer solver's row store (kind 2).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"
#include "cuts/node_round.h"

// What the root derivation reads of the model and where its rows go. Arrays are the caller's.
struct CUTS_rootModel {
  int64_t numCons, numVars;
  int64_t nonzeros;            // Jacobian structure, in storage order
  const int32_t *jacRows;
  const int32_t *jacCols;
  const double *jacValues;     // at the start point: the coefficients of the linear rows
  const int32_t *conTypes;     // 1 linear
  const double *conLower, *conUpper, *conConstants;
  const int32_t *varTypes;     // 2 binary
  const double *varLower, *varUpper;
  int (*timeLimitReached)(void *user);  // may be null
  // Appends one row (kind 2) to the row store; the store computes its hash key. 0 on success.
  int (*appendRow)(void *user, int64_t count, const int32_t *cols, const double *coefs, double lower, double upper);
  int64_t (*storeRows)(void *user);     // rows in the store
  void *user;
  CUTS_familyStats *stats;     // the solve's four family records (knapsack first)
  // Appends one row of the given entry kind (3 zero-half, 5 clique) to the row store; 0 on
  // success. The clique and zero-half root derivations need it; may be null otherwise.
  int (*appendRowOfKind)(void *user, int kind, int64_t count, const int32_t *cols, const double *coefs, double lower,
                         double upper);
};

// Derives the rows of every candidate (at most 10,000 linear rows over binaries and bounded
// variables). Sets *candidates and *cuts (rows appended), stores the cut count as the knapsack
// family's root cuts, and writes debug lines to debugFile when debug is 1.
void CUTSaddKnapsack(QBX_context *ctx, const CUTS_rootModel *model, int debug, FILE *debugFile, int64_t *candidates,
                     int64_t *cuts);

// Dependent-set covers of n items by ascending weight with the given capacity (see the .cpp).
// Returns the number of rows appended, or -1 when the store refused a row.
int64_t CUTSaddDependentSetCovers(int64_t n, const double *weights, const int32_t *vars, const int32_t *comp,
                                  int debug, double capacity, FILE *debugFile, const CUTS_rootModel *model,
                                  int32_t *rowCols, double *rowCoefs);
