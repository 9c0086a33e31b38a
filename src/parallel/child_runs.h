// Child contexts of the parallel runs (multistart, the multi-algorithm run, the Tuner): the
// factories, the time tests, the forwarding routines through which a child of the older
// interface reaches the parent's evaluation drivers, and the steps of a child's life inside a
// run's parallel region. The three runs share one implementation; what differs between them
// is held in QBX_runShape.
#pragma once

#include <stdint.h>

#include "context/context.h"
#include "eval/meta_child.h"

// The public entries of the api room that a run needs on its children. The api room hands
// them down (the parallel room sits below it).
struct QBX_childOps {
  int (*solve)(QBX_context *ctx, double *x, double *lambda, int evalStatus, double *obj, double *c, double *objGrad,
               double *jac, double *hess, double *hessVec, void *userParams);  // QBX_solve
  int (*mipSolve)(QBX_context *ctx, double *x, double *lambda, int evalStatus, double *obj, double *c,
                  double *objGrad, double *jac, double *hess, double *hessVec, void *userParams);  // QBX_mip_solve
  int (*modelSolve)(QBX_context *ctx);                                     // QB_solve
  int (*freeContext)(QBX_context **handle);                                // QBX_free
  int (*freeModelContext)(QBX_context **handle);                           // QB_free
  QBX_context *(*newModelChild)(QB_puts *putsFn, void *userParams, int kind);  // newModelSubContext
  int (*restart)(QBX_context *ctx, const double *x, const double *lambda);  // QBX_restart
};

enum QBX_runId { QBX_RUN_TUNER = 0, QBX_RUN_MULTIALG = 1, QBX_RUN_MULTISTART = 2 };

// What distinguishes the three runs.
struct QBX_runShape {
  int kind;                        // QBX_subsolveKind of the children
  int cpuSlot, wallSlot;           // the parent's timer slots of the run
  double QBX_context::*maxCpu;     // the run's CPU-time limit
  double QBX_context::*maxReal;    // the run's wall-time limit
  int32_t QBX_context::*feasibleFound;
  int32_t QBX_context::*outsub;    // option that routes child output to a file
  const char *logName;             // per-solve log name (one integer conversion)
  const char *logFailure;          // line printed when a log cannot be opened
  int (*checkTimeLimits)(QBX_context *parent);
  int forwarderOrder;              // 0 function, gradient, Hessian, residual, residual Jacobian;
                                   // 1 function, residual, residual Jacobian, gradient, Hessian
};
const QBX_runShape &runShape(int run);

// The factories: 1 when the child is ready, 0 on any failure. Non-null pointers are released
// first, so a second call replaces the child. The user data and (multistart only; the other
// runs' slots keep it null) the timer record come from calloc (the factories run inside the
// region, where nothing may jump).
int tunerNewSubContext(QBX_context *parent, const QBX_childOps *ops, QBX_childUserData **userData,
                       struct QBX_timers **childTimer, QBX_context **child);
int maNewSubContext(QBX_context *parent, const QBX_childOps *ops, QBX_childUserData **userData,
                    struct QBX_timers **childTimer, QBX_context **child);
int msNewSubContext(QBX_context *parent, const QBX_childOps *ops, QBX_childUserData **userData,
                    struct QBX_timers **childTimer, QBX_context **child);

// Output routines of the children: the text goes to the child's log when one is open.
int tunerCallbackPuts(const char *text, void *userData);
int maCallbackPuts(const char *text, void *userData);
int msCallbackPuts(const char *text, void *userData);

