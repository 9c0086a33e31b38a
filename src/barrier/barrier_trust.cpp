// Trust-radius updates and the watchdog's iterate backup.
#include "barrier/barrier_trust.h"

#include <float.h>
#include <math.h>

#include "barrier/barrier_iterate.h"
#include "context/context.h"
#include "problem/internal_problem.h"

namespace {

// Scalars of the step that the Direct step and the step acceptance keep in the iterate; a
// build whose iterate does not hold one yet backs up nothing for it.
template <class T>
auto stepLengthSlot(T &b, int) -> decltype(&b.stepLengthPrimal) {
  return &b.stepLengthPrimal;
}
// Fallback for an iterate without the field. Callers pass the literal 0, which matches int exactly
// and long only by conversion, so this overload wins only when the one above drops out.
template <class T>
double *stepLengthSlot(T &, long) {
  return nullptr;
}
template <class T>
auto prevPerturbationSlot(T &b, int) -> decltype(&b.prevHessianPerturbation) {
  return &b.prevHessianPerturbation;
}
template <class T>
double *prevPerturbationSlot(T &, long) {
  return nullptr;
}

// A missing array on either side is skipped, so save and restore work with whatever arrays exist.
void copyVec(const double *from, double *to, int64_t count) {
  if (from == nullptr || to == nullptr) return;
  for (int64_t i = 0; i < count; ++i) to[i] = from[i];
}

// Positions in watchdogScalars, used by both save and restore. The array needs room for all eight.
enum { kPhi, kConNorm, kStepLength, kMeritPenalty, kTrustRadius, kStepNorm, kPrevPerturbation, kStepKind };

}  // namespace

void enlargeTrustRadius(QBX_context *kc, const double *ratio, double *trustRadius, const int32_t *directStepAccepted,
                        double stepNorm) {
  (void)kc;
  // Only the Direct branch can lower the radius: with delta 3 and stepNorm 1 it gives 2.
  const double delta = *trustRadius;
  double radius;
  if (*directStepAccepted != 0) {
    radius = 2.0 * stepNorm;
    // The negated test also catches a stepNorm that is not a number.
    if (!(radius >= QB_BAR_TRUST_RADIUS_FLOOR)) radius = delta > QB_BAR_TRUST_RADIUS_FLOOR ? delta : QB_BAR_TRUST_RADIUS_FLOOR;
  } else if (*ratio >= 0.9) {
    // With delta 1 and stepNorm 0.5 the radius becomes 3.5. fmax keeps a good ratio from ever
    // shrinking it.
    radius = fmax(delta, 7.0 * stepNorm);
  } else if (*ratio >= 0.3) {
    radius = fmax(delta, 2.0 * stepNorm);
  } else {
    radius = delta;
  }
  *trustRadius = radius < DBL_MAX ? radius : DBL_MAX;
}

void shrinkTrustRadius(QBX_context *kc, double *trustRadius, int32_t stepKind, int32_t rejectCount, double radiusStart,
                       double stepNorm) {
  (void)kc;
  if (stepKind != 1 && stepKind != 3) return;
  // With radiusStart 4 and stepNorm 1, m is 1: the sixth rejection gives 0.5, the seventh 0.25,
  // the eighth 0.125.
  const double m = radiusStart < stepNorm ? radiusStart : stepNorm;
  *trustRadius = rejectCount <= 6 ? 0.5 * m : ldexp(m, -(rejectCount - 5));
}

int saveIterateBackup(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  if (b.watchdogSave == nullptr) return 0;
  if (kc->internalProblem.allConsLinear != 0 || b.directStepAccepted == 0 || b.stepsSinceBackup < 5 ||
      b.backupSaves >= 10 || b.iterationCount <= 0)
    return 0;
  b.backupSaves += 1;
  b.stepsSinceBackup = 0;
  const int64_t nP = b.nPrimal, nD = b.nDual;
  // The slot holds three primal blocks, then two dual ones, 3 * nP + 2 * nD doubles in all.
  // Restore reads the same offsets.
  double *slot = b.watchdogSave;
  copyVec(b.barX, slot, nP);
  copyVec(b.barGrad, slot + nP, nP);
  copyVec(b.hessD, slot + 2 * nP, nP);
  copyVec(b.barLambda, slot + 3 * nP, nD);
  copyVec(b.barResid, slot + 3 * nP + nD, nD);
  copyVec(b.stepD, b.stepDAlt, nP);
  copyVec(b.stepDL, b.stepDLAlt, nD);
  double *s = b.watchdogScalars;
  const double *len = stepLengthSlot(b, 0), *pert = prevPerturbationSlot(b, 0);
  s[kPhi] = b.barrierObjValue;
  s[kConNorm] = b.conNorm;
  s[kStepLength] = len != nullptr ? *len : 0.0;
  s[kMeritPenalty] = b.meritPenalty;
  s[kTrustRadius] = b.trustRadius;
  s[kStepNorm] = b.stepNorm;
  s[kPrevPerturbation] = pert != nullptr ? *pert : 0.0;
  // A double holds every int32_t exactly, so the cast back on restore loses nothing.
  s[kStepKind] = (double)b.stepKind;
  return 1;
}

// Call only after a save has returned 1, with nPrimal and nDual unchanged since, because the
// offsets are rebuilt from them.
void restoreIterateBackup(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  if (b.watchdogSave == nullptr) return;
  const int64_t nP = b.nPrimal, nD = b.nDual;
  const double *slot = b.watchdogSave;
  copyVec(slot, b.barX, nP);
  copyVec(slot + nP, b.barGrad, nP);
  copyVec(slot + 2 * nP, b.hessD, nP);
  copyVec(slot + 3 * nP, b.barLambda, nD);
  copyVec(slot + 3 * nP + nD, b.barResid, nD);
  copyVec(b.stepDAlt, b.stepD, nP);
  copyVec(b.stepDLAlt, b.stepDL, nD);
  const double *s = b.watchdogScalars;
  double *len = stepLengthSlot(b, 0), *pert = prevPerturbationSlot(b, 0);
  b.barrierObjValue = s[kPhi];
  b.conNorm = s[kConNorm];
  if (len != nullptr) *len = s[kStepLength];
  b.meritPenalty = s[kMeritPenalty];
  b.trustRadius = s[kTrustRadius];
  b.stepNorm = s[kStepNorm];
  if (pert != nullptr) *pert = s[kPrevPerturbation];
  b.stepKind = (int32_t)s[kStepKind];
  // A backup is taken only after an accepted Direct step, so the flag goes back to that state.
  // stepScale is not saved and restarts at 1.
  b.directStepAccepted = 1;
  b.stepScale = 1.0;
}
