// The multiplier LP against the multipliers of a KKT point worked out by hand, the side chosen
// for each variable, fixed and free variables, the iteration limit, and the rule that only an
// LP solved to optimality replaces the multipliers.
#include <gtest/gtest.h>

#include <vector>

#include "activeset/multiplier_lp.h"
#include "as_manual_state.h"
#include "lp/clp_handle.h"
#include "lp/lp_backends.h"

namespace {

using astest::State;

// min (x1 - 3)^2 + (x2 + 1)^2 + x3^2  s.t.  x3 - x1 = 0,  1 - x1 - x2 >= 0,
//     -5 <= x1 <= 5,  x2 >= 0,  x3 free.
// With x3 = x1 and x2 at its bound the reduced objective (x1 - 3)^2 + x1^2 + 1 decreases up to
// x1 = 1, where the inequality stops it: x* = (1, 0, 1), g = (-4, 2, 2). Stationarity
// g = l0 (-1, 0, 1) + l1 (-1, -1, 0) + m2 e2 gives l0 = 2 (row of x3), l1 = 4 - l0 = 2 (row of
// x1, whose bound is inactive) and m2 = 2 + l1 = 4 (row of x2).
struct Kkt {
  State t{3, 1, 1, {-1, 0, 1, /**/ -1, -1, 0}, {3, 1, 0}};
  Kkt() {
    t.bounds({-5, 0, -1e20}, {5, 1e20, 1e20});
    AS_state &s = t.s();
    const double x[3] = {1, 0, 1}, g[3] = {-4, 2, 2};
    for (int j = 0; j < 3; ++j) {
      s.x[j] = x[j];
      s.g[j] = g[j];
    }
    s.c[0] = 0.0;
    s.c[1] = 0.0;
    t.kc->act_lpsolver = 1;
    for (int k = 0; k < 5; ++k) s.y[k] = 100.0 + k;  // the multipliers before the LP
  }
  int solve() {
    std::vector<double> scratch(3);
    int rc = -99;
    EXPECT_EQ(lockedCall(t.kc, "lp2", [&] {
                rc = solveLP2(t.kc, scratch.data());
                return 0;
              }),
              0);
    return rc;
  }
};

TEST(MultiplierLP, ReproducesTheMultipliersOfAKktPoint) {
  Kkt k;
  ASSERT_EQ(k.solve(), 0);
  const AS_state &s = k.t.s();
  const double expect[5] = {2, 2, 0, 4, 0};  // l0, l1, then the bound multipliers of x1, x2, x3
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(s.y[i], expect[i], 1e-9) << i;
  // Sides: x1 nearer its upper bound, x2 at its lower bound, x3 without finite bounds.
  EXPECT_EQ(s.boundStatus[0], 1);
  EXPECT_EQ(s.boundStatus[1], -1);
  EXPECT_EQ(s.boundStatus[2], 0);
  // The LP reproduces g exactly: no elastic column is used.
  const QBX_lpmodel &lpm = k.t.kc->lpModel;
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(lpm.lpPrimal[5 + j], 0.0, 1e-9);
}

TEST(MultiplierLP, FixedVariableKeepsANegativeMultiplierAndAFreeOneGetsZero) {
  // n = 2, no constraints: x1 fixed at 1 with g1 = -3 (its multiplier is -3, the sign of a free
  // column), x2 free with g2 = 5 (only the elastic columns can reproduce it; its multiplier 0).
  State t(2, 0, 0, {}, {4, 0});
  t.bounds({1, -1e20}, {1, 1e20});
  AS_state &s = t.s();
  s.x[0] = 1;
  s.x[1] = 0;
  s.g[0] = -3;
  s.g[1] = 5;
  s.y[0] = s.y[1] = 7;
  t.kc->act_lpsolver = 1;
  std::vector<double> scratch(2);
  int rc = -99;
  ASSERT_EQ(lockedCall(t.kc, "lp2", [&] {
              rc = solveLP2(t.kc, scratch.data());
              return 0;
            }),
            0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(s.boundStatus[0], -2);
  EXPECT_NEAR(s.y[0], -3.0, 1e-9);
  EXPECT_EQ(s.y[1], 0.0);
  EXPECT_NEAR(t.kc->lpModel.lpPrimal[2 + 1], 5.0, 1e-9);  // p of x2 carries g2
}

TEST(MultiplierLP, OnlyAnOptimalLPReplacesTheMultipliers) {
  // An LP that is not solved, or not to optimality, must leave the multipliers as they were:
  // a solution read from such an LP is stale data or an intermediate point.
  struct Case {
    const char *what;
    int lpsolver;
    int iterLimit;
    int injectException;
    int expectStatus;
  };
  const Case cases[] = {
      {"unknown back end: nothing solved", 7, 0, 0, QBX_LPSTAT_ERROR},
      {"CPLEX requested but not loaded", 2, 0, 0, QBX_LPSTAT_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Kkt k;
    QBX_context *kc = k.t.kc;
    kc->act_lpsolver = c.lpsolver;
    kc->simplex_maxit = c.iterLimit;
    // Values a stale solution would hand over.
    for (int j = 0; j < 11; ++j) kc->lpModel.lpPrimal[j] = -50.0;  // mAS + 3n columns
    if (c.injectException) {
      kc->lpModel.clpModel2 = clpNewModel();
      clpInjectSolveException(kc->lpModel.clpModel2, c.injectException);
    }
    EXPECT_EQ(k.solve(), c.expectStatus);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(k.t.s().y[i], 100.0 + i) << i;
    if (c.injectException) {
      EXPECT_EQ(kc->lpModel.lpMustReload, 1);  // the LP subproblem is reloaded whole next time
      EXPECT_NE(kc->lpModel.clpModel2, nullptr);
    }
  }
}

TEST(MultiplierLP, IterationLimit) {
  struct Case {
    int simplexMaxit, cols, limit;
  };
  const Case cases[] = {{0, 10 * 3 + 5, 100}, {0, 20 * 3 + 5, 130}, {7, 65, 7}};
  for (const Case &c : cases) {
    State t(1, 0, 0, {}, {0});
    t.kc->simplex_maxit = c.simplexMaxit;
    EXPECT_EQ(multiplierLPIterationLimit(t.kc, c.cols), c.limit);
  }
}

TEST(MultiplierLP, LPStoppedByTheIterationLimitLeavesTheMultipliers) {
  // Six variables with bounds on both sides and six inequality rows with a dense Jacobian: the
  // simplex needs several iterations, and one is allowed.
  const int n = 6;
  std::vector<double> J(static_cast<size_t>(n) * n);
  for (int r = 0; r < n; ++r)
    for (int j = 0; j < n; ++j) J[static_cast<size_t>(r) * n + j] = 1.0 + ((r * 7 + j * 3) % 5) - (r == j ? 4.0 : 0.0);
  State t(n, 0, n, J, std::vector<int32_t>(n, 3));
  t.bounds(std::vector<double>(n, -1.0), std::vector<double>(n, 1.0));
  AS_state &s = t.s();
  for (int j = 0; j < n; ++j) {
    s.x[j] = 0.1 * j - 0.2;
    s.g[j] = (j % 2 == 0 ? 3.0 : -2.0) + j;
    s.c[j] = 0.01 * j;
  }
  for (int k = 0; k < 2 * n; ++k) s.y[k] = 100.0 + k;
  t.kc->act_lpsolver = 1;
  t.kc->simplex_maxit = 1;
  std::vector<double> scratch(n);
  int rc = -99;
  ASSERT_EQ(lockedCall(t.kc, "lp2", [&] {
              rc = solveLP2(t.kc, scratch.data());
              return 0;
            }),
            0);
  EXPECT_EQ(rc, QBX_LPSTAT_LIMIT);
  for (int k = 0; k < 2 * n; ++k) EXPECT_EQ(s.y[k], 100.0 + k) << k;
  // Without the limit the same LP is solved and replaces them.
  t.kc->simplex_maxit = 0;
  ASSERT_EQ(lockedCall(t.kc, "lp2", [&] {
              rc = solveLP2(t.kc, scratch.data());
              return 0;
            }),
            0);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(s.y[0], 100.0);
}

}  // namespace
