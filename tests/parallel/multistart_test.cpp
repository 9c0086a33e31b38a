// Multistart end to end through both interfaces: the number of solves, deterministic start
// points, the best solution against the solves the host saw, stop rules and time limits, and
// the thread discipline of the run (host routines serialised when asked, new points never
// reported concurrently, the nesting setting restored, children within their thread share).
#include <gtest/gtest.h>
#include <omp.h>

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "parallel/ms_fixture.h"

using namespace mstest;

namespace {


// What the host's multistart-process routine saw: the objective of every completed solve.
struct Seen {
  std::mutex mu;
  std::vector<double> objectives;
  int n = 0;
};
int recordSolve(QBX_context *, const double *x, const double *, void *up) {
  Seen *s = static_cast<Seen *>(up);
  std::lock_guard<std::mutex> lock(s->mu);
  s->objectives.push_back(objective(x, s->n));
  return 0;
}

void setInt(QBX_context *kc, const char *name, int v) { ASSERT_EQ(QB_set_int_param_by_name(kc, name, v), 0) << name; }
void setDouble(QBX_context *kc, const char *name, double v) {
  ASSERT_EQ(QB_set_double_param_by_name(kc, name, v), 0) << name;
}

struct Solved {
  int rc = 0, status = 0;
  double obj = 0.0;
  std::vector<double> x;
};

Solved solutionOf(QBX_context *kc, int n, int rc) {
  Solved s;
  s.rc = rc;
  s.x.assign(n, 0.0);
  std::vector<double> lambda(n, 0.0);
  QB_get_solution(kc, &s.status, &s.obj, s.x.data(), lambda.data());
  return s;
}

}  // namespace

