// The multi-algorithm run (algorithm 5) end to end through both interfaces: the warning that
// switches multistart off, the stop rules, the best of the four algorithms against single
// solves of each, the first-completed stop rules, a thread without a child, a time limit used up
// before the run and one reached inside a solve, and the best-solution rule case by case (a
// failed solve is judged like any other), the per-solve logs of the children, and the parent's
// problem arrays that the children read unchanged.
#include <gtest/gtest.h>

#include <float.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/timers.h"
#include "parallel/ms_fixture.h"
#include "api/lifecycle.h"
#include "api/solve_entry_points.h"
#include "parallel/multi_algorithm.h"
#include "problem_model.h"
#include "test_problem.h"

using namespace mstest;

namespace {


struct Result {
  int rc = 0, status = 0;
  double obj = 0.0;
  std::vector<double> x;
};

// A single solve of the fixture with the given options (model interface).
Result solveModel(int n, const std::vector<std::pair<const char *, int>> &options, Output *out = nullptr) {
  Host host;
  QBX_context *kc = buildModel(&host, n);
  Result r;
  if (kc == nullptr) return r;
  if (out != nullptr) QB_set_puts_callback(kc, capture, out);
  for (const auto &o : options) QB_set_int_param_by_name(kc, o.first, o.second);
  r.rc = QB_solve(kc);
  r.x.assign(n, 0.0);
  std::vector<double> lambda(n, 0.0);
  QB_get_solution(kc, &r.status, &r.obj, r.x.data(), lambda.data());
  QB_free(&kc);
  return r;
}

// Older interface: QBX_solve with the fixture's routines.
Result solveLegacy(int n, const std::vector<std::pair<const char *, int>> &options, Output *out = nullptr) {
  Result r;
  Host host;
  host.n = n;
  Output sink;
  QBX_context *ctx = QBX_new_puts(capture, out != nullptr ? out : &sink);
  if (ctx == nullptr) return r;
  for (const auto &o : options) QBX_set_int_param_by_name(ctx, o.first, o.second);
  QBX_set_int_param_by_name(ctx, "hessopt", 1);
  std::vector<double> lo(n, -5.0), up(n, 5.0), x0(n, 0.5);
  std::vector<int> diag(n);
  for (int j = 0; j < n; ++j) diag[j] = j;
  QBX_init_problem(ctx, n, 0, 0, lo.data(), up.data(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, n,
                   diag.data(), diag.data(), x0.data(), nullptr);
  QBX_set_func_callback(ctx, legacyEval);
  QBX_set_grad_callback(ctx, legacyEval);
  QBX_set_hess_callback(ctx, legacyEval);
  r.x.assign(n, 0.0);
  std::vector<double> lambda(2 * n, 0.0);
  r.rc = QBX_solve(ctx, r.x.data(), lambda.data(), 0, &r.obj, nullptr, nullptr, nullptr, nullptr, nullptr, &host);
  r.status = r.rc;
  QBX_free(&ctx);
  return r;
}

}  // namespace

// algorithm 5 with ms_enable 1: the two warning lines, no multistart, and with the default
// ma_terminate 1 the run ends at the first locally optimal solve, whose point is returned.
TEST(MultiAlgorithm, WarnsOffMultistartAndStopsAtTheFirstOptimalSolve) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Output out;
    const int n = 3;
    const Result r =
        solveModel(n, {{"algorithm", 5}, {"ms_enable", 1}, {"outlev", 2}, {"par_numthreads", threads}}, &out);
    EXPECT_NE(out.text.find("WARNING: Option mutistart not valid when algorithm=5 (multi algorithms).\n"
                            "         Turning off multistart.\n"),
              std::string::npos);
    EXPECT_EQ(out.text.find("Multistart"), std::string::npos);
    EXPECT_NE(out.text.find("Multiple algorithms stopping, found local optimal solution.\n"), std::string::npos);
    EXPECT_EQ(countOf(out.text, "Multiple algorithms stopping"), 1);
    EXPECT_NE(out.text.find(threads == 1 ? "\nQuembra running multiple algorithms with 1 thread.\n\n"
                                         : "\nQuembra running multiple algorithms in parallel with 4 threads.\n\n"),
              std::string::npos);
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(isLocalMinimum(r.x.data(), n));
    EXPECT_NEAR(r.obj, objective(r.x.data(), n), 1e-9 * (1.0 + fabs(r.obj)));
  }
}

