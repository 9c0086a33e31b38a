// What the multistart, multi-algorithm and Tuner runs hand to the evaluation drivers of their
// child contexts.
#pragma once

#include <stdint.h>
#include <stdio.h>

struct QBX_context;

// User data of a child context of a parallel run, one per thread of the run; the first field
// is the parent context (the reports read it there). The run sets checkTimeLimits to its own
// time-limit test on the parent (parallel/meta_limits.h), which the evaluation drivers call
// before each evaluation of the child. debug and outlev are the parent's values when the child
// was made (debug drops to 0 when the child's log cannot be opened); file is the child's log
// of the solve at hand, null while none is open.
struct QBX_childUserData {
  QBX_context *parent;
  int (*checkTimeLimits)(QBX_context *parent);
  int32_t debug;
  int32_t outlev;
  FILE *file;
};
