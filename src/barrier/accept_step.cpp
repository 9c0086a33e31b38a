// Step acceptance and second-order correction: see accept_step.h.
#include "barrier/accept_step.h"

#include <float.h>
#include <math.h>

#include <algorithm>

#include "barrier/linsys/aug_system.h"
#include "barrier/linsys/kkt_system.h"
#include "barrier/barrier_jacobian.h"
#include "barrier/barrier_trust.h"
#include "barrier/barrier_values.h"
#include "barrier/merit.h"
#include "cones/boundary_step.h"
#include "cones/socone_kernels.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "linalg/blas.h"
#include "linalg/dense_qr.h"
#include "linalg/sparse.h"
#include "linalg/step_interpolation.h"

namespace {

const double kAccept = 1e-8;

int callFormfc(QBX_context *kc, const double *x, double *phi, double *r) {
  const BAR_acceptServices *s = kc->barIterate.acceptServices;
  return (s && s->formfc) ? s->formfc(kc, x, phi, r) : formfc(kc, x, phi, r);
}

void callStrictBounds(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  const BAR_acceptServices *s = b.acceptServices;
  auto fn = (s && s->checkStrictBounds) ? s->checkStrictBounds : checkStrictBounds;
  fn(kc, ip.nInternal, b.firstRelaxEqVar, b.barXTrial, b.barVarLo, b.barVarUp, 0.0, ip.varBoundKindInternal,
     &b.feasModeReady, &b.feasModeBoundsOk);
}

int callDerivatives(QBX_context *kc, const double *x, double *g) {
  const BAR_acceptServices *s = kc->barIterate.acceptServices;
  double gmax = 0.0;
  return (s && s->barrierDerivatives) ? s->barrierDerivatives(kc, x, g, &gmax, nullptr, nullptr)
                                      : barrierDerivatives(kc, x, g, &gmax, nullptr, nullptr);
}

int callBackup(QBX_context *kc) {
  const BAR_acceptServices *s = kc->barIterate.acceptServices;
  return (s && s->saveIterateBackup) ? s->saveIterateBackup(kc) : saveIterateBackup(kc);
}

// The trial point must pass the strict-bound test before it is evaluated.
bool strictBoundsApply(QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  return kc->workingHonorbnds == 1 || (b.feasModeRequested && b.feasModeActive) || b.penaltyActive ||
         kc->internalProblem.isMPEC;
}

bool meritNotWorse(const BAR_iterate &b) { return b.meritValueTrial < b.meritValue + 1e-4 * fabs(b.meritValue); }

// State of one line search.
struct Search {
  bool wolfe;
  bool first = true;
  double slope0 = 0.0;
  double latestMerit = 0.0, latestA = 0.0;  // merit and position of the latest trial
  double earlierMerit = 0.0, earlierA = 0.0;
  int boundFeasible = 0;
  bool tested = false;
  bool stagnation = false;
};

// Everything the merit test needs of a stagnation case except the ratio.
bool stagnationCandidate(QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  const double xNorm = BLASdnrm2(kc, b.nBarVars, b.barX, 1);
  return kc->eval.evalOk == 1 && (b.kktError < 1e-4 || b.kktError < (kc->optScale + 1.0) * 1e-6) && meritNotWorse(b) &&
         b.scaledStepNormX < (xNorm + 1.0) * 1e-4 && kc->stagnationAcceptCount < 5;
}

// Merit test of the evaluated trial point and the acceptance decision. Returns true when the
// trial is accepted.
bool judgeTrial(QBX_context *kc, Search &s) {
  BAR_iterate &b = kc->barIterate;
  const int K = kc->soConeData.nConeEntries;
  s.tested = false;
  s.stagnation = false;
  b.stagnationTrial = 0;
  const bool skip = !s.wolfe && ((b.feasModeRequested && b.feasModeActive && !b.feasModeReady) || !b.honoredBoundsOk ||
                                 !kc->eval.evalOk || b.scaledStepNormX >= std::max(1e20, kc->bndrange));
  if (skip) {
    b.actualReduction = -1.0;
    b.reductionRatio = -1.0;
  } else {
    if (b.nSlacks + K > 0) BLASdcopy(kc, b.nDual, b.barResidTrial, 1, b.barResidTrialSaved, 1);
    evalTrialMerit(kc);
    if (b.lineSearchCount > 0 || !b.socInUse) s.latestMerit = b.meritValueTrial;
    b.stagnationTrial = stagnationCandidate(kc) ? 1 : 0;
    computeReductionRatio(kc);
    s.tested = true;
  }
  const double ratio = b.reductionRatio;
  if (s.tested && ratio < kAccept && b.stagnationTrial) {
    s.stagnation = true;
    kc->stagnationAcceptCount += 1;
  }
  if (!s.wolfe && s.tested && ratio < kAccept && kc->bar_watchdog != 0 && b.watchdogState == 0 && kc->eval.evalOk == 1 &&
      !s.stagnation)
    b.watchdogState = callBackup(kc) == 1 ? 1 : 0;
  // Only a trial whose merit was measured can be taken.
  const bool accepted = s.tested && (ratio >= kAccept || s.stagnation || b.watchdogState == 1 ||
                                     (b.watchdogState == 2 && meritNotWorse(b)));
  if (!accepted) return false;
  if (kc->workingPenaltyrule == 2 && ratio >= kAccept) updateFlexPenalty(kc);
  if (b.socInUse && b.lineSearchCount == 0) BLASdcopy(kc, b.nPrimal, b.stepDAlt, 1, b.stepD, 1);
  b.stepState = 12;
  b.stepOutcome = 1;
  return true;
}

// xTrial = x moved by alpha d without cones: each variable gets x + (alpha d), each slack
// (1 + alpha d) x with the floor, the roundings of scaling the step first and then moving a copy
// of x (formTrialPrimalPoint); every entry of xTrial is written.
void formTrialPointFrom(QBX_context *kc, int nVars, int primalLength, double alpha, const double *d, const double *x,
                        double *xTrial) {
  const BAR_iterate &b = kc->barIterate;
  const double floorv = b.slackFloor;
  // Entry by entry: vector loops give the same bits (the debug run reports each non-positive
  // slack on the way, one entry at a time).
#pragma omp simd
  for (int j = 0; j < nVars; ++j) {
    const double step = alpha * d[j];
    xTrial[j] = x[j] + step;
  }
  if (kc->debug == 1) {
    for (int i = nVars; i < primalLength; ++i) {
      const double step = alpha * d[i];
      const double v = (1.0 + step) * x[i];
      if (v <= 0.0) printMessage(kc, "ERROR: non-positive slack! xTrial[%d]=%g\n", i, v);
      xTrial[i] = v > floorv ? v : floorv;  // a NaN becomes the floor too
    }
    return;
  }
#pragma omp simd
  for (int i = nVars; i < primalLength; ++i) {
    const double step = alpha * d[i];
    const double v = (1.0 + step) * x[i];
    xTrial[i] = v > floorv ? v : floorv;  // a NaN becomes the floor too
  }
}

enum TrialResult { kRejected, kAccepted, kEnded, kFailed };

// Forms, evaluates and judges the trial at stepScale.
TrialResult runTrial(QBX_context *kc, Search &s) {
  BAR_iterate &b = kc->barIterate;
  const int V = b.nBarVars, nP = b.nPrimal;
  const double alpha = b.stepScale;
  computeModelReduction(kc);
  if (s.first) {
    s.slope0 = b.meritSlope;
    s.first = false;
  }
  if (!s.wolfe && b.meritStepUsable == 0) return kEnded;
  // The first work vector: scratch that the termination test touches anyway (the scaled step is
  // consumed before the trial is evaluated).
  if (kc->soConeData.nConeEntries == 0) {
    // Without cones the trial point is formed from the iterate in one pass, with the values of
    // the copy, the scaled step and formTrialPrimalPoint below.
    formTrialPointFrom(kc, V, nP, alpha, b.stepD, b.barX, b.barXTrial);
  } else {
    double *scaled = b.primalWork;
    BLASdcopy(kc, nP, b.barX, 1, b.barXTrial, 1);
    for (int i = 0; i < nP; ++i) scaled[i] = alpha * b.stepD[i];
    formTrialPrimalPoint(kc, V, nP, scaled, b.barXTrial);
  }
  if (b.isUnconstrained) {
    s.boundFeasible = 1;
  } else if (b.isBoundConstrained) {
    s.boundFeasible = 1;
    for (int j = 0; j < V && s.boundFeasible; ++j)
      if (b.barX[j] < b.barVarLo[j] || b.barX[j] > b.barVarUp[j] || b.barXTrial[j] < b.barVarLo[j] ||
          b.barXTrial[j] > b.barVarUp[j])
        s.boundFeasible = 0;
  } else {
    s.boundFeasible = 0;
  }
  if (!s.wolfe && (b.directStepAccepted || b.dualStepUsable)) {
    BLASdcopy(kc, b.nDual, b.barLambda, 1, b.barLambdaTrial, 1);
    BLASdaxpy(kc, b.nDual, b.stepDL, 1, b.barLambdaTrial, 1, alpha);
  }
  b.scaledStepNormX = fabs(alpha) * BLASdnrm2(kc, V, b.stepD, 1);
  kc->solveState = 1;
  b.honoredBoundsOk = 1;
  if (strictBoundsApply(kc)) callStrictBounds(kc);
  if (b.honoredBoundsOk == 1 && callFormfc(kc, b.barXTrial, &b.barrierObjValueTrial, b.barResidTrial) != 0)
    return kFailed;
  return judgeTrial(kc, s) ? kAccepted : kRejected;
}

bool evalLimitReached(const QBX_context *kc) { return kc->maxfevals > 0 && kc->numFCEvals >= kc->maxfevals; }

}  // namespace

