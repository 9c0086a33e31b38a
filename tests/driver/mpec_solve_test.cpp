// Whole solves of models with complementarity pairs (x_i >= 0, x_j >= 0, x_i x_j = 0): the
// returned point must satisfy every pair, whatever algorithm runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "problem_model.h"
#include "test_problem.h"

namespace {

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return static_cast<int>(std::string(s).size());
}

struct PairCase {
  const char *name;
  std::vector<double> target;          // t: the objective is sum (x_i - t_i)^2
  double c;                            // row x0 + x2 >= c
  std::vector<std::pair<int, int>> pairs;
};

// Targets shared with the lambdas of the model (one case is built and solved at a time).
std::vector<double> gTarget;

// min sum (x_i - t_i)^2 over x >= 0 with x0 + x2 >= c.
qbtest::TestProblem pairModel(const PairCase &pc) {
  const int n = static_cast<int>(pc.target.size());
  gTarget = pc.target;
  qbtest::TestProblem p;
  p.name = pc.name;
  p.cls = qbtest::ProblemClass::Inequalities;
  p.n = n;
  p.m = 1;
  p.xl.assign(n, 0.0);
  p.xu.assign(n, qbtest::kInf);
  p.cl = {pc.c};
  p.cu = {qbtest::kInf};
  p.x0.assign(n, 0.5);
  p.jacRows = {0, 0};
  p.jacCols = {0, 2};
  for (int i = 0; i < n; ++i) {
    p.hessRows.push_back(i);
    p.hessCols.push_back(i);
  }
  p.objective = [](const qbtest::TestProblem &q, const double *x) {
    double f = 0.0;
    for (int i = 0; i < q.n; ++i) f += (x[i] - gTarget[i]) * (x[i] - gTarget[i]);
    return f;
  };
  p.gradient = [](const qbtest::TestProblem &q, const double *x, double *g) {
    for (int i = 0; i < q.n; ++i) g[i] = 2 * (x[i] - gTarget[i]);
  };
  p.constraints = [](const qbtest::TestProblem &, const double *x, double *cv) { cv[0] = x[0] + x[2]; };
  p.jacobian = [](const qbtest::TestProblem &, const double *, double *v) {
    v[0] = 1;
    v[1] = 1;
  };
  p.hessian = [](const qbtest::TestProblem &q, const double *, double sigma, const double *, double *v) {
    for (int i = 0; i < q.n; ++i) v[i] = 2 * sigma;
  };
  return p;
}

// Optimum of one branch (a set of variables held at 0) of the case, a convex problem: the
// projection of t onto {x >= 0, x_fixed = 0, x0 + x2 >= c}. When the row binds, x0 = max(0, t0 + d)
// and x2 = max(0, t2 + d) with the shift d >= 0 that meets x0 + x2 = c (found by bisection).
// Empty when the branch holds no point.
std::vector<double> branchOptimum(const PairCase &pc, const std::vector<bool> &fixed) {
  const int n = static_cast<int>(pc.target.size());
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = fixed[i] ? 0.0 : std::fmax(0.0, pc.target[i]);
  if (x[0] + x[2] >= pc.c) return x;
  if (fixed[0] && fixed[2]) return {};  // the row cannot hold: no point in this branch
  auto at = [&](int i, double d) { return fixed[i] ? 0.0 : std::fmax(0.0, pc.target[i] + d); };
  double lo = 0.0, hi = 1.0;
  while (at(0, hi) + at(2, hi) < pc.c) hi *= 2;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (at(0, mid) + at(2, mid) < pc.c ? lo : hi) = mid;
  }
  x[0] = at(0, hi);
  x[2] = at(2, hi);
  return x;
}

// Every branch of the case (one variable of each pair held at 0) and its optimum.
std::vector<std::vector<double>> branchOptima(const PairCase &pc) {
  std::vector<std::vector<double>> out;
  const int k = static_cast<int>(pc.pairs.size());
  for (int mask = 0; mask < (1 << k); ++mask) {
    std::vector<bool> fixed(pc.target.size(), false);
    for (int t = 0; t < k; ++t) fixed[(mask >> t) & 1 ? pc.pairs[t].second : pc.pairs[t].first] = true;
    std::vector<double> x = branchOptimum(pc, fixed);
    if (!x.empty()) out.push_back(x);
  }
  return out;
}

// The context keeps a reference to the problem: p must outlive it.
QBX_context *newPairContext(const PairCase &pc, const qbtest::TestProblem &p, int algorithm, std::string *out) {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_set_puts_callback(kc, capture, out), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 2), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
  EXPECT_EQ(qbtest::buildProblemModel(kc, p), 0);
  std::vector<int> types, i1, i2;
  for (const auto &pr : pc.pairs) {
    types.push_back(QB_CCTYPE_VAR);
    i1.push_back(pr.first);
    i2.push_back(pr.second);
  }
  EXPECT_EQ(QB_set_compcons(kc, static_cast<int>(pc.pairs.size()), types.data(), i1.data(), i2.data()), 0);
  return kc;
}

