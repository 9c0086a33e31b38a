// Node MIR, zero-half and clique separation: the rows each separator hands to its generator (the
// window filter, the clique and zero-half choices, the integer row list), and whole rounds that
// put cuts of the right family into the node's pool.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <vector>

#include "context/protocol.h"
#include "cuts/node_separators.h"
#include "cuts_fixture.h"

namespace {

constexpr double kInf = 1e20;

// Candidate rows built directly, and the node view the separators read.
struct Node {
  std::vector<int64_t> starts{0};
  std::vector<int32_t> cols, varTypes;
  std::vector<double> coefs, lower, upper, varLo, varUp;
  CUTS_familyStats stats[4] = {};
  MINLP_sepRows rows = {};
  CUTS_nodeView view = {};
  void var(int32_t type, double lo, double up) {
    varTypes.push_back(type);
    varLo.push_back(lo);
    varUp.push_back(up);
  }
  void row(std::vector<int32_t> c, std::vector<double> a, double lo, double up) {
    cols.insert(cols.end(), c.begin(), c.end());
    coefs.insert(coefs.end(), a.begin(), a.end());
    starts.push_back(static_cast<int64_t>(cols.size()));
    lower.push_back(lo);
    upper.push_back(up);
  }
  void finish(int64_t m, MINLP_cutPool *pool = nullptr) {
    rows.count = static_cast<int64_t>(lower.size());
    rows.nonzeros = static_cast<int64_t>(cols.size());
    rows.starts = starts.data();
    rows.cols = cols.data();
    rows.coefs = coefs.data();
    rows.lower = lower.data();
    rows.upper = upper.data();
    view.numCons = m;
    view.numVars = static_cast<int64_t>(varTypes.size());
    view.varTypes = varTypes.data();
    view.varLower = view.modelVarLower = varLo.data();
    view.varUpper = view.modelVarUpper = varUp.data();
    view.stats = stats;
    view.genPool = pool;
    view.integerTol = 1e-6;
  }
};

class NodeSeparatorsTest : public qbtest::CutsContextTest {
 protected:
  void SetUp() override {
    qbtest::CutsContextTest::SetUp();
    ctx->bndrange = kInf;
    ctx->mip_skipfactor = 0;
  }
  void TearDown() override {
    CUTSfreeCglScratch(&s);
    qbtest::CutsContextTest::TearDown();
  }
  CUTS_cglScratch s = {};
};

TEST_F(NodeSeparatorsTest, ZeroHalfRowList) {
  struct Case {
    const char *what;
    std::vector<double> a;
    double lo, up;
    int32_t type1;
    bool chosen;
    char sense;
    int32_t rhs;
    std::vector<int32_t> intCoefs;
    double x0 = 1.0;  // the point is (x0, 1)
  } cases[] = {
      {"2x1+3x2 <= 4.5", {2, 3}, -kInf, 4.5, 1, true, 'L', 5, {2, 3}, 0.5},
      {"2.5 <= 2x1+3x2 <= 2.5", {2, 3}, 2.5, 2.5, 1, false, 0, 0, {}},
      {"2x1+3x2 = 5", {2, 3}, 5, 5, 1, true, 'E', 5, {2, 3}},
      {"2x1+3x2 >= 1.5", {2, 3}, 1.5, kInf, 1, true, 'G', 1, {2, 3}},
      {"2x1+2.5x2 <= 5", {2, 2.5}, -kInf, 5, 1, false, 0, 0, {}},
      // A continuous variable keeps the row out even when its coefficient was folded to zero.
      {"2x1+0y <= 5, y continuous", {2, 0}, -kInf, 5, 0, false, 0, 0, {}},
      // The nearest integer, never the floor: the floored row 2x1 + 2x2 <= 5 cuts off the point
      // (4, -1), which satisfies the true row.
      {"2x1+2.9999999999999996x2 <= 5", {2, 2.9999999999999996}, -kInf, 5, 1, true, 'L', 5, {2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Node nd;
    nd.var(1, 0, 10);
    nd.var(c.type1, 0, 10);
    nd.row({0, 1}, c.a, c.lo, c.up);
    nd.finish(1);
    const std::vector<double> x = {c.x0, 1.0};
    int64_t chosen = -1;
    ASSERT_EQ(runProtected(ctx, [&] {
      chosen = CUTSbuildZeroHalfList(ctx, &nd.view, &nd.rows, x.data(), &s);
      return 0;
    }), 0);
    ASSERT_EQ(chosen, c.chosen ? 1 : 0);
    if (!c.chosen) continue;
    EXPECT_EQ(s.senses[0], c.sense);
    EXPECT_EQ(s.intRhs[0], c.rhs);
    ASSERT_EQ(s.lengths32[0], 2);
    EXPECT_EQ(std::vector<int32_t>(s.intCoefs, s.intCoefs + 2), c.intCoefs);
    EXPECT_EQ(s.intColLower[1], 0);
    EXPECT_EQ(s.intColUpper[1], 10);
    CUTSfreeCglScratch(&s);
  }
}

// With 5000 candidate rows and m = 1000, rows 1000 .. 2999 reach no generator.
TEST_F(NodeSeparatorsTest, WindowFilterKeepsTheFirstMAndTheLast2000Rows) {
  Node nd;
  nd.var(2, 0, 1);
  nd.var(2, 0, 1);
  for (int i = 0; i < 5000; ++i) nd.row({0, 1}, {1, 1}, -kInf, 1);
  nd.finish(1000);
  const std::vector<double> x = {0.5, 0.5};
  for (int family : {CUTS_FAMILY_MIR, CUTS_FAMILY_CLIQUE, CUTS_FAMILY_ZEROHALF}) {
    SCOPED_TRACE(family);
    int64_t chosen = 0;
    ASSERT_EQ(runProtected(ctx, [&] {
      chosen = family == CUTS_FAMILY_ZEROHALF ? CUTSbuildZeroHalfList(ctx, &nd.view, &nd.rows, x.data(), &s)
                                              : CUTSbuildRowList(ctx, &nd.view, &nd.rows, x.data(), family, &s);
      return 0;
    }), 0);
    EXPECT_EQ(chosen, 3000);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(s.chosen[i], (i >= 1000 && i < 3000) ? 0 : 1) << "row " << i;
    CUTSfreeCglScratch(&s);
  }
  EXPECT_EQ(CUTSrowInWindow(2999, 1000, 998), 1);  // 1999 rows beyond m: nothing left out
}

TEST_F(NodeSeparatorsTest, CliqueRowChoice) {
  Node nd;
  nd.var(2, 0, 1);
  nd.var(2, 0, 1);
  nd.var(0, 0, 5);
  nd.row({0, 1}, {1, 1}, -kInf, 2);        // upper 2: not chosen
  nd.row({0}, {1}, -kInf, 1);              // length 1: not chosen
  nd.row({0, 2, 1}, {1, 0, 1}, -kInf, 1);  // folded continuous entry: dropped, row chosen
  nd.finish(3);
  const std::vector<double> x = {0.5, 0.5, 1.0};
  int64_t chosen = 0;
  ASSERT_EQ(runProtected(ctx, [&] {
    chosen = CUTSbuildRowList(ctx, &nd.view, &nd.rows, x.data(), CUTS_FAMILY_CLIQUE, &s);
    return 0;
  }), 0);
  ASSERT_EQ(chosen, 1);
  EXPECT_EQ(s.chosen[2], 1);
  ASSERT_EQ(s.lengths32[0], 2);
  EXPECT_EQ(s.rows.colIndices[0], 0);
  EXPECT_EQ(s.rows.colIndices[1], 1);
  EXPECT_EQ(s.colTypes[0], 1);
  EXPECT_EQ(s.colTypes[2], -1);
}

// Whole rounds: each family's cuts land in the node's pool as local cuts with its code, and its
// statistics count the run and the cuts.
TEST_F(NodeSeparatorsTest, RoundsPutEachFamilysCutsInThePool) {
  struct Case {
    const char *family;
    int index, code;
  } cases[] = {{"clique", CUTS_FAMILY_CLIQUE, CUTS_CODE_CLIQUE}, {"zero-half", CUTS_FAMILY_ZEROHALF, CUTS_CODE_ZEROHALF}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.family);
    makePool(3);
    Node nd;
    for (int j = 0; j < 3; ++j) nd.var(2, 0, 1);
    nd.row({0, 1}, {1, 1}, -kInf, 1);
    nd.row({1, 2}, {1, 1}, -kInf, 1);
    nd.row({0, 2}, {1, 1}, -kInf, 1);
    nd.finish(3, pool);
    std::vector<double> x = {0.5, 0.5, 0.5};
    int (*sep)(void *, QBX_context *, const CUTS_nodeView *, const MINLP_sepRows *, const double *) =
        c.index == CUTS_FAMILY_CLIQUE ? CUTSseparateCliques : CUTSseparateZeroHalf;
    ASSERT_EQ(runProtected(ctx, [&] { return sep(&s, ctx, &nd.view, &nd.rows, x.data()); }), 0);
    ASSERT_GE(poolGetNumCuts(pool), 1);
    bool triangle = false;
    for (int64_t id = 0; id < poolGetNumCuts(pool); ++id) {
      EXPECT_EQ(poolGetCutScope(pool, id), 1);
      EXPECT_EQ(pool->family[id], c.code);
      if (poolGetCutLength(pool, id) == 3 && poolGetCutUpBnd(pool, id) == 1.0) triangle = true;
    }
    EXPECT_TRUE(triangle);  // x0 + x1 + x2 <= 1 from both families
    EXPECT_EQ(nd.stats[c.index].separationsRun, 1);
    EXPECT_EQ(nd.stats[c.index].nodeCuts, poolGetNumCuts(pool));
    poolDestroy(&pool);
    CUTSfreeKnapsackWork(&work);
  }
}

// With mip_skipfactor -1, a separator that finds no row sits out the next 32 calls.
TEST_F(NodeSeparatorsTest, NoRowsSetsTheSkipLimitTo32) {
  ctx->mip_skipfactor = -1;
  Node nd;
  nd.var(0, 0, 1);
  nd.row({0}, {1}, -kInf, 1);  // continuous only: no zero-half row, no clique row
  nd.finish(1);
  std::vector<double> x = {0.5};
  for (int index : {CUTS_FAMILY_ZEROHALF, CUTS_FAMILY_CLIQUE}) {
    ASSERT_EQ(runProtected(ctx, [&] {
      return index == CUTS_FAMILY_CLIQUE ? CUTSseparateCliques(&s, ctx, &nd.view, &nd.rows, x.data())
                                         : CUTSseparateZeroHalf(&s, ctx, &nd.view, &nd.rows, x.data());
    }), 0);
    EXPECT_EQ(nd.stats[index].skipLimit, 32);
    EXPECT_EQ(nd.stats[index].separationsRun, 1);
  }
}

// The node round runs the installed separators (no -600 once they are there).
TEST_F(NodeSeparatorsTest, InstalledSeparatorsServeTheRound) {
  const CUTS_separators seps = CUTSnodeSeparators(&s, nullptr);
  EXPECT_EQ(seps.mir, CUTSseparateMIR);
  EXPECT_EQ(seps.zeroHalf, CUTSseparateZeroHalf);
  EXPECT_EQ(seps.clique, CUTSseparateCliques);
  EXPECT_EQ(seps.user, &s);
}

}  // namespace
