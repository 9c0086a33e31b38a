/* A small convex mixed-integer nonlinear program solved through the QB_ interface: how many
 * lots of two goods to make (x0, x1, integer), how much of a third (y, continuous), whether to
 * hire extra capacity (b, binary) and how much overtime to pay for (s, continuous).
 *
 *   minimise    (x0 - 1.4)^2 + (x1 - 2.6)^2 + (y - 0.45)^2 + 0.8 b + 3 s
 *   subject to  x0 + x1 + y <= 3.7 + 2 b + s      (capacity)
 *               x0 + y >= 1                        (a minimum of the first and third goods)
 *               x0, x1 integer in [0, 4], y in [0, 4], b binary, s in [0, 10].
 *
 * The host reads the result, the search's statistics and the best integer-feasible point. */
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

enum { X0, X1, Y, B, S, N };

int main(void) {
  QBX_context *kc = NULL;
  CHECK(QB_new(&kc));
  CHECK(QB_set_int_param_by_name(kc, "outlev", 1));

  CHECK(QB_add_vars(kc, N, NULL));
  const double xLo[N] = {0, 0, 0, 0, 0}, xUp[N] = {4, 4, 4, 1, 10};
  const int types[N] = {QB_VARTYPE_INTEGER, QB_VARTYPE_INTEGER, QB_VARTYPE_CONTINUOUS, QB_VARTYPE_BINARY,
                        QB_VARTYPE_CONTINUOUS};
  CHECK(QB_set_var_lobnds_all(kc, xLo));
  CHECK(QB_set_var_upbnds_all(kc, xUp));
  CHECK(QB_set_var_types_all(kc, types));

  /* Objective: the squares expanded, with their constants. */
  const int objVars[5] = {X0, X1, Y, B, S};
  const double objCoefs[5] = {-2.8, -5.2, -0.9, 0.8, 3.0};
  CHECK(QB_add_obj_linear_struct(kc, 5, objVars, objCoefs));
  CHECK(QB_add_obj_quadratic_term(kc, X0, X0, 1.0));
  CHECK(QB_add_obj_quadratic_term(kc, X1, X1, 1.0));
  CHECK(QB_add_obj_quadratic_term(kc, Y, Y, 1.0));
  CHECK(QB_add_obj_constant(kc, 1.4 * 1.4 + 2.6 * 2.6 + 0.45 * 0.45));

  /* Constraint 0: x0 + x1 + y - 2 b - s <= 3.7; constraint 1: x0 + y >= 1. */
  CHECK(QB_add_cons(kc, 2, NULL));
  const int rows[7] = {0, 0, 0, 0, 0, 1, 1};
  const int cols[7] = {X0, X1, Y, B, S, X0, Y};
  const double vals[7] = {1.0, 1.0, 1.0, -2.0, -1.0, 1.0, 1.0};
  CHECK(QB_add_con_linear_struct(kc, 7, rows, cols, vals));
  const double cLo[2] = {-QB_INFINITY, 1.0}, cUp[2] = {3.7, QB_INFINITY};
  CHECK(QB_set_con_lobnds_all(kc, cLo));
  CHECK(QB_set_con_upbnds_all(kc, cUp));

  const int rc = QB_solve(kc);
  int status = 0, nodes = 0;
  double obj = 0.0, x[N], gap = 0.0;
  CHECK(QB_get_solution(kc, &status, &obj, x, NULL));
  CHECK(QB_get_mip_number_nodes(kc, &nodes));
  CHECK(QB_get_mip_abs_gap(kc, &gap));
  printf("\nQB_solve returned %d (status %d)\n", rc, status);
  printf("objective %.6f after %d nodes, absolute gap %.2e\n", obj, nodes, gap);
  printf("lots x = (%g, %g), y = %.4f, extra capacity b = %g, overtime s = %.4f\n", x[X0], x[X1], x[Y], x[B], x[S]);
  QB_free(&kc);
  return rc == 0 ? 0 : 1;
}
