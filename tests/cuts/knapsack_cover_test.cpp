// Knapsack covers at nodes: the row-to-knapsack reading, the adaptive skip state, the node-cut
// adder, and the validity of every cut found on a table of small 0-1 programs (no point that
// satisfies the program, found by enumeration, violates a cut).
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>

#include <random>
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

// Checks node knapsack covers from four sides: how one row becomes a knapsack, which cuts reach
// the pool, when rounds are skipped, and whether a cut removes a feasible point. Programs are
// plain tables; a harness flattens them into the sparse arrays of a node view, the separator reads
// that view together with a trial point, and the tests then query the pool it fills. The harness
// owns those arrays and the family counters, so it must outlive the calls made on its view. The
// skip state sits in the counters and carries over from one call to the next.
constexpr double kInf = 1e20;

// One row lo <= a x <= up in sparse form, where a[k] belongs to column cols[k]. A side without a
// bound holds plus or minus kInf, or DBL_MAX in some cases.
struct Row {
  std::vector<int32_t> cols;
  std::vector<double> a;
  double lo, up;
};

// A small mixed program: binaries and a few bounded continuous or integer variables.
struct Program {
  const char *name;
  std::vector<int32_t> types;  // 2 binary, 1 integer, 0 continuous
  std::vector<double> lo, up;
  std::vector<Row> rows;
};

// The view the tree search would pass, built over a program.
struct Harness {
  std::vector<int32_t> conTypes;
  std::vector<double> conLo, conUp;
  std::vector<int64_t> starts;
  std::vector<int32_t> cols;
  std::vector<double> coefs;
  CUTS_familyStats stats[4] = {};
  CUTS_nodeView view = {};
  // The view keeps raw pointers into this object's vectors and into p. Both must stay alive while
  // the view is in use, and a copied harness would still have a view pointing at the first
  // object's arrays.
  Harness(const Program &p, MINLP_cutPool *pool) {
    // Row i occupies positions starts[i] up to starts[i + 1] - 1, so the leading 0 makes starts
    // one longer than the row count. Two rows of 5 terms give 0, 5, 10.
    starts.push_back(0);
    for (const Row &r : p.rows) {
      conTypes.push_back(1);
      conLo.push_back(r.lo);
      conUp.push_back(r.up);
      cols.insert(cols.end(), r.cols.begin(), r.cols.end());
      coefs.insert(coefs.end(), r.a.begin(), r.a.end());
      starts.push_back(static_cast<int64_t>(cols.size()));
    }
    // The pointers are taken only after the loop, because a push_back that grows a vector would
    // invalidate a data() pointer taken earlier.
    view.numCons = static_cast<int64_t>(p.rows.size());
    view.numVars = static_cast<int64_t>(p.types.size());
    view.conTypes = conTypes.data();
    view.conLower = conLo.data();
    view.conUpper = conUp.data();
    view.rowStarts = starts.data();
    view.rowCols = cols.data();
    view.rowCoefs = coefs.data();
    view.varTypes = p.types.data();
    view.varLower = p.lo.data();
    view.varUpper = p.up.data();
    view.modelVarLower = p.lo.data();
    view.modelVarUpper = p.up.data();
    view.isRoot = 1;
    view.genPool = pool;
    view.stats = stats;
    view.integerTol = 1e-5;
  }
};

// Some value of the non-binary variables satisfies every row with the binaries at xb. Each row
// holds at most one non-binary variable in these programs, so rows are checked one by one.
bool feasible(const Program &p, const std::vector<double> &xb) {
  for (const Row &r : p.rows) {
    // lo and hi are the least and greatest activity the row can reach. In the continuous term
    // program, x0 = x1 = 1 gives 7 plus [0.5, 3], that is [7.5, 10], which still meets the upper
    // side 7.5.
    double lo = 0.0, hi = 0.0;
    for (size_t k = 0; k < r.cols.size(); ++k) {
      const int32_t j = r.cols[k];
      if (p.types[j] == 2) {
        lo += r.a[k] * xb[j];
        hi += r.a[k] * xb[j];
      } else {
        // A negative coefficient swaps the two ends: -2 times a variable in [-2, 1] gives u = -2
        // and l = 4, so min and max are needed to keep lo below hi.
        const double u = r.a[k] * p.up[j], l = r.a[k] * p.lo[j];
        lo += std::min(u, l);
        hi += std::max(u, l);
      }
    }
    // The row can hold only if the activity interval meets [r.lo, r.up]; the 1e-9 keeps rounding
    // from rejecting a point that lies exactly on a side.
    if (hi < r.lo - 1e-9 || lo > r.up + 1e-9) return false;
  }
  return true;
}

