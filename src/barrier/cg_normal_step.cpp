// Normal step of the barrier CG step: dogleg with the slack bound, its masked and
// complementarity-row forms, the plain dogleg and the cut of a plain step to the slack bound.
#include "barrier/cg_normal_step.h"

#include <math.h>
#include <string.h>

#include "barrier/linsys/aug_system.h"
#include "context/context.h"
#include "context/sort_utils.h"
#include "linalg/dense_qr.h"
#include "linalg/sparse.h"

namespace {

// The normal step may use only this share of the trust radius, 8 of a radius of 10, which leaves
// length for the rest of the CG step.
constexpr double kTrustFraction = 0.8;

double dot(int64_t n, const double *x, const double *y) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

void zero(int64_t n, double *x) {
  if (n > 0) memset(x, 0, sizeof(double) * static_cast<size_t>(n));
}

// The self-copy is skipped because memcpy must not be given overlapping ranges.
void copy(int64_t n, const double *x, double *y) {
  if (n > 0 && x != y) memcpy(y, x, sizeof(double) * static_cast<size_t>(n));
}

// The linear algebra of the normal step over the barrier's Jacobian and its AUG (or QR) factor.
struct Ops {
  // Holds references and borrowed work arrays only and owns nothing. The qr flag chooses between
  // the QR factor and the AUG system, and the factor in use must belong to the current Jacobian.
  QBX_context *kc;
  BAR_iterate &b;
  int64_t nP, nD;
  bool qr;
  double *kkt[4];
  double *primalZero;  // a primal vector free for use as a zero right-hand side
  double *dualOut, *dualZero;

  // y = J x
  void jac(const double *x, double *y) {
    multiplyCooAv(kc, 0, static_cast<int>(nP), static_cast<int>(nD), b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, x,
                  y);
  }
  // y = Jᵀ x
  void jacT(const double *x, double *y) {
    multiplyCooATv(kc, 0, static_cast<int>(nP), static_cast<int>(nD), b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol,
                   x, y);
  }
  // x = the least-norm solution of J x = rhs.
  void minNorm(const double *rhs, double *x) {
    // The QR solve takes its work space from qrPivotWork beyond the first max(nP, nD) entries.
    if (qr) {
      const int mx = static_cast<int>(nP > nD ? nP : nD);
      solveMinNormQR(kc, static_cast<int>(nP), static_cast<int>(nD), b.qrRank, b.qrMatrixA, b.qrMatrixQ,
                     static_cast<int>(nP), b.qrPivotWork + mx, rhs, x);
      return;
    }
    // With a zero primal right-hand side the primal part of the AUG solution is the least-norm
    // one. This overwrites primalZero and dualOut.
    zero(nP, primalZero);
    solveaug(kc, x, dualOut, primalZero, rhs, kkt[0], kkt[1], kkt[2], kkt[3], 0);
  }
  // out = projection of h onto the null space of J.
  void project(const double *h, double *out) {
    if (qr) {
      projectNullSpaceQR(kc, static_cast<int>(nP), b.qrRank, b.qrMatrixQ, static_cast<int>(nP), h, out);
      return;
    }
    // The same AUG matrix with the sides exchanged: h on the primal side and zero on the dual
    // side, so no new factorization is needed.
    zero(nD, dualZero);
    solveaug(kc, out, dualOut, h, dualZero, kkt[0], kkt[1], kkt[2], kkt[3], 0);
  }
  // ‖c + J v‖² with p = c + J v.
  double residSq(const double *c, const double *v, double *p) {
    // p is left holding c + J v for the caller.
    jac(v, p);
    for (int64_t i = 0; i < nD; ++i) p[i] += c[i];
    return dot(nD, p, p);
  }
};

// Largest factor in [0, 1] keeping every slack-part entry of s·x at or above bound (< 0).
double slackFactor(const BAR_iterate &b, const double *x, double bound) {
  // With bound -0.4 and an entry of -0.8 the factor is 0.5. Entries at or above the bound do not
  // limit it, and since the bound is negative every quotient taken lies between 0 and 1.
  double f = 1.0;
  for (int64_t i = static_cast<int64_t>(b.nPrimal) - b.nSlacks; i < b.nPrimal; ++i)
    if (x[i] < bound) f = fmin(f, bound / x[i]);
  return fmax(0.0, f);
}

// Parameter of the point vC + t(vN − vC) on the sphere of radius² deltaSq.
double doglegParameter(double deltaSq, double vcSq, double vnSq, double bN) {
  // dd is the squared distance between the two points. For vC = (1, 0), vN = (3, 0) and deltaSq =
  // 4: dd = 4, e = 2 and t = (sqrt(3 * 4 + 4) - 2) / 4 = 0.5, the point (2, 0) on the sphere.
  const double dd = vcSq + vnSq - 2.0 * bN;
  // A Newton point inside the sphere gives 1. A Cauchy point on or outside it, or two equal
  // points, gives 0, which also keeps the division and the root valid.
  if (deltaSq >= vnSq) return 1.0;
  if (dd <= 0 || deltaSq - vcSq <= 0) return 0.0;
  const double e = bN - vcSq;
  return (sqrt((deltaSq - vcSq) * dd + e * e) - e) / dd;
}

// The masked direction is used when some rows must not be moved by the Cauchy step: an active
// stay-feasible mode with equality or fixed rows, honoured bounds with general rows, elastic
// variables, complementarity constraints or the extra row.
bool maskedMode(const QBX_context *kc, int withCompRow) {
  const BAR_iterate &b = kc->barIterate;
  return (b.feasModeRequested && b.feasModeActive && b.nEqRows + b.nFixedRows > 0) ||
         (kc->workingHonorbnds == 1 && b.nGenRows >= 1) || b.penaltyActive || kc->isMpec || withCompRow;
}

}  // namespace

