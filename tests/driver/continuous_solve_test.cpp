// The continuous solve through QB_solve: checks before the start point, early stops at the
// start point, perturbed start points, the set-up's report lines and the end at the algorithm.
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>
#include <string>

#include "context/context.h"
#include "driver/solve_driver.h"
#include "problem_model.h"
#include "support/barrier_stop.h"
#include "test_problem.h"

namespace {

int capture(const char *s, void *user) {
  static_cast<std::string *>(user)->append(s);
  return static_cast<int>(std::string(s).size());
}

// Objective of HS4 that is undefined for the first `failures` evaluations.
int gFailuresLeft = 0;
double failingObjective(const qbtest::TestProblem &p, const double *x) {
  if (gFailuresLeft > 0) {
    --gFailuresLeft;
    return std::numeric_limits<double>::quiet_NaN();
  }
  return qbtest::hockSchittkowski("HS4").objective(p, x);
}

// A code the barrier run ends with: success, or one of its own failure codes; -600 (something
// missing) is not one of them.
bool isBarrierReturnCode(int rc) { return rc == 0 || (rc <= -100 && rc > -600); }

int count(const std::string &text, const std::string &line) {
  int k = 0;
  for (size_t pos = text.find(line); pos != std::string::npos; pos = text.find(line, pos + 1)) ++k;
  return k;
}

struct Solve {
  QBX_context *kc = nullptr;
  std::string out;
  qbtest::TestProblem prob;
  explicit Solve(const qbtest::TestProblem &p) : prob(p) {
    EXPECT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
    EXPECT_EQ(qbtest::buildProblemModel(kc, prob), 0);
  }
  ~Solve() { QB_free(&kc); }
};

}  // namespace

TEST(ContinuousSolve, NullContextIsRefusedOnStandardErrorOnly) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(QB_solve(nullptr), -516);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Fatal: QB_solve() passed NULL for quembra context pointer.\n"), std::string::npos) << err;
}

TEST(ContinuousSolve, ReachingTheAlgorithmRunsTheBarrierAndKeepsHostOptions) {
  Solve s(qbtest::hockSchittkowski("HS71"));
  ASSERT_EQ(QB_set_int_param_by_name(s.kc, "outlev", 4), 0);
  ASSERT_EQ(QB_set_double_param_by_name(s.kc, "feastol", 0.0), 0);
  const int rc = QB_solve(s.kc);
  EXPECT_TRUE(isBarrierReturnCode(rc)) << rc << s.out;
  EXPECT_EQ(s.out.find("is not available"), std::string::npos) << s.out;
  EXPECT_EQ(count(s.out, "WARNING: Quembra termination test changed in version 9.0.\n"
                         "         Setting feastol=0, enforces a zero feasibility error tolerance.\n\n"),
            1);
  // AUTO options report their resolved values; the host's options keep AUTO.
  EXPECT_NE(s.out.find("Quembra changing algorithm from AUTO to "), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("Quembra changing honorbnds from AUTO to "), std::string::npos);
  EXPECT_EQ(s.kc->algorithm, 0);
  EXPECT_EQ(s.kc->bar_murule, 0);
  EXPECT_EQ(s.kc->honorbnds, -1);
  EXPECT_NE(s.kc->workingAlgorithm, 0);
  EXPECT_EQ(s.kc->returnCode, rc);
  EXPECT_EQ(s.kc->isSolving, 0);
  EXPECT_EQ(s.kc->lockHeld, 0);
  // The context stays usable: the next solve resolves the AUTO options again and runs the
  // algorithm again.
  s.out.clear();
  const int again = QB_solve(s.kc);
  EXPECT_TRUE(isBarrierReturnCode(again)) << again << s.out;
  EXPECT_NE(s.out.find("Quembra changing algorithm from AUTO to "), std::string::npos);
  EXPECT_EQ(s.kc->algorithm, 0);
  EXPECT_EQ(s.kc->honorbnds, -1);
}

