// The CPLEX and Xpress bindings, exercised for real against the fake libraries of
// tests/support/fakelp (backed by Clp): loading and its failures, parameters, full loads and
// changes, status and basis translation, column deletion, and the rule that a failed load or
// change never lets a stale model be solved.
#include <sys/stat.h>

#include <fstream>

#include "lp/lp_entries.h"
#include "lp/lp_release.h"
#include "lp/lp_internal.h"
#include "lp_test_util.h"

using qbtest::fakeHook;
using qbtest::fakeLibPath;
using qbtest::LpBackendTest;
using qbtest::PlainLp;

namespace {

class LpBindingTest : public LpBackendTest {
 protected:
  // Solves the small LP in full, then gives it another objective (optimum -10 at x = 3, y = 1
  // instead of -7) and arms the named call of the fake library to fail once.
  void solveThenFailNextChange(int solver, const char *entry) {
    ASSERT_EQ(useBackend(solver), 0);
    PlainLp lp = qbtest::smallLp();
    loadModel(lp);
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    ASSERT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
    lp.obj = {-3.0, -1.0};
    loadModel(lp);
    resetFake();
    fakeFail(entry);
  }
};

bool loadedInProcess(const std::string &path) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

}  // namespace

// ---- loading

TEST_F(LpBackendTest, MissingLibrariesEndWith501AndNameTheTriedFiles) {
  struct Case {
    int solver;
    const char *errorLine;
    const char *triedLine;
  } cases[] = {
      {2, "ERROR: Failed to load CPLEX library, error '",
       "       Tried libcplex12100.so, libcplex1290.so, libcplex1280.so\n"},
      {3, "ERROR: Failed to load XPRESS library, error '", "       Tried libxprs.so\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.solver);
    out.clear();
    ctx->act_lpsolver = c.solver;
    const int rc = runProtected(ctx, [&] {
      if (c.solver == 2) loadCPLEXLibrary(ctx);
      else loadXpressLibrary(ctx);
      return 0;
    });
    EXPECT_EQ(rc, -501);
    EXPECT_NE(out.find(c.errorLine), std::string::npos) << out;
    EXPECT_NE(out.find(c.triedLine), std::string::npos) << out;
    EXPECT_EQ(out.find(".dylib"), std::string::npos);
  }
  EXPECT_EQ(ctx->lpModel.cplexLoaded, 0);
  EXPECT_EQ(ctx->lpModel.xpressLoaded, 0);
}

TEST_F(LpBackendTest, GivenLibraryThatDoesNotOpenIsNamed) {
  setOwnedString(ctx, &ctx->cplexlibname, "/nonexistent/dir/libcplex_missing.so");
  const int rc = runProtected(ctx, [&] {
    loadCPLEXLibrary(ctx);
    return 0;
  });
  EXPECT_EQ(rc, -501);
  EXPECT_NE(out.find("/nonexistent/dir/libcplex_missing.so"), std::string::npos) << out;
}

// A relative path is refused even when the working directory holds a loadable library of that
// name: nothing is searched there.
TEST_F(LpBackendTest, RelativeLibraryPathIsRefused) {
  const std::string source = fakeLibPath("qbfakexpress");
  const std::string local = "libqbfakexpress_copy.so";
  {
    std::ifstream in(source, std::ios::binary);
    std::ofstream outFile(local, std::ios::binary);
    ASSERT_TRUE(in.good());
    outFile << in.rdbuf();
  }
  for (const char *given : {"libqbfakexpress_copy.so", "./libqbfakexpress_copy.so"}) {
    SCOPED_TRACE(given);
    out.clear();
    setOwnedString(ctx, &ctx->xpresslibname, given);
    const int rc = runProtected(ctx, [&] {
      loadXpressLibrary(ctx);
      return 0;
    });
    EXPECT_EQ(rc, -501);
    EXPECT_NE(out.find(given), std::string::npos) << out;
    EXPECT_NE(out.find("absolute"), std::string::npos) << out;
    EXPECT_EQ(ctx->lpModel.xpressLoaded, 0);
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_FALSE(loadedInProcess(std::string(cwd) + "/" + local));
  remove(local.c_str());
}

TEST_F(LpBackendTest, MissingEntryPointEndsWith501) {
  struct Case {
    int solver;
    const char *variant;
    const char *symbol;
  } cases[] = {{2, "qbfakecplex_nodelsetcols", "CPXLdelsetcols"}, {3, "qbfakexpress_nodelcols", "XPRSdelcols"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.variant);
    out.clear();
    EXPECT_EQ(useBackend(c.solver, c.variant), -501);
    EXPECT_NE(out.find(c.symbol), std::string::npos) << out;
    EXPECT_EQ(c.solver == 2 ? ctx->lpModel.cplexLoaded : ctx->lpModel.xpressLoaded, 0);
  }
}

TEST_F(LpBackendTest, LoadedLibraryIsLoggedWithItsPath) {
  ASSERT_EQ(useBackend(2), 0);
  EXPECT_NE(out.find("Loaded CPLEX library '" + libPath + "'."), std::string::npos) << out;
  for (int k = 0; k < QBX_CPLEX_NUM_ENTRIES; ++k) EXPECT_NE(ctx->lpModel.cplexEntries[k], nullptr) << k;
  // Loaded once per context: a second set-up does not log again.
  out.clear();
  ASSERT_EQ(runProtected(ctx, [&] {
              loadCPLEXLibrary(ctx);
              return 0;
            }),
            0);
  EXPECT_EQ(out.find("Loaded"), std::string::npos);
}

TEST_F(LpBackendTest, ModelCreationFailuresEndWith501) {
  struct Case {
    int solver;
    const char *entry;
    int skip;
    const char *text;  // written to stderr; the result is what the test checks
  } cases[] = {
      {2, "CPXLopenCPLEX", 0, "environment"},  {2, "CPXLcreateprob", 0, "model"},
      {2, "CPXLopenCPLEX", 1, "environment2"}, {2, "CPXLcreateprob", 1, "model2"},
      {3, "XPRSinit", 0, "init"},              {3, "XPRScreateprob", 0, "model"},
      {3, "XPRScreateprob", 1, "model2"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + c.text);
    ASSERT_EQ(useBackend(c.solver), 0);  // loads the library
    runProtected(ctx, [&] {
      freeLPModel(ctx);
      return 0;
    });
    resetFake();
    fakeFail(c.entry, c.skip);
    ctx->returnCode = 0;
    ctx->solveState = 0;
    int result = 0;
    runProtected(ctx, [&] {
      result = createLPBackendModels(ctx, 2, 4, 4);
      return 0;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ctx->returnCode, -501);
    EXPECT_EQ(ctx->solveState, 5);
  }
}

// ---- solving

// Every back end solves the small LP to its analytic optimum and translates status and basis
// into the same codes.
TEST_F(LpBackendTest, EveryBackEndSolvesAndTranslates) {
  // Status of the unbounded LP by back end, for the LP subproblem of a nonlinear model and for
  // a model that is an LP: Clp's dual infeasibility stays 1; CPLEX reports "infeasible or
  // unbounded" (1) unless the primal retry for an LP model finds it unbounded; Xpress reports
  // unbounded.
  const int unboundedStatus[3][2] = {{QBX_LPSTAT_DUAL_INFEASIBLE, QBX_LPSTAT_DUAL_INFEASIBLE},
                                     {QBX_LPSTAT_DUAL_INFEASIBLE, QBX_LPSTAT_UNBOUNDED},
                                     {QBX_LPSTAT_UNBOUNDED, QBX_LPSTAT_UNBOUNDED}};
  for (int solver = 1; solver <= 3; ++solver) {
    SCOPED_TRACE(solver);
    ASSERT_EQ(useBackend(solver), 0);
    loadModel(qbtest::smallLp());
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    const QBX_lpmodel &l = ctx->lpModel;
    EXPECT_EQ(l.lpStatus, QBX_LPSTAT_OPTIMAL);
    EXPECT_NEAR(l.lpObjValue, -7.0, 1e-12);
    EXPECT_NEAR(l.lpPrimal[0], 1.0, 1e-12);
    EXPECT_NEAR(l.lpPrimal[1], 3.0, 1e-12);
    // Duals: -1 = y0 + y1, -2 = y0 - y1 -> y0 = -1.5, y1 = 0.5 (sign convention c - A'y = dj).
    EXPECT_NEAR(l.lpDuals[0], -1.5, 1e-12);
    EXPECT_NEAR(l.lpDuals[1], 0.5, 1e-12);
    // Both columns strictly inside their bounds: basic; both rows active.
    EXPECT_EQ(l.lpBasis[0], QBX_LPBASIS_BASIC);
    EXPECT_EQ(l.lpBasis[1], QBX_LPBASIS_BASIC);
    EXPECT_EQ(l.lpBasis[2], QBX_LPBASIS_AT_LOWER);
    EXPECT_EQ(l.lpBasis[3], QBX_LPBASIS_AT_LOWER);
    EXPECT_EQ(l.lpMustReload, 0);

    loadModel(qbtest::upperBoundLp());
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    EXPECT_EQ(l.lpBasis[0], QBX_LPBASIS_AT_UPPER);
    EXPECT_EQ(l.lpBasis[1], QBX_LPBASIS_AT_LOWER);
    EXPECT_EQ(l.lpBasis[2], QBX_LPBASIS_BASIC);

    loadModel(qbtest::infeasibleLp());
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    EXPECT_EQ(l.lpStatus, QBX_LPSTAT_PRIMAL_INFEASIBLE);

    for (int isLp = 0; isLp < 2; ++isLp) {
      SCOPED_TRACE(isLp);
      ctx->isLP = isLp;
      ctx->lpModel.lpUnboundedFlag = 0;
      loadModel(qbtest::unboundedLp());
      ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
      EXPECT_EQ(l.lpStatus, unboundedStatus[solver - 1][isLp]);
      EXPECT_EQ(l.lpUnboundedFlag, isLp);
    }
    ctx->isLP = 0;
  }
}

// CPLEX reports "infeasible or unbounded" from its dual method; for a model that is an LP the
// binding optimises again with the primal method before it translates the status.
TEST_F(LpBackendTest, CplexRetriesInfeasibleOrUnboundedWithPrimal) {
  ASSERT_EQ(useBackend(2), 0);
  const PlainLp unb = qbtest::unboundedLp();
  for (int isLp = 0; isLp < 2; ++isLp) {
    SCOPED_TRACE(isLp);
    ctx->isLP = isLp;
    loadModel(unb);
    resetFake();
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    EXPECT_EQ(fakeCalls("CPXLlpopt"), isLp ? 2 : 1);
    EXPECT_EQ(ctx->lpModel.lpStatus, isLp ? QBX_LPSTAT_UNBOUNDED : QBX_LPSTAT_DUAL_INFEASIBLE);
  }
}

TEST_F(LpBackendTest, CplexParametersOfAFullLoad) {
  ASSERT_EQ(useBackend(2), 0);
  auto intParam = fakeHook<int(void *, int)>(libPath, "fakecplex_intparam");
  auto dblParam = fakeHook<double(void *, int)>(libPath, "fakecplex_dblparam");
  ASSERT_NE(intParam, nullptr);
  ASSERT_NE(dblParam, nullptr);
  void *env = ctx->lpModel.cplexEnv;
  struct Case {
    double feastol;
    int node;
    int presolve;
    double expectTol;
  } cases[] = {{1e-3, 0, 0, 1e-4}, {1e-6, 0, 1, 1e-6}, {1e-3, 1, 0, 1e-9}, {1e-12, 0, 0, 1e-9}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.feastol);
    ctx->act_lpfeastol = c.feastol;
    ctx->isNodeSubproblem = c.node;
    ctx->act_lppresolve = c.presolve;
    loadModel(qbtest::smallLp());
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    EXPECT_EQ(intParam(env, 1056), 0);
    EXPECT_EQ(intParam(env, 1030), c.presolve);
    EXPECT_EQ(intParam(env, 1020), 1000);
    EXPECT_DOUBLE_EQ(dblParam(env, 1016), c.expectTol);
    EXPECT_DOUBLE_EQ(dblParam(env, 1014), 1e-8);
  }
  ctx->isNodeSubproblem = 0;
  // LP method by act_lpalg and update kind.
  struct Method {
    int lpalg, kind, method;
  } methods[] = {{0, QBX_LPUPDATE_FULL, 2}, {0, QBX_LPUPDATE_OBJ, 1}, {0, QBX_LPUPDATE_OBJ_BOUNDS, 2},
                 {1, QBX_LPUPDATE_FULL, 1}, {2, QBX_LPUPDATE_OBJ, 2},  {3, QBX_LPUPDATE_FULL, 4}};
  for (auto &m : methods) {
    SCOPED_TRACE(m.lpalg * 10 + m.kind);
    ctx->act_lpalg = m.lpalg;
    ASSERT_EQ(solve(m.kind), 0);
    EXPECT_EQ(intParam(env, 1062), m.method);
  }
}

TEST_F(LpBackendTest, XpressControlsFlagsAndTimeLimit) {
  EXPECT_EQ(xpressTimeControl(1.2), -1);
  EXPECT_EQ(xpressTimeControl(10.6), -11);
  EXPECT_EQ(xpressTimeControl(-5.0), -1);
  ASSERT_EQ(useBackend(3), 0);
  auto intControl = fakeHook<long long(void *, int)>(libPath, "fakexpress_intcontrol");
  auto dblControl = fakeHook<double(void *, int)>(libPath, "fakexpress_dblcontrol");
  auto flags = fakeHook<const char *(void *)>(libPath, "fakexpress_lastflags");
  auto checked = fakeHook<int()>(libPath, "fakexpress_checkedmode");
  ASSERT_TRUE(intControl && dblControl && flags && checked);
  void *prob = ctx->lpModel.xpressProb;
  ctx->act_lpfeastol = 1e-7;
  ctx->simplex_maxit = 77;
  loadModel(qbtest::smallLp());
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  EXPECT_EQ(checked(), 0);
  EXPECT_EQ(intControl(prob, 8035), 0);
  EXPECT_EQ(intControl(prob, 8011), 0);
  EXPECT_EQ(intControl(prob, 8023), 2);
  EXPECT_EQ(intControl(prob, 8007), 77);
  EXPECT_LT(intControl(prob, 8020), 0);
  EXPECT_DOUBLE_EQ(dblControl(prob, 7003), 1e-7);
  EXPECT_DOUBLE_EQ(dblControl(prob, 7006), 1e-8);
  EXPECT_STREQ(flags(prob), "d");
  ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
  EXPECT_STREQ(flags(prob), "p");
  ctx->act_lpalg = 3;
  ASSERT_EQ(solve(QBX_LPUPDATE_OBJ_BOUNDS), 0);
  EXPECT_STREQ(flags(prob), "b");
}

// Matrix changes go through the 64-bit coefficient call: no element count is cut to 32 bits.
TEST_F(LpBackendTest, XpressMatrixChangeUsesTheSixtyFourBitCall) {
  ASSERT_EQ(useBackend(3), 0);
  EXPECT_NE(ctx->lpModel.xpressEntries[QBX_XPRS_CHGMCOEF64], ctx->lpModel.xpressEntries[QBX_XPRS_CHGMCOEF]);
  PlainLp lp = qbtest::smallLp();
  loadModel(lp);
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  resetFake();
  lp.values = {2.0, 1.0, 1.0, -3.0};
  lp.rhs = {5.0, -6.0};
  loadModel(lp);
  ASSERT_EQ(solve(QBX_LPUPDATE_OBJ_BOUNDS_ROWS), 0);
  EXPECT_EQ(fakeCalls("XPRSchgmcoef64"), 1);
  EXPECT_EQ(fakeCalls("XPRSchgmcoef"), 0);
  // min -x - 2y, 2x + y = 5, x - 3y >= -6: y = 5 - 2x, x - 15 + 6x >= -6 -> x >= 9/7;
  // objective -x - 10 + 4x = 3x - 10 at x = 9/7.
  EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
  EXPECT_NEAR(ctx->lpModel.lpObjValue, 3.0 * 9.0 / 7.0 - 10.0, 1e-12);
}

// With QP subproblems a full load carries the quadratic objective, and every later solve loads
// the LP again without it.
TEST_F(LpBackendTest, XpressQuadraticObjectiveLastsOneSolve) {
  ASSERT_EQ(useBackend(3), 0);
  auto qpEntries = fakeHook<long long(void *)>(libPath, "fakexpress_qpentries");
  ASSERT_NE(qpEntries, nullptr);
  const int32_t qr[] = {0, 1}, qc[] = {0, 1};
  const double qv[] = {1.0, 1.0};
  info.qpNnz = 2;
  info.qpRows = qr;
  info.qpCols = qc;
  info.qpValues = qv;
  ctx->workingAlgorithm = 4;
  loadModel(qbtest::smallLp());
  resetFake();
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  EXPECT_EQ(fakeCalls("XPRSloadqp64"), 1);
  EXPECT_EQ(qpEntries(ctx->lpModel.xpressProb), 2);
  ASSERT_EQ(solve(QBX_LPUPDATE_OBJ_BOUNDS), 0);
  EXPECT_EQ(fakeCalls("XPRSloadlp64"), 1);
  EXPECT_EQ(fakeCalls("XPRSchgobj"), 0);
  EXPECT_EQ(qpEntries(ctx->lpModel.xpressProb), 0);
  ctx->workingAlgorithm = 0;
}

// A failed load or change ends the solve of this LP with status 3 and no optimisation, so no
// stale model is reported as solved; the next solve loads the whole LP.
TEST_F(LpBindingTest, FailedLoadOrChangeIsNeverSolvedStale) {
  struct Case {
    int solver;
    const char *entry;
    int kind;
  } cases[] = {
      {2, "CPXLcopylp", QBX_LPUPDATE_FULL},         {2, "CPXLchgobj", QBX_LPUPDATE_OBJ},
      {2, "CPXLchgcoeflist", QBX_LPUPDATE_OBJ_BOUNDS_ROWS}, {2, "CPXLchgrhs", QBX_LPUPDATE_OBJ_BOUNDS_ROWS},
      {2, "CPXLchgbds", QBX_LPUPDATE_OBJ_BOUNDS},   {3, "XPRSloadlp64", QBX_LPUPDATE_FULL},
      {3, "XPRSchgobj", QBX_LPUPDATE_OBJ},          {3, "XPRSchgmcoef64", QBX_LPUPDATE_OBJ_BOUNDS_ROWS},
      {3, "XPRSchgrhs", QBX_LPUPDATE_OBJ_BOUNDS_ROWS}, {3, "XPRSchgbounds", QBX_LPUPDATE_OBJ_BOUNDS},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.entry);
    solveThenFailNextChange(c.solver, c.entry);
    ASSERT_EQ(solve(c.kind), 0);
    const char *opt = c.solver == 2 ? "CPXLlpopt" : "XPRSlpoptimize";
    EXPECT_EQ(fakeCalls(opt), 0);
    EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_ERROR);
    EXPECT_EQ(ctx->lpModel.lpMustReload, 1);
    // The next solve, whatever kind it asks for, loads the whole LP and solves it.
    ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
    EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
    EXPECT_NEAR(ctx->lpModel.lpObjValue, -10.0, 1e-12);
    EXPECT_EQ(ctx->lpModel.lpMustReload, 0);
  }
}