const char *normalStepLabel(int type) {
  // Types count from 1. Type 0, the value set before a step is chosen, gives the empty string.
  static const char *const labels[] = {"ZERO", "Z-  ", "C   ", "Ccut", "C-  ", "I   ", "Icut", "N   ", "Ncut", "Ntr "};
  return type >= 1 && type <= 10 ? labels[type - 1] : "";
}

void formMaskedCauchyRhs(QBX_context *kc, int nGenRows, int nPrimal, int nDual, const double *c, double *r,
                         double *jtc, int64_t nnzJ, const double *jacValues, const int32_t *jacRow,
                         const int32_t *jacCol, int nEqRows, int nFixedRows, int workingHonorbnds,
                         int feasModeRequested, int feasModeActive) {
  (void)workingHonorbnds;
  const BAR_iterate &b = kc->barIterate;
  // r becomes -J Jᵀ c with some rows set to zero. A least-norm solve with this r then yields a
  // direction that leaves the linearised value of those rows unchanged. jtc stays unmasked and
  // goes back to the caller.
  multiplyCooATv(kc, 0, nPrimal, nDual, nnzJ, jacValues, jacRow, jacCol, c, jtc);
  multiplyCooAv(kc, 0, nPrimal, nDual, nnzJ, jacValues, jacRow, jacCol, jtc, r);
  const bool feasMask = feasModeRequested && feasModeActive;
  const int32_t *honor = b.honorBndMark;
  if (feasMask) {
    // Only inequality rows are masked here; the rows of the cone auxiliaries at the end of the
    // general rows keep their entries.
    const int end = nGenRows - kc->soConeData.nConeQuadAux;
    for (int i = nEqRows; i < end; ++i) r[i] = 0.0;
  }
  for (int k = 0; k < nFixedRows; ++k)
    if (honor != nullptr && b.fixedVarIdx != nullptr && honor[b.fixedVarIdx[k]] == 1) r[nGenRows + k] = 0.0;
  // The bound rows are the last ones, with variable bounds first and those of the elastic
  // variables after them. The first group is masked by mode or by mark, the second without
  // condition.
  const int firstBound = nDual - b.nBoundRows;
  for (int k = 0; k < b.nVarBounds && k < b.nBoundRows; ++k)
    if (feasMask || (honor != nullptr && honor[b.boundVarIdx[k]] == 1)) r[firstBound + k] = 0.0;
  for (int k = b.nVarBounds; k < b.nVarBounds + b.nPenaltyVars && k < b.nBoundRows; ++k) r[firstBound + k] = 0.0;
  for (int i = 0; i < nDual; ++i) r[i] = -r[i];
}

