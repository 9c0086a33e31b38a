// The Clp back end of the LP subproblem: settings passed to Clp, data cleaning, status and basis
// translation, warm changes against fresh loads, and the exception and overflow paths.
#include <ClpSimplex.hpp>

#include "lp/clp_handle.h"
#include "lp_test_util.h"

using qbtest::LpBackendTest;
using qbtest::PlainLp;

namespace {

ClpSimplex *firstModel(QBX_context *ctx) { return clpUnderlyingModel(ctx->lpModel.clpModel); }

// Independent oracle: the same plain LP solved by a fresh ClpSimplex.
double oracleObjective(const PlainLp &lp, int *status) {
  ClpSimplex m;
  m.setLogLevel(0);
  std::vector<int> st(lp.starts.begin(), lp.starts.end());
  std::vector<double> rl(lp.rhs), ru(lp.rhs);
  for (int i = lp.mE; i < lp.m(); ++i) ru[i] = DBL_MAX;
  std::vector<double> cl(lp.colLo), cu(lp.colUp);
  for (auto &v : cl) v = qbtest::clampInf(v, DBL_MAX);
  for (auto &v : cu) v = qbtest::clampInf(v, DBL_MAX);
  m.loadProblem(lp.n, lp.m(), st.data(), lp.rows.data(), lp.values.data(), cl.data(), cu.data(), lp.obj.data(),
                rl.data(), ru.data());
  m.primal();
  *status = m.status();
  return m.objectiveValue();
}

}  // namespace

TEST_F(LpBackendTest, IterationLimitFollowsColumnsUnlessSet) {
  EXPECT_EQ(lpIterationLimit(ctx, 99), 1000);
  EXPECT_EQ(lpIterationLimit(ctx, 101), 1010);
  ctx->simplex_maxit = 37;
  EXPECT_EQ(lpIterationLimit(ctx, 101), 37);
  ctx->simplex_maxit = 0;

  // The limit reaches Clp with the model's column count.
  ASSERT_EQ(useBackend(1), 0);
  PlainLp lp;
  lp.mI = 1;
  lp.rhs = {1.0};
  for (int j = 0; j < 101; ++j) lp.addColumn(1.0, 0.0, 1.0, {{0, 1.0}});
  loadModel(lp);
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  EXPECT_EQ(firstModel(ctx)->maximumIterations(), 1010);
  EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(ctx->lpModel.lpObjValue, 1.0, 1e-12);
}

TEST_F(LpBackendTest, TinyValuesReachClpAsZeroAndCrossedBoundsAreClosed) {
  ASSERT_EQ(useBackend(1), 0);
  PlainLp lp;
  lp.mI = 1;
  lp.rhs = {1.0};
  lp.addColumn(4e-16, 0.0, 5.0, {{0, 1.0}});
  lp.addColumn(6e-16, 0.0, 5.0, {{0, 1.0}});
  lp.addColumn(-1.0, 2.0, 1.5, {{0, 4e-16}});  // upper below lower: fixed at 2
  loadModel(lp);
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  const ClpSimplex *m = firstModel(ctx);
  EXPECT_EQ(m->objective()[0], 0.0);
  EXPECT_EQ(m->objective()[1], 6e-16);
  EXPECT_EQ(m->columnUpper()[2], 2.0);
  EXPECT_EQ(m->getNumElements() >= 2, true);
  const CoinPackedMatrix *a = m->matrix();
  EXPECT_EQ(a->getCoefficient(0, 2), 0.0);
  EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(ctx->lpModel.lpPrimal[2], 2.0, 1e-12);
}

TEST_F(LpBackendTest, ClpSettingsOfEverySolve) {
  ASSERT_EQ(useBackend(1), 0);
  ctx->act_lpfeastol = 1e-7;
  loadModel(qbtest::smallLp());
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  EXPECT_DOUBLE_EQ(firstModel(ctx)->primalTolerance(), 1e-7);
  EXPECT_DOUBLE_EQ(firstModel(ctx)->dualTolerance(), 1e-8);
  ctx->isNodeSubproblem = 1;
  ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
  EXPECT_DOUBLE_EQ(firstModel(ctx)->primalTolerance(), 1e-10);
  ctx->isNodeSubproblem = 0;
  // No time left: the limit is still 0.01 seconds past the current CPU time.
  ctx->maxtimecpu = 0.0;
  ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
  EXPECT_GT(firstModel(ctx)->maximumSeconds(), 0.0);
}