TEST(ContinuousSolve, EarlyStopsAtTheStartPoint) {
  // HS4 starts feasible at (1.125, 0.125): f = 2.125^3 / 3 + 0.125.
  const qbtest::TestProblem &hs4 = qbtest::hockSchittkowski("HS4");
  const double f0 = std::pow(2.125, 3) / 3 + 0.125;
  {
    Solve s(hs4);
    ASSERT_EQ(QB_set_double_param_by_name(s.kc, "fstopval", f0 + 1), 0);
    EXPECT_EQ(QB_solve(s.kc), 0);
    EXPECT_NE(s.out.find("EXIT: Satisfactory solution found.\n"), std::string::npos) << s.out;
    EXPECT_EQ(s.kc->numFCEvals, 1);
    double obj = 0;
    ASSERT_EQ(QB_get_obj_value(s.kc, &obj), 0);
    EXPECT_NEAR(obj, f0, 1e-12);
  }
  {
    Solve s(hs4);
    ASSERT_EQ(QB_set_double_param_by_name(s.kc, "fstopval", f0 - 1), 0);
    // Target not met: the solve goes on to the algorithm (stopped at its start-up).
    qbtest::LoopStepsGuard stop(s.kc, &qbtest::kStopBeforeStartup);
    EXPECT_EQ(QB_solve(s.kc), QB_RC_INTERNAL_FAILURE) << s.out;
    EXPECT_EQ(s.out.find("EXIT: Satisfactory solution found."), std::string::npos) << s.out;
    EXPECT_GT(s.kc->numFCEvals, 0);
  }
  {
    Solve s(hs4);
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "maxfevals", 1), 0);
    EXPECT_EQ(QB_solve(s.kc), -402);
    EXPECT_NE(s.out.find("EXIT: Function evaluation limit reached. Current point is feasible.\n"),
              std::string::npos);
  }
  {
    Solve s(qbtest::hockSchittkowski("HS71"));  // starts infeasible
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "maxfevals", 1), 0);
    EXPECT_EQ(QB_solve(s.kc), -412);
    EXPECT_NE(s.out.find("Current point is infeasible.\n"), std::string::npos);
  }
}

TEST(ContinuousSolve, BoundAtBndrangeMakesTheProblemInfeasible) {
  Solve s(qbtest::hockSchittkowski("HS4"));
  ASSERT_EQ(QB_set_double_param_by_name(s.kc, "bndrange", 1.0), 0);  // x1 >= 1 is at bndrange
  EXPECT_EQ(QB_solve(s.kc), -514);
  EXPECT_NE(s.out.find("ERROR: Infeasible problem specification.\n"
                       "       Lower bound on variable x[0]=1.000000e+00, which is >= bndrange.\n"),
            std::string::npos)
      << s.out;
  EXPECT_EQ(s.kc->errorFlag, 1);
  EXPECT_EQ(s.kc->lockHeld, 0);
}

// min (x0 - 1)^2 + (x1 - 1)^2 over 0 <= x <= 10 with x0 complementary to x1.
QBX_context *pairModel() {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_add_vars(kc, 2, nullptr);
  for (int j = 0; j < 2; ++j) {
    QB_set_var_lobnd(kc, j, 0.0);
    QB_set_var_upbnd(kc, j, 10.0);
    QB_add_obj_quadratic_term(kc, j, j, 1.0);
    QB_add_obj_linear_term(kc, j, -2.0);
  }
  const int types[1] = {QB_CCTYPE_VAR}, first[1] = {0}, second[1] = {1};
  if (QB_set_compcons(kc, 1, types, first, second) != 0) QB_free(&kc);
  return kc;
}

