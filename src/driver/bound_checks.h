// Checks and classification of the host's bounds before a continuous or mixed-integer solve.
#pragma once

#include <stdint.h>

#include "context/context.h"

// Validates the variable and constraint bounds: 0, or -205 (crossed variable bounds), -204
// (crossed constraint bounds), -514 (a variable bound beyond the infinite-bound value 1e20) or
// -513 (the same for a constraint, or a constraint without any finite bound), each with its
// "ERROR: " lines. In model mode only crossed bounds are refused (the model-building setters
// already refused the rest). With integerBounds set, integer and binary variables get integral
// bounds (with a warning) and their types follow their bounds (roundIntegerBounds).
int checkProblemBounds(QBX_context *ctx, int integerBounds);

// Integer and binary variables get integral bounds (a fractional bound rounded inwards, with a
// warning) and their types follow their bounds. 0, or -205 with the crossed-bounds lines when a
// variable's bounds hold no integer (rounded inwards, they cross).
int roundIntegerBounds(QBX_context *ctx);

// Bound kind of every constraint and variable: 0 no finite bound, 1 lower only, 2 upper only,
// 3 both and different, 4 equal (relative tolerance 2^-51). A bound at or beyond bndrange in
// magnitude counts as absent.
void classifyBounds(QBX_context *ctx, int n, int m, const double *xLoBnds, const double *xUpBnds,
                    const double *cLoBnds, const double *cUpBnds, int32_t *conBoundType, int32_t *varBoundType);

// Constraints of bound kind 3 and the Jacobian entries in their rows.
void countRangeCons(QBX_context *ctx, int m, const int32_t *conBoundType, int64_t nnzJ, const int32_t *jacIndexVars,
                    const int32_t *jacIndexCons, int32_t *numRangeCons, int64_t *rangeConsJacNnz);

// Constraints of type 1 (linear).
int countLinearCons(QBX_context *ctx, int m, const int32_t *cTypes);
