// Presolve reductions on small models with known answers: the presolved problem, the record
// and its stack, the messages and error fields, and the optimum of the presolved LP (Clp)
// against the optimum of the host LP (Clp).
#include <algorithm>

#include "lp_rounding_level_entries.h"
#include "presolve_fixture.h"

namespace {

}  // namespace

TEST(PresolveRows, ForcingRowFixesItsVariablesAndIsCounted) {
  // x + y <= 2 with x, y in [1, 5] forces both to 1; z keeps the internal problem non-empty.
  LpCase s = lp(3, 1);
  s.xlo = {1, 1, 0};
  s.xup = {5, 5, 10};
  s.cup = {2};
  s.A = {{0, 0, 1}, {0, 1, 1}};
  s.obj = {1, 1, 0};
  PresolveHarness h(s);
  ASSERT_EQ(h.run(), 0);
  EXPECT_NE(h.out.find("Quembra presolve eliminated 2 variables and 1 constraint.\n\n"), std::string::npos) << h.out;
  EXPECT_EQ(h.ip().varElimKind[0], 3);
  EXPECT_EQ(h.ip().varElimKind[1], 3);
  EXPECT_EQ(h.ip().xLoPre[0], 1.0);
  EXPECT_EQ(h.ip().xUpPre[1], 1.0);
  ASSERT_NE(h.rec()->rowActions, nullptr);
  EXPECT_EQ(h.rec()->rowActions[0].row, 0);
  EXPECT_EQ(h.rec()->rowActions[0].rowKind, 3);
  EXPECT_EQ(h.ip().conElimKind[0], 3);
  EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
}

TEST(PresolveRows, InfeasibleRowIsReportedThroughTheGetter) {
  LpCase s = lp(3, 1);
  s.xup = {5, 5, 5};
  s.clo = {11};
  s.A = {{0, 0, 1}, {0, 1, 1}};
  PresolveHarness h(s);
  EXPECT_EQ(h.run(), -204);
  EXPECT_NE(h.out.find("Quembra presolver has deduced that constraint c[0] cannot be satisfied.\n"), std::string::npos);
  int comp, index, code;
  double viol;
  EXPECT_EQ(QB_get_presolve_error(h.kc, &comp, &index, &code, &viol), 1);
  EXPECT_EQ(comp, 3);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(code, -204);
  EXPECT_DOUBLE_EQ(viol, 1.0);
}