// ma_terminate 0: every algorithm runs, each prints its table line, and the result is the best
// of single solves with the four algorithms, for any thread count and either interface (with 8
// threads, four of them take no algorithm and the others' work vectors are handed out among
// whichever threads take one).
TEST(MultiAlgorithm, AllFourRunAndTheBestOfTheBarrierSolvesIsReturned) {
  const int n = 4;
  double best = 0.0;
  for (int alg = 1; alg <= 4; ++alg) {
    const Result single = solveModel(n, {{"algorithm", alg}, {"outlev", 0}});
    ASSERT_EQ(single.rc, 0) << alg;
    best = alg == 1 ? single.obj : std::min(best, single.obj);
  }
  for (int legacy : {0, 1})
    for (int threads : {1, 2, 4, 8}) {
      SCOPED_TRACE(legacy);
      SCOPED_TRACE(threads);
      Output out;
      const std::vector<std::pair<const char *, int>> options = {
          {"algorithm", 5}, {"ma_terminate", 0}, {"outlev", 2}, {"par_numthreads", threads}};
      const Result r = legacy ? solveLegacy(n, options, &out) : solveModel(n, options, &out);
      EXPECT_EQ(r.rc, 0);
      EXPECT_NEAR(r.obj, best, 1e-8 * (1.0 + fabs(best)));
      EXPECT_TRUE(isLocalMinimum(r.x.data(), n));
      EXPECT_NE(out.text.find("Multiple algorithms stopping, all solves have completed.\n"), std::string::npos);
      for (int alg = 1; alg <= 4; ++alg) {
        char head[32];
        snprintf(head, sizeof head, "\n%8u  %8d", alg, 0);
        EXPECT_NE(out.text.find(head), std::string::npos) << head;
      }
    }
}

// ma_terminate 2 and 3 end at the first solve that counts, with a local minimum whichever
// algorithm finished first.
TEST(MultiAlgorithm, FirstCompletedStopRulesEndAtALocalMinimum) {
  const int n = 2;
  for (int rule : {2, 3})
    for (int threads : {1, 4}) {
      SCOPED_TRACE(rule);
      SCOPED_TRACE(threads);
      const Result r =
          solveModel(n, {{"algorithm", 5}, {"ma_terminate", rule}, {"outlev", 0}, {"par_numthreads", threads}});
      EXPECT_EQ(r.rc, 0);
      EXPECT_TRUE(isLocalMinimum(r.x.data(), n));
    }
}

// A thread that gets no child ends the run with -600; the parent keeps its own point.
TEST(MultiAlgorithm, MissingChildEndsWithInternalFailure) {
  const int n = 2;
  Host host;
  QBX_context *kc = buildModel(&host, n);
  ASSERT_NE(kc, nullptr);
  QB_set_int_param_by_name(kc, "algorithm", 5);
  QB_set_int_param_by_name(kc, "par_numthreads", 1);
  QB_set_int_param_by_name(kc, "outlev", 0);
  setCreateAllocFailAt(1);
  const int rc = QB_solve(kc);
  setCreateAllocFailAt(0);
  EXPECT_EQ(rc, QB_RC_INTERNAL_FAILURE);
  std::vector<double> x(n, 0.0), lambda(n, 0.0);
  int status = 0;
  double obj = 0.0;
  QB_get_solution(kc, &status, &obj, x.data(), lambda.data());
  EXPECT_EQ(x, std::vector<double>(n, 0.5));
  QB_free(&kc);
}