// Bounds that hold both variables of a complementarity pair above 0 end the solve in the bound
// check, before any evaluation: -200 in a node subproblem (the node is infeasible), else -514.
// The final feasibility error is still the point's own, against the bounds and the pair (the
// smaller variable of the pair), never 0 nor the error a previous solve of the context left:
// branch and bound reads a node's error of 0 as an unreliable infeasible relaxation.
TEST(ContinuousSolve, PairBrokenByItsBoundsReportsThePointsFeasibilityError) {
  struct PairCase {
    const char *name;
    bool node;
    bool solvedBefore;  // a successful solve first, from the point (3, 4)
    double lo0, lo1;
    double x0[2];
  } table[] = {
      {"node subproblem, start inside the bounds", true, false, 1.0, 2.0, {3.0, 4.0}},
      {"node subproblem, start below a bound", true, false, 1.0, 2.0, {0.25, 5.0}},
      {"node subproblem after a solved model", true, true, 0.5, 2.0, {3.0, 4.0}},
      {"host context after a solved model", false, true, 0.5, 2.0, {3.0, 4.0}},
  };
  for (const PairCase &c : table) {
    SCOPED_TRACE(c.name);
    QBX_context *kc = pairModel();
    ASSERT_NE(kc, nullptr);
    if (c.solvedBefore) {
      const double start[2] = {3.0, 4.0};
      ASSERT_EQ(QB_set_var_primal_init_values_all(kc, start), 0);
      ASSERT_EQ(QB_solve(kc), 0);
    }
    ASSERT_EQ(QB_set_var_lobnd(kc, 0, c.lo0), 0);
    ASSERT_EQ(QB_set_var_lobnd(kc, 1, c.lo1), 0);
    ASSERT_EQ(QB_set_var_primal_init_values_all(kc, c.x0), 0);
    kc->isNodeSubproblem = c.node ? 1 : 0;
    EXPECT_EQ(QB_solve(kc), c.node ? -200 : -514);
    double x[2] = {-1.0, -1.0}, obj = 0.0;
    int status = 0;
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, nullptr), 0);  // also in the error state of -514
    const double lo[2] = {c.lo0, c.lo1};
    double expected = fmin(fmax(x[0], 0.0), fmax(x[1], 0.0));
    for (int j = 0; j < 2; ++j) expected = fmax(expected, fmax(lo[j] - x[j], x[j] - 10.0));
    ASSERT_GT(expected, 0.0);
    double absFeas = -1.0, relFeas = -1.0;
    ASSERT_EQ(QB_get_abs_feas_error(kc, &absFeas), 0);
    ASSERT_EQ(QB_get_rel_feas_error(kc, &relFeas), 0);
    EXPECT_DOUBLE_EQ(absFeas, expected);
    EXPECT_DOUBLE_EQ(relFeas, expected / fmax(1.0, expected));
    EXPECT_EQ(QBX_get_abs_feas_error(kc), absFeas);
    kc->isNodeSubproblem = 0;
    QB_free(&kc);
  }
}

TEST(ContinuousSolve, PerturbedStartPoints) {
  qbtest::TestProblem p = qbtest::hockSchittkowski("HS4");
  p.objective = failingObjective;
  struct Row {
    int failures, code;
  // The first evaluation fails once before the single solve; then 1 + 2 failures succeed at the
  // third perturbed point, and 1 + 10 failures exhaust the retries.
  } rows[] = {{4, -600}, {12, -502}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.failures);
    Solve s(p);
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "presolve", 0), 0);
    // -600: the start point was found and the solve went on to the algorithm (stopped at its
    // start-up).
    qbtest::LoopStepsGuard stop(s.kc, &qbtest::kStopBeforeStartup);
    gFailuresLeft = r.failures;
    const int rc = QB_solve(s.kc);
    EXPECT_EQ(rc, r.code) << s.out;
    EXPECT_EQ(count(s.out, "         Trying perturbed initial points.\n"), 1) << s.out;
    if (r.code == -502) {
      EXPECT_NE(s.out.find("ERROR: Could not evaluate objective or constraints at the initial point.\n"),
                std::string::npos);
      EXPECT_NE(s.out.find("       Please try a different initial point.\n"), std::string::npos);
    }
    // A start-point failure leaves the context usable for the next solve.
    gFailuresLeft = 0;
    s.out.clear();
    EXPECT_EQ(QB_solve(s.kc), -600) << s.out;
  }
}

