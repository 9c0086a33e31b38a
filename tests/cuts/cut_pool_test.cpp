// The cut pool: sizing and growth with rehash, lookups in pools without buckets, equality and
// duplicate search, scopes and families, ordering by distance, and pools over many variables
// whose storage follows the rows actually stored.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "cuts/cut_pool.h"
#include "cuts_fixture.h"
#include "linalg/row_hash.h"
#include "xquembra.h"

namespace {

// Adds pool creation and hashed insertion to the shared fixture, whose teardown destroys the pool
// a test leaves behind.
class CutPoolTest : public qbtest::CutsContextTest {
 protected:
  void create(int64_t hint, int64_t n) {
    ASSERT_EQ(runProtected(ctx, [&] {
      poolCreate(ctx, &pool, nullptr, 2, hint, n);
      return 0;
    }), 0);
  }
  // Reserves the cut under its key first and fills in the row afterwards. The last check demands
  // that storing the row leaves the key as it was, since the cut already sits in the bucket chosen
  // by that key.
  int64_t addHashed(const std::vector<int32_t> &cols, const std::vector<double> &a, double lo, double up) {
    const uint64_t key = hashCutRow(static_cast<int>(cols.size()), cols.data(), a.data());
    int64_t id = -1;
    EXPECT_EQ(poolAddCutHashed(pool, &id, key), 0);
    EXPECT_EQ(poolSetCutRow(pool, static_cast<int64_t>(cols.size()), id, cols.data(), a.data(), lo, up), 0);
    EXPECT_EQ(poolGetCutHashKey(pool, id), key);
    return id;
  }
};

TEST_F(CutPoolTest, SizeFollowsTheHint) {
  struct Case { int64_t hint, buckets, slots; };
  // The hint is capped at 100 buckets and each bucket brings ten slots: 150 gives 100 and 1000,
  // while 7 gives 7 and 70.
  for (const Case &c : {Case{150, 100, 1000}, Case{100, 100, 1000}, Case{7, 7, 70}, Case{0, 0, 0}}) {
    // The pool of the previous case has to go first, because create overwrites the pointer.
    poolDestroy(&pool);
    create(c.hint, 5);
    EXPECT_EQ(pool->hashSize, c.buckets) << c.hint;
    EXPECT_EQ(pool->capacity, c.slots) << c.hint;
    EXPECT_EQ(poolGetNumCuts(pool), 0);
  }
}

// A pool made with hint 0 has no buckets: lookups report an empty bucket instead of taking a
// remainder by zero, and the first reservation gives it 1000 slots and 100 buckets.
TEST_F(CutPoolTest, PoolWithoutBucketsReportsEmpty) {
  create(0, 4);
  // The outputs start with values that differ from the expected ones (5, 1 and 9 here), so a call
  // that forgets to write them fails the test.
  int64_t count = 5;
  EXPECT_EQ(poolHashBucketUsed(pool, 12345), 0);
  EXPECT_EQ(poolGetHashBucket(pool, 12345, &count), nullptr);
  EXPECT_EQ(count, 0);
  int isNew = 0, isTighter = 1;
  int64_t dup = 9;
  const int32_t cols[] = {0, 2};
  const double a[] = {1.0, 2.0};
  poolFindDuplicateCut(pool, 2, cols, a, -DBL_MAX, 3.0, 1e20, 12345, &isNew, &isTighter, &dup);
  EXPECT_EQ(isNew, 1);
  EXPECT_EQ(isTighter, 0);
  EXPECT_EQ(dup, -1);
  const int64_t id = addHashed({0, 2}, {1.0, 2.0}, -DBL_MAX, 3.0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(pool->capacity, 1000);
  EXPECT_EQ(pool->hashSize, 100);
  EXPECT_EQ(poolHashBucketUsed(pool, poolGetCutHashKey(pool, id)), 1);
}

TEST_F(CutPoolTest, GrowthRehashesEveryHashedCut) {
  // Hint 100 gives 1000 slots, so the 1001 insertions below force exactly one doubling.
  create(100, 50);
  std::mt19937 rng(5);
  std::vector<int64_t> ids;
  for (int i = 0; i < 1001; ++i) {
    std::vector<int32_t> cols = {static_cast<int32_t>(i % 50), static_cast<int32_t>((i / 50) % 50)};
    // A row may not name a column twice: i = 51 gives columns 1 and 1, and the second becomes 2.
    if (cols[0] == cols[1]) cols[1] = (cols[1] + 1) % 50;
    std::vector<double> a = {1.0 + i, 2.0 + (rng() % 1000)};
    ids.push_back(addHashed(cols, a, -DBL_MAX, 1.0 * i));
    // This is the 1000th cut. It takes the last free slot and must not trigger growth yet.
    if (i == 999) {
      EXPECT_EQ(pool->capacity, 1000);
      EXPECT_EQ(pool->hashSize, 100);
    }
  }
  EXPECT_EQ(pool->capacity, 2000);
  EXPECT_EQ(pool->hashSize, 200);
  std::vector<int> seen(1001, 0);
  for (uint64_t b = 0; b < 200; ++b) {
    int64_t count = 0;
    // A bucket number below 200 is its own remainder modulo 200, so it can be passed as the key to
    // read that bucket.
    int64_t *bucket = poolGetHashBucket(pool, b, &count);
    for (int64_t k = 0; k < count; ++k) {
      const int64_t id = bucket[k];
      ASSERT_GE(id, 0);
      ASSERT_LT(id, 1001);
      EXPECT_EQ(poolGetCutHashKey(pool, id) % 200, b) << "cut " << id << " in the wrong bucket";
      ++seen[id];
    }
    // The lookup hands back an array that the caller releases.
    freeInt64Array(&bucket);
  }
  // Exactly one sighting for each cut means that rehashing neither lost an id nor entered it
  // twice.
  for (int i = 0; i < 1001; ++i) EXPECT_EQ(seen[i], 1) << "cut " << i;
  // Rows survive the growth.
  EXPECT_EQ(poolGetCutLength(pool, 5), 2);
  EXPECT_EQ(poolGetCutUpBnd(pool, 5), 5.0);
  EXPECT_EQ(poolGetCutColIndices(pool)[poolGetCutStarts(pool)[5]], 5);
}

TEST_F(CutPoolTest, ScopeCountsAndFamilies) {
  create(10, 8);
  for (int i = 0; i < 8; ++i) {
    int64_t id;
    // A cut made without a key starts unbounded on both sides, with the all-ones key and start -1
    // to show that no row is stored yet.
    ASSERT_EQ(poolNewCut(pool, &id), 0);
    EXPECT_EQ(poolGetCutLoBnd(pool, id), -DBL_MAX);
    EXPECT_EQ(poolGetCutUpBnd(pool, id), DBL_MAX);
    EXPECT_EQ(poolGetCutHashKey(pool, id), ~uint64_t{0});
    EXPECT_EQ(poolGetCutStarts(pool)[id], -1);
    poolSetCutFamily(pool, id, 2 + i % 5);
  }
  poolSetCutScope(pool, 0, 1);
  poolSetCutScope(pool, 1, 2);
  poolSetCutScope(pool, 2, 1);
  testing::internal::CaptureStdout();
  // An unknown scope is reported on stdout but still stored, and it counts as neither local nor
  // global.
  poolSetCutScope(pool, 7, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: scope 3 of cut 7 is unknown.\n");
  EXPECT_EQ(poolGetNumLocalCuts(pool), 2);
  EXPECT_EQ(poolGetNumGlobalCuts(pool), 1);
  EXPECT_EQ(poolGetCutScope(pool, 7), 3);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(poolGetCutFamily(pool, i), 2 + i % 5);
  // A missing pool.
  int64_t id = 3;
  EXPECT_EQ(poolNewCut(nullptr, &id), -1);
  EXPECT_EQ(poolAddCutHashed(nullptr, &id, 1), 0);
  EXPECT_EQ(poolGetNumCuts(nullptr), 0);
  EXPECT_EQ(poolGetCutCoefs(nullptr), nullptr);
  EXPECT_EQ(poolGetCutUpBnds(nullptr), nullptr);
}

TEST_F(CutPoolTest, RowsWithBadColumnsAreRefused) {
  create(10, 3);
  int64_t id;
  ASSERT_EQ(poolNewCut(pool, &id), 0);
  // With 3 variables the valid columns are 0 to 2, so column 3 must be refused. The second call
  // also names an id that was never made. The checks afterwards show that a refused row leaves no
  // coefficients and no start behind.
  const int32_t bad[] = {0, 3};
  const double a[] = {1.0, 1.0};
  EXPECT_EQ(poolSetCutRow(pool, 2, id, bad, a, 0.0, 1.0), -1);
  EXPECT_EQ(poolSetCutRow(pool, 2, id + 1, bad, a, 0.0, 1.0), -1);
  EXPECT_EQ(pool->numStoredCoefs, 0);
  EXPECT_EQ(poolGetCutStarts(pool)[id], -1);
}

// A row whose largest value is 0 gets the all-ones key, and the error line goes through the
// context's output routine (so outlev and the host's puts routine govern it), not stdout.
TEST_F(CutPoolTest, ZeroMaximumRowIsReportedThroughTheContext) {
  create(10, 3);
  int64_t id;
  ASSERT_EQ(poolNewCut(pool, &id), 0);
  const int32_t cols[] = {0, 2};
  // The maximum is taken with sign: -1 is larger in magnitude, yet the largest value is 0, which
  // triggers the message.
  const double a[] = {-1.0, 0.0};
  // Clearing the captured text makes sure the message found below comes from this call.
  out.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(poolSetCutRow(pool, 2, id, cols, a, -1.0, 0.0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(poolGetCutHashKey(pool, id), ~uint64_t(0));
  EXPECT_NE(out.find("ERROR : Max value in cut data is 0.\n"), std::string::npos) << out;
}

TEST_F(CutPoolTest, EqualityAndDuplicates) {
  create(10, 6);
  const double inf = 1e20;
  struct Case {
    std::vector<int32_t> ca; std::vector<double> va; double la, ua;
    std::vector<int32_t> cb; std::vector<double> vb; double lb, ub;
    int equal;
  };
  // The comparison is exact, with no tolerance: 1e-15 is more than the spacing of doubles near 4
  // and near 2, so both nudged cases hold different numbers and must compare as unequal.
  const Case cases[] = {
      {{0, 3}, {1.0, 2.0}, -DBL_MAX, 4.0, {3, 0}, {2.0, 1.0}, -1e20, 4.0, 1},  // order free, both lowers infinite
      {{0, 3}, {1.0, 2.0}, -DBL_MAX, 4.0, {0, 3, 4}, {1.0, 2.0, 0.0}, -DBL_MAX, 4.0, 0},  // counts differ
      {{0, 3}, {1.0, 2.0}, -DBL_MAX, 4.0, {0, 3}, {1.0, 2.0}, -DBL_MAX, 4.0 + 1e-15, 0},
      {{0, 3}, {1.0, 2.0}, 1.0, 4.0, {0, 3}, {1.0, 2.0}, -DBL_MAX, 4.0, 0},
      {{0, 3}, {1.0, 2.0}, -DBL_MAX, 4.0, {0, 3}, {1.0, 2.0 + 1e-15}, -DBL_MAX, 4.0, 0},
      {{0, 3}, {1.0, 2.0}, -DBL_MAX, 4.0, {0, 4}, {1.0, 2.0}, -DBL_MAX, 4.0, 0},
      {{0, 3}, {1.0, 2.0}, -DBL_MAX, 4.0, {0, 9}, {1.0, 2.0}, -DBL_MAX, 4.0, 0},  // column out of range
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(poolCutsEqual(pool, c.ca.size(), c.ca.data(), c.va.data(), c.la, c.ua, c.cb.size(), c.cb.data(),
                            c.vb.data(), c.lb, c.ub, inf),
              c.equal)
        << "case " << i;
  }
  // Stored as columns 1, 4 and searched as 4, 1. The duplicate search goes by key, so the hash
  // must not depend on the order of the entries.
  const int64_t stored = addHashed({1, 4}, {3.0, -1.0}, -DBL_MAX, 0.001);
  const int32_t cols[] = {4, 1};
  const double a[] = {-1.0, 3.0};
  const uint64_t key = hashCutRow(2, cols, a);
  ASSERT_EQ(key, poolGetCutHashKey(pool, stored));
  struct Dup { double upper; int isNew, isTighter; };
  // The coefficients match the stored cut in all three cases, so its id is found each time, and
  // only the upper bound decides the flags. The same bound is a plain duplicate, 5.0 is new but
  // weaker, and a bound lower by 5e-17 is already new and tighter.
  for (const Dup &d : {Dup{0.001, 0, 0}, Dup{5.0, 1, 0}, Dup{0.001 - 5e-17, 1, 1}}) {
    int isNew, isTighter;
    int64_t id;
    poolFindDuplicateCut(pool, 2, cols, a, -DBL_MAX, d.upper, inf, key, &isNew, &isTighter, &id);
    EXPECT_EQ(id, stored);
    EXPECT_EQ(isNew, d.isNew) << d.upper;
    EXPECT_EQ(isTighter, d.isTighter) << d.upper;
  }
  const double other[] = {-1.0, 4.0};
  int isNew, isTighter;
  int64_t id;
  poolFindDuplicateCut(pool, 2, cols, other, -DBL_MAX, 2.0, inf, hashCutRow(2, cols, other), &isNew, &isTighter, &id);
  EXPECT_EQ(isNew, 1);
  EXPECT_EQ(isTighter, 0);
}

TEST_F(CutPoolTest, SortPutsViolatedFirstThenByScaledDistance) {
  create(10, 3);
  // In the notes below s is the row's activity at x and d the gap to the nearer bound divided by
  // the row's norm. Row 2 has s = 2 * 2 = 4, a gap of 4 - 1 = 3 and norm 2, so d = 1.5.
  const double x[] = {1.0, 2.0, 0.5};
  struct Row { std::vector<int32_t> c; std::vector<double> a; double lo, up; };
  const std::vector<Row> rows = {
      {{0, 1}, {1.0, 1.0}, -DBL_MAX, 4.0},  // s = 3, d = 1 / sqrt2
      {{0}, {1.0}, -DBL_MAX, 0.5},          // violated
      {{1, 2}, {2.0, 0.0}, 1.0, DBL_MAX},   // s = 4, d = 3 / 2
      {{2}, {0.0}, -DBL_MAX, 1.0},          // zero row: d = 1 / 1e-6
      {{0, 2}, {1.0, 2.0}, 0.0, 1.5},       // s = 2 > 1.5: violated
      {{1}, {1.0}, 1.5, 2.25},              // d = min(0.25, 0.5)
  };
  // The pool starts empty, so each id equals the row's index in the table.
  for (const Row &r : rows) {
    int64_t id;
    ASSERT_EQ(poolNewCut(pool, &id), 0);
    ASSERT_EQ(poolSetCutRow(pool, r.c.size(), id, r.c.data(), r.a.data(), r.lo, r.up), 0);
  }
  poolSortCutsByActivity(pool, x, 1e20);
  const int64_t *order = poolGetCutOrder(pool);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 4);
  // Status and distance are indexed by position in the sorted order, not by cut id: cut 0 is
  // satisfied, yet entry 0 is -1 because violated cut 1 comes first.
  EXPECT_EQ(pool->violationStatus[0], -1);
  EXPECT_EQ(pool->violationStatus[1], -1);
  // Satisfied cuts follow by growing distance: 0.25, about 0.707, 1.5 and 1e6.
  const int64_t rest[] = {5, 0, 2, 3};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(order[2 + k], rest[k]);
    EXPECT_EQ(pool->violationStatus[2 + k], 1);
  }
  // Position 3 holds cut 0 and position 5 holds cut 3, the row whose coefficients are all zero.
  EXPECT_DOUBLE_EQ(pool->scaledDistance[3], 1.0 / sqrt(2.0));
  EXPECT_DOUBLE_EQ(pool->scaledDistance[5], 1.0 / 1e-6);
}

// Storage follows the rows stored: a pool over ten million variables holds short cuts without
// reserving capacity x n entries (which would exhaust memory).
TEST_F(CutPoolTest, ManyVariablesWithShortRows) {
  const int64_t n = 10000000;
  ASSERT_EQ(runProtected(ctx, [&] {
    poolCreate(ctx, &pool, nullptr, 1, 100, n);
    // Hint 100 gives 1000 slots, so 1500 cuts take the pool through a growth step as well.
    for (int i = 0; i < 1500; ++i) {
      int64_t id;
      poolNewCut(pool, &id);
      const int32_t cols[] = {static_cast<int32_t>(i), static_cast<int32_t>(n - 1 - i)};
      const double a[] = {1.0, -1.0};
      // A refused row ends the call with -1, which the comparison with 0 outside then reports.
      if (poolSetCutRow(pool, 2, id, cols, a, -DBL_MAX, 0.0) != 0) return -1;
    }
    return 0;
  }), 0);
  EXPECT_EQ(poolGetNumCuts(pool), 1500);
  // Only 3000 coefficients are stored, so even a generous growth policy stays far below two full
  // rows of n entries.
  EXPECT_LT(pool->elementCapacity, 2 * n);
  EXPECT_EQ(poolGetCutColIndices(pool)[poolGetCutStarts(pool)[1499] + 1], n - 1500);
}

}  // namespace
