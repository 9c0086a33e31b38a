// The stored tableau MIR cuts of the root subproblem move into a node's pool once: only those
// the node's point violates by more than feastol, as global cuts of the tableau family, through
// the adder and through the node round.
#include <gtest/gtest.h>

#include <float.h>

#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "cuts/cut_pool.h"
#include "cuts/node_round.h"
#include "cuts/tableau_mir.h"
#include "cuts_fixture.h"

namespace {

class TableauMirPoolTest : public qbtest::CutsContextTest {
 protected:
  // Three variables; cut 0: x0 + x1 <= 1.75, cut 1: x0 - 2 x2 <= -1.5 (feastol 0.25: at
  // x = (1, 1, 1) cut 0 is violated by exactly feastol, cut 1 by 0.5).
  void SetUp() override {
    qbtest::CutsContextTest::SetUp();
    ASSERT_NE(ctx, nullptr);
    ctx->numVars = 3;
    ctx->feastol = 0.25;
    ASSERT_EQ(runProtected(ctx, [&] {
      allocDoubleArray(ctx, &ctx->tableauMirRows, 6);
      allocDoubleArray(ctx, &ctx->tableauMirRhs, 2);
      return 0;
    }), 0);
    const double rows[6] = {1.0, 1.0, 0.0, 1.0, 0.0, -2.0};
    for (int k = 0; k < 6; k++) ctx->tableauMirRows[k] = rows[k];
    ctx->tableauMirRhs[0] = 1.75;
    ctx->tableauMirRhs[1] = -1.5;
    ctx->tableauMirNumCuts = 2;
    ctx->tableauMirRequested = 1;
    ctx->tableauMirResult = 0;
    makePool(3);
  }
  void TearDown() override {
    ctx->numVars = 0;
    qbtest::CutsContextTest::TearDown();
  }
  void expectOnlyCutOneInPool() {
    ASSERT_EQ(poolGetNumCuts(pool), 1);
    EXPECT_EQ(poolGetCutScope(pool, 0), 2);
    EXPECT_EQ(poolGetCutFamily(pool, 0), CUTS_CODE_TABLEAU_MIR);
    EXPECT_EQ(poolGetCutLoBnd(pool, 0), -DBL_MAX);
    EXPECT_EQ(poolGetCutUpBnd(pool, 0), -1.5);
    ASSERT_EQ(poolGetCutLength(pool, 0), 2);
    const int64_t s = poolGetCutStarts(pool)[0];
    EXPECT_EQ(poolGetCutColIndices(pool)[s], 0);
    EXPECT_EQ(poolGetCutColIndices(pool)[s + 1], 2);
    EXPECT_EQ(poolGetCutCoefs(pool)[s], 1.0);
    EXPECT_EQ(poolGetCutCoefs(pool)[s + 1], -2.0);
    EXPECT_EQ(poolGetNumGlobalCuts(pool), 1);
  }
  // Cut 1 in the pool, one MIR separation with one cut counted, the stored cuts marked used.
  void expectAddedOnce(const CUTS_familyStats *stats) {
    expectOnlyCutOneInPool();
    EXPECT_EQ(stats[CUTS_FAMILY_MIR].separationsRun, 1);
    EXPECT_EQ(stats[CUTS_FAMILY_MIR].nodeCuts, 1);
    EXPECT_EQ(ctx->tableauMirResult, 1);
  }
  const double x[3] = {1.0, 1.0, 1.0};
};

TEST_F(TableauMirPoolTest, AdderTakesCutsViolatedBeyondFeastolOnce) {
  CUTS_familyStats stats[4] = {};
  EXPECT_EQ(CUTSaddTableauMIRCuts(stats, ctx, pool, x), 1);
  expectAddedOnce(stats);
}

TEST_F(TableauMirPoolTest, NodeRoundAddsThemAtItsFirstCallOnly) {
  ctx->mip_knapsack = 0;
  ctx->mip_zerohalf = 0;
  ctx->mip_clique = 0;
  ctx->mip_mir = 2;
  ctx->mip_maxsepcons = 10;
  CUTS_familyStats stats[4] = {};
  const int32_t varTypes[3] = {1, 1, 1};
  const double lo[3] = {0, 0, 0}, up[3] = {5, 5, 5};
  const int64_t starts[1] = {0};
  CUTS_nodeView view = {};
  view.numVars = 3;
  view.rowStarts = starts;
  view.varTypes = varTypes;
  view.varLower = view.modelVarLower = lo;
  view.varUpper = view.modelVarUpper = up;
  view.isRoot = 1;
  view.genPool = pool;
  view.stats = stats;
  view.integerTol = 1e-5;
  view.subproblem = ctx;
  const CUTS_separators seps = {nullptr, nullptr, nullptr, CUTSseparateTableauMir, nullptr};
  for (int call = 0; call < 2; call++) {
    SCOPED_TRACE(call);
    // The mixed-integer solver refreshes the view from the subproblem before each round.
    view.tableauRequested = ctx->tableauMirRequested;
    view.tableauResult = ctx->tableauMirResult;
    int rc = 0;
    ASSERT_EQ(runProtected(ctx, [&] {
      rc = CUTSseparateNode(ctx, &view, nullptr, &seps, x);
      return 0;
    }), 0);
    EXPECT_EQ(rc, 0);
    expectAddedOnce(stats);
  }
}

TEST_F(TableauMirPoolTest, NothingStoredOrNoPoolAddsNothingButMarksTheCutsUsed) {
  ctx->tableauMirNumCuts = 0;
  CUTS_familyStats stats[4] = {};
  EXPECT_EQ(CUTSaddTableauMIRCuts(stats, ctx, pool, x), 0);
  EXPECT_EQ(poolGetNumCuts(pool), 0);
  EXPECT_EQ(stats[CUTS_FAMILY_MIR].separationsRun, 1);
  EXPECT_EQ(ctx->tableauMirResult, 1);
  ctx->tableauMirNumCuts = 2;
  ctx->tableauMirResult = 0;
  EXPECT_EQ(CUTSaddTableauMIRCuts(nullptr, ctx, nullptr, x), 0);
  EXPECT_EQ(ctx->tableauMirResult, 1);
}

// The derivation keeps a tiny coefficient only where it could not move the term into the
// right-hand side (an infinite bound): the pool's cut keeps it too.
TEST_F(TableauMirPoolTest, TinyStoredCoefficientsStayInThePoolCut) {
  ctx->tableauMirRows[1] = 1e-17;  // cut 0: x0 + 1e-17 x1 <= 0.5
  ctx->tableauMirRhs[0] = 0.5;     // violated by 0.5 at x = (1, 1, 1)
  ctx->tableauMirNumCuts = 1;
  EXPECT_EQ(CUTSaddTableauMIRCuts(nullptr, ctx, pool, x), 1);
  ASSERT_EQ(poolGetCutLength(pool, 0), 2);
  const int64_t s = poolGetCutStarts(pool)[0];
  EXPECT_EQ(poolGetCutColIndices(pool)[s + 1], 1);
  EXPECT_EQ(poolGetCutCoefs(pool)[s + 1], 1e-17);
}

}  // namespace
