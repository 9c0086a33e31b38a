// Cone kernels the barrier function values and derivatives call; they are built with the cone
// data. Until they are linked in, the fallbacks in pending_evals.cpp stop the run with -600.
#pragma once

struct QBX_context;

// out[0, nConeEntries) = the affine cone map at the variables x, without its constants.
void evalSOConeValues(QBX_context *kc, const double *x, double *out);
// det[k] = x0^2 - |xbar|^2 of every cone block of x (the cone part of a primal vector).
void SOConeDet(QBX_context *kc, const double *x, double *det);
// out = the Jordan inverse of every cone block of x.
void SOConeInv(QBX_context *kc, const double *x, double *out);
