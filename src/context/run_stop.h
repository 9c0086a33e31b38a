// The early end of a child of a parallel run (the multi-algorithm run, the Tuner): once the run
// has its result, the children still solving end their solve at the next point that polls this,
// with the code an evaluation refused by the run gets (-504), instead of going on until their
// next function evaluation.
#pragma once

#include "context/context.h"

// True when the run this context solves for has raised its stop flag. The flag is written by
// other threads: it is read atomically.
inline bool runStopRaised(const QBX_context *ctx) {
  const int32_t *flag = ctx->runStopFlag;
  return flag != nullptr && __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}

// The code a solve ends with when a time test of its own says stop: -504 when the stop came from
// the run (the time tests poll the run's flag too), else the time-limit code, -401 when a
// feasible point is known and -411 otherwise.
inline int timeLimitOrRunStopCode(const QBX_context *ctx, bool feasibleFound) {
  if (runStopRaised(ctx)) return QB_RC_STOPPED_BY_USER;
  return feasibleFound ? QB_RC_TIME_LIMIT_FEASIBLE : QB_RC_TIME_LIMIT_INFEASIBLE;
}
