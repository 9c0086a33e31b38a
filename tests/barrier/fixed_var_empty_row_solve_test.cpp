// Whole barrier solves, presolve off, of LPs built around a fixed variable: min c*x0 with x0
// fixed, optionally a variable x1 in [0, 1] that enters no term, and optionally rows with no
// entries (0 >= lo, always satisfied). The fixed variable's row goes into the AUG system that
// shares the KKT storage; the termination test must solve with that factorization for fresh
// least-squares multipliers. When it took the shared factorization as stale it kept the
// iterate's multipliers: an empty row's multiplier (no Jacobian entry moves it) held the
// optimality error at 1e-1 and the run stopped on small objective changes (-103) at the optimum.
//
// Further LPs of the random LP harness (shrunk), solved with bar_feasible 2 (get feasible),
// which gives every row an elastic variable, presolve off (and on): each has a row met with no
// room, so that the row's elastic variable goes to 0 at the optimum (an empty row 0 <= 0, an equality
// x0 = 4 on the bound x0 >= 4, a row 2 x2 >= 10 on the bound x2 <= 5). Near the end such an
// elastic variable, 1e-15 and less, had a step whose rounding error (1e-12) the step-length rule
// read as a step below 0: the steps shrank to nothing 1e-7 short of the optimum and the runs
// ended "no progress" (-100, -101). Each model carries an optimal point and row multipliers that
// prove its optimum (the dual objective equals the point's objective).
//
// In two more, a row and a bound of opposite sides pin a variable (2 x4 >= -8 with x4 <= -4;
// -3 x6 >= 9 with x6 >= -3): the two multipliers may grow together without end, and with the
// elastic variables they did, up to the penalty (1e4 to 1e6), while the relaxation of rows and
// bounds left the point 3e-11 on the wrong side of one of them. The duality gap taken as the sum
// of |multiplier| times |distance to the bound| then stood at 5e-5 against a tolerance of 3e-5,
// though the objective was within 1e-9 of the optimum, and the runs ended -101 and -103.
//
// Two more have an objective that is a constant on the problem the barrier sees: one has no
// objective, the other's costed variables are in no row, so that presolve fixes them at their
// bounds. Both feasible sets are unbounded (a free variable in the one row). The penalty phase
// pushed the free rest out to |x| 1e7 before the first feasible point; the objective then
// changed at no step, its small-change count reached ftol_iters (5) feasible iterations later,
// and the runs ended "objective change below ftol" (-103) with an optimality error of 2e-2, a
// few iterations short of converging: no_objective either way, costs_in_no_row with presolve.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "xquembra.h"

