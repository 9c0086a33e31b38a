// Branch and bound and the hybrid method end to end through QB_solve on small models whose
// complementarity pair joins a continuous variable held above 0 by its bounds and an integer
// variable without upper bound. A node whose bounds put the integer above 0 breaks the pair: its
// solve stops in the bound check with no point and reports no feasibility error. Such nodes once
// passed for unreliable infeasible relaxations and were branched on again, each making a child
// as infeasible one unit further along the integer, and the search never ended. The searches run
// under a node limit, so a search that does not end fails here instead of hanging.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "xquembra.h"

namespace {

const int kNodeLimit = 200;

struct Case {
  const char *name;
  double contLo, contUp;  // bounds of the continuous x0 (its lower bound above 0)
  bool contFirst;         // the pair as (x0, x1), else (x1, x0)
  double rowLo, rowUp;    // one linear row on x0 alone: 3 x0 in [rowLo, rowUp]
  bool feasible;          // whether the row admits x0 (then x1 = 0 solves the model)
};

// min (x0 - 1)^2 + (x1 - 3)^2 - x0 with x1 integer >= 0 and x0 complementary to x1.
QBX_context *build(const Case &k, int method) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "mip_method", method);
  QB_set_int_param_by_name(kc, "mip_maxnodes", kNodeLimit);
  QB_set_double_param_by_name(kc, "mip_maxtime_real", 30.0);
  QB_add_vars(kc, 2, nullptr);
  QB_set_var_type(kc, 1, QB_VARTYPE_INTEGER);
  QB_set_var_lobnd(kc, 0, k.contLo);
  QB_set_var_upbnd(kc, 0, k.contUp);
  QB_set_var_lobnd(kc, 1, 0.0);
  QB_set_var_upbnd(kc, 1, QB_INFINITY);
  QB_add_obj_quadratic_term(kc, 0, 0, 1.0);
  QB_add_obj_quadratic_term(kc, 1, 1, 1.0);
  QB_add_obj_linear_term(kc, 0, -3.0);
  QB_add_obj_linear_term(kc, 1, -6.0);
  QB_add_obj_constant(kc, 10.0);
  QB_add_cons(kc, 1, nullptr);
  QB_add_con_linear_term(kc, 0, 0, 3.0);
  QB_set_con_lobnd(kc, 0, k.rowLo);
  QB_set_con_upbnd(kc, 0, k.rowUp);
  const int types[1] = {QB_CCTYPE_VAR};
  const int first[1] = {k.contFirst ? 0 : 1}, second[1] = {k.contFirst ? 1 : 0};
  if (QB_set_compcons(kc, 1, types, first, second) != 0) QB_free(&kc);
  return kc;
}

TEST(ComplementarityBoundsEnd, NodesBreakingAPairArePrunedAndTheSearchEnds) {
  const Case cases[] = {
      // x0 fixed at 0.8 while the row asks 3 x0 = 8.75.
      {"fixed x0, equality out of reach", 0.8, 0.8, true, 8.75, 8.75, false},
      {"fixed x0, pair given integer first", 0.8, 0.8, false, 8.75, 8.75, false},
      {"x0 in [1, 5], row asks x0 <= 0.5", 1.0, 5.0, true, -QB_INFINITY, 1.5, false},
      // The same pair with a row that admits x0: x1 = 0 is feasible and must be found.
      {"x0 in [1, 5], row admits x0", 1.0, 5.0, true, 3.0, 12.0, true},
  };
  for (const Case &k : cases) {
    for (int method : {1, 2}) {
      SCOPED_TRACE(testing::Message() << k.name << ", mip_method " << method);
      QBX_context *kc = build(k, method);
      ASSERT_NE(kc, nullptr);
      const int rc = QB_solve(kc);
      int nodes = -1;
      QB_get_mip_number_nodes(kc, &nodes);
      EXPECT_LT(nodes, kNodeLimit);
      if (k.feasible) {
        EXPECT_TRUE(rc == 0 || rc == QB_RC_MIP_EXHAUSTED_FEASIBLE) << "rc " << rc;
        double x[2] = {NAN, NAN}, obj = 0.0;
        int status = 0;
        ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);
        // x0 > 0 forces x1 = 0; the objective is then x0^2 - 3 x0 + 10, least at x0 = 1.5 or at
        // the nearer end of the interval that the bounds and the row leave to x0.
        const double lo = fmax(k.contLo, k.rowLo / 3.0), up = fmin(k.contUp, k.rowUp / 3.0);
        const double x0 = fmin(fmax(1.5, lo), up);
        EXPECT_NEAR(x[0], x0, 1e-5);
        EXPECT_NEAR(x[1], 0.0, 1e-6);
        EXPECT_NEAR(obj, x0 * x0 - 3.0 * x0 + 10.0, 1e-6);
      } else {
        EXPECT_EQ(rc, QB_RC_MIP_EXHAUSTED_INFEASIBLE);
      }
      QB_free(&kc);
    }
  }
}

}  // namespace
