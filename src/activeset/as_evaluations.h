// Evaluations of the active-set and SQP iterations. Each host evaluation copies the internal
// point into the internal problem, maps it to the host's space, calls an evaluation driver and
// maps the results back; this layer then converts them to the active-set constraint form and
// checks them. The context's solveState holds the request code for the duration of the call.
//
// Results: 0 success, 1 failure (returnCode and solveState tell why: -502 with solveState 5 for
// an undefined derivative or product element, the driver's code otherwise). An undefined value
// at a trial point is not a failure: it clears ctx->eval.evalOk and the step is rejected.
#pragma once

#include <stdint.h>

struct QBX_context;

// The host's constraint values, or the residuals of a least-squares model.
double *hostConArray(QBX_context *ctx);

// Objective (internal sense) and internal row values (mAS) at the trial point x. Driver results
// 0, -502 (host evaluation error), -402 and -412 (evaluation limit) give 0; a non-finite
// objective or constraint value clears eval.evalOk. Any other driver result gives 1.
int evalFunctionsAtTrialAS(QBX_context *ctx, const double *x, double *f, double *c);

// The host's functions and first derivatives at x, a start point the start-up moved after the
// start's evaluation, into the internal problem (objective, row values, objective gradient and
// Jacobian), so that the start's values below are those of x. Undefined values are left for the
// start's checks. 0, or 1 when the evaluation driver fails (returnCode tells why).
int evalMovedStartAS(QBX_context *ctx, const double *x);

// Converts derivatives already evaluated at the start point (the internal problem's objective
// gradient and Jacobian) at x: g, ||g||_inf and the internal Jacobian values (state arrays).
// 0, or -502 when an entry is not finite (printed with outlev >= 1; solveState 5).
int convertStartDerivativesAS(QBX_context *ctx, const double *x, double *g, double *gNormInf, double *jacOut);

// First derivatives at x into g, ||g||_inf and the internal Jacobian values jacOut. An LP is
// differentiated once per solve; later calls reuse the first values. 0 or 1.
int evalFirstDerivativesAS(QBX_context *ctx, const double *x, double *g, double *gNormInf, double *jacOut);

// Keeps the internal problem's objective gradient and Jacobian values of the current point as
// the previous ones of the quasi-Newton update (objGradOld and jacOld of the context's QN_state):
// at the start point and after each update, so that the next update differences the gradients
// at the two end points of the next accepted step.
void keepQuasiNewtonGradientsAS(QBX_context *ctx);

// Host multipliers of the Lagrangian (m + n, host layout) from the internal multipliers y
// (mAS + n) into the state's yHost and the internal problem's lambdaInternal: the penalty form
// (violated rows carry +-nu by their marks) when penaltyForm is set, else the plain form.
void setHessianMultipliersAS(QBX_context *ctx, const double *y, int penaltyForm);

// The Hessian of the Lagrangian (request 3, or 8 without the objective part) at x with internal
// multipliers y into the internal problem's hessInternal, as the working hessopt asks: the host
// Hessian (1 and 7), the quasi-Newton update (2, 3, 6), nothing for the product options.
// Non-finite entries become 0. sqpStart marks the evaluation at the start of an SQP iteration.
// 0 or 1.
int evalHessianAS(QBX_context *ctx, int sqpStart, int request, const double *x, const double *y);

// y = H v for the stored Hessian: one triangle in 0-based coordinates (rowStarts null) or in
// 0-based compressed rows (rowStarts, n + 1 entries), plus the curvature of the complementarity
// rows (multiplier mu of a pair's row: Hv_i += mu v_j, Hv_j += mu v_i) for hessopt 1 and 7.
// yInternal holds the internal multipliers (mAS + n).
void multiplyStoredHessian(QBX_context *ctx, int n, int64_t nnz, const double *values, const int32_t *rows,
                           const int64_t *rowStarts, const int32_t *cols, const double *yInternal, const double *v,
                           double *Hv);

// Hv = H v at x with internal multipliers y by the working hessopt: 4 finite differences of the
// gradients, 5 the host's product (request 7 or 9), 6 L-BFGS, 7 the Gauss-Newton product when
// the residual Jacobian is used matrix-free, 1, 2, 3 and 7 otherwise the stored Hessian. The
// derivatives at x are those last evaluated (the internal problem's objective gradient and the
// state's internal Jacobian values). 0 or 1.
int evalHessVecProduct(QBX_context *ctx, int request, int n, int64_t nnzH, const double *hessValues,
                       const int32_t *rows, const int64_t *rowStarts, const int32_t *cols, const double *x,
                       const double *y, const double *v, double *Hv);

// out = H v + a at the current point and multipliers (request 7). 0 or 1.
int addHessVecProductAS(QBX_context *ctx, int n, const double *x, const double *y, const double *v, const double *a,
                        double *out);