// A time limit already used up ends the run before any solve: -411, the limit's message.
TEST(MultiAlgorithm, UsedUpTimeLimitEndsBeforeAnySolve) {
  Output out;
  const Result r = solveModel(2, {{"algorithm", 5}, {"outlev", 2}}, &out);
  ASSERT_EQ(r.rc, 0);
  Output limited;
  Host host;
  QBX_context *kc = buildModel(&host, 2);
  QB_set_puts_callback(kc, capture, &limited);
  QB_set_int_param_by_name(kc, "algorithm", 5);
  QB_set_int_param_by_name(kc, "outlev", 2);
  QB_set_double_param_by_name(kc, "ma_maxtime_real", 0.0);
  EXPECT_EQ(QB_solve(kc), QB_RC_TIME_LIMIT_INFEASIBLE);
  EXPECT_NE(limited.text.find("Multiple algorithms stopping, reached time limit.\n"), std::string::npos);
  EXPECT_EQ(limited.text.find("Quembra running multiple algorithms"), std::string::npos);
  QB_free(&kc);
}

namespace {

// The fixture's host, whose function routine acts once, on the first evaluation of a child (a
// context other than the parent): it sleeps past the run's time limit, or asks for the stop.
struct FirstChildEvaluation : Host {
  QBX_context *parent = nullptr;
  int stopCode = 0;  // returned by the acting call; 0: the call sleeps instead
  bool acted = false;
};

int firstChildActsFC(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *up) {
  FirstChildEvaluation *h = static_cast<FirstChildEvaluation *>(hostOf(up));
  if (kc != h->parent && !h->acted) {
    h->acted = true;
    if (h->stopCode != 0) return h->stopCode;
    usleep(50 * 1000);
  }
  return modelFC(kc, cb, req, res, up);
}

// The run of the fixture's problem with one thread (the children solve one after another) under
// the end rule given, with a real-time limit of 10 ms.
int solveWithActingHost(FirstChildEvaluation *h, int rule) {
  QBX_context *kc = buildModel(h, 2, -1, firstChildActsFC);
  EXPECT_NE(kc, nullptr);
  h->parent = kc;
  const std::pair<const char *, int> options[] = {
      {"algorithm", 5}, {"ma_terminate", rule}, {"par_numthreads", 1}, {"outlev", 0}};
  for (const auto &o : options) QB_set_int_param_by_name(kc, o.first, o.second);
  QB_set_double_param_by_name(kc, "ma_maxtime_real", 0.01);
  const int rc = QB_solve(kc);
  QB_free(&kc);
  return rc;
}

}  // namespace

// The time limit passes inside the first solve: the next evaluation of that solve finds it
// reached and raises the run's stop, which ends the solve. Under every end rule (also "any",
// which ends at that first solve) the run ends with the time-limit code, no solve having found
// a feasible point, not with the stop code of a stop the host never asked for. A routine that
// does ask for the stop still ends the run with -504.
TEST(MultiAlgorithm, TimeLimitReachedInsideASolveEndsWithTheTimeLimitCode) {
  for (int rule = 0; rule <= 3; ++rule) {
    SCOPED_TRACE(rule);
    FirstChildEvaluation sleeps;
    EXPECT_EQ(solveWithActingHost(&sleeps, rule), QB_RC_TIME_LIMIT_INFEASIBLE);
    EXPECT_TRUE(sleeps.acted);
  }
  FirstChildEvaluation stops;
  stops.stopCode = QB_RC_STOPPED_BY_USER;
  EXPECT_EQ(solveWithActingHost(&stops, 3), QB_RC_STOPPED_BY_USER);
  EXPECT_TRUE(stops.acted);
}

