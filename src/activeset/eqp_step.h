// The EQP phase of an active-set iteration: the correction d_T on the working set (projected
// conjugate gradients through the AUG projections, or a direct solve of the KKT system with up
// to six Hessian shifts until its inertia is right), the multiplier estimates it yields, the
// fraction tau of the segment s = d_N + d_T - d_CP that the bounds allow, and the line search
// on that segment.
#pragma once

#include <stdint.h>

struct QBX_context;

struct AS_eqpStep {
  // in
  const double *gN;   // [n] gradient of the quadratic model at the normal step, g + H d_N
  double radiusT;     // radius left for the correction, sqrt(Delta^2 - ||d_N||^2)
  // out
  double *dT;         // [n] the correction
  double *lambda;     // [mAS + n] multiplier estimates: rows, then bounds by variable
  double dTNorm;      // ||d_T||_2
};

// 0 on success (also when no shift gave the KKT matrix the right inertia: then the state's
// kktFailed is set and d_T is 0), 1 on failure with the return code set: -401/-411 at the CG
// time limit, the evaluation's code when a Hessian-vector product failed, -503 when the work
// vectors cannot be made.
int computeEQPStep(QBX_context *ctx, AS_eqpStep *step);

// The largest tau in [0, 1] that keeps the free variables (bound status 0) within their bounds
// (1e-8 of slack) along dCP + tau s; marks (+1 upper, -1 lower) the variables that block at once.
// Nothing limits tau when there is no EQP step.
void computeEQPFractionAS(int n, const double *dCP, const double *s, const double *x, const double *lb,
                          const double *ub, const int32_t *boundStatus, int haveEQP, double *tau, int32_t *marks);

// Model value of the EQP searches for a step d: g'd + 1/2 d'Hd + nu viol(c + J d).
// Line search on the segment of the state (dC = d_CP, dSeg = s, with tau, nu and qCauchy):
// the backtracking search when tau >= 1, else the projected search. Leaves alpha, q_d and the
// linear-model value in the state. 0, or 1 when a Hessian-vector product failed.
int lineSearchEQPAS(QBX_context *ctx, double *alpha);
