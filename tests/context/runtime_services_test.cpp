// Fatal exits of the linear-system code, the callback completeness check, the processor
// record, the memory figures and the math-library thread stand-in.
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <cblas.h>
#include <omp.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context/callback_check.h"
#include "context/cpuinfo.h"
#include "context/linsolver_errors.h"
#include "context/memory_stats.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "platform/mkl_service.h"
#include "test_capture.h"

// ---------------------------------------------------------------------------------------------
// Linear-solver fatal exits

TEST(LinsolverErrors, PardisoCodesReturnOrEndTheCall) {
  // The rows cover four outcomes. Zero, positive codes, -4 and -7 return to the caller; -2 and -9
  // mean lack of memory; -11 is a failure printed without its number; -1, -3 and -12 are failures
  // printed with it.
  struct Case {
    long long code;
    int rc;
    const char *message;
  };
  const Case cases[] = {
      {0, 0, ""},
      {3, 0, ""},
      {-4, 0, ""},
      {-7, 0, ""},
      {-2, QB_RC_NO_MEMORY, "ERROR: MKL PARDISO linear solver ran out of memory.\n"},
      {-9, QB_RC_NO_MEMORY, "ERROR: MKL PARDISO linear solver ran out of memory.\n"},
      {-11, QB_RC_LINSOLVER_FAILURE, "ERROR: Fatal failure from MKL PARDISO routine.\n"},
      {-3, QB_RC_LINSOLVER_FAILURE, "ERROR: Fatal failure from MKL PARDISO routine. (-3)\n"},
      {-1, QB_RC_LINSOLVER_FAILURE, "ERROR: Fatal failure from MKL PARDISO routine. (-1)\n"},
      {-12, QB_RC_LINSOLVER_FAILURE, "ERROR: Fatal failure from MKL PARDISO routine. (-12)\n"},
  };
  for (const Case &c : cases) {
    CapturedOutput out;
    QBX_context *ctx = out.newContext();
    // Tells a normal return from an aborted one. When checkPardisoError ends the call, the
    // statements after it in the lambda are skipped and the flag stays false.
    bool returned = false;
    // The shape of a public function: lock, protected call, unlock.
    int rc = lockedCall(ctx, "QBX_solve", [&] {
      checkPardisoError(ctx, c.code);
      returned = true;
      return 0;
    });
    // The lambda itself only ever returns 0, so a nonzero result must come from the fatal exit,
    // carried out through lockedCall.
    EXPECT_EQ(rc, c.rc) << c.code;
    EXPECT_EQ(returned, c.rc == 0) << c.code;
    EXPECT_EQ(out.text(), c.message) << c.code;
    // The failure is also recorded in the context: the code for later queries, and state 5 for a
    // stopped solve. Rows that return normally make no claim about these fields.
    if (c.rc != 0) {
      EXPECT_EQ(ctx->returnCode, c.rc);
      EXPECT_EQ(ctx->solveState, 5);
    }
    EXPECT_EQ(QBX_free(&ctx), 0) << c.code;  // the lock was released on the way out
  }
}

// Both kinds of failure run one after the other on the same context, so the first must leave it
// usable for another locked call.
TEST(LinsolverErrors, FailuresAreSilentAtOutlevZeroButStillEndTheCall) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  // Level 0 suppresses the message only; the return codes must be the same as with output.
  ctx->outlev = 0;
  EXPECT_EQ(lockedCall(ctx, "QBX_solve", [&] {
              checkPardisoError(ctx, -3);
              return 0;
            }),
            QB_RC_LINSOLVER_FAILURE);
  EXPECT_EQ(lockedCall(ctx, "QBX_solve", [&] {
              abortLinsolverCallback(ctx, 2);
              return 0;
            }),
            QB_RC_LINSOLVER_FAILURE);
  EXPECT_EQ(out.text(), "");
  QBX_free(&ctx);
}

