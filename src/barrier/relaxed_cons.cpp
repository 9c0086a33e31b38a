// Elastic variables of penalised constraints and the penalty update.
#include "barrier/relaxed_cons.h"

#include <math.h>

#include "barrier/barrier_iterate.h"
#include "context/context.h"
#include "context/memory.h"

namespace {

const double kEps = 0x1p-52;
const double kFloor = 5e-16;

double largestOf(const double *v, int count) {
  double m = 0.0;
  for (int i = 0; i < count; ++i) m = fmax(m, v[i]);
  return m;
}

}  // namespace

void selectPenalizedConstraints(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  b.nPenalized = b.nPenaltyEq = b.nPenaltyIneq = b.nPenaltyVars = 0;
  b.penaltyActive = 0;
  const int pc = kc->workingPenaltycons;
  if ((pc != 2 && pc != 3) || (kc->workingAlgorithm != 1 && kc->workingAlgorithm != 2)) return;
  // the selection runs before the iterate is allocated: the list is made here (and kept by the
  // allocation of the iterate, which resizes it)
  allocIntArray(kc, &b.penaltyConList, (uint64_t)ip.mInternal);
  for (int32_t j = 0; j < ip.mInternal; ++j) {
    const int32_t kind = ip.conBoundKindInternal[j];
    if ((kind == 1 || kind == 2 || kind == 3 || kind == 6) && pc == 2) {
      b.penaltyConList[b.nPenalized++] = j;
      b.nPenaltyIneq += 1;
    } else if (kind == 4) {
      b.penaltyConList[b.nPenalized++] = j;
      b.nPenaltyEq += 1;
    }
  }
  b.nPenaltyVars = b.nPenaltyIneq + 2 * b.nPenaltyEq;
  b.penaltyActive = b.nPenaltyVars > 0 ? 1 : 0;
}

void initElasticVars(QBX_context *kc, double *x) {
  const BAR_iterate &b = kc->barIterate;
  const int32_t n = kc->internalProblem.nInternal;
  for (int32_t i = n; i < n + b.nPenaltyVars; ++i) x[i] = 0.1;
}

void initElasticFromReference(QBX_context *kc, const double *c, const double *cLo, const double *cUp, double *x,
                              double mu0) {
  const BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const int32_t n = ip.nInternal;
  // Reference slacks: the inequality slacks of the saved point, in its own layout (the
  // inequality rows keep their order from one run to the next).
  const int32_t refVars = b.proxRefLayout[0], refIneq = b.proxRefLayout[1];
  int32_t k = n;
  for (int32_t t = 0; t < b.nPenalized && k < n + b.nPenaltyVars; ++t) {
    const int32_t j = b.penaltyConList[t];
    const int32_t kind = ip.conBoundKindInternal[j];
    if (kind == 4) {
      const double d = c[j] - cLo[j];
      const double root = sqrt(d * d + mu0 * mu0);
      x[k] = fmax(kFloor, 0.5 * (mu0 + d) + 0.5 * root);
      x[k + 1] = fmax(kFloor, 0.5 * (mu0 - d) + 0.5 * root);
      k += 2;
      continue;
    }
    const int32_t ineqRow = b.conToBarRow[j] - b.nEqRows;
    const double d = (kind == 1 || kind == 3) ? c[j] - cLo[j] : cUp[j] - c[j];
    double sref = 0.0;
    if (b.proxRef != nullptr && ineqRow >= 0 && ineqRow < refIneq) sref = b.proxRef[refVars + ineqRow];
    double slack, e;
    const double gap = sref - d;
    if (gap >= 1e-8) {
      slack = sref;
      e = gap;
    } else if (gap >= 0.0) {
      slack = sref + 1e-8;
      e = gap + 1e-8;
    } else {
      slack = d + 1e-8;
      e = 1e-8;
    }
    x[k] = fmax(kFloor, e);
    if (ineqRow >= 0 && ineqRow < b.nIneqRows) x[b.nBarVars + ineqRow] = fmax(kFloor, slack);
    k += 1;
  }
}

double maxElasticVar(QBX_context *kc, const double *x) {
  const BAR_iterate &b = kc->barIterate;
  const int32_t n = kc->internalProblem.nInternal;
  if (b.nPenaltyVars <= 0) return 0.0;
  double m = x[n];
  for (int32_t i = n + 1; i < n + b.nPenaltyVars; ++i) m = fmax(m, x[i]);
  return m;
}

