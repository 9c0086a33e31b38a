// A context for the cut tests whose message lines are collected in `out`, with a cut pool and
// knapsack work arrays that a test makes when it needs them; all are released at the end.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "context/context.h"
#include "context/protocol.h"
#include "cuts/cut_pool.h"
#include "cuts/knapsack_cover.h"
#include "xquembra.h"

namespace qbtest {

class CutsContextTest : public ::testing::Test {
 protected:
  static int capture(const char *text, void *user) {
    static_cast<std::string *>(user)->append(text);
    return 0;
  }
  void SetUp() override {
    ctx = QBX_new_puts(capture, &out);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    poolDestroy(&pool);
    CUTSfreeKnapsackWork(&work);
    if (ctx != nullptr) {
      EXPECT_EQ(QBX_free(&ctx), 0);
    }
  }
  // A pool for n variables (its first size hint 10) and knapsack work arrays for n variables.
  void makePool(int64_t n) {
    ASSERT_EQ(runProtected(ctx, [&] {
      poolCreate(ctx, &pool, nullptr, 2, 10, n);
      CUTSallocKnapsackWork(ctx, &work, n);
      return 0;
    }), 0);
  }
  QBX_context *ctx = nullptr;
  std::string out;
  MINLP_cutPool *pool = nullptr;
  CUTS_knapsackWork work = {};
};

}  // namespace qbtest
