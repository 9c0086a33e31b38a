// The active-set constraint form: the internal problem's constraints lo_k <= c_k(x) <= up_k
// turned into mE equality rows and mI one-sided rows c_i(x) >= 0 (see AS_state), with the maps
// between the two layouts for rows, values, Jacobian entries and multipliers.
//
// Constraint kinds: 1 lower bound only, 2 upper bound only, 3 range, 4 equality. Any other kind
// is refused with -600: dropping the constraint would solve a different problem.
// Complementarity pairs are those of the internal problem (internalComps1/2, internalCompCount).
#pragma once

#include <stdint.h>

struct QBX_context;

// Counts the rows of the form: mE (kind 4), mI (kinds 1 and 2 once, 3 twice, one per pair) and
// the ranges. 0, or -600 for an unknown kind (printed, returnCode -600, solveState 5).
int countActiveSetRowsAS(QBX_context *ctx, int m, const int32_t *kinds, int numPairs, int32_t *mE, int32_t *mI,
                         int32_t *numRanges);

// Fills the host-to-internal map (1-based first row per constraint) and the internal-to-host
// list (mAS entries, -1 for rows without a constraint). 0, or -600 for an unknown kind.
int buildConstraintMapAS(QBX_context *ctx, int m, int mE, const int32_t *kinds, int32_t *hostToAS,
                         int32_t *asToHost, int mAS);

// Internal row values from the constraint values c with bounds lo and up, the pair rows
// -x_i x_j from x. Returns the index of the last constraint whose value is not finite, or -1.
int computeInternalConsAS(QBX_context *ctx, int m, int mE, const double *c, const double *lo, const double *up,
                          const int32_t *kinds, double *out, const double *x);

// Entries per column of the internal Jacobian (a range counts twice, a pair adds one entry to
// each of its two columns), entries per internal row (rowCount, mAS entries; may be null) and
// the 1-based column starts (colStart[0] = 1, n + 1 entries). Returns the entry count.
int64_t countJacobianEntriesAS(QBX_context *ctx, int n, int64_t nnz, const int32_t *vars, const int32_t *cons,
                               const int32_t *kinds, const int32_t *hostToAS, int32_t *colCount, int64_t *colStart,
                               int32_t *rowCount, int mAS);

// Places the constraint Jacobian values (entries (cons[k], vars[k]), 0-based) and the pair
// columns at x into the column-wise internal Jacobian: 1-based rows and columns and values.
// colFill (n entries) is the work counter of each column.
void fillJacobianAS(QBX_context *ctx, int n, int64_t nnz, const double *values, const int32_t *vars,
                    const int32_t *cons, const int32_t *kinds, const int32_t *hostToAS, const int64_t *colStart,
                    int32_t *colFill, int32_t *rows, int32_t *cols, double *vals, const double *x, int mAS);

// Initial internal multipliers (mAS rows, then n bound multipliers) from the host's layout
// (m constraint multipliers, then n bound multipliers): kind 4 and 1 -lambda, kind 2 +lambda,
// kind 3 -lambda/2 and +lambda/2 on its two rows, pair rows 0; a bound multiplier becomes its
// magnitude (the sign of a host bound multiplier tells the side, the internal one is >= 0).
void hostToInternalMultipliersAS(QBX_context *ctx, int n, int m, int mAS, const int32_t *kinds,
                                 const int32_t *hostToAS, const double *hostLambda, double *y);

