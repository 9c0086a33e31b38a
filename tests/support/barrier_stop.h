// Step tables for tests that drive QB_solve only up to the barrier algorithm. Point the
// context's barIterate.loopSteps at one of them before QB_solve and back to nullptr after.
//
// kStopBeforeStartup: the run ends before anything of the barrier is built. The solve returns
//   -600 with the internal problem installed and evaluated at the start point, so the driver's
//   set-up (options, start point, storage, statistics) can be checked on its own.
// kStopAfterStartup: the real start-up runs, then the run ends before the first iteration. The
//   solve returns -600 with the linear-system choices, sizes and storage of the start-up in
//   place (a start-up that fails keeps its own code).
#pragma once

#include "barrier/barrier_run.h"
#include "barrier/barrier_startup.h"
#include "context/context.h"
#include "xquembra.h"

namespace qbtest {

inline int stopBeforeBarrierStartup(QBX_context *kc) {
  kc->returnCode = QB_RC_INTERNAL_FAILURE;
  kc->solveState = 5;
  return -1;
}

inline int stopAfterBarrierStartup(QBX_context *kc) {
  const int rc = barrierStartup(kc);
  if (rc < 0) return rc;
  kc->returnCode = QB_RC_INTERNAL_FAILURE;
  kc->solveState = 5;
  return -1;
}

inline BAR_loopSteps startupOnly(int (*startup)(QBX_context *)) {
  BAR_loopSteps t{};
  t.startup = startup;
  return t;
}
inline const BAR_loopSteps kStopBeforeStartup = startupOnly(stopBeforeBarrierStartup);
inline const BAR_loopSteps kStopAfterStartup = startupOnly(stopAfterBarrierStartup);

// Sets a step table for the lifetime of the guard.
struct LoopStepsGuard {
  QBX_context *kc;
  LoopStepsGuard(QBX_context *c, const BAR_loopSteps *steps) : kc(c) { kc->barIterate.loopSteps = steps; }
  ~LoopStepsGuard() { kc->barIterate.loopSteps = nullptr; }
  LoopStepsGuard(const LoopStepsGuard &) = delete;
  LoopStepsGuard &operator=(const LoopStepsGuard &) = delete;
};

}  // namespace qbtest
