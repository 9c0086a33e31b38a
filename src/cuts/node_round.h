// Shared operations of a node's cut-separation round: the per-family statistics and skip state, the
// row lists handed between separators, the adder that moves violated rows into a node's pool,
// and the adaptive skip limit.
//
// The tree search owns the node records, the model's rows and the run counts; what the round
// reads of them comes in a CUTS_nodeView that the mixed-integer solver fills for each call.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "cuts/cut_pool.h"

// Statistics and skip state of one cut family; four of them, in the order knapsack, zero-half,
// clique, MIR.
struct CUTS_familyStats {
  int64_t rootCuts;
  int64_t nodeCuts;
  int64_t separationsRun;
  int64_t skipCounter;
  int64_t skipLimit;
};
enum { CUTS_FAMILY_KNAPSACK = 0, CUTS_FAMILY_ZEROHALF = 1, CUTS_FAMILY_CLIQUE = 2, CUTS_FAMILY_MIR = 3 };
// Family codes stored with each pool cut.
enum { CUTS_CODE_KNAPSACK = 2, CUTS_CODE_ZEROHALF = 3, CUTS_CODE_TABLEAU_MIR = 4, CUTS_CODE_CLIQUE = 5, CUTS_CODE_MIR = 6 };

// What a round reads of the node and the model. Arrays are owned by the caller.
struct CUTS_nodeView {
  int64_t numCons;             // m, the node's number of constraints
  int64_t numVars;             // n
  const int32_t *conTypes;     // m; 1 = linear
  const double *conLower;      // m, node subproblem row bounds
  const double *conUpper;
  const int64_t *rowStarts;    // m + 1: row-wise linear coefficients of the node subproblem
  const int32_t *rowCols;
  const double *rowCoefs;
  const int32_t *varTypes;     // n, the node's copy: 0 continuous, 1 integer, 2 binary
  const double *varLower;      // n, node subproblem bounds
  const double *varUpper;
  const double *modelVarLower; // n, the model's bounds (the row-usability test reads these)
  const double *modelVarUpper;
  int32_t isRoot;              // the node has no parent
  MINLP_cutPool *genPool;      // the node's pool of generated cuts (may be null)
  CUTS_familyStats *stats;     // the solve's four family records
  double integerTol;           // mip_integer_tol
  // Value of constraint j at the MINLP context's point; 0 on success. May be null, and rows the
  // getter does not report keep the value a.x at the node's point.
  int (*conValue)(void *user, int64_t j, double *value);
  // Nonzero once the mixed-integer time limits are reached. May be null (no limit).
  int (*timeLimitReached)(void *user);
  void *user;
  int32_t tableauRequested;    // the node subproblem asks for the root's tableau MIR cuts
  int32_t tableauResult;       // their derivation's result code (0 = cuts stored)
  // The round's candidate rows, kept by the caller so that a jump for memory out of a separator
  // leaves them reachable (released with CUTSfreeSepRows when the solve ends). May be null.
  struct MINLP_sepRows *roundRows;
  // The node subproblem context (its stored tableau MIR cuts). May be null.
  QBX_context *subproblem;
};

// The candidate rows of one round, each read as lower <= a.x <= upper, stored back to back.
struct MINLP_sepRows {
  int64_t count;
  int64_t nonzeros;
  int64_t *starts;   // count + 1
  int32_t *cols;
  double *coefs;
  double *lower;
  double *upper;
  double *nearness;  // scratch of the selection (m entries)
  int64_t *byNearness;
};
void CUTSfreeSepRows(MINLP_sepRows *rows);

// The separators of the other families, run by the round on its candidate rows. A null entry
// for a family the options switch on makes the round stop with -600 and an ERROR line.
typedef int (*CUTS_separator)(void *user, QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *rows,
                              const double *x);
struct CUTS_separators {
  CUTS_separator mir, zeroHalf, clique, tableauMir;
  void *user;
};

