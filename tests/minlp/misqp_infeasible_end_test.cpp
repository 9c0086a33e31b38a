// MISQP on models whose SQP run stalls at an infeasible integer point before any integer-feasible
// point is met: the step judges integer moves by the linearisation alone, so the move that would
// reach feasibility looks worse to it, and the run used to end "no integer feasible point" (or
// at the iteration limit) one or two unit moves away from a feasible point. Each model here has
// integer-feasible points; the run must end with one, checked by evaluating the model's rows,
// objective and integrality here.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "xquembra.h"

namespace {

struct Quad {
  int i, j;
  double c;
};
struct Lin {
  int j;
  double c;
};
struct Row {
  double lo, up;
  std::vector<Lin> lin;
  std::vector<Quad> quad;
};
struct StallCase {
  const char *name;
  std::vector<int> types;  // QB_VARTYPE_*
  std::vector<double> lo, up;
  std::vector<Lin> objLin;
  std::vector<Quad> objQuad;
  std::vector<Row> rows;
};

const double kInf = QB_INFINITY;
const int I = QB_VARTYPE_INTEGER, C = QB_VARTYPE_CONTINUOUS, B = QB_VARTYPE_BINARY;

double rowValue(const Row &r, const std::vector<double> &x) {
  double v = 0.0;
  for (const Lin &l : r.lin) v += l.c * x[static_cast<size_t>(l.j)];
  for (const Quad &q : r.quad) v += q.c * x[static_cast<size_t>(q.i)] * x[static_cast<size_t>(q.j)];
  return v;
}

double objValue(const StallCase &k, const std::vector<double> &x) {
  Row r{0, 0, k.objLin, k.objQuad};
  return rowValue(r, x);
}

const std::vector<StallCase> &stallCases() {
  static const std::vector<StallCase> table = {
      // From (-1, -3, 0, 1) the QP moves x0 (whose linearised row value falls by 1 but whose
      // actual value stays) instead of raising x1; a single unit move is feasible.
      {"one unit move",
       {I, I, I, I},
       {-kInf, -kInf, 0, -kInf},
       {kInf, kInf, kInf, 1},
       {},
       {{0, 0, 1},    {1, 1, 1}, {3, 1, 2}, {0, 2, 2}, {3, 0, -0.5}, {0, 3, -0.5}, {1, 1, 1},
        {1, 0, -2},   {3, 3, 0.5}, {2, 2, 2}, {3, 2, -1}, {2, 3, -1}, {1, 2, -4}},
       {{-kInf, -21, {{0, 3}, {1, 9}}, {{0, 0, 1}}}}},
      // Every single unit move from the stall point leaves the rows as violated as they were
      // (or more); a move of two variables at once reaches a feasible point.
      {"pair of unit moves",
       {I, I, I},
       {0, -kInf, -kInf},
       {kInf, kInf, kInf},
       {},
       {{0, 0, 0.5}, {1, 1, 0.25}, {0, 2, -2}, {1, 2, 2}, {2, 2, 3}, {1, 1, 0.25}, {1, 0, -1}},
       {{-kInf, -19, {{0, -1}, {2, -9}}, {{0, 0, 1}, {2, 2, 1}}}, {-kInf, 9, {{2, 2}, {0, 3}}, {}}}},
      // A unit move reaches a point that is still infeasible, where the LP data of the point
      // before the move must not count as evidence of an infeasible stationary point: the run
      // goes on from the new point.
      {"test after a move",
       {I, I, I, I},
       {-kInf, -kInf, -2, -kInf},
       {kInf, kInf, 1, -1},
       {},
       {{1, 1, 2}, {3, 3, 2}, {0, 0, 4}},
       {{-kInf, -19.75, {{0, -5}, {1, 7}, {2, -3}}, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}},
        {-kInf, -4.5, {{1, 3}, {3, -2}, {2, 3}}, {}}}},
      // An LP model (a feasibility problem): its step is taken at ratio 1, and its integer
      // part (0.5) is undone by rounding at every iteration, so the run used to repeat it up to
      // the iteration limit.
      {"LP step undone by rounding", {I, I}, {-7, -5}, {-1, 1}, {}, {}, {{8, 8, {{1, -2}, {0, -1}}, {}}}},
      // The stall is at x4 = 0, x1 = 13/3. Moving x4 to 1 satisfies the quadratic row, but the
      // equality then needs x1 at 5 (and the first row x0 at -5.25 or below): with the
      // continuous variables left where they were, every unit move looked no better.
      {"continuous variables follow the move",
       {C, C, I, I, I},
       {-kInf, -kInf, 2, 0, 0},
       {kInf, kInf, 5, 6, 1},
       {{2, -3}},
       {{0, 0, 0.5}, {1, 1, 1.5}},
       {{-kInf, 1.5, {{0, 2}, {4, -3}, {1, 3}}, {}},
        {13, 13, {{4, -2}, {1, 3}}, {}},
        {-kInf, -7.75, {{4, -3}, {2, -5}}, {{4, 4, 1}, {2, 2, 1}}}}},
      // The same with a convex quadratic row in the continuous variables, which the correction
      // follows over several linearisations.
      {"continuous variables follow the move along a quadratic row",
       {C, C, I},
       {-2, -kInf, -kInf},
       {4, kInf, kInf},
       {},
       {{2, 2, 2}, {1, 1, 1}},
       {{-kInf, 20, {}, {{2, 2, 2}, {2, 1, 2}, {0, 0, 2}, {1, 1, 1}}},
        {-2, -2, {{1, 3}, {0, 2}, {2, 2}}, {}},
        {2, kInf, {{1, 1}, {0, 1}}, {}}}},
      // An LP model whose steps cycle between two infeasible points: the best single move with
      // the continuous variable corrected still violates a row, and only the pair (x2, x3) with
      // it corrected reaches a feasible point.
      {"pair of moves with the continuous variables corrected",
       {I, C, I, B},
       {1, -1, -5, 0},
       {2, 2, -3, 1},
       {{0, 1.5}, {1, 4.5}, {2, 6}, {3, 3.5}},
       {},
       {{9, 9, {{1, 3}, {3, 3}, {2, -2}}, {}},
        {-7, -6, {{3, 3}, {2, 1}, {0, -3}}, {}},
        {-kInf, -0.5, {{0, -1}}, {}},
        {-kInf, -8, {{1, -2}, {0, 3}, {2, 3}}, {}},
        {6, kInf, {{2, -3}, {3, -1}, {1, -3}}, {}}}},
      // An LP model: from (1, 0, 0, 1, -4.43) the best single move (x2 to 1) lowers the
      // violation of both rows without removing it, and the LP step from there goes straight
      // back; the feasible point (x1 = x2 = 1, x3 = 0) is three moves away.
      {"moves searched on from the best move",
       {B, B, B, I, C},
       {0, 0, 0, 0, -4.43},
       {1, 1, 1, 4, -3.37},
       {{3, -1.26}},
       {},
       {{1.49, 3.62, {{1, -2}, {2, 4}}, {}}, {6.92, kInf, {{0, 5}, {3, -3.15}, {4, -1}}, {}}}},
      // An LP model whose first step meets the first row with x2 at 0.26 and x0 at 0.55;
      // rounding x2 to 0 leaves the row violated by the continuous x0 alone (x0 at 0.285 is
      // feasible), which no integer move can remove.
      {"continuous variables corrected without an integer move",
       {C, I, B, C},
       {-3.63, -3, 0, -2.7},
       {3.68, 1, 1, -0.36},
       {{0, -4.31}},
       {},
       {{-kInf, 10.37, {{0, 2}, {2, -2}, {3, -4}}, {}},
        {2.45, 3.06, {{3, -1}}, {}},
        {-kInf, -8.29, {{1, -3}, {3, 2.49}, {2, 3.09}}, {}}}},
      // From x = 0 the single move x1 = 1 comes closest to the row (4 against 1..3.05), and no
      // move from there helps; the only feasible point, (1, 0, 1), is a pair move from x = 0.
      {"pair move when a single move only comes closer",
       {B, B, B},
       {0, 0, 0},
       {1, 1, 1},
       {{0, 0.69}},
       {},
       {{1, 3.05, {{1, 4}, {0, -4}, {2, 5}}, {}}}},
      // An LP model whose only feasible point, (1, 0, 1, 1, 2), lies four unit moves from where
      // the moves start: the first move that lowers the infeasibility (x1 to 1) leads away from
      // it, and no single or pair move helps from there. The linearisation's mixed-integer LP
      // (the model itself) has it.
      {"feasible point beyond the unit moves",
       {B, B, B, B, I},
       {0, 0, 0, 0, 0},
       {1, 1, 1, 1, 3},
       {{3, 0.14}},
       {},
       {{1, 3.05, {{1, 4}, {0, -4}, {2, 5}}, {}}, {14.26, 16.88, {{3, 2}, {4, 5}, {2, 2.84}}, {}}}},
  };
  return table;
}

