// The node's relaxation bound and its propagation toward the root (every child counts, the third
// one of value branching included, so the root bound is never overstated), the bound a feasible
// point gives the nodes whose region holds it, and the stored integer point of the hybrid
// Quesada-Grossman loop.
#include <float.h>
#include <math.h>

#include <vector>

#include "minlp/minlp_fixture.h"
#include "minlp/node_branching.h"
#include "minlp/node_solve.h"

namespace qbtest {
namespace {

class NodeBoundTest : public MinlpContextTest {
 protected:
  void TearDown() override {
    for (MINLP_node *n : nodes) NODEfree(n, 1, 0);
    MinlpContextTest::TearDown();
  }
  MINLP_node *make(MINLP_node *parent, int sense) {
    MINLP_node *n = nullptr;
    EXPECT_EQ(runProtected(ctx, [&] {
      n = NODEcreate(ctx, static_cast<int>(nodes.size()), 0, nullptr, 0);
      NODEinit(ctx, n, parent, sense, 0, 0);
      return 0;
    }), 0);
    nodes.push_back(n);
    return n;
  }
  // A parent with k children (set into its slots 1..k).
  std::vector<MINLP_node *> children(MINLP_node *parent, int k) {
    std::vector<MINLP_node *> kids;
    for (int i = 0; i < k; ++i) kids.push_back(make(parent, parent->objSense));
    if (k > 0) NODEsetChild1(kids[0], parent);
    if (k > 1) NODEsetChild2(kids[1], parent);
    if (k > 2) NODEsetChild3(kids[2], parent);
    return kids;
  }
  std::vector<MINLP_node *> nodes;
};

TEST_F(NodeBoundTest, BoundDefaultsAndWorstBoundFollowTheSense) {
  giveModel(2, {});
  MINLP_node *mn = make(nullptr, 0), *mx = make(nullptr, 1);
  EXPECT_EQ(NODEgetBound(mn), -DBL_MAX);
  EXPECT_EQ(NODEgetBound(mx), DBL_MAX);
  NODEsetWorstBound(mn);
  NODEsetWorstBound(mx);
  EXPECT_EQ(NODEgetBound(mn), DBL_MAX);
  EXPECT_EQ(NODEgetBound(mx), -DBL_MAX);
  NODEsetBound(mn, 3.5);
  EXPECT_EQ(NODEgetBound(mn), 3.5);
}

// Value branching makes three children. With bounds 5, 6 and 3 under a root at 1, the root's
// bound is 3 (minimising) or 6 (maximising): ignoring the third child would claim 5 when
// minimising, more than the subtree can give.
TEST_F(NodeBoundTest, ThirdChildCountsSoTheRootBoundIsNeverOverstated) {
  giveModel(2, {});
  struct Case {
    int sense;
    double rootBound, b1, b2, b3, want;
  } cases[] = {{0, 1.0, 5.0, 6.0, 3.0, 3.0}, {1, 10.0, 5.0, 6.0, 7.0, 7.0}, {0, 1.0, 5.0, 6.0, 8.0, 5.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sense);
    MINLP_node *root = make(nullptr, c.sense);
    NODEsetBound(root, c.rootBound);
    std::vector<MINLP_node *> kids = children(root, 3);
    NODEsetBound(kids[0], c.b1);
    NODEsetBound(kids[1], c.b2);
    NODEsetBound(kids[2], c.b3);
    EXPECT_EQ(NODEpropagateBound(nullptr, kids[0]), 1);
    EXPECT_EQ(NODEgetBound(root), c.want);
  }
}

// A retired child counts with its recorded bound; the third child retired infeasible with the
// worst bound does not hold the others back.
TEST_F(NodeBoundTest, RetiredChildrenCountWithTheirRecordedBounds) {
  giveModel(2, {});
  MINLP_node *root = make(nullptr, 0);
  NODEsetBound(root, 0.0);
  std::vector<MINLP_node *> kids = children(root, 3);
  NODEsetBound(kids[0], 4.0);
  NODEsetBound(kids[1], 2.5);
  NODEsetBound(kids[2], 2.0);
  NODEsetStatus(MINLP_NODE_PRUNED, kids[2], 0);  // records 2.0 in the third slot
  EXPECT_EQ(root->child3, nullptr);
  EXPECT_EQ(NODEpropagateBound(nullptr, kids[0]), 1);
  EXPECT_EQ(NODEgetBound(root), 2.0);
  NODEsetBound(kids[1], 9.0);
  NODEsetWorstBound(kids[0]);
  NODEsetStatus(MINLP_NODE_INFEASIBLE, kids[0], 0);
  root->child3Bound = DBL_MAX;  // the third child too was found infeasible
  EXPECT_EQ(NODEpropagateBound(nullptr, kids[1]), 1);
  EXPECT_EQ(NODEgetBound(root), 9.0);
}

TEST_F(NodeBoundTest, PropagationStopsAtTheFirstAncestorThatDoesNotImprove) {
  giveModel(2, {});
  MINLP_node *root = make(nullptr, 0);
  NODEsetBound(root, 0.0);
  std::vector<MINLP_node *> level1 = children(root, 2);
  NODEsetBound(level1[0], 1.0);
  NODEsetBound(level1[1], 0.5);
  std::vector<MINLP_node *> level2 = children(level1[0], 2);
  NODEsetBound(level2[0], 3.0);
  NODEsetBound(level2[1], 4.0);
  // level1[0] improves to 3; the root to min(3, 0.5) = 0.5.
  EXPECT_EQ(NODEpropagateBound(nullptr, level2[0]), 1);
  EXPECT_EQ(NODEgetBound(level1[0]), 3.0);
  EXPECT_EQ(NODEgetBound(root), 0.5);
  // Nothing improves now: the propagation stops at the parent.
  NODEsetBound(level2[0], 2.0);
  EXPECT_EQ(NODEpropagateBound(nullptr, level2[0]), 0);
  EXPECT_EQ(NODEgetBound(level1[0]), 3.0);
  // A root whose two children have no bound keeps its bound.
  MINLP_node *r2 = make(nullptr, 0);
  NODEsetBound(r2, -4.0);
  std::vector<MINLP_node *> two = children(r2, 2);
  EXPECT_EQ(NODEpropagateBound(nullptr, two[0]), 0);
  EXPECT_EQ(NODEgetBound(r2), -4.0);
  // Two children without a subtree left (both retired with the worst bound): the root keeps its
  // bound rather than taking the largest double.
  NODEsetWorstBound(two[0]);
  NODEsetWorstBound(two[1]);
  NODEsetStatus(MINLP_NODE_INFEASIBLE, two[0], 0);
  NODEsetStatus(MINLP_NODE_INFEASIBLE, two[1], 0);
  MINLP_node *probe = make(r2, 0);
  EXPECT_EQ(NODEpropagateBound(nullptr, probe), 0);
  EXPECT_EQ(NODEgetBound(r2), -4.0);
  // An unknown sense stops at once.
  MINLP_node *odd = make(nullptr, 7);
  std::vector<MINLP_node *> oddKids = children(odd, 2);
  NODEsetBound(oddKids[0], 1.0);
  NODEsetBound(oddKids[1], 1.0);
  EXPECT_EQ(NODEpropagateBound(nullptr, oddKids[0]), 0);
  EXPECT_EQ(odd->boundKnown, 0);
}

// A feasible point in a node's region bounds the node and its ancestors: a root, its child with
// x0 in [0, 1] and a grandchild with x0 = 1, over the box [0, 4]^2. Bounds beyond the point's
// objective (above it when minimising, below when maximising) become that objective where the
// grandchild's region holds the point; nothing changes for a point outside it.
TEST_F(NodeBoundTest, AFeasiblePointInTheRegionBoundsTheNodeAndItsAncestors) {
  giveModel(2, {});
  const double lo[2] = {0.0, 0.0}, up[2] = {4.0, 4.0};
  struct Case {
    const char *what;
    int sense;
    double x0, x1, f;
    double root, child, grand;  // NAN: no bound known
    int rootChanged;
    double wantRoot, wantChild, wantGrand;
  } cases[] = {
      {"minimising, two bounds above", 0, 1.0, 2.0, 5.0, 1.0, 5.5, 6.0, 0, 1.0, 5.0, 5.0},
      {"minimising, every bound above", 0, 1.0, 2.0, 5.0, 7.0, 8.0, 9.0, 1, 5.0, 5.0, 5.0},
      {"minimising, every bound below", 0, 1.0, 2.0, 5.0, 1.0, 2.0, 3.0, 0, 1.0, 2.0, 3.0},
      {"minimising, unsolved grandchild", 0, 1.0, 2.0, 5.0, 1.0, 6.0, NAN, 0, 1.0, 5.0, NAN},
      {"maximising, two bounds below", 1, 1.0, 0.0, 5.0, 10.0, 4.5, 4.0, 0, 10.0, 5.0, 5.0},
      {"outside the branching bound", 0, 0.0, 2.0, 5.0, 7.0, 8.0, 9.0, 0, 7.0, 8.0, 9.0},
      {"outside the global bound", 0, 1.0, 4.5, 5.0, 7.0, 8.0, 9.0, 0, 7.0, 8.0, 9.0},
      {"NaN coordinate", 0, 1.0, NAN, 5.0, 7.0, 8.0, 9.0, 0, 7.0, 8.0, 9.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MINLP_node *root = make(nullptr, c.sense);
    MINLP_node *child = children(root, 1)[0];
    MINLP_node *grand = children(child, 1)[0];
    ASSERT_EQ(runProtected(ctx, [&] {
      const int rc = NODEsetVarBranch(child, ctx, 0, 1, lo, up, 0.0, 1.0, nullptr);
      return rc != 0 ? rc : NODEsetVarBranch(grand, ctx, 0, 2, lo, up, 1.0, 1.0, nullptr);
    }), 0);
    MINLP_node *path[3] = {root, child, grand};
    const double given[3] = {c.root, c.child, c.grand}, want[3] = {c.wantRoot, c.wantChild, c.wantGrand};
    for (int k = 0; k < 3; ++k)
      if (!isnan(given[k])) NODEsetBound(path[k], given[k]);
    const double x[2] = {c.x0, c.x1};
    EXPECT_EQ(NODEboundByFeasiblePoint(grand, lo, up, x, 2, c.f), c.rootChanged);
    for (int k = 0; k < 3; ++k) {
      if (isnan(want[k])) {
        EXPECT_EQ(path[k]->boundKnown, 0) << k;
      } else {
        EXPECT_EQ(NODEgetBound(path[k]), want[k]) << k;
      }
    }
  }
}

// The region of a GUB branching: its zero set sums to 0 and its one set to 1.
TEST_F(NodeBoundTest, TheRegionHoldsTheSetsOfAGubBranching) {
  giveModel(3, {});
  const double lo[3] = {0.0, 0.0, 0.0}, up[3] = {1.0, 1.0, 1.0};
  MINLP_node *root = make(nullptr, 0);
  MINLP_node *node = children(root, 1)[0];
  const int32_t zero[1] = {0}, one[2] = {1, 2};
  ASSERT_EQ(runProtected(ctx, [&] { return NODEsetGubBranch(node, ctx, 0, 0, 1, zero, 2, one); }), 0);
  struct Case {
    double x[3];
    int32_t holds;
  } cases[] = {{{0.0, 1.0, 0.0}, 1}, {{0.0, 0.0, 1.0}, 1}, {{1.0, 1.0, 0.0}, 0}, {{0.0, 0.0, 0.0}, 0},
               {{0.0, 1.0, 1.0}, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(NODEholdsPoint(node, lo, up, c.x, 3), c.holds) << c.x[0] << c.x[1] << c.x[2];
    EXPECT_EQ(NODEholdsPoint(root, lo, up, c.x, 3), 1);  // the root has no branching
  }
}

TEST_F(NodeBoundTest, IntegerPointsCompareOnIntegerAndBinaryVariablesOnly) {
  giveModel(4, {});
  ASSERT_EQ(runProtected(ctx, [&] {
    allocIntArray(ctx, &ctx->xTypes, 4);
    return 0;
  }), 0);
  ctx->xTypes[0] = 1;
  ctx->xTypes[1] = 0;
  ctx->xTypes[2] = 2;
  ctx->xTypes[3] = 0;
  MINLP_node *node = make(nullptr, 0);
  const double stored[4] = {2.0, 0.25, 1.0, -3.0};
  EXPECT_EQ(NODEsameIntPoint(stored, ctx, node), 0);  // nothing stored yet
  ASSERT_EQ(runProtected(ctx, [&] {
    NODEstoreIntPoint(stored, ctx, node);
    return 0;
  }), 0);
  struct Case {
    double x[4];
    int same;
  } cases[] = {{{2.0, 0.25, 1.0, -3.0}, 1},
               {{2.0, 9.0, 1.0, 7.0}, 1},  // differs only in continuous variables
               {{3.0, 0.25, 1.0, -3.0}, 0},
               {{2.0, 0.25, 0.0, -3.0}, 0},
               {{2.0 + 1e-12, 0.25, 1.0, -3.0}, 0},  // exact comparison
               {{NAN, 0.25, 1.0, -3.0}, 0}};
  for (const Case &c : cases) EXPECT_EQ(NODEsameIntPoint(c.x, ctx, node), c.same);
  // The stored point is a copy.
  double changed[4] = {2.0, 0.25, 1.0, -3.0};
  ASSERT_EQ(runProtected(ctx, [&] {
    NODEstoreIntPoint(changed, ctx, node);
    return 0;
  }), 0);
  changed[0] = 5.0;
  EXPECT_EQ(NODEsameIntPoint(stored, ctx, node), 1);
}

}  // namespace
}  // namespace qbtest
