// Jordan-algebra kernels of the second-order cone, cone by cone.
#include "cones/socone_kernels.h"

#include <math.h>

#include "cones/socone_internal.h"
#include "context/memory.h"
#include "linalg/blas.h"

namespace socone {

void sqrtCore(QBX_context *kc, const double *x, double *out, int inverse, double *t) {
  const SOCone_data &cd = kc->soConeData;
  forEachCone(kc, [&](int c) {
    const int k = cd.coneSize[c], at = cd.coneStart[c];
    const double *xc = x + at;
    double *oc = out + at, *tc = t + at;
    const double g = k > 1 ? BLASdnrm2(kc, k - 1, xc + 1, 1) : 0.0;
    double a = sqrt(xc[0] - g), b = sqrt(xc[0] + g);
    if (inverse) {
      a = 1.0 / a;
      b = 1.0 / b;
    }
    tc[0] = b / 2.0;
    oc[0] = a / 2.0;
    if (k > 1) {
      if (g > 0x1p-52) {
        BLASdscalCopy(kc, k - 1, xc + 1, 1, tc + 1, (b / 2.0) / g);
        BLASdscalCopy(kc, k - 1, xc + 1, 1, oc + 1, -(a / 2.0) / g);
      } else {
        // no body direction: take the first body axis
        BLASdfill(kc, k - 1, tc + 1, 1, 0.0);
        BLASdfill(kc, k - 1, oc + 1, 1, 0.0);
        tc[1] = b / 2.0;
        oc[1] = -a / 2.0;
      }
    }
  });
  BLASdaxpy(kc, kc->soConeData.nConeEntries, t, 1, out, 1, 1.0);
}

void quadOne(QBX_context *kc, int c, const double *x, const double *v, double *out) {
  const SOCone_data &cd = kc->soConeData;
  const int k = cd.coneSize[c], at = cd.coneStart[c];
  const double *xc = x + at, *vc = v + at;
  double *oc = out + at;
  const double dotxv = BLASddot(kc, k, xc, 1, vc, 1);
  const double det = xc[0] * xc[0] - (k > 1 ? BLASddot(kc, k - 1, xc + 1, 1, xc + 1, 1) : 0.0);
  BLASdcopy(kc, k, vc, 1, oc, 1);
  BLASdscal(kc, k, oc, 1, det);
  oc[0] = -oc[0];
  BLASdaxpy(kc, k, xc, 1, oc, 1, 2.0 * dotxv);
}

namespace {
// x0^2 - |x_bar|^2 of cone c.
double coneDet(QBX_context *kc, const SOCone_data &cd, const double *x, int c) {
  const int k = cd.coneSize[c], at = cd.coneStart[c];
  const double *xc = x + at;
  return xc[0] * xc[0] - (k > 1 ? BLASddot(kc, k - 1, xc + 1, 1, xc + 1, 1) : 0.0);
}
}  // namespace

void detCore(QBX_context *kc, const double *x, double *det) {
  const SOCone_data &cd = kc->soConeData;
  forEachCone(kc, [&](int c) { det[c] = coneDet(kc, cd, x, c); });
}

}  // namespace socone

using namespace socone;

namespace {

// y = P(u) x per cone for blocks u with determinants d (the four multiply kernels).
void multiplyByP(QBX_context *kc, const double *u, const double *d, const double *x, double *y) {
  const SOCone_data &cd = kc->soConeData;
  BLASdfill(kc, cd.nConeEntries, y, 1, 0.0);
  forEachCone(kc, [&](int c) {
    const int k = cd.coneSize[c], at = cd.coneStart[c];
    const double *uc = u + at, *xc = x + at;
    double *yc = y + at;
    const double ux = BLASddot(kc, k, uc, 1, xc, 1);
    BLASdaxpy(kc, k, xc, 1, yc, 1, d[c]);
    BLASdaxpy(kc, k, uc, 1, yc, 1, 2.0 * ux);
    yc[0] -= 2.0 * d[c] * xc[0];
  });
}

// y = P(v^-1) x with v^-1 formed from the block v (its determinant recomputed) and the scalar
// of the scheme given per cone by scalar(c).
template <class Scalar>
void multiplyByInverse(QBX_context *kc, const double *v, Scalar scalar, const double *x, double *y) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  const uint64_t E = (uint64_t)cd.nConeEntries, nc = (uint64_t)cd.nCones;
  double *scratch = nullptr;
  allocDoubleArray(kc, &scratch, E + 2 * nc);
  double *inv = scratch, *det = scratch + E, *d = scratch + E + nc;
  detCore(kc, v, det);
  BLASdfill(kc, cd.nConeEntries, inv, 1, 0.0);
  forEachCone(kc, [&](int c) {
    const int k = cd.coneSize[c], at = cd.coneStart[c];
    BLASdscalCopy(kc, k, v + at, 1, inv + at, -1.0 / det[c]);
    inv[at] = v[at] / det[c];
    d[c] = scalar(c);
  });
  multiplyByP(kc, inv, d, x, y);
  freeDoubleArray(&scratch);
}

}  // namespace