class KnapsackCoverTest : public qbtest::CutsContextTest {
 protected:
  void prepare(int64_t n) { makePool(n); }
  int separate(Harness &h, const std::vector<double> &x) {
    return runProtected(ctx, [&] { return CUTSseparateKnapsack(ctx, &h.view, &work, x.data()); });
  }
};

TEST(KnapsackFromRow, ReadsRowsAsKnapsacks) {
  struct Case {
    const char *name;
    std::vector<int32_t> types;
    std::vector<double> lo, up;
    Row row;
    int result;
    double capacity;                 // before the widening by the item count
    std::vector<int32_t> vars, comp;
    std::vector<double> weights;
  };
  const double B = kInf;
  // Items are expected in ascending weight, with comp 1 where the item stands for 1 - x. In "lower
  // side complemented", 3 x0 + 2 x1 >= 1 turns into 3 (1 - x0) + 2 (1 - x1) <= 5 - 1 = 4. In
  // "mixed signs", complementing the -2 term raises the capacity from 4 to 6. A variable fixed at
  // one takes its weight off the capacity (3 - 2 = 1), and a bounded continuous one takes off its
  // least activity (7 - 1 = 6).
  const std::vector<Case> cases = {
      {"free continuous", {2, 0}, {0, -B}, {1, B}, {{0, 1}, {1, 1}, -B, 3}, 0, 0, {}, {}, {}},
      {"lower side", {2, 2}, {0, 0}, {1, 1}, {{0, 1}, {-3, -2}, -4, B}, 1, 4, {1, 0}, {0, 0}, {2, 3}},
      {"lower side complemented", {2, 2}, {0, 0}, {1, 1}, {{0, 1}, {3, 2}, 1, B}, 1, 4, {1, 0}, {1, 1}, {2, 3}},
      {"fixed at one", {2, 2, 2}, {1, 0, 0}, {1, 1, 1}, {{0, 1, 2}, {2, 1, 1}, -B, 3}, 1, 1, {1, 2}, {0, 0}, {1, 1}},
      {"unsatisfiable", {2, 2}, {0, 0}, {1, 1}, {{0, 1}, {1, 2}, -B, -1}, 1, -1, {}, {}, {}},
      {"bounded continuous", {2, 2, 0}, {0, 0, 1}, {1, 1, 5}, {{0, 1, 2}, {4, 3, 1}, -B, 7}, 1, 6, {1, 0}, {0, 0}, {3, 4}},
      {"mixed signs", {2, 2, 2}, {0, 0, 0}, {1, 1, 1}, {{0, 1, 2}, {5, -2, 3}, -B, 4}, 1, 6, {1, 2, 0}, {1, 0, 0}, {2, 3, 5}},
      // Rows whose capacity would be infinite or beyond the 32-bit range are not knapsacks.
      {"absent upper, lower 0", {2, 2}, {0, 0}, {1, 1}, {{0, 1}, {1, 1}, 0, B}, 1, 2, {0, 1}, {1, 1}, {1, 1}},
      {"absent upper at DBL_MAX", {2, 2}, {0, 0}, {1, 1}, {{0, 1}, {1, 1}, 0, DBL_MAX}, 1, 2, {0, 1}, {1, 1}, {1, 1}},
      {"huge capacity", {2, 2}, {0, 0}, {1, 1}, {{0, 1}, {1, 1}, -B, 3e9}, 0, 0, {}, {}, {}},
  };
  for (const Case &c : cases) {
    const int64_t m = static_cast<int64_t>(c.row.cols.size());
    std::vector<int32_t> vars(m), comp(m), marks(m), flags(m);
    std::vector<double> w(m), ws(m);
    double cap = 0;
    // Starts at a count no row can have, so a call that leaves it unset fails the comparisons
    // below.
    int64_t ni = -1;
    const int r = CUTSknapsackFromRow(kInf, m, c.row.cols.data(), c.row.a.data(), c.types.data(), c.lo.data(),
                                      c.up.data(), c.row.lo, c.row.up, &cap, &ni, vars.data(), w.data(), comp.data(),
                                      marks.data(), ws.data(), flags.data());
    EXPECT_EQ(r, c.result) << c.name;
    // With result 0 the row is not a knapsack, and the outputs are not looked at.
    if (r != 1) continue;
    // A negative capacity marks a row that no binary point satisfies: x0 + 2 x1 cannot go below 0,
    // so it never reaches -1. The capacity must then be exactly -1, with no items.
    if (c.capacity < 0) {
      EXPECT_EQ(cap, -1.0) << c.name;
      EXPECT_EQ(ni, 0) << c.name;
      continue;
    }
    ASSERT_EQ(ni, static_cast<int64_t>(c.vars.size())) << c.name;
    EXPECT_NEAR(cap, c.capacity, 1e-12 * c.capacity) << c.name;
    // The widening may only go upwards. With a capacity below the true one, a set that just fits
    // would count as a cover, and its cut would remove a feasible point.
    EXPECT_GE(cap, c.capacity) << c.name;
    for (int64_t k = 0; k < ni; ++k) {
      EXPECT_EQ(vars[k], c.vars[k]) << c.name << " item " << k;
      EXPECT_EQ(comp[k], c.comp[k]) << c.name << " item " << k;
      EXPECT_EQ(w[k], c.weights[k]) << c.name << " item " << k;
    }
  }
}

