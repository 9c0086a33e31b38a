// Merit function and model reduction: see merit.h.
#include "barrier/merit.h"

#include <float.h>
#include <math.h>

#include <algorithm>

#include "barrier/slack_reset.h"
#include "context/context.h"
#include "barrier/debug_files.h"
#include "linalg/blas.h"
#include "linalg/optimality_measures.h"
#include "model/comp_penalty.h"

namespace {

const double kEps = DBL_EPSILON;          // 2^-52
const double kTiny = 10.0 * DBL_EPSILON;  // tiny reductions
const double kAccept = 1e-8;              // smallest acceptable ratio

bool flexRule(const QBX_context *kc) { return kc->workingPenaltyrule == 2; }

void writeSummaryWarning(QBX_context *kc, const char *text, double pred) {
  if (kc->debug != 1 || kc->outlev <= 0 || kc->ipDebugFiles == nullptr) return;
  FILE *f = kc->ipDebugFiles->files[QBX_IPDBG_SUMMARY];
  if (f != nullptr) fprintf(f, text, pred);
}

}  // namespace

void beginMeritRun(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  b.tinyReductionCount = 0;
  b.flexNegReductionCount = 0;
  b.flexNegReductionSum = 0.0;
  b.flexNegReductionStart = 0.0;
  b.flexPenaltyCandidate = -1.0;
}

void computeModelReduction(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  if (b.watchdogState == 2) return;
  const int nP = b.nPrimal;
  const bool direct = b.directStepAccepted != 0;
  const bool flex = flexRule(kc);
  const double alpha = b.stepScale, alphaP = b.stepLengthPrimal;
  const double nu = b.meritPenalty, guess = b.meritPenaltyGuess;
  const double cnorm = b.conNorm;

  double vpred = direct ? alpha * alphaP * cnorm : b.cgNormalConReduction;
  const double gd = alpha * BLASddot(kc, nP, b.barGrad, 1, b.stepD, 1);
  const double dHd = alpha * alpha * BLASddot(kc, nP, b.stepD, 1, b.hessD, 1);
  double qpred;
  if (!direct)
    qpred = -gd - 0.5 * dHd;
  else if (dHd < 0.0)
    qpred = -gd;
  else if (gd < kEps)
    qpred = -gd - std::min(0.5 * dHd, std::max(0.0, 1000.0 * nu * vpred / 1.5 - gd));
  else
    qpred = -gd - std::min(0.5 * dHd, 1000.0 * gd);
  // Slope along the unscaled step (stepD already carries the primal step length).
  const double scale = alpha * alphaP;
  b.meritSlope = scale != 0.0 ? gd / scale : gd;

  double nuPlus, pred;
  bool notDescending = false;
  if (b.nDual <= 0) {
    nuPlus = 0.0;
    pred = qpred;
    if (pred > 0.0 && pred < kEps) pred = kEps;
    else if (pred > -kEps && pred <= 0.0) pred = -kEps;
  } else if (vpred <= 0.0) {
    vpred = 0.0;
    nuPlus = nu;
    pred = qpred;
    notDescending = pred < 0.0;
  } else {
    double nuT = -1.5 * qpred / vpred;
    if (direct && b.directCorrectorCount > 0 && nuT >= std::max(nu, 1e10)) b.meritStepUsable = 0;
    if (b.penaltyActive && !b.phaseSwitchingOn) nuT = std::max(nuT, std::min(1000.0 * nuT, 0.01 * b.penaltyParam));
    if (flex) b.meritPenaltyHigh = std::max(b.meritPenaltyLow, nuT);
    const bool useGuess =
        b.stepsThisIter == 0 && (direct || (0.08 * b.trustRadius > b.normalStepSqNorm &&
                                            1000.0 * b.barrierMuActive > b.barrierPrimalInf && nu > guess));
    if (useGuess) {
      nuPlus = std::max(guess, nuT);
      if (flex) b.meritPenaltyLow = std::min(b.meritPenaltyLow, nuPlus);
    } else {
      nuPlus = std::max(nu, nuT);
    }
    const double nuH = flex ? b.meritPenaltyHigh : nuPlus;
    pred = nuH * vpred + qpred;
    notDescending = pred < 0.0;
    pred = std::max(kEps, pred);
  }
  if (b.nDual > 0) b.meritSlope -= nuPlus * cnorm;
  if (!flex) b.meritPenaltyLow = nuPlus;
  b.meritPenaltyTrial = nuPlus;
  b.predObjReduction = qpred;
  b.predConReduction = vpred;
  b.predReduction = pred;
  if (notDescending) {
    b.meritStepUsable = 0;
    writeSummaryWarning(kc,
                        direct ? "WARNING: increase direction for merit! pred = %e\n"
                               : "WARNING: negative predicted reduction! pred = %e\n",
                        pred);
  }
}

