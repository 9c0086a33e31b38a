// Creation, handle checks, release, and the small context operations.
#include <string>
#include <thread>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "test_capture.h"
#include "linalg/gauss_newton_hessian.h"
#include "model/child_context.h"

// QBX_free takes the address of the handle so that it can null it. The second call then sees a
// valid address holding a null handle, returns QB_RC_INVALID_CONTEXT and prints nothing on either
// stream.
TEST(ContextLifecycle, FreeNullsHandleAndSecondFreeIsSilent) {
  QBX_context *ctx = QBX_new();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->magic, QBX_CONTEXT_MAGIC);
  EXPECT_EQ(ctx->isTopLevel, 1);
  EXPECT_EQ(QBX_free(&ctx), 0);
  EXPECT_EQ(ctx, nullptr);

  // Capturing starts after the successful release, so the two empty strings below speak for the
  // second call alone.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(QBX_free(&ctx), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A null address is a different case from a null handle behind a valid address: the return code is
// the same, but here a warning is printed, and on stdout, where the handle check messages use
// stderr.
TEST(ContextLifecycle, FreeOfNullHandlePointerWarnsOnStdout) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(QBX_free(nullptr), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: QB_free()/QBX_free() was passed a NULL handle (pointer to pointer).\n");
}

// Both ways a handle can fail the check are covered, a null pointer and a record whose magic
// number does not match. The message carries the name of the function that was entered, so the
// same check gives different text for the reset and for QBX_free.
TEST(ContextLifecycle, HandleCheckMessagesGoToStderrWithTheFunctionName) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(QBX_reset_params_to_defaults(nullptr), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Fatal: QBX_reset_params_to_defaults() passed NULL for quembra context pointer.\n");

  QBX_context *ctx = QBX_new();
  ASSERT_NE(ctx, nullptr);
  // Overwriting the magic number makes a live record look foreign while its memory stays valid, so
  // the check can read it.
  ctx->magic = 0x12345678;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(QBX_reset_params_to_defaults(ctx), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(QBX_free(&ctx), QB_RC_INVALID_CONTEXT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Fatal: QBX_reset_params_to_defaults() passed quembra context pointer with bad magic number.\n"
            "Fatal: QBX_free() passed quembra context pointer with bad magic number.\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(ctx, nullptr);  // untouched by the failed release
  // The failed release left the record allocated. With the magic number restored, the last call
  // passes the check and really frees it; without this line the context would leak.
  ctx->magic = QBX_CONTEXT_MAGIC;
  EXPECT_EQ(QBX_free(&ctx), 0);
}

// The trace goes through the context's own output routine, and the status it prints is solveState,
// hence the 5 set here. The exact comparison also shows that creating the context wrote nothing to
// that routine.
TEST(ContextLifecycle, DebugTwoTracesEveryCheckedEntry) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  ctx->debug = 2;
  ctx->solveState = 5;
  EXPECT_EQ(checkContext(ctx, 0, "QB_get_number_vars"), 0);
  EXPECT_EQ(out.text(), "--- Debug: entered QB_get_number_vars, status=5\n");
  QBX_free(&ctx);
}

// The formatted text and the host's user pointer arrive together: the pointer the routine last saw
// must be the very object that made the context.
TEST(ContextLifecycle, OutputRoutineGetsHostPointer) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  printMessage(ctx, "hello %d\n", 7);
  EXPECT_EQ(out.text(), "hello 7\n");
  EXPECT_EQ(out.lastUser, &out);
  QBX_free(&ctx);
}

// Each kind is paired with the one flag it may set, as a pointer to member. For kind 3 the inner
// loop expects 1 for isMultiAlgRun and 0 for the other five; kind 9 has a null member pointer,
// which equals no entry of `all`, so all six flags must be 0.
TEST(ContextLifecycle, ChildKindsSetOneFlagAndAreNeverTopLevel) {
  struct Case {
    int kind;
    int QBX_context::*flag;
  } cases[] = {
      {1, &QBX_context::isNodeSubproblem}, {2, &QBX_context::isMultistartRun},
      {3, &QBX_context::isMultiAlgRun},    {4, &QBX_context::isTunerRun},
      {5, &QBX_context::isQpSubproblem},   {6, &QBX_context::isRelaxModel},
      {9, nullptr},
  };
  int QBX_context::*all[] = {&QBX_context::isNodeSubproblem, &QBX_context::isMultistartRun,
                             &QBX_context::isMultiAlgRun,    &QBX_context::isTunerRun,
                             &QBX_context::isQpSubproblem,   &QBX_context::isRelaxModel};
  for (const Case &c : cases) {
    QBX_context *child = newSubContext(nullptr, nullptr, c.kind);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->isTopLevel, 0) << c.kind;
    for (auto f : all) EXPECT_EQ(child->*f, f == c.flag ? 1 : 0) << "kind " << c.kind;
    // A node child keeps the tighter absolute feasibility tolerance.
    EXPECT_DOUBLE_EQ(child->feastolabs, c.kind == 1 ? 1e-6 : 1e-3);
    EXPECT_EQ(QBX_free(&child), 0);
  }
}