// Here the failure comes from the host's own linear solver callback instead of PARDISO. It takes
// the same way out: abortLinsolverCallback does not come back, so the lambda's return 0 is never
// reached.
TEST(LinsolverErrors, HostLinearSolverFailureEndsTheCallWithMinus522) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  int rc = lockedCall(ctx, "QB_solve", [&] {
    abortLinsolverCallback(ctx, 3);
    return 0;
  });
  EXPECT_EQ(rc, QB_RC_LINSOLVER_FAILURE);
  EXPECT_EQ(ctx->returnCode, QB_RC_LINSOLVER_FAILURE);
  EXPECT_EQ(ctx->solveState, 5);
  // The number passed to the abort routine appears in the message as linsysID, so the reader can
  // tell which system failed.
  EXPECT_EQ(out.text(), "ERROR: Fatal failure from linear solver callback routine (linsysID=3).\n");
  QBX_free(&ctx);
}

// ---------------------------------------------------------------------------------------------
// Callback completeness

namespace {
// Its address fills the callback slots. The test checks only whether the required slots are set,
// so the body can stay empty.
void someRoutine(void) {}
}  // namespace

TEST(CallbackCheck, RoutinesMustCoverGradientsAndHessianChoice) {
  QBX_hostRoutine *r = &someRoutine;
  // The expected result is 1 when the registered routines are sufficient. In these rows gradopt 2
  // needs no gradient while 1, 4 and 5 do; hessChoice 1 and 5 need a Hessian routine, and 7 needs
  // residuals.
  struct Case {
    const char *what;
    int modelMode, gradopt, hessChoice;
    bool func, func64, grad, grad64, hess, rsd, rsdJac;
    int expected;
  };
  const Case cases[] = {
      {"function only, forward differences, BFGS", 0, 2, 2, true, false, false, false, false, false, false, 1},
      {"function only, exact gradients required", 0, 1, 2, true, false, false, false, false, false, false, 0},
      {"host's own differences need a gradient", 0, 4, 2, true, false, false, false, false, false, false, 0},
      {"64-bit function and gradient forms count", 0, 5, 2, false, true, false, true, false, false, false, 1},
      {"nothing registered", 0, 2, 2, false, false, false, false, false, false, false, 0},
      {"model mode needs nothing here", 1, 1, 1, false, false, false, false, false, false, false, 1},
      {"exact Hessian without a Hessian routine", 0, 1, 1, true, false, true, false, false, false, false, 0},
      {"exact Hessian-vector products need it too", 0, 1, 5, true, false, true, false, false, false, false, 0},
      {"exact Hessian with its routine", 0, 1, 1, true, false, true, false, true, false, false, 1},
      {"least squares: Jacobian stands in for the gradient", 0, 1, 2, false, false, false, false, false, true, true, 1},
      {"Gauss-Newton without residuals", 0, 2, 7, true, false, false, false, false, false, false, 0},
      {"Gauss-Newton, residuals, differences", 0, 2, 7, false, false, false, false, false, true, false, 1},
      {"Gauss-Newton, exact gradients, no residual Jacobian", 0, 1, 7, false, false, true, false, false, true, false, 0},
  };
  for (const Case &c : cases) {
    // A new context for each row starts without the routines of the previous one, so only the
    // flags of this row are registered.
    QBX_context *ctx = QBX_new();
    ctx->modelMode = c.modelMode;
    ctx->gradopt = c.gradopt;
    // The working choice is set directly, because the check goes by the value in use and not by
    // the user's option.
    ctx->workingHessopt = c.hessChoice;
    if (c.func) ctx->funcRoutine = r;
    if (c.func64) ctx->funcRoutine64 = r;
    if (c.grad) ctx->gradRoutine = r;
    if (c.grad64) ctx->gradRoutine64 = r;
    if (c.hess) ctx->hessRoutine64 = r;
    // Residual and Jacobian use different slots, and neither is the first. The check has to look
    // through the arrays and must not stop at entry 0.
    if (c.rsd) ctx->lsqRsdRoutines[2] = r;
    if (c.rsdJac) ctx->lsqRsdJacRoutines[1] = r;
    EXPECT_EQ(hasRequiredCallbacks(ctx), c.expected) << c.what;
    QBX_free(&ctx);
  }
}

// ---------------------------------------------------------------------------------------------
// Processor record, checked against the kernel's own view in /proc/cpuinfo

namespace {

// The value of the first "key : value" line of /proc/cpuinfo with that key ("" when absent).
std::string cpuinfoField(const std::string &key) {
  // If the file cannot be opened the loop never starts and the result is empty, the same as for a
  // missing key.
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The kernel pads keys with tabs before the colon, so the padding is removed first. The
    // comparison is then exact, and "model" does not match the line for "model name".
    std::string k = line.substr(0, colon);
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
    if (k != key) continue;
    std::string v = line.substr(colon + 1);
    size_t b = v.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : v.substr(b);
  }
  return "";
}

