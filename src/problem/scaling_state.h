// The working scale factors of a solve, kept in the context (QBX_context::scaling); the
// scaling itself: problem/scaling.h.
#pragma once

#include <stdint.h>

struct QBX_scaling {
  // Working factors: one per internal row, the objective factor at index mInternal.
  double *conScaleFactors;
  int32_t scalingDone;  // 1 once conScaleFactors hold the factors of the current solve
};
