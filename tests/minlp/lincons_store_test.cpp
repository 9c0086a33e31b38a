// The linear-row store: positions and rebasing of appended and replaced rows, the entry chain and
// its growth, products and copies against hand-computed values, the dump texts, refusals of
// malformed rows (store unchanged), exhausted memory (store intact, nothing leaked).
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>

#include <string>
#include <vector>

#include "context/context.h"
#include "context/context_fixture.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "linalg/row_hash.h"
#include "minlp/lincons.h"
#include "xquembra.h"

namespace {

using qbtest::CapturedContextTest;

// Exercises the linear-row store through small hand-checked blocks of rows, with a fixture that
// owns one store per test. A test calls make once, feeds rows through append or the store's own
// calls, then reads the arrays back and compares them with expected vectors. Calls that may
// allocate mostly run inside runProtected, because a failed allocation leaves by a jump and comes
// back as its return code. The store and its context are shared state: the store was created with
// the context, so it is released first. The last test stands apart from the fixture and drives its
// own context through repeated allocation failures.
class LinconsTest : public CapturedContextTest {
 protected:
  // Releases the store before the base class tears down the context it was created with. A test
  // that never got as far as a store is fine too, since LINCONSfree accepts a pointer to null.
  void TearDown() override {
    LINCONSfree(&store);
    CapturedContextTest::TearDown();
  }
  // The m given here is neither the row count nor a limit: a store made with the default 3 starts
  // with no rows and later takes ten in one test. The ASSERT only returns from this helper, so a
  // failed creation does not stop the calling test.
  void make(int32_t n, int32_t m = 3) {
    ASSERT_EQ(runProtected(ctx, [&] {
      LINCONScreate(n, m, ctx, &store);
      return 0;
    }), 0);
  }
  // Appends rows inside a protected call (growth may jump) and returns the call's code.
  int append(const std::vector<double> &lo, const std::vector<double> &up, const std::vector<int32_t> &ri,
             const std::vector<int32_t> &ci, const std::vector<double> &v) {
    // The counts come from lo for the rows and from ri for the nonzeros, so up must be as long as
    // lo, and ci and v as long as ri. Row indices count within the block, not within the store.
    return runProtected(ctx, [&] {
      return LINCONSappendRows(static_cast<int32_t>(lo.size()), lo.data(), up.data(), static_cast<int64_t>(ri.size()),
                               ri.data(), ci.data(), v.data(), store);
    });
  }
  // Two pointers cannot form a list of numbers, so the braces pick the iterator-range constructor.
  // The result is a copy of the used part of the array only, which stays valid when the store
  // later grows or is released.
  std::vector<int32_t> rowIndices() const { return {store->rowIndex, store->rowIndex + store->numNonzeros}; }
  std::vector<int32_t> columns() const { return {store->colIndex, store->colIndex + store->numNonzeros}; }
  std::vector<double> values() const { return {store->values, store->values + store->numNonzeros}; }
  MINLP_lincons *store = nullptr;
};

TEST_F(LinconsTest, NewStoreDumpsCountsOnly) {
  make(4);
  // A null file sends the dump through the context's message routine, which the fixture collects
  // in out. The empty title leaves no line of its own in the text.
  LINCONSdump(nullptr, store, "");
  EXPECT_EQ(out,
            "--- BEGIN DUMP of MINLP linear constraints -----------\n"
            "  Number of variables   = 4\n"
            "  Number of constraints = 0\n"
            "  Number of nonzeroes = 0\n"
            "---   END DUMP of MINLP linear constraints -----------\n");
  EXPECT_EQ(LINCONSgetLastEntry(store), nullptr);
  EXPECT_EQ(store->entryCapacity, 100);
}

// New nonzeros are shifted by the rows already held. With seven rows stored, the three zeros of
// the eighth call become 7, 7, 7. The nonzeros keep the order in which they were given, so the
// final block stores 9 before 8.
TEST_F(LinconsTest, AppendedRowIndicesCountFromTheFirstNewRow) {
  make(10);
  // Seven rows of one nonzero each, then one row with three nonzeros given as row 0.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(append({-DBL_MAX}, {1.0 * i}, {0}, {i}, {1.0}), 0);
  ASSERT_EQ(append({0.0}, {5.0}, {0, 0, 0}, {2, 4, 9}, {1.5, -2.0, 3.0}), 0);
  EXPECT_EQ(LINCONSgetNumRows(store), 8);
  EXPECT_EQ(LINCONSgetNumNonzeros(store), 10);
  EXPECT_EQ(rowIndices(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 7, 7}));
  EXPECT_EQ(columns(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 2, 4, 9}));
  EXPECT_EQ(LINCONSgetUpperBounds(store)[6], 6.0);
  EXPECT_EQ(LINCONSgetLowerBounds(store)[7], 0.0);
  // Several rows at once: indices 1 and 0 of the block become 9 and 8.
  ASSERT_EQ(append({1.0, 2.0}, {3.0, 4.0}, {1, 0}, {3, 3}, {7.0, 8.0}), 0);
  EXPECT_EQ(store->rowIndex[10], 9);
  EXPECT_EQ(store->rowIndex[11], 8);
}

