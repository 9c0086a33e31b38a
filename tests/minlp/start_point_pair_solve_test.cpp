// Branch and bound and the hybrid method end to end through QB_solve on a small model whose
// host start point is integral, inside the bounds and the row, but breaks the complementarity
// pair: both variables of the pair are positive there. Such a start point once became the first
// incumbent, and as its objective lies below every point that meets the pair, no later point
// replaced it: the solve returned it as a solution. The point returned is checked against the
// model's data (bounds, integrality, row, pair) and the known optimum.
#include <gtest/gtest.h>
#include <math.h>

#include "xquembra.h"

namespace {

struct Case {
  const char *name;
  double x1Lo;      // the host's lower bound of x1 (the pair raises a negative one to 0)
  double start[3];  // the host's start point
};

// min (x0 - 1)^2 + (x1 - 1)^2 + (x2 - 1)^2 with x0 integer in [0, 3], x1 in [x1Lo, 2], x2 in
// [0, 2], x0 + x1 + x2 <= 4 and x1 complementary to x2. With x1 x2 = 0 one of the last two
// terms is at least 1: the optimum is 1, at (1, 1, 0) and (1, 0, 1).
QBX_context *build(const Case &k, int method) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "mip_method", method);
  QB_set_int_param_by_name(kc, "mip_maxnodes", 200);
  QB_set_double_param_by_name(kc, "mip_maxtime_real", 30.0);
  QB_add_vars(kc, 3, nullptr);
  QB_set_var_type(kc, 0, QB_VARTYPE_INTEGER);
  const double lo[3] = {0.0, k.x1Lo, 0.0}, up[3] = {3.0, 2.0, 2.0};
  QB_set_var_lobnds_all(kc, lo);
  QB_set_var_upbnds_all(kc, up);
  for (int j = 0; j < 3; ++j) {
    QB_add_obj_quadratic_term(kc, j, j, 1.0);
    QB_add_obj_linear_term(kc, j, -2.0);
  }
  QB_add_obj_constant(kc, 3.0);
  QB_add_cons(kc, 1, nullptr);
  for (int j = 0; j < 3; ++j) QB_add_con_linear_term(kc, 0, j, 1.0);
  QB_set_con_upbnd(kc, 0, 4.0);
  const int types[1] = {QB_CCTYPE_VAR}, first[1] = {1}, second[1] = {2};
  if (QB_set_compcons(kc, 1, types, first, second) != 0 || QB_set_var_primal_init_values_all(kc, k.start) != 0)
    QB_free(&kc);
  return kc;
}

// Branch and bound (mip_method 1) and the hybrid method (2).
class StartPointPairSolve : public testing::TestWithParam<int> {};

TEST_P(StartPointPairSolve, AStartPointBreakingThePairIsNoIncumbent) {
  const Case cases[] = {
      {"both members 1", 0.0, {1.0, 1.0, 1.0}},
      {"one member barely positive", 0.0, {1.0, 1e-3, 1.0}},
      {"both positive, negative host bound", -1.0, {1.0, 0.5, 1.0}},
      // The start point meets the pair and is optimal: it may stay the incumbent.
      {"pair met at the start", 0.0, {1.0, 0.0, 1.0}},
  };
  const double lo[3] = {0.0, 0.0, 0.0}, up[3] = {3.0, 2.0, 2.0};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    QBX_context *kc = build(k, GetParam());
    ASSERT_NE(kc, nullptr);
    const int rc = QB_solve(kc);
    EXPECT_TRUE(rc == 0 || rc == QB_RC_MIP_EXHAUSTED_FEASIBLE) << "rc " << rc;
    double x[3] = {NAN, NAN, NAN}, obj = NAN;
    int status = 0;
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);
    for (int j = 0; j < 3; ++j) {
      EXPECT_GE(x[j], lo[j] - 1e-8) << "x" << j;
      EXPECT_LE(x[j], up[j] + 1e-8) << "x" << j;
    }
    EXPECT_NEAR(x[0], round(x[0]), 1e-8);
    EXPECT_LE(x[0] + x[1] + x[2], 4.0 + 1e-8);
    EXPECT_LE(fmin(x[1], x[2]), 1e-6) << "pair (x1, x2) = (" << x[1] << ", " << x[2] << ")";
    const double f = (x[0] - 1) * (x[0] - 1) + (x[1] - 1) * (x[1] - 1) + (x[2] - 1) * (x[2] - 1);
    EXPECT_NEAR(obj, f, 1e-8);
    EXPECT_NEAR(obj, 1.0, 1e-6);
    QB_free(&kc);
  }
}

INSTANTIATE_TEST_SUITE_P(TreeMethods, StartPointPairSolve, testing::Values(1, 2));

}  // namespace
