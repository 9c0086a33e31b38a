// Recognising an unbounded LP, QP or SOCP from an iterate that has run far out along an improving ray.
#include "barrier/improving_ray.h"

#include <float.h>
#include <math.h>

#include "barrier/barrier_iterate.h"
#include "barrier/bound_kinds.h"
#include "cones/socone.h"
#include "context/context.h"
#include "context/memory.h"
#include "linalg/blas.h"
#include "problem/internal_problem.h"

namespace {

// The iterate must be this far out, in the largest entry, before its direction is read as a
// ray: the start's part of it is then of relative size 1e-10 times the start's own size.
const double kRayNorm = 1e10;
// How far the direction may miss the recession cone, relative to the terms of each condition.
const double kRayTol = 1e-6;
// Nearer in, the direction of an iterate can be that of a far but bounded point of a nearly
// degenerate problem; there it counts as a ray only when it misses the recession cone by no
// more than the rounding of the sums that test it. A feasible point together with such a
// direction is unbounded whatever the iterate's size (the run may stall well before kRayNorm).
// Its error grows with the start's part of the iterate, which only ever makes the test fail.
const double kExactRayTol = 1e-12;
// The curvature of a QP's objective along the direction that still counts as none, relative to
// the terms of dᵀHd. The direction's own error is of relative size 1e-10 (see kRayNorm); a
// positive curvature this small puts the minimum along the ray beyond 1e12 times the ratio of
// the linear to the quadratic coefficients, out of reach of the arithmetic.
const double kFlatCurvatureTol = 1e-12;


// True when the objective Hessian H of a QP (the internal problem's, as the barrier evaluated it
// at the iterate) has no positive curvature along d: dᵀHd <= kFlatCurvatureTol times its terms.
// On a ray of the feasible set along which the objective falls at the iterate, the quadratic
// then falls without end: by its slope when dᵀHd = 0, and by its curvature when dᵀHd < 0. The
// values are those of the exact Hessian only (a quasi-Newton matrix says nothing about
// unboundedness), outside the feasibility phase (which zeroes them); the objective weight of
// the penalty formulation scales them by a positive factor, which leaves the test as it is.
bool noPositiveCurvature(const QBX_context *kc, const double *x, double scale) {
  const QBX_internalProblem &ip = kc->internalProblem;
  if (kc->workingHessopt != 1 || kc->barIterate.feasPhaseActive != 0 || ip.hessInternal == nullptr ||
      ip.hessIndexRowsInternal == nullptr || ip.hessIndexColsInternal == nullptr)
    return false;
  double q = 0.0, terms = 0.0;
  for (int64_t t = 0; t < ip.nnzHInternal; ++t) {
    const int r = ip.hessIndexRowsInternal[t], c = ip.hessIndexColsInternal[t];
    const double v = ip.hessInternal[t] * (x[r] / scale) * (x[c] / scale) * (r != c ? 2.0 : 1.0);
    q += v;
    terms += fabs(v);
  }
  return isfinite(q) && q <= kFlatCurvatureTol * terms;
}

// The tests of iterateOnImprovingRay on the direction of x (the iterate, or a step), without
// its feasible point. With recessionOnly, those of the bounds, rows and cones alone: x's
// direction is then one of the feasible set's recession cone, whatever the objective does along
// it.
bool improvingDirection(QBX_context *kc, const double *x, bool recessionOnly = false) {
  const BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const SOCone_data &cd = kc->soConeData;
  const int n = ip.nInternal, m = ip.mInternal;
  const bool linear = kc->isLP != 0 || ip.isLP != 0;
  const bool quadratic = !linear && b.isSOCP == 0 && ip.isQP != 0;
  if ((b.isSOCP == 0 && !linear && !quadratic) || x == nullptr || n <= 0 || ip.objGradInternal == nullptr)
    return false;
  double scale = 0.0;
  for (int i = 0; i < n; ++i) scale = fmax(scale, fabs(x[i]));
  if (!(scale > 0.0) || !isfinite(scale)) return false;
  // Below kRayNorm only the linear conditions and cones are read exactly: a QP's curvature
  // along a direction of relative error above 1e-10 says too little (see kFlatCurvatureTol).
  const bool far = scale >= kRayNorm;
  if (!far && quadratic) return false;
  const double tol = far ? kRayTol : kExactRayTol;
  auto d = [&](int i) { return x[i] / scale; };

  // The objective falls along d (internal form minimises). The gradient of an LP or SOCP is its
  // cost vector, the measure of the slope's size; a QP's gradient at a far iterate has entries
  // that grow with the iterate (the bilinear -x0 x1 at x = (1e14, 1) has the gradient
  // (-1, -1e14)) while d picks only the part along it: there the slope's own terms measure it.
  double gd = 0.0, g1 = 0.0, gdTerms = 0.0;
  for (int i = 0; i < n; ++i) {
    gd += ip.objGradInternal[i] * d(i);
    g1 += fabs(ip.objGradInternal[i]);
    gdTerms += fabs(ip.objGradInternal[i] * d(i));
  }
  if (!recessionOnly && !(gd < -kRayTol * (quadratic ? gdTerms : g1))) return false;
  if (!recessionOnly && quadratic && !noPositiveCurvature(kc, x, scale)) return false;

  // Bounds: d moves away from no finite bound.
  for (int i = 0; i < n; ++i) {
    const int kind = ip.varBoundKindInternal != nullptr ? ip.varBoundKindInternal[i] : 0;
    if (lowerFinite(kind) && d(i) < -tol) return false;
    if (upperFinite(kind) && d(i) > tol) return false;
  }

  // One block for the row and cone sums (running out of memory jumps out of the allocation).
  const int K = cd.nCones > 0 ? cd.nConeEntries : 0;
  double *work = nullptr;
  allocDoubleArray(kc, &work, 2 * (uint64_t)m + 2 * (uint64_t)K + 1);
  double *ad = work, *a1 = ad + m, *s = a1 + m, *s1 = s + K;
  bool ray = true;

  // Linear rows (given as linear or of unspecified type, which the classification counts as
  // linear): A d stays on the side of each finite bound. The rows of an LP, QP or SOCP are
  // linear or cones; the cones' own rows are checked through the cone map below.
  for (int64_t k = 0; k < ip.nnzJInternal && m > 0; ++k) {
    const int r = ip.jacIndexConsInternal[k];
    ad[r] += ip.jacInternal[k] * d(ip.jacIndexVarsInternal[k]);
    a1[r] += fabs(ip.jacInternal[k]);
  }
  for (int r = 0; r < m && ray; ++r) {
    if (ip.cTypesInternal[r] != 1 && ip.cTypesInternal[r] != -1) continue;
    const int kind = ip.conBoundKindInternal[r];
    if (lowerFinite(kind) && ad[r] < -tol * a1[r]) ray = false;
    if (upperFinite(kind) && ad[r] > tol * a1[r]) ray = false;
  }

  // Cones: the linear part of each cone's entries maps d into the cone.
  for (int64_t t = 0; t < cd.coneMapNnz && K > 0; ++t) {
    s[cd.coneMapEntry[t]] += cd.coneMapCoef[t] * d(cd.coneMapVar[t]);
    s1[cd.coneMapEntry[t]] += fabs(cd.coneMapCoef[t]);
  }
  for (int c = 0; c < cd.nCones && K > 0 && ray; ++c) {
    const int first = cd.coneStart[c], size = cd.coneSize[c];
    double body = 0.0, terms = s1[first];
    for (int e = first + 1; e < first + size; ++e) {
      body += s[e] * s[e];
      terms += s1[e];
    }
    if (s[first] - sqrt(body) < -tol * terms) ray = false;
  }
  freeDoubleArray(&work);
  return ray;
}

// The finite part of an LP's iterate (a point of the feasible set's bounded part, of the size of
// the bounds) puts its direction x / |x| off the recession cone by about that size over |x|: at
// |x| 5e8 a variable at -1.33 within its bounds [-5, 1] reads as d = -2.5e-9, a move off its
// lower bound, and an equality row with right side 20 as A d = 4e-8. The exact test (rounding
// only) of improvingDirection then fails however far the run goes out along the ray, and the
// run stalls there with a limit or "no progress". rayNearIterate takes the finite part out and
// tests what is left exactly. It keeps the entries of d that can grow along a ray (the variable
// has no second finite bound and d moves it away from the one it has), and projects them onto
// the null space of the rows the ray must leave where they are: rows with two finite bounds,
// and one-sided rows that d does not move clearly (kClearRowMove of the row's terms) to their
// open side. Entries the projection turns against their bound are dropped and the projection
// is made again, up to kRayProjectionRounds times. The result must pass improvingDirection with
// the rounding tolerance and keep kKeptRayPart of the iterate's direction: whatever the
// projection makes of a direction that is no ray, that test rejects it.
const double kClearRowMove = 1e-6;
const int kRayProjectionRounds = 4;
const double kKeptRayPart = 1e-3;
// A row orthogonalised against the rows before it that keeps less than this part of its norm
// lies in their span (a repeated or dependent row) and adds no condition.
const double kDependentRow = 1e-10;
// The projection works on a dense block of (tight rows) x (kept entries), at a cost of (tight
// rows)^2 x (kept entries); larger problems keep the plain test.
const double kMaxProjectionEntries = 4e6;
const double kMaxProjectionWork = 2e8;
// A run that has met no feasible point asks for the projection after every accepted step: it
// waits until the iterate has run this far out (the stalls along a ray sit at 1e7 to 1e9), so
// that the runs on their way to a feasible point do not pay for it.
const double kNearRayNorm = 1e6;

bool rayNearIterate(QBX_context *kc, const double *x) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const int n = ip.nInternal, m = ip.mInternal;
  if ((kc->isLP == 0 && ip.isLP == 0) || x == nullptr || n <= 0 || ip.objGradInternal == nullptr ||
      (m > 0 && ip.conBoundKindInternal == nullptr) ||
      (ip.nnzJInternal > 0 && (ip.jacIndexConsInternal == nullptr || ip.jacIndexVarsInternal == nullptr)))
    return false;
  double scale = 0.0;
  for (int i = 0; i < n; ++i) scale = fmax(scale, fabs(x[i]));
  if (!(scale > 0.0) || !isfinite(scale)) return false;
  auto varKind = [&](int i) { return ip.varBoundKindInternal != nullptr ? ip.varBoundKindInternal[i] : 0; };
  // The entries a ray may have: none on a variable with two finite bounds, none that moves a
  // variable off its one finite bound (beyond the rounding when reading a projected direction).
  auto mayGrow = [&](int i, double v, double tol) {
    const int kind = varKind(i);
    if (lowerFinite(kind) && upperFinite(kind)) return false;
    return !(lowerFinite(kind) && v < -tol) && !(upperFinite(kind) && v > tol);
  };

