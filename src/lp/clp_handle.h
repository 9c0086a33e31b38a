// A small handle layer over the Clp simplex solver. The LP code and presolve reach Clp only
// through these functions, and no C++ exception ever leaves them: the calls that load data or
// run a simplex turn an exception into -99 (std::bad_alloc) or -100 (anything else); the other
// calls, which only copy data or change settings, swallow an exception and keep its code in
// the handle, so that the next load or simplex run reports it instead of running on a model
// whose contents are undefined. A handle belongs to one solver context and takes no lock.
//
// Indices are 0-based. Compressed matrices have start arrays with one entry more than the
// columns (rows) they describe. Arrays returned by the getters belong to the Clp model and stay
// valid until the model changes, is solved again or is deleted.
#pragma once

#include <stdint.h>

struct ClpHandle;

// Problem status after a solve (clpStatus).
enum {
  CLP_STATUS_OPTIMAL = 0,
  CLP_STATUS_PRIMAL_INFEASIBLE = 1,
  CLP_STATUS_DUAL_INFEASIBLE = 2,
  CLP_STATUS_STOPPED = 3,
  CLP_STATUS_ABANDONED = 4
};
// Basis status of a column or row.
enum {
  CLP_BASIS_FREE = 0,
  CLP_BASIS_BASIC = 1,
  CLP_BASIS_AT_UPPER = 2,
  CLP_BASIS_AT_LOWER = 3,
  CLP_BASIS_SUPERBASIC = 4,
  CLP_BASIS_FIXED = 5
};
enum { CLP_RC_NO_MEMORY = -99, CLP_RC_EXCEPTION = -100 };

// A new handle with an empty model (Clp's defaults, message log level 0 so that Clp prints
// nothing on its own), or null when it cannot be made.
ClpHandle *clpNewModel(void);
void clpDeleteModel(ClpHandle *h);

// Guarded: 0, -99 or -100.
int clpLoadProblem(ClpHandle *h, int numCols, int numRows, const int32_t *colStarts, const int32_t *rowIndices,
                   const double *values, const double *colLower, const double *colUpper, const double *obj,
                   const double *rowLower, const double *rowUpper);
int clpReplaceMatrix(ClpHandle *h, int numCols, int numRows, const int32_t *colStarts, const int32_t *rowIndices,
                     const double *values);

void clpAddRows(ClpHandle *h, int number, const double *rowLower, const double *rowUpper, const int32_t *rowStarts,
                const int32_t *colIndices, const double *values);
void clpDeleteRows(ClpHandle *h, int number, const int32_t *which);
void clpAddColumns(ClpHandle *h, int number, const double *colLower, const double *colUpper, const double *obj,
                   const int32_t *colStarts, const int32_t *rowIndices, const double *values);
// Replace every row (column) bound; below -1e20 is stored as -DBL_MAX, above 1e20 as DBL_MAX.
void clpChgRowLower(ClpHandle *h, const double *values);
void clpChgRowUpper(ClpHandle *h, const double *values);
void clpChgColumnLower(ClpHandle *h, const double *values);
void clpChgColumnUpper(ClpHandle *h, const double *values);
void clpChgObjCoefficients(ClpHandle *h, const double *values);
// 1 minimise, -1 maximise, 0 feasibility only.
void clpSetOptimizationDirection(ClpHandle *h, double direction);
// Kept unless 0 < tolerance < 1e10.
void clpSetPrimalTolerance(ClpHandle *h, double tolerance);
void clpSetDualTolerance(ClpHandle *h, double tolerance);
// A negative limit is ignored.
void clpSetMaximumIterations(ClpHandle *h, int limit);
// Stop once process CPU time reaches its value now plus seconds; negative removes the limit.
void clpSetMaximumSeconds(ClpHandle *h, double seconds);
// A flag that, once nonzero, ends the next simplex run after its current iteration or
// factorization (status "stopped", 5), and an initial dual solve right after its presolve (a
// negative code, status not "optimal"). Written by other threads: read atomically. Null (the
// default) leaves the runs alone; the handle keeps the last flag it was given.
void clpSetStopFlag(ClpHandle *h, const int32_t *flag);
// Levels below -1 are ignored.
void clpSetLogLevel(ClpHandle *h, int level);
void clpSetColSolution(ClpHandle *h, const double *values);
// Codes 0..5 set the status; 3 and 5 also put the value at the lower bound, 2 at the upper
// bound. Other codes change nothing.
void clpSetColumnStatus(ClpHandle *h, int index, int status);
void clpSetRowStatus(ClpHandle *h, int index, int status);

