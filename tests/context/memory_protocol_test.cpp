// Typed allocators, the out-of-memory exit, the chain of jump points and the lock.
#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include "context/memory.h"
#include "context/protocol.h"
#include "gtest/gtest.h"
#include "test_capture.h"

TEST(Memory, GrowKeepsContentsAndZeroCountKeepsBlock) {
  QBX_context *ctx = QBX_new();
  double *a = nullptr;
  int rc = runProtected(ctx, [&] {
    allocDoubleArray(ctx, &a, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], 0.0);
    for (int i = 0; i < 5; ++i) a[i] = i + 1.5;
    allocDoubleArray(ctx, &a, 8);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], i + 1.5);
    double *before = a;
    allocDoubleArray(ctx, &a, 0);
    EXPECT_EQ(a, before);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  freeDoubleArray(&a);
  EXPECT_EQ(a, nullptr);
  freeDoubleArray(&a);  // freeing a null slot does nothing
  int32_t *empty = nullptr;
  runProtected(ctx, [&] {
    allocIntArray(ctx, &empty, 0);
    return 0;
  });
  freeIntArray(&empty);
  EXPECT_EQ(empty, nullptr);
  QBX_free(&ctx);
}

TEST(Memory, OutOfMemoryPrintsHintsAndJumpsBackWithMinus503) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  ctx->workingAlgorithm = 1;
  ctx->workingHessopt = 2;
  ctx->lowMemLinsys = 0;
  double *a = nullptr;
  setAllocFailAt(ctx, 1);
  bool reachedAfter = false;
  int rc = runProtected(ctx, [&] {
    allocDoubleArray(ctx, &a, 10);
    reachedAfter = true;
    return 0;
  });
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
  EXPECT_FALSE(reachedAfter);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(ctx->returnCode, QB_RC_NO_MEMORY);
  EXPECT_EQ(ctx->solveState, 5);
  EXPECT_EQ(out.text(),
            "ERROR: Not enough memory.\n"
            "HINT: Setting bar_linsys_storage=1 may use much less memory.\n"
            "HINT: Setting hessopt=6 may use much less memory.\n"
            "HINT: Using algorithm=2 may use much less memory.\n");
  QBX_free(&ctx);
}

TEST(Memory, OutOfMemoryHintVariants) {
  struct Case {
    int workingAlgorithm, algorithmOption, workingHessopt, linsolver, cgPrecond, isLP;
    const char *expected;
  } cases[] = {
      {2, 0, 1, 0, 0, 0,
       "ERROR: Not enough memory.\n"
       "HINT: Setting bar_linsys_storage=1 may use much less memory.\n"
       "HINT: Setting hessopt=4 or hessopt=6 may use much less memory.\n"},
      {0, 3, 3, 3, 1, 0,
       "ERROR: Not enough memory.\n"
       "HINT: Setting hessopt=4 or hessopt=6 may use much less memory.\n"
       "HINT: Setting something other than linsolver=3 may use much less memory.\n"
       "HINT: Setting cg_precond=0 may use much less memory.\n"},
      {0, 0, 2, 0, 0, 1, "ERROR: Not enough memory.\n"},  // an LP needs no Hessian hint
  };
  for (const Case &c : cases) {
    CapturedOutput out;
    QBX_context *ctx = out.newContext();
    ctx->workingAlgorithm = c.workingAlgorithm;
    ctx->algorithm = c.algorithmOption;
    ctx->workingHessopt = c.workingHessopt;
    ctx->linsolver = c.linsolver;
    ctx->cg_precond = c.cgPrecond;
    ctx->isLP = c.isLP;
    int rc = runProtected(ctx, [&]() -> int { abortOutOfMemory(ctx); });
    EXPECT_EQ(rc, QB_RC_NO_MEMORY);
    EXPECT_EQ(out.text(), c.expected);
    QBX_free(&ctx);
  }
}