  // No jumps while the blocks are held: a failed allocation only leaves the plain test's verdict.
  void *indexBlock = nullptr, *workBlock = nullptr;
  if (tryAllocZeroed(kc, &indexBlock, 2 * ((uint64_t)n + (uint64_t)m), sizeof(int32_t)) != 0) return false;
  if (tryAllocZeroed(kc, &workBlock, 2 * ((uint64_t)n + (uint64_t)m), sizeof(double)) != 0) {
    freeBytes(&indexBlock);
    return false;
  }
  int32_t *kept = static_cast<int32_t *>(indexBlock), *column = kept + n, *tight = column + n, *tightPos = tight + m;
  double *r = static_cast<double *>(workBlock), *rk = r + n, *ar = rk + n, *a1 = ar + m;
  for (int i = 0; i < n; ++i) r[i] = mayGrow(i, x[i], 0.0) ? x[i] / scale : 0.0;

  bool ray = false;
  for (int round = 0; round < kRayProjectionRounds && !ray; ++round) {
    int nKept = 0, nTight = 0;
    for (int i = 0; i < n; ++i) {
      column[i] = -1;
      if (r[i] != 0.0) {
        column[i] = nKept;
        kept[nKept++] = i;
      }
    }
    if (nKept == 0) break;
    for (int k = 0; k < m; ++k) ar[k] = a1[k] = 0.0;
    for (int64_t t = 0; t < ip.nnzJInternal && m > 0; ++t) {
      const int k = ip.jacIndexConsInternal[t];
      ar[k] += ip.jacInternal[t] * r[ip.jacIndexVarsInternal[t]];
      a1[k] += fabs(ip.jacInternal[t]);
    }
    for (int k = 0; k < m; ++k) {
      const int kind = ip.conBoundKindInternal[k];
      const bool lo = lowerFinite(kind), up = upperFinite(kind);
      if ((lo && up) || (lo && ar[k] < kClearRowMove * a1[k]) || (up && ar[k] > -kClearRowMove * a1[k]))
        tight[nTight++] = k;
    }
    if ((double)nTight * nKept > kMaxProjectionEntries || (double)nTight * nTight * nKept > kMaxProjectionWork) break;

    // The tight rows over the kept entries, orthonormalised (Gram-Schmidt, twice against the
    // rows before), and the kept part of r projected onto their null space (also twice).
    void *rowBlock = nullptr;
    if (tryAllocZeroed(kc, &rowBlock, (uint64_t)nTight * nKept + 1, sizeof(double)) != 0) break;
    double *q = static_cast<double *>(rowBlock);
    for (int k = 0; k < m; ++k) tightPos[k] = -1;
    for (int t = 0; t < nTight; ++t) tightPos[tight[t]] = t;
    for (int64_t t = 0; t < ip.nnzJInternal && m > 0; ++t) {
      const int row = tightPos[ip.jacIndexConsInternal[t]], col = column[ip.jacIndexVarsInternal[t]];
      if (row >= 0 && col >= 0) q[(int64_t)row * nKept + col] += ip.jacInternal[t];
    }
    auto dot = [&](const double *u, const double *v) {
      double sum = 0.0;
      for (int j = 0; j < nKept; ++j) sum += u[j] * v[j];
      return sum;
    };
    auto removeAlong = [&](double *v, const double *u) {
      const double along = dot(u, v);
      for (int j = 0; j < nKept; ++j) v[j] -= along * u[j];
    };
    int basis = 0;
    for (int t = 0; t < nTight; ++t) {
      double *v = q + (int64_t)basis * nKept;
      if (t != basis)
        for (int j = 0; j < nKept; ++j) v[j] = q[(int64_t)t * nKept + j];
      const double norm0 = sqrt(dot(v, v));
      if (!(norm0 > 0.0)) continue;
      for (int pass = 0; pass < 2; ++pass)
        for (int b = 0; b < basis; ++b) removeAlong(v, q + (int64_t)b * nKept);
      const double norm = sqrt(dot(v, v));
      if (!(norm > kDependentRow * norm0)) continue;
      for (int j = 0; j < nKept; ++j) v[j] /= norm;
      basis += 1;
    }
    for (int j = 0; j < nKept; ++j) rk[j] = r[kept[j]];
    for (int pass = 0; pass < 2; ++pass)
      for (int b = 0; b < basis; ++b) removeAlong(rk, q + (int64_t)b * nKept);
    freeBytes(&rowBlock);

    double largest = 0.0;
    for (int j = 0; j < nKept; ++j) largest = fmax(largest, fabs(rk[j]));
    if (!(largest >= kKeptRayPart)) break;
    for (int j = 0; j < nKept; ++j) r[kept[j]] = rk[j];
    ray = improvingDirection(kc, r);
    // Entries turned against their bound leave the next round's direction.
    bool dropped = false;
    for (int j = 0; j < nKept && !ray; ++j)
      if (!mayGrow(kept[j], rk[j], kExactRayTol * largest)) {
        r[kept[j]] = 0.0;
        dropped = true;
      }
    if (!dropped) break;
  }
  freeBytes(&workBlock);
  freeBytes(&indexBlock);
  return ray;
}