TEST(PresolveRows, UnboundedVariables) {
  struct Case {
    int m;
    int expected;
    bool ifFeasibleLine;
  } cases[] = {{0, -300, false}, {1, -301, true}};
  for (const Case &c : cases) {
    LpCase s = lp(2, c.m);
    s.xlo = {-kInf, 0};
    s.xup = {kInf, 1};
    s.obj = {3, 0};
    if (c.m == 1) {
      s.clo = {0};
      s.A = {{0, 1, 1}};
    }
    PresolveHarness h(s);
    EXPECT_EQ(h.run(), c.expected);
    EXPECT_NE(h.out.find("ERROR: Unbounded variable deduced from presolve.\n"), std::string::npos);
    EXPECT_NE(h.out.find("       Variable x[0] appearing linearly in the objective is unbounded.\n"), std::string::npos);
    EXPECT_EQ(h.out.find("       Problem is unbounded if feasible.\n") != std::string::npos, c.ifFeasibleLine);
    int comp, index, code;
    double viol;
    EXPECT_EQ(QB_get_presolve_error(h.kc, &comp, &index, &code, &viol), 1);
    EXPECT_EQ(comp, 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(viol, 0.0);
  }
}

TEST(PresolveRows, SingletonRowBecomesABound) {
  // 2x >= 4 with x in [0, 10]; y keeps another row alive.
  LpCase s = lp(2, 2);
  s.xup = {10, 10};
  s.clo = {4, 1};
  s.A = {{0, 0, 2}, {1, 0, 1}, {1, 1, 1}};
  s.obj = {1, 2};
  PresolveHarness h(s);
  ASSERT_EQ(h.run(), 0);
  ASSERT_NE(h.rec()->singletonRows, nullptr);
  const PRE_singletonRow &e = h.rec()->singletonRows[0];
  EXPECT_EQ(e.row, 0);
  EXPECT_EQ(e.var, 0);
  EXPECT_EQ(e.lowerTightened, 1);
  EXPECT_EQ(e.upperTightened, 0);
  EXPECT_EQ(e.newLower, 2.0);
  EXPECT_EQ(h.ip().conElimKind[0], 1);
  EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
}

// A forcing row fixes its variables at the bounds that give its activity bound, and so gives
// away the slack between that bound and the row's side. On 1e8 x + y >= 5e7 (or = 5e7) with
// x in [0, 0.5], y in [0, 1] the largest activity 5e7 + 1 met the side within 1e-6 relative:
// the row was taken as forcing and fixed y at 1, where x = 0.5, y = 0 is optimal for 7x + y
// (3.5; the fixing gave 4.5, and broke the equality by 1). A row whose activity bound meets its
// side exactly still forces.
TEST(PresolveRows, ForcingRowGivesAwayNoSlack) {
  struct Case {
    const char *name;
    double side, cup, yUp;
    double optimum;
    bool forcing;
  } cases[] = {{"inequality_slack_1", 5e7, kInf, 1.0, 3.5, false},
               {"equality_slack_1", 5e7, 5e7, 1.0, 3.5, false},
               {"inequality_exact", 5e7 + 1, kInf, 1.0, 4.5, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpCase s = lp(2, 1);
    s.xup = {0.5, c.yUp};
    s.clo = {c.side};
    s.cup = {c.cup};
    s.A = {{0, 0, 1e8}, {0, 1, 1}};
    s.obj = {7, 1};
    PresolveHarness h(s);
    const int rc = h.run();
    EXPECT_EQ(rc, 0) << h.out;
    if (rc != 0) continue;
    EXPECT_EQ(h.ip().conElimKind[0] == 2, c.forcing);
    int status = -1;
    const double got = presolvedOptimum(h, s, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(got, c.optimum, 1e-6);
  }
}

TEST(PresolveRows, ImpliedFreeRowIsRemoved) {
  LpCase s = lp(2, 2);
  s.xup = {5, 5};
  s.clo = {-10, 1};
  s.A = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 2}};
  s.obj = {1, 1};
  PresolveHarness h(s);
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(h.ip().conElimKind[0], 4);
  EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
}

TEST(PresolveRows, FixingNeedsShiftPermission) {
  // x in [2, 2] with start value 3 is fixed in the opening step only with shift permission.
  struct Case {
    int initpt;
    bool startGiven;
    bool fixed;
  } cases[] = {{2, true, true}, {0, true, false}, {0, false, true}, {1, true, true}};
  for (const Case &c : cases) {
    LpCase s = lp(2, 1);
    s.xlo = {2, 0};
    s.xup = {2, 5};
    s.clo = {1};
    s.A = {{0, 0, 1}, {0, 1, 1}};
    if (c.startGiven) s.x0 = {3, 0};
    PresolveHarness h(s);
    h.kc->presolve_initpt = c.initpt;
    h.kc->presolve_level = 1;  // only the opening fixing step
    ASSERT_EQ(h.run(), 0);
    EXPECT_EQ(h.ip().varEliminated[0] == -1, c.fixed) << c.initpt << " " << c.startGiven;
  }
}

// Bounds that meet only within the coincidence tolerance (1e-6) leave the variable a range that
// a large coefficient turns into a whole unit of another row. Fixing x at the lower end of
// [0.49999999, 0.5] (from a singleton row, or given so by the host) left 1e8 x >= 5e7 short by
// 1: a model that x = 0.5 satisfies was called infeasible, or its optimum moved. Each model has
// the optimum 3.5 at x = 0.5, y = 0 (minimising 7x + y, every unit of y saves only 7e-8 of x's
// cost); Clp is no oracle here, its tolerances take x = 0.49999999. The last model, with
// coefficients of 1, is one where the fixing within the tolerance stays harmless.
TEST(PresolveRows, NearlyCoincidentBoundsKeepTheOptimum) {
  struct Case {
    const char *name;
    LpCase s;
    double optimum;
  };
  std::vector<Case> cases;
  {
    LpCase s = lp(2, 2);
    s.xup = {0.5, 100};
    s.clo = {49999999, 5e7};
    s.A = {{0, 0, 1e8}, {1, 0, 1e8}};
    s.obj = {7, 1};
    cases.push_back({"singleton_then_singleton", s, 3.5});
  }
  {
    LpCase s = lp(2, 1);
    s.xlo = {0.49999999, 0};
    s.xup = {0.5, 100};
    s.clo = {5e7};
    s.A = {{0, 0, 1e8}, {0, 1, 1}};
    s.obj = {7, 1};
    cases.push_back({"host_bounds_then_two_variable_row", s, 3.5});
  }
  {
    LpCase s = lp(2, 2);  // x >= 0.4999999995, x + y >= 0.3: x = 0.4999999995, y = 0
    s.xup = {0.5, 1};
    s.clo = {0.4999999995, 0.3};
    s.A = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}};
    s.obj = {7, 1};
    cases.push_back({"small_coefficients", s, 7 * 0.4999999995});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PresolveHarness h(c.s);
    const int rc = h.run();
    EXPECT_EQ(rc, 0) << h.out;
    if (rc != 0) continue;
    int status = -1;
    const double got = presolvedOptimum(h, c.s, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(got, c.optimum, 1e-6);
  }
}

