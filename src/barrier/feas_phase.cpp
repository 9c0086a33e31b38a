// Feasibility and optimality phases: switch tests, phase changes, restart start points and the
// proximal term.
#include "barrier/feas_phase.h"

#include <math.h>
#include <string.h>

#include "barrier/barrier_iterate.h"
#include "barrier/relaxed_cons.h"
#include "context/context.h"
#include "context/memory.h"
#include "linalg/optimality_measures.h"

namespace {

// Entries of a saved point's layout (proxRefLayout, leavePointLayout).
enum { kBarVars, kIneqRows, kConeEntries, kVarBounds, kBoundRows, kPrimal, kConeQuad };

double norm2(const double *v, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += v[i] * v[i];
  return sqrt(s);
}

// Elastic and relaxed-equality columns of the barrier problem: [first, last).
void extraColumns(const QBX_context *kc, int32_t *first, int32_t *last) {
  const BAR_iterate &b = kc->barIterate;
  *first = kc->internalProblem.nInternal;
  *last = b.firstRelaxEqVar + b.nRelaxEq;
}

// The saved point's array grows with nPrimal; its contents are overwritten by the caller.
void ensureLength(QBX_context *kc, double **slot, int64_t *len, int64_t want) {
  if (*slot != nullptr && *len >= want) return;
  freeDoubleArray(slot);
  *len = 0;
  allocDoubleArray(kc, slot, (uint64_t)(want > 0 ? want : 1));
  *len = want > 0 ? want : 1;
}

void saveLayout(const QBX_context *kc, int32_t *layout) {
  const BAR_iterate &b = kc->barIterate;
  layout[kBarVars] = b.nBarVars;
  layout[kIneqRows] = b.nIneqRows;
  layout[kConeEntries] = kc->soConeData.nConeEntries;
  layout[kVarBounds] = b.nVarBounds;
  layout[kBoundRows] = b.nBoundRows;
  layout[kPrimal] = b.nPrimal;
  layout[kConeQuad] = kc->soConeData.nConeQuad;
}

int32_t boundSlackStart(const int32_t *layout) {
  return layout[kBarVars] + layout[kIneqRows] + layout[kConeEntries];
}

int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

// Complementarity sum predicted after the step d: current sum + sum over pairs of
// d_i x_j + d_j x_i.
double predictedCompSum(const QBX_context *kc, const double *x, const double *d, double current) {
  const QBX_internalProblem &ip = kc->internalProblem;
  double s = current;
  for (int32_t k = 0; k < ip.internalCompCount; ++k) {
    const int32_t i = ip.internalComps1[k], j = ip.internalComps2[k];
    s += d[i] * x[j] + d[j] * x[i];
  }
  return s;
}

bool mpecSwitching(const QBX_context *kc) {
  return kc->internalProblem.isMPEC != 0 && kc->internalProblem.internalCompCount > 0;
}

// Entry test proper (steps after the infeasibility history); 1 when the switch is due.
int entryDecision(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const bool accepted = b.stepOutcome == 1;
  if (b.iterationCount <= 3) return 0;

  double pred;
  if (b.directStepAccepted != 0) {
    if (kc->workingSwitchrule == 2) {
      if (accepted) b.switchCount = 0;
      return 0;
    }
    // ||r + J d|| of the Direct step at the current point
    double *y = nullptr;
    allocDoubleArray(kc, &y, (uint64_t)(b.nDual > 0 ? b.nDual : 1));
    for (int32_t r = 0; r < b.nDual; ++r) y[r] = b.barResid[r];
    for (int64_t k = 0; k < b.nnzBarJac; ++k) y[b.jacRow[k]] += b.jacValues[k] * b.stepD[b.jacCol[k]];
    b.predResidNorm = norm2(y, b.nDual);
    freeDoubleArray(&y);
  }
  pred = b.predResidNorm;
  // ||r|| at the current point and at the trial point (the norms the merit test compares)
  double cur = b.nDual > 0 ? norm2(b.barResid, b.nDual) : 0.0;
  double trial = b.nDual > 0 ? norm2(b.barResidTrial, b.nDual) : 0.0;
  if (mpecSwitching(kc)) {
    const double predSum = predictedCompSum(kc, b.barX, b.stepD, b.compSum);
    cur = hypot(cur, b.compSum);
    trial = hypot(trial, b.compSumTrial);
    pred = hypot(pred, predSum);
  }

  if (b.phaseSwitching == 0 || kc->internalProblem.mInternal == 0 || b.nPenaltyVars > 0) {
    b.switchCount = 0;
    return 0;
  }
  const bool nearlyFeasible = (b.pointFeasible != 0 || b.feasError <= 1e-8) && b.feasError <= 1e-4;
  if (nearlyFeasible || pred < 0.9 * cur || trial <= 1e-8) {
    b.switchCount = 0;
    return 0;
  }
  const bool counted = trial > 0.99 * cur || (!accepted && b.aRed < 0.0);
  if (!counted) {
    b.switchCount = 0;
    return 0;
  }
  if (b.itersInPhase2 < 3) return 0;
  b.switchCount += 1;
  return b.switchCount >= b.switchLevel ? 1 : 0;
}

}  // namespace

