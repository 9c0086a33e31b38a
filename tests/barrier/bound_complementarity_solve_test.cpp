// Whole barrier solves of min w ((x0 - 2)^2 + (x1 + 1)^2) with x0 <= 1 and x1 >= 0.5, whose
// minimiser (1, 0.5) has both bounds active with multipliers 2w and 3w. A large weight makes the
// solve scale its objective down (by 100 over the start gradient); the host's optimality
// tolerance is then the tighter one, min(1e-6 max(1, |g|), 1e-3) in the host's units. At each
// returned point multiplier times distance to the bound must meet it: the convergence test
// measured that product on the scaled objective against the unscaled tolerance and accepted
// points whose products were up to 20 times the host's tolerance (w = 1e4, CG algorithm).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "xquembra.h"

namespace {

TEST(BarrierBoundComplementarity, ProductsMeetTheHostsToleranceUnderObjectiveScaling) {
  for (int algorithm : {1, 2})
    for (double w : {1.0, 1e2, 1e3, 3e3, 1e4, 3e4, 1e5, 1e6}) {
      SCOPED_TRACE("algorithm " + std::to_string(algorithm) + ", w " + std::to_string(w));
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
      ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
      ASSERT_EQ(QB_set_var_upbnd(kc, 0, 1.0), 0);
      ASSERT_EQ(QB_set_var_lobnd(kc, 1, 0.5), 0);
      // w (x0 - 2)^2 + w (x1 + 1)^2 up to a constant
      ASSERT_EQ(QB_add_obj_quadratic_term(kc, 0, 0, w), 0);
      ASSERT_EQ(QB_add_obj_linear_term(kc, 0, -4 * w), 0);
      ASSERT_EQ(QB_add_obj_quadratic_term(kc, 1, 1, w), 0);
      ASSERT_EQ(QB_add_obj_linear_term(kc, 1, 2 * w), 0);
      ASSERT_EQ(QB_solve(kc), 0);
      int status = 0;
      double obj = 0.0, x[2], lambda[2];
      ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
      QB_free(&kc);

      const double g[2] = {2 * w * (x[0] - 2), 2 * w * (x[1] + 1)};
      const double tol = std::fmin(1e-6 * std::fmax(1.0, std::fmax(std::fabs(g[0]), std::fabs(g[1]))), 1e-3);
      EXPECT_LE(std::fabs(g[0] + lambda[0]), tol);
      EXPECT_LE(std::fabs(g[1] + lambda[1]), tol);
      EXPECT_LE(std::fabs(lambda[0] * (1.0 - x[0])), tol) << "x0 <= 1";
      EXPECT_LE(std::fabs(lambda[1] * (x[1] - 0.5)), tol) << "x1 >= 0.5";
    }
}

}  // namespace
