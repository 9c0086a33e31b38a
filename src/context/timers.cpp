#include "context/timers.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static bool wallSlotOk(const QBX_timers *timers, int slot) {
  return timers != nullptr && slot >= 0 && slot < QBX_NUM_TIMER_SLOTS;
}

QBX_timeStamp readWallClock(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return QBX_timeStamp{static_cast<int64_t>(tv.tv_sec), static_cast<int32_t>(tv.tv_usec)};
}

QBX_timeStamp readCpuClock(void) {
  // The process's CPU clock: the user and system time of all its threads, the sum that
  // getrusage reports as two microsecond values. getrusage also gathers the other usage counts
  // under a lock of the process, for which the threads of a parallel run queue when they read
  // their time limits together.
  struct timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return QBX_timeStamp{0, 0};
  return QBX_timeStamp{static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec / 1000)};
}

float elapsedSeconds(QBX_timeStamp start, QBX_timeStamp now) {
  int64_t ds, du;
  if (now.microseconds >= start.microseconds) {
    ds = now.seconds - start.seconds;
    du = now.microseconds - start.microseconds;
  } else {
    ds = now.seconds - start.seconds - 1;
    du = static_cast<int64_t>(now.microseconds) - start.microseconds + 1000000;
  }
  double sum = static_cast<double>(static_cast<float>(ds)) + static_cast<double>(static_cast<float>(du)) * 1e-6;
  return static_cast<float>(sum);
}

void startTimer(QBX_timers *timers, int slot) {
  if (wallSlotOk(timers, slot)) timers->wallStart[slot] = readWallClock();
}

float timerElapsed(const QBX_timers *timers, int slot) {
  if (!wallSlotOk(timers, slot)) return 0.0f;
  return elapsedSeconds(timers->wallStart[slot], readWallClock());
}

float stopTimerAt(QBX_timers *timers, int slot, QBX_timeStamp now) {
  if (!wallSlotOk(timers, slot)) return 0.0f;
  timers->wallTotal[slot] += elapsedSeconds(timers->wallStart[slot], now);
  return timers->wallTotal[slot];
}

float stopTimer(QBX_timers *timers, int slot) { return stopTimerAt(timers, slot, readWallClock()); }

static int64_t monotonicNanoseconds() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The processors the process could ever run on (configured, not only online ones): an upper
// bound of the CPU seconds it can use per wall second. 0 when unknown.
static long processorCount() {
  static const long count = [] {
    long conf = sysconf(_SC_NPROCESSORS_CONF), onln = sysconf(_SC_NPROCESSORS_ONLN);
    return conf > onln ? conf : onln;
  }();
  return count;
}

QBX_cpuReading readCpuClocks(void) {
  // The monotonic reading comes first, so that it is never later than the CPU reading.
  const int64_t monotonic = monotonicNanoseconds();
  return QBX_cpuReading{monotonic, readCpuClock()};
}

static void startCpuTimerFrom(QBX_timers *timers, int slot, QBX_cpuReading reading) {
  timers->cpuStartMonotonic[slot] = reading.monotonic;
  timers->cpuStart[slot] = reading.cpu;
}

void startCpuTimer(QBX_timers *timers, int slot) {
  if (!wallSlotOk(timers, slot)) return;
  startCpuTimerFrom(timers, slot, readCpuClocks());
}

QBX_cpuReading cpuTimerStart(const QBX_timers *timers, int slot) {
  if (!wallSlotOk(timers, slot)) return QBX_cpuReading{0, QBX_timeStamp{0, 0}};
  return QBX_cpuReading{timers->cpuStartMonotonic[slot], timers->cpuStart[slot]};
}

void giveSolveStart(QBX_timers *timers, QBX_cpuReading reading) {
  if (timers == nullptr) return;
  timers->givenSolveStart = reading;
  timers->solveStartGiven = 1;
}

void startSolveCpuTimer(QBX_timers *timers) {
  if (timers == nullptr) return;
  if (timers->solveStartGiven == 0) {
    startCpuTimer(timers, QBX_CPU_TIMER_SOLVE);
    return;
  }
  timers->solveStartGiven = 0;
  startCpuTimerFrom(timers, QBX_CPU_TIMER_SOLVE, timers->givenSolveStart);
}

float cpuTimerElapsedAt(const QBX_timers *timers, int slot, QBX_timeStamp now) {
  if (!wallSlotOk(timers, slot)) return 0.0f;
  return elapsedSeconds(timers->cpuStart[slot], now);
}

float cpuTimerElapsed(const QBX_timers *timers, int slot) {
  if (!wallSlotOk(timers, slot)) return 0.0f;
  return cpuTimerElapsedAt(timers, slot, readCpuClock());
}

bool cpuTimeReached(const QBX_timers *timers, int slot, double limit) {
  if (wallSlotOk(timers, slot) && timers->cpuStartMonotonic[slot] > 0) {
    const long cpus = processorCount();
    const int64_t now = monotonicNanoseconds();
    if (cpus > 0 && now >= timers->cpuStartMonotonic[slot]) {
      const double wall = static_cast<double>(now - timers->cpuStartMonotonic[slot]) * 1e-9;
      // Margins for the single-precision elapsed time and the microsecond clock.
      if (static_cast<double>(cpus) * wall * (1.0 + 1e-6) + 1e-3 < limit * (1.0 - 1e-6)) return false;
    }
  }
  return static_cast<double>(cpuTimerElapsed(timers, slot)) >= limit;
}

float stopCpuTimerAt(QBX_timers *timers, int slot, QBX_timeStamp now) {
  if (timers == nullptr || slot < 0 || slot >= QBX_NUM_CPU_SLOTS) return 0.0f;
  timers->cpuTotal[slot] += elapsedSeconds(timers->cpuStart[slot], now);
  return timers->cpuTotal[slot];
}

float stopCpuTimer(QBX_timers *timers, int slot) { return stopCpuTimerAt(timers, slot, readCpuClock()); }

void resetTimerTotals(QBX_timers *timers) {
  if (timers == nullptr) return;
  for (float &t : timers->cpuTotal) t = 0.0f;
  for (float &t : timers->wallTotal) t = 0.0f;
}

double nestedTimeLimit(double limit, double budget, double used) {
  const double rest = budget - used;
  const double v = limit < rest ? limit : rest;
  return v > 1e-3 ? v : 1e-3;
}