void updatePenaltyParameter(QBX_context *kc, const double *x, double *penaltyParam, double *objectiveWeight) {
  BAR_iterate &b = kc->barIterate;
  const int32_t n = kc->internalProblem.nInternal;
  double P = *penaltyParam, W = *objectiveWeight;
  const bool node = kc->isNodeSubproblem != 0;
  const double mu = b.barrierMu;

  // 1. cap, threshold and the monotone rule
  const double Pmax = (node && b.phaseSwitching == 0) ? fmin(1e20, fmax(b.penaltyCapNodeBase, 1e10 * mu))
                                                      : b.penaltyCap;
  const double A = b.feasScale * b.barrierMuActive;
  const bool mono = kc->workingMurule == 1 || (b.monotoneFallback != 0 && b.monotoneFallbackIters > 1);
  const bool feasRun = b.barrierPhase == 3;
  const int32_t iters = feasRun ? b.itersInPhase3 : b.iterationCount;
  const bool infeasible = b.pointFeasible == 0;

  // 2. a feasibility run starts a fresh history
  if (feasRun && b.itersInPhase3 == 0) {
    for (double &h : b.elasticSumHistory) h = 0.0;
    b.elasticSumCount = 0;
  }

  // 3. elastic measures
  double maxE = 0.0, sumE = 0.0;
  for (int32_t i = n; i < n + b.nPenaltyVars; ++i) {
    maxE = fmax(maxE, x[i]);
    sumE += fmax(0.0, x[i]);
  }

  // 4. raise, normalise or forced
  const bool firstIter = b.iterationCount == 0 || b.itersSinceRestart == 0;
  const int feasSetting = b.phaseOptionsSaved != 0 ? b.workingFeasible : kc->bar_feasible;
  const bool forced =
      infeasible && (b.forcePenaltyUpdate != 0 || (firstIter && (feasSetting == 2 || feasSetting == 3)));
  bool raise = false, normalise = false;
  if (infeasible && A < maxE && (P < Pmax || W > kEps)) {
    if (b.muDecreaseReady != 0 && b.iterationCount >= 1)
      raise = true;
    else if (iters > 3 && sumE > 0.9 * largestOf(b.elasticSumHistory, 3))
      raise = true;
  }
  if (!infeasible && !feasRun && W < 1.0 && P >= Pmax && P > 1e6 * W) normalise = true;
  if (iters > 100 && infeasible && !raise && b.feasPhaseActive == 0 &&
      sumE > 0.999999 * largestOf(b.elasticSumHistory, 100))
    raise = true;

  // 5. far above the cap: keep the ratio P/W at the cap
  if (P > 10.0 * Pmax) {
    const double ratio = P / W;
    P = Pmax;
    if (W > kEps) W = fmax(kEps, Pmax / ratio);
  }

  // 6. history, newest first
  for (int i = 99; i > 0; --i) b.elasticSumHistory[i] = b.elasticSumHistory[i - 1];
  b.elasticSumHistory[0] = sumE;
  if (b.elasticSumCount < 100) b.elasticSumCount += 1;

  // 7. the update
  if (raise || normalise || forced) {
    const double P0 = P;
    if (P0 < Pmax || forced) {
      if (forced) {
        if (P < Pmax) b.penaltyBeforeForcing = P;
        P = fmax(P, Pmax);
      } else if (raise) {
        P = 10.0 * P;
      }
    }
    if (P0 >= Pmax || forced) {
      if (forced) {
        W = fmin(W, kEps);
      } else if (normalise && b.penaltyBeforeForcing > 0.0) {
        // The raise to the cap that a forced update made only served to reach a feasible
        // point; kept, the penalty on the elastic variables would stand 1e6 times the weight of
        // the objective, and the barrier's tests, which take its gradient entries as the scale
        // of the dual residual, would lower mu at every iteration until the steps jam at the
        // bounds. The penalty returns to its value before the raise.
        P = b.penaltyBeforeForcing;
        W = 1.0;
        b.penaltyBeforeForcing = 0.0;
      } else if (normalise) {
        W = fmin(1.0, P / 1e6);
      } else if (raise) {
        W = 0.1 * W;
      }
    }
    b.muDecreaseReady = 0;
    if (mono) b.muUpdateRequest = 0;
  }

  // 8. at the cap the run solves the feasibility problem
  if (P < Pmax || W > kEps) {
    if (b.feasPhaseActive != 0 && b.phaseSwitching == 0 && b.feasPhaseIters > 0) {
      b.meritPenalty = b.capSavedMeritPenalty;
      b.barrierMu = b.capSavedMu;
    }
    if (b.phaseSwitching == 0 || b.barrierPhase != 3) b.feasPhaseActive = 0;
    b.feasPhaseIters = 0;
  } else {
    if (b.feasPhaseIters == 0) {
      b.capSavedMeritPenalty = b.meritPenalty;
      b.capSavedMu = b.barrierMu;
    }
    kc->workingMurule = 1;
    b.feasPhaseActive = 1;
    b.feasPhaseIters += 1;
    if (node && infeasible && b.feasPhaseIters > 100 &&
        sumE > 0.999999 * largestOf(b.elasticSumHistory, 100)) {
      kc->returnCode = -200;
      b.stepOutcome = 3;
    }
  }

  // 9.
  b.forcePenaltyUpdate = 0;
  *penaltyParam = P;
  *objectiveWeight = W;
}
