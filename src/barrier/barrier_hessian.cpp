#include "barrier/barrier_hessian.h"

#include <math.h>

#include "barrier/multipliers.h"
#include "cones/socone_multipliers.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "problem/problem_mapping.h"
#include "problem/scaling.h"
#include "eval/eval_drivers.h"
#include "linalg/quasi_newton.h"

void mapBarrierMultipliers(QBX_context *kc, const double *lambda) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  mapMultipliersToInternal(kc, ip.nInternal, ip.mInternal, b.nGenRows, b.nEqRows, b.nIneqRows, b.nFixedRows, lambda,
                           ip.lambdaInternal, b.conToBarRow, b.barVarLo, b.barVarUp, b.rowUpperSide, b.dualWork,
                           ip.varBoundKindInternal);
  // These multipliers go to the host: its L2-norm constraints get theirs from the cone rows.
  mapSOConeRowMultipliers(kc, lambda + b.nEqRows + b.nIneqRows, 1.0, ip.lambdaInternal);
}

void reportUndefinedHessianEntry(QBX_context *kc, int64_t k) {
  const bool names = kc->xNames != nullptr;
  const int row = kc->hessIndexRows[k], col = kc->hessIndexCols[k];
  printMessage(kc, "\nWARNING: Hessian element hess[%d] corresponding to\n", (int)k);
  if (names && kc->xNames[row] != nullptr)
    printMessage(kc, "       Row Index    %15s,", kc->xNames[row]);
  else
    printMessage(kc, "       Row Index    %8d,", row);
  if (names && kc->xNames[col] != nullptr)
    printMessage(kc, " Column Index  %15s,\n", kc->xNames[col]);
  else
    printMessage(kc, " Column Index  %8d,\n", col);
  printMessage(kc, "       is undefined at the current point.\n");
  printMessage(kc, "       Setting this Hessian component to 0.\n");
}

namespace {

bool isLinearProgram(const QBX_context *kc) { return kc->isLP != 0 || kc->internalProblem.isLP != 0; }

// The feasibility phase asks the host for the constraint part alone.
bool constraintPartOnly(const QBX_context *kc) {
  return kc->barIterate.feasPhaseActive != 0 && kc->hessian_no_f == 1;
}

// hessInternal from the host values evaluated earlier in this solve (the Hessian is constant),
// mapped, signed and scaled as a fresh evaluation would be.
void rebuildConstantHessian(QBX_context *kc) {
  QBX_internalProblem &ip = kc->internalProblem;
  if (kc->barIterate.feasPhaseActive != 0) {
    for (int64_t k = 0; k < ip.nnzHInternal && ip.hessInternal != nullptr; ++k) ip.hessInternal[k] = 0.0;
    return;
  }
  mapHessianToInternal(kc);
  if (ip.hessInternal == nullptr) return;
  if (kc->objGoal == 1)
    for (int64_t k = 0; k < ip.nnzHInternal; ++k) ip.hessInternal[k] = -ip.hessInternal[k];
  if (kc->scale != 0)
    scaleHessianValues(kc, ip.xScaleInternal, ip.mInternal, kc->scaling.conScaleFactors, ip.nnzHInternal,
                       ip.hessInternal, ip.hessIndexRowsInternal, ip.hessIndexColsInternal);
}

// Host Hessian (or Gauss-Newton matrix) at the internal point x, which xInternal gets on the way.
// false when the evaluation failed.
bool evaluateHostHessian(QBX_context *kc, int request, const double *x) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  const int mn = ip.mInternal + ip.nInternal;
  if (b.penaltyActive != 0 && !constraintPartOnly(kc))
    for (int i = 0; i < mn; ++i) ip.lambdaInternal[i] /= b.objectiveWeight;
  if (kc->hessValues == nullptr && kc->nnzH > 0) allocDoubleArray(kc, &kc->hessValues, (uint64_t)kc->nnzH);
  mapIterateToUser(kc, kc->presolveRecord, x);
  const bool sqpSub = kc->isQpSubproblem != 0;
  // JᵀJ has its own pattern, which the host's Hessian array need not be long enough for: its
  // values go into gnHessValues, where the mapping to the internal problem reads them.
  double *hessOut = kc->workingHessopt == 7 ? nullptr : kc->hessValues;
  const int ok = callbackForH(kc, request, kc->x, kc->lambda, sqpSub ? &kc->objValue : nullptr,
                              sqpSub ? kc->conValues : nullptr, sqpSub ? kc->objGradValues : nullptr,
                              sqpSub ? kc->jacValues : nullptr, hessOut, kc->hessVecValues, kc->userParams);
  if (ok) {
    // Only a full Hessian may stand in for later requests: values without the objective part
    // (the feasibility phase) would lose it once the objective is back.
    kc->hostHessianHeld = request == EVALH ? 1 : 0;
    if (kc->workingHessopt == 7 && kc->gnHessian.gnMatrixFree == 0) kc->gnHessiansFormed += 1;
    for (int64_t k = 0; k < kc->nnzH && kc->hessValues != nullptr; ++k) {
      if (isfinite(kc->hessValues[k])) continue;
      kc->hessValues[k] = 0.0;
      if (kc->outlev > 3) reportUndefinedHessianEntry(kc, k);
    }
  }
  mapEvalResultsToInternal(kc, kc->presolveRecord);
  return ok != 0;
}

}  // namespace