// Whether the rows and bounds of the internal problem at x + step (step may be null) resolve the
// feasibility tolerance: machine epsilon times the sum of the terms |a_ij x_j| of each row with a
// finite bound, and times |x_j| of each variable with one (the barrier meets a bound through its
// slack, x_j - s_j = l_j), is at most the tolerance. Free rows and variables have no such test.
// terms: mInternal entries of scratch for the rows' sums.
bool roundingResolves(QBX_context *kc, const double *x, const double *step, double *terms) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const int n = ip.nInternal, m = ip.mInternal;
  auto at = [&](int j) { return step != nullptr ? x[j] + step[j] : x[j]; };
  auto bounded = [](const int32_t *kinds, int i) {
    const int kind = kinds != nullptr ? kinds[i] : 3;
    return lowerFinite(kind) || upperFinite(kind);
  };
  double largest = 0.0;
  for (int j = 0; j < n; ++j)
    if (bounded(ip.varBoundKindInternal, j)) largest = fmax(largest, fabs(at(j)));
  if (m > 0 && ip.nnzJInternal > 0) {
    for (int r = 0; r < m; ++r) terms[r] = 0.0;
    for (int64_t k = 0; k < ip.nnzJInternal; ++k)
      terms[ip.jacIndexConsInternal[k]] += fabs(ip.jacInternal[k] * at(ip.jacIndexVarsInternal[k]));
    for (int r = 0; r < m; ++r)
      if (bounded(ip.conBoundKindInternal, r)) largest = fmax(largest, terms[r]);
  }
  return DBL_EPSILON * largest <= kc->barIterate.feasTolerance;
}

}  // namespace

