// Merit function, its models, the trial step, acceptance and the radius and penalty updates of
// the active-set and SQP iterations.
#include "activeset/merit_models.h"

#include <float.h>
#include <math.h>

#include "activeset/activeset_state.h"
#include "activeset/as_evaluations.h"
#include "activeset/as_linear_systems.h"
#include "context/context.h"
#include "context/messages.h"
#include "eval/eval_drivers.h"
#include "linalg/blas.h"
#include "linalg/dense_qr.h"
#include "linalg/sparse.h"

namespace {

// Lower limit for the clipped predicted reduction in computeStepModelDecrease, which keeps the
// later division by it defined.
constexpr double kEps = 2.220446049250313e-16;

double dot(QBX_context *ctx, int n, const double *a, const double *b) { return BLASddot(ctx, n, a, 1, b, 1); }

// Jd must already hold J d for the step in question; the callers fill it with
// multiplyInternalJacobianAS first. Equalities occupy rows 0 to mE-1, so the split at mE decides
// which rows count in both directions.
double linearisedInfeasibility(int mE, int mAS, const double *c, const double *Jd) {
  double v = 0.0;
  for (int i = 0; i < mE; ++i) v += fabs(c[i] + Jd[i]);
  for (int i = mE; i < mAS; ++i) v += fmax(0.0, -(c[i] + Jd[i]));
  return v;
}

// True only in MISQP mode with at least one variable of type 1 or 2; a missing type array counts
// as having none.
bool misqpWithIntegers(const QBX_context *ctx) {
  if (ctx->activeSet.misqpMode == 0) return false;
  const int32_t *t = ctx->internalProblem.xTypesInternal;
  if (t == nullptr) return false;
  for (int j = 0; j < ctx->activeSet.n; ++j)
    if (t[j] == 1 || t[j] == 2) return true;
  return false;
}

}  // namespace

double infeasibilityOfRowsAS(int mE, int mAS, const double *c) {
  double v = 0.0;
  for (int i = 0; i < mE; ++i) v += fabs(c[i]);
  for (int i = mE; i < mAS; ++i) v += fmax(0.0, -c[i]);
  return v;
}

double computeInfeasibilityL1(const QBX_context *ctx, const double *c) {
  return infeasibilityOfRowsAS(ctx->activeSet.mE, ctx->activeSet.mAS, c);
}

void multiplyInternalJacobianAS(const QBX_context *ctx, const double *d, double *Jd) {
  const AS_state &s = ctx->activeSet;
  for (int i = 0; i < s.mAS; ++i) Jd[i] = 0.0;
  // Row and column indices are 1-based, hence the -1 on both. Entries accumulate, so Jd has to be
  // zeroed first and repeated positions add up.
  for (int64_t k = 0; k < s.nnzJAS; ++k) Jd[s.jacRow[k] - 1] += s.jacValues[k] * d[s.jacCol[k] - 1];
}

void internalRowAbsSumsAS(QBX_context *ctx, double *sums) {
  const AS_state &s = ctx->activeSet;
  for (int i = 0; i < s.mAS; ++i) sums[i] = 0.0;
  computeCooAbsSums(ctx, s.mAS, s.nnzJAS, s.jacValues, s.jacRow, 0, sums);
}

double largestRelativeViolationAS(const QBX_context *ctx, const double *c, double *work) {
  const AS_state &s = ctx->activeSet;
  for (int i = 0; i < s.mAS; ++i) work[i] = 0.0;
  for (int64_t k = 0; k < s.nnzJAS; ++k) work[s.jacRow[k] - 1] += fabs(s.jacValues[k] * s.x[s.jacCol[k] - 1]);
  double largest = 0.0;
  for (int i = 0; i < s.mAS; ++i) {
    const double v = i < s.mE ? fabs(c[i]) : fmax(0.0, -c[i]);
    if (v > 0.0) largest = fmax(largest, work[i] > 0.0 ? v / work[i] : INFINITY);
  }
  return largest;
}

int hessVecAtCurrentAS(QBX_context *ctx, const double *v, double *Hv) {
  const AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  return evalHessVecProduct(ctx, EVALHV, s.n, ip.nnzHInternal, ip.hessInternal, ip.hessIndexRowsInternal,
                            ip.hessRowStartInternal, ip.hessIndexColsInternal, s.x, s.y, v, Hv);
}

