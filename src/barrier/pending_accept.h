// Routines the slack reset, the merit function and the step acceptance call that are built
// beside them; each has a weak stand-in (pending_accept.cpp) that reports what is missing.
#pragma once

#include <stdint.h>

struct QBX_context;

// Evaluates the model at the primal point x; writes the barrier function value to phi and the
// barrier residual to r. 0 on success (or a tolerated evaluation error / limit), else non-zero.
int formfc(QBX_context *kc, double *x, double *phi, double *r);
// Tests x[0, nVars) strictly inside lo/up and x[nVars, nEnd) positive; results to ok1, ok2 and
// honoredBoundsOk.
void checkStrictBounds(QBX_context *kc, int nVars, int nEnd, const double *x, const double *lo,
                       const double *up, double margin, const int32_t *bndKind, int32_t *ok1,
                       int32_t *ok2);
// Gradient of the barrier function at x into g (jvals and rowNorms may be null). 0 on success.
int barrierDerivatives(QBX_context *kc, double *x, double *g, double *gradMaxAbs, double *jvals,
                       double *rowNorms);
// Backs up the current iterate for the watchdog; 1 when a backup was made.
int saveIterateBackup(QBX_context *kc);
// Largest step lengths along (dx, dlambda) that keep slacks, multipliers and cones inside the
// fraction tau of the boundary.
void fractionToBoundary(QBX_context *kc, const double *x, const double *dx, const double *lambda,
                        const double *dlambda, double *alphaMin, double tau, double *alphaP,
                        double *alphaD);
// Raises the head of every cone block of v whose determinant is below margin^2.
void SOConeShiftByMargin(QBX_context *kc, double *v, double margin);