// The best-solution rule step by step, with the run's end test on the outcome.
TEST(MultiAlgorithm, BestSolutionRuleCaseByCase) {
  const int n = 1;
  QBX_context *parent = nullptr, *child = nullptr;
  ASSERT_EQ(QB_new(&parent), 0);
  ASSERT_EQ(QB_new(&child), 0);
  QB_set_int_param_by_name(parent, "outlev", 0);
  QB_add_vars(parent, n, nullptr);
  QB_add_vars(child, n, nullptr);
  const double lambda[1] = {0.0};
  struct Step {
    int alg, status;
    double obj, feas, x;
  };
  const struct {
    const char *what;
    std::vector<Step> steps;
    double bestX;
    int bestStatus;
  } cases[] = {
      {"first completed solve is best though infeasible", {{1, -200, 3.0, 1.0, 1.0}}, 1.0, -200},
      {"less infeasible replaces it", {{1, -200, 3.0, 1.0, 1.0}, {2, -200, 9.0, 0.5, 2.0}}, 2.0, -200},
      {"optimal replaces feasible with a worse objective",
       {{1, -400, 1.0, 0.0, 1.0}, {2, 0, 5.0, 0.0, 2.0}},
       2.0,
       0},
      {"feasible cannot replace optimal", {{1, 0, 5.0, 0.0, 1.0}, {2, -400, 1.0, 0.0, 2.0}}, 1.0, 0},
      {"better optimal replaces optimal", {{2, 0, 5.0, 0.0, 1.0}, {1, 0, 4.0, 0.0, 2.0}}, 2.0, 0},
      {"equal objective goes to the lower algorithm", {{2, 0, 5.0, 0.0, 1.0}, {1, 0, 5.0, 0.0, 2.0}}, 2.0, 0},
      {"equal objective, higher algorithm kept out", {{1, 0, 5.0, 0.0, 1.0}, {2, 0, 5.0, 0.0, 2.0}}, 1.0, 0},
      {"a failed solve is judged like any other: first and feasible, it stays best",
       {{3, QB_RC_INTERNAL_FAILURE, -99.0, 0.0, 7.0}, {1, -200, 3.0, 1.0, 1.0}},
       7.0,
       QB_RC_INTERNAL_FAILURE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    MA_run ma;
    memset(&ma, 0, sizeof ma);
    ASSERT_EQ(runBestInit(parent, &ma.best, QB_RC_INFEAS_CONVERGED), 0);
    ma.bestAlgorithm = 5;
    parent->maFeasibleFound = 0;
    for (const Step &s : c.steps) {
      const double x[1] = {s.x};
      maUpdateBest(s.obj, s.feas, s.feas, 0.0, 0.0, parent, child, s.status, x, lambda, nullptr, &ma, s.alg);
    }
    EXPECT_EQ(ma.best.x[0], c.bestX);
    EXPECT_EQ(ma.best.status, c.bestStatus);
    runBestFree(&ma.best);
  }

  // Four completed solves that all failed: the best of them is handed over, and no algorithm is
  // reported missing.
  Output out;
  QB_set_puts_callback(parent, capture, &out);
  QB_set_int_param_by_name(parent, "outlev", 2);
  MA_run ma;
  memset(&ma, 0, sizeof ma);
  ASSERT_EQ(runBestInit(parent, &ma.best, QB_RC_INFEAS_CONVERGED), 0);
  ma.bestAlgorithm = 5;
  startCpuTimer(parent->timerRecord, QBX_CPU_TIMER_MULTIALG);
  startTimer(parent->timerRecord, QBX_TIMER_MULTIALG);
  const double x[1] = {0.0};
  EXPECT_EQ(maTerminate(parent, &ma), 0);  // nothing completed yet, no limit reached
  for (int alg : {3, 4})
    maUpdateBest(0.0, 0.0, 0.0, 0.0, 0.0, parent, child, QB_RC_INTERNAL_FAILURE, x, lambda, nullptr, &ma, alg);
  ma.completed = 4;
  EXPECT_EQ(maTerminate(parent, &ma), 1);
  EXPECT_EQ(parent->returnCode, QB_RC_INTERNAL_FAILURE);
  EXPECT_EQ(ma.best.status, QB_RC_INTERNAL_FAILURE);
  EXPECT_EQ(out.text.find("not available"), std::string::npos) << out.text;
  runBestFree(&ma.best);

  // Four completed solves, none feasible: the least infeasible solve's code, not -200.
  memset(&ma, 0, sizeof ma);
  ASSERT_EQ(runBestInit(parent, &ma.best, QB_RC_INFEAS_CONVERGED), 0);
  ma.bestAlgorithm = 5;
  parent->maFeasibleFound = 0;
  const struct {
    int status;
    double feas;
  } infeasible[4] = {{-410, 3.0}, {-202, 1.0}, {-411, 2.0}, {-410, 4.0}};
  for (int a = 0; a < 4; ++a)
    maUpdateBest(1.0, infeasible[a].feas, infeasible[a].feas, 0.0, 0.0, parent, child, infeasible[a].status, x, lambda,
                 nullptr, &ma, a + 1);
  EXPECT_EQ(maTerminate(parent, &ma), 1);
  EXPECT_EQ(parent->returnCode, -202);
  EXPECT_EQ(parent->absFeasError, 1.0);
  runBestFree(&ma.best);
  QB_free(&child);
  QB_free(&parent);
}

// A child whose solve left it with a sticky error is made anew before the thread's next solve,
// so that one failing algorithm cannot spoil the solves after it on the same thread.
TEST(MultiAlgorithm, ChildWithAStickyErrorIsMadeAnew) {
  Host host;
  QBX_context *parent = buildModel(&host, 2);
  ASSERT_NE(parent, nullptr);
  const QBX_childOps ops = {QBX_solve, QBX_mip_solve, QB_solve, QBX_free, QB_free, newModelSubContext, QBX_restart};
  QBX_regionFlags flags;
  memset(&flags, 0, sizeof flags);
  QBX_childSlot slot;
  memset(&slot, 0, sizeof slot);
  ASSERT_TRUE(readyChild(QBX_RUN_MULTIALG, parent, &ops, &slot, &flags));
  ASSERT_NE(slot.child, nullptr);
  slot.solves = 2;
  EXPECT_TRUE(readyChild(QBX_RUN_MULTIALG, parent, &ops, &slot, &flags));
  EXPECT_EQ(slot.solves, 2);  // a sound child is kept
  slot.child->errorFlag = 1;
  EXPECT_TRUE(readyChild(QBX_RUN_MULTIALG, parent, &ops, &slot, &flags));
  EXPECT_EQ(slot.child->errorFlag, 0);
  EXPECT_EQ(slot.solves, 0);
  EXPECT_EQ(flagIsSet(&flags.stop), 0);
  closeChild(QBX_RUN_MULTIALG, parent, &ops, &slot.userData, &slot.timer, &slot.child);
  QB_free(&parent);
}

// With ma_outsub 1 each algorithm's solve writes its own log "quembra_ma_<algorithm>.log" in
// outdir; when the logs cannot be created the run says so once, goes on without them and leaves
// ma_outsub at 0. The logs change nothing of the result. With four threads the losing solves
// close their logs and release their children while the run hands its result over.
TEST(MultiAlgorithm, PerSolveLogsAndAFailedLogDirectory) {
  const int n = 3;
  char dir[] = "/tmp/qb_ma_logs_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  auto logPath = [&](int alg) { return std::string(dir) + "/quembra_ma_" + std::to_string(alg) + ".log"; };
  for (int rule : {0, 1}) {
    Result withLogs;
    for (bool bad : {false, true}) {
      SCOPED_TRACE(rule);
      SCOPED_TRACE(bad);
      Host host;
      QBX_context *kc = buildModel(&host, n);
      ASSERT_NE(kc, nullptr);
      Output out;
      QB_set_puts_callback(kc, capture, &out);
      // A directory that is gone by the time the solve writes into it.
      const std::string gone = std::string(dir) + "/gone";
      if (bad) mkdir(gone.c_str(), 0700);
      QB_set_char_param_by_name(kc, "outdir", bad ? gone.c_str() : dir);
      if (bad) rmdir(gone.c_str());
      for (const auto &o : std::vector<std::pair<const char *, int>>{
               {"algorithm", 5}, {"ma_terminate", rule}, {"ma_outsub", 1}, {"outlev", 2}, {"par_numthreads", 4}})
        QB_set_int_param_by_name(kc, o.first, o.second);
      Result r;
      r.rc = QB_solve(kc);
      r.x.assign(n, 0.0);
      std::vector<double> lambda(n, 0.0);
      QB_get_solution(kc, &r.status, &r.obj, r.x.data(), lambda.data());
      int outsub = -1;
      QB_get_int_param_by_name(kc, "ma_outsub", &outsub);
      QB_free(&kc);
      EXPECT_EQ(r.rc, 0);
      EXPECT_TRUE(isLocalMinimum(r.x.data(), n));
      int logs = 0;
      for (int alg = 1; alg <= 4; ++alg) {
        const std::string text = readFile(logPath(alg));
        if (text.empty()) continue;
        ++logs;
        EXPECT_NE(text.find("Solving with algorithm " + std::to_string(alg) + " <multi algorithms>.\n"),
                  std::string::npos)
            << logPath(alg);
        remove(logPath(alg).c_str());
      }
      if (bad) {
        EXPECT_EQ(countOf(out.text, "*** Could not open 'quembra_ma.log' for output.\n"), 1);
        EXPECT_EQ(outsub, 0);
        EXPECT_EQ(logs, 0);
        // Without ma_terminate all four solves end and the best of them is the same, logs or not.
        if (rule == 0) {
          EXPECT_EQ(r.x, withLogs.x);
          EXPECT_EQ(r.obj, withLogs.obj);
        }
      } else {
        EXPECT_EQ(countOf(out.text, "Could not open"), 0);
        EXPECT_EQ(outsub, 1);
        // Every solve that ran has its log; without ma_terminate all four run.
        if (rule == 0) {
          EXPECT_EQ(logs, 4);
        }
        EXPECT_GE(logs, 1);
        withLogs = r;
      }
    }
  }
  rmdir(dir);
}

namespace {

// min (x0 - 1)^2 + (x1 - 2)^2 on [-5, 5]^2 through the older interface, declared with the
// diagonal Hessian pattern. The routine counts the Hessian requests that do not fit that
// pattern: no array, or another entry count.
constexpr int kDiagNnz = 2;

int shiftedSquaresEval(int request, int, int, int, int nnzH, const double *x, const double *, double *obj, double *,
                       double *objGrad, double *, double *hess, double *hv, void *up) {
  const double centre[2] = {1.0, 2.0};
  if (request == EVALFC) {
    *obj = 0.0;
    for (int j = 0; j < 2; ++j) *obj += (x[j] - centre[j]) * (x[j] - centre[j]);
  } else if (request == EVALGA) {
    for (int j = 0; j < 2; ++j) objGrad[j] = 2.0 * (x[j] - centre[j]);
  } else if (request == EVALH || request == EVALH_NO_F) {
    if (hess == nullptr || nnzH != kDiagNnz) {
      static_cast<std::atomic<int> *>(up)->fetch_add(1);
      return 0;
    }
    for (int j = 0; j < 2; ++j) hess[j] = request == EVALH ? 2.0 : 0.0;
  } else if (request == EVALHV || request == EVALHV_NO_F) {
    for (int j = 0; j < 2; ++j) hv[j] *= request == EVALHV ? 2.0 : 0.0;
  }
  return 0;
}

}  // namespace

// Every algorithm of the run, with any Hessian option, asks only for what the parent's
// initialisation laid out: no Hessian of the exact pattern when the parent kept none (the
// product options keep none, so the Interior/Direct and Active-Set/SQP children move to their
// product algorithms as a single solve does), and no quasi-Newton triangle in its place. With one
// thread the children take the algorithms one after another; with four they solve at once (with
// hessopt 6 the two barrier children apply their L-BFGS matrices side by side), and the routine
// counts the misfits from several threads.
TEST(MultiAlgorithm, OlderInterfaceChildrenAskOnlyForTheParentsHessianLayout) {
  for (int hessopt : {1, 2, 3, 4, 5, 6})
    for (int threads : {1, 4}) {
      SCOPED_TRACE(hessopt);
      SCOPED_TRACE(threads);
      Output sink;
      QBX_context *ctx = QBX_new_puts(capture, &sink);
      ASSERT_NE(ctx, nullptr);
      const std::pair<const char *, int> options[] = {
          {"algorithm", 5}, {"ma_terminate", 0}, {"outlev", 0}, {"par_numthreads", threads}, {"hessopt", hessopt}};
      for (const auto &o : options) QBX_set_int_param_by_name(ctx, o.first, o.second);
      const double lo[2] = {-5.0, -5.0}, up[2] = {5.0, 5.0};
      const int diag[kDiagNnz] = {0, 1};
      ASSERT_EQ(QBX_init_problem(ctx, 2, 0, 0, lo, up, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, kDiagNnz,
                                 diag, diag, nullptr, nullptr),
                0);
      QBX_set_func_callback(ctx, shiftedSquaresEval);
      QBX_set_grad_callback(ctx, shiftedSquaresEval);
      QBX_set_hess_callback(ctx, shiftedSquaresEval);
      std::atomic<int> misfits{0};
      double x[2] = {0.0, 0.0}, lambda[4] = {0.0, 0.0, 0.0, 0.0}, obj = 1.0;
      const int rc = QBX_solve(ctx, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, &misfits);
      QBX_free(&ctx);
      EXPECT_EQ(misfits.load(), 0);
      EXPECT_EQ(rc, 0);
      EXPECT_NEAR(x[0], 1.0, 1e-6);
      EXPECT_NEAR(x[1], 2.0, 1e-6);
      EXPECT_NEAR(obj, 0.0, 1e-10);
    }
}

namespace {

// The bytes of the parent's arrays that a multi-algorithm child reads instead of copying them,
// to be compared after the run. (Not the blocks: the parent's own preparation of the run may
// resize some of them in place or move them, before any child exists.)
using ArraySnapshot = std::vector<std::vector<unsigned char>>;

template <class T>
void addArray(ArraySnapshot *s, const T *a, int64_t count) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(a);
  s->emplace_back(b, a != nullptr && count > 0 ? b + count * static_cast<int64_t>(sizeof(T)) : b);
}

ArraySnapshot snapshotProblemArrays(const QBX_context *kc) {
  ArraySnapshot s;
  const int64_t n = kc->numVars, m = kc->numCons;
  addArray(&s, kc->xLoBnds, n);
  addArray(&s, kc->xUpBnds, n);
  addArray(&s, kc->cLoBnds, m);
  addArray(&s, kc->cUpBnds, m);
  addArray(&s, kc->solveLoBnds, n);
  addArray(&s, kc->solveUpBnds, n);
  addArray(&s, kc->cConstants, m);
  addArray(&s, kc->cTypes, m);
  addArray(&s, kc->cConvexity, m);
  addArray(&s, kc->jacIndexVars, kc->nnzJ);
  addArray(&s, kc->jacIndexCons, kc->nnzJ);
  addArray(&s, kc->jacRowStart, m + 1);
  addArray(&s, kc->jacRowCount, m);
  addArray(&s, kc->hessIndexRows, kc->nnzH);
  addArray(&s, kc->hessIndexCols, kc->nnzH);
  return s;
}

// min (x0 - 1)^2 + (x1 - 2)^2 + x2^2 + x0 x1 - x2 over 0 <= x <= 3 with the linear rows
// x0 + x1 + x2 + 1 >= 2 (a constant of 1) and x0 - x2 <= 1 and the quadratic row
// x0^2 + x1^2 <= 4: every part of the model in the structures the model interface merges.
int buildStructuredModel(QBX_context *kc) {
  int rc = QB_add_vars(kc, 3, nullptr);
  const double lo[3] = {0, 0, 0}, up[3] = {3, 3, 3}, x0[3] = {0.5, 0.5, 0.5};
  if (rc == 0) rc = QB_set_var_lobnds_all(kc, lo);
  if (rc == 0) rc = QB_set_var_upbnds_all(kc, up);
  if (rc == 0) rc = QB_set_var_primal_init_values_all(kc, x0);
  if (rc == 0) rc = QB_add_cons(kc, 3, nullptr);
  const double clo[3] = {2, -QB_INFINITY, -QB_INFINITY}, cup[3] = {QB_INFINITY, 1, 4};
  if (rc == 0) rc = QB_set_con_lobnds_all(kc, clo);
  if (rc == 0) rc = QB_set_con_upbnds_all(kc, cup);
  const int lc[5] = {0, 0, 0, 1, 1}, lv[5] = {0, 1, 2, 0, 2};
  const double lcoef[5] = {1, 1, 1, 1, -1};
  if (rc == 0) rc = QB_add_con_linear_struct(kc, 5, lc, lv, lcoef);
  const double constants[3] = {1, 0, 0};
  if (rc == 0) rc = QB_add_con_constants_all(kc, constants);
  const int qc[2] = {2, 2}, qv[2] = {0, 1};
  const double qcoef[2] = {1, 1};
  if (rc == 0) rc = QB_add_con_quadratic_struct(kc, 2, qc, qv, qv, qcoef);
  const int ov1[4] = {0, 1, 2, 0}, ov2[4] = {0, 1, 2, 1};
  const double ocoef[4] = {1, 1, 1, 1};
  if (rc == 0) rc = QB_add_obj_quadratic_struct(kc, 4, ov1, ov2, ocoef);
  const int olv[3] = {0, 1, 2};
  const double olcoef[3] = {-2, -4, -1};
  if (rc == 0) rc = QB_add_obj_linear_struct(kc, 3, olv, olcoef);
  return rc;
}

}  // namespace

