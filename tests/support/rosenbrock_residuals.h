// Rosenbrock's two residuals r0 = 10 (x1 - x0^2), r1 = 1 - x0 as least-squares callbacks of the
// model interface (a dense Jacobian by rows), and the gradient J^T r of 1/2 sum r^2, for tests
// that solve small boxed variants of it.
#pragma once

#include "xquembra.h"

namespace qbtest {

inline int rosenbrockResiduals(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *) {
  const double *x = rq->x;
  rs->rsd[0] = 10 * (x[1] - x[0] * x[0]);
  rs->rsd[1] = 1 - x[0];
  return 0;
}

inline int rosenbrockResidualJacobian(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs,
                                      void *) {
  const double *x = rq->x;
  rs->rsdJac[0] = -20 * x[0];
  rs->rsdJac[1] = 10;
  rs->rsdJac[2] = -1;
  rs->rsdJac[3] = 0;
  return 0;
}

inline void rosenbrockResidualGradient(const double *x, double *g) {
  const double r0 = 10 * (x[1] - x[0] * x[0]), r1 = 1 - x[0];
  g[0] = -20 * x[0] * r0 - r1;
  g[1] = 10 * r0;
}

}  // namespace qbtest
