// Active-set solves of small bound-constrained least-squares models, against the barrier on the
// same model and against the first-order conditions at the returned point.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "support/rosenbrock_residuals.h"
#include "xquembra.h"

namespace {

// r0 = 10 (x1 - x0^2), r1 = 1 - x0 (Rosenbrock's residuals) with 0.4 <= x0 <= 0.9. From the
// start below the box the first step lands at (0.4, 0.16), where the objective falls into the
// box along x0 (df/dx0 = -0.6). The next LP step runs to x0's upper bound and is rejected; the
// working set's multiplier of that upper bound balanced the gradient at the lower bound, the
// termination test measured its complementarity at the nearer (lower) bound and accepted the
// point: rc 0 at objective 0.18, where the optimum at x0's upper bound is 0.005.
struct LsqModel {
  const char *name;
  std::vector<double> xl, xu, x0;
};

struct Result {
  int rc = -1;
  double obj = 0.0;
  std::vector<double> x;
};

Result solve(const LsqModel &m, int algorithm) {
  Result r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  if (kc == nullptr) return r;
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  EXPECT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  EXPECT_EQ(QB_set_var_lobnds_all(kc, m.xl.data()), 0);
  EXPECT_EQ(QB_set_var_upbnds_all(kc, m.xu.data()), 0);
  EXPECT_EQ(QB_set_var_primal_init_values_all(kc, m.x0.data()), 0);
  EXPECT_EQ(QB_add_rsds(kc, 2, nullptr), 0);
  QB_callback *cb = nullptr;
  EXPECT_EQ(QB_add_lsq_eval_callback_all(kc, qbtest::rosenbrockResiduals, &cb), 0);
  EXPECT_EQ(QB_set_cb_rsd_jac(kc, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, qbtest::rosenbrockResidualJacobian), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
  r.rc = QB_solve(kc);
  r.x.assign(2, 0.0);
  int status = 0;
  EXPECT_EQ(QB_get_solution(kc, &status, &r.obj, r.x.data(), nullptr), 0);
  QB_free(&kc);
  return r;
}

// Largest component of the projected gradient: at a lower bound only a negative derivative, at
// an upper bound only a positive one, inside the box any derivative is a first-order error.
double projectedGradient(const LsqModel &m, const std::vector<double> &x) {
  double g[2];
  qbtest::rosenbrockResidualGradient(x.data(), g);
  double err = 0.0;
  for (int j = 0; j < 2; ++j) {
    const bool atLower = x[j] <= m.xl[j] + 1e-6, atUpper = x[j] >= m.xu[j] - 1e-6;
    double e = fabs(g[j]);
    if (atLower) e = fmax(0.0, -g[j]);
    if (atUpper) e = fmax(0.0, g[j]);
    err = fmax(err, e);
  }
  return err;
}

TEST(ActiveSetLeastSquaresSolve, BoundedModelsEndAtAFirstOrderPointOfTheBarrierObjective) {
  const double inf = QB_INFINITY;
  const std::vector<LsqModel> models = {
      {"rosenbrock residuals, x0 in [0.4, 0.9]", {0.4, -inf}, {0.9, inf}, {-1.2, -0.508395}},
  };
  for (const LsqModel &m : models) {
    SCOPED_TRACE(m.name);
    const Result barrier = solve(m, 1);
    ASSERT_EQ(barrier.rc, 0);
    ASSERT_LE(projectedGradient(m, barrier.x), 1e-5);
    const Result as = solve(m, 3);
    EXPECT_EQ(as.rc, 0);
    EXPECT_LE(projectedGradient(m, as.x), 1e-5);
    EXPECT_NEAR(as.obj, barrier.obj, 1e-6 * (1.0 + fabs(barrier.obj)));
  }
}

}  // namespace
