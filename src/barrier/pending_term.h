// Cone kernels the multiplier safeguards and the termination test call. Each acts on the native
// cones of the barrier problem (the cone block of the vectors passed) and does nothing without
// cones.
#pragma once

struct QBX_context;

// v: a cone block; a head that is negative, or whose cone has a negative determinant, is moved
// to the cone boundary.
void SOConeSetInfeasibleToZero(QBX_context *kc, double *v);
// v: a cone block; a cone with det(v) below margin² gets its head raised so that det = margin².
void SOConeShiftByMargin(QBX_context *kc, double *v, double margin);
// lambda: the barrier multipliers; error = max(error, largest |s_j z_j|) over the cones.
void updateSOConeCompErr(QBX_context *kc, const double *lambda, double *error);
// lambda, x: the barrier multipliers and primal vector; error = max(error, largest
// |s_j z_j - target|) over the cones.
void maxSOConeCompDeviation(QBX_context *kc, const double *lambda, const double *x, double *error, double target);
