// Termination test of the barrier run: the KKT errors of the host's and the internal problem,
// the choice of the reported multipliers, the convergence, limit and stall tests with their
// return codes, the filter of the adaptive barrier rules, the best point and the restore after
// a refinement pass that made things worse.
#pragma once

struct QBX_context;

// Per-solve state of the test: counters and flags 0, optError, feasErrorInternal and
// bestFeasError the largest double, slackFloor 5e-16, the objective history cleared. The solve
// set-up calls it once per solve; barrier restarts keep the state.
void resetTerminationState(QBX_context *kc);
// Releases the arrays the multiplier estimates and the termination test made (release of the
// solve data).
void freeTerminationArrays(QBX_context *kc);
// Makes (or resizes) lambdaReported and the work arrays of the KKT evaluation for the current
// sizes. The start-up may call it before it fills lambdaReported.
void allocTerminationArrays(QBX_context *kc);

// The termination test after a factorization and multiplier estimate (and once before the first
// step). residual, rhs: primal-length work; candFresh: dual-length work (the fresh multiplier
// estimate); augWork1..4: work of nPrimal + nDual doubles each. Results: returnCode (0 while the
// run goes on), terminateRun and the KKT measures of the iterate; may set stepOutcome to 4 or 5.
void checkTermination(QBX_context *kc, double *residual, double *rhs, double *candFresh, double *augWork1,
                      double *augWork2, double *augWork3, double *augWork4);

// Feasibility and optimality errors, the multiplier choice, the convergence test, fstopval, the
// refinement restore, the best-point save and the scheduling of the barrier-parameter update.
void computeKktErrors(QBX_context *kc, double *residual, double *rhs, double *candFresh, double *augWork1,
                      double *augWork2, double *augWork3, double *augWork4, double feasTol, double optTol);

// Filter of (internal objective, feasibility error) pairs of the non-monotone barrier rules; sets
// monotoneFallback after too many consecutive unacceptable points.
void updateMuFilter(QBX_context *kc);

// Complementarity part of the barrier dual residual: the largest |w| over the pair slack entries
// of dualResidual (= g - Jᵀlambda), for mu <= 1e-3 capped by the largest
// max(0, min(lambda s, lambda, s) - mu) over the pairs; cones folded in. 0 without pairs and cones.
double computeBarrierCompError(QBX_context *kc, const double *x, const double *lambda, const double *dualResidual,
                               double mu);