// A failed optimisation or solution query is reported as status 3, never as the outcome of an
// earlier solve.
TEST_F(LpBindingTest, FailedOptimisationOrSolutionQueryIsAnError) {
  struct Case {
    int solver;
    const char *entry;
  } cases[] = {{2, "CPXLlpopt"}, {2, "CPXLsolution"}, {3, "XPRSlpoptimize"}, {3, "XPRSgetlpsol"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.entry);
    solveThenFailNextChange(c.solver, c.entry);
    ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
    EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_ERROR);
    ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
    EXPECT_EQ(ctx->lpModel.lpStatus, QBX_LPSTAT_OPTIMAL);
    EXPECT_NEAR(ctx->lpModel.lpObjValue, -10.0, 1e-12);
  }
}

// Changes of each kind give the optimum a fresh full load gives.
TEST_F(LpBackendTest, BindingChangesMatchFullLoads) {
  for (int solver = 2; solver <= 3; ++solver) {
    SCOPED_TRACE(solver);
    ASSERT_EQ(useBackend(solver), 0);
    PlainLp lp = qbtest::smallLp();
    loadModel(lp);
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    // Objective only; objective and step bounds; objective, rows and matrix.
    lp.obj = {-3.0, -1.0};
    loadModel(lp);
    ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
    EXPECT_NEAR(ctx->lpModel.lpObjValue, -10.0, 1e-12);
    lp.colUp = {2.5, 10.0};
    loadModel(lp);
    ASSERT_EQ(solve(QBX_LPUPDATE_OBJ_BOUNDS), 0);
    EXPECT_NEAR(ctx->lpModel.lpObjValue, -3.0 * 2.5 - 1.5, 1e-12);
    lp.values = {2.0, 1.0, 1.0, -3.0};
    lp.rhs = {5.0, -6.0};
    lp.obj = {-1.0, -2.0};
    loadModel(lp);
    ASSERT_EQ(solve(QBX_LPUPDATE_OBJ_BOUNDS_ROWS), 0);
    EXPECT_NEAR(ctx->lpModel.lpObjValue, 3.0 * 9.0 / 7.0 - 10.0, 1e-12);
  }
}