void SOConeSqrt(QBX_context *kc, const double *x, double *out, int inverse) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  double *t = nullptr;
  allocDoubleArray(kc, &t, (uint64_t)cd.nConeEntries);
  sqrtCore(kc, x, out, inverse, t);
  freeDoubleArray(&t);
}

void SOConeQuadXv(QBX_context *kc, const double *x, const double *v, double *out) {
  if (kc->soConeData.nCones <= 0) return;
  forEachCone(kc, [&](int c) { quadOne(kc, c, x, v, out); });
}

void SOConeScalingPoint(QBX_context *kc) {
  SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  const uint64_t E = (uint64_t)cd.nConeEntries;
  double *scratch = nullptr;
  allocDoubleArray(kc, &scratch, 2 * E);
  double *t = scratch, *sq = scratch + E;
  const double *s = cd.xCone, *z = cd.lambdaCone;
  sqrtCore(kc, s, cd.coneSqrtX, 0, sq);
  forEachCone(kc, [&](int c) { quadOne(kc, c, cd.coneSqrtX, z, cd.coneW); });
  sqrtCore(kc, cd.coneW, t, 1, sq);
  forEachCone(kc, [&](int c) { quadOne(kc, c, cd.coneSqrtX, t, cd.coneW); });
  detCore(kc, cd.coneW, cd.coneDetW);
  sqrtCore(kc, cd.coneW, cd.coneSqrtW, 0, sq);
  freeDoubleArray(&scratch);
}

void SOConeMultiplyToP2Inv(QBX_context *kc, const double *x, double *y) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  multiplyByP(kc, cd.coneW, cd.coneDetW, x, y);
}

void SOConeMultiplyToP2(QBX_context *kc, const double *x, double *y) {
  const SOCone_data &cd = kc->soConeData;
  multiplyByInverse(kc, cd.coneW, [&](int c) { return 1.0 / cd.coneDetW[c]; }, x, y);
}

void SOConeMultiplyToPInv(QBX_context *kc, const double *x, double *y) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  double *d = nullptr;
  allocDoubleArray(kc, &d, (uint64_t)cd.nCones);
  for (int c = 0; c < cd.nCones; ++c) d[c] = sqrt(cd.coneDetW[c]);
  multiplyByP(kc, cd.coneSqrtW, d, x, y);
  freeDoubleArray(&d);
}

void SOConeMultiplyToP(QBX_context *kc, const double *x, double *y) {
  const SOCone_data &cd = kc->soConeData;
  multiplyByInverse(kc, cd.coneSqrtW, [&](int c) { return 1.0 / sqrt(cd.coneDetW[c]); }, x, y);
}

void SOConeDet(QBX_context *kc, const double *x, double *det) {
  if (kc->soConeData.nCones <= 0) return;
  detCore(kc, x, det);
}

void SOConeProduct(QBX_context *kc, const double *x, const double *y, double *out) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  forEachCone(kc, [&](int c) {
    const int k = cd.coneSize[c], at = cd.coneStart[c];
    const double *xc = x + at, *yc = y + at;
    double *oc = out + at;
    const double head = BLASddot(kc, k, xc, 1, yc, 1);
    if (k > 1) {
      BLASdscalCopy(kc, k - 1, xc + 1, 1, oc + 1, yc[0]);
      BLASdaxpy(kc, k - 1, yc + 1, 1, oc + 1, 1, xc[0]);
    }
    oc[0] = head;
  });
}

// Allocates nothing: its callers hold blocks of their own while they call it, and a failing
// allocation here would jump past their releases.
void SOConeInv(QBX_context *kc, const double *x, double *out) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  BLASdfill(kc, cd.nConeEntries, out, 1, 0.0);
  forEachCone(kc, [&](int c) {
    const int k = cd.coneSize[c], at = cd.coneStart[c];
    const double det = coneDet(kc, cd, x, c);
    const double head = x[at] / det;
    BLASdscalCopy(kc, k, x + at, 1, out + at, -1.0 / det);
    out[at] = head;
  });
}

void SOConeSetInfeasibleToZero(QBX_context *kc, double *v) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  double *det = nullptr;
  allocDoubleArray(kc, &det, (uint64_t)cd.nCones);
  detCore(kc, v, det);
  for (int c = 0; c < cd.nCones; ++c) {
    double &h = v[cd.coneStart[c]];
    if (h < 0.0 || det[c] < 0.0) h = sqrt(h * h - det[c]);
  }
  freeDoubleArray(&det);
}

void SOConeShiftByMargin(QBX_context *kc, double *v, double margin) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  double *det = nullptr;
  allocDoubleArray(kc, &det, (uint64_t)cd.nCones);
  detCore(kc, v, det);
  const double m2 = margin * margin;
  for (int c = 0; c < cd.nCones; ++c) {
    double &h = v[cd.coneStart[c]];
    // a head at or below 0 lies in the negative cone however large the determinant
    if (det[c] < m2 || h <= 0.0) h = sqrt(m2 - det[c] + h * h);
  }
  freeDoubleArray(&det);
}

