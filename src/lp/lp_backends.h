// The back ends of the LP subproblem: Clp through the Clp handle layer, and CPLEX and Xpress
// loaded at run time. Each takes the LP of the context's QBX_lpmodel (compressed columns with
// 64-bit starts, 0-based rows; the first mE rows are equalities, the others ">=" rows whose
// lower bound is the right-hand side), either whole (update kind 0) or as the changes the update
// kind names, solves it and writes status, objective, solution, duals, reduced costs, basis and
// iteration count back in the codes of lp_model.h.
//
// A data change whose LP has other dimensions than the one loaded, and any failed load or change
// in CPLEX or Xpress, never lets a stale model be solved: the first loads the whole LP instead,
// the second ends the solve of this LP with status 3 (error) and marks the LP for a full load.
#pragma once

#include <stdint.h>

#include "context/context.h"

// What the back ends need to know of the active-set run besides the context's options.
struct QBX_lpSolveInfo {
  int32_t inCrossover;  // crossover: a full Clp load is warm-started from lpBasis
  // Quadratic objective of an SQP QP subproblem (working algorithm 4): Xpress loads it with a
  // full load. One triangle, 0-based indices; qpNnz 0 or null arrays: none.
  int64_t qpNnz;
  const int32_t *qpRows;
  const int32_t *qpCols;
  const double *qpValues;
};

// ---- shared rules
// Clp's infinity (act_lpsolver 1) or CPLEX's and Xpress's (1e20).
double lpInfinity(const QBX_context *ctx);
// The simplex iteration limit: simplex_maxit when positive, else max(1000, 10 columns).
int lpIterationLimit(const QBX_context *ctx, int numCols);
// The time an LP solve may take: what the solve's time limits (the smaller of maxtime_real and
// maxtimecpu) leave after the CPU time used so far, at least 0.01 seconds; -1 (no limit, the
// clock unread) when that limit is kUnreachableSeconds or more.
double lpSecondsLeft(const QBX_context *ctx);
// Values of magnitude below 5e-16 become 0; an upper bound below its lower bound is raised to it.
void cleanLPData(int numCols, int numRows, int64_t nnz, double *obj, double *values, double *colLower,
                 double *colUpper, double *rowLower, double *rowUpper);
// Grows the arrays of ctx->lpModel to hold at least cols columns, rows rows and nnz entries
// (contents kept). Callers size it for the larger of the LP subproblem and the multiplier LP.
void reserveLPModel(QBX_context *ctx, int cols, int rows, int64_t nnz);
// Creates the two back-end models of act_lpsolver (loading CPLEX or Xpress first) and the work
// arrays for an LP of at most cols columns and rows rows with n step columns; Clp's models are
// made at their first solve instead (solveLPClp, the multiplier LP). 0, or -1 with
// return code -501 and solve state 5 stored after the failure's message; a library that cannot
// be loaded leaves through the jump point with -501.
int createLPBackendModels(QBX_context *ctx, int n, int cols, int rows);

// ---- Clp (act_lpsolver 1), first Clp model
void solveLPClp(QBX_context *ctx, int columns, int rows, int mE, int32_t *lpStatus, double *lpObjValue,
                double *lpPrimal, double *lpDuals, double *lpReducedCosts, int updateKind, double *lpRowLower,
                double *lpObjective, const int64_t *lpColStarts, const int32_t *lpRowIndex, double *lpValues,
                double *lpColLower, double *lpColUpper, double *lpRowUpper, int64_t nonzeros, int32_t *lpBasis,
                int32_t *lpIterations, const QBX_lpSolveInfo *info);
// Penalty-mode switch: the first model is replaced by an empty one and lpMustReload set.
// 0, or -1 with -501 and solve state 5 stored.
int clpRenewFirstModel(QBX_context *ctx);

// ---- CPLEX (act_lpsolver 2)
// Loads the library named by cplexlibname (an absolute path) or a default name; leaves through
// the jump point with -501 when nothing loads or an entry point is missing.
void loadCPLEXLibrary(QBX_context *ctx);
void solveLPCplex(QBX_context *ctx, int lpNumCols, int lpNumRows, int mE, int32_t *lpStatus, double *lpObjValue,
                  double *lpPrimal, double *lpDuals, double *lpReducedCosts, int updateKind,
                  const double *lpRowLower, const double *lpObjective, const int64_t *lpColStarts,
                  const int32_t *lpColCount, const int32_t *lpRowIndex, const double *lpValues,
                  const double *lpColLower, const double *lpColUpper, const double *rangeValues,
                  int64_t lpNumNonzeros, int32_t *lpBasis, int32_t *lpIterations, const int32_t *lpColIndex, int n,
                  double *slack, const QBX_lpSolveInfo *info);
// Penalty-mode switch: deletes from problem 1 the elastic columns (mode-1 numbering over
// n + 2 mE + mI columns) of the rows whose rowIsLinear entry is nonzero. 0, or -1 with -501
// and solve state 5 stored.
int cplexDeleteLinearElasticColumns(QBX_context *ctx, int n, int mE, int mI, const int32_t *rowIsLinear);

// ---- Xpress (act_lpsolver 3)
void loadXpressLibrary(QBX_context *ctx);
void solveLPXpress(QBX_context *ctx, int lpNumCols, int lpNumRows, int mE, int32_t *lpStatus, double *lpObjValue,
                   double *lpPrimal, double *lpDuals, double *lpReducedCosts, int updateKind,
                   const double *lpRowLower, const double *lpObjective, const int64_t *lpColStarts,
                   const int32_t *lpColCount, const int32_t *lpRowIndex, const double *lpValues,
                   const double *lpColLower, const double *lpColUpper, const double *rangeValues,
                   int64_t lpNumNonzeros, int32_t *lpBasis, int32_t *lpIterations, const int32_t *lpColIndex, int n,
                   double *slack, const QBX_lpSolveInfo *info);
int xpressDeleteLinearElasticColumns(QBX_context *ctx, int n, int mE, int mI, const int32_t *rowIsLinear);

// ---- MPS dump (act_lpdumpmps 1): the LP of ctx->lpModel with mE equality rows into
// "LP_<iteration+1>_<lpsSolved+1>_<parametric>.mps" in outdir.
void dumpLPSubproblemMPS(QBX_context *ctx, int iteration, int lpsSolved, int parametric, int mE);

// ---- Multiplier LP (second back-end model of act_lpsolver)
// Solves the LP held in ctx->lpModel's arrays (cols columns, rows equality rows whose bounds
// are the right-hand sides, nnz entries; lpColCount filled for CPLEX and Xpress) in the second
// model, from scratch, with simplex tolerances 1e-10 (CPLEX 1e-9) and the iteration limit
// simplex_maxit or max(100, 2 cols). The column solution goes to lpPrimal. Returns the LP status
// (lp_model.h codes; QBX_LPSTAT_OPTIMAL only for an LP solved to optimality), or
// QBX_LPSTAT_ERROR when nothing was solved (a failed load or solve, an exception inside Clp
// after which the second model is replaced and the LP subproblem marked for a full load, or an
// unknown act_lpsolver). scratch (at least rows entries) serves as CPLEX's zero range values.
// Memory exhaustion inside Clp leaves through the jump point with -503.
int solveMultiplierLPBackend(QBX_context *ctx, int cols, int rows, int64_t nnz, double *scratch);
// The iteration limit of the multiplier LP: simplex_maxit when positive, else max(100, 2 cols).
int multiplierLPIterationLimit(const QBX_context *ctx, int cols);