void formTrialPrimalPoint(QBX_context *kc, int nVars, int primalLength, const double *d, double *xTrial) {
  const BAR_iterate &b = kc->barIterate;
  const int I = b.nIneqRows, K = kc->soConeData.nConeEntries;
  const double floorv = b.slackFloor;
  for (int j = 0; j < nVars; ++j) xTrial[j] += d[j];
  auto scaleSlack = [&](int i) {
    const double v = (1.0 + d[i]) * xTrial[i];
    if (v <= 0.0 && kc->debug == 1) printMessage(kc, "ERROR: non-positive slack! xTrial[%d]=%g\n", i, v);
    xTrial[i] = v > floorv ? v : floorv;  // a NaN becomes the floor too
  };
  for (int i = nVars; i < nVars + I; ++i) scaleSlack(i);
  for (int i = nVars + I + K; i < primalLength; ++i) scaleSlack(i);
  if (K > 0) {
    for (int i = nVars + I; i < nVars + I + K; ++i) xTrial[i] += d[i];
    SOConeShiftByMargin(kc, xTrial + nVars + I, floorv);
  }
}

void decideSecondOrderCorrection(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  b.socInUse = 0;
  if (b.nDual <= 0 || kc->internalProblem.allConsLinear || !kc->eval.evalOk) return;
  // a run with native cones may have switched soc=1 off (its working value)
  const int soc = (kc->soc == 1 && kc->soConeData.coneSocOff != 0) ? 0 : kc->soc;
  if (soc >= 2) {
    b.socInUse = 1;
    return;
  }
  if (soc != 1) return;
  if (b.directStepAccepted) {
    b.socInUse = (b.actualReduction < 0.0 && b.barrierObjValue >= b.barrierObjValueTrial) ? 1 : 0;
    return;
  }
  const double vNorm = sqrt(std::max(0.0, b.normalStepSqNorm));
  const double tNorm = b.tangentialStep ? BLASdnrm2(kc, b.nPrimal, b.tangentialStep, 1) : 0.0;
  if (0.1 * tNorm >= vNorm)
    b.socInUse = 1;
  else if (b.nPrimal <= b.nDual && 0.64 * b.trustRadius >= vNorm)
    b.socInUse = 1;
}

