// The multipliers a solve returns for L2-norm constraints ||A x + b|| + a'x <= u: at the
// returned point they must satisfy the host's optimality conditions, grad f + sum_i lambda_i
// grad c_i + lambda_bounds = 0 with grad c_i = a_i + A_i^T w_i / ||w_i|| (w_i = A_i x + b_i),
// and complementarity (an inactive row has multiplier 0), whichever way the cones are solved
// (native, rewritten as quadratic rows, the CG algorithm, with and without presolve, with
// crossover) and through every getter of the multipliers.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "xquembra.h"

namespace {

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return (int)strlen(s);
}

// One row: lo <= a'x + ||A x + b|| <= up; A as (coordinate, variable, coefficient) triplets and
// no norm when nCoords is 0.
struct Row {
  std::vector<int> linVar;
  std::vector<double> linCoef;
  double lo, up;
  int nCoords;
  std::vector<int> coord, var;
  std::vector<double> coef, b;
};

struct Model {
  const char *name;
  int n;
  std::vector<double> xLo, xUp;  // empty: free
  std::vector<double> c;         // linear objective
  int maximize;
  std::vector<Row> rows;
};

const double kInf = 1e30;

// min x0 + x1 + x2 s.t. ||(x0, x1)|| + 0.5 x2 <= 1, 0 <= x2 <= 1: the norm row and the lower
// bound of x2 are active.
Model normWithLinearTerm() {
  return {"norm_with_linear_term", 3, {-kInf, -kInf, 0.0}, {kInf, kInf, 1.0}, {1, 1, 1}, 0,
          {{{2}, {0.5}, -kInf, 1.0, 2, {0, 1}, {0, 1}, {1, 1}, {}}}};
}

// The same objective with an active norm row, an inactive linear row and an inactive norm row
// with constants: ||(x0, x1)|| + 0.5 x2 <= 1, x0 - x1 <= 5, ||(x0 - 1, x2 + 1)|| <= 10.
Model twoNormsAndALinearRow() {
  return {"two_norms_and_a_linear_row",
          3,
          {-kInf, -kInf, 0.0},
          {kInf, kInf, 1.0},
          {1, 1, 1},
          0,
          {{{2}, {0.5}, -kInf, 1.0, 2, {0, 1}, {0, 1}, {1, 1}, {}},
           {{0, 1}, {1, -1}, -kInf, 5.0, 0, {}, {}, {}, {}},
           {{}, {}, -kInf, 10.0, 2, {0, 1}, {0, 2}, {1, 1}, {-1, 1}}}};
}

// Maximisation with badly scaled rows (the row scale factors and the objective's are not 1):
// max 100 x0 + 200 x1 s.t. 1000 (x0 + x1) = 1000, ||(30 x0, 30 x1)|| <= 24, x >= 0.
Model scaledPortfolio() {
  return {"scaled_portfolio",
          2,
          {0.0, 0.0},
          {kInf, kInf},
          {100, 200},
          1,
          {{{0, 1}, {1000, 1000}, 1000, 1000, 0, {}, {}, {}, {}},
           {{}, {}, -kInf, 24.0, 2, {0, 1}, {0, 1}, {30, 30}, {}}}};
}

// Smallest disc around (0, 0), (4, 0), (1, 1): min r s.t. ||c - p_k|| - r <= 0; the third
// point lies inside the optimal disc (centre (2, 0), radius 2), so its row is inactive.
Model enclosingDisc() {
  Model md{"enclosing_disc", 3, {}, {}, {0, 0, 1}, 0, {}};
  const double p[3][2] = {{0, 0}, {4, 0}, {1, 1}};
  for (auto &pt : p) md.rows.push_back({{2}, {-1}, -kInf, 0.0, 2, {0, 1}, {0, 1}, {1, 1}, {-pt[0], -pt[1]}});
  return md;
}

// maxCrossIt > 0: crossover to the active-set algorithm after the barrier, which solves the
// norm rows as the model states them (value and derivative of the norm).
struct Mode {
  const char *name;
  int algorithm, conicEnable, presolve, hessopt, maxCrossIt;
};
const Mode kModes[] = {
    {"native", 1, -1, 1, 1, 0},          {"native_no_presolve", 1, 1, 0, 1, 0}, {"rewrite_direct", 1, 0, 1, 1, 0},
    {"rewrite_no_presolve", 1, 0, 0, 1, 0}, {"rewrite_cg", 2, -1, 1, 1, 0},
    {"active_set_request", 3, -1, 1, 1, 0},  {"sqp_request", 4, 0, 1, 1, 0},
    {"native_crossover", 1, -1, 1, 1, 5},  {"rewrite_crossover", 1, 0, 1, 1, 5},
};

