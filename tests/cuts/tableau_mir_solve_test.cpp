// Tableau MIR cuts derived after the barrier Direct solve of a node subproblem's LP relaxation:
// validity by exhaustive enumeration over the seeded MILP table, the choice of variables, the
// cases that derive nothing, and the hook through which the algorithm dispatch reaches the
// derivation (on, off, failing, missing).
#include <gtest/gtest.h>

#include <math.h>

#include "cuts/tableau_mir.h"
#include "cuts/tableau_mir_fixture.h"

namespace qbtest {
namespace {

TEST_F(TableauMirSolveTest, EveryStoredCutHoldsAtEveryIntegerFeasiblePointOfTheTable) {
  int instancesWithCuts = 0, cuts = 0, invalid = 0;
  for (const MilpInstance &inst : milpInstances()) {
    SCOPED_TRACE(inst.name);
    build(inst);
    ASSERT_EQ(QB_solve(kc), 0) << out;
    // The relaxation's optimum, against Clp.
    double obj = 0.0;
    ASSERT_EQ(QB_get_obj_value(kc, &obj), 0);
    EXPECT_NEAR(obj, solveLpRelaxation(inst).objective, 1e-5 * (1.0 + fabs(obj)));
    EXPECT_TRUE(kc->tableauMirResult >= -1 && kc->tableauMirResult <= 2) << kc->tableauMirResult;
    const std::vector<MilpCut> stored = storedCuts();
    instancesWithCuts += !stored.empty();
    cuts += static_cast<int>(stored.size());
    const std::vector<CutCheck> checks = checkCutsValidity(inst, stored);
    for (size_t c = 0; c < checks.size(); c++) {
      EXPECT_TRUE(checks[c].valid) << "cut " << c << " violated by " << checks[c].worstViolation;
      invalid += !checks[c].valid;
    }
    // The cuts never raise the LP bound above the integer optimum.
    const LpSolution withCuts = solveLpRelaxation(inst, stored);
    ASSERT_TRUE(withCuts.optimal);
    EXPECT_LE(withCuts.objective, bruteForceOptimum(inst).objective + 1e-6);
  }
  // The table exercises the derivation: most instances give cuts.
  EXPECT_GE(instancesWithCuts, 15);
  EXPECT_GE(cuts, 30);
  // AUTO may switch the cuts on only when every one of them held.
  EXPECT_EQ(CUTStableauMirAutoAllowed(), invalid == 0 ? 1 : 0);
}

// min -sum x_j  s.t.  x_j + y_j = v_j, x_j integer in [0, 10], y_j >= 0: x_j = v_j is basic in
// an active equality row, and the row x_j + y_j = 2.5 rounds to -0.5 x_j - y_j <= -1.5.
MilpInstance fractionalRows(const std::vector<double> &values) {
  MilpInstance t;
  t.name = t.family = "fractional-rows";
  const int k = static_cast<int>(values.size());
  t.n = 2 * k;
  t.m = k;
  t.dense.assign(static_cast<size_t>(t.m) * t.n, 0.0);
  t.rowStart = {0};
  for (int j = 0; j < k; j++) {
    t.obj.push_back(-1.0);
    t.varType.push_back(1);
    t.colLower.push_back(0.0);
    t.colUpper.push_back(10.0);
  }
  for (int j = 0; j < k; j++) {
    t.obj.push_back(0.0);
    t.varType.push_back(0);
    t.colLower.push_back(0.0);
    t.colUpper.push_back(kMilpInf);
  }
  for (int j = 0; j < k; j++) {
    t.colIndex.push_back(j);
    t.value.push_back(1.0);
    t.colIndex.push_back(k + j);
    t.value.push_back(1.0);
    t.rowStart.push_back(static_cast<int>(t.colIndex.size()));
    t.dense[static_cast<size_t>(j) * t.n + j] = 1.0;
    t.dense[static_cast<size_t>(j) * t.n + k + j] = 1.0;
    t.rowLower.push_back(values[j]);
    t.rowUpper.push_back(values[j]);
  }
  return t;
}

TEST_F(TableauMirSolveTest, ChoosesAtMostHundredFractionalIntegersInIndexOrder) {
  // 101 variables at 2.5, then one at 2.00005 (fractional part below 1e-4).
  std::vector<double> values(101, 2.5);
  values.push_back(2.00005);
  const MilpInstance inst = fractionalRows(values);
  build(inst);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "presolve", 0), 0);
  ASSERT_EQ(QB_solve(kc), 0) << out;
  ASSERT_EQ(kc->tableauMirResult, CUTS_TABLEAU_STORED);
  ASSERT_EQ(kc->tableauMirNumCuts, 100);
  const int k = static_cast<int>(values.size());
  for (int i = 0; i < 100; i++) {
    SCOPED_TRACE(i);
    const double *row = kc->tableauMirRows + static_cast<size_t>(i) * inst.n;
    for (int j = 0; j < inst.n; j++) {
      const double expected = j == i ? -0.5 : (j == k + i ? -1.0 : 0.0);
      EXPECT_NEAR(row[j], expected, 1e-6) << "column " << j;
    }
    EXPECT_NEAR(kc->tableauMirRhs[i], -1.5, 1e-6);
  }
}