int phaseFeasibleSetting(const QBX_context *kc) {
  return kc->barIterate.phaseOptionsSaved != 0 ? kc->barIterate.workingFeasible : kc->bar_feasible;
}

int phaseRelaxconsSetting(const QBX_context *kc) {
  return kc->barIterate.phaseOptionsSaved != 0 ? kc->barIterate.workingRelaxcons : kc->bar_relaxcons;
}

int enterFeasPhaseTest(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  if (b.barrierPhase == 3 || b.feasPhaseCount >= 10) return 0;
  if (b.stepOutcome == 1) {
    // internal-problem infeasibility at the new point (the trial point, whose constraint
    // values were evaluated last)
    const double e = computeInfeasMax(kc, ip.nInternal, ip.mInternal, b.barXTrial, ip.xLoBndsInternal,
                                      ip.xUpBndsInternal, ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                                      nullptr, nullptr);
    b.infeasHistory[2] = b.infeasHistory[1];
    b.infeasHistory[1] = b.infeasHistory[0];
    b.infeasHistory[0] = e;
  }
  int result = entryDecision(kc);
  // A node subproblem that stays infeasible for 100 iterations tries the feasibility problem.
  if (b.nPenaltyVars == 0 && b.pointFeasible == 0 && kc->isNodeSubproblem != 0 && kc->isRelaxModel == 0 &&
      b.feasPhaseCount == 0 && b.iterationCount >= 100)
    result = 1;
  return result;
}

void computeOrigResidual(QBX_context *kc, const double *barResid, const double *barX, double *origResid) {
  BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const int32_t head = b.nGenRows + b.nFixedRows + b.nVarBounds;
  const int32_t tail = kc->soConeData.nConeQuad;
  // The caller may pass the kept array itself, which growing it below frees: remember that
  // before, and copy out only to an array of the caller's own.
  double *out = origResid == b.origResid ? nullptr : origResid;
  ensureLength(kc, &b.origResid, &b.origResidLen, head + tail);
  origResid = b.origResid;
  for (int32_t r = 0; r < head; ++r) origResid[r] = barResid[r];
  for (int32_t t = 0; t < tail; ++t) origResid[head + t] = barResid[b.nDual - tail + t];
  b.nOrigResid = head + tail;
  // Undo the elastic terms the residual carries: lower rows hold c + e - lo - s, upper rows
  // up - (c - e) - s, equality rows c - e1 + e2 - lo.
  int32_t k = ip.nInternal;
  const int32_t nPen = b.nPenaltyIneq + b.nPenaltyEq, end = ip.nInternal + b.nPenaltyVars;
  for (int32_t t = 0; t < nPen && k < end; ++t) {
    const int32_t j = b.penaltyConList[t], row = b.conToBarRow[j];
    switch (ip.conBoundKindInternal[j]) {
      case 1: case 3: case 2: case 6:
        origResid[row] -= barX[k];
        k += 1;
        break;
      case 4:
        origResid[row] += barX[k] - barX[k + 1];
        k += 2;
        break;
      default:
        break;
    }
  }
  b.origResidNorm = norm2(origResid, b.nOrigResid);
  if (out != nullptr) memcpy(out, origResid, sizeof(double) * (size_t)b.nOrigResid);
  if (mpecSwitching(kc)) b.origCompSum = b.compSum;
}

