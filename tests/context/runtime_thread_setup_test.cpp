// The thread set-up run by a solve's start: CPU record, counts, the "using" line, once only.
#include <omp.h>

#include <string>

#include "context/cpuinfo.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "context/threads.h"
#include "gtest/gtest.h"
#include "platform/mkl_service.h"
#include "test_capture.h"

namespace {

class ThreadSetup : public testing::Test {
 protected:
  void SetUp() override {
    ompThreads = omp_get_max_threads();
    mathThreads = platformGetNumThreads();
    ctx = out.newContext();
  }
  void TearDown() override {
    QBX_free(&ctx);
    platformSetDomainThreads(0, QBX_PLATFORM_DOMAIN_BLAS);
    platformSetDomainThreads(0, QBX_PLATFORM_DOMAIN_PARDISO);
    platformSetNumThreads(mathThreads);
    omp_set_num_threads(ompThreads);
    omp_set_max_active_levels(1);
  }
  int run() {
    return runProtected(ctx, [&] {
      initThreading(ctx, &ctx->threadsInitialized);
      return 0;
    });
  }
  CapturedOutput out;
  QBX_context *ctx = nullptr;
  int ompThreads = 1, mathThreads = 1;
};

}  // namespace

TEST_F(ThreadSetup, LargeProblemWithMa97UsesEveryProcessorAndSaysSo) {
  ctx->par_numthreads = -1;
  ctx->numVars = 6000;
  ctx->numCons = 4000;
  ctx->linsolver = 7;
  ASSERT_EQ(run(), 0);
  int procs = omp_get_num_procs();
  ASSERT_NE(ctx->cpuInfo, nullptr);
  EXPECT_EQ(ctx->cpuInfo->numProcs, procs);
  EXPECT_EQ(ctx->cpuInfo->cbwrBranch, platformAutoBranch());
  EXPECT_EQ(ctx->threadsInitialized, 1);
  EXPECT_EQ(ctx->numThreads, procs);
  EXPECT_EQ(omp_get_max_threads(), procs);
  EXPECT_EQ(omp_get_max_active_levels(), 1);
  EXPECT_EQ(omp_get_dynamic(), 0);
  EXPECT_EQ(platformGetDynamic(), 0);
  EXPECT_EQ(platformGetNumThreads(), procs);
  char line[64];
  if (procs == 1)
    snprintf(line, sizeof line, "Quembra using 1 thread.\n");
  else
    snprintf(line, sizeof line, "Quembra using up to %d threads.\n", procs);
  EXPECT_EQ(out.text(), line);

  // Once per context: a second call changes nothing and prints nothing.
  out.clear();
  ctx->par_numthreads = 2;
  QBX_cpuinfo *record = ctx->cpuInfo;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(ctx->numThreads, procs);
  EXPECT_EQ(ctx->cpuInfo, record);
  EXPECT_EQ(out.text(), "");
}

TEST_F(ThreadSetup, SmallProblemRunsOnOneThreadSilently) {
  ctx->par_numthreads = -1;
  ctx->numVars = 5000;
  ctx->numCons = 4999;
  ctx->linsolver = 7;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(ctx->numThreads, 1);
  EXPECT_EQ(omp_get_max_threads(), 1);
  EXPECT_EQ(out.text(), "");
}

TEST_F(ThreadSetup, MultistartKeepsTheMathLibrarySerial) {
  ctx->par_numthreads = 8;
  ctx->ms_enable = 1;
  ctx->par_blasnumthreads = 2;
  ctx->cpuplatform = 4;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(ctx->numThreads, 8);
  EXPECT_EQ(omp_get_max_threads(), 8);
  EXPECT_EQ(platformGetNumThreads(), 1);
  EXPECT_EQ(platformGetDomainThreads(QBX_PLATFORM_DOMAIN_BLAS), 2);
  EXPECT_EQ(platformGetBranch(), QBX_BRANCH_AVX2);
}

TEST_F(ThreadSetup, ChildMarkedAsSetUpOnlyGetsItsCpuRecord) {
  ctx->threadsInitialized = 1;
  ctx->par_numthreads = 3;
  ASSERT_EQ(run(), 0);
  EXPECT_NE(ctx->cpuInfo, nullptr);
  EXPECT_EQ(ctx->numThreads, 0);
}

