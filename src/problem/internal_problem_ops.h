// Release of the internal problem and the figures other rooms read from it (the record:
// problem/internal_problem.h).
#pragma once

#include <stdint.h>

#include "problem/internal_problem.h"
#include "context/context.h"

// Releases every array above (the context's QBX_free calls it) and zeroes the record.
void freeInternalProblem(QBX_context *ctx);

// The factor by which the internal objective scales the host's objective (1 when the solve does
// not scale the objective).
double objectiveScaleFactor(const QBX_context *ctx);

// Variables that presolve eliminated by substitution in the current solve.
int presolveSubstitutedCount(const QBX_context *ctx);

// Internal Jacobian entry of host entry k (-1: dropped by presolve).
inline int64_t jacHostToInternal(const QBX_internalProblem &p, int64_t k) {
  return p.jacToInternal != nullptr ? p.jacToInternal[k] : k;
}

// Host list position of entry t of the compressed-row Jacobian.
inline int64_t jacRowHostPos(const QBX_internalProblem &p, int64_t t) {
  return p.jacRowPos != nullptr ? p.jacRowPos[t] : t;
}