namespace {

struct FixedVarCase {
  int emptyRows;  // rows 0 >= rowLo without entries
  bool unusedVar; // x1 in [0, 1] in no term
  double c;       // objective coefficient of x0
  double x0;      // fixed value of x0
  double rowLo;
};

const std::vector<FixedVarCase> &cases() {
  static const std::vector<FixedVarCase> list = {
      {1, true, 1.0, -4.0, -2.0},  {1, false, 1.0, -4.0, -2.0}, {0, true, 1.0, -4.0, -2.0},
      {2, true, 1.0, -4.0, -2.0},  {1, true, -1.0, -4.0, -2.0}, {1, true, 2.0, 3.0, -0.5},
      {3, true, 0.5, -4.0, -7.0},
  };
  return list;
}

TEST(FixedVarEmptyRowSolve, EndsOptimalAtTheFixedPoint) {
  for (int alg : {1, 2}) {
    for (const FixedVarCase &t : cases()) {
      SCOPED_TRACE(::testing::Message() << "alg " << alg << " rows " << t.emptyRows << " unused x1 "
                                        << t.unusedVar << " c " << t.c << " x0 " << t.x0);
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
      QB_set_int_param(kc, QB_PARAM_PRESOLVE, 0);
      QB_set_int_param(kc, QB_PARAM_ALGORITHM, alg);
      const int n = t.unusedVar ? 2 : 1;
      ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
      ASSERT_EQ(QB_set_var_fxbnd(kc, 0, t.x0), 0);
      if (t.unusedVar) {
        ASSERT_EQ(QB_set_var_lobnd(kc, 1, 0.0), 0);
        ASSERT_EQ(QB_set_var_upbnd(kc, 1, 1.0), 0);
      }
      if (t.emptyRows > 0) {
        ASSERT_EQ(QB_add_cons(kc, t.emptyRows, nullptr), 0);
        for (int r = 0; r < t.emptyRows; ++r) ASSERT_EQ(QB_set_con_lobnd(kc, r, t.rowLo), 0);
      }
      ASSERT_EQ(QB_add_obj_linear_term(kc, 0, t.c), 0);
      EXPECT_EQ(QB_solve(kc), 0);
      int status = 1;
      double obj = 0.0, optErr = 1.0;
      std::vector<double> x(n), lambda(t.emptyRows + n);
      ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(x[0], t.x0);
      EXPECT_DOUBLE_EQ(obj, t.c * x[0]);
      if (t.unusedVar) {
        EXPECT_GE(x[1], 0.0);
        EXPECT_LE(x[1], 1.0);
      }
      ASSERT_EQ(QB_get_abs_opt_error(kc, &optErr), 0);
      EXPECT_LE(optErr, 1e-6);
      // An empty row's multiplier is not needed at the optimum; the reported one is ~0.
      for (int r = 0; r < t.emptyRows; ++r) EXPECT_LE(std::fabs(lambda[r]), 1e-6);
      QB_free(&kc);
    }
  }
}

const double kInf = QB_INFINITY;

struct LpRow {
  std::vector<std::pair<int, double>> a;
  double lo, up;
};

struct PinnedRowLp {
  const char *name;
  std::vector<double> c, xl, xu;
  std::vector<LpRow> rows;
  std::vector<double> p;  // an optimal point
  std::vector<double> y;  // row multipliers proving its optimality
};

const std::vector<PinnedRowLp> &pinnedRowLps() {
  static const std::vector<PinnedRowLp> list = {
      {"equality_on_bound",
       {1, -1, 0},
       {4, -3, -kInf},
       {kInf, -1, kInf},
       {{{{0, 1.0}}, 4.0, 4.0}},
       {4, -1, 0},
       {1}},
      {"row_on_bound",
       {0, 12, 5, 8},
       {-kInf, -kInf, 2, -1},
       {4, 3, 5, kInf},
       {{{{2, 2.0}}, 10.0, kInf}, {{{0, 3.0}, {1, 6.0}}, 4.0, 9.0}, {{{0, 3.0}, {2, 1.0}, {3, 4.0}}, 14.0, kInf}},
       {4, -4.0 / 3.0, 5, -0.75},
       {1.5, 2, 2}},
      {"empty_row_on_bound",
       {0, 0, 0, 0, 3, 1, 2, -3, -2, -3, -11},
       {-kInf, -5, 4, -kInf, -kInf, -8, -4, 4, -kInf, 3, -5},
       {2, -2, 8, kInf, kInf, kInf, -4, kInf, 4, 8, kInf},
       {{{{0, 1.0}, {5, -1.0}, {6, 6.0}}, -20.0, kInf},
        {{}, -kInf, 0.0},
        {{{4, 4.0}}, 10.0, kInf},
        {{{1, -2.0}, {4, -5.0}, {5, 6.0}, {7, -4.0}}, -45.0, kInf},
        {{{9, -4.0}}, -17.0, kInf},
        {{{3, -4.0}, {7, 3.0}}, -kInf, 21.0},
        {{{3, -2.0}, {9, 5.0}, {10, -6.0}}, 46.0, kInf}},
       {2, -5, 4, -2.25, 2.5, -53.0 / 12.0, -4, 4, 4, 4.25, -3.375},
       {0, 0, 23.0 / 24.0, 1.0 / 6.0, 73.0 / 24.0, -11.0 / 12.0, 11.0 / 6.0}},
      {"row_against_bound",
       {0, 0, 0, 11, 4},
       {-kInf, -kInf, -kInf, 4, -kInf},
       {kInf, kInf, kInf, kInf, -4},
       {{{{4, 2.0}}, -8.0, -7.0}, {{{1, 1.0}}, -kInf, 10.0}, {{{1, 5.0}}, 18.0, kInf}},
       {0, 5, 0, 4, -4},
       {2, 0, 0}},
      {"two_rows_against_bounds",
       {0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0},
       {-kInf, -kInf, -kInf, -kInf, -kInf, -kInf, -3, -kInf, -kInf, -kInf, -kInf, -4},
       {kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, -1},
       {{{{6, -3.0}}, 9.0, kInf}, {{{11, -6.0}}, 24.0, kInf}, {{{7, 6.0}}, 2.0, kInf}},
       {0, 0, 0, 0, 0, 0, -3, 1.0 / 3.0, 0, 0, 0, -4},
       {0, 0, 2}},
      {"no_objective", {0, 0}, {2, -kInf}, {kInf, kInf}, {{{{0, -3.0}, {1, 4.0}}, -1.0, kInf}}, {2, 2}, {0}},
      {"costs_in_no_row",
       {0, 3, 1, 0},
       {2, -3, -6, -kInf},
       {5, kInf, kInf, kInf},
       {{{{0, -3.0}, {3, 4.0}}, -1.0, kInf}},
       {2, -3, -6, 2},
       {0}},
  };
  return list;
}

double rowValue(const LpRow &r, const std::vector<double> &x) {
  double v = 0.0;
  for (auto &e : r.a) v += e.second * x[e.first];
  return v;
}

// Largest violation of the bounds and rows of m at x.
double lpViolation(const PinnedRowLp &m, const std::vector<double> &x) {
  double v = 0.0;
  for (size_t j = 0; j < x.size(); ++j) v = std::fmax(v, std::fmax(m.xl[j] - x[j], x[j] - m.xu[j]));
  for (const LpRow &r : m.rows) v = std::fmax(v, std::fmax(r.lo - rowValue(r, x), rowValue(r, x) - r.up));
  return v;
}

double lpObjective(const PinnedRowLp &m, const std::vector<double> &x) {
  double f = 0.0;
  for (size_t j = 0; j < x.size(); ++j) f += m.c[j] * x[j];
  return f;
}

// The bound a multiplier's sign names (lower for a positive one, upper for a negative one);
// infinite where the model has no such bound, which the dual feasibility check rejects.
double namedBound(double mult, double lo, double up) { return mult > 0.0 ? lo : up; }

// p is feasible, and y with the reduced costs z = c - A^T y is dual feasible (each nonzero
// multiplier names a finite bound) with a dual objective equal to c^T p: p is optimal.
TEST(PinnedRowLpSolve, ModelsCarryAnOptimalPointAndItsCertificate) {
  for (const PinnedRowLp &m : pinnedRowLps()) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(m.y.size(), m.rows.size());
    EXPECT_LE(lpViolation(m, m.p), 1e-12);
    std::vector<double> z = m.c;
    double dual = 0.0;
    for (size_t r = 0; r < m.rows.size(); ++r) {
      if (m.y[r] == 0.0) continue;
      const double b = namedBound(m.y[r], m.rows[r].lo, m.rows[r].up);
      ASSERT_LT(std::fabs(b), kInf) << "row " << r;
      dual += m.y[r] * b;
      for (auto &e : m.rows[r].a) z[e.first] -= m.y[r] * e.second;
    }
    for (size_t j = 0; j < z.size(); ++j) {
      if (std::fabs(z[j]) < 1e-12) continue;
      const double b = namedBound(z[j], m.xl[j], m.xu[j]);
      ASSERT_LT(std::fabs(b), kInf) << "variable " << j;
      dual += z[j] * b;
    }
    EXPECT_NEAR(dual, lpObjective(m, m.p), 1e-12);
  }
}

