#include "parallel/child_runs.h"

#include <float.h>
#include <omp.h>
#include <stdlib.h>
#include <string.h>

#include "context/cpuinfo.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "context/options.h"
#include "context/timers.h"
#include "driver/legacy_init.h"
#include "eval/eval_drivers.h"
#include "model/child_context.h"
#include "parallel/meta_limits.h"

namespace {

// The route of each evaluation forwarder: the stop and time tests of the function routine, the
// parent's driver, the mapping of its result.

// 0 when the function evaluation may go on, else the code that ends it.
template <int Run>
int functionTests(QBX_context *parent) {
  if (stopIsRequested(parent)) return QB_RC_STOPPED_BY_USER;
  return runShape(Run).checkTimeLimits(parent);
}

int mapFunctionCode(int code) {
  if (code >= 0) return code;
  switch (code) {
    case QB_RC_STOPPED_BY_USER:
    case QB_RC_EVALUATION_FAILURE:
    case QB_RC_TIME_LIMIT_INFEASIBLE:
    case QB_RC_TIME_LIMIT_FEASIBLE:
      return code;
    default:
      return QB_RC_CALLBACK_FAILURE;
  }
}

template <int Run>
int callbackFC(int, int, int, int64_t, int64_t, const double *x, const double *, double *obj, double *c,
               double *objGrad, double *jac, double *, double *, void *userData) {
  if (userData == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = static_cast<QBX_childUserData *>(userData)->parent;
  int code = functionTests<Run>(parent);
  if (code != 0) return code;
  code = callbackForFC(parent, 1, x, nullptr, obj, c, objGrad, jac, nullptr, nullptr, parent->userParams);
  return mapFunctionCode(code);
}

template <int Run>
int callbackFCcrit(int, int, int, int64_t, int64_t, const double *x, const double *, double *obj, double *c,
                   double *objGrad, double *jac, double *, double *, void *userData) {
  if (userData == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = static_cast<QBX_childUserData *>(userData)->parent;
  int code;
#pragma omp critical(evals)
  {
    code = functionTests<Run>(parent);
    if (code == 0) {
      code = callbackForFC(parent, 1, x, nullptr, obj, c, objGrad, jac, nullptr, nullptr, parent->userParams);
      if (code >= 0) {
        const int limit = runShape(Run).checkTimeLimits(parent);
        if (limit != 0) code = limit;
      }
    }
  }
  return mapFunctionCode(code);
}

template <int Run, bool Crit>
int callbackGA(int, int, int, int64_t, int64_t, const double *x, const double *lambda, double *obj, double *c,
               double *objGrad, double *jac, double *hess, double *hessVec, void *userData) {
  if (userData == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = static_cast<QBX_childUserData *>(userData)->parent;
  int ok;
  if (Crit) {
#pragma omp critical(evals)
    ok = callbackForGA(parent, x, lambda, obj, c, objGrad, jac, hess, hessVec, parent->userParams);
  } else {
    ok = callbackForGA(parent, x, lambda, obj, c, objGrad, jac, hess, hessVec, parent->userParams);
  }
  return ok ? 0 : parentReturnCode(parent);
}

template <int Run, bool Crit>
int callbackH(int request, int, int, int64_t, int64_t, const double *x, const double *lambda, double *obj, double *c,
              double *objGrad, double *jac, double *hess, double *hessVec, void *userData) {
  if (userData == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = static_cast<QBX_childUserData *>(userData)->parent;
  int ok;
  if (Crit) {
#pragma omp critical(evals)
    ok = callbackForH(parent, request, x, lambda, obj, c, objGrad, jac, hess, hessVec, parent->userParams);
  } else {
    ok = callbackForH(parent, request, x, lambda, obj, c, objGrad, jac, hess, hessVec, parent->userParams);
  }
  return ok ? 0 : parentReturnCode(parent);
}

template <int Run, bool Crit>
int callbackNLSR(int, int, int64_t, const double *x, double *r, double *, void *userData) {
  if (userData == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = static_cast<QBX_childUserData *>(userData)->parent;
  if (stopIsRequested(parent)) return QB_RC_STOPPED_BY_USER;
  int code;
  if (Crit) {
#pragma omp critical(evals)
    code = callbackForNLSR(parent, x, r, nullptr, parent->userParams);
  } else {
    code = callbackForNLSR(parent, x, r, nullptr, parent->userParams);
  }
  return code >= 0 || code == QB_RC_EVALUATION_FAILURE ? code : QB_RC_CALLBACK_FAILURE;
}

template <int Run, bool Crit>
int callbackNLSJ(int, int, int64_t, const double *x, double *r, double *jac, void *userData) {
  if (userData == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = static_cast<QBX_childUserData *>(userData)->parent;
  int ok;
  if (Crit) {
#pragma omp critical(evals)
    ok = callbackForNLSJac(parent, x, r, jac, parent->userParams);
  } else {
    ok = callbackForNLSJac(parent, x, r, jac, parent->userParams);
  }
  return ok ? 0 : parentReturnCode(parent);
}

// The parent's return code and run state are saved around the host's routine and put back, so
// that a failing routine inside a child does not mark the parent as failed. Children report new
// points concurrently: the whole exchange runs in one named section, so that one child's
// restore cannot overwrite another's saved values and the host's routine is never entered twice
// at once.
template <int Run>
int callbackNewpt(QBX_context *child, int, int, int64_t, const double *x, const double *lambda, double obj,
                  const double *c, const double *objGrad, const double *jac, void *userData) {
  if (userData == nullptr) return QB_RC_CALLBACK_FAILURE;
  QBX_context *parent = static_cast<QBX_childUserData *>(userData)->parent;
  if (stopIsRequested(parent)) return QB_RC_STOPPED_BY_USER;
  int ok, after;
#pragma omp critical(newpoint)
  {
    int savedCode, savedState;
#pragma omp critical(runstate)
    {
      savedCode = __atomic_load_n(&parent->returnCode, __ATOMIC_RELAXED);
      savedState = __atomic_load_n(&parent->solveState, __ATOMIC_RELAXED);
    }
    ok = callbackForNewpoint(parent, child, x, lambda, obj, c, objGrad, jac, parent->userParams);
#pragma omp critical(runstate)
    {
      after = __atomic_load_n(&parent->returnCode, __ATOMIC_RELAXED);
      __atomic_store_n(&parent->returnCode, savedCode, __ATOMIC_RELAXED);
      __atomic_store_n(&parent->solveState, savedState, __ATOMIC_RELAXED);
    }
  }
  if (after == QB_RC_STOPPED_BY_USER) return QB_RC_STOPPED_BY_USER;
  return ok ? 0 : QB_RC_CALLBACK_FAILURE;
}

// The host's new-point routine of the current interface, as the children of a run call it: with
// the child's handle and the host's user pointer, one child at a time (the routine was written
// for one solve, as in the older interface's forwarder above). userParams is the parent.
int modelNewptForwarder(QBX_context *child, const double *x, const double *lambda, void *userParams) {
  const QBX_context *parent = static_cast<const QBX_context *>(userParams);
  int rc;
#pragma omp critical(newpoint)
  rc = parent->newptCallback(child, x, lambda, parent->newptUserParams);
  return rc;
}

template <int Run>
int callbackPuts(const char *text, void *userData) {
  if (userData == nullptr || text == nullptr) return 0;
  QBX_childUserData *u = static_cast<QBX_childUserData *>(userData);
  // The file is open only while the run's output option was positive and no log failed.
  if (u->file != nullptr && u->outlev != 0) {
    fputs(text, u->file);
    fflush(u->file);
  }
  return 0;
}

int limitsOf(int run, QBX_context *parent) {
  const QBX_runShape &s = runShape(run);
  QBX_timers *t = parent->timerRecord;
  bool reached = cpuTimeReached(t, s.cpuSlot, parent->*s.maxCpu);
  if (!reached) reached = static_cast<double>(timerElapsed(t, s.wallSlot)) >= parent->*s.maxReal;
  if (!reached) return 0;
  requestStop(parent);
  return __atomic_load_n(&(parent->*s.feasibleFound), __ATOMIC_ACQUIRE) ? QB_RC_TIME_LIMIT_FEASIBLE
                                                                       : QB_RC_TIME_LIMIT_INFEASIBLE;
}

bool hasFunction(const QBX_context *p) { return p->funcRoutine != nullptr || p->funcRoutine64 != nullptr; }
bool hasGradient(const QBX_context *p) { return p->gradRoutine != nullptr || p->gradRoutine64 != nullptr; }
bool hasHessian(const QBX_context *p) { return p->hessRoutine != nullptr || p->hessRoutine64 != nullptr; }
bool hasResidual(const QBX_context *p) {
  return p->lsqRsdRoutines[0] != nullptr || p->lsqRsdRoutines[1] != nullptr;
}
bool hasResidualJac(const QBX_context *p) {
  return p->lsqRsdJacRoutines[0] != nullptr || p->lsqRsdJacRoutines[1] != nullptr;
}

// The forwarders of the older interface, in the run's order; 1 when every registration held.
template <int Run>
int registerForwarders(QBX_context *parent, QBX_context *child) {
  const bool crit = parent->par_concurrent_evals == 0;
  int rc = 0;
  auto fc = [&] {
    if (rc == 0 && hasFunction(parent))
      rc = QBX_set_func_callback64(child, crit ? callbackFCcrit<Run> : callbackFC<Run>);
  };
  auto ga = [&] {
    if (rc == 0 && hasGradient(parent))
      rc = QBX_set_grad_callback64(child, crit ? callbackGA<Run, true> : callbackGA<Run, false>);
  };
  auto h = [&] {
    if (rc == 0 && hasHessian(parent))
      rc = QBX_set_hess_callback64(child, crit ? callbackH<Run, true> : callbackH<Run, false>);
  };
  auto res = [&] {
    if (rc == 0 && hasResidual(parent))
      rc = QBX_lsq_set_res_callback64(child, crit ? callbackNLSR<Run, true> : callbackNLSR<Run, false>);
  };
  auto jac = [&] {
    if (rc == 0 && hasResidualJac(parent))
      rc = QBX_lsq_set_jac_callback64(child, crit ? callbackNLSJ<Run, true> : callbackNLSJ<Run, false>);
  };
  if (runShape(Run).forwarderOrder == 0) {
    fc(), ga(), h(), res(), jac();
  } else {
    fc(), res(), jac(), ga(), h();
  }
  if (rc == 0 && parent->newpoint == 3 && (parent->newptRoutine != nullptr || parent->newptRoutine64 != nullptr))
    rc = QBX_set_newpt_callback64(child, callbackNewpt<Run>);
  return rc == 0 ? 1 : 0;
}

template <int Run>
int newSubContextFor(QBX_context *parent, const QBX_childOps *ops, QBX_childUserData **userData,
                     QBX_timers **childTimer, QBX_context **child) {
  const QBX_runShape &s = runShape(Run);
  closeChild(Run, parent, ops, userData, childTimer, child);

  QBX_childUserData *u = static_cast<QBX_childUserData *>(calloc(1, sizeof(QBX_childUserData)));
  if (u == nullptr) return 0;
  u->parent = parent;
  u->checkTimeLimits = s.checkTimeLimits;
  u->debug = parent->debug;
  u->outlev = parent->outlev;
  u->file = nullptr;
  *userData = u;
  // The slot's timer record times multistart's solves; the Tuner and the multi-algorithm run
  // read their children's own records, so their slots get none (an allocation less per child).
  if (Run == QBX_RUN_MULTISTART) {
    *childTimer = static_cast<QBX_timers *>(calloc(1, sizeof(QBX_timers)));
    if (*childTimer == nullptr) return 0;
  }

  QB_puts *puts = Run == QBX_RUN_TUNER ? tunerCallbackPuts : Run == QBX_RUN_MULTIALG ? maCallbackPuts : msCallbackPuts;
  *child = parent->modelMode ? ops->newModelChild(puts, u, s.kind) : newSubContext(puts, u, s.kind);
  if (*child == nullptr) return 0;
  // The child's CPU record is a copy of the parent's: a child that makes its own asks the system
  // for the process's processor count again (a system call on the way to its solve). Its branch
  // stays 0, as in a record a child makes (its thread set-up is the run's). Without memory for
  // the copy the child makes its own record as before.
  if (parent->cpuInfo != nullptr &&
      tryAllocZeroed(*child, reinterpret_cast<void **>(&(*child)->cpuInfo), 1, sizeof(QBX_cpuinfo)) == 0) {
    *(*child)->cpuInfo = *parent->cpuInfo;
    (*child)->cpuInfo->cbwrBranch = 0;
  }
  // A multi-algorithm or Tuner run ends its children's solves as soon as it has its result
  // (their results are no longer compared then); multistart children go on to their next
  // evaluation.
  if (Run != QBX_RUN_MULTISTART) (*child)->runStopFlag = &parent->stopRequested;

  const bool mip = parent->isMipProblem != 0;
  // The model interface copies the model (a multi-algorithm child reads the parent's bounds,
  // types and merged patterns instead: the parent stays as it is until the run's region has
  // ended, and with it every child); the older interface sets the problem up through its own
  // initialisation (the Tuner and the multi-algorithm run here, multistart in its region).
  if (parent->modelMode) {
    int rc = 0;
    if (Run == QBX_RUN_TUNER)
      rc = copyProblemToContext(parent, *child, mip ? 1 : 0);
    else if (Run == QBX_RUN_MULTIALG)
      rc = copyProblemToContext(parent, *child, 0, true);
    else
      rc = copyProblemToContext(parent, *child, mip && parent->mip_method == 3 ? 1 : 0);
    if (rc != 0) return 0;
  }
  if (parent->modelMode) {
    // The evaluation drivers find the parent (stop and time tests) through this pointer.
    (*child)->userParams = u;
    if (parent->newptCallback != nullptr) {
      (*child)->newptCallback = modelNewptForwarder;
      (*child)->newptUserParams = parent;
    }
    // The drivers make the arrays of combined value-and-gradient evaluations on first use, which
    // they refuse inside a parallel region: the child gets them now, in a protected call of its
    // own on this thread.
    if (parent->eval_fcga == 1) {
      QBX_context *c = *child;
      const int rc = runProtected(c, [&] {
        if (c->eval.savedObjGrad == nullptr) allocDoubleArray(c, &c->eval.savedObjGrad, static_cast<uint64_t>(c->numVars));
        const int64_t nj = evalJacCount(c);
        if (c->eval.savedJac == nullptr && nj > 0) allocDoubleArray(c, &c->eval.savedJac, static_cast<uint64_t>(nj));
        return 0;
      });
      if (rc != 0) return 0;
    }
    return 1;
  }
  if (registerForwarders<Run>(parent, *child) != 1) return 0;
  if (Run == QBX_RUN_MULTISTART) return 1;
  return initOlderInterfaceChild(parent, *child, parent->x) == 0 ? 1 : 0;
}

const QBX_runShape kShapes[3] = {
    {QBX_SUBSOLVE_TUNER, QBX_CPU_TIMER_TUNER, QBX_TIMER_TUNER, &QBX_context::tuner_maxtime_cpu,
     &QBX_context::tuner_maxtime_real, &QBX_context::tunerFeasibleFound, &QBX_context::tuner_outsub,
     "quembra_tuner_%lld.log", "*** Could not open 'quembra_tuner.log' for output.\n", tunerCheckTimeLimits, 0},
    {QBX_SUBSOLVE_MULTIALG, QBX_CPU_TIMER_MULTIALG, QBX_TIMER_MULTIALG, &QBX_context::ma_maxtime_cpu,
     &QBX_context::ma_maxtime_real, &QBX_context::maFeasibleFound, &QBX_context::ma_outsub, "quembra_ma_%lld.log",
     "*** Could not open 'quembra_ma.log' for output.\n", maCheckTimeLimits, 0},
    {QBX_SUBSOLVE_MULTISTART, QBX_CPU_TIMER_MULTISTART, QBX_TIMER_MULTISTART, &QBX_context::ms_maxtime_cpu,
     &QBX_context::ms_maxtime_real, &QBX_context::msFeasibleFound, &QBX_context::ms_outsub, "quembra_ms_%lld.log",
     "*** Could not open 'quembra_ms.log' for output.\n", msCheckTimeLimits, 1},
};

}  // namespace

const QBX_runShape &runShape(int run) { return kShapes[run]; }

int tunerCheckTimeLimits(QBX_context *parent) { return limitsOf(QBX_RUN_TUNER, parent); }
int maCheckTimeLimits(QBX_context *parent) { return limitsOf(QBX_RUN_MULTIALG, parent); }
int msCheckTimeLimits(QBX_context *parent) { return limitsOf(QBX_RUN_MULTISTART, parent); }

int tunerCallbackPuts(const char *text, void *userData) { return callbackPuts<QBX_RUN_TUNER>(text, userData); }
int maCallbackPuts(const char *text, void *userData) { return callbackPuts<QBX_RUN_MULTIALG>(text, userData); }
int msCallbackPuts(const char *text, void *userData) { return callbackPuts<QBX_RUN_MULTISTART>(text, userData); }

int tunerNewSubContext(QBX_context *parent, const QBX_childOps *ops, QBX_childUserData **userData,
                       QBX_timers **childTimer, QBX_context **child) {
  return newSubContextFor<QBX_RUN_TUNER>(parent, ops, userData, childTimer, child);
}
int maNewSubContext(QBX_context *parent, const QBX_childOps *ops, QBX_childUserData **userData,
                    QBX_timers **childTimer, QBX_context **child) {
  return newSubContextFor<QBX_RUN_MULTIALG>(parent, ops, userData, childTimer, child);
}
int msNewSubContext(QBX_context *parent, const QBX_childOps *ops, QBX_childUserData **userData,
                    QBX_timers **childTimer, QBX_context **child) {
  return newSubContextFor<QBX_RUN_MULTISTART>(parent, ops, userData, childTimer, child);
}

void failRunFromRegion(QBX_context *parent, QBX_regionFlags *flags, int code, int errorFlag) {
#pragma omp critical(runstate)
  {
    __atomic_store_n(&parent->returnCode, code, __ATOMIC_RELAXED);
    __atomic_store_n(&parent->solveState, 5, __ATOMIC_RELAXED);
    if (errorFlag) __atomic_store_n(&parent->errorFlag, 1, __ATOMIC_RELAXED);
  }
  requestStop(parent);
  if (flags != nullptr) setFlag(&flags->stop);
}

int parentReturnCode(const QBX_context *parent) { return __atomic_load_n(&parent->returnCode, __ATOMIC_RELAXED); }

void openChildLog(int run, QBX_context *parent, QBX_context *child, QBX_childUserData *userData,
                  QBX_regionFlags *flags, long long number) {
  const QBX_runShape &s = runShape(run);
  userData->file = nullptr;
  child->discardOutput = 1;
  if (parent->*s.outsub <= 0 || parent->outlev <= 0 || flagIsSet(&flags->logsOff)) return;
  if (run == QBX_RUN_TUNER && parent->tuner_outsub != 2) return;
  char name[64];
  snprintf(name, sizeof name, s.logName, number);
  FILE *f = openOutputFile(parent, name, 1, 0);
  if (f == nullptr) {
    // Only the first failure reports it.
    if (__atomic_exchange_n(&flags->logsOff, 1, __ATOMIC_ACQ_REL) == 0) printMessage(parent, "%s", s.logFailure);
    userData->debug = 0;
    return;
  }
  userData->file = f;
  child->discardOutput = 0;
}

void closeChildLog(QBX_childUserData *userData) {
  if (userData == nullptr || userData->file == nullptr) return;
  fclose(userData->file);
  userData->file = nullptr;
}

void finishRunLogs(int run, QBX_context *parent, const QBX_regionFlags *flags) {
  if (flagIsSet(&flags->logsOff)) parent->*runShape(run).outsub = 0;
}

void prepareChildOptions(int run, QBX_context *parent, QBX_context *child, int nestedThreads, bool optionsCopied,
                         const QBX_cpuReading *at) {
  const QBX_runShape &s = runShape(run);
  if (optionsCopied) {
    // The model's copy has reset the child's options and copied the parent's, then set gradopt,
    // hessopt and par_concurrent_evals from the parent. gradopt is what the copy of the options
    // gives, par_concurrent_evals is set below; hessopt is put back to what the copy gives (the
    // parent's working Hessian option, when it has one).
    const QBX_optionInfo *hessopt = optionById(1008);
    *optionIntSlot(child, hessopt) = hessopt->intDefault;
    if (parent->workingHessopt != 0) QBX_set_int_param(child, 1008, parent->workingHessopt);
  } else {
    QBX_reset_params_to_defaults(child);
    copyOptions(parent, child);
  }
  child->par_lsnumthreads = parent->par_lsnumthreads;
  if (parent->modelMode) child->par_concurrent_evals = parent->par_concurrent_evals;

  // One reading of the process's CPU clock (a system call that every thread of the run queues
  // for) gives both the budget left and the start of the child's solve clock: the child's
  // limit is then measured from the instant it was taken.
  QBX_timers *t = parent->timerRecord;
  const QBX_cpuReading now = at != nullptr ? *at : readCpuClocks();
  giveSolveStart(child->timerRecord, now);
  const double cpuLeft = parent->*s.maxCpu - static_cast<double>(cpuTimerElapsedAt(t, s.cpuSlot, now.cpu));
  const double wallLeft = parent->*s.maxReal - static_cast<double>(timerElapsed(t, s.wallSlot));
  // Limits out of reach (the parent's own and the run's) stay out of reach in the child, so that
  // its solve reads no clock to compare with them (its LP runs, for one).
  const auto limitLeft = [](double own, double budget, double left) {
    return own >= kUnreachableSeconds && budget >= kUnreachableSeconds ? own : fmax(0.0, fmin(own, left));
  };
  child->maxtimecpu = limitLeft(parent->maxtimecpu, parent->*s.maxCpu, cpuLeft);
  child->maxtime_real = limitLeft(parent->maxtime_real, parent->*s.maxReal, wallLeft);

  child->ms_enable = 0;
  child->datacheck = 0;
  child->derivcheck = 0;
  child->out_csvinfo = 0;
  if (run == QBX_RUN_MULTISTART) child->ms_maxsolves = 0;
  if (run == QBX_RUN_TUNER) {
    child->tuner = 0;
    child->tuner_outsub = 0;
    child->isSolving = 0;
  }
  // The child's thread set-up is this run's: its solve must not change the process-wide
  // OpenMP settings while the other threads of the region run.
  child->numThreads = nestedThreads > 0 ? nestedThreads : 1;
  child->par_numthreads = child->numThreads;
  child->threadsInitialized = 1;
}

int restartChildFromParent(QBX_context *parent, const QBX_childOps *ops, QBX_context *child, QBX_regionFlags *flags,
                           int solvedBefore) {
  if (!solvedBefore) return 0;
  if (!parent->modelMode) {
    const int rc = ops->restart(child, parent->x, parent->lambda);
    if (rc < 0) failRunFromRegion(parent, flags, rc, 1);
    return rc < 0 ? rc : 0;
  }
  const size_t n = static_cast<size_t>(parent->numVars);
  const bool lsq = parent->isLeastSquares != 0 && parent->gnHessian.numRsds > 0;
  const size_t multipliers = lsq ? n : n + static_cast<size_t>(parent->numCons);
  if (parent->x != nullptr && child->x != nullptr) memcpy(child->x, parent->x, sizeof(double) * n);
  if (parent->xInitGiven != nullptr && child->xInitGiven != nullptr)
    memcpy(child->xInitGiven, parent->xInitGiven, sizeof(int32_t) * n);
  if (parent->lambda != nullptr && child->lambda != nullptr)
    memcpy(child->lambda, parent->lambda, sizeof(double) * multipliers);
  if (parent->varLambdaInit != nullptr && child->varLambdaInit != nullptr)
    memcpy(child->varLambdaInit, parent->varLambdaInit, sizeof(double) * n);
  child->noPrimalInit = parent->noPrimalInit;
  child->noDualInit = parent->noDualInit;
  return 0;
}

void closeChild(int run, QBX_context *parent, const QBX_childOps *ops, QBX_childUserData **userData,
                QBX_timers **childTimer, QBX_context **child) {
  if (*child != nullptr) {
    if (parent->modelMode)
      ops->freeModelContext(child);
    else
      ops->freeContext(child);
    *child = nullptr;
  }
  free(*childTimer);
  *childTimer = nullptr;
  if (*userData != nullptr) {
    if (parent->*runShape(run).outsub > 0) closeChildLog(*userData);
    free(*userData);
    *userData = nullptr;
  }
}

int nestedThreadCount(int N, int T, int thread) {
  if (T < 1) T = 1;
  const int q = N / T;
  if (q < 1) return 1;
  return thread < N - T * q ? q + 1 : q;
}

QBX_nestingScope::QBX_nestingScope(int levels) : saved_(omp_get_max_active_levels()) {
  omp_set_max_active_levels(levels);
}
QBX_nestingScope::~QBX_nestingScope() { omp_set_max_active_levels(saved_); }

void addChildCounts(QBX_childCounts *sum, QBX_context *child) {
  sum->iterations += QBX_get_number_iters(child);
  sum->minorIterations += QBX_get_number_minor_iters(child);
  sum->cgIterations += QBX_get_number_cg_iters(child);
  sum->fcEvals += QBX_get_number_FC_evals(child);
  sum->gaEvals += QBX_get_number_GA_evals(child);
  sum->hEvals += QBX_get_number_H_evals(child);
  sum->hvEvals += QBX_get_number_HV_evals(child);
  if (child->timerRecord != nullptr) sum->childEvalTime += child->timerRecord->wallTotal[QBX_TIMER_EVAL_ALL];
}

void childCountsToParent(QBX_context *parent, const QBX_childCounts *sum) {
  parent->iterCount = sum->iterations;
  parent->numMinorIters = sum->minorIterations;
  parent->numCGIters = sum->cgIterations;
  parent->numFCEvals = sum->fcEvals;
  parent->numGAEvals = sum->gaEvals;
  parent->numHEvals = sum->hEvals;
  parent->numHVEvals = sum->hvEvals;
  if (parent->timerRecord != nullptr) parent->timerRecord->wallTotal[QBX_TIMER_EVAL_ALL] = sum->childEvalTime;
}

int solveChild(QBX_context *parent, const QBX_childOps *ops, QBX_context *child, QBX_childUserData *userData,
               double *x, double *lambda, double *obj, double *cpuTime, double *realTime) {
  int status;
  *obj = 0.0;
  *cpuTime = *realTime = 0.0;
  if (parent->modelMode) {
    ops->modelSolve(child);
    QB_get_solution(child, &status, obj, x, lambda);
    QB_get_solve_time_cpu(child, cpuTime);
    QB_get_solve_time_real(child, realTime);
    return status;
  }
  if (parent->isMipProblem)
    status = ops->mipSolve(child, x, lambda, 0, obj, nullptr, nullptr, nullptr, nullptr, nullptr, userData);
  else
    status = ops->solve(child, x, lambda, 0, obj, nullptr, nullptr, nullptr, nullptr, nullptr, userData);
  const QBX_timers *t = child->timerRecord;
  if (t != nullptr) {
    const int wall = parent->isMipProblem ? QBX_TIMER_MIP : QBX_TIMER_SOLVE;
    *realTime = t->wallTotal[wall];
    *cpuTime = t->cpuTotal[QBX_CPU_TIMER_SOLVE];
  }
  return status;
}

int initOlderInterfaceChild(QBX_context *ctx, QBX_context *child, const double *x) {
  const int n = ctx->numVars, m = ctx->numCons;
  // The initialisation lays the Hessian out by the Hessian option (the parent's pattern is kept
  // for the exact Hessian only): the child takes the parent's, which cannot change after the
  // parent's own initialisation, so that it asks the host for no Hessian of a pattern it lacks.
  child->hessopt = ctx->hessopt;
  int rc;
  if (ctx->isLeastSquares != 0 && ctx->gnHessian.numRsds > 0) {
    const GN_hessian &g = ctx->gnHessian;
    rc = lsqInitProblem(child, n, ctx->xLoBnds, ctx->xUpBnds, g.numRsds, g.rsdJacTotalNnz, g.rsdJacCols, g.rsdJacRows,
                        x, nullptr);
  } else if (ctx->isMipProblem) {
    // Variable types and convexity declarations too: the child is solved by the mixed-integer
    // entry.
    rc = QBX_mip_init_problem64(child, n, ctx->objGoal, ctx->objType, ctx->objConvexity, ctx->xTypes, ctx->xLoBnds,
                                ctx->xUpBnds, m, ctx->cTypes, ctx->cConvexity, ctx->cLoBnds, ctx->cUpBnds, ctx->nnzJ,
                                ctx->jacIndexVars, ctx->jacIndexCons, ctx->nnzH, ctx->hessIndexRows,
                                ctx->hessIndexCols, x, nullptr);
  } else {
    rc = QBX_init_problem64(child, n, ctx->objGoal, ctx->objType, ctx->xLoBnds, ctx->xUpBnds, m, ctx->cTypes,
                            ctx->cLoBnds, ctx->cUpBnds, ctx->nnzJ, ctx->jacIndexVars, ctx->jacIndexCons, ctx->nnzH,
                            ctx->hessIndexRows, ctx->hessIndexCols, x, nullptr);
  }
  if (rc != 0) return rc < 0 ? rc : QB_RC_INTERNAL_FAILURE;
  if (ctx->numCompCons > 0) rc = QBX_addcompcons(child, ctx->numCompCons, ctx->indexComps1, ctx->indexComps2);
  if (rc == 0 && ctx->findiffRelStepSizes != nullptr) rc = QBX_set_findiff_relstepsizes(child, ctx->findiffRelStepSizes);
  if (rc == 0 && ctx->feastolsGiven) rc = QBX_set_feastols(child, ctx->cFeasTols, ctx->xFeasTols, ctx->ccFeasTols);
  if (rc == 0 && ctx->varScalingsGiven) rc = QBX_set_var_scalings(child, ctx->xScaleFactors, ctx->xScaleCenters);
  if (rc == 0 && ctx->conScalingsGiven) rc = QBX_set_con_scalings(child, ctx->cScaleFactors, ctx->ccScaleFactors);
  if (rc == 0 && ctx->objScalingGiven) rc = QBX_set_obj_scaling(child, ctx->objScaleFactor);
  if (rc == 0 && ctx->varProperties != nullptr && ctx->varPropertiesGiven)
    rc = QBX_set_linearvars(child, ctx->varProperties);
  if (rc == 0 && ctx->namesGiven) rc = QBX_set_names(child, ctx->objName, ctx->xNames, ctx->cNames);
  return rc;
}
