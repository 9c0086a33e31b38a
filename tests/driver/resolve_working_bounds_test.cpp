// Solves of one model in a row whose presolve alternately leaves every bound as the host gave it
// and removes a variable the host fixed: the working bounds of a solve that changed nothing are
// not kept, so the next solve must take its bounds afresh, and postsolve must map every solve's
// point and multipliers back whichever way the last presolve went. The oracle is the planted
// minimiser of the bounded quartic chain and the stationarity g(x) + lambda_x = 0, computed
// from the problem's own gradient.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"
#include "xquembra.h"

namespace {

using qbtest::TestProblem;

struct Outcome {
  int rc = -1;
  std::vector<double> x, lambda;
};

Outcome solveOnce(QBX_context *kc, const TestProblem &p) {
  Outcome o;
  o.rc = QB_solve(kc);
  o.x.assign(p.n, 0.0);
  o.lambda.assign(p.m + p.n, 0.0);
  int status = 0;
  double obj = 0.0;
  EXPECT_EQ(QB_get_solution(kc, &status, &obj, o.x.data(), o.lambda.data()), 0);
  return o;
}

// Largest |g_j + lambda_j| relative to the size of the terms (the chain has no constraints).
double stationarity(const TestProblem &p, const Outcome &o) {
  std::vector<double> g(p.n);
  p.gradient(p, o.x.data(), g.data());
  double worst = 0.0;
  for (int j = 0; j < p.n; ++j) {
    const double lam = o.lambda[p.m + j];
    worst = std::fmax(worst, std::fabs(g[j] + lam) / std::fmax(1.0, std::fabs(g[j]) + std::fabs(lam)));
  }
  return worst;
}

void expectMinimiser(const TestProblem &p, const Outcome &o, const char *what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(o.rc, 0);
  for (int j = 0; j < p.n; ++j) EXPECT_NEAR(o.x[j], p.xStar[j], 1e-5) << "variable " << j;
  EXPECT_LE(stationarity(p, o), 1e-5);
}

TEST(ResolveWorkingBounds, EverySolveMapsBackWhetherPresolveRemovedAVariableOrNothing) {
  const TestProblem p = qbtest::boundedQuarticChain(30);
  ASSERT_EQ(p.m, 0);
  ASSERT_EQ(static_cast<int>(p.xStar.size()), p.n);
  // An interior variable of the minimiser: fixing it there keeps the minimiser, and its
  // multiplier then has to carry its whole gradient.
  int fixedVar = -1;
  for (int j = 0; j < p.n && fixedVar < 0; ++j)
    if (p.xStar[j] > p.xl[j] + 0.1 && p.xStar[j] < p.xu[j] - 0.1) fixedVar = j;
  ASSERT_GE(fixedVar, 0);

  for (int algorithm = 1; algorithm <= 2; ++algorithm) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    QBX_context *kc = nullptr;
    ASSERT_EQ(qbtest::newQuietModel(&kc, p, algorithm), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "presolve", 1), 0);

    expectMinimiser(p, solveOnce(kc, p), "first solve, nothing for presolve to change");

    const double at = p.xStar[fixedVar];
    ASSERT_EQ(QB_set_var_lobnds(kc, 1, &fixedVar, &at), 0);
    ASSERT_EQ(QB_set_var_upbnds(kc, 1, &fixedVar, &at), 0);
    const Outcome fixed = solveOnce(kc, p);
    expectMinimiser(p, fixed, "second solve, one variable fixed and removed");
    EXPECT_EQ(fixed.x[fixedVar], at);

    const double lo = p.xl[fixedVar], up = p.xu[fixedVar];
    ASSERT_EQ(QB_set_var_lobnds(kc, 1, &fixedVar, &lo), 0);
    ASSERT_EQ(QB_set_var_upbnds(kc, 1, &fixedVar, &up), 0);
    const Outcome freed = solveOnce(kc, p);
    expectMinimiser(p, freed, "third solve, the host's bounds again");
    // The variable is interior again: no bound holds it.
    EXPECT_NEAR(freed.lambda[p.m + fixedVar], 0.0, 1e-5);
    QB_free(&kc);
  }
}

}  // namespace

namespace {

// Hessian-vector products (hessopt 5) through the model's routines, and again after a variable
// was added: the product vector is made when the first product is asked for and must then grow
// with the model. Oracle: the published optimum, plus the added term x over [-10, 10] at its
// minimiser x = -10, which is separable from the rest.
TEST(ResolveWorkingBounds, HessianVectorProductsBeforeAndAfterAVariableIsAdded) {
  for (const char *name : {"HS71", "HS35"}) {
    SCOPED_TRACE(name);
    const TestProblem &p = qbtest::hockSchittkowski(name);
    ASSERT_TRUE(p.hasFStar);
    QBX_context *kc = nullptr;
    ASSERT_EQ(qbtest::newQuietModel(&kc, p, 1), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "hessopt", 5), 0);
    ASSERT_EQ(QB_solve(kc), 0);
    double obj = 0.0;
    ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
    EXPECT_NEAR(obj, p.fStar, 1e-5 * std::fmax(1.0, std::fabs(p.fStar)));

    int added = -1;
    ASSERT_EQ(QB_add_vars(kc, 1, &added), 0);
    ASSERT_EQ(added, p.n);
    const double lo = -10.0, up = 10.0, coef = 1.0;
    ASSERT_EQ(QB_set_var_lobnds(kc, 1, &added, &lo), 0);
    ASSERT_EQ(QB_set_var_upbnds(kc, 1, &added, &up), 0);
    ASSERT_EQ(QB_add_obj_linear_struct(kc, 1, &added, &coef), 0);
    ASSERT_EQ(QB_solve(kc), 0);
    std::vector<double> x(p.n + 1), lambda(p.m + p.n + 1);
    int status = 0;
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
    EXPECT_NEAR(obj, p.fStar - 10.0, 1e-5 * std::fmax(1.0, std::fabs(p.fStar - 10.0)));
    EXPECT_NEAR(x[p.n], -10.0, 1e-5);
    QB_free(&kc);
  }
}

}  // namespace
