// Routines of the barrier's other parts that the Hessian, barrier-parameter and Hessian-vector
// code calls. Until those parts are linked in, weak stand-ins report what is missing.
#pragma once

#include <stdint.h>

struct QBX_context;

// Barrier multipliers to the mInternal + nInternal multipliers of the internal problem (row
// multipliers, then bound multipliers, internal sign convention).
void mapMultipliersToInternal(QBX_context *kc, const double *lambda, double *internalMult, const int32_t *conToBarRow,
                              const double *xLo, const double *xUp, const int32_t *rowUpperSide, double *rowMultWork,
                              const int32_t *varBndKind);

// Negative pair multipliers become 0; cone blocks are projected onto their cones.
void replaceNegByZero(QBX_context *kc, int32_t *nGenRows, int32_t *nPrimal, int32_t *nDual, int32_t *nSlacks,
                      int32_t *nEqRows, int32_t *nFixedRows, int32_t *nBoundRows, double *lambda, double *work);

// Step lengths to the boundary of slacks, bound slacks, cones and their multipliers.
void fractionToBoundary(QBX_context *kc, const double *x, const double *dx, const double *lambda,
                        const double *dlambda, double *alphaMin, double tau, double *alphaP, double *alphaD);

// y = P(w^-1) x over the cone block (w the scaling point of each cone).
void SOConeMultiplyToP2(QBX_context *kc, const double *x, double *y);

// Moves every cone block of v that left its cone onto the cone boundary (in place).
void SOConeSetInfeasibleToZero(QBX_context *kc, double *v);