void build(QBX_context *kc, const Model &md) {
  ASSERT_EQ(QB_add_vars(kc, md.n, nullptr), 0);
  for (int j = 0; j < md.n; ++j) {
    if (!md.xLo.empty() && md.xLo[j] > -kInf) QB_set_var_lobnd(kc, j, md.xLo[j]);
    if (!md.xUp.empty() && md.xUp[j] < kInf) QB_set_var_upbnd(kc, j, md.xUp[j]);
    if (md.c[j] != 0.0) QB_add_obj_linear_term(kc, j, md.c[j]);
  }
  if (md.maximize) QB_set_obj_goal(kc, QB_OBJGOAL_MAXIMIZE);
  ASSERT_EQ(QB_add_cons(kc, (int)md.rows.size(), nullptr), 0);
  for (int i = 0; i < (int)md.rows.size(); ++i) {
    const Row &r = md.rows[i];
    if (r.lo > -kInf) QB_set_con_lobnd(kc, i, r.lo);
    if (r.up < kInf) QB_set_con_upbnd(kc, i, r.up);
    for (size_t k = 0; k < r.linVar.size(); ++k) QB_add_con_linear_term(kc, i, r.linVar[k], r.linCoef[k]);
    if (r.nCoords > 0) {
      ASSERT_EQ(QB_add_con_L2norm(kc, i, r.nCoords, (int64_t)r.coord.size(), r.coord.data(), r.var.data(),
                                  r.coef.data(), r.b.empty() ? nullptr : r.b.data()),
                0);
    }
  }
}

// Row value and gradient at x, from the model's own data.
double rowAt(const Row &r, const std::vector<double> &x, std::vector<double> *grad) {
  double v = 0.0;
  for (size_t k = 0; k < r.linVar.size(); ++k) {
    v += r.linCoef[k] * x[r.linVar[k]];
    (*grad)[r.linVar[k]] += r.linCoef[k];
  }
  if (r.nCoords == 0) return v;
  std::vector<double> w(r.nCoords, 0.0);
  for (int k = 0; k < r.nCoords && !r.b.empty(); ++k) w[k] = r.b[k];
  for (size_t k = 0; k < r.coord.size(); ++k) w[r.coord[k]] += r.coef[k] * x[r.var[k]];
  double norm = 0.0;
  for (double wk : w) norm += wk * wk;
  norm = sqrt(norm);
  EXPECT_GT(norm, 1e-6) << "the test models keep away from the apex";
  for (size_t k = 0; k < r.coord.size(); ++k) (*grad)[r.var[k]] += r.coef[k] * w[r.coord[k]] / norm;
  return v + norm;
}

// Stationarity of the host's Lagrangian and complementarity of the rows, scaled by the size of
// the multipliers.
void expectKkt(const Model &md, const std::vector<double> &x, const std::vector<double> &lambda, double tol) {
  const int n = md.n, m = (int)md.rows.size();
  std::vector<double> lag(md.c);
  double scale = 1.0;
  for (int j = 0; j < n; ++j) scale = fmax(scale, fabs(md.c[j]));
  for (int i = 0; i < m; ++i) {
    const Row &r = md.rows[i];
    std::vector<double> g(n, 0.0);
    const double v = rowAt(r, x, &g);
    for (int j = 0; j < n; ++j) lag[j] += lambda[i] * g[j];
    scale = fmax(scale, fabs(lambda[i]));
    const bool atUp = r.up < kInf && r.up - v < 1e-5 * (1.0 + fabs(r.up));
    const bool atLo = r.lo > -kInf && v - r.lo < 1e-5 * (1.0 + fabs(r.lo));
    // Minimising, an upper row has lambda >= 0 and a lower row lambda <= 0; maximising, the other
    // way round; a row at neither bound has 0.
    const double sign = md.maximize ? -1.0 : 1.0;
    if (!atUp && !atLo) {
      EXPECT_NEAR(lambda[i], 0.0, tol) << "inactive row " << i;
    } else if (!(atUp && atLo)) {
      EXPECT_GE(sign * (atUp ? 1.0 : -1.0) * lambda[i], -tol) << "row " << i << " has the wrong sign";
    }
  }
  for (int j = 0; j < n; ++j) lag[j] += lambda[m + j];
  for (int j = 0; j < n; ++j) EXPECT_NEAR(lag[j], 0.0, tol * scale) << "stationarity of x" << j;
}

