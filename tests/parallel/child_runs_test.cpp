// Child contexts of the parallel runs: the time tests, the codes of the function forwarder of
// the older interface, the time budget of a child and the nested thread split.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/lifecycle.h"
#include "api/solve_entry.h"
#include "api/solve_entry_points.h"
#include "context/context.h"
#include "context/options.h"
#include "context/timers.h"
#include "eval/legacy_routines.h"
#include "parallel/child_runs.h"
#include "parallel/meta_limits.h"
#include "parallel/multistart.h"
#include "parallel/ms_fixture.h"

using namespace mstest;

namespace {

const QBX_childOps kOps = {QBX_solve, QBX_mip_solve, QB_solve, QBX_free, QB_free, newModelSubContext, QBX_restart};

struct LegacyParent {
  QBX_context *ctx = nullptr;
  Host host;
  explicit LegacyParent(int n) {
    ctx = buildLegacy(n);
    host.n = n;
    ctx->userParams = &host;
    startCpuTimer(ctx->timerRecord, QBX_CPU_TIMER_MULTISTART);
    startTimer(ctx->timerRecord, QBX_TIMER_MULTISTART);
  }
  ~LegacyParent() { QBX_free(&ctx); }
};

}  // namespace

TEST(ChildRuns, TimeTestsReportTheLimitAndRequestTheStop) {
  const struct {
    int (*test)(QBX_context *);
    const char *cpu, *real;
    int32_t QBX_context::*feasible;
    int cpuSlot, wallSlot;
  } runs[] = {
      {msCheckTimeLimits, "ms_maxtime_cpu", "ms_maxtime_real", &QBX_context::msFeasibleFound, 1, 1},
      {maCheckTimeLimits, "ma_maxtime_cpu", "ma_maxtime_real", &QBX_context::maFeasibleFound, 3, 33},
      {tunerCheckTimeLimits, "tuner_maxtime_cpu", "tuner_maxtime_real", &QBX_context::tunerFeasibleFound, 4, 37},
  };
  for (const auto &r : runs) {
    SCOPED_TRACE(r.real);
    for (int which = 0; which < 3; ++which) {
      QBX_context *kc = nullptr;
      ASSERT_EQ(QB_new(&kc), 0);
      startCpuTimer(kc->timerRecord, r.cpuSlot);
      startTimer(kc->timerRecord, r.wallSlot);
      EXPECT_EQ(r.test(kc), 0);
      EXPECT_EQ(kc->stopRequested, 0);
      if (which == 0) QB_set_double_param_by_name(kc, r.real, 0.0);
      if (which == 1) QB_set_double_param_by_name(kc, r.cpu, 0.0);
      if (which == 2) {
        QB_set_double_param_by_name(kc, r.real, 0.0);
        kc->*r.feasible = 1;
      }
      EXPECT_EQ(r.test(kc), which == 2 ? QB_RC_TIME_LIMIT_FEASIBLE : QB_RC_TIME_LIMIT_INFEASIBLE);
      EXPECT_EQ(kc->stopRequested, 1);
      QB_free(&kc);
    }
  }
}

