#include "barrier/barrier_mu.h"

#include <float.h>
#include <math.h>

#include "barrier/multipliers.h"
#include "cones/boundary_step.h"
#include "cones/socone_kernels.h"
#include "context/context.h"
#include "context/memory.h"
#include "linalg/num_minmax.h"
#include "linalg/sparse.h"

namespace {

int pairCount(const QBX_context *kc) { return kc->barIterate.nSlacks; }
int coneCount(const QBX_context *kc) { return kc->soConeData.nCones > 0 ? kc->soConeData.nCones : 0; }

// The termination test's combined error: max(feasibility error, optimality error).
double kktErrorOf(const QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  return fmax(b.feasError, b.optError);
}

bool finalMode(const QBX_context *kc) {
  return kc->workingMurule == 1 || kc->barIterate.finalMuDecreases >= 2;
}

bool mpecQuasiNewton(const QBX_context *kc) {
  const int h = kc->workingHessopt;
  return (kc->isMpec != 0 || kc->internalProblem.isMPEC != 0) && (h == 2 || h == 3 || h == 6);
}

// Visits every complementarity pair (slack value, multiplier) of (x, lambda).
template <class F>
void forEachPair(const QBX_context *kc, const double *x, const double *lambda, F &&f) {
  const BAR_iterate &b = kc->barIterate;
  const int V = b.nBarVars, E = b.nEqRows, I = b.nIneqRows, K = kc->soConeData.nConeEntries;
  const int B = b.nSlacks - I;
  for (int k = 0; k < I; ++k) f(x[V + k], lambda[E + k]);
  for (int k = 0; k < B; ++k) f(x[V + I + K + k], lambda[b.nDual - B + k]);
}

// Visits every native cone: its primal block in x and dual block in lambda, with its size.
template <class F>
void forEachCone(const QBX_context *kc, const double *x, const double *lambda, F &&f) {
  const BAR_iterate &b = kc->barIterate;
  const SOCone_data &cd = kc->soConeData;
  const int V = b.nBarVars, E = b.nEqRows, I = b.nIneqRows;
  for (int c = 0; c < coneCount(kc); ++c)
    f(x + V + I + cd.coneStart[c], lambda + E + I + cd.coneStart[c], cd.coneSize[c]);
}

// What the mu rules add to the complementarity sum for the cones: |s o z| - s.z per cone whose
// heads are both positive (the cones the measures count), so that the rules measure a cone by
// the norm of its whole Jordan product s o z = (s.z, z0 sbar + s0 zbar), not by its head s.z
// alone. On the central path s o z = mu e and the body is 0. Off it, with s and z near their
// cones' boundaries at an angle t from opposite directions, the head is about s0 z0 t^2 / 2
// above its central value but the body about s0 z0 t: a mu taken from the heads falls like t^2
// and the iterate reaches the boundary with the angle left in it, where the multiplier's
// direction, and so the host's stationarity, is off by about z0 t (up to the square root of
// the tolerance). With the body counted, mu stays at its size until the cone is central again.
double coneBodyExcess(const QBX_context *kc, const double *x, const double *lambda) {
  double excess = 0.0;
  forEachCone(kc, x, lambda, [&](const double *xk, const double *lk, int size) {
    if (!(xk[0] > 0.0 && lk[0] > 0.0)) return;
    double head = 0.0;
    for (int j = 0; j < size; ++j) head += xk[j] * lk[j];
    excess += sqrt(head * head + SOConeProductBodySq(size, xk, lk)) - head;
  });
  return excess;
}

// The plain complementarity sum (computeCompMeasures) at the affine point of mehrotraMuRule
// without cones: the slacks max(0, s (1 + aP ds)), the multipliers lambda + aD dl with negative
// values replaced by 0. Reads only the pairs' entries of the four vectors.
double affinePairSum(const QBX_context *kc, const double *x, const double *lambda, const double *d, const double *dl,
                     double aP, double aD) {
  const BAR_iterate &b = kc->barIterate;
  const int V = b.nBarVars, E = b.nEqRows, I = b.nIneqRows, K = kc->soConeData.nConeEntries;
  const int B = b.nSlacks - I;
  // One pair: the slack as the affine point makes it (max(0, s (1 + aP ds))), the multiplier
  // with its negative value replaced by 0 (replaceNegByZero), the product as computeCompMeasures
  // takes it.
  auto product = [aP, aD](double s, double ds, double l, double dlr) {
    const double sa = maxNum(0.0, s * (1.0 + aP * ds));
    double la = l + aD * dlr;
    if (la < 0.0) la = 0.0;
    return maxNum(sa, 0.0) * maxNum(la, 0.0);
  };
  double total = 0.0;
  for (int k = 0; k < I; ++k) total += product(x[V + k], d[V + k], lambda[E + k], dl[E + k]);
  const double *xs = x + V + I + K, *ds = d + V + I + K;
  const double *ls = lambda + (b.nDual - B), *dls = dl + (b.nDual - B);
  for (int k = 0; k < B; ++k) total += product(xs[k], ds[k], ls[k], dls[k]);
  return fmax(0.0, total);
}

}  // namespace