// A least-squares solve sets up the Gauss-Newton structure before anything is evaluated: the
// upper triangle of JᵀJ, or the matrix-free form for the algorithms that only use products.
// Oracle: the pairs of variables that share a residual, enumerated from the pattern.
TEST(ContinuousSolve, LeastSquaresSolveSetsUpTheGaussNewtonHessian) {
  const int n = 4, nr = 4;
  const std::vector<std::pair<int, int>> pattern = {{0, 0}, {0, 1}, {1, 1}, {1, 3}, {2, 3}, {3, 0}, {3, 3}};
  std::set<std::pair<int, int>> expected;
  for (auto [r1, a] : pattern)
    for (auto [r2, b] : pattern)
      if (r1 == r2 && a <= b) expected.insert({a, b});
  for (int algorithm : {1, 2, 3}) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    QBX_context *kc = nullptr;
    std::string out;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
    ASSERT_EQ(QB_add_rsds(kc, nr, nullptr), 0);
    for (auto [r, j] : pattern) ASSERT_EQ(QB_add_rsd_linear_term(kc, r, j, 1.0 + r - 0.5 * j), 0);
    const double x0[n] = {0.5, -1.0, 2.0, 0.25}, r0[nr] = {1.0, -2.0, 0.0, 3.0};
    ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
    ASSERT_EQ(QB_add_rsd_constants_all(kc, r0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "hessopt", 7), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
    // The barrier is stopped where it starts, so what is checked is the set-up at the start
    // point; the active-set run (which the stop does not reach) ends at its solution.
    kc->barIterate.loopSteps = &qbtest::kStopBeforeStartup;
    const int rc = QB_solve(kc);
    kc->barIterate.loopSteps = nullptr;
    EXPECT_EQ(rc, algorithm == 3 ? 0 : QB_RC_INTERNAL_FAILURE) << out;
    const GN_hessian &gn = kc->gnHessian;
    double xEnd[n];
    for (int j = 0; j < n; ++j) xEnd[j] = x0[j];
    if (algorithm == 3) {
      ASSERT_EQ(QB_get_var_primal_values_all(kc, xEnd), 0);
    }
    // The gradient of the least-squares objective at the last point is Jᵀr (dense oracle).
    double r[nr], g[n] = {0, 0, 0, 0};
    for (int i = 0; i < nr; ++i) r[i] = r0[i];
    for (auto [i, j] : pattern) r[i] += (1.0 + i - 0.5 * j) * xEnd[j];
    for (auto [i, j] : pattern) g[j] += (1.0 + i - 0.5 * j) * r[i];
    for (int j = 0; j < n; ++j) EXPECT_NEAR(kc->objGradValues[j], g[j], 1e-12) << "variable " << j;
    if (algorithm == 1) {
      EXPECT_EQ(gn.gnMatrixFree, 0);
      std::set<std::pair<int, int>> got;
      ASSERT_EQ(gn.gnHessNnz, static_cast<int64_t>(expected.size()));
      for (int64_t k = 0; k < gn.gnHessNnz; ++k)
        got.insert({std::min(gn.gnHessRows[k], gn.gnHessCols[k]), std::max(gn.gnHessRows[k], gn.gnHessCols[k])});
      EXPECT_EQ(got, expected);
    } else {
      EXPECT_EQ(gn.gnMatrixFree, 1);
      EXPECT_EQ(gn.rsdJacPerm, nullptr);
    }
    QB_free(&kc);
  }
}

// The set-up sizes the quasi-Newton storage by the internal problem: the dense updates keep
// the previous gradients and Jacobian, L-BFGS also its pair memory of lmsize columns; the
// exact Hessian keeps none. HS71 (4 variables, 2 constraints, 8 Jacobian entries) presolves
// to itself, so the internal sizes are those of the problem.
TEST(ContinuousSolve, SetupSizesQuasiNewtonStorageByTheInternalProblem) {
  struct Row {
    int hessopt, lmsize;
    bool inUse, lbfgs;
  } rows[] = {{1, 10, false, false}, {2, 10, true, false}, {3, 10, true, false}, {6, 7, true, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE("hessopt " + std::to_string(row.hessopt));
    Solve s(qbtest::hockSchittkowski("HS71"));
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "hessopt", row.hessopt), 0);
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "lmsize", row.lmsize), 0);
    ASSERT_EQ(QB_set_int_param_by_name(s.kc, "presolve", 0), 0);
    s.kc->barIterate.loopSteps = &qbtest::kStopBeforeStartup;  // the set-up only
    EXPECT_EQ(QB_solve(s.kc), QB_RC_INTERNAL_FAILURE) << s.out;
    s.kc->barIterate.loopSteps = nullptr;
    const QN_state &qn = s.kc->qnState;
    const int n = s.kc->internalProblem.nInternal;
    ASSERT_EQ(n, 4);
    EXPECT_EQ(qn.inUse, row.inUse ? 1 : 0);
    EXPECT_EQ(qn.rowCount, row.lbfgs ? n : 1);
    EXPECT_EQ(qn.factorLd, row.lbfgs ? 2 * row.lmsize : 1);
    EXPECT_EQ(qn.objGradOld != nullptr, row.inUse);
    EXPECT_EQ(qn.jacOld != nullptr, row.inUse);
    EXPECT_EQ(qn.S != nullptr && qn.Y != nullptr && qn.R != nullptr, row.lbfgs);
    if (row.inUse) {
      EXPECT_GE(malloc_usable_size(qn.jacOld), sizeof(double) * static_cast<size_t>(s.kc->internalProblem.nnzJInternal));
      EXPECT_GE(malloc_usable_size(qn.objGradOld), sizeof(double) * n);
    }
    if (row.lbfgs) {
      EXPECT_GE(malloc_usable_size(qn.S), sizeof(double) * n * row.lmsize);
    }
  }
}