// A context holding the model of k, set to solve it with the MISQP method.
QBX_context *buildCase(const StallCase &k) {
  const int n = static_cast<int>(k.types.size()), m = static_cast<int>(k.rows.size());
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  bool ok = QB_set_int_param_by_name(kc, "outlev", 0) == 0 && QB_add_vars(kc, n, nullptr) == 0 &&
            QB_set_var_types_all(kc, k.types.data()) == 0 && QB_set_var_lobnds_all(kc, k.lo.data()) == 0 &&
            QB_set_var_upbnds_all(kc, k.up.data()) == 0;
  for (const Lin &l : k.objLin) ok = ok && QB_add_obj_linear_term(kc, l.j, l.c) == 0;
  for (const Quad &q : k.objQuad) ok = ok && QB_add_obj_quadratic_term(kc, q.i, q.j, q.c) == 0;
  ok = ok && QB_add_cons(kc, m, nullptr) == 0;
  for (int r = 0; r < m && ok; ++r) {
    const Row &row = k.rows[static_cast<size_t>(r)];
    for (const Lin &l : row.lin) ok = ok && QB_add_con_linear_term(kc, r, l.j, l.c) == 0;
    for (const Quad &q : row.quad) ok = ok && QB_add_con_quadratic_term(kc, r, q.i, q.j, q.c) == 0;
    ok = ok && QB_set_con_lobnd(kc, r, row.lo) == 0 && QB_set_con_upbnd(kc, r, row.up) == 0;
  }
  ok = ok && QB_set_int_param_by_name(kc, "mip_method", 3) == 0;
  if (!ok) QB_free(&kc);
  return kc;
}

