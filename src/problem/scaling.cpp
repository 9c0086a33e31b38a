/*
 * Converts points, bounds, objective values and Hessian entries between host and internal scale,
 * and sets up the working factors this needs. The row factors and the objective factor share one
 * array in the context, the latter stored after the last row. computeScaleFactors fills that array
 * from unscaled first derivatives, so it has to run before the Jacobian and gradient are scaled.
 * It then scales the bounds in place, and classifyInternalVarBounds sorts the variables by the
 * bounds it finds.
 */
#include "problem/scaling.h"

#include <algorithm>
#include <cmath>

#include "context/context.h"
#include "context/memory.h"
#include "context/sort_utils.h"

void scaleBounds(QBX_context *ctx, int count, const double *factors, const double *shifts, double *lo, double *up) {
  if (ctx->scale == 0) return;
  const double range = ctx->bndrange;
  for (int i = 0; i < count; ++i) {
    const double s = factors ? factors[i] : 1.0, t = shifts ? shifts[i] : 0.0;
    // With shift 1 and factor 4 a lower bound of 2 becomes 0.25. Bounds at or beyond the range
    // stay untouched, so later range tests still read them as infinite.
    if (lo[i] > -range) lo[i] = (lo[i] - t) / s;
    if (up[i] < range) up[i] = (up[i] - t) / s;
  }
}

// Without factors or shifts (the host gave no variable scalings) the scaling (x - 0) / 1 leaves
// every value as it is, -0.0 included, and the unscaling x * 1 + 0 is x + 0.0 (which turns -0.0
// into +0.0): those cases take no per-entry tests, divisions or products.
void scaleX(QBX_context *ctx, int count, const double *factors, const double *shifts, double *x) {
  if (ctx->scale == 0) return;
  if (factors == nullptr && shifts == nullptr) return;
  for (int i = 0; i < count; ++i) x[i] = (x[i] - (shifts ? shifts[i] : 0.0)) / (factors ? factors[i] : 1.0);
}

void unscaleX(QBX_context *ctx, int count, const double *factors, const double *shifts, double *x) {
  if (ctx->scale == 0) return;
  if (factors == nullptr && shifts == nullptr) {
    for (int i = 0; i < count; ++i) x[i] = x[i] + 0.0;
    return;
  }
  for (int i = 0; i < count; ++i) x[i] = x[i] * (factors ? factors[i] : 1.0) + (shifts ? shifts[i] : 0.0);
}

double objectiveScaleFactor(const QBX_context *ctx) {
  const double *f = ctx->scaling.conScaleFactors;
  return (ctx->scale != 0 && f != nullptr) ? f[ctx->internalProblem.mInternal] : 1.0;
}

double rowScaleFactor(const QBX_context *ctx, int i) {
  const double *f = ctx->scaling.conScaleFactors;
  return (ctx->scale != 0 && f != nullptr) ? f[i] : 1.0;
}

// The sign changes first: when maximising with a factor of 0.1, a host value of 5 becomes -0.5,
// and unscaleObjective turns that back into 5.
double scaleObjective(QBX_context *ctx, double hostValue) {
  double v = ctx->objGoal == 1 ? -hostValue : hostValue;
  if (ctx->scale != 0) v *= objectiveScaleFactor(ctx);
  return v;
}

double unscaleObjective(QBX_context *ctx, double internalValue) {
  double v = internalValue;
  if (ctx->scale != 0) v /= objectiveScaleFactor(ctx);
  return ctx->objGoal == 1 ? -v : v;
}

namespace {

double computedFactor(double largest) {
  if (largest < QB_SCALE_TINY) return 1.0;
  // Factors only shrink: a largest entry of 400 gives 0.25, one of 50 gives 1, and 1e12 stops at
  // 1e-8.
  return std::max(1e-8, std::min(1.0, 100.0 / largest));
}

}  // namespace