// x1 + x2 + x3 <= 2 at (0.9, 0.9, 0.9): the cover of weight capacity + 1 (all three) is found.
TEST_F(KnapsackCoverTest, CoverOfWeightCapacityPlusOneIsFound) {
  const Program p = {"cardinality", {2, 2, 2}, {0, 0, 0}, {1, 1, 1}, {{{0, 1, 2}, {1, 1, 1}, -kInf, 2}}};
  prepare(3);
  Harness h(p, pool);
  // The activity here is 2.7 against a right side of 2, a violation of 0.7. The three weights sum
  // to 3, the smallest excess over capacity 2 that integer weights allow, so a cover test that is
  // off by one would miss it.
  ASSERT_EQ(separate(h, {0.9, 0.9, 0.9}), 0);
  ASSERT_EQ(poolGetNumCuts(pool), 1);
  EXPECT_EQ(poolGetCutLength(pool, 0), 3);
  EXPECT_EQ(poolGetCutUpBnd(pool, 0), 2.0);
  EXPECT_EQ(poolGetCutFamily(pool, 0), 2);
  EXPECT_EQ(poolGetCutScope(pool, 0), 1);
  EXPECT_EQ(h.stats[CUTS_FAMILY_KNAPSACK].nodeCuts, 1);
}

TEST_F(KnapsackCoverTest, EveryCutIsValidOnSmallPrograms) {
  const double B = kInf;
  const std::vector<Program> programs = {
      {"knapsack", {2, 2, 2, 2, 2}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {{{0, 1, 2, 3, 4}, {5, 4, 3, 3, 2}, -B, 9}}},
      {"fractional weights", {2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1},
       {{{0, 1, 2, 3, 4, 5}, {2.5, 1.75, 3.2, 0.9, 4.1, 2.2}, -B, 7.3}}},
      {"negative coefficients", {2, 2, 2, 2, 2}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
       {{{0, 1, 2, 3, 4}, {6, -4, 5, -3, 4}, -B, 5}}},
      {"greater-or-equal", {2, 2, 2, 2, 2}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
       {{{0, 1, 2, 3, 4}, {3, 4, 5, 6, 2}, 11, B}}},
      {"ranged", {2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1},
       {{{0, 1, 2, 3, 4, 5}, {4, 3, 3, 2, 2, 1}, 5, 8}}},
      {"continuous term", {2, 2, 2, 2, 0}, {0, 0, 0, 0, 0.5}, {1, 1, 1, 1, 3},
       {{{0, 1, 2, 3, 4}, {4, 3, 3, 2, 1}, -B, 7.5}}},
      {"integer term", {2, 2, 2, 2, 1}, {0, 0, 0, 0, -2}, {1, 1, 1, 1, 1},
       {{{0, 1, 2, 3, 4}, {5, 5, 4, 3, -2}, -B, 12}}},
      {"fixed binary", {2, 2, 2, 2, 2}, {1, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
       {{{0, 1, 2, 3, 4}, {3, 3, 3, 2, 2}, -B, 9}}},
      {"two rows", {2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1},
       {{{0, 1, 2, 3, 4}, {7, 5, 4, 4, 3}, -B, 12}, {{2, 3, 4, 5, 6}, {-6, 5, -5, 4, 3}, -4, 6}}},
      {"many items", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       {{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 8, 7, 6, 5, 5, 3, 2, 2}, -B, 21}}},
  };
  std::mt19937_64 rng(99);
  int64_t total = 0;
  for (const Program &p : programs) {
    const int64_t n = static_cast<int64_t>(p.types.size());
    // The programs differ in their number of variables, so the pool and the work buffers of the
    // previous one are released before prepare builds a pool for the new n.
    poolDestroy(&pool);
    CUTSfreeKnapsackWork(&work);
    prepare(n);
    ctx->mip_skipfactor = 0;
    Harness h(p, pool);
    // The points need not satisfy the rows, because a cut must be valid whatever point it was
    // separated at. All trials feed one pool, so the enumeration below checks their cuts together.
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<double> x(n);
      for (int64_t j = 0; j < n; ++j) {
        const double u = (rng() % 1001) / 1000.0;
        // Every third trial snaps binaries below 0.3 to 0 and above 0.7 to 1, which mixes integral
        // and fractional values; the other trials leave them spread over [0, 1]. Non-binary
        // variables are scaled into their own bounds.
        x[j] = p.types[j] == 2 ? (trial % 3 == 0 ? (u < 0.3 ? 0.0 : u > 0.7 ? 1.0 : u) : u) : p.lo[j] + u * (p.up[j] - p.lo[j]);
        // Respects fixed binaries: with bounds [1, 1], a draw of 0.42 becomes 1.
        if (p.types[j] == 2) x[j] = std::max(p.lo[j], std::min(p.up[j], x[j]));
      }
      ASSERT_EQ(separate(h, x), 0);
    }
    const int64_t cuts = poolGetNumCuts(pool);
    total += cuts;
    EXPECT_GT(cuts, 0) << p.name;
    // Enumerate every binary point within the node bounds.
    std::vector<int32_t> bin;
    for (int64_t j = 0; j < n; ++j)
      if (p.types[j] == 2) bin.push_back(static_cast<int32_t>(j));
    for (uint64_t mask = 0; mask < (uint64_t{1} << bin.size()); ++mask) {
      std::vector<double> xb(n, 0.0);
      bool inBounds = true;
      for (size_t k = 0; k < bin.size(); ++k) {
        // Bit k of the mask stands for bin[k], not for variable k. Non-binary entries of xb stay
        // 0, and feasible takes their range from the bounds instead.
        xb[bin[k]] = (mask >> k) & 1u ? 1.0 : 0.0;
        if (xb[bin[k]] < p.lo[bin[k]] || xb[bin[k]] > p.up[bin[k]]) inBounds = false;
      }
      // Points outside the node bounds are skipped because a cut may rely on a fixing. In "fixed
      // binary", x0 = 0 is therefore no counterexample.
      if (!inBounds || !feasible(p, xb)) continue;
      for (int64_t c = 0; c < cuts; ++c) {
        const int64_t s = poolGetCutStarts(pool)[c], len = poolGetCutLength(pool, c);
        double act = 0.0;
        for (int64_t k = 0; k < len; ++k) {
          const int32_t j = poolGetCutColIndices(pool)[s + k];
          // A non-binary column would make act meaningless, since xb holds only a placeholder 0
          // for it.
          ASSERT_EQ(p.types[j], 2) << p.name;
          act += poolGetCutCoefs(pool)[s + k] * xb[j];
        }
        ASSERT_LE(act, poolGetCutUpBnd(pool, c) + 1e-9) << p.name << ": cut " << c << " cuts off point " << mask;
      }
    }
  }
  // Guards against an empty proof: without enough cuts, the validity loop would pass having
  // checked little.
  EXPECT_GT(total, 50);
}