void computeNormalStep(QBX_context *kc, double *v, double *vSqNorm, double *newtonStored, double *normalCred,
                       double *dualW1, double *dualW2, double *dualW3, double *primalW1, double *primalW2,
                       double *primalW3, double *vN, double *vC, double *vI, double *kkt1, double *kkt2,
                       double *kkt3, double *kkt4, int32_t *normalStepType, int withCompRow) {
  BAR_iterate &b = kc->barIterate;
  const int64_t nP = b.nPrimal, nD = b.nDual;
  // v is lent as the zero right-hand side, so an AUG solve by minNorm wipes it. It may receive the
  // step only after the last such solve.
  Ops ops{kc, b, nP, nD, kc->workingLinsolver == 3, {kkt1, kkt2, kkt3, kkt4}, v, dualW2, dualW3};
  const double *c = b.barResid;
  const double xi = kTrustFraction * b.trustRadius;
  const double tau = b.boundaryFraction;
  // The normal step may use half of the fraction to the boundary: with tau 0.995 no slack entry
  // should fall below -0.4975.
  const double half = -0.5 * tau;
  const double *h = withCompRow ? b.compPenaltyGrad : nullptr;
  // The complementarity row acts as one more residual entry, rho + h·v, beside c + J v. Without it
  // rho is 0 and the formulas below reduce to the plain ones.
  const double rho = withCompRow ? b.compSum : 0.0;
  const double augReg = kc->barLinsys.sys[BAR_SYS_AUG].regValue;
  const double delta = augReg > 0 ? augReg : 1e-8;
  double *jtc = primalW1, *x = primalW2, *Ph = primalW3;
  double *r = dualW1;

  *normalStepType = 0;
  double cnormSq = dot(nD, c, c) + rho * rho;
  if (withCompRow) b.residNormComp = sqrt(cnormSq);

  // Steepest-descent direction g (into x as −g in the masked mode).
  const bool masked = maskedMode(kc, withCompRow);
  // g and x are the same array. Whatever needs g must be finished before the Newton solve below
  // writes x.
  double *g = x;
  double hg = 0.0, den = 0.0;
  if (masked) {
    formMaskedCauchyRhs(kc, b.nGenRows, static_cast<int>(nP), static_cast<int>(nD), c, r, jtc, b.nnzBarJac,
                        b.jacValues, b.jacRow, b.jacCol, b.nEqRows, b.nFixedRows, kc->workingHonorbnds,
                        b.feasModeRequested, b.feasModeActive);
    ops.minNorm(r, x);
    if (withCompRow) {
      for (int64_t i = 0; i < nP; ++i) jtc[i] += rho * h[i];
      hg = dot(nP, h, jtc);
      ops.project(h, Ph);
      den = -dot(nP, h, Ph);
      if (!ops.qr && fabs(den) < 1e-9) den = den >= 0 ? den + delta : den - delta;
      const double k = den != 0.0 ? -(hg - dot(nP, x, h)) / den : 0.0;
      for (int64_t i = 0; i < nP; ++i) x[i] += k * Ph[i];
    }
    for (int64_t i = 0; i < nP; ++i) g[i] = -x[i];
  } else {
    ops.jacT(c, g);
  }
  const double gnorm = sqrt(dot(nP, g, g));
  // A residual or direction that is not a number gives no step that the trust region could
  // bound (every radius test would be false): take the zero step, so that rejected steps become
  // small and the termination test ends the run.
  if (gnorm < 2.220446049250313e-16 || !isfinite(gnorm) || !isfinite(cnormSq)) {
    zero(nP, v);
    *vSqNorm = 0.0;
    *normalCred = 0.0;
    *normalStepType = NSTEP_ZERO;
    if (!withCompRow) {
      b.linConNorm = sqrt(dot(nD, c, c));
      if (newtonStored != nullptr) zero(nP, newtonStored);
    } else {
      b.linResidNormComp = sqrt(cnormSq);
    }
    return;
  }
  double ag, br;
  if (masked) {
    ag = dot(nP, jtc, jtc);
    // In the masked mode J g is -r by construction of g, so its norm needs no further product with
    // J.
    br = dot(nD, r, r);
  } else {
    ag = gnorm * gnorm;
    ops.jac(g, r);
    br = dot(nD, r, r);
  }
  if (withCompRow) br += hg * hg;

  // Cauchy point.
  double alpha, vcSq;
  // The minimiser along -g has length gnorm * ag / br; the test is multiplied out so that br = 0
  // needs no division. With gnorm 2, ag 4, br 1 and xi 3 the length would be 8, so alpha becomes
  // 1.5 and the step ends on the radius 3.
  const bool cauchyOnBoundary = gnorm * ag > xi * br;
  if (cauchyOnBoundary) {
    alpha = gnorm == 0 ? 0.0 : xi / gnorm;
    vcSq = xi * xi;
  } else {
    alpha = br <= 0 ? 0.0 : ag / br;
    vcSq = gnorm * gnorm * alpha * alpha;
  }
  // Must stay ahead of the Newton solve, which overwrites g.
  for (int64_t i = 0; i < nP; ++i) vC[i] = -alpha * g[i];

  // Newton point: reused after a rejected step, else the least-norm solution of J x = −c.
  const bool reuse = b.prevStepRejected && (kc->workingAlgorithm == 2 || b.rejectCount > 0);
  // A rejected step leaves J and c as they were, so the Newton point still holds. With the
  // complementarity row nothing is stored, and vN itself must be kept by the caller between the
  // calls.
  if (reuse) {
    if (!withCompRow && newtonStored != nullptr) copy(nP, newtonStored, vN);
  } else {
    ops.minNorm(c, x);
    if (withCompRow) {
      // Ph lies in the null space of J, so adding it changes h·x but not J x. With rho 3, h·x 1
      // and den -4, k is 0.5 and h·x becomes 1 + 0.5 * 4 = 3, so that the step -x cancels rho.
      const double k = den != 0.0 ? -(rho - dot(nP, h, x)) / den : 0.0;
      for (int64_t i = 0; i < nP; ++i) x[i] += k * Ph[i];
    }
    for (int64_t i = 0; i < nP; ++i) vN[i] = -x[i];
    // The point is stored at full length, before any cut, so it can serve again under a smaller
    // radius.
    if (!withCompRow && newtonStored != nullptr) copy(nP, vN, newtonStored);
  }
  const double vnSq = dot(nP, vN, vN);

  // Dogleg with the slack bound; the Cauchy branch; the choice against the scaled Newton point.
  double S = 0.0, aX = cnormSq, aZ = 0.0, Y = 1.0;
  int type = 0;
  bool newtonFull = false, cauchyBranch = false;
  const bool cauchyLonger = vcSq > vnSq;
  if (cauchyLonger) {
    cauchyBranch = true;
  } else {
    const double R = slackFactor(b, vN, half);
    const double vnNorm = sqrt(vnSq);
    // S meets both limits, the slack bound and the radius xi, in a single factor.
    S = vnNorm > 0 ? fmin(R, xi / vnNorm) : R;
    aX = cnormSq * (1.0 - S) * (1.0 - S);
    if (approxEqual(S, 1.0, 1e-15)) {
      copy(nP, vN, v);
      *vSqNorm = vnSq;
      type = NSTEP_N;
      newtonFull = true;
    } else if (cauchyOnBoundary) {
      cauchyBranch = true;
    } else {
      const double bN = dot(nP, vN, vC);
      const double t = doglegParameter(xi * xi, vcSq, vnSq, bN);
      if (kc->debug == 1)
        for (int64_t i = 0; i < nP; ++i) vI[i] = (1.0 - t) * vC[i] + t * vN[i];
      // The parameters that keep all slacks at or above half form the interval [lo, a]. With half
      // = -0.5, a slack going from -0.2 to -0.8 limits a to 0.5, and one going from -0.8 to -0.2
      // raises lo to 0.5.
      double a = t, lo = 0.0;
      for (int64_t i = nP - b.nSlacks; i < nP && !cauchyBranch; ++i) {
        const double w = vN[i] - vC[i];
        if (vC[i] >= half && w < 0) a = fmin(a, -(vC[i] - half) / w);
        if (vC[i] < half) {
          if (w <= 0)
            cauchyBranch = true;
          else
            lo = fmax(lo, -(vC[i] - half) / w);
        }
      }
      // An empty interval, or a slack that starts too low and does not rise, leaves no usable
      // dogleg point, so the cut Cauchy point is taken.
      if (!cauchyBranch && lo > a) cauchyBranch = true;
      if (!cauchyBranch) {
        for (int64_t i = 0; i < nP; ++i) v[i] = vC[i] + a * (vN[i] - vC[i]);
        type = t > a ? NSTEP_ICUT : NSTEP_I;
        // Since J vN = -c, moving by a towards vN multiplies the residual at the Cauchy point by 1
        // - a.
        aZ = (cnormSq - ag * alpha) * (1.0 - a) * (1.0 - a);
      }
    }
  }
  if (!newtonFull) {
    if (cauchyBranch) {
      Y = slackFactor(b, vC, half);
      type = Y < 1 ? NSTEP_CCUT : NSTEP_C;
      for (int64_t i = 0; i < nP; ++i) v[i] = Y * vC[i];
      // This is the squared norm of c - alpha * Y * J g multiplied out, so no product with J is
      // needed.
      aZ = cnormSq - 2.0 * alpha * Y * ag + br * (alpha * Y) * (alpha * Y);
    }
    // The candidate with the smaller predicted residual wins; a tie keeps the dogleg or Cauchy
    // point.
    if (aZ > aX) {
      for (int64_t i = 0; i < nP; ++i) v[i] = S * vN[i];
      type = NSTEP_NTR;
    }
    *vSqNorm = dot(nP, v, v);
  }

  // Residual of the step; a step that does not reduce it falls back to the cut Cauchy point, then to 0.
  double *p = dualW1;
  auto residual = [&]() {
    double s = ops.residSq(c, v, p);
    if (withCompRow) {
      const double e = dot(nP, h, v) + rho;
      s += e * e;
    }
    return sqrt(s);
  };
  // The prediction only chose the candidate. The reduction reported is measured from the real
  // product J v.
  double nrm = residual();
  *normalCred = sqrt(cnormSq) - nrm;
  if (*normalCred <= 0) {
    type = NSTEP_CMINUS;
    // The cut Cauchy point gets a try only if it was neither stopped by the radius nor longer than
    // the Newton point. If the reduction is still not positive, the zero step follows, so
    // normalCred never leaves this block negative.
    if (!cauchyOnBoundary && !cauchyLonger) {
      const double Yc = slackFactor(b, vC, half);
      for (int64_t i = 0; i < nP; ++i) v[i] = Yc * vC[i];
      *vSqNorm = dot(nP, v, v);
      nrm = residual();
      *normalCred = sqrt(cnormSq) - nrm;
    }
    if (*normalCred <= 0) {
      zero(nP, v);
      *vSqNorm = 0.0;
      *normalCred = 0.0;
      type = NSTEP_ZMINUS;
      nrm = sqrt(cnormSq);
    }
  }
  *normalStepType = type;
  // The two forms store their norms in different fields, so a call with the extra row does not
  // disturb linConNorm.
  if (withCompRow)
    b.linResidNormComp = nrm;
  else
    b.linConNorm = nrm;
}

