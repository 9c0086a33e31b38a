// Recognising an unbounded LP or SOCP from an iterate that has run far out along an improving ray.
#include "barrier/improving_ray.h"

#include <math.h>

#include "barrier/barrier_iterate.h"
#include "cones/socone.h"
#include "context/context.h"
#include "context/memory.h"
#include "problem/internal_problem.h"

namespace {

// The iterate must be this far out, in the largest entry, before its direction is read as a
// ray: the start's part of it is then of relative size 1e-10 times the start's own size.
const double kRayNorm = 1e10;
// How far the direction may miss the recession cone, relative to the terms of each condition.
const double kRayTol = 1e-6;

bool lowerFinite(int kind) { return kind == 1 || kind == 3 || kind == 4; }
bool upperFinite(int kind) { return kind == 2 || kind == 3 || kind == 4; }

}  // namespace

bool iterateOnImprovingRay(QBX_context *kc) {
  const BAR_iterate &b = kc->barIterate;
  const QBX_internalProblem &ip = kc->internalProblem;
  const SOCone_data &cd = kc->soConeData;
  const int n = ip.nInternal, m = ip.mInternal;
  const bool linear = kc->isLP != 0 || ip.isLP != 0;
  if ((b.isSOCP == 0 && !linear) || b.everFeasible == 0 || b.barX == nullptr || n <= 0 || ip.objGradInternal == nullptr)
    return false;
  double scale = 0.0;
  for (int i = 0; i < n; ++i) scale = fmax(scale, fabs(b.barX[i]));
  if (!(scale >= kRayNorm) || !isfinite(scale)) return false;
  const double *x = b.barX;
  auto d = [&](int i) { return x[i] / scale; };

  // The objective falls along d (internal form minimises).
  double gd = 0.0, g1 = 0.0;
  for (int i = 0; i < n; ++i) {
    gd += ip.objGradInternal[i] * d(i);
    g1 += fabs(ip.objGradInternal[i]);
  }
  if (!(gd < -kRayTol * g1)) return false;

  // Bounds: d moves away from no finite bound.
  for (int i = 0; i < n; ++i) {
    const int kind = ip.varBoundKindInternal != nullptr ? ip.varBoundKindInternal[i] : 0;
    if (lowerFinite(kind) && d(i) < -kRayTol) return false;
    if (upperFinite(kind) && d(i) > kRayTol) return false;
  }

  // One block for the row and cone sums (running out of memory jumps out of the allocation).
  const int K = cd.nCones > 0 ? cd.nConeEntries : 0;
  double *work = nullptr;
  allocDoubleArray(kc, &work, 2 * (uint64_t)m + 2 * (uint64_t)K + 1);
  double *ad = work, *a1 = ad + m, *s = a1 + m, *s1 = s + K;
  bool ray = true;

  // Linear rows: A d stays on the side of each finite bound. The rows of an LP or SOCP are
  // linear or cones; the cones' own rows are checked through the cone map below.
  for (int64_t k = 0; k < ip.nnzJInternal && m > 0; ++k) {
    const int r = ip.jacIndexConsInternal[k];
    ad[r] += ip.jacInternal[k] * d(ip.jacIndexVarsInternal[k]);
    a1[r] += fabs(ip.jacInternal[k]);
  }
  for (int r = 0; r < m && ray; ++r) {
    if (ip.cTypesInternal[r] != 1) continue;
    const int kind = ip.conBoundKindInternal[r];
    if (lowerFinite(kind) && ad[r] < -kRayTol * a1[r]) ray = false;
    if (upperFinite(kind) && ad[r] > kRayTol * a1[r]) ray = false;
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
    if (s[first] - sqrt(body) < -kRayTol * terms) ray = false;
  }
  freeDoubleArray(&work);
  return ray;
}
