// Complementarity pairs treated by a penalty: the problem is solved with P·Σ x_i·x_j added to
// the internal objective while the bounds keep both variables of a pair at or above 0. These
// kernels measure the pairs, raise P and put the penalty's second derivatives into the Hessian
// of the Lagrangian. Indices are those of the internal problem.
#pragma once

#include "context/context.h"

// Largest value of the penalty parameter.
#define QB_MPEC_PENALTY_MAX 1e20

double computeCompSum(QBX_context *ctx, const double *x);
double computeCompViolation(QBX_context *ctx, const double *x);
// Multipliers of the pairs are the last internalCompCount entries of the active-set multiplier
// vector (activeSetIterState.numMultipliers entries); g is the Lagrangian gradient, updated in
// place. Returns the largest magnitude of g over the internal variables.
double computeCompMultipliers(QBX_context *ctx, const double *x, double *multipliers, double *g);
double computeCompError(QBX_context *ctx, const double *x, const double *multipliers);
void updateCompPenalty(QBX_context *ctx, const double *x);

// Positions of the pairs' cross terms in the Hessian. Sizes compHessPos and hessEntryPair
// itself (through the context's allocators) so that every position it records is inside them:
// with a dense quasi-Newton Hessian the positions index the packed upper triangle of N(N+1)/2
// entries, whatever the internal structure count. Returns 0.
int setupCompHessStructure(QBX_context *ctx, int64_t diagAppended);
// Adds the penalty weight to the cross terms of the barrier's Hessian block.
void addCompHessian(QBX_context *ctx);
// Hv += the penalty's part of H·v.
void addCompHessVec(QBX_context *ctx, const double *v, double *Hv);
// Penalty weight of the cross terms: 1 in the barrier's feasibility mode, else P.
double compPenaltyWeight(const QBX_context *ctx);

// Largest product x_i·x_j over the pairs (at least 0).
double computeCompMaxProduct(QBX_context *ctx, const double *x);

// Releases the penalty's maps and work array.
void freeCompPenaltyArrays(QBX_context *ctx);