double computeCompMeasures(QBX_context *kc, const double *x, const double *lambda, int capped, double *minOut,
                           double *maxOut, double *avgOut) {
  const int count = pairCount(kc) + coneCount(kc);
  double total = 0.0, mn = DBL_MAX, mx = 0.0;
  forEachPair(kc, x, lambda, [&](double s, double l) {
    const double sp = maxNum(s, 0.0);
    double p = sp * maxNum(l, 0.0);
    if (capped) p = minNum(p, sp);
    total += p;
    mn = minNum(mn, p);
    mx = maxNum(mx, p);
  });
  forEachCone(kc, x, lambda, [&](const double *xk, const double *lk, int size) {
    double p = 0.0;
    if (xk[0] > 0.0 && lk[0] > 0.0)
      for (int j = 0; j < size; ++j) p += xk[j] * lk[j];
    if (capped) p = fmin(p, xk[0]);
    total += p;
    mn = fmin(mn, p);
    mx = fmax(mx, p);
  });
  if (count == 0) {
    mn = mx = total = 0.0;
  }
  const double sum = fmax(0.0, total);
  mn = fmax(mn, 0.0);
  if (minOut) *minOut = mn;
  if (maxOut) *maxOut = mx;
  if (avgOut) *avgOut = count > 0 ? sum / count : 0.0;
  return sum;
}

double computeCompMeasuresPlain(QBX_context *kc, const double *x, const double *lambda, double *minOut,
                                double *maxOut, double *avgOut) {
  return computeCompMeasures(kc, x, lambda, 0, minOut, maxOut, avgOut);
}

double applyMuFloor(QBX_context *kc, double value) {
  double floor = BAR_MU_LOWEST;
  if (!finalMode(kc) && !mpecQuasiNewton(kc)) {
    const BAR_iterate &b = kc->barIterate;
    const double m = fmax(b.barrierStationarity, b.barrierPrimalInf);
    floor = m > 0.01 ? 1e-8 : fmax(BAR_MU_LOWEST, fmin(1e-8, 1e-6 * m));
  }
  return fmax(value, floor);
}

double tauFromMu(QBX_context *kc, double mu) { return fmax(0.995, fmin(1.0 - mu, 1.0 - kktErrorOf(kc))); }

double clampMuAround(double mu, double muRef) {
  const double lower = fmax(BAR_MU_LOWEST, fmin(1e-8 * muRef, muRef * muRef));
  const double upper = fmin(1e16, fmax(sqrt(muRef), 1e8 * muRef));
  return fmin(fmax(mu, lower), upper);
}

void adaptiveMuRule(QBX_context *kc, const double *x, const double *lambda, double *muOut, double muRef) {
  double mn = 0.0, avg = 0.0;
  computeCompMeasuresPlain(kc, x, lambda, &mn, nullptr, &avg);
  // cones by the norm of their whole product (see coneBodyExcess)
  if (coneCount(kc) > 0) avg += coneBodyExcess(kc, x, lambda) / (pairCount(kc) + coneCount(kc));
  const double xi = fabs(avg) < 1e-15 ? 1.0 : mn / avg;
  const double f = fabs(xi) < 1e-15 ? 2.0 : fmin(2.0, 0.05 * (1.0 - xi) / xi);
  double mu = 0.1 * f * f * f * avg;
  mu = clampMuAround(mu, muRef);
  mu = applyMuFloor(kc, mu);
  *muOut = fmax(mu, kc->barIterate.barrierMuMin);
}

