/* A small nonlinear program solved through evaluation callbacks:
 *
 *   minimise    x0*x3*(x0 + x1 + x2) + x2
 *   subject to  x0*x1*x2*x3 >= 25
 *               x0^2 + x1^2 + x2^2 + x3^2 = 40
 *               1 <= x <= 5,   start (1, 5, 5, 1).
 *
 * The host supplies values, the dense gradient and Jacobian, and the upper triangle of the
 * Hessian of the Lagrangian sigma*f'' + lambda0*c0'' + lambda1*c1''. */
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

  CHECK(QB_set_int_param_by_name(kc, "outlev", 2));
  /* A statistics line goes to the CSV file and a JSON summary of the solve to the same name
   * with ".json" appended (both in the current directory). */
  CHECK(QB_set_int_param_by_name(kc, "out_csvinfo", 1));
  CHECK(QB_set_char_param_by_name(kc, "out_csvname", "nlp_callbacks_stats.csv"));
  int rc = QB_solve(kc);

  int status = 0;
  double obj = 0.0, x[4], lambda[6];
  CHECK(QB_get_solution(kc, &status, &obj, x, lambda));
  printf("QB_solve returned %d, status %d\n", rc, status);
  printf("objective %.8f at x = (%.6f, %.6f, %.6f, %.6f)\n", obj, x[0], x[1], x[2], x[3]);
  printf("constraint multipliers %.6f %.6f\n", lambda[0], lambda[1]);

  /* How good the final point is, and how long the solve took. */
  double absFeas, relFeas, absOpt, relOpt, wall, cpu;
  CHECK(QB_get_abs_feas_error(kc, &absFeas));
  CHECK(QB_get_rel_feas_error(kc, &relFeas));
  CHECK(QB_get_abs_opt_error(kc, &absOpt));
  CHECK(QB_get_rel_opt_error(kc, &relOpt));
  CHECK(QB_get_solve_time_real(kc, &wall));
  CHECK(QB_get_solve_time_cpu(kc, &cpu));
  int iters = 0;
  CHECK(QB_get_number_iters(kc, &iters));
  printf("final feasibility error %.3e (relative %.3e), optimality error %.3e (relative %.3e)\n", absFeas, relFeas,
         absOpt, relOpt);
  printf("%d iterations in %.6f s (%.6f s CPU)\n", iters, wall, cpu);
  CHECK(QB_free(&kc));

  /* The JSON summary written by the solve. */
  FILE *summary = fopen("nlp_callbacks_stats.csv.json", "r");
  if (summary != NULL) {
    printf("JSON summary:\n");
    char line[256];
    while (fgets(line, sizeof line, summary) != NULL) fputs(line, stdout);
    printf("\n");
    fclose(summary);
  }
  /* The known optimum of this problem: f* = 17.0140173 at (1, 4.7429994, 3.8211503, 1.3794082). */
  double gap = obj - 17.0140173;
  if (rc != 0 || gap > 1e-6 || gap < -1e-6) {
    printf("expected the objective 17.0140173\n");
    return 1;
  }
  return 0;
}
