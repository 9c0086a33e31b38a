// Work arrays of the convexity check, kept in the context; the check itself: eval/convexity.h.
#pragma once

#include <stdint.h>

// Temporaries of one check. They hang off the context so that a jump out of a factorisation
// (memory exhausted) leaves nothing unowned; the check frees them before it returns and the
// context's release frees what a jump left behind.
struct QBX_convexityWork {
  int32_t *mark, *unmarkedBefore;  // the two work arrays lent to every matrix test
  int32_t *rows, *cols;            // 1-based (or compressed) indices handed to a factorisation
  double *values;                  // shifted values
  double *hessInternal;            // internal Hessian values of the exact-Hessian route
  int64_t *keep, *iwork, *ifact;   // MA57-form arrays
  double *fact;
  int64_t *ia, *ja;                // compressed rows for the sparse direct solver
  double *a;
};
