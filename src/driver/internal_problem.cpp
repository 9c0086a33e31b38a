/*
 * Small read-only queries on the context that fall back to a neutral value, factor 1 or count 0,
 * when scaling or presolve has left nothing to read.
 */
#include "driver/internal_problem.h"

#include "context/context.h"
#include "presolve/presolve_record.h"

double objectiveScaleFactor(const QBX_context *ctx) {
  const QBX_scaling &s = ctx->scaling;
  if (ctx->scale == 0 || s.scalingDone == 0 || s.conScaleFactors == nullptr) return 1.0;
  const int mInt = ctx->internalProblem.mInternal > 0 ? ctx->internalProblem.mInternal : 0;
  // The objective's factor sits behind the constraint factors: with 3 internal constraints it is
  // element 3.
  return s.conScaleFactors[mInt];
}

int presolveSubstitutedCount(const QBX_context *ctx) {
  return ctx->presolveRecord != nullptr ? ctx->presolveRecord->nSubstitutions : 0;
}
