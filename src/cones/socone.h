// Second-order-cone data of the solver context. Only what the shared kernels read is declared
// so far: the two maps that link variables to cone multipliers (the affine map of the native
// cones and the linking map of cones rewritten as quadratic constraints). The cone set-up adds
// the sizes, the scaling data and the rest.
#pragma once

#include <stdint.h>

struct SOCone_data {
  // Native cones: entry coneMapEntry[t] of the cone block holds coneMapCoef[t]·x[coneMapVar[t]].
  int64_t coneMapNnz;
  int32_t *coneMapVar;
  int32_t *coneMapEntry;
  double *coneMapCoef;
  // Cones rewritten as quadratic constraints: auxiliary coneQuadMapAux[t] is linked to
  // coneQuadMapCoef[t]·x[coneQuadMapVar[t]].
  int64_t coneQuadNnz;
  int32_t *coneQuadMapVar;
  int32_t *coneQuadMapAux;
  double *coneQuadMapCoef;
  // Cone constraints identified after presolve (reset by the barrier start-up).
  int32_t nConesIdentified;
};