void computeActualReduction(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  const bool flex = flexRule(kc);
  const bool rows = b.nDual > 0;
  const double pred = b.predReduction;
  double nuPlus = b.meritPenaltyTrial;

  b.conNormTrial = rows ? BLASdnrm2(kc, b.nDual, b.barResidTrial, 1) : 0.0;
  const bool haveInternal = ip.xInternal != nullptr && (ip.mInternal == 0 || ip.cInternal != nullptr);
  // The trial point's L1 and largest violations (the latter for the feasibility rescue below)
  // come from one pass; nothing in between changes the point.
  double et = 0.0;
  if (haveInternal)
    computeInfeasL1AndMax(kc, ip.nInternal, ip.mInternal, ip.xInternal, ip.xLoBndsInternal, ip.xUpBndsInternal,
                          ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal, &b.trialInfeasL1, &et);

  // With a watchdog backup the reductions are measured from the saved point (phi, ||c||).
  const double f0 = b.watchdogState != 0 ? b.watchdogScalars[0] : b.barrierObjValue;
  const double c0 = b.watchdogState != 0 ? b.watchdogScalars[1] : b.conNorm;
  b.meritValue = f0 + nuPlus * c0;
  b.meritValueTrial = b.barrierObjValueTrial + nuPlus * b.conNormTrial;
  const double objRed = f0 - b.barrierObjValueTrial;
  const double conRed = c0 - b.conNormTrial;
  b.objReduction = objRed;
  b.conReduction = conRed;

  double ared = rows ? objRed + nuPlus * conRed : objRed;
  if (flex) {
    b.actualReductionLow = rows ? objRed + b.meritPenaltyLow * conRed : objRed;
    b.actualReductionHigh = rows ? objRed + b.meritPenaltyHigh * conRed : objRed;
  } else if (ared < 0.0 && b.meritPenalty > nuPlus && objRed + b.meritPenalty * conRed > 0.0) {
    ared = objRed + b.meritPenalty * conRed;
    nuPlus = b.meritPenalty;
  }

  if (ip.isMPEC && ip.xInternal != nullptr) et = std::max(et, computeCompViolation(kc, ip.xInternal));

  const bool noElastic = b.nElasticVars == 0;
  // Feasibility rescue: a step that reduces the infeasibility clearly gets a penalty large
  // enough to accept it.
  if ((flex || b.feasPhaseActive) && noElastic && rows && std::max(ared, b.actualReductionLow) < kAccept * pred &&
      b.conNorm > kTiny && b.feasError > kTiny) {
    const double q = std::min(1.0, std::max(b.feasError / b.feasScale, b.optError / kc->optScale));
    if (conRed >= (b.conNorm + 1.0) * 1e-5 * q && b.feasError - et >= 1e-5 * q * (b.feasError + 1.0)) {
      const double nuT = 1.1 * (kAccept * pred - objRed) / conRed;
      if (nuPlus < nuT && nuT <= std::min(1e16, 1e5 * nuPlus)) {
        nuPlus = nuT;
        ared = objRed + nuT * conRed;
      }
    }
  }

  // Penalty raise when an accepted-looking step would make the point clearly infeasible.
  const bool R = b.barrierPhase == 2 && b.phaseSwitchCount > 0 && b.itersSinceSwitch == 0;
  if ((flex || b.feasPhaseActive || R) && noElastic && rows && std::max(ared, b.actualReductionLow) >= kAccept * pred) {
    bool raise;
    if (!b.feasPhaseActive)
      raise = (b.startFeasError < 0.001 && et >= std::max(1.0, 1e5 * b.startFeasError)) ||
              (b.feasError < 0.001 && et >= std::max(0.001, 1e5 * b.feasError)) ||
              (R && et >= std::max(0.001, 1000.0 * b.feasError));
    else
      raise = b.conNormTrial >= std::max(1e-4, 10.0 * b.conNorm) || (R && et >= std::max(0.001, 1000.0 * b.feasError));
    if (raise) {
      const double nuT = 1.1 * (kAccept * pred - objRed) / conRed;
      if (nuT > b.meritPenaltyLow) {
        b.meritPenaltyLow = std::min(std::min(1e16, nuT), 1e5 * b.meritPenaltyLow);
        b.meritPenalty = std::max(b.meritPenalty, b.meritPenaltyLow);
        b.meritPenaltyHigh = std::max(nuPlus, b.meritPenaltyLow);
        nuPlus = std::max(nuPlus, b.meritPenalty);
        ared = objRed + nuPlus * conRed;
        b.actualReductionLow = objRed + b.meritPenaltyLow * conRed;
        b.actualReductionHigh = objRed + b.meritPenaltyHigh * conRed;
      }
    }
  }

  if (flex) {
    b.actualReductionSingle = ared;
    ared = std::max(ared, b.actualReductionLow);
  }
  b.actualReduction = ared;
  b.meritPenaltyTrial = nuPlus;
}