// Compares whole words. A plain substring search would find "sse" inside "sse2" and report a
// feature that is not listed.
bool hasFlag(const std::string &flags, const std::string &flag) {
  std::istringstream in(flags);
  std::string f;
  while (in >> f)
    if (f == flag) return true;
  return false;
}

// The model string may be padded with blanks, while cpuinfoField has already dropped the leading
// ones. A string of blanks only gives an empty result, which also avoids computing with npos.
std::string trimmed(const char *s) {
  std::string v(s);
  size_t b = v.find_first_not_of(' ');
  size_t e = v.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
}

}  // namespace

TEST(CpuInfo, RecordAgreesWithTheKernel) {
  std::string vendor = cpuinfoField("vendor_id");
  // Some architectures list no vendor_id, and the file may be missing altogether. There is then
  // nothing to compare with, so the test is skipped.
  if (vendor.empty()) GTEST_SKIP() << "no /proc/cpuinfo vendor line";
  QBX_cpuinfo info;
  // Cleared first because fillCpuInfo does not set every field: it leaves cbwrBranch as the caller
  // had it, as the thread test below checks.
  memset(&info, 0, sizeof info);
  int procs = fillCpuInfo(&info);

  EXPECT_EQ(std::string(info.cpuVendor), vendor);
  EXPECT_EQ(info.isIntel, vendor == "GenuineIntel" ? 1 : 0);
  EXPECT_EQ(info.isAMD, vendor == "AuthenticAMD" ? 1 : 0);
  EXPECT_EQ(isIntelCpu(), info.isIntel);
  EXPECT_EQ(isAmdCpu(), info.isAMD);
  // The processor supplies 12 vendor bytes and 48 model bytes without a guaranteed terminator, so
  // the record needs a zero right behind each.
  EXPECT_EQ(info.cpuVendor[12], '\0');
  EXPECT_EQ(info.cpuModel[48], '\0');
  std::string model = cpuinfoField("model name");
  if (!model.empty()) {
    EXPECT_EQ(trimmed(info.cpuModel), model);
  }

  // Feature bits the kernel passes through unchanged.
  std::string flags = cpuinfoField("flags");
  EXPECT_EQ(info.hasSSE, hasFlag(flags, "sse") ? 1 : 0);
  EXPECT_EQ(info.hasSSE2, hasFlag(flags, "sse2") ? 1 : 0);
  // The kernel lists SSE3 under the name "pni".
  EXPECT_EQ(info.hasSSE3, hasFlag(flags, "pni") ? 1 : 0);
  EXPECT_EQ(info.hasSSE41, hasFlag(flags, "sse4_1") ? 1 : 0);
  EXPECT_EQ(info.hasSSE42, hasFlag(flags, "sse4_2") ? 1 : 0);
  EXPECT_EQ(info.hasAVX2, hasFlag(flags, "avx2") ? 1 : 0);

  // The OpenMP runtime counts the processors this process may run on.
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // The affinity mask is the right measure, not the number of installed processors: a process
  // limited to 2 of 16 must report 2.
  EXPECT_EQ(procs, CPU_COUNT(&set));
  EXPECT_EQ(info.numProcs, procs);
}

// The description is read once per process and copied into each record: records filled at
// once on several threads (children of a parallel run) agree, and each keeps its own
// reproducibility branch.
TEST(CpuInfo, RecordsFilledOnSeveralThreadsAgreeAndKeepTheirBranch) {
  QBX_cpuinfo reference;
  memset(&reference, 0, sizeof reference);
  fillCpuInfo(&reference);
  // Sized before the first thread starts, so the elements never move. Each thread writes only its
  // own record, and the lambda takes t by value because the loop changes it.
  std::vector<QBX_cpuinfo> records(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    memset(&records[t], 0, sizeof records[t]);
    // Every record gets a different value from 1 to 8, so a fill that copied this field along with
    // the shared description would be noticed.
    records[t].cbwrBranch = t + 1;
    threads.emplace_back([&records, t] { fillCpuInfo(&records[t]); });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    const QBX_cpuinfo &r = records[t];
    EXPECT_EQ(r.cbwrBranch, t + 1);
    EXPECT_STREQ(r.cpuVendor, reference.cpuVendor);
    EXPECT_STREQ(r.cpuModel, reference.cpuModel);
    // Both arrays must list the fields in the same order, since a failure names only the index.
    // The branch is left out because it differs by design.
    const int got[] = {r.numProcs, r.isIntel, r.isAMD, r.hasHTT, r.hasSSE, r.hasSSE2,
                       r.hasSSE3, r.hasSSE41, r.hasSSE42, r.hasAVX, r.hasAVX2};
    const int want[] = {reference.numProcs, reference.isIntel, reference.isAMD, reference.hasHTT,
                        reference.hasSSE, reference.hasSSE2, reference.hasSSE3, reference.hasSSE41,
                        reference.hasSSE42, reference.hasAVX, reference.hasAVX2};
    for (size_t k = 0; k < sizeof got / sizeof got[0]; ++k) EXPECT_EQ(got[k], want[k]) << t << " field " << k;
  }
}