// A context for one solve of a table: its log into *log, the mode's algorithm, cone handling and
// presolve, and tolerances tight enough for the optimality checks.
QBX_context *tightContext(std::string *log, int algorithm, int conicEnable, int presolve) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QB_set_puts_callback(kc, capture, log);
  QB_set_int_param_by_name(kc, "outlev", 1);
  QB_set_int_param_by_name(kc, "algorithm", algorithm);
  QB_set_int_param_by_name(kc, "bar_conic_enable", conicEnable);
  QB_set_int_param_by_name(kc, "presolve", presolve);
  QB_set_double_param_by_name(kc, "opttol", 1e-9);
  QB_set_double_param_by_name(kc, "feastol", 1e-9);
  return kc;
}

TEST(SocpMultipliers, NormRowMultipliersSatisfyTheHostsOptimalityConditions) {
  const Model models[] = {normWithLinearTerm(), twoNormsAndALinearRow(), scaledPortfolio(), enclosingDisc()};
  for (const Model &md : models) {
    for (const Mode &mode : kModes) {
      SCOPED_TRACE(std::string(md.name) + " / " + mode.name);
      std::string log;
      QBX_context *kc = tightContext(&log, mode.algorithm, mode.conicEnable, mode.presolve);
      ASSERT_NE(kc, nullptr);
      QB_set_int_param_by_name(kc, "hessopt", mode.hessopt);
      QB_set_int_param_by_name(kc, "bar_maxcrossit", mode.maxCrossIt);
      build(kc, md);
      const int n = md.n, m = (int)md.rows.size();
      const int rc = QB_solve(kc);
      EXPECT_EQ(rc, 0) << log;
      int status = 0;
      double obj = 0.0;
      std::vector<double> x(n), lambda(m + n), legacy(m + n), conDuals(m), varDuals(n);
      ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
      expectKkt(md, x, lambda, 1e-5);
      // The other getters hand out the same multipliers.
      ASSERT_EQ(QBX_get_solution(kc, &status, &obj, nullptr, legacy.data()), 0);
      ASSERT_EQ(QB_get_con_dual_values_all(kc, conDuals.data()), 0);
      ASSERT_EQ(QB_get_var_dual_values_all(kc, varDuals.data()), 0);
      for (int i = 0; i < m + n; ++i) EXPECT_EQ(legacy[i], lambda[i]) << i;
      for (int i = 0; i < m; ++i) EXPECT_EQ(conDuals[i], lambda[i]) << i;
      for (int j = 0; j < n; ++j) EXPECT_EQ(varDuals[j], lambda[m + j]) << j;
      QB_free(&kc);
    }
  }
}

// Native cones at the default tolerances: the run must not end as optimal before the host's
// stationarity holds. The cone's complementarity s.z can meet the tolerance while s o z is far
// from 0 (the multiplier pointing up to the square root of the tolerance away from the norm
// row's gradient); these models ended with rc 0 and the host's stationarity off by 9e-5 to 9e-4
// relative while the run reported about 1e-6.
// min c'x over the unit ball around p, within a box that fixes x3 at p3.
Model ballInABox() {
  Model md{"ball_in_a_box", 5, {-2.9, -1.5, -2.5, 1.6, -0.1}, {kInf, 1.6, 1.3, 1.6, 3.9},
           {0.47, -0.17, -0.89, 0.41, -0.26}, 0, {}};
  md.rows.push_back({{}, {}, -kInf, 1.0, 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {1, 1, 1, 1, 1},
                     {1.1, -0.8, 0.4, -1.6, -2.2}});
  return md;
}

// Points of space c with the least sum of distances r_k >= ||c - p_k|| to given points p_k
// (c = x0..x2, r_k = x3 + k): three points, and two as a maximisation of -(r0 + r1).
Model leastDistanceSum(const char *name, const std::vector<std::vector<double>> &p, int maximize) {
  const int k = (int)p.size();
  Model md{name, 3 + k, {}, {}, std::vector<double>(3 + k, 0.0), maximize, {}};
  for (int i = 0; i < k; ++i) {
    md.c[3 + i] = maximize ? -1.0 : 1.0;
    md.rows.push_back(
        {{3 + i}, {-1}, -kInf, 0.0, 3, {0, 1, 2}, {0, 1, 2}, {1, 1, 1}, {-p[i][0], -p[i][1], -p[i][2]}});
  }
  return md;
}