TEST(PinnedRowLpSolve, GetFeasibleEndsAtTheOptimum) {
  for (int presolve : {0, 1}) {
    for (const PinnedRowLp &m : pinnedRowLps()) {
      SCOPED_TRACE(::testing::Message() << m.name << " presolve " << presolve);
      const int n = static_cast<int>(m.c.size()), rows = static_cast<int>(m.rows.size());
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
      QB_set_int_param(kc, QB_PARAM_PRESOLVE, presolve);
      QB_set_int_param(kc, QB_PARAM_ALGORITHM, 1);
      QB_set_int_param(kc, QB_PARAM_BAR_FEASIBLE, QB_BAR_FEASIBLE_GET);
      ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
      for (int j = 0; j < n; ++j) {
        if (m.xl[j] > -kInf) {
          ASSERT_EQ(QB_set_var_lobnd(kc, j, m.xl[j]), 0);
        }
        if (m.xu[j] < kInf) {
          ASSERT_EQ(QB_set_var_upbnd(kc, j, m.xu[j]), 0);
        }
        if (m.c[j] != 0.0) {
          ASSERT_EQ(QB_add_obj_linear_term(kc, j, m.c[j]), 0);
        }
      }
      ASSERT_EQ(QB_add_cons(kc, rows, nullptr), 0);
      for (int r = 0; r < rows; ++r) {
        if (m.rows[r].lo > -kInf) {
          ASSERT_EQ(QB_set_con_lobnd(kc, r, m.rows[r].lo), 0);
        }
        if (m.rows[r].up < kInf) {
          ASSERT_EQ(QB_set_con_upbnd(kc, r, m.rows[r].up), 0);
        }
        for (auto &e : m.rows[r].a) ASSERT_EQ(QB_add_con_linear_term(kc, r, e.first, e.second), 0);
      }
      EXPECT_EQ(QB_solve(kc), 0);
      std::vector<double> x(static_cast<size_t>(n));
      ASSERT_EQ(QB_get_var_primal_values_all(kc, x.data()), 0);
      const double optimum = lpObjective(m, m.p);
      EXPECT_LE(lpViolation(m, x), 1e-6);
      EXPECT_NEAR(lpObjective(m, x), optimum, 1e-6 * std::fmax(1.0, std::fabs(optimum)));
      QB_free(&kc);
    }
  }
}

}  // namespace
