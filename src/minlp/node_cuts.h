// Cuts in a node's relaxation: the global cuts of the root's generated-cut pool and the local
// cuts the node's ancestors generated (collected into the node's own local pool, without
// duplicates, ordered by activity at the parent's relaxed solution) become extra linear rows of
// the child problem, at most floor(m * mip_cutfactor) of them (global cuts first). A cut with a
// single nonzero is not a row: it tightens the bounds of its variable, whatever the limit.
//
// Use by the construction of a relaxation:
//   NODEprepareCutRows(parent, node, &plan);            // pools, loading, counts
//   ... childM += plan.numRows, childNnzJ += plan.numNonzeros, NODEsetupSubContext ...
//   NODEwriteCutRows(parent, &plan, row, nz, ...);     // rows after the GUB rows, bounds
//   NODEcopyCutRowCoefs(&plan, coefs, offset);          // coefficients, in the same order
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "minlp/minlp_node.h"
#include "minlp/minlp_subproblem.h"

struct MINLP_cutPool;

// The cut rows of one relaxation, fixed before its child is set up.
struct NODEcutRows {
  MINLP_cutPool *globalPool;  // the root's generated pool (null when there is none)
  MINLP_cutPool *localPool;   // the node's local pool (null when there is none)
  int64_t limit;              // floor(m * mip_cutfactor), m the parent's constraint count
  int64_t globalLimit;        // global cut rows allowed: min(global cuts, limit), 0 without any
  int64_t globalTaken;        // global cut rows counted
  int64_t localLimit;         // local cut rows allowed: min(local cuts, limit - globalTaken)
  int64_t localTaken;         // local cut rows counted
  int64_t numRows;            // rows the cuts add (globalTaken + localTaken)
  int64_t numNonzeros;        // Jacobian entries those rows add
};

// The plan of the cuts already in the node's pools (nothing is loaded): what NODEprepareCutRows
// ends with, for a caller that writes the rows later.
void NODEplanCutRows(QBX_context *parent, const MINLP_node *node, NODEcutRows *plan);

// The two cut routines of the child-ops table (the node-model construction calls them around the
// child's set-up). NODEcutSetup: NODEprepareCutRows, with the counts; 0, or -600 with an
// "ERROR: " line for more rows than a 32-bit count holds. NODEcutAppend: the planned rows at
// nextRow, their entries (row, column, coefficient) at nextNonzero, the singleton bounds applied
// to xLower/xUpper, and the counts written; 0.
int NODEcutSetup(QBX_context *parent, MINLP_node *node, int32_t *cutRows, int64_t *cutNonzeros);
int NODEcutAppend(QBX_context *parent, MINLP_node *node, int32_t nextRow, int64_t nextNonzero, int32_t *rowTypes,
                  double *rowLower, double *rowUpper, int32_t *jacRows, int32_t *jacCols, double *jacCoefs,
                  double *xLower, double *xUpper, int32_t *rowsWritten, int64_t *nonzerosWritten);
// Fills the cut slots of a child-ops table with the two routines above.
void NODEsetCutRoutines(MINLP_childOps *ops);

// floor(m * mip_cutfactor) for the parent's m (0 for a negative or non-finite product).
int64_t NODEcutRowLimit(const QBX_context *parent);

// Steps before the child is set up: the node's pools (below the root: the parent's local pool,
// unless the parent is the root, is released; the node gets a new local pool and, when it has
// none, a generated pool), the ancestors' local cuts loaded into the local pool and ordered by
// activity at the parent's stored relaxed solution, the row and nonzero counts, and the node's
// variable types copied from the parent's. The root uses its own pools and loads nothing.
// Memory exhaustion jumps to parent's protected call.
void NODEprepareCutRows(QBX_context *parent, MINLP_node *node, NODEcutRows *plan);

// Writes the planned rows at row nextRow (types 1, bounds) with their entries from position
// nextNonzero (row, column), global cuts first, and applies singleton cuts of both scopes to
// xLo/xUp. Returns the number of rows written; the two positions are advanced.
int64_t NODEwriteCutRows(QBX_context *parent, const NODEcutRows *plan, int64_t *nextRow, int64_t *nextNonzero,
                         int32_t *rowTypes, int32_t *jacRows, int32_t *jacCols, double *rowLo, double *rowUp,
                         double *xLo, double *xUp);

// Copies the coefficients of the planned rows to dst[offset ...], in the order of NODEwriteCutRows.
// Returns the number of values written.
int64_t NODEcopyCutRowCoefs(const NODEcutRows *plan, double *dst, int64_t offset);

// The single operations behind the three above.

// Fills localPool with the local cuts of the root's generated pool, then of the generated pools
// of the other ancestors from the parent upward, and with a point orders it by activity there.
// A root node loads nothing. Returns the loading status (0, 2 or 3; see below).
int NODEloadAncestorCuts(QBX_context *parent, MINLP_cutPool *localPool, MINLP_node *node, const double *point);

// Copies source's cuts of scope other than 2 into target, skipping a cut that an equal cut of
// target already bounds at least as tightly; a tighter copy is added and lowers the equal cut's
// upper bound. *status 0 on entry; a nonzero status returns at once. A failed addition prints an
// "ERROR" line through parent and sets *status 2, a failed row store 3; the loading stops there
// (what was loaded stays).
void NODEloadAncestorPoolCuts(QBX_context *parent, MINLP_cutPool *source, MINLP_cutPool *target, int *status);

// Counts the cuts of one scope that become rows: in pool order, more than one nonzero, at most
// limit of them. Each adds 1 to *rows1 and *rows2 and its nonzeros to *nnz1 and *nnz2 (null
// counters are skipped). Returns the number taken.
int64_t NODEcountCutRows(QBX_context *parent, const MINLP_cutPool *pool, int32_t scope, int64_t limit, int64_t *rows1,
                         int64_t *nnz1, int64_t *rows2, int64_t *nnz2);

// Writes the rows NODEcountCutRows counts and turns the singleton cuts of the scope into bounds
// on xLo/xUp (null bound arrays: singletons are skipped). Returns the rows written.
int64_t NODEappendCutRows(QBX_context *parent, const MINLP_cutPool *pool, int32_t scope, int64_t limit,
                          int64_t *nextRow, int64_t *nextNonzero, int32_t *rowTypes, int32_t *jacRows,
                          int32_t *jacCols, double *rowLo, double *rowUp, double *xLo, double *xUp);
