// The Direct step of the interior-point barrier algorithm: the primal-dual Newton step from a
// factorization of the full KKT system with inertia control, the predictor-corrector barrier
// rules (probing, damped and full Mehrotra correctors, the quality-driven centering search), the
// fraction-to-the-boundary cut and the decision between the Direct step and the CG fallback.
//
// Primal vectors: [variables | inequality slacks | cone entries | bound slacks]; a slack entry
// d_i of a step moves slack s_i to s_i (1 + d_i). Dual vectors: [equality | inequality | cone |
// reformulation | fixed | bound rows].
#pragma once

#include <stdint.h>

struct QBX_context;

// One Direct step at the current iterate: results in stepD and stepDL (already multiplied by
// the step lengths when accepted), directStepAccepted, dualStepUsable, the step lengths and the
// perturbation fields. secondTry reuses this iteration's factorization for a plain Newton step.
void computeDirectStep(QBX_context *ctx, int secondTry);

// Rebuilds the KKT system with another form kind (working linear solver other than the dense
// path, Direct algorithm only): release, re-size, structure, MA57 pivoting on, fresh analysis.
void rebuildKKTSystem(QBX_context *ctx, int formKind);

// Right-hand side of a corrector or centering solve into rhs (primalLength + dualLength): zero
// except the complementarity entries of the nPairs pairs and the cone blocks. rule: 3 probing,
// 4 damped Mehrotra, 5 full Mehrotra, 6 centering. callIndex 1 is the first corrector; later
// calls are multiple centrality correctors and set *stopOut when no pair or cone lies outside
// [0.1 muTarget, 10 muTarget].
void rhs2ndsystem(double muTarget, double alphaP, double alphaD, QBX_context *ctx, int callIndex, int nVariables,
                  int primalLength, int dualLength, int nPairs, const double *x, const double *lambda,
                  const double *d, const double *dl, double *rhs, int rule, int *stopOut);

// Quality of the trial step (d, dl) at step lengths alphaP, alphaD: 1 - min(alphaP, alphaD) when
// stepLengthOnly, else (Fe/Sf)^2 + (Oe/So)^2 + (Cm/So)^2 at the trial point. compAvgOut gets the
// average complementarity Cm and centralityOut min/Cm there (both 0 when stepLengthOnly).
double evalStepQuality(QBX_context *ctx, int stepLengthOnly, double alphaP, double alphaD, const double *d,
                       const double *dl, double *compAvgOut, double *centralityOut);

// ---- dense reduced-Hessian path (working linsolver 3)
// W (r x r, leading dimension r, r = nPrimal - qrRank) = Z^T W_L Z over the null-space basis Z
// (nPrimal x r, leading dimension nPrimal); the whole of W_L without constraints.
void formReducedHessian(QBX_context *ctx, const double *Z, double *W);
// A[i][i] += value for the n diagonal entries of the n x n matrix A (leading dimension n).
void addToDiagonal(QBX_context *ctx, int n, double *A, double value);
// Copies A (n x n, leading dimension n) into reducedHessFactor (leading dimension nPrimal) and
// factors the copy by Cholesky; returns the LAPACK info (0: positive definite).
int factorReducedHessian(QBX_context *ctx, int n, const double *A);

// ---- stages of the step (used by computeDirectStep; separate so each can be exercised alone)

// Extra factorization tries the inertia loop may make.
int directInertiaBudget(const QBX_context *ctx);
// Hessian perturbation of try k given the one of try k - 1 (delta of try 0 is 0).
double directPerturbation(const QBX_context *ctx, int k, double previousDelta);
// The inertia loop: factor with growing perturbations until the inertia is right or the budget
// is spent. Returns 1 with the right inertia. Sets hessPerturbation, prevHessianPerturbation,
// inertiaOkLastStep, directFactorTries (and convexInertiaMismatch).
int directFactorWithInertia(QBX_context *ctx);
// Newton solve with the current factorization: kktRhs = -[g - J^T lambda ; c] (slack and cone
// entries of g dropped for the predictor), solved into stepD and stepDL. With feasibilityOnly
// the primal part is zero: the step of least change, in the system's metric, that meets the rows.
void directNewtonSolve(QBX_context *ctx, int predictor, int feasibilityOnly);
// Acceptance test of a step whose smaller step length is a.
int directStepAcceptable(const QBX_context *ctx, double a);
// Outcome label: "TRY_FULL ", "TRY_CUT_S", "TRY_CUT_L", "REJ_CUT_S", "REJ_CUT_L", "REJ_CUT".
const char *directStepLabel(int accepted, double a, double alphaP, double alphaD);

// Golden-section search over the centering parameter sigma. evalTrial(sigma, user, &alphaP,
// &alphaD) returns the quality of the step affine + sigma centering. switched: the search that
// started from a rejected corrector (step-length driven, begins at the bracketing trial).
struct DirectSigmaPoint {
  double sigma, alphaP, alphaD, q;
};
typedef double (*DirectSigmaTrialFn)(double sigma, void *user, double *alphaP, double *alphaD);
DirectSigmaPoint directSigmaSearch(int switched, double sigmaMin, double sigmaMax, DirectSigmaTrialFn evalTrial,
                                   void *user, int *trialsOut);
