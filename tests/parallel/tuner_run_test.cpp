// The Tuner end to end: the number of combinations it announces, the refusal of an overflowing
// set, integer test values outside the int range, its table, summary and CSV files against the
// solves it ran, the best solve against independent optima, combinations of the active-set and
// barrier algorithms, an all-infeasible run, a thread without a child, the stop rules, and a
// mixed-integer problem (solved through the mixed-integer entry).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "parallel/ms_fixture.h"
#include "parallel/tuner_run.h"
#include "problem_model.h"
#include "test_problem.h"

using namespace mstest;

namespace {


// A temporary directory for the run's files, removed with what is in it.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/qb_tuner_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
  }
  std::string file(const std::string &name) const { return path + "/" + name; }
  bool has(const std::string &name) const { return access(file(name).c_str(), F_OK) == 0; }
};

struct Result {
  int rc = 0, status = 0;
  double obj = 0.0;
  std::vector<double> x;
};

Result resultOf(QBX_context *kc, int n, int rc) {
  Result r;
  r.rc = rc;
  r.x.assign(n, 0.0);
  std::vector<double> lambda(n + 8, 0.0);
  QB_get_solution(kc, &r.status, &r.obj, r.x.data(), lambda.data());
  return r;
}

// One table line of the log: combination number, status, objective, feasibility error.
struct Row {
  long long solve;
  int status;
  double obj, feas;
};
std::vector<Row> tableRows(const std::string &log) {
  std::vector<Row> rows;
  std::istringstream in(log);
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (line.rfind("--------  ------ --------------", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    Row r;
    if (sscanf(line.c_str(), "%lld %d %lf %lf", &r.solve, &r.status, &r.obj, &r.feas) != 4) break;
    rows.push_back(r);
  }
  return rows;
}

std::string writeFile(const TempDir &dir, const std::string &name, const std::string &text) {
  const std::string path = dir.file(name);
  FILE *f = fopen(path.c_str(), "w");
  fputs(text.c_str(), f);
  fclose(f);
  return path;
}

}  // namespace

// algorithm 3 with linsolver 0 and exact gradients: four combinations, each an active-set solve
// that ends at the minimiser.
TEST(TunerRun, ActiveSetSetHasFourCombinations) {
  Host host;
  const int n = 2;
  QBX_context *kc = buildModel(&host, n);
  Output out;
  QB_set_puts_callback(kc, capture, &out);
  QB_set_int_param_by_name(kc, "tuner", 1);
  QB_set_int_param_by_name(kc, "algorithm", 3);
  QB_set_int_param_by_name(kc, "linsolver", 0);
  QB_set_int_param_by_name(kc, "outlev", 2);
  const Result r = resultOf(kc, n, QB_solve(kc));
  EXPECT_NE(out.text.find("Quembra Tuner will explore up to 4 option combinations.\n"), std::string::npos);
  const std::vector<Row> rows = tableRows(out.text);
  EXPECT_EQ(rows.size(), 4u);
  for (const Row &row : rows) EXPECT_EQ(row.status, 0);
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(isLocalMinimum(r.x.data(), n));
  QB_free(&kc);
}

