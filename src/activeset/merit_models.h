// The l1 merit function of the active-set and SQP iterations and its models:
//
//   phi(x) = f(x) + nu infeasibility(c(x)),   infeasibility(c) = sum_eq |c_i| + sum_ineq max(0, -c_i)
//   L(d)   = g'd + nu infeasibility(c + J d),  Q(d) = L(d) + 1/2 d'Hd
//   pred   = -(g'd + 1/2 d'Hd) + nu (infeasibility(c) - infeasibility(c + J d))
//   ared   = f(x) - f(x+) + nu (infeasibility(c) - infeasibility(c+))
//
// with the internal rows of the state (equalities first) and its 1-based internal Jacobian. The
// Hessian enters only through products at the current point and multipliers. Also here: the
// trial step along the EQP segment, the second-order correction, what accepting a trial point
// changes, and the updates of the radii and of the penalty parameter.
#pragma once

#include <stdint.h>

struct QBX_context;

// l1 infeasibility of row values c: sum of |c_i| over the mE equalities, of max(0, -c_i) over
// the inequalities after them.
double infeasibilityOfRowsAS(int mE, int mAS, const double *c);
// The same for the internal rows of the state.
double computeInfeasibilityL1(const QBX_context *ctx, const double *c);

// Jd = J d with the internal Jacobian (mAS entries).
void multiplyInternalJacobianAS(const QBX_context *ctx, const double *d, double *Jd);
// Row 1-norms of the internal Jacobian into sums (mAS).
void internalRowAbsSumsAS(QBX_context *ctx, double *sums);
// The largest violation of the internal rows c at the current point x of the state, each
// relative to the size of its terms there, sum_j |J_ij x_j| (for a quadratic form x'Qx, up to
// twice the sum of its terms' magnitudes); infinite for a violated row whose terms vanish.
// work: mAS entries.
double largestRelativeViolationAS(const QBX_context *ctx, const double *c, double *work);

// Directional derivative of phi along d; J d goes to Jd.
double computeLinearModel(QBX_context *ctx, const double *d, double *Jd, double penalty);

// L(d), Q(d) and the linearised infeasibility of d. Jd (mAS) and Hd (n) are work. 0, or 1 when
// the Hessian-vector product failed.
int computeQuadModel(QBX_context *ctx, double penalty, const double *d, const double *g, double *Jd, double *Hd,
                     double *linModel, double *quadModel, double *linInfeas);

// pred of d into the state: predRaw unclipped, pred clipped below at 2.22e-16 outside the
// keep-working-set mode (so the ratio is always defined). *linearisedSatisfied: the linearised
// infeasibility is at most 1e-6. Jd and Hd are work. 0, or 1 when the Hessian-vector product
// failed.
int computeStepModelDecrease(QBX_context *ctx, double penalty, const double *d, const double *g, double *Jd,
                             double *Hd, int *linearisedSatisfied);

// ared and the infeasibility decrease between c and cPlus.
void computeActualReduction(int mE, int mAS, const double *c, const double *cPlus, double penalty, double f,
                            double fPlus, double *ared, double *infeasDecrease);

// rho of a trial step from ared and the reductions of the state. Reductions both below
// 2.22e-15 in magnitude count as rho 1 at most 5 times in a solve; otherwise rho is -1 when the
// unclipped pred is not positive (the clipped one always is), else ared / pred.
double computeStepRatioAS(QBX_context *ctx, double ared);

// The SQP step is abandoned when its unclipped predicted reduction is below -1e-8.
int sqpStepAbandonedAS(const QBX_context *ctx);

// Trial step d: alpha (d_N + d_T) in keep-working-set mode, else d_CP + alpha s with each
// component clipped into the room the bounds leave after d_CP (upper clip first).
void formTrialStep(QBX_context *ctx, int n, const double *x, const double *dT, double *d, const double *dN,
                   double alpha, const double *dCP, const double *s, int keepWorkingSet);

// Second-order correction at the trial point (state xTrial, cTrial) into corr (n): the minimum
// norm step back onto the linearised working set, cut at the bounds. rhs is work of the AUG
// order (n + m_W). 0, or 1 when the correction cannot be computed (returnCode set).
int computeSecondOrderCorrectionAS(QBX_context *ctx, double *corr, double *rhs);

// Makes the trial point the current one. soc: the correction the step carried (null: none);
// it is added to the stored step dTrial.
void acceptTrialPointAS(QBX_context *ctx, const double *soc);

struct AS_radiusUpdate {
  int stepAccept;        // 0 rejected, 1 accepted, other values are reported with debug 1
  double rho;
  double dNorm2, dNormInf;
  double cauchyLength;
  double alphaCP;
  double maxIntStep;     // MISQP
};
// Delta, Delta_LP and (MISQP) the integer radius of the state after a step.
void updateTrustRegion(QBX_context *ctx, const AS_radiusUpdate &u);

// End-of-iteration penalty update. 1 when the penalty changed.
int updatePenaltyParameter(QBX_context *ctx);

void resetTrustRegionRadii(QBX_context *ctx);
double computePLAWidth(QBX_context *ctx, int k, double DeltaLP);
// Rescales a packed upper-triangle quasi-Newton matrix (hessopt 2 or 3). 1 when rescaled.
int rescaleQuasiNewtonAS(QBX_context *ctx, int n, double *matrix, double gNormInf);

// H v at the current point and multipliers of the state (request 7). 0 or 1.
int hessVecAtCurrentAS(QBX_context *ctx, const double *v, double *Hv);
