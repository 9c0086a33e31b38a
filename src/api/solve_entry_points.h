// The solve drivers that QB_solve hands a prepared context to: the continuous solve and the
// mixed-integer solve. Each takes the context's lock and its own jump point, solves the problem
// held in the context and returns the return code (also kept in returnCode).
//
// x (n) receives the final point, lambda (m + n) the multipliers and *obj the objective; the
// remaining arguments are passed on to the parallel drivers only.
#pragma once

#include "context/context.h"

int QBX_solve(QBX_context *ctx, double *x, double *lambda, int evalStatus, double *obj, double *c,
              double *objGrad, double *jac, double *hessian, double *hessVector, void *userParams);
int QBX_mip_solve(QBX_context *ctx, double *x, double *lambda, int evalStatus, double *obj, double *c,
                  double *objGrad, double *jac, double *hessian, double *hessVector, void *userParams);
// The refusal of QBX_solve and QBX_mip_solve for a model-mode context that QB_solve did not hand
// over and whose problem QB_solve has not built since the model last changed (never solved, or
// terms changed after a solve): an "ERROR: " line and -515, the context left unchanged. After an
// unchanged QB_solve, QBX_restart and QBX_solve may solve it again from a warm start.
int refuseModelContext(QBX_context *ctx, const char *name);
