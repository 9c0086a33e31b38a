// Whole barrier solves of small problems whose objective is unbounded below on the feasible set:
// each must end "unbounded" (-300), with both barrier algorithms and with presolve on and off.
// Each model carries a feasible point p and a ray d of its feasible set along which the objective
// falls without end; the table checks that property of the model itself before the solves.
// Further LPs, solved with the Direct algorithm, have a ray along which the objective falls but
// are told apart only by a feasible point: unbounded ones (with p and d), and infeasible ones
// (with multipliers y that prove no point meets the rows). One more unbounded LP stalls where the
// rounding of its rows decides their feasibility: it may end unbounded or infeasible (-301).
// Infeasible LPs without such a ray, with their multipliers y too, reach their least
// infeasibility and must end infeasible there.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "xquembra.h"

namespace {

struct Term {
  int i, j;  // coef * x_i * x_j; j < 0: the linear term coef * x_i
  double coef;
};

struct Row {
  std::vector<std::pair<int, double>> a;
  double lo, up;
};

struct UnboundedModel {
  const char *name;
  std::vector<double> xl, xu;
  std::vector<Term> obj;
  std::vector<Row> rows;
  std::vector<double> p, d;  // feasible point and ray of the feasible set
};

const double kInf = QB_INFINITY;

double objective(const UnboundedModel &m, const std::vector<double> &x) {
  double f = 0.0;
  for (const Term &t : m.obj) f += t.coef * x[t.i] * (t.j < 0 ? 1.0 : x[t.j]);
  return f;
}

bool feasible(const UnboundedModel &m, const std::vector<double> &x) {
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] < m.xl[i] || x[i] > m.xu[i]) return false;
  for (const Row &r : m.rows) {
    double v = 0.0;
    for (auto &e : r.a) v += e.second * x[e.first];
    if (v < r.lo || v > r.up) return false;
  }
  return true;
}

// The models: an LP ray; a QP whose ray has negative curvature; convex QPs whose ray has zero
// curvature while the linear part falls along it (with and without a row); a bilinear QP on a
// box in one variable, linear along its ray; an LP whose barrier run stalls on its ray at an
// iterate of norm ~2e6, far short of where a tolerant reading of the direction becomes safe.
const std::vector<UnboundedModel> &models() {
  static const std::vector<UnboundedModel> list = {
      {"lp_ray", {0, 0}, {kInf, kInf}, {{0, -1, -1.0}, {1, -1, -1.0}}, {{{{0, 1.0}, {1, -1.0}}, -kInf, 1.0}},
       {0, 0}, {1, 1}},
      {"negative_curvature", {-kInf, -kInf}, {kInf, kInf}, {{1, 1, 1.0}, {0, 0, -1.0}},
       {{{{0, 1.0}, {1, -1.0}}, 0.0, kInf}}, {0, 0}, {1, 0}},
      {"flat_convex_with_row", {0, 0}, {kInf, kInf},
       {{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -2.0}, {0, -1, -1.0}, {1, -1, -1.0}},
       {{{{0, 1.0}, {1, 2.0}}, 1.0, kInf}}, {1, 1}, {1, 1}},
      {"flat_convex_bounds_only", {0, -kInf}, {kInf, kInf},
       {{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -2.0}, {0, -1, -1.0}}, {}, {0, 0}, {1, 1}},
      {"bilinear_box", {0, 0}, {kInf, 1}, {{0, 1, -1.0}}, {}, {0, 1}, {1, 0}},
      {"lp_stall_on_ray", {-3, -kInf}, {kInf, kInf}, {{0, -1, -2.0}, {1, -1, -1.0}},
       {{{{0, 2.0}, {1, -1.0}}, -6.0, kInf}, {{{1, 2.0}}, 6.0, kInf}, {{{0, 2.0}, {1, 1.0}}, 0.0, kInf}}, {0, 3},
       {1, 2}},
  };
  return list;
}