namespace {

// Ratio of a reduction to pred; a tiny reduction against a tiny pred counts as 1 a few times
// per run (countIt: the main ratio, which uses up one of those times).
double ratioOf(BAR_iterate &b, double a, bool countIt) {
  const double pred = b.predReduction;
  if (fabs(a) < kTiny && fabs(pred) < kTiny && b.tinyReductionCount <= 4) {
    if (countIt) b.tinyReductionCount += 1;
    return 1.0;
  }
  return pred > 0.0 ? a / pred : 0.0;
}

}  // namespace

void computeReductionRatio(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const bool flex = flexRule(kc);
  if (b.watchdogRestored && b.stepScale <= 0.0) {
    // The restored watchdog point itself is judged: it is taken.
    b.reductionRatio = 1.0;
    if (flex) b.reductionRatioSingle = b.reductionRatioHigh = b.reductionRatioLow = 1.0;
    b.flexPenaltyCandidate = -1.0;
    return;
  }
  double ratio = ratioOf(b, b.actualReduction, true);
  if (!flex) {
    b.reductionRatio = ratio;
    return;
  }
  const double pred = b.predReduction;
  b.reductionRatioSingle = ratioOf(b, b.actualReductionSingle, false);
  b.reductionRatioHigh = ratioOf(b, b.actualReductionHigh, false);
  double rl = ratioOf(b, b.actualReductionLow, false);
  const bool accepted = ratio >= kAccept || (!(ratio >= kAccept) && b.stagnationTrial);
  if (accepted && b.reductionRatioSingle < kAccept && rl >= kAccept && b.conReduction < 0.0) {
    // The increases of a run of such steps add up to the growth of the norm over the run, so the
    // sum is measured against the norm the run started from: against the latest norm it could
    // only exceed 1000 when a single step multiplied the norm by about 1000, and a norm growing
    // fourfold a step (HS39 under CG) was never caught.
    if (b.flexNegReductionCount == 0) b.flexNegReductionStart = b.conNorm;
    b.flexNegReductionCount += 1;
    b.flexNegReductionSum -= b.conReduction;
    if (b.flexNegReductionCount > 2 && b.flexNegReductionSum > 1000.0 * std::max(1e-6, b.flexNegReductionStart) &&
        b.feasError > 0.001) {
      const double nuC = std::max(b.meritPenaltyLow, (kAccept * pred - b.objReduction) / b.conReduction);
      ratio = kAccept;
      b.meritPenaltyLow = std::min(nuC, b.meritPenaltyTrial);
      b.flexNegReductionCount = 0;
      b.flexNegReductionSum = 0.0;
      b.actualReductionLow = b.objReduction + b.meritPenaltyLow * b.conReduction;
      rl = b.actualReductionLow / pred;
      b.actualReduction = kAccept * pred;
    }
  } else if (accepted) {
    b.flexNegReductionCount = 0;
    b.flexNegReductionSum = 0.0;
  }
  b.reductionRatio = ratio;
  b.reductionRatioLow = rl;
  b.flexPenaltyCandidate = -1.0;
}

