// The captured context of the cut tests, with a cut pool and knapsack work arrays that a test
// makes when it needs them; all are released at the end.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "context/context.h"
#include "context/context_fixture.h"
#include "context/protocol.h"
#include "cuts/cut_pool.h"
#include "cuts/knapsack_cover.h"
#include "xquembra.h"

namespace qbtest {

class CutsContextTest : public CapturedContextTest {
 protected:
  void TearDown() override {
    poolDestroy(&pool);
    CUTSfreeKnapsackWork(&work);
    CapturedContextTest::TearDown();
  }
  // A pool for n variables (its first size hint 10) and knapsack work arrays for n variables.
  void makePool(int64_t n) {
    ASSERT_EQ(runProtected(ctx, [&] {
      poolCreate(ctx, &pool, nullptr, 2, 10, n);
      CUTSallocKnapsackWork(ctx, &work, n);
      return 0;
    }), 0);
  }
  MINLP_cutPool *pool = nullptr;
  CUTS_knapsackWork work = {};
};

}  // namespace qbtest
