// Time-limit tests of the multistart, multi-algorithm and Tuner runs. A run hands its test to
// its children's evaluation drivers through their user data (eval/meta_child.h).
#pragma once

struct QBX_context;

// Time limits of a run, tested on the parent: 0 while they hold, else -401 (a feasible point is
// known) or -411, with the parent's stopRequested set.
int tunerCheckTimeLimits(QBX_context *parent);
int maCheckTimeLimits(QBX_context *parent);
int msCheckTimeLimits(QBX_context *parent);