int evalBarrierHessian(QBX_context *kc, int request, const double *x, const double *lambda, double *hessValues,
                       double *slackDiag) {
  (void)hessValues;  // hessInternal is reached through the internal problem
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  const int n = ip.nInternal;
  const int h = kc->workingHessopt;

  kc->solveState = request;
  // The point goes into xInternal: through the mapping to the host when the host's Hessian is
  // evaluated (nothing before it reads xInternal), by a copy of its own otherwise.
  mapBarrierMultipliers(kc, lambda);

  const bool hostHessian = (h == 1 || h == 7) && !isLinearProgram(kc);
  const bool constant = hostHessian && kc->isQpSubproblem == 0 && kc->hostHessianHeld != 0 &&
                        ((ip.isQP != 0 && kc->numHEvals > 0) || (ip.isLinearLsq != 0 && kc->gnHessiansFormed > 0));
  if (!hostHessian || constant)
    for (int i = 0; i < n; ++i) ip.xInternal[i] = x[i];
  if (hostHessian) {
    if (constant) {
      rebuildConstantHessian(kc);
    } else if (!evaluateHostHessian(kc, request, x)) {
      return 1;
    }
  }

  if (h == 2 || h == 3 || h == 6) {
    QN_state &qn = kc->qnState;
    double *w = b.primalWork;
    const int np = b.nPrimal;
    updateQuasiNewton(kc, n, b.qnStepS, w, w + np, w + 2 * np, h, &qn, ip.hessInternal, &b.iterationCount,
                      kc->lmsize, &qn.theta, &qn.pairCount);
  }

  // Objective weight of the penalty formulation: weight * Hess f + sum lambda Hess c.
  if (b.penaltyActive != 0 && (h == 1 || h == 7) && !isLinearProgram(kc) && b.objectiveWeight != 1.0 &&
      !constraintPartOnly(kc) && ip.hessInternal != nullptr)
    for (int64_t k = 0; k < ip.nnzHInternal; ++k) ip.hessInternal[k] *= b.objectiveWeight;

  // Primal-dual barrier diagonal of each slack in the scaled slack space.
  const int V = b.nBarVars, E = b.nEqRows, I = b.nIneqRows, K = kc->soConeData.nConeEntries;
  const int B = b.nSlacks - I;
  // The inequality slacks and then the bound slacks, each block as one run.
  double *diagInv = b.slackHessDiagInv;
  auto slackRun = [&](int k0, int count, const double *xs, const double *ls) {
    // Entry by entry: a vector loop gives the same bits.
#pragma omp simd
    for (int t = 0; t < count; ++t) {
      const double s = xs[t], l = ls[t];
      const double prod = l * s;
      slackDiag[k0 + t] = prod > 0.0 ? prod : BAR_SLACK_DIAG_MIN;
      if (diagInv != nullptr) diagInv[k0 + t] = l > 0.0 ? s / l : s * BAR_SLACK_DIAG_INV_MAX;
    }
  };
  slackRun(0, I, x + V, lambda + E);
  slackRun(I, B, x + V + I + K, lambda + b.nDual - B);
  return 0;
}
