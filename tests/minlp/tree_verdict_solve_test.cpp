// Branch and bound and the hybrid method end to end through QB_solve on small mixed-integer
// quadratic models whose tree once ended wrongly, against the optimum of an enumeration of the
// integer points (each point's continuous part solved as a continuous model of its own).
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "minlp/bb_table_run.h"
#include "xquembra.h"

namespace {

struct Term {
  int i;
  double c;
};
struct QTerm {
  int i, j;
  double c;
};
struct Row {
  double lo, up;
  std::vector<Term> lin;
  std::vector<QTerm> quad;
};
struct Model {
  const char *name;
  std::vector<int> types;  // 0 continuous, 1 integer, 2 binary
  std::vector<double> lo, up;
  std::vector<Term> lin;
  std::vector<QTerm> quad;
  double constant;
  std::vector<Row> rows;
  // The box the enumeration walks for each integer variable (the model's bounds where finite;
  // the objective is strongly convex, so a wide box holds every candidate for the optimum).
  std::vector<double> enumLo, enumUp;
  std::vector<int> methods;  // the values of mip_method that must prove the optimum
  std::vector<std::pair<const char *, int>> options;  // integer options of the failing runs
};

double bound(double v) { return isinf(v) ? (v > 0 ? QB_INFINITY : -QB_INFINITY) : v; }

// The model with the variables of fixed[j] >= 0 fixed there and every variable continuous (fixed
// null: the model itself).
QBX_context *build(const Model &m, const std::vector<double> *fixed) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QB_set_int_param_by_name(kc, "outlev", 0);
  const int n = static_cast<int>(m.types.size());
  QB_add_vars(kc, n, nullptr);
  for (int j = 0; j < n; ++j) {
    if (fixed == nullptr && m.types[j] != 0)
      QB_set_var_type(kc, j, m.types[j] == 1 ? QB_VARTYPE_INTEGER : QB_VARTYPE_BINARY);
    const bool fix = fixed != nullptr && m.types[j] != 0;
    QB_set_var_lobnd(kc, j, fix ? (*fixed)[j] : bound(m.lo[j]));
    QB_set_var_upbnd(kc, j, fix ? (*fixed)[j] : bound(m.up[j]));
  }
  for (const Term &t : m.lin) QB_add_obj_linear_term(kc, t.i, t.c);
  for (const QTerm &q : m.quad) QB_add_obj_quadratic_term(kc, q.i, q.j, q.c);
  if (m.constant != 0.0) QB_add_obj_constant(kc, m.constant);
  const int rows = static_cast<int>(m.rows.size());
  if (rows > 0) QB_add_cons(kc, rows, nullptr);
  for (int r = 0; r < rows; ++r) {
    for (const Term &t : m.rows[r].lin) QB_add_con_linear_term(kc, r, t.i, t.c);
    for (const QTerm &q : m.rows[r].quad) QB_add_con_quadratic_term(kc, r, q.i, q.j, q.c);
    QB_set_con_lobnd(kc, r, bound(m.rows[r].lo));
    QB_set_con_upbnd(kc, r, bound(m.rows[r].up));
  }
  return kc;
}

// The least objective over the integer points of the enumeration box (false: none feasible).
bool enumerate(const Model &m, double *best) {
  const int n = static_cast<int>(m.types.size());
  std::vector<int> ints;
  for (int j = 0; j < n; ++j)
    if (m.types[j] != 0) ints.push_back(j);
  std::vector<double> point(n, 0.0);
  bool found = false;
  // Odometer over the integer variables' boxes.
  std::vector<double> at(ints.size());
  for (size_t k = 0; k < ints.size(); ++k) at[k] = m.enumLo[k];
  for (;;) {
    for (size_t k = 0; k < ints.size(); ++k) point[ints[k]] = at[k];
    QBX_context *kc = build(m, &point);
    if (kc == nullptr) return false;
    int status = 0;
    double obj = 0.0;
    if (QB_solve(kc) == 0 && QB_get_solution(kc, &status, &obj, nullptr, nullptr) == 0 && (!found || obj < *best)) {
      *best = obj;
      found = true;
    }
    QB_free(&kc);
    size_t k = 0;
    while (k < ints.size() && ++at[k] > m.enumUp[k]) {
      at[k] = m.enumLo[k];
      ++k;
    }
    if (k == ints.size()) break;
  }
  return found;
}

