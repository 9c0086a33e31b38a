// Step lengths to the boundary: slacks and multipliers by ratio tests, cones by the scaled
// direction and a centrality cut, honoured variable bounds folded into the Direct step.
#include "cones/boundary_step.h"

#include <math.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cones/socone_internal.h"
#include "cones/socone_kernels.h"
#include "context/memory.h"

using namespace socone;

namespace {

// a = fmin(a, v) for a that is never NaN, without a library call in the ratio loops: a NaN v
// leaves a, and of two equal values v is taken, as fmin does.
inline void takeSmaller(double &a, double v) {
  if (v <= a) a = v;
}

}  // namespace

double ratioTestMinScalar(const double *num, const double *d, int64_t n, double negTau, double a) {
  if (num == nullptr) {
    for (int64_t i = 0; i < n; ++i)
      if (d[i] < 0.0) takeSmaller(a, negTau / d[i]);
  } else {
    for (int64_t i = 0; i < n; ++i)
      if (d[i] < 0.0) takeSmaller(a, negTau * num[i] / d[i]);
  }
  return a;
}

#if defined(__SSE2__)
namespace {

// Four entries at a time in two pairs of lanes, without a branch per entry: each lane keeps the
// rule over its own entries (the lanes not offering a candidate divide a zero by -1, so no lane
// raises a flag the scalar rule would not), and the lanes are merged by the rule at the end.
template <bool kWithNum>
double ratioLanes(const double *num, const double *d, int64_t n, double negTau, double a) {
  const __m128d zero = _mm_setzero_pd(), minusOne = _mm_set1_pd(-1.0), nt = _mm_set1_pd(negTau);
  __m128d acc0 = _mm_set1_pd(a), acc1 = acc0;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128d d0 = _mm_loadu_pd(d + i), d1 = _mm_loadu_pd(d + i + 2);
    const __m128d m0 = _mm_cmplt_pd(d0, zero), m1 = _mm_cmplt_pd(d1, zero);
    if ((_mm_movemask_pd(m0) | _mm_movemask_pd(m1)) == 0) continue;
    const __m128d s0 = _mm_or_pd(_mm_and_pd(m0, d0), _mm_andnot_pd(m0, minusOne));
    const __m128d s1 = _mm_or_pd(_mm_and_pd(m1, d1), _mm_andnot_pd(m1, minusOne));
    __m128d t0 = nt, t1 = nt;
    if (kWithNum) {
      t0 = _mm_mul_pd(nt, _mm_and_pd(m0, _mm_loadu_pd(num + i)));
      t1 = _mm_mul_pd(nt, _mm_and_pd(m1, _mm_loadu_pd(num + i + 2)));
    } else {
      t0 = _mm_and_pd(m0, nt);
      t1 = _mm_and_pd(m1, nt);
    }
    const __m128d v0 = _mm_div_pd(t0, s0), v1 = _mm_div_pd(t1, s1);
    const __m128d k0 = _mm_and_pd(m0, _mm_cmple_pd(v0, acc0)), k1 = _mm_and_pd(m1, _mm_cmple_pd(v1, acc1));
    acc0 = _mm_or_pd(_mm_and_pd(k0, v0), _mm_andnot_pd(k0, acc0));
    acc1 = _mm_or_pd(_mm_and_pd(k1, v1), _mm_andnot_pd(k1, acc1));
  }
  double lanes[4];
  _mm_storeu_pd(lanes, acc0);
  _mm_storeu_pd(lanes + 2, acc1);
  double r = a;
  for (double v : lanes) takeSmaller(r, v);
  return ratioTestMinScalar(kWithNum ? num + i : nullptr, d + i, n - i, negTau, r);
}

}  // namespace
#endif

double ratioTestMin(const double *num, const double *d, int64_t n, double negTau, double a) {
#if defined(__SSE2__)
  const double r = num == nullptr ? ratioLanes<false>(nullptr, d, n, negTau, a) : ratioLanes<true>(num, d, n, negTau, a);
  // A zero's sign is the last zero candidate's (or a's): the rule in order settles it.
  if (r != 0.0) return r;
#endif
  return ratioTestMinScalar(num, d, n, negTau, a);
}

void SOConeMaxSteplength(QBX_context *kc, const double *v, const double *dv, double *alpha) {
  const SOCone_data &cd = kc->soConeData;
  double a = 1.0;
  if (cd.nCones <= 0) {
    *alpha = a;
    return;
  }
  const double tauC = kc->barIterate.boundaryFraction;
  const uint64_t E = (uint64_t)cd.nConeEntries;
  double *scratch = nullptr;
  allocDoubleArray(kc, &scratch, 3 * E);
  double *t = scratch, *u = scratch + E, *sq = scratch + 2 * E;
  sqrtCore(kc, v, t, 1, sq);
  forEachCone(kc, [&](int c) { quadOne(kc, c, t, dv, u); });
  for (int c = 0; c < cd.nCones; ++c) {
    const int k = cd.coneSize[c], at = cd.coneStart[c];
    if (dv[at] < 0.0) {
      const double r = -tauC * v[at] / dv[at];
      if (r < a) a = r;
    }
    double bodyNorm = 0.0;
    for (int p = 1; p < k; ++p) bodyNorm += u[at + p] * u[at + p];
    const double delta = sqrt(bodyNorm) - u[at];
    if (delta > 0.0) {
      const double r = fmin(tauC / delta, 1.0);
      if (r < a) a = r;
    }
  }
  freeDoubleArray(&scratch);
  *alpha = a;
}

