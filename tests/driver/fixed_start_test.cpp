// A variable fixed by its bounds is evaluated at its fixed value, whatever start value the host
// gave it: presolve removes it at that value, so every host evaluation has to see that value too.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"

namespace qbtest {
namespace {

// HS76 with x0 fixed at 0 and x2 >= 1, solved from starts whose x0 is at, or off, its fixed value
// (the second start also lies outside x2's bound, so the solve shifts it and then goes back to
// the host's point): every solve ends at the same optimum with x0 = 0 and feasible constraints.
TEST(FixedVariableStart, FixedVariableIsEvaluatedAtItsValue) {
  const TestProblem &p = hockSchittkowski("HS76");
  std::vector<double> lo = p.xl, up = p.xu;
  lo[0] = up[0] = 0.0;
  lo[2] = 1.0;
  const std::vector<std::vector<double>> starts = {{0.0, 0.5, 1.5, 0.5}, {0.2727, 2.0909, 0.0, 0.5454}, {0.5, 0.5, 1.5, 0.5}};
  std::vector<double> objs;
  for (const std::vector<double> &x0 : starts) {
    SCOPED_TRACE(x0[0]);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(buildProblemModel(kc, p), 0);
    ASSERT_EQ(QB_set_var_lobnds_all(kc, lo.data()), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(kc, up.data()), 0);
    ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0.data()), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_OUTLEV, 0), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    int status = 0;
    double obj = 0.0;
    std::vector<double> x(4), lambda(7), c(3);
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
    EXPECT_EQ(x[0], 0.0);
    p.constraints(p, x.data(), c.data());
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(c[i], p.cl[i] - 1e-6) << i;
      EXPECT_LE(c[i], p.cu[i] + 1e-6) << i;
    }
    objs.push_back(obj);
    QB_free(&kc);
  }
  for (double obj : objs) EXPECT_NEAR(obj, objs[0], 1e-6);
}

}  // namespace
}  // namespace qbtest