const Model kModels[] = {
    // min 3.5 x0^2 + 4 x0 x1 + 3 x1^2 + 5.5 x0 + 6.1 x1 + 1.5, x0 in [-1, 4], x1 <= 2 (3 x1 <= 6),
    // both integer. A node's relaxation bound lies 8.3e-4 below the optimum -1.6: it was pruned
    // within opttolabs (1e-3) while the gap test asks for 1e-4, and the search ended -403.
    {"node bound within the pruning margin",
     {1, 1},
     {-1.0, -INFINITY},
     {4.0, INFINITY},
     {{0, 5.5}, {1, 6.1}},
     {{0, 1, 2.0}, {0, 0, 3.5}, {1, 0, 2.0}, {1, 1, 3.0}},
     1.5,
     {{-INFINITY, 6.0, {{1, 3.0}}, {}}},
     {-1.0, -20.0},
     {4.0, 2.0},
     {1},
     {}},
    // min 1.75 x0^2 + 3 x1^2 + 7.5 x2^2 + 0.5 x2, three free integers. The root relaxation's point
    // is stationary: the gradient entries of its linearization are 0 up to rounding, and presolve
    // took their signs for a ray and called every master LP of the hybrid method unbounded or
    // infeasible (-301); the method branched on until its solve limit (-405).
    {"master linearized at a stationary point",
     {1, 1, 1},
     {-INFINITY, -INFINITY, -INFINITY},
     {INFINITY, INFINITY, INFINITY},
     {{2, 0.5}},
     {{1, 1, 3.0}, {2, 2, 7.5}, {0, 0, 1.75}},
     0.0,
     {},
     {-2.0, -2.0, -2.0},
     {2.0, 2.0, 2.0},
     {1, 2},
     {}},
    // Five continuous variables (two free) and one integer in [0, 1]. The derivatives in the free
    // columns are 0 at the root's point up to 5e-12: the master LP had a ray along them, the
    // active-set method answered 84.5 for a node whose bound is 87.3, and that bound held the gap
    // open after the node was fathomed (-403 at the optimum).
    {"linearization noise on free columns",
     {0, 0, 1, 0, 0, 0},
     {-3.0, 4.0, 0.0, 0.5, -INFINITY, -INFINITY},
     {INFINITY, INFINITY, 1.0, INFINITY, INFINITY, INFINITY},
     {{2, 3.0}, {4, -5.9}},
     {{2, 1, -3.0}, {4, 4, 8.5}, {2, 4, 1.0}, {1, 1, 8.0}, {1, 4, 5.0}, {0, 1, 4.0}, {3, 0, -7.0},
      {3, 3, 7.0}, {0, 0, 7.0}, {0, 2, 6.0}, {5, 5, 9.5}, {2, 2, 10.5}, {3, 2, -4.0}},
     0.0,
     {},
     {0.0},
     {1.0},
     {1, 2},
     {}},
    // min 3 x^2 - 4.4 x, x binary and 2 x >= 1. Strong branching finds x = 0 infeasible, fixes x at
    // 1 and queues the root again; its relaxation then equals the incumbent of the root heuristic.
    // The fathomed root took the tree's bound with it: -403 and a bound of -DBL_MAX at the optimum.
    {"root fathomed after strong branching fixed its bounds",
     {2},
     {0.0},
     {1.0},
     {{0, -4.4}},
     {{0, 0, 3.0}},
     0.0,
     {{-INFINITY, -1.0, {{0, -2.0}}, {}}},
     {0.0},
     {1.0},
     {1},
     {{"mip_branchrule", 3}}},
    // min 0.5 x1^2 - x1 + 6 x2^2 - 2 x2, x0 integer fixed at 0 by its bounds, x1 integer >= -7,
    // x2 binary. The dive's nested search skips the solve of every node with an integer not fixed
    // by branching; x0 never is (value branching has nothing to split), so no node was solved and
    // the search walked x1 >= k up to the time limit (-411 with no incumbent).
    {"dive with an integer fixed by its bounds",
     {1, 1, 2},
     {0.0, -7.0, 0.0},
     {0.0, INFINITY, 1.0},
     {{1, -1.0}, {2, -2.0}},
     {{1, 1, 0.5}, {2, 2, 6.0}},
     0.0,
     {},
     {0.0, -7.0, 0.0},
     {0.0, 5.0, 1.0},
     {1},
     {{"mip_heuristic_diving", 1}}},
    // min 0.7 x - 3, x binary and 3 x >= 1: an MILP, so every node reuses the tree's simplex
    // solver. Strong branching left its 10-iteration limit there; the node x = 0 then stopped at
    // it (-410) instead of being found infeasible, kept its parent's bound and the search ended
    // -403 at the optimum.
    {"node after strong branching in the kept simplex solver",
     {2},
     {0.0},
     {1.0},
     {{0, 0.7}},
     {},
     -3.0,
     {{-INFINITY, -1.0, {{0, -3.0}}, {}}},
     {0.0},
     {1.0},
     {1},
     {{"mip_branchrule", 3}}},
    // min 0.4 (x0 - x3)^2 + 0.94 x1^2 + 0.09 x2, x2 integer in [1, 6] with 4 x2 >= 7.51, x3
    // binary, one linear row over the others. Without presolve the active-set method ends the
    // node x3 = 0, x2 = 1 infeasible with a feasibility error of 0, which passes for doubtful:
    // the node was branched on, but with every integer fixed there it got no child, kept its
    // parent's bound open and the search ended -403 at the optimum.
    {"doubtful infeasible node with every integer fixed",
     {0, 0, 1, 2},
     {-1.42, -4.74, 1.0, 0.0},
     {4.92, -1.23, 6.0, 1.0},
     {{2, 0.09}},
     {{0, 0, 0.4}, {3, 3, 0.4}, {0, 3, -0.8}, {1, 1, 0.94}},
     0.0,
     {{7.51, INFINITY, {{2, 4.0}}, {}}, {-INFINITY, -23.51, {{3, 2.27}, {0, -2.28}, {1, 4.0}}, {}}},
     {1.0, 0.0},
     {6.0, 1.0},
     {1},
     {{"presolve", 0}, {"mip_nodealg", 3}}},
    // The model above behind an integer x0 fixed at 1 by its bounds (first in the index order),
    // its integer (now x3) in [0, 6] with the row 4 x3 >= 11.51. The doubtful node x3 <= 2 is
    // branched on its midpoints, where x0 and x3 tie with fraction 0: x0 was taken, its range is
    // a point, no child was made, and the node held the gap open (-403 at the optimum).
    {"integer fixed by its bounds taken for a branch",
     {1, 0, 0, 1, 2},
     {1.0, -1.42, -4.74, 0.0, 0.0},
     {1.0, 4.92, -1.23, 6.0, 1.0},
     {{3, 0.09}},
     {{1, 1, 0.4}, {4, 4, 0.4}, {1, 4, -0.8}, {2, 2, 0.94}},
     0.0,
     {{11.51, INFINITY, {{3, 4.0}}, {}}, {-INFINITY, -23.51, {{4, 2.27}, {1, -2.28}, {2, 4.0}}, {}}},
     {1.0, 0.0, 0.0},
     {1.0, 6.0, 1.0},
     {1},
     {{"presolve", 0}, {"mip_nodealg", 3}}},
    // min 0.87 x0 + 2.41 x2, x0 integer in [-2, 1], x2 binary, with 0.78 x0 in [-0.79, 1.17] and
    // x0 + x1 >= -1.15 (x1 in [-1.28, 0.49]). Presolve of the root's continuous child tightened
    // x0 >= ceil(-1.0128) = -1 and then dropped the presolved bound -1.0128 as implied by the
    // rounded value, which the continuous child does not enforce: its LP went to x0 = -1.64 and
    // the search ended -202 (infeasible) on a model whose optimum is -0.87.
    {"an integer's rounded implied bound dropped in the continuous child",
     {1, 0, 2},
     {-2.0, -1.28, 0.0},
     {1.0, 0.49, 1.0},
     {{0, 0.87}, {2, 2.41}},
     {},
     0.0,
     {{-0.79, 1.17, {{0, 0.78}}, {}}, {-INFINITY, 5.75, {{0, -5.0}, {1, -5.0}}, {}}},
     {-2.0, 0.0},
     {1.0, 1.0},
     {1, 2},
     {}},
    // min 2.14 x0 + 3.47 x1 - 2.13 x2, x1 integer in [-3, 2], with the multi-algorithm run at the
    // nodes. At the infeasible nodes three algorithms end at an infeasible point (-200) and the CG
    // barrier at its iteration limit (-410) with a feasibility error smaller by 1e-4, which the
    // run takes for its best. Given the limit the nodes were branched instead of pruned, without
    // a bound, and the search ended -403 with a gap of 0.58 at the optimum.
    {"multi-algorithm node ended infeasible by one algorithm and at a limit by another",
     {0, 1, 0},
     {-3.03, -3.0, -0.37},
     {0.78, 2.0, 6.36},
     {{0, 2.14}, {1, 3.47}, {2, -2.13}},
     {},
     0.0,
     {{-INFINITY, 4.55, {{2, 1.0}}, {}},
      {-INFINITY, 9.57, {{2, 3.69}, {1, -1.0}}, {}},
      {-0.01, 1.6, {{1, 0.05}}, {}},
      {-INFINITY, -14.89, {{0, 4.98}, {1, -0.25}}, {}},
      {-INFINITY, -23.32, {{1, -4.0}, {0, 4.24}, {0, 4.0}}, {}}},
     {-3.0},
     {2.0},
     {1},
     {{"mip_nodealg", 5}}},
    // min -0.38 x0 + 1.07 x2 - 2.49 x4 + 0.44 x5 + 3.69 x6, an MILP with strong branching and the
    // CG barrier at the nodes. The first solve of a strong-branching child ended in presolve with
    // infeasible bounds (-205) after the presolve had set up its eliminations but not its rows;
    // the next solve of that child took the incremental path on those rows and crashed.
    // Optimum -2.33817: 3 x0 <= -3.49 gives x0 = -2, the row of x3 gives x3 = 0 and x1 = -1, the
    // ranged row gives x5 = -3, x6 = 1, and x4 = 1 with x2 = -2.7833 on the first row.
    {"strong-branching child re-solved after its presolve found it infeasible",
     {1, 1, 0, 2, 2, 1, 1},
     {-2.0, -1.0, -2.83, 0.0, 0.0, -3.0, 1.0},
     {0.0, 0.0, 3.56, 1.0, 1.0, -1.0, 2.0},
     {{0, -0.38}, {2, 1.07}, {4, -2.49}, {5, 0.44}, {6, 3.69}},
     {},
     0.0,
     {{-INFINITY, 16.35, {{4, 5.0}, {2, -3.0}, {3, -4.0}, {1, -3.0}}, {}},
      {-INFINITY, -0.1, {{3, 2.96}, {1, 0.11}}, {}},
      {-11.65, -6.56, {{0, -1.22}, {5, 4.0}}, {}},
      {-INFINITY, -3.49, {{0, 3.0}}, {}}},
     {-2.0, -1.0, 0.0, 0.0, -3.0, 1.0},
     {0.0, 0.0, 1.0, 1.0, -1.0, 2.0},
     {1},
     {{"mip_nodealg", 2}, {"mip_branchrule", 3}}},
};

