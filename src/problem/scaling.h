// Scaling between the host's problem and the internal one. An internal variable is
// (x - shift) / factor, an internal row value cs_i * c_i, the internal objective os * f (after
// the sign change of a maximisation); the working factors cs_i and os are computed once per
// solve from the first derivatives at the start point.
#pragma once

#include <stdint.h>

#include "problem/scaling_state.h"

struct QBX_context;

// Below 2^-52 a factor's distance from 1 is ignored where products are scaled by os.
constexpr double QB_SCALE_UNIT_TOL = 2.220446049250313e-16;
// Host and computed factors below 2^-51 count as absent.
constexpr double QB_SCALE_TINY = 4.440892098500626e-16;

// In place, for each finite bound (lower above -bndrange, upper below bndrange): subtract the
// shift, then divide by the factor. Absent factor or shift arrays count as ones and zeros.
void scaleBounds(QBX_context *ctx, int count, const double *factors, const double *shifts, double *lo, double *up);
// x = (x - shift) / factor and its inverse x = x * factor + shift.
void scaleX(QBX_context *ctx, int count, const double *factors, const double *shifts, double *x);
void unscaleX(QBX_context *ctx, int count, const double *factors, const double *shifts, double *x);
// Objective between the host's value and the internal one (sign of a maximisation, then os).
double scaleObjective(QBX_context *ctx, double hostValue);
double unscaleObjective(QBX_context *ctx, double internalValue);
// The objective factor os (1 without working factors).
double objectiveScaleFactor(const QBX_context *ctx);
// Factor of internal row i (1 without working factors).
double rowScaleFactor(const QBX_context *ctx, int i);

// Computes the working row and objective factors from the internal Jacobian and gradient (the
// start point's first derivatives, unscaled), applies the host's factors as the scale option
// allows, scales the internal row and variable bounds and sets scalingDone. Does nothing to the
// factors on a structure-keeping re-solve (resolveMode 2).
void computeScaleFactors(QBX_context *ctx);

// Multiplies each Hessian value by the factors of its two variables, then by os when the
// constraint-factor array is given and os differs from 1.
void scaleHessianValues(QBX_context *ctx, const double *varFactors, int mInternal, const double *conFactors,
                        int64_t count, double *values, const int32_t *rows, const int32_t *cols);

// Bound kind of every internal variable from its (scaled) internal bounds: 0 free, 1 lower
// only, 2 upper only, 3 both, 4 fixed (equal within 2^-51), with the counters of fixed, bounded
// and free variables.
void classifyInternalVarBounds(QBX_context *ctx);
