// Convexity detection of quadratic models: the objective's (or the Lagrangian's) Hessian and
// the matrix of every one-sided quadratic constraint are tested for semidefiniteness through
// the inertia of an LDLᵀ factorisation of the matrix plus a small diagonal shift.
#pragma once

#include <stdint.h>

#include "eval/convexity_work.h"

struct QBX_context;

// 1 when the problem is identified as convex, 0 otherwise. flag 0 is the ordinary call; with
// flag set, an objective that cannot be tested and a model that is not a QCQP no longer end
// the check, and the verdict rests on the matrix tests that ran.
int checkConvexity(QBX_context *ctx, int flag);

// Tests one triangle of a symmetric matrix given as coordinates (values, 0-based rows and
// columns) for positive semidefiniteness, or negative semidefiniteness when negate is 1.
// starts (dimension + 1 offsets, may be null) groups the entries by row, as the internal
// Hessian does. work1 and work2 hold at least the largest index + 1 entries. Returns 1 when
// the shifted matrix has no negative eigenvalue, 0 when it has one or the test failed.
int checkMatrixConvexity(QBX_context *ctx, int negate, int32_t dimension, int64_t nnz, const double *values,
                         const int64_t *starts, const int32_t *rows, const int32_t *cols, int32_t *work1,
                         int32_t *work2);

// Releases every temporary of the check (also after a jump).
void freeConvexityWork(QBX_context *ctx);