TEST_F(LinconsTest, SetRowsRebasesAndReplacesEverything) {
  // Here the row indices are absolute and the first row number is subtracted: with first row 5,
  // the indices 5, 5, 6 become 0, 0, 1. The old three rows and four nonzeros give way to two and
  // three.
  make(8);
  ASSERT_EQ(append({0, 0, 0}, {1, 1, 1}, {0, 1, 2, 2}, {0, 1, 2, 3}, {1, 1, 1, 1}), 0);
  const int32_t before = LINCONSnewRowEntry(store, 2, 1);
  const double lo[] = {-1.0, -2.0}, up[] = {1.0, 2.0};
  const int32_t ri[] = {5, 5, 6}, ci[] = {7, 0, 3};
  const double v[] = {0.5, 0.25, -4.0};
  ASSERT_EQ(runProtected(ctx, [&] { return LINCONSsetRows(2, 5, lo, up, 3, ri, ci, v, store); }), 0);
  EXPECT_EQ(LINCONSgetNumRows(store), 2);
  EXPECT_EQ(LINCONSgetNumNonzeros(store), 3);
  EXPECT_EQ(rowIndices(), (std::vector<int32_t>{0, 0, 1}));
  EXPECT_EQ(columns(), (std::vector<int32_t>{7, 0, 3}));
  EXPECT_EQ(values(), (std::vector<double>{0.5, 0.25, -4.0}));
  EXPECT_EQ(store->rowUpper[1], 2.0);
  // Entries are left alone.
  EXPECT_EQ(store->numEntries, 1);
  EXPECT_EQ(LINCONSgetLastEntry(store)->index, before);
  // Growing past the old size keeps working too.
  const double lo4[] = {0, 0, 0, 0}, up4[] = {1, 1, 1, 1};
  // Four rows and five nonzeros exceed the three and four the store held at its largest so far.
  // With first row 0 the indices stay unchanged, and the unsorted order 3, 0, 1, 2, 3 is kept.
  const int32_t ri4[] = {3, 0, 1, 2, 3}, ci4[] = {0, 1, 2, 3, 4};
  const double v4[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(runProtected(ctx, [&] { return LINCONSsetRows(4, 0, lo4, up4, 5, ri4, ci4, v4, store); }), 0);
  EXPECT_EQ(rowIndices(), (std::vector<int32_t>{3, 0, 1, 2, 3}));
}

TEST_F(LinconsTest, EntryChainAndGrowthBySteps) {
  make(5);
  std::vector<int32_t> ids;
  for (int e = 0; e < 99; ++e) {
    ASSERT_EQ(append({0.0}, {1.0}, {0}, {e % 5}, {1.0}), 0);
    // runProtected hands back the lambda's result, so a non-negative value is the entry's index.
    // The entry is made after its append here, so it records the position after that row: entry 0
    // gets first row 1.
    ids.push_back(runProtected(ctx, [&] { return LINCONSnewRowEntry(store, 2 + e % 3, e % 7); }));
  }
  EXPECT_EQ(store->entryCapacity, 100);
  // Copied by value because growing the entry array may move it, which would leave a pointer taken
  // now dangling.
  const MINLP_linconsEntry e98 = *LINCONSgetEntry(store, 98);
  const int32_t id = runProtected(ctx, [&] { return LINCONSnewRowEntry(store, 5, 3); });  // the 100th
  EXPECT_EQ(id, 99);
  // Capacity rises with the 100th entry, while one slot of the first 100 was still free, so growth
  // comes one entry before the array would be full.
  EXPECT_EQ(store->entryCapacity, 200);
  const MINLP_linconsEntry *kept = LINCONSgetEntry(store, 98);
  EXPECT_EQ(kept->firstRow, e98.firstRow);
  EXPECT_EQ(kept->previous, 97);
  EXPECT_EQ(kept->length, e98.length);
  const MINLP_linconsEntry *last = LINCONSgetLastEntry(store);
  EXPECT_EQ(last->index, 99);
  // No row was appended between entry 98 and this one, so both record row 99.
  EXPECT_EQ(LINCONSentryRow(last), 99);            // 99 rows were appended before it
  EXPECT_EQ(LINCONSentryColumnStart(last), 99);    // one nonzero each
  EXPECT_EQ(LINCONSentryValueStart(last), 99);
  EXPECT_EQ(LINCONSentryLength(last), 3);
  // A new entry carries key -1 until LINCONSsetRowHashKey or LINCONSaddCut gives it one.
  EXPECT_EQ(LINCONSentryHashKey(last), -1);
  EXPECT_EQ(LINCONSentryPrevious(LINCONSgetEntry(store, 0)), -1);
  // The walk from the newest visits every entry once, newest first.
  std::vector<int> seen(100, 0);
  int expect = 99;
  // Entry 0 has -1 as its predecessor, and LINCONSgetEntry must answer null for that index, or the
  // walk would not end. One hundred steps down from 99 leave expect at -1.
  for (const MINLP_linconsEntry *e = last; e != nullptr; e = LINCONSgetEntry(store, LINCONSentryPrevious(e))) {
    ASSERT_EQ(e->index, expect--);
    seen[e->index] += 1;
  }
  EXPECT_EQ(expect, -1);
  for (int s : seen) EXPECT_EQ(s, 1);
}

TEST_F(LinconsTest, AddCutFollowsTheCallingOrder) {
  make(6);
  const int32_t c1[] = {0, 2, 5};
  const double a1[] = {3.0, 1.0, 2.0};
  const int32_t c2[] = {4};
  const double a2[] = {1.0};
  // By hand: entry, then the row with index 0, then the key.
  const int32_t e0 = LINCONSnewRowEntry(store, 2, 3);
  const int32_t zeros[] = {0, 0, 0};
  const double lo = -DBL_MAX, up = 4.0;
  ASSERT_EQ(runProtected(ctx, [&] { return LINCONSappendRows(1, &lo, &up, 3, zeros, c1, a1, store); }), 0);
  ASSERT_EQ(LINCONSsetRowHashKey(store, e0, 3, c1, a1), 0);
  // In one call.
  const int32_t e1 = runProtected(ctx, [&] { return LINCONSaddCut(store, 5, 1, c2, a2, 1.0, 1.0); });
  EXPECT_EQ(e0, 0);
  EXPECT_EQ(e1, 1);
  const MINLP_linconsEntry *e = LINCONSgetEntry(store, 1);
  EXPECT_EQ(e->firstRow, 1);
  // The first cut put three nonzeros in the store, so the second cut's columns begin at position 3
  // and its row is number 1.
  EXPECT_EQ(e->columnStart, 3);
  EXPECT_EQ(e->kind, 5);
  EXPECT_EQ(e->previous, 0);
  EXPECT_EQ(rowIndices(), (std::vector<int32_t>{0, 0, 0, 1}));
  EXPECT_EQ(store->rowLower[1], 1.0);
  EXPECT_EQ(store->rowUpper[1], 1.0);
  // The key is stored as a signed number while hashCutRow's result is compared unsigned, hence the
  // cast.
  EXPECT_EQ(static_cast<uint64_t>(LINCONSentryHashKey(LINCONSgetEntry(store, 0))), hashCutRow(3, c1, a1));
  EXPECT_EQ(static_cast<uint64_t>(e->hashKey), hashCutRow(1, c2, a2));
  // A positive multiple of the first cut gets its key.
  const double twice[] = {6.0, 2.0, 4.0};
  const int32_t e2 = runProtected(ctx, [&] { return LINCONSaddCut(store, 2, 3, c1, twice, -DBL_MAX, 8.0); });
  EXPECT_EQ(LINCONSgetEntry(store, e2)->hashKey, LINCONSgetEntry(store, e0)->hashKey);
}

TEST_F(LinconsTest, ZeroMaximumRowGetsKeyMinusOneThroughTheMessageRoutine) {
  make(3);
  const int32_t cols[] = {0, 1};
  // The maximum is taken with sign: of 0 and -2 it is 0, although the row has a nonzero
  // coefficient. The cut is still stored and returns index 0, only without a usable key.
  const double zero[] = {0.0, -2.0};
  // Standard output is captured to prove that the message travels through the context's routine
  // alone and is not printed directly as well.
  testing::internal::CaptureStdout();
  const int32_t e = runProtected(ctx, [&] { return LINCONSaddCut(store, 3, 2, cols, zero, -DBL_MAX, 0.0); });
  const std::string stdoutText = testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, 0);
  EXPECT_EQ(LINCONSgetEntry(store, e)->hashKey, -1);
  EXPECT_NE(out.find("ERROR : Max value in cut data is 0.\n"), std::string::npos);
  EXPECT_EQ(stdoutText, "");
}