// Fills rows (released first) with the linear constraints nearest to a bound (at most mip_maxsepcons, one more
// when the last is ranged: a ranged or equality row also gives its mirror -a.x <= -lower; a row
// with only a lower bound is reversed) for type 1 or 3, and the pool's cuts for types 2 and 3.
// Returns 0, or -1 when the time limit is reached (nothing kept).
int CUTSselectRows(QBX_context *ctx, const CUTS_nodeView *view, MINLP_sepRows *rows, const MINLP_cutPool *pool,
                   const double *x, int type);
// Moves fixed integer terms (at their value) and continuous terms (at the bound that relaxes the
// row, infinite when that bound is) into the row bounds; the coefficients become 0.
void CUTSfoldBounds(QBX_context *ctx, const CUTS_nodeView *view, MINLP_sepRows *rows, const double *x);
// 1 when row r has a nonzero, holds at x within 2^-52, and is not a row over a first variable
// fixed at 0 with a nonnegative upper bound; 0 otherwise.
int CUTSrowUsable(const CUTS_nodeView *view, const MINLP_sepRows *rows, const double *x, int64_t r);

struct CUTS_knapsackWork;
// One round of cut separation at a node after its relaxation: knapsack covers (mip_knapsack 2
// or 3), then, on the candidate rows, MIR (mip_mir 1), zero-half (mip_zerohalf 2 or 3), clique
// (mip_clique 2 or 3) and the root's tableau MIR cuts (mip_mir 2). Returns 0, -1 when nothing
// beyond the knapsack covers was separated (options, skip counters or the time limit), or -600
// when a family that the options switch on has no separator.
int CUTSseparateNode(QBX_context *ctx, const CUTS_nodeView *view, CUTS_knapsackWork *work,
                     const CUTS_separators *seps, const double *x);

// A list of rows read as coefficients . x <= right-hand side.
struct MINLP_cutRows {
  int64_t rows;
  int64_t nonzeros;
  int64_t *lengths;
  int32_t *colIndices;
  int64_t *starts;
  double *coefs;
  double *rhs;
  char *senses;
  double *colUpper;
  double *colLower;
};

void CUTSinitRowList(MINLP_cutRows *list);
// Allocates every array of the list (senses 'L'); n > 0 also gives the two column-bound arrays.
void CUTSnewRowList(QBX_context *ctx, MINLP_cutRows *list, int64_t rows, int64_t nonzeros, int64_t n);
void CUTSfreeRowList(MINLP_cutRows *list);

// All fields 0; skip limit = mip_skipfactor, or 0 when it is -1.
void CUTSinitStats(const QBX_context *ctx, CUTS_familyStats *stats);

// Number of integer and binary variables, and how many of them x leaves fractional.
int64_t CUTScountIntVars(const CUTS_nodeView *view);
int64_t CUTScountIntInfeas(const CUTS_nodeView *view, const double *x);

// Appends every row of list that x violates by more than 0.001 to the pool as a local cut of the
// given family (lower -DBL_MAX, upper the right-hand side), counting it in the family's node
// cuts. Rows are always read as <= rows.
void CUTSaddNodeCuts(CUTS_familyStats *stats, MINLP_cutPool *pool, int32_t familyCode, const MINLP_cutRows *list,
                     const double *x);

// Skip limit after a run that found cuts: 32 for an empty pool, 0 when x leaves no integer
// variable fractional, else min(32, |ceil(F / (D 15 log10 N))|) with D the mean scaled distance
// of the pool's cuts from x (cuts with a zero row skipped). 32 when the denominator is zero.
int64_t CUTSskipFactor(const CUTS_nodeView *view, const MINLP_cutPool *pool, const double *x);

// The common skip test of a node separator: true (skip) while the counter is below the limit
// (the counter grows); false (run) otherwise, with the counter reset.
bool CUTSskipThisCall(CUTS_familyStats *family);
