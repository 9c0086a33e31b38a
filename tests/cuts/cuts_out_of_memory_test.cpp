// Exhausted memory anywhere in the cut code: the k-th allocation fails, for every k over a run
// that creates a pool, grows it, runs a node round with knapsack covers and derives root rows.
// Every run ends with 0 or -503, and releasing the caller's records leaves nothing allocated
// (checked in the sanitized build).
#include <gtest/gtest.h>
#include <float.h>

#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "cuts/cut_pool.h"
#include "cuts/knapsack_cover.h"
#include "cuts/knapsack_root.h"
#include "cuts/node_round.h"
#include "linalg/row_hash.h"
#include "xquembra.h"

namespace {

// Repeats one fixed run, making its k-th allocation fail with k rising from 1, until a run
// finishes before reaching k. The pool and work records live outside the protected call, so they
// can still be released when a failure leaves it midway.
TEST(CutsOutOfMemory, EveryAllocationFailureIsClean) {
  QBX_context *ctx = QBX_new_puts([](const char *, void *) { return 0; }, nullptr);
  ASSERT_NE(ctx, nullptr);
  const int n = 6;
  const std::vector<int32_t> types(n, 2);
  const std::vector<double> lo(n, 0.0), up(n, 1.0);
  const std::vector<int64_t> starts = {0, 6, 10};
  const std::vector<int32_t> cols = {0, 1, 2, 3, 4, 5, 1, 2, 3, 4};
  const std::vector<double> coefs = {5, 4, 3, 3, 2, 2, 1, 1, 1, 1};
  const std::vector<int32_t> conTypes = {1, 1};
  // The first row is a knapsack with capacity 9 and the second is bounded on both sides, 1 to 3.
  const std::vector<double> conLo = {-1e20, 1}, conUp = {9, 3};
  // The point is chosen to violate a cover: items 0, 1 and 3 weigh 5 + 4 + 3 = 12 > 9, so at most
  // two of them fit, yet their values add up to 0.9 + 0.8 + 0.9 = 2.6.
  const double x[] = {0.9, 0.8, 0.7, 0.9, 0.5, 0.6};
  const std::vector<int32_t> jr = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};  // outside the protected call: no
                                                                    // destructor on a frame a jump leaves
  ctx->mip_knapsack = 3;
  ctx->mip_zerohalf = 2;
  bool finished = false;
  // The limit of 2000 only keeps a sweep that never completes from running forever; the check
  // after the loop tells the two endings apart.
  for (int64_t k = 1; k < 2000 && !finished; ++k) {
    // The records start empty on each pass, so releasing them is well defined even when the very
    // first allocation fails.
    MINLP_cutPool *pool = nullptr;
    CUTS_knapsackWork work = {};
    MINLP_sepRows rows = {};
    CUTS_familyStats stats[4] = {};
    struct Store { int64_t rows = 0; } store;
    setAllocFailAt(ctx, k);
    const int rc = runProtected(ctx, [&] {
      poolCreate(ctx, &pool, nullptr, 2, 1, n);
      CUTSallocKnapsackWork(ctx, &work, n);
      for (int i = 0; i < 15; ++i) {  // grows the pool past its 10 slots
        const int32_t c[] = {static_cast<int32_t>(i % n), static_cast<int32_t>((i + 1) % n)};
        const double a[] = {1.0 + i, 1.0};
        int64_t id;
        poolAddCutHashed(pool, &id, hashCutRow(2, c, a));
        poolSetCutRow(pool, 2, id, c, a, -DBL_MAX, 1.0 + i);
      }
      CUTS_nodeView v = {};
      v.numCons = 2;
      v.numVars = n;
      v.conTypes = conTypes.data();
      v.conLower = conLo.data();
      v.conUpper = conUp.data();
      v.rowStarts = starts.data();
      v.rowCols = cols.data();
      v.rowCoefs = coefs.data();
      v.varTypes = types.data();
      v.varLower = lo.data();
      v.varUpper = up.data();
      v.modelVarLower = lo.data();
      v.modelVarUpper = up.data();
      v.isRoot = 0;
      v.genPool = pool;
      v.stats = stats;
      v.integerTol = 1e-5;
      v.roundRows = &rows;
      // One separator slot is filled with a routine that finds nothing and the rest are null,
      // which leaves the knapsack covers as the cuts this round can add.
      CUTS_separators seps = {nullptr, [](void *, QBX_context *, const CUTS_nodeView *, const MINLP_sepRows *,
                                          const double *) { return 0; },
                              nullptr, nullptr, nullptr};
      CUTSseparateNode(ctx, &v, &work, &seps, x);
      CUTS_rootModel md = {};
      md.numCons = 2;
      md.numVars = n;
      md.nonzeros = 10;
      md.jacRows = jr.data();
      md.jacCols = cols.data();
      md.jacValues = coefs.data();
      md.conTypes = conTypes.data();
      md.conLower = conLo.data();
      md.conUpper = conUp.data();
      md.varTypes = types.data();
      md.varLower = lo.data();
      md.varUpper = up.data();
      md.appendRow = [](void *u, int64_t, const int32_t *, const double *, double, double) {
        ++static_cast<Store *>(u)->rows;
        return 0;
      };
      md.storeRows = [](void *u) { return static_cast<Store *>(u)->rows; };
      md.user = &store;
      md.stats = stats;
      int64_t cand, cuts;
      CUTSaddKnapsack(ctx, &md, 0, nullptr, &cand, &cuts);
      return 0;
    });
    // Fewer than k allocations means the planned failure was never reached, so this pass ran from
    // start to end.
    finished = ctx->allocCount < k;
    // The failure is switched off before the checks and the releases, so they run under normal
    // allocation.
    setAllocFailAt(ctx, 0);
    EXPECT_TRUE(rc == 0 || rc == -503) << "k " << k << " rc " << rc;
    if (finished) {
      EXPECT_EQ(rc, 0);
      EXPECT_GT(k, 20);  // the sweep went through the whole run
      // The loop above puts in 15 cuts by hand, so a larger count proves that separation added
      // some.
      EXPECT_GT(poolGetNumCuts(pool), 15);  // and the round found covers
    }
    // Clears the code left by a failed pass, so that the next one does not start with it.
    ctx->returnCode = 0;
    poolDestroy(&pool);
    CUTSfreeKnapsackWork(&work);
    CUTSfreeSepRows(&rows);
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(QBX_free(&ctx), 0);
}

}  // namespace