TEST(ChildRuns, FunctionForwarderMapsTheParentsCodes) {
  const int n = 3;
  const struct {
    const char *what;
    int stop, hostCode;
    double maxReal;
    int feasible, expected;
  } cases[] = {
      {"evaluates", 0, 0, 1e8, 0, 0},
      {"stop requested", 1, 0, 1e8, 0, QB_RC_STOPPED_BY_USER},
      {"time limit, nothing feasible", 0, 0, 0.0, 0, QB_RC_TIME_LIMIT_INFEASIBLE},
      {"time limit, feasible point known", 0, 0, 0.0, 1, QB_RC_TIME_LIMIT_FEASIBLE},
      {"evaluation error", 0, QB_RC_EVALUATION_FAILURE, 1e8, 0, QB_RC_EVALUATION_FAILURE},
      {"host failure", 0, -7, 1e8, 0, QB_RC_CALLBACK_FAILURE},
      {"host stop", 0, QB_RC_STOPPED_BY_USER, 1e8, 0, QB_RC_STOPPED_BY_USER},
  };
  for (int crit : {1, 0}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(crit);
      LegacyParent parent(n);
      QBX_set_int_param_by_name(parent.ctx, "outlev", 0);
      QBX_set_int_param_by_name(parent.ctx, "par_concurrent_evals", crit ? 0 : 1);
      QBX_set_double_param_by_name(parent.ctx, "ms_maxtime_real", c.maxReal);
      parent.ctx->stopRequested = c.stop;
      parent.ctx->msFeasibleFound = c.feasible;
      parent.host.fcCode = c.hostCode;
      QBX_childUserData *u = nullptr;
      QBX_timers *timer = nullptr;
      QBX_context *child = nullptr;
      ASSERT_EQ(msNewSubContext(parent.ctx, &kOps, &u, &timer, &child), 1);
      ASSERT_NE(child->funcRoutine64, nullptr);
      EXPECT_NE(child->gradRoutine64, nullptr);
      EXPECT_NE(child->hessRoutine64, nullptr);
      EXPECT_EQ(child->newptRoutine64, nullptr);
      auto fc = legacyRoutine<QBX_evalRoutine64>(child->funcRoutine64);
      const double x[3] = {1.0, -2.0, 0.5};
      double obj = 0.0;
      EXPECT_EQ(fc(EVALFC, n, 0, 0, n, x, nullptr, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, u), c.expected);
      if (c.expected == 0) {
        EXPECT_DOUBLE_EQ(obj, objective(x, n));
      }
      if (c.maxReal == 0.0) {
        EXPECT_EQ(parent.ctx->stopRequested, 1);
      }
      EXPECT_EQ(fc(EVALFC, n, 0, 0, n, x, nullptr, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                QB_RC_CALLBACK_FAILURE);
      // A second call replaces the child.
      ASSERT_EQ(msNewSubContext(parent.ctx, &kOps, &u, &timer, &child), 1);
      closeChild(QBX_RUN_MULTISTART, parent.ctx, &kOps, &u, &timer, &child);
      EXPECT_EQ(child, nullptr);
      EXPECT_EQ(u, nullptr);
    }
  }
}

TEST(ChildRuns, ChildOptionsTakeTheTimeLeftAndTheSwitchOffs) {
  LegacyParent parent(2);
  QBX_context *p = parent.ctx;
  QBX_set_double_param_by_name(p, "maxtime_real", 50.0);
  QBX_set_double_param_by_name(p, "ms_maxtime_real", 1e8);
  QBX_set_double_param_by_name(p, "ms_maxtime_cpu", 0.0);  // used up: the child gets 0, never less
  QBX_set_int_param_by_name(p, "derivcheck", 1);
  QBX_set_int_param_by_name(p, "out_csvinfo", 1);
  QBX_set_int_param_by_name(p, "ms_maxsolves", 9);
  QBX_context *child = newSubContext(nullptr, nullptr, QBX_SUBSOLVE_MULTISTART);
  ASSERT_NE(child, nullptr);
  prepareChildOptions(QBX_RUN_MULTISTART, p, child, 3);
  EXPECT_EQ(child->maxtimecpu, 0.0);
  EXPECT_EQ(child->maxtime_real, 50.0);
  EXPECT_EQ(child->ms_enable, 0);
  EXPECT_EQ(child->derivcheck, 0);
  EXPECT_EQ(child->out_csvinfo, 0);
  EXPECT_EQ(child->ms_maxsolves, 0);
  EXPECT_EQ(child->numThreads, 3);
  EXPECT_EQ(child->threadsInitialized, 1);
  QBX_free(&child);
}