TEST_F(TableauMirSolveTest, IntegralRelaxationAndScaledVariablesDeriveNothing) {
  const MilpInstance inst = fractionalRows({2.0, 3.0});
  build(inst);
  ASSERT_EQ(QB_solve(kc), 0) << out;
  EXPECT_EQ(kc->tableauMirResult, CUTS_TABLEAU_NOTHING);
  EXPECT_EQ(kc->tableauMirNumCuts, 0);

  build(fractionalRows({2.5, 3.5}));
  const std::vector<double> factors(4, 2.0), centers(4, 0.0);
  ASSERT_EQ(QB_set_var_scalings_all(kc, factors.data(), centers.data()), 0);
  ASSERT_EQ(QB_solve(kc), 0) << out;
  EXPECT_EQ(kc->tableauMirResult, CUTS_TABLEAU_NOTHING);
  EXPECT_EQ(kc->tableauMirNumCuts, 0);
}

TEST_F(TableauMirSolveTest, ConesOrAMissingFactorizationRuleTheDerivationOut) {
  build(milpInstances()[0]);
  ASSERT_EQ(QB_solve(kc), 0) << out;
  ASSERT_EQ(kc->tableauMirResult, CUTS_TABLEAU_STORED);
  // The same solved context with a cone in its barrier problem, or without usable KKT factors.
  kc->soConeData.nCones = 1;
  EXPECT_EQ(CUTSderiveTableauMIR(kc), CUTS_TABLEAU_NOT_ALLOWED);
  EXPECT_EQ(kc->tableauMirNumCuts, 0);
  kc->soConeData.nCones = 0;
  kc->barLinsys.kktFactorStatus = 1;
  EXPECT_EQ(CUTSderiveTableauMIR(kc), CUTS_TABLEAU_NOT_ALLOWED);
  kc->barLinsys.kktFactorStatus = 0;
  EXPECT_EQ(CUTSderiveTableauMIR(kc), CUTS_TABLEAU_STORED);
  EXPECT_GT(kc->tableauMirNumCuts, 0);
}

// A stand-in derivation that counts its calls and returns a chosen code.
int gHookCalls = 0;
int gHookResult = 0;
int countingHook(QBX_context *) {
  gHookCalls++;
  return gHookResult;
}

TEST_F(TableauMirSolveTest, DispatchCallsTheInstalledDerivationOnlyAfterAnOptimalDirectNodeSolve) {
  const MilpInstance &inst = milpInstances()[0];
  struct Case {
    const char *what;
    int algorithm, node, requested, hookResult;
    int calls, result;
  };
  const Case cases[] = {
      {"Direct solve of a node that asks: called, result kept", 1, 1, 1, 0, 1, 0},
      {"a failing derivation: its code kept, the solve unaffected", 1, 1, 1, -2, 1, -2},
      {"no request", 1, 1, 0, 0, 0, 77},
      {"not a node subproblem", 1, 0, 1, 0, 0, 77},
      {"barrier CG solve", 2, 1, 1, 0, 0, 77},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    build(inst);
    ASSERT_NE(kc->tableauMirDerive, nullptr);  // QB_new installs the real derivation
    kc->tableauMirDerive = countingHook;
    kc->isNodeSubproblem = c.node;
    kc->tableauMirRequested = c.requested;
    kc->tableauMirResult = 77;
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", c.algorithm), 0);
    gHookCalls = 0;
    gHookResult = c.hookResult;
    EXPECT_EQ(QB_solve(kc), 0) << out;
    EXPECT_EQ(gHookCalls, c.calls);
    EXPECT_EQ(kc->tableauMirResult, c.result);
  }
}