// One barrier solve at default tolerances (bar_conic_enable and bar_murule as given, 0 the
// latter's default): it must end optimal with the host's optimality conditions met at the
// returned point.
void expectDefaultSolveMeetsKkt(const Model &md, int conicEnable, int presolve, int murule) {
  std::string log;
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  QB_set_puts_callback(kc, capture, &log);
  QB_set_int_param_by_name(kc, "outlev", 1);
  QB_set_int_param_by_name(kc, "algorithm", 1);
  QB_set_int_param_by_name(kc, "bar_conic_enable", conicEnable);
  QB_set_int_param_by_name(kc, "presolve", presolve);
  QB_set_int_param_by_name(kc, "bar_murule", murule);
  build(kc, md);
  const int n = md.n, m = (int)md.rows.size();
  EXPECT_EQ(QB_solve(kc), 0) << log;
  int status = 0;
  double obj = 0.0;
  std::vector<double> x(n), lambda(m + n);
  ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
  // ten times the default opttol (1e-6), relative as expectKkt scales it
  expectKkt(md, x, lambda, 1e-5);
  QB_free(&kc);
}

TEST(SocpMultipliers, NativeConesEndOptimalOnlyWithTheHostsStationarityMet) {
  const Model models[] = {
      ballInABox(),
      leastDistanceSum("three_points", {{0.7, 1.7, 1.5}, {-2.5, -2.6, -1.5}, {0.3, 2.0, 1.8}}, 0),
      leastDistanceSum("two_points_maximising", {{2.0, 3.0, 1.3}, {1.0, -2.9, -1.9}}, 1)};
  struct NativeMode {
    const char *name;
    int conicEnable, presolve;
  };
  const NativeMode modes[] = {{"native", -1, 1}, {"native_no_presolve", 1, 0}};
  for (const Model &md : models) {
    for (const NativeMode &mode : modes) {
      SCOPED_TRACE(std::string(md.name) + " / " + mode.name);
      expectDefaultSolveMeetsKkt(md, mode.conicEnable, mode.presolve, 0);
    }
  }
}

// min x2 s.t. ||(1.43 - 0.3 x0, 0.57 x0 - 0.84)|| <= x2, x0 = -0.6, two inactive linear rows and
// an inactive norm row ||A x + b|| - 0.02 x0 + 0.34 x1 <= 4.68 in which x1 is free: along
// x1 -> -inf the row's slack grows without bound at no cost, and at each mu the barrier drifts
// that way. With the monotone rule the subproblem test must still see that cone as central
// (its body z0 sbar + s0 zbar stays far above mu while the multiplier's direction is right);
// the run drifted at mu = 0.1 until a rejected step ended it with -102.
Model inactiveConeHeadingOutwards() {
  Model md{"inactive_cone_heading_outwards", 3, {-0.6, -kInf, -kInf}, {-0.6, kInf, kInf}, {0, 0, 1}, 0, {}};
  md.rows.push_back({{0}, {0.6}, -1.31, 0.97, 0, {}, {}, {}, {}});
  md.rows.push_back({{0}, {0.81}, -1.06, 0.29, 0, {}, {}, {}, {}});
  md.rows.push_back({{2}, {-1}, -kInf, 0, 2, {0, 1}, {0, 0}, {-0.3, 0.57}, {1.43, -0.84}});
  md.rows.push_back({{0, 1},
                     {-0.02, 0.34},
                     -kInf,
                     4.68,
                     5,
                     {0, 0, 1, 2, 3, 4},
                     {0, 2, 2, 0, 2, 1},
                     {-0.77, 0.33, -1.35, 0.72, 1.18, 0.3},
                     {0.92, -0.85, 1.92, -1.53, -0.33}});
  return md;
}

TEST(SocpMultipliers, MonotoneRuleMovesOnFromACentralInactiveCone) {
  const Model md = inactiveConeHeadingOutwards();
  for (int presolve : {1, 0}) {
    SCOPED_TRACE(presolve ? "presolve" : "no_presolve");
    expectDefaultSolveMeetsKkt(md, 1, presolve, 1);
  }
}

