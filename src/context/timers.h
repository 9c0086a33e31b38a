// Per-context timer record: numbered wall-clock slots and CPU-time slots, held in single
// precision as the reports print them.
#pragma once

#include <stdint.h>

#include "context/context.h"

#define QBX_NUM_TIMER_SLOTS 50
#define QBX_NUM_CPU_SLOTS 6

struct QBX_timeStamp {
  int64_t seconds;
  int32_t microseconds;
};

// The two readings a CPU slot starts from: the monotonic clock (ns), read first, and the
// process's CPU clock.
struct QBX_cpuReading {
  int64_t monotonic;
  QBX_timeStamp cpu;
};

struct QBX_timers {
  QBX_timeStamp cpuStart[QBX_NUM_TIMER_SLOTS];
  // Monotonic clock (ns) read just before each CPU slot's start; 0 for a slot never started.
  int64_t cpuStartMonotonic[QBX_NUM_TIMER_SLOTS];
  QBX_timeStamp wallStart[QBX_NUM_TIMER_SLOTS];
  float cpuTotal[QBX_NUM_CPU_SLOTS];
  float wallTotal[QBX_NUM_TIMER_SLOTS];
  // A reading that the next start of the solve's CPU slot takes instead of reading the clocks
  // again (solveStartGiven 1 until then): a parallel run's child whose time budget was just
  // measured starts its solve from that same instant.
  QBX_cpuReading givenSolveStart;
  int32_t solveStartGiven;
};

// Wall-clock slots shared by every subsystem.
enum QBX_timerSlot {
  QBX_TIMER_SOLVE = 0,            // the whole solve (maxtime_real, the reports)
  QBX_TIMER_MULTISTART = 1,       // multistart as a whole (its time limit)
  QBX_TIMER_EVAL_FC = 2,          // function and constraint evaluations
  QBX_TIMER_EVAL_GA = 3,          // gradient and Jacobian evaluations
  QBX_TIMER_EVAL_H = 4,           // Hessian and Hessian-vector evaluations
  QBX_TIMER_EVAL_ALL = 5,         // all evaluations: never started, only added to
  QBX_TIMER_MS_RUNS = 6,          // multistart runs
  QBX_TIMER_BLAS = 8,             // BLAS-layer calls
  QBX_TIMER_DENSE = 9,            // small dense factorisations and solves
  QBX_TIMER_SETUP = 10,           // solve set-up
  QBX_TIMER_BAR_NORMAL = 11,      // barrier normal step
  QBX_TIMER_BAR_TANGENTIAL = 12,  // barrier tangential step
  QBX_TIMER_LSQ_MULTIPLIERS = 13, // least-squares multiplier estimates
  QBX_TIMER_AUG_ANALYZE = 14,     // AUG system analysis (also the active-set analysis)
  QBX_TIMER_AUG_FACTOR = 15,      // AUG system factorisation (also the active-set one)
  QBX_TIMER_AUG_SOLVE = 16,       // AUG system back-solve
  QBX_TIMER_KKT_ANALYZE = 17,
  QBX_TIMER_KKT_FACTOR = 18,
  QBX_TIMER_KKT_SOLVE = 19,
  QBX_TIMER_LP_SUBPROBLEM = 20,
  QBX_TIMER_EQP_SUBPROBLEM = 21,
  QBX_TIMER_LINESEARCH = 22,
  QBX_TIMER_MIP = 23,             // the whole mixed-integer solve (its time limits)
  QBX_TIMER_MIP_NODES = 24,       // all node subproblems
  QBX_TIMER_MIP_ROOT = 25,        // root node subproblem
  QBX_TIMER_MIP_RELAXED = 26,     // relaxed subproblems
  QBX_TIMER_MIP_FIXED = 27,       // fixed-integer subproblems (also the hybrid method's)
  QBX_TIMER_MIP_MASTER = 28,      // hybrid method's master subproblems
  QBX_TIMER_MIP_FEASIBILITY = 29, // hybrid method's feasibility subproblems
  QBX_TIMER_MIP_HEURISTIC = 30,
  QBX_TIMER_MIP_ROUNDING = 31,
  QBX_TIMER_MIP_STRONG_BRANCH = 32,
  QBX_TIMER_MULTIALG = 33,        // the multi-algorithm run as a whole (its time limit)
  QBX_TIMER_AV = 34,              // sparse products A*v
  QBX_TIMER_ATV = 35,             // sparse products A'*v
  QBX_TIMER_HV = 36,              // sparse products H*v
  QBX_TIMER_TUNER = 37,           // the Tuner as a whole (its time limit)
  QBX_TIMER_IQP_SUBPROBLEM = 38,
  QBX_TIMER_PRESOLVE = 39,
  QBX_TIMER_ATA_FORM = 40,        // forming A'A
  QBX_TIMER_ATA_STRUCTURE = 41,   // the structure of A'A
  QBX_TIMER_UNUSED_42 = 42,       // 42 to 44: zeroed at solve set-up, not measured
  QBX_TIMER_UNUSED_43 = 43,
  QBX_TIMER_UNUSED_44 = 44,
  QBX_TIMER_LOAD = 45,            // loading the model (the merges of QB_solve)
  QBX_TIMER_EVAL_INTERNAL = 46,   // the evaluation drivers' own work around host routines
  QBX_TIMER_CONVEXITY = 47,       // convexity check
  QBX_TIMER_AUG_FORM = 48,
  QBX_TIMER_KKT_FORM = 49
};

