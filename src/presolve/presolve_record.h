// The presolve record kept by a context: what presolve found (an infeasible or unbounded item)
// and, once presolve runs, the postsolve data it needs to restore the host's solution.
#pragma once

#include "context/context.h"

struct QBX_presolve {
  int component;     // 0 none, 1 a variable, 3 a constraint
  int index;         // the item's index, -1 when there is no finding
  int code;          // -205 infeasible variable bounds, -204 infeasible constraint, -301 unbounded
  double violation;  // 0 for the unbounded case
  int32_t *varEliminated;  // [n] nonzero for a host variable presolve removed (null: none removed)
};

// Frees every array the record owns, then the record; null does nothing. The caller's
// pointer is not cleared.
void freePresolveRecord(QBX_context *ctx, QBX_presolve *record);
