// Routines the step acceptance calls that are built beside it; each has a weak stand-in
// (pending_accept.cpp) that reports what is missing.
#pragma once

#include <stdint.h>

struct QBX_context;

// Largest step lengths along (dx, dlambda) that keep slacks, multipliers and cones inside the
// fraction tau of the boundary.
void fractionToBoundary(QBX_context *kc, const double *x, const double *dx, const double *lambda,
                        const double *dlambda, double *alphaMin, double tau, double *alphaP,
                        double *alphaD);
// Raises the head of every cone block of v whose determinant is below margin^2.
void SOConeShiftByMargin(QBX_context *kc, double *v, double margin);