TEST_F(TableauMirSolveTest, MissingDerivationEndsTheRunWithAnError) {
  build(milpInstances()[0]);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
  kc->tableauMirDerive = nullptr;
  EXPECT_EQ(QB_solve(kc), QB_RC_INTERNAL_FAILURE);
  EXPECT_NE(out.find("ERROR: Cannot derive tableau MIR cuts: the cut derivation is not available in this build.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(kc->tableauMirResult, QB_RC_INTERNAL_FAILURE);
  EXPECT_EQ(kc->tableauMirNumCuts, 0);
}

// Every allocation of a node solve with the derivation may fail: the solve returns 0 or -503
// and QB_free releases everything (AddressSanitizer checks the leaks).
TEST_F(TableauMirSolveTest, OutOfMemoryAnywhereInSolveAndDerivationLeavesNothingBehind) {
  const MilpInstance &inst = milpInstances()[0];
  build(inst);
  setAllocFailAt(kc, INT64_MAX);  // count, never fail
  ASSERT_EQ(QB_solve(kc), 0);
  ASSERT_GT(kc->tableauMirNumCuts, 0);
  const int64_t total = kc->allocCount;
  setAllocFailAt(kc, 0);
  int failures = 0;
  for (int64_t k = 1; k <= total + 5; k++) {
    build(inst);
    setAllocFailAt(kc, k);
    const int rc = QB_solve(kc);
    setAllocFailAt(kc, 0);
    ASSERT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << "allocation " << k << ": " << rc;
    failures += rc == QB_RC_NO_MEMORY;
  }
  EXPECT_GT(failures, 0);
}

// Appends a variable with bounds [lo, up] and type to inst, with coefficient a in row 0.
MilpInstance withExtraVar(MilpInstance inst, int type, double lo, double up, double a, double cost) {
  const int n = inst.n;
  std::vector<double> dense(static_cast<size_t>(inst.m) * (n + 1), 0.0);
  for (int i = 0; i < inst.m; i++)
    for (int j = 0; j < n; j++)
      dense[static_cast<size_t>(i) * (n + 1) + j] = inst.dense[static_cast<size_t>(i) * n + j];
  dense[n] = a;
  inst.dense = dense;
  inst.n = n + 1;
  inst.varType.push_back(type);
  inst.colLower.push_back(lo);
  inst.colUpper.push_back(up);
  inst.obj.push_back(cost);
  inst.colIndex.insert(inst.colIndex.begin() + inst.rowStart[1], n);
  inst.value.insert(inst.value.begin() + inst.rowStart[1], a);
  for (int i = 1; i <= inst.m; i++) inst.rowStart[i]++;
  return inst;
}

// Rows and variables that presolve and the barrier treat apart: a variable fixed by its bounds
// (eliminated, its term moved into the row bounds), a ranged row (split into two), a row with
// a lower bound only, integer variables with shifted bounds, a continuous variable bounded only
// above. The cuts map back to the model's variables and stay valid.
TEST_F(TableauMirSolveTest, CutsStayValidAcrossEliminatedVariablesRangedRowsAndShiftedBounds) {
  const MilpInstance &knap = milpInstances()[0];
  struct Case {
    const char *what;
    MilpInstance inst;
  };
  std::vector<Case> cases;
  cases.push_back({"fixed integer variable in the row", withExtraVar(knap, 1, 2.0, 2.0, 7.0, -3.0)});
  MilpInstance ranged = knap;
  ranged.rowLower[0] = 0.3 * ranged.rowUpper[0];
  cases.push_back({"ranged knapsack row", ranged});
  MilpInstance lowerOnly = knap;
  for (double &v : lowerOnly.value) v = -v;
  for (double &v : lowerOnly.dense) v = -v;
  lowerOnly.rowLower[0] = -lowerOnly.rowUpper[0];
  lowerOnly.rowUpper[0] = kMilpInf;
  cases.push_back({"row with a lower bound only", lowerOnly});
  MilpInstance shifted = milpInstances()[20];  // intknapsack-1
  for (int j = 0; j < shifted.n; j++)
    if (shifted.isInteger(j)) {
      shifted.colLower[j] += 1.0;
      shifted.colUpper[j] += 1.0;
    }
  shifted.rowUpper[0] += 30.0;
  cases.push_back({"integer variables with lower bound 1", shifted});
  cases.push_back({"continuous variable bounded above only",
                   withExtraVar(knap, 0, -kMilpInf, 2.5, 1.0, -3.0)});
  int withCuts = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.inst.integerBoxSize(), 0);
    build(c.inst);
    ASSERT_EQ(QB_solve(kc), 0) << out;
    const std::vector<MilpCut> stored = storedCuts();
    withCuts += !stored.empty();
    const std::vector<CutCheck> checks = checkCutsValidity(c.inst, stored);
    for (size_t k = 0; k < checks.size(); k++)
      EXPECT_TRUE(checks[k].valid) << "cut " << k << " violated by " << checks[k].worstViolation;
  }
  EXPECT_EQ(withCuts, 5);
}