// Shared flags of a run's region. Every thread reads them; writes are atomic.
struct QBX_regionFlags {
  int32_t stop;     // no further solves are taken from the work-sharing loop
  int32_t logsOff;  // a child's log could not be opened: no thread tries again
  int32_t headerPrinted;  // the run's table header is out (the multi-algorithm run)
};
inline int flagIsSet(const int32_t *flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
inline void setFlag(int32_t *flag) { __atomic_store_n(flag, 1, __ATOMIC_RELEASE); }

// The parent's stopRequested and the run's feasible-point flag are written and read by every
// thread of a run: always through these.
inline int stopIsRequested(const QBX_context *parent) {
  return __atomic_load_n(&parent->stopRequested, __ATOMIC_ACQUIRE);
}
inline void requestStop(QBX_context *parent) { __atomic_store_n(&parent->stopRequested, 1, __ATOMIC_RELEASE); }

// Ends the run from inside its region: the parent's return code, run state 5 and (errorFlag
// 1) its sticky error flag, written together inside the one named section that guards them,
// and stopRequested and the region's stop flag set.
void failRunFromRegion(QBX_context *parent, QBX_regionFlags *flags, int code, int errorFlag);
// The parent's return code as the threads of a run see it.
int parentReturnCode(const QBX_context *parent);

// Child's log for one solve: opened when the run's output option and outlev are positive and
// no log failed before; number names it. On failure the run's could-not-open line is printed
// once on the parent, userData->debug becomes 0 and logsOff is set (the parent's option is set
// to 0 when the run ends, see finishRunLogs). A child without a log drops every message its
// solve would print (its output routine writes only to the log): it discards them unformatted,
// so that the threads of the run do not queue for the process's output lock at outlev 1 and up.
void openChildLog(int run, QBX_context *parent, QBX_context *child, QBX_childUserData *userData,
                  QBX_regionFlags *flags, long long number);
void closeChildLog(QBX_childUserData *userData);
// After the region: a log failure leaves the run's output option at 0 in the parent.
void finishRunLogs(int run, QBX_context *parent, const QBX_regionFlags *flags);

// Options of a child before each solve: defaults, the parent's options, par_lsnumthreads (and
// par_concurrent_evals in model mode), the time budget left on the run's limits (limits that
// are out of reach, the parent's own and the run's, stay as the parent's own), and the
// switch-offs of the run. nestedThreads becomes the child's thread count, so its own regions
// share the threads the run gave this thread and its set-up changes no process-wide setting.
// optionsCopied: the child is a model-interface child that a factory has just made, whose copy
// of the model reset its options and copied the parent's; they are not reset and copied again.
// The CPU budget left is measured, and the child's next solve clock starts, at one reading of
// the process's CPU clock: *at when given, else one taken here.
void prepareChildOptions(int run, QBX_context *parent, QBX_context *child, int nestedThreads,
                         bool optionsCopied = false, const struct QBX_cpuReading *at = nullptr);

// Tuner and multi-algorithm run, before a solve of a child that has solved before: a child of
// the older interface is restarted from the parent's x and lambda (a failure ends the run: the
// parent's error flag, stopRequested and the region's stop flag are set, its run state becomes
// 5 and its return code the restart's result, which is returned); a child of the model
// interface gets copies of the parent's start values and their marks. 0 otherwise.
int restartChildFromParent(QBX_context *parent, const QBX_childOps *ops, QBX_context *child, QBX_regionFlags *flags,
                           int solvedBefore);

// Releases what a thread held: the child (QB_free or QBX_free by the parent's interface), the
// timer record, a log still open when the run's output option is positive, and the user data.
void closeChild(int run, QBX_context *parent, const QBX_childOps *ops, QBX_childUserData **userData,
                struct QBX_timers **childTimer, QBX_context **child);

// Nested thread count of thread `thread` of a region of T threads when the context has N:
// 1 when N / T < 1, else N / T, plus 1 for the first N - T (N / T) threads.
int nestedThreadCount(int N, int T, int thread);

// Saves the process-wide nesting limit and allows `levels` active levels; the destructor puts
// the saved limit back.
class QBX_nestingScope {
 public:
  explicit QBX_nestingScope(int levels);
  ~QBX_nestingScope();
  QBX_nestingScope(const QBX_nestingScope &) = delete;
  QBX_nestingScope &operator=(const QBX_nestingScope &) = delete;

 private:
  int saved_;
};

// Counters of a run's children, summed inside the run's count section.
struct QBX_childCounts {
  int32_t iterations, minorIterations, cgIterations, fcEvals, gaEvals, hEvals, hvEvals;
  float childEvalTime;  // the children's evaluation time (wall slot 5 totals)
};
// Adds the child's counters of its last solve (caller holds the run's count section).
void addChildCounts(QBX_childCounts *sum, QBX_context *child);
// The sums become the parent's counters and its evaluation time.
void childCountsToParent(QBX_context *parent, const QBX_childCounts *sum);

// One solve of a prepared child (Tuner and multi-algorithm run): QBX_solve (QBX_mip_solve for a
// mixed-integer parent) with the user data as user pointer, or QB_solve and QB_get_solution for
// a child of the model interface. The child's result goes into x, lambda and *obj; its CPU and
// wall time of the solve into *cpuTime and *realTime (a multi-algorithm child keeps no CPU total:
// its *cpuTime is 0, see solveCpuTotalRead). Returns the child's return code.
int solveChild(QBX_context *parent, const QBX_childOps *ops, QBX_context *child, QBX_childUserData *userData,
               double *x, double *lambda, double *obj, double *cpuTime, double *realTime);

// The older interface's problem of the parent set up in a child made by a factory (whose
// routines are the forwarders) under the parent's Hessian option: bounds, constraints,
// structures (with the variable types and convexity declarations of a mixed-integer problem)
// and the start point x, then the pairs, step sizes, tolerances, scalings, linear variables
// and names the parent was given.
// 0, or the negative code of the call that failed.
int initOlderInterfaceChild(QBX_context *parent, QBX_context *child, const double *x);