void computeSecondOrderCorrection(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const int nP = b.nPrimal, nD = b.nDual, V = b.nBarVars;
  const size_t order = (size_t)nP + (size_t)nD;
  b.socFailed = 0;
  const bool direct = b.directStepAccepted != 0;
  if (direct) {
    double *rhs = b.kktWork;
    double *jtl = b.primalWork;  // J^T lambda
    multiplyCooATv(kc, 0, nP, nD, b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, b.barLambdaTrial, jtl);
    for (int i = 0; i < nP; ++i) rhs[i] = -(b.barGrad[i] + b.hessD[i] - (nD > 0 ? jtl[i] : 0.0));
    for (int i = 0; i < nD; ++i) rhs[nP + i] = -b.barResidTrial[i];
    barrierKKTsolve(kc, nullptr, b.stepDAlt, b.stepDLAlt, rhs, b.kktWork + order, b.kktWork + 2 * order,
                    b.kktWork + 3 * order, 0, 0);
  } else {
    double *zero = b.primalWork;
    BLASdfill(kc, nP, zero, 1, 0.0);
    if (kc->workingLinsolver == 3) {
      if (b.qrY == nullptr || b.qrR == nullptr || b.qrPivots == nullptr) {
        b.socFailed = 1;
        return;
      }
      int32_t *invperm = nullptr;
      allocIntArray(kc, &invperm, (uint64_t)std::max(nD, 1));
      for (int k = 0; k < nD; ++k) invperm[b.qrPivots[k] - 1] = k;
      solveMinNormQR(kc, nP, nD, b.qrRank, b.qrR, b.qrY, nP, invperm, b.barResidTrial, b.stepDAlt);
      freeIntArray(&invperm);
    } else {
      solveaug(kc, b.stepDAlt, b.dualWork2 + 4 * (size_t)nD, zero, b.barResidTrial, b.kktWork, b.kktWork + order,
               b.kktWork + 2 * order, b.kktWork + 3 * order, 0);
    }
    for (int i = 0; i < nP; ++i) b.stepDAlt[i] = -b.stepDAlt[i];
  }
  if (BLASdnrm2(kc, nP, b.stepDAlt, 1) > 2.0 * BLASdnrm2(kc, nP, b.stepD, 1)) {
    b.socFailed = 1;
    return;
  }
  BLASdaxpy(kc, nP, b.stepD, 1, b.stepDAlt, 1, 1.0);
  if (b.honorBndMark != nullptr)
    for (int f = 0; f < b.nFixedRows; ++f)
      if (b.honorBndMark[b.fixedVarIdx[f]] == 1) b.stepDAlt[b.fixedVarIdx[f]] = 0.0;
  const double tau = b.boundaryFraction;
  double alphaP = 1.0, alphaD = 1.0;
  if (direct) {
    BLASdaxpy(kc, nD, b.stepDL, 1, b.stepDLAlt, 1, 1.0);
    // The iterate's step lengths belong to the uncorrected step that a later backtrack still
    // shortens: the honoured-bound limit is not folded into them here.
    double alphaMin = 0.0;
    alphaP = alphaD = 0.0;
    fractionToBoundary(kc, b.barX, b.stepDAlt, b.barLambda, b.stepDLAlt, &alphaMin, tau, &alphaP, &alphaD, 0);
  } else {
    for (int i = V; i < nP; ++i)
      if (b.stepDAlt[i] < -tau) alphaP = std::min(alphaP, -tau / b.stepDAlt[i]);
  }
  BLASdscal(kc, nP, b.stepDAlt, 1, alphaP);
  BLASdcopy(kc, nP, b.barX, 1, b.barXTrial, 1);
  formTrialPrimalPoint(kc, V, nP, b.stepDAlt, b.barXTrial);
  if (direct) {
    BLASdscal(kc, nD, b.stepDLAlt, 1, alphaD);
    BLASdcopy(kc, nD, b.barLambda, 1, b.barLambdaTrial, 1);
    BLASdaxpy(kc, nD, b.stepDLAlt, 1, b.barLambdaTrial, 1, 1.0);
  } else if (b.dualStepUsable) {
    BLASdcopy(kc, nD, b.stepDL, 1, b.stepDLAlt, 1);
  }
  if (strictBoundsApply(kc)) {
    b.honoredBoundsOk = 1;
    callStrictBounds(kc);
    if (!b.honoredBoundsOk) b.socFailed = 1;
  }
}