// An active convex quadratic row beside an active linear one: the cuts come from the linear
// rows only and hold at every integer feasible point. min -0.6 x0 - 0.9 x1 - 0.8 y subject to
// y^2 <= 0.64 and x0 + x1 + y <= 4.6, x0 integer in [0, 4], x1 integer in [0, 2], y in [0, 10]:
// the relaxation's optimum is (1.8, 2, 0.8). For each integer point the feasible y form an
// interval, and a linear cut is largest at one of its ends.
TEST_F(TableauMirSolveTest, ActiveNonlinearRowsStayOutOfTheCuts) {
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
  ASSERT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  const double lo[3] = {0, 0, 0}, up[3] = {4, 2, 10};
  ASSERT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
  ASSERT_EQ(QB_set_var_upbnds_all(kc, up), 0);
  ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
  const double clo[2] = {-QB_INFINITY, -QB_INFINITY}, cup[2] = {0.64, 4.6};
  ASSERT_EQ(QB_set_con_lobnds_all(kc, clo), 0);
  ASSERT_EQ(QB_set_con_upbnds_all(kc, cup), 0);
  const int qc[1] = {0}, q1[1] = {2}, q2[1] = {2};
  const double qa[1] = {1.0};
  ASSERT_EQ(QB_add_con_quadratic_struct(kc, 1, qc, q1, q2, qa), 0);
  const int lc[3] = {1, 1, 1}, lv[3] = {0, 1, 2};
  const double la[3] = {1.0, 1.0, 1.0};
  ASSERT_EQ(QB_add_con_linear_struct(kc, 3, lc, lv, la), 0);
  const int ov[3] = {0, 1, 2};
  const double oc[3] = {-0.6, -0.9, -0.8};
  ASSERT_EQ(QB_add_obj_linear_struct(kc, 3, ov, oc), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  // Solved as a plain continuous model (a model-mode context with quadratic structure is not
  // made into a node subproblem here); the derivation then runs on the solved context, whose
  // final KKT factors are still in place, with the node's types handed over as the mixed-integer
  // solver does.
  ASSERT_EQ(QB_solve(kc), 0) << out;
  int code = 0;
  ASSERT_EQ(runProtected(kc, [&] {
    allocIntArray(kc, &kc->internalProblem.nodeVarTypes, 3);
    kc->internalProblem.nodeVarTypes[0] = kc->internalProblem.nodeVarTypes[1] = 1;
    code = CUTSderiveTableauMIR(kc);
    return 0;
  }), 0);
  EXPECT_EQ(code, CUTS_TABLEAU_STORED);
  double x[3];
  ASSERT_EQ(QB_get_var_primal_values_all(kc, x), 0);
  ASSERT_NEAR(x[0], 1.8, 1e-4);
  ASSERT_NEAR(x[1], 2.0, 1e-4);
  ASSERT_NEAR(x[2], 0.8, 1e-4);
  EXPECT_EQ(kc->internalProblem.cTypesInternal[0], 2);  // the quadratic row is in the internal problem
  const std::vector<MilpCut> cuts = storedCuts();
  ASSERT_FALSE(cuts.empty());
  for (const MilpCut &cut : cuts) {
    double a[3] = {0, 0, 0};
    for (size_t p = 0; p < cut.index.size(); p++) a[cut.index[p]] = cut.coef[p];
    for (int x0 = 0; x0 <= 4; x0++)
      for (int x1 = 0; x1 <= 2; x1++) {
        const double yTop = std::min(0.8, 4.6 - x0 - x1);
        if (yTop < 0) continue;
        for (double y : {0.0, yTop})
          EXPECT_LE(a[0] * x0 + a[1] * x1 + a[2] * y, cut.rhs + 1e-7)
              << "at (" << x0 << ", " << x1 << ", " << y << ")";
      }
  }
  // x0's row is the linear one: x0 + x1 + y + s = 4.6 rounds (f0 = 0.6, slack s >= 0) to
  // -0.6 x0 - 0.6 x1 - y - s <= -3, and with s = 4.6 - x0 - x1 - y to 0.4 x0 + 0.4 x1 <= 1.6.
  ASSERT_EQ(cuts.size(), 1u);
  {
    double a[3] = {0, 0, 0};
    for (size_t p = 0; p < cuts[0].index.size(); p++) a[cuts[0].index[p]] = cuts[0].coef[p];
    EXPECT_NEAR(a[0], 0.4, 1e-6);
    EXPECT_NEAR(a[1], 0.4, 1e-6);
    EXPECT_NEAR(a[2], 0.0, 1e-6);
    EXPECT_NEAR(cuts[0].rhs, 1.6, 1e-6);
  }
}

}  // namespace
}  // namespace qbtest
