// Routines of the barrier's CG step that are built with the Hessian of the barrier problem.
// Until they are linked in, the fallbacks in pending_cg.cpp stop the run with -600.
#pragma once

#include <stdint.h>

struct QBX_context;

// Hv = Hessian of the barrier Lagrangian at (x, lambda) times v over the primal layout.
// 0, or 1 when the product failed (return code and solve state set).
int computeHv(QBX_context *kc, int nInternal, int nSlacks, int64_t nnzH, const double *hessValues,
              const int32_t *hessRows, const int64_t *hessRowStart, const int32_t *hessCols, const double *slackDiag,
              const double *x, const double *lambda, const double *v, double *Hv);
