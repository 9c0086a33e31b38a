/* An LP and a QP built term by term, and every result a host usually reads after a solve:
 * objective, point, constraint multipliers (dual prices), bound multipliers (reduced costs),
 * constraint values and slacks, iteration count and solve time.
 *
 *   LP: maximise 3x + 2y  s.t.  x + y <= 4,  x + 3y <= 7,  0 <= x <= 3,  y >= 0
 *       optimum (3, 1), objective 11; dual prices (2, 0), reduced costs (1, 0).
 *   QP: minimise x0^2 + x1^2 + x0*x1 - 3*x0  s.t.  x0 + x1 = 1,  x1 >= 0
 *       optimum (1, 0), objective -2; lambda = (1 | 0, -2).
 *
 * With the sign convention of the header (L = f + lambda^T c + lambda_b^T x), the change of the
 * optimal objective per unit increase of an active bound is -lambda: a dual price is
 * -lambda[i] and a reduced cost -lambda[m + j]. */
#include <math.h>
#include <stdio.h>

#include "xquembra.h"

static int failures = 0;
static void expect(const char *what, double got, double want, double tol) {
  if (fabs(got - want) > tol * (1.0 + fabs(want))) {
    printf("  %s = %.10g, expected %.10g\n", what, got, want);
    ++failures;
  }
}

int main(void) {
  QBX_context *kc = NULL;
  if (QB_new(&kc) != 0) return 1;
  QB_set_int_param(kc, QB_PARAM_OUTLEV, QB_OUTLEV_NONE);
  /* The active-set algorithm ends an LP at a vertex; the default barrier ends near one. */
  QB_set_int_param(kc, QB_PARAM_ALGORITHM, QB_ALGORITHM_ACTIVE);
  QB_add_vars(kc, 2, NULL);
  double xlo[2] = {0, 0}, xup[2] = {3, QB_INFINITY};
  QB_set_var_lobnds_all(kc, xlo);
  QB_set_var_upbnds_all(kc, xup);
  QB_set_obj_goal(kc, QB_OBJGOAL_MAXIMIZE);
  int objVars[2] = {0, 1};
  double objCoefs[2] = {3, 2};
  QB_add_obj_linear_struct(kc, 2, objVars, objCoefs);
  QB_add_cons(kc, 2, NULL);
  int rows[4] = {0, 0, 1, 1}, cols[4] = {0, 1, 0, 1};
  double coefs[4] = {1, 1, 1, 3}, cup[2] = {4, 7};
  QB_add_con_linear_struct(kc, 4, rows, cols, coefs);
  QB_set_con_upbnds_all(kc, cup);
  int rc = QB_solve(kc), iters = 0;
  double obj, x[2], conDual[2], varDual[2], c[2], seconds = 0;
  QB_get_obj_value(kc, &obj);
  QB_get_var_primal_values_all(kc, x);
  QB_get_con_dual_values_all(kc, conDual);
  QB_get_var_dual_values_all(kc, varDual);
  QB_get_con_values_all(kc, c);
  QB_get_number_iters(kc, &iters);
  QB_get_solve_time_real(kc, &seconds);
  printf("LP: rc %d, objective %g at (%g, %g), %d iterations, %.2g s\n", rc, obj, x[0], x[1], iters, seconds);
  for (int i = 0; i < 2; ++i)
    printf("  row %d: value %g, slack %g, dual price %g\n", i, c[i], cup[i] - c[i], -conDual[i]);
  for (int j = 0; j < 2; ++j) printf("  x%d: reduced cost %g\n", j, -varDual[j]);
  if (rc != 0) ++failures;
  expect("LP objective", obj, 11, 1e-9);
  expect("x", x[0], 3, 1e-9);
  expect("y", x[1], 1, 1e-9);
  expect("dual price 0", -conDual[0], 2, 1e-9);
  expect("dual price 1", -conDual[1], 0, 1e-9);
  expect("reduced cost x", -varDual[0], 1, 1e-9);
  expect("slack 1", cup[1] - c[1], 1, 1e-9);
  QB_free(&kc);

  /* The QP, solved by the default algorithm; QB_get_solution reads everything at once. */
  if (QB_new(&kc) != 0) return 1;
  QB_set_int_param(kc, QB_PARAM_OUTLEV, QB_OUTLEV_NONE);
  QB_add_vars(kc, 2, NULL);
  QB_set_var_lobnd(kc, 1, 0.0);
  int q1[3] = {0, 1, 0}, q2[3] = {0, 1, 1};
  double qc[3] = {1, 1, 1}; /* each entry adds coef * x_i * x_j: no factor 1/2 */
  QB_add_obj_quadratic_struct(kc, 3, q1, q2, qc);
  QB_add_obj_linear_term(kc, 0, -3.0);
  QB_add_con(kc, NULL);
  QB_add_con_linear_struct_one(kc, 2, 0, objVars, (const double[]){1, 1});
  QB_set_con_eqbnd(kc, 0, 1.0);
  rc = QB_solve(kc);
  int status;
  double lambda[3]; /* m + n: the constraint first, then one per variable */
  QB_get_solution(kc, &status, &obj, x, lambda);
  QB_get_number_iters(kc, &iters);
  printf("QP: status %d, objective %g at (%g, %g), lambda (%g | %g, %g), %d iterations\n", status, obj, x[0],
         x[1], lambda[0], lambda[1], lambda[2], iters);
  if (rc != 0 || status != 0) ++failures;
  expect("QP objective", obj, -2, 1e-7);
  expect("x0", x[0], 1, 1e-6);
  expect("lambda row", lambda[0], 1, 1e-6);
  expect("lambda x1", lambda[2], -2, 1e-6);
  QB_free(&kc);
  printf("%s\n", failures == 0 ? "all results as expected" : "UNEXPECTED RESULTS");
  return failures != 0;
}