// ---- column deletion of the penalty-mode switch

TEST_F(LpBackendTest, ElasticColumnsOfLinearRowsAreDeleted) {
  // n = 2, mE = 1 (linear), mI = 2 (row 1 nonlinear, row 2 linear): mode-1 columns
  // x0 x1 | u0 | v0 | w1 w2 -> the linear rows' u0, v0 and w2 go, x0 x1 w1 stay.
  const int32_t rowIsLinear[] = {1, 0, 1};
  for (int solver = 2; solver <= 3; ++solver) {
    SCOPED_TRACE(solver);
    ASSERT_EQ(useBackend(solver), 0);
    PlainLp lp;
    lp.mE = 1;
    lp.mI = 2;
    lp.rhs = {1.0, 0.0, 0.0};
    lp.addColumn(1.0, -5.0, 5.0, {{0, 1.0}, {1, 1.0}});
    lp.addColumn(1.0, -5.0, 5.0, {{0, 1.0}, {2, 1.0}});
    lp.addColumn(10.0, 0.0, HUGE_VAL, {{0, -1.0}});
    lp.addColumn(10.0, 0.0, HUGE_VAL, {{0, 1.0}});
    lp.addColumn(10.0, 0.0, HUGE_VAL, {{1, 1.0}});
    lp.addColumn(10.0, 0.0, HUGE_VAL, {{2, 1.0}});
    loadModel(lp);
    ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
    const int rc = runProtected(ctx, [&] {
      return solver == 2 ? cplexDeleteLinearElasticColumns(ctx, 2, 1, 2, rowIsLinear)
                         : xpressDeleteLinearElasticColumns(ctx, 2, 1, 2, rowIsLinear);
    });
    EXPECT_EQ(rc, 0);
    auto numCols = fakeHook<int(void *)>(libPath, solver == 2 ? "fakecplex_numcols" : "fakexpress_numcols");
    ASSERT_NE(numCols, nullptr);
    EXPECT_EQ(numCols(solver == 2 ? ctx->lpModel.cplexLp : ctx->lpModel.xpressProb), 3);
    EXPECT_EQ(ctx->lpModel.lpLoadedCols, 3);

    // A failed deletion ends with -501.
    fakeFail(solver == 2 ? "CPXLdelsetcols" : "XPRSdelcols");
    ctx->returnCode = 0;
    int rc2 = 0;
    runProtected(ctx, [&] {
      rc2 = solver == 2 ? cplexDeleteLinearElasticColumns(ctx, 2, 1, 2, rowIsLinear)
                        : xpressDeleteLinearElasticColumns(ctx, 2, 1, 2, rowIsLinear);
      return 0;
    });
    EXPECT_EQ(rc2, -1);
    EXPECT_EQ(ctx->returnCode, -501);
    EXPECT_EQ(ctx->solveState, 5);
    ctx->solveState = 0;
  }
}

TEST_F(LpBackendTest, ClpModelIsRenewedForTheSwitch) {
  ASSERT_EQ(useBackend(1), 0);
  loadModel(qbtest::smallLp());
  ASSERT_EQ(solve(QBX_LPUPDATE_FULL), 0);
  EXPECT_EQ(runProtected(ctx, [&] { return clpRenewFirstModel(ctx); }), 0);
  EXPECT_EQ(ctx->lpModel.lpMustReload, 1);
  ASSERT_NE(ctx->lpModel.clpModel, nullptr);
  ASSERT_EQ(solve(QBX_LPUPDATE_OBJ), 0);
  EXPECT_NEAR(ctx->lpModel.lpObjValue, -7.0, 1e-12);
}