double computeLinearModel(QBX_context *ctx, const double *d, double *Jd, double penalty) {
  const AS_state &s = ctx->activeSet;
  multiplyInternalJacobianAS(ctx, d, Jd);
  double sum = 0.0;
  // Each term is the one-sided slope of |c_i| along d. Away from zero the sign of c_i fixes it; at
  // c_i = 0 a move either way raises the violation, so |Jd_i| counts.
  for (int i = 0; i < s.mE; ++i) {
    if (s.c[i] > 0.0)
      sum += Jd[i];
    else if (s.c[i] < 0.0)
      sum -= Jd[i];
    else
      sum += fabs(Jd[i]);
  }
  // A satisfied inequality (c_i > 0) adds nothing, because a small enough step cannot violate it.
  // At c_i = 0 only a negative Jd_i adds to the slope.
  for (int i = s.mE; i < s.mAS; ++i) {
    if (s.c[i] < 0.0)
      sum -= Jd[i];
    else if (s.c[i] == 0.0)
      sum += fmax(0.0, -Jd[i]);
  }
  return dot(ctx, s.n, s.g, d) + penalty * sum;
}

int computeQuadModel(QBX_context *ctx, double penalty, const double *d, const double *g, double *Jd, double *Hd,
                     double *linModel, double *quadModel, double *linInfeas) {
  const AS_state &s = ctx->activeSet;
  // The product comes first, so on failure the three outputs are left unwritten.
  if (hessVecAtCurrentAS(ctx, d, Hd) != 0) return 1;
  multiplyInternalJacobianAS(ctx, d, Jd);
  const double li = linearisedInfeasibility(s.mE, s.mAS, s.c, Jd);
  const double lin = dot(ctx, s.n, g, d) + penalty * li;
  *linModel = lin;
  *quadModel = lin + 0.5 * dot(ctx, s.n, d, Hd);
  *linInfeas = li;
  return 0;
}

int computeStepModelDecrease(QBX_context *ctx, double penalty, const double *d, const double *g, double *Jd,
                             double *Hd, int *linearisedSatisfied) {
  AS_state &s = ctx->activeSet;
  if (hessVecAtCurrentAS(ctx, d, Hd) != 0) return 1;
  multiplyInternalJacobianAS(ctx, d, Jd);
  const double li = linearisedInfeasibility(s.mE, s.mAS, s.c, Jd);
  const double decrease = computeInfeasibilityL1(ctx, s.c) - li;
  const double q = dot(ctx, s.n, g, d) + 0.5 * dot(ctx, s.n, d, Hd);
  s.predRaw = -q + penalty * decrease;
  // Outside keep-working-set mode a step that worsens the linearised infeasibility gets no penalty
  // charge in pred, only in predRaw. With q = -2, penalty 10 and decrease -0.5, predRaw is 2 - 5 =
  // -3 while pred is 2; computeStepRatioAS then tests predRaw and returns -1.
  s.pred = s.keepWorkingSet != 0 ? s.predRaw : fmax(kEps, -q + penalty * fmax(0.0, decrease));
  *linearisedSatisfied = li <= 1e-6 ? 1 : 0;
  return 0;
}

void computeActualReduction(int mE, int mAS, const double *c, const double *cPlus, double penalty, double f,
                            double fPlus, double *ared, double *infeasDecrease) {
  // a and b are the infeasibilities before and after the step. One equality going from 2 to 0.5
  // with f rising from 1 to 1.2 and penalty 10 gives ared = -0.2 + 15 = 14.8.
  double a = 0.0, b = 0.0;
  for (int i = 0; i < mE; ++i) {
    a += fabs(c[i]);
    b += fabs(cPlus[i]);
  }
  for (int i = mE; i < mAS; ++i) {
    a += fmax(0.0, -c[i]);
    b += fmax(0.0, -cPlus[i]);
  }
  *infeasDecrease = a - b;
  *ared = f - fPlus + penalty * (a - b);
}

