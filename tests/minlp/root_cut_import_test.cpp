// The import of the root cuts (rows of the run's linear-row store) into the root's generated-cut
// pool: oldest first, as global cuts, each distinct row once;
// without a pool the cut families are switched off for the solve and given back afterwards.
#include <gtest/gtest.h>

#include <float.h>

#include <vector>

#include "context/protocol.h"
#include "cuts/cut_pool.h"
#include "minlp/lincons.h"
#include "minlp/minlp_driver.h"
#include "minlp/minlp_run.h"
#include "minlp/minlp_tree.h"
#include "minlp/run_fixture.h"

namespace qbtest {
namespace {

class RootCutImportTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    setModel({2, 2, 2}, {0, 0, 0}, {1, 1, 1}, {-1e20}, {2.0});
    ASSERT_EQ(makeRun(), 0);
    MINLPsetDriverOps(run, nullptr);
    ctx->mip_knapsack = 1;
    ctx->mip_zerohalf = 0;
    ctx->mip_clique = 0;
    ctx->mip_mir = 0;
  }
  void makeTreeWithPools(int withPools) {
    ASSERT_EQ(runProtected(ctx, [&] {
      run->tree = TREEcreate(ctx, 2, 0, nullptr, run->objSense, 0, 0, 0, withPools);
      LINCONScreate(3, 1, ctx, &run->lincons);
      return 0;
    }), 0);
  }
  void addRow(const std::vector<int32_t> &cols, const std::vector<double> &vals, double up) {
    int32_t e = -1;
    ASSERT_EQ(runProtected(ctx, [&] {
      e = LINCONSaddCut(run->lincons, 2, static_cast<int32_t>(cols.size()), cols.data(), vals.data(), -DBL_MAX, up);
      return 0;
    }), 0);
    ASSERT_GE(e, 0);
  }
  int import() {
    return runProtected(ctx, [&] {
      MINLPimportRootCuts(run, TREEgetRoot(run->tree));
      return 0;
    });
  }
};

// Equal rows (equal as the pool compares cuts: coefficients and bounds) are imported once.
TEST_F(RootCutImportTest, RowsBecomeGlobalCutsOnceEach) {
  makeTreeWithPools(1);
  MINLP_cutPool *pool = NODEgetGenCutPool(TREEgetRoot(run->tree));
  ASSERT_NE(pool, nullptr);
  addRow({0, 1}, {1.0, 1.0}, 1.5);  // A
  addRow({1, 2}, {1.0, 2.0}, 2.0);  // D
  addRow({0, 1}, {1.0, 1.0}, 1.5);  // A again
  addRow({0, 1}, {1.0, 1.0}, 1.0);  // A's coefficients, another bound: another cut
  ASSERT_EQ(import(), 0);
  ASSERT_EQ(poolGetNumCuts(pool), 3);
  // Oldest first.
  const int32_t *cols = poolGetCutColIndices(pool);
  const int64_t *starts = poolGetCutStarts(pool);
  EXPECT_EQ(cols[starts[0]], 0);
  EXPECT_DOUBLE_EQ(poolGetCutUpBnd(pool, 0), 1.5);
  EXPECT_EQ(cols[starts[1]], 1);
  EXPECT_EQ(cols[starts[1] + 1], 2);
  EXPECT_DOUBLE_EQ(poolGetCutUpBnd(pool, 1), 2.0);
  EXPECT_DOUBLE_EQ(poolGetCutUpBnd(pool, 2), 1.0);
  for (int64_t id = 0; id < 3; ++id) EXPECT_EQ(poolGetCutScope(pool, id), 2);
  EXPECT_EQ(poolGetNumGlobalCuts(pool), 3);
  EXPECT_EQ(ctx->mip_knapsack, 1);  // the options stay
}

TEST_F(RootCutImportTest, NothingIsImportedWhenNoRootCutsAreAskedFor) {
  makeTreeWithPools(1);
  ctx->mip_knapsack = 2;  // node cuts only
  addRow({0, 1}, {1.0, 1.0}, 1.5);
  ASSERT_EQ(import(), 0);
  EXPECT_EQ(poolGetNumCuts(NODEgetGenCutPool(TREEgetRoot(run->tree))), 0);
}

TEST_F(RootCutImportTest, WithoutAPoolTheCutFamiliesAreSwitchedOffUntilTheRunEnds) {
  makeTreeWithPools(0);
  ASSERT_EQ(NODEgetGenCutPool(TREEgetRoot(run->tree)), nullptr);
  ctx->mip_zerohalf = 3;
  ctx->mip_mir = 2;
  addRow({0, 1}, {1.0, 1.0}, 1.5);
  ASSERT_EQ(import(), 0);
  EXPECT_EQ(ctx->mip_knapsack, 0);
  EXPECT_EQ(ctx->mip_zerohalf, 0);
  EXPECT_EQ(ctx->mip_mir, 0);
  EXPECT_EQ(ctx->mip_clique, 0);
  // A second import (a resumed run) keeps the host's values to give back.
  ASSERT_EQ(import(), 0);
  MINLPfreeRun(run);
  run = nullptr;
  EXPECT_EQ(ctx->mip_knapsack, 1);
  EXPECT_EQ(ctx->mip_zerohalf, 3);
  EXPECT_EQ(ctx->mip_mir, 2);
  EXPECT_EQ(ctx->mip_clique, 0);
}

}  // namespace
}  // namespace qbtest
