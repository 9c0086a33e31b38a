// The node record: defaults of a readied node, retiring a node into its parent by a final
// status, recycling a record, and the size of the root's generated-cut pool.
#include <float.h>

#include "cuts/cut_pool.h"
#include "minlp/minlp_fixture.h"

namespace qbtest {
namespace {

class NodeTest : public MinlpContextTest {
 protected:
  void TearDown() override {
    releaseFamily();
    MinlpContextTest::TearDown();
  }
  void releaseFamily() {
    NODEfree(child3, 1, withPools);
    NODEfree(child2, 1, withPools);
    NODEfree(child1, 1, withPools);
    NODEfree(root, 1, withPools);
    root = child1 = child2 = child3 = nullptr;
  }
  // A root (minimising unless told) and three children under it, all readied.
  void makeFamily(int objSense = 0) {
    ASSERT_EQ(runProtected(ctx, [&] {
      root = NODEcreate(ctx, -1, 0, nullptr, 0);
      NODEinit(ctx, root, nullptr, objSense, 0, withPools);
      MINLP_node **kids[3] = {&child1, &child2, &child3};
      for (int k = 0; k < 3; ++k) {
        *kids[k] = NODEcreate(ctx, k, 0, nullptr, 0);
        NODEinit(ctx, *kids[k], root, objSense, 0, withPools);
      }
      NODEsetChild1(child1, root);
      NODEsetChild2(child2, root);
      NODEsetChild3(child3, root);
      return 0;
    }), 0);
  }
  int withPools = 0;
  MINLP_node *root = nullptr, *child1 = nullptr, *child2 = nullptr, *child3 = nullptr;
};

TEST_F(NodeTest, ReadiedNodeStartsFromTheDefaultsOfItsSense) {
  giveModel(4, {false});
  for (int sense : {0, 1}) {
    SCOPED_TRACE(sense);
    makeFamily(sense);
    EXPECT_EQ(NODEisFree(child2), 0);
    EXPECT_EQ(NODEgetStatus(child2), MINLP_NODE_OPEN);
    EXPECT_EQ(NODEgetLevel(root), 0);
    EXPECT_EQ(NODEgetLevel(child2), 1);
    EXPECT_TRUE(NODEisRoot(root));
    EXPECT_FALSE(NODEisRoot(child2));
    EXPECT_EQ(NODEgetParent(child2), root);
    EXPECT_EQ(child2->branchVar, -1);
    EXPECT_EQ(child2->branchGub, -1);
    EXPECT_EQ(child2->branchLo, -DBL_MAX);
    EXPECT_EQ(child2->branchUp, DBL_MAX);
    EXPECT_EQ(child2->isNlpSubproblem, -1);
    EXPECT_EQ(NODEgetNumCons(child2), 1);
    // Nothing stored yet: the stored objective is the pessimistic value, the bound optimistic.
    EXPECT_EQ(child2->storedObj, sense == 1 ? -DBL_MAX : DBL_MAX);
    EXPECT_EQ(NODEgetBound(child2), sense == 1 ? DBL_MAX : -DBL_MAX);
    child2->boundKnown = 1;
    child2->bound = 3.5;
    EXPECT_EQ(NODEgetBound(child2), 3.5);
    releaseFamily();
  }
}

// Each final status retires the child into the slot of the parent that held it; a child that
// is in neither of the first two slots goes to the third.
TEST_F(NodeTest, FinalStatusRetiresTheNodeIntoItsParentsSlot) {
  giveModel(3, {});
  struct Case {
    int status;
    int which;  // 1, 2, 3: the child retired
    bool retires;
  } cases[] = {{MINLP_NODE_BRANCHED, 1, false}, {MINLP_NODE_INTFEASIBLE, 1, true}, {MINLP_NODE_PRUNED, 2, true},
               {MINLP_NODE_INFEASIBLE, 3, true}, {MINLP_NODE_SUBPROB_ERROR, 2, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    makeFamily();
    MINLP_node *kid = c.which == 1 ? child1 : c.which == 2 ? child2 : child3;
    kid->boundKnown = 1;
    kid->bound = 7.25;
    NODEsetStatus(c.status, kid, withPools);
    MINLP_node *slots[3] = {root->child1, root->child2, root->child3};
    int statuses[3] = {root->child1Status, root->child2Status, root->child3Status};
    double bounds[3] = {root->child1Bound, root->child2Bound, root->child3Bound};
    for (int k = 0; k < 3; ++k) {
      bool retiredHere = c.retires && k + 1 == c.which;
      EXPECT_EQ(slots[k] == nullptr, retiredHere) << k;
      EXPECT_EQ(statuses[k], retiredHere ? c.status : 0) << k;
      EXPECT_EQ(bounds[k], retiredHere ? 7.25 : 0.0) << k;
    }
    EXPECT_EQ(NODEisFree(kid), c.retires ? 1 : 0);
    if (!c.retires) {
      EXPECT_EQ(NODEgetStatus(kid), c.status);
    }
    releaseFamily();
  }
}

TEST_F(NodeTest, RetiredChildUnlinkedFromTheFirstSlotsGoesToTheThird) {
  giveModel(3, {});
  makeFamily();
  root->child3 = nullptr;  // linked nowhere
  child3->boundKnown = 1;
  child3->bound = -2.0;
  NODEsetStatus(MINLP_NODE_INFEASIBLE, child3, withPools);
  EXPECT_EQ(root->child1, child1);
  EXPECT_EQ(root->child2, child2);
  EXPECT_EQ(root->child3Status, MINLP_NODE_INFEASIBLE);
  EXPECT_EQ(root->child3Bound, -2.0);
}

TEST_F(NodeTest, FinalStatusOnTheRootOnlyClearsIt) {
  giveModel(3, {});
  makeFamily();
  NODEsetStatus(MINLP_NODE_INTFEASIBLE, root, withPools);
  EXPECT_EQ(NODEisFree(root), 1);
  EXPECT_EQ(NODEgetSlotId(root), -1);
}

// A recycled record keeps its child context, debug settings and subproblem arrays; everything
// else starts again from the defaults.
TEST_F(NodeTest, RecycledRecordKeepsItsChildContextAndArrays) {
  giveModel(3, {});
  makeFamily();
  FILE *marker = reinterpret_cast<FILE *>(0x10);
  child1->debugOutput = 1;
  child1->debugFile = marker;
  QBX_context *child = QBX_new();
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(runProtected(ctx, [&] {
    child1->childContext = child;
    allocDoubleArray(ctx, &child1->subX, 3);
    allocDoubleArray(ctx, &child1->storedX, 3);
    allocIntArray(ctx, &child1->fixedIdx, 2);
    allocDoubleArray(ctx, &child1->fixedVal, 2);
    child1->numFixed = 2;
    child1->solutionStored = 1;
    return 0;
  }), 0);
  child1->branchVar = 2;
  child1->guideValue = 4.0;
  double *subX = child1->subX;
  NODEsetStatus(MINLP_NODE_PRUNED, child1, withPools);
  ASSERT_EQ(runProtected(ctx, [&] {
    NODEinit(ctx, child1, root, 0, 0, withPools);
    return 0;
  }), 0);
  EXPECT_EQ(child1->childContext, child);
  EXPECT_EQ(child1->subX, subX);
  EXPECT_EQ(child1->debugOutput, 1);
  EXPECT_EQ(child1->debugFile, marker);
  EXPECT_EQ(child1->slotId, 0);
  EXPECT_EQ(child1->storedX, nullptr);
  EXPECT_EQ(child1->fixedIdx, nullptr);
  EXPECT_EQ(child1->numFixed, 0);
  EXPECT_EQ(child1->solutionStored, 0);
  EXPECT_EQ(child1->branchVar, -1);
  EXPECT_EQ(child1->guideValue, 0.0);
  // The record owns neither the context nor subX through a subproblem record here: release
  // them by hand.
  child1->childContext = nullptr;
  freeDoubleArray(&child1->subX);
  QBX_free(&child);
}

// The root's generated-cut pool: hash size 2 below three linear inequalities, else the
// number of them up to the pools' default size.
TEST_F(NodeTest, RootPoolHashSizeFollowsTheLinearInequalities) {
  withPools = 1;
  struct Case {
    std::vector<bool> rows;  // true: equality
    int64_t hashSize;
  } cases[] = {{{}, 2},
               {{false, false}, 2},
               {{false, false, true, true, true}, 2},
               {{false, false, false}, 3},
               {{false, false, false, false, true}, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows.size());
    giveModel(5, c.rows);
    makeFamily();
    ASSERT_NE(NODEgetGenCutPool(root), nullptr);
    EXPECT_EQ(NODEgetGenCutPool(root)->hashSize, c.hashSize);
    EXPECT_EQ(NODEgetGenCutPool(child1), nullptr);  // only the root gets one here
    ASSERT_NE(NODEgetVarTypes(child1), nullptr);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(NODEgetVarTypes(child1)[j], 0);
    releaseFamily();
    freeIntArray(&ctx->cTypes);
    freeDoubleArray(&ctx->cLoBnds);
    freeDoubleArray(&ctx->cUpBnds);
  }
  // A large model caps the hint at the default size.
  giveModel(5, std::vector<bool>(150, false));
  makeFamily();
  EXPECT_EQ(NODEgetGenCutPool(root)->hashSize, poolDefaultHashSize());
}

}  // namespace
}  // namespace qbtest