double computeStepRatioAS(QBX_context *ctx, double ared) {
  AS_state &s = ctx->activeSet;
  s.ared = ared;
  const double tiny = 2.220446049250313e-15;
  // This test must precede the sign test: near convergence both reductions are rounding noise, and
  // a predRaw of -1e-16 would otherwise give rho = -1. After five uses the case falls through to
  // the ordinary rules.
  if (fabs(s.predRaw) < tiny && fabs(ared) < tiny && s.smallRedUses1 < 5) {
    s.smallRedUses1 += 1;
    s.rho = 1.0;
  } else if (s.predRaw <= 0.0) {
    // The clipped value is always positive; the unclipped one tells whether the model
    // predicted any decrease at all.
    s.rho = -1.0;
  } else {
    s.rho = ared / s.pred;
  }
  return s.rho;
}

// A predRaw between -1e-8 and 0 does not abandon the step here, although computeStepRatioAS can
// still give it rho = -1.
int sqpStepAbandonedAS(const QBX_context *ctx) { return ctx->activeSet.predRaw < -1e-8 ? 1 : 0; }

void formTrialStep(QBX_context *ctx, int n, const double *x, const double *dT, double *d, const double *dN,
                   double alpha, const double *dCP, const double *s, int keepWorkingSet) {
  if (keepWorkingSet != 0) {
    for (int j = 0; j < n; ++j) d[j] = alpha * (dN[j] + dT[j]);
    return;
  }
  const double *lb = ctx->internalProblem.xLoBndsInternal, *ub = ctx->internalProblem.xUpBndsInternal;
  for (int j = 0; j < n; ++j) {
    // The room is measured from x + dCP, not from x. With x = 1, ub = 2, dCP = 0.4 and alpha s =
    // 1, t is cut to 0.6 and the trial point lands on the bound.
    double t = fmin(alpha * s[j], ub[j] - x[j] - dCP[j]);
    t = fmax(t, lb[j] - x[j] - dCP[j]);
    d[j] = dCP[j] + t;
  }
}

int computeSecondOrderCorrectionAS(QBX_context *ctx, double *corr, double *rhs) {
  AS_state &s = ctx->activeSet;
  const int n = s.n, mW = s.numWorking;
  const double *lb = ctx->internalProblem.xLoBndsInternal, *ub = ctx->internalProblem.xUpBndsInternal;
  const double *xp = s.xTrial;
  for (int j = 0; j < n; ++j) corr[j] = 0.0;
  const bool dense = ctx->workingLinsolver == 3;
  const bool integers = misqpWithIntegers(ctx) && !dense;
  // Integer variables must not move in the correction, so the system is formed and factorised in
  // its other variant, and the normal one is rebuilt before the successful return.
  if (integers) {
    formaugAS(ctx, 1, n, mW);
    if (factoraugAS(ctx, 1) != 0) return 1;
  }
  // Length of the leading zero block, read after formaugAS. The zeros ask for the minimum norm;
  // the constraint residuals follow them, working rows first and then active bounds, in index
  // order.
  const int nc = dense ? n : (integers ? s.augNc : n);
  for (int j = 0; j < nc; ++j) rhs[j] = 0.0;
  int k = nc;
  for (int i = 0; i < s.mAS; ++i)
    if (s.workingPos[i] != 0) rhs[k++] = -s.cTrial[i];
  for (int j = 0; j < n; ++j) {
    const int st = s.boundStatus[j];
    if (st == 0) continue;
    // The two bound sides have opposite signs: a lower bound asks for corr_j = lb - xp, an upper
    // one for -corr_j = xp - ub. Any other nonzero status asks for no movement.
    rhs[k++] = st == -1 ? lb[j] - xp[j] : (st == 1 ? xp[j] - ub[j] : 0.0);
  }
  if (dense) {
    // The QR solve takes only the constraint residuals, so the n leading zeros are skipped. With
    // an empty working set corr stays zero.
    if (mW > 0) solveMinNormQR(ctx, n, mW, s.qrRank, s.qrA, s.qrQ, n, s.qrInvPerm, rhs + n, corr);
    // The dense factors span every variable: integer components are held fixed afterwards.
    if (misqpWithIntegers(ctx)) {
      const int32_t *t = ctx->internalProblem.xTypesInternal;
      for (int j = 0; j < n; ++j)
        if (t[j] == 1 || t[j] == 2) corr[j] = 0.0;
    }
  } else {
    if (solveaugAS(ctx, rhs, 0) != 0) return 1;
    if (integers) {
      const int32_t *t = ctx->internalProblem.xTypesInternal;
      int p = 0;
      // The solution holds only the non-integer variables, packed in order, so p advances for
      // those alone.
      for (int j = 0; j < n; ++j) corr[j] = (t[j] == 1 || t[j] == 2) ? 0.0 : rhs[p++];
    } else {
      for (int j = 0; j < n; ++j) corr[j] = rhs[j];
    }
  }
  // Largest fraction of the correction, at most 1, that keeps xTrial + t corr within the bounds.
  // The whole vector is scaled, which keeps its direction: xp = 0.9, ub = 1 and corr = 0.4 give t
  // = 0.25. A component already at its bound and pointing outward makes t zero.
  double t = 1.0;
  for (int j = 0; j < n; ++j) {
    if (corr[j] > 0.0)
      t = fmin(t, fmax(0.0, (ub[j] - xp[j]) / corr[j]));
    else if (corr[j] < 0.0)
      t = fmin(t, fmax(0.0, (lb[j] - xp[j]) / corr[j]));
  }
  for (int j = 0; j < n; ++j) corr[j] *= t;
  if (integers) {
    formaugAS(ctx, 0, n, mW);
    if (factoraugAS(ctx, 0) != 0) return 1;
  }
  return 0;
}

