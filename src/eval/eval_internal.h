// Pieces shared by the evaluation drivers: the "evals" section, thread-safe counters and
// evaluation timers, and the handling of exhausted memory inside and outside parallel regions.
#pragma once

#include <math.h>
#include <omp.h>
#include <stdint.h>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "context/run_stop.h"
#include "context/timers.h"

// Runs f() inside the named critical section "evals" when the host's routines must not run
// concurrently (par_concurrent_evals 0), else directly. f must not jump.
template <class F>
inline int inEvalsSection(const QBX_context *ctx, F &&f) {
  if (ctx->par_concurrent_evals != 0) return f();
  int rc;
#pragma omp critical(evals)
  rc = f();
  return rc;
}

// code, or -504 in place of a successful code once the parallel run the solve belongs to has its
// result (its stop flag raised): such a solve asks the host's routines for nothing more. Read
// before a routine is called, and after it, so that a run that ended during a long evaluation
// ends the solve there rather than at its algorithm's next poll of the flag.
inline int runStopCode(const QBX_context *ctx, int code) {
  return code >= 0 && runStopRaised(ctx) ? QB_RC_STOPPED_BY_USER : code;
}

inline void addCount(int32_t *counter, int32_t amount) { __atomic_fetch_add(counter, amount, __ATOMIC_RELAXED); }

// Evaluation time measured on the calling thread: the start is kept by the caller, so that
// concurrent evaluations never share a start time. The total goes to its slot and slot 5 is
// recomputed as the sum of slots 2, 3 and 4, inside "counts_and_timer".
struct QBX_evalClock {
  QBX_timeStamp start;
};
inline QBX_evalClock startEvalClock() { return {readWallClock()}; }
inline void addEvalTime(QBX_context *ctx, int slot, QBX_evalClock clock) {
  float dt = elapsedSeconds(clock.start, readWallClock());
  QBX_timers *t = ctx->timerRecord;
  if (t == nullptr) return;
#pragma omp critical(counts_and_timer)
  {
    t->wallTotal[slot] += dt;
    t->wallTotal[QBX_TIMER_EVAL_ALL] =
        t->wallTotal[QBX_TIMER_EVAL_FC] + t->wallTotal[QBX_TIMER_EVAL_GA] + t->wallTotal[QBX_TIMER_EVAL_H];
  }
}
// The drivers' own work (structured parts): timed only when profiling.
inline QBX_evalClock startInternalClock(const QBX_context *ctx) {
  return ctx->debug == 1 ? startEvalClock() : QBX_evalClock{{0, 0}};
}
inline void stopInternalClock(QBX_context *ctx, QBX_evalClock clock) {
  if (ctx->debug != 1 || ctx->timerRecord == nullptr) return;
  float dt = elapsedSeconds(clock.start, readWallClock());
#pragma omp critical(counts_and_timer)
  ctx->timerRecord->wallTotal[QBX_TIMER_EVAL_INTERNAL] += dt;
}

// Depth of the spans on this thread in which nothing may jump (they hold blocks of their own that
// a jump would lose): inside them running out of memory is reported by code.
extern thread_local int qbNoJumpDepth;
struct QBX_noJumpScope {
  QBX_noJumpScope() { ++qbNoJumpDepth; }
  ~QBX_noJumpScope() { --qbNoJumpDepth; }
  QBX_noJumpScope(const QBX_noJumpScope &) = delete;
  QBX_noJumpScope &operator=(const QBX_noJumpScope &) = delete;
};

// True inside any OpenMP parallel region (active or not, which a jump may never leave) or a
// no-jump span.
inline bool inParallelRegion() { return omp_get_level() > 0 || qbNoJumpDepth > 0; }

// Records a fatal failure of a driver (drivers may fail on several threads at once).
inline void failSolve(QBX_context *ctx, int code) {
  __atomic_store_n(&ctx->solveState, 5, __ATOMIC_RELAXED);
  __atomic_store_n(&ctx->returnCode, code, __ATOMIC_RELAXED);
}

// A kernel or dispatcher ran out of memory: jump back on the solving thread outside any
// region; inside one, record the failure and hand -503 back to the caller.
inline int noMemory(QBX_context *ctx) {
  if (!inParallelRegion()) abortOutOfMemory(ctx);
  failSolve(ctx, QB_RC_NO_MEMORY);
  return QB_RC_NO_MEMORY;
}


inline bool allFinite(const double *v, int64_t count) {
  for (int64_t k = 0; k < count; ++k)
    if (!isfinite(v[k])) return false;
  return true;
}

// Codes of the routines one evaluation calls, folded so that an earlier failure is never
// hidden by a later success: a stop wins, then a failure (the first failing code is kept for
// the message), then an evaluation error.
struct StatusFold {
  bool stop = false, evalError = false;
  int failure = 0;
  void note(int rc) {
    if (rc == QB_RC_STOPPED_BY_USER)
      stop = true;
    else if (rc == QB_RC_EVALUATION_FAILURE)
      evalError = true;
    else if (rc < 0 && failure == 0)
      failure = rc;
  }
  int code() const {
    if (stop) return QB_RC_STOPPED_BY_USER;
    if (failure != 0) return failure;
    if (evalError) return QB_RC_EVALUATION_FAILURE;
    return 0;
  }
};

// Calls a host routine of ctx, marked as such so that a changing call the routine makes on ctx is
// refused instead of waiting for the lock the running solve holds.
template <class F>
inline int callHost(const QBX_context *ctx, F &&f) {
  QBX_hostRoutineScope scope;
  enterHostRoutine(&scope, ctx);
  int rc = f();
  leaveHostRoutine(&scope);
  return rc;
}

// Values of the upper triangle of JᵀJ of a least-squares model at the current residual
// Jacobian into hess (the positions of the Gauss-Newton structure): 0, or nonzero on failure.
int formGaussNewtonInto(QBX_context *ctx, double *hess);
