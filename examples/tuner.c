/* The Tuner on a small nonlinear program:
 *
 *   minimise    x0*x3*(x0 + x1 + x2) + x2
 *   subject to  x0*x1*x2*x3 >= 25
 *               x0^2 + x1^2 + x2^2 + x3^2 = 40
 *               1 <= x <= 5,   start (1, 5, 5, 1).
 *
 * With tuner 1 the solve tries every combination of a default set of option values (barrier
 * rules, linear solvers, algorithms) in parallel, prints one line per solve, and reports the
 * fastest combination that found a locally optimal solution together with its non-default
 * option settings and statistics per option value. The host receives the best solve's result. */
#include <stdio.h>

#include "xquembra.h"

#define CHECK(call)                                         \
  do {                                                      \
    int rc_ = (call);                                       \
    if (rc_ != 0) {                                         \
      fprintf(stderr, "%s failed with %d\n", #call, rc_);   \
      return 1;                                             \
    }                                                       \
  } while (0)

static int evalFC(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  if (req->type != EVALFC) return -1;
  const double *x = req->x;
  *res->obj = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
  res->c[0] = x[0] * x[1] * x[2] * x[3];
  res->c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  return 0;
}

static int evalGA(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  if (req->type != EVALGA) return -1;
  const double *x = req->x;
  double *g = res->objGrad, *J = res->jac;
  g[0] = x[3] * (2.0 * x[0] + x[1] + x[2]);
  g[1] = x[0] * x[3];
  g[2] = x[0] * x[3] + 1.0;
  g[3] = x[0] * (x[0] + x[1] + x[2]);
  /* Dense Jacobian, row by row. */
  J[0] = x[1] * x[2] * x[3];
  J[1] = x[0] * x[2] * x[3];
  J[2] = x[0] * x[1] * x[3];
  J[3] = x[0] * x[1] * x[2];
  for (int j = 0; j < 4; ++j) J[4 + j] = 2.0 * x[j];
  return 0;
}

/* Upper triangle, row by row: (0,0) (0,1) (0,2) (0,3) (1,1) (1,2) (1,3) (2,2) (2,3) (3,3). */
static int evalH(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  if (req->type != EVALH && req->type != EVALH_NO_F) return -1;
  const double *x = req->x, *l = req->lambda;
  double s = (req->type == EVALH) ? *req->sigma : 0.0;
  double *h = res->hess;
  h[0] = s * 2.0 * x[3] + 2.0 * l[1];
  h[1] = s * x[3] + l[0] * x[2] * x[3];
  h[2] = s * x[3] + l[0] * x[1] * x[3];
  h[3] = s * (2.0 * x[0] + x[1] + x[2]) + l[0] * x[1] * x[2];
  h[4] = 2.0 * l[1];
  h[5] = l[0] * x[0] * x[3];
  h[6] = s * x[0] + l[0] * x[0] * x[2];
  h[7] = 2.0 * l[1];
  h[8] = s * x[0] + l[0] * x[0] * x[1];
  h[9] = 2.0 * l[1];
  return 0;
}

int main(void) {
  QBX_context *kc = NULL;
  CHECK(QB_new(&kc));

  int vars[4];
  CHECK(QB_add_vars(kc, 4, vars));
  double lo[4] = {1, 1, 1, 1}, up[4] = {5, 5, 5, 5}, x0[4] = {1, 5, 5, 1};
  CHECK(QB_set_var_lobnds_all(kc, lo));
  CHECK(QB_set_var_upbnds_all(kc, up));
  CHECK(QB_set_var_primal_init_values_all(kc, x0));

  int cons[2];
  CHECK(QB_add_cons(kc, 2, cons));
  CHECK(QB_set_con_lobnd(kc, 0, 25.0));
  CHECK(QB_set_con_eqbnd(kc, 1, 40.0));

  QB_callback *cb = NULL;
  CHECK(QB_add_eval_callback_all(kc, evalFC, &cb));
  CHECK(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, NULL, QB_CB_DENSE_BYROW, NULL, NULL, evalGA));
  int hr[10], hc[10], k = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = i; j < 4; ++j, ++k) { hr[k] = i; hc[k] = j; }
  CHECK(QB_set_cb_hess(kc, cb, 10, hr, hc, evalH));

  CHECK(QB_set_int_param_by_name(kc, "tuner", 1));
  CHECK(QB_set_int_param_by_name(kc, "par_numthreads", 4));
  /* outlev 1: the Tuner's table, the chosen options and the summary statistics. */
  CHECK(QB_set_int_param_by_name(kc, "outlev", 1));
  int rc = QB_solve(kc);

  int status = 0;
  double obj = 0.0, x[4], lambda[6];
  CHECK(QB_get_solution(kc, &status, &obj, x, lambda));
  printf("QB_solve returned %d; best objective %.8f (published optimum 17.0140173)\n", rc, obj);
  printf("x = %.6f %.6f %.6f %.6f\n", x[0], x[1], x[2], x[3]);
  CHECK(QB_free(&kc));
  return rc == 0 ? 0 : 1;
}