void computeScaleFactors(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (ctx->scale == 0) return;
  // Kept factors return before the bound scaling at the end, so this call leaves the bounds alone.
  if (ctx->resolveMode == 2 && ctx->scaling.conScaleFactors != nullptr) {
    ctx->scaling.scalingDone = 1;
    return;
  }
  const int mi = p.mInternal, ni = p.nInternal;
  allocDoubleArray(ctx, &ctx->scaling.conScaleFactors, static_cast<uint64_t>(mi) + 1);
  double *f = ctx->scaling.conScaleFactors;
  const int scale = ctx->scale;
  // Scale 1 and 3 use the array for running maxima first, hence the zeros; scale 2 computes
  // nothing and starts from ones.
  std::fill(f, f + mi + 1, scale == 2 ? 1.0 : 0.0);
  const bool computed = scale == 1 || scale == 3;
  const bool hostFactors = scale == 1 || scale == 2;
  if (computed) {
    for (int64_t k = 0; k < p.nnzJInternal; ++k) {
      const int r = p.jacIndexConsInternal[k];
      f[r] = std::max(f[r], std::fabs(p.jacInternal[k]));
    }
    for (int i = 0; i < mi; ++i) f[i] = computedFactor(f[i]);
  }
  // The internal row copies of the host's factors exist for every row; they count only when
  // the host stored factors.
  if (hostFactors && ctx->cScaleFactors != nullptr && p.cScaleInternal != nullptr) {
    // A host factor below the threshold leaves the computed value, or the 1 of scale 2, in place.
    for (int i = 0; i < mi; ++i)
      if (p.cScaleInternal[i] >= QB_SCALE_TINY) f[i] = p.cScaleInternal[i];
  }
  if (computed) {
    double g = f[mi];
    for (int j = 0; j < ni; ++j) g = std::max(g, std::fabs(p.objGradInternal[j]));
    f[mi] = computedFactor(g);
  }
  if (hostFactors && ctx->objScalingGiven && ctx->objScaleFactor >= QB_SCALE_TINY) f[mi] = ctx->objScaleFactor;
  // Overrides both the computed and the host's objective factor.
  if (ctx->workingHessopt == 7) f[mi] = 1.0;
  const double range = ctx->bndrange;
  // The factors must be final here. Bounds are multiplied in place, so a second pass over the same
  // bounds would apply the factors twice.
  for (int i = 0; i < mi; ++i) {
    if (p.cLoBndsInternal[i] > -range) p.cLoBndsInternal[i] *= f[i];
    if (p.cUpBndsInternal[i] < range) p.cUpBndsInternal[i] *= f[i];
  }
  scaleBounds(ctx, ni, p.xScaleInternal, p.xShiftInternal, p.xLoBndsInternal, p.xUpBndsInternal);
  ctx->scaling.scalingDone = 1;
}

void scaleHessianValues(QBX_context *ctx, const double *varFactors, int mInternal, const double *conFactors,
                        int64_t count, double *values, const int32_t *rows, const int32_t *cols) {
  if (ctx->scale == 0) return;
  if (varFactors != nullptr)
    for (int64_t k = 0; k < count; ++k) values[k] *= varFactors[rows[k]] * varFactors[cols[k]];
  // Row factors are not applied here: mapIterateToUser already gave the host multipliers times f
  // and divided by os, so multiplying by os completes both the objective and the constraint terms.
  if (conFactors != nullptr) {
    const double os = conFactors[mInternal];
    if (std::fabs(os - 1.0) >= QB_SCALE_UNIT_TOL)
      for (int64_t k = 0; k < count; ++k) values[k] *= os;
  }
}

void classifyInternalVarBounds(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  const double range = ctx->bndrange;
  // Counters restart on each call and are filled even without a kind array; kinds 1 and 2 share
  // one counter.
  p.numFixedVars = p.numBothBndVars = p.numOneBndVars = p.numFreeVars = 0;
  for (int j = 0; j < p.nInternal; ++j) {
    const double lo = p.xLoBndsInternal[j], up = p.xUpBndsInternal[j];
    const bool hasLo = lo > -range, hasUp = up < range;
    int kind;
    if (hasLo && hasUp) kind = approxEqual(lo, up, QB_SCALE_TINY) ? 4 : 3;
    else kind = hasLo ? 1 : (hasUp ? 2 : 0);
    if (p.varBoundKindInternal) p.varBoundKindInternal[j] = kind;
    if (kind == 4) p.numFixedVars++;
    else if (kind == 3) p.numBothBndVars++;
    else if (kind == 0) p.numFreeVars++;
    else p.numOneBndVars++;
  }
}