void mehrotraMuRule(QBX_context *kc, double sum, const double *x, const double *lambda, const double *d,
                    const double *dl, double *target, double muRef, double *alphaPAff, double *alphaDAff,
                    double *scratch) {
  BAR_iterate &b = kc->barIterate;
  const SOCone_data &cd = kc->soConeData;
  double aMin = 0.0, aP = 0.0, aD = 0.0;
  fractionToBoundary(kc, x, d, lambda, dl, &aMin, 1.0, &aP, &aD, 0);
  *alphaPAff = aP;
  *alphaDAff = aD;

  const int count = pairCount(kc) + coneCount(kc);
  double t = 0.0;
  const bool plainLayout =
      b.nSlacks == b.nIneqRows + b.nBoundRows && b.nDual == b.nGenRows + b.nFixedRows + b.nBoundRows;
  if (sum > 0.0 && count > 0 && coneCount(kc) == 0 && plainLayout) {
    // Without cones the rule reads nothing of the affine point but its complementarity sum: each
    // pair's slack and multiplier are stepped, cut at zero and multiplied in one pass, in the
    // order and with the operations of the passes below (the same sum, bit for bit).
    const double sumAff = affinePairSum(kc, x, lambda, d, dl, aP, aD);
    const double ratio = sumAff / sum;
    t = sum * ratio * ratio * ratio / count;
  } else if (sum > 0.0 && count > 0) {
    const int nP = b.nPrimal, nD = b.nDual;
    const int V = b.nBarVars, I = b.nIneqRows, K = cd.nConeEntries, B = b.nSlacks - I;
    // One block for the three temporaries: running out of memory jumps out of the allocation,
    // and a block made before a failing second one would never be freed.
    double *xa = scratch;
    // Every entry is written before it is read (the work part by replaceNegByZero): no zero fill.
    if (scratch == nullptr) allocDoubleArrayNoFill(kc, &xa, (uint64_t)nP + 2 * (uint64_t)nD);
    double *la = xa + nP, *work = la + nD;
    for (int i = 0; i < V; ++i) xa[i] = x[i] + aP * d[i];
    for (int k = 0; k < I; ++k) xa[V + k] = maxNum(0.0, x[V + k] * (1.0 + aP * d[V + k]));
    for (int k = 0; k < K; ++k) xa[V + I + k] = x[V + I + k] + aP * d[V + I + k];
    for (int k = 0; k < B; ++k) {
      const int i = V + I + K + k;
      xa[i] = maxNum(0.0, x[i] * (1.0 + aP * d[i]));
    }
    if (coneCount(kc) > 0) SOConeSetInfeasibleToZero(kc, xa + V + I);
    for (int r = 0; r < nD; ++r) la[r] = lambda[r] + aD * dl[r];
    replaceNegByZero(kc, b.nGenRows, b.nPrimal, b.nDual, b.nSlacks, b.nEqRows, b.nFixedRows, b.nBoundRows, la, work);
    double sumAff = computeCompMeasuresPlain(kc, xa, la, nullptr, nullptr, nullptr);
    // cones by the norm of their whole product, here and at the affine point (see coneBodyExcess)
    double sumNow = sum;
    double ratio;
    if (coneCount(kc) > 0) {
      sumNow += coneBodyExcess(kc, x, lambda);
      sumAff += coneBodyExcess(kc, xa, la);
      // The affine step solves the linearised s o z = 0; the body at its end keeps the
      // second-order term aP aD (ds o dz), which can exceed the whole product of the iterate
      // when the multiplier step is huge (a cone at its apex with multipliers of 1e6). A ratio
      // above 1 would set a target above the current mu and push an almost optimal iterate
      // away; the centring factor is at most 1, as in the usual predictor-corrector rule.
      ratio = fmin(1.0, sumAff / sumNow);
    } else {
      ratio = sumAff / sumNow;
    }
    t = sumNow * ratio * ratio * ratio / count;
    if (scratch == nullptr) freeDoubleArray(&xa);
  }
  t = clampMuAround(t, muRef);
  t = applyMuFloor(kc, t);
  t = fmax(t, b.barrierMuMin);
  b.barrierMuTarget = t;
  *target = t;
}

namespace {

void finishMuUpdate(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  double mu = applyMuFloor(kc, b.barrierMu);
  mu = fmax(mu, b.barrierMuMin);
  b.barrierMu = mu;
  b.barrierMuActive = mu;
  b.muPow = pow(mu, 0.4);
  b.boundaryFraction = tauFromMu(kc, mu);
}

}  // namespace