// A row is measured at its own scale. With the fixed y = 3.3, the rows 1e11 y + x >= b0 and
// 3e11 y + 3 x <= b1 (b0, b1 the row values at x = 0.7, rounded to doubles) leave x bounds that
// the rounding of b0 and b1 crosses by 2e-5: rows of size 1e12 that the point (3.3, 0.7) meets
// to within 1e-15 of their size (checked below). An absolute 1e-6 in x's units called the model
// infeasible (-205). The same rows 1 apart stay infeasible. Clp is no oracle for the first
// model: its presolve also removes y and meets the same rounding.
TEST(PresolveRows, CrossedBoundsAreMeasuredAtTheRowsScale) {
  struct Case {
    const char *name;
    double gap;  // what b0 asks of x beyond 0.7
    int rc;
  } cases[] = {{"rounding_of_large_terms", 0.0, 0}, {"rows_one_apart", 1.0, -205}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpCase s = lp(2, 2);
    s.xlo = {3.3, 0};
    s.xup = {3.3, 10};
    s.clo = {1e11 * 3.3 + (0.7 + c.gap), -kInf};
    s.cup = {kInf, 3e11 * 3.3 + 3 * 0.7};
    s.A = {{0, 0, 1e11}, {0, 1, 1}, {1, 0, 3e11}, {1, 1, 3}};
    s.obj = {0, 1};
    // The certificate: how far (3.3, 0.7) misses each row, relative to the row's size.
    const double miss0 = (s.clo[0] - (1e11 * 3.3 + 0.7)) / 3.3e11, miss1 = ((3e11 * 3.3 + 3 * 0.7) - s.cup[1]) / 9.9e11;
    ASSERT_LE(std::max(miss0, miss1), c.rc == 0 ? 1e-15 : 1.0);
    PresolveHarness h(s);
    const int rc = h.run();
    EXPECT_EQ(rc, c.rc) << h.out;
    if (rc != 0 || c.rc != 0) continue;
    int status = -1;
    const double got = presolvedOptimum(h, s, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(got, 0.7, 1e-4);  // x = 0.7 within the rounding of b0 and b1
  }
}

// A value fixed inside a range is known to that range only, and a row that fixes another
// variable from it passes the range on. x1 in [2 - 6e-8, 2 + 1e-7] is fixed at its lower end
// (it moves its rows by less than 1e-6); then 2 x1 - 0.002 x2 = 3.996 makes x2 = 1.99994, and
// x2 + x3 = 2 (x3 fixed at 0) was called infeasible (-204), though x = (2, 2, 0) meets every
// row. x2's bounds now keep the range that x1 leaves (+-1.6e-4), and the second row fixes x2.
// With x2 + x3 = 2.01 no x1 in its range reaches the row: the model stays infeasible. Clp is the
// oracle for both verdicts and for the optimum.
TEST(PresolveRows, FixingsInsideRangesPassTheRangeOn) {
  struct Case {
    const char *name;
    double side;
    bool feasible;
  } cases[] = {{"chain_through_an_equality_row", 2.0, true}, {"chain_out_of_reach", 2.01, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpCase s = lp(3, 3);
    s.xlo = {2 - 6e-8, -kInf, 0};
    s.xup = {2 + 1e-7, kInf, 1e-9};
    s.clo = {3.996, c.side, -kInf};
    s.cup = {3.996, c.side, 100};
    s.A = {{0, 0, 2}, {0, 1, -0.002}, {1, 1, 1}, {1, 2, 1}, {2, 0, 1}, {2, 1, 1}, {2, 2, 1}};
    s.obj = {1, 1, 0};
    int clpStatus = -1;
    const double oracle = clpOptimum(s, &clpStatus);
    ASSERT_EQ(clpStatus, c.feasible ? 0 : 1);
    PresolveHarness h(s);
    const int rc = h.run();
    if (!c.feasible) {
      EXPECT_TRUE(rc == -204 || rc == -205) << rc << h.out;
      continue;
    }
    EXPECT_EQ(rc, 0) << h.out;
    if (rc != 0) continue;
    int status = -1;
    const double got = presolvedOptimum(h, s, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(got, oracle, 1e-6);
  }
}

// A forcing row hands the slack it gives away on to the rows that fix a variable from its
// variables, but not the rounding of its own arithmetic. x + y >= s with x <= 0.1, y <= 0.2
// fixes x at 0.1; then x + z <= 0.1 bounds z by 0 plus that slack / 1. With s = 0.3 the slack
// is only the rounding of 0.1 + 0.2 (5.6e-17), which moved z's bound off 0: on a random model
// such a rounding-level move turned an optimal solve into one whose multipliers reached 1e9.
// With s = 0.3 - 1e-7 the slack 1e-7 is real and x may lie anywhere in [0.1 - 1e-7, 0.1].
TEST(PresolveRows, ForcingRowPassesOnItsSlackButNotItsRounding) {
  struct Case {
    const char *name;
    double side, zUpper;
  } cases[] = {{"slack_of_rounding", 0.3, 0.0}, {"slack_of_1e-7", 0.3 - 1e-7, 1e-7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpCase s = lp(3, 2);  // x, y, z
    s.xlo = {-1, -1, -1};
    s.xup = {0.1, 0.2, 1};
    s.clo = {c.side, -kInf};
    s.cup = {kInf, 0.1};
    s.A = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 2, 1}};
    PresolveHarness h(s);
    ASSERT_EQ(h.run(), 0) << h.out;
    ASSERT_NE(h.ip().varEliminated[0], 0);
    if (c.zUpper == 0.0) {
      EXPECT_EQ(h.ip().xUpPre[2], 0.0);
    } else {
      EXPECT_NEAR(h.ip().xUpPre[2], c.zUpper, 1e-12);
    }
  }
}

TEST(PresolveColumns, FreeColumnSingletonSubstitutedWithObjectiveUpdate) {
  // x free with cost 3 only in x + y + z = 4: substituted; y and z costs drop by 3.
  LpCase s = lp(3, 2);
  s.xlo = {-kInf, 0, 0};
  s.xup = {kInf, 10, 10};
  s.clo = {4, 1};
  s.cup = {4, kInf};
  s.A = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 1, 1}, {1, 2, 1}};
  s.obj = {3, 5, 7};
  PresolveHarness h(s);
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(h.ip().varElimKind[0], 5);
  EXPECT_EQ(h.ip().conElimKind[0], 6);
  ASSERT_GE(h.rec()->nSubstitutions, 1);
  const PRE_substitution &e = h.rec()->substitutions[0];
  EXPECT_EQ(e.var, 0);
  EXPECT_EQ(-e.objCoef / e.coef, -3.0);  // the row multiplier postsolve gives
  EXPECT_EQ(h.rec()->objCoefs[1], 2.0);
  EXPECT_EQ(h.rec()->objCoefs[2], 4.0);
  EXPECT_EQ(h.rec()->stack->nodes[h.rec()->stack->top]->kind, PRE_ACTION_SUBSTITUTION);
  EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
}

TEST(PresolveColumns, OneSidedRowSubstitutedOnlyWhenTheObjectiveKeepsItActive) {
  struct Case {
    double lo, up;
    bool substituted;
  } cases[] = {{4, kInf, true}, {-kInf, 4, false}};
  for (const Case &c : cases) {
    LpCase s = lp(2, 2);
    s.xlo = {-kInf, 0};
    s.xup = {kInf, 10};
    s.clo = {c.lo, 1};
    s.cup = {c.up, kInf};
    s.A = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    s.obj = {3, 1};
    PresolveHarness h(s);
    int rc = h.run();
    if (c.substituted) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(h.ip().varElimKind[0], 5);
      EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
    } else {
      EXPECT_NE(h.ip().varElimKind[0], 5);
    }
  }
}