const PairCase kCases[] = {
    {"one pair", {0.3, 0.7, 0.0}, 0.0, {{0, 1}}},
    {"one pair, row active", {0.3, 0.7, 0.0}, 0.5, {{0, 1}}},
    {"two pairs", {0.3, 0.7, 0.6, 0.2}, 0.0, {{0, 1}, {2, 3}}},
    {"two pairs, row active", {0.3, 0.7, 0.0, 0.4}, 0.5, {{0, 1}, {2, 3}}},
};

// Each algorithm ends with success at a point that holds every pair and is the optimum of one of
// the branches; the reported feasibility error is that of a feasible point. The Direct barrier
// also runs with the quasi-Newton forms and with every row relaxed by elastic variables: the
// dense quasi-Newton triangle spans only the model's variables, while the bounds of the elastic
// ones are folded onto diagonals of the KKT matrix too.
TEST(MpecSolve, ReturnedPointsSatisfyEveryComplementarityPair) {
  struct Run {
    int algorithm, hessopt, penaltycons;  // 0: the default
  };
  const Run kRuns[] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {1, 2, 0},
                       {1, 3, 0}, {1, 6, 0}, {1, 2, 2}, {1, 3, 2}, {1, 6, 2}};
  for (const PairCase &pc : kCases) {
    const std::vector<std::vector<double>> optima = branchOptima(pc);
    for (const Run &run : kRuns) {
      SCOPED_TRACE(std::string(pc.name) + ", algorithm " + std::to_string(run.algorithm) + ", hessopt " +
                   std::to_string(run.hessopt) + ", bar_penaltycons " + std::to_string(run.penaltycons));
      std::string out;
      const qbtest::TestProblem p = pairModel(pc);
      QBX_context *kc = newPairContext(pc, p, run.algorithm, &out);
      ASSERT_NE(kc, nullptr);
      if (run.hessopt != 0) {
        ASSERT_EQ(QB_set_int_param_by_name(kc, "hessopt", run.hessopt), 0);
      }
      if (run.penaltycons != 0) {
        ASSERT_EQ(QB_set_int_param_by_name(kc, "bar_penaltycons", run.penaltycons), 0);
      }
      const int rc = QB_solve(kc);
      std::vector<double> x(pc.target.size());
      ASSERT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
      EXPECT_EQ(rc, 0) << out;
      for (const auto &pr : pc.pairs)
        EXPECT_LE(std::fabs(x[pr.first] * x[pr.second]), 1e-6) << "pair " << pr.first << ", " << pr.second << "\n"
                                                                 << out;
      // A barrier ends a little inside the bounds: the point is near a branch optimum and its
      // objective within the default tolerances of that optimum's.
      auto f = [&](const std::vector<double> &v) {
        double s = 0.0;
        for (size_t i = 0; i < v.size(); ++i) s += (v[i] - pc.target[i]) * (v[i] - pc.target[i]);
        return s;
      };
      bool atBranchOptimum = false;
      for (const auto &opt : optima) {
        double d = 0.0;
        for (size_t i = 0; i < x.size(); ++i) d = std::fmax(d, std::fabs(x[i] - opt[i]));
        atBranchOptimum = atBranchOptimum || (d <= 2e-3 && std::fabs(f(x) - f(opt)) <= 1e-5);
      }
      std::string xs;
      for (double v : x) xs += std::to_string(v) + " ";
      EXPECT_TRUE(atBranchOptimum) << "x = " << xs << "\n" << out;
      double feas = -1.0;
      ASSERT_EQ(QB_get_abs_feas_error(kc, &feas), 0);
      EXPECT_LE(feas, 1e-6);
      QB_free(&kc);
    }
  }
}

// A run stopped early at a point that breaks a pair reports at least the pair's violation
// min(x_i, x_j) as its feasibility error.
TEST(MpecSolve, FeasibilityErrorCountsThePairsViolation) {
  const PairCase &pc = kCases[0];
  for (int algorithm : {1, 2}) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    std::string out;
    const qbtest::TestProblem p = pairModel(pc);
    QBX_context *kc = newPairContext(pc, p, algorithm, &out);
    ASSERT_NE(kc, nullptr);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "maxit", 1), 0);
    QB_solve(kc);
    std::vector<double> x(pc.target.size());
    ASSERT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
    double feas = -1.0;
    ASSERT_EQ(QB_get_abs_feas_error(kc, &feas), 0);
    const double violation = std::fmin(x[0], x[1]);
    EXPECT_GT(violation, 1e-3) << "the first iterate should still break the pair\n" << out;
    EXPECT_GE(feas, violation - 1e-12) << out;
    QB_free(&kc);
  }
}