void updateFlexPenalty(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const double pred = b.predReduction;
  const double nuPlus = b.meritPenaltyTrial;
  b.actualReduction = std::max(b.actualReductionHigh, kAccept * pred);
  b.reductionRatio = std::max(b.reductionRatioHigh, kAccept);
  if (!(b.reductionRatioSingle >= kAccept && b.reductionRatioLow < kAccept)) return;
  const double h =
      b.conReduction == 0.0 ? nuPlus : std::min(nuPlus, (kAccept * pred - b.objReduction) / b.conReduction);
  b.flexPenaltyCandidate = h;
  const double m = std::max(kEps, b.meritPenaltyLow);
  double target = b.meritPenaltyLow + 1e-4;
  // Geometric step of one fifth toward the candidate (a candidate that is not a positive number
  // gives no geometric target; the minimum increase still applies).
  if (h > 0.0 && std::isfinite(h / m)) target = std::max(pow(2.7182812, log(m) + 0.2 * log(h / m)), target);
  b.meritPenaltyLow = std::min(nuPlus, target);
}

void evalTrialMerit(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const int K = kc->soConeData.nConeEntries;
  if (b.nSlacks + K == 0) {
    computeActualReduction(kc);
    return;
  }
  if (!b.directStepAccepted)
    for (int k = 0; k < b.nSlacks; ++k) b.pairStepRatio[k] = 1.0;
  QBX_internalProblem &ip = kc->internalProblem;
  const bool lpqp = ip.isLP || ip.isQP;
  const int V = b.nBarVars, nTail = b.nPrimal - V;
  // Copies for the second pass: the slack and cone part of the trial point and the row gaps.
  // (slackCopy: the first primal work vector, free once the trial point is formed)
  double *slackCopy = b.primalWork;
  double *gapCopy = b.dualWork;
  double saved[5] = {b.meritPenaltyHigh, b.meritPenaltyLow, b.barrierObjValueTrial, b.meritPenalty,
                     b.meritPenaltyTrial};
  if (!lpqp) {
    BLASdcopy(kc, nTail, b.barXTrial + V, 1, slackCopy, 1);
    BLASdcopy(kc, b.nDual, b.rowGap, 1, gapCopy, 1);
  }
  auto pass = [&](int meritTest) {
    prepareTrialResidNorm(kc, b.barResidTrial);
    resetSlacks(kc, b.nPrimal, b.nDual, b.barXTrial, &b.barrierObjValueTrial, b.barResidTrial, b.barrierMu,
                b.rowGap, b.genRowLo, b.genRowUp, b.nFixedRows, b.nEqRows, b.nBoundRows, b.boundIsLower, V,
                b.nGenRows, b.boundValue, b.boundVarIdx, b.feasModeRequested, b.feasModeActive, meritTest);
    computeActualReduction(kc);
  };
  pass(0);
  const double pred = b.predReduction;
  if ((pred > 0.0 && b.actualReduction >= kAccept * pred) || lpqp) return;
  BLASdcopy(kc, nTail, slackCopy, 1, b.barXTrial + V, 1);
  BLASdcopy(kc, b.nDual, gapCopy, 1, b.rowGap, 1);
  BLASdcopy(kc, b.nDual, b.barResidTrialSaved, 1, b.barResidTrial, 1);
  b.meritPenaltyHigh = saved[0];
  b.meritPenaltyLow = saved[1];
  b.barrierObjValueTrial = saved[2];
  b.meritPenalty = saved[3];
  b.meritPenaltyTrial = saved[4];
  pass(1);
}
