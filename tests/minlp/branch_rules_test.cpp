// Branching rules and child creation: most fractional, pseudo-cost and priority choices, the
// child bounds at integral and fractional values, the order of the children, value branching
// into three children guided by distances (0 tried only when nothing else is, binaries first),
// GUB splits and the debug trace.
#include <float.h>
#include <math.h>

#include <string>
#include <vector>

#include "context/scratch_dir.h"
#include "minlp/branch_rules.h"
#include "minlp/gub.h"
#include "minlp/gub_model.h"
#include "minlp/node_branching.h"
#include "minlp/pseudo_cost.h"
#include "minlp/run_fixture.h"

namespace qbtest {
namespace {

struct Bounds {
  double lo, up;
  bool operator==(const Bounds &o) const { return lo == o.lo && up == o.up; }
};

class BranchRulesTest : public RunTest {
 protected:
  void setup(const std::vector<int32_t> &types, const std::vector<double> &lo, const std::vector<double> &up,
             int rule) {
    setModel(types, lo, up);
    ctx->mip_branchrule = rule;
    ASSERT_EQ(makeRun(), 0);
    makeTree();
    root = TREEgetRoot(run->tree);
  }
  int branch(const std::vector<double> &x) {
    return runProtected(ctx, [&] { return BRANCHnode(run, x.data(), root); });
  }
  int branchAt(int32_t j, double v) {
    return runProtected(ctx, [&] {
      BRANCHcreateChildren(run, j, root, v);
      return 0;
    });
  }
  Bounds boundsOf(MINLP_node *child, int32_t j) {
    return {NODEeffectiveLower(child, run->rootLo, j), NODEeffectiveUpper(child, run->rootUp, j)};
  }
  // slot ids of the active list in the order the children were added
  std::vector<int32_t> addedOrder() {
    std::vector<int32_t> ids;
    for (int32_t k = 0; k < run->tree->activeEnd; ++k)
      if (run->tree->activeIds[k] != MINLP_TREE_HOLE) ids.push_back(run->tree->activeIds[k]);
    return ids;
  }
  MINLP_node *root = nullptr;
};

TEST_F(BranchRulesTest, MostFractionalVariableWithTiesToTheFirst) {
  struct Case {
    std::vector<double> x;
    int expected;
  };
  const Case cases[] = {{{0.5, 0.3}, 0}, {{0.3, 0.7}, 0}, {{0.3, 0.45}, 1}, {{2.0, 3.0}, 0}};
  for (const Case &c : cases) {
    MINLPfreeRun(run);
    run = nullptr;
    setup({1, 1}, {0, 0}, {5, 5}, 1);
    ASSERT_EQ(branch(c.x), 0);
    ASSERT_NE(NODEgetChild1(root), nullptr) << c.x[0];
    EXPECT_EQ(NODEbranchVar(NODEgetChild1(root)), c.expected) << c.x[0] << " " << c.x[1];
    EXPECT_EQ(NODEbranchVar(NODEgetChild2(root)), c.expected);
  }
}

TEST_F(BranchRulesTest, ChildBoundsAtFractionalAndIntegralValues) {
  struct Case {
    double v;
    Bounds down, up;
  };
  const Case cases[] = {{2.4, {0, 2}, {3, 5}}, {5.0, {0, 4}, {5, 5}}, {0.0, {0, 0}, {1, 5}}, {3.0, {0, 3}, {4, 5}},
                        {5.0000001, {0, 4}, {5, 5}}, {-1e-7, {0, 0}, {1, 5}},  // cut to a bound
                        // outside the node's bounds (the point of a failed solve) and NaN: the
                        // children still split [0, 5]; a kept or widened range would be branched
                        // again without end
                        {7.3, {0, 4}, {5, 5}}, {12.0, {0, 4}, {5, 5}}, {-3.5, {0, 0}, {1, 5}},
                        {-1.0, {0, 0}, {1, 5}}, {NAN, {0, 0}, {1, 5}}};
  for (const Case &c : cases) {
    MINLPfreeRun(run);
    run = nullptr;
    setup({1}, {0}, {5}, 1);
    ASSERT_EQ(branchAt(0, c.v), 0);
    MINLP_node *down = NODEgetChild1(root), *up = NODEgetChild2(root);
    ASSERT_NE(down, nullptr);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(NODEgetChild3(root), nullptr);
    EXPECT_EQ(NODEbranchDir(down), 1);
    EXPECT_EQ(NODEbranchDir(up), 2);
    EXPECT_TRUE(boundsOf(down, 0) == c.down) << c.v << ": " << boundsOf(down, 0).lo << " " << boundsOf(down, 0).up;
    EXPECT_TRUE(boundsOf(up, 0) == c.up) << c.v << ": " << boundsOf(up, 0).lo << " " << boundsOf(up, 0).up;
  }
}

TEST_F(BranchRulesTest, AVariableFixedAtTheNodeGetsNoChildren) {
  setup({1, 1}, {2, 0}, {2, 5}, 1);
  ASSERT_EQ(branchAt(0, 2.0), 0);
  EXPECT_EQ(NODEgetChild1(root), nullptr);
  EXPECT_EQ(NODEgetChild2(root), nullptr);
  EXPECT_EQ(TREEgetNumActive(run->tree), 0);
}

TEST_F(BranchRulesTest, SelectDirDecidesWhichChildIsAddedFirst) {
  for (int dir = 0; dir <= 1; ++dir) {
    MINLPfreeRun(run);
    run = nullptr;
    setup({1}, {0}, {5}, 1);
    ctx->mip_selectdir = dir;
    ASSERT_EQ(branch({2.5}), 0);
    const std::vector<int32_t> order = addedOrder();
    ASSERT_EQ(order.size(), 2u);
    MINLP_node *first = dir == 0 ? NODEgetChild2(root) : NODEgetChild1(root);
    EXPECT_EQ(order[0], NODEgetSlotId(first)) << dir;
  }
}

TEST_F(BranchRulesTest, PrioritiesComeBeforeTheRuleButIgnoreIntegralValues) {
  setup({1, 1, 1}, {0, 0, 0}, {5, 5, 5}, 1);
  ASSERT_EQ(runProtected(ctx, [&] {
    allocIntArray(ctx, &ctx->xPriorities, 3);
    return 0;
  }), 0);
  ctx->xPriorities[0] = 0;
  ctx->xPriorities[1] = 1;
  ctx->xPriorities[2] = 5;  // its value is integral: ignored
  ASSERT_EQ(branch({2.5, 1.1, 3.0}), 0);
  EXPECT_EQ(NODEbranchVar(NODEgetChild1(root)), 1);
}

TEST_F(BranchRulesTest, PseudoCostRuleAndItsFallback) {
  setup({1, 1}, {0, 0}, {5, 5}, 2);
  ASSERT_EQ(runProtected(ctx, [&] {
    run->pseudoCost = PSEUDOcreate(ctx);
    return 0;
  }), 0);
  MINLP_pseudoCost *pc = run->pseudoCost;
  pc->downValues[0] = 1, pc->upValues[0] = 1;  // score 0.5 * 1 * 3 = 1.5
  pc->downValues[1] = 4, pc->upValues[1] = 4;  // score at 1.9: 2 * 0.4 + 3.6 = 4.4
  ASSERT_EQ(branch({2.5, 1.9}), 0);
  EXPECT_EQ(NODEbranchVar(NODEgetChild1(root)), 1);
  // every candidate within 1e-4 of an integer: most fractional decides
  MINLP_node *other = nullptr;
  ASSERT_EQ(runProtected(ctx, [&] {
    other = TREEnewNode(run->tree, nullptr, 0);
    return 0;
  }), 0);
  const std::vector<double> x = {2.00002, 3.00005};
  ASSERT_EQ(runProtected(ctx, [&] { return BRANCHnode(run, x.data(), other); }), 0);
  ASSERT_NE(NODEgetChild1(other), nullptr);
  EXPECT_EQ(NODEbranchVar(NODEgetChild1(other)), 1);
}

TEST_F(BranchRulesTest, ValueRuleOnABinaryNeverTriesZero) {
  setup({2}, {0}, {1}, 4);
  run->rootX[0] = 0.0;  // the guide point sits at 0
  ASSERT_EQ(branch({0.3}), 0);
  MINLP_node *down = NODEgetChild1(root), *up = NODEgetChild2(root), *mid = NODEgetChild3(root);
  ASSERT_NE(down, nullptr);
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(up, nullptr);  // 2 > 1
  EXPECT_TRUE(boundsOf(down, 0) == (Bounds{0, 0}));
  EXPECT_TRUE(boundsOf(mid, 0) == (Bounds{1, 1}));
  EXPECT_DOUBLE_EQ(down->guideValue, 0.0);
  EXPECT_DOUBLE_EQ(mid->guideValue, 1.0);
}

TEST_F(BranchRulesTest, ValueRuleMakesThreeChildrenAtTheClosestNonzeroValue) {
  setup({1}, {-2}, {2}, 4);
  run->rootX[0] = 0.1;
  root->guideValue = 0.5;
  ASSERT_EQ(branch({0.4}), 0);
  MINLP_node *down = NODEgetChild1(root), *up = NODEgetChild2(root), *mid = NODEgetChild3(root);
  ASSERT_NE(down, nullptr);
  ASSERT_NE(up, nullptr);
  ASSERT_NE(mid, nullptr);
  EXPECT_TRUE(boundsOf(down, 0) == (Bounds{-2, 0}));
  EXPECT_TRUE(boundsOf(up, 0) == (Bounds{2, 2}));
  EXPECT_TRUE(boundsOf(mid, 0) == (Bounds{1, 1}));
  EXPECT_DOUBLE_EQ(down->guideValue, 0.5 + 0.1);
  EXPECT_DOUBLE_EQ(up->guideValue, 0.5 + 1.9);
  EXPECT_DOUBLE_EQ(mid->guideValue, 0.5 + 0.9);
  EXPECT_EQ(addedOrder(), (std::vector<int32_t>{NODEgetSlotId(down), NODEgetSlotId(up), NODEgetSlotId(mid)}));
}

TEST_F(BranchRulesTest, ValueRulePrefersBinariesAndUsesTheGuidePoints) {
  setup({1, 2, 1}, {0, 0, -100}, {5, 1, 100}, 4);
  run->rootX[0] = 3.0;  // distance 0 at v = 3
  run->rootX[1] = 0.0;  // distance 1 at v = 1
  run->rootX[2] = 50.0;
  ASSERT_EQ(branch({3.0, 0.2, 50.0}), 0);
  EXPECT_EQ(NODEbranchVar(NODEgetChild3(root)), 1);
  // integers only, wide range: the values come from the guide points (and the bounds)
  MINLPfreeRun(run);
  run = nullptr;
  setup({1, 1}, {0, -100}, {9, 100}, 4);
  const double points[4] = {4.0, 37.2, 4.0, 38.9};  // two points of n = 2 values
  ASSERT_EQ(runProtected(ctx, [&] {
    MINLPsetGuidePoints(run, 2, points);
    return 0;
  }), 0);
  ASSERT_EQ(branch({4.5, 37.5}), 0);
  // variable 0 (range 9 > 8) at 4 has distance 0: it wins over variable 1's best (38: 0.8 + 0.9)
  MINLP_node *mid = NODEgetChild3(root);
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(NODEbranchVar(mid), 0);
  EXPECT_TRUE(boundsOf(mid, 0) == (Bounds{4, 4}));
}

// Cases where the value rule once made no child at all, dropping a node with free integers: a
// variable whose bounds meet (a binary fixed at 1 by its bounds, nearest to the guide) must leave
// the choice to the free one; a variable whose only value in reach is 0 (a half-open range, the
// guide at 0) is branched at 0.
TEST_F(BranchRulesTest, ValueRuleAlwaysBranchesAFreeInteger) {
  struct Case {
    const char *name;
    std::vector<int32_t> types;
    std::vector<double> lo, up, guide;
    int32_t var;
    double downUp, midValue, upLo;  // the children's bounds on var (NAN: no such child)
  } cases[] = {
      {"bounds that meet", {2, 1}, {1, 0}, {1, 5}, {1.0, 2.4}, 1, 1, 2, 3},
      {"only 0 in reach below", {1}, {-INFINITY}, {0}, {0.0}, 0, -1, 0, NAN},
      {"only 0 in reach above", {1}, {0}, {INFINITY}, {0.0}, 0, NAN, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (run != nullptr) MINLPfreeRun(run);
    run = nullptr;
    setup(c.types, c.lo, c.up, 4);
    for (size_t j = 0; j < c.guide.size(); ++j) run->rootX[j] = c.guide[j];
    ASSERT_EQ(branch(c.guide), 0);
    MINLP_node *down = NODEgetChild1(root), *up = NODEgetChild2(root), *mid = NODEgetChild3(root);
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(NODEbranchVar(mid), c.var);
    EXPECT_TRUE(boundsOf(mid, c.var) == (Bounds{c.midValue, c.midValue}));
    if (isnan(c.downUp)) {
      EXPECT_EQ(down, nullptr);
    } else {
      ASSERT_NE(down, nullptr);
      EXPECT_EQ(NODEeffectiveUpper(down, run->rootUp, c.var), c.downUp);
    }
    if (isnan(c.upLo)) {
      EXPECT_EQ(up, nullptr);
    } else {
      ASSERT_NE(up, nullptr);
      EXPECT_EQ(NODEeffectiveLower(up, run->rootLo, c.var), c.upLo);
    }
  }
}

class GubBranchTest : public BranchRulesTest {
 protected:
  void gubSetup(int32_t n, const std::vector<std::vector<int32_t>> &rows, const std::vector<bool> &equality) {
    const GubTestModel md = gubRowsModel(n, rows, equality);
    installGubTestModel(ctx, md);
    ASSERT_EQ(runProtected(ctx, [&] {
      allocDoubleArray(ctx, &ctx->xLoBnds, n);
      allocDoubleArray(ctx, &ctx->xUpBnds, n);
      for (int32_t j = 0; j < n; ++j) ctx->xUpBnds[j] = 1.0;
      return 0;
    }), 0);
    ctx->mip_branchrule = 1;
    ctx->mip_gub_branch = 1;
    ASSERT_EQ(makeRun(), 0);
    makeTree();
    root = TREEgetRoot(run->tree);
    const std::vector<double> v = md.values();
    ASSERT_EQ(runProtected(ctx, [&] {
      GUBdetect(ctx, v.data(), &run->gub);
      return 0;
    }), 0);
    ASSERT_EQ(GUBgetCount(run->gub), static_cast<int32_t>(rows.size()));
  }
  static std::vector<int32_t> set(const int32_t *v, int32_t count) { return std::vector<int32_t>(v, v + count); }
};

TEST_F(GubBranchTest, EqualityGubWithFourFreeVariablesIsSplit) {
  gubSetup(4, {{0, 1, 2, 3}}, {true});
  ASSERT_EQ(branch({0.5, 0.5, 0.0, 0.0}), 0);
  MINLP_node *c1 = NODEgetChild1(root), *c2 = NODEgetChild2(root);
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(c1->nBranchDecType, MINLP_BRANCH_GUB);
  // S1 = {0, 2}, S2 = {1, 3}; child 2 has zero set S2 and one set S1, child 1 the reverse
  EXPECT_EQ(set(c2->zeroVars, c2->numZeroVars), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(set(c2->oneVars, c2->numOneVars), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(set(c1->zeroVars, c1->numZeroVars), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(set(c1->oneVars, c1->numOneVars), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(addedOrder(), (std::vector<int32_t>{NODEgetSlotId(c2), NODEgetSlotId(c1)}));
}

TEST_F(GubBranchTest, CasesLeftToVariableBranching) {
  struct Case {
    int32_t n;
    std::vector<std::vector<int32_t>> rows;
    std::vector<bool> equality;
    std::vector<double> x;
    int gubBranch;
  };
  const Case cases[] = {
      {3, {{0, 1, 2}}, {true}, {0.5, 0.5, 0.0}, 1},                // only 3 free variables
      {4, {{0, 1, 2, 3}}, {false}, {0.5, 0.5, 0.0, 0.0}, 1},       // inequality GUB
      {4, {{0, 1, 2, 3}}, {true}, {0.5, 0.0, 0.0, 0.5}, 0},        // GUB branching off
      {4, {{0, 1, 2, 3}}, {true}, {0.5, 0.0, 0.0, 0.0}, 1},        // one fractional variable
  };
  for (const Case &c : cases) {
    MINLPfreeRun(run);
    run = nullptr;
    gubSetup(c.n, c.rows, c.equality);
    ctx->mip_gub_branch = c.gubBranch;
    EXPECT_EQ(runProtected(ctx, [&] { return BRANCHgub(run, c.x.data(), root); }), 0);
    ASSERT_EQ(branch(c.x), 0);
    ASSERT_NE(NODEgetChild1(root), nullptr);
    EXPECT_EQ(NODEgetChild1(root)->nBranchDecType, MINLP_BRANCH_VAR);
  }
}

void recordDump(FILE *file, const MINLP_node *, const char *title) { fprintf(file, "dump %s\n", title); }

TEST_F(BranchRulesTest, DebugTraceOfTwoChildren) {
  const std::string dir = scratchDir("branch_debug");
  setOwnedString(ctx, &ctx->outdir, (dir + "/").c_str());
  ctx->mip_debug = 1;
  setup({1}, {0}, {5}, 1);
  run->nodeOps.dump = recordDump;
  ASSERT_EQ(branch({2.5}), 0);
  MINLPfreeRun(run);
  run = nullptr;
  const std::string text = readFile(dir + "/qdbg_mip.log");
  EXPECT_NE(text.find("Added two new child nodes.\ndump New child 1\ndump New child 2\nNew child 3: none.\n"),
            std::string::npos)
      << text;
}

TEST_F(BranchRulesTest, ExhaustedMemoryWhileBranchingLeavesTheTreeReleasable) {
  setup({1, 1}, {0, 0}, {5, 5}, 4);
  int failures = 0;
  for (int k = 1; k <= 8; ++k) {
    MINLPfreeRun(run);
    run = nullptr;
    setup({1, 1}, {0, 0}, {5, 5}, 4);
    setAllocFailAt(ctx, k);
    const int rc = branch({2.5, 1.5});
    setAllocFailAt(ctx, 0);
    EXPECT_TRUE(rc == 0 || rc == -503);
    failures += rc == -503;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace qbtest
