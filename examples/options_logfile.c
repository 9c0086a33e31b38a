/* Options set by identifier, by name and from an option file, and the solver's log written to
 * a file instead of the screen.
 *
 * The log file is opened when outmode (or outlev, from 0) is set, with the outdir, outname and
 * outappend in force at that moment: set those first. It stays open for the later solves of
 * the context and is closed by QB_free. With an output routine (QB_set_puts_callback) no log
 * file is written: every message goes to the routine. */
#include <stdio.h>

#include "xquembra.h"

static int fail(const char *what) {
  printf("FAILED: %s\n", what);
  return 1;
}

int main(void) {
  /* An option file: "name value" lines, '#' comments; a value is a number or a value name. */
  FILE *f = fopen("options_example.opt", "w");
  if (f == NULL) return fail("cannot write the option file");
  fprintf(f, "# options of this example\nalgorithm  active\nmaxit      200\nfeastol    1e-8\n");
  fclose(f);

  QBX_context *kc = NULL;
  if (QB_new(&kc) != 0) return fail("QB_new");
  if (QB_set_char_param(kc, QB_PARAM_OUTNAME, "options_example.log") != 0) return fail("outname");
  if (QB_set_int_param(kc, QB_PARAM_OUTLEV, QB_OUTLEV_ITER) != 0) return fail("outlev");
  if (QB_set_int_param(kc, QB_PARAM_OUTMODE, QB_OUTMODE_FILE) != 0) return fail("outmode");
  if (QB_set_double_param(kc, QB_PARAM_OPTTOL, 1e-9) != 0) return fail("opttol");
  if (QB_set_int_param_by_name(kc, "presolve", 0) != 0) return fail("presolve by name");
  if (QB_load_param_file(kc, "options_example.opt") != 0) return fail("QB_load_param_file");

  int algorithm = -1, maxit = -1;
  double feastol = 0;
  QB_get_int_param(kc, QB_PARAM_ALGORITHM, &algorithm);
  QB_get_int_param_by_name(kc, "maxit", &maxit);
  QB_get_double_param(kc, QB_PARAM_FEASTOL, &feastol);
  printf("algorithm %d, maxit %d, feastol %g\n", algorithm, maxit, feastol);
  if (algorithm != QB_ALGORITHM_ACTIVE || maxit != 200 || feastol != 1e-8) return fail("options read back");
  /* Refusals: an unknown identifier (-521), an unknown name (1), a missing file (-505). */
  if (QB_set_int_param(kc, 99999, 1) != QB_RC_INVALID_PARAM_VALUE) return fail("unknown identifier");
  if (QB_set_int_param_by_name(kc, "no_such_option", 1) != 1) return fail("unknown name");
  if (QB_load_param_file(kc, "no_such_file.opt") != QB_RC_FILE_OPEN_FAILURE) return fail("missing file");

  /* minimise (x0 - 1)^2 + x1^2 subject to x0 + x1 >= 2: f = 0.5 at (1.5, 0.5) */
  QB_add_vars(kc, 2, NULL);
  QB_add_obj_quadratic_term(kc, 0, 0, 1.0);
  QB_add_obj_quadratic_term(kc, 1, 1, 1.0);
  QB_add_obj_linear_term(kc, 0, -2.0);
  QB_add_obj_constant(kc, 1.0);
  QB_add_con(kc, NULL);
  QB_add_con_linear_term(kc, 0, 0, 1.0);
  QB_add_con_linear_term(kc, 0, 1, 1.0);
  QB_set_con_lobnd(kc, 0, 2.0);
  int rc = QB_solve(kc), status;
  double obj, x[2];
  QB_get_solution(kc, &status, &obj, x, NULL);
  /* Every option with its value, as a file that QB_load_param_file reads back. */
  if (QB_save_param_file(kc, "options_example_saved.opt") != 0) return fail("QB_save_param_file");
  QB_free(&kc);
  printf("rc %d: f = %g at (%g, %g)\n", rc, obj, x[0], x[1]);
  if (rc != 0 || obj < 0.5 - 1e-8 || obj > 0.5 + 1e-8) return fail("solution");

  /* The log holds the solve's report. */
  f = fopen("options_example.log", "r");
  if (f == NULL) return fail("no log file");
  char line[256];
  int exitLines = 0;
  while (fgets(line, sizeof line, f) != NULL)
    if (line[0] == 'E' && line[1] == 'X' && line[2] == 'I' && line[3] == 'T') ++exitLines;
  fclose(f);
  printf("options_example.log holds %d EXIT line(s)\n", exitLines);
  if (exitLines != 1) return fail("log content");
  return 0;
}
