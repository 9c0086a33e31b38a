/* The Tuner on a small quadratic program (Hock-Schittkowski problem 35):
 *
 *   minimise    9 - 8 x0 - 6 x1 - 4 x2 + 2 x0^2 + 2 x1^2 + x2^2 + 2 x0 x1 + 2 x0 x2
 *   subject to  x0 + x1 + 2 x2 <= 3,   x >= 0,   start (0.5, 0.5, 0.5).
 *
 * The optimum is f* = 1/9 at (4/3, 7/9, 4/9). With tuner 1 the solve tries every combination of
 * a default set of option values (barrier rules, linear solvers, algorithms) in parallel, prints
 * one line per solve, and reports the fastest combination that found a locally optimal solution
 * with its non-default option settings, followed by statistics per option value. The host
 * receives the result of that solve. */
#include <stdio.h>

#include "xquembra.h"

#define TRY(call)                                           \
  do {                                                      \
    int rc_ = (call);                                       \
    if (rc_ != 0) {                                         \
      fprintf(stderr, "%s: error %d\n", #call, rc_);        \
      return 1;                                             \
    }                                                       \
  } while (0)

/* Values: the objective and the one constraint. */
static int values(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  const double *x = req->x;
  *res->obj = 9.0 - 8.0 * x[0] - 6.0 * x[1] - 4.0 * x[2] + 2.0 * x[0] * x[0] + 2.0 * x[1] * x[1] + x[2] * x[2] +
              2.0 * x[0] * x[1] + 2.0 * x[0] * x[2];
  res->c[0] = x[0] + x[1] + 2.0 * x[2];
  return 0;
}

/* First derivatives: the dense gradient and the constant Jacobian row. */
static int firstDerivatives(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  const double *x = req->x;
  res->objGrad[0] = -8.0 + 4.0 * x[0] + 2.0 * x[1] + 2.0 * x[2];
  res->objGrad[1] = -6.0 + 4.0 * x[1] + 2.0 * x[0];
  res->objGrad[2] = -4.0 + 2.0 * x[2] + 2.0 * x[0];
  res->jac[0] = 1.0;
  res->jac[1] = 1.0;
  res->jac[2] = 2.0;
  return 0;
}

/* The Hessian of the Lagrangian is the objective's (the constraint is linear), scaled by sigma;
 * upper triangle entries (0,0) (0,1) (0,2) (1,1) (2,2). */
static int hessian(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  const double s = req->type == EVALH ? *req->sigma : 0.0;
  const double h[5] = {4.0, 2.0, 2.0, 4.0, 2.0};
  for (int k = 0; k < 5; ++k) res->hess[k] = s * h[k];
  return 0;
}

int main(void) {
  QBX_context *kc = NULL;
  TRY(QB_new(&kc));
  double lo[3] = {0.0, 0.0, 0.0}, start[3] = {0.5, 0.5, 0.5};
  TRY(QB_add_vars(kc, 3, NULL));
  TRY(QB_set_var_lobnds_all(kc, lo));
  TRY(QB_set_var_primal_init_values_all(kc, start));
  TRY(QB_add_cons(kc, 1, NULL));
  TRY(QB_set_con_upbnd(kc, 0, 3.0));
  QB_callback *cb = NULL;
  TRY(QB_add_eval_callback_all(kc, values, &cb));
  TRY(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, NULL, QB_CB_DENSE_BYROW, NULL, NULL, firstDerivatives));
  int rows[5] = {0, 0, 0, 1, 2}, cols[5] = {0, 1, 2, 1, 2};
  TRY(QB_set_cb_hess(kc, cb, 5, rows, cols, hessian));

  TRY(QB_set_int_param_by_name(kc, "tuner", 1));
  TRY(QB_set_int_param_by_name(kc, "par_numthreads", 4));
  /* outlev 1: the Tuner's table, the chosen options and the statistics per option value. */
  TRY(QB_set_int_param_by_name(kc, "outlev", 1));
  const int rc = QB_solve(kc);

  int status = 0;
  double obj = 0.0, x[3], lambda[4];
  TRY(QB_get_solution(kc, &status, &obj, x, lambda));
  printf("QB_solve returned %d; objective %.8f (optimum 1/9 = %.8f)\n", rc, obj, 1.0 / 9.0);
  printf("x = %.6f %.6f %.6f (optimum 1.333333 0.777778 0.444444)\n", x[0], x[1], x[2]);
  TRY(QB_free(&kc));
  return rc == 0 ? 0 : 1;
}