// CPU-time slots. Only CPU_SOLVE accumulates a total (at the end of the continuous solve);
// the others are started with their runs and read for their CPU time limits.
enum QBX_cpuTimerSlot {
  QBX_CPU_TIMER_SOLVE = 0,
  QBX_CPU_TIMER_MULTISTART = 1,
  QBX_CPU_TIMER_MIP = 2,
  QBX_CPU_TIMER_MULTIALG = 3,
  QBX_CPU_TIMER_TUNER = 4
};

// Wall slots 0..49. A slot outside the range (or a null record) does nothing and reads 0.
void startTimer(QBX_timers *timers, int slot);
float timerElapsed(const QBX_timers *timers, int slot);  // seconds since the start; stores nothing
float stopTimer(QBX_timers *timers, int slot);           // adds them to wallTotal, returns the total

// CPU slots (user plus system time of the process). Starts may use slots 0..49; only slots
// 0..5 have a total, so stopCpuTimer on a higher slot adds nothing and returns 0.
void startCpuTimer(QBX_timers *timers, int slot);
// The solve's CPU slot (QBX_CPU_TIMER_SOLVE) started from the given reading when the record
// holds one (which is used up), else as startCpuTimer does.
void startSolveCpuTimer(QBX_timers *timers);
float cpuTimerElapsed(const QBX_timers *timers, int slot);
float stopCpuTimer(QBX_timers *timers, int slot);
// cpuTimerElapsed(timers, slot) >= limit, without reading the process's CPU time while the
// limit is out of reach: the process cannot have used more CPU time since the slot started than
// the processors could give it in the wall time since then. The CPU clock of a process with
// several threads is a system call that walks them all; the limit tests of the parallel runs
// make one per evaluation.
bool cpuTimeReached(const QBX_timers *timers, int slot, double limit);

// Zeroes every wall and CPU total (the solve entries call it when a solve starts).
void resetTimerTotals(QBX_timers *timers);

// A time limit of this many seconds (the time limits' default, more than three years) or more is
// out of reach of any solve: code that reads the CPU clock only to compare with such a limit
// leaves it unread.
constexpr double kUnreachableSeconds = 1e8;

// Time limit of a nested solve: the smaller of its own limit and what is left of the budget
// after `used` seconds, never below 1e-3 s (a spent budget stops the nested solve at once; zero
// or a negative value would be refused or read as "no limit").
double nestedTimeLimit(double limit, double budget, double used);

// The clocks and the arithmetic behind the functions above, for callers that hold a time of
// their own.
QBX_timeStamp readWallClock(void);
QBX_timeStamp readCpuClock(void);
// The monotonic clock, then the process's CPU clock.
QBX_cpuReading readCpuClocks(void);
// The reading the next startSolveCpuTimer takes (nothing for a null record).
void giveSolveStart(QBX_timers *timers, QBX_cpuReading reading);
// The reading a CPU slot was started from (zeros for a null record or a slot out of range).
QBX_cpuReading cpuTimerStart(const QBX_timers *timers, int slot);
// Seconds from start to now in single precision: whole seconds and microseconds are converted
// to float separately and summed in double precision.
float elapsedSeconds(QBX_timeStamp start, QBX_timeStamp now);
float stopTimerAt(QBX_timers *timers, int slot, QBX_timeStamp now);
float stopCpuTimerAt(QBX_timers *timers, int slot, QBX_timeStamp now);
float cpuTimerElapsedAt(const QBX_timers *timers, int slot, QBX_timeStamp now);
