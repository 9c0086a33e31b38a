// Products of the Hessian of the barrier Lagrangian at the current iterate with a primal vector
// (layout of the barrier iterate: barrier variables, inequality slacks, cone entries, bound
// slacks). The variable block comes from the working hessopt: the stored internal Hessian (one
// triangle in 0-based compressed rows; exact, Gauss-Newton or dense quasi-Newton), the host's
// Hessian-vector routine, finite differences of gradients, the L-BFGS compact form, or the
// Gauss-Newton product J^T (J v); then the complementarity penalty, and the barrier terms of
// the extra variables, the slacks and the cones.
#pragma once

#include <stdint.h>

struct QBX_context;

// Hv = H v. nnzH, hessValues, hessRows (not read by the compressed-row product), hessRowStart
// (nInternal + 1 entries, 0-based) and hessCols describe the stored internal Hessian (hessopt 1,
// 2, 3 and the stored Gauss-Newton matrix); slackDiag is slackHessDiag; x is barX and lambda
// barLambda. Returns 0, or 1 when the product failed: a failed evaluation (code set by the
// evaluation layer), an undefined product or gradient element (-502), or a missing part of the
// algorithm (-600); returnCode and solveState are then set.
int computeHv(QBX_context *kc, int nInternal, int nSlacks, int64_t nnzH, const double *hessValues,
              const int32_t *hessRows, const int64_t *hessRowStart, const int32_t *hessCols, const double *slackDiag,
              const double *x, const double *lambda, const double *v, double *Hv);

// y = H v with H one triangle in 0-based compressed rows (n + 1 row starts, 32-bit columns);
// y = 0 when the matrix is absent. With blasoption 1 the product goes through the platform's
// sparse handle.
void storedProduct(QBX_context *kc, int n, const double *values, const int64_t *rowStart, const int32_t *cols,
                   const double *v, double *y);

// Hv = J^T (J v) with the internal copy of the residual Jacobian of a least-squares model. 0, or
// 1 with -600 when that copy is missing.
int gaussNewtonProduct(QBX_context *kc, int n, const double *v, double *Hv);
