// Two steps of every active-set iteration between the LP phase and the EQP phase: the normal
// step, the least-norm step onto the linearised working-set constraints and active bounds
// (through the factored AUG system, or the dense QR path with the working linsolver 3), and the
// Cauchy step, the fraction alpha_CP of the LP step that decreases the quadratic model of the l1
// merit function sufficiently along it.
#pragma once

#include <stdint.h>

struct QBX_context;

// Normal step into step (n): the least-norm v with J_W v = -c_W on the working constraints
// (internal order) and v_j = lb_j - x_j (lower) or ub_j - x_j (upper) on the active bounds,
// scaled into ratio * Delta, and in keep-working-set mode also cut at the bounds. rhs is work of
// the AUG order (n + working total). Returns ||step||_2, also left in *normOut. The AUG system
// (or the dense factors of J_W^T) must be factored for the current working set.
double computeWorkingSetNormalStep(QBX_context *ctx, int n, int augOrder, int mAS, int numWorking, int mE,
                                   double ratio, double Delta, double *rhs, const double *c, double *step,
                                   const int32_t *workingPos, const int32_t *boundStatus, const double *lb,
                                   const double *ub, const double *x, double *normOut, int keepWorkingSet);

// Cauchy step of the state: m(0) = nu infeasibility, alpha_CP, d_CP = alpha_CP d_LP (s.dC),
// qCauchy and the stored Cauchy length alpha_CP ||d_LP||_inf. With the radius search's request
// pending it only reports L and Q at the whole LP step (s.lpStep.linModel, s.qCauchy) for
// adjustLPTrustRegion. 0, or 1 when a Hessian-vector product failed (return code stored).
int computeCauchyStepAS(QBX_context *ctx);

// Halving search on the quadratic l1 model q(t) = g'(b + t p) + 1/2 (b + t p)'H(b + t p)
// + nu infeasibility(c + J (b + t p)) from the base point b (null: zero) along p: t starts at
// tMax and halves until q(t) <= target - fraction * max(0, target - l(t)), l the linear part;
// below 2e-16 it gives t = 0 with q = target. *tOut, *qOut, *linOut (l at t) receive the
// result. work: 2 n + 3 mAS doubles. 0, or 1 when a Hessian-vector product failed.
int backtrackEQPModelAS(QBX_context *ctx, const double *base, const double *dir, double penalty, double target,
                        double fraction, double tMax, double *work, double *tOut, double *qOut, double *linOut);