void acceptTrialPointAS(QBX_context *ctx, const double *soc) {
  AS_state &s = ctx->activeSet;
  const int n = s.n;
  // xTrial is copied as it stands; soc is added only to the stored step below, never to x.
  for (int j = 0; j < n; ++j) s.x[j] = s.xTrial[j];
  for (int i = 0; i < s.mAS; ++i) s.c[i] = s.cTrial[i];
  s.f = s.fTrial;
  s.infeas = s.infeasTrial;
  s.xNorm = sqrt(dot(ctx, n, s.x, s.x));
  if (s.nu > s.nuStart) {
    s.penaltyIncrease = 0;
    s.calmIters = 0;
  }
  // Counts accepted steps in a row with a penalty over 100 times the required one.
  // updatePenaltyParameter lowers the penalty once the count reaches 5; after three decreases the
  // count stays at zero.
  if (s.nu > 100.0 * (1e-8 + s.nuRequired) && s.penaltyDecreases < 3)
    s.calmIters += 1;
  else
    s.calmIters = 0;
  if (soc != nullptr && s.dTrial != nullptr) {
    double two = 0.0, inf = 0.0;
    for (int j = 0; j < n; ++j) {
      s.dTrial[j] += soc[j];
      two += s.dTrial[j] * s.dTrial[j];
      inf = fmax(inf, fabs(s.dTrial[j]));
    }
    // Both norms are recomputed because the correction changed the step.
    s.stepNorm = sqrt(two);
    s.dNormInf = inf;
  }
  s.lastAcceptedKind = s.sqpIter != 0 ? 2 : 1;
  s.lastStepAccepted = 1;
  s.qnPairPending = s.keepGradCopies;
  s.trialPending = 0;
}

