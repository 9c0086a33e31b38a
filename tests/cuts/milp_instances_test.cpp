// The seeded MILP table and its enumerator, checked against analytic optima and a knapsack
// dynamic programme before the cut tests lean on them.
#include <gtest/gtest.h>

#include <math.h>

#include <map>

#include "cuts/milp_instances.h"

namespace qbtest {
namespace {

// min 10 y + x  s.t.  x ≥ 3,  x − 5 y ≤ 0,  y binary, x ≥ 0: optimum 13 at (y, x) = (1, 3).
MilpInstance tinyFixedCharge() {
  MilpInstance t;
  t.name = t.family = "tiny";
  t.n = 2;
  t.m = 2;
  t.obj = {10.0, 1.0};
  t.varType = {2, 0};
  t.colLower = {0.0, 0.0};
  t.colUpper = {1.0, kMilpInf};
  // The matrix is written by hand twice, here and as CSR below. Both must agree, because the
  // enumerator reads the LP coefficients from dense and row sums from the CSR arrays.
  t.dense = {0.0, 1.0, -5.0, 1.0};
  t.rowStart = {0, 1, 3};
  t.colIndex = {1, 0, 1};
  t.value = {1.0, -5.0, 1.0};
  t.rowLower = {3.0, -kMilpInf};
  t.rowUpper = {kMilpInf, 0.0};
  return t;
}

// 0-1 knapsack optimum by dynamic programming over integral capacities.
double knapsackByDp(const MilpInstance &inst) {
  const int cap = static_cast<int>(floor(inst.rowUpper[0]));
  // best[c] is the largest profit of the items seen so far within capacity c; zero stands for
  // taking nothing.
  std::vector<double> best(cap + 1, 0.0);
  for (int j = 0; j < inst.n; j++) {
    // Row 0 of the row-major matrix comes first, so dense[j] is the weight of item j.
    const int w = static_cast<int>(inst.dense[j]);
    // Capacities run downwards so that best[c - w] does not yet include item j, which keeps each
    // item to one use. Costs are negated profits, so subtracting adds the profit.
    for (int c = cap; c >= w; c--) best[c] = std::max(best[c], best[c - w] - inst.obj[j]);
  }
  return -best[cap];
}

TEST(MilpInstances, TableHoldsTwentySmallFeasibleInstancesOfEachFamily) {
  const auto &table = milpInstances();
  ASSERT_GE(table.size(), 20u);
  std::map<std::string, int> perFamily;
  for (const MilpInstance &inst : table) {
    SCOPED_TRACE(inst.name);
    perFamily[inst.family]++;
    EXPECT_EQ(inst.rowStart.size(), static_cast<size_t>(inst.m) + 1);
    EXPECT_EQ(inst.dense.size(), static_cast<size_t>(inst.m) * inst.n);
    EXPECT_GT(inst.numIntegers(), 0);
    EXPECT_LE(inst.integerBoxSize(), int64_t{1} << 16);
    const MilpOptimum opt = bruteForceOptimum(inst);
    // Stops here on failure, because opt.x would be empty and the checks below index into it.
    ASSERT_TRUE(opt.feasible);
    EXPECT_EQ(opt.integerPoints, inst.integerBoxSize());
    EXPECT_LE(maxRowViolation(inst, opt.x), 1e-7);
    EXPECT_TRUE(integral(inst, opt.x));
    const LpSolution lp = solveLpRelaxation(inst);
    ASSERT_TRUE(lp.optimal);
    // Dropping integrality can only lower a minimum, so the relaxation must not exceed the
    // enumerated optimum.
    EXPECT_LE(lp.objective, opt.objective + 1e-7);
  }
  for (const char *family : {"knapsack", "setcover", "fixedcharge", "lotsizing"}) EXPECT_GE(perFamily[family], 4);
  // The table is only worth cutting if most LP relaxations leave a gap.
  int withGap = 0;
  for (const MilpInstance &inst : table)
    withGap += solveLpRelaxation(inst).objective < bruteForceOptimum(inst).objective - 1e-6;
  EXPECT_GE(withGap, 15);
}

TEST(MilpInstances, SameSeedGivesSameInstanceAndSeedsDiffer) {
  const MilpInstance a = makeMilpInstance("lotsizing", 3), b = makeMilpInstance("lotsizing", 3);
  const MilpInstance c = makeMilpInstance("lotsizing", 4);
  EXPECT_EQ(a.dense, b.dense);
  EXPECT_EQ(a.obj, b.obj);
  EXPECT_NE(a.obj, c.obj);
}

TEST(MilpInstances, EnumeratorMatchesKnapsackDynamicProgramme) {
  int checked = 0;
  for (const MilpInstance &inst : milpInstances()) {
    // The dynamic programme handles a single capacity row, which leaves the odd seeds 1, 3 and 5.
    if (inst.family != "knapsack" || inst.m != 1) continue;
    SCOPED_TRACE(inst.name);
    // Weights and profits are integers, so both sums are exact in double.
    EXPECT_DOUBLE_EQ(bruteForceOptimum(inst).objective, knapsackByDp(inst));
    checked++;
  }
  EXPECT_GE(checked, 2);
}

TEST(MilpInstances, EnumeratorFindsAnalyticOptimumWithContinuousCompletion) {
  const MilpInstance t = tinyFixedCharge();
  const MilpOptimum opt = bruteForceOptimum(t);
  ASSERT_TRUE(opt.feasible);
  EXPECT_NEAR(opt.objective, 13.0, 1e-9);
  EXPECT_NEAR(opt.x[0], 1.0, 1e-12);
  EXPECT_NEAR(opt.x[1], 3.0, 1e-9);
  EXPECT_EQ(opt.integerPoints, 2);
  // At y = 0 the rows ask for x ≥ 3 and x ≤ 0, so only y = 1 has a completion.
  EXPECT_EQ(opt.feasiblePoints, 1);
  // With the cut y ≤ 0 nothing is feasible.
  EXPECT_FALSE(bruteForceOptimum(t, {MilpCut{{0}, {1.0}, 0.0}}).feasible);
  // The LP relaxation opens the facility by 3/5 only: 10·0.6 + 3 = 9.
  EXPECT_NEAR(solveLpRelaxation(t).objective, 9.0, 1e-9);
  // The bound rises by 2 of the 4 units between 9 and 13.
  EXPECT_NEAR(gapClosed(9.0, 11.0, 13.0), 0.5, 1e-12);
}

TEST(MilpInstances, CutCheckSeparatesValidFromInvalidCuts) {
  const MilpInstance t = tinyFixedCharge();
  struct Case {
    const char *what;
    MilpCut cut;
    bool valid;
    double worst;
  };
  // Only y = 1 is feasible, with x from 3 to 5, and the expected worst values follow from that: x
  // − 3y reaches 5 − 3 = 2. That case omits the right-hand side, which defaults to 0.
  const Case cases[] = {
      {"y >= 1 (x >= 3 forces the facility open)", {{0}, {-1.0}, -1.0}, true, 0.0},
      {"x <= 5: tight at the capacity", {{1}, {1.0}, 5.0}, true, 0.0},
      {"x <= 4 cuts off x = 5", {{1}, {1.0}, 4.0}, false, 1.0},
      {"x - 3y <= 0 cuts off (1, 5)", {{1, 0}, {1.0, -3.0}}, false, 2.0},
      {"integer part only: y <= 0", {{0}, {1.0}, 0.0}, false, 1.0},
  };
  std::vector<MilpCut> cuts;
  for (const Case &c : cases) cuts.push_back(c.cut);
  const std::vector<CutCheck> checks = checkCutsValidity(t, cuts);
  for (size_t k = 0; k < cuts.size(); k++) {
    SCOPED_TRACE(cases[k].what);
    EXPECT_EQ(checks[k].valid, cases[k].valid);
    EXPECT_NEAR(checks[k].worstViolation, cases[k].worst, 1e-9);
    ASSERT_EQ(checks[k].witness.size(), 2u);
    // The witness holds the cheapest completion, x = 3, even where the violation occurs at x = 5,
    // so only its feasibility is checked.
    EXPECT_LE(maxRowViolation(t, checks[k].witness), 1e-9);
  }
  // Without the capacity row x is unbounded: a cut bounding x is invalid.
  MilpInstance open = t;
  // Keeps only the row x ≥ 3. The row count, dense copy, CSR arrays and row bounds have to shrink
  // together.
  open.m = 1;
  open.dense.resize(2);
  open.rowStart = {0, 1};
  open.colIndex = {1};
  open.value = {1.0};
  open.rowLower = {3.0};
  open.rowUpper = {kMilpInf};
  const CutCheck unbounded = checkCutValidity(open, MilpCut{{1}, {1.0}, 100.0});
  EXPECT_FALSE(unbounded.valid);
  // Subtracting the right-hand side of 100 from an infinite maximum leaves it infinite.
  EXPECT_TRUE(std::isinf(unbounded.worstViolation));
}

}  // namespace
}  // namespace qbtest