bool pointFeasible(const StallCase &k, const std::vector<double> &x) {
  for (size_t j = 0; j < x.size(); ++j) {
    if (x[j] < k.lo[j] || x[j] > k.up[j]) return false;
    if (k.types[j] != C && x[j] != nearbyint(x[j])) return false;
  }
  for (const Row &row : k.rows) {
    const double v = rowValue(row, x);
    if (v < row.lo - 1e-6 || v > row.up + 1e-6) return false;
  }
  return true;
}

TEST(MisqpInfeasibleEnd, StallWithoutIncumbentEndsAtAFeasiblePoint) {
  for (const StallCase &k : stallCases()) {
    SCOPED_TRACE(k.name);
    const int n = static_cast<int>(k.types.size()), m = static_cast<int>(k.rows.size());
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
    ASSERT_EQ(QB_set_var_types_all(kc, k.types.data()), 0);
    ASSERT_EQ(QB_set_var_lobnds_all(kc, k.lo.data()), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(kc, k.up.data()), 0);
    for (const Lin &l : k.objLin) ASSERT_EQ(QB_add_obj_linear_term(kc, l.j, l.c), 0);
    for (const Quad &q : k.objQuad) ASSERT_EQ(QB_add_obj_quadratic_term(kc, q.i, q.j, q.c), 0);
    ASSERT_EQ(QB_add_cons(kc, m, nullptr), 0);
    for (int r = 0; r < m; ++r) {
      const Row &row = k.rows[static_cast<size_t>(r)];
      for (const Lin &l : row.lin) ASSERT_EQ(QB_add_con_linear_term(kc, r, l.j, l.c), 0);
      for (const Quad &q : row.quad) ASSERT_EQ(QB_add_con_quadratic_term(kc, r, q.i, q.j, q.c), 0);
      ASSERT_EQ(QB_set_con_lobnd(kc, r, row.lo), 0);
      ASSERT_EQ(QB_set_con_upbnd(kc, r, row.up), 0);
    }
    ASSERT_EQ(QB_set_int_param_by_name(kc, "mip_method", 3), 0);
    const int rc = QB_solve(kc);
    // A feasible end: converged, or stopped on small steps or the iteration limit at a
    // feasible point.
    EXPECT_TRUE(rc == 0 || (rc <= QB_RC_FEAS_DUAL_NOT_MET && rc >= QB_RC_FEAS_OBJ_BELOW_FTOL) ||
                rc == QB_RC_ITER_LIMIT_FEASIBLE)
        << "rc " << rc;
    int status = 0;
    double obj = 0.0;
    std::vector<double> x(static_cast<size_t>(n), NAN), inc(static_cast<size_t>(n), NAN);
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), nullptr), 0);
    EXPECT_EQ(QB_get_mip_incumbent_x(kc, inc.data()), 0);
    for (int j = 0; j < n; ++j) {
      const double v = x[static_cast<size_t>(j)];
      EXPECT_GE(v, k.lo[static_cast<size_t>(j)]) << "x" << j;
      EXPECT_LE(v, k.up[static_cast<size_t>(j)]) << "x" << j;
      if (k.types[static_cast<size_t>(j)] != C) {
        EXPECT_EQ(v, nearbyint(v)) << "x" << j;
      }
    }
    for (int r = 0; r < m; ++r) {
      const Row &row = k.rows[static_cast<size_t>(r)];
      const double v = rowValue(row, x);
      EXPECT_GE(v, row.lo - 1e-6) << "row " << r;
      EXPECT_LE(v, row.up + 1e-6) << "row " << r;
    }
    EXPECT_NEAR(obj, objValue(k, x), 1e-9 * (1.0 + fabs(obj)));
    QB_free(&kc);
  }
}

