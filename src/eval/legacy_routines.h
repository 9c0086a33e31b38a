// Argument lists of the older interface's host routines. The context stores them type-erased
// (QBX_hostRoutine); the evaluation drivers cast them back to these types to call them.
#pragma once

#include <stdint.h>

#include "context/context.h"

// The routine types are those of the public header.
typedef QBX_eval_routine QBX_evalRoutine;
typedef QBX_eval_routine64 QBX_evalRoutine64;
typedef QBX_lsq_routine QBX_lsqRoutine;
typedef QBX_lsq_routine64 QBX_lsqRoutine64;
// Vector form, called once per residual i: request code (1 residual, 2 its Jacobian row), n,
// residual count, nonzeros, x, r (the residual's own slot for request 1, the whole vector for
// request 2), jac, i, the shared position of the next Jacobian entry (request 2), user pointer.
typedef QBX_lsq_vec_routine QBX_lsqVecRoutine;

// Slots of lsqRsdRoutines and lsqRsdJacRoutines.
enum { QBX_LSQ_PLAIN = 0, QBX_LSQ_64 = 1, QBX_LSQ_VECTOR = 2 };

// New-point routine: context handle, n, m, nnzJ, x, lambda, obj, c, objGrad, jac, user pointer.
typedef QBX_newpt_routine QBX_newptRoutine;
typedef QBX_newpt_routine64 QBX_newptRoutine64;
// The combined routine of the earlier signature is a QBX_evalRoutine called with request 6.
#define QBX_EVAL_NEWPOINT 6

template <class T>
inline T *legacyRoutine(QBX_hostRoutine *r) {
  return reinterpret_cast<T *>(r);
}