// A Tuner file whose combinations overflow 64 bits: -525 and the two-line error, nothing solved.
TEST(TunerRun, OverflowingTunerFileIsRefusedWithoutSolving) {
  TempDir dir;
  const char *names[] = {"findiff_relstepsize", "bar_directinterval", "bar_feasmodetol", "bar_initmu",
                         "linesearch_maxtrials", "bar_maxcorrectors", "bar_maxcrossit", "bar_maxrefactor",
                         "delta", "feastol", "feastol_abs", "linsolver_maxitref", "restarts", "restarts_maxit",
                         "cg_maxit", "cg_pmem", "cg_stoptol", "objrange", "bndrange", "opttol", "opttol_abs"};
  std::string content;
  for (const char *name : names) content += std::string(name) + " 1 2 3 4 5 6 7 8 9\n";
  const std::string path = writeFile(dir, "tune.opt", content);
  Host host;
  QBX_context *kc = buildModel(&host, 2);
  Output out;
  QB_set_puts_callback(kc, capture, &out);
  QB_set_int_param_by_name(kc, "outlev", 2);
  ASSERT_EQ(QB_load_tuner_file(kc, path.c_str()), 0);
  QB_set_int_param_by_name(kc, "tuner", 1);
  const int before = host.probe.calls.load();
  EXPECT_EQ(QB_solve(kc), QB_RC_TUNER_TOO_MANY_COMBINATIONS);
  EXPECT_NE(out.text.find("\nERROR: The number of tuner option combinations exceeds LONG_MAX=9223372036854775807.\n"
                          "       Please decrease the number of options for tuning.\n\n"),
            std::string::npos);
  EXPECT_EQ(out.text.find("Quembra Tuner will explore"), std::string::npos);
  EXPECT_LE(host.probe.calls.load() - before, 2);  // the start point only
  QB_free(&kc);
}