TEST(TreeVerdictSolve, TheSearchProvesTheOptimumOfTheEnumeration) {
  for (const Model &m : kModels) {
    double best = 0.0;
    ASSERT_TRUE(enumerate(m, &best)) << m.name;
    for (int method : m.methods) {
      SCOPED_TRACE(std::string(m.name) + (method == 1 ? " / branch and bound" : " / hybrid"));
      QBX_context *kc = build(m, nullptr);
      ASSERT_NE(kc, nullptr);
      QB_set_int_param_by_name(kc, "mip_method", method);
      QB_set_double_param_by_name(kc, "mip_maxtime_real", 30.0);
      for (const auto &o : m.options) EXPECT_EQ(QB_set_int_param_by_name(kc, o.first, o.second), 0);
      const int rc = QB_solve(kc);
      int status = 0;
      double obj = 0.0;
      QB_get_solution(kc, &status, &obj, nullptr, nullptr);
      QB_free(&kc);
      EXPECT_EQ(rc, 0);
      EXPECT_NEAR(obj, best, 1e-6 * fmax(1.0, fabs(best)));
    }
  }
}

// Searches whose node solves are inexact in a way the tree must not take for a verdict, each with
// the options of its failing run and the gaps the search is asked for.
struct GapCase {
  Model model;
  double gapAbs, gapRel;
};