bool roundingResolvesFeasibility(QBX_context *kc) {
  if (kc->barIterate.barX == nullptr) return false;
  // Asked once a run has met a feasible point and when it stops: the rows' sums get a block of
  // their own.
  double *terms = nullptr;
  const int m = kc->internalProblem.mInternal;
  allocDoubleArray(kc, &terms, (uint64_t)(m > 0 ? m : 1));
  const bool resolves = roundingResolves(kc, kc->barIterate.barX, nullptr, terms);
  freeDoubleArray(&terms);
  return resolves;
}

bool iterateAlongImprovingRay(QBX_context *kc) { return improvingDirection(kc, kc->barIterate.barX); }

bool iterateNearImprovingRay(QBX_context *kc) {
  const QBX_internalProblem &ip = kc->internalProblem;
  const double *x = kc->barIterate.barX;
  return x != nullptr && maxAbsValue(kc, ip.nInternal, x, 1) >= kNearRayNorm && rayNearIterate(kc, x);
}

bool iterateOnImprovingRay(QBX_context *kc) {
  return kc->barIterate.everFeasible != 0 &&
         (iterateAlongImprovingRay(kc) || rayNearIterate(kc, kc->barIterate.barX));
}

int improvingRayCode(QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  if (iterateOnImprovingRay(kc)) return QB_RC_UNBOUNDED_DETECTED;
  if (b.isSOCP == 0 || (b.coneRayMet == 0 && !iterateAlongImprovingRay(kc))) return 0;
  return b.everFeasible != 0 ? QB_RC_UNBOUNDED_DETECTED : QB_RC_UNBOUNDED_OR_INFEASIBLE;
}

bool stepAlongImprovingRay(QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  return (kc->isLP != 0 || ip.isLP != 0) && b.stepD != nullptr && improvingDirection(kc, b.stepD);
}

bool stepRunsOffUnresolved(QBX_context *kc, double *work, bool *alongRay) {
  const BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  *alongRay = false;
  if ((kc->isLP == 0 && ip.isLP == 0) || b.everFeasible != 0 || b.barX == nullptr || b.stepD == nullptr ||
      roundingResolves(kc, b.barX, b.stepD, work))
    return false;
  *alongRay = stepAlongImprovingRay(kc);
  return *alongRay || (roundingResolves(kc, b.barX, nullptr, work) && improvingDirection(kc, b.stepD, true));
}