// Closest point to p within a halfspace, min t s.t. ||x - p|| <= t and a'x - 1.93 t <= 1.87: the
// optimum lies 6.5e-3 from p, so the norm row is active close to its apex. There the cone's
// slack s has a head s0 above |sbar| by about mu / (2 z0) on the central path, and the cone's
// multiplier zbar = -z0 sbar / s0 meets the internal conditions while the host's gradient of
// the row has the length 1, not |sbar| / s0: with the monotone rule the run ended rc 0 with the
// host's stationarity off by 2.4e-5 while s.z and the body of s o z were below the tolerance.
Model closestPointInAHalfspace() {
  Model md{"closest_point_in_a_halfspace", 6, {}, {}, {0, 0, 0, 0, 0, 1}, 0, {}};
  md.rows.push_back({{0, 1, 2, 3, 4, 5}, {-0.84, 0.47, -0.54, 0.7, 1.63, -1.93}, -kInf, 1.87, 0, {}, {}, {}, {}});
  md.rows.push_back({{5}, {-1}, -kInf, 0.0, 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {1, 1, 1, 1, 1},
                     {1.0, -1.7, -0.3, 0.1, -0.3}});
  return md;
}

TEST(SocpMultipliers, NativeConesNearTheirApexEndOptimalOnlyWithTheHostsStationarityMet) {
  const Model md = closestPointInAHalfspace();
  struct Case {
    const char *name;
    int presolve, murule;
  };
  const Case cases[] = {{"monotone", 1, 1}, {"monotone_no_presolve", 0, 1}, {"default_rule", 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expectDefaultSolveMeetsKkt(md, 1, c.presolve, c.murule);
  }
}

// max -0.45 x0 over a box with five linear rows, one of which fixes x0 = -2.7, and an inactive
// norm row: x1 is free within an interval, so the optimal point is not unique. With the monotone
// rule the barrier's own multipliers kept an optimality error of 1e-5 and the run ended -103
// (objective no longer changing). The termination test's fresh least-squares multipliers, solved
// with the least-squares factorization while it is the current one (here at the start point:
// objective and rows are linear, so they stay optimal), meet the conditions exactly; but with
// that factorization in the storage of the barrier's KKT matrix (as in every native-cone run)
// the test never took them.
Model fixedCoordinateWithAFreeOne() {
  Model md{"fixed_coordinate_with_a_free_one", 2, {-3.6, -4.8}, {-1.6, -0.7}, {-0.45, 0}, 1, {}};
  md.rows.push_back({{1}, {1.27}, -4.32, -3.38, 0, {}, {}, {}, {}});
  md.rows.push_back({{1}, {1.43}, -5.16, kInf, 0, {}, {}, {}, {}});
  md.rows.push_back({{0, 1}, {-1.57, 1.1}, 0.41, 1.14, 0, {}, {}, {}, {}});
  md.rows.push_back({{0}, {1.62}, -kInf, -3.47, 0, {}, {}, {}, {}});
  md.rows.push_back({{0}, {-1.34}, 3.618, 3.618, 0, {}, {}, {}, {}});
  md.rows.push_back({{0}, {0.43}, -kInf, 6.25, 6, {0, 1, 2, 3, 4, 5}, {0, 0, 0, 1, 1, 0},
                     {0.72, 0.92, -0.64, 0.98, -1.14, 1.47}, {-1.52, 1.19, -0.25, 0.52, -1.5, 0.23}});
  return md;
}

TEST(SocpMultipliers, MonotoneRuleEndsOptimalWithFreshMultipliersAtANonUniqueOptimum) {
  const Model md = fixedCoordinateWithAFreeOne();
  for (int presolve : {1, 0}) {
    SCOPED_TRACE(presolve ? "presolve" : "no_presolve");
    expectDefaultSolveMeetsKkt(md, 1, presolve, 1);
  }
}

// The same for cones rewritten as quadratic rows (bar_conic_enable 0), whose auxiliary blocks y
// with linking multipliers l have the same t^2-versus-t gap between y.l and y o l: min x2 s.t.
// ||A x + b|| <= x2 with three inactive norm rows, x0 <= 3.4; it ended rc 0 with the host's
// stationarity off by 3e-5 relative.
Model minNormWithInactiveNorms() {
  Model md{"min_norm_with_inactive_norms", 3, {-kInf, -kInf, -kInf}, {3.4, kInf, kInf}, {0, 0, 1}, 0, {}};
  md.rows.push_back({{2}, {-1}, -kInf, 0, 3, {0, 0, 1, 1, 2, 2}, {0, 1, 0, 1, 0, 1},
                     {1.45, -1.33, 1.72, 1.61, 0.53, 0.28}, {0.9, 0.49, -0.1}});
  md.rows.push_back({{0, 1, 2}, {0.44, -0.36, 0.92}, -kInf, 10.61, 5,
                     {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2},
                     {-1.17, -0.05, 1.12, -0.43, 0.52, -0.25, 0.35, 0.17, -1.13, 1.62, -0.1, -0.94, 0.37, 1.29, 0.21},
                     {0.7, -1.81, 0.18, -1.46, -1.04}});
  md.rows.push_back({{0, 1, 2}, {0.09, 0.26, -1}, -kInf, 4.84, 6,
                     {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5},
                     {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2},
                     {-0.21, -1.96, 0.84, -0.64, -0.03, 1.61, 1.77, -0.73, -1.57, 1.34, 0.78, -0.61, -0.76, -0.38,
                      -0.77, 1.02, -0.99, -1.02},
                     {-0.64, -0.37, -1.85, 0.43, 1.13, 0.67}});
  md.rows.push_back({{0, 1, 2}, {0.4, -0.14, 0.71}, -kInf, 7.68, 4,
                     {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2},
                     {0.98, -0.44, -1.59, -0.09, 1.78, 0.4, 0.21, 1.62, 1.69, -1.49, -0.66, 0.78},
                     {-1.15, 0.75, -0.93, -1.2}});
  return md;
}

TEST(SocpMultipliers, RewrittenConesEndOptimalOnlyWithTheHostsStationarityMet) {
  expectDefaultSolveMeetsKkt(minNormWithInactiveNorms(), 0, 1, 0);
}

// A feasible set of one point at a cone's apex: ||x + b|| <= 0 fixes x = -b, where a second
// norm row ||x + b'|| <= 1 with b' = b - e0 is active too (linear rows and bounds inactive). The
// dual optimum is not attained: the two cones' multipliers grow without bound (to about 1e6) in
// balance, and the predictor's affine step in them is huge. The body of s o z at the end of that
// step then exceeded the iterate's whole product, the predictor-corrector target rose above mu
// and the run left the point, to end -102 after a rejected step. Default options, with and
// without presolve: rc 0 at x = -b.
Model apexPoint() {
  const std::vector<double> b = {2.3, -0.5, -0.5, 2.2, -2.7, -1.7, -1.9, -0.1};
  Model md{"apex_point", 8, {-kInf, -kInf, -0.6, -kInf, 2.4, -kInf, -kInf, -kInf}, std::vector<double>(8, kInf),
           {0.34, -0.24, 0.72, -0.95, 0.9, 0.06, -0.93, 0.05}, 0, {}};
  md.rows.push_back({{2, 5, 6}, {-0.49, -0.12, 0.7}, -0.39, 1.53, 0, {}, {}, {}, {}});
  md.rows.push_back({{1, 2, 4}, {-0.62, -1.72, 0.53}, -1.32, kInf, 0, {}, {}, {}, {}});
  const std::vector<int> coords = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<double> ones(8, 1.0);
  std::vector<double> shifted(b);
  shifted[0] -= 1.0;
  md.rows.push_back({{}, {}, -kInf, 0.0, 8, coords, coords, ones, b});
  md.rows.push_back({{}, {}, -kInf, 1.0, 8, coords, coords, ones, shifted});
  return md;
}

TEST(SocpMultipliers, AFeasiblePointAtAnApexEndsOptimal) {
  const Model md = apexPoint();
  const std::vector<double> &b = md.rows[2].b;
  for (int presolve : {1, 0}) {
    SCOPED_TRACE(presolve ? "presolve" : "no_presolve");
    std::string log;
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, capture, &log);
    QB_set_int_param_by_name(kc, "outlev", 1);
    QB_set_int_param_by_name(kc, "presolve", presolve);
    build(kc, md);
    EXPECT_EQ(QB_solve(kc), 0) << log;
    int status = 0;
    double obj = 0.0, objAtPoint = 0.0;
    std::vector<double> x(md.n), lambda(md.rows.size() + md.n);
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
    for (int j = 0; j < md.n; ++j) {
      EXPECT_NEAR(x[j], -b[j], 1e-6) << "x" << j;
      objAtPoint -= md.c[j] * b[j];
    }
    EXPECT_NEAR(obj, objAtPoint, 1e-6);
    QB_free(&kc);
  }
}