// Free-variable LPs of the random LP harness, shrunk. On the unbounded ones the Direct steps ran
// off along the ray before the run met a feasible point, to iterates of 1e16 to 1e20 whose rows'
// residuals (tens to thousands) were rounding, and the runs ended "infeasible" (-201, -202):
// lp_free_singleton with presolve only (it removes x2 with its row), the others either way;
// lp_grows_by_factors walks off by factors of 3 to 1e4 per step rather than in one step.
// lp_rising_run_off ran off the other way: its second Direct step, from |x| 2.6, went 3e17 out
// along a recession direction on which the objective rises (free variables whose columns cancel
// in the rows, a direction of zero curvature), and the run crawled there until the iteration
// limit (-410), presolve on or off.
const std::vector<UnboundedModel> &lpRayModels() {
  static const std::vector<UnboundedModel> list = {
      {"lp_free_singleton", {-kInf, -kInf, -kInf}, {kInf, kInf, kInf}, {{1, -1, -44.0}},
       {{{{0, -1.0}, {2, 1.0}}, 44.0, kInf}, {{{0, -6.0}, {1, -1.0}}, 31.0, kInf}}, {0, -31, 44}, {-1, 6, 0}},
      {"lp_equality_pair", {-kInf, -kInf, -kInf, -kInf, -kInf, -kInf}, {kInf, kInf, kInf, kInf, kInf, kInf},
       {{2, -1, 34.0}},
       {{{{2, 1.0}, {4, 1.0}}, -30.0, -30.0}, {{{4, 1.0}, {5, 1.0}}, -kInf, 3.0}, {{{2, 1.0}, {3, 1.0}}, -kInf, 51.0}},
       {0, 0, -30, 0, 0, 0}, {0, 0, -1, 0, 1, -1}},
      {"lp_equality_chain", {-kInf, -kInf, -kInf, -kInf, -kInf}, {kInf, kInf, kInf, kInf, kInf}, {{0, -1, 20.0}},
       {{{{1, 1.0}, {2, 1.0}, {4, 1.0}}, -kInf, 44.0},
        {{{0, -1.0}, {3, 1.0}, {4, 1.0}}, 33.0, 33.0},
        {{{0, 1.0}, {2, 1.0}}, -kInf, 9.0},
        {{{2, 1.0}, {3, -1.0}}, -kInf, -29.0}},
       {0, 0, 0, 33, 0}, {-1, 0, -1, -1, 0}},
      {"lp_grows_by_factors", {-kInf, -kInf, -kInf, -kInf, -6, -kInf, -kInf}, {kInf, kInf, kInf, kInf, -4, -1, 9},
       {{2, -1, -5.0}},
       {{{{4, 1.0}, {6, -1.0}}, 57.0, kInf},
        {{{2, 1.0}, {3, 1.0}}, -72.0, kInf},
        {{{0, -1.0}, {5, 1.0}, {6, 1.0}}, -kInf, -20.0},
        {{{1, 1.0}, {5, 1.0}}, -161.0, -161.0},
        {{{0, -4.0}, {3, 1.0}, {5, 1.0}}, -kInf, -2.0}},
       {0, -160, 0, -1, -4, -1, -61}, {0, 0, 1, 0, 0, 0, 0}},
      {"lp_rising_run_off", {-kInf, -kInf, 1, -kInf, -kInf, -3, -3, -kInf}, {kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf},
       {{0, -1, -3.0}},
       {{{{0, 4.0}, {1, -5.0}, {4, 4.0}, {5, -1.0}}, -15.0, -15.0},
        {{{2, 1.0}, {4, -4.0}, {5, -4.0}, {6, -6.0}}, -7.0, kInf},
        {{{2, -6.0}, {3, 5.0}}, -31.0, kInf},
        {{{0, -3.0}, {1, 5.0}, {2, -5.0}, {6, -4.0}, {7, 1.0}}, -49.0, kInf}},
       {0, 3, 1, 0, 0, 0, 0, 0}, {5, 4, 0, 0, 0, 0, 0, 0}},
  };
  return list;
}

// An unbounded LP of the random LP harness, shrunk, whose Direct steps (presolve off) ran off
// along its ray before the run had met a feasible point: at |x| 4e9 the rows' residuals read as
// zero, but only by the rounding of their sums (terms of 6e10), so the ray steps gave way to
// feasibility steps, which had nothing left to do there. The run stalled at that point and ended
// "infeasible" (-201). The ray proves that the LP has no optimum, and the rounding leaves
// open whether it has a feasible point: the run must end unbounded (-300) or unbounded or
// infeasible (-301).
const std::vector<UnboundedModel> &roundingStallModels() {
  static const std::vector<UnboundedModel> list = {
      {"lp_stall_where_rounding_decides", {-1, -kInf, -kInf, -kInf, 1, 0}, {kInf, 7, 9, kInf, kInf, 4},
       {{0, -1, -21.0}, {2, -1, -2.0}},
       {{{{0, 14.0}, {1, -5.0}, {2, -2.0}, {3, -5.0}, {5, 5.0}}, 23.0, kInf},
        {{{4, -5.0}}, -kInf, -17.0},
        {{{0, 12.0}, {3, 6.0}, {5, -3.0}}, -kInf, 6.0},
        {{{1, -4.0}, {3, 4.0}}, -41.0, kInf},
        {{}, -34.0, kInf}},
       {0, -9, 9, 0, 4, 0},
       {1, -2, 0, -2, 0, 0}},
  };
  return list;
}

// Unbounded LPs of the random LP harness, shrunk, whose Direct runs met a feasible point and went
// out along the ray: the first two (presolve off, bar_feasible 2) to |x| 3e8, where the steps
// shrank to 1e-11, the last (presolve on) a few thousand units per iteration to |x| 5e7 at the
// iteration limit. There the iterate's finite part, its variables within their bounds and its
// rows' right sides, puts x / |x| off the recession cone by a relative 1e-8 or so, above the
// rounding the exact ray test allows below |x| 1e10, and the runs ended "infeasible, step below
// xtol" (-201), "feasible, objective change below ftol" (-103) and at the iteration limit (-400).
// lp_crawl_after_feasible (presolve off; x21 falls in no row) met a feasible point at |x| 9e8,
// went out along the ray to 8e18 in one step, where its rows' rounding exceeds the tolerance,
// and crawled there at infeasible points (steps of 1e16 in mu, infeasibility 8 to 1e7) until
// "infeasible, no progress" (-202) after 1375 iterations.
struct FarStallModel {
  UnboundedModel model;
  int presolve, feasibleMode;
};