// A child's limits are what the parent's own and the run's budget leave, except when both are
// out of reach (1e8 seconds or more): the child then keeps the parent's own, out of reach too,
// and its solve reads no clock to compare with them.
TEST(ChildRuns, ChildLimitsOutOfReachStayOutOfReach) {
  const struct {
    double own, budget;
    bool kept;  // the child's limit is the parent's own, else at most the budget left
  } cases[] = {
      {1e8, 1e8, true}, {2e8, 1e9, true}, {1e8, 1000.0, false}, {500.0, 1e8, false}, {9.9e7, 1e8, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "own " << c.own << ", budget " << c.budget);
    LegacyParent parent(2);
    QBX_context *p = parent.ctx;
    QBX_set_double_param_by_name(p, "maxtime_cpu", c.own);
    QBX_set_double_param_by_name(p, "maxtime_real", c.own);
    QBX_set_double_param_by_name(p, "ma_maxtime_cpu", c.budget);
    QBX_set_double_param_by_name(p, "ma_maxtime_real", c.budget);
    startCpuTimer(p->timerRecord, QBX_CPU_TIMER_MULTIALG);
    startTimer(p->timerRecord, QBX_TIMER_MULTIALG);
    const QBX_timeStamp start = readCpuClock();
    while (elapsedSeconds(start, readCpuClock()) < 2e-3f) {
    }
    QBX_context *child = newSubContext(nullptr, nullptr, QBX_SUBSOLVE_MULTIALG);
    ASSERT_NE(child, nullptr);
    prepareChildOptions(QBX_RUN_MULTIALG, p, child, 1);
    if (c.kept) {
      EXPECT_EQ(child->maxtimecpu, c.own);
      EXPECT_EQ(child->maxtime_real, c.own);
    } else {
      // Some of the budget is used up when it is the smaller (2 ms of CPU time spent above).
      const double least = c.own < c.budget ? c.own : c.budget;
      EXPECT_LE(child->maxtimecpu, least);
      EXPECT_LE(child->maxtime_real, least);
      if (c.budget < c.own) {
        EXPECT_LT(child->maxtimecpu, c.budget);
      }
    }
    QBX_free(&child);
  }
}

namespace {

// Spends at least `ms` milliseconds of the process's CPU time.
void burnCpu(int ms) {
  const QBX_timeStamp start = readCpuClock();
  volatile double sink = 0.0;
  while (elapsedSeconds(start, readCpuClock()) < 1e-3f * static_cast<float>(ms))
    for (int k = 0; k < 1000; ++k) sink = sink + 1.0;
}

}  // namespace