// A context whose CPU record was made before its thread set-up (a child of a parallel run gets
// a copy of its parent's) still takes the runtime's processor count for automatic threading,
// not a count its record carries.
TEST_F(ThreadSetup, RecordMadeBeforeTheSetUpStillTakesTheRuntimesProcessorCount) {
  ASSERT_EQ(runProtected(ctx, [&] {
              allocRecord(ctx, &ctx->cpuInfo);
              return 0;
            }),
            0);
  ctx->cpuInfo->numProcs = omp_get_num_procs() + 5;
  ctx->par_numthreads = -1;
  ctx->numVars = 6000;
  ctx->numCons = 4000;
  ctx->linsolver = 7;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(ctx->numThreads, omp_get_num_procs());
}

TEST_F(ThreadSetup, CpuRecordAllocationFailureEndsTheCall) {
  ctx->outlev = 0;
  setAllocFailAt(ctx, 1);
  EXPECT_EQ(run(), QB_RC_NO_MEMORY);
  EXPECT_EQ(ctx->cpuInfo, nullptr);
  EXPECT_EQ(ctx->threadsInitialized, 0);
}

TEST_F(ThreadSetup, ZeroTakesWhatTheRuntimeGivesARegion) {
  omp_set_num_threads(3);
  ctx->par_numthreads = 0;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(ctx->numThreads, 3);
  EXPECT_EQ(omp_get_max_threads(), 3);
  EXPECT_EQ(out.text(), "");
}

// The set-up makes the record without its cpuid part (cpuid is slow under a virtual machine);
// whoever reads it completes it: the completed record then carries the processor's description
// as fillCpuInfo gives it, with the set-up's own processor count and branch kept. The plan that
// reads the vendor (the automatic branch choice, when the math library's own choice is
// "auto") completes it itself.
TEST_F(ThreadSetup, CpuRecordCompletedLaterMatchesAFreshlyFilledOne) {
  for (int cpuplatform : {0, -1}) {
    SCOPED_TRACE(cpuplatform);
    QBX_free(&ctx);
    ctx = out.newContext();
    ctx->cpuplatform = cpuplatform;
    ctx->par_numthreads = 1;
    ASSERT_EQ(run(), 0);
    ASSERT_NE(ctx->cpuInfo, nullptr);
    EXPECT_EQ(ctx->cpuInfo->cpuidRead, branchReadsCpu(cpuplatform, platformAutoBranch()));
    QBX_cpuinfo asMade = *ctx->cpuInfo;  // a given thread count: no processor count asked for
    EXPECT_EQ(asMade.numProcs, 0);
    completeCpuInfo(&asMade);
    EXPECT_EQ(asMade.numProcs, omp_get_num_procs());
    ctx->cpuInfo->numProcs = 12345;  // a count and branch of the set-up's own, to be kept
    ctx->cpuInfo->cbwrBranch = 7;
    completeCpuInfo(ctx->cpuInfo);
    QBX_cpuinfo fresh = {};
    fillCpuInfo(&fresh);
    const QBX_cpuinfo &r = *ctx->cpuInfo;
    EXPECT_STREQ(r.cpuVendor, fresh.cpuVendor);
    EXPECT_STREQ(r.cpuModel, fresh.cpuModel);
    const int got[] = {r.isIntel, r.isAMD, r.hasHTT, r.hasSSE, r.hasSSE2, r.hasSSE3,
                       r.hasSSE41, r.hasSSE42, r.hasAVX, r.hasAVX2, r.cpuidRead};
    const int want[] = {fresh.isIntel, fresh.isAMD, fresh.hasHTT, fresh.hasSSE, fresh.hasSSE2, fresh.hasSSE3,
                        fresh.hasSSE41, fresh.hasSSE42, fresh.hasAVX, fresh.hasAVX2, 1};
    for (size_t k = 0; k < sizeof got / sizeof got[0]; ++k) EXPECT_EQ(got[k], want[k]) << "field " << k;
    EXPECT_EQ(r.numProcs, 12345);
    EXPECT_EQ(r.cbwrBranch, 7);
  }
}