// A pair whose first variable is fixed at 2 pins its partner at 0: min (x1 - 0.2)^2 with x0 fixed,
// x1 <= 0.5 and the pair (x0, x1) has its optimum at x1 = 0. Presolve removes x0 and keeps x1,
// the last variable, fixed at 0; started at 0.3 (bounds not honoured), it must not stay there
// (the barrier's feasible mode kept it).
TEST(MpecSolve, APartnerPinnedByPresolveLeavesItsStartValue) {
  for (int algorithm : {1, 2, 3, 4}) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    std::string out;
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, capture, &out);
    ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    ASSERT_EQ(QB_set_var_lobnd(kc, 0, 2.0), 0);
    ASSERT_EQ(QB_set_var_upbnd(kc, 0, 2.0), 0);
    ASSERT_EQ(QB_set_var_upbnd(kc, 1, 0.5), 0);
    ASSERT_EQ(QB_set_var_primal_init_value(kc, 1, 0.3), 0);
    const int types[] = {QB_CCTYPE_VAR}, first[] = {0}, second[] = {1};
    ASSERT_EQ(QB_set_compcons(kc, 1, types, first, second), 0);
    ASSERT_EQ(QB_add_obj_quadratic_term(kc, 1, 1, 1.0), 0);
    ASSERT_EQ(QB_add_obj_linear_term(kc, 1, -0.4), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_ALGORITHM, algorithm), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_HONORBNDS, 0), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_PRESOLVE, 1), 0);
    ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_BAR_FEASIBLE, QB_BAR_FEASIBLE_STAY), 0);
    ASSERT_EQ(QB_solve(kc), 0) << out;
    double x[2] = {-1.0, -1.0};
    ASSERT_EQ(QB_get_var_primal_values_all(kc, x), 0);
    EXPECT_EQ(x[0], 2.0);
    EXPECT_NEAR(x[1], 0.0, 1e-6) << out;
    QB_free(&kc);
  }
}

// A pair member fixed at 2 pins its partner at 0, which the partner's bounds may exclude: the
// pair asks x >= 0 of both members and x0 x1 = 0, so with the partner in [-3, -1] no point meets
// the model, and presolve, which fixes the partner, reports the bounds it cannot meet (-205)
// instead of returning 0 at the partner's value 0 outside its bounds. Both members above 0 (the
// partner in [1, 4]) are refused by the model check (-514) before presolve; a partner whose
// bounds hold 0 solves at 0.
TEST(MpecSolve, APartnerPinnedOutsideItsBoundsIsInfeasible) {
  struct Case {
    double lo, up;
    int fixedFirst;  // the fixed member is the pair's first variable
    int rc;
  };
  const Case cases[] = {{-3.0, -1.0, 1, QB_RC_INFEAS_VAR_BOUNDS},
                        {-3.0, -1.0, 0, QB_RC_INFEAS_VAR_BOUNDS},
                        {1.0, 4.0, 1, QB_RC_INVALID_VAR_BOUND},
                        {-1.0, 1.0, 1, 0}};
  for (const Case &c : cases) {
    for (int algorithm : {1, 2, 3, 4}) {
      SCOPED_TRACE("partner in [" + std::to_string(c.lo) + ", " + std::to_string(c.up) + "], fixed first " +
                   std::to_string(c.fixedFirst) + ", algorithm " + std::to_string(algorithm));
      std::string out;
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      QB_set_puts_callback(kc, capture, &out);
      // min (x0 - 1)^2 + x1^2 + x2^2 with x2 fixed at 2 and the pair (x1, x2).
      ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
      ASSERT_EQ(QB_set_var_lobnd(kc, 1, c.lo), 0);
      ASSERT_EQ(QB_set_var_upbnd(kc, 1, c.up), 0);
      ASSERT_EQ(QB_set_var_fxbnd(kc, 2, 2.0), 0);
      const int vars[] = {0, 1, 2};
      const double ones[] = {1.0, 1.0, 1.0};
      ASSERT_EQ(QB_add_obj_quadratic_struct(kc, 3, vars, vars, ones), 0);
      ASSERT_EQ(QB_add_obj_linear_term(kc, 0, -2.0), 0);
      const int types[] = {QB_CCTYPE_VAR}, first[] = {c.fixedFirst ? 2 : 1}, second[] = {c.fixedFirst ? 1 : 2};
      ASSERT_EQ(QB_set_compcons(kc, 1, types, first, second), 0);
      ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_ALGORITHM, algorithm), 0);
      ASSERT_EQ(QB_set_int_param(kc, QB_PARAM_PRESOLVE, 1), 0);
      EXPECT_EQ(QB_solve(kc), c.rc) << out;
      if (c.rc == 0) {
        double x[3] = {-1.0, -1.0, -1.0};
        ASSERT_EQ(QB_get_var_primal_values_all(kc, x), 0);
        EXPECT_NEAR(x[0], 1.0, 1e-5);
        EXPECT_NEAR(x[1], 0.0, 1e-6);
        EXPECT_EQ(x[2], 2.0);
      }
      QB_free(&kc);
    }
  }
}

}  // namespace
