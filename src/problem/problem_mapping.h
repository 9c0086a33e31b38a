// Mapping between the internal problem (presolved, scaled, minimised) and the host's problem
// around every evaluation request. The request code is the context's solveState word: 1 values,
// 2 first derivatives, 3 Hessian, 4 values and first derivatives together, 7 and 9 Hessian-
// vector products (9 without the objective), 8 Hessian without the objective.
#pragma once

#include "context/context.h"

struct QBX_presolve;

// Before the host's routines run: xInternal and lambdaInternal (which the caller filled with
// the iterate, internal scale) are turned into host scale in place and scattered into the
// host's x, lambda and Hessian-vector array. A split range constraint's host multiplier is the
// sum of its two internal rows. point: when given, the internal point (nInternal entries) that
// xInternal is to hold first, as a copy into it before the call would give it (the copy is then
// done in the pass that writes the host's x where it can be).
void mapIterateToUser(QBX_context *ctx, QBX_presolve *record, const double *point = nullptr);
// After them: the host's values, derivatives and multipliers are gathered into the internal
// arrays, the substituted variables are re-derived from their rows, the signs of a
// maximisation are changed and the working scaling is applied (computing the factors on the
// first call of a solve). The two internal rows of a split range constraint keep their own
// multipliers: the host sees only their sum, which cannot be split back.
void mapEvalResultsToInternal(QBX_context *ctx, QBX_presolve *record);
// Gathers the host's Hessian values into the internal Hessian (working hessopt 1, 2, 3 or 7).
void mapHessianToInternal(QBX_context *ctx);
// Recomputes presolve-eliminated variables at the start point: before the first evaluation
// those defined by complementarity rows (clamped into their bounds with the margin when
// clampIntoBounds is set), after it those substituted through equality rows (the row then sits
// on its bound; objective and other rows follow linearly). Returns the number of values changed.
int reinitEliminatedVars(QBX_context *ctx, QBX_presolve *record, int beforeFirstEvaluation, int clampIntoBounds,
                         double margin, const double *cLoBnds, const double *cUpBnds, double *objGrad, double *c,
                         double *obj, double *x);