// Quadratic rows of cone shape, lo <= a'x + sum coef x_i x_j <= up, which the barrier solves as
// native cones: the host's multiplier of the row must satisfy the host's optimality conditions
// with the row's own derivative (a + sum coef (x_j e_i + x_i e_j)) at the returned point.
struct QuadTerm {
  int var1, var2;
  double coef;
};
struct QuadRow {
  std::vector<int> linVar;
  std::vector<double> linCoef;
  std::vector<QuadTerm> quad;
  double lo, up;
};
struct QuadModel {
  const char *name;
  int n;
  std::vector<double> xLo, xUp;
  std::vector<double> c;
  int maximize;
  std::vector<QuadRow> rows;
};

std::vector<QuadModel> quadConeModels() {
  return {
      // min -x0 - 2 x1 s.t. x0^2 + x1^2 - x2^2 <= 0, 0 <= x2 <= 1: a standard cone with unit
      // coefficients, active, and the bound of its head active.
      {"standard_cone", 3, {-kInf, -kInf, 0.0}, {kInf, kInf, 1.0}, {-1, -2, 0}, 0,
       {{{}, {}, {{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, -1.0}}, -kInf, 0.0}}},
      // Other coefficients and an inactive linear row: min -x0 - x1 s.t. 4 x0^2 + x1^2 - x2^2 <= 0,
      // x0 + x1 + x2 <= 10, 0 <= x2 <= 2.
      {"weighted_cone_and_a_linear_row", 3, {-kInf, -kInf, 0.0}, {kInf, kInf, 2.0}, {-1, -1, 0}, 0,
       {{{}, {}, {{0, 0, 4.0}, {1, 1, 1.0}, {2, 2, -1.0}}, -kInf, 0.0}, {{0, 1, 2}, {1, 1, 1}, {}, -kInf, 10.0}}},
      // A rotated cone: min -2 x0 + x1 + x2 s.t. x0^2 - 2 x1 x2 <= 0, x1, x2 >= 0, x1 <= 1
      // (optimum x = (2, 1, 2)).
      {"rotated_cone", 3, {-kInf, 0.0, 0.0}, {kInf, 1.0, kInf}, {-2, 1, 1}, 0,
       {{{}, {}, {{0, 0, 1.0}, {1, 2, -2.0}}, -kInf, 0.0}}},
      // Maximised, with a row large enough to be scaled: max x0 + 2 x1 s.t.
      // 400 (x0^2 + x1^2 - x2^2) <= 0, 0 <= x2 <= 1.
      {"scaled_maximised_cone", 3, {-kInf, -kInf, 0.0}, {kInf, kInf, 1.0}, {1, 2, 0}, 1,
       {{{}, {}, {{0, 0, 400.0}, {1, 1, 400.0}, {2, 2, -400.0}}, -kInf, 0.0}}},
  };
}

