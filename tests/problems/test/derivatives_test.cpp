// Every problem's exact derivatives against central differences of its own values, at the start
// point and at a random point: the gradient, the full Jacobian (entries outside the pattern must
// vanish) and the full Hessian of the Lagrangian with random multipliers and objective factor.
#include <math.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>

#include "gtest/gtest.h"
#include "problem_checks.h"

namespace qbtest {
namespace {

class ProblemDerivatives : public ::testing::TestWithParam<int> {
 protected:
  const TestProblem &p = denseCheckProblems()[GetParam()];
};

double tolerance(double analytic, double scale) { return 1e-6 * (1.0 + fabs(analytic)) + 1e-8 * (1.0 + scale); }

void checkAt(const TestProblem &p, std::vector<double> x, std::mt19937 &rng, const char *where) {
  SCOPED_TRACE(p.name + " at " + where);
  const int n = p.n, m = p.m;
  // Gradient.
  std::vector<double> g(n);
  p.gradient(p, x.data(), g.data());
  const double f = p.objective(p, x.data());
  ASSERT_TRUE(isfinite(f));
  for (int j = 0; j < n; ++j) {
    const double h = step(x[j]), xj = x[j];
    x[j] = xj + h;
    const double fp = p.objective(p, x.data());
    x[j] = xj - h;
    const double fm = p.objective(p, x.data());
    x[j] = xj;
    const double fd = (fp - fm) / (2 * h);
    EXPECT_NEAR(g[j], fd, tolerance(g[j], fabs(f))) << "gradient entry " << j;
  }
  // Jacobian, dense: the pattern must cover every entry that the differences see.
  if (m > 0) {
    const Matrix J = denseJacobian(p, x.data());
    std::vector<double> cp(m), cm(m), c0(m);
    p.constraints(p, x.data(), c0.data());
    double cscale = 0.0;
    for (double v : c0) cscale = fmax(cscale, fabs(v));
    for (int j = 0; j < n; ++j) {
      const double h = step(x[j]), xj = x[j];
      x[j] = xj + h;
      p.constraints(p, x.data(), cp.data());
      x[j] = xj - h;
      p.constraints(p, x.data(), cm.data());
      x[j] = xj;
      for (int i = 0; i < m; ++i) {
        const double fd = (cp[i] - cm[i]) / (2 * h);
        EXPECT_NEAR(J[i][j], fd, tolerance(J[i][j], cscale)) << "Jacobian entry (" << i << ", " << j << ")";
      }
    }
  }
  // Hessian of the Lagrangian with random multipliers and objective factor.
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  const double sigma = 0.5 + fabs(u(rng));
  std::vector<double> lambda(m);
  for (double &l : lambda) l = u(rng);
  const Matrix H = denseHessian(p, x.data(), sigma, lambda.data());
  const std::vector<double> g0 = lagrangianGradient(p, x.data(), sigma, lambda.data());
  double gscale = 0.0;
  for (double v : g0) gscale = fmax(gscale, fabs(v));
  for (int j = 0; j < n; ++j) {
    const double h = step(x[j]), xj = x[j];
    x[j] = xj + h;
    const std::vector<double> gp = lagrangianGradient(p, x.data(), sigma, lambda.data());
    x[j] = xj - h;
    const std::vector<double> gm = lagrangianGradient(p, x.data(), sigma, lambda.data());
    x[j] = xj;
    for (int i = 0; i < n; ++i) {
      const double fd = (gp[i] - gm[i]) / (2 * h);
      EXPECT_NEAR(H[i][j], fd, tolerance(H[i][j], gscale)) << "Hessian entry (" << i << ", " << j << ")";
    }
  }
}

TEST_P(ProblemDerivatives, AgreeWithCentralDifferences) {
  std::mt19937 rng(1234u + static_cast<unsigned>(GetParam()));
  checkAt(p, p.x0, rng, "x0");
  checkAt(p, randomPointNear(p, rng), rng, "a random point");
}

TEST_P(ProblemDerivatives, DescriptionIsConsistent) {
  const int n = p.n, m = p.m;
  ASSERT_GT(n, 0);
  ASSERT_EQ(static_cast<int>(p.xl.size()), n);
  ASSERT_EQ(static_cast<int>(p.xu.size()), n);
  ASSERT_EQ(static_cast<int>(p.x0.size()), n);
  ASSERT_EQ(static_cast<int>(p.cl.size()), m);
  ASSERT_EQ(static_cast<int>(p.cu.size()), m);
  ASSERT_TRUE(p.xStar.empty() || static_cast<int>(p.xStar.size()) == n);
  for (int j = 0; j < n; ++j) EXPECT_LE(p.xl[j], p.xu[j]) << "variable " << j;
  bool anyInequality = false, anyEquality = false;
  for (int i = 0; i < m; ++i) {
    EXPECT_LE(p.cl[i], p.cu[i]) << "constraint " << i;
    EXPECT_TRUE(p.cl[i] > -kInf || p.cu[i] < kInf) << "constraint " << i << " has no bound";
    (p.isEquality(i) ? anyEquality : anyInequality) = true;
  }
  switch (p.cls) {
    case ProblemClass::BoundsOnly:
      EXPECT_EQ(m, 0);
      break;
    case ProblemClass::Equalities:
      EXPECT_TRUE(anyEquality && !anyInequality);
      break;
    case ProblemClass::Inequalities:
      EXPECT_TRUE(anyInequality);
      break;
  }
  // Patterns: in range, the Hessian's in the upper triangle, no pair twice.
  ASSERT_EQ(p.jacRows.size(), p.jacCols.size());
  ASSERT_EQ(p.hessRows.size(), p.hessCols.size());
  std::set<std::pair<int, int>> seen;
  for (size_t k = 0; k < p.jacRows.size(); ++k) {
    EXPECT_TRUE(p.jacRows[k] >= 0 && p.jacRows[k] < m && p.jacCols[k] >= 0 && p.jacCols[k] < n);
    EXPECT_TRUE(seen.insert({p.jacRows[k], p.jacCols[k]}).second) << "Jacobian entry " << k << " repeated";
  }
  seen.clear();
  for (size_t k = 0; k < p.hessRows.size(); ++k) {
    EXPECT_TRUE(p.hessRows[k] >= 0 && p.hessRows[k] <= p.hessCols[k] && p.hessCols[k] < n);
    EXPECT_TRUE(seen.insert({p.hessRows[k], p.hessCols[k]}).second) << "Hessian entry " << k << " repeated";
  }
}

INSTANTIATE_TEST_SUITE_P(AllProblems, ProblemDerivatives,
                         ::testing::Range(0, static_cast<int>(denseCheckProblems().size())),
                         [](const ::testing::TestParamInfo<int> &info) { return problemName(info.param); });

// The scalable CUTE problems written with hand-derived derivatives, at the start point and at a
// random point (small sizes, so that the dense checks stay cheap).
TEST(ScalableCuteProblems, DixmaanDerivativesAgreeWithCentralDifferences) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-1.5, 1.5);
  for (char v : {'E', 'I'}) {
    const TestProblem p = dixmaan(v, 12);
    checkAt(p, p.x0, rng, "start");
    std::vector<double> x(static_cast<size_t>(p.n));
    for (double &xi : x) xi = u(rng);
    checkAt(p, x, rng, "random point");
  }
}

