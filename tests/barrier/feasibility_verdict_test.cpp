// Whole barrier solves of small problems whose difficulty is reaching the feasible set: each has
// a feasible optimum, so neither algorithm may end with an infeasibility verdict or run into
// its limits, and the point it returns must satisfy the problem's own constraints.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "problem_model.h"
#include "stall_problems.h"
#include "test_problem.h"

namespace {

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return static_cast<int>(std::string(s).size());
}

// Largest violation of the rows and bounds of p at x, from the problem's own constraint values.
double violation(const qbtest::TestProblem &p, const std::vector<double> &x) {
  std::vector<double> c(static_cast<size_t>(p.m));
  if (p.m > 0) p.constraints(p, x.data(), c.data());
  double v = 0.0;
  for (int i = 0; i < p.m; ++i) v = std::fmax(v, std::fmax(p.cl[i] - c[i], c[i] - p.cu[i]));
  for (int j = 0; j < p.n; ++j) v = std::fmax(v, std::fmax(p.xl[j] - x[j], x[j] - p.xu[j]));
  return v;
}

TEST(BarrierFeasibility, HardToReachFeasibleSetsAreReachedByBothAlgorithms) {
  for (const qbtest::TestProblem &p : qbtest::feasibilityProblems()) {
    for (int alg : {1, 2}) {
      SCOPED_TRACE(p.name + ", algorithm " + std::to_string(alg));
      QBX_context *kc = nullptr;
      std::string out;
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", alg), 0);
      ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
      const int rc = QB_solve(kc);
      EXPECT_EQ(rc, 0) << out;
      std::vector<double> x(static_cast<size_t>(p.n));
      ASSERT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
      double f = 0.0;
      ASSERT_EQ(QB_get_obj_value(kc, &f), 0);
      // The default feasibility tolerance: 1e-6 relative to the start point's violation, at
      // most 1e-3.
      const double tol = std::fmin(1e-6 * std::fmax(1.0, violation(p, p.x0)), 1e-3);
      EXPECT_LE(violation(p, x), tol) << out;
      EXPECT_NEAR(f, p.fStar, 1e-4 * (1.0 + std::fabs(p.fStar))) << out;
      QB_free(&kc);
    }
  }
}

}  // namespace
