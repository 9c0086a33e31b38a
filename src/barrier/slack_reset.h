// Slack reset after an evaluation: slacks of inequality and bound rows move toward the distance
// the row value keeps from its bound, updating the barrier function value, the residual and the
// running residual norm of the merit test in place.
#pragma once

#include <stdint.h>

struct QBX_context;

// x: the point (nPrimal entries), phi its barrier function value, r its residual, mu the barrier
// parameter, gap its row gaps, rowLo/rowUp the general-row bounds. nFixed, nEq, nBound, nVars
// and nGen are the fixed-variable, equality, bound-row, barrier-variable and general-row counts;
// boundIsLower, boundValue and boundVarIdx describe the bound rows. modeRequested/modeActive:
// the stay-feasible flags. meritTest 1 also lowers slacks above their distance when that lowers
// the merit. nPrimal and nDual are not read. Reads trialResidSqNorm and trialResidRowSq of the
// iterate (see prepareTrialResidNorm) and lowers them as rows are reset.
void resetSlacks(QBX_context *kc, int nPrimal, int nDual, double *x, double *phi, double *r, double mu,
                 double *gap, const double *rowLo, const double *rowUp, int nFixed, int nEq, int nBound,
                 const int32_t *boundIsLower, int nVars, int nGen, const double *boundValue,
                 const int32_t *boundVarIdx, int modeRequested, int modeActive, int meritTest);

// Squared residual per row of r (nDual entries) into the iterate's trialResidRowSq (a view of the
// second multiplier-estimate work vector) and their sum into trialResidSqNorm. Call before
// resetSlacks.
void prepareTrialResidNorm(QBX_context *kc, const double *r);