void SOConeSteplengthCenterCut(QBX_context *kc, const double *x, const double *dx, double *alphaP, const double *z,
                               const double *dz, double *alphaD) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  const double aP = *alphaP, aD = *alphaD;
  const double L = 0.01 * (1.0 - fmin(aP, aD)) * kc->barIterate.barrierMu;
  const uint64_t E = (uint64_t)cd.nConeEntries, nc = (uint64_t)cd.nCones;
  double *scratch = nullptr;
  allocDoubleArray(kc, &scratch, 2 * E + 2 * nc);
  double *p = scratch, *q = scratch + E, *dp = scratch + 2 * E, *dq = scratch + 2 * E + nc;
  double f = 1.0;
  for (int trial = 0;; ++trial) {
    if (trial == 2) {
      f = 0.25;  // the second halving is taken without a test
      break;
    }
    for (uint64_t i = 0; i < E; ++i) {
      p[i] = x[i] + (f * aP) * dx[i];
      q[i] = z[i] + (f * aD) * dz[i];
    }
    detCore(kc, p, dp);
    detCore(kc, q, dq);
    bool pass = true;
    for (uint64_t c = 0; c < nc && pass; ++c)
      if (sqrt(dp[c] * dq[c]) < L) pass = false;  // a NaN compares false and passes
    if (pass) break;
    f *= 0.5;
  }
  freeDoubleArray(&scratch);
  *alphaP = aP * f;
  *alphaD = aD * f;
}

void fractionToBoundary(QBX_context *kc, const double *x, const double *dx, const double *lambda, const double *dlambda,
                        double *alphaMin, double tau, double *alphaP, double *alphaD, int foldHonoredBounds) {
  BAR_iterate &b = kc->barIterate;
  const SOCone_data &cd = kc->soConeData;
  const int64_t V = b.nBarVars, M = b.nIneqRows, E = cd.nConeEntries, S = b.nBoundRows;
  double aP = 1.0, aD = 1.0;

  // Slacks move relatively: s (1 + a d) > 0 for a < -1/d.
  const int64_t slackBlocks[2][2] = {{V, V + M}, {V + M + E, V + M + E + S}};
  for (const auto &blk : slackBlocks) aP = ratioTestMin(nullptr, dx + blk[0], blk[1] - blk[0], -tau, aP);

  const int64_t lamIneq = b.nEqRows, lamBound = (int64_t)b.nDual - S;
  const int64_t dualBlocks[2][2] = {{lamIneq, lamIneq + M}, {lamBound, lamBound + S}};
  for (const auto &blk : dualBlocks)
    aD = ratioTestMin(lambda + blk[0], dlambda + blk[0], blk[1] - blk[0], -tau, aD);

  if (cd.nCones > 0) {
    const int64_t pc = primalConeOffset(kc), dc = dualConeOffset(kc);
    double cP = 1.0, cD = 1.0;
    SOConeMaxSteplength(kc, x + pc, dx + pc, &cP);
    SOConeMaxSteplength(kc, lambda + dc, dlambda + dc, &cD);
    SOConeSteplengthCenterCut(kc, x + pc, dx + pc, &cP, lambda + dc, dlambda + dc, &cD);
    aP = fmin(aP, cP);
    aD = fmin(aD, cD);
  }

  *alphaMin = fmin(aP, aD);
  *alphaP = aP;
  *alphaD = aD;

  if (!foldHonoredBounds) return;

  // Honoured variable bounds, measured at the iterate's current point.
  const double *xc = b.barX != nullptr ? b.barX : x;
  const double range = kc->bndrange;
  const int nInt = kc->internalProblem.nInternal;
  const bool allVars = b.feasModeRequested != 0 && b.feasModeActive != 0;
  double beta = 1.0;
  auto limit = [&](int j) {
    const double d = dx[j];
    if (d < 0.0 && b.barVarLo[j] > -range) beta = fmin(beta, -tau * (xc[j] - b.barVarLo[j]) / d);
    else if (d > 0.0 && b.barVarUp[j] < range) beta = fmin(beta, tau * (b.barVarUp[j] - xc[j]) / d);
  };
  for (int j = 0; j < nInt && j < b.nBarVars; ++j)
    if (allVars || (b.honorBndMark != nullptr && b.honorBndMark[j] == 1)) limit(j);
  if (b.penaltyActive)
    for (int j = nInt; j < nInt + b.nPenaltyVars && j < b.nBarVars; ++j) limit(j);
  b.stepLengthMin = fmin(b.stepLengthMin, beta);
  b.stepLengthPrimal = fmin(b.stepLengthPrimal, beta);
}