TEST_F(LinconsTest, MultiplyAndCopiesMatchHandComputedValues) {
  make(4);
  // Row 0: 2 x0 - x3; row 1: empty; row 2: 0.5 x1 + 3 x2 + x0 (entries out of row order).
  ASSERT_EQ(append({-1, 0, 2}, {1, 0, 9}, {2, 0, 2, 0, 2}, {1, 0, 2, 3, 0}, {0.5, 2.0, 3.0, -1.0, 1.0}), 0);
  const double x[] = {1.0, -2.0, 0.25, 4.0};
  // The filler 7 shows which places are written. Row 1 has no nonzeros and must still become 0, so
  // sums are reset for the held rows and not just for rows that occur among the nonzeros.
  double act[4] = {7, 7, 7, 7};
  ASSERT_EQ(LINCONSmultiply(store, x, act), 0);
  EXPECT_DOUBLE_EQ(act[0], 2.0 * 1.0 - 4.0);
  EXPECT_EQ(act[1], 0.0);
  // Worked out, -1 + 0.75 + 1 = 0.75, summed from nonzeros that are interleaved with those of row
  // 0.
  EXPECT_DOUBLE_EQ(act[2], 0.5 * -2.0 + 3.0 * 0.25 + 1.0);
  EXPECT_EQ(act[3], 7.0);  // past the rows: untouched

  // Copies after two model rows and three model nonzeros.
  std::vector<int32_t> types(6, -9), rows(9, -9), cols(9, -9);
  std::vector<double> lo(6, -9), up(6, -9), vals(9, -9);
  // The first offset places the rows and is also added to the row indices, so 2, 0, 2, 0, 2
  // becomes 4, 2, 4, 2, 4. The second places the nonzeros, and columns are not shifted. Values go
  // through a separate call that needs the same nonzero offset to stay aligned. The last slot of
  // each array is a guard.
  ASSERT_EQ(LINCONScopyRowsTo(store, 2, 3, types.data(), lo.data(), up.data(), rows.data(), cols.data()), 0);
  ASSERT_EQ(LINCONScopyValuesTo(store, 3, vals.data()), 0);
  EXPECT_EQ(types, (std::vector<int32_t>{-9, -9, 1, 1, 1, -9}));
  EXPECT_EQ(lo, (std::vector<double>{-9, -9, -1, 0, 2, -9}));
  EXPECT_EQ(up, (std::vector<double>{-9, -9, 1, 0, 9, -9}));
  EXPECT_EQ(rows, (std::vector<int32_t>{-9, -9, -9, 4, 2, 4, 2, 4, -9}));
  EXPECT_EQ(cols, (std::vector<int32_t>{-9, -9, -9, 1, 0, 2, 3, 0, -9}));
  EXPECT_EQ(vals, (std::vector<double>{-9, -9, -9, 0.5, 2.0, 3.0, -1.0, 1.0, -9}));
}

