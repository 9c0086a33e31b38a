// Small MINLPs with known relaxations and a parent of the current interface whose nodes (root,
// one branching, two branchings) get hand-made node models: the parent's problem copied into the
// child, the node's bounds along its path and, when asked, an extra linear row appended as cut
// rows are. Shared by the node solve and node routine tests.
#pragma once

#include <float.h>
#include <math.h>

#include <string>
#include <vector>

#include "context/memory.h"
#include "context/options.h"
#include "context/timers.h"
#include "minlp/minlp_fixture.h"
#include "minlp/node_branching.h"
#include "minlp/node_solve.h"

namespace qbtest {

// The child ops of the solve entry, with the solves of the children.
inline const MINLP_childOps *nodeSolveOps() {
  static const MINLP_childOps ops = [] {
    MINLP_childOps o = *testChildOps();
    o.solveModelChild = QB_solve;
    o.solveOlderChild = QBX_solve;
    return o;
  }();
  return &ops;
}

struct Term {
  int con;  // -1: objective
  int v1, v2;  // v2 < 0: linear term
  double coef;
};

struct Branch {
  int var;
  double lo, up;
};

struct MinlpCase {
  const char *name;
  int goal;  // 0 minimise, 1 maximise
  std::vector<int> types;
  std::vector<double> xLo, xUp, cLo, cUp;
  std::vector<Term> terms;
  Branch first, second;
  // Analytic optimum of the relaxation at the root and after both branchings (empty: none).
  std::vector<double> rootX, deepX;
  // An extra linear row appended to the child problem (all coefficients 1 over these variables,
  // upper bound extraUp), as cut rows are: the multipliers must still come back in the parent's
  // layout.
  std::vector<int> extraVars;
  double extraUp;
};

inline const std::vector<MinlpCase> &cases() {
  static const std::vector<MinlpCase> table = {
      // min (x0 - 1.3)^2 + (x1 - 2.6)^2 + x2, x0 + x1 + x2 >= 1, plus the row x0 + x1 <= 4.5.
      {"separable",
       0,
       {1, 1, 0},
       {0, 0, 0},
       {5, 5, 10},
       {1},
       {1e20},
       {{-1, 0, 0, 1.0}, {-1, 0, -1, -2.6}, {-1, 1, 1, 1.0}, {-1, 1, -1, -5.2}, {-1, 2, -1, 1.0},
        {0, 0, -1, 1.0}, {0, 1, -1, 1.0}, {0, 2, -1, 1.0}},
       {0, 0.0, 1.0},
       {1, 3.0, 5.0},
       {1.3, 2.6, 0.0},
       {1.0, 3.0, 0.0},
       {0, 1},
       4.5},
      // max -x0^2 - x1^2 + 4 x0 + 6 x1, x0 + x1 <= 3.5, 2 x0 - x1 >= -1, x1 binary.
      {"maximise",
       1,
       {1, 2},
       {0, 0},
       {4, 1},
       {-1e20, -1},
       {3.5, 1e20},
       {{-1, 0, 0, -1.0}, {-1, 1, 1, -1.0}, {-1, 0, -1, 4.0}, {-1, 1, -1, 6.0},
        {0, 0, -1, 1.0}, {0, 1, -1, 1.0}, {1, 0, -1, 2.0}, {1, 1, -1, -1.0}},
       {0, 2.0, 4.0},
       {0, 2.0, 2.0},
       {2.0, 1.0},
       {2.0, 1.0},
       {},
       0.0},
      // min -x0 - x1, x0^2 + x1^2 <= 4.5.
      {"quadratic row",
       0,
       {1, 1},
       {0, 0},
       {3, 3},
       {-1e20},
       {4.5},
       {{-1, 0, -1, -1.0}, {-1, 1, -1, -1.0}, {0, 0, 0, 1.0}, {0, 1, 1, 1.0}},
       {0, 0.0, 1.0},
       {1, 0.0, 1.0},
       {1.5, 1.5},
       {1.0, 1.0},
       {},
       0.0},
  };
  return table;
}

// Builds the case's continuous model (and, with types, its variable types) in ctx.
inline void buildModel(QBX_context *ctx, const MinlpCase &c, bool withTypes, bool extraRow) {
  const int n = static_cast<int>(c.xLo.size()), m = static_cast<int>(c.cLo.size());
  ASSERT_EQ(QB_add_vars(ctx, n, nullptr), 0);
  std::vector<int> idx(static_cast<size_t>(m) + 1);
  ASSERT_EQ(QB_add_cons(ctx, m, idx.data()), 0);
  ASSERT_EQ(QB_set_var_lobnds_all(ctx, c.xLo.data()), 0);
  ASSERT_EQ(QB_set_var_upbnds_all(ctx, c.xUp.data()), 0);
  ASSERT_EQ(QB_set_con_lobnds_all(ctx, c.cLo.data()), 0);
  ASSERT_EQ(QB_set_con_upbnds_all(ctx, c.cUp.data()), 0);
  ASSERT_EQ(QB_set_obj_goal(ctx, c.goal), 0);
  for (const Term &t : c.terms) {
    if (t.con < 0)
      ASSERT_EQ(QB_add_obj_quadratic_term(ctx, t.v1, t.v2, t.coef), 0);
    else if (t.v2 < 0)
      ASSERT_EQ(QB_add_con_linear_struct(ctx, 1, &t.con, &t.v1, &t.coef), 0);
    else
      ASSERT_EQ(QB_add_con_quadratic_term(ctx, t.con, t.v1, t.v2, t.coef), 0);
  }
  if (withTypes) {
    ASSERT_EQ(QB_set_var_types_all(ctx, c.types.data()), 0);
  }
  if (extraRow && !c.extraVars.empty()) {
    int r = -1;
    ASSERT_EQ(QB_add_cons(ctx, 1, &r), 0);
    for (int v : c.extraVars) {
      double one = 1.0;
      ASSERT_EQ(QB_add_con_linear_struct(ctx, 1, &r, &v, &one), 0);
    }
    const double up = c.extraUp;
    ASSERT_EQ(QB_set_con_upbnds(ctx, 1, &r, &up), 0);
    const double lo = -1e20;
    ASSERT_EQ(QB_set_con_lobnds(ctx, 1, &r, &lo), 0);
  }
}

class NodeSolveTest : public ::testing::Test {
 protected:
  static int capture(const char *text, void *user) {
    static_cast<std::string *>(user)->append(text);
    return 0;
  }
  void SetUp() override {
    ASSERT_EQ(QB_new(&parent), 0);
    ASSERT_EQ(QB_set_puts_callback(parent, capture, &out), 0);
  }
  void TearDown() override {
    for (MINLP_node *n : {deep, mid, root}) NODEfree(n, 1, 0);
    for (QBX_context *o : oracles) QB_free(&o);
    if (parent != nullptr) {
      EXPECT_EQ(QB_free(&parent), 0);
    }
  }
  void makeModel(const MinlpCase &c) {
    // The parent is prepared the way a solve prepares its model (here by a continuous solve of
    // it), as the mixed-integer solve has done before any node exists: the children's copies
    // are made from the prepared structures.
    buildModel(parent, c, false, false);
    const int outlev = parent->outlev;
    parent->outlev = 0;
    ASSERT_EQ(QB_solve(parent), 0);
    parent->outlev = outlev;
    // Tight tolerances, which the children and the hand-built problems share: two solves of the
    // same problem from different start points then agree to 1e-8.
    parent->feastol = parent->opttol = 1e-11;
    parent->feastolabs = parent->opttolabs = 1e-11;
    n = parent->numVars;
    m = parent->numCons;
    parent->mip_outlevel = 3;  // the children's output is echoed here
    startTimer(parent->timerRecord, QBX_TIMER_MIP);
    startCpuTimer(parent->timerRecord, QBX_CPU_TIMER_MIP);
    ASSERT_EQ(runProtected(parent, [&] {
      root = NODEcreate(parent, -1, 0, nullptr, 0);
      NODEinit(parent, root, nullptr, c.goal, parent->mip_outsub, 0);
      mid = NODEcreate(parent, 0, 0, nullptr, 0);
      NODEinit(parent, mid, root, c.goal, parent->mip_outsub, 0);
      deep = NODEcreate(parent, 1, 0, nullptr, 0);
      NODEinit(parent, deep, mid, c.goal, parent->mip_outsub, 0);
      return 0;
    }), 0);
    for (MINLP_node *node : {root, mid, deep}) node->isNlpSubproblem = 1;
    cur = &c;
    ASSERT_EQ(NODEsetVarBranch(mid, parent, c.first.var, 1, c.xLo.data(), c.xUp.data(), c.first.lo, c.first.up,
                               nullptr),
              0);
    ASSERT_EQ(NODEsetVarBranch(deep, parent, c.second.var, 1, c.xLo.data(), c.xUp.data(), c.second.lo, c.second.up,
                               nullptr),
              0);
  }
  // The node's bounds along its path.
  void nodeBounds(const MINLP_node *node, std::vector<double> *lo, std::vector<double> *up) {
    lo->resize(static_cast<size_t>(n));
    up->resize(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
      (*lo)[static_cast<size_t>(j)] = NODEeffectiveLower(node, cur->xLo.data(), j);
      (*up)[static_cast<size_t>(j)] = NODEeffectiveUpper(node, cur->xUp.data(), j);
    }
  }
  // A node model made by hand: the child gets the parent's problem (continuous), the node's
  // bounds and, when asked, the extra row.
  void setUpChild(MINLP_node *node, const MinlpCase &c, bool extraRow) {
    const int childM = m + (extraRow && !c.extraVars.empty() ? 1 : 0);
    int result = -1;
    ASSERT_EQ(runProtected(parent, [&] {
      result = NODEsetupSubContext(parent, n, childM, 0, 0, 1, node, nodeSolveOps());
      return 0;
    }), 0);
    ASSERT_EQ(result, 1);
    QBX_context *child = node->childContext;
    std::vector<double> lo, up;
    nodeBounds(node, &lo, &up);
    ASSERT_EQ(QB_set_var_lobnds_all(child, lo.data()), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(child, up.data()), 0);
    if (childM > m) {
      int r = -1;
      ASSERT_EQ(QB_add_cons(child, 1, &r), 0);
      ASSERT_EQ(r, m);
      for (int v : c.extraVars) {
        double one = 1.0;
        ASSERT_EQ(QB_add_con_linear_struct(child, 1, &r, &v, &one), 0);
      }
      const double u = c.extraUp, l = -1e20;
      ASSERT_EQ(QB_set_con_upbnds(child, 1, &r, &u), 0);
      ASSERT_EQ(QB_set_con_lobnds(child, 1, &r, &l), 0);
    }
  }
  // The same continuous problem built by hand in a fresh context with the child's options.
  QBX_context *oracleFor(const MINLP_node *node, const MinlpCase &c, bool extraRow) {
    QBX_context *o = nullptr;
    EXPECT_EQ(QB_new(&o), 0);
    oracles.push_back(o);
    buildModel(o, c, false, extraRow);
    copyOptions(node->childContext, o);
    o->outlev = 0;
    std::vector<double> lo, up;
    nodeBounds(node, &lo, &up);
    EXPECT_EQ(QB_set_var_lobnds_all(o, lo.data()), 0);
    EXPECT_EQ(QB_set_var_upbnds_all(o, up.data()), 0);
    return o;
  }
  QBX_context *parent = nullptr;
  std::string out;
  MINLP_node *root = nullptr, *mid = nullptr, *deep = nullptr;
  std::vector<QBX_context *> oracles;
  const MinlpCase *cur = nullptr;
  int n = 0, m = 0;
};

}  // namespace qbtest