int acceptStep(QBX_context *kc) {
  return kc->workingLinesearch == 3 ? acceptStepWolfe(kc) : acceptStepBacktrack(kc);
}

int acceptStepBacktrack(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const bool direct = b.directStepAccepted != 0;
  int T = 0;
  if (direct) {
    T = kc->linesearch_maxtrials;
    if (kc->workingDirectinterval >= 0 && kc->workingDirectinterval <= b.consecutiveCgSteps) T = std::max(T, 10);
    if (kc->internalProblem.allConsLinear || b.problemConvexity == 1) T = std::max(T, 6);
    if (kc->soConeData.nConeEntries > 0) T = std::max(T, 10);
    if (b.refineCount > 0) T = std::max(T, 10);
    if (b.directCorrectorCount > 0) T = std::max(T, 3);
  }
  const int P = T + (b.watchdogRestored ? 1 : 0);
  if (P < 0) return 0;
  Search s;
  s.wolfe = false;
  for (int pass = 0; pass <= P; ++pass) {
    TrialResult t = runTrial(kc, s);
    if (t == kFailed) return -1;
    if (t == kEnded || t == kAccepted) return 0;
    if (evalLimitReached(kc)) return 0;
    // Second-order correction of the first rejected trial.
    if (kc->soc != 0 && !b.socTried && b.watchdogState == 0 && kc->soConeData.nCones == 0) {
      b.socTried = 1;
      decideSecondOrderCorrection(kc);
      // The copy the merit test saved is this trial's raw residual only when the test ran: a
      // skipped test saved nothing, and the copy then still held an earlier trial's.
      if (b.socInUse) {
        if (b.nSlacks > 0 && s.tested) BLASdcopy(kc, b.nDual, b.barResidTrialSaved, 1, b.barResidTrial, 1);
        computeSecondOrderCorrection(kc);
        if (!b.socFailed) {
          kc->solveState = 1;
          if (callFormfc(kc, b.barXTrial, &b.barrierObjValueTrial, b.barResidTrial) != 0) return -1;
          if (judgeTrial(kc, s)) return 0;
        }
      }
    }
    if (!direct) return 0;  // a rejected CG step is never shortened here
    if (b.watchdogState == 0 && b.meritStepUsable == 1 && b.lineSearchCount < T) {
      const int k = b.lineSearchCount;
      b.lineSearchCount += 1;
      const double a = b.stepLengthPrimal * b.stepScale;
      double alpha = b.stepScale;
      if (k == 0) {
        alpha = 0.5;
        if ((b.stepKind == 1 || b.stepKind == 3) && b.stepNorm > 0.0) alpha = std::min(0.5, b.trustRadius / b.stepNorm);
      } else {
        alpha = 0.5 * alpha;
        if (kc->workingLinesearch == 2 && s.boundFeasible && b.stepLengthPrimal > 0.0)
          alpha = interpolateCubicStep(s.slope0, b.meritValue, s.latestMerit, a, s.earlierMerit, s.earlierA) /
                  b.stepLengthPrimal;
      }
      s.earlierMerit = s.latestMerit;
      s.earlierA = a;
      b.stepScale = alpha;
    } else if (b.watchdogRestored) {
      b.stepScale = std::min(b.stepScale, 0.0);  // the extra pass judges the restored point
    } else {
      // Nothing would change: another pass would evaluate the same trial again.
      return 0;
    }
  }
  return 0;
}

