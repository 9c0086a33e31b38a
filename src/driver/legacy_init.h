// Problem initialisation of the older interface (the workers behind QBX_init_problem and
// QBX_lsq_init_problem; the public entries are declared in the public header).
#pragma once

#include <stdint.h>

#include "context/context.h"

// The Hessian option a problem of the older interface works with: hessopt with AUTO made
// exact; a least-squares problem with AUTO or exact gets Gauss-Newton (7).
int legacyWorkingHessopt(const QBX_context *ctx);

// Checks and stores the whole problem (lock and jump point held). mip selects the mixed-integer
// form (xTypes, objFnType and cFnTypes are read only then). 0, or the code of the refusal with
// its "ERROR: " lines; every refusal but a second call also sets returnCode, solveState 5 and
// the error state. A negative nnzJ asks for the dense pattern when gradopt is 2 or 3.
int initProblem(QBX_context *ctx, int mip, int n, int objGoal, int objType, int objFnType, const int *xTypes,
                const double *xLoBnds, const double *xUpBnds, int m, const int *cTypes, const int *cFnTypes,
                const double *cLoBnds, const double *cUpBnds, int64_t nnzJ, const int *jacIndexVars,
                const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows, const int *hessIndexCols,
                const double *xInitial, const double *lambdaInitial);

// A least-squares problem of n variables and numRsds residuals (no pattern checks: used when a
// problem is copied between contexts). A positive nnzJ with both index arrays is the residual
// Jacobian's pattern; anything else is the dense pattern, residual by residual.
int lsqInitProblem(QBX_context *ctx, int n, const double *xLoBnds, const double *xUpBnds, int numRsds,
                   int64_t nnzJ, const int64_t *jacIndexVars, const int64_t *jacIndexRsds, const double *xInitial,
                   const double *lambdaInitial);