void buildQuad(QBX_context *kc, const QuadModel &md) {
  ASSERT_EQ(QB_add_vars(kc, md.n, nullptr), 0);
  for (int j = 0; j < md.n; ++j) {
    if (md.xLo[j] > -kInf) QB_set_var_lobnd(kc, j, md.xLo[j]);
    if (md.xUp[j] < kInf) QB_set_var_upbnd(kc, j, md.xUp[j]);
    if (md.c[j] != 0.0) QB_add_obj_linear_term(kc, j, md.c[j]);
    // Away from the apex, where the quadratic form of a rotated cone has a stationary point.
    QB_set_var_primal_init_value(kc, j, 0.5);
  }
  if (md.maximize) QB_set_obj_goal(kc, QB_OBJGOAL_MAXIMIZE);
  ASSERT_EQ(QB_add_cons(kc, (int)md.rows.size(), nullptr), 0);
  for (int i = 0; i < (int)md.rows.size(); ++i) {
    const QuadRow &r = md.rows[i];
    if (r.lo > -kInf) QB_set_con_lobnd(kc, i, r.lo);
    if (r.up < kInf) QB_set_con_upbnd(kc, i, r.up);
    for (size_t k = 0; k < r.linVar.size(); ++k) QB_add_con_linear_term(kc, i, r.linVar[k], r.linCoef[k]);
    for (const QuadTerm &t : r.quad) ASSERT_EQ(QB_add_con_quadratic_term(kc, i, t.var1, t.var2, t.coef), 0);
  }
}

