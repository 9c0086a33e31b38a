// Mixed-integer rounding cuts from the tableau of the root relaxation's barrier solution: after
// an optimal Direct solve, each basic integer variable with a fractional value gives one row of
// the simplex-like tableau (from the factored KKT system), which is rounded into a cut over the
// model's variables and stored in the subproblem context. The node round later moves the stored
// cuts that the node's point violates into the node's pool, once.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "cuts/cut_pool.h"
#include "cuts/node_round.h"

// Result codes of the derivation.
enum {
  CUTS_TABLEAU_NOT_ALLOWED = -2,  // the problem or its active system rules the derivation out
  CUTS_TABLEAU_NOTHING = -1,      // variable scalings given, or no fractional integer variable
  CUTS_TABLEAU_STORED = 0,        // the last variable's cut was stored
  CUTS_TABLEAU_NO_CUT = 1,        // the last variable gave no cut
  CUTS_TABLEAU_FREE = 2           // a free variable stopped the last variable
};

// Derives and stores the cuts (tableauMirNumCuts, tableauMirRhs, tableauMirRows of ctx); the
// driver calls it through ctx->tableauMirDerive after an optimal Direct solve of a node
// subproblem that asked for them. Returns one of the codes above (the code of the last chosen
// variable when variables were processed).
int CUTSderiveTableauMIR(QBX_context *ctx);
// The entry the solve hook (ctx->tableauMirDerive) points at: the derivation above. It has a
// name of its own because an older stand-in of the derivation, defined weak in the barrier
// room, carries the derivation's name; installing this entry makes sure the real one is linked.
int CUTStableauMirHook(QBX_context *ctx);

// Marks the active rows of the internal problem (1 in marks; mInternal entries): an equality
// row whose value lies within feastol (relative to max(1, row scale)) of its bound, an
// inequality row within feastol of one of its finite bounds, each with a multiplier above
// opttol. Returns the number of active linear rows; *activeNonlinear gets the number of active
// nonlinear rows.
int64_t CUTSmarkActiveRows(QBX_context *ctx, int32_t *marks, int64_t *activeNonlinear);

// Chooses up to count of the candidate rows (candidates: marks over the internal rows) whose
// lines of the barrier's KKT matrix the MA57-form factorization held for it finds dependent:
// walking the pivots in elimination order with a threshold t from 2^-52, a pivot is taken when
// it lies beyond the factorization's rank or is a 1x1 pivot smaller than t; t then grows to 1.1
// times the smallest pivot of a candidate row not yet taken, until count candidate rows are
// taken, t reaches 1e-6 or that pivot stops changing. Writes the first count taken candidate
// rows in index order to rows, clears their marks and returns their number (0 when the KKT
// system is not factored by the MA57 form).
int64_t CUTSchooseDependentRows(QBX_context *ctx, int32_t *candidates, int32_t *rows, int64_t count);

// Mixed-integer rounding of one row sum_j row[j] x_j = rhs over nCols columns with bounds
// lower/upper (a bound of magnitude >= inf is infinite) and integrality isInt (nonzero for
// integer columns, whose bounds are rounded inwards). Columns with a zero coefficient take no
// part. Each column at a finite nonzero lower bound is shifted, one with only an upper bound
// complemented; a free column in the row fails. With f0 the fractional part of the shifted
// right-hand side: an integer column gets -(min(f_j, f0) + floor(a_j) f0), a continuous one
// -max(a_j, 0), the right-hand side -ceil(b) f0; the substitutions are then undone. The cut
// sum cut[j] x_j <= *cutRhs is valid for every point that meets the row as row.x >= rhs (so for
// every point of the row's mixed-integer set), the bounds and the integrality. Returns 0,
// or 1 when no cut is formed (a free column, no integer column, f0 within 1e-9 of an integer).
int CUTSmirFromTableauRow(int64_t nCols, const double *row, double rhs, const double *lower, const double *upper,
                          const int32_t *isInt, double inf, double *cut, double *cutRhs);

// Removes the coefficients c with 0 < |c| < below of a cut sum c_j x_j <= *rhs whose relaxing
// bound is finite (lower for c > 0, upper for c < 0), moving the dropped term at that bound into
// the right-hand side (rhs -= c bound), so that the cut stays valid. Coefficients whose relaxing
// bound is infinite are kept. Returns the number dropped. The derivation drops below 1e-8.
int64_t CUTSdropTinyCoefs(int64_t n, double *cut, double *rhs, const double *lower, const double *upper, double inf,
                          double below);

// Adds the stored cuts of the subproblem context sub that the point x violates by more than
// sub's feastol to the pool as global cuts of the tableau MIR family; counts one MIR separation
// and the cuts added in stats (the four family records; may be null) and sets sub's
// tableauMirResult to 1 so that they are added only once. Returns the number added.
int64_t CUTSaddTableauMIRCuts(CUTS_familyStats *stats, QBX_context *sub, MINLP_cutPool *pool, const double *x);

// The node round's tableau MIR separator (CUTS_separators::tableauMir): adds the stored cuts of
// view->subproblem (of ctx when the view names none) to the node's generated pool.
int CUTSseparateTableauMir(void *user, QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                           const double *x);

// 1 when the automatic setting of mip_mir (-1) may switch tableau MIR cuts on. The cut tests
// check every stored cut for validity by exhaustive enumeration over their seeded MILP table and
// hold this value to that outcome: it turns 0 (AUTO leaves the cuts off) if any cut there fails.
int CUTStableauMirAutoAllowed(void);