// Guarded simplex runs: Clp's own result, -99 or -100. The outcome is read with clpStatus. A
// model with a bound beyond 1e20 on its own side (a lower bound above 1e20, an upper one below
// -1e20), or a cost or matrix entry beyond 1e30 or not a number, is not run: -100, the model
// unchanged.
int clpPrimalFromSlackBasis(ClpHandle *h);
int clpInitialDualSolve(ClpHandle *h);
int clpPrimal(ClpHandle *h, int valuesPass);
int clpDual(ClpHandle *h, int valuesPass);
// The dual method from the current basis on the unscaled model; the model's scaling mode is
// restored afterwards. It finishes an LP whose scaled model alone is optimal and gives no
// verdict of its own: a run that ends "dual infeasible", or "optimal" with a nonbasic column or
// row at a bound it does not have (one the dual method made up), puts the model's answer from
// before the run back and returns 0.
int clpDualUnscaled(ClpHandle *h);

// An "optimal" answer with free or superbasic columns so far out that their tolerance-level
// reduced costs move the objective beyond the tolerances is solved again by the primal method,
// unscaled, from the slack basis; its answer replaces the first one when it is optimal without
// such columns or made-up bounds, or when it proves a ray (dual infeasible); else the first
// answer is put back. An optimal vertex taken so that starts a ray (an edge falling faster than
// the dual tolerance, real beyond rounding) is reported dual infeasible at that vertex. 0 when
// nothing was done; else the simplex's return code.
int clpPrimalForAdriftColumns(ClpHandle *h);
// A model that both simplex methods, scaled, found primal infeasible is solved again by the
// primal method, unscaled, from the slack basis: both have called feasible, unbounded LPs
// (and elastic LPs, feasible by construction) infeasible, where the unscaled run proves the
// ray. Its answer is taken when it proves a ray (dual infeasible) or is optimal with no bound
// made up; else the first answer is put back. 0 when nothing was done or the first answer
// stands; else the simplex's return code.
int clpPrimalUnscaledForInfeasible(ClpHandle *h);


int clpStatus(ClpHandle *h);
// Clp's secondary status: 2, 3 and 4 mean that the scaled model is optimal and the unscaled one
// is not (primal, dual, or both kinds of infeasibilities left).
int clpSecondaryStatus(ClpHandle *h);
int clpGetIterationCount(ClpHandle *h);
double clpObjectiveValue(ClpHandle *h);
const double *clpPrimalColumnSolution(ClpHandle *h);
const double *clpDualRowSolution(ClpHandle *h);
const double *clpDualColumnSolution(ClpHandle *h);
int clpGetColumnStatus(ClpHandle *h, int index);
int clpGetRowStatus(ClpHandle *h, int index);

// The code of an exception swallowed by an unguarded call since the last guarded one (0 when
// none); the next guarded call returns it without running and clears it.
int clpPendingError(const ClpHandle *h);

// Test hook: from now on the guarded simplex runs throw from inside Clp's iterations (kind 1
// std::bad_alloc, kind 2 another exception, 0 off).
void clpInjectSolveException(ClpHandle *h, int kind);

// The Clp model itself, for tests that inspect what the layer stored.
class ClpSimplex;
ClpSimplex *clpUnderlyingModel(ClpHandle *h);
