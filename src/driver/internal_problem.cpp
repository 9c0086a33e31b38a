#include "driver/internal_problem.h"

#include "context/context.h"

double objectiveScaleFactor(const QBX_context *ctx) {
  const QBX_scaling &s = ctx->scaling;
  if (ctx->scale == 0 || s.scalingDone == 0 || s.conScaleFactors == nullptr) return 1.0;
  const int mInt = ctx->internalProblem.mInternal > 0 ? ctx->internalProblem.mInternal : 0;
  return s.conScaleFactors[mInt];
}

// Presolve does not substitute variables yet: the internal problem keeps every variable it has.
int presolveSubstitutedCount(const QBX_context *) { return 0; }
