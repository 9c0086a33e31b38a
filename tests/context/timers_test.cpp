// The timer record: elapsed-time arithmetic, accumulation in single precision, slot bounds.
#include <string.h>
#include <time.h>

#include <thread>
#include <vector>

#include "context/timers.h"
#include "gtest/gtest.h"

namespace {

QBX_timers zeroTimers() {
  QBX_timers t;
  memset(&t, 0, sizeof t);
  return t;
}

}  // namespace

TEST(Timers, ElapsedSecondsBorrowsAcrossTheMicrosecondField) {
  struct Case {
    QBX_timeStamp start, now;
    float expected;
  };
  const Case cases[] = {
      {{10, 900000}, {12, 100000}, 1.2f},  // a borrow: 1 s + 200,000 us
      {{5, 0}, {5, 250000}, 0.25f},
      {{0, 999999}, {1, 0}, 1e-6f},
      {{7, 123456}, {7, 123456}, 0.0f},
      {{1000, 0}, {4600, 500000}, 3600.5f},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(elapsedSeconds(c.start, c.now), c.expected)
        << c.start.seconds << "." << c.start.microseconds << " -> " << c.now.seconds << "." << c.now.microseconds;
  }
}

TEST(Timers, StopsAccumulateInSinglePrecisionAndElapsedStoresNothing) {
  QBX_timers t = zeroTimers();
  t.wallStart[QBX_TIMER_EVAL_FC] = {10, 900000};
  EXPECT_EQ(stopTimerAt(&t, QBX_TIMER_EVAL_FC, {12, 100000}), 1.2f);
  t.wallStart[QBX_TIMER_EVAL_FC] = {20, 0};
  float expected = 1.2f;
  expected += 0.3f;
  EXPECT_EQ(stopTimerAt(&t, QBX_TIMER_EVAL_FC, {20, 300000}), expected);
  EXPECT_EQ(t.wallTotal[QBX_TIMER_EVAL_FC], expected);

  (void)timerElapsed(&t, QBX_TIMER_EVAL_FC);
  EXPECT_EQ(t.wallTotal[QBX_TIMER_EVAL_FC], expected);

  // 2^24 + 1 is not a float: the total stays at 2^24 (round to even), as single precision does.
  t.wallTotal[QBX_TIMER_BLAS] = 16777216.0f;
  t.wallStart[QBX_TIMER_BLAS] = {0, 0};
  EXPECT_EQ(stopTimerAt(&t, QBX_TIMER_BLAS, {1, 0}), 16777216.0f);

  t.cpuStart[QBX_CPU_TIMER_SOLVE] = {3, 750000};
  EXPECT_EQ(stopCpuTimerAt(&t, QBX_CPU_TIMER_SOLVE, {4, 0}), 0.25f);
  EXPECT_EQ(stopCpuTimerAt(&t, QBX_CPU_TIMER_SOLVE, {4, 0}), 0.5f);

  resetTimerTotals(&t);
  for (float v : t.wallTotal) EXPECT_EQ(v, 0.0f);
  for (float v : t.cpuTotal) EXPECT_EQ(v, 0.0f);
}

TEST(Timers, SlotsOutsideTheirRangeAreIgnored) {
  QBX_timers t = zeroTimers();
  QBX_timers before = t;
  startTimer(&t, QBX_NUM_TIMER_SLOTS);
  startTimer(&t, -1);
  EXPECT_EQ(stopTimer(&t, QBX_NUM_TIMER_SLOTS), 0.0f);
  EXPECT_EQ(timerElapsed(&t, -1), 0.0f);
  startCpuTimer(&t, 10);  // CPU starts exist for every slot, totals only for 0..5
  EXPECT_EQ(stopCpuTimer(&t, 10), 0.0f);
  EXPECT_EQ(stopCpuTimer(&t, QBX_NUM_CPU_SLOTS), 0.0f);
  EXPECT_EQ(memcmp(t.cpuTotal, before.cpuTotal, sizeof t.cpuTotal), 0);
  EXPECT_EQ(memcmp(t.wallTotal, before.wallTotal, sizeof t.wallTotal), 0);
  EXPECT_EQ(stopTimer(nullptr, 0), 0.0f);
}