void predictOrigResidual(QBX_context *kc, const double *stepD, double *predNorm) {
  BAR_iterate &b = kc->barIterate;
  const int32_t head = b.nGenRows + b.nFixedRows + b.nVarBounds;
  const int32_t tail = kc->soConeData.nConeQuad;
  int32_t c0, c1;
  extraColumns(kc, &c0, &c1);
  double *y = nullptr;
  allocDoubleArray(kc, &y, (uint64_t)(b.nOrigResid > 0 ? b.nOrigResid : 1));
  for (int32_t r = 0; r < b.nOrigResid && b.origResid != nullptr; ++r) y[r] = b.origResid[r];
  for (int64_t k = 0; k < b.nnzBarJac; ++k) {
    const int32_t col = b.jacCol[k];
    if (col >= c0 && col < c1) continue;
    int32_t row = b.jacRow[k];
    if (row >= head) {
      row -= b.nDual - tail - head;  // reformulation-bound rows follow the variable-bound rows
      if (row < head) continue;      // elastic and relaxed-equality bound rows
    }
    y[row] += b.jacValues[k] * stepD[col];
  }
  double v = norm2(y, b.nOrigResid);
  freeDoubleArray(&y);
  if (mpecSwitching(kc)) v = hypot(v, predictedCompSum(kc, b.barX, stepD, b.origCompSum));
  *predNorm = v;
}

int leaveFeasPhaseTest(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  if (b.barrierPhase != 3) return 0;
  double a = b.origResidNorm, bn = b.predOrigResidNorm;
  if (mpecSwitching(kc)) {
    a = hypot(a, b.origCompSum);
    bn = hypot(bn, b.origCompSum);
  }
  int result = (bn <= 0.1 * a && b.feasError <= 0.1 * b.feasErrorAtPhaseStart) ? 1 : 0;
  if (b.pointFeasible != 0 || a <= 1e-8 || b.feasError <= 1e-8 || b.feasError <= 0.1 * b.bestFeasError) result = 1;
  if (result == 0 && b.itersInPhase3 > 1) {
    if (a >= 0.999999 * b.origResidPrevNorm && b.feasError >= 0.999999 * b.prevFeasError)
      b.leaveStallCount += 1;
    else
      b.leaveStallCount = 0;
    // The barrier terms dominate a stalled run: let mu go down.
    if (b.leaveStallCount >= 5 && b.barrierMu > fmax(1e-12, b.barrierMuMin) &&
        fabs(b.barrierObjValue - b.penalizedObjective) > fabs(b.penalizedObjective)) {
      b.muDecreaseReady = 1;
      b.muUpdateRequest = 1;
    }
  }
  b.origResidPrevNorm = a;
  return result;
}