// The outputs start at -1, so the zeros cannot be left over from before. The OR of all four is 0
// only if each of them is 0.
TEST(CpuInfo, MissingLeafGivesZeros) {
  int a = -1, b = -1, c = -1, d = -1;
  EXPECT_EQ(cpuidQuery(nullptr, 0, 0x7fffffffu, 0, &a, &b, &c, &d), 0);
  EXPECT_EQ(a | b | c | d, 0);
}

TEST(CpuInfo, ReportPrintsTheProcessorLines) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  printCpuReport(ctx);
  QBX_cpuinfo info;
  memset(&info, 0, sizeof info);
  fillCpuInfo(&info);
  // The expected text is built from a second record filled in the same process, so the test fixes
  // labels, order and spacing without assuming a certain processor.
  std::ostringstream expected;
  expected << "---------------------------------------\n"
           << "CPU Information\n"
           << "vendor: " << info.cpuVendor << "\n"
           << "model:  " << info.cpuModel << "\n"
           << "Number of processors = " << info.numProcs << "\n"
           << "Hyper threaded: " << info.hasHTT << "\n"
           << "SSE:    " << info.hasSSE << "\n"
           << "SSE2:   " << info.hasSSE2 << "\n"
           << "SSE3:   " << info.hasSSE3 << "\n"
           << "SSE41:  " << info.hasSSE41 << "\n"
           << "SSE42:  " << info.hasSSE42 << "\n"
           << "AVX:    " << info.hasAVX << "\n"
           << "AVX2:   " << info.hasAVX2 << "\n"
           << "---------------------------------------\n";
  EXPECT_EQ(out.text(), expected.str());
  QBX_free(&ctx);
}

// ---------------------------------------------------------------------------------------------
// Memory figures

TEST(MemoryStats, ResidentSizeGrowsWithTouchedMemoryAndPeakCoversIt) {
  uint64_t before = getResidentMemory();
  ASSERT_GT(before, 0u);
  // 64 MiB are 67,108,864 bytes. The growth asked for below is 60,000,000, which leaves about 7
  // million for memory the process gives back meanwhile.
  const size_t bytes = 64u * 1024 * 1024;
  char *block = static_cast<char *>(malloc(bytes));
  ASSERT_NE(block, nullptr);
  // Allocating alone only reserves addresses; pages count as resident once they are written.
  memset(block, 1, bytes);
  asm volatile("" : : "r"(block) : "memory");  // the pages must really be written
  // Both figures are taken before free, while the block is still resident.
  uint64_t after = getResidentMemory();
  uint64_t peak = getPeakMemory();
  free(block);
  EXPECT_GE(after, before + 60u * 1000 * 1000);
  // The peak may lie up to 4 MiB below the current size. A value in KiB would be about 1000 times
  // too small and fail clearly.
  EXPECT_GE(peak, after - 4u * 1024 * 1024);  // the peak is in bytes, not KiB
  EXPECT_GE(getPeakMemoryMB(), 60u);
  // The two readings are taken at different moments, so 64 MB of difference is allowed. A megabyte
  // is 1,000,000 bytes here.
  EXPECT_LE(getResidentMemoryMB(), getResidentMemory() / 1000000u + 64u);
}

// ---------------------------------------------------------------------------------------------
// Math-library thread stand-in