TEST(PresolveColumns, DoubletonEqualityMovesBoundsToTheOtherVariable) {
  // 2x + y = 10 with x in [0, 3] (a column singleton) and y in [0, 20] in another row.
  LpCase s = lp(3, 2);
  s.xup = {3, 20, 10};
  s.clo = {10, 1};
  s.cup = {10, kInf};
  s.A = {{0, 0, 2}, {0, 1, 1}, {1, 1, 1}, {1, 2, 1}};
  s.obj = {1, 1, 1};
  PresolveHarness h(s);
  h.kc->presolveop_tighten = 0;
  ASSERT_EQ(h.run(), 0);
  ASSERT_GE(h.rec()->nDoubletons, 1);
  const PRE_doubleton &d = h.rec()->doubletons[0];
  EXPECT_EQ(d.substVar, 0);
  EXPECT_EQ(d.otherVar, 1);
  EXPECT_EQ(d.flags, 3);
  EXPECT_DOUBLE_EQ(d.otherLower, 4.0);
  EXPECT_DOUBLE_EQ(d.otherUpper, 10.0);
  const PRE_substitution &e = h.rec()->substitutions[0];
  EXPECT_EQ(e.doubletonIndex, 0);
  // Once the doubleton row is gone, the next pass finds y + z >= 1 implied by y >= 4 and
  // leaves y in no row with cost 1 - 1/2 > 0: it ends at its new lower bound.
  EXPECT_EQ(h.ip().xLoPre[1], 4.0);
  EXPECT_EQ(h.ip().xUpPre[1], 4.0);
  EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
}

// A doubleton equality that leaves the other variable bounds within the coincidence tolerance
// fixes it only where its other rows allow. D + u = 1 with D in [0.5, 0.5 + 1.8e-7] leaves u in
// [0.5 - 1.8e-7, 0.5], and 1000 u + y = 500 with y >= 0 needs u = 0.5 for the optimum y = 0:
// u fixed at its lower end returned a point 1.8e-4 off the second row. The model without the
// second row's large coefficient may fix u. Clp gives both optima; the solve's point is checked
// against every row of the host model.
TEST(PresolveColumns, DoubletonFixesTheOtherVariableOnlyWhereItsRowsAllowIt) {
  struct Case {
    const char *name;
    double coef;  // of u in the second row
  } cases[] = {{"large_coefficient", 1000}, {"unit_coefficient", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpCase s = lp(4, 3);  // D, u, y, z
    s.xlo = {0.5, -kInf, 0, 0};
    s.xup = {0.5 + 1.8e-7, kInf, 1, 1};
    s.clo = {1, c.coef * 0.5, 0.5};
    s.cup = {1, c.coef * 0.5, kInf};
    s.A = {{0, 0, 1}, {0, 1, 1}, {1, 1, c.coef}, {1, 2, 1}, {2, 2, 1}, {2, 3, 1}};
    s.obj = {0, 0, 1, 0};
    int clpStatus = -1;
    const double oracle = clpOptimum(s, &clpStatus);
    ASSERT_EQ(clpStatus, 0);
    PresolveHarness h(s);
    ASSERT_EQ(h.run(), 0) << h.out;
    int status = -1;
    EXPECT_NEAR(presolvedOptimum(h, s, &status), oracle, 1e-6);
    EXPECT_EQ(status, 0);
    // The whole solve, presolve and postsolve included.
    PresolveHarness solve(s);
    ASSERT_EQ(QB_solve(solve.kc), 0) << solve.out;
    std::vector<double> x(4);
    ASSERT_EQ(QB_get_var_primal_values_all(solve.kc, x.data()), 0);
    std::vector<double> row(3, 0.0);
    for (auto &[i, j, a] : s.A) row[i] += a * x[j];
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(row[i], s.clo[i] - 1e-6) << "row " << i;
      EXPECT_LE(row[i], s.cup[i] + 1e-6) << "row " << i;
    }
    double obj = 0;
    ASSERT_EQ(QB_get_obj_value(solve.kc, &obj), 0);
    EXPECT_NEAR(obj, oracle, 1e-6);
  }
}

TEST(PresolveColumns, ColumnInNoRowGoesToItsPreferredBound) {
  struct Case {
    double lo;
    int expected;
    double value;
  } cases[] = {{1, 0, 1.0}, {-kInf, -301, 0.0}};
  for (const Case &c : cases) {
    LpCase s = lp(2, 1);
    s.xlo = {c.lo, 0};
    s.xup = {7, 5};
    s.clo = {1};
    s.A = {{0, 1, 1}};
    s.obj = {2, 1};
    PresolveHarness h(s);
    int rc = h.run();
    EXPECT_EQ(rc, c.expected);
    if (rc == 0) {
      EXPECT_EQ(h.ip().varEliminated[0], 1);
      EXPECT_EQ(h.ip().xLoPre[0], c.value);
      EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
    } else {
      EXPECT_NE(h.out.find("       Problem is unbounded if feasible.\n"), std::string::npos);
    }
  }
}

namespace {

// Presolves the LP: column j is fixed at value by the fixing step (or stays live), and the
// presolved LP has the host LP's optimum (both by Clp).
void expectDominatedColumn(const LpCase &s, int j, bool fixed, double value, const char *name) {
  PresolveHarness h(s);
  ASSERT_EQ(h.run(), 0) << name << h.out;
  if (fixed) {
    EXPECT_EQ(h.ip().varEliminated[j], 1) << name;
    EXPECT_EQ(h.ip().varElimKind[j], 1) << name;
    EXPECT_EQ(h.ip().xLoPre[j], value) << name;
    EXPECT_EQ(h.ip().xUpPre[j], value) << name;
  } else {
    EXPECT_EQ(h.ip().varEliminated[j], 0) << name;
  }
  int st1 = -1, st2 = -1;
  const double want = clpOptimum(s, &st1);
  const double got = presolvedOptimum(h, s, &st2);
  ASSERT_EQ(st1, 0) << name;
  ASSERT_EQ(st2, 0) << name;
  EXPECT_NEAR(got, want, 1e-9 * (1 + std::fabs(want))) << name;
}

}  // namespace

