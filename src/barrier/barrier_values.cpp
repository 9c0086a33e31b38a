// Function values of the barrier problem: phi and the residual r at a primal point, the row
// gaps, bound honouring after an evaluation error and the strict-bound tests.
#include "barrier/barrier_values.h"

#include <math.h>

#include "barrier/barrier_iterate.h"
#include "cones/socone_kernels.h"
#include "cones/socone_setup.h"
#include "context/context.h"
#include "context/jump.h"
#include "context/memory.h"
#include "context/messages.h"
#include "problem/internal_problem.h"
#include "problem/problem_mapping.h"
#include "eval/eval_drivers.h"
#include "model/comp_penalty.h"
#include "xquembra.h"

namespace {

// The constants of the cone maps arrive with the cone set-up; a cone record without them has
// constant-free maps.
template <class T>
auto coneConstants(const T &cd, int) -> decltype(static_cast<const double *>(cd.coneConst)) {
  return cd.coneConst;
}
// Fallback for cone data without the member: the call passes 0, an int, so this long overload is
// taken only when the first is not viable.
template <class T>
const double *coneConstants(const T &, long) {
  return nullptr;
}
template <class T>
auto coneQuadConstants(const T &cd, int) -> decltype(static_cast<const double *>(cd.coneQuadConst)) {
  return cd.coneQuadConst;
}
template <class T>
const double *coneQuadConstants(const T &, long) {
  return nullptr;
}

// The tests are strict, so a bound equal to bndrange in size already counts as infinite.
bool finiteLower(double v, double range) { return v > -range; }
bool finiteUpper(double v, double range) { return v < range; }

// Either mark is enough: the one on the internal variable or the one on the barrier variable. The
// index checks matter because the two arrays cover different ranges.
bool varHonoured(const QBX_context *kc, int32_t j) {
  const BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  if (ip.honorBndsInternal != nullptr && j < ip.nInternal && ip.honorBndsInternal[j] == 1) return true;
  return b.honorBndMark != nullptr && j < b.nBarVars && b.honorBndMark[j] == 1;
}

[[noreturn]] void proximalTermMissing(QBX_context *kc) {
  printMessage(kc, "ERROR: The proximal term of the feasibility phase is not available.\n");
  kc->returnCode = QB_RC_INTERNAL_FAILURE;
  kc->solveState = 5;
  jumpBack(kc, QB_RC_INTERNAL_FAILURE);
}

// The message appears only at debug level 1. The caller leaves the logarithm of this slack out of
// phi and carries on.
void nonPositiveSlack(QBX_context *kc, int64_t index, double s) {
  if (kc->debug == 1) printMessage(kc, "ERROR: non-positive slack: %d, %g <formfc>\n", (int)index, s);
}

// Steps shared by the evaluating and the start-up form: everything after the evaluation.
void formBarrierValues(QBX_context *kc, const double *x, double f, const double *c, double mu, double *penalizedOut,
                       double *phi, double *r, double *gap, int32_t *violationCount) {
  BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const SOCone_data &cd = kc->soConeData;
  const int32_t n = ip.nInternal, m = ip.mInternal, p = b.nPenaltyVars;
  const int32_t V = b.nBarVars, E = b.nEqRows, I = b.nIneqRows, K = cd.nConeEntries, a = cd.nConeQuadAux;
  const int32_t F = b.nFixedRows, B = b.nBoundRows, G = b.nGenRows;
  const double range = kc->bndrange;
  const int32_t *kind = ip.conBoundKindInternal;

  double value = f;
  double *logs = slackLogCache(kc);
  for (int32_t j = 0; j < m; ++j) r[b.conToBarRow[j]] = c[j];

  // cones rewritten as quadratic rows: |ybar|^2 - y0^2
  for (int32_t q = 0; q < cd.nConeQuad; ++q) {
    // For y = (5, 3, 4) this gives -25 + 9 + 16 = 0, a point on the cone's boundary.
    const double *y = x + cd.coneQuadAuxStart[q];
    double v = -y[0] * y[0];
    for (int32_t t = 1; t < cd.coneQuadAuxCount[q]; ++t) v += y[t] * y[t];
    r[cd.coneQuadRow[q]] = v;
  }

  // This comes before the elastic penalty is added, since it may scale f or replace it altogether.
  // The penalty must not be scaled with it.
  value = barrierObjectiveTerm(kc, x, value, nullptr);
  for (int32_t i = n; i < n + p; ++i) value += b.penaltyParam * x[i];
  if (ip.isMPEC != 0) {
    const double s = computeCompSum(kc, x);
    b.compSumTrial = s;
    b.compPenaltyTerm = s * compPenaltyWeight(kc);
    value += b.compPenaltyTerm;
  }
  *penalizedOut = value;

  // elastic variables of the penalised constraints, in list order
  const int32_t nPenCons = b.nPenaltyIneq + b.nPenaltyEq;
  // k walks through the elastic variables in step with the list. Kinds 1, 4, 2 use x[n], then the
  // pair x[n + 1] and x[n + 2], then x[n + 3]; a changed list order would pair rows with the wrong
  // variables.
  int32_t k = n;
  for (int32_t t = 0; t < nPenCons && k < n + p; ++t) {
    const int32_t j = b.penaltyConList[t], i = b.conToBarRow[j];
    switch (kind[j]) {
      case 1: case 3: r[i] += x[k]; k += 1; break;
      case 2: case 6: r[i] -= x[k]; k += 1; break;
      case 4: r[i] = r[i] - x[k] + x[k + 1]; k += 2; break;
      default: break;
    }
  }
  // The relaxation variables of the equality rows follow directly after the elastic ones, one per
  // row.
  if (b.nRelaxEq > 0)
    for (int32_t i = 0; i < E; ++i) r[i] -= x[n + p + i];
  for (int32_t i = 0; i < E; ++i) r[i] -= b.genRowLo[i];

  int32_t count = 0;
  for (int32_t i = E; i < E + I; ++i) {
    const int64_t j = (int64_t)V + i - E;
    const double s = x[j], cv = r[i];
    // A row is measured from one side, the lower one if finite. With value 5 and lower bound 2 the
    // gap is 3 and r is 3 - s; with upper bound 8 the gap is -3 and r is again 3 - s. The gap
    // keeps the sign of value minus bound, while r is turned so that a positive slack means
    // inside.
    if (finiteLower(b.genRowLo[i], range)) {
      if (b.genRowLo[i] >= cv) ++count;
      gap[i] = cv - b.genRowLo[i];
      r[i] = gap[i] - s;
    } else if (finiteUpper(b.genRowUp[i], range)) {
      if (cv >= b.genRowUp[i]) ++count;
      gap[i] = cv - b.genRowUp[i];
      r[i] = -gap[i] - s;
    }
    if (s > 0.0)
      value -= mu * slackLog(logs, j - V, s);
    else
      nonPositiveSlack(kc, j, s);
  }

  if (cd.nCones > 0) {
    // For cones the gap holds the mapped cone vector itself, constants included, and the residual
    // is that vector minus the cone slacks. These rows do not enter the violation count.
    double *w = gap + E + I;
    evalSOConeValues(kc, x, w);
    const double *cc = coneConstants(cd, 0);
    if (cc != nullptr)
      for (int32_t t = 0; t < K; ++t) w[t] += cc[t];
    for (int32_t t = 0; t < K; ++t) r[E + I + t] = w[t] - x[(int64_t)V + I + t];
    double *det = nullptr;
    allocDoubleArray(kc, &det, (uint64_t)cd.nCones);
    SOConeDet(kc, x + V + I, det);
    // The logarithm is taken of the determinant of the slack block, not of the mapped vector, so
    // the slacks must lie strictly inside their cones.
    for (int32_t q = 0; q < cd.nCones; ++q) value -= 0.5 * mu * log(det[q]);
    freeDoubleArray(&det);
  }
  if (cd.nConeQuad > 0) {
    // These rows begin at E + I, the same place as the native cone rows, so the layout has room
    // for one of the two forms. The map adds into w, hence the clearing first.
    double *w = gap + E + I;
    for (int32_t t = 0; t < a; ++t) w[t] = 0.0;
    for (int64_t t = 0; t < cd.coneQuadNnz; ++t) w[cd.coneQuadMapAux[t]] += cd.coneQuadMapCoef[t] * x[cd.coneQuadMapVar[t]];
    const double *qc = coneQuadConstants(cd, 0);
    if (qc != nullptr)
      for (int32_t t = 0; t < a; ++t) w[t] += qc[t];
    // The auxiliary variables of the rewritten cones are the last a of the V barrier variables.
    for (int32_t t = 0; t < a; ++t) r[E + I + t] = w[t] - x[V - a + t];
  }

  // Fixed variables have neither slack nor gap; their residual is just the distance from the fixed
  // value.
  for (int32_t i = 0; i < F; ++i) r[G + i] = x[b.fixedVarIdx[i]] - b.fixedVarValue[i];

  const int64_t slack0 = (int64_t)V + I + K;
  for (int32_t i = 0; i < B; ++i) {
    const double v = x[b.boundVarIdx[i]], bv = b.boundValue[i], s = x[slack0 + i];
    const int32_t row = G + F + i;
    // As in the inequality rows, the gap is value minus bound on both sides and only r changes
    // sign for an upper bound.
    gap[row] = v - bv;
    if (b.boundIsLower[i] != 0) {
      if (bv >= v) ++count;
      r[row] = (v - bv) - s;
    } else {
      if (v >= bv) ++count;
      r[row] = (bv - v) - s;
    }
    if (s > 0.0)
      value -= mu * slackLog(logs, slack0 - V + i, s);
    else
      nonPositiveSlack(kc, slack0 + i, s);
  }
  *violationCount = count;
  *phi = value;
}

}  // namespace