// Inputs of the map from internal multipliers back to the host's layout.
struct AS_multiplierMap {
  int n, m, mAS;
  const int32_t *kinds, *hostToAS;
  const int32_t *marks;        // violation marks [mAS]
  const int32_t *boundStatus;  // [n]
  const int32_t *boundKind;    // [n]
  const double *x, *lb, *ub;   // [n]
  const double *y;             // [mAS + n] internal multipliers, bound multipliers after the rows
  const double *w;             // [mAS] second internal vector (projected form), may be null
  const double *v;             // [n] second bound vector (projected form), may be null
  double nu;                   // penalty parameter
  int penaltyForm;             // 1: violated rows carry +-nu in lagOut; 0: they carry 0
};
// Writes the multipliers for the Hessian of the Lagrangian (lagOut), the plain ones
// (plainOut) and the projected ones from w and v (projOut), each m + n entries in the host's
// layout; any output may be null.
void mapMultipliersToHostAS(QBX_context *ctx, const AS_multiplierMap &in, double *lagOut, double *plainOut,
                            double *projOut);

// The multipliers of the run's result (the internal problem's lambdaInternal, m + n entries at
// the state's point) put on the sides the host's convention gives them: a row or bound
// multiplier whose sign names a side that is not there (or, for two finite bounds, the farther
// side) becomes 0; equality rows and fixed variables keep theirs. The working-set multipliers
// keep values down to -opttol on inequalities, and the bound refinement of the termination test
// leaves a multiplier of the wrong sign as it is, so without this a weakly active row or bound
// could end with a multiplier of the wrong sign (-4e-9 on an inactive row with only an upper
// bound, +5e-9 on the lower bound of an inactive variable).
void projectResultMultipliersAS(QBX_context *ctx);

// The map's inputs from the context's active-set state and internal problem: sizes, kinds,
// row map, violation marks, bound statuses and kinds, the multipliers y (mAS + n) and the point
// x with bounds lb and ub; no second vectors, penalty parameter nu of the state.
AS_multiplierMap stateMultiplierMapAS(QBX_context *ctx, const double *y, const double *x, const double *lb,
                                      const double *ub);

// Gradient of the linearised l1-penalty model: out = g + J^T work with work_i = M_i nu on the
// equality rows and -M_i nu on the inequality rows (J 1-based coordinates, work mAS entries).
void computePenaltyGradientAS(QBX_context *ctx, int n, int mAS, int64_t nnz, const double *vals, double nu,
                              const int32_t *rows, const int32_t *cols, const double *g, double *out,
                              const int32_t *marks, int mE, int mI, double *work);

// Reads the internal problem's sizes into the state, counts the rows of the form (0 or -600)
// and allocates every array through allocateActiveSetArrays.
int setupActiveSetForm(QBX_context *ctx);

// Allocates (or grows to the sizes now in the state) every array of the active-set state:
// the form's maps and Jacobian, multipliers, marks, working set, iterate, step and work vectors,
// the AUG and KKT matrix arrays by the active-set solver code (values of E_AUG and, for working
// algorithm 4, E_KKT; int32 rows and columns for the MA27 and MA57 forms; int64 row starts and
// columns with a solution work vector for PARDISO) and the dense QR arrays for linsolver 3.
// nLen and mLen are the n-sized and constraint-sized lengths (at least n and m).
void allocateActiveSetArrays(QBX_context *ctx, int nLen, int mLen);

// Frees every array of the state and zeroes it. Safe to call any number of times.
void releaseActiveSetState(QBX_context *ctx);

// Whether internal row r carries elastic columns in an LP of penalty mode `mode`: never in mode
// 0, always in mode 1; in mode 2 unless its constraint is linear (type 1; pair rows are always
// penalised). cTypes are the constraint types, asToHost the row's constraint (-1 for pairs).
bool isPenalisedRowAS(int mode, int r, const int32_t *asToHost, const int32_t *cTypes);

// The LP column of each row's elastic variable in the column order of the LP (the n step
// columns; u of the penalised equalities in row order; v in the same order; w of the penalised
// inequalities in row order): elasticCol[r] is u (an equality's v is u + W) or w, -1 for a hard
// row. Returns W, the number of penalised equalities; *numIneq receives the penalised
// inequalities.
int elasticColumnsAS(int mode, int n, int mE, int mAS, const int32_t *asToHost, const int32_t *cTypes,
                     int32_t *elasticCol, int32_t *numIneq);