void enterFeasPhase(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const int32_t n = kc->internalProblem.nInternal;
  const int sw = kc->bar_switchobj;

  // The saved points take the whole primal vector, which grows with the elastic variables.
  ensureLength(kc, &b.proxRef, &b.proxRefLen, b.nPrimal > n ? b.nPrimal : n);
  ensureLength(kc, &b.leavePoint, &b.leavePointLen, b.nPrimal);
  if (sw != 0) {
    ensureLength(kc, &b.proxWork, &b.proxWorkLen, n);
    memset(b.proxWork, 0, sizeof(double) * (size_t)b.proxWorkLen);
    if (sw == 2) ensureLength(kc, &b.proxDiag, &b.proxDiagLen, n);
  }
  memset(b.proxRef, 0, sizeof(double) * (size_t)b.proxRefLen);
  for (int32_t i = 0; i < b.nPrimal; ++i) b.proxRef[i] = b.barX[i];
  saveLayout(kc, b.proxRefLayout);

  // Save the working values the phase replaces; the host's options stay as they are.
  if (b.phaseOptionsSaved == 0) {
    b.savedFeasible = kc->bar_feasible;
    b.savedRelaxcons = kc->bar_relaxcons;
  } else {
    b.savedFeasible = b.workingFeasible;
    b.savedRelaxcons = b.workingRelaxcons;
  }
  b.savedLinsys = kc->workingLinsys;
  b.savedPenaltycons = kc->workingPenaltycons;
  b.savedHonorbnds = kc->workingHonorbnds;
  b.savedMurule = kc->workingMurule;
  b.savedPhasePenalty = b.meritPenalty;
  b.savedPhasePenaltyLow = b.meritPenaltyLow;
  b.feasPhaseEntryMu = b.barrierMu;
  b.feasErrorAtPhaseStart = b.feasError;
  b.phaseOptionsSaved = 1;
  b.workingFeasible = 2;     // get feasible
  b.workingRelaxcons = 0;
  kc->workingPenaltycons = 2;  // all constraints

  b.stepOutcome = 2;
  b.isRestart = 1;
  b.barrierPhase = 4;
  b.leaveStallCount = 0;
  b.feasPhaseActive = 1;
  b.forcePenaltyUpdate = 1;
  kc->solveState = 5;

  if (sw != 0) {
    b.proxWeight = b.proxTermOn != 0 ? fmin(sqrt(b.barrierMu), 0.01) / (n > 0 ? n : 1) : 0.0;
    if (sw == 2) {
      for (int32_t i = 0; i < n; ++i) b.proxDiag[i] = 1.0 / fmax(1.0, b.proxRef[i] * b.proxRef[i]);
    } else if (sw == 1) {
      double mx = 0.0;
      for (int32_t i = 0; i < n; ++i) mx = fmax(mx, fabs(b.proxRef[i]));
      b.proxScale = 1.0 / fmax(1.0, mx);
    }
  }
}

void leaveFeasPhase(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  ensureLength(kc, &b.leavePoint, &b.leavePointLen, b.nPrimal);
  for (int32_t i = 0; i < b.nPrimal; ++i) b.leavePoint[i] = b.barX[i];
  saveLayout(kc, b.leavePointLayout);
  // the restarted run starts from the current barrier parameter
  b.restartMuKind5 = b.barrierMu;
  b.restartKind = 5;
  b.relaxEqAtLeave = b.nRelaxEq;
  b.isRestart = 1;
  b.barrierPhase = 5;
  kc->workingPenaltycons = b.savedPenaltycons;
  kc->workingMurule = b.savedMurule;
  // Back to the host's choices: the working copies end with the phase.
  b.workingFeasible = b.savedFeasible;
  b.workingRelaxcons = b.savedRelaxcons;
  b.phaseOptionsSaved = 0;
  b.objectiveWeight = 1.0;
  b.penaltyParam = 1.0;
  b.feasPhaseActive = 0;
  b.switchCount = 0;
}

void advanceBarrierPhase(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  b.isRestart = 0;
  b.leavePhaseRequest = 0;
  if (b.barrierPhase == 4) {
    b.barrierPhase = 3;
    b.feasPhaseCount += 1;
  } else if (b.barrierPhase == 1 || b.barrierPhase == 5) {
    b.barrierPhase = 2;
    b.switchCount = 0;
  }
  b.itersInPhase2 = 0;
  b.itersInPhase3 = 0;
  b.leaveStallCount = 0;
}