TEST(Memory, OutOfMemoryIsSilentAtOutlevZero) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  ctx->outlev = 0;
  ctx->workingAlgorithm = 1;
  int32_t *a = nullptr;
  setAllocFailAt(ctx, 1);
  EXPECT_EQ(runProtected(ctx, [&] {
              allocIntArray(ctx, &a, 4);
              return 0;
            }),
            QB_RC_NO_MEMORY);
  EXPECT_EQ(out.text(), "");
  QBX_free(&ctx);
}

TEST(Memory, CountTimesSizeOverflowIsOutOfMemory) {
  QBX_context *ctx = QBX_new();
  ctx->outlev = 0;
  double *a = nullptr;
  int rc = runProtected(ctx, [&] {
    allocDoubleArray(ctx, &a, 3);
    allocDoubleArray(ctx, &a, UINT64_MAX / 4);  // x 8 bytes wraps around
    return 0;
  });
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
  EXPECT_EQ(a, nullptr);  // the old block was released, the slot is consistent
  QBX_free(&ctx);
}

TEST(Memory, FailingTheKthAllocationLeavesEarlierBlocksOwned) {
  // Sweep k over a sequence of allocations: every k fails exactly there and nothing leaks.
  for (int k = 1; k <= 4; ++k) {
    QBX_context *ctx = QBX_new();
    ctx->outlev = 0;
    int32_t *a = nullptr;
    double *b = nullptr;
    char *s = nullptr;
    int done = 0;
    setAllocFailAt(ctx, k);
    int rc = runProtected(ctx, [&] {
      allocIntArray(ctx, &a, 10);
      done++;
      allocDoubleArray(ctx, &b, 10);
      done++;
      setOwnedString(ctx, &s, "name");
      done++;
      allocDoubleArray(ctx, &b, 20);
      done++;
      return 0;
    });
    EXPECT_EQ(rc, QB_RC_NO_MEMORY) << k;
    EXPECT_EQ(done, k - 1);
    freeIntArray(&a);
    freeDoubleArray(&b);
    freeString(&s);
    QBX_free(&ctx);
  }
}

// Arrays made together: zeroed, of their own sizes, apart from one another; in one block (each
// at a 64-byte boundary) while they fit in kArrayBlockMaxBytes, else each in a block of its own
// as the typed allocators make them; empty parts stay null; the release nulls every slot. The
// sets on either side of the limit behave alike.
TEST(Memory, ArraysMadeTogetherAreZeroedApartAndReleasedTogether) {
  const uint64_t limitDoubles = kArrayBlockMaxBytes / sizeof(double);
  const struct {
    uint64_t doubles, ints, empty, bytes;
    bool oneBlock;
  } cases[] = {
      {1, 1, 0, 1, true},                           // the smallest parts
      {3, 5, 0, 7, true},                           // sizes that are no multiple of the boundary
      {limitDoubles - 64, 1, 0, 1, true},           // near the limit, with room for the others
      {limitDoubles, 1, 0, 1, false},               // the doubles alone fill it: no room for the others
      {limitDoubles + 1, 2, 0, 3, false},           // one part alone beyond the limit
      {0, 0, 0, 0, true},                           // nothing at all: no block
  };
  for (const auto &c : cases) {
    QBX_context *ctx = QBX_new();
    ctx->outlev = 0;
    double *d = nullptr;
    int32_t *i = nullptr, *e = nullptr;
    char *b = nullptr;
    const QBX_blockPart parts[] = {blockPart(&d, c.doubles), blockPart(&i, c.ints), blockPart(&e, c.empty),
                                   blockPart(&b, c.bytes)};
    void *block = nullptr;
    ASSERT_EQ(runProtected(ctx, [&] {
                allocArrayBlock(ctx, &block, parts, 4);
                return 0;
              }),
              0);
    const bool any = c.doubles + c.ints + c.bytes > 0;
    EXPECT_EQ(block != nullptr, c.oneBlock && any) << c.doubles;
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(d != nullptr, c.doubles > 0);
    EXPECT_EQ(i != nullptr, c.ints > 0);
    EXPECT_EQ(b != nullptr, c.bytes > 0);
    // Zeroed, then filled whole: a part that overlapped another would change it.
    for (uint64_t k = 0; k < c.doubles; ++k) EXPECT_EQ(d[k], 0.0);
    for (uint64_t k = 0; k < c.ints; ++k) EXPECT_EQ(i[k], 0);
    for (uint64_t k = 0; k < c.bytes; ++k) EXPECT_EQ(b[k], 0);
    for (uint64_t k = 0; k < c.doubles; ++k) d[k] = 1.5;
    for (uint64_t k = 0; k < c.ints; ++k) i[k] = -7;
    for (uint64_t k = 0; k < c.bytes; ++k) b[k] = 'x';
    for (uint64_t k = 0; k < c.doubles; ++k) ASSERT_EQ(d[k], 1.5);
    for (uint64_t k = 0; k < c.ints; ++k) ASSERT_EQ(i[k], -7);
    if (block != nullptr) {
      for (void *p : {static_cast<void *>(d), static_cast<void *>(i), static_cast<void *>(b)}) {
        if (p != nullptr) {
          EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        }
      }
    }
    releaseArrayBlock(&block, parts, 4);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(i, nullptr);
    EXPECT_EQ(b, nullptr);
    QBX_free(&ctx);
  }
}