// Row 0: x0 + 2 x1 + a_s s + a_m m in [lo, up], with s and m only in row 0 (x0 + x1 >= 2 keeps
// x0 and x1 out of the column singletons). When row 0 is an equality and s can take any amount
// of the row's activity that m gives up, at no higher cost per unit, m goes to the bound where
// its share is least (or most); otherwise it stays.
TEST(PresolveColumns, DominatedColumnSingletonGoesToItsBound) {
  struct Case {
    const char *name;
    int goal;
    double rowLo, rowUp;
    double aS, sLo, sUp, cS;
    double aM, mLo, mUp, cM;
    bool fixed;
    double value;
  } cases[] = {
      {"cheaper surplus takes m's share", 0, 0, 0, -1, 0, kInf, 0, -1, 0, 5, 1, true, 0},
      {"the same when maximising", 1, 0, 0, -1, 0, kInf, 0, -1, 0, 5, -1, true, 0},
      {"an inequality row is left alone", 0, -1, 1, -1, 0, kInf, 0, -1, 0, 5, 1, false, 0},
      {"m's share is least at its upper bound", 0, 0, 0, 1, 0, kInf, 2, -2, 1, 4, -5, true, 4},
      {"m's share is most at its upper bound", 0, 0, 0, 1, -kInf, 0, 2, 2, 1, 4, 3, true, 4},
      {"s cannot take every amount", 0, 0, 0, -1, 0, 3, 0, -1, 0, 5, 1, false, 0},
      {"s is dearer per unit", 0, 0, 0, -1, 0, kInf, 2, -1, 0, 5, 1, false, 0},
  };
  for (const Case &c : cases) {
    LpCase s = lp(4, 2);
    s.goal = c.goal;
    s.xup = {10, 10, c.sUp, c.mUp};
    s.xlo = {0, 0, c.sLo, c.mLo};
    s.clo = {c.rowLo, 2};
    s.cup = {c.rowUp, kInf};
    s.A = {{0, 0, 1}, {0, 1, 2}, {0, 2, c.aS}, {0, 3, c.aM}, {1, 0, 1}, {1, 1, 1}};
    const double sg = c.goal == 0 ? 1.0 : -1.0;
    s.obj = {sg * 1, sg * 3, c.cS, c.cM};
    expectDominatedColumn(s, 3, c.fixed, c.value, c.name);
  }
}

// Rows 0 and 1 hold x0 (1, 1), x1 (2, -1) and two columns s and m of two entries each: s is
// aS (1, 2), m is aM (1, r). With r = 2 the two are parallel, and when s can take any amount of
// the activity that m gives up, at no higher cost per unit, m goes to the bound where its share
// is least (or most); otherwise it stays. Inequality rows admit the move as equalities do.
TEST(PresolveColumns, DominatedParallelColumnGoesToItsBound) {
  struct Case {
    const char *name;
    int goal;
    double row0Lo, row0Up;
    double aS, sLo, sUp, cS;
    double aM, r, mLo, mUp, cM;
    bool fixed;
    double value;
  } cases[] = {
      {"cheaper s takes m's share", 0, 4, 8, 1, 0, kInf, 1, 1, 2, 0, 5, 2, true, 0},
      {"the same when maximising", 1, 4, 8, 1, 0, kInf, -1, 1, 2, 0, 5, -2, true, 0},
      {"the same on an equality row", 0, 6, 6, 1, 0, kInf, 1, 1, 2, 0, 5, 2, true, 0},
      {"m twice s", 0, 4, 8, 1, 0, kInf, 1, 2, 2, 0, 5, 3, true, 0},
      {"m a negative multiple: its share is least at its upper bound", 0, 4, 8, 1, 0, kInf, 1, -1, 2, -5, 3, -2,
       true, 3},
      {"equal cost per unit", 0, 4, 8, 1, 0, kInf, 1, 1, 2, 0, 5, 1, true, 0},
      {"m not parallel to s", 0, 4, 8, 1, 0, kInf, 1, 1, 2.5, 0, 5, 2, false, 0},
      {"s cannot take every amount", 0, 4, 8, 1, 0, 3, 1, 1, 2, 0, 5, 2, false, 0},
      {"s is dearer per unit", 0, 4, 8, 1, 0, kInf, 3, 1, 2, 0, 5, 2, false, 0},
  };
  for (const Case &c : cases) {
    LpCase s = lp(4, 2);
    s.goal = c.goal;
    s.xlo = {0, 0, c.sLo, c.mLo};
    s.xup = {10, 10, c.sUp, c.mUp};
    s.clo = {c.row0Lo, -kInf};
    s.cup = {c.row0Up, 20};
    s.A = {{0, 0, 1}, {0, 1, 2}, {0, 2, c.aS}, {0, 3, c.aM}, {1, 0, 1}, {1, 1, -1}, {1, 2, 2 * c.aS}, {1, 3, c.r * c.aM}};
    const double sg = c.goal == 0 ? 1.0 : -1.0;
    s.obj = {sg * 1, sg * 3, c.cS, c.cM};
    expectDominatedColumn(s, 3, c.fixed, c.value, c.name);
  }
}