void initFeasPhasePoint(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const SOCone_data &cd = kc->soConeData;
  double *x = b.barX;

  // A feasibility run that follows another without optimality iterations in between resumes
  // where the previous one stopped (same layout).
  if (b.itersInPhase2 == 0 && b.feasPhaseCount > 0 && b.leavePoint != nullptr &&
      b.leavePointLayout[kPrimal] == b.nPrimal) {
    for (int32_t i = 0; i < b.nPrimal; ++i) x[i] = b.leavePoint[i];
    return;
  }
  if (b.proxRef == nullptr) return;
  const int32_t *ref = b.proxRefLayout;
  const int32_t bndStart = b.nBarVars + b.nIneqRows + cd.nConeEntries;
  const int32_t refBndStart = boundSlackStart(ref);

  // elastic variables and the slacks of the penalised rows from the reference point, against the
  // row bounds this run measures (any relaxation of the rows included)
  double *lo = nullptr, *up = nullptr;
  allocDoubleArray(kc, &lo, (uint64_t)(ip.mInternal > 0 ? ip.mInternal : 1));
  allocDoubleArray(kc, &up, (uint64_t)(ip.mInternal > 0 ? ip.mInternal : 1));
  for (int32_t j = 0; j < ip.mInternal; ++j) {
    const int32_t g = b.conToBarRow[j];
    lo[j] = g < b.nGenRows ? b.genRowLo[g] : ip.cLoBndsInternal[j];
    up[j] = g < b.nGenRows ? b.genRowUp[g] : ip.cUpBndsInternal[j];
  }
  initElasticFromReference(kc, ip.cInternal, lo, up, x, b.feasPhaseEntryMu);
  freeDoubleArray(&lo);
  freeDoubleArray(&up);
  for (int32_t k = 0; k < b.nRelaxEq; ++k) x[b.firstRelaxEqVar + k] = 0.0;
  if (kc->workingPenaltycons == 3) {
    const int32_t cnt = min32(b.nIneqRows, ref[kIneqRows]);
    for (int32_t i = 0; i < cnt; ++i) x[b.nBarVars + i] = b.proxRef[ref[kBarVars] + i];
  }
  const int32_t nvb = min32(b.nVarBounds, ref[kVarBounds]);
  for (int32_t t = 0; t < nvb; ++t) x[bndStart + t] = b.proxRef[refBndStart + t];
  // elastic bound slacks: the distance of e to its bound 0
  for (int32_t k = 0; k < b.nPenaltyVars; ++k) x[bndStart + b.nVarBounds + k] = x[ip.nInternal + k];
  const int32_t relaxBnd = bndStart + b.nVarBounds + b.nPenaltyVars;
  for (int32_t k = 0; k < 2 * b.nRelaxEq; ++k) x[relaxBnd + k] = b.relaxEqHalfWidth;
  const int32_t nq = min32(cd.nConeQuad, ref[kConeQuad]);
  for (int32_t q = 0; q < nq; ++q)
    x[bndStart + b.nBoundRows - nq + q] = b.proxRef[refBndStart + ref[kBoundRows] - nq + q];
}

