// Least-squares models given by residual callbacks, solved with the default Hessian choice (the
// Gauss-Newton matrix J^T J, formed explicitly by the Direct algorithm and applied as J^T (J v) by
// the CG algorithm): each zero-residual problem must reach its published minimiser in the few
// iterations a Gauss-Newton method needs there, far below the iteration limit that a missing or
// zero Hessian runs into.
#include <gtest/gtest.h>
#include <math.h>
#include <cmath>

#include <string>
#include <vector>

#include "problem_model.h"
#include "stall_problems.h"
#include "support/rosenbrock_residuals.h"

namespace {

using qbtest::LeastSquaresProblem;

// Solves problem p with the algorithm and Hessian option (0: the default) and expects its
// published minimiser (x within xTol relative, f within fTol) in at most 60 iterations: Gauss-Newton
// converges quadratically on zero-residual problems, where steepest descent with a trust region
// needs hundreds or thousands.
void expectPublishedMinimiser(const LeastSquaresProblem &p, int algorithm, int hessopt, double xTol, double fTol) {
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
  if (hessopt != 0) {
    ASSERT_EQ(QB_set_int_param_by_name(kc, "hessopt", hessopt), 0);
  }
  ASSERT_EQ(QB_set_int_param_by_name(kc, "maxit", 1000), 0);
  ASSERT_EQ(qbtest::buildLeastSquaresModel(kc, p), 0);
  EXPECT_EQ(QB_solve(kc), 0);
  std::vector<double> x(static_cast<size_t>(p.n));
  double obj = 0.0;
  int iters = 0;
  ASSERT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
  ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
  ASSERT_EQ(QB_get_number_iters(kc, &iters), 0);
  for (int j = 0; j < p.n; ++j) EXPECT_NEAR(x[j], p.xStar[j], xTol * fmax(1.0, fabs(p.xStar[j]))) << "x" << j;
  EXPECT_NEAR(obj, p.fStar, fTol);
  EXPECT_LE(iters, 60);
  QB_free(&kc);
}

class LeastSquaresSolve : public ::testing::TestWithParam<int> {};

TEST_P(LeastSquaresSolve, GaussNewtonReachesThePublishedMinimiserInFewIterations) {
  const int algorithm = GetParam();
  for (const LeastSquaresProblem &p : qbtest::leastSquaresProblems()) {
    SCOPED_TRACE(p.name);
    expectPublishedMinimiser(p, algorithm, 0, 1e-4, 1e-8);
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

// The same products must approximate the whole Hessian J^T J + sum r_i Hess r_i: the gradient at
// the perturbed point is J^T r with both factors there. With the residuals of the iterate the
// difference lost J^T J v, the dominant term near a zero-residual minimiser, and the runs crept
// along with steepest-descent steps (hundreds to thousands of iterations, then -100 or -102).
// The barrier's products (algorithms 1 and 2) and the active set's (3) each form their own.
TEST(LeastSquaresProducts, FiniteDifferenceProductsReachThePublishedMinimiser) {
  for (int algorithm : {1, 2, 3}) {
    for (const LeastSquaresProblem &p : qbtest::leastSquaresProblems()) {
      SCOPED_TRACE(p.name + ", algorithm " + std::to_string(algorithm));
      expectPublishedMinimiser(p, algorithm, 4, 1e-3, 1e-7);
    }
  }
}

}  // namespace

namespace {

// Rosenbrock's residuals r0 = 10 (x1 - x0^2), r1 = 1 - x0 in a box whose corner holds the
// minimiser, with large bound multipliers there: the gradient J^T r is (-40, 20) at (1, 1.2)
// and (100, -50) at (1, 0.5). The termination test compared the distance to an active bound
// with the gradient-scaled tolerance (1e-6 times |g|): a point 1.3e-6 short of x0 <= 1 passed
// though its multiplier, 40, times that distance is 5.2e-5, and the objective was 2.8e-5 (in
// the second box 3.8e-5, with the CG algorithm 2.3e-4) above the optimum's.
struct BoxedRosenbrock {
  const char *name;
  double xl[2], xu[2];
  double xStar[2];  // the box corner, a KKT point with both bounds active
};

TEST(LeastSquaresBounds, ActiveBoundsMeetComplementarityInTheHostsUnits) {
  const double inf = QB_INFINITY;
  const BoxedRosenbrock boxes[] = {
      {"x0 <= 1, x1 >= 1.2", {-inf, 1.2}, {1.0, inf}, {1.0, 1.2}},
      {"x0 >= 1, x1 <= 0.5", {1.0, -inf}, {inf, 0.5}, {1.0, 0.5}},
  };
  for (const BoxedRosenbrock &box : boxes)
    for (int algorithm : {1, 2}) {
      SCOPED_TRACE(std::string(box.name) + ", algorithm " + std::to_string(algorithm));
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
      ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
      for (int j = 0; j < 2; ++j) {
        if (box.xl[j] > -inf) {
          ASSERT_EQ(QB_set_var_lobnd(kc, j, box.xl[j]), 0);
        }
        if (box.xu[j] < inf) {
          ASSERT_EQ(QB_set_var_upbnd(kc, j, box.xu[j]), 0);
        }
      }
      const double x0[2] = {0.0, 1.0};
      ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
      ASSERT_EQ(QB_add_rsds(kc, 2, nullptr), 0);
      QB_callback *cb = nullptr;
      ASSERT_EQ(QB_add_lsq_eval_callback_all(kc, qbtest::rosenbrockResiduals, &cb), 0);
      ASSERT_EQ(QB_set_cb_rsd_jac(kc, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, qbtest::rosenbrockResidualJacobian), 0);
      ASSERT_EQ(QB_solve(kc), 0);
      int status = 0;
      double obj = 0.0, x[2], lambda[2];
      ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
      QB_free(&kc);

      // First-order conditions at the returned point from the analytic gradient J^T r, to the
      // default tolerance 1e-6 max(1, |g|): stationarity g + lambda = 0 and, for each active
      // bound, multiplier times distance.
      double g[2];
      qbtest::rosenbrockResidualGradient(x, g);
      const double tol = 1e-6 * std::fmax(1.0, std::fmax(std::fabs(g[0]), std::fabs(g[1])));
      for (int j = 0; j < 2; ++j) {
        EXPECT_NEAR(x[j], box.xStar[j], 1e-4) << "x" << j;
        EXPECT_LE(std::fabs(g[j] + lambda[j]), tol) << "stationarity of x" << j;
        const double bound = box.xl[j] > -inf ? box.xl[j] : box.xu[j];
        EXPECT_LE(std::fabs(lambda[j]) * std::fabs(x[j] - bound), tol) << "complementarity of x" << j;
      }
    }
}

}  // namespace