const GapCase kGapCases[] = {
    // A convex MIQP searched with the CG barrier at the nodes for a gap of 1e-6 (relative and
    // absolute), finer than what a node solve to opttol (1e-6 of its scale) gives: the node
    // x3 = -2 ended 1e-5 above its true objective, above the optimal incumbent of the root
    // heuristic, was pruned with that bound, and the search ended -403 with the gap open.
    {{"node objective less exact than the gap",
      {2, 0, 2, 1, 0, 0},
      {0.0, -3.04, 0.0, -2.0, -0.96, -3.21},
      {1.0, 1.9, 1.0, 2.0, 5.95, -1.93},
      {{0, 3.64}, {1, 4.37}, {2, -4.5}, {3, -3.55}, {4, -2.72}, {5, -0.97}},
      {{0, 0, 1.47}, {3, 3, 0.35}, {2, 2, 1.92}, {1, 1, 1.14}, {4, 4, 1.14}, {1, 4, -2.28}, {4, 4, 0.16},
       {2, 2, 0.16}, {4, 2, -0.32}},
      0.0,
      {{17.64, 18.79, {{2, -2.0}, {1, -5.0}, {3, -4.0}}, {}},
       {-INFINITY, -15.26, {{4, -2.17}, {3, 4.0}, {2, -2.0}, {5, 3.0}}, {}},
       {6.8, INFINITY, {{3, -4.59}}, {}}},
      {0.0, 0.0, -2.0},
      {1.0, 1.0, 2.0},
      {1},
      {{"mip_nodealg", 2}}},
     1e-6,
     1e-6},
    // A convex MIQP searched with the CG barrier at the nodes for a gap of 1e-6. The root
    // heuristic finds the optimum; the relaxation of the node that holds it ends above it by more
    // than the gap (the node's tolerance is relative to the gradients' scale, not to the
    // objective), the node is pruned with that bound, the root's bound ends above the incumbent
    // and the search ended -403 with the gap open.
    {{"node holding the incumbent solved to a bound above it",
      {1, 2, 2, 1, 1, 0, 1, 0, 1},
      {1.0, 0.0, 0.0, 1.0, -1.0, -2.79, -1.0, -2.8, 0.0},
      {3.0, 1.0, 1.0, 6.0, 2.0, 1.33, 1.0, 0.42, 3.0},
      {{0, -4.01}, {1, -0.22}, {4, 4.3}, {8, -4.23}},
      {{3, 3, 1.11}, {0, 0, 0.65}, {8, 8, 0.71}, {7, 7, 0.69}, {8, 8, 0.69}, {7, 8, -1.38}, {6, 6, 1.78},
       {6, 6, 0.44}, {5, 5, 0.44}, {6, 5, -0.88}, {0, 0, 1.82}, {8, 8, 0.35}, {2, 2, 0.35}, {8, 2, -0.7},
       {7, 7, 1.05}, {5, 5, 1.05}, {7, 5, -2.1}},
      0.0,
      {{2.2051894779784034, 2.2051894779784034, {{7, -1.0}, {7, -1.0}}, {}},
       {-INFINITY, -2.69, {{0, -4.0}, {7, -3.0}}, {}},
       {-INFINITY, 5.01, {{1, 3.0}, {0, 1.0}}, {}}},
      {1.0, 0.0, 0.0, 1.0, -1.0, -1.0, 0.0},
      {3.0, 1.0, 1.0, 6.0, 2.0, 1.0, 3.0},
      {1},
      {{"mip_nodealg", 2}}},
     1e-6,
     1e-6},
};