void initOptPhasePoint(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const SOCone_data &cd = kc->soConeData;
  double *x = b.barX;
  for (int32_t k = 0; k < b.nRelaxEq; ++k) x[b.firstRelaxEqVar + k] = 0.0;
  const int32_t bndStart = b.nBarVars + b.nIneqRows + cd.nConeEntries;
  // An optimality run that keeps elastic variables (the host asked for them) starts them as a
  // fresh run does; their bound slacks follow.
  if (b.nPenaltyVars > 0) {
    initElasticVars(kc, x);
    for (int32_t k = 0; k < b.nPenaltyVars; ++k) x[bndStart + b.nVarBounds + k] = x[ip.nInternal + k];
  }
  const int32_t relaxBnd = bndStart + b.nVarBounds + b.nPenaltyVars;
  for (int32_t k = 0; k < 2 * b.nRelaxEq; ++k) x[relaxBnd + k] = b.relaxEqHalfWidth;
  if (b.leavePoint == nullptr) return;
  const int32_t *lv = b.leavePointLayout;
  const int32_t lvBndStart = boundSlackStart(lv);
  const int32_t ni = min32(b.nIneqRows, lv[kIneqRows]);
  for (int32_t i = 0; i < ni; ++i) x[b.nBarVars + i] = b.leavePoint[lv[kBarVars] + i];
  const int32_t nvb = min32(b.nVarBounds, lv[kVarBounds]);
  for (int32_t t = 0; t < nvb; ++t) x[bndStart + t] = b.leavePoint[lvBndStart + t];
  const int32_t nq = min32(cd.nConeQuad, lv[kConeQuad]);
  for (int32_t q = 0; q < nq; ++q)
    x[bndStart + b.nBoundRows - nq + q] = b.leavePoint[lvBndStart + lv[kBoundRows] - nq + q];
}

void scaleDiagProduct(QBX_context *, int n, double alpha, const double *D, const double *x, double beta,
                      double *y) {
  for (int i = 0; i < n; ++i) y[i] = alpha * D[i] * x[i] + (beta == 0.0 ? 0.0 : beta * y[i]);
}

void addProxTermKKT(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const int h = kc->workingHessopt, sw = kc->bar_switchobj;
  if (!(h == 1 || h == 7) || (sw != 1 && sw != 2)) return;
  BAR_linsys &s = kc->barLinsys.sys[BAR_SYS_KKT];
  if (s.values == nullptr || s.diagPos == nullptr) return;
  if (sw == 2 && b.proxDiag == nullptr) return;
  const int32_t n = kc->internalProblem.nInternal;
  for (int32_t i = 0; i < n; ++i)
    s.values[s.diagPos[i]] += sw == 1 ? b.proxWeight * b.proxScale * b.proxScale : b.proxWeight * b.proxDiag[i];
}

void addProxTermHv(QBX_context *kc, const double *v, double *Hv) {
  BAR_iterate &b = kc->barIterate;
  const int h = kc->workingHessopt, sw = kc->bar_switchobj;
  if (!(h == 1 || h == 5 || h == 7)) return;
  const int32_t n = kc->internalProblem.nInternal;
  if (sw == 1) {
    const double w = b.proxWeight * b.proxScale * b.proxScale;
    for (int32_t i = 0; i < n; ++i) Hv[i] += w * v[i];
  } else if (sw == 2 && b.proxDiag != nullptr) {
    scaleDiagProduct(kc, n, b.proxWeight, b.proxDiag, v, 1.0, Hv);
  }
}

void freePhaseArrays(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  freeDoubleArray(&b.proxRef);
  freeDoubleArray(&b.proxDiag);
  freeDoubleArray(&b.leavePoint);
  freeDoubleArray(&b.proxWork);
  freeDoubleArray(&b.origResid);
  b.proxRefLen = b.proxDiagLen = b.leavePointLen = b.proxWorkLen = b.origResidLen = 0;
}

void resetPhaseSolveState(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  freePhaseArrays(kc);
  b.barrierPhase = 1;
  b.switchCount = b.feasPhaseCount = b.leaveStallCount = 0;
  b.itersInPhase2 = b.itersInPhase3 = b.itersSinceRestart = 0;
  b.feasPhaseActive = b.leavePhaseRequest = b.forcePenaltyUpdate = 0;
  b.phaseOptionsSaved = 0;
  b.restartCount = b.stallCount = b.restartPending = b.isRestart = 0;
  b.elasticSumCount = b.feasPhaseIters = 0;
  for (double &h : b.elasticSumHistory) h = 0.0;
  for (double &h : b.infeasHistory) h = 0.0;
  b.nOrigResid = 0;
  b.origResidNorm = b.origResidPrevNorm = b.predOrigResidNorm = b.predResidNorm = 0.0;
}
