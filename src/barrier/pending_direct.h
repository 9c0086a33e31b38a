// Routines the Direct step calls that belong to the cone kernels and step lengths. Their owner
// builds them in parallel; until they are linked in, the weak fallbacks in pending_direct.cpp
// report what is missing.
#pragma once

#include <stdint.h>

struct QBX_context;

// ---- step lengths to the boundary
// alpha_P over the primal slacks, bound slacks and primal cone blocks, alpha_D over their
// multipliers, alphaMin = min of the two; tau is the fraction for slacks and multipliers. With
// foldHonoredBounds set, folds the limit of the honoured variable bounds into the iterate's
// stepLengthMin and stepLengthPrimal (the returned alphas never include it).
void fractionToBoundary(QBX_context *ctx, const double *x, const double *dx, const double *lambda,
                        const double *dlambda, double *alphaMin, double tau, double *alphaP, double *alphaD,
                        int foldHonoredBounds);

// ---- cone kernels, on the cone block of a vector (nConeEntries entries, one block per cone)
void SOConeInv(QBX_context *ctx, const double *x, double *out);                          // out = x^-1
void SOConeDet(QBX_context *ctx, const double *x, double *det);                          // det[k] per cone
void SOConeProduct(QBX_context *ctx, const double *x, const double *y, double *out);     // out = x o y
void SOConeMultiplyToP(QBX_context *ctx, const double *x, double *y);     // y = P(w^-1/2) x
void SOConeMultiplyToPInv(QBX_context *ctx, const double *x, double *y);  // y = P(w^1/2) x
void SOConeSetInfeasibleToZero(QBX_context *ctx, double *v);              // heads moved to the boundary