// ms_maxsolves 0 becomes 10 n, at most 200: announced, run, ended by the solve limit and left in
// the option. The returned point is the best of the solves the host saw, and a local minimum.
TEST(Multistart, DefaultSolveCountRunsAndReturnsTheBestSolve) {
  // fcga: the host's routine delivers values and gradients together (eval_fcga 1), so that the
  // start-point tests and the children use the arrays kept for such evaluations.
  const struct {
    int n, solves, fcga;
  } cases[] = {{7, 70, 0}, {30, 200, 0}, {7, 70, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    SCOPED_TRACE(c.fcga);
    Host host;
    QBX_context *kc = buildModel(&host, c.n);
    ASSERT_NE(kc, nullptr);
    Output out;
    QB_set_puts_callback(kc, capture, &out);
    Seen seen;
    seen.n = c.n;
    QB_set_ms_process_callback(kc, recordSolve, &seen);
    setInt(kc, "ms_enable", 1);
    setInt(kc, "ms_maxsolves", 0);
    setInt(kc, "par_msnumthreads", 4);
    setInt(kc, "outlev", 2);
    setInt(kc, "eval_fcga", c.fcga);
    const Solved s = solutionOf(kc, c.n, QB_solve(kc));
    EXPECT_NE(out.text.find("\nMultistart will generate " + std::to_string(c.solves) + " start points as follows:\n"),
              std::string::npos);
    EXPECT_NE(out.text.find("Multistart stopping, reached ms_maxsolves limit.\n"), std::string::npos);
    EXPECT_EQ(countOf(out.text, "Multistart stopping"), 1);
    int maxsolves = -1;
    QB_get_int_param_by_name(kc, "ms_maxsolves", &maxsolves);
    EXPECT_EQ(maxsolves, c.solves);
    ASSERT_EQ(static_cast<int>(seen.objectives.size()), c.solves);
    double best = seen.objectives[0];
    for (double v : seen.objectives) best = std::min(best, v);
    EXPECT_EQ(s.rc, 0);
    EXPECT_NEAR(s.obj, best, 1e-8 * (1.0 + fabs(best)));
    EXPECT_NEAR(objective(s.x.data(), c.n), s.obj, 1e-8 * (1.0 + fabs(best)));
    EXPECT_TRUE(isLocalMinimum(s.x.data(), c.n));
    QB_free(&kc);
  }
}

namespace {

// Start points as the host's start-point routine received them, by solve number.
struct StartPoints {
  std::mutex mu;
  std::map<int, std::vector<double>> points;
  int n = 0;
};
int recordStart(QBX_context *, int solveNumber, double *x, double *, void *up) {
  StartPoints *s = static_cast<StartPoints *>(up);
  std::lock_guard<std::mutex> lock(s->mu);
  s->points[solveNumber] = std::vector<double>(x, x + s->n);
  return 0;
}

}  // namespace

// With ms_deterministic 1 and a fixed seed the start point of every solve number, and the result,
// do not depend on the number of threads; a fixed variable always starts at its upper bound.
TEST(Multistart, DeterministicModeGivesTheSameRunForAnyThreadCount) {
  const int n = 6, fixed = 5;
  std::vector<StartPoints> starts(3);
  std::vector<Solved> results;
  const int threads[] = {1, 4, 16};
  for (int t = 0; t < 3; ++t) {
    Host host;
    QBX_context *kc = buildModel(&host, n, fixed);
    ASSERT_NE(kc, nullptr);
    starts[t].n = n;
    QB_set_ms_initpt_callback(kc, recordStart, &starts[t]);
    setInt(kc, "ms_enable", 1);
    setInt(kc, "ms_maxsolves", 24);
    setInt(kc, "ms_deterministic", 1);
    setInt(kc, "ms_seed", 7);
    setInt(kc, "par_msnumthreads", threads[t]);
    setInt(kc, "outlev", 0);
    results.push_back(solutionOf(kc, n, QB_solve(kc)));
    QB_free(&kc);
  }
  ASSERT_EQ(starts[0].points.size(), 24u);
  for (const auto &p : starts[0].points) EXPECT_EQ(p.second[fixed], 1.5) << "solve " << p.first;
  for (int t = 1; t < 3; ++t) {
    SCOPED_TRACE(threads[t]);
    EXPECT_EQ(starts[t].points, starts[0].points);
    EXPECT_EQ(results[t].rc, results[0].rc);
    EXPECT_EQ(results[t].obj, results[0].obj);
    EXPECT_EQ(results[t].x, results[0].x);
  }
  EXPECT_TRUE(isLocalMinimum(results[0].x.data(), fixed));
}

namespace {

// Multistart of 12 solves on 4 threads through the older interface, the host's routines getting
// host as their user pointer: the return code, with the point and objective in x and obj.
int legacyMultistart(QBX_context *ctx, Host *host, std::vector<double> *x, double *obj) {
  QBX_set_int_param_by_name(ctx, "ms_enable", 1);
  QBX_set_int_param_by_name(ctx, "ms_maxsolves", 12);
  QBX_set_int_param_by_name(ctx, "par_msnumthreads", 4);
  QBX_set_int_param_by_name(ctx, "outlev", 0);
  x->assign(host->n, 0.0);
  std::vector<double> lambda(host->n, 0.0);
  return QBX_solve(ctx, x->data(), lambda.data(), 0, obj, nullptr, nullptr, nullptr, nullptr, nullptr, host);
}

}  // namespace

// The older interface: a child's function evaluations reach the host through the parent, with
// the host's own user pointer. With par_concurrent_evals 0 no two run at once.
TEST(Multistart, OlderInterfaceSerialisesHostRoutinesWhenAsked) {
  const int n = 4;
  for (int concurrent : {0, 1}) {
    SCOPED_TRACE(concurrent);
    QBX_context *ctx = buildLegacy(n);
    ASSERT_NE(ctx, nullptr);
    Host host;
    host.n = n;
    host.probe.sleepMicros = 200;
    QBX_set_int_param_by_name(ctx, "par_concurrent_evals", concurrent);
    std::vector<double> x;
    double obj = 0.0;
    EXPECT_EQ(legacyMultistart(ctx, &host, &x, &obj), 0);
    EXPECT_TRUE(isLocalMinimum(x.data(), n));
    EXPECT_NEAR(obj, objective(x.data(), n), 1e-9);
    EXPECT_GT(host.probe.calls.load(), 12);
    if (concurrent == 0) {
      EXPECT_EQ(host.probe.maxInside.load(), 1);
    }
    QBX_free(&ctx);
  }
}

namespace {

int legacyNewPoint(QBX_context *, int, int, int, const double *, const double *, double, const double *,
                   const double *, const double *, void *up) {
  Host *h = hostOf(up);
  h->probe.enter();
  h->probe.leave();
  return 0;
}

}  // namespace

// New points of the children reach the host only with newpoint 3, and never two at once (the
// forwarder saves and restores the parent's return code around each call).
TEST(Multistart, NewPointsOfChildrenAreReportedOneAtATime) {
  const int n = 4;
  for (int newpoint : {0, 3}) {
    SCOPED_TRACE(newpoint);
    QBX_context *ctx = buildLegacy(n);
    ASSERT_NE(ctx, nullptr);
    // The new-point routine uses a probe of its own; the evaluations use another.
    Host evalHost;
    evalHost.n = n;
    Host *host = &evalHost;
    static Host pointHost;
    pointHost.probe.calls = 0;
    pointHost.probe.maxInside = 0;
    pointHost.probe.sleepMicros = 300;
    QBX_set_newpt_callback(ctx, [](QBX_context *c, int nn, int m, int nnzJ, const double *x, const double *l, double o,
                                   const double *cc, const double *g, const double *j, void *) {
      return legacyNewPoint(c, nn, m, nnzJ, x, l, o, cc, g, j, &pointHost);
    });
    QBX_set_int_param_by_name(ctx, "newpoint", newpoint);
    std::vector<double> x;
    double obj = 0.0;
    EXPECT_EQ(legacyMultistart(ctx, host, &x, &obj), 0);
    if (newpoint == 3) {
      EXPECT_GT(pointHost.probe.calls.load(), 12);
      EXPECT_EQ(pointHost.probe.maxInside.load(), 1);
    } else {
      EXPECT_EQ(pointHost.probe.calls.load(), 0);
    }
    QBX_free(&ctx);
  }
}

// A short wall-time limit ends the run with its message, also when the limit is found by the
// test of a start point (not counted as a failed evaluation); the code is the best solve's when
// that was 0, else -401 or -411.
TEST(Multistart, TimeLimitEndsTheRun) {
  const int n = 5;
  // slowStart: the host's start-point routine takes longer than the limit once, so that the
  // test of the next start point is the first to find the limit reached.
  const struct {
    int threads;
    bool slowStart;
  } cases[] = {{1, false}, {4, false}, {1, true}, {4, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.threads);
    SCOPED_TRACE(c.slowStart);
    const int threads = c.threads;
    Host host;
    host.probe.sleepMicros = 2000;
    QBX_context *kc = buildModel(&host, n);
    ASSERT_NE(kc, nullptr);
    Output out;
    QB_set_puts_callback(kc, capture, &out);
    Seen seen;
    seen.n = n;
    QB_set_ms_process_callback(kc, recordSolve, &seen);
    static std::atomic<int> slept;
    slept = 0;
    if (c.slowStart)
      QB_set_ms_initpt_callback(kc, [](QBX_context *, int number, double *, double *, void *) {
        if (number >= 2 && slept.exchange(1) == 0) {
          struct timespec ts = {0, 80 * 1000000L};
          nanosleep(&ts, nullptr);
        }
        return 0;
      }, nullptr);
    setInt(kc, "ms_enable", 1);
    setInt(kc, "ms_maxsolves", 40);
    setInt(kc, "par_msnumthreads", threads);
    setDouble(kc, "ms_maxtime_real", 0.05);
    setInt(kc, "outlev", 2);
    const Solved s = solutionOf(kc, n, QB_solve(kc));
    EXPECT_NE(out.text.find("Multistart stopping, reached time limit.\n"), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find("too many evaluation errors"), std::string::npos);
    EXPECT_LT(seen.objectives.size(), 40u);
    EXPECT_TRUE(s.rc == 0 || s.rc == QB_RC_TIME_LIMIT_FEASIBLE || s.rc == QB_RC_TIME_LIMIT_INFEASIBLE) << s.rc;
    QB_free(&kc);
  }
}

// The process-wide nesting limit is put back after the run; while it runs, no child's own thread
// set-up changes it, and every child works within its share of the context's threads (here one
// each).
TEST(Multistart, NestingSettingRestoredAndChildrenKeepTheirThreadShare) {
  const int n = 3;
  Host host;
  QBX_context *kc = buildModel(&host, n);
  ASSERT_NE(kc, nullptr);
  setInt(kc, "ms_enable", 1);
  setInt(kc, "ms_maxsolves", 8);
  setInt(kc, "par_numthreads", 4);
  setInt(kc, "par_msnumthreads", 4);
  setInt(kc, "outlev", 0);
  // The first solve makes the context's own thread set-up; the host then changes the limit.
  ASSERT_EQ(QB_solve(kc), 0);
  const int saved = omp_get_max_active_levels();
  omp_set_max_active_levels(5);
  host.probe.maxThreads = 0;
  host.probe.minLevels = 1 << 20;
  EXPECT_EQ(QB_solve(kc), 0);
  EXPECT_EQ(omp_get_max_active_levels(), 5);
  EXPECT_EQ(host.probe.maxThreads.load(), 1);
  EXPECT_EQ(host.probe.minLevels.load(), 2);
  omp_set_max_active_levels(saved);
  QB_free(&kc);
}

// Memory that runs out anywhere on the parent ends the solve with a code, never a jump from
// inside the run's threads; a thread that gets no child ends the run with -600 and the parent
// keeps its own point.
TEST(Multistart, ExhaustedMemoryAndMissingChildEndWithCodes) {
  const int n = 2;
  auto build = [&](Host *host) {
    QBX_context *kc = buildModel(host, n);
    QB_set_int_param_by_name(kc, "ms_enable", 1);
    QB_set_int_param_by_name(kc, "ms_maxsolves", 4);
    QB_set_int_param_by_name(kc, "par_msnumthreads", 2);
    QB_set_int_param_by_name(kc, "outlev", 0);
    return kc;
  };
  sweepSolveAllocations(build, 10);

  Host host;
  QBX_context *kc = buildModel(&host, n);
  ASSERT_NE(kc, nullptr);
  setInt(kc, "ms_enable", 1);
  setInt(kc, "ms_maxsolves", 4);
  setInt(kc, "par_msnumthreads", 1);
  setInt(kc, "outlev", 0);
  setCreateAllocFailAt(1);  // the master thread runs thread 0: its child cannot be made
  const Solved s = solutionOf(kc, n, QB_solve(kc));
  setCreateAllocFailAt(0);
  EXPECT_EQ(s.rc, QB_RC_INTERNAL_FAILURE);
  EXPECT_EQ(s.x, std::vector<double>(n, 0.5));
  QB_free(&kc);
}

namespace {

// Least squares: r_j = x_j^2 - 2 for j < n; minimisers at x_j = +-sqrt(2).
int lsqResiduals(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *up) {
  const int n = *static_cast<int *>(up);
  for (int j = 0; j < n; ++j) res->rsd[j] = req->x[j] * req->x[j] - 2.0;
  return 0;
}
int lsqJacobian(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *up) {
  const int n = *static_cast<int *>(up);
  for (int j = 0; j < n; ++j) res->rsdJac[j] = 2.0 * req->x[j];
  return 0;
}

}  // namespace

// A least-squares model's multipliers number n (not n plus the residuals) everywhere: in the run,
// in the repository and in its file.
TEST(Multistart, LeastSquaresRunUsesTheMultiplierLengthOfTheModel) {
  int n = 3;
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  std::vector<double> lo(n, -3.0), up(n, 3.0), x0(n, 0.7);
  QB_add_vars(kc, n, nullptr);
  QB_set_var_lobnds_all(kc, lo.data());
  QB_set_var_upbnds_all(kc, up.data());
  QB_set_var_primal_init_values_all(kc, x0.data());
  QB_add_rsds(kc, n, nullptr);
  QB_callback *cb = nullptr;
  ASSERT_EQ(QB_add_lsq_eval_callback_all(kc, lsqResiduals, &cb), 0);
  QB_set_cb_user_params(kc, cb, &n);
  std::vector<int> idx(n);
  for (int j = 0; j < n; ++j) idx[j] = j;
  ASSERT_EQ(QB_set_cb_rsd_jac(kc, cb, n, idx.data(), idx.data(), lsqJacobian), 0);
  char dir[] = "/tmp/qb_ms_lsq_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  QB_set_char_param_by_name(kc, "outdir", dir);
  setInt(kc, "ms_enable", 1);
  setInt(kc, "ms_maxsolves", 16);
  setInt(kc, "ms_num_to_save", 8);
  setInt(kc, "par_msnumthreads", 4);
  setInt(kc, "outlev", 0);
  const Solved s = solutionOf(kc, n, QB_solve(kc));
  EXPECT_EQ(s.rc, 0);
  EXPECT_NEAR(s.obj, 0.0, 1e-10);
  for (int j = 0; j < n; ++j) EXPECT_NEAR(fabs(s.x[j]), sqrt(2.0), 1e-6);
  const std::string path = std::string(dir) + "/quembra_mspoints.log";
  const std::string text = readFile(path);
  const int blocks = countOf(text, "// Next feasible point.\n");
  EXPECT_GE(blocks, 2);
  EXPECT_EQ(countOf(text, "\nlambda["), blocks * n);
  EXPECT_EQ(countOf(text, "\nlambda[" + std::to_string(n) + "]"), 0);
  remove(path.c_str());
  rmdir(dir);
  QB_free(&kc);
}

// With ms_outsub 1 each solve writes its own log "quembra_ms_<solve>.log" in outdir; when the
// logs cannot be created the run says so once, goes on without them and leaves ms_outsub at 0.
TEST(Multistart, PerSolveLogsAndAFailedLogDirectory) {
  const int n = 3, solves = 6;
  char dir[] = "/tmp/qb_ms_logs_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (bool bad : {false, true}) {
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
    setInt(kc, "ms_enable", 1);
    setInt(kc, "ms_maxsolves", solves);
    setInt(kc, "ms_outsub", 1);
    setInt(kc, "par_msnumthreads", 3);
    setInt(kc, "outlev", 2);
    EXPECT_EQ(QB_solve(kc), 0);
    int outsub = -1;
    QB_get_int_param_by_name(kc, "ms_outsub", &outsub);
    if (bad) {
      EXPECT_EQ(countOf(out.text, "*** Could not open 'quembra_ms.log' for output.\n"), 1);
      EXPECT_EQ(outsub, 0);
    } else {
      EXPECT_EQ(outsub, 1);
      for (int k = 1; k <= solves; ++k) {
        const std::string path = std::string(dir) + "/quembra_ms_" + std::to_string(k) + ".log";
        const std::string text = readFile(path);
        EXPECT_NE(text.find("Solving from new start point (number " + std::to_string(k) + " of " +
                            std::to_string(solves) + ") <multistart>.\n"),
                  std::string::npos)
            << path;
        remove(path.c_str());
      }
    }
    QB_free(&kc);
  }
  rmdir(dir);
}
