// Multipliers of the L2-norm constraints as the host's problem has them.
#include "cones/socone_multipliers.h"

#include "context/context.h"

void mapSOConeRowMultipliers(QBX_context *kc, const double *coneDuals, double weight, double *internalMult) {
  const SOCone_data &cd = kc->soConeData;
  if (coneDuals == nullptr || internalMult == nullptr) return;
  // Cones from quadratic constraints (origins 0 to 2) are left alone: the derivative of their
  // quadratic row is not that of the cone, so the head multiplier is not the row's.
  for (int32_t c = 0; c < cd.nCones; ++c)
    if (cd.coneOrigin[c] == 3) internalMult[cd.coneCon[c]] = coneDuals[cd.coneStart[c]] / weight;
  // The linking rows follow the cone rows (there are none of those when cones are rewritten).
  for (int32_t q = 0; q < cd.nConeQuad; ++q)
    internalMult[cd.coneQuadCon[q]] = coneDuals[cd.nConeEntries + cd.coneQuadStart[q]] / weight;
}
