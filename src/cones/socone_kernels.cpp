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

void SOConeLiftToMargin(QBX_context *kc, double *v, double margin) {
  const SOCone_data &cd = kc->soConeData;
  for (int c = 0; c < cd.nCones; ++c) {
    const int k = cd.coneSize[c];
    double *vc = v + cd.coneStart[c];
    const double body = k > 1 ? BLASdnrm2(kc, k - 1, vc + 1, 1) : 0.0;
    if (vc[0] - body < margin) vc[0] = body + margin;
  }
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

namespace {

// Triplet ranges of the cone map, cone by cone: cone c's from first[c] (head first) to
// first[c + 1].
void coneMapRanges(const SOCone_data &cd, int64_t *first) {
  int64_t t = 0;
  for (int c = 0; c <= cd.nCones; ++c) {
    while (t < cd.coneMapNnz && cd.coneMapEntry[t] < cd.coneStart[c]) ++t;
    first[c] = t;
  }
}

// Whether the body map of cone a is a scaled selection of the variables: one triplet per body
// entry and each variable in at most one (as in |x - b|), so that a misfit g in the variables
// moves into the body as g[var] / coef. mark holds -1 or a cone per variable and entry.
bool bodyMapIsSelection(const SOCone_data &cd, const int64_t *first, int a, int nVars, int32_t *varMark,
                        int32_t *entryMark) {
  const int at = cd.coneStart[a], k = cd.coneSize[a];
  int64_t u = first[a];
  while (u < first[a + 1] && cd.coneMapEntry[u] == at) ++u;
  if (first[a + 1] - u != k - 1) return false;
  for (; u < first[a + 1]; ++u) {
    const int j = cd.coneMapVar[u], e = cd.coneMapEntry[u];
    if (j < 0 || j >= nVars || varMark[j] == a || entryMark[e] == a || cd.coneMapCoef[u] == 0.0) return false;
    varMark[j] = entryMark[e] = a;
  }
  return true;
}

// Scratch of updateSOConeCompErr in one block, so that running out of memory leaves nothing
// behind: per cone entry the product t = s o z and a mark, per cone the error of the
// multiplier's direction (stat), the room of its multiplier and its map's first triplet, per
// variable the misfit g, the cone taking it (owner, with the coefficient there) and a mark.
struct CompErrScratch {
  void *block = nullptr;
  double *t, *stat, *room, *g, *ownerCoef;
  int64_t *first;
  int32_t *owner, *varMark, *entryMark;
};

void allocCompErrScratch(QBX_context *kc, CompErrScratch *w) {
  const SOCone_data &cd = kc->soConeData;
  const uint64_t entries = (uint64_t)cd.nConeEntries, cones = (uint64_t)cd.nCones;
  const uint64_t vars = kc->barIterate.nBarVars > 0 ? (uint64_t)kc->barIterate.nBarVars : 0;
  const uint64_t nDouble = entries + 2 * cones + 2 * vars, nLong = cones + 1, nInt = 2 * vars + entries;
  allocBytes(kc, &w->block, nDouble * sizeof(double) + nLong * sizeof(int64_t) + nInt * sizeof(int32_t));
  w->t = static_cast<double *>(w->block);
  w->stat = w->t + entries;
  w->room = w->stat + cones;
  w->g = w->room + cones;
  w->ownerCoef = w->g + vars;
  w->first = reinterpret_cast<int64_t *>(w->ownerCoef + vars);
  w->owner = reinterpret_cast<int32_t *>(w->first + nLong);
  w->varMark = w->owner + vars;
  w->entryMark = w->varMark + vars;
}

// The host's norm row of a cone at its apex has every vector of length up to z0 as the gradient
// of its body, so that cone's multiplier can take another cone's misfit in the same variables
// while its body stays inside that ball (z0 - |zbar| is the room left). The misfit
// m = zbar + z0 sbar / |sbar| of cone c puts A_c^T m into the host's stationarity (A_c its body
// map); with a cone a whose body map is a selection covering those variables it moves into a's
// body as d (A_a^T d = A_c^T m), and what is left of c's error is a's distance to its apex in
// gradient units, scale s0_a, the error an apex cone's own multiplier counts. stat[c] (the
// per-cone error of the multiplier's direction) is lowered to that where the room allows. Per
// variable the taking cone is the nearest its apex among the selections covering it.
void moveMisfitsToApexCones(QBX_context *kc, const double *z, double scale, const CompErrScratch &w) {
  const SOCone_data &cd = kc->soConeData;
  const int nVars = kc->barIterate.nBarVars;
  if (cd.coneMapNnz <= 0 || cd.coneMapVar == nullptr || nVars <= 0 || cd.nCones < 2) return;
  const double *s = cd.xCone;
  double *stat = w.stat, *room = w.room, *g = w.g, *ownerCoef = w.ownerCoef;
  int64_t *first = w.first;
  int32_t *owner = w.owner, *varMark = w.varMark, *entryMark = w.entryMark;
  coneMapRanges(cd, first);
  for (int j = 0; j < nVars; ++j) owner[j] = varMark[j] = -1;
  for (int e = 0; e < cd.nConeEntries; ++e) entryMark[e] = -1;
  for (int a = 0; a < cd.nCones; ++a) {
    const int at = cd.coneStart[a], k = cd.coneSize[a];
    room[a] = z[at] - BLASdnrm2(kc, k - 1, z + at + 1, 1);
    if (s[at] <= 0.0 || !(room[a] > 0.0) || !bodyMapIsSelection(cd, first, a, nVars, varMark, entryMark)) continue;
    for (int64_t u = first[a]; u < first[a + 1]; ++u) {
      const int j = cd.coneMapVar[u];
      if (cd.coneMapEntry[u] == at || (owner[j] >= 0 && s[cd.coneStart[owner[j]]] <= s[at])) continue;
      owner[j] = a;
      ownerCoef[j] = cd.coneMapCoef[u];
    }
  }
  for (int c = 0; c < cd.nCones; ++c) {
    const int at = cd.coneStart[c], k = cd.coneSize[c];
    const double sbarNorm = BLASdnrm2(kc, k - 1, s + at + 1, 1);
    if (!(sbarNorm > 0.0)) continue;
    int64_t u0 = first[c];
    while (u0 < first[c + 1] && cd.coneMapEntry[u0] == at) ++u0;
    for (int64_t u = u0; u < first[c + 1]; ++u) {
      const int j = cd.coneMapVar[u], e = cd.coneMapEntry[u];
      if (j >= 0 && j < nVars) g[j] += cd.coneMapCoef[u] * (z[e] + z[at] * s[e] / sbarNorm);
    }
    // the taker: one cone, not c, owning every variable the misfit reaches; d's length on the way
    int a = -1;
    bool one = true;
    double dSq = 0.0;
    for (int64_t u = u0; u < first[c + 1]; ++u) {
      const int j = cd.coneMapVar[u];
      if (j < 0 || j >= nVars) {
        one = false;
        continue;
      }
      if (g[j] == 0.0) continue;
      if (a < 0) a = owner[j];
      one = one && a >= 0 && owner[j] == a && a != c;
      if (one) dSq += (g[j] / ownerCoef[j]) * (g[j] / ownerCoef[j]);
      g[j] = 0.0;
    }
    if (!one || a < 0) continue;
    const double d = sqrt(dSq), apex = scale * s[cd.coneStart[a]];
    if (apex < stat[c] && d <= room[a]) {
      stat[c] = apex;
      room[a] -= d;
    }
  }
}

}  // namespace

void updateSOConeCompErr(QBX_context *kc, const double *lambda, double *error) {
  const SOCone_data &cd = kc->soConeData;
  if (cd.nCones <= 0) return;
  CompErrScratch w;
  allocCompErrScratch(kc, &w);
  double *t = w.t, *stat = w.stat;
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
  // An apex cone's multiplier may also take other cones' misfits in its variables
  // (moveMisfitsToApexCones).
  const double scale = fmax(1.0, kc->optScale);
  double e = *error;
  for (int c = 0; c < cd.nCones; ++c) {
    const int at = cd.coneStart[c], k = cd.coneSize[c];
    const double s0 = cd.xCone[at], body = BLASdnrm2(kc, k - 1, t + at + 1, 1);
    const double bodyNorm = BLASdnrm2(kc, k - 1, cd.xCone + at + 1, 1);
    stat[c] = fmax(SOConeAlignmentError(s0, body, scale), SOConeHeadGapError(s0, bodyNorm, z[at], scale));
    e = fmax(e, fabs(t[at]));
  }
  moveMisfitsToApexCones(kc, z, scale, w);
  for (int c = 0; c < cd.nCones; ++c) e = fmax(e, stat[c]);
  *error = e;
  freeBytes(&w.block);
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
