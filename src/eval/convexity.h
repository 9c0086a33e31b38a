// Convexity detection of quadratic models: the objective's (or the Lagrangian's) Hessian and
// the matrix of every one-sided quadratic constraint are tested for semidefiniteness through
// the inertia of an LDLᵀ factorisation of the matrix plus a small diagonal shift.
#pragma once

#include <stdint.h>

struct QBX_context;

// Temporaries of one check. They hang off the context so that a jump out of a factorisation
// (memory exhausted) leaves nothing unowned; the check frees them before it returns and the
// context's release frees what a jump left behind.
struct QBX_convexityWork {
  int32_t *mark, *unmarkedBefore;  // the two work arrays lent to every matrix test
  int32_t *rows, *cols;            // 1-based (or compressed) indices handed to a factorisation
  double *values;                  // shifted values
  double *hessInternal;            // internal Hessian values of the exact-Hessian route
  int64_t *keep, *iwork, *ifact;   // MA57-form arrays
  double *fact;
  int64_t *ia, *ja;                // compressed rows for the sparse direct solver
  double *a;
};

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