void updateTrustRegion(QBX_context *ctx, const AS_radiusUpdate &u) {
  AS_state &s = ctx->activeSet;
  const bool misqp = s.misqpMode != 0;
  const double dn = misqp ? u.dNormInf : u.dNorm2;
  if (u.stepAccept == 0) {
    // Halving the smaller of radius and step length ensures the rejected step no longer fits:
    // Delta = 1 with a step of length 0.2 gives 0.1.
    s.Delta = 0.5 * fmin(s.Delta, dn);
    if (misqp) s.intRadius = floor(0.5 * fmin(s.intRadius, u.maxIntStep));
  } else {
    if (u.stepAccept != 1 && ctx->debug == 1) printMessage(ctx, "Bad value for stepAccept\n");
    if (u.stepAccept == 1) {
      if (s.sqpIter == 0 || misqp) {
        // fmax means a good ratio never shrinks the radius; below 0.3 an accepted step leaves it
        // unchanged.
        if (u.rho >= 0.9) {
          s.Delta = fmax(s.Delta, 7.0 * dn);
          if (misqp) s.intRadius = fmax(s.intRadius, 7.0 * u.maxIntStep);
        } else if (u.rho >= 0.3) {
          s.Delta = fmax(s.Delta, 2.0 * dn);
          if (misqp) s.intRadius = fmax(s.intRadius, 2.0 * u.maxIntStep);
        }
      } else {
        // In SQP iterations without MISQP the radius follows the step length whatever rho is, so
        // it can also shrink.
        s.Delta = 2.0 * dn;
      }
      s.Delta = fmin(s.Delta, DBL_MAX);
      if (misqp) s.intRadius = fmax(1.0, fmin(floor(s.intRadius), DBL_MAX));
    }
  }
  // One update never takes the LP radius below a tenth of its old value, on either branch.
  const double w = 0.1 * s.DeltaLP;
  if (u.stepAccept == 0) {
    s.DeltaLP = fmax(fmin(s.DeltaLP, 0.5 * u.dNormInf), w);
  } else {
    const double e = fmax(1.2 * fmax(u.dNormInf, u.cauchyLength), w);
    // A Cauchy step cut short (alphaCP below 1) forbids growth outside keep-working-set mode;
    // otherwise growth is limited to sevenfold. With DeltaLP = 1 and dNormInf = 10, e is 12 and
    // the result 7, or 1 when growth is forbidden.
    s.DeltaLP = (u.alphaCP < 1.0 && s.keepWorkingSet == 0) ? fmin(e, s.DeltaLP) : fmin(e, 7.0 * s.DeltaLP);
  }
}

int updatePenaltyParameter(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  // After a rejected step or at a feasible point, either a requested increase or five calm
  // iterations can change the penalty. An accepted but infeasible point allows only an increase
  // and restarts the calm count.
  if (s.lastStepAccepted == 0) {
    if (s.penaltyIncrease == 0 && s.calmIters < 5) return 0;
  } else if (s.feasible != 0) {
    if (s.penaltyIncrease == 0 && s.calmIters < 5) return 0;
  } else {
    s.calmIters = 0;
    if (s.penaltyIncrease == 0) return 0;
  }
  const double nuMax = s.nuMax > 0.0 ? s.nuMax : 1e20;
  // An increase takes precedence over a decrease. A decrease jumps straight to just above the
  // required value: nuRequired = 1 takes a penalty of 1000 to about 1.2.
  if (s.penaltyIncrease != 0) {
    s.nu = 10.0 * s.nu;
  } else {
    s.nu = 1.2 * (1e-8 + s.nuRequired);
    s.penaltyDecreases += 1;
  }
  s.nu = fmin(s.nu, nuMax);
  s.calmIters = 0;
  s.penaltyIncrease = 0;
  return 1;
}

void resetTrustRegionRadii(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const double rn = sqrt(static_cast<double>(s.n > 0 ? s.n : 1));
  s.Delta = rn * ctx->delta;
  s.intRadius = floor(s.Delta);
  // The factor rn cancels, so DeltaLP is 0.8 delta for any n: n = 4 and delta = 1 give Delta = 2
  // and DeltaLP = 0.8.
  s.DeltaLP = 0.8 * s.Delta / rn;
}

double computePLAWidth(QBX_context *ctx, int k, double DeltaLP) {
  AS_state &s = ctx->activeSet;
  // The width grows with k but stays below a positive DeltaLP: k = 0 gives 0, k = 1 half of it, k
  // = 3 three quarters.
  s.plaWidth = DeltaLP * k / (k + 1.0);
  return s.plaWidth;
}

int rescaleQuasiNewtonAS(QBX_context *ctx, int n, double *matrix, double gNormInf) {
  const int h = ctx->workingHessopt;
  if ((h != 2 && h != 3) || matrix == nullptr || n <= 0) return 0;
  const int64_t len = static_cast<int64_t>(n) * (n + 1) / 2;
  double b = 0.0;
  for (int64_t k = 0; k < len; ++k) b = fmax(b, fabs(matrix[k]));
  const double t = gNormInf / n;
  // The matrix is only ever scaled down, and not when the target is tiny, which would nearly erase
  // it. With n = 4, gNormInf = 2 and largest entry 10, the target is 0.5 and every entry is
  // multiplied by 0.05.
  if (!(b > t && t > 1e-8)) return 0;
  for (int64_t k = 0; k < len; ++k) matrix[k] *= t / b;
  return 1;
}