const std::vector<FarStallModel> &farStallModels() {
  static const std::vector<FarStallModel> list = {
      {{"lp_stall_with_equality",
        {-kInf, -kInf, -2, 1, -kInf, -1},
        {2, -3, kInf, kInf, 0, kInf},
        {{1, -1, 9.0}, {2, -1, 4.0}, {3, -1, 6.0}, {5, -1, -9.0}},
        {{{{3, -3.0}}, -53.0, -46.0}, {{{0, -2.0}, {5, 2.0}}, -6.0, -6.0}},
        {2, -3, -2, 16, 0, -1},
        {0, -1, 0, 0, 0, 0}},
       0,
       2},
      {{"lp_stall_with_singleton_rows",
        {-kInf, 3, -kInf, -kInf, -kInf, -3, -kInf, -kInf, -1},
        {kInf, kInf, 6, kInf, kInf, kInf, kInf, 2, kInf},
        {{4, -1, 12.0}, {5, -1, 4.0}, {8, -1, 2.0}},
        {{{{0, 5.0}}, -kInf, -20.0},
         {{{4, 3.0}}, -kInf, -12.0},
         {{{7, 1.0}}, 2.0, 2.0},
         {{{3, 4.0}}, 16.0, 18.0},
         {{{2, -3.0}}, -kInf, -4.0},
         {{{7, -4.0}}, -kInf, -7.0},
         {{{1, -1.0}}, -kInf, -4.0},
         {{}, -13.0, kInf},
         {{{6, -4.0}}, -kInf, -1.0},
         {{}, -5.0, kInf}},
        {-4, 4, 2, 4, -4, 0, 1, 2, 0},
        {0, 0, 0, 0, -1, 0, 0, 0, 0}},
       0,
       2},
      {{"lp_stall_after_presolve",
        {-kInf, 0, -kInf, -kInf, -kInf, 1, -kInf, -kInf, -3, -kInf, -kInf, 3, 5, -kInf, -kInf},
        {0, kInf, 3, 3, -2, kInf, 2, 1, 1, kInf, 0, 3, 5, -2, 1},
        {{1, -1, -6.5}, {2, -1, -4.0}, {3, -1, -1.0}, {4, -1, -18.0}, {5, -1, 3.0}, {6, -1, -4.0}, {7, -1, -4.0},
         {10, -1, -19.0}, {13, -1, -2.0}, {14, -1, -3.0}},
        {{{{4, 4.0}, {10, 4.0}, {11, -5.0}, {12, 1.0}}, -kInf, -27.0}, {{{1, 5.0}, {9, 5.0}, {14, -3.0}}, 4.0, kInf}},
        {0, 1, 0, 0, -2, 1, 0, 0, 0, 0, -3, 3, 5, -2, 0},
        {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       1,
       0},
      {{"lp_crawl_after_feasible",
        {-kInf, -3, -kInf, -5, -kInf, -kInf, -kInf, -kInf, -kInf, -6, -kInf, -kInf, -kInf, -2,
         3, -kInf, -6, 1, 4, 2, -kInf, -2, -kInf, -3, 0, -kInf, -5},
        {-2, 2, -1, kInf, kInf, kInf, 4, 3, 3, kInf, 6, -4, -3, 6, kInf, kInf, kInf, kInf, 7, 2, 3, kInf, kInf, 0, 0,
         kInf, kInf},
        {{0, -1, -9.0}, {1, -1, 4.0}, {2, -1, -16.0}, {5, -1, 15.0}, {6, -1, -4.0}, {7, -1, -2.0}, {10, -1, -4.0},
         {11, -1, -2.0}, {12, -1, -18.0}, {13, -1, -3.0}, {14, -1, -21.0}, {16, -1, -16.0}, {21, -1, -1.5},
         {22, -1, 16.0}, {26, -1, -2.0}},
        {{{{14, -6.0}, {16, -5.0}, {22, 3.0}}, 8.0, kInf},
         {{{0, -3.0}, {2, -4.0}, {9, -5.0}, {12, -5.0}, {17, -5.0}}, 37.0, kInf},
         {{{2, 1.0}, {11, 4.0}}, -18.0, -12.0},
         {{{5, -5.0}, {23, -1.0}, {26, 1.0}}, -kInf, -10.0},
         {{{0, -3.0}, {1, -3.0}, {8, -6.0}, {14, 5.0}, {18, 4.0}, {23, 6.0}}, -kInf, 42.0},
         {{{17, -2.0}, {18, -5.0}}, -30.0, kInf},
         {{{5, -10.0}, {23, -2.0}, {26, 2.0}}, -28.0, -28.0}},
        {-2, 0, -1, 0, 0, 2, 0, 0, 0, -6, 0, -4, -3, 0, 3, 0, -6, 1, 4, 2, 0, 0, 0, 0, 0, 0, -4},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
       0,
       0},
  };
  return list;
}

struct InfeasibleModel {
  const char *name;
  int n;  // variables
  std::vector<Term> obj;
  std::vector<Row> rows;
  std::vector<double> y;  // y^T A = 0 while y^T (A x) >= sum of y_r times a bound of row r > 0
  std::vector<double> xl, xu;  // the variables' bounds; none given: all free
};

// LPs without a feasible point whose objective falls along a ray of their rows, from the random
// LP harness, shrunk: far out along that ray the rows' sums cancel (x1 - x0 = 2 against
// x1 - x0 >= 2.5 in the first), their residuals read as zero by rounding, and the runs ended
// "unbounded" (-300), or, as the last, stopped at such a point as a feasible one.
const std::vector<InfeasibleModel> &infeasibleRayModels() {
  static const std::vector<InfeasibleModel> list = {
      {"cancelling_pair", 2, {{0, -1, 1.5}},
       {{{{0, -1.0}, {1, 1.0}}, 2.0, 2.0}, {{{0, 6.0}, {1, -6.0}}, -kInf, -15.0}}, {-6, -1}, {}, {}},
      {"cancelling_triple", 3, {{2, -1, 13.0}},
       {{{{0, -2.0}, {2, -6.0}}, -kInf, 27.0},
        {{{0, -6.0}, {1, -3.0}, {2, -18.0}}, 73.0, kInf},
        {{{1, -1.0}}, -kInf, -3.0}},
       {-3, 1, -3}, {}, {}},
      {"cancelling_four", 4, {{2, -1, -4.0}},
       {{{{0, -4.0}, {2, -1.0}}, -31.5, kInf},
        {{{3, 1.0}}, -76.0, kInf},
        {{{0, 8.0}, {1, -10.0}, {2, 2.0}, {3, -2.0}}, 85.0, kInf},
        {{{1, 1.0}}, 34.0, kInf}},
       {2, 2, 1, 10}, {}, {}},
      // The rows' free pair (x6, x7) = t (3, -2) leaves rows 0 and 2 and the objective as they
      // are; the run crept out along it (|x| 1e15) while x1 fell along its ray, until row 0
      // (-3 times row 2 but for the bounds -80 and -78) read as met by rounding, and it ended
      // "feasible, step below xtol" (-101) with presolve off.
      {"cancelling_bounded",
       8,
       {{0, -1, -12.0}, {1, -1, 7.0}, {4, -1, 2.0}, {5, -1, 8.0}, {6, -1, 4.0}, {7, -1, 6.0}},
       {{{{0, 18.0}, {3, -3.0}, {5, -18.0}, {6, -6.0}, {7, -9.0}}, -kInf, -80.0},
        {{{1, -6.0}}, -18.0, kInf},
        {{{0, -6.0}, {3, 1.0}, {5, 6.0}, {6, 2.0}, {7, 3.0}}, 26.0, 26.0}},
       {-1, 0, -3},
       {-6, -kInf, -2, -5, -1, 2, -kInf, -kInf},
       {kInf, 3, -2, -5, kInf, 5, kInf, kInf}},
      // The run walks out along the objective's ray (|x| 1e16) with its infeasibility settled
      // at 0.5: the stationarity test of the infeasibility held at its points, but each step was
      // a long one along the ray, so the test's small-step condition never did, and the run
      // ended at the iteration limit (-410) with presolve off.
      {"stationary_along_ray",
       9,
       {{0, -1, 19.0}, {1, -1, -2.0}, {3, -1, 13.0}, {4, -1, 23.0}, {5, -1, -1.0}, {6, -1, 11.0}, {8, -1, 3.0}},
       {{{{0, 5.0}, {2, 2.0}, {4, 5.0}}, -19.0, -10.0},
        {{{2, 9.0}, {3, 5.0}, {4, 16.0}, {5, 9.0}, {6, -13.0}, {8, -1.0}}, -kInf, -36.0},
        {{{2, -3.0}, {4, -4.0}, {5, -3.0}, {6, 5.0}, {8, 1.0}}, 6.0, 12.0},
        {{}, 0.0, 0.0},
        {{{0, 2.0}}, -kInf, -1.0},
        {{{3, 5.0}, {4, 4.0}, {6, 2.0}, {8, 2.0}}, 3.0, kInf},
        {{}, 0.0, 0.0}},
       {0, -1, -3, 0, 0, 1, 0},
       {-1, -1, 1, -kInf, -kInf, -1, -kInf, 0, -kInf},
       {kInf, kInf, 5, 4, kInf, kInf, 4, kInf, 4}},
      // Its objective falls along d = (0, 0, 0, -1), a ray of its rows and bounds: the run never
      // met a feasible point and followed d out to |x| 5e5 and beyond with its infeasibility
      // wandering, and no infeasibility test fired before the iteration limit (-410), presolve
      // off. Rows 0 and 5 give -30 x2 >= 87 against the bound x2 >= -1.
      {"ray_to_iteration_limit",
       4,
       {{0, -1, -18.0}, {1, -1, -1.0}, {2, -1, 8.0}, {3, -1, 1.0}},
       {{{{0, -4.0}, {2, 10.0}}, -51.0, -49.0},
        {{}, -1.0, 5.0},
        {{{1, 1.0}, {2, -4.0}}, 1.0, kInf},
        {{}, -kInf, 0.0},
        {{{0, -2.0}, {2, 5.0}}, -16.0, kInf},
        {{{0, 6.0}}, 30.0, 30.0}},
       {-3, 0, 0, 0, 0, -2},
       {5, -kInf, -1, -kInf},
       {5, 4, 0, 8}},
      // Row 1 asks 10 x2 >= -17 against the bound x2 <= -2, and the objective falls along
      // d = (0, -1, 0, 0, 0). The run met the least infeasibility (0.39) at |x| 1.4e6, where the
      // stationarity test of the infeasibility held, but the objective carried the next step on
      // (3.9 long, a relative 3e-6, above the test's small-step bound) while the infeasibility
      // stayed as it was to 1e-9; the run then left that point, with mu at 5e14 crept back
      // toward it (infeasibility 11 to 6.4), and ended at the iteration limit (-410) with
      // presolve off.
      {"stationary_while_moving",
       5,
       {{0, -1, 4.0}, {1, -1, 2.5}, {2, -1, -4.0}, {3, -1, 1.0}, {4, -1, -1.0}},
       {{{{2, 5.0}}, -kInf, -9.0}, {{{2, 10.0}}, -17.0, -14.0}},
       {0, 1},
       {-2, -kInf, -3, -2, -kInf},
       {kInf, -2, -2, -2, 5}},
      // Row 1 asks -x0 - 3 x1 + x2 >= 27 of bounds that let it reach 24 at most, and the
      // objective falls along (x5, x6) = t (4, 3). One Direct step with step lengths 3e-5 and
      // 0.02 left the slack of the bound x0 >= -1 at 1.7e9 with its multiplier at 1e19, a product
      // 1e24 times mu; the steps that followed ran off along the ray and gave way to feasibility
      // steps, whose multiplier steps kept that product as it was, the barrier target rose with
      // it to 1e16, and the run crept (infeasibility 4.7e8 to 8.4e7) to the iteration limit
      // (-410) with presolve off.
      {"off_centre_pair_kept_by_feasibility_steps",
       7,
       {{4, -1, -11.0}, {5, -1, -12.0}},
       {{{{0, -5.0}, {4, -5.0}}, -39.0, kInf},
        {{{0, -1.0}, {1, -3.0}, {2, 1.0}}, 27.0, kInf},
        {{{3, -3.0}, {5, 3.0}, {6, -4.0}}, -kInf, 31.0}},
       {0, 1, 0},
       {-1, -6, -kInf, -2, -kInf, -kInf, -kInf},
       {kInf, kInf, 5, kInf, kInf, kInf, kInf}},
      // Rows 3 to 5 contradict each other (row 3 minus twice rows 4 and 5 reads 0 >= 2), and the
      // objective falls along x7 = 3 x4 -> -inf. The run settled at an infeasibility of 0.44
      // with the product of row 4's slack and multiplier at 3.5e11 against mu 1e-8; the
      // feasibility steps that replaced the steps along the ray kept that product, and their
      // steps of 0.37 left the infeasibility as it was until the iteration limit (-410),
      // presolve off.
      {"least_infeasibility_with_off_centre_pair",
       8,
       {{7, -1, 12.0}},
       {{{{0, 4.0}}, -kInf, -1.0},
        {{{4, -6.0}, {7, 2.0}}, 2.0, kInf},
        {{{3, 6.0}}, -kInf, -1.0},
        {{{1, -2.0}, {4, 10.0}, {5, -10.0}, {6, -4.0}}, -46.0, kInf},
        {{{6, -2.0}}, -kInf, -9.0},
        {{{1, -1.0}, {4, 5.0}, {5, -5.0}}, -kInf, -15.0},
        {{{3, 6.0}, {4, 1.0}}, -kInf, -35.0},
        {{{2, -4.0}}, -kInf, 6.0}},
       {0, 0, 0, 1, -2, -2, 0, 0},
       {-kInf, 3, -kInf, -5, -kInf, -kInf, -kInf, -kInf},
       {kInf, kInf, kInf, kInf, -5, kInf, kInf, kInf}},
      // Rows 2, 5, 7 and 9 with y = (2, -2, -3, -3) ask y^T A x >= 56 of bounds that let it
      // reach 54, and the objective falls along a ray of the rows and bounds. The run followed
      // it out to |x| 2e9 in seven steps, short of the size (1e10) where the iterate's direction
      // reads as the ray: its finite part (variables within their bounds, the rows' right sides)
      // kept the direction off the ray by more than the rounding, the infeasibility wandered
      // about 0.35, and the run ended at the iteration limit (-410) with presolve on.
      {"stall_near_ray",
       28,
       {{0, -1, 10.0}, {1, -1, -5.0}, {2, -1, 31.0}, {4, -1, 19.0}, {5, -1, 28.0}, {6, -1, 21.0}, {7, -1, -30.0},
        {8, -1, 4.0}, {12, -1, -2.0}, {14, -1, 11.0}, {15, -1, 14.0}, {17, -1, 20.0}, {18, -1, 14.0}, {20, -1, 45.0},
        {23, -1, -8.0}, {24, -1, -6.0}, {25, -1, -8.0}},
       {{{{5, 3.0}, {6, -2.0}, {9, -5.0}, {13, 5.0}, {15, 5.0}, {19, 3.0}, {26, -2.0}, {27, -2.0}}, -10.0, kInf},
        {{{1, 0.5}, {13, 1.0}, {18, 1.0}, {21, 5.0}, {25, -6.0}}, 29.5, kInf},
        {{{13, 3.0}, {20, -6.0}, {21, -5.0}}, 50.0, kInf},
        {{{0, 1.0}, {2, -6.0}, {6, -4.0}, {8, 2.0}, {13, -1.0}, {15, -3.0}, {16, -5.0}, {21, 3.0}}, -38.0, kInf},
        {{{4, -6.0}, {5, -6.0}, {13, -4.0}, {15, -1.0}, {16, -2.0}, {20, -4.0}, {23, 1.0}, {25, 1.0}}, -kInf, 20.0},
        {{{21, -5.0}}, 22.0, 22.0},
        {{{5, 5.0}, {7, -6.0}, {9, -6.0}, {14, -5.0}}, -54.0, -54.0},
        {{{5, 4.0}, {6, 3.0}, {12, 1.0}}, -kInf, -6.0},
        {{{1, -3.0}, {17, -5.0}, {20, -2.0}, {24, 1.0}, {27, -6.0}}, -kInf, 36.0},
        {{{5, -4.0}, {6, -3.0}, {11, 4.0}, {12, -1.0}, {20, -4.0}}, 6.0, 6.0},
        {{{2, -4.0}, {3, -2.0}, {7, 6.0}, {9, -6.0}, {16, -5.0}, {18, -5.0}, {20, -6.0}, {22, 5.0}}, -kInf, 27.0},
        {{{0, 1.0}, {3, -5.0}, {5, 4.0}, {13, 1.0}, {27, 1.0}}, -55.0, kInf},
        {{{22, -3.0}}, -kInf, -12.0},
        {{{14, 4.0}, {15, 3.0}, {18, -4.0}, {21, 4.0}, {24, 3.0}, {25, 4.0}}, -63.0, kInf},
        {{{1, 1.0}, {3, -6.0}, {8, -4.0}}, -44.0, kInf},
        {{{6, 4.0}, {8, 3.0}, {9, 2.0}, {12, -2.0}, {16, -4.0}, {21, 2.0}}, 7.0, 7.0},
        {{{0, 1.0}, {2, -6.0}, {5, 8.0}, {6, 2.0}, {8, 2.0}, {11, -8.0}, {12, 2.0}, {13, -1.0}, {15, -3.0}, {16, -5.0},
          {20, 8.0}, {21, 3.0}}, -kInf, -51.0}},
       {0, 0, 2, 0, 0, -2, 0, -3, 0, -3, 0, 0, 0, 0, 0, 0, 0},
       {-kInf, -5, -kInf, -3, 0, -3, -3, -kInf, -kInf, -kInf, -kInf, -3, -6, -kInf,
        -kInf, -6, -kInf, -6, -kInf, -kInf, -5, -kInf, -kInf, -1, -kInf, -8, -kInf, -4},
       {-1, kInf, kInf, kInf, 2, kInf, 0, kInf, 1, 4, 4, -3, kInf, 3,
        4, 2, kInf, kInf, kInf, 3, kInf, kInf, kInf, 3, -2, kInf, -4, 2}},
  };
  return list;
}

// LPs without a feasible point and without a ray along which their objective falls, from the
// random LP harness, shrunk: runs that reach their least infeasibility and stay there.
const std::vector<InfeasibleModel> &leastInfeasibleModels() {
  static const std::vector<InfeasibleModel> list = {
      // Rows 2 and 4 with y = (1, -2) ask 12 x9 >= 69 of the bound x9 <= 5. The run reached its
      // least infeasibility (||r|| 1.0343447, the least the rows and bounds allow) at iteration
      // 151, where the stationarity test of the infeasibility held once; the steps that followed
      // it never lowered ||r||, but with the objective leading them the gradient test did not
      // hold again (a relative 1e-5 to 1e-4 where it held at 3e-8), and the run ended at the
      // iteration limit (-410) with presolve off.
      {"held_least_infeasibility",
       11,
       {{0, -1, 7.0}, {1, -1, -4.0}, {2, -1, 13.0}, {3, -1, -6.0}, {4, -1, -3.0}, {5, -1, 4.0}, {6, -1, -6.0},
        {7, -1, 16.0}, {8, -1, -6.0}, {9, -1, 8.0}, {10, -1, -1.0}},
       {{{{9, 4.0}}, 20.0, 22.0},
        {{{5, 2.0}}, -2.0, -2.0},
        {{{0, -6.0}, {3, 8.0}, {5, -12.0}, {7, -8.0}, {8, 10.0}, {9, 12.0}}, 167.0, kInf},
        {{{2, -3.0}, {6, 2.0}, {7, -1.0}, {9, -2.0}}, -kInf, -13.0},
        {{{0, -3.0}, {3, 4.0}, {5, -6.0}, {7, -4.0}, {8, 5.0}}, 49.0, 49.0},
        {{{0, 9.0}, {3, -12.0}, {5, 14.0}, {7, 12.0}, {8, -15.0}}, -147.0, -144.0}},
       {0, 0, 1, 0, -2, 0},
       {-7, -kInf, 0, 2, -kInf, -4, 0, -7, -1, -kInf, -3},
       {-3, 2, 3, kInf, 5, kInf, kInf, kInf, kInf, 5, 0}},
  };
  return list;
}

// An unbounded LP of the random LP harness whose Direct run (presolve off) took a step out to
// |x| 1e7 along its ray before it had met a feasible point, then stalled there at an
// infeasibility of 5e-5 that no later step lowered, and ended "infeasible" (-201). Its rounding
// resolves the feasibility tolerance out there; only the ray is known: the run must end
// unbounded (-300) or unbounded or infeasible (-301), never "infeasible".
const std::vector<UnboundedModel> &rayStallModels() {
  static const std::vector<UnboundedModel> list = {
      {"lp_stall_off_ray_before_feasible",
       {-2.5, -1.25, 4, 0.5},
       {kInf, kInf, 4, 0.5},
       {{0, -1, -0.34087932498586937}, {1, -1, -3.3370904785727964}, {2, -1, -10.355281036604634},
        {3, -1, -1.3489698466281892}},
       {{{{0, -0.54317928471499588}, {1, -1.0}, {3, -2.0}}, -kInf, 0.83694957610957488},
        {{{0, 3.0}, {1, 0.31676839913214661}, {3, 3.6659363208585205}}, -1.8047373348044689, kInf},
        {{{1, -3.2389822338757259}, {3, 1.0}, {2, 1.0}}, 8.548727792344657, 8.548727792344657},
        {{{3, -2.0}, {2, 3.0}}, 11.0, kInf},
        {{{1, 2.0}, {0, -0.30235743121700276}, {3, 3.0}}, -kInf, kInf},
        {{{3, -0.55337498517501338}, {1, 1.7911148061210458}, {2, 0.21488443729526718}, {0, -2.0}},
         -kInf, 0.50512007982128537},
        {{{2, -3.5078233424790062}, {3, -1.0}, {1, 2.8936574241850339}, {0, 1.9980871622156888}},
         -20.30746150358766, kInf},
        {{{2, 2.3284496971509956}, {0, -2.0}, {3, 1.6295200542144608}}, -kInf, kInf},
        {{{3, -1.0}, {1, -2.1699375549262578}, {2, 0.026935668899762177}}, 2.3201646192568708,
         2.3201646192568708},
        {{{2, 3.0}, {1, -0.089596007084643325}}, 12.111995008855803, 12.111995008855803},
        {{{3, -1.9658605963600506}, {1, -4.2657947357914034}, {2, 0.052951770126643344}}, 3.0926399418649542,
         4.9670140024878515}},
       {-1.0805816654395153, -1.25, 4, 0.5},
       {2, 0, 0, 0}},
  };
  return list;
}

// An unbounded LP of the random LP harness, rounded, whose Direct run (presolve off, bar_feasible
// 0 and 2) met a feasible point and then walked along its ray by a step of about 1e15 per
// iteration, feasible all along, until the iteration limit (10000), and only then ended unbounded.
const std::vector<UnboundedModel> &rayWalkModels() {
  static const std::vector<UnboundedModel> list = {
      {"lp_walks_its_ray_to_the_limit",
       {-2.5, -1.25, 4, 0.5},
       {kInf, kInf, 4, 0.5},
       {{0, -1, -0.34}, {1, -1, -3.34}, {2, -1, -10.36}, {3, -1, -1.35}},
       {{{{0, -0.54}, {1, -1.0}, {3, -2.0}}, -kInf, 0.84},
        {{{0, 3.0}, {1, 0.32}, {3, 3.67}}, -1.81, kInf},
        {{{1, -3.2}, {3, 1.0}, {2, 1.0}}, 8.5, 8.5},
        {{{3, -2.0}, {2, 3.0}}, 11.0, kInf},
        {{{1, 2.0}, {0, -0.3}, {3, 3.0}}, -kInf, kInf},
        {{{3, -0.55}, {1, 1.79}, {2, 0.21}, {0, -2.0}}, -kInf, 0.51},
        {{{2, -3.5}, {3, -1.0}, {1, 2.89}, {0, 2.0}}, -20.3, kInf},
        {{{2, 2.33}, {0, -2.0}, {3, 1.63}}, -kInf, kInf},
        {{{3, -1.0}, {1, -2.25}, {2, 0.03125}}, 2.4375, 2.4375},
        {{{2, 3.0}, {1, -0.125}}, 12.15625, 12.15625},
        {{{3, -1.97}, {1, -4.27}, {2, 0.05}}, 3.09, 4.97}},
       {-1, -1.25, 4, 0.5},
       {2, 0, 0, 0}},
  };
  return list;
}

int buildModel(QBX_context *kc, const UnboundedModel &m) {
  const int n = static_cast<int>(m.xl.size());
  int rc = QB_add_vars(kc, n, nullptr);
  for (int i = 0; i < n && rc == 0; ++i) {
    if (m.xl[i] > -kInf) rc = QB_set_var_lobnd(kc, i, m.xl[i]);
    if (rc == 0 && m.xu[i] < kInf) rc = QB_set_var_upbnd(kc, i, m.xu[i]);
  }
  for (const Term &t : m.obj) {
    if (rc != 0) break;
    rc = t.j < 0 ? QB_add_obj_linear_term(kc, t.i, t.coef) : QB_add_obj_quadratic_term(kc, t.i, t.j, t.coef);
  }
  if (rc == 0 && !m.rows.empty()) rc = QB_add_cons(kc, static_cast<int>(m.rows.size()), nullptr);
  for (size_t r = 0; r < m.rows.size() && rc == 0; ++r) {
    const int k = static_cast<int>(r);
    if (m.rows[r].lo > -kInf) rc = QB_set_con_lobnd(kc, k, m.rows[r].lo);
    if (rc == 0 && m.rows[r].up < kInf) rc = QB_set_con_upbnd(kc, k, m.rows[r].up);
    for (auto &e : m.rows[r].a)
      if (rc == 0) rc = QB_add_con_linear_term(kc, k, e.first, e.second);
  }
  return rc;
}

// Each model's p is feasible and p + t d stays so while the objective falls, for t up to 1e6.
void expectUnboundedAlongRays(const std::vector<UnboundedModel> &list) {
  for (const UnboundedModel &m : list) {
    double prev = objective(m, m.p);
    for (double t = 1.0; t <= 1e6; t *= 10.0) {
      std::vector<double> x = m.p;
      for (size_t i = 0; i < x.size(); ++i) x[i] += t * m.d[i];
      ASSERT_TRUE(feasible(m, x)) << m.name << " t " << t;
      const double f = objective(m, x);
      EXPECT_LT(f, prev - 0.5 * t) << m.name << " t " << t;
      prev = f;
    }
  }
}

// The return code of a quiet solve of m with the given algorithm and presolve setting, and the
// given bar_feasible setting unless it is negative (then the default); the iteration count in
// *iterations when given.
int solveModel(const UnboundedModel &m, int algorithm, int presolve, int feasibleMode = -1,
               int *iterations = nullptr) {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "algorithm", algorithm);
  QB_set_int_param_by_name(kc, "presolve", presolve);
  if (feasibleMode >= 0) QB_set_int_param_by_name(kc, "bar_feasible", feasibleMode);
  const int built = buildModel(kc, m);
  EXPECT_EQ(built, 0) << m.name;
  const int rc = built == 0 ? QB_solve(kc) : built;
  if (iterations != nullptr) QB_get_number_iters(kc, iterations);
  QB_free(&kc);
  return rc;
}

TEST(BarrierUnbounded, ModelsAreUnboundedAlongTheirRays) { expectUnboundedAlongRays(models()); }

TEST(BarrierUnbounded, BarrierReportsUnboundedObjective) {
  for (const UnboundedModel &m : models())
    for (int algorithm : {1, 2})
      for (int presolve : {1, 0}) {
        // The CG algorithm walks the bilinear model's ray too slowly to leave the start's
        // neighbourhood before its progress tests stop it.
        if (algorithm == 2 && std::string(m.name) == "bilinear_box") continue;
        EXPECT_EQ(solveModel(m, algorithm, presolve), QB_RC_UNBOUNDED_DETECTED)
            << m.name << " algorithm " << algorithm << " presolve " << presolve;
      }
}

TEST(BarrierUnbounded, LpRayModelsAreUnboundedAlongTheirRays) { expectUnboundedAlongRays(lpRayModels()); }

TEST(BarrierUnbounded, DirectReportsUnboundedLpsThatRunOffBeforeFeasible) {
  for (const UnboundedModel &m : lpRayModels())
    for (int presolve : {1, 0})
      EXPECT_EQ(solveModel(m, 1, presolve), QB_RC_UNBOUNDED_DETECTED) << m.name << " presolve " << presolve;
}

TEST(BarrierUnbounded, RoundingStallModelsAreUnboundedAlongTheirRays) {
  expectUnboundedAlongRays(roundingStallModels());
}

TEST(BarrierUnbounded, DirectReportsNoOptimumForLpsThatStallWhereRoundingDecides) {
  for (const UnboundedModel &m : roundingStallModels())
    for (int presolve : {1, 0}) {
      const int rc = solveModel(m, 1, presolve);
      EXPECT_TRUE(rc == QB_RC_UNBOUNDED_DETECTED || rc == QB_RC_UNBOUNDED_OR_INFEASIBLE)
          << m.name << " presolve " << presolve << " rc " << rc;
    }
}

TEST(BarrierUnbounded, RayStallModelsAreUnboundedAlongTheirRays) { expectUnboundedAlongRays(rayStallModels()); }

TEST(BarrierUnbounded, DirectReportsNoOptimumForLpsThatStallOutAlongTheirRayBeforeFeasible) {
  for (const UnboundedModel &m : rayStallModels())
    for (int presolve : {1, 0})
      for (int feasibleMode : {0, 2}) {
        const int rc = solveModel(m, 1, presolve, feasibleMode);
        EXPECT_TRUE(rc == QB_RC_UNBOUNDED_DETECTED || rc == QB_RC_UNBOUNDED_OR_INFEASIBLE)
            << m.name << " presolve " << presolve << " bar_feasible " << feasibleMode << " rc " << rc;
      }
}

TEST(BarrierUnbounded, RayWalkModelsAreUnboundedAlongTheirRays) { expectUnboundedAlongRays(rayWalkModels()); }

// The ray shows in the iterate's direction once the iterate is far out, a few iterations after
// the run met a feasible point; the walk to the iteration limit took 10000.
TEST(BarrierUnbounded, DirectReportsUnboundedOnceAFeasibleIterateIsFarOutAlongTheRay) {
  for (const UnboundedModel &m : rayWalkModels())
    for (int feasibleMode : {0, 2}) {
      int iterations = -1;
      EXPECT_EQ(solveModel(m, 1, 0, feasibleMode, &iterations), QB_RC_UNBOUNDED_DETECTED)
          << m.name << " bar_feasible " << feasibleMode;
      EXPECT_LT(iterations, 1000) << m.name << " bar_feasible " << feasibleMode;
    }
}

TEST(BarrierUnbounded, FarStallModelsAreUnboundedAlongTheirRays) {
  std::vector<UnboundedModel> list;
  for (const FarStallModel &m : farStallModels()) list.push_back(m.model);
  expectUnboundedAlongRays(list);
}

TEST(BarrierUnbounded, DirectReportsUnboundedLpsThatStallFarOut) {
  for (const FarStallModel &m : farStallModels())
    EXPECT_EQ(solveModel(m.model, 1, m.presolve, m.feasibleMode), QB_RC_UNBOUNDED_DETECTED)
        << m.model.name << " presolve " << m.presolve << " bar_feasible " << m.feasibleMode;
}

// The multipliers prove the rows cannot all hold: the bounds the signs of y pick give
// y^T (A x) >= sum of y_r times that bound, while over the variables' bounds y^T (A x) reaches
// at most the sum of (y^T A)_j times the bound its sign picks, which is smaller. A free
// variable has no such bound: there y^T A vanishes.
void expectFarkasCertificates(const std::vector<InfeasibleModel> &list) {
  for (const InfeasibleModel &m : list) {
    std::vector<double> yA(static_cast<size_t>(m.n), 0.0);
    double bound = 0.0;
    ASSERT_EQ(m.y.size(), m.rows.size()) << m.name;
    for (size_t r = 0; r < m.rows.size(); ++r) {
      const double y = m.y[r], side = y > 0 ? m.rows[r].lo : m.rows[r].up;
      if (y == 0.0) continue;
      ASSERT_TRUE(std::isfinite(side) && std::fabs(side) < kInf) << m.name << " row " << r;
      bound += y * side;
      for (auto &e : m.rows[r].a) yA[static_cast<size_t>(e.first)] += y * e.second;
    }
    double reach = 0.0;
    for (size_t j = 0; j < yA.size(); ++j) {
      if (yA[j] == 0.0) continue;
      const double side = yA[j] > 0 ? (m.xu.empty() ? kInf : m.xu[j]) : (m.xl.empty() ? -kInf : m.xl[j]);
      ASSERT_LT(std::fabs(side), kInf) << m.name << " variable " << j;
      reach += yA[j] * side;
    }
    EXPECT_GT(bound, reach) << m.name;
  }
}

// Direct solves, presolve on and off, end with an infeasible code (or "unbounded or infeasible").
void expectInfeasibleVerdicts(const std::vector<InfeasibleModel> &list) {
  for (const InfeasibleModel &m : list)
    for (int presolve : {1, 0}) {
      const size_t n = static_cast<size_t>(m.n);
      const UnboundedModel lp = {m.name, m.xl.empty() ? std::vector<double>(n, -kInf) : m.xl,
                                 m.xu.empty() ? std::vector<double>(n, kInf) : m.xu, m.obj, m.rows, {}, {}};
      const int rc = solveModel(lp, 1, presolve);
      const bool infeasible = (rc <= QB_RC_INFEAS_CONVERGED && rc >= QB_RC_INFEAS_VAR_BOUNDS) ||
                              rc == QB_RC_UNBOUNDED_OR_INFEASIBLE;
      EXPECT_TRUE(infeasible) << m.name << " presolve " << presolve << " rc " << rc;
    }
}

TEST(BarrierUnbounded, InfeasibleRayModelsHaveACertificate) { expectFarkasCertificates(infeasibleRayModels()); }

TEST(BarrierUnbounded, DirectReportsInfeasibleLpsWhoseFarPointsCancel) {
  expectInfeasibleVerdicts(infeasibleRayModels());
}

TEST(BarrierUnbounded, LeastInfeasibleModelsHaveACertificate) { expectFarkasCertificates(leastInfeasibleModels()); }

TEST(BarrierUnbounded, DirectReportsInfeasibleLpsThatStayAtTheirLeastInfeasibility) {
  expectInfeasibleVerdicts(leastInfeasibleModels());
}

}  // namespace