void computePlainNormalStep(QBX_context *kc, double *v, double *vSqNorm, double *newtonStored, double *normalCred,
                            double *dualW1, double *dualW2, double *dualW3, double *primalW1, double *primalW2,
                            double *primalW3, double *vN, double *vC, double *vI, double *kkt1, double *kkt2,
                            double *kkt3, double *kkt4, int32_t *normalStepType) {
  (void)primalW3;
  BAR_iterate &b = kc->barIterate;
  const int64_t nP = b.nPrimal, nD = b.nDual;
  // The step v is again the scratch array of minNorm, so in the Newton branch it is filled only
  // after the solve.
  Ops ops{kc, b, nP, nD, kc->workingLinsolver == 3, {kkt1, kkt2, kkt3, kkt4}, v, dualW2, dualW3};
  const double *c = b.barResid;
  const double xi = kTrustFraction * b.trustRadius;
  double *g = primalW1, *x = primalW2, *p = dualW1;
  *normalStepType = 0;
  // Some branches do not compute all three points; clearing them keeps old values out of debug
  // output.
  if (kc->debug == 1) {
    zero(nP, vC);
    zero(nP, vI);
    zero(nP, vN);
  }
  const double cnorm = sqrt(dot(nD, c, c));
  ops.jacT(c, g);
  const double gg = dot(nP, g, g);
  // Not a number: the zero step, as in computeNormalStep.
  if (gg < 7.458340731200208e-155 || !isfinite(gg) || !isfinite(cnorm)) {
    zero(nP, v);
    *normalStepType = NSTEP_ZERO;
    *normalCred = 0.0;
    b.linConNorm = cnorm;
    if (newtonStored != nullptr) zero(nP, newtonStored);
    *vSqNorm = 0.0;
    return;
  }
  ops.jac(g, p);
  const double br = dot(nD, p, p);
  const double gnorm = sqrt(gg);
  int type;
  double alpha;
  // The first test catches a quotient gg / br that would overflow. The second is true when the
  // minimiser along -g reaches the radius xi or passes it.
  if ((br < 1 && br * 1.7976931348623157e308 < gg) || xi * br <= gg * gnorm) {
    alpha = gnorm <= 0 ? 0.0 : xi / gnorm;
    for (int64_t i = 0; i < nP; ++i) v[i] = vC[i] = -alpha * g[i];
    type = NSTEP_C;
    // No Newton point was computed. Should the zero vector be reused after a rejection, its length
    // 0 makes the comparison below choose the Cauchy point.
    if (newtonStored != nullptr) zero(nP, newtonStored);
  } else {
    alpha = br <= 0 ? 0.0 : gg / br;
    const double vcSq = gg * alpha * alpha;
    for (int64_t i = 0; i < nP; ++i) vC[i] = -alpha * g[i];
    if (b.prevStepRejected && newtonStored != nullptr) {
      copy(nP, newtonStored, vN);
    } else {
      ops.minNorm(c, x);
      for (int64_t i = 0; i < nP; ++i) vN[i] = -x[i];
      if (newtonStored != nullptr) copy(nP, vN, newtonStored);
    }
    const double vnSq = dot(nP, vN, vN);
    const double vnNorm = sqrt(vnSq);
    const double N = vnNorm == 0 ? 1.0 : fmin(1.0, xi / vnNorm);
    // A Cauchy point at least as long as the Newton point is taken whole. Slack bounds play no
    // part in this method.
    if (vcSq >= vnSq) {
      copy(nP, vC, v);
      type = NSTEP_C;
    } else if (fabs(N - 1.0) <= 1e-8) {
      copy(nP, vN, v);
      type = NSTEP_N;
    } else {
      // This branch has the Cauchy point inside the radius and the Newton point outside, so t
      // falls between 0 and 1.
      const double t = doglegParameter(xi * xi, vcSq, vnSq, dot(nP, vN, vC));
      for (int64_t i = 0; i < nP; ++i) v[i] = (1.0 - t) * vC[i] + t * vN[i];
      type = NSTEP_I;
      if (kc->debug == 1) copy(nP, v, vI);
    }
  }
  double nrm = sqrt(ops.residSq(c, v, p));
  *normalCred = cnorm - nrm;
  // The Cauchy point is tried at full length, and only if it brings no reduction either is the
  // step set to zero.
  if (*normalCred <= 0) {
    copy(nP, vC, v);
    nrm = sqrt(ops.residSq(c, v, p));
    *normalCred = cnorm - nrm;
    if (*normalCred > 0) {
      type = NSTEP_CMINUS;
    } else {
      zero(nP, v);
      *normalCred = 0.0;
      type = NSTEP_ZMINUS;
      nrm = cnorm;
    }
  }
  b.linConNorm = nrm;
  *vSqNorm = dot(nP, v, v);
  *normalStepType = type;
}