// Solves kc (and frees it) for the given gaps: the search must end by the gap test (0) at the
// optimum best with its gap within them.
void expectGapClosedAtOptimum(QBX_context *kc, double best, double gapAbs, double gapRel) {
  QB_set_double_param_by_name(kc, "mip_maxtime_real", 30.0);
  QB_set_double_param_by_name(kc, "mip_integral_gap_abs", gapAbs);
  QB_set_double_param_by_name(kc, "mip_integral_gap_rel", gapRel);
  const int rc = QB_solve(kc);
  int status = 0;
  double obj = 0.0, gap = 0.0;
  QB_get_solution(kc, &status, &obj, nullptr, nullptr);
  QB_get_mip_abs_gap(kc, &gap);
  QB_free(&kc);
  EXPECT_EQ(rc, 0);
  EXPECT_NEAR(obj, best, 1e-6 * fmax(1.0, fabs(best)));
  EXPECT_LE(fabs(gap), fmax(gapAbs, gapRel * fmax(1.0, fabs(obj))));
}

TEST(TreeVerdictSolve, TheSearchClosesAGapFinerThanTheNodeTolerance) {
  for (const GapCase &g : kGapCases) {
    const Model &m = g.model;
    SCOPED_TRACE(m.name);
    double best = 0.0;
    ASSERT_TRUE(enumerate(m, &best));
    QBX_context *kc = build(m, nullptr);
    ASSERT_NE(kc, nullptr);
    for (const auto &o : m.options) EXPECT_EQ(QB_set_int_param_by_name(kc, o.first, o.second), 0);
    expectGapClosedAtOptimum(kc, best, g.gapAbs, g.gapRel);
  }
}

