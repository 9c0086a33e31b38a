// The Hessian at a new barrier iterate: the Hessian of the Lagrangian of the internal problem
// in hessInternal as the working hessopt prescribes (host Hessian or Gauss-Newton matrix,
// rebuilt without an evaluation when it is constant; quasi-Newton update; nothing for the
// product options), the objective weight of the penalty formulation, and the barrier diagonal
// of the slacks.
#pragma once

#include <stdint.h>

struct QBX_context;

// Smallest slack diagonal (2^-52) and its reciprocal (2^52).
constexpr double BAR_SLACK_DIAG_MIN = 2.220446049250313e-16;
constexpr double BAR_SLACK_DIAG_INV_MAX = 4503599627370496.0;

// request is EVALH (3), or EVALH_NO_F (8) in the feasibility phase with hessian_no_f 1. x is
// barX, lambda barLambda; hessValues (hessInternal) is written through the internal problem,
// not through the argument; slackDiag is slackHessDiag. For each slack-multiplier pair (the
// inequality slacks, then the bound slacks) slackDiag = lambda*s (2^-52 when <= 0) and
// slackHessDiagInv = s/lambda (s*2^52 when lambda <= 0). Returns 0, or 1 when
// the host Hessian evaluation failed (returnCode and solveState set by the evaluation layer).
int evalBarrierHessian(QBX_context *kc, int request, const double *x, const double *lambda, double *hessValues,
                       double *slackDiag);

// Maps the barrier multipliers lambda into the internal problem's lambdaInternal.
void mapBarrierMultipliers(QBX_context *kc, const double *lambda);

// The warning for a non-finite host Hessian entry k (host position) that was set to 0.
void reportUndefinedHessianEntry(QBX_context *kc, int64_t k);
