// Cuts derived once before the tree search from the model's linear rows: knapsack covers, clique
// cuts and zero-half cuts, appended to the mixed-integer solver's row store (entry kinds 2, 5
// and 3), with the log lines that report each family's count.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"
#include "cuts/knapsack_root.h"

// Runs the root families the options switch on (mip_knapsack, mip_clique, mip_zerohalf 1 or 3)
// and sets *poolsNeeded (the caller sets it to 0 first) to 1 when a family derived cuts, when a
// family works at nodes and the model has linear rows, or when mip_mir is 2. dump, when not null,
// writes the row store to debugFile under a title after each family with debug level 1.
int CUTSderiveRootCuts(QBX_context *ctx, const CUTS_rootModel *model, int debug, FILE *debugFile,
                       void (*dump)(void *user, FILE *file, const char *title), int *poolsNeeded);

// Clique cuts of the linear rows over integer variables (at most the first 10,000), every clique
// found by the generator. 0, or -1 when m is 0 or the time limit is reached.
int CUTSderiveRootCliques(QBX_context *ctx, const CUTS_rootModel *model, int64_t *examined, int64_t *cuts);
// Zero-half cuts of single linear rows with integer coefficients over integer variables.
void CUTSderiveRootZeroHalf(QBX_context *ctx, const CUTS_rootModel *model, int64_t *examined, int64_t *cuts);

// Greatest common divisor of two nonnegative values (values below 2^-52 count as absent; 1 when
// both are), and of the absolute values of an array.
double CUTSgcd(double a, double b);
double CUTSgcdOfArray(const double *values, int64_t count);
