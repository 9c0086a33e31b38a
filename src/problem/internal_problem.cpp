/*
 * Reads presolve's substitution count off the context.
 */
#include "problem/internal_problem.h"

#include "context/context.h"

// Without a record the count is 0; ctx must be non-null.
int presolveSubstitutedCount(const QBX_context *ctx) {
  return ctx->presolveRecord != nullptr ? ctx->presolveRecord->nSubstitutions : 0;
}
