/* A nonlinear least-squares fit: the decay model y = a * exp(-b t) fitted to eight measurements.
 * The host supplies the residuals r_i = a exp(-b t_i) - y_i and their Jacobian; the solver builds
 * the Gauss-Newton Hessian itself. */
#include <math.h>
#include <stdio.h>

#include "xquembra.h"

#define NDATA 8
static const double tData[NDATA] = {0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0};
static const double yData[NDATA] = {5.02, 3.91, 3.01, 2.38, 1.83, 1.11, 0.67, 0.25};

static int evalRsd(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  if (req->type != EVALRSD) return -1;
  double a = req->x[0], b = req->x[1];
  for (int i = 0; i < NDATA; ++i) res->rsd[i] = a * exp(-b * tData[i]) - yData[i];
  return 0;
}

/* Dense residual Jacobian, row by row: d r_i / d a, d r_i / d b. */
static int evalRsdJac(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  (void)kc; (void)cb; (void)up;
  if (req->type != EVALRSDJAC) return -1;
  double a = req->x[0], b = req->x[1];
  for (int i = 0; i < NDATA; ++i) {
    double e = exp(-b * tData[i]);
    res->rsdJac[2 * i] = e;
    res->rsdJac[2 * i + 1] = -a * tData[i] * e;
  }
  return 0;
}

int main(void) {
  QBX_context *kc = NULL;
  if (QB_new(&kc) != 0) return 1;
  int vars[2], rsds[NDATA];
  double x0[2] = {1.0, 0.1};
  if (QB_add_vars(kc, 2, vars) != 0 || QB_add_rsds(kc, NDATA, rsds) != 0 ||
      QB_set_var_primal_init_values_all(kc, x0) != 0) {
    fprintf(stderr, "model building failed\n");
    return 1;
  }
  QB_callback *cb = NULL;
  if (QB_add_lsq_eval_callback_all(kc, evalRsd, &cb) != 0 ||
      QB_set_cb_rsd_jac(kc, cb, QB_CB_DENSE_BYROW, NULL, NULL, evalRsdJac) != 0) {
    fprintf(stderr, "callback registration failed\n");
    return 1;
  }
  QB_set_int_param_by_name(kc, "outlev", 1);
  int rc = QB_solve(kc);

  double x[2], r[NDATA], obj = 0.0;
  QB_get_var_primal_values_all(kc, x);
  QB_get_rsd_values_all(kc, r);
  QB_get_obj_value(kc, &obj);
  printf("QB_solve returned %d: a = %.6f, b = %.6f, sum of squares %.6e\n", rc, x[0], x[1], 2.0 * obj);
  for (int i = 0; i < NDATA; ++i) printf("  t = %.1f  y = %.2f  fit = %.4f\n", tData[i], yData[i], yData[i] + r[i]);
  QB_free(&kc);
  return rc == 0 ? 0 : 1;
}
