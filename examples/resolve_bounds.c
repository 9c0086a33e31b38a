/* Solving a model again after changing it: variable bounds, a fixed variable, a constraint
 * bound and a coefficient. Each QB_solve starts from the model as it is then; the getters read
 * the latest solve.
 *
 *   minimise -x - y  s.t.  x + 2y <= 4,  3x + y <= 6,  x, y >= 0      -> (1.6, 1.2), -2.8
 *   then x <= 1                                                      -> (1, 1.5),   -2.5
 *   then y fixed at 0                                                -> (1, 0),     -1
 *   then y >= 0 and x free of its upper bound again, x + 2y <= 2     -> (2, 0),     -2
 *   then the objective coefficient of y becomes -3                   -> (0, 1),     -3 */
#include <math.h>
#include <stdio.h>

#include "xquembra.h"

static int check(QBX_context *kc, const char *step, double wantObj, double wantX, double wantY) {
  int rc = QB_solve(kc), status, iters = 0;
  double obj, x[2];
  QB_get_solution(kc, &status, &obj, x, NULL);
  QB_get_number_iters(kc, &iters);
  printf("%-34s rc %d: objective %g at (%g, %g) after %d iterations\n", step, rc, obj, x[0], x[1], iters);
  int ok = rc == 0 && fabs(obj - wantObj) < 1e-6 && fabs(x[0] - wantX) < 1e-6 && fabs(x[1] - wantY) < 1e-6;
  if (!ok) printf("  expected objective %g at (%g, %g)\n", wantObj, wantX, wantY);
  return ok ? 0 : 1;
}

int main(void) {
  QBX_context *kc = NULL;
  if (QB_new(&kc) != 0) return 1;
  QB_set_int_param(kc, QB_PARAM_OUTLEV, QB_OUTLEV_NONE);
  QB_set_int_param(kc, QB_PARAM_ALGORITHM, QB_ALGORITHM_ACTIVE); /* LP solutions at vertices */
  QB_add_vars(kc, 2, NULL);
  double zero[2] = {0, 0};
  QB_set_var_lobnds_all(kc, zero);
  QB_add_obj_linear_term(kc, 0, -1.0);
  QB_add_obj_linear_term(kc, 1, -1.0);
  QB_add_cons(kc, 2, NULL);
  int rows[4] = {0, 0, 1, 1}, cols[4] = {0, 1, 0, 1};
  double coefs[4] = {1, 2, 3, 1};
  QB_add_con_linear_struct(kc, 4, rows, cols, coefs);
  QB_set_con_upbnd(kc, 0, 4.0);
  QB_set_con_upbnd(kc, 1, 6.0);
  int failures = check(kc, "first solve", -2.8, 1.6, 1.2);

  QB_set_var_upbnd(kc, 0, 1.0);
  failures += check(kc, "x <= 1", -2.5, 1.0, 1.5);

  QB_set_var_fxbnd(kc, 1, 0.0);
  failures += check(kc, "y fixed at 0", -1.0, 1.0, 0.0);

  /* QB_INFINITY removes a bound; fxbnd set both, so y needs both back. */
  QB_set_var_lobnd(kc, 1, 0.0);
  QB_set_var_upbnd(kc, 1, QB_INFINITY);
  QB_set_var_upbnd(kc, 0, QB_INFINITY);
  QB_set_con_upbnd(kc, 0, 2.0);
  failures += check(kc, "bounds back, x + 2y <= 2", -2.0, 2.0, 0.0);

  /* Coefficient changes are allowed after a solve and take effect at the next one. */
  QB_chg_obj_linear_term(kc, 1, -3.0);
  failures += check(kc, "objective coefficient of y -3", -3.0, 0.0, 1.0);

  /* Crossed bounds are found by the solve (-205); mending them makes the model solvable again. */
  QB_set_var_upbnd(kc, 0, 4.0);
  QB_set_var_lobnd(kc, 0, 5.0);
  int rc = QB_solve(kc);
  printf("lower bound 5 above upper bound 4: rc %d\n", rc);
  if (rc != QB_RC_INFEAS_VAR_BOUNDS) ++failures;
  QB_set_var_lobnd(kc, 0, 0.0);
  failures += check(kc, "lower bound 0 again", -3.0, 0.0, 1.0);
  QB_free(&kc);
  return failures != 0;
}