// The same checks as expectKkt, with the quadratic rows' derivatives.
void expectQuadKkt(const QuadModel &md, const std::vector<double> &x, const std::vector<double> &lambda, double tol) {
  const int n = md.n, m = (int)md.rows.size();
  std::vector<double> lag(md.c);
  double scale = 1.0;
  for (int j = 0; j < n; ++j) scale = fmax(scale, fabs(md.c[j]));
  for (int i = 0; i < m; ++i) {
    const QuadRow &r = md.rows[i];
    std::vector<double> g(n, 0.0);
    double v = 0.0;
    for (size_t k = 0; k < r.linVar.size(); ++k) {
      v += r.linCoef[k] * x[r.linVar[k]];
      g[r.linVar[k]] += r.linCoef[k];
    }
    for (const QuadTerm &t : r.quad) {
      v += t.coef * x[t.var1] * x[t.var2];
      g[t.var1] += t.coef * x[t.var2];
      g[t.var2] += t.coef * x[t.var1];
    }
    double gMax = 0.0;
    for (int j = 0; j < n; ++j) {
      lag[j] += lambda[i] * g[j];
      gMax = fmax(gMax, fabs(g[j]));
    }
    EXPECT_GT(gMax, 1e-3) << "the test models keep away from the apex";
    scale = fmax(scale, fabs(lambda[i]) * gMax);
    const bool atUp = r.up < kInf && r.up - v < 1e-5 * (1.0 + fabs(r.up));
    const double sign = md.maximize ? -1.0 : 1.0;
    if (!atUp) {
      EXPECT_NEAR(lambda[i], 0.0, tol) << "inactive row " << i;
    } else {
      EXPECT_GE(sign * lambda[i], -tol) << "row " << i << " has the wrong sign";
    }
  }
  for (int j = 0; j < n; ++j) lag[j] += lambda[m + j];
  for (int j = 0; j < n; ++j) EXPECT_NEAR(lag[j], 0.0, tol * scale) << "stationarity of x" << j;
}

// After a solve with native cones the Hessian getter describes the host's Lagrangian at the
// returned multipliers: sum_i lambda_i times the second derivatives of the quadratic rows (the
// objectives here are linear), the rows solved as cones included.
void expectHostHessian(QBX_context *kc, const QuadModel &md, const std::vector<double> &lambda) {
  std::map<std::pair<int, int>, double> expected, held;
  for (int i = 0; i < (int)md.rows.size(); ++i)
    for (const QuadTerm &t : md.rows[i].quad) {
      const std::pair<int, int> at(std::min(t.var1, t.var2), std::max(t.var1, t.var2));
      expected[at] += lambda[i] * (t.var1 == t.var2 ? 2.0 * t.coef : t.coef);
    }
  int64_t nnz = 0;
  ASSERT_EQ(QB_get_hessian_nnz(kc, &nnz), 0);
  std::vector<int> v1(nnz), v2(nnz);
  std::vector<double> h(nnz);
  ASSERT_EQ(QB_get_hessian_values(kc, v1.data(), v2.data(), h.data()), 0);
  for (int64_t k = 0; k < nnz; ++k) held[{std::min(v1[k], v2[k]), std::max(v1[k], v2[k])}] += h[k];
  for (const auto &e : expected) {
    EXPECT_NEAR(held[e.first], e.second, 1e-6 * (1.0 + fabs(e.second)))
        << "Hessian entry (" << e.first.first << ", " << e.first.second << ")";
  }
  for (const auto &e : held) {
    if (expected.count(e.first) == 0) {
      EXPECT_EQ(e.second, 0.0) << "Hessian entry (" << e.first.first << ", " << e.first.second << ")";
    }
  }
}

TEST(SocpMultipliers, QuadraticConeRowMultipliersSatisfyTheHostsOptimalityConditions) {
  struct QuadMode {
    const char *name;
    int algorithm, conicEnable, presolve;
  };
  const QuadMode modes[] = {{"native", 1, -1, 1},          {"native_no_presolve", 1, 1, 0},
                            {"quadratic_rows", 1, 0, 1},   {"cg", 2, -1, 1}};
  for (const QuadModel &md : quadConeModels()) {
    for (const QuadMode &mode : modes) {
      SCOPED_TRACE(std::string(md.name) + " / " + mode.name);
      std::string log;
      QBX_context *kc = tightContext(&log, mode.algorithm, mode.conicEnable, mode.presolve);
      ASSERT_NE(kc, nullptr);
      buildQuad(kc, md);
      const int n = md.n, m = (int)md.rows.size();
      EXPECT_EQ(QB_solve(kc), 0) << log;
      if (mode.conicEnable != 0 && mode.algorithm == 1) {
        EXPECT_NE(log.find("identified 1 second order cone"), std::string::npos) << log;
      }
      int status = 0;
      double obj = 0.0;
      std::vector<double> x(n), lambda(m + n);
      ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
      expectQuadKkt(md, x, lambda, 1e-5);
      if (mode.conicEnable != 0 && mode.algorithm == 1) expectHostHessian(kc, md, lambda);
      QB_free(&kc);
    }
  }
}

}  // namespace
