// A variable fixed by its bounds is evaluated at its fixed value, whatever start value the host
// gave it: presolve removes it at that value, so every host evaluation has to see that value too.
#include <gtest/gtest.h>

#include <math.h>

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

// min 7 x0^2 + 7 x0 x2 + 11 x1^2 + 12 x2^2 + 12 x2 with x2 fixed at 0 by its bounds, so that
// presolve fixes x1 = 2 through the row x1 + x2 = 2, and the disc (x0 - 3.5)^2 + (x1 - 0.5)^2
// <= 4.75. From a start whose x1 is off that value and whose x0 lies outside the disc, the
// shift into the presolved bounds does not lower the infeasibility and the host's point comes
// back: x1 must still take its presolved value. It kept the host's, and the solve ended
// "infeasible" without a step. The optimum is x0 = 3.5 - sqrt(2.5), x1 = 2.
TEST(FixedVariableStart, AVariablePresolveFixesByARowIsEvaluatedAtThatValue) {
  for (const bool withStart : {false, true}) {
    SCOPED_TRACE(withStart);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_OUTLEV, 0), 0);
    ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
    ASSERT_EQ(QB_set_var_lobnd(kc, 2, 0.0), 0);
    ASSERT_EQ(QB_set_var_upbnd(kc, 2, 0.0), 0);
    ASSERT_EQ(QB_add_obj_quadratic_term(kc, 0, 0, 7.0), 0);
    ASSERT_EQ(QB_add_obj_quadratic_term(kc, 0, 2, 7.0), 0);
    ASSERT_EQ(QB_add_obj_quadratic_term(kc, 1, 1, 11.0), 0);
    ASSERT_EQ(QB_add_obj_quadratic_term(kc, 2, 2, 12.0), 0);
    ASSERT_EQ(QB_add_obj_linear_term(kc, 2, 12.0), 0);
    ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
    ASSERT_EQ(QB_add_con_linear_term(kc, 0, 1, -2.0), 0);
    ASSERT_EQ(QB_add_con_linear_term(kc, 0, 2, -2.0), 0);
    ASSERT_EQ(QB_set_con_eqbnd(kc, 0, -4.0), 0);
    ASSERT_EQ(QB_add_con_linear_term(kc, 1, 0, -7.0), 0);
    ASSERT_EQ(QB_add_con_linear_term(kc, 1, 1, -1.0), 0);
    ASSERT_EQ(QB_add_con_quadratic_term(kc, 1, 0, 0, 1.0), 0);
    ASSERT_EQ(QB_add_con_quadratic_term(kc, 1, 1, 1, 1.0), 0);
    ASSERT_EQ(QB_set_con_upbnd(kc, 1, -7.75), 0);
    if (withStart) {
      const double x0[3] = {1.47573, 1.30768, 0.0};
      ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
    }
    EXPECT_EQ(QB_solve(kc), 0);
    int status = 0;
    double obj = 0.0, x[3] = {0, 0, 0};
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);
    EXPECT_NEAR(x[0], 3.5 - sqrt(2.5), 1e-6);
    EXPECT_NEAR(x[1], 2.0, 1e-9);
    EXPECT_NEAR(obj, 7.0 * x[0] * x[0] + 44.0, 1e-6);
    QB_free(&kc);
  }
}

// min 4.5 x0^2 + x1 with x0 <= 3 and x1 in [1, 2], from the feasible start (0, 1.5): presolve
// fixes x1 at 1 (its objective coefficient pushes it to its lower bound), the start needs no
// shift, and x0 = 0 is already stationary. The barrier kept the host's x1 = 1.5 in the point it
// evaluated and reported f(0, 1.5) = 1.5 for the returned x = (0, 1). Every algorithm, with
// presolve on or off, must report the objective of the point it returns, and that point is the
// analytic optimum (0, 1).
TEST(FixedVariableStart, ReportedObjectiveIsThatOfTheReturnedPoint) {
  struct Case {
    int presolve, algorithm;
  };
  std::vector<Case> cases;
  for (int presolve : {0, 1})
    for (int algorithm : {1, 2, 3, 4}) cases.push_back({presolve, algorithm});
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "presolve " << c.presolve << " algorithm " << c.algorithm);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_OUTLEV, 0), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_PRESOLVE, c.presolve), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_ALGORITHM, c.algorithm), 0);
    ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    ASSERT_EQ(QB_set_var_upbnd(kc, 0, 3.0), 0);
    ASSERT_EQ(QB_set_var_lobnd(kc, 1, 1.0), 0);
    ASSERT_EQ(QB_set_var_upbnd(kc, 1, 2.0), 0);
    const double x0[2] = {0.0, 1.5};
    ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
    ASSERT_EQ(QB_add_obj_quadratic_term(kc, 0, 0, 4.5), 0);
    ASSERT_EQ(QB_add_obj_linear_term(kc, 1, 1.0), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    int status = -1;
    double obj = 0.0, objValue = 0.0, x[2] = {-1, -1}, lambda[2] = {0, 0};
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
    ASSERT_EQ(QB_get_obj_value(kc, &objValue), 0);
    EXPECT_NEAR(x[0], 0.0, 1e-6);
    EXPECT_NEAR(x[1], 1.0, 1e-6);
    const double f = 4.5 * x[0] * x[0] + x[1];
    EXPECT_NEAR(obj, f, 1e-9 * fmax(1.0, fabs(f)));
    EXPECT_EQ(objValue, obj);
    QB_free(&kc);
  }
}

}  // namespace
}  // namespace qbtest