// The same sweep over a round that runs the MIR, zero-half and clique separators through their
// scratch holder, and over the clique and zero-half root derivations.
#include "cuts/node_separators.h"
#include "cuts/root_cuts.h"

namespace {

// Follows the same scheme as the sweep above, but is stricter: a pass whose allocation failed must
// end with -503, where the first sweep also accepts 0.
TEST(CutsOutOfMemory, CglFamiliesFailCleanly) {
  QBX_context *ctx = QBX_new_puts([](const char *, void *) { return 0; }, nullptr);
  ASSERT_NE(ctx, nullptr);
  const int n = 4;
  const std::vector<int32_t> types = {2, 2, 2, 1};
  const std::vector<double> lo(n, 0.0), up = {1, 1, 1, 5};
  const std::vector<int64_t> starts = {0, 2, 4, 6, 9};
  const std::vector<int32_t> cols = {0, 1, 1, 2, 0, 2, 0, 1, 3};
  // The first three rows are the edges of a triangle on x0, x1 and x2. At 0.5 each they hold with
  // equality, while the clique cut x0 + x1 + x2 <= 1 is violated by 1.5. Adding the three rows,
  // halving and rounding 1.5 down gives the same cut by the zero-half route.
  const std::vector<double> coefs = {1, 1, 1, 1, 1, 1, 2, 2, 2};
  const std::vector<int32_t> conTypes = {1, 1, 1, 1};
  const std::vector<double> conLo = {-1e20, -1e20, -1e20, -1e20}, conUp = {1, 1, 1, 5};
  const double x[] = {0.5, 0.5, 0.5, 1.0};
  const std::vector<int32_t> jr = {0, 0, 1, 1, 2, 2, 3, 3, 3};
  // Knapsack covers are off in this sweep, and the round below is given no knapsack work arrays.
  ctx->mip_knapsack = 0;
  ctx->mip_zerohalf = 3;
  ctx->mip_clique = 3;
  ctx->mip_mir = 1;
  ctx->mip_skipfactor = 0;
  bool finished = false;
  for (int64_t k = 1; k < 2000 && !finished; ++k) {
    MINLP_cutPool *pool = nullptr;
    MINLP_sepRows rows = {};
    // The separators keep their working memory in this holder. It is declared outside the
    // protected call so that whatever they had allocated can be freed after a failure.
    CUTS_cglScratch scratch = {};
    CUTS_familyStats stats[4] = {};
    setAllocFailAt(ctx, k);
    const int rc = runProtected(ctx, [&] {
      poolCreate(ctx, &pool, nullptr, 2, 1, n);
      CUTS_nodeView v = {};
      v.numCons = 4;
      v.numVars = n;
      v.conTypes = conTypes.data();
      v.conLower = conLo.data();
      v.conUpper = conUp.data();
      v.rowStarts = starts.data();
      v.rowCols = cols.data();
      v.rowCoefs = coefs.data();
      v.varTypes = types.data();
      v.varLower = v.modelVarLower = lo.data();
      v.varUpper = v.modelVarUpper = up.data();
      v.genPool = pool;
      v.stats = stats;
      v.integerTol = 1e-6;
      v.roundRows = &rows;
      const CUTS_separators seps = CUTSnodeSeparators(&scratch, nullptr);
      CUTSseparateNode(ctx, &v, nullptr, &seps, x);
      CUTS_rootModel md = {};
      md.numCons = 4;
      md.numVars = n;
      md.nonzeros = 9;
      md.jacRows = jr.data();
      md.jacCols = cols.data();
      md.jacValues = coefs.data();
      md.conTypes = conTypes.data();
      md.conLower = conLo.data();
      md.conUpper = conUp.data();
      md.varTypes = types.data();
      md.varLower = lo.data();
      md.varUpper = up.data();
      // Accepts each derived row and discards it, since only the allocations made on the way
      // matter here.
      md.appendRowOfKind = [](void *, int, int64_t, const int32_t *, const double *, double, double) { return 0; };
      md.stats = stats;
      int flag = 0;
      CUTSderiveRootCuts(ctx, &md, 0, nullptr, nullptr, &flag);
      return 0;
    });
    EXPECT_TRUE(rc == 0 || rc == -503) << "k " << k << " rc " << rc;
    // Must be known before the checks below, which expect 0 from a complete pass and -503 from an
    // interrupted one.
    finished = ctx->allocCount < k;
    if (finished) {
      EXPECT_EQ(rc, 0);
      EXPECT_GT(k, 30);                    // the sweep went through the whole run
      // The pool starts empty in this sweep, so a single cut is enough to show that the separators
      // did real work.
      EXPECT_GT(poolGetNumCuts(pool), 0);  // and the round separated
    } else {
      EXPECT_EQ(rc, -503) << "k " << k;    // no failed allocation is passed over
    }
    CUTSfreeCglScratch(&scratch);
    CUTSfreeSepRows(&rows);
    poolDestroy(&pool);
    ctx->returnCode = 0;

  }
  EXPECT_TRUE(finished);
  // Turns the failure setting off before the context itself is released.
  setAllocFailAt(ctx, 0);
  EXPECT_EQ(QBX_free(&ctx), 0);
}

}  // namespace