TEST_F(KnapsackCoverTest, RoundWithoutCutsSkipsTheNext32) {
  const Program p = {"loose", {2, 2, 2}, {0, 0, 0}, {1, 1, 1}, {{{0, 1, 2}, {1, 1, 1}, -kInf, 2}}};
  prepare(3);
  Harness h(p, pool);
  CUTSinitStats(ctx, &h.stats[0]);
  EXPECT_EQ(h.stats[0].skipLimit, 0);
  // The activity 0.3 is far below 2, so this round finds no cut and sets the skip limit.
  const std::vector<double> x = {0.1, 0.1, 0.1};
  ASSERT_EQ(separate(h, x), 0);
  EXPECT_EQ(h.stats[0].skipLimit, 32);
  for (int call = 0; call < 32; ++call) {
    // This point would yield a cut, as the activity is 2.7, so an unchanged pool after the loop
    // shows that the calls were really skipped and not merely fruitless.
    ASSERT_EQ(separate(h, {0.9, 0.9, 0.9}), 0);
    EXPECT_EQ(h.stats[0].skipCounter, call + 1);
  }
  EXPECT_EQ(poolGetNumCuts(pool), 0);
  ASSERT_EQ(separate(h, {0.9, 0.9, 0.9}), 0);  // the 33rd call runs
  EXPECT_EQ(poolGetNumCuts(pool), 1);
  EXPECT_EQ(h.stats[0].skipCounter, 0);
}

