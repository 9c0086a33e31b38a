/* The multi-algorithm run: one solve call runs the four algorithms (barrier Direct, barrier
 * CG, active-set, SQP) at once on copies of the model and keeps the best result.
 *
 *   minimise    (1 - x0)^2 + 100 (x1 - x0^2)^2
 *   subject to  x0^2 + x1^2 <= 1.5
 *               x0 + x1 >= 0.5 (linear),   -2 <= x <= 2,   start (-1.2, 1).
 *
 * With the default `ma_terminate` 1 the run stops at the first algorithm that finds a local
 * optimum; with `ma_terminate` 0 every algorithm runs to its end and the lowest optimum wins.
 * The table that the run prints gives each algorithm's result as it finishes. */
#include <math.h>
#include <stdio.h>

#include "xquembra.h"

#define CHECK(call)                                       \
  do {                                                    \
    int rc_ = (call);                                     \
    if (rc_ != 0) {                                       \
      fprintf(stderr, "%s failed with %d\n", #call, rc_); \
      return 1;                                           \
    }                                                     \
  } while (0)

static int evalFC(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  const double *x = req->x;
  double a = 1.0 - x[0], b = x[1] - x[0] * x[0];
  *res->obj = a * a + 100.0 * b * b;
  res->c[0] = x[0] * x[0] + x[1] * x[1];
  return 0;
}

static int evalGA(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  const double *x = req->x;
  double b = x[1] - x[0] * x[0];
  res->objGrad[0] = -2.0 * (1.0 - x[0]) - 400.0 * x[0] * b;
  res->objGrad[1] = 200.0 * b;
  res->jac[0] = 2.0 * x[0];
  res->jac[1] = 2.0 * x[1];
  return 0;
}

/* Upper triangle of sigma f'' + lambda0 c0'': (0,0) (0,1) (1,1). */
static int evalH(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  const double *x = req->x, *l = req->lambda;
  double s = (req->type == EVALH) ? *req->sigma : 0.0;
  res->hess[0] = s * (2.0 - 400.0 * (x[1] - 3.0 * x[0] * x[0])) + 2.0 * l[0];
  res->hess[1] = s * (-400.0 * x[0]);
  res->hess[2] = s * 200.0 + 2.0 * l[0];
  return 0;
}

static int buildModel(QBX_context *kc) {
  int vars[2], cons[2];
  double lo[2] = {-2, -2}, up[2] = {2, 2}, x0[2] = {-1.2, 1.0};
  CHECK(QB_add_vars(kc, 2, vars));
  CHECK(QB_set_var_lobnds_all(kc, lo));
  CHECK(QB_set_var_upbnds_all(kc, up));
  CHECK(QB_set_var_primal_init_values_all(kc, x0));
  CHECK(QB_add_cons(kc, 2, cons));
  CHECK(QB_set_con_upbnd(kc, 0, 1.5));
  CHECK(QB_set_con_lobnd(kc, 1, 0.5));
  int lc[2] = {1, 1}, li[2] = {0, 1};
  double lv[2] = {1.0, 1.0};
  CHECK(QB_add_con_linear_struct(kc, 2, lc, li, lv));

  /* The callback computes the objective and constraint 0 only. */
  QB_callback *cb = NULL;
  int ncons = 1, cidx[1] = {0};
  CHECK(QB_add_eval_callback(kc, 1, ncons, cidx, evalFC, &cb));
  int jc[2] = {0, 0}, jv[2] = {0, 1};
  CHECK(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, NULL, 2, jc, jv, evalGA));
  int hr[3] = {0, 0, 1}, hc[3] = {0, 1, 1};
  CHECK(QB_set_cb_hess(kc, cb, 3, hr, hc, evalH));
  return 0;
}

static int solveWith(int maTerminate, double *objOut) {
  QBX_context *kc = NULL;
  CHECK(QB_new(&kc));
  if (buildModel(kc) != 0) return 1;
  CHECK(QB_set_int_param_by_name(kc, "algorithm", 5));
  CHECK(QB_set_int_param_by_name(kc, "ma_terminate", maTerminate));
  /* One thread per algorithm; with one thread the four solves run one after the other. */
  CHECK(QB_set_int_param_by_name(kc, "par_numthreads", 4));
  CHECK(QB_set_int_param_by_name(kc, "outlev", 2));
  int rc = QB_solve(kc);

  int status = 0;
  double obj = 0.0, x[2], lambda[4];
  CHECK(QB_get_solution(kc, &status, &obj, x, lambda));
  printf("ma_terminate %d: QB_solve returned %d, objective %.8f at x = (%.6f, %.6f)\n\n", maTerminate, rc, obj,
         x[0], x[1]);
  *objOut = obj;
  CHECK(QB_free(&kc));
  return rc == 0 ? 0 : 1;
}

int main(void) {
  double first = 0.0, best = 0.0;
  if (solveWith(1, &first) != 0) return 1;
  if (solveWith(0, &best) != 0) return 1;
  /* The algorithms reach the same local optimum up to their stopping tolerances; the run that
   * waits for all four keeps the lowest objective, so it is never above the first finisher's. */
  printf("first finisher %.8f, best of four %.8f\n", first, best);
  return best <= first + 1e-9 * (1.0 + fabs(first)) ? 0 : 1;
}
