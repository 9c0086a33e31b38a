// What the multistart, multi-algorithm and Tuner runs hand to the evaluation drivers of their
// child contexts, and the time-limit tests of those runs.
#pragma once

struct QBX_context;

// User data of a child context of a parallel run; the first field is the parent context.
struct QBX_childUserData {
  QBX_context *parent;
};

// Time limits of a run, tested on the parent: 0 while they hold, else -401 (a feasible point is
// known) or -411, with the parent's stopRequested set.
int tunerCheckTimeLimits(QBX_context *parent);
int maCheckTimeLimits(QBX_context *parent);
int msCheckTimeLimits(QBX_context *parent);