TEST(Timers, ClocksFollowTheSystemClocks) {
  QBX_timers t = zeroTimers();
  startTimer(&t, QBX_TIMER_SOLVE);
  startCpuTimer(&t, QBX_CPU_TIMER_SOLVE);

  // A sleep of 30 ms lasts at least 30 ms of wall-clock time.
  struct timespec nap = {0, 30 * 1000 * 1000};
  while (nanosleep(&nap, &nap) != 0) {
  }
  // Spin until the process has used 30 ms of CPU time by the kernel's own count.
  struct timespec c0, c1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  volatile double sink = 0;
  do {
    for (int i = 0; i < 10000; ++i) sink = sink + i * 1e-9;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  } while ((c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) * 1e-6 < 30.0);

  float wall = stopTimer(&t, QBX_TIMER_SOLVE);
  EXPECT_GE(wall, 0.059f);
  EXPECT_EQ(t.wallTotal[QBX_TIMER_SOLVE], wall);
  // getrusage counts in scheduler ticks; allow one tick of 10 ms.
  EXPECT_GE(cpuTimerElapsed(&t, QBX_CPU_TIMER_SOLVE), 0.019f);
}

// The CPU limit test against the plain comparison: while several threads burn CPU time faster
// than the wall clock runs, a limit below what they used is reached (the wall-time bound must
// not hide it), limits far above are not, a limit of 0 is reached at once, and a slot never
// started (or out of range) falls back to the plain reading.
TEST(Timers, CpuTimeReachedAgreesWithTheCpuClockUnderSeveralThreads) {
  QBX_timers t = zeroTimers();
  startCpuTimer(&t, QBX_CPU_TIMER_MULTIALG);
  EXPECT_TRUE(cpuTimeReached(&t, QBX_CPU_TIMER_MULTIALG, 0.0));
  EXPECT_FALSE(cpuTimeReached(&t, QBX_CPU_TIMER_MULTIALG, 1e8));

  // Four threads spin until the process has used 0.2 s of CPU time.
  struct timespec c0;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  auto used = [&c0] {
    struct timespec c1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    return (c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) * 1e-9;
  };
  std::vector<std::thread> spinners;
  for (int k = 0; k < 4; ++k)
    spinners.emplace_back([&used] {
      volatile double sink = 0;
      while (used() < 0.2)
        for (int i = 0; i < 10000; ++i) sink = sink + i * 1e-9;
    });
  for (std::thread &s : spinners) s.join();

  const float cpu = cpuTimerElapsed(&t, QBX_CPU_TIMER_MULTIALG);
  ASSERT_GE(cpu, 0.15f);  // getrusage counts in scheduler ticks
  for (double limit : {0.0, 0.01, 0.1, static_cast<double>(cpu) * 0.9})
    EXPECT_TRUE(cpuTimeReached(&t, QBX_CPU_TIMER_MULTIALG, limit)) << limit;
  for (double limit : {1e3, 1e8}) EXPECT_FALSE(cpuTimeReached(&t, QBX_CPU_TIMER_MULTIALG, limit)) << limit;

  // Never started: no wall time to bound it, the process's whole CPU time counts.
  EXPECT_TRUE(cpuTimeReached(&t, QBX_CPU_TIMER_TUNER, 0.1));
  EXPECT_FALSE(cpuTimeReached(&t, QBX_CPU_TIMER_TUNER, 1e8));
  EXPECT_TRUE(cpuTimeReached(nullptr, 0, 0.0));
  EXPECT_FALSE(cpuTimeReached(&t, QBX_NUM_TIMER_SLOTS, 1e-3));
}