double *slackLogCache(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  // Two doubles for each slack position. A change in the number of slacks drops the old pairs,
  // whose positions would no longer fit.
  const int64_t want = 2 * ((int64_t)b.nPrimal - b.nBarVars);
  if (want < 1) return nullptr;
  if (b.slackLogPairs == nullptr || b.slackLogPairsLen != want) {
    freeDoubleArray(&b.slackLogPairs);
    allocDoubleArray(kc, &b.slackLogPairs, (uint64_t)want);
    b.slackLogPairsLen = want;
  }
  return b.slackLogPairs;
}

void freeSlackLogCache(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  freeDoubleArray(&b.slackLogPairs);
  b.slackLogPairsLen = 0;
}

double barrierObjectiveTerm(QBX_context *kc, const double *x, double f, double *grad) {
  const BAR_iterate &b = kc->barIterate;
  const int32_t n = kc->internalProblem.nInternal;
  // Without the elastic formulation both f and the gradient pass through unchanged.
  if (b.penaltyActive == 0) return f;
  if (b.feasPhaseActive == 0) {
    if (grad != nullptr)
      for (int32_t i = 0; i < n; ++i) grad[i] *= b.objectiveWeight;
    return b.objectiveWeight * f;
  }
  const int sw = kc->bar_switchobj;
  // In the feasibility phase the objective counts only in phase 3 with switch 1 or 2. Otherwise
  // the value and the gradient are zero.
  if (b.barrierPhase != 3 || sw == 0 || (sw != 1 && sw != 2)) {
    if (grad != nullptr)
      for (int32_t i = 0; i < n; ++i) grad[i] = 0.0;
    return 0.0;
  }
  // Does not come back when a needed array is absent, so the loop below may read both.
  if (b.proxRef == nullptr || (sw == 2 && b.proxDiag == nullptr)) proximalTermMissing(kc);
  double sum = 0.0;
  // With switch 1, weight 2 and scale 3, w is 18; a single z of 0.5 gives the value 0.5 * 18 *
  // 0.25 = 2.25 and the gradient 9. Switch 2 weighs each entry by proxDiag instead. The incoming
  // gradient is overwritten, not added to.
  const double w = sw == 1 ? b.proxWeight * b.proxScale * b.proxScale : b.proxWeight;
  for (int32_t i = 0; i < n; ++i) {
    const double z = x[i] - b.proxRef[i];
    const double dz = sw == 1 ? z : b.proxDiag[i] * z;
    sum += z * dz;
    if (grad != nullptr) grad[i] = w * dz;
  }
  return 0.5 * w * sum;
}

