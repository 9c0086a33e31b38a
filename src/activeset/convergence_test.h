// The end-of-iteration test of the active-set and SQP algorithms: it measures the current
// point (feasibility in the host's terms, optimality with the best multipliers at hand), feeds
// the ordered code list of as_termination.h, and at the end of a run improves the multipliers
// (least-squares multipliers from fresh gradients, then the multiplier LP), restores the best
// point after a rejected step and turns a crossover that could not improve the barrier point
// into the barrier's result.
//
// Multipliers: the state's y (mAS + n) in the active-set form, and its "host-layout" copy yHost
// (m + n, the internal problem's rows then its variables, the sign convention of the library:
// a lower bound's multiplier <= 0). The test keeps yHost as the chosen multipliers; the main
// loop copies them into its results.
#pragma once

#include <stdint.h>

struct QBX_context;

// Sources of the chosen multipliers (state field multiplierSource).
enum {
  QBX_ASMULT_COMPUTED = 0,    // the iteration's own multipliers
  QBX_ASMULT_START = 1,       // taken at the start point
  QBX_ASMULT_LP = 3,          // the last LP's duals
  QBX_ASMULT_RECOMPUTED = 4   // recomputed from the current point
};

// One termination test; attempt counts the tests within one end of iteration (from 1). Sets
// ctx->returnCode (0 with the converged flag clear: go on), the state's converged flag, the
// feasible flags, feasError, the presolved feasibility error, optError and its two parts,
// optScale, the counters and the objective history. In MISQP mode it also drives the restarts
// from the incumbent and the incumbent restore.
void checkConvergenceAS(QBX_context *ctx, int attempt);

// End of an iteration: repeats the test, with the multiplier retries for codes -100..-102
// (least-squares multipliers from rebuilt gradients once per solve, the multiplier LP once per
// iteration: only an optimal multiplier LP replaces the multipliers), restores the best point
// after a rejected step and ends a failed crossover with the barrier's result. A finished run
// leaves solve state 5.
void endIterationAS(QBX_context *ctx);

// The optimality error of the host-layout multipliers lambda (m + n; the bound part is refined
// in place) at the state's point: max(stationarity, complementarity) of the internal problem,
// the two parts written to stat and comp (either may be null).
double optimalityErrorAS(QBX_context *ctx, double *lambda, double *stat, double *comp);

// The internal problem's constraint values (m entries) rebuilt from the state's active-set row
// values c (the inverse of computeInternalConsAS).
void internalConsFromRowsAS(const QBX_context *ctx, const double *c, double *out);

// Makes the work arrays of the test (released with the state).
void allocateConvergenceArraysAS(QBX_context *ctx);
