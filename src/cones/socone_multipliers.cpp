// Multipliers of the cone constraints as the host's problem has them.
#include "cones/socone_multipliers.h"

#include "context/context.h"

void mapSOConeRowMultipliers(QBX_context *kc, const double *coneDuals, double weight, double *internalMult) {
  const SOCone_data &cd = kc->soConeData;
  if (coneDuals == nullptr || internalMult == nullptr) return;
  for (int32_t c = 0; c < cd.nCones; ++c) {
    const double z0 = coneDuals[cd.coneStart[c]];
    if (cd.coneOrigin[c] == 3) {
      internalMult[cd.coneCon[c]] = z0 / weight;
      continue;
    }
    // A quadratic row |v|^2 - v0^2 <= 0 (v the cone's entries) has the derivative
    // 2 (Jbar^T vbar - v0 grad v0) = 2 v0 (Jbar^T vbar / v0 - grad v0), and the cone's part of the
    // Lagrangian gradient, -(z0 grad v0 + Jbar^T zbar) with zbar = -z0 vbar / v0 at a solution, is
    // that derivative times z0 / (2 v0). With v0 = 0 (the apex) the row has no derivative and no
    // multiplier reproduces the cone's part; it gets none.
    const double v0 = cd.xCone != nullptr ? cd.xCone[cd.coneStart[c]] : 0.0;
    internalMult[cd.coneCon[c]] = v0 > 0.0 ? z0 / (2.0 * v0) / weight : 0.0;
  }
  // The linking rows follow the cone rows (there are none of those when cones are rewritten).
  for (int32_t q = 0; q < cd.nConeQuad; ++q)
    internalMult[cd.coneQuadCon[q]] = coneDuals[cd.nConeEntries + cd.coneQuadStart[q]] / weight;
}
