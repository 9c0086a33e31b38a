/* A linear program read from an MPS file: a small production plan.
 *
 *   maximise  3 x + 2 y + 4 z
 *   subject to  x +   y + 2 z <= 4       (machine hours)
 *             2 x       + 3 z <= 5       (labour)
 *             2 x +   y + 3 z <= 7       (material)
 *             x, y, z >= 0
 *
 * The example writes the file first so that it runs from any directory. */
#include <stdio.h>

#include "xquembra.h"

static const char *planMps =
    "NAME          PLAN\n"
    "OBJSENSE\n"
    "    MAX\n"
    "ROWS\n"
    " N  PROFIT\n"
    " L  HOURS\n"
    " L  LABOUR\n"
    " L  MATERIAL\n"
    "COLUMNS\n"
    "    X         PROFIT         3.0   HOURS          1.0\n"
    "    X         LABOUR         2.0   MATERIAL       2.0\n"
    "    Y         PROFIT         2.0   HOURS          1.0\n"
    "    Y         MATERIAL       1.0\n"
    "    Z         PROFIT         4.0   HOURS          2.0\n"
    "    Z         LABOUR         3.0   MATERIAL       3.0\n"
    "RHS\n"
    "    RHS       HOURS          4.0   LABOUR         5.0\n"
    "    RHS       MATERIAL       7.0\n"
    "ENDATA\n";

int main(void) {
  const char *path = "production_plan.mps";
  FILE *f = fopen(path, "w");
  if (!f || fputs(planMps, f) < 0 || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }

  QBX_context *kc = NULL;
  if (QB_new(&kc) != 0) return 1;
  int rc = QB_load_mps_file(kc, path);
  if (rc != 0) {
    fprintf(stderr, "QB_load_mps_file returned %d\n", rc);
    QB_free(&kc);
    return 1;
  }
  QB_set_int_param_by_name(kc, "outlev", 1);
  rc = QB_solve(kc);

  int n = 0, m = 0, status = 0;
  QB_get_number_vars(kc, &n);
  QB_get_number_cons(kc, &m);
  double obj = 0.0, x[3], lambda[6];
  QB_get_solution(kc, &status, &obj, x, lambda);
  printf("QB_solve returned %d: %d variables, %d rows\n", rc, n, m);
  printf("profit %.6f with x = %.6f, y = %.6f, z = %.6f\n", obj, x[0], x[1], x[2]);
  /* The multipliers follow the header's sign convention: in a maximisation a row at its upper
   * bound has lambda <= 0, and -lambda is the profit one more unit of that resource would add. */
  printf("constraint multipliers: hours %.6f, labour %.6f, material %.6f\n", lambda[0], lambda[1], lambda[2]);
  printf("shadow prices (profit per extra unit): hours %.6f, labour %.6f, material %.6f\n", -lambda[0] + 0.0,
         -lambda[1] + 0.0, -lambda[2] + 0.0);
  QB_free(&kc);
  remove(path);
  /* The optimum, from the vertices of the feasible set: profit 10.5 at (2.5, 1.5, 0). */
  double gap = obj - 10.5;
  if (rc != 0 || gap > 1e-6 || gap < -1e-6) {
    printf("expected a profit of 10.5\n");
    return 1;
  }
  return 0;
}
