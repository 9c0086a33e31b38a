// Restart decision of the barrier run.
#include "barrier/barrier_restart.h"

#include <math.h>

#include "barrier/barrier_iterate.h"
#include "barrier/barrier_mu.h"
#include "context/context.h"
#include "context/messages.h"

namespace {

// The iterate makes no headway: the complementarity products are far from central and far below
// the infeasibility, while the barrier subproblem and the problem are still far from solved.
bool stalledStep(QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  // Both ratios start at 1, so a problem without slacks and cones can never pass the 1e-4 test
  // below.
  double c = 1.0, d = 1.0;
  if (b.nSlacks + kc->soConeData.nConeEntries >= 1) {
    const double infeas = fmax(b.barrierPrimalInf, b.barrierStationarity);
    // barrierMu stands in when the complementarity is not positive, which avoids dividing by zero.
    // Infeasibility 1e-2 with complementarity 1e-7 gives h = 1e5 and d = 1e-5.
    const double h = infeas / (b.barrierComplementarity > 0.0 ? b.barrierComplementarity : b.barrierMu);
    if (h > 0.0) d = 1.0 / h;
    double mn = 0.0, avg = 0.0;
    computeCompMeasures(kc, b.barX, b.barLambda, 0, &mn, nullptr, &avg);
    if (avg > 0.0) c = mn / avg;
  }
  // The maximum requires both ratios to be tiny: c = 1e-6 with d = 1e-3 is not a stall.
  return fmax(c, d) < 1e-4 && fmax(b.barrierPrimalInf, b.barrierStationarity) > 1e-4 &&
         fmax(b.feasError, b.optError) > 1e-4;
}

int restartNow(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  // Clears the failure code that may have led here, so it does not outlive the restart.
  kc->returnCode = 0;
  b.isRestart = 1;
  b.restartPending = 1;
  b.restartCount += 1;
  b.itersSinceRestart = 0;
  if (kc->outlev > 1) printMessage(kc, "Performing restart %d of %d...\n", b.restartCount, kc->restarts);
  return 1;
}

}  // namespace

int decideRestart(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  // Checked first: once the restarts are used up, stalls are no longer counted either.
  if (b.restartCount >= kc->restarts) return 0;
  const bool nonlinearEq = kc->numNonlinearEqCons > 0;
  const int rc = kc->returnCode;
  const bool failure = (rc == -200 || rc == -201 || rc == -202) && b.feasError > 1e-4 && nonlinearEq;
  if (b.feasPhaseActive != 0 && b.itersInPhase3 >= 100 && b.leaveStallCount >= 5 && b.feasError > 1e-4 &&
      nonlinearEq)
    return restartNow(kc);
  if (failure) return restartNow(kc);
  // A rejected attempt neither raises nor resets stallCount; only an accepted step that is not
  // stalled clears it.
  if (b.stepOutcome == 1 && b.iterationCount >= 1) {
    if (stalledStep(kc)) {
      b.stallCount += 1;
      if (b.stallCount >= 5) return restartNow(kc);
    } else {
      b.stallCount = 0;
    }
  }
  // A limit below 1 turns this periodic restart off.
  if (kc->restarts_maxit >= 1 && b.itersSinceRestart >= kc->restarts_maxit) return restartNow(kc);
  return 0;
}