void scaleStepToSlackBound(QBX_context *kc, double *theta, double *d, double *v, double *t, double *vSqNorm,
                           double *normalCred, double *dualW) {
  BAR_iterate &b = kc->barIterate;
  const int64_t nP = b.nPrimal, nD = b.nDual;
  const double tau = b.boundaryFraction;
  double th = 1.0;
  // With tau 0.9 and a slack entry of -1.8, theta is 0.5. The smallest quotient over all slack
  // entries counts.
  for (int64_t i = b.nBarVars; i < nP; ++i)
    if (d[i] < -tau) th = fmin(th, -tau / d[i]);
  if (th < 1.0) {
    // One common factor for d, v and t keeps any linear relation between them, such as d being the
    // sum of the other two.
    for (int64_t i = 0; i < nP; ++i) {
      d[i] *= th;
      v[i] *= th;
      t[i] *= th;
    }
    const double *c = b.barResid;
    multiplyCooAv(kc, 0, static_cast<int>(nP), static_cast<int>(nD), b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, v,
                  dualW);
    // The residual norm and the predicted reduction belong to v, so they are taken anew after the
    // cut. If theta stays 1 they keep the values the caller had.
    for (int64_t i = 0; i < nD; ++i) dualW[i] += c[i];
    b.linConNorm = sqrt(dot(nD, dualW, dualW));
    *normalCred = sqrt(dot(nD, c, c)) - b.linConNorm;
    *vSqNorm = dot(nP, v, v);
  }
  *theta = th;
}
