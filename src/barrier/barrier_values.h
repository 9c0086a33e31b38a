// Function values of the barrier problem: the barrier function phi (objective terms and the
// logarithmic barrier of the slacks and cones) and the residual r of the barrier constraints at
// a primal point, with the per-row gaps the slack reset reads; the strict-bound tests that
// decide whether a trial point may be evaluated and whether the stay-feasible mode can start.
#pragma once

#include <math.h>
#include <stdint.h>

struct QBX_context;

// Evaluates the model at the primal point x (nPrimal entries) and writes phi and r (nDual).
// 0 when the evaluation succeeded, ended with an evaluation error (-502) or reached the
// evaluation limit (-402/-412; the code stays in returnCode); 1 for any other result.
int formfc(QBX_context *kc, const double *x, double *phi, double *r);

// The same from values already evaluated at x: objective f and internal constraint values c,
// barrier parameter mu. The objective part of phi goes to penalizedOut, the row gaps to gap and
// the count of rows on or beyond their bound to violationCount.
void formfcAtStart(QBX_context *kc, const double *x, const double *c, double *penalizedOut, double *phi, double *r,
                   double mu, double f, double *gap, int32_t *violationCount);

// x[0, nVars) strictly inside [lo, up] by more than margin (variables of bound kind 4 are not
// tested) and x[nVars, nEnd) positive. ok1 and ok2 are cleared on any failure; honoredBoundsOk
// is cleared when the failing variable has its bounds honoured, or an elastic entry is <= 0.
void checkStrictBounds(QBX_context *kc, int32_t nVars, int32_t nEnd, const double *x, const double *lo,
                       const double *up, double margin, const int32_t *bndKind, int32_t *ok1, int32_t *ok2);

// Whether x is strictly feasible enough for the stay-feasible mode: (when the mode is not yet
// active) the strict bound tests of the internal and elastic variables, then every one-sided or
// two-sided inequality more than tol inside its bounds. honorMode is not read.
void checkFeasibleMode(QBX_context *kc, const double *x, const double *lo, const double *up, const double *c,
                       const double *cLo, const double *cUp, double margin, double tol, int32_t honorMode,
                       int32_t modeActive, int32_t *ok, int32_t *boundsOk);

// ---- shared with the barrier gradient -------------------------------------------------------

// Objective part of the barrier function at the variables x[0, nInternal) for the objective
// value f: the weighted objective of the elastic formulation, or the proximal objective of the
// feasibility phase. When grad is given, grad[0, nInternal) (holding the objective gradient)
// is turned into the gradient of that part.
double barrierObjectiveTerm(QBX_context *kc, const double *x, double f, double *grad);

// ---- logarithms of the slacks ---------------------------------------------------------------

// The barrier function is formed at one point several times in an iteration (the trial's values,
// then after the step is taken, after the barrier parameter moves and after a predictor-corrector
// step), and only the parameter changes between them. The logarithm of each ordinary slack is
// therefore kept beside the slack value it was taken of, and taken again only when the slack
// differs: slackLogCache returns the pairs (slack, log slack) of the nPrimal - nBarVars slack
// positions, slackLog the logarithm of the positive slack s at position k through them.
double *slackLogCache(QBX_context *kc);
inline double slackLog(double *cache, int64_t k, double s) {
  double *pair = cache + 2 * k;
  if (pair[0] != s) {  // s > 0: equal values are equal bits; the zero fill never matches
    pair[0] = s;
    pair[1] = log(s);
  }
  return pair[1];
}
void freeSlackLogCache(QBX_context *kc);
