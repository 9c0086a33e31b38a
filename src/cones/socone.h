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

  // ---- native cones as the barrier's linear systems read them: nCones cones of coneSize[c]
  //      entries starting at coneStart[c] within the cone block (nConeEntries entries in all);
  //      the scaling point w (coneW, per entry) and its determinant (coneDetW, per cone: the
  //      scalar of the cone's KKT block); coneArrowForm 1 puts each cone into the KKT matrix as
  //      a diagonal plus two arrow rows instead of a dense triangle.
  int32_t nCones;
  int32_t nConeEntries;
  int32_t *coneSize;
  int32_t *coneStart;
  double *coneW;
  double *coneDetW;
  int32_t coneArrowForm;
  // ---- cones rewritten as quadratic constraints: cone q has coneQuadAuxCount[q] auxiliary
  //      variables from barrier variable coneQuadAuxStart[q] on (head first) and its constraint
  //      is barrier dual row coneQuadRow[q]. nConeQuadAux auxiliary variables in all.
  int32_t nConeQuad;
  int32_t nConeQuadAux;
  int32_t *coneQuadAuxStart;
  int32_t *coneQuadAuxCount;
  int32_t *coneQuadRow;
};
