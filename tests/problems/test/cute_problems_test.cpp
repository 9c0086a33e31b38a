// The CUTE problems of the library against their published start values and optima: the
// objective at the start point, the optimum value at the minimiser, and first-order optimality
// there (a free gradient entry vanishes, an entry at an active bound pushes against it).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_problem.h"

namespace {

TEST(CuteProblems, StartValuesAndMinimisersMatchThePublishedOnes) {
  struct Case {
    const char *name;
    double f0;  // published objective at the start point
  };
  const Case cases[] = {
      {"CLIFF", std::exp(20.0) + 0.0009 - 1.0},
      {"CLIFFB", std::exp(20.0) + 0.0009 - 1.0},
      {"DENSCHND", 8900.0 * 8900.0 + 2000.0 * 2000.0 + 180.0 * 180.0},
  };
  ASSERT_EQ(qbtest::cuteProblems().size(), sizeof cases / sizeof *cases);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const qbtest::TestProblem &p = qbtest::cute(c.name);
    EXPECT_EQ(p.cls, qbtest::ProblemClass::BoundsOnly);
    EXPECT_NEAR(p.objective(p, p.x0.data()), c.f0, 1e-12 * c.f0);
    ASSERT_EQ(static_cast<int>(p.xStar.size()), p.n);
    EXPECT_NEAR(p.objective(p, p.xStar.data()), p.fStar, 1e-12);
    std::vector<double> g(static_cast<size_t>(p.n));
    p.gradient(p, p.xStar.data(), g.data());
    for (int j = 0; j < p.n; ++j) {
      const bool atUpper = p.xu[j] < qbtest::kInf && p.xStar[j] == p.xu[j];
      if (atUpper)
        EXPECT_LT(g[j], 0.0) << "variable " << j;  // multiplier of the active upper bound
      else
        EXPECT_NEAR(g[j], 0.0, 1e-12) << "variable " << j;
    }
  }
  EXPECT_NEAR(qbtest::cute("CLIFF").fStar, 0.19978661, 1e-8);  // the value CUTE publishes
}

// DIXMAANE/I: the start value from the formula summed by hand (x_i = 2 everywhere), the
// minimiser 0 with f = 1 and a vanishing gradient there.
TEST(CuteProblems, DixmaanStartValueAndMinimiser) {
  for (char v : {'E', 'I'}) {
    const int n = 30, m = n / 3, k = v == 'I' ? 2 : 1;
    SCOPED_TRACE(std::string(1, v));
    const qbtest::TestProblem p = qbtest::dixmaan(v, n);
    double f0 = 1.0 + 2.0 * m * 0.125 * 4.0 * 16.0;
    for (int i = 1; i <= n; ++i) f0 += 4.0 * std::pow(static_cast<double>(i) / n, k);
    for (int i = 1; i <= m; ++i) f0 += 0.125 * 4.0 * std::pow(static_cast<double>(i) / n, k);
    EXPECT_NEAR(p.objective(p, p.x0.data()), f0, 1e-12 * f0);
    EXPECT_EQ(p.objective(p, p.xStar.data()), 1.0);
    std::vector<double> g(static_cast<size_t>(n));
    p.gradient(p, p.xStar.data(), g.data());
    for (double gj : g) EXPECT_EQ(gj, 0.0);
  }
}

}  // namespace