class MathLibThreads : public testing::Test {
 protected:
  // Thread counts belong to the whole process, so they are saved before each test and put back in
  // TearDown.
  void SetUp() override {
    ompThreads = omp_get_max_threads();
    blasThreads = openblas_get_num_threads();
  }
  void TearDown() override {
    // The domain counts are cleared first. A BLAS count that was still set would win over the
    // global one, and the restored number would not reach OpenBLAS.
    platformSetDomainThreads(0, QBX_PLATFORM_DOMAIN_BLAS);
    platformSetDomainThreads(0, QBX_PLATFORM_DOMAIN_PARDISO);
    platformSetNumThreads(blasThreads);
    omp_set_num_threads(ompThreads);
  }
  int ompThreads = 1, blasThreads = 1;
};

TEST_F(MathLibThreads, CountsReachOpenBlasAndLeaveOpenMpAlone) {
  // A value that no platform call below uses, so any leak into the OpenMP setting shows up as
  // something other than 5.
  omp_set_num_threads(5);
  platformSetNumThreads(2);
  EXPECT_EQ(openblas_get_num_threads(), 2);
  EXPECT_EQ(platformGetNumThreads(), 2);
  EXPECT_EQ(omp_get_max_threads(), 5);

  // A BLAS-domain count wins over the global one until cleared.
  EXPECT_EQ(platformSetDomainThreads(3, QBX_PLATFORM_DOMAIN_BLAS), 1);
  EXPECT_EQ(openblas_get_num_threads(), 3);
  // The new global count is stored but has no effect on OpenBLAS yet. Clearing the BLAS count
  // below then gives 1, the latest global value, and not the earlier 2.
  platformSetNumThreads(1);
  EXPECT_EQ(openblas_get_num_threads(), 3);
  EXPECT_EQ(platformGetDomainThreads(QBX_PLATFORM_DOMAIN_BLAS), 3);
  // PARDISO has no count of its own at this point and reports the global 1. The 4 set next applies
  // to that domain alone.
  EXPECT_EQ(platformGetDomainThreads(QBX_PLATFORM_DOMAIN_PARDISO), 1);
  EXPECT_EQ(platformSetDomainThreads(4, QBX_PLATFORM_DOMAIN_PARDISO), 1);
  EXPECT_EQ(platformGetDomainThreads(QBX_PLATFORM_DOMAIN_PARDISO), 4);
  EXPECT_EQ(platformSetDomainThreads(0, QBX_PLATFORM_DOMAIN_BLAS), 1);
  EXPECT_EQ(openblas_get_num_threads(), 1);
  EXPECT_EQ(omp_get_max_threads(), 5);

  // An unknown domain and a negative count are both refused with 0, while accepted calls return 1.
  // A count of 0 is valid and clears the domain.
  EXPECT_EQ(platformSetDomainThreads(2, 9), 0);
  EXPECT_EQ(platformSetDomainThreads(-1, QBX_PLATFORM_DOMAIN_BLAS), 0);
}

TEST_F(MathLibThreads, BranchAndDynamicAreKept) {
  EXPECT_EQ(platformAutoBranch(), QBX_BRANCH_COMPATIBLE);
  // This setter reports success with 0, unlike platformSetDomainThreads, which returns 1.
  EXPECT_EQ(platformSetBranch(QBX_BRANCH_AVX2), 0);
  EXPECT_EQ(platformGetBranch(), QBX_BRANCH_AVX2);
  // Both values are set in turn, so the result does not depend on the setting the test started
  // with.
  platformSetDynamic(0);
  EXPECT_EQ(platformGetDynamic(), 0);
  platformSetDynamic(1);
  EXPECT_EQ(platformGetDynamic(), 1);
  platformFreeBuffers();
}

TEST_F(MathLibThreads, ConcurrentSettersLeaveOpenBlasAtTheStoredCount) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // The eight threads keep requesting counts from 1 to 4, 200 times each, so which one comes
      // last is open.
      for (int k = 0; k < 200; ++k) platformSetNumThreads(1 + (t + k) % 4);
    });
  }
  for (std::thread &th : threads) th.join();
  // Only agreement can be asserted. If storing and applying were separate steps, one thread could
  // store 2, another store and apply 3, and the first then apply 2, leaving 3 stored and 2 in
  // OpenBLAS.
  EXPECT_EQ(openblas_get_num_threads(), platformGetNumThreads());
}
