/* A small second-order-cone program: a portfolio of three assets that maximises the expected
 * return subject to a budget and a risk cone ||L' x|| <= sigma (L a factor of the covariance).
 * The L2-norm constraint is identified as a cone and solved natively by the barrier's Direct
 * algorithm; the same model is then solved with the cones rewritten as quadratic constraints. */
#include <math.h>
#include <stdio.h>

#include "xquembra.h"

static int quiet(const char *str, void *userParams) {
  (void)userParams;
  (void)str;
  return 0;
}

static int solvePortfolio(int conicEnable, double *x, double *ret) {
  QBX_context *kc = NULL;
  if (QB_new(&kc) != 0) return -1;
  QB_set_puts_callback(kc, quiet, NULL);
  QB_set_int_param_by_name(kc, "outlev", 1);
  QB_set_int_param_by_name(kc, "algorithm", 1);
  QB_set_int_param_by_name(kc, "bar_conic_enable", conicEnable);

  const double mu[3] = {0.08, 0.12, 0.15};  /* expected returns */
  /* covariance factor (lower triangular, by rows) */
  const double L[3][3] = {{0.10, 0.00, 0.00}, {0.02, 0.15, 0.00}, {0.01, 0.03, 0.25}};
  const double sigma = 0.12; /* risk budget */

  int idx[3];
  QB_add_vars(kc, 3, idx);
  const double zero[3] = {0.0, 0.0, 0.0};
  QB_set_var_lobnds_all(kc, zero);
  QB_set_obj_goal(kc, QB_OBJGOAL_MAXIMIZE);
  QB_add_obj_linear_struct(kc, 3, idx, mu);

  int budget, risk;
  QB_add_cons(kc, 1, &budget);
  QB_set_con_eqbnd(kc, budget, 1.0);
  const double ones[3] = {1.0, 1.0, 1.0};
  QB_add_con_linear_struct_one(kc, 3, budget, idx, ones);

  /* ||L' x|| <= sigma: coordinate i is sum_j L[j][i] x_j */
  QB_add_cons(kc, 1, &risk);
  QB_set_con_upbnd(kc, risk, sigma);
  int coords[6], vars[6], k = 0;
  double coefs[6];
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) {
      coords[k] = i;
      vars[k] = j;
      coefs[k++] = L[j][i];
    }
  QB_add_con_L2norm(kc, risk, 3, k, coords, vars, coefs, NULL);

  const int rc = QB_solve(kc);
  int status = 0;
  double lambda[5];
  QB_get_solution(kc, &status, ret, x, lambda);
  QB_free(&kc);
  return rc;
}

int main(void) {
  double x[3], ret;
  int rc = solvePortfolio(-1, x, &ret);
  printf("native cones:    return code %d, expected return %.6f, weights %.4f %.4f %.4f\n", rc, ret, x[0], x[1],
         x[2]);
  if (rc != 0) return 1;
  double y[3], ret2;
  rc = solvePortfolio(0, y, &ret2);
  printf("rewritten cones: return code %d, expected return %.6f, weights %.4f %.4f %.4f\n", rc, ret2, y[0], y[1],
         y[2]);
  if (rc != 0) return 1;
  printf("difference between the two optima: %.2e\n", fabs(ret - ret2));
  return 0;
}
