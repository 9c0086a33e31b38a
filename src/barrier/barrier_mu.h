// The barrier parameter mu: its start and restart values, its update per barrier subproblem
// (monotone, adaptive, the monotone fallback and the final mode), the predictor-corrector
// target of the Direct step, the floors and clamps every rule passes through, the fraction to
// the boundary tau derived from mu, and the complementarity measures the rules are built on.
//
// Complementarity pairs are the inequality slacks and the bound slacks with the multipliers of
// their rows; native cones are measured blockwise. All vectors have the layout of the barrier
// iterate (primal: variables | inequality slacks | cone entries | bound slacks; dual: equality
// | inequality | cone | reformulation | fixed | bound rows), sizes taken from the context.
#pragma once

#include <stdint.h>

struct QBX_context;

// Smallest value mu ever takes.
constexpr double BAR_MU_LOWEST = 3e-16;

// Sum of the complementarity products at (x, lambda): max(s,0)*max(lambda,0) per pair, the dot
// product of the cone's primal and dual blocks per cone (0 unless both heads are positive);
// with capped set each product is capped by the slack (the cone head). minOut, maxOut and
// avgOut (any may be null) receive the smallest (at least 0), largest (at least 0) and average
// product; all results are 0 without pairs and cones.
double computeCompMeasures(QBX_context *kc, const double *x, const double *lambda, int capped, double *minOut,
                           double *maxOut, double *avgOut);
// The same without the capped variant; the mu rules use this one.
double computeCompMeasuresPlain(QBX_context *kc, const double *x, const double *lambda, double *minOut,
                                double *maxOut, double *avgOut);

// value raised to the floor of mu at the current iterate (3e-16 in the final and monotone modes,
// otherwise tied to the primal infeasibility and stationarity).
double applyMuFloor(QBX_context *kc, double value);
// tau = max(0.995, min(1 - mu, 1 - kktError)).
double tauFromMu(QBX_context *kc, double mu);
// mu kept within [max(3e-16, min(1e-8 r, r^2)), min(1e16, max(sqrt(r), 1e8 r))] around r.
double clampMuAround(double mu, double muRef);

// The adaptive rule at (x, lambda), clamped around muRef, floored, at least barrierMuMin (its
// average counts a native cone by the norm of its whole product s o z).
void adaptiveMuRule(QBX_context *kc, const double *x, const double *lambda, double *muOut, double muRef);
// Predictor measure of the Direct step: the affine step (d, dl) from (x, lambda) at fraction
// 1 gives alphaPAff and alphaDAff; target = sum (sumAff/sum)^3 / (pairs + cones), clamped
// around muRef, floored and stored in barrierMuTarget. sum is the current plain sum; both sums
// count a native cone by the norm of its whole product s o z, not by s.z alone, and with cones
// the ratio sumAff/sum is at most 1. scratch:
// nPrimal + 2 nDual doubles for the affine point, or nullptr to allocate them for the call.
void mehrotraMuRule(QBX_context *kc, double sum, const double *x, const double *lambda, const double *d,
                    const double *dl, double *target, double muRef, double *alphaPAff, double *alphaDAff,
                    double *scratch = nullptr);

// The update of mu when the main loop moves on to a new barrier subproblem; also sets
// barrierMuActive, the power mu^0.4 (muPow) and tau (boundaryFraction).
void updateBarrierMu(QBX_context *kc);

// Start-up value of mu (saved restart values, else the working bar_initmu; 0 without pairs and
// cones) and tau = 0.995.
void initBarrierMu(QBX_context *kc);
// Restart from the infeasibility: mu from the largest constraint residual.
void initMuFromInfeasibility(QBX_context *kc);
// After the shifted-slack phase: mu from the dual residual g - J^T lambda at the current point.
void initMuAfterShiftedSlacks(QBX_context *kc);
