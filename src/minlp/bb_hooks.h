// The default hooks of the branch-and-bound loop: diving through HEURdive, rounding at nodes
// through ROUNDrun and the node cut round through CUTSseparateNode. The run driver installs them
// with one call (BBinstallDefaultHooks) after BBcreate; the working state they need (the dive
// ops, the knapsack work arrays, the separators' scratch, the cut round's row copy of the node
// subproblem) is kept in a record owned by the branch-and-bound record and released with it.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "cuts/knapsack_cover.h"
#include "cuts/node_round.h"
#include "cuts/node_separators.h"
#include "minlp/bb_loop.h"
#include "minlp/heuristics.h"

// Working state of the default hooks.
struct BB_hookWork {
  QBX_context *context;
  int32_t ready;                     // every array below is made
  HEURdiveOps diveOps;               // the nested search of a dive (solveDive null: no diving)
  CUTS_familyStats ownStats[4];      // used when the caller hands no family records
  CUTS_familyStats *stats;           // the solve's four family records
  int32_t knapsackMade;              // knapsack work allocated (mip_knapsack 2 or 3)
  CUTS_knapsackWork knapsack;
  CUTS_cglScratch scratch;           // arrays of the MIR, zero-half and clique separators
  MINLP_sepRows roundRows;           // the round's candidate rows
  // Evaluation work of the rounding heuristic and of the linear-row copy below.
  double *objGrad;                   // [n]
  double *jac;                       // [nnzJ], the context's Jacobian layout
  double *conWork;                   // [m]
  // Row-wise copy of the model's linear rows, made at the first cut round whose evaluation
  // succeeds (linear coefficients do not depend on the point): every constraint has a row (an
  // empty one unless it is linear), and the row bounds are those of a.x alone (the constant of
  // the constraint moved into them).
  int32_t rowsReady;
  int64_t *rowStarts;                // [m + 1]
  int64_t *rowFill;                  // [m] fill positions while the copy is made
  int32_t *rowCols;
  double *rowCoefs;
  double *rowLower, *rowUpper;       // [m]
  double *nodeLower, *nodeUpper;     // [n] the node's bounds for one round
};

// The default hook table: dive, round and cutRound adapters. The dive adapter answers 0 (no
// point) when the record has no nested search installed. Installed by BBsetHooks alone, the
// rounding and cut-round adapters make the hook work on first use (no dive ops, the work's own
// family records); BBinstallDefaultHooks is the call that hands in the dive ops and the solve's
// family records.
BB_hooks BBdefaultHooks(void);

// Makes bb's hook work (diveOps and stats may be null; without stats the work keeps its own
// family records, initialised from the options), allocates the knapsack work when mip_knapsack
// is 2 or 3, and installs BBdefaultHooks. Memory exhaustion jumps to the context's protected
// call; the work is reachable from bb, so BBfree releases it.
void BBinstallDefaultHooks(BB_record *bb, const HEURdiveOps *diveOps, CUTS_familyStats *stats);

// Releases bb's hook work (null work is ignored); BBfree calls it.
void BBfreeHookWork(BB_record *bb);

// The three adapters (with the BB_hooks signatures), for callers that install a mixed table.
int BBhookDive(BB_record *bb, MINLP_node *node, BB_heurPoint *point, void *userParams);
int BBhookRound(BB_record *bb, MINLP_node *node, double *x, BB_heurPoint *point, void *userParams);
int BBhookCutRound(BB_record *bb, MINLP_node *node, const double *x, const double *lambda, void *userParams);
