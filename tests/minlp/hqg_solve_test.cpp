// The hybrid method end to end through QB_solve, against branch and bound on the same model.
#include <gtest/gtest.h>

#include "xquembra.h"

namespace {

struct Result {
  int rc = 1;
  double obj = 0.0;
  double x2 = -1.0;
};

// min 2 x0^2 + x0 x1 + 4 x1^2 - x0 x2 + x1 x2 + 0.5 x2^2 + 3.5 x0 + 3.6 x1 - 5.5 x2
// s.t. x0^2 + x2^2 - 7 x0 <= -11, x0 and x1 free, x2 integer in [0, 1]. The master LP of the
// hybrid method is unbounded in the free columns until it holds enough linearizations, so the
// nodes that fix x2 have no master point to branch on.
Result solveModel(int method) {
  Result r;
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return r;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_add_vars(kc, 3, nullptr);
  QB_set_var_type(kc, 2, QB_VARTYPE_INTEGER);
  QB_set_var_lobnd(kc, 2, 0.0);
  QB_set_var_upbnd(kc, 2, 1.0);
  const int lv[3] = {0, 1, 2};
  const double lc[3] = {3.5, 3.6, -5.5};
  QB_add_obj_linear_struct(kc, 3, lv, lc);
  const int qi[6] = {2, 0, 0, 1, 2, 1}, qj[6] = {2, 0, 1, 1, 0, 2};
  const double qc[6] = {0.5, 2.0, 1.0, 4.0, -1.0, 1.0};
  QB_add_obj_quadratic_struct(kc, 6, qi, qj, qc);
  QB_add_cons(kc, 1, nullptr);
  QB_add_con_linear_term(kc, 0, 0, -7.0);
  QB_add_con_quadratic_term(kc, 0, 0, 0, 1.0);
  QB_add_con_quadratic_term(kc, 0, 2, 2, 1.0);
  QB_set_con_upbnd(kc, 0, -11.0);
  QB_set_int_param_by_name(kc, "mip_method", method);
  QB_set_double_param_by_name(kc, "mip_maxtime_real", 20.0);
  r.rc = QB_solve(kc);
  int status = 0;
  double x[3] = {0, 0, 0};
  QB_get_solution(kc, &status, &r.obj, x, nullptr);
  r.x2 = x[2];
  QB_free(&kc);
  return r;
}

// The hybrid method used to drop such nodes and end "all nodes explored" with a gap; it must
// prove the optimum branch and bound finds.
TEST(HqgSolve, NodesWhoseMasterHasNoPointAreDecidedByTheirNLP) {
  const Result bb = solveModel(1);
  ASSERT_EQ(bb.rc, 0);
  const Result hqg = solveModel(2);
  EXPECT_EQ(hqg.rc, 0);
  EXPECT_NEAR(hqg.obj, bb.obj, 1e-6 * (1.0 + bb.obj));
  EXPECT_EQ(hqg.x2, bb.x2);
}

}  // namespace
