#include "parallel/multi_algorithm.h"

#include <float.h>
#include <math.h>
#include <omp.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include "context/messages.h"
#include "context/reports.h"
#include "context/timers.h"
#include "driver/solve_workspace.h"
#include "parallel/meta_limits.h"

namespace {

constexpr int kRun = QBX_RUN_MULTIALG;
constexpr int kAlgorithms = 4;

bool timeLimitReached(QBX_context *ctx) {
  QBX_timers *t = ctx->timerRecord;
  return cpuTimeReached(t, QBX_CPU_TIMER_MULTIALG, ctx->ma_maxtime_cpu) ||
         static_cast<double>(timerElapsed(t, QBX_TIMER_MULTIALG)) >= ctx->ma_maxtime_real;
}

// The code of a run that reached its time limit: -401 when a solve found a feasible point,
// else -411.
int timeLimitCode(const QBX_context *ctx) {
  return __atomic_load_n(&ctx->maFeasibleFound, __ATOMIC_ACQUIRE) ? QB_RC_TIME_LIMIT_FEASIBLE
                                                                  : QB_RC_TIME_LIMIT_INFEASIBLE;
}

// Per-solve stop rule (inside "masol").
void perSolveStopRule(QBX_context *ctx, MA_run *ma, QBX_regionFlags *flags) {
  bool end;
  switch (ctx->ma_terminate) {
    case 3: end = ma->completed >= 1; break;
    case 1: end = ma->optimalFound == 1; break;
    case 2: end = ma->feasibleFound == 1; break;
    default: end = false; break;
  }
  if (!end) end = ma->completed >= kAlgorithms || timeLimitReached(ctx);
  if (!end) return;
#pragma omp critical(runstate)
  __atomic_store_n(&ctx->solveState, 5, __ATOMIC_RELAXED);
  requestStop(ctx);
  setFlag(&flags->stop);
}

void printHeader(QBX_context *ctx, int running) {
  if (running == 1)
    printMessage(ctx, "\nQuembra running multiple algorithms with 1 thread.\n\n");
  else
    printMessage(ctx, "\nQuembra running multiple algorithms in parallel with %i threads.\n\n", running);
  printMessage(ctx, "   Alg      Status    Objective      FeasError   OptError   Real Time\n");
  printMessage(ctx, "--------  --------- --------------  ----------  ---------- ----------\n");
}

// The work vectors of the run: a set for each thread that takes an algorithm, at most four
// however many threads the region has, handed out in the order the threads take their first
// one. (A set for every thread of a wide region would be zero-filled memory of the problem's
// size that most threads never touch.)
struct VectorSets {
  QBX_threadVectors *sets;
  int count;
  int32_t taken;
};

// Waits until another thread of the region sets the flag. The wait is expected to be short
// (thread 0 prints a few lines): the thread first spins, then yields its processor, which on a
// loaded machine may hand it to another process for a whole time slice.
void waitForFlag(const int32_t *flag) {
  for (int spin = 0; spin < 4096; ++spin) {
    if (flagIsSet(flag)) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  while (!flagIsSet(flag)) sched_yield();
}

// One loop index: algorithm k + 1 on the thread's child; *vectors is the thread's set of work
// vectors (null before its first index).
void runIndex(QBX_context *ctx, const QBX_childOps *ops, MA_run *ma, QBX_regionFlags *flags, VectorSets *vs,
              QBX_threadVectors **vectors, QBX_childSlot *slot, int nested, int k) {
  if (flagIsSet(&flags->stop)) return;
  // The thread's child is made when the thread takes its first index (or made again after a
  // solve that left it with a sticky error), starting from the parent's point; a thread that
  // finds no index left, or comes after the run has ended, makes none.
  if (!readyChild(kRun, ctx, ops, slot, flags)) return;
  // At most four threads get here (one index each at least), so a set is always left.
  const bool firstOfThread = *vectors == nullptr;
  if (firstOfThread) *vectors = &vs->sets[__atomic_fetch_add(&vs->taken, 1, __ATOMIC_RELAXED)];
  QBX_threadVectors *w = *vectors;
  if (slot->solves == 0) memcpy(w->x, ctx->x, sizeof(double) * static_cast<size_t>(ctx->numVars));
  // Whatever the solve prints on the parent (a log that cannot be opened, its table line)
  // follows the header that thread 0 prints on entering the region; the threads do not wait for
  // one another there, and thread 0 prints before it makes its child. A parent at outlev 0
  // prints nothing, so its threads have no order to keep and go straight on.
  if (ctx->outlev > 0) waitForFlag(&flags->headerPrinted);
  QBX_context *child = slot->child;
  QBX_childUserData *u = slot->userData;
  openChildLog(kRun, ctx, child, u, flags, k + 1);
  // A thread's first solve is timed from the run's start, as a solve of its algorithm alone is
  // timed from the start of its QB_solve: its CPU budget is then the run's whole budget, and
  // neither needs a reading of the process's CPU clock, which the threads entering the region
  // would queue for together. A later solve of the thread starts from a reading of its own.
  const QBX_cpuReading runStart = cpuTimerStart(ctx->timerRecord, QBX_CPU_TIMER_MULTIALG);
  const bool fromRunStart = firstOfThread && runStart.monotonic > 0;
  prepareChildOptions(kRun, ctx, child, nested, slot->optionsCopied != 0, fromRunStart ? &runStart : nullptr);
  slot->optionsCopied = 0;
  child->algorithm = k + 1;
  if (ctx->outlev >= 2 && ctx->ma_outsub > 0 && u->file != nullptr) {
    printMessage(child, "\n");
    printMessage(child, "Solving with algorithm %d <multi algorithms>.\n\n", child->algorithm);
  }
  if (restartChildFromParent(ctx, ops, child, flags, slot->solves) < 0 || flagIsSet(&flags->stop)) {
    closeChildLog(u);
    return;
  }
  double obj, cpuTime, realTime;
  const int status = solveChild(ctx, ops, child, u, w->x, w->lambda, &obj, &cpuTime, &realTime);
  ++slot->solves;
#pragma omp critical(macount)
  addChildCounts(&ma->counts, child);

  double F = DBL_MAX, Fr = DBL_MAX, O = DBL_MAX, Or = DBL_MAX;
  if (!stopIsRequested(ctx)) {
    F = QBX_get_abs_feas_error(child);
    Fr = QBX_get_rel_feas_error(child);
    O = QBX_get_abs_opt_error(child);
    Or = QBX_get_rel_opt_error(child);
    if (lsqParent(ctx)) {
      if (child->gnHessian.rsdValues != nullptr && ma->best.m > 0)
        memcpy(w->c, child->gnHessian.rsdValues, sizeof(double) * static_cast<size_t>(ma->best.m));
    } else if (ma->best.m > 0) {
      QBX_get_constraint_values(child, w->c);
    }
#pragma omp critical(maprint)
    printMessage(ctx, "%8u  %8d  %14.6e %11.3e %11.3e %10.3f\n", static_cast<unsigned>(k + 1), status, obj, F, O,
                 realTime);
  }
#pragma omp critical(masol)
  {
    if (!flagIsSet(&flags->stop)) {
      // Before the run has its result, its stop is raised by its time limit (an evaluation of a
      // child found it reached) or by its failure: a solve that the stop ended there ends as a
      // solve alone ends at its time limit, not as one the host stopped.
      const int s = status == QB_RC_STOPPED_BY_USER && stopIsRequested(ctx) ? timeLimitCode(ctx) : status;
      maUpdateBest(obj, F, Fr, O, Or, ctx, child, s, w->x, w->lambda, w->c, ma, k + 1);
      perSolveStopRule(ctx, ma, flags);
    }
  }
  closeChildLog(u);
  // Once the run has ended the thread takes no further index, and its closing step releases the
  // child with everything it holds (the release of a context begins with this same release of
  // the solve workspace). Released here as well, the whole workspace would be walked twice on
  // the way to the run's end; while the run goes on, the next solve on this child needs it free.
  if (!flagIsSet(&flags->stop)) freeSolveWorkspace(child);
}

void freeRun(MA_run *ma) {
  if (ma == nullptr) return;
  runBestFree(&ma->best);
  free(ma);
}

}  // namespace

void maUpdateBest(double obj, double F, double Fr, double O, double Or, QBX_context *parent, QBX_context *child,
                  int s, const double *x, const double *lambda, const double *c, MA_run *ma, int algorithm) {
  ++ma->completed;
  const QBX_solveJudgement j = judgeSolve(child, s, F, Fr, O, Or, true);
  const bool optimal = s == 0;
  // Equal objectives go to the lower algorithm, so that the result does not depend on the order
  // in which the threads finish.
  const bool tieWins = algorithm < ma->bestAlgorithm;
  bool best;
  if (ma->completed == 1) {
    best = true;
  } else if (!ma->feasibleFound) {
    best = j.feasible || F < ma->best.feasError || (F == ma->best.feasError && tieWins);
  } else if (!ma->optimalFound) {
    best = optimal || (j.feasible && (objectiveBetter(parent, obj, ma->best.obj) || (obj == ma->best.obj && tieWins)));
  } else {
    best = optimal && (objectiveBetter(parent, obj, ma->best.obj) || (obj == ma->best.obj && tieWins));
  }
  if (best) {
    runBestTake(&ma->best, child, obj, j, F, O, s, x, lambda, c);
    ma->bestAlgorithm = algorithm;
    if (parent->debug == 2) printMessage(parent, "--- Debug:   multiple algorithms making this the new best solution\n");
  } else if (parent->debug == 2) {
    printMessage(parent, "--- Debug:   multiple algorithms ignoring solution because it's no better\n");
  }
  if (s >= -299 && s <= -200 && (parent->maInfeasibleCode == 0 || F > parent->maInfeasibleFeasError)) {
    parent->maInfeasibleCode = s;
    parent->maInfeasibleFeasError = F;
  }
  if (j.feasible) {
    ma->feasibleFound = 1;
    __atomic_store_n(&parent->maFeasibleFound, 1, __ATOMIC_RELEASE);
  }
  if (optimal) ma->optimalFound = 1;
}

int maTerminate(QBX_context *ctx, MA_run *ma) {
  const bool talk = ctx->outlev >= 2;
  if (ctx->ma_terminate == 3 && ma->completed >= 1) {
    if (talk) printMessage(ctx, "Multiple algorithms stopping after first completed solve.\n");
  } else if (ctx->ma_terminate == 1 && ma->optimalFound) {
    if (talk) printMessage(ctx, "Multiple algorithms stopping, found local optimal solution.\n");
  } else if (ctx->ma_terminate == 2 && ma->feasibleFound) {
    if (talk) printMessage(ctx, "Multiple algorithms stopping, found feasible solution estimate.\n");
  } else if (ma->completed >= kAlgorithms) {
    if (talk) printMessage(ctx, "Multiple algorithms stopping, all solves have completed.\n");
  } else if (timeLimitReached(ctx)) {
    if (ma->best.status != 0) ma->best.status = timeLimitCode(ctx);
    if (talk) printMessage(ctx, "Multiple algorithms stopping, reached time limit.\n");
  } else {
    return 0;
  }
  runBestHandOver(ctx, &ma->best);
  childCountsToParent(ctx, &ma->counts);
  return 1;
}

int multiAlgSolve(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, void *,
                  const QBX_childOps *ops) {
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: MA, entered multiAlgSolve\n");
  if (!ctx->modelMode) {
    // The model interface's solve entry starts the run's clocks; the older interface's here.
    startCpuTimer(ctx->timerRecord, QBX_CPU_TIMER_MULTIALG);
    startTimer(ctx->timerRecord, QBX_TIMER_MULTIALG);
  }
  MA_run *ma = static_cast<MA_run *>(calloc(1, sizeof(MA_run)));
  const int N = ctx->numThreads > 0 ? ctx->numThreads : 1;
  VectorSets work = {nullptr, N < kAlgorithms ? N : kAlgorithms, 0};
  if (ma == nullptr || runBestInit(ctx, &ma->best, QB_RC_INFEAS_CONVERGED) != 0 ||
      (work.sets = allocThreadVectors(ctx, work.count, ma->best)) == nullptr) {
    freeRun(ma);  // what was made of the record (the thread vectors leave nothing on failure)
    printMessage(ctx, "ERROR: Not enough memory.\n");
    ctx->returnCode = QB_RC_NO_MEMORY;
    ctx->solveState = 5;
    return QB_RC_NO_MEMORY;
  }
  ma->state = 1;
  ma->bestAlgorithm = kAlgorithms + 1;
  ctx->returnCode = 0;

  __atomic_store_n(&ctx->stopRequested, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&ctx->maFeasibleFound, 0, __ATOMIC_RELEASE);
  ctx->maInfeasibleCode = 0;
  ctx->maInfeasibleFeasError = 0.0;
  if (!maTerminate(ctx, ma)) {
    QBX_regionFlags flags;
    memset(&flags, 0, sizeof flags);
#pragma omp parallel num_threads(N)
    {
      const int tid = omp_get_thread_num();
      const int running = omp_get_num_threads();
      // Only four threads get work: they share the context's threads among their children.
      const int nested = nestedThreadCount(N, running < kAlgorithms ? running : kAlgorithms, tid);
      if (tid == 0) {
        printHeader(ctx, running);
        setFlag(&flags.headerPrinted);
      }
      QBX_threadVectors *w = nullptr;
      QBX_childSlot slot;
      memset(&slot, 0, sizeof slot);
      // No barrier inside the region: a thread whose solve is over (or that found no index left)
      // releases its child at once, while the losing solves are still noticing the stop; the
      // region's end is the one place where the threads wait for one another. Every barrier
      // more costs a wake-up of the waiting threads, which on a loaded machine is a time slice.
#pragma omp for schedule(dynamic, 1) nowait
      for (int k = 0; k < kAlgorithms; ++k) runIndex(ctx, ops, ma, &flags, &work, &w, &slot, nested, k);
      // The region's end is where the master waits for the losing solves, as the OpenMP runtime
      // waits under the host's wait policy. A wait of its own that yields the processor in a
      // loop hands it, on a loaded machine, to another process for a whole time slice just when
      // the last thread arrives (and is a system call per turn while it waits).
      closeChild(kRun, ctx, ops, &slot.userData, &slot.timer, &slot.child);
    }
    finishRunLogs(kRun, ctx, &flags);
    if (ctx->returnCode != QB_RC_INTERNAL_FAILURE) maTerminate(ctx, ma);
  }
  freeThreadVectors(work.sets, work.count);

  // The result to the host's arrays, the final report.
  const int rc = handRunToHost(ctx, run, x, lambda, obj, ctx->maFeasibleFound, true, ma->best.m);
  freeRun(ma);
  return rc;
}
