// Evaluation drivers: the one road between the algorithms and the host's evaluation routines.
// Each driver works in the host's space (the caller maps internal iterates and results), calls
// the host's routines (the callback records of the model interface through the dispatchers, or
// the single routines of the older interface), adds the model's structured parts, counts and
// times the evaluation, applies the evaluation limit, rejects undefined values and reports
// failures with fixed texts and return codes (returnCode and solveState of the context).
//
// The drivers may run on several OpenMP threads at once. They never jump out of a parallel
// region or a critical section: running out of memory there returns -503 (returnCode and
// solveState set); on the solving thread outside any region it jumps back as every allocation
// does.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "model/callback_record.h"

// ---- function values ---------------------------------------------------------------------

// Objective and constraint values (residuals of a least-squares model) at x into obj and c.
// addStructured adds the constants and the linear, quadratic and L2-norm parts of the model.
// objGrad and jac reach the older interface's function routine only. 0, or a negative code:
// -502 evaluation error (evalOk 0, no state change), -504 stop, -402/-412 evaluation limit,
// -401/-411 a run's time limit, -500 routine checks, -503 memory, otherwise the routine's code.
int callbackForFC(QBX_context *ctx, int addStructured, const double *x, const double *lambda, double *obj, double *c,
                  double *objGrad, double *jac, double *hess, double *hessVec, void *userData);
// One record's function (flag 0, model mode), for finite differences: no structured parts, no
// "evals" section. Outside model mode, or with a nonzero flag, it is callbackForFC.
int callbackForFinDiffFC(QBX_context *ctx, QB_callback *cb, int flag, const double *x, const double *lambda,
                         double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec,
                         void *userData);
// Adds the general model's structured parts to obj and c: 0; -1 outside model mode; -503 when a
// kernel's work vector could not be made.
int addStructuredFC(QBX_context *ctx, const double *x, double *obj, double *c);
// Residuals through the older interface's plain residual routine (forwarding routines).
int callbackForNLSR(QBX_context *ctx, const double *x, double *r, void *ignored, void *userData);

// ---- first derivatives (1 success, 0 failure with the code in returnCode) -------------------

int callbackForGA(QBX_context *ctx, const double *x, const double *lambda, double *obj, double *c, double *objGrad,
                  double *jac, double *hess, double *hessVec, void *userData);
int callbackForNLSJac(QBX_context *ctx, const double *x, double *r, double *jacValues, void *userData);
int callbackForFCGA(QBX_context *ctx, const double *x, const double *lambda, double *obj, double *c, double *objGrad,
                    double *jac, double *hess, double *hessVec, void *userData);

// objGrad = Jᵀr of the least-squares model's residual Jacobian (values rsdJac, the model's
// coordinates) and residuals r.
void formLsqObjGradient(QBX_context *ctx, const double *rsdJac, const double *r, double *objGrad);

// ---- second derivatives and the new point (1 success, 0 failure) ---------------------------

// request EVALH, EVALHV, EVALH_NO_F or EVALHV_NO_F. hess receives nnzH values; hessVec holds
// the vector on entry and the product on return.
int callbackForH(QBX_context *ctx, int request, const double *x, const double *lambda, double *obj, double *c,
                 double *objGrad, double *jac, double *hess, double *hessVec, void *userData);
int callbackForNewpoint(QBX_context *ctx, QBX_context *handle, const double *x, const double *lambda, double obj,
                        const double *c, const double *objGrad, const double *jac, void *userParams);

// ---- finite differences -----------------------------------------------------------------

// First derivatives at x: exact records through callbackForGA, finite differences for the
// others. 0, or -1 with returnCode and solveState set.
int computeGradients(QBX_context *ctx, const double *x, const double *ignored, double *obj, double *c,
                     double *objGrad, double *jac, double *unused1, double *unused2, double *bestX,
                     double *bestObj, double *bestC, void *userData);
// Differences of one record (model mode) or of the whole problem (cb null, older interface),
// in an OpenMP loop over the variables. 1 success, 0 failure.
int computeFinDiffGACallback(QBX_context *ctx, QB_callback *cb, const double *x, double *objGrad, double *jac,
                             double *bestX, double *bestObj, double *bestC, void *userData);
// Copies numVars values of each non-null array into the bounds that one-sided difference steps
// respect instead of the variable bounds (a node subproblem gets its model's bounds, so steps
// never leave the model's box even where the node's bounds are tighter). 0, or -503 without a
// jump (the arrays already there are kept).
int copyFinDiffBounds(QBX_context *ctx, const double *lower, const double *upper);
// The signed step of variable i: forward (1) keeps honour-bounds, central (0) is +h for
// direction 1 and -h otherwise.
double computeFinDiffStep(QBX_context *ctx, const QB_callback *cb, int i, const double *x, int direction,
                          int forward);
// out = x + h v with h = (1 + ||x||) 1e-7.
void perturbForFinDiffHV(QBX_context *ctx, int n, const double *x, const double *v, double *out, double *h);

// Allocates the recording tables and error bounds for the finite-difference error termination
// and turns recording on (solve set-up; the caller holds a protected call).
void setupFinDiffRecording(QBX_context *ctx);
// Releases them and turns recording off.
void freeFinDiffRecording(QBX_context *ctx);

// ---- finite-difference error estimate ----------------------------------------------------

int terminateOnFDError(QBX_context *ctx, double optTol, double dualFeas);
int computeFDErrorBounds(QBX_context *ctx, const double *x, const double *lambda, void *ignored);
int estimateFDErrorOfVar(QBX_context *ctx, const double *x, const double *lambda, const double *lag0, int i, int R,
                         void *ignored);

// ---- evaluation at the start point --------------------------------------------------------

// 0 (state word set to 2), -2 evaluation error of the functions, -1 any other failure.
int callbackEvalFCGAatX0(QBX_context *ctx, int32_t *solveStateWord, int evaluateFunctions);

// ---- derivative checks --------------------------------------------------------------------

int runDerivativeCheck(QBX_context *ctx, const double *x, const double *lambda, int type, void *userData,
                       double absTol, double relTol);
int checkFirstDerivs(QBX_context *ctx, double *x, int type, int mode, double *maxG, double *maxJ, double absTol,
                     double relTol, void *userData);
int checkFirstDerivColumn(QBX_context *ctx, int i, int mode, const double *grad, const double *cA, const double *cB,
                          double absTol, double relTol, double divisor, double objA, double objB, const double *jac,
                          double *maxG, double *maxJ);
int checkSecondDerivs(QBX_context *ctx, double *x, const double *lambda, int type, double *maxH, void *userData,
                      double relTol);
int checkSecondDerivColumn(QBX_context *ctx, int i, int kind, const double *gA, const double *gB,
                           const double *values, double relTol, double divisor, double *maxH);

// ---- shared helpers of the drivers ----------------------------------------------------------

// Rows of the constraint (or residual) arrays the function drivers fill.
int evalRowCount(const QBX_context *ctx);
// Entries of the first-derivative array (Jacobian, or residual Jacobian).
int64_t evalJacCount(const QBX_context *ctx);
// True in least-squares mode: the least-squares flag and at least one residual.
bool lsqMode(const QBX_context *ctx);