// A failing allocation among the arrays made together (the block, or any of the separate ones)
// jumps with -503 and leaves every slot null and nothing allocated.
TEST(Memory, ArraysMadeTogetherLeaveNothingWhenMemoryRunsOut) {
  for (const uint64_t doubles : {uint64_t(10), kArrayBlockMaxBytes / sizeof(double) + 1}) {
    const int allocations = doubles > 10 ? 3 : 1;
    for (int k = 1; k <= allocations; ++k) {
      QBX_context *ctx = QBX_new();
      ctx->outlev = 0;
      double *d = nullptr;
      int32_t *i = nullptr;
      char *b = nullptr;
      const QBX_blockPart parts[] = {blockPart(&d, doubles), blockPart(&i, 4), blockPart(&b, 9)};
      void *block = nullptr;
      setAllocFailAt(ctx, k);
      const int rc = runProtected(ctx, [&] {
        allocArrayBlock(ctx, &block, parts, 3);
        return 0;
      });
      EXPECT_EQ(rc, QB_RC_NO_MEMORY) << doubles << " " << k;
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(i, nullptr);
      EXPECT_EQ(b, nullptr);
      QBX_free(&ctx);
    }
  }
}

// Middle-size blocks freed while a KeepFreedBlocks lives stay with the thread for its next
// unfilled block of about their size; filled blocks, blocks outside the band, blocks beyond the
// bound and blocks freed outside such a scope go back to the allocator.
TEST(Memory, KeptBlocksServeOnlyUnfilledBlocksOfAboutTheirSize) {
  QBX_context *ctx = QBX_new();
  dropKeptBlocks();
  const uint64_t n = 100000;  // 800 KB, the factor arrays' floor
  double *a = nullptr, *z = nullptr, *small = nullptr, *big = nullptr, *outside = nullptr;
  int64_t *ix = nullptr;
  int rc = runProtected(ctx, [&] {
    // freed outside a scope: not kept
    allocDoubleArrayNoFill(ctx, &outside, n);
    freeDoubleArray(&outside);
    EXPECT_EQ(keptBlockCount(), 0);
    allocDoubleArrayNoFill(ctx, &a, n);
    for (uint64_t i = 0; i < n; ++i) a[i] = 1.0;
    double *const first = a;
    {
      KeepFreedBlocks keep;
      freeDoubleArray(&a);
    }
    EXPECT_EQ(keptBlockCount(), 1);
    // a zero-filled block never comes from the kept ones
    allocDoubleArray(ctx, &z, n);
    EXPECT_NE(z, first);
    uint64_t nonzero = 0;
    for (uint64_t i = 0; i < n; ++i) nonzero += z[i] != 0.0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(keptBlockCount(), 1);
    // nor an unfilled one of less than half its size
    allocDoubleArrayNoFill(ctx, &small, n / 3);
    EXPECT_NE(small, first);
    EXPECT_EQ(keptBlockCount(), 1);
    // an unfilled block of the same bytes, of another type, takes it
    allocFactorIndexArrayNoFill(ctx, &ix, n);
    EXPECT_EQ(static_cast<void *>(ix), static_cast<void *>(first));
    EXPECT_EQ(keptBlockCount(), 0);
    // above the band a block goes back at once
    allocDoubleArrayNoFill(ctx, &big, 1u << 20);
    KeepFreedBlocks keep;
    freeDoubleArray(&big);
    EXPECT_EQ(keptBlockCount(), 0);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  {
    KeepFreedBlocks keep;
    freeFactorIndexArray(&ix);
    freeDoubleArray(&z);
    freeDoubleArray(&small);
  }
  EXPECT_EQ(keptBlockCount(), 3);
  // at most four are kept
  std::vector<double *> blocks(6, nullptr);
  runProtected(ctx, [&] {
    for (double *&b : blocks) allocDoubleArrayNoFill(ctx, &b, n);
    return 0;
  });
  {
    KeepFreedBlocks keep;
    for (double *&b : blocks) freeDoubleArray(&b);
  }
  EXPECT_EQ(keptBlockCount(), 4);
  dropKeptBlocks();
  EXPECT_EQ(keptBlockCount(), 0);
  QBX_free(&ctx);
}

// The blocks a barrier run sizes by its iteration limit (the history of 2 x 10010 doubles and the
// mu filter's 10010 at the default limit) are kept too, at most four, beside the four of the
// factor arrays' band; they serve unfilled blocks of about their size only, and blocks below
// 64 KiB go back to the allocator.
TEST(Memory, HistorySizeBlocksAreKeptBesideTheFactorSizeOnes) {
  QBX_context *ctx = QBX_new();
  dropKeptBlocks();
  const struct {
    uint64_t count;
    int copies;
  } sizes[] = {{100000, 5}, {2 * 10010, 1}, {10010, 4}, {4000, 2}};  // 800 KB, 160 KB, 80 KB, 32 KB
  std::vector<double *> blocks;
  runProtected(ctx, [&] {
    for (const auto &s : sizes)
      for (int c = 0; c < s.copies; ++c) {
        blocks.push_back(nullptr);
        allocDoubleArrayNoFill(ctx, &blocks.back(), s.count);
      }
    return 0;
  });
  double *const history = blocks[5];
  {
    KeepFreedBlocks keep;
    for (double *&b : blocks) freeDoubleArray(&b);
  }
  EXPECT_EQ(keptBlockCount(), 8);  // four factor-size, the history and three filter-size blocks
  double *h = nullptr, *z = nullptr, *f = nullptr, *small = nullptr;
  runProtected(ctx, [&] {
    allocDoubleArray(ctx, &z, 10010);  // zero-filled: never from the kept ones
    EXPECT_EQ(keptBlockCount(), 8);
    allocDoubleArrayNoFill(ctx, &small, 4000);  // below the bands
    EXPECT_EQ(keptBlockCount(), 8);
    allocDoubleArrayNoFill(ctx, &h, 2 * 10010);
    EXPECT_EQ(h, history);
    allocDoubleArrayNoFill(ctx, &f, 10010);
    EXPECT_EQ(keptBlockCount(), 6);
    return 0;
  });
  for (double **b : {&h, &z, &f, &small}) freeDoubleArray(b);
  dropKeptBlocks();
  EXPECT_EQ(keptBlockCount(), 0);
  QBX_free(&ctx);
}

// Each thread keeps its own blocks and releases them when it ends (the sanitized build reports a
// leak otherwise); running out of memory releases them too, and a block served from them is
// still an allocation the failure hook counts.
TEST(Memory, KeptBlocksBelongToTheirThreadAndGoWhenMemoryRunsOut) {
  dropKeptBlocks();
  std::thread worker([] {
    QBX_context *ctx = QBX_new();
    double *a = nullptr;
    runProtected(ctx, [&] {
      allocDoubleArrayNoFill(ctx, &a, 100000);
      return 0;
    });
    {
      KeepFreedBlocks keep;
      freeDoubleArray(&a);
    }
    EXPECT_EQ(keptBlockCount(), 1);
    QBX_free(&ctx);
  });
  worker.join();
  EXPECT_EQ(keptBlockCount(), 0);

  QBX_context *ctx = QBX_new();
  ctx->outlev = 0;
  double *a = nullptr, *b = nullptr;
  runProtected(ctx, [&] {
    allocDoubleArrayNoFill(ctx, &a, 100000);
    allocDoubleArrayNoFill(ctx, &b, 100000);
    return 0;
  });
  {
    KeepFreedBlocks keep;
    freeDoubleArray(&a);
    freeDoubleArray(&b);
  }
  ASSERT_EQ(keptBlockCount(), 2);
  setAllocFailAt(ctx, 1);
  int rc = runProtected(ctx, [&] {
    allocDoubleArrayNoFill(ctx, &a, 100000);
    return 0;
  });
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(keptBlockCount(), 0);
  QBX_free(&ctx);
}

TEST(Protocol, NestedProtectedCallsLandInTheInnermostFrame) {
  QBX_context *ctx = QBX_new();
  ctx->outlev = 0;
  int innerRc = 0;
  bool outerContinued = false;
  int outerRc = runProtected(ctx, [&]() -> int {
    innerRc = runProtected(ctx, [&]() -> int { jumpBack(ctx, QB_RC_LINSOLVER_FAILURE); });
    outerContinued = true;
    // The outer frame is current again: a jump now lands here, not in the dead inner frame.
    jumpBack(ctx, QB_RC_NO_MEMORY);
  });
  EXPECT_EQ(innerRc, QB_RC_LINSOLVER_FAILURE);
  EXPECT_TRUE(outerContinued);
  EXPECT_EQ(outerRc, QB_RC_NO_MEMORY);
  EXPECT_EQ(ctx->jumpPoint, nullptr);
  QBX_free(&ctx);
}

TEST(Protocol, SameThreadReentryIsRefusedInsteadOfDeadlocking) {
  CapturedOutput out;
  QBX_context *ctx = out.newContext();
  int inner = 1;
  int outer = lockedCall(ctx, "QB_solve", [&] {
    inner = lockedCall(ctx, "QBX_set_int_param", [&] { return 0; });
    return 0;
  });
  EXPECT_EQ(outer, 0);
  EXPECT_EQ(inner, QB_RC_CALL_OUT_OF_ORDER);
  EXPECT_NE(out.text().find("ERROR: QBX_set_int_param()"), std::string::npos);
  // The lock was released: a later call works.
  EXPECT_EQ(QBX_reset_params_to_defaults(ctx), 0);
  QBX_free(&ctx);
}

TEST(Protocol, OtherThreadsWaitForTheLock) {
  QBX_context *ctx = QBX_new();
  std::atomic<int> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        EXPECT_EQ(lockedCall(ctx, "test", [&] {
                    int v = ctx->iterCount;  // unprotected read-modify-write under the lock
                    ctx->iterCount = v + 1;
                    return 0;
                  }),
                  0);
      counter++;
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(ctx->iterCount, 1600);
  QBX_free(&ctx);
}