// Each child of a run with ma_terminate 0 solves to its end on the parent's bounds, types,
// constants and merged patterns, which it reads in place: after the run the parent's arrays hold
// the same bytes as before it, every algorithm has finished with status 0
// and the run's objective and point are those of the best of the four algorithms solved alone
// (the lowest algorithm on ties), to the last bit. With one thread a single child solves the four
// algorithms in turn, each from the workspace the run released after the solve before (the
// child's solve does not release it again), as a context solved alone starts from none. The
// models have variable bounds and constraint rows, given by routines (HS28: a linear row, HS71:
// nonlinear rows) or in the linear and quadratic structures.
TEST(MultiAlgorithm, ChildrenReadTheParentsProblemArraysWithoutWritingThem) {
  struct Case {
    const char *name;
    std::function<int(QBX_context *)> build;
  };
  const Case cases[] = {
      {"HS28", [](QBX_context *kc) { return qbtest::buildProblemModel(kc, qbtest::hockSchittkowski("HS28")); }},
      {"HS71", [](QBX_context *kc) { return qbtest::buildProblemModel(kc, qbtest::hockSchittkowski("HS71")); }},
      {"structured", buildStructuredModel},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The model after a first solve with algorithm 1, which leaves the merged patterns.
    auto solvedOnce = [&c]() -> QBX_context * {
      QBX_context *kc = nullptr;
      if (QB_new(&kc) != 0 || c.build(kc) != 0) return nullptr;
      QB_set_int_param_by_name(kc, "outlev", 0);
      QB_set_int_param_by_name(kc, "algorithm", 1);
      EXPECT_EQ(QB_solve(kc), 0);
      return kc;
    };
    // Each algorithm alone, after the same first solve as the run's parent (whose point the
    // run's children start from).
    double best = DBL_MAX;
    std::vector<double> bestX;
    for (int alg = 1; alg <= 4; ++alg) {
      QBX_context *kc = solvedOnce();
      ASSERT_NE(kc, nullptr);
      QB_set_int_param_by_name(kc, "algorithm", alg);
      ASSERT_EQ(QB_solve(kc), 0) << alg;
      std::vector<double> x(static_cast<size_t>(kc->numVars));
      double obj;
      int status;
      QB_get_solution(kc, &status, &obj, x.data(), nullptr);
      if (obj < best) best = obj, bestX = x;
      QB_free(&kc);
    }

    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      QBX_context *kc = solvedOnce();
      ASSERT_NE(kc, nullptr);
      const ArraySnapshot before = snapshotProblemArrays(kc);
      ASSERT_NE(kc->xLoBnds, nullptr);
      ASSERT_NE(kc->cTypes, nullptr);
      ASSERT_NE(kc->jacIndexVars, nullptr);

      Output out;
      QB_set_puts_callback(kc, capture, &out);
      for (const auto &o : {std::make_pair("outlev", 2), std::make_pair("algorithm", 5),
                            std::make_pair("ma_terminate", 0), std::make_pair("par_numthreads", threads)})
        QB_set_int_param_by_name(kc, o.first, o.second);
      EXPECT_EQ(QB_solve(kc), 0);
      for (int alg = 1; alg <= 4; ++alg) {
        char head[32];
        snprintf(head, sizeof head, "\n%8u  %8d", alg, 0);
        EXPECT_NE(out.text.find(head), std::string::npos) << head;
      }
      std::vector<double> x(bestX.size());
      double obj;
      int status;
      QB_get_solution(kc, &status, &obj, x.data(), nullptr);
      EXPECT_EQ(obj, best);
      for (size_t j = 0; j < x.size(); ++j) EXPECT_EQ(x[j], bestX[j]) << j;
      const ArraySnapshot after = snapshotProblemArrays(kc);
      for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(after[k], before[k]) << k;
      QB_free(&kc);
    }
  }
}