TEST(PresolveColumns, RoundingLevelObjectiveSlopeIsNoProofOfUnboundedness) {
  // Substituting t hands the row's rounding-level entries to the objective, which leaves the
  // free x4 in no row with a cost of 3.6e-15: presolve must not call the problem unbounded,
  // and every algorithm after it must reach the optimum the barrier finds without presolve.
  namespace lp = lp_rounding_level_entries;
  LpCase s = ::lp(lp::kCols, 1);
  s.xlo.assign(lp::kColLower, lp::kColLower + lp::kCols);
  s.xup.assign(lp::kColUpper, lp::kColUpper + lp::kCols);
  s.obj.assign(lp::kCost, lp::kCost + lp::kCols);
  s.cup = {lp::kRowUpper};
  for (int j = 0; j < lp::kCols; ++j) s.A.emplace_back(0, j, lp::kEntryValue[j]);
  auto solve = [&](int algorithm, int presolve, int *rc) {
    PresolveHarness h(s);
    EXPECT_EQ(QB_set_int_param_by_name(h.kc, "algorithm", algorithm), 0);
    EXPECT_EQ(QB_set_int_param_by_name(h.kc, "presolve", presolve), 0);
    *rc = QB_solve(h.kc);
    double obj = NAN;
    EXPECT_EQ(QB_get_obj_value(h.kc, &obj), 0);
    return obj;
  };
  int rc = 1;
  const double reference = solve(1, 0, &rc);
  ASSERT_EQ(rc, 0);
  {
    PresolveHarness h(s);
    EXPECT_EQ(h.run(), 0) << h.out;
    EXPECT_EQ(h.ip().varElimKind[8], 5);  // t was substituted, so the slope did arise
  }
  for (int algorithm : {1, 3}) {
    const double obj = solve(algorithm, 1, &rc);
    EXPECT_EQ(rc, 0) << "algorithm " << algorithm;
    EXPECT_NEAR(obj, reference, 1e-6 * std::fabs(reference)) << "algorithm " << algorithm;
  }
}

TEST(PresolveTightening, IntegerBoundKeepsPointsFeasibleWithinTolerance) {
  // x + y <= 2.9999995 with y in [0, 10] and x integer in [0, 10]: x = 3 violates the row by
  // 5e-7 only, so the integer bound must stay at 3.
  LpCase s = lp(2, 1);
  s.xup = {10, 10};
  s.cup = {2.9999995};
  s.A = {{0, 0, 1}, {0, 1, 1}};
  PresolveHarness h(s);
  h.kc->presolveop_tighten = 1;
  allocIntArray(h.kc, &h.ip().nodeVarTypes, 2);
  h.ip().nodeVarTypes[0] = 1;
  ASSERT_EQ(h.run(), 0);
  ASSERT_NE(h.rec()->boundTightenings, nullptr);
  ASSERT_GE(h.rec()->nBoundTightenings, 1);
  EXPECT_EQ(h.rec()->boundTightenings[0].var, 0);
  EXPECT_EQ(h.ip().xUpWork[0], 3.0);
  EXPECT_NEAR(h.ip().xUpWork[1], 2.9999995, 1e-15);
}

TEST(PresolveTightening, BoundsCrossedByRoundingAreNotInfeasibility) {
  // A feasible LP (x4 fixed at -1) whose tightening pass deduces for x1 in [0, 3] an upper bound
  // that the row arithmetic rounds to about -1e-16: bounds crossed by that much are one point,
  // not proof of infeasibility, and the presolved LP keeps the host LP's optimum.
  LpCase s = lp(5, 3);
  s.xlo = {-kInf, 0, -2, 0, -1};
  s.xup = {0, 3, 0, 2, -1};
  s.clo = {0, 0.5, -1.25};
  s.cup = {3, kInf, 0.75};
  s.A = {{0, 1, -2}, {0, 2, 1}, {1, 0, 1}, {1, 1, -1}, {1, 4, -1}, {2, 0, 1}, {2, 4, -1}};
  s.obj = {2, 0, -4, 0, 3};
  // Row 0's constant as a host routine's rows leave it (c(x) - J x at a point): -2^-52.
  s.cconst = {-0x1p-52, 0, 0};
  PresolveHarness h(s);
  h.kc->presolveop_tighten = 1;
  ASSERT_EQ(h.run(), 0) << h.out;
  EXPECT_NEAR(presolvedOptimum(h, s), clpOptimum(s), 1e-9);
}

TEST(PresolveTable, PresolvedLpKeepsTheOptimum) {
  // Small LPs mixing fixings, singletons, doubletons, forcing and implied rows; the presolved
  // LP plus its objective constant must reach the host LP's optimum.
  std::vector<LpCase> table;
  {
    LpCase s = lp(4, 3);  // fixed variable, singleton row, a general row
    s.xlo = {1, 0, 0, 0};
    s.xup = {1, 8, 8, 8};
    s.clo = {2, 3, -kInf};
    s.cup = {kInf, kInf, 9};
    s.A = {{0, 1, 1}, {1, 0, 1}, {1, 2, 1}, {1, 3, 2}, {2, 1, 1}, {2, 2, 1}, {2, 3, 1}};
    s.obj = {1, 2, 1, 1};
    table.push_back(s);
  }
  {
    LpCase s = lp(4, 3);  // equality doubleton and free column
    s.xlo = {0, 0, -kInf, 0};
    s.xup = {4, 20, kInf, 6};
    s.clo = {6, 2, 1};
    s.cup = {6, kInf, 1};
    s.A = {{0, 0, 1}, {0, 1, 2}, {1, 1, 1}, {1, 3, 1}, {2, 2, 1}, {2, 3, -1}};
    s.obj = {1, -1, 2, 3};
    table.push_back(s);
  }
  {
    LpCase s = lp(3, 2);  // maximisation with a forcing row at its lower bound
    s.goal = 1;
    s.xlo = {0, 0, 0};
    s.xup = {2, 3, 9};
    s.clo = {5, -kInf};
    s.cup = {kInf, 7};
    s.A = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 2, 1}};
    s.obj = {1, 1, 2};
    table.push_back(s);
  }
  {
    LpCase s = lp(3, 2);  // ranged row split into two internal rows
    s.xup = {5, 5, 5};
    s.clo = {1, 2};
    s.cup = {6, kInf};
    s.A = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, -1}, {1, 2, 2}};
    s.obj = {1, -2, 1};
    table.push_back(s);
  }
  for (size_t t = 0; t < table.size(); ++t) {
    PresolveHarness h(table[t]);
    ASSERT_EQ(h.run(), 0) << t << h.out;
    int st1 = -1, st2 = -1;
    double want = clpOptimum(table[t], &st1);
    double got = presolvedOptimum(h, table[t], &st2);
    ASSERT_EQ(st1, 0) << t;
    ASSERT_EQ(st2, 0) << t;
    EXPECT_NEAR(got, want, 1e-8) << "case " << t;
    // Every stack node points at the entry of its kind.
    const QBX_presolve_stack *stack = h.rec()->stack;
    EXPECT_EQ(stack->top + 1, h.rec()->nActions - h.rec()->nDoubletons);
  }
}