// Without a host start point the solve builds one from the host bounds, then again inside the
// presolved bounds once presolve has turned the singleton row 2 <= x0 <= 3 into bounds. With
// honorbnds 0 nothing else moves the point, so x0 lies in [2, 3] only when it was rebuilt. With
// the host's start point presolve removes x0 at 2 (the LP's optimum), so the solve succeeds and
// reports x0 at that value, not at the host's start value 50 (at which the row would be
// violated).
TEST(ContinuousSolve, StartPointIsRebuiltInsideThePresolvedBounds) {
  for (bool hostStart : {false, true}) {
    SCOPED_TRACE(hostStart ? "host start point" : "no start point");
    QBX_context *kc = nullptr;
    std::string out;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    const double lo[2] = {0, 0}, up[2] = {1000, 1000};
    ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    ASSERT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
    ASSERT_EQ(QB_set_var_upbnds_all(kc, up), 0);
    ASSERT_EQ(QB_add_cons(kc, 2, nullptr), 0);
    const double clo[2] = {2, 1}, cup[2] = {3, 1e20};
    ASSERT_EQ(QB_set_con_lobnds_all(kc, clo), 0);
    ASSERT_EQ(QB_set_con_upbnds_all(kc, cup), 0);
    int ci[3] = {0, 1, 1}, vi[3] = {0, 0, 1};
    double a[3] = {1, 1, 1};
    ASSERT_EQ(QB_add_con_linear_struct(kc, 3, ci, vi, a), 0);
    int oi[2] = {0, 1};
    double oc[2] = {1, 1};
    ASSERT_EQ(QB_add_obj_linear_struct(kc, 2, oi, oc), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "honorbnds", 0), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "presolve", 1), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", 1), 0);
    if (hostStart) {
      const double x0[2] = {50, 60};
      ASSERT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
    }
    const int rc = QB_solve(kc);
    ASSERT_NE(kc->internalProblem.xLoWork, nullptr);
    ASSERT_GE(kc->internalProblem.xLoWork[0], 2.0) << "presolve made the row a bound";
    ASSERT_LE(kc->internalProblem.xUpWork[0], 3.0);
    if (hostStart) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(kc->x[0], 2.0);
    } else {
      EXPECT_GE(kc->x[0], 2.0);
      EXPECT_LE(kc->x[0], 3.0);
      EXPECT_GE(kc->x[1], 0.0);
      EXPECT_LE(kc->x[1], 1000.0);
    }
    QB_free(&kc);
  }
}

namespace {

std::vector<std::vector<std::string>> readCsv(const std::string &path) {
  std::vector<std::vector<std::string>> rows;
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return rows;
  std::string line;
  for (int ch = fgetc(f); ch != EOF; ch = fgetc(f)) {
    if (ch != '\n') {
      line.push_back(static_cast<char>(ch));
      continue;
    }
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t at = line.find(';'); at != std::string::npos; from = at + 1, at = line.find(';', from))
      fields.push_back(line.substr(from, at - from));
    rows.push_back(fields);
    line.clear();
  }
  fclose(f);
  return rows;
}

}  // namespace