// Test values of an integer option beyond the int range, infinite or NaN (the first value is
// the one the reader checks, the second is only read): the combination that carries one sets no
// value on its child (INT_MIN, which the option does not take), so both combinations solve with
// the parent's bar_murule and end at the minimiser; the table, the summary file and the CSV show
// the value as INT_MIN.
TEST(TunerRun, IntegerValuesOutsideTheIntRangeAreNotTaken) {
  for (const char *value : {"1e300", "-1e300", "3e9", "-2147483649", "inf", "nan"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    const std::string path = writeFile(dir, "tune.opt", std::string("bar_murule 1 ") + value + "\n");
    Host host;
    const int n = 2;
    QBX_context *kc = buildModel(&host, n);
    Output out;
    QB_set_puts_callback(kc, capture, &out);
    QB_set_int_param_by_name(kc, "outlev", 2);
    ASSERT_EQ(QB_load_tuner_file(kc, path.c_str()), 0);
    QB_set_int_param_by_name(kc, "tuner", 1);
    QB_set_int_param_by_name(kc, "tuner_outsub", 1);
    QB_set_char_param_by_name(kc, "outdir", dir.path.c_str());
    const Result r = resultOf(kc, n, QB_solve(kc));
    EXPECT_EQ(r.rc, 0) << out.text;
    EXPECT_TRUE(isLocalMinimum(r.x.data(), n));
    const std::vector<Row> rows = tableRows(out.text);
    ASSERT_EQ(rows.size(), 2u) << out.text;
    for (const Row &row : rows) EXPECT_EQ(row.status, 0);
    EXPECT_NE(readFile(dir.file("quembra_tuner_summary.log")).find("-2147483648"), std::string::npos);
    EXPECT_NE(readFile(dir.file("quembra_tuner_summary.csv")).find("bar_murule,-2147483648,1,"), std::string::npos);
    QB_free(&kc);
  }
}

// The default set on the multistart fixture: duplicates (active-set combinations that differ
// only in a "bar_" option) are neither solved nor listed; the summary file and the CSV list
// every solve with its option values, and the statistics count the solves that used each value.
// With tuner_outsub 2 every solve has its own log, with 1 none. Both interfaces, 1 and 3 threads.
TEST(TunerRun, SummaryFilesAndStatisticsMatchTheSolves) {
  const int n = 3;
  // Combination k of the set bar_murule (3) x linsolver (4) x algorithm (4) is a duplicate when
  // its algorithm is 3 or 4 and its bar_murule slot is not the first.
  int solvable = 0, barrierSolves = 0;
  for (int k = 0; k < 48; ++k) {
    const int alg = k / 12 + 1;
    if ((alg == 3 || alg == 4) && k % 3 != 0) continue;
    ++solvable;
    if (alg <= 2) ++barrierSolves;
  }
  for (int outsub : {1, 2})
    for (int threads : {1, 3}) {
      SCOPED_TRACE(outsub);
      SCOPED_TRACE(threads);
      TempDir dir;
      Host host;
      QBX_context *kc = buildModel(&host, n);
      Output out;
      QB_set_puts_callback(kc, capture, &out);
      QB_set_int_param_by_name(kc, "tuner", 1);
      QB_set_int_param_by_name(kc, "tuner_outsub", outsub);
      QB_set_int_param_by_name(kc, "outlev", 2);
      QB_set_int_param_by_name(kc, "par_numthreads", threads);
      QB_set_char_param_by_name(kc, "outdir", dir.path.c_str());
      const Result r = resultOf(kc, n, QB_solve(kc));
      EXPECT_EQ(r.rc, 0);
      EXPECT_TRUE(isLocalMinimum(r.x.data(), n));
      EXPECT_NE(out.text.find("\nQuembra Tuner using default tuning options.\n"
                              "Quembra Tuner will explore up to 48 option combinations.\n"),
                std::string::npos);
      EXPECT_NE(out.text.find("Tuner stopping, all solves have completed.\n"), std::string::npos);
      const std::vector<Row> rows = tableRows(out.text);
      EXPECT_EQ(static_cast<int>(rows.size()), solvable);
      long long fastest = -1;
      ASSERT_EQ(sscanf(out.text.c_str() + out.text.find("\nThe fastest locally optimal solution was found by Solve "),
                       "\nThe fastest locally optimal solution was found by Solve %lld", &fastest),
                1);
      bool fastestWasOptimal = false;
      for (const Row &row : rows)
        if (row.solve == fastest) fastestWasOptimal = row.status == 0;
      EXPECT_TRUE(fastestWasOptimal);

      const std::string summary = readFile(dir.file("quembra_tuner_summary.log"));
      const std::string csv = readFile(dir.file("quembra_tuner_summary.csv"));
      EXPECT_EQ(summary.rfind("Quembra Tuner Summary\n--------------------\n\n", 0), 0u);
      EXPECT_NE(summary.find("Real Time |   bar_murule    linsolver    algorithm \n"), std::string::npos);
      EXPECT_EQ(csv.rfind("Quembra Tuner Summary\n\n"
                          "Solve,Status,Objective,FeasError,OptError,#FuncEvals,Real Time,bar_murule,linsolver,"
                          "algorithm,\n",
                          0),
                0u);
      // Solve lines of the CSV: the runs of each (option, value).
      std::map<std::pair<int, int>, int> runs;
      std::istringstream in(csv);
      std::string line;
      int csvSolves = 0;
      while (std::getline(in, line)) {
        long long solve;
        int status, murule, linsolver, algorithm;
        double d[5];
        if (sscanf(line.c_str(), "%lld,%d,%lf,%lf,%lf,%lf,%lf,%d,%d,%d,", &solve, &status, &d[0], &d[1], &d[2], &d[3],
                   &d[4], &murule, &linsolver, &algorithm) != 10)
          continue;
        ++csvSolves;
        // The barrier's options say nothing about an active-set solve.
        if (algorithm != 3 && algorithm != 4) ++runs[{0, murule}];
        ++runs[{1, linsolver}];
        ++runs[{2, algorithm}];
      }
      EXPECT_EQ(csvSolves, solvable);
      EXPECT_EQ(runs[std::make_pair(2, 1)] + runs[std::make_pair(2, 2)], barrierSolves);
      const char *optionNames[3] = {"bar_murule", "linsolver", "algorithm"};
      const std::vector<int> values[3] = {{1, 4, 5}, {2, 4, 5, 6}, {1, 2, 3, 4}};
      for (int i = 0; i < 3; ++i)
        for (int v : values[i]) {
          char head[64];
          snprintf(head, sizeof head, "\n%s,%d,%d,", optionNames[i], v, runs[{i, v}]);
          EXPECT_NE(csv.find(head), std::string::npos) << head;
        }
      EXPECT_EQ(dir.has("quembra_tuner_1.log"), outsub == 2);
      QB_free(&kc);
    }
}

namespace {

// Infeasible: minimise x0 + x1 subject to x0^2 + x1^2 <= -1 within [-5, 5]^2.
qbtest::TestProblem infeasibleProblem() {
  qbtest::TestProblem p;
  p.name = "infeasible";
  p.cls = qbtest::ProblemClass::Inequalities;
  p.n = 2;
  p.m = 1;
  p.xl = {-5, -5};
  p.xu = {5, 5};
  p.cl = {-qbtest::kInf};
  p.cu = {-1};
  p.x0 = {1, 1};
  p.jacRows = {0, 0};
  p.jacCols = {0, 1};
  p.hessRows = {0, 1};
  p.hessCols = {0, 1};
  p.objective = [](const qbtest::TestProblem &, const double *x) { return x[0] + x[1]; };
  p.gradient = [](const qbtest::TestProblem &, const double *, double *g) { g[0] = g[1] = 1.0; };
  p.constraints = [](const qbtest::TestProblem &, const double *x, double *c) { c[0] = x[0] * x[0] + x[1] * x[1]; };
  p.jacobian = [](const qbtest::TestProblem &, const double *x, double *v) {
    v[0] = 2 * x[0];
    v[1] = 2 * x[1];
  };
  p.hessian = [](const qbtest::TestProblem &, const double *, double, const double *lambda, double *v) {
    v[0] = v[1] = 2 * lambda[0];
  };
  return p;
}

}  // namespace

// Every solve infeasible: the run returns the code of the solve with the smallest feasibility
// error and says it found no locally optimal solution.
TEST(TunerRun, AllInfeasibleRunReturnsTheLeastInfeasibleSolve) {
  TempDir dir;
  const std::string path = writeFile(dir, "tune.opt", "bar_murule 1 4\nalgorithm 1 2\n");
  const qbtest::TestProblem p = infeasibleProblem();
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
  Output out;
  QB_set_puts_callback(kc, capture, &out);
  QB_set_int_param_by_name(kc, "outlev", 2);
  QB_set_int_param_by_name(kc, "maxit", 15);
  QB_set_int_param_by_name(kc, "par_numthreads", 2);
  ASSERT_EQ(QB_load_tuner_file(kc, path.c_str()), 0);
  QB_set_int_param_by_name(kc, "tuner", 1);
  const int rc = QB_solve(kc);
  const std::vector<Row> rows = tableRows(out.text);
  ASSERT_EQ(rows.size(), 4u);
  const Row *least = &rows[0];
  for (const Row &row : rows) {
    EXPECT_TRUE(row.status < -199 && row.status != -300 && (row.status > -400 || row.status < -409)) << row.status;
    if (row.feas < least->feas || (row.feas == least->feas && row.solve < least->solve)) least = &row;
  }
  EXPECT_EQ(rc, least->status);
  EXPECT_NE(out.text.find("\nQuembra Tuner using options file "), std::string::npos);
  EXPECT_NE(out.text.find("\nTuner was unable to find a locally optimal solution.\n"), std::string::npos);
  QB_free(&kc);
}

// Combinations with the active-set and the barrier algorithm both solve HS71: under every stop
// rule the run ends at the published optimum, and with rule 0 each algorithm value has its one
// optimal run in the statistics.
TEST(TunerRun, ActiveSetAndBarrierCombinationsBothSolve) {
  TempDir dir;
  const std::string path = writeFile(dir, "tune.opt", "algorithm 3 1\n");
  const qbtest::TestProblem &p = qbtest::hockSchittkowski("HS71");
  for (int rule : {0, 1, 2, 3})
    for (int legacyThreads : {1, 2}) {
      SCOPED_TRACE(rule);
      SCOPED_TRACE(legacyThreads);
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(qbtest::buildProblemModel(kc, p), 0);
      Output out;
      QB_set_puts_callback(kc, capture, &out);
      QB_set_int_param_by_name(kc, "outlev", 2);
      QB_set_int_param_by_name(kc, "par_numthreads", legacyThreads);
      QB_set_int_param_by_name(kc, "tuner_terminate", rule);
      ASSERT_EQ(QB_load_tuner_file(kc, path.c_str()), 0);
      QB_set_int_param_by_name(kc, "tuner", 1);
      const Result r = resultOf(kc, p.n, QB_solve(kc));
      EXPECT_EQ(r.rc, 0);
      EXPECT_NEAR(r.obj, p.fStar, 1e-6 * (1.0 + fabs(p.fStar)));
      EXPECT_LE(qbtest::maxBoundViolation(p, r.x.data()), 1e-6);
      if (rule == 0) {
        EXPECT_NE(out.text.find("\nThe fastest locally optimal solution was found by Solve "), std::string::npos);
        EXPECT_NE(out.text.find("           algorithm           3         1   100.00"), std::string::npos) << out.text;
        EXPECT_NE(out.text.find("           algorithm           1         1   100.00"), std::string::npos) << out.text;
      }
      if (rule == 1) {
        EXPECT_NE(out.text.find("Tuner stopping, found local optimal solution.\n"), std::string::npos);
        EXPECT_NE(out.text.find("\nThe first locally optimal solution was found by Solve "), std::string::npos);
      }
      if (rule == 3) {
        EXPECT_NE(out.text.find("\nThe first completed optimization was performed by Solve "), std::string::npos);
      }
      QB_free(&kc);
    }
}

// A thread that gets no child: -600, and the parent keeps its own point.
TEST(TunerRun, MissingChildEndsWithInternalFailure) {
  Host host;
  const int n = 2;
  QBX_context *kc = buildModel(&host, n);
  QB_set_int_param_by_name(kc, "tuner", 1);
  QB_set_int_param_by_name(kc, "par_numthreads", 1);
  QB_set_int_param_by_name(kc, "outlev", 0);
  setCreateAllocFailAt(1);
  const Result r = resultOf(kc, n, QB_solve(kc));
  setCreateAllocFailAt(0);
  EXPECT_EQ(r.rc, QB_RC_INTERNAL_FAILURE);
  EXPECT_EQ(r.x, std::vector<double>(n, 0.5));
  QB_free(&kc);
}

// A solve that failed (-600) is judged like any other: as the first completed solve it is the
// best until a better one comes, and it enters the statistics of the values it used.
TEST(TunerRun, FailedSolveIsJudgedAndCountedLikeAnyOther) {
  Host host;
  const int n = 2;
  QBX_context *kc = buildModel(&host, n);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QBX_context *child = nullptr;
  ASSERT_EQ(QB_new(&child), 0);
  QB_add_vars(child, n, nullptr);
  TUNER_run *tr = nullptr;
  ASSERT_EQ(tunerInit(kc, &tr), 0);
  auto totalRuns = [&] {
    long long runs = 0;
    for (int i = 0; i < tr->set->numEntries; ++i)
      for (int j = 0; j < tr->statsStride; ++j) runs += tr->stats[static_cast<size_t>(i) * tr->statsStride + j].runs;
    return runs;
  };
  const double lambda[2] = {0.0, 0.0};
  const double failedX[2] = {7.0, 7.0}, otherX[2] = {1.0, 1.0};
  tunerUpdateBest(-99.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, kc, child, 1, 1, QB_RC_INTERNAL_FAILURE, failedX, lambda,
                  nullptr, tr);
  EXPECT_GT(totalRuns(), 0);
  EXPECT_EQ(tr->best.status, QB_RC_INTERNAL_FAILURE);
  // Feasible (no feasibility error) and first: an infeasible solve does not replace it.
  tunerUpdateBest(3.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0.5, kc, child, 2, 1, -200, otherX, lambda, nullptr, tr);
  EXPECT_EQ(tr->best.x[0], 7.0);
  EXPECT_EQ(tr->best.status, QB_RC_INTERNAL_FAILURE);
  EXPECT_EQ(tr->completed, 2);
  tunerFreeRun(&tr);
  QB_free(&child);
  QB_free(&kc);
}

// The Tuner of a mixed-integer problem runs its combinations through the mixed-integer solver:
// the result it hands to the host keeps the integer variable integral.
TEST(TunerRun, MixedIntegerProblemRunsThroughTheMixedIntegerSolver) {
  Host host;
  const int n = 2;
  QBX_context *kc = buildModel(&host, n);
  Output out;
  QB_set_puts_callback(kc, capture, &out);
  QB_set_int_param_by_name(kc, "outlev", 1);
  QB_set_var_type(kc, 0, QBX_VARTYPE_INTEGER);
  QB_set_int_param_by_name(kc, "tuner", 1);
  const Result r = resultOf(kc, n, QB_solve(kc));
  EXPECT_EQ(r.rc, 0) << out.text;
  EXPECT_NE(out.text.find("Quembra Tuner will explore up to "), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("is not available"), std::string::npos) << out.text;
  EXPECT_EQ(r.x[0], round(r.x[0]));
  QB_free(&kc);
}

// The older interface: children get the problem through its own set-up and reach the host's
// routines through the forwarders; the run ends at a local minimum with every combination that
// is not a duplicate in the table.
TEST(TunerRun, OlderInterfaceRunsEveryCombination) {
  const int n = 3;
  Host host;
  host.n = n;
  Output out;
  QBX_context *ctx = QBX_new_puts(capture, &out);
  ASSERT_NE(ctx, nullptr);
  QBX_set_int_param_by_name(ctx, "hessopt", 1);
  QBX_set_int_param_by_name(ctx, "tuner", 1);
  QBX_set_int_param_by_name(ctx, "outlev", 2);
  QBX_set_int_param_by_name(ctx, "par_numthreads", 3);
  QBX_set_int_param_by_name(ctx, "par_concurrent_evals", 0);
  std::vector<double> lo(n, -5.0), up(n, 5.0), x0(n, 0.5);
  std::vector<int> diag(n);
  for (int j = 0; j < n; ++j) diag[j] = j;
  ASSERT_EQ(QBX_init_problem(ctx, n, 0, 0, lo.data(), up.data(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, n,
                             diag.data(), diag.data(), x0.data(), nullptr),
            0);
  QBX_set_func_callback(ctx, legacyEval);
  QBX_set_grad_callback(ctx, legacyEval);
  QBX_set_hess_callback(ctx, legacyEval);
  std::vector<double> x(n), lambda(2 * n);
  double obj = 0.0;
  const int rc = QBX_solve(ctx, x.data(), lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, &host);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(isLocalMinimum(x.data(), n));
  EXPECT_NEAR(obj, objective(x.data(), n), 1e-9 * (1.0 + fabs(obj)));
  EXPECT_EQ(tableRows(out.text).size(), 32u);  // 48 combinations, 16 active-set duplicates
  EXPECT_EQ(host.probe.maxInside.load(), 1);   // par_concurrent_evals 0: one evaluation at a time
  QBX_free(&ctx);
}

// Memory running out at any allocation of the parent during a Tuner or multi-algorithm run
// ends the solve with 0 or -503, and nothing is left allocated (checked under AddressSanitizer).
TEST(TunerRun, ExhaustedMemoryEndsWithACode) {
  TempDir dir;
  const std::string path = writeFile(dir, "tune.opt", "bar_murule 1 4\n");
  for (int tuner : {1, 0}) {
    SCOPED_TRACE(tuner);
    auto build = [&](Host *host) {
      QBX_context *kc = buildModel(host, 2);
      QB_set_int_param_by_name(kc, "outlev", 0);
      QB_set_int_param_by_name(kc, "par_numthreads", 2);
      if (tuner) {
        QB_load_tuner_file(kc, path.c_str());
        QB_set_int_param_by_name(kc, "tuner", 1);
      } else {
        QB_set_int_param_by_name(kc, "algorithm", 5);
      }
      return kc;
    };
    sweepSolveAllocations(build, 5);
  }
}