int formfc(QBX_context *kc, const double *x, double *phi, double *r) {
  BAR_iterate &b = kc->barIterate;
  QBX_internalProblem &ip = kc->internalProblem;
  const int32_t n = ip.nInternal;
  const bool lsq = lsqMode(kc);
  // In least-squares mode the evaluation fills the residual arrays in place of the constraint
  // arrays.
  double *c = lsq ? kc->gnHessian.rsdValues : kc->conValues;
  double *jac = lsq ? kc->gnHessian.rsdJacValues : kc->jacValues;

  // Set before the call, because evalOk is read afterwards to tell whether an evaluation error
  // occurred.
  kc->eval.evalOk = 1;
  kc->solveState = 1;
  // The order is fixed: the callback reads kc->x, which this mapping fills, and the values used
  // below are the internal ones that mapEvalResultsToInternal writes.
  mapIterateToUser(kc, kc->presolveRecord, x);  // the point goes into xInternal there
  const int rc = callbackForFC(kc, 1, kc->x, nullptr, &kc->objValue, c, kc->objGradValues, jac, nullptr, nullptr,
                               kc->userParams);
  mapEvalResultsToInternal(kc, kc->presolveRecord);
  if (rc != 0 && rc != QB_RC_EVALUATION_FAILURE && rc != -402 && rc != -412) return 1;

  // After an evaluation error keep the variables that are well inside their bounds there:
  // the steps from now on honour those bounds.
  if (kc->eval.evalOk == 0 && b.nVarBounds > 0) {
    for (int32_t j = 0; j < n; ++j) {
      if (ip.varBoundKindInternal[j] == 4) continue;
      // The test reads barX, the current iterate, not the trial x. With bounds [0, 1] a value of
      // 0.5 is marked and 0.00005 is not. The marks are only set here, so they outlast this
      // evaluation.
      if (b.barVarUp[j] - b.barX[j] > 1e-4 && b.barX[j] - b.barVarLo[j] > 1e-4) {
        if (ip.honorBndsInternal != nullptr) ip.honorBndsInternal[j] = 1;
        if (b.honorBndMark != nullptr) b.honorBndMark[j] = 1;
        kc->workingHonorbnds = 1;
      }
    }
  }
  // Entering the mode asks for a distance of bar_feasmodetol from the constraint bounds. Once
  // active the tolerance is 0, so staying in it asks only for strict feasibility.
  if (b.feasModeRequested != 0)
    checkFeasibleMode(kc, x, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cInternal, ip.cLoBndsInternal,
                      ip.cUpBndsInternal, 0.0, b.feasModeActive != 0 ? 0.0 : kc->bar_feasmodetol,
                      kc->workingHonorbnds, b.feasModeActive, &b.feasModeReady, &b.feasModeBoundsOk);

  formBarrierValues(kc, x, ip.objInternal, ip.cInternal, b.barrierMu, &b.trialPenalizedObjective, phi, r, b.rowGap,
                    &b.boundViolationCount);
  return 0;
}