void updateBarrierMu(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  if (b.shiftedSlackMode != 0) {
    initMuAfterShiftedSlacks(kc);
    b.shiftedSlackMode = 0;
    b.barrierMuPrev = b.barrierMu;
    return;
  }
  if (b.finalMuDecreases >= 2 || b.refineCount > 0) {
    b.barrierMuPrev = b.barrierMu;
    b.barrierMu = BAR_MU_LOWEST;
  } else if (kc->workingMurule == 1 || (b.monotoneFallback != 0 && b.monotoneFallbackIters > 1)) {
    b.barrierMuPrev = b.barrierMu;
    b.barrierMu *= b.stepsThisIter < 3 ? 0.01 : 0.2;
  } else if (b.monotoneFallback != 0 && b.monotoneFallbackIters == 1) {
    double avg = 0.0;
    computeCompMeasuresPlain(kc, b.barX, b.barLambda, nullptr, nullptr, &avg);
    b.barrierMu = fmin(1e16, fmax(BAR_MU_LOWEST, 0.8 * fmin(avg, b.complementarityError)));
  } else if (kc->workingMurule == 2) {
    b.barrierMuPrev = b.barrierMu;
    double mu = b.barrierMu;
    adaptiveMuRule(kc, b.barX, b.barLambda, &mu, b.barrierMuPrev);
    b.barrierMu = mu;
  }
  // Rules 3 to 6 leave mu to the Direct step.
  finishMuUpdate(kc);
}

void initBarrierMu(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  double mu;
  if (pairCount(kc) + coneCount(kc) > 0) {
    if (b.isRestart != 0 && b.restartKind == 5)
      mu = b.restartMuKind5;
    else if (b.restartKind == 4 && b.restartKind4Count > 0)
      mu = b.restartMuKind4;
    else
      mu = kc->workingInitmu;
    b.barrierMuActive = mu;
  } else {
    mu = 0.0;
    b.barrierMuActive = fmin(kc->opttol, kc->feastol);
  }
  b.barrierMu = mu;
  b.barrierMuPrev = mu;
  b.muPow = pow(mu, 0.4);
  b.boundaryFraction = 0.995;
}

void initMuFromInfeasibility(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  double resid = 0.0;
  for (int r = 0; r < b.nDual && b.barResid != nullptr; ++r) resid = fmax(resid, fabs(b.barResid[r]));
  double v = fmax(b.restartMuKind5, resid);
  v = applyMuFloor(kc, v);
  const double mu = fmin(1e16, fmax(BAR_MU_LOWEST, v));
  b.barrierMu = b.barrierMuPrev = b.barrierMuActive = mu;
  b.muPow = pow(mu, 0.4);
}

void initMuAfterShiftedSlacks(QBX_context *kc) {
  BAR_iterate &b = kc->barIterate;
  const SOCone_data &cd = kc->soConeData;
  const int nP = b.nPrimal, V = b.nBarVars, I = b.nIneqRows, K = cd.nConeEntries, B = b.nSlacks - I;
  double *r = nullptr;
  allocDoubleArray(kc, &r, (uint64_t)nP);
  // r = [g over the variables, 0 elsewhere] - J^T lambda
  if (b.nnzBarJac > 0)
    multiplyCooATv(kc, 0, nP, b.nDual, b.nnzBarJac, b.jacValues, b.jacRow, b.jacCol, b.barLambda, r);
  for (int i = 0; i < nP; ++i) r[i] = (i < V ? b.barGrad[i] : 0.0) - r[i];
  double h = 0.0;
  for (int j = 0; j < V; ++j) h = fmax(h, fabs(r[j]));
  const int count = pairCount(kc) + coneCount(kc);
  double a = 0.0;
  if (count > 0) {
    double total = 0.0;
    for (int k = 0; k < I; ++k) total += fabs(r[V + k]);
    for (int k = 0; k < B; ++k) total += fabs(r[V + I + K + k]);
    for (int c = 0; c < coneCount(kc); ++c) {
      const int o = V + I + cd.coneStart[c];
      double dot = 0.0;
      for (int j = 0; j < cd.coneSize[c]; ++j) dot += r[o + j] * b.barX[o + j];
      total += fabs(dot);
    }
    a = total / count;
  }
  freeDoubleArray(&r);
  double mu = b.barrierMu;
  if (kc->workingInitpt == 1) mu = fmax(fmax(a, h), b.barrierPrimalInf);
  mu = applyMuFloor(kc, mu);
  mu = fmax(mu, b.barrierMuMin);
  b.barrierMu = mu;
  b.barrierMuActive = 0.1 * mu;
}