int64_t primalConeOffset(const QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  return (int64_t)b.nBarVars + b.nIneqRows;
}

int64_t dualConeOffset(const QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  return (int64_t)b.nEqRows + b.nIneqRows;
}

double SOConeProductBodySq(int k, const double *s, const double *z) {
  double sq = 0.0;
  for (int j = 1; j < k; ++j) {
    const double t = z[0] * s[j] + s[0] * z[j];
    sq += t * t;
  }
  return sq;
}

double SOConeAlignmentError(double s0, double body, double scale) {
  return s0 > 0.0 ? fmin(body / s0, scale * s0) : body;
}

double SOConeHeadGapError(double s0, double bodyNorm, double z0, double scale) {
  return s0 > 0.0 ? fmin(fabs(z0) * (s0 - bodyNorm) / s0, scale * bodyNorm) : 0.0;
}

void updateSOConeCompErr(QBX_context *kc, const double *lambda, double *error) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  double *t = nullptr;
  allocDoubleArray(kc, &t, (uint64_t)cd.nConeEntries);
  const double *z = lambda + dualConeOffset(kc);
  SOConeProduct(kc, cd.xCone, z, t);
  // The head s.z is the cone's complementarity, in the units of a pair's product. The host sees
  // the cone as its norm row with multiplier z0 and the row's gradient at sbar / |sbar|, where
  // the internal stationarity holds with zbar: the host's stationarity is off by
  // |zbar + z0 sbar / |sbar|| (gradient units, the units of the stationarity error), and s.z = 0
  // shows neither of the two ways this can be large:
  // - s.z = 0 gives s o z = 0 only for blocks exactly in their cones: at rounding distance from
  //   the boundaries, directions that miss opposing each other by an angle t leave s.z ~ t^2 but
  //   a body ~ t, and z0 misses the direction of the row's gradient by t: an error of about
  //   |zbar + z0 sbar/s0| = |body| / s0;
  // - with s inside its cone (s0 > |sbar|) the multiplier zbar = -z0 sbar / s0 meets the
  //   internal conditions, but the host's gradient has the length 1, not |sbar| / s0: an error
  //   of z0 (s0 - |sbar|) / s0, about mu / (2 s0) on the central path, which grows near the apex
  //   while s.z stays at mu.
  // The larger of the two is measured (the host's error is at most their sum, twice it). At the
  // apex (s0, |sbar| -> 0) the row has no gradient and any z in the cone serves, so both give way
  // to the distance to the apex in gradient units, optScale s0 or optScale |sbar| (as a pair's
  // distance to its bound counts).
  const double scale = fmax(1.0, kc->optScale);
  double e = *error;
  for (int c = 0; c < cd.nCones; ++c) {
    const int at = cd.coneStart[c], k = cd.coneSize[c];
    const double s0 = cd.xCone[at], body = BLASdnrm2(kc, k - 1, t + at + 1, 1);
    const double bodyNorm = BLASdnrm2(kc, k - 1, cd.xCone + at + 1, 1);
    const double align =
        fmax(SOConeAlignmentError(s0, body, scale), SOConeHeadGapError(s0, bodyNorm, z[at], scale));
    e = fmax(e, fmax(fabs(t[at]), align));
  }
  *error = e;
  freeDoubleArray(&t);
}

void maxSOConeCompDeviation(QBX_context *kc, const double *lambda, const double *x, double *error, double target) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  const double *s = x + primalConeOffset(kc), *z = lambda + dualConeOffset(kc);
  double e = *error;
  // Distance of s o z from target e, the cone's point of the central path: the head's deviation
  // and the body (0 there), so that the subproblem counts as solved only with the cone central.
  // The body counts in the units of the stop test (updateSOConeCompErr): |body| / s0, the error
  // of the multiplier's direction, giving way to optScale s0 at the apex. Its plain size grows
  // with the cone's: an inactive cone whose slack heads outwards (s0 large, z small) keeps a body
  // z0 sbar + s0 zbar far above mu while its multiplier's direction is right, and a cone at its
  // apex with large multipliers likewise; the subproblem would never count as solved and mu
  // would never move on. The plain size stays the bound, as the measure never asks more.
  const double scale = fmax(1.0, kc->optScale);
  for (int c = 0; c < cd.nCones; ++c) {
    const int k = cd.coneSize[c], at = cd.coneStart[c];
    const double a = fabs(BLASddot(kc, k, s + at, 1, z + at, 1) - target);
    const double s0 = s[at], body = sqrt(SOConeProductBodySq(k, s + at, z + at));
    const double align = SOConeAlignmentError(s0, body, scale);
    e = fmax(e, fmax(a, fmin(body, align)));
  }
  *error = e;
}
