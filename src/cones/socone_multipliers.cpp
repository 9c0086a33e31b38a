// Multipliers of the cone constraints as the host's problem has them.
#include "cones/socone_multipliers.h"

#include "context/context.h"

void mapSOConeRowMultipliers(QBX_context *kc, const double *coneDuals, double weight, double *internalMult) {
  const SOCone_data &cd = kc->soConeData;
  if (coneDuals == nullptr || internalMult == nullptr) return;
  const double *x = kc->barIterate.barX;
  int64_t t = 0;  // the map's triplets, cone by cone, each cone's head triplets first
  for (int32_t c = 0; c < cd.nCones; ++c) {
    const int32_t head = cd.coneStart[c];
    const double z0 = coneDuals[head];
    if (cd.coneOrigin[c] == 3) {
      internalMult[cd.coneCon[c]] = z0 / weight;
      continue;
    }
    // A quadratic row |v|^2 - v0^2 <= 0 (v the cone's entries) has the derivative
    // 2 (Jbar^T vbar - v0 grad v0) = 2 v0 (Jbar^T vbar / v0 - grad v0), and the cone's part of the
    // Lagrangian gradient, -(z0 grad v0 + Jbar^T zbar) with zbar = -z0 vbar / v0 at a solution, is
    // that derivative times z0 / (2 v0). v0 is the head at the iterate's variables, the point the
    // host gets (its slack in the cone block may still differ from it by the primal residual).
    // With v0 = 0 (the apex) the row has no derivative and no multiplier reproduces the cone's
    // part; it gets none.
    while (t < cd.coneMapNnz && cd.coneMapEntry[t] < head) ++t;
    double v0 = cd.coneConst[head];
    for (; t < cd.coneMapNnz && cd.coneMapEntry[t] == head; ++t)
      v0 += cd.coneMapCoef[t] * (x != nullptr ? x[cd.coneMapVar[t]] : 0.0);
    if (x == nullptr) v0 = cd.xCone != nullptr ? cd.xCone[head] : 0.0;
    internalMult[cd.coneCon[c]] = v0 > 0.0 ? z0 / (2.0 * v0) / weight : 0.0;
  }
  // The linking rows follow the cone rows (there are none of those when cones are rewritten).
  for (int32_t q = 0; q < cd.nConeQuad; ++q)
    internalMult[cd.coneQuadCon[q]] = coneDuals[cd.nConeEntries + cd.coneQuadStart[q]] / weight;
}