// The scalable problems keep their sparsity at the large sizes: nonzeros grow linearly and
// every value at the start point is finite.
TEST(ScalableProblems, LargeInstancesStaySparseAndFinite) {
  for (int n : {1000, 100000}) {
    for (const TestProblem &p : {chainedRosenbrockEq(n), boundedQuarticChain(n)}) {
      SCOPED_TRACE(p.name);
      EXPECT_LE(p.nnzJac(), 3L * p.m);
      EXPECT_EQ(p.nnzHess(), 2L * n - 1);
      std::vector<double> g(n), c(p.m), jv(p.nnzJac()), hv(p.nnzHess()), lambda(p.m, 1.0);
      const double f = p.objective(p, p.x0.data());
      p.gradient(p, p.x0.data(), g.data());
      p.constraints(p, p.x0.data(), c.data());
      p.jacobian(p, p.x0.data(), jv.data());
      p.hessian(p, p.x0.data(), 1.0, lambda.data(), hv.data());
      EXPECT_TRUE(isfinite(f));
      for (const std::vector<double> *v : {&g, &c, &jv, &hv})
        EXPECT_TRUE(std::all_of(v->begin(), v->end(), [](double a) { return isfinite(a); }));
    }
  }
}

}  // namespace
}  // namespace qbtest