// MISQP on pure-integer LP models where a step that rounding undoes leaves the run at an
// infeasible point after an integer-feasible one was found: the run used to repeat the step up to
// the iteration limit and report the earlier point, one unit move from a better feasible one.
// The result must be a feasible point with the least objective over the integer box (found here
// by enumeration), and the run must not end at the iteration limit.
TEST(MisqpInfeasibleEnd, RoundedAwayStepAfterAnIncumbentReachesTheBetterPoint) {
  const std::vector<StallCase> table = {
      // From (0, -1) (objective -3, feasible) the LP step goes to (1, -3), which violates the
      // row by 1; its next step (x1 + 0.5) is undone by rounding, while x1 = -2 is feasible.
      {"step to the row's other side", {I, I}, {0, -3}, {1, 1}, {{1, 3}}, {}, {{-kInf, 2, {{1, -2}, {0, -3}}, {}}}},
  };
  for (const StallCase &k : table) {
    SCOPED_TRACE(k.name);
    const size_t n = k.types.size();
    // The optimum by enumeration of the integer box.
    double best = INFINITY;
    std::vector<double> x(n);
    std::vector<int> lo(n), up(n), v(n);
    for (size_t j = 0; j < n; ++j) {
      lo[j] = static_cast<int>(k.lo[j]);
      up[j] = static_cast<int>(k.up[j]);
      v[j] = lo[j];
    }
    for (bool more = true; more;) {
      for (size_t j = 0; j < n; ++j) x[j] = v[j];
      if (pointFeasible(k, x)) best = fmin(best, objValue(k, x));
      more = false;
      for (size_t j = 0; j < n && !more; ++j) {
        if (v[j] < up[j]) {
          ++v[j];
          more = true;
        } else {
          v[j] = lo[j];
        }
      }
    }
    ASSERT_TRUE(isfinite(best));
    QBX_context *kc = buildCase(k);
    ASSERT_NE(kc, nullptr);
    const int rc = QB_solve(kc);
    EXPECT_NE(rc, QB_RC_ITER_LIMIT_FEASIBLE);
    EXPECT_NE(rc, QB_RC_ITER_LIMIT_INFEASIBLE);
    int status = 0;
    double obj = 0.0;
    std::vector<double> xs(n, NAN);
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, xs.data(), nullptr), 0);
    EXPECT_TRUE(pointFeasible(k, xs));
    EXPECT_NEAR(obj, objValue(k, xs), 1e-9 * (1.0 + fabs(obj)));
    EXPECT_NEAR(obj, best, 1e-9 * (1.0 + fabs(best)));
    QB_free(&kc);
  }
}

}  // namespace
