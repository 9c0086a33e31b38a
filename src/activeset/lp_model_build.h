// The LP subproblem of an active-set iteration, built into the context's QBX_lpmodel from the
// active-set state: one row per internal constraint (equalities J_i d - u_i + v_i = -c_i, then
// J_k d + w_k >= -c_k), the n step columns in the trust-region box, and the elastic columns of
// the penalised rows (u of the penalised equalities in row order, then their v, then w of the
// penalised inequality rows) with cost nu in [0, INF]. Penalty modes: 0 no elastic columns, 1
// every row penalised, 2 only rows of nonlinear constraints and pair rows.
#pragma once

#include <stdint.h>

struct QBX_context;

// The bound the Clp back end's finite step and row bounds are clamped to.
constexpr double QBX_LP_CLP_BOUND = 9.99e14;

// Room in the LP arrays for the larger of the LP subproblem in mode 1 (n + 2 mE + mI columns,
// mAS rows, Jacobian entries + 2 mE + mI) and the multiplier LP (mAS + 3n columns, n rows,
// Jacobian entries + 3n).
void allocateLPModelArrays(QBX_context *ctx);

// Counts of the LP in penalty mode `mode`: penalised rows, elastic end, columns and entries.
// A change of the column count marks the LP for a full load into the back end.
void setLPModelCounts(QBX_context *ctx, int mode);

// Rebuilds the whole LP for the coming iteration in penalty mode `mode`.
void updateLPModel(QBX_context *ctx, int mode);

// The matrix pattern: column counts, 0-based column starts and the 0-based row and column of
// every entry (the internal Jacobian's entries, 1-based, in their stored order; then the elastic
// entries).
void buildLPColumnStructure(QBX_context *ctx, int64_t nnz, const int32_t *jacRows, const int32_t *jacCols,
                            const int32_t *jacColCount, int mode, int64_t *lpFill, int32_t *lpRowIndex,
                            int32_t *lpColIndex, int32_t *lpColCount, int64_t *lpColStarts);

// The matrix values in the order of buildLPColumnStructure: Jacobian values, then -1 (u), +1 (v)
// and +1 (w).
void fillLPMatrixValues(QBX_context *ctx, int64_t nnz, const double *jacValues, const int32_t *jacCols, int mode,
                        const int64_t *lpColStarts, int64_t *lpFill, double *lpValues);

// Column bounds: the step box around x of radius `radius` within [lb - x, ub - x] (no trust
// region for an LP model or an SQP iteration outside MISQP mode), clamped to +-9.99e14 for Clp
// (lpsolver 1); an upper bound below the lower one is raised to it. Elastic columns [0, INF].
void setLPStepBounds(QBX_context *ctx, const double *x, double radius, const double *lb, const double *ub,
                     double *lpColLower, double *lpColUpper, int lpsolver, int mode, int sqp);

// Every basis status (columns and rows) 0, the first rows + 1 duals 0.
void clearLPWarmStart(QBX_context *ctx, int rows, int32_t *lpBasis, double *lpDuals);

// Switches the LP from mode 1 to mode 2 (linear constraints no longer penalised) and brings the
// back end's model into line. 0, or -1 with return code -501 and solve state 5 stored.
int createLPModel(QBX_context *ctx);

// The LP warm-start basis from the working set, in the current LP's column layout.
void setLPBasisFromActiveSet(QBX_context *ctx);