// With out_csvinfo the solve writes the statistics file: one header and one line per solve,
// with the solve's return code, whether the solve is stopped at the algorithm's start-up, runs
// the algorithm to its end, or presolve ends it (a row that cannot be met within the variable
// bounds).
TEST(ContinuousSolve, StatisticsFileGetsOneLinePerSolveWithItsReturnCode) {
  enum Ending { kStoppedAtStartup, kAlgorithmRun, kPresolveInfeasible };
  for (Ending ending : {kStoppedAtStartup, kAlgorithmRun, kPresolveInfeasible}) {
    SCOPED_TRACE(ending == kStoppedAtStartup ? "stopped at the start-up"
                 : ending == kAlgorithmRun   ? "runs the algorithm"
                                             : "presolve finds the problem infeasible");
    const bool infeasible = ending == kPresolveInfeasible;
    char path[] = "/tmp/qb_csv_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    QBX_context *kc = nullptr;
    std::string out;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    ASSERT_EQ(qbtest::buildProblemModel(kc, qbtest::hockSchittkowski("HS71")), 0);
    if (infeasible) {
      // x1 + x2 >= 100 with every variable in [1, 5].
      int row = -1;
      ASSERT_EQ(QB_add_con(kc, &row), 0);
      ASSERT_EQ(QB_set_con_lobnd(kc, row, 100.0), 0);
      int ci[2] = {row, row}, vi[2] = {0, 1};
      double a[2] = {1, 1};
      ASSERT_EQ(QB_add_con_linear_struct(kc, 2, ci, vi, a), 0);
    }
    ASSERT_EQ(QB_set_int_param_by_name(kc, "out_csvinfo", 1), 0);
    ASSERT_EQ(QB_set_char_param_by_name(kc, "out_csvname", path), 0);
    if (ending == kStoppedAtStartup) kc->barIterate.loopSteps = &qbtest::kStopBeforeStartup;
    const int rc = QB_solve(kc);
    kc->barIterate.loopSteps = nullptr;
    if (ending == kStoppedAtStartup) {
      EXPECT_EQ(rc, QB_RC_INTERNAL_FAILURE) << out;
    } else if (ending == kAlgorithmRun) {
      EXPECT_TRUE(isBarrierReturnCode(rc)) << rc << out;
    } else {
      EXPECT_TRUE(rc != 0 && rc != QB_RC_INTERNAL_FAILURE) << rc << out;
      EXPECT_EQ(kc->algorithmStarted, 0) << out;
    }
    QB_free(&kc);  // closes the file
    const auto rows = readCsv(path);
    unlink(path);
    unlink((std::string(path) + ".json").c_str());  // the solve summary written beside it
    ASSERT_EQ(rows.size(), 2u) << out;
    ASSERT_EQ(rows[0].size(), rows[1].size());
    const auto col = std::find(rows[0].begin(), rows[0].end(), "slv_rc") - rows[0].begin();
    ASSERT_LT(static_cast<size_t>(col), rows[0].size());
    EXPECT_EQ(rows[1][col], std::to_string(rc));
  }
}

// With debug 2, handing the result to host arrays that overlap the context (as a host array
// too short for the copy would) is reported; an ordinary copy, or the same overlap without
// debug 2, prints nothing.
TEST(ContinuousSolve, DebugChecksumReportsACopyThatChangesTheContext) {
  static_assert(offsetof(QBX_context, fstopval) < offsetof(QBX_context, ctxChecksum), "inside the checksum");
  const std::string warning = "---   WARNING: QBX_context corrupted by application!\n"
                              "---            Check the allocated length of x, lambda, and hessVector.\n";
  struct Row {
    int debug;
    bool overlap, reported;
  } rows[] = {{2, true, true}, {2, false, false}, {0, true, false}};
  for (const Row &row : rows) {
    SCOPED_TRACE("debug " + std::to_string(row.debug) + (row.overlap ? ", overlapping" : ""));
    QBX_context *kc = nullptr;
    std::string out;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, capture, &out), 0);
    ASSERT_EQ(QB_add_vars(kc, 1, nullptr), 0);
    kc->debug = row.debug;
    kc->fstopval = -1e300;
    kc->x[0] = 12345.5;
    double hostX = 0, hostLambda = 0;
    copyResultsToHost(kc, row.overlap ? &kc->fstopval : &hostX, &hostLambda);
    EXPECT_EQ(out.find(warning) != std::string::npos, row.reported) << out;
    EXPECT_EQ(row.overlap ? kc->fstopval : hostX, 12345.5);
    kc->debug = 0;
    QB_free(&kc);
  }
}
