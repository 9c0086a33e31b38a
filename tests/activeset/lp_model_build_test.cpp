// The LP subproblem built from hand-made active-set states: sizes by penalty mode, the matrix,
// bounds and objective against the formulation, the step box, the room kept for the multiplier
// LP, the reload mark, the mode switch, and two LPs solved by Clp against their optimum worked
// out by hand.
#include <gtest/gtest.h>

#include <float.h>

#include <vector>

#include "activeset/lp_model_build.h"
#include "as_manual_state.h"
#include "lp/lp_backends.h"

namespace {

using astest::State;

std::vector<double> denseLP(const QBX_lpmodel &lpm) {
  std::vector<double> A(static_cast<size_t>(lpm.lpNumRows) * lpm.lpNumCols, 0.0);
  for (int j = 0; j < lpm.lpNumCols; ++j)
    for (int64_t p = lpm.lpColStarts[j]; p < lpm.lpColStarts[j + 1]; ++p) {
      EXPECT_EQ(lpm.lpColIndex[p], j);
      A[static_cast<size_t>(lpm.lpRowIndex[p]) * lpm.lpNumCols + j] += lpm.lpValues[p];
    }
  return A;
}

int counts(State &t, int mode) {
  EXPECT_EQ(lockedCall(t.kc, "counts", [&] {
              setLPModelCounts(t.kc, mode);
              return 0;
            }),
            0);
  return t.kc->lpModel.lpNumCols;
}

TEST(LPModelAS, ColumnsByPenaltyMode) {
  // n = 2, one equality, two inequality rows.
  const std::vector<double> J = {1, 2, 0, 3, -1, 0};
  struct Case {
    std::vector<int32_t> types;
    int mode, cols, penEq, penIneq;
  };
  const Case cases[] = {
      {{1, 1, 1}, 1, 2 + 2 * 1 + 2, 1, 2},  // mode 1: n + 2 mE + mI
      {{1, 1, 1}, 2, 2, 0, 0},              // mode 2 with only linear constraints: n
      {{1, 1, 1}, 0, 2, 0, 0},
      {{0, 1, 2}, 2, 2 + 2 + 1, 1, 1},      // a nonlinear equality and a nonlinear inequality
  };
  for (const Case &c : cases) {
    State t(2, 1, 2, J, {0, 0});
    t.linearity(c.types);
    EXPECT_EQ(counts(t, c.mode), c.cols) << "mode " << c.mode;
    const QBX_lpmodel &lpm = t.kc->lpModel;
    EXPECT_EQ(lpm.lpNumPenalisedEq, c.penEq);
    EXPECT_EQ(lpm.lpNumPenalisedIneq, c.penIneq);
    EXPECT_EQ(lpm.lpElasticEnd, c.cols);
    EXPECT_EQ(lpm.lpNumNonzeros, 4 + 2 * c.penEq + c.penIneq);
    EXPECT_EQ(lpm.lpNumRows, 3);
    EXPECT_EQ(lpm.lpNumGeRows, 2);
  }
}

TEST(LPModelAS, RangeRowsInModeTwo) {
  // One range constraint: its two rows (lower side +grad, upper side -grad) share constraint 0.
  struct Case {
    int32_t type;
    int cols;
  };
  const Case cases[] = {{1, 1}, {0, 3}};  // linear: two hard rows; nonlinear: one elastic each
  for (const Case &c : cases) {
    State t(1, 0, 2, {1, -1}, {0});
    t.linearity({c.type}, {0, 0});
    EXPECT_EQ(counts(t, 2), c.cols);
  }
}

TEST(LPModelAS, MatrixBoundsAndObjectiveOfThePenaltyLP) {
  for (int lpsolver : {1, 2}) {
    // J = [1 2; 0 3; -1 0]: an equality and two inequality rows; c = (0.5, -1, 1e16).
    State t(2, 1, 2, {1, 2, 0, 3, -1, 0}, {3, 1});
    t.linearity({0, 0, 0});
    t.bounds({-2, -0.25}, {0.5, 1e20});
    AS_state &s = t.s();
    t.kc->act_lpsolver = lpsolver;
    const double c[3] = {0.5, -1, 1e16};
    for (int i = 0; i < 3; ++i) s.c[i] = c[i];
    s.g[0] = 1;
    s.g[1] = -1;
    s.x[0] = s.x[1] = 0;
    s.nu = 7;
    s.DeltaLP = 1;
    ASSERT_EQ(lockedCall(t.kc, "update", [&] {
                updateLPModel(t.kc, 1);
                return 0;
              }),
              0);
    const QBX_lpmodel &lpm = t.kc->lpModel;
    ASSERT_EQ(lpm.lpNumCols, 6);  // d0 d1 | u0 | v0 | w1 w2
    EXPECT_EQ(lpm.lpColStarts[0], 0);
    EXPECT_EQ(denseLP(lpm), (std::vector<double>{1, 2, -1, 1, 0, 0,  //
                                                 0, 3, 0, 0, 1, 0,   //
                                                 -1, 0, 0, 0, 0, 1}));
    const double inf = lpsolver == 1 ? DBL_MAX : 1e20;
    EXPECT_EQ(std::vector<double>(lpm.lpRowLower, lpm.lpRowLower + 3),
              (std::vector<double>{-0.5, 1, lpsolver == 1 ? -9.99e14 : -1e16}));
    EXPECT_EQ(std::vector<double>(lpm.lpRowUpper, lpm.lpRowUpper + 3), (std::vector<double>{-0.5, inf, inf}));
    EXPECT_EQ(std::vector<double>(lpm.lpObjective, lpm.lpObjective + 6), (std::vector<double>{1, -1, 7, 7, 7, 7}));
    EXPECT_EQ(std::vector<double>(lpm.lpColLower, lpm.lpColLower + 6), (std::vector<double>{-1, -0.25, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<double>(lpm.lpColUpper, lpm.lpColUpper + 6),
              (std::vector<double>{0.5, 1, inf, inf, inf, inf}));
    EXPECT_EQ(lpm.lpObjectiveKind, 1);
    EXPECT_EQ(lpm.lpMultipleCount, 1);
    EXPECT_EQ(lpm.lpBestReduction, 1e20);
  }
}

TEST(LPModelAS, StepBoxTable) {
  struct Case {
    const char *what;
    int lpsolver, isLP, sqp, misqp, type;
    int32_t kind;
    double x, lb, ub, radius;
    double lo, up;
  };
  const Case cases[] = {
      {"huge box, Clp clamps", 1, 0, 0, 0, 0, 3, 0, -1e16, 1e16, 1e16, -9.99e14, 9.99e14},
      {"huge box, CPLEX does not", 2, 0, 0, 0, 0, 3, 0, -1e16, 1e16, 1e16, -1e16, 1e16},
      {"free in SQP, Clp", 1, 0, 1, 0, 0, 0, 0, -1e20, 1e20, 1, -DBL_MAX, DBL_MAX},
      {"free in SQP, Xpress", 3, 0, 1, 0, 0, 0, 0, -1e20, 1e20, 1, -1e20, 1e20},
      {"outside its bounds: a fixed column", 1, 0, 0, 0, 0, 3, 0, 5, 6, 1, 5, 5},
      {"LP model: own bounds only", 1, 1, 0, 0, 0, 1, 1, -3, 1e20, 1, -4, DBL_MAX},
      {"LP model: upper only", 2, 1, 0, 0, 0, 2, 1, -1e20, 3, 1, -1e20, 2},
      {"MISQP: integer radius", 1, 0, 1, 1, 1, 3, 0, -10, 10, 7, -2, 2},
      {"MISQP: continuous gets Delta", 1, 0, 1, 1, 0, 3, 0, -10, 10, 7, -0.5, 0.5},
      {"trust region", 1, 0, 0, 0, 0, 3, 0, -10, 0.25, 1, -1, 0.25},
  };
  for (const Case &c : cases) {
    State t(1, 0, 0, {}, {c.kind});
    t.kc->isLP = c.isLP;
    t.varTypes({c.type});
    AS_state &s = t.s();
    s.misqpMode = c.misqp;
    s.intRadius = 2;
    s.Delta = 0.5;
    double lo = 0, up = 0;
    setLPStepBounds(t.kc, &c.x, c.radius, &c.lb, &c.ub, &lo, &up, c.lpsolver, 0, c.sqp);
    EXPECT_EQ(lo, c.lo) << c.what;
    EXPECT_EQ(up, c.up) << c.what;
  }
}

TEST(LPModelAS, ColumnCountChangeForcesAFullLoad) {
  State t(2, 1, 1, {1, 0, 0, 1}, {0, 0});
  t.linearity({0, 0});
  QBX_lpmodel &lpm = t.kc->lpModel;
  counts(t, 0);
  lpm.lpMustReload = 0;  // the mode-0 LP was loaded
  counts(t, 0);
  EXPECT_EQ(lpm.lpMustReload, 0);  // same columns: the back end may take changes
  counts(t, 1);
  EXPECT_EQ(lpm.lpMustReload, 1);  // 2 more elastic columns: only a full load fits
}

TEST(LPModelAS, ArraysHaveRoomForTheMultiplierLP) {
  // n = 10 and one inequality row: mode 1 has 11 columns and 1 row, the multiplier LP mAS + 3n =
  // 31 columns, n = 10 rows and the Jacobian's entries + 3n.
  std::vector<double> J(10, 0.0);
  J[3] = 2.0;
  State t(10, 0, 1, J, std::vector<int32_t>(10, 0));
  const QBX_lpmodel &lpm = t.kc->lpModel;
  EXPECT_GE(lpm.lpColCapacity, 31);
  EXPECT_GE(lpm.lpRowCapacity, 10);
  EXPECT_GE(lpm.lpNonzeroCapacity, 1 + 30);
}

TEST(LPModelAS, SwitchToUnpenalisedLinearRows) {
  struct Case {
    int mustReloadBefore;
    bool newClpModel;
  };
  const Case cases[] = {{0, true}, {1, false}};
  for (const Case &c : cases) {
    State t(2, 1, 1, {1, 1, 1, -1}, {0, 0});
    t.linearity({1, 0});  // a linear equality, a nonlinear inequality
    t.kc->act_lpsolver = 1;
    QBX_lpmodel &lpm = t.kc->lpModel;
    EXPECT_EQ(counts(t, 1), 5);
    lpm.lpMustReload = c.mustReloadBefore;
    int rc = -9;
    ASSERT_EQ(lockedCall(t.kc, "switch", [&] {
                rc = createLPModel(t.kc);
                return 0;
              }),
              0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(lpm.lpPenaltyMode, 2);
    EXPECT_EQ(lpm.lpNumCols, 3);  // the linear equality lost its u and v
    EXPECT_EQ(lpm.lpColStarts[3], 2 + 2 + 1);
    EXPECT_EQ(lpm.lpRowIndex[lpm.lpColStarts[2]], 1);  // w of the inequality row
    EXPECT_EQ(lpm.lpMustReload, 1);
    EXPECT_EQ(lpm.clpModel != nullptr, c.newClpModel);
  }
}

TEST(LPModelAS, PenaltyLPSolvedByClpReachesItsOptimum) {
  // n = 1, equality c = 1 and inequality c = -3, both with gradient 1; g = 1, nu = 10, box
  // [-2, 2]: minimise d + 10 |1 + d| + 10 max(0, 3 - d). On [-1, 2] that is 40 + d, on [-2, -1]
  // 20 - 19 d: the optimum is d = -1 with value 39 (u = v = 0, w = 4).
  struct Case {
    int mode;
    double obj, d;
  };
  // Mode 0: the rows are hard (d = -1 and d >= 3 cannot both hold): Clp reports infeasibility.
  const Case cases[] = {{1, 39.0, -1.0}};
  for (const Case &c : cases) {
    State t(1, 1, 1, {1, 1}, {0});
    t.linearity({0, 0});
    t.bounds({-1e20}, {1e20});
    t.kc->act_lpsolver = 1;
    AS_state &s = t.s();
    s.c[0] = 1;
    s.c[1] = -3;
    s.g[0] = 1;
    s.nu = 10;
    s.DeltaLP = 2;
    QBX_lpmodel &lpm = t.kc->lpModel;
    QBX_lpSolveInfo info{};
    ASSERT_EQ(lockedCall(t.kc, "solve", [&] {
                updateLPModel(t.kc, c.mode);
                solveLPClp(t.kc, lpm.lpNumCols, lpm.lpNumRows, s.mE, &lpm.lpStatus, &lpm.lpObjValue, lpm.lpPrimal,
                           lpm.lpDuals, lpm.lpReducedCosts, QBX_LPUPDATE_FULL, lpm.lpRowLower, lpm.lpObjective,
                           lpm.lpColStarts, lpm.lpRowIndex, lpm.lpValues, lpm.lpColLower, lpm.lpColUpper,
                           lpm.lpRowUpper, lpm.lpNumNonzeros, lpm.lpBasis, &lpm.lpIterations, &info);
                return 0;
              }),
              0);
    ASSERT_EQ(lpm.lpStatus, QBX_LPSTAT_OPTIMAL);
    EXPECT_NEAR(lpm.lpObjValue, c.obj, 1e-9);
    EXPECT_NEAR(lpm.lpPrimal[0], c.d, 1e-9);
    EXPECT_NEAR(lpm.lpPrimal[1], 0.0, 1e-9);  // u
    EXPECT_NEAR(lpm.lpPrimal[2], 0.0, 1e-9);  // v
    EXPECT_NEAR(lpm.lpPrimal[3], 4.0, 1e-9);  // w
  }
}

}  // namespace

namespace {

TEST(LPModelAS, WarmStartClearedAndCrossoverBasisFromTheWorkingSet) {
  State t(2, 1, 1, {1, 0, 0, 1}, {3, 3});
  t.linearity({0, 0});
  t.bounds({-5, -5}, {5, 5});
  AS_state &s = t.s();
  QBX_lpmodel &lpm = t.kc->lpModel;
  s.DeltaLP = 1;
  s.nu = 1;
  // Crossover before its first LP: the basis comes from the working set (equality in, the
  // inequality out, x1 at its upper bound).
  s.crossover = 1;
  s.workingPos[0] = 1;
  s.boundStatus[1] = 1;
  ASSERT_EQ(lockedCall(t.kc, "update", [&] {
              clearLPWarmStart(t.kc, s.mAS, lpm.lpBasis, lpm.lpDuals);
              updateLPModel(t.kc, 1);
              return 0;
            }),
            0);
  // columns d0 d1 u v w, rows eq ineq
  EXPECT_EQ(std::vector<int32_t>(lpm.lpBasis, lpm.lpBasis + 7), (std::vector<int32_t>{3, 1, 0, 0, 0, 0, 3}));
  lpm.lpDuals[0] = lpm.lpDuals[2] = 9.0;
  ASSERT_EQ(lockedCall(t.kc, "clear", [&] {
              clearLPWarmStart(t.kc, s.mAS, lpm.lpBasis, lpm.lpDuals);
              return 0;
            }),
            0);
  EXPECT_EQ(std::vector<int32_t>(lpm.lpBasis, lpm.lpBasis + 7), std::vector<int32_t>(7, 0));
  EXPECT_EQ(std::vector<double>(lpm.lpDuals, lpm.lpDuals + 3), std::vector<double>(3, 0.0));
}

}  // namespace
