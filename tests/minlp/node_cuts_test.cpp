// Cuts in node relaxations: the ancestors' local cuts loaded into a node's pool without
// duplicates (a tighter later copy lowers the earlier one), global cuts left in the root's pool,
// the cut-row limit floor(m * mip_cutfactor) with global cuts first, singleton cuts turned into
// bounds that never cross by rounding noise, rows and coefficients in one order, a failed row
// store, and exhausted memory while the pools are prepared.
#include <float.h>
#include <math.h>

#include <vector>

#include "context/memory.h"
#include "cuts/cut_pool.h"
#include "linalg/row_hash.h"
#include "minlp/minlp_fixture.h"
#include "minlp/node_cuts.h"

namespace qbtest {
namespace {

constexpr double kInf = 1e20;

struct Cut {
  int32_t scope;
  std::vector<int32_t> cols;
  std::vector<double> coefs;
  double lo, up;
};

class NodeCutsTest : public MinlpContextTest {
 protected:
  void TearDown() override {
    for (MINLP_node *n : {node, b, a, root}) NODEfree(n, 1, 1);
    MinlpContextTest::TearDown();
  }
  // root -> a -> b -> node, all with pools; a and b get generated pools.
  void makePath(int n, int m) {
    std::vector<bool> rows(static_cast<size_t>(m), false);
    giveModel(n, rows);
    ASSERT_EQ(runProtected(ctx, [&] {
      allocIntArray(ctx, &ctx->xTypes, static_cast<uint64_t>(n));
      for (int j = 0; j < n; ++j) ctx->xTypes[j] = j % 2 == 0 ? 1 : 0;
      root = NODEcreate(ctx, -1, 0, nullptr, 0);
      NODEinit(ctx, root, nullptr, 0, 0, 1);
      a = NODEcreate(ctx, 0, 0, nullptr, 0);
      NODEinit(ctx, a, root, 0, 0, 1);
      b = NODEcreate(ctx, 1, 0, nullptr, 0);
      NODEinit(ctx, b, a, 0, 0, 1);
      node = NODEcreate(ctx, 2, 0, nullptr, 0);
      NODEinit(ctx, node, b, 0, 0, 1);
      poolCreate(ctx, &a->genPool, a, 2, 10, n);
      poolCreate(ctx, &b->genPool, b, 2, 10, n);
      return 0;
    }), 0);
  }
  void add(MINLP_cutPool *pool, const Cut &c) {
    ASSERT_EQ(runProtected(ctx, [&] {
      int64_t id = -1;
      const int len = static_cast<int>(c.cols.size());
      poolAddCutHashed(pool, &id, hashCutRow(len, c.cols.data(), c.coefs.data()));
      poolSetCutScope(pool, id, c.scope);
      return poolSetCutRow(pool, len, id, c.cols.data(), c.coefs.data(), c.lo, c.up);
    }), 0);
  }
  int prepare(MINLP_node *n, NODEcutRows *plan) {
    return runProtected(ctx, [&] {
      NODEprepareCutRows(ctx, n, plan);
      return 0;
    });
  }
  MINLP_node *root = nullptr, *a = nullptr, *b = nullptr, *node = nullptr;
};

// Upper bounds of the pool's cuts with the given first coefficient pair, in id order.
std::vector<double> uppersOf(const MINLP_cutPool *pool, int32_t col0, int32_t col1) {
  std::vector<double> ups;
  for (int64_t c = 0; c < poolGetNumCuts(pool); ++c) {
    const int64_t s = poolGetCutStarts(pool)[c];
    if (poolGetCutLength(pool, c) == 2 && poolGetCutColIndices(pool)[s] == col0 &&
        poolGetCutColIndices(pool)[s + 1] == col1)
      ups.push_back(poolGetCutUpBnd(pool, c));
  }
  return ups;
}

TEST_F(NodeCutsTest, AncestorCutsLoadOnceAndATighterLaterCopyLowersTheEarlierOne) {
  makePath(4, 2);
  // The root's pool: one global cut (stays there) and one local cut.
  add(root->genPool, {2, {0, 1}, {1.0, 1.0}, -kInf, 9.0});
  add(root->genPool, {1, {2, 3}, {1.0, 2.0}, -kInf, 7.0});
  // Same cut, same bound, in a and b: loaded once.
  add(a->genPool, {1, {0, 2}, {1.0, 1.0}, -kInf, 3.0});
  add(b->genPool, {1, {0, 2}, {1.0, 1.0}, -kInf, 3.0});
  // b (loaded before a) holds the looser copy, a the tighter one: both loaded, the earlier one
  // lowered to the tighter bound.
  add(b->genPool, {1, {1, 3}, {2.0, 1.0}, -kInf, 4.0});
  add(a->genPool, {1, {1, 3}, {2.0, 1.0}, -kInf, 2.0});
  // The looser copy in a when b already has the tighter one: skipped.
  add(b->genPool, {1, {0, 3}, {1.0, -1.0}, -kInf, 1.0});
  add(a->genPool, {1, {0, 3}, {1.0, -1.0}, -kInf, 1.5});
  b->localPool = nullptr;
  ASSERT_EQ(runProtected(ctx, [&] {
    poolCreate(ctx, &b->localPool, b, 1, 10, 4);
    return 0;
  }), 0);
  NODEcutRows plan;
  ASSERT_EQ(prepare(node, &plan), 0);
  const MINLP_cutPool *local = node->localPool;
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(b->localPool, nullptr);  // the parent's local pool is released (it is not the root)
  EXPECT_EQ(poolGetNumGlobalCuts(local), 0);
  EXPECT_EQ(poolGetNumCuts(local), 5);
  EXPECT_EQ(uppersOf(local, 2, 3), std::vector<double>({7.0}));
  EXPECT_EQ(uppersOf(local, 0, 2), std::vector<double>({3.0}));
  EXPECT_EQ(uppersOf(local, 1, 3), std::vector<double>({2.0, 2.0}));
  EXPECT_EQ(uppersOf(local, 0, 3), std::vector<double>({1.0}));
  for (int64_t c = 0; c < poolGetNumCuts(local); ++c) EXPECT_EQ(poolGetCutScope(local, c), 1);
  EXPECT_EQ(plan.globalPool, root->genPool);
  // The node's variable types are the parent's.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(node->varTypes[j], ctx->xTypes[j]);
}

TEST_F(NodeCutsTest, RootUsesItsOwnPoolsAndLoadsNothing) {
  makePath(3, 4);
  add(root->genPool, {2, {0, 1}, {1.0, 1.0}, -kInf, 9.0});
  add(root->genPool, {1, {1, 2}, {1.0, 1.0}, -kInf, 9.0});
  NODEcutRows plan;
  ASSERT_EQ(prepare(root, &plan), 0);
  EXPECT_EQ(root->localPool, nullptr);
  EXPECT_EQ(plan.globalPool, root->genPool);
  EXPECT_EQ(plan.numRows, 1);  // the global cut; the local one has no local pool to come from
  EXPECT_EQ(plan.numNonzeros, 2);
}

// The limit L = floor(m * mip_cutfactor): global cuts first, local cuts fill the rest, singleton
// cuts are never rows.
TEST_F(NodeCutsTest, CutRowLimitTakesGlobalCutsFirst) {
  makePath(4, 2);
  add(root->genPool, {2, {0, 1}, {1.0, 1.0}, -kInf, 9.0});
  add(root->genPool, {2, {0}, {1.0}, -kInf, 9.0});  // singleton: a bound, not a row
  add(root->genPool, {2, {1, 2, 3}, {1.0, 1.0, 1.0}, -kInf, 9.0});
  add(a->genPool, {1, {0, 2}, {1.0, 1.0}, -kInf, 3.0});
  add(a->genPool, {1, {1, 3}, {1.0, 1.0}, -kInf, 3.0});
  add(a->genPool, {1, {2, 3}, {1.0, 1.0}, -kInf, 3.0});
  struct Case {
    double factor;
    int64_t limit, globalRows, localRows, nonzeros;
  } cases[] = {{1.5, 3, 2, 1, 7}, {1.0, 2, 2, 0, 5}, {0.5, 1, 1, 0, 2}, {0.4, 0, 0, 0, 0}, {3.0, 6, 2, 3, 11}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.factor);
    ctx->mip_cutfactor = c.factor;
    NODEcutRows plan;
    ASSERT_EQ(prepare(node, &plan), 0);
    EXPECT_EQ(plan.limit, c.limit);
    EXPECT_EQ(plan.globalTaken, c.globalRows);
    EXPECT_EQ(plan.localTaken, c.localRows);
    EXPECT_EQ(plan.numRows, c.globalRows + c.localRows);
    EXPECT_EQ(plan.numNonzeros, c.nonzeros);
    // The rows written are the rows counted, and the coefficients come in the same order.
    std::vector<int32_t> types(8, 0), jr(32, -1), jc(32, -1);
    std::vector<double> lo(8, 0.0), up(8, 0.0), coefs(32, 0.0);
    std::vector<double> xLo(4, -10.0), xUp(4, 10.0);
    int64_t row = 2, nz = 5;
    EXPECT_EQ(NODEwriteCutRows(ctx, &plan, &row, &nz, types.data(), jr.data(), jc.data(), lo.data(), up.data(),
                               xLo.data(), xUp.data()),
              plan.numRows);
    EXPECT_EQ(row, 2 + plan.numRows);
    EXPECT_EQ(nz, 5 + plan.numNonzeros);
    EXPECT_EQ(NODEcopyCutRowCoefs(&plan, coefs.data(), 5), plan.numNonzeros);
    // Each written row, summed at x = (1, 2, 4, 8) with its coefficients, matches the cut.
    const double x[4] = {1.0, 2.0, 4.0, 8.0};
    std::vector<double> act(8, 0.0);
    for (int64_t k = 5; k < nz; ++k) act[static_cast<size_t>(jr[k])] += coefs[k] * x[jc[k]];
    std::vector<double> want = {3.0, 14.0, 5.0, 10.0, 12.0};  // global rows, then a's rows in order
    std::vector<double> got;
    for (int64_t r = 2; r < row; ++r) {
      EXPECT_EQ(types[r], 1);
      got.push_back(act[static_cast<size_t>(r)]);
    }
    std::vector<double> expect(want.begin(), want.begin() + c.globalRows);
    expect.insert(expect.end(), want.begin() + 2, want.begin() + 2 + c.localRows);
    EXPECT_EQ(got, expect);
    // The singleton global cut x0 <= 9 applies whatever the limit.
    EXPECT_EQ(xUp[0], 9.0);
  }
}

// lo <= a x_v <= up as bounds, with the tolerance min(max(feasScale, 1) feastol, feastolabs).
TEST_F(NodeCutsTest, SingletonCutsBecomeBoundsThatDoNotCrossByNoise) {
  makePath(6, 1);
  ctx->feastol = 1e-6;
  ctx->feastolabs = 1e-3;
  ctx->feasScale = 0.5;  // below 1: the tolerance is 1e-6
  add(root->genPool, {2, {0}, {2.0}, -kInf, 3.0});          // x0 <= 1.5
  add(root->genPool, {2, {1}, {-1.0}, -kInf, -1.0});        // x1 >= 1
  add(root->genPool, {2, {2}, {1.0}, -kInf, 2.0 - 5e-7});   // just below x2's lower bound 2: x2 = 2
  add(root->genPool, {2, {3}, {1.0}, -kInf, 1.0});          // far below x3's lower bound: kept
  add(root->genPool, {2, {4}, {1.0}, 3.0 + 5e-7, kInf});    // just above x4's upper bound 3: x4 = 3
  add(root->genPool, {2, {5}, {0.0}, 1.0, 2.0});            // zero coefficient: ignored
  ctx->mip_cutfactor = 0.0;
  NODEcutRows plan;
  ASSERT_EQ(prepare(node, &plan), 0);
  EXPECT_EQ(plan.numRows, 0);
  std::vector<double> xLo = {0.0, -5.0, 2.0, 2.0, 0.0, 0.0}, xUp = {5.0, 5.0, 5.0, 5.0, 3.0, 5.0};
  int64_t row = 0, nz = 0;
  EXPECT_EQ(NODEwriteCutRows(ctx, &plan, &row, &nz, nullptr, nullptr, nullptr, nullptr, nullptr, xLo.data(),
                             xUp.data()),
            0);
  EXPECT_EQ(xUp[0], 1.5);
  EXPECT_EQ(xLo[0], 0.0);
  EXPECT_EQ(xLo[1], 1.0);
  EXPECT_EQ(xUp[1], 5.0);
  EXPECT_EQ(xLo[2], 2.0);
  EXPECT_EQ(xUp[2], 2.0);
  EXPECT_EQ(xUp[3], 1.0);  // a real conflict stays visible
  EXPECT_EQ(xLo[4], 3.0);
  EXPECT_EQ(xUp[4], 3.0);
  EXPECT_EQ(xLo[5], 0.0);
  EXPECT_EQ(xUp[5], 5.0);
  // The tolerance is the relative one scaled by max(feasScale, 1), capped by feastolabs: a bound
  // 9e-4 below the other one fixes the variable only once the scale makes the tolerance 1e-3.
  MINLP_cutPool *one = nullptr;
  ASSERT_EQ(runProtected(ctx, [&] {
    poolCreate(ctx, &one, nullptr, 2, 10, 6);
    return 0;
  }), 0);
  add(one, {2, {3}, {1.0}, -kInf, 2.0 - 9e-4});
  for (double scale : {0.5, 1e2, 1e4}) {
    SCOPED_TRACE(scale);
    ctx->feasScale = scale;
    double lo3[6] = {0, 0, 0, 2.0, 0, 0}, up3[6] = {5, 5, 5, 5.0, 5, 5};
    NODEappendCutRows(ctx, one, 2, 0, &row, &nz, nullptr, nullptr, nullptr, nullptr, nullptr, lo3, up3);
    EXPECT_EQ(up3[3], scale < 1e3 ? 2.0 - 9e-4 : 2.0);
    EXPECT_EQ(lo3[3], 2.0);
  }
  poolDestroy(&one);
}

// The local pool is ordered by activity at the parent's stored relaxed solution: violated cuts
// first, then by scaled distance from the nearest bound.
TEST_F(NodeCutsTest, LocalCutsAreOrderedByActivityAtTheParentsSolution) {
  makePath(2, 4);
  add(a->genPool, {1, {0, 1}, {1.0, 1.0}, -kInf, 10.0});  // activity 2: distance 8/sqrt2
  add(a->genPool, {1, {0, 1}, {1.0, -1.0}, -kInf, 0.5});   // activity 0: distance 0.5/sqrt2
  add(a->genPool, {1, {0, 1}, {2.0, 1.0}, -kInf, 2.0});    // activity 3: violated
  ASSERT_EQ(runProtected(ctx, [&] {
    allocDoubleArray(ctx, &b->storedX, 2);
    return 0;
  }), 0);
  b->storedX[0] = b->storedX[1] = 1.0;
  b->storedN = 2;
  b->solutionStored = 1;
  ctx->mip_cutfactor = 10.0;
  NODEcutRows plan;
  ASSERT_EQ(prepare(node, &plan), 0);
  ASSERT_EQ(plan.localTaken, 3);
  std::vector<int32_t> types(3), jr(6), jc(6);
  std::vector<double> lo(3), up(3);
  int64_t row = 0, nz = 0;
  NODEwriteCutRows(ctx, &plan, &row, &nz, types.data(), jr.data(), jc.data(), lo.data(), up.data(), nullptr, nullptr);
  EXPECT_EQ(up, std::vector<double>({2.0, 0.5, 10.0}));
}

TEST_F(NodeCutsTest, FailedRowStoreStopsTheLoadingWithStatusThree) {
  makePath(4, 2);
  add(a->genPool, {1, {0, 3}, {1.0, 1.0}, -kInf, 3.0});
  add(a->genPool, {1, {0, 1}, {1.0, 3.0}, -kInf, 3.0});
  add(b->genPool, {1, {0, 1}, {1.0, 1.0}, -kInf, 3.0});
  MINLP_cutPool *narrow = nullptr;
  int status = 0;
  ASSERT_EQ(runProtected(ctx, [&] {
    poolCreate(ctx, &narrow, nullptr, 1, 10, 2);  // columns 0 and 1 only
    NODEloadAncestorPoolCuts(ctx, b->genPool, narrow, &status);
    return 0;
  }), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(poolGetNumCuts(narrow), 1);
  EXPECT_EQ(out.find("ERROR"), std::string::npos);
  // a's first cut has column 3, outside the pool: the loading stops there (its second cut is
  // not loaded), and what was loaded stays.
  ASSERT_EQ(runProtected(ctx, [&] {
    NODEloadAncestorPoolCuts(ctx, a->genPool, narrow, &status);
    return 0;
  }), 0);
  EXPECT_EQ(status, 3);
  EXPECT_NE(out.find("ERROR when adding cut linear structure when loading from ancestor nodes.\n"), std::string::npos);
  EXPECT_EQ(uppersOf(narrow, 0, 1), std::vector<double>({3.0}));
  // A nonzero status makes later calls return at once.
  const int64_t before = poolGetNumCuts(narrow);
  ASSERT_EQ(runProtected(ctx, [&] {
    NODEloadAncestorPoolCuts(ctx, a->genPool, narrow, &status);
    return 0;
  }), 0);
  EXPECT_EQ(poolGetNumCuts(narrow), before);
  poolDestroy(&narrow);
}

// Exhausted memory anywhere in the preparation ends with -503; the nodes release everything
// (checked for leaks in the sanitized build) and a later preparation works.
TEST_F(NodeCutsTest, ExhaustedMemoryWhilePreparingLeavesNothingBehind) {
  makePath(5, 3);
  for (int k = 0; k < 4; ++k) add(a->genPool, {1, {k, k + 1}, {1.0, 1.0 + k}, -kInf, 3.0 + k});
  for (int k = 0; k < 3; ++k) add(b->genPool, {1, {k, k + 2}, {2.0, 1.0}, -kInf, 1.0 + k});
  add(root->genPool, {2, {0, 4}, {1.0, 1.0}, -kInf, 5.0});
  int failures = 0;
  for (int64_t k = 1; k < 60; ++k) {
    setAllocFailAt(ctx, k);
    NODEcutRows plan;
    int rc = prepare(node, &plan);
    setAllocFailAt(ctx, 0);
    ASSERT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << rc;
    if (rc == 0) break;
    ++failures;
  }
  EXPECT_GT(failures, 0);
  NODEcutRows plan;
  ASSERT_EQ(prepare(node, &plan), 0);
  EXPECT_EQ(poolGetNumCuts(node->localPool), 7);
  EXPECT_EQ(plan.numRows, 3);  // m = 3: the global cut and two local cuts
}

}  // namespace
}  // namespace qbtest
