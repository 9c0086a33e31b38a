// The barrier function phi and its gradient at a primal point, from the objective value and
// gradient already mapped into the internal problem (objGradInternal): the objective in the
// formulation in force (plain, weighted, proximal), the elastic and complementarity penalties
// and the logarithmic barrier of the slacks and cones, in the scaled slack space.
#pragma once

#include <stdint.h>

struct QBX_context;

// phi and grad (nPrimal) at x for the barrier parameter *mu and the objective value *objValue;
// *phiObjective receives phi before the barrier terms. Writes compSum, compPenaltyTerm and the
// complementarity work vectors. Returns 0.
int updatefg(QBX_context *kc, const int32_t *nBarVars, const int32_t *nPrimal, const int32_t *nDual,
             const int32_t *nSlacks, const double *mu, const double *objValue, double *phiObjective, double *phi,
             double *grad, const double *x);
