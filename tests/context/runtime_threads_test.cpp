// The thread policy of a solve's set-up and the reproducibility-branch choice.
#include <omp.h>
#include <string.h>

#include "context/cpuinfo.h"
#include "context/threads.h"
#include "gtest/gtest.h"
#include "platform/mkl_service.h"

namespace {

// Option defaults of a new context, for a problem of the given size.
QBX_threadRequest defaults(long long size) {
  QBX_threadRequest r;
  // Clearing the whole request first leaves the options not set below at zero, so a case has to
  // set only the options it is about.
  memset(&r, 0, sizeof r);
  r.par_numthreads = -1;
  r.bar_conic_enable = -1;
  r.blasoption = 1;
  r.cpuplatform = -1;
  r.problemSize = size;
  return r;
}

}  // namespace

// The processor count and the region size are passed in rather than asked of the runtime, so the
// expected counts hold on a machine with any number of cores.
TEST(ThreadPolicy, CountsFollowTheOptionsAndTheProblem) {
  struct Case {
    const char *what;
    QBX_threadRequest req;
    int numProcs, regionThreads;
    int threads, ompThreads, announce, mathLibThreads;
  };
  // One below the size at which automatic threading starts: 9999 with the same solver plans 1
  // thread, while the 10000 of the next request plans all 12.
  QBX_threadRequest small = defaults(9999);
  small.linsolver = 7;
  QBX_threadRequest ma97 = defaults(10000);
  ma97.linsolver = 7;
  QBX_threadRequest ma86 = defaults(20000);
  ma86.linsolver = 8;
  QBX_threadRequest pardiso = defaults(10000);
  pardiso.linsolver = 6;
  QBX_threadRequest pardisoOwnThreads = pardiso;
  pardisoOwnThreads.par_lsnumthreads = 2;
  QBX_threadRequest ma57 = defaults(50000);
  ma57.linsolver = 5;
  QBX_threadRequest explicit8ms = defaults(10);
  explicit8ms.par_numthreads = 8;
  explicit8ms.ms_enable = 1;
  // Differs from the request above only in ms_enable. Both plan 8 threads, but the math library
  // gets 8 here and 1 with multistart.
  QBX_threadRequest explicit8 = defaults(10);
  explicit8.par_numthreads = 8;
  QBX_threadRequest fromRuntime = defaults(10);
  fromRuntime.par_numthreads = 0;
  QBX_threadRequest tuner = defaults(10);
  tuner.tuner = 1;
  tuner.bar_conic_enable = 0;
  QBX_threadRequest tunerBlas = tuner;
  tunerBlas.par_blasnumthreads = 2;
  QBX_threadRequest msConic = defaults(10);  // cone option left on auto (-1) blocks it
  msConic.ms_enable = 1;
  QBX_threadRequest multiAlg = defaults(10);
  multiAlg.algorithm = 5;
  multiAlg.bar_conic_enable = 0;
  QBX_threadRequest msOwnThreads = multiAlg;
  msOwnThreads.algorithm = 0;
  msOwnThreads.ms_enable = 1;
  msOwnThreads.par_msnumthreads = 3;

  // After the request come the two inputs, numProcs and regionThreads, then the four expected plan
  // fields. The inputs differ wherever the source of a count matters: with par_numthreads 0, 16
  // processors and a region of 5 must give 5 threads and an ompThreads of 0. In the last two rows
  // automatic threading applies but yields a single thread, which is still announced, and a
  // processor count of 0 is raised to 1.
  const Case cases[] = {
      {"9,999 rows and columns stay serial", small, 12, 1, 1, 1, 0, 1},
      {"10,000 with MA97 take every processor", ma97, 12, 1, 12, 12, 1, 12},
      {"MA86 the same", ma86, 6, 1, 6, 6, 1, 6},
      {"PARDISO without its own count", pardiso, 4, 1, 4, 4, 1, 4},
      {"PARDISO with its own count", pardisoOwnThreads, 4, 1, 1, 1, 0, 1},
      {"other linear solvers stay serial", ma57, 4, 1, 1, 1, 0, 1},
      {"explicit count with multistart: math library serial", explicit8ms, 2, 1, 8, 8, 0, 1},
      {"explicit count", explicit8, 2, 1, 8, 8, 0, 8},
      {"0 takes the runtime's region size", fromRuntime, 16, 5, 5, 0, 0, 5},
      {"Tuner allows automatic threads at any size", tuner, 6, 1, 6, 6, 1, 1},
      {"Tuner with a BLAS count does not", tunerBlas, 6, 1, 1, 1, 0, 1},
      {"multistart with cones on auto does not", msConic, 6, 1, 1, 1, 0, 1},
      {"multi-algorithm run", multiAlg, 3, 1, 3, 3, 1, 1},
      {"multistart with its own thread count", msOwnThreads, 3, 1, 1, 1, 0, 1},
      {"one processor", ma97, 1, 1, 1, 1, 1, 1},
      {"no processor count", ma97, 0, 1, 1, 1, 1, 1},
  };
  for (const Case &c : cases) {
    QBX_threadPlan p = planThreading(&c.req, c.numProcs, c.regionThreads, QBX_BRANCH_COMPATIBLE, nullptr);
    EXPECT_EQ(p.threads, c.threads) << c.what;
    EXPECT_EQ(p.ompThreads, c.ompThreads) << c.what;
    EXPECT_EQ(p.announce, c.announce) << c.what;
    EXPECT_EQ(p.mathLibThreads, c.mathLibThreads) << c.what;
  }
}

