// Argument lists of the older interface's host routines. The context stores them type-erased
// (QBX_hostRoutine); the evaluation drivers cast them back to these types to call them.
#pragma once

#include <stdint.h>

#include "context/context.h"

// Function, gradient and Hessian routines: request code, n, m, nnzJ, nnzH, x, lambda, obj, c,
// objGrad, jac, hess, hessVec, user pointer. The 64-bit form takes nnzJ and nnzH as int64.
typedef int QBX_evalRoutine(int request, int n, int m, int nnzJ, int nnzH, const double *x, const double *lambda,
                            double *obj, double *c, double *objGrad, double *jac, double *hess, double *hessVec,
                            void *userParams);
typedef int QBX_evalRoutine64(int request, int n, int m, int64_t nnzJ, int64_t nnzH, const double *x,
                              const double *lambda, double *obj, double *c, double *objGrad, double *jac,
                              double *hess, double *hessVec, void *userParams);

// Residual and residual-Jacobian routines: n, residual count, Jacobian nonzeros, x, r, jac, user.
typedef int QBX_lsqRoutine(int n, int numRsds, int nnzJ, const double *x, double *r, double *jac, void *userParams);
typedef int QBX_lsqRoutine64(int n, int numRsds, int64_t nnzJ, const double *x, double *r, double *jac,
                             void *userParams);
// Vector form, called once per residual i: request code (1 residual, 2 its Jacobian row), n,
// residual count, nonzeros, x, r (the residual's own slot for request 1, the whole vector for
// request 2), jac, i, the shared position of the next Jacobian entry (request 2), user pointer.
typedef int QBX_lsqVecRoutine(int request, int n, int numRsds, int64_t nnzJ, const double *x, double *r,
                              double *jac, int index, int64_t *position, void *userParams);

// Slots of lsqRsdRoutines and lsqRsdJacRoutines.
enum { QBX_LSQ_PLAIN = 0, QBX_LSQ_64 = 1, QBX_LSQ_VECTOR = 2 };

// New-point routine: context handle, n, m, nnzJ, x, lambda, obj, c, objGrad, jac, user pointer.
typedef int QBX_newptRoutine(QBX_context *kc, int n, int m, int nnzJ, const double *x, const double *lambda,
                             double obj, const double *c, const double *objGrad, const double *jac,
                             void *userParams);
typedef int QBX_newptRoutine64(QBX_context *kc, int n, int m, int64_t nnzJ, const double *x, const double *lambda,
                               double obj, const double *c, const double *objGrad, const double *jac,
                               void *userParams);
// The combined routine of the earlier signature is a QBX_evalRoutine called with request 6.
#define QBX_EVAL_NEWPOINT 6

template <class T>
inline T *legacyRoutine(QBX_hostRoutine *r) {
  return reinterpret_cast<T *>(r);
}
