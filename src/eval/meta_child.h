// What the multistart, multi-algorithm and Tuner runs hand to the evaluation drivers of their
// child contexts.
#pragma once

struct QBX_context;

// User data of a child context of a parallel run; the first field is the parent context. The
// run sets checkTimeLimits to its own time-limit test on the parent (parallel/meta_limits.h),
// which the evaluation drivers call before each evaluation of the child.
struct QBX_childUserData {
  QBX_context *parent;
  int (*checkTimeLimits)(QBX_context *parent);
};
