// Bounds, row map and bound list of the barrier problem; initial slacks; initial loop state.
#pragma once

#include <stdint.h>

struct QBX_context;

// Relaxed-equality count: every equality row gets a relaxed variable when bar_relaxcons is 1
// or 3 and the working algorithm is a barrier one.
void initRelaxEqCons(QBX_context *ctx);

// Barrier variable bounds, general row bounds, row map, fixed-variable rows and bound list.
// Every internal constraint must have one finite bound or be an equality or cone row: rows with
// two finite bounds or none are split or dropped before the barrier sees them.
void setupBarrierBounds(QBX_context *ctx, const double *xLo, const double *xUp, const double *cLo,
                        const double *cUp, int32_t *fixedVarIdx, double *fixedVarValue, int32_t *boundVarIdx,
                        double *boundValue, int32_t *boundIsLower, int32_t *rowUpperSide, int32_t *conToBarRow,
                        const int32_t *conBndKind, double *genRowLo, double *genRowUp, double *barVarLo,
                        double *barVarUp);

// Inequality and bound slacks of x (the primal vector), each at least push.
void initSlacks(double push, QBX_context *ctx, const double *c, const double *cLo, const double *cUp,
                const int32_t *conBndKind, const int32_t *boundVarIdx, const int32_t *boundIsLower,
                const double *boundValue, double *x);

// Zeroes the relaxed-equality variables and reformulation auxiliaries of a primal vector.
void zeroTrailingVars(QBX_context *ctx, double *x);

// Loop state, penalty parameters and relaxation widths of a fresh run or a restart.
void initBarrierState(QBX_context *ctx);

// The value the barrier stores for an infinite bound.
double barrierInfinity(const QBX_context *ctx);
