// The LP step of an active-set iteration: the LP subproblem of lp_model_build.h solved by the
// back end act_lpsolver names (1 Clp, 2 CPLEX, 3 Xpress), or in an SQP iteration the QP
// subproblem solved by the nested solver. Around the solve runs the penalty steering (a ten
// times larger penalty, or a pure feasibility LP, until the LP step reduces the linearised
// infeasibility as far as the LP can), and with the parametric switch a search over the LP
// radius that keeps the best LP step by the quadratic merit model.
//
// Order of calls in an iteration: updateLPModel, computeLPStep; then (parametric switch on,
// first LP of the iteration, continue flag set) computeCauchyStepAS reports L and Q at the LP
// step, adjustLPTrustRegion decides, and while lpMultipleContinue stays set computeLPStep runs
// the radius search (without another updateLPModel). updateRadiusAfterStep closes the iteration.
//
// Results of computeLPStep: the step in s.dLP (and lpPrimal), its measures in s.lpStep
// (linFeasible, linInfeas, reduction, recordedInfeas, dNorm2, dNormInf, alpha), the LP's basis,
// duals and status in ctx->lpModel, and lpLocalInfeasible when a feasibility LP could not
// reduce the infeasibility noticeably.
#pragma once

#include <stdint.h>

struct QBX_context;

// 0 when the step is ready; 1 when the solve must stop with the return code stored (-401 or
// -411 at the time limits, 1 from a failed Hessian-vector product of the radius search, -600
// when an SQP QP cannot be solved).
int computeLPStep(QBX_context *ctx);

// One LP (or, in an SQP iteration, QP) solve of the current LP model: update kind, status
// exchange with the host's basis statuses, objective of lpObjectiveKind, the MPS dump, the back
// end, and the radius enlargement of an infeasible LP in penalty mode 2. Results in lpPrimal,
// lpDuals, lpReducedCosts, lpBasis, lpObjValue, lpStatus and lpIterations. 0 (-1 only when an
// SQP QP cannot be solved: return code stored).
int solveLPSubproblem(QBX_context *ctx);

// First step of the radius search after the Cauchy step reported L and Q at the first LP step:
// halves Delta_LP (model decrease not sufficient) or doubles it up to Delta (sufficient), or
// clears the continue flag when no search is needed.
void adjustLPTrustRegion(QBX_context *ctx);

// End-of-iteration bookkeeping: clears the keep-working-set flag (crossover with bar_maxcrossit
// at most 1 sets it again) and copies x into the previous point.
void updateRadiusAfterStep(QBX_context *ctx);

// The re-solve request of the radius search is pending: parametric switch on and continue flag
// set. At the first LP of the iteration the Cauchy step then only reports L and Q and
// adjustLPTrustRegion decides; when the request is still pending after it, the radius search
// runs (computeLPStep again, without updateLPModel) and clears the request when it ends.
int lpResolveRequestPending(const QBX_context *ctx);
// No radius-search LP has been solved yet in this iteration (parametric counter at most 1).
int lpFirstLPOfIteration(const QBX_context *ctx);

// Linearised l1 infeasibility of the step d (first n entries): r = c + J d into rowWork (mAS),
// equalities |r_i|, inequalities max(0, -r_i).
double linearisedInfeasibilityAS(QBX_context *ctx, const double *d, double *rowWork);

// What a violation of 1 in the host's units at least measures in the internal rows: the
// smallest row scale factor of the solve, at most 1.
double infeasibilityUnitAS(const QBX_context *ctx);

// The update kind the next solve hands to the back end (0 whole LP, 1 objective and column
// bounds, 2 objective, 3 objective, row bounds, matrix and column bounds).
int lpUpdateKind(const QBX_context *ctx);

// Releases the arrays of the LP step state (with the active-set state).
void releaseLPStepArrays(QBX_context *ctx);