TEST(ContextLifecycle, NewSolverContextReportsStatus) {
  // The odd start value proves that the call writes the status on success too, rather than leaving
  // it alone.
  int status = 42;
  QBX_context *ctx = newSolverContext(nullptr, nullptr, &status);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ctx->outlev, 2);
  QBX_free(&ctx);
}

TEST(ContextLifecycle, CreationOutOfMemoryGivesNullAndLeavesNothingBehind) {
  // Every allocation of every constructor fails in turn; past the last one creation succeeds.
  // Nothing may leak (the sanitized build checks) and the failure line names the instance.
  const char *kLine = "Out of memory -- cannot create Quembra solver instance.\n";
  bool created = false;
  // The upper limit only stops the search if creation never succeeds; `created` then stays false
  // and the check after the loop fails.
  for (int64_t k = 1; k <= 8 && !created; ++k) {
    CapturedOutput out;
    testing::internal::CaptureStdout();
    // The failure point is set again before each of the five constructors, so each one meets the
    // same k counted from its own first allocation.
    setCreateAllocFailAt(k);
    QBX_context *puts = out.newContext();
    setCreateAllocFailAt(k);
    int status = 42;
    QBX_context *solver = newSolverContext(nullptr, nullptr, &status);
    setCreateAllocFailAt(k);
    QBX_context *child = newSubContext(&CapturedOutput::puts, &out, QBX_SUBSOLVE_NODE);
    setCreateAllocFailAt(k);
    QBX_context *plain = QBX_new();
    setCreateAllocFailAt(k);
    // A handle that is neither null nor valid shows that QB_new itself writes null when it fails.
    QBX_context *model = reinterpret_cast<QBX_context *>(0x1);
    int modelRc = QB_new(&model);
    std::string stdoutText = testing::internal::GetCapturedStdout();
    // Injection is switched off before the checks and releases, so that it cannot reach later
    // tests.
    setCreateAllocFailAt(0);

    // One result stands for all five: they must fail and succeed at the same k, which holds only
    // if they make the same number of allocations. With two allocations, k = 1 and k = 2 fail and
    // k = 3 succeeds.
    bool failed = puts == nullptr;
    EXPECT_EQ(solver == nullptr, failed) << k;
    EXPECT_EQ(child == nullptr, failed) << k;
    EXPECT_EQ(plain == nullptr, failed) << k;
    EXPECT_EQ(model == nullptr, failed) << k;
    EXPECT_EQ(modelRc, failed ? QB_RC_NO_MEMORY : 0) << k;
    if (!failed) {
      EXPECT_GE(k, 3) << "the record and the timer record are two allocations";
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out.text(), "");
      EXPECT_EQ(stdoutText, "");
      // What was made is whole: defaults, kind, a usable lock.
      EXPECT_EQ(puts->outlev, 2);
      EXPECT_EQ(child->feastolabs, 1e-6);
      EXPECT_EQ(QBX_set_int_param(puts, 1014, 5), 0);
      EXPECT_EQ(QBX_free(&puts), 0);
      EXPECT_EQ(QBX_free(&solver), 0);
      EXPECT_EQ(QBX_free(&child), 0);
      EXPECT_EQ(QBX_free(&plain), 0);
      EXPECT_EQ(QB_free(&model), 0);
      created = true;
      continue;
    }
    EXPECT_EQ(status, QB_RC_NO_MEMORY) << k;
    EXPECT_EQ(out.text(), std::string(kLine) + kLine) << k;  // QBX_new_puts and newSubContext
    // These three were given no host routine, so their failure lines fall back to stdout.
    EXPECT_EQ(stdoutText, std::string(kLine) + kLine + kLine) << k;  // newSolverContext, QBX_new, QB_new
  }
  EXPECT_TRUE(created);
}