// The budget a child gets and the start of its solve's CPU clock come from one reading of the
// clock: the child's CPU-time limit then counts from the instant its budget was measured, for
// the solve entries of both interfaces and whatever runs between the preparation and the solve
// (CPU time is spent there on purpose). A reading handed to the preparation (the run's start,
// for the first solve of a multi-algorithm thread) is that instant. A start given once is used
// once: the child's next solve without a preparation reads the clock again.
TEST(ChildRuns, ChildSolveClockStartsWhereItsBudgetWasMeasured) {
  const struct {
    int run;
    const char *limitName;
    int limitSlot, wallSlot;
    bool legacySolve;  // the older interface's QBX_solve starts the clock, else the model's
    bool runStart;     // the preparation is handed the reading the run's slot started from
  } cases[] = {
      {QBX_RUN_TUNER, "tuner_maxtime_cpu", QBX_CPU_TIMER_TUNER, QBX_TIMER_TUNER, true, false},
      {QBX_RUN_MULTIALG, "ma_maxtime_cpu", QBX_CPU_TIMER_MULTIALG, QBX_TIMER_MULTIALG, false, false},
      {QBX_RUN_MULTIALG, "ma_maxtime_cpu", QBX_CPU_TIMER_MULTIALG, QBX_TIMER_MULTIALG, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.limitName << (c.legacySolve ? " older interface" : " model")
                                    << (c.runStart ? ", from the run's start" : ""));
    LegacyParent parent(2);
    QBX_context *p = parent.ctx;
    const double limit = 1000.0;
    QBX_set_double_param_by_name(p, c.limitName, limit);
    QBX_set_int_param_by_name(p, "outlev", 0);
    startCpuTimer(p->timerRecord, c.limitSlot);
    startTimer(p->timerRecord, c.wallSlot);
    const QBX_cpuReading start = cpuTimerStart(p->timerRecord, c.limitSlot);
    burnCpu(3);
    QBX_childUserData *u = nullptr;
    QBX_timers *childTimer = nullptr;
    QBX_context *child = nullptr;
    if (c.legacySolve) {
      const auto factory = c.run == QBX_RUN_TUNER ? tunerNewSubContext : maNewSubContext;
      ASSERT_EQ(factory(p, &kOps, &u, &childTimer, &child), 1);
    } else {
      child = newSubContext(nullptr, nullptr, QBX_SUBSOLVE_MULTIALG);
      ASSERT_NE(child, nullptr);
    }
    prepareChildOptions(c.run, p, child, 1, false, c.runStart ? &start : nullptr);
    const double used = limit - child->maxtimecpu;
    if (c.runStart) EXPECT_EQ(child->maxtimecpu, limit);
    else EXPECT_GT(used, 0.0);
    burnCpu(3);
    if (c.legacySolve) {
      std::vector<double> x(2), lambda(2);
      double obj = 0.0, cpu = 0.0, real = 0.0;
      EXPECT_EQ(solveChild(p, &kOps, child, u, x.data(), lambda.data(), &obj, &cpu, &real), 0);
    } else {
      startSolveTimers(child);
    }
    const QBX_cpuReading childStart = cpuTimerStart(child->timerRecord, QBX_CPU_TIMER_SOLVE);
    EXPECT_EQ(child->maxtimecpu, limit - static_cast<double>(elapsedSeconds(start.cpu, childStart.cpu)));
    if (c.runStart) {
      EXPECT_EQ(childStart.monotonic, start.monotonic);
      EXPECT_EQ(childStart.cpu.seconds, start.cpu.seconds);
      EXPECT_EQ(childStart.cpu.microseconds, start.cpu.microseconds);
    }
    burnCpu(3);
    startSolveTimers(child);
    EXPECT_GT(static_cast<double>(elapsedSeconds(start.cpu, child->timerRecord->cpuStart[QBX_CPU_TIMER_SOLVE])),
              used + 2e-3);
    closeChild(c.run, p, &kOps, &u, &childTimer, &child);
  }
}