// A bound opened by tightening is justified by the row and the other variables' bounds; two
// opened bounds must never justify each other. On 5 <= 2x + y <= 5.5 with x integer, x <= 2
// follows from y >= 0, and y >= 1 then follows from x <= 2: if both host bounds were dropped,
// x = 3, y = -0.5 would satisfy the presolved problem. Every variable's range over the
// presolved problem's relaxation (Clp) must stay within the host's bounds; a table of two-sided
// rows with integer and continuous variables, with the coefficient signs mixed.
TEST(PresolveTightening, OpenedBoundsNeverJustifyEachOther) {
  struct Case {
    const char *name;
    double a, b, lo, up;
    bool xInt, yInt;
  };
  const Case cases[] = {
      {"integer x, 2x + y", 2, 1, 5, 5.5, true, false},
      {"integer x, 2x - y", 2, -1, 5, 5.5, true, false},
      {"integer x, -2x + y", -2, 1, -5.5, -5, true, false},
      {"both integer, 2x + 3y", 2, 3, 7, 8.5, true, true},
      {"continuous, x + y", 1, 1, 5, 6, false, false},
      {"continuous, 3x - 2y", 3, -2, 1, 4, false, false},
  };
  for (const Case &c : cases) {
    for (int j = 0; j < 2; ++j) {
      for (int goal = 0; goal < 2; ++goal) {
        SCOPED_TRACE(std::string(c.name) + (goal == 0 ? ": minimise " : ": maximise ") + (j == 0 ? "x" : "y"));
        LpCase s = lp(2, 1);
        s.xlo = {0, 0};
        s.xup = {10, 10};
        s.clo = {c.lo};
        s.cup = {c.up};
        s.A = {{0, 0, c.a}, {0, 1, c.b}};
        s.obj = {j == 0 ? 1.0 : 0.0, j == 1 ? 1.0 : 0.0};
        s.goal = goal;
        PresolveHarness h(s);
        h.kc->presolveop_tighten = 1;
        allocIntArray(h.kc, &h.ip().nodeVarTypes, 2);
        h.ip().nodeVarTypes[0] = c.xInt ? 1 : 0;
        h.ip().nodeVarTypes[1] = c.yInt ? 1 : 0;
        ASSERT_EQ(h.run(), 0);
        int status = -1;
        const double v = presolvedOptimum(h, s, &status);
        ASSERT_EQ(status, 0) << "the presolved relaxation is not bounded in this direction";
        EXPECT_GE(v, s.xlo[j] - 1e-9);
        EXPECT_LE(v, s.xup[j] + 1e-9);
      }
    }
  }
}

// Least squares: the solver-side residual Jacobian after presolve keeps, per residual, the
// entries of live variables in internal indices (a residual may keep none), and the problem
// report counts those entries. Oracle: the model's own entries with the fixed variables
// removed and the live variables numbered in host order.
TEST(PresolveDriver, ResidualJacobianIsReindexedForTheInternalProblem) {
  LpCase s = lp(5, 0);
  s.xlo = {0, 2, 0, -1, 0};
  s.xup = {9, 2, 9, -1, 9};  // x1 and x3 fixed
  PresolveHarness h(s);
  ASSERT_EQ(QB_add_rsds(h.kc, 4, nullptr), 0);
  // (residual, variable): residual 2 only touches fixed variables, residual 3 none at all.
  const std::vector<std::pair<int, int>> entries = {{1, 4}, {0, 3}, {0, 0}, {2, 1}, {1, 1}, {0, 2}, {1, 0}, {2, 3}};
  for (auto [r, j] : entries) ASSERT_EQ(QB_add_rsd_linear_term(h.kc, r, j, 1.0 + r + j), 0);
  h.kc->isLeastSquares = 1;
  ASSERT_EQ(h.run(), 0);
  ASSERT_EQ(h.ip().varEliminated[1], -1);
  ASSERT_EQ(h.ip().varEliminated[3], -1);

  const bool live[5] = {true, false, true, false, true};
  std::vector<std::vector<int64_t>> expect(4);
  for (int r = 0; r < 4; ++r)
    for (int j = 0; j < 5; ++j) {
      bool present = false;
      for (auto [er, ej] : entries) present = present || (er == r && ej == j);
      if (!present || !live[j]) continue;
      int internal = 0;
      for (int k = 0; k < j; ++k) internal += live[k] ? 1 : 0;
      expect[r].push_back(internal);
    }
  const GN_hessian &gn = h.kc->gnHessian;
  ASSERT_EQ(gn.rsdJacIntNumRsds, 4);
  ASSERT_NE(gn.rsdJacIntRowPtr, nullptr);
  int64_t total = 0;
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE("residual " + std::to_string(r));
    ASSERT_EQ(gn.rsdJacIntRowPtr[r], total);
    ASSERT_EQ(gn.rsdJacIntRowPtr[r + 1] - gn.rsdJacIntRowPtr[r], static_cast<int64_t>(expect[r].size()));
    std::vector<int64_t> got(gn.rsdJacIntCols + gn.rsdJacIntRowPtr[r], gn.rsdJacIntCols + gn.rsdJacIntRowPtr[r + 1]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expect[r]);
    total += static_cast<int64_t>(expect[r].size());
  }
  EXPECT_EQ(gn.rsdJacIntNnz, total);
  EXPECT_EQ(h.ip().rsdJacNnzInternal, total);
  EXPECT_EQ(h.ip().numRsdsInternal, 4);
}