TEST(ContextLifecycle, HostThreadsCreateUseAndFreeContextsSideBySide) {
  // Two host threads, each with 100 contexts of its own: no shared state, so no interference
  // (the sanitized build watches for leaks and memory errors).
  auto work = [](int seed, int *failures) {
    for (int i = 0; i < 100; ++i) {
      CapturedOutput out;
      QBX_context *ctx = out.newContext();
      if (ctx == nullptr) {
        // Each thread counts into its own int, which the main thread reads only after the join, so
        // the counters need no lock.
        ++*failures;
        continue;
      }
      // Thread 1 uses 1000 to 1099 and thread 2 uses 2000 to 2099. A value that crossed over from
      // the other thread would therefore show up, and none of them equals the 0 expected after the
      // reset.
      int maxit = seed * 1000 + i;
      int got = -1;
      double tol = 0.0;
      if (QBX_set_int_param(ctx, 1014, maxit) != 0) ++*failures;
      if (QBX_set_double_param_by_name(ctx, "feastol", 1e-7 * (i + 1)) != 0) ++*failures;
      if (QBX_set_char_param(ctx, 1105, "thread.log") != 0) ++*failures;
      if (QBX_get_int_param(ctx, 1014, &got) != 0 || got != maxit) ++*failures;
      // Exact comparison of doubles works because the same expression is evaluated for both the
      // set and the check. The value is set by name and read back by number, so both routes must
      // reach the same parameter.
      if (QBX_get_double_param(ctx, 1022, &tol) != 0 || tol != 1e-7 * (i + 1)) ++*failures;
      printMessage(ctx, "context %d\n", i);
      if (out.text() != "context " + std::to_string(i) + "\n") ++*failures;
      if (QBX_reset_params_to_defaults(ctx) != 0 || ctx->maxit != 0 || ctx->outname != nullptr) ++*failures;
      if (QBX_free(&ctx) != 0 || ctx != nullptr) ++*failures;
    }
  };
  int failures[2] = {0, 0};
  std::thread a(work, 1, &failures[0]);
  std::thread b(work, 2, &failures[1]);
  a.join();
  b.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
}

