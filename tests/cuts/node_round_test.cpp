// The node round: candidate rows (nearest to a bound first, mirrors of ranged rows, reversed
// lower-only rows, pool cuts), bound folding, the row-usability test, the option and skip gates,
// and the round's behaviour when a separator is missing or the time limit is reached.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>

#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "cuts/cut_pool.h"
#include "cuts/knapsack_cover.h"
#include "cuts/node_round.h"
#include "cuts_fixture.h"
#include "xquembra.h"

namespace {

constexpr double kInf = 1e20;

struct Model {
  std::vector<int32_t> conTypes;
  std::vector<double> conLo, conUp;
  std::vector<int64_t> starts{0};
  std::vector<int32_t> cols;
  std::vector<double> coefs;
  std::vector<int32_t> varTypes;
  std::vector<double> varLo, varUp, modelLo, modelUp;
  CUTS_familyStats stats[4] = {};
  CUTS_nodeView view = {};
  void addRow(int32_t type, std::vector<int32_t> c, std::vector<double> a, double lo, double up) {
    conTypes.push_back(type);
    conLo.push_back(lo);
    conUp.push_back(up);
    cols.insert(cols.end(), c.begin(), c.end());
    coefs.insert(coefs.end(), a.begin(), a.end());
    starts.push_back(static_cast<int64_t>(cols.size()));
  }
  void addVar(int32_t type, double lo, double up) {
    varTypes.push_back(type);
    varLo.push_back(lo);
    varUp.push_back(up);
    modelLo.push_back(lo);
    modelUp.push_back(up);
  }
  CUTS_nodeView *finish(MINLP_cutPool *pool, int isRoot) {
    view.numCons = static_cast<int64_t>(conTypes.size());
    view.numVars = static_cast<int64_t>(varTypes.size());
    view.conTypes = conTypes.data();
    view.conLower = conLo.data();
    view.conUpper = conUp.data();
    view.rowStarts = starts.data();
    view.rowCols = cols.data();
    view.rowCoefs = coefs.data();
    view.varTypes = varTypes.data();
    view.varLower = varLo.data();
    view.varUpper = varUp.data();
    view.modelVarLower = modelLo.data();
    view.modelVarUpper = modelUp.data();
    view.isRoot = isRoot;
    view.genPool = pool;
    view.stats = stats;
    view.integerTol = 1e-5;
    return &view;
  }
};

class NodeRoundTest : public qbtest::CutsContextTest {
 protected:
  void SetUp() override {
    qbtest::CutsContextTest::SetUp();
    ASSERT_NE(ctx, nullptr);
    ctx->mip_knapsack = 0;
    ctx->mip_zerohalf = 0;
    ctx->mip_clique = 0;
    ctx->mip_mir = 0;
  }
  void TearDown() override {
    CUTSfreeSepRows(&rows);
    qbtest::CutsContextTest::TearDown();
  }
  int select(const CUTS_nodeView *v, const double *x, int type) {
    return runProtected(ctx, [&] { return CUTSselectRows(ctx, v, &rows, pool, x, type) == 0 ? 0 : 1; });
  }
  std::vector<double> row(int64_t r) const {
    return std::vector<double>(rows.coefs + rows.starts[r], rows.coefs + rows.starts[r + 1]);
  }
  MINLP_sepRows rows = {};
};

TEST_F(NodeRoundTest, SelectsNearestRowsWithMirrorsAndReversals) {
  Model md;
  for (int j = 0; j < 3; ++j) md.addVar(2, 0, 1);
  md.addRow(1, {0, 1}, {1, 1}, -kInf, 5);      // far from its bound at x
  md.addRow(1, {1, 2}, {2, 3}, 2.5, 2.5);      // equality, active at x
  md.addRow(1, {0, 2}, {1, -1}, 0.25, kInf);   // only a lower bound, near
  md.addRow(2, {0}, {1}, 0.5, 0.5);            // not linear
  const double x[] = {0.5, 0.5, 0.5};
  makePool(3);
  CUTS_nodeView *v = md.finish(pool, 1);

  ctx->mip_maxsepcons = 1;  // the nearest row is the equality: it and its mirror
  ASSERT_EQ(select(v, x, 1), 0);
  ASSERT_EQ(rows.count, 2);
  EXPECT_EQ(row(0), (std::vector<double>{2, 3}));
  EXPECT_EQ(rows.lower[0], 2.5);
  EXPECT_EQ(rows.upper[0], 2.5);
  EXPECT_EQ(row(1), (std::vector<double>{-2, -3}));
  EXPECT_EQ(rows.lower[1], -kInf);
  EXPECT_EQ(rows.upper[1], -2.5);
  CUTSfreeSepRows(&rows);

  ctx->mip_maxsepcons = 10000;
  int64_t id;
  ASSERT_EQ(poolNewCut(pool, &id), 0);
  const int32_t pc[] = {0, 1, 2};
  const double pa[] = {1, 1, 1};
  ASSERT_EQ(poolSetCutRow(pool, 3, id, pc, pa, -DBL_MAX, 2.0), 0);
  ASSERT_EQ(select(v, x, 3), 0);
  ASSERT_EQ(rows.count, 5);
  EXPECT_EQ(row(2), (std::vector<double>{-1, 1}));  // x0 - x2 >= 0.25 reversed
  EXPECT_EQ(rows.lower[2], -kInf);
  EXPECT_EQ(rows.upper[2], -0.25);
  EXPECT_EQ(row(3), (std::vector<double>{1, 1}));
  EXPECT_EQ(rows.upper[3], 5);
  EXPECT_EQ(row(4), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(rows.upper[4], 2.0);
}

// The nearness of a constraint whose value the getter does not report is computed at the node's
// point, and a failing getter leaves the context's return code alone.
TEST_F(NodeRoundTest, NearnessWithoutReportedValues) {
  Model md;
  for (int j = 0; j < 2; ++j) md.addVar(0, 0, 10);
  md.addRow(1, {0}, {1}, -kInf, 9);  // value 1: 8 from its bound
  md.addRow(1, {1}, {1}, -kInf, 4);  // value 3.5: 0.5 from its bound
  md.addRow(1, {0, 1}, {1, 1}, -kInf, 100);
  const double x[] = {1.0, 3.5};
  makePool(2);
  CUTS_nodeView *v = md.finish(pool, 1);
  v->conValue = [](void *, int64_t j, double *value) {
    if (j == 2) {
      *value = 99.9;  // reported: 0.1 from its bound
      return 0;
    }
    return -1;
  };
  ctx->returnCode = 0;
  ctx->mip_maxsepcons = 10000;
  ASSERT_EQ(select(v, x, 1), 0);
  ASSERT_EQ(rows.count, 3);
  EXPECT_EQ(rows.upper[0], 100);
  EXPECT_EQ(rows.upper[1], 4);
  EXPECT_EQ(rows.upper[2], 9);
  EXPECT_EQ(ctx->returnCode, 0);
}

TEST_F(NodeRoundTest, FoldingAndUsability) {
  Model md;
  md.addVar(1, 2, 2);        // integer fixed at 2
  md.addVar(0, -kInf, 5);    // continuous, lower infinite
  md.addVar(0, 1, 4);        // continuous, bounded
  md.addVar(2, 0, 1);        // binary, free in the node
  md.addRow(1, {0, 3}, {3, 1}, 1, 8);         // fixed integer folds: [1 - 6, 8 - 6]
  md.addRow(1, {1, 3}, {2, 1}, -kInf, 7);     // positive coefficient, infinite lower: upper infinite
  md.addRow(1, {2, 3}, {-2, 1}, -3, 6);       // a <= 0: upper uses 4, lower uses 1
  const double x[] = {2, 0, 2, 0.5};
  makePool(4);
  CUTS_nodeView *v = md.finish(pool, 1);
  ctx->mip_maxsepcons = 10000;
  ASSERT_EQ(select(v, x, 1), 0);
  ASSERT_EQ(rows.count, 5);
  CUTSfoldBounds(ctx, v, &rows, x);
  // Each folded row (whatever its place in the nearness order): first column, its coefficient
  // after folding, the second coefficient, and the bounds.
  struct Expect { int32_t c0; double a0, a1, lo, up; };
  const std::vector<Expect> want = {
      {0, 0, 1, 1 - 6, 8 - 6},        // fixed integer at 2 moves 3 * 2
      {0, 0, -1, -kInf, -1 + 6},      // its mirror
      {1, 0, 1, -kInf, kInf},         // continuous with infinite lower bound, a > 0
      {2, 0, 1, -3 + 2 * 1, 6 + 2 * 4},  // a <= 0: upper with 4, lower with 1
      {2, 0, -1, -kInf, 3 - 2 * 1},   // its mirror, a > 0
  };
  std::vector<int> matched(want.size(), 0);
  for (int64_t r = 0; r < rows.count; ++r) {
    const std::vector<double> a = row(r);
    ASSERT_EQ(a.size(), 2u);
    bool found = false;
    for (size_t w = 0; w < want.size(); ++w) {
      const Expect &e = want[w];
      if (rows.cols[rows.starts[r]] == e.c0 && a[0] == e.a0 && a[1] == e.a1 && rows.lower[r] == e.lo &&
          rows.upper[r] == e.up) {
        ++matched[w];
        found = true;
      }
    }
    EXPECT_TRUE(found) << "row " << r << ": [" << rows.lower[r] << ", " << rows.upper[r] << "]";
  }
  for (size_t w = 0; w < want.size(); ++w) EXPECT_EQ(matched[w], 1) << "expected row " << w;
  // Usability: a zero row is not usable; a row violated at x is not.
  MINLP_sepRows u = {};
  int64_t st[] = {0, 1, 2};
  int32_t cl[] = {3, 3};
  double cf[] = {0.0, 1.0}, lo[] = {-kInf, -kInf}, up[] = {1, 0.25};
  u.count = 2;
  u.starts = st;
  u.cols = cl;
  u.coefs = cf;
  u.lower = lo;
  u.upper = up;
  EXPECT_EQ(CUTSrowUsable(v, &u, x, 0), 0);
  EXPECT_EQ(CUTSrowUsable(v, &u, x, 1), 0);
  up[1] = 0.75;
  EXPECT_EQ(CUTSrowUsable(v, &u, x, 1), 1);
}

TEST_F(NodeRoundTest, GatesOfTheRound) {
  Model md;
  for (int j = 0; j < 3; ++j) md.addVar(2, 0, 1);
  md.addRow(1, {0, 1, 2}, {1, 1, 1}, -kInf, 2);
  const double x[] = {0.9, 0.9, 0.9};
  makePool(3);
  CUTS_nodeView *v = md.finish(pool, 1);
  // Only knapsack covers: they run, and the round reports -1.
  ctx->mip_knapsack = 2;
  ctx->mip_skipfactor = 3;
  for (auto &s : md.stats) CUTSinitStats(ctx, &s);
  int runs = 0;
  for (int call = 1; call <= 12; ++call) {
    const int64_t before = poolGetNumCuts(pool);
    EXPECT_EQ(runProtected(ctx, [&] { return CUTSseparateNode(ctx, v, &work, nullptr, x) == -1 ? 0 : 1; }), 0);
    if (poolGetNumCuts(pool) > before) {
      ++runs;
      EXPECT_EQ(call % 4, 0) << "call " << call;
    }
  }
  EXPECT_EQ(runs, 3);
  // A family switched on without its separator: -600 and an ERROR line.
  ctx->mip_knapsack = 0;
  ctx->mip_zerohalf = 2;
  out.clear();
  EXPECT_EQ(CUTSseparateNode(ctx, v, &work, nullptr, x), -600);
  EXPECT_NE(out.find("ERROR: zero-half cut separation at nodes is not available"), std::string::npos) << out;
  // With a separator: it sees the folded candidate rows; a time limit ends the round with -1.
  struct Seen { int calls = 0; int64_t rows = 0; } seen;
  CUTS_separators seps = {nullptr, [](void *user, QBX_context *, const CUTS_nodeView *, const MINLP_sepRows *r,
                                      const double *) {
                            auto *s = static_cast<Seen *>(user);
                            ++s->calls;
                            s->rows = r->count;
                            return 0;
                          },
                          nullptr, nullptr, &seen};
  EXPECT_EQ(runProtected(ctx, [&] { return CUTSseparateNode(ctx, v, &work, &seps, x); }), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.rows, 1);
  v->timeLimitReached = [](void *) { return 1; };
  EXPECT_EQ(runProtected(ctx, [&] { return CUTSseparateNode(ctx, v, &work, &seps, x) == -1 ? 0 : 1; }), 0);
  EXPECT_EQ(seen.calls, 1);
}

}  // namespace
