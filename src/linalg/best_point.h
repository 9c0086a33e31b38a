// The best point kept in the solver context.
#pragma once

#include <stdint.h>

// The best point found so far. The arrays are allocated by allocBestPoint with the sizes it
// records; the copies never go beyond those sizes.
struct BEST_point {
  double feasError;
  double optError;
  double objective;
  double *x;       // [n]
  double *lambda;  // [n + m]
  double *c;       // [m]
  double *g;       // [n]
  double *jac;     // [nnzJ]
  int32_t n;
  int32_t m;
  int64_t nnzJ;
};