int acceptStepWolfe(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const int nP = b.nPrimal, nD = b.nDual;
  b.stepScale = 1.0;
  const double D0 = BLASddot(kc, nP, b.barGrad, 1, b.stepD, 1);
  const int T = kc->linesearch_maxtrials;
  if (T < 0) return 0;
  double lo = 0.0, hi = DBL_MAX;
  bool hiSet = false;
  double *grad = b.primalWork + 2 * (size_t)nP;
  // The latest trial the merit test accepted, kept apart from later trials that fail it.
  double *keptX = b.primalWork + 3 * (size_t)nP;
  double *keptR = b.dualWork2 + 2 * (size_t)nD;
  bool anyAccepted = false;
  double keptAlpha = 0.0, keptPhi = 0.0, keptMerit = 0.0, keptNorm = 0.0, keptAred = 0.0, keptRatio = 0.0;
  double keptNu = 0.0, keptConNorm = 0.0;
  Search s;
  s.wolfe = true;
  for (int trial = 0; trial <= T; ++trial) {
    TrialResult t = runTrial(kc, s);
    if (t == kFailed) return -1;
    if (t == kAccepted) {
      anyAccepted = true;
      BLASdcopy(kc, nP, b.barXTrial, 1, keptX, 1);
      BLASdcopy(kc, nD, b.barResidTrial, 1, keptR, 1);
      keptAlpha = b.stepScale;
      keptPhi = b.barrierObjValueTrial;
      keptMerit = b.meritValueTrial;
      keptNorm = b.scaledStepNormX;
      keptAred = b.actualReduction;
      keptRatio = b.reductionRatio;
      keptNu = b.meritPenaltyTrial;
      keptConNorm = b.conNormTrial;
    }
    if (evalLimitReached(kc) || b.lineSearchCount >= T) break;
    b.lineSearchCount += 1;
    const double alpha = b.stepScale;
    // A trial that could not be evaluated (or whose merit is not a number) has no sufficient
    // decrease: the interval shrinks toward the current point and no gradient is asked there.
    const bool decrease = kc->eval.evalOk == 1 && b.meritValueTrial - b.meritValue < 1e-4 * D0 * alpha;
    if (!decrease) {
      hi = alpha;
      hiSet = true;
    } else {
      if (callDerivatives(kc, b.barXTrial, grad) != 0) break;
      const double D1 = BLASddot(kc, nP, grad, 1, b.stepD, 1);
      if (D1 <= 0.5 * D0)
        lo = alpha;
      else
        break;  // both Wolfe conditions hold
    }
    b.stepScale = hiSet ? 0.5 * (lo + hi) : 2.0 * lo;
  }
  if (anyAccepted) {
    BLASdcopy(kc, nP, keptX, 1, b.barXTrial, 1);
    BLASdcopy(kc, nD, keptR, 1, b.barResidTrial, 1);
    b.stepScale = keptAlpha;
    b.barrierObjValueTrial = keptPhi;
    b.meritValueTrial = keptMerit;
    b.scaledStepNormX = keptNorm;
    b.actualReduction = keptAred;
    b.reductionRatio = keptRatio;
    b.meritPenaltyTrial = keptNu;
    b.conNormTrial = keptConNorm;
    b.stepState = 12;
    b.stepOutcome = 1;
  }
  return 0;
}