TEST_F(KnapsackCoverTest, NodeCutAdderKeepsOnlyRowsViolatedByMoreThanAThousandth) {
  prepare(2);
  CUTS_familyStats stats[4] = {};
  MINLP_cutRows list;
  ASSERT_EQ(runProtected(ctx, [&] {
    CUTSnewRowList(ctx, &list, 4, 8, 0);
    return 0;
  }), 0);
  const double x[] = {1.0, 0.5};
  // The activity at x is 1.5, so the violations are 0.001, 0.0011, 0.0011 and -0.5. Only the two
  // middle rows pass, one from family 6 and one from family 3.
  const double rhs[] = {1.5 - 0.001, 1.5 - 0.0011, 1.5 - 0.0011, 2.0};
  const int32_t family[] = {6, 6, 3, 5};
  for (int i = 0; i < 4; ++i) {
    list.starts[i] = 2 * i;
    list.lengths[i] = 2;
    list.colIndices[2 * i] = 0;
    list.colIndices[2 * i + 1] = 1;
    list.coefs[2 * i] = 1.0;
    list.coefs[2 * i + 1] = 1.0;
    list.rhs[i] = rhs[i];
  }
  for (int i = 0; i < 4; ++i) {
    // A shallow copy that shares the arrays of list and exposes row i alone. The column and
    // coefficient pointers stay put because starts holds absolute positions (2 i). Only list is
    // freed, since its own pointers were never moved.
    MINLP_cutRows one = list;
    one.rows = 1;
    one.starts += i;
    one.lengths += i;
    one.rhs += i;
    CUTSaddNodeCuts(stats, pool, family[i], &one, x);
  }
  CUTSfreeRowList(&list);
  ASSERT_EQ(poolGetNumCuts(pool), 2);
  EXPECT_EQ(poolGetCutFamily(pool, 0), 6);
  EXPECT_EQ(poolGetCutFamily(pool, 1), 3);
  EXPECT_EQ(poolGetCutLoBnd(pool, 0), -DBL_MAX);
  EXPECT_EQ(poolGetNumLocalCuts(pool), 2);
  EXPECT_EQ(stats[CUTS_FAMILY_MIR].nodeCuts, 1);
  EXPECT_EQ(stats[CUTS_FAMILY_ZEROHALF].nodeCuts, 1);
}

TEST_F(KnapsackCoverTest, SkipFactorEdgeCases) {
  struct Case {
    const char *name;
    std::vector<int32_t> types;
    std::vector<double> x;
    std::vector<Row> cuts;
    int64_t expected;
  };
  // A fractional value counts only on an integer variable: the 0.3 on a continuous one changes
  // nothing. The last bound evaluates to 2, so the point, with activity 1, lies (2 - 1) / sqrt(2)
  // = 0.7071 from that row.
  const std::vector<Case> cases = {
      {"empty pool", {2, 2}, {0.5, 0.5}, {}, 32},
      {"nothing fractional", {2, 2, 0}, {1.0, 0.0, 0.3}, {{{0, 1}, {1, 1}, -DBL_MAX, 2}}, 0},
      {"one integer, fractional", {2, 0}, {0.5, 0.3}, {{{0, 1}, {1, 1}, -DBL_MAX, 2}}, 32},
      {"one integer, integral", {2, 0}, {1.0, 0.3}, {{{0, 1}, {1, 1}, -DBL_MAX, 2}}, 0},
      {"only a zero row", {2, 2}, {0.5, 0.5}, {{{0}, {0.0}, -DBL_MAX, 2}}, 32},
      // D = 1/sqrt2 (zero row skipped), N = 10, F = 10: ceil(10 / (0.7071 * 15)) = 1
      {"zero row skipped", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {{{0}, {0.0}, -DBL_MAX, 2}, {{0, 1}, {1, 1}, -DBL_MAX, 1.0 + 1.0 / 1.0 * 1.0}}, 1},
  };
  for (const Case &c : cases) {
    const int64_t n = static_cast<int64_t>(c.types.size());
    poolDestroy(&pool);
    CUTSfreeKnapsackWork(&work);
    prepare(n);
    for (const Row &r : c.cuts) {
      int64_t id;
      ASSERT_EQ(poolNewCut(pool, &id), 0);
      ASSERT_EQ(poolSetCutRow(pool, r.cols.size(), id, r.cols.data(), r.a.data(), r.lo, r.up), 0);
    }
    // Only the variable count, the types and the tolerance are set; the pool is passed separately.
    CUTS_nodeView v = {};
    v.numVars = n;
    v.varTypes = c.types.data();
    v.integerTol = 1e-5;
    EXPECT_EQ(CUTSskipFactor(&v, pool, c.x.data()), c.expected) << c.name;
  }
}

}  // namespace
