// Step lengths to the boundary of the barrier's domains: slacks, bound slacks, their
// multipliers and the native cones.
#pragma once

#include "context/context.h"

// Largest step in [0, 1] along dv that keeps every cone block of v inside its cone, reduced by
// boundaryFraction: from the scaled direction u = P(v^(-1/2)) dv per cone (v + a dv stays in the
// cone exactly when a (|ubar| - u0) < 1) and a test on the heads. v and dv are cone vectors.
void SOConeMaxSteplength(QBX_context *kc, const double *v, const double *dv, double *alpha);

// Centrality cut of a primal-dual cone step: halves alphaP and alphaD (at most twice, the
// second halving untested) while some cone has sqrt(det(x + alphaP dx) det(z + alphaD dz))
// below 0.01 (1 - min(alphaP, alphaD)) barrierMu. x, dx, z, dz are cone vectors.
void SOConeSteplengthCenterCut(QBX_context *kc, const double *x, const double *dx, double *alphaP, const double *z,
                               const double *dz, double *alphaD);

// Fraction to the boundary of a primal-dual step (x, lambda full barrier vectors; dx with the
// slack entries relative to their slacks). tau is the fraction for the slacks, bound slacks and
// their multipliers; the cones always use boundaryFraction. Writes alphaP, alphaD and
// alphaMin = min(alphaP, alphaD).
//
// foldHonoredBounds: when nonzero, the limit beta of the honoured variable bounds (every
// variable in feasible mode, else those marked in honorBndMark, plus the elastic block while
// the penalty phase is active; measured at barX) is folded into the context's stepLengthMin
// and stepLengthPrimal. Only the Direct step's own call folds it; the corrector and the
// second-order-correction calls pass 0 and leave those fields alone. The returned alphas never
// include beta.
void fractionToBoundary(QBX_context *kc, const double *x, const double *dx, const double *lambda, const double *dlambda,
                        double *alphaMin, double tau, double *alphaP, double *alphaD, int foldHonoredBounds);

// The ratio test of one slack or multiplier block: starting from a, every i < n with d[i] < 0
// offers negTau / d[i] (num null) or negTau * num[i] / d[i], and a candidate v replaces a when
// v <= a (so a NaN is never taken, and of equal values the later one is). ratioTestMin is the
// fast path (two-lane SSE2 where the target has it); ratioTestMinScalar is the rule itself, one
// candidate at a time in order. Both give the same bits: the result is the smallest candidate,
// whose bits are the same whichever equal candidate supplies it, except for a zero (+0 and -0
// compare equal), which the fast path settles by the rule itself.
double ratioTestMin(const double *num, const double *d, int64_t n, double negTau, double a);
double ratioTestMinScalar(const double *num, const double *d, int64_t n, double negTau, double a);