TEST(ThreadPolicy, DomainCountsOnlyWhenPositive) {
  // Both domain options are still 0 here, and the plan carries that 0 through instead of replacing
  // it with the processor count of 4.
  QBX_threadRequest r = defaults(10);
  QBX_threadPlan p = planThreading(&r, 4, 1, QBX_BRANCH_COMPATIBLE, nullptr);
  EXPECT_EQ(p.blasDomainThreads, 0);
  EXPECT_EQ(p.pardisoDomainThreads, 0);
  r.par_blasnumthreads = 3;
  r.par_lsnumthreads = 2;
  p = planThreading(&r, 4, 1, QBX_BRANCH_COMPATIBLE, nullptr);
  EXPECT_EQ(p.blasDomainThreads, 3);
  EXPECT_EQ(p.pardisoDomainThreads, 2);
}

TEST(ThreadPolicy, BranchByCpuPlatform) {
  QBX_cpuinfo intel, amdAvx2, amdAvx, amdOld;
  memset(&intel, 0, sizeof intel);
  intel.isIntel = 1;
  intel.hasAVX = intel.hasAVX2 = 1;
  // All three start zeroed; amdOld keeps neither AVX flag and so stands for the last fallback of
  // the automatic choice.
  amdAvx2 = amdAvx = amdOld = QBX_cpuinfo{};
  amdAvx2.isAMD = amdAvx.isAMD = amdOld.isAMD = 1;
  amdAvx2.hasAVX = amdAvx2.hasAVX2 = 1;
  amdAvx.hasAVX = 1;
  struct Case {
    int cpuplatform, autoBranch;
    const QBX_cpuinfo *cpu;
    int expected;
  };
  // Platforms 1 to 5 name a fixed branch whatever the library prefers, while 0, 6 and -2 hand
  // autoBranch back. Platform -1 looks at the record only when autoBranch is 2: an AMD processor
  // then gets 10 with AVX2, 9 with AVX alone and 4 with neither, and Intel keeps 2. With
  // autoBranch 3 even the AVX2 record leaves the 3 in place.
  const Case cases[] = {
      {0, 7, &intel, 7},    {1, 7, &intel, 3},   {2, 7, &intel, 4},    {3, 7, &intel, 9},
      {4, 7, &intel, 10},   {5, 7, &intel, 12},  {6, 7, &intel, 7},    {-2, 8, &intel, 8},
      {-1, 2, &intel, 2},   {-1, 2, &amdAvx2, 10}, {-1, 2, &amdAvx, 9}, {-1, 2, &amdOld, 4},
      {-1, 3, &amdAvx2, 3}, {0, 2, &amdAvx2, 2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(chooseBranch(c.cpuplatform, c.autoBranch, c.cpu), c.expected)
        << c.cpuplatform << " " << c.autoBranch;
}

// The set-up runs cpuid only where branchReadsCpu says the choice reads the record: everywhere
// else the choice must not depend on it (an unread record, all zeros, gives what any processor
// would).
TEST(ThreadPolicy, BranchReadsTheCpuRecordOnlyWhereItSaysSo) {
  QBX_cpuinfo unread{}, amdAvx2{}, amdOld{}, intel{};
  amdAvx2.isAMD = amdOld.isAMD = 1;
  amdAvx2.hasAVX = amdAvx2.hasAVX2 = 1;
  intel.isIntel = intel.hasAVX = intel.hasAVX2 = 1;
  const QBX_cpuinfo *records[] = {&amdAvx2, &amdOld, &intel};
  int reading = 0;
  // Both ranges run past the values in the table above, so unknown platforms are covered too.
  for (int cpuplatform = -3; cpuplatform <= 7; ++cpuplatform)
    for (int autoBranch = 0; autoBranch <= 14; ++autoBranch) {
      if (branchReadsCpu(cpuplatform, autoBranch)) {
        ++reading;
        continue;
      }
      const int want = chooseBranch(cpuplatform, autoBranch, &unread);
      // A null record must give the same answer as a zeroed one, which shows that the choice does
      // not even dereference it here.
      EXPECT_EQ(chooseBranch(cpuplatform, autoBranch, nullptr), want) << cpuplatform << " " << autoBranch;
      for (const QBX_cpuinfo *r : records)
        EXPECT_EQ(chooseBranch(cpuplatform, autoBranch, r), want) << cpuplatform << " " << autoBranch;
    }
  // At least one combination has to report that it reads the record, or the skip above would never
  // be exercised.
  EXPECT_GT(reading, 0);
}

TEST(ThreadPolicy, RegionThreadCountComesFromThreadZero) {
  int saved = omp_get_max_threads();
  // With dynamic adjustment on, the runtime may give a region fewer threads than requested, and
  // the exact counts below would not be dependable.
  omp_set_dynamic(0);
  omp_set_num_threads(3);
  EXPECT_EQ(getNumThreads(), 3);
  omp_set_num_threads(1);
  EXPECT_EQ(getNumThreads(), 1);
  omp_set_num_threads(saved);
}
