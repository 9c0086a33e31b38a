/* How the library reports bad input and calls out of order.
 *
 * - Every function returns 0 or a negative QB_RC_* code (a few return documented positive
 *   values). A refused model-building call prints an "ERROR: " line and puts the context in
 *   the sticky error state: from then on the model cannot be changed or solved (-515 at once)
 *   and only counts, options and whole results can be read. Build the model again in a new
 *   context.
 * - A refused getter (a bad index, a NULL output) returns its code and changes nothing.
 * - Before the first solve QB_get_solution gives status -515: no solve has run. */
#include <math.h>
#include <stdio.h>

#include "xquembra.h"

static int failures = 0;
static void expect(const char *what, int got, int want) {
  printf("%-44s %5d%s\n", what, got, got == want ? "" : "   <- unexpected");
  fflush(stdout); /* keeps the order with the handle check's line on standard error */
  if (got != want) ++failures;
}

/* minimise x0^2 + x1^2 subject to x0 + x1 >= 2: f = 2 at (1, 1) */
static QBX_context *newModel(void) {
  QBX_context *kc = NULL;
  if (QB_new(&kc) != 0) return NULL;
  QB_set_int_param(kc, QB_PARAM_OUTLEV, QB_OUTLEV_NONE); /* also silences the ERROR lines */
  QB_add_vars(kc, 2, NULL);
  QB_add_obj_quadratic_term(kc, 0, 0, 1.0);
  QB_add_obj_quadratic_term(kc, 1, 1, 1.0);
  QB_add_con(kc, NULL);
  QB_add_con_linear_term(kc, 0, 0, 1.0);
  QB_add_con_linear_term(kc, 0, 1, 1.0);
  QB_set_con_lobnd(kc, 0, 2.0);
  return kc;
}

int main(void) {
  int status, n;
  double obj, x[2], value;
  QBX_context *kc = newModel();
  if (kc == NULL) return 1;
  QB_get_solution(kc, &status, &obj, x, NULL);
  expect("status before the first solve", status, QB_RC_CALL_OUT_OF_ORDER);
  expect("QB_solve", QB_solve(kc), QB_RC_SOLVED);
  /* Getter refusals leave the context usable. */
  expect("value of variable 2 (n = 2)", QB_get_var_primal_value(kc, 2, &value), QB_RC_VAR_INDEX_OUT_OF_RANGE);
  expect("multiplier of constraint 1 (m = 1)", QB_get_con_dual_value(kc, 1, &value), QB_RC_CON_INDEX_OUT_OF_RANGE);
  expect("objective into a NULL output", QB_get_obj_value(kc, NULL), QB_RC_NULL_ARGUMENT);
  expect("value of variable 0", QB_get_var_primal_value(kc, 0, &value), 0);
  /* A setter refusal enters the error state. */
  expect("lower bound of variable 5", QB_set_var_lobnd(kc, 5, 0.0), QB_RC_VAR_INDEX_OUT_OF_RANGE);
  expect("then QB_solve", QB_solve(kc), QB_RC_CALL_OUT_OF_ORDER);
  expect("then a setter", QB_set_var_upbnd(kc, 0, 1.0), QB_RC_CALL_OUT_OF_ORDER);
  expect("then a per-item getter", QB_get_var_primal_value(kc, 0, &value), QB_RC_CALL_OUT_OF_ORDER);
  expect("QB_get_number_vars still answers", QB_get_number_vars(kc, &n), 0);
  /* The solution of the last solve stays readable; the status is the refused call's. */
  QB_get_solution(kc, &status, &obj, x, NULL);
  expect("status after the refused QB_solve", status, QB_RC_CALL_OUT_OF_ORDER);
  if (fabs(obj - 2.0) > 1e-6) ++failures;
  QB_free(&kc);

  /* NaN and infinite data are refused too (pass -/+QB_INFINITY for a missing bound). */
  kc = newModel();
  expect("NaN variable bound", QB_set_var_lobnd(kc, 0, NAN), QB_RC_INVALID_VAR_BOUND);
  QB_free(&kc);
  kc = newModel();
  expect("infinite constraint bound", QB_set_con_upbnd(kc, 0, INFINITY), QB_RC_INVALID_CON_BOUND);
  QB_free(&kc);
  kc = newModel();
  expect("NaN objective coefficient", QB_add_obj_linear_term(kc, 0, NAN), QB_RC_INVALID_OBJ_DATA);
  QB_free(&kc);
  kc = newModel();
  expect("NaN constraint coefficient", QB_add_con_linear_term(kc, 0, 0, NAN), QB_RC_INVALID_CON_DATA);
  QB_free(&kc);
  /* A NaN start value is skipped with a warning; the call succeeds. */
  kc = newModel();
  expect("NaN start value (skipped)", QB_set_var_primal_init_value(kc, 0, NAN), 0);
  expect("QB_solve", QB_solve(kc), QB_RC_SOLVED);
  QB_free(&kc);
  /* Bad handles (the handle check also prints a "Fatal: " line on standard error). */
  expect("QB_solve(NULL)", QB_solve(NULL), QB_RC_INVALID_CONTEXT);
  expect("QB_new(NULL)", QB_new(NULL), QB_RC_NULL_ARGUMENT);
  printf("%s\n", failures == 0 ? "every code as documented" : "UNEXPECTED CODES");
  return failures != 0;
}