// Clp gets a time limit only when the solve's limits are in reach: under limits of 1e8 seconds
// or more (the defaults) it runs without one, else with what is left.
TEST_F(LpBackendTest, ClpTimeLimitOnlyWhenInReach) {
  ASSERT_EQ(useBackend(1), 0);
  loadModel(qbtest::smallLp());
  const struct {
    double cpu, real;
    bool limited;
  } cases[] = {
      {1e8, 1e8, false}, {1e9, 1e8, false}, {1e8, 1e12, false},
      {9.9e7, 1e8, true}, {1e8, 50.0, true},  {1e4, 1e4, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "maxtimecpu " << c.cpu << ", maxtime_real " << c.real);
    ctx->maxtimecpu = c.cpu;
    ctx->maxtime_real = c.real;
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    if (c.limited) {
      EXPECT_GT(firstModel(ctx)->maximumSeconds(), 0.0);
    } else {
      EXPECT_LT(firstModel(ctx)->maximumSeconds(), 0.0);
    }
    EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
  }
}

// Every update kind gives the optimum of the changed LP that a fresh Clp model finds.
TEST_F(LpBackendTest, ClpChangesMatchFreshLoads) {
  ASSERT_EQ(useBackend(1), 0);
  PlainLp lp = qbtest::smallLp();
  loadModel(lp);
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  struct Case {
    int kind;
    void (*change)(PlainLp &);
  } cases[] = {
      {QBX_LPUPDATE_OBJ, [](PlainLp &p) { p.obj = {-3.0, -1.0}; }},
      {QBX_LPUPDATE_OBJ_BOUNDS, [](PlainLp &p) { p.obj = {-2.0, -1.0}; p.colUp = {2.5, 10.0}; }},
      {QBX_LPUPDATE_OBJ_BOUNDS_ROWS, [](PlainLp &p) { p.values = {2.0, 1.0, 1.0, -3.0}; p.rhs = {5.0, -6.0}; }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.kind);
    c.change(lp);
    loadModel(lp);
    ASSERT_EQ(solve(c.kind), 0);
    int st = -1;
    const double ref = oracleObjective(lp, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
    EXPECT_NEAR(ctx->lpModel.lpObjValue, ref, 1e-10);
  }
}

// A change of an LP with more columns than the loaded one loads the whole LP: the matrix of the
// old dimensions is never replaced by one of other dimensions.
TEST_F(LpBackendTest, ColumnCountChangeLoadsWholeLp) {
  for (int solver = 1; solver <= 3; ++solver) {
    SCOPED_TRACE(solver);
    ASSERT_EQ(useBackend(solver), 0);
    PlainLp lp = qbtest::smallLp();
    loadModel(lp);
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    // An elastic column enters the inequality row: x - y + w >= -2 with cost 0.1.
    lp.addColumn(0.1, 0.0, HUGE_VAL, {{1, 1.0}});
    loadModel(lp);
    for (int kind : {QBX_LPUPDATE_OBJ_BOUNDS_ROWS, QBX_LPUPDATE_OBJ_BOUNDS}) {
      ASSERT_EQ(solve(kind), 0);
      int st = -1;
      const double ref = oracleObjective(lp, &st);
      ASSERT_EQ(st, 0);
      EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
      EXPECT_NEAR(ctx->lpModel.lpObjValue, ref, 1e-10);
      EXPECT_EQ(ctx->lpModel.lpLoadedCols, 3);
    }
  }
}

TEST_F(LpBackendTest, ClpExceptionGivesErrorStatusAndFullReload) {
  ASSERT_EQ(useBackend(1), 0);
  loadModel(qbtest::smallLp());
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  ClpHandle *before = ctx->lpModel.clpModel;
  clpInjectSolveException(before, 2);
  // A new objective moves the optimum to x = 3, y = 1, so the simplex has to iterate.
  ctx->lpModel.lpObjective[0] = -3.0;
  ctx->lpModel.lpObjective[1] = -1.0;
  ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
  const QBX_lpmodel &l = ctx->lpModel;
  EXPECT_EQ(l.lpStatus, QBX_LPSTAT_ERROR);
  EXPECT_EQ(l.lpMustReload, 1);
  EXPECT_EQ(l.lpObjValue, 0.0);
  EXPECT_EQ(l.lpIterations, 0);
  EXPECT_EQ(l.lpPrimal[0], 0.0);
  EXPECT_EQ(l.lpPrimal[1], 0.0);
  ASSERT_NE(l.clpModel, nullptr);
  // The next solve asks only for an objective change but gets the whole LP on the new model.
  ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
  EXPECT_EQ(l.lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(l.lpObjValue, -10.0, 1e-12);
  EXPECT_EQ(l.lpMustReload, 0);
}

TEST_F(LpBackendTest, ClpOutOfMemoryLeavesWithMinus503) {
  ASSERT_EQ(useBackend(1), 0);
  loadModel(qbtest::smallLp());
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  clpInjectSolveException(ctx->lpModel.clpModel, 1);
  ctx->lpModel.lpObjective[0] = -3.0;
  ctx->lpModel.lpObjective[1] = -1.0;
  EXPECT_EQ(solve(QBX_LPUPDATE_OBJ), -503);
  EXPECT_EQ(ctx->solveState, 5);
  EXPECT_NE(out.find("Not enough memory (LP solver).\n"), std::string::npos);
}

TEST_F(LpBackendTest, ColumnStartBeyond32BitsIsOutOfMemory) {
  ASSERT_EQ(useBackend(1), 0);
  loadModel(qbtest::smallLp());
  ctx->lpModel.lpColStarts[2] = int64_t(INT32_MAX) + 1;
  QBX_lpmodel &l = ctx->lpModel;
  const int rc = runProtected(ctx, [&] {
    solveLPClp(ctx, 2, 2, 1, &l.lpStatus, &l.lpObjValue, l.lpPrimal, l.lpDuals, l.lpReducedCosts, 0, l.lpRowLower,
               l.lpObjective, l.lpColStarts, l.lpRowIndex, l.lpValues, l.lpColLower, l.lpColUpper, l.lpRowUpper, 0,
               l.lpBasis, &l.lpIterations, &info);
    return 0;
  });
  EXPECT_EQ(rc, -503);
  EXPECT_NE(out.find("Not enough memory (LP solver).\n"), std::string::npos);
}

TEST_F(LpBackendTest, CrossoverWarmStartUsesTheGivenBasis) {
  ASSERT_EQ(useBackend(1), 0);
  loadModel(qbtest::smallLp());
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  std::vector<int32_t> basis(ctx->lpModel.lpBasis, ctx->lpModel.lpBasis + 4);
  // Start again from the optimal basis: no simplex iteration is needed.
  loadModel(qbtest::smallLp());
  for (int k = 0; k < 4; ++k) ctx->lpModel.lpBasis[k] = basis[k];
  info.inCrossover = 1;
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(ctx->lpModel.lpObjValue, -7.0, 1e-12);
  EXPECT_EQ(ctx->lpModel.lpIterations, 0);
}

// Clp aborts the process on a cost of 1e25 or more (an assertion in its start-up) and cannot use
// undefined data: such an LP must come back as a failed solve, and the next LP with usable data
// must solve normally.
TEST_F(LpBackendTest, UnusableCostsOrCoefficientsFailTheSolveWithoutReachingClp) {
  struct Case {
    const char *name;
    bool cost;  // a cost entry, else a matrix coefficient
    double value;
  };
  const Case cases[] = {
      {"cost of 1e25", true, 1e25},
      {"cost of -3e26", true, -3e26},
      {"NaN cost", true, NAN},
      {"infinite cost", true, -INFINITY},
      {"NaN coefficient", false, NAN},
      {"coefficient of 1e30", false, 1e30},
  };
  ASSERT_EQ(useBackend(1), 0);
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    loadModel(qbtest::smallLp());
    (cs.cost ? ctx->lpModel.lpObjective[1] : ctx->lpModel.lpValues[0]) = cs.value;
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_ERROR);
    EXPECT_EQ(ctx->lpModel.lpMustReload, 1);
    loadModel(qbtest::smallLp());
    ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
    EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
    EXPECT_NEAR(ctx->lpModel.lpObjValue, -7.0, 1e-12);
  }
}