// A model-interface child that a factory has just made already holds its parent's options (its
// copy of the model copies them): its preparation for the first solve leaves out the reset and
// the copy, and must give the child the options that they give, whatever the parent's Hessian
// option and its working one (which the copy of the model and the copy of the options treat
// differently), for every option of the table.
TEST(ChildRuns, FirstPreparationOfAFreshModelChildGivesTheOptionsOfAResetAndCopy) {
  const struct {
    const char *name;
    int hessopt, workingHessopt;
    bool others;  // gradopt, a string, feastolabs and further options off their defaults
  } cases[] = {
      {"defaults", 1, 0, false}, {"working Hessian option of a solve", 1, 1, false},
      {"auto resolved to BFGS", 0, 2, false}, {"limited-memory BFGS kept", 6, 6, false},
      {"working option differs, others set", 2, 6, true}, {"no working option, others set", 3, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    QBX_context *p = buildModel(&host, 3);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(QB_set_int_param_by_name(p, "hessopt", c.hessopt), 0);
    ASSERT_EQ(QB_set_int_param_by_name(p, "algorithm", 5), 0);
    // Limits far from the run's budget: both children get the parent's exact limits.
    ASSERT_EQ(QB_set_double_param_by_name(p, "maxtime_cpu", 100.0), 0);
    ASSERT_EQ(QB_set_double_param_by_name(p, "maxtime_real", 100.0), 0);
    if (c.others) {
      ASSERT_EQ(QB_set_int_param_by_name(p, "gradopt", 2), 0);
      ASSERT_EQ(QB_set_char_param_by_name(p, "outdir", "child_options_dir"), 0);
      ASSERT_EQ(QB_set_double_param_by_name(p, "feastol_abs", 1e-5), 0);
      ASSERT_EQ(QB_set_int_param_by_name(p, "maxit", 77), 0);
      ASSERT_EQ(QB_set_int_param_by_name(p, "bar_murule", 2), 0);
      ASSERT_EQ(QB_set_double_param_by_name(p, "opttol", 1e-7), 0);
    }
    p->workingHessopt = c.workingHessopt;
    startCpuTimer(p->timerRecord, QBX_CPU_TIMER_MULTIALG);
    startTimer(p->timerRecord, QBX_TIMER_MULTIALG);

    QBX_context *children[2] = {nullptr, nullptr};
    QBX_childUserData *u[2] = {nullptr, nullptr};
    QBX_timers *timers[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(maNewSubContext(p, &kOps, &u[k], &timers[k], &children[k]), 1);
      prepareChildOptions(QBX_RUN_MULTIALG, p, children[k], 2, k == 0);
    }
    for (int i = 0; i < numOptions(); ++i) {
      const QBX_optionInfo *o = optionAt(i);
      SCOPED_TRACE(o->name);
      if (o->type == QBX_OPTTYPE_INT) {
        EXPECT_EQ(*optionIntSlot(children[0], o), *optionIntSlot(children[1], o));
      } else if (o->type == QBX_OPTTYPE_DOUBLE) {
        EXPECT_EQ(memcmp(optionDblSlot(children[0], o), optionDblSlot(children[1], o), sizeof(double)), 0);
      } else {
        const char *a = *optionStrSlot(children[0], o), *b = *optionStrSlot(children[1], o);
        EXPECT_EQ(a == nullptr, b == nullptr);
        if (a != nullptr && b != nullptr) {
          EXPECT_STREQ(a, b);
        }
      }
    }
    for (int k = 0; k < 2; ++k) closeChild(QBX_RUN_MULTIALG, p, &kOps, &u[k], &timers[k], &children[k]);
    QB_free(&p);
  }
}

TEST(ChildRuns, NestedThreadsShareTheContextsThreads) {
  const struct {
    int N, T;
    std::vector<int> counts;
  } cases[] = {{16, 4, {4, 4, 4, 4}}, {10, 4, {3, 3, 2, 2}}, {2, 4, {1, 1, 1, 1}}, {5, 1, {5}}};
  for (const auto &c : cases) {
    std::vector<int> got;
    int sum = 0;
    for (int t = 0; t < c.T; ++t) {
      got.push_back(nestedThreadCount(c.N, c.T, t));
      sum += got.back();
    }
    EXPECT_EQ(got, c.counts);
    EXPECT_LE(sum, std::max(c.N, c.T));
  }
}

namespace {
int failingRestart(QBX_context *, const double *, const double *) { return QB_RC_CALL_OUT_OF_ORDER; }
}  // namespace

// Before a later solve a Tuner or multi-algorithm child starts again from the parent's point: a
// model-interface child gets copies of it, an older-interface child is restarted, and a failed
// restart ends the run with the restart's code.
TEST(ChildRuns, RestartFromTheParentsPointAndAFailedRestartEndsTheRun) {
  const int n = 3;
  Host host;
  QBX_context *parent = buildModel(&host, n);
  ASSERT_NE(parent, nullptr);
  QB_set_int_param_by_name(parent, "outlev", 0);
  ASSERT_EQ(QB_solve(parent), 0);
  QBX_childUserData *u = nullptr;
  QBX_timers *timer = nullptr;
  QBX_context *child = nullptr;
  ASSERT_EQ(maNewSubContext(parent, &kOps, &u, &timer, &child), 1);
  const double moved[n] = {1.25, -0.5, 3.0};
  memcpy(parent->x, moved, sizeof moved);
  QBX_regionFlags flags = {};
  EXPECT_EQ(restartChildFromParent(parent, &kOps, child, &flags, 0), 0);
  EXPECT_NE(std::vector<double>(child->x, child->x + n), std::vector<double>(moved, moved + n));
  EXPECT_EQ(restartChildFromParent(parent, &kOps, child, &flags, 1), 0);
  EXPECT_EQ(std::vector<double>(child->x, child->x + n), std::vector<double>(moved, moved + n));
  EXPECT_EQ(flags.stop, 0);
  closeChild(QBX_RUN_MULTIALG, parent, &kOps, &u, &timer, &child);
  QB_free(&parent);

  LegacyParent legacy(n);
  QBX_childOps failing = kOps;
  failing.restart = failingRestart;
  child = newSubContext(nullptr, nullptr, QBX_SUBSOLVE_TUNER);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(restartChildFromParent(legacy.ctx, &failing, child, &flags, 1), QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_EQ(flags.stop, 1);
  EXPECT_EQ(legacy.ctx->stopRequested, 1);
  EXPECT_EQ(legacy.ctx->errorFlag, 1);
  EXPECT_EQ(legacy.ctx->solveState, 5);
  EXPECT_EQ(legacy.ctx->returnCode, QB_RC_CALL_OUT_OF_ORDER);
  QBX_free(&child);
}

// The best-solution rule: the first completed solve, then feasible solves with a better
// objective; equal objectives keep the solve with the lower number, so the result does not
// depend on the order in which the threads complete their solves.
TEST(ChildRuns, BestSolutionRuleAndTies) {
  const int n = 2;
  QBX_context *parent = nullptr, *child = nullptr;
  ASSERT_EQ(QB_new(&parent), 0);
  ASSERT_EQ(QB_new(&child), 0);
  QB_set_int_param_by_name(parent, "outlev", 0);
  std::vector<double> bestX(n), bestLambda(n), bestGrad(n), x0(n);
  MS_run ms;
  memset(&ms, 0, sizeof ms);
  ms.n = n;
  ms.m = 0;
  ms.lambdaLen = n;
  ms.bestX = bestX.data();
  ms.bestLambda = bestLambda.data();
  ms.bestObjGrad = bestGrad.data();
  ms.x0 = x0.data();
  ms.bestObj = 1e20;
  ms.bestFeasError = 1e300;
  ms.bestStatus = QB_RC_MS_NO_FEAS_POINT;
  ms.bestSolveNumber = INT32_MAX;
  const double lambda[n] = {0.0, 0.0};
  const struct {
    int solve, status;
    double obj, feas, x0;
    double bestX0;  // bestX[0] after the solve
  } steps[] = {
      {4, -200, 9.0, 1.0, 1.0, 1.0},  // first completed solve: best though infeasible
      {2, 0, 5.0, 0.0, 2.0, 2.0},     // feasible
      {7, 0, 5.0, 0.0, 3.0, 2.0},     // equal objective, higher number: kept out
      {1, 0, 5.0, 0.0, 4.0, 4.0},     // equal objective, lower number: taken
      {9, -200, 1.0, 1.0, 5.0, 4.0},  // infeasible after a feasible one: kept out
      {8, 0, 4.0, 0.0, 6.0, 6.0},     // better
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.solve);
    const double x[n] = {s.x0, 0.0};
    msUpdateBest(s.obj, s.feas, s.feas, 0.0, 0.0, parent, child, s.status, x, lambda, nullptr, &ms, s.solve);
    EXPECT_EQ(bestX[0], s.bestX0);
  }
  EXPECT_EQ(ms.completed, 6);
  EXPECT_EQ(ms.feasibleCount, 4);
  EXPECT_EQ(ms.bestStatus, 0);
  EXPECT_EQ(ms.optimalFound, 1);
  EXPECT_EQ(parent->msFeasibleFound, 1);
  QB_free(&child);
  QB_free(&parent);
}