// Every host Jacobian entry reaches its internal entry through the maps presolve leaves (stored
// or implied), and a row-compressed entry names the host entry of its row and column, whether
// presolve drops entries or none; a second presolve of the changed model maps again.
TEST(PresolveDriver, HostJacobianEntriesMapToTheirInternalEntries) {
  struct Case {
    const char *name;
    std::vector<double> xlo, xup;
    int presolve;
  };
  const std::vector<Case> cases = {
      {"nothing removed", {0, 0, 0, 0}, {9, 9, 9, 9}, 1},
      {"presolve off", {0, 0, 0, 0}, {9, 9, 9, 9}, 0},
      {"fixed variable dropped", {0, 3, 0, 0}, {9, 3, 9, 9}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LpCase s = lp(4, 3);
    s.xlo = c.xlo;
    s.xup = c.xup;
    s.clo = {-5, -kInf, 1};
    s.cup = {20, 30, 40};
    s.obj = {1, -1, 2, -2};
    // entries given out of row order
    s.A = {{2, 3, 7}, {0, 1, 2}, {1, 0, 3}, {0, 0, 1}, {2, 1, 6}, {1, 2, 4}, {0, 3, 5}};
    PresolveHarness h(s);
    ASSERT_EQ(QB_set_int_param_by_name(h.kc, "presolve", c.presolve), 0);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      if (round == 1) {  // the model changes: presolve runs again from the start
        const int idx = 3;
        const double up = 8.0;
        ASSERT_EQ(QB_set_var_upbnds(h.kc, 1, &idx, &up), 0);
      }
      ASSERT_EQ(h.run(), 0);
      QBX_context *kc = h.kc;
      const QBX_internalProblem &p = h.ip();
      ASSERT_EQ(kc->nnzJ, 7);
      int64_t kept = 0;
      std::vector<int> hits(static_cast<size_t>(p.nnzJInternal), 0);
      for (int64_t k = 0; k < kc->nnzJ; ++k) {
        const int i = kc->jacIndexCons[k], j = kc->jacIndexVars[k];
        const int64_t e = jacHostToInternal(p, k);
        if (p.conToInternal[i] < 0 || p.varToInternal[j] < 0) {
          EXPECT_EQ(e, -1) << "host entry " << k;
          continue;
        }
        ++kept;
        ASSERT_GE(e, 0);
        ASSERT_LT(e, p.nnzJInternal);
        ++hits[static_cast<size_t>(e)];
        EXPECT_EQ(p.jacIndexConsInternal[e], p.conToInternal[i]);
        EXPECT_EQ(p.jacIndexVarsInternal[e], p.varToInternal[j]);
        EXPECT_EQ(p.jacInternal[e], kc->jacValues[k]);
      }
      // the kept entries come first, one internal entry each; the twins of split (ranged) rows
      // follow, each repeating an entry of its row
      for (int64_t e = 0; e < kept; ++e) EXPECT_EQ(hits[static_cast<size_t>(e)], 1) << "internal entry " << e;
      for (int64_t e = kept; e < p.nnzJInternal; ++e) {
        const int twin = p.jacIndexConsInternal[e], row = p.twinRow[twin];
        ASSERT_GE(row, 0) << "internal entry " << e;
        EXPECT_LT(row, twin);
        int same = 0;
        for (int64_t f = 0; f < kept; ++f)
          same += p.jacIndexConsInternal[f] == row && p.jacIndexVarsInternal[f] == p.jacIndexVarsInternal[e] &&
                  p.jacInternal[f] == p.jacInternal[e];
        EXPECT_EQ(same, 1) << "internal entry " << e;
      }
      if (kept == kc->nnzJ) {
        EXPECT_GT(p.nnzJInternal, kept);  // rows 0 and 2 are ranged
        // an identity map is implied, not stored
        EXPECT_EQ(p.jacToInternal, nullptr);
      } else {
        EXPECT_NE(p.jacToInternal, nullptr);
      }
      EXPECT_EQ(p.jacRowPos, nullptr);  // the merged lists are in row order
      for (int i = 0; i < kc->numCons; ++i)
        for (int64_t t = p.jacRowStart[i]; t < p.jacRowStart[i + 1]; ++t) {
          const int64_t k = jacRowHostPos(p, t);
          ASSERT_GE(k, 0);
          ASSERT_LT(k, kc->nnzJ);
          EXPECT_EQ(kc->jacIndexCons[k], i);
          EXPECT_EQ(kc->jacIndexVars[k], p.jacRowCol[t]);
        }
      // what only the reductions read is gone once the internal problem stands
      EXPECT_EQ(p.cLoPre, nullptr);
      EXPECT_EQ(p.cUpPre, nullptr);
      EXPECT_EQ(p.objLinearVar, nullptr);
      EXPECT_EQ(p.varConLinearity, nullptr);
      EXPECT_EQ(p.jacRowVal, nullptr);  // the host's row lists serve postsolve
    }
  }
}