// A convex MIQP given by callbacks (one square term, of the binary x2) searched with the CG
// barrier at the nodes for a gap of 1e-6. The relaxation of the third node ended a little above
// its optimum; the rounding heuristic then found the optimum inside that node, below the node's
// bound, which stayed above the incumbent: the gap stayed open (negative) and the search ended
// -403 at the optimum.
TEST(TreeVerdictSolve, AnIncumbentFoundInsideANodeBoundsIt) {
  using qbtest::MinlpTerm;
  using qbtest::MinlpTermKind;
  qbtest::MinlpTableProblem e;
  e.name = "incumbent found below the bound of its own node";
  e.types = {1, 0, 2, 1, 2, 2, 2, 1, 2, 0};
  e.xl = {-2.0, -2.02, 0.0, 0.0, 0.0, 0.0, 0.0, -2.0, 0.0, -2.84};
  e.xu = {3.0, 2.11, 1.0, 4.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.81};
  e.cl = {11.38, -1e20, -1e20, -3.67, -1e20, 5.09};
  e.cu = {1e20, -1.82, 4.58, 1e20, -3.34, 5.17};
  const MinlpTermKind L = MinlpTermKind::Linear;
  e.terms = {{-1, L, 2.26, 0, -1, 0, 0, 0},  {-1, L, -2.56, 1, -1, 0, 0, 0}, {-1, L, 3.38, 4, -1, 0, 0, 0},
             {-1, L, 1.06, 5, -1, 0, 0, 0},  {-1, L, 2.39, 7, -1, 0, 0, 0},  {-1, L, -4.96, 8, -1, 0, 0, 0},
             {-1, L, -4.28, 9, -1, 0, 0, 0}, {-1, MinlpTermKind::Product, 1.97, 2, 2, 0, 0, 0},
             {0, L, -4.0, 9, -1, 0, 0, 0},   {0, L, -3.0, 1, -1, 0, 0, 0},   {0, L, -2.0, 5, -1, 0, 0, 0},
             {1, L, -4.44, 6, -1, 0, 0, 0},  {2, L, 3.47, 6, -1, 0, 0, 0},   {2, L, 1.0, 9, -1, 0, 0, 0},
             {2, L, 1.0, 6, -1, 0, 0, 0},    {2, L, 1.0, 3, -1, 0, 0, 0},    {3, L, 2.16, 1, -1, 0, 0, 0},
             {4, L, -3.0, 3, -1, 0, 0, 0},   {5, L, 4.0, 2, -1, 0, 0, 0},    {5, L, -3.0, 1, -1, 0, 0, 0},
             {5, L, -1.0, 4, -1, 0, 0, 0},   {5, L, 1.0, 5, -1, 0, 0, 0}};
  double best = 0.0;
  std::vector<double> bestX;
  ASSERT_TRUE(qbtest::bbTableEnumerate(e, &best, &bestX));
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(qbtest::buildMinlpTableModel(kc, e), 0);
  ASSERT_EQ(QB_set_var_types_all(kc, e.types.data()), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "par_numthreads", 1);
  QB_set_int_param_by_name(kc, "mip_nodealg", 2);
  expectGapClosedAtOptimum(kc, best, 1e-6, 1e-6);
}

}  // namespace