// The working value is the strongest of the option and the valid per-variable entries, with 1
// above 2 and 2 above 0. For option -1 and entries {5, 0}, the 5 is skipped and the 0 gives 0; for
// option 2 and {0, -1}, the result stays 2.
TEST(ContextLifecycle, ResolveHonorBounds) {
  struct Case {
    int option;
    std::vector<int> perVar;  // empty: none given
    int expected;
  } cases[] = {
      {0, {0, 2, 1, 2}, 1},  // always wins
      {-1, {5, 0}, 0},       // out-of-range entries ignored
      {7, {}, 0},            // an illegal option value counts as "no"
      {-1, {2, 0}, 2},       // initial point is stronger than no
      {2, {0, -1}, 2},       // weaker entries do not lower it
  };
  for (const Case &c : cases) {
    QBX_context *ctx = QBX_new();
    ctx->honorbnds = c.option;
    int n = c.perVar.empty() ? 3 : static_cast<int>(c.perVar.size());
    ctx->numVars = n;
    int rc = runProtected(ctx, [&] {
      if (!c.perVar.empty()) {
        allocIntArray(ctx, &ctx->honorBnds, n);
        for (int j = 0; j < n; ++j) ctx->honorBnds[j] = c.perVar[j];
        // Marks the entries as the host's own, which is why they must come through unchanged
        // below. In the row without entries no array is allocated here, so resolveHonorBounds has
        // to provide one and fill all three places with the resolved value.
        ctx->honorBndsGiven = 1;
      }
      resolveHonorBounds(ctx);
      return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ctx->workingHonorbnds, c.expected) << "option " << c.option;
    for (int j = 0; j < n; ++j)
      EXPECT_EQ(ctx->honorBnds[j], c.perVar.empty() ? c.expected : c.perVar[j]);  // host values kept
    QBX_free(&ctx);
  }
}

TEST(ContextLifecycle, MarkAddedVarOnlyTouchesContinuousVariablesInRange) {
  QBX_context *ctx = QBX_new();
  ctx->numVars = 3;
  int rc = runProtected(ctx, [&] {
    // Only entry 1 is written. Entries 0 and 2 keep what the allocation left there and must count
    // as continuous for the later marks to take effect.
    allocIntArray(ctx, &ctx->xTypes, 3);
    ctx->xTypes[1] = 1;  // integer
    // With three variables the valid indexes are 0 to 2, so 3 and -1 fall just outside on either
    // side, and 1 is in range but integer.
    markAddedVar(ctx, 3, 1);
    markAddedVar(ctx, -1, 1);
    markAddedVar(ctx, 1, 1);
    EXPECT_EQ(ctx->addedVarFlags, nullptr);  // nothing to mark yet
    // The first accepted mark creates the flag array. The 5 is stored as 1, so flags hold only yes
    // or no, and for variable 2 the later 0 takes the earlier mark back.
    markAddedVar(ctx, 0, 5);
    markAddedVar(ctx, 2, 1);
    markAddedVar(ctx, 2, 0);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  ASSERT_NE(ctx->addedVarFlags, nullptr);
  EXPECT_EQ(ctx->addedVarFlags[0], 1);
  EXPECT_EQ(ctx->addedVarFlags[1], 0);
  EXPECT_EQ(ctx->addedVarFlags[2], 0);
  QBX_free(&ctx);
}

TEST(ContextLifecycle, SetSolveBoundsCopiesTheGivenVectors) {
  QBX_context *ctx = QBX_new();
  ctx->numVars = 3;
  const double lo[] = {-1.0, 0.0, 2.5}, up[] = {4.0, 5.0, 6.0};
  setSolveBounds(ctx, lo, up);  // nothing made yet: nothing to copy into, nothing written
  EXPECT_EQ(ctx->solveLoBnds, nullptr);
  ASSERT_EQ(runProtected(ctx, [&] {
              allocDoubleArray(ctx, &ctx->solveLoBnds, 3);
              allocDoubleArray(ctx, &ctx->solveUpBnds, 3);
              return 0;
            }),
            0);
  setSolveBounds(ctx, lo, nullptr);  // a null vector is skipped
  EXPECT_EQ(std::vector<double>(ctx->solveLoBnds, ctx->solveLoBnds + 3), std::vector<double>(lo, lo + 3));
  // The upper bounds still hold the zeros they were allocated with, which shows that the skipped
  // null vector left them untouched.
  EXPECT_EQ(std::vector<double>(ctx->solveUpBnds, ctx->solveUpBnds + 3), std::vector<double>(3, 0.0));
  setSolveBounds(ctx, nullptr, up);
  EXPECT_EQ(std::vector<double>(ctx->solveLoBnds, ctx->solveLoBnds + 3), std::vector<double>(lo, lo + 3));
  EXPECT_EQ(std::vector<double>(ctx->solveUpBnds, ctx->solveUpBnds + 3), std::vector<double>(up, up + 3));
  QBX_free(&ctx);
}

// Fields are loaded with nonzero values first so that clearing is visible. The magic number has to
// survive the reset, or the release at the end would be refused.
TEST(ContextLifecycle, ResetSolveBlockClearsResultsButNotOptions) {
  QBX_context *ctx = QBX_new();
  ctx->returnCode = -503;
  ctx->solveState = 5;
  ctx->iterCount = 12;
  ctx->ctxChecksum = 9;
  ctx->outlev = 4;
  resetSolveBlock(ctx);
  EXPECT_EQ(ctx->returnCode, 0);
  EXPECT_EQ(ctx->solveState, 0);
  EXPECT_EQ(ctx->iterCount, 0);
  EXPECT_EQ(ctx->ctxChecksum, 0);
  EXPECT_EQ(ctx->outlev, 4);
  EXPECT_EQ(ctx->magic, QBX_CONTEXT_MAGIC);
  QBX_free(&ctx);
}

TEST(ContextLifecycle, ChecksumIgnoresTheLockAndTheStoredChecksum) {
  QBX_context *ctx = QBX_new();
  int before = computeContextChecksum(ctx);
  // The checksum may be negative, but its size stays below 256.
  EXPECT_GT(before, -256);
  EXPECT_LT(before, 256);
  // If the stored value counted, saving a checksum in the record would change the next one
  // computed and no later comparison could match.
  ctx->ctxChecksum = 77;
  EXPECT_EQ(computeContextChecksum(ctx), before);
  ctx->numVars += 1;
  EXPECT_NE(computeContextChecksum(ctx), before);
  QBX_free(&ctx);
}

// Beyond the record, the checksum sums the integer parts of the internal lower bounds and of
// the Cauchy point (the second vector of the CG work block), so a host writing past its arrays
// into them is caught too; fractional parts do not count.
TEST(ContextLifecycle, ChecksumCoversTheInternalLowerBoundsAndTheCauchyPoint) {
  QBX_context *ctx = QBX_new();
  double lo[3] = {0.0, -2.0, 5.0};
  double work[4 * 2] = {0, 0, 1.0, 7.0, 0, 0, 0, 0};  // nPrimal 2: the second vector is [2, 4)
  ctx->internalProblem.nInternal = 3;
  ctx->internalProblem.xLoBndsInternal = lo;
  ctx->barIterate.nPrimal = 2;
  ctx->barIterate.normalStepWork = work;
  const int before = computeContextChecksum(ctx);
  // Each row changes one element and says whether the checksum must follow. Going from -2.0 to
  // -3.0 changes the integer part, while 5.0 to 5.75 keeps it at 5. Elements 0 and 5 of `work` lie
  // outside [2, 4), so even whole-number changes there do not count.
  struct Row {
    double *where;
    double value;
    bool changes;
  } rows[] = {{&lo[1], -3.0, true}, {&lo[2], 5.75, false}, {&work[3], 9.0, true},
              {&work[0], 4.0, false}, {&work[5], 4.0, false}};
  for (const Row &row : rows) {
    // The old value is put back after each row, so every row is compared with the same starting
    // checksum.
    const double saved = *row.where;
    *row.where = row.value;
    EXPECT_EQ(computeContextChecksum(ctx) != before, row.changes) << row.value;
    *row.where = saved;
  }
  // `lo` and `work` live on the stack, so they are detached before the release, which must not try
  // to free them.
  ctx->internalProblem.xLoBndsInternal = nullptr;
  ctx->internalProblem.nInternal = 0;
  ctx->barIterate.normalStepWork = nullptr;
  ctx->barIterate.nPrimal = 0;
  QBX_free(&ctx);
}

TEST(ContextLifecycle, GaussNewtonArraysAreReleased) {
  QBX_context *ctx = QBX_new();
  // A reference into the context record, so it must not be used after QBX_free.
  GN_hessian &gn = ctx->gnHessian;
  ASSERT_EQ(runProtected(ctx, [&] {
              allocLongArray(ctx, &gn.rsdJacPerm, 4);
              allocDoubleArray(ctx, &gn.rsdJacCsrValues, 4);
              allocIntArray(ctx, &gn.rsdJacCsrCols32, 4);
              allocLongArray(ctx, &gn.rsdJacCsrCols, 4);
              allocLongArray(ctx, &gn.rsdJacCsrRowPtr, 3);
              return 0;
            }),
            0);
  // Releasing also nulls each pointer, which is what makes the second call harmless and lets
  // rsdJacPerm be allocated again further down.
  freeGaussNewtonStructure(ctx);
  EXPECT_EQ(gn.rsdJacPerm, nullptr);
  EXPECT_EQ(gn.rsdJacCsrValues, nullptr);
  EXPECT_EQ(gn.rsdJacCsrCols32, nullptr);
  EXPECT_EQ(gn.rsdJacCsrCols, nullptr);
  EXPECT_EQ(gn.rsdJacCsrRowPtr, nullptr);
  freeGaussNewtonStructure(ctx);  // a second release finds nothing to do

  // Everything the block owns is released with the context (the sanitized build checks leaks).
  ctx->isLeastSquares = 1;
  // This time no separate release of the block follows: QBX_free alone has to find and free these
  // arrays.
  ASSERT_EQ(runProtected(ctx, [&] {
              allocDoubleArray(ctx, &gn.rsdValues, 2);
              allocDoubleArray(ctx, &gn.rsdJacValues, 4);
              allocLongArray(ctx, &gn.rsdJacRows, 4);
              allocLongArray(ctx, &gn.rsdJacCols, 4);
              allocDoubleArray(ctx, &gn.gnHessValues, 3);
              allocIntArray(ctx, &gn.gnHessRows, 3);
              allocIntArray(ctx, &gn.gnHessCols, 3);
              allocLongArray(ctx, &gn.rsdJacPerm, 4);
              return 0;
            }),
            0);
  EXPECT_EQ(QBX_free(&ctx), 0);
}