// Evaluates nothing and leaves the iterate's own row gaps alone unless the caller passes them as
// gap.
void formfcAtStart(QBX_context *kc, const double *x, const double *c, double *penalizedOut, double *phi, double *r,
                   double mu, double f, double *gap, int32_t *violationCount) {
  formBarrierValues(kc, x, f, c, mu, penalizedOut, phi, r, gap, violationCount);
}

void checkStrictBounds(QBX_context *kc, int32_t nVars, int32_t nEnd, const double *x, const double *lo,
                       const double *up, double margin, const int32_t *bndKind, int32_t *ok1, int32_t *ok2) {
  BAR_iterate &b = kc->barIterate;
  *ok1 = *ok2 = 1;
  // Set afresh on every call, so it describes only the latest point tested.
  b.honoredBoundsOk = 1;
  const bool stayFeasible = b.feasModeRequested != 0 && b.feasModeActive != 0;
  for (int32_t j = 0; j < nVars; ++j) {
    if (bndKind[j] == 4) continue;
    // Equality fails too: with margin 0 a variable lying exactly on its bound is not strictly
    // inside.
    if (margin >= x[j] - lo[j] || margin >= up[j] - x[j]) {
      *ok1 = *ok2 = 0;
      if (stayFeasible || varHonoured(kc, j)) b.honoredBoundsOk = 0;
    }
  }
  // These entries have no bound arrays of their own; zero is their lower bound whatever the
  // margin.
  for (int32_t j = nVars; j < nEnd; ++j)
    if (x[j] <= 0.0) {
      *ok1 = *ok2 = 0;
      b.honoredBoundsOk = 0;
    }
}

void checkFeasibleMode(QBX_context *kc, const double *x, const double *lo, const double *up, const double *c,
                       const double *cLo, const double *cUp, double margin, double tol, int32_t honorMode,
                       int32_t modeActive, int32_t *ok, int32_t *boundsOk) {
  (void)honorMode;
  const BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  *ok = *boundsOk = 1;
  // In active mode the bound tests are skipped and boundsOk stays 1.
  if (modeActive == 0) {
    checkStrictBounds(kc, ip.nInternal, b.firstRelaxEqVar, x, lo, up, margin, ip.varBoundKindInternal, ok,
                      boundsOk);
  }
  // Only kinds 1, 2 and 3 are tested, as other rows have no inequality side to stay inside. The
  // first failure ends the search and clears ok but not boundsOk.
  for (int32_t j = 0; j < ip.mInternal; ++j) {
    const int32_t kind = ip.conBoundKindInternal[j];
    if ((kind == 1 || kind == 3) && tol >= c[j] - cLo[j]) {
      *ok = 0;
      return;
    }
    if ((kind == 2 || kind == 3) && tol >= cUp[j] - c[j]) {
      *ok = 0;
      return;
    }
  }
}
