// Least-squares models given by residual callbacks, solved with the default Hessian choice (the
// Gauss-Newton matrix J^T J, formed explicitly by the Direct algorithm and applied as J^T (J v) by
// the CG algorithm): each zero-residual problem must reach its published minimiser in the few
// iterations a Gauss-Newton method needs there, far below the iteration limit that a missing or
// zero Hessian runs into.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "problem_model.h"
#include "stall_problems.h"

namespace {

using qbtest::LeastSquaresProblem;

class LeastSquaresSolve : public ::testing::TestWithParam<int> {};

TEST_P(LeastSquaresSolve, GaussNewtonReachesThePublishedMinimiserInFewIterations) {
  const int algorithm = GetParam();
  for (const LeastSquaresProblem &p : qbtest::leastSquaresProblems()) {
    SCOPED_TRACE(p.name);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "maxit", 1000), 0);
    ASSERT_EQ(qbtest::buildLeastSquaresModel(kc, p), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    std::vector<double> x(static_cast<size_t>(p.n));
    double obj = 0.0;
    int iters = 0;
    ASSERT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
    ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
    ASSERT_EQ(QB_get_number_iters(kc, &iters), 0);
    for (int j = 0; j < p.n; ++j) EXPECT_NEAR(x[j], p.xStar[j], 1e-4 * fmax(1.0, fabs(p.xStar[j]))) << "x" << j;
    EXPECT_NEAR(obj, p.fStar, 1e-8);
    // Gauss-Newton converges quadratically on zero-residual problems: a few dozen iterations
    // at most, where steepest descent with a trust region needs hundreds or thousands.
    EXPECT_LE(iters, 60);
    QB_free(&kc);
  }
}

INSTANTIATE_TEST_SUITE_P(BarrierVariants, LeastSquaresSolve, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(i.param == 1 ? "Direct" : "CG");
                         });

}  // namespace

namespace {

// Hessian-vector products by differences of gradients (hessopt 4) on a least-squares model: the
// gradient at the perturbed point is J^T r from the residual routine; the product evaluated into
// the constraint arrays, which such a model does not have (a null write, segmentation fault).
TEST(LeastSquaresProducts, FiniteDifferenceProductsEvaluateTheResidualJacobian) {
  for (int algorithm : {1, 2}) {
    for (const LeastSquaresProblem &p : qbtest::leastSquaresProblems()) {
      SCOPED_TRACE(p.name + ", algorithm " + std::to_string(algorithm));
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "hessopt", 4), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "maxit", 300), 0);
      ASSERT_EQ(qbtest::buildLeastSquaresModel(kc, p), 0);
      const int rc = QB_solve(kc);
      EXPECT_GT(rc, -500);
      std::vector<double> r(static_cast<size_t>(p.nr));
      p.residuals(p.x0.data(), r.data());
      double start = 0.0;
      for (double v : r) start += 0.5 * v * v;
      double obj = 0.0;
      ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
      EXPECT_LT(obj, 0.5 * start) << "rc " << rc;
      if (rc == 0) {
        EXPECT_NEAR(obj, p.fStar, 1e-6);
      }
      QB_free(&kc);
    }
  }
}

}  // namespace
