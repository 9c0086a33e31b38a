// Multiplier estimates of the barrier algorithm and their safeguards.
//
// Barrier layout (see barrier_iterate.h): the dual vector holds the equality rows, inequality
// rows, cone rows, reformulation rows, fixed-variable rows and bound rows (nGenRows general rows
// first); the primal vector holds the barrier variables, the inequality slacks, the cone entries
// and the bound slacks. The *pairs* are the inequality and bound rows with their slacks; inside
// the barrier algorithm their multipliers are non-negative. The slack part of a primal vector is
// the vector from its first slack on: [inequality slacks | cone entries | bound slacks].
#pragma once

#include <stdint.h>

struct QBX_context;

// Least-squares multiplier estimate at the current iterate into barLambdaTrial and
// lsMultipliers: the AUG system [D Jᵀ; J 0] with the barrier gradient as right-hand side (for the
// CG algorithm the correction form around barLambda), then the pair safeguards: lsMultipliers
// has negative pair entries set to 0; barLambdaTrial gets mu/s for too small pair entries
// (clamped to [floor, 1e10] at the first estimate of a run) and raised bound multipliers.
void computeLsMultipliers(QBX_context *kc);

// Negative pair multipliers of lambda become 0; cone blocks are projected onto their cone, in
// place. work: unused (may be null).
void replaceNegByZero(QBX_context *kc, int nGenRows, int nPrimal, int nDual, int nSlacks, int nEqRows,
                      int nFixedRows, int nBoundRows, double *lambda, double *work);

// dst = a blend of src and the central values mu/s: the largest alpha in [0, 1] such that every
// pair entry c + alpha (l - c) stays at or above (1 - fraction) c (fraction 1 and floor 0 with
// flag 0; fraction tau and floor 2^-52 with flag 1), then the floor on the pair entries and a
// cone shift by max(mu, floor). slacks: the slack part of the primal vector.
void blendTowardCentral(QBX_context *kc, int nGenRows, int nDual, int nSlacks, int nEqRows, int nFixedRows,
                        double mu, double tau, int nBoundRows, const double *slacks, const double *src, double *dst,
                        int flag);

// Pair multipliers below the threshold (max(1e-15, 1e-5 mu/s) for the Direct algorithm, 1e-15
// otherwise) become mu/s; cone blocks whose determinant is below mu²/det(s) become the central
// value (mu/det s)(s0, -s̄), then every cone block is shifted by max(1e-15, mu).
// x: the primal vector; work: unused scratch of nDual doubles (may be null).
void replaceNegByPrimal(QBX_context *kc, int nBarVars, int nEqRows, int nIneqRows, int nGenRows, int nFixedRows,
                        int nBoundRows, double mu, const double *x, double *lambda, double *work, int attemptCount);

// Raises bound multipliers toward the stationarity of their variable (never lowers one); the
// stationarity residual barGrad - Jᵀlambda is kept in the first vector of primalWork.
void raiseBoundMultipliers(QBX_context *kc, double *lambda);

// Barrier multipliers to the mInternal + nInternal multipliers of the internal problem: equality
// rows -lambda, inequality rows +lambda on an upper side and -lambda otherwise, cone and
// reformulation rows 0; bound multipliers: lower <= 0, upper >= 0, both bounds upper - lower,
// a fixed variable minus its fixed-row multiplier. xLo, xUp: the barrier variable bounds (the
// bound list was built from them); rowMultWork: nGenRows doubles; varBndKind may be null.
void mapMultipliersToInternal(QBX_context *kc, int nInternal, int mInternal, int nGenRows, int nEqRows,
                              int nIneqRows, int nFixedRows, const double *lambda, double *internalMult,
                              const int32_t *conToBarRow, const double *xLo, const double *xUp,
                              const int32_t *rowUpperSide, double *rowMultWork, const int32_t *varBndKind);

// max(0, -(smallest pair multiplier)); 0 without pairs.
double maxNegativePairMultiplier(QBX_context *kc, const double *lambda);
// Largest absolute multiplier over the nDual rows; 0 when there are none.
double maxAbsLambda(QBX_context *kc, const double *lambda);
// Smallest multiplier over the inequality and bound rows (from 1e99); 0 without rows or pairs.
double minLambdaG(QBX_context *kc, const double *lambda);
