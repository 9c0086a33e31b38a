// Branching records of nodes: bounds along the path to the root, the fixed test, GUB sides,
// implications (cases, and soundness against enumeration of the GUB's 0-1 points), refusals of
// malformed decisions and exhausted memory while the fixed list grows.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>

#include <deque>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "context/context.h"
#include "context/context_fixture.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "minlp/gub.h"
#include "minlp/gub_model.h"
#include "minlp/node_branching.h"
#include "xquembra.h"

namespace {

using qbtest::CapturedContextTest;
using qbtest::GubTestModel;

// A chain of bare node records (the fields the branching code reads), released at the end.
class BranchingTest : public CapturedContextTest {
 protected:
  void TearDown() override {
    for (MINLP_node &node : nodes) NODEclear(&node, 0);
    GUBfree(&gub);
    CapturedContextTest::TearDown();
  }
  MINLP_node *newNode(MINLP_node *parent) {
    nodes.emplace_back();
    MINLP_node *node = &nodes.back();
    *node = MINLP_node{};
    node->parent = parent;
    node->level = parent != nullptr ? parent->level + 1 : 0;
    node->branchVar = -1;
    node->branchGub = -1;
    node->branchLo = -DBL_MAX;
    node->branchUp = DBL_MAX;
    return node;
  }
  // A model of n binaries (plus continuous ones) whose rows are the given GUB rows.
  void gubModel(int32_t n, const std::vector<std::vector<int32_t>> &rows, const std::vector<bool> &equality) {
    const GubTestModel md = qbtest::gubRowsModel(n, rows, equality);
    ASSERT_EQ(qbtest::detectGubTestModel(ctx, md, &gub), 0);
    ASSERT_EQ(GUBgetCount(gub), static_cast<int32_t>(rows.size()));
    globalLo.assign(n, 0.0);
    globalUp.assign(n, 1.0);
  }
  int branch(MINLP_node *node, int32_t j, int32_t dir, double lo, double up) {
    return runProtected(ctx, [&] {
      return NODEsetVarBranch(node, ctx, j, dir, globalLo.data(), globalUp.data(), lo, up, gub);
    });
  }
  static std::vector<std::pair<int32_t, double>> fixings(const MINLP_node *node) {
    std::vector<std::pair<int32_t, double>> f;
    for (int32_t i = 0; i < node->numFixed; ++i) f.emplace_back(node->fixedIdx[i], node->fixedVal[i]);
    return f;
  }
  std::deque<MINLP_node> nodes;  // stable addresses
  MINLP_gub *gub = nullptr;
  std::vector<double> globalLo, globalUp;
};

TEST_F(BranchingTest, RootHasTheGlobalBounds) {
  gubModel(5, {{0, 1}}, {true});
  globalLo[3] = -2.0;
  globalUp[3] = 7.5;
  MINLP_node *root = newNode(nullptr);
  EXPECT_EQ(NODEbranchVar(root), -1);
  EXPECT_EQ(NODEbranchDir(root), -1);
  EXPECT_EQ(NODEbranchLower(root), -DBL_MAX);
  EXPECT_EQ(NODEbranchUpper(root), DBL_MAX);
  for (int32_t j = 0; j < 5; ++j) {
    EXPECT_EQ(NODEeffectiveLower(root, globalLo.data(), j), globalLo[j]);
    EXPECT_EQ(NODEeffectiveUpper(root, globalUp.data(), j), globalUp[j]);
    EXPECT_EQ(NODEisVarFixed(root, j), 0);
    EXPECT_EQ(NODEownUpper(root, j), DBL_MAX);
    EXPECT_EQ(NODEownLower(root, j), -DBL_MAX);
  }
}

TEST_F(BranchingTest, DownBranchBelowAnUpBranchFixesTheVariable) {
  gubModel(5, {{0, 1}}, {true});
  globalLo[3] = 0.0;
  globalUp[3] = 10.0;
  MINLP_node *root = newNode(nullptr);
  MINLP_node *up = newNode(root);
  ASSERT_EQ(branch(up, 3, 2, 2.0, 5.0), 0);
  // The branching rule's down child at 2.5: lower bound the effective one, upper floor(2.5).
  MINLP_node *down = newNode(up);
  ASSERT_EQ(branch(down, 3, 1, NODEeffectiveLower(up, globalLo.data(), 3), floor(2.5)), 0);
  EXPECT_EQ(NODEbranchLower(down), 2.0);
  EXPECT_EQ(NODEbranchUpper(down), 2.0);
  EXPECT_EQ(NODEbranchDir(down), 1);
  EXPECT_EQ(NODEeffectiveLower(down, globalLo.data(), 3), 2.0);
  EXPECT_EQ(NODEeffectiveUpper(down, globalUp.data(), 3), 2.0);
  EXPECT_EQ(NODEisVarFixed(down, 3), 1);
  EXPECT_EQ(NODEisVarFixed(up, 3), 0);
  EXPECT_EQ(NODEeffectiveUpper(up, globalUp.data(), 3), 5.0);
  // Other variables keep their global bounds.
  EXPECT_EQ(NODEeffectiveUpper(down, globalUp.data(), 4), 1.0);
}

TEST_F(BranchingTest, AdditionalBoundsCountOnceMarked) {
  gubModel(5, {{0, 1}}, {true});
  globalUp[3] = 10.0;
  MINLP_node *root = newNode(nullptr);
  MINLP_node *parent = newNode(root);
  ASSERT_EQ(branch(parent, 3, 1, 0.0, 3.0), 0);
  MINLP_node *node = newNode(parent);
  EXPECT_EQ(runProtected(ctx, [&] { return static_cast<int>(NODEaddBound(node, ctx, 3, 1, 3.0)); }), 3);
  // Not counted while the node has no decision.
  EXPECT_EQ(NODEeffectiveLower(node, globalLo.data(), 3), 0.0);
  NODEmarkBounds(node);
  EXPECT_EQ(node->nBranchDecType, MINLP_BRANCH_BOUNDS_ONLY);
  EXPECT_EQ(NODEeffectiveLower(node, globalLo.data(), 3), 3.0);
  EXPECT_EQ(NODEeffectiveUpper(node, globalUp.data(), 3), 3.0);
  EXPECT_EQ(NODEisVarFixed(node, 3), 0);  // no single node holds equal own bounds
  // An upper bound at the same node fixes it there.
  runProtected(ctx, [&] { return static_cast<int>(NODEaddBound(node, ctx, 3, 2, 3.0)); });
  EXPECT_EQ(NODEisVarFixed(node, 3), 1);
  NODEmarkBounds(parent);  // a variable branch stays one
  EXPECT_EQ(parent->nBranchDecType, MINLP_BRANCH_VAR);
}

TEST_F(BranchingTest, GubSideIsTheNearestListingBranch) {
  gubModel(6, {{0, 1, 2, 3}, {4, 5}}, {true, false});
  MINLP_node *root = newNode(nullptr);
  MINLP_node *a = newNode(root);
  const int32_t z[] = {0, 1}, o[] = {2, 3};
  ASSERT_EQ(runProtected(ctx, [&] { return NODEsetGubBranch(a, ctx, 0, 0, 2, z, 2, o); }), 0);
  MINLP_node *b = newNode(a);
  const int32_t z2[] = {2}, o2[] = {3};
  ASSERT_EQ(runProtected(ctx, [&] { return NODEsetGubBranch(b, ctx, 0, 0, 1, z2, 1, o2); }), 0);
  MINLP_node *c = newNode(b);
  ASSERT_EQ(branch(c, 4, 2, 1.0, 1.0), 0);
  EXPECT_EQ(NODEgubSide(c, 0, 0), 0);   // from a, passing over b
  EXPECT_EQ(NODEgubSide(c, 0, 2), 0);   // b is nearer than a
  EXPECT_EQ(NODEgubSide(c, 0, 3), 1);
  EXPECT_EQ(NODEgubSide(a, 0, 2), 1);
  EXPECT_EQ(NODEgubSide(c, 1, 0), -1);  // another GUB
  EXPECT_EQ(NODEgubSide(c, 0, 5), -1);
  EXPECT_EQ(b->branchGubCon, 0);
  // GUB sets do not enter the bounds.
  EXPECT_EQ(NODEeffectiveUpper(c, globalUp.data(), 0), 1.0);
  EXPECT_EQ(NODEisVarFixed(c, 0), 0);
  EXPECT_EQ(NODEbranchVar(b), -1);
}

TEST_F(BranchingTest, ImplicationCases) {
  struct Case {
    const char *what;
    std::vector<std::vector<int32_t>> rows;
    std::vector<bool> equality;
    int32_t implications;
    double lo, up;  // the branch on variable 0
    bool fixX1Above;
    std::vector<std::pair<int32_t, double>> expect;
  } cases[] = {
      {"x0 -> 1 in x0+x1+x2 = 1", {{0, 1, 2}}, {true}, 1, 1, 1, false, {{1, 0.0}, {2, 0.0}}},
      {"x0 -> 1 with x1 fixed at 0 above", {{0, 1, 2}}, {true}, 1, 1, 1, true, {{2, 0.0}}},
      {"x0 -> 1 in an inequality GUB", {{0, 1, 2}}, {false}, 1, 1, 1, false, {{1, 0.0}, {2, 0.0}}},
      {"x0 -> 0 in x0+x1 = 1", {{0, 1}}, {true}, 1, 0, 0, false, {{1, 1.0}}},
      {"x0 -> 0 in x0+x1+x2 = 1", {{0, 1, 2}}, {true}, 1, 0, 0, false, {}},
      {"x0 -> 0 in x0+x1+x2 = 1 with x1 fixed above", {{0, 1, 2}}, {true}, 1, 0, 0, true, {{2, 1.0}}},
      {"x0 -> 0 in an inequality GUB", {{0, 1}}, {false}, 1, 0, 0, false, {}},
      {"implications off", {{0, 1, 2}}, {true}, 0, 1, 1, false, {}},
      {"no fixing branch", {{0, 1, 2}}, {true}, 1, 0, 1, false, {}},
      {"two GUBs, longest first", {{0, 3}, {0, 1, 2}}, {true, true}, 1, 1, 1, false, {{1, 0.0}, {2, 0.0}, {3, 0.0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (MINLP_node &node : nodes) NODEclear(&node, 0);
    nodes.clear();
    GUBfree(&gub);
    gubModel(4, c.rows, c.equality);
    ctx->mip_implications = c.implications;
    MINLP_node *root = newNode(nullptr);
    MINLP_node *parent = root;
    if (c.fixX1Above) {
      parent = newNode(root);
      ASSERT_EQ(branch(parent, 1, 1, 0.0, 0.0), 0);
    }
    MINLP_node *node = newNode(parent);
    ASSERT_EQ(branch(node, 0, c.lo == 1 ? 2 : 1, c.lo, c.up), 0);
    EXPECT_EQ(fixings(node), c.expect);
  }
}

// Soundness: every fixing an implication adds holds in every 0-1 point of the GUB rows that
// agrees with the path's bounds and GUB sets (enumerated), on random small GUB systems and paths.
TEST_F(BranchingTest, ImplicationsHoldAtEveryFeasiblePoint) {
  std::mt19937 rng(11);
  int added = 0;
  for (int trial = 0; trial < 300; ++trial) {
    for (MINLP_node &node : nodes) NODEclear(&node, 0);
    nodes.clear();
    GUBfree(&gub);
    const int32_t n = 6;
    std::vector<std::vector<int32_t>> rows;
    std::vector<bool> eq;
    const int nrows = 1 + static_cast<int>(rng() % 3);
    for (int r = 0; r < nrows; ++r) {
      std::vector<int32_t> vars;
      for (int32_t v = 0; v < n; ++v)
        if (rng() % 2) vars.push_back(v);
      if (vars.size() < 2) vars = {0, static_cast<int32_t>(1 + rng() % 5)};
      rows.push_back(vars);
      eq.push_back(rng() % 2 == 0);
    }
    gubModel(n, rows, eq);
    ctx->mip_implications = 1;
    // A random path: variable fixings and GUB splits, then the branch under test.
    MINLP_node *node = newNode(nullptr);
    const int depth = static_cast<int>(rng() % 3);
    for (int d = 0; d < depth; ++d) {
      MINLP_node *child = newNode(node);
      if (rng() % 2) {
        const int32_t g = static_cast<int32_t>(rng() % rows.size());
        std::vector<int32_t> zero, one;
        for (int32_t v : rows[g]) (rng() % 2 ? zero : one).push_back(v);
        ASSERT_EQ(runProtected(ctx, [&] {
          return NODEsetGubBranch(child, ctx, g, g, static_cast<int32_t>(zero.size()), zero.data(),
                                  static_cast<int32_t>(one.size()), one.data());
        }), 0);
      } else {
        const int32_t v = static_cast<int32_t>(rng() % n);
        const double val = rng() % 2;
        ASSERT_EQ(branch(child, v, val == 1 ? 2 : 1, val, val), 0);
      }
      node = child;
    }
    MINLP_node *leaf = newNode(node);
    const int32_t j = static_cast<int32_t>(rng() % n);
    const double v = rng() % 2;
    ASSERT_EQ(branch(leaf, j, v == 1 ? 2 : 1, v, v), 0);
    // Points of the GUB rows, the path's bounds and the GUB sets (each set of a GUB branch on a
    // GUB that is an equality sums to 1 on its one side in the node subproblems; here only the
    // zero set's sum 0 is imposed, the weaker condition, which can only add points).
    std::vector<std::vector<int>> points;
    for (int mask = 0; mask < (1 << n); ++mask) {
      bool ok = true;
      for (size_t r = 0; r < rows.size() && ok; ++r) {
        int sum = 0;
        for (int32_t x : rows[r]) sum += (mask >> x) & 1;
        ok = eq[r] ? sum == 1 : sum <= 1;
      }
      for (const MINLP_node *p = node; p != nullptr && ok; p = p->parent)
        if (p->nBranchDecType == MINLP_BRANCH_GUB)
          for (int32_t i = 0; i < p->numZeroVars; ++i) ok = ok && ((mask >> p->zeroVars[i]) & 1) == 0;
      for (int32_t x = 0; x < n && ok; ++x) {
        const int bit = (mask >> x) & 1;
        ok = bit >= NODEeffectiveLower(node, globalLo.data(), x) && bit <= NODEeffectiveUpper(node, globalUp.data(), x);
      }
      if (ok && ((mask >> j) & 1) == static_cast<int>(v)) points.push_back({mask});
    }
    for (const auto &f : fixings(leaf)) {
      ++added;
      for (const auto &p : points) ASSERT_EQ((p[0] >> f.first) & 1, static_cast<int>(f.second)) << "trial " << trial;
    }
  }
  EXPECT_GT(added, 50);  // the trials did exercise the rule
}

TEST_F(BranchingTest, MalformedDecisionsAreRefusedAndChangeNothing) {
  gubModel(4, {{0, 1, 2}}, {true});
  ctx->mip_implications = 1;
  MINLP_node *root = newNode(nullptr);
  MINLP_node *node = newNode(root);
  struct Case {
    const char *what;
    int32_t j, dir;
    double lo, up;
    bool globals;
    int code;
  } cases[] = {
      {"variable past n", 4, 1, 0, 0, true, QB_RC_VAR_INDEX_OUT_OF_RANGE},
      {"negative variable", -1, 1, 0, 0, true, QB_RC_VAR_INDEX_OUT_OF_RANGE},
      {"direction 3", 0, 3, 0, 0, true, QB_RC_INVALID_PARAM_VALUE},
      {"NaN lower bound", 0, 1, NAN, 0, true, QB_RC_INVALID_VAR_BOUND},
      {"NaN upper bound", 0, 1, 0, NAN, true, QB_RC_INVALID_VAR_BOUND},
      {"no global bounds", 0, 2, 1, 1, false, QB_RC_NULL_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    out.clear();
    const int rc = runProtected(ctx, [&] {
      return NODEsetVarBranch(node, ctx, c.j, c.dir, c.globals ? globalLo.data() : nullptr,
                              c.globals ? globalUp.data() : nullptr, c.lo, c.up, gub);
    });
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(out.rfind("ERROR: ", 0), 0u);
    EXPECT_EQ(node->nBranchDecType, MINLP_BRANCH_NONE);
    EXPECT_EQ(node->numFixed, 0);
  }
  EXPECT_EQ(NODEsetVarBranch(nullptr, ctx, 0, 1, nullptr, nullptr, 0, 1, gub), QB_RC_NULL_ARGUMENT);
  const int32_t bad[] = {1, 7}, good[] = {0};
  EXPECT_EQ(NODEsetGubBranch(node, ctx, 0, 0, 2, bad, 1, good), QB_RC_VAR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(NODEsetGubBranch(node, ctx, 0, 0, -1, bad, 1, good), QB_RC_INVALID_COUNT);
  EXPECT_EQ(NODEsetGubBranch(node, ctx, 0, 0, 1, nullptr, 1, good), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(node->nBranchDecType, MINLP_BRANCH_NONE);
  EXPECT_EQ(node->zeroVars, nullptr);
  EXPECT_TRUE(isnan(NODEaddBound(node, ctx, 9, 1, 1.0)));
  EXPECT_TRUE(isnan(NODEaddBound(node, ctx, 0, 3, 1.0)));
  EXPECT_TRUE(isnan(NODEaddBound(node, ctx, 0, 1, NAN)));
  EXPECT_EQ(node->numBounds, 0);
  // Queries of an unknown variable do not read the bound arrays.
  EXPECT_EQ(NODEeffectiveUpper(node, globalUp.data(), -3), DBL_MAX);
  EXPECT_EQ(NODEeffectiveLower(node, globalLo.data(), -3), -DBL_MAX);
  EXPECT_EQ(NODEisVarFixed(nullptr, 0), 0);
  EXPECT_EQ(NODEgubSide(nullptr, 0, 0), -1);
}

TEST_F(BranchingTest, AdoptedContextIsKept) {
  MINLP_node *node = newNode(nullptr);
  double arrays[9];
  NODEadoptContext(ctx, nullptr, &arrays[0], &arrays[1], &arrays[2], &arrays[3], &arrays[4], &arrays[5], &arrays[6],
                   &arrays[7], &arrays[8], node);
  EXPECT_EQ(node->childContext, ctx);
  EXPECT_EQ(node->keepChildContext, 1);
  EXPECT_EQ(node->subHessVec, &arrays[6]);
  EXPECT_EQ(node->parentLambda, &arrays[8]);
  node->childContext = nullptr;  // not the node's to release here
}

// The fixed list grows 8 -> 16 -> 24 for a branch to 1 in a GUB of 20 variables, and the bound
// list likewise: the k-th allocation fails for every k; each run ends with 0 or -503, and the
// lists already made are released by NODEclear (sanitized build), whatever their counts.
TEST(BranchingOutOfMemory, EveryFailureIsClean) {
  QBX_context *ctx = QBX_new_puts([](const char *, void *) { return 0; }, nullptr);
  ASSERT_NE(ctx, nullptr);
  GubTestModel md;
  md.varTypes.assign(20, 2);
  md.conTypes = {1};
  md.lo = {1.0};
  md.up = {1.0};
  for (int32_t v = 0; v < 20; ++v) md.jac.push_back({0, v, 1.0});
  MINLP_gub *gub = nullptr;
  ASSERT_EQ(qbtest::detectGubTestModel(ctx, md, &gub), 0);
  ctx->mip_implications = 1;
  const std::vector<double> lo(20, 0.0), up(20, 1.0);
  bool finished = false;
  for (int64_t k = 1; k < 100 && !finished; ++k) {
    MINLP_node root = {}, node = {};
    node.parent = &root;
    setAllocFailAt(ctx, k);
    const int rc = runProtected(ctx, [&] {
      NODEsetVarBranch(&node, ctx, 0, 2, lo.data(), up.data(), 1.0, 1.0, gub);
      for (int32_t v = 0; v < 20; ++v) NODEaddBound(&node, ctx, v, 1, 0.0);
      const int32_t z[] = {1, 2}, o[] = {3};
      return NODEsetGubBranch(&root, ctx, 0, 0, 2, z, 1, o);
    });
    setAllocFailAt(ctx, 0);
    ASSERT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << k;
    if (rc == 0) {
      finished = true;
      EXPECT_EQ(node.numFixed, 19);
      EXPECT_EQ(node.fixedCap, 24);
      EXPECT_EQ(node.numBounds, 20);
    }
    NODEclear(&node, 0);
    NODEclear(&root, 0);
  }
  EXPECT_TRUE(finished);
  GUBfree(&gub);
  EXPECT_EQ(QBX_free(&ctx), 0);
}

}  // namespace