TEST_F(LinconsTest, MultiplyWithoutNonzerosOrRows) {
  make(2);
  double act[3] = {5, 5, 5};
  const double x[] = {1, 1};
  ASSERT_EQ(LINCONSmultiply(store, x, act), 0);  // no rows: nothing written
  EXPECT_EQ(act[0], 5.0);
  // Rows without nonzeros are legal, and with a nonzero count of 0 the index and value arrays may
  // be null.
  ASSERT_EQ(append({0, 0}, {1, 1}, {}, {}, {}), 0);
  ASSERT_EQ(LINCONSmultiply(store, x, act), 0);
  EXPECT_EQ(act[0], 0.0);
  EXPECT_EQ(act[1], 0.0);
  EXPECT_EQ(act[2], 5.0);
}

TEST_F(LinconsTest, DumpFormsOfRowBounds) {
  make(3);
  ctx->bndrange = 1e20;
  // A bound whose size reaches bndrange is left out, equality included: row 1 loses its upper
  // bound 1e20 and row 2 its lower bound -1e20. Row 3 is unbounded on both sides and still prints
  // its upper value, so no row vanishes from the dump.
  ASSERT_EQ(append({1.0, 0.5, -1e20, -1e30}, {2.0, 1e20, 3.0, 1e30}, {0, 3}, {2, 0}, {1.0, -0.25}), 0);
  out.clear();
  LINCONSdump(nullptr, store, "Cuts after knapsack");
  EXPECT_EQ(out,
            "--- BEGIN DUMP of MINLP linear constraints -----------\n"
            "Cuts after knapsack\n"
            "  Number of variables   = 3\n"
            "  Number of constraints = 4\n"
            "    1.0000000000000000e+00 <= c[0] <=   2.0000000000000000e+00\n"
            "    5.0000000000000000e-01 <= c[1]\n"
            "                              c[2] <=   3.0000000000000000e+00\n"
            "                              c[3] <=   1.0000000000000000e+30\n"
            "  Number of nonzeroes = 2\n"
            "  jac[   0,   2] =   1.0000000000000000e+00\n"
            "  jac[   3,   0] =  -2.5000000000000000e-01\n"
            "---   END DUMP of MINLP linear constraints -----------\n");
  // To a file: the same text.
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  LINCONSdump(f, store, "Cuts after knapsack");
  rewind(f);
  std::string text;
  // The character is held in an int so that EOF stays distinct from every byte value.
  for (int c; (c = fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  fclose(f);
  EXPECT_EQ(text, out);
}

// Every malformed block is refused with its code and leaves the store as it was.
TEST_F(LinconsTest, MalformedRowsAreRefusedAndChangeNothing) {
  make(4);
  ASSERT_EQ(append({0, 1}, {1, 2}, {0, 1}, {0, 3}, {1.0, 2.0}), 0);
  const double nan = std::nan("");
  struct Case {
    const char *what;
    // The counts are kept apart from the vectors so that a case can claim a negative count, or a
    // row or nonzero whose arrays are absent.
    int32_t r;
    int64_t k;
    std::vector<double> lo, up;
    std::vector<int32_t> ri, ci;
    std::vector<double> v;
    int code;
  } cases[] = {
      {"row index past the block", 1, 1, {0}, {1}, {1}, {0}, {1.0}, QB_RC_CON_INDEX_OUT_OF_RANGE},
      {"negative row index", 1, 1, {0}, {1}, {-1}, {0}, {1.0}, QB_RC_CON_INDEX_OUT_OF_RANGE},
      {"column past n", 1, 1, {0}, {1}, {0}, {4}, {1.0}, QB_RC_VAR_INDEX_OUT_OF_RANGE},
      {"negative column", 1, 1, {0}, {1}, {0}, {-3}, {1.0}, QB_RC_VAR_INDEX_OUT_OF_RANGE},
      {"NaN coefficient", 1, 1, {0}, {1}, {0}, {0}, {nan}, QB_RC_INVALID_CON_DATA},
      {"infinite coefficient", 1, 1, {0}, {1}, {0}, {0}, {HUGE_VAL}, QB_RC_INVALID_CON_DATA},
      {"NaN lower bound", 1, 1, {nan}, {1}, {0}, {0}, {1.0}, QB_RC_INVALID_CON_BOUND},
      {"NaN upper bound", 1, 1, {0}, {nan}, {0}, {0}, {1.0}, QB_RC_INVALID_CON_BOUND},
      {"negative row count", -1, 0, {}, {}, {}, {}, {}, QB_RC_INVALID_COUNT},
      {"negative nonzero count", 0, -2, {}, {}, {}, {}, {}, QB_RC_INVALID_COUNT},
      {"missing bounds", 1, 0, {}, {}, {}, {}, {}, QB_RC_NULL_ARGUMENT},
      {"missing nonzeros", 0, 1, {}, {}, {}, {}, {}, QB_RC_NULL_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // An empty vector's data() need not be null, so the missing-array cases are turned into real
    // null pointers here.
    const auto data = [](const auto &v) { return v.empty() ? nullptr : v.data(); };
    out.clear();
    int rc = runProtected(ctx, [&] {
      return LINCONSappendRows(c.r, data(c.lo), data(c.up), c.k, data(c.ri), data(c.ci), data(c.v), store);
    });
    EXPECT_EQ(rc, c.code);
    // Searching backwards from position 0 tests for a prefix. With out cleared above, the message
    // must come from this very call.
    EXPECT_EQ(out.rfind("ERROR: ", 0), 0u);
    // setRows reads indices against the first row number: shift them by 10 and pass 10.
    std::vector<int32_t> shifted = c.ri;
    // The negative index -1 becomes 9, a valid-looking number below the first row 10, so the check
    // has to be made against the first row and not against zero.
    for (int32_t &i : shifted) i += 10;
    rc = runProtected(ctx, [&] {
      return LINCONSsetRows(c.r, 10, data(c.lo), data(c.up), c.k, data(shifted), data(c.ci), data(c.v), store);
    });
    EXPECT_EQ(rc, c.code);
    // A refused replacement must keep the old rows as well, so the block has to be checked before
    // anything held is given up.
    ASSERT_EQ(LINCONSgetNumRows(store), 2);
    ASSERT_EQ(LINCONSgetNumNonzeros(store), 2);
    EXPECT_EQ(rowIndices(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(columns(), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(values(), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(store->rowUpper[1], 2.0);
  }
  // The cut forms refuse likewise, without making an entry.
  const int32_t badCol[] = {9};
  const double one[] = {1.0}, nanv[] = {nan};
  const int32_t okCol[] = {1};
  // Entry indices are zero or greater and the codes are negative, so a caller tells refusal from
  // success by the sign.
  EXPECT_EQ(LINCONSaddCut(store, 2, 1, badCol, one, 0, 1), QB_RC_VAR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(LINCONSaddCut(store, 2, 1, okCol, nanv, 0, 1), QB_RC_INVALID_CON_DATA);
  EXPECT_EQ(LINCONSaddCut(store, 2, 1, okCol, one, nan, 1), QB_RC_INVALID_CON_BOUND);
  EXPECT_EQ(LINCONSaddCut(store, 2, -1, okCol, one, 0, 1), QB_RC_INVALID_COUNT);
  EXPECT_EQ(LINCONSaddCut(store, 2, 1, nullptr, one, 0, 1), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(LINCONSnewRowEntry(store, 2, -4), QB_RC_INVALID_COUNT);
  EXPECT_EQ(store->numEntries, 0);
  // No entry exists at this point, so even index 0 is out of range.
  EXPECT_EQ(LINCONSsetRowHashKey(store, 0, 1, okCol, one), QB_RC_CON_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(LINCONSsetRowHashKey(store, -1, 1, okCol, one), QB_RC_CON_INDEX_OUT_OF_RANGE);
  // Copies with bad offsets or arrays write nothing.
  int32_t t[4] = {-9, -9, -9, -9};
  double lo[4], up[4];
  int32_t ri[4], ci[4];
  EXPECT_EQ(LINCONScopyRowsTo(store, -1, 0, t, lo, up, ri, ci), QB_RC_INVALID_COUNT);
  // The two held rows would end at INT32_MAX + 1, past what a 32-bit row index can count, so the
  // offset is refused before any copying.
  EXPECT_EQ(LINCONScopyRowsTo(store, INT32_MAX - 1, 0, t, lo, up, ri, ci), QB_RC_CON_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(LINCONScopyRowsTo(store, 0, 0, t, lo, up, nullptr, ci), QB_RC_NULL_ARGUMENT);
  EXPECT_EQ(t[0], -9);
  EXPECT_EQ(LINCONScopyValuesTo(store, -2, lo), QB_RC_INVALID_COUNT);
  EXPECT_EQ(LINCONSmultiply(store, nullptr, lo), QB_RC_NULL_ARGUMENT);
  // A null store is no crash.
  MINLP_lincons *none = nullptr;
  LINCONSfree(&none);
  LINCONSfree(nullptr);
  EXPECT_EQ(LINCONSgetNumRows(nullptr), 0);
  EXPECT_EQ(LINCONSgetLastEntry(nullptr), nullptr);
  EXPECT_EQ(LINCONSappendRows(0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), QB_RC_NULL_ARGUMENT);
}

// More rows than the 32-bit row count holds: -503, store as it was.
TEST_F(LinconsTest, RowCountOverflowIsOutOfMemoryWithTheStoreIntact) {
  make(2);
  ASSERT_EQ(append({0}, {1}, {0}, {1}, {2.0}), 0);
  const int32_t saved = store->numRows;
  store->numRows = INT32_MAX - 1;  // as if that many rows were held (the arrays are not read)
  const double lo[] = {0, 0}, up[] = {1, 1};
  // INT32_MAX - 1 plus two rows does not fit in 32 bits. The sum must be caught before the arrays
  // are touched, because they really hold one row.
  const int rc = runProtected(ctx, [&] { return LINCONSappendRows(2, lo, up, 0, nullptr, nullptr, nullptr, store); });
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
  EXPECT_EQ(store->numRows, INT32_MAX - 1);
  EXPECT_EQ(store->numNonzeros, 1);
  // The true count goes back in before the store is used or released again.
  store->numRows = saved;
  EXPECT_EQ(store->values[0], 2.0);
}

// The k-th allocation fails, for every k over a run that creates a store, grows its rows and its
// entries and replaces its rows. Each run ends with 0 or -503; after -503 the store holds exactly
// what it held before the failing call (compared with a run without failures), and releasing it
// leaves nothing allocated (sanitized build).
TEST(LinconsOutOfMemory, EveryFailureLeavesTheStoreIntact) {
  QBX_context *ctx = QBX_new_puts([](const char *, void *) { return 0; }, nullptr);
  ASSERT_NE(ctx, nullptr);
  const int32_t cols[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const double coefs[] = {1, 2, 3, 4, 5, 6, 7, 8};
  int32_t ri[40], ci[40];
  double v[40], lo[10], up[10];
  for (int j = 0; j < 40; ++j) {
    // Rows run from 3 to 12 and become 0 to 9 when LINCONSsetRows subtracts 3. As 40 is the least
    // common multiple of 10 and 8, the 40 row and column pairs are all different.
    ri[j] = 3 + j % 10;
    ci[j] = j % 8;
    v[j] = j + 1;
  }
  for (int i = 0; i < 10; ++i) {
    lo[i] = -i;
    up[i] = i;
  }
  const int kSteps = 260;
  // One step of the run; returns the step's code.
  auto step = [&](MINLP_lincons *s, int i) {
    // The first 250 steps add cuts of one to eight nonzeros, enough to outgrow the first 100
    // entries; the last ten replace the rows. A refused cut gives 1, which the check on rc below
    // rejects, so only a jump with -503 counts as the expected failure.
    if (i < 250) return LINCONSaddCut(s, 2, 1 + i % 8, cols, coefs, -DBL_MAX, i) < 0 ? 1 : 0;
    return LINCONSsetRows(10, 3, lo, up, 40, ri, ci, v, s);
  };
  bool finished = false;
  // Each round fails one allocation later than the round before. Once k exceeds the number of
  // allocations in a run nothing fails, rc stays 0 and the loop ends; 5000 only guards against
  // never getting there.
  for (int64_t k = 1; k < 5000 && !finished; ++k) {
    MINLP_lincons *s = nullptr;
    setAllocFailAt(ctx, k);
    int rc = runProtected(ctx, [&] {
      LINCONScreate(8, 2, ctx, &s);
      return 0;
    });
    int failedAt = -1;
    int32_t rowsBefore = 0, entriesBefore = 0;
    int64_t nnzBefore = 0;
    for (int i = 0; rc == 0 && i < kSteps; ++i) {
      // The counts are saved before each step, so after a failure they describe the store just
      // before the failing call.
      rowsBefore = s->numRows;
      nnzBefore = s->numNonzeros;
      entriesBefore = s->numEntries;
      rc = runProtected(ctx, [&] { return step(s, i); });
      if (rc != 0) failedAt = i;
    }
    // Failures are switched off here so that the reference store and the later cut can allocate
    // normally.
    setAllocFailAt(ctx, 0);
    ASSERT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << "k=" << k << " rc=" << rc;
    if (rc == 0) {
      finished = true;
    } else if (failedAt >= 0) {
      // Rebuild the same state without failures and compare.
      MINLP_lincons *ref = nullptr;
      ASSERT_EQ(runProtected(ctx, [&] {
        LINCONScreate(8, 2, ctx, &ref);
        // The steps depend only on i, so replaying those before failedAt gives exactly the
        // contents the failed run had reached.
        for (int i = 0; i < failedAt; ++i) step(ref, i);
        return 0;
      }), 0);
      EXPECT_EQ(s->numRows, rowsBefore);
      EXPECT_EQ(s->numNonzeros, nnzBefore);
      EXPECT_EQ(s->numEntries, entriesBefore);
      // These are assertions because the loops below index both stores with one set of counts, and
      // unequal counts would read past the shorter arrays.
      ASSERT_EQ(s->numRows, ref->numRows);
      ASSERT_EQ(s->numNonzeros, ref->numNonzeros);
      ASSERT_EQ(s->numEntries, ref->numEntries);
      for (int64_t j = 0; j < s->numNonzeros; ++j) {
        ASSERT_EQ(s->rowIndex[j], ref->rowIndex[j]);
        ASSERT_EQ(s->colIndex[j], ref->colIndex[j]);
        ASSERT_EQ(s->values[j], ref->values[j]);
      }
      for (int32_t i = 0; i < s->numRows; ++i) ASSERT_EQ(s->rowUpper[i], ref->rowUpper[i]);
      for (int32_t e = 0; e < s->numEntries; ++e) {
        ASSERT_EQ(s->entries[e].firstRow, ref->entries[e].firstRow);
        ASSERT_EQ(s->entries[e].hashKey, ref->entries[e].hashKey);
      }
      // And the store goes on working after the failure.
      EXPECT_GE(runProtected(ctx, [&] { return LINCONSaddCut(s, 3, 2, cols, coefs, 0, 1); }), 0);
      LINCONSfree(&ref);
    }
    LINCONSfree(&s);
  }
  // False here means the cap on k was reached before a run got through without a failure.
  EXPECT_TRUE(finished);
  EXPECT_EQ(QBX_free(&ctx), 0);
}

}  // namespace
