// Scaling between the host's problem and the internal one: the working factors of the current
// solve as the reports read them.
#pragma once

#include <stdint.h>

struct QBX_scaling {
  // Working factors: one per internal row, the objective factor at index mInternal.
  double *conScaleFactors;
  int32_t scalingDone;  // 1 once conScaleFactors hold the factors of the current solve
};
