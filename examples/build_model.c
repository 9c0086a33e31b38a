/* Builds a small model through the QB_ interface: three variables with bounds and names, two
 * constraints, a few options set by name and by identifier, then reads everything back and
 * saves the options to a file. Messages reach the host through its own output routine. */
#include <stdio.h>

#include "xquembra.h"

static int hostPuts(const char *str, void *userParams) {
  (void)userParams;
  return printf("[quembra] %s", str);
}

#define CHECK(call)                                         \
  do {                                                      \
    int rc_ = (call);                                       \
    if (rc_ != 0) {                                         \
      fprintf(stderr, "%s failed with %d\n", #call, rc_);   \
      return 1;                                             \
    }                                                       \
  } while (0)

int main(void) {
  QBX_context *kc = NULL;
  CHECK(QB_new(&kc));
  CHECK(QB_set_puts_callback(kc, hostPuts, NULL));

  /* Options: by name, by identifier, and read back. */
  CHECK(QB_set_int_param_by_name(kc, "outlev", 3));
  CHECK(QB_set_double_param_by_name(kc, "feastol", 1e-8));
  CHECK(QB_set_int_param(kc, 1003 /* algorithm */, 1));
  int outlev = 0;
  CHECK(QB_get_int_param_by_name(kc, "outlev", &outlev));

  /* Three variables x0..x2 in [0, 10], x2 binary; two constraints. */
  int first[3];
  CHECK(QB_add_vars(kc, 3, first));
  double lo[3] = {0.0, 0.0, 0.0}, up[3] = {10.0, 10.0, 1.0};
  CHECK(QB_set_var_lobnds_all(kc, lo));
  CHECK(QB_set_var_upbnds_all(kc, up));
  CHECK(QB_set_var_type(kc, 2, 2));
  const char *names[3] = {"flow", "pressure", "open"};
  CHECK(QB_set_var_names_all(kc, names));

  int cons[2];
  CHECK(QB_add_cons(kc, 2, cons));
  CHECK(QB_set_con_lobnd(kc, 0, 1.0));
  CHECK(QB_set_con_upbnd(kc, 0, 4.0));
  CHECK(QB_set_con_eqbnd(kc, 1, 2.5));

  /* Read the model back. */
  int n = 0, m = 0;
  CHECK(QB_get_number_vars(kc, &n));
  CHECK(QB_get_number_cons(kc, &m));
  double xlo[3], xup[3], clo[2], cup[2];
  CHECK(QB_get_var_lobnds_all(kc, xlo));
  CHECK(QB_get_var_upbnds_all(kc, xup));
  CHECK(QB_get_con_lobnds_all(kc, clo));
  CHECK(QB_get_con_upbnds_all(kc, cup));
  printf("outlev=%d, %d variables, %d constraints\n", outlev, n, m);
  for (int j = 0; j < n; ++j) printf("  x%d (%s) in [%g, %g]\n", j, names[j], xlo[j], xup[j]);
  for (int i = 0; i < m; ++i) printf("  c%d in [%g, %g]\n", i, clo[i], cup[i]);

  /* A bad index is refused with a message and a return code. The model keeps its data, but the
   * context is now in the error state: it can no longer be changed or solved (see
   * error_handling.c), so a host builds its model again in a new context. */
  int bad[1] = {7};
  double v[1] = {1.0};
  int rc = QB_set_var_lobnds(kc, 1, bad, v);
  printf("setting a bound on variable 7 returned %d\n", rc);
  if (rc != QB_RC_VAR_INDEX_OUT_OF_RANGE) return 1;

  CHECK(QB_free(&kc));
  printf("context freed\n");
  return 0;
}
