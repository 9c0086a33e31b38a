// Sorts checked against the standard library's sorts; numeric utilities against the values
// they must give by their definitions.
#include <limits.h>
#include <math.h>
#include <pthread.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "context/memory.h"
#include "context/protocol.h"
#include "context/sort_utils.h"
#include "linalg/blas.h"
#include "gtest/gtest.h"

namespace {

// Besides random keys these are the inputs that strain a quicksort splitting around its first key:
// ordered runs make lopsided splits, and repeated keys test how ties with the pivot are handled.
enum class Shape { Random, FewDistinct, Ascending, Descending, Equal, OrganPipe };
const Shape kShapes[] = {Shape::Random, Shape::FewDistinct, Shape::Ascending,
                         Shape::Descending, Shape::Equal, Shape::OrganPipe};

// Only Random and FewDistinct draw from rng; the other shapes depend on n alone. With n = 0 the
// result is empty.
std::vector<int> makeKeys(Shape shape, int n, std::mt19937 &rng) {
  std::vector<int> k(n);
  std::uniform_int_distribution<int> any(-1000000, 1000000), few(0, 4);
  for (int i = 0; i < n; ++i) {
    switch (shape) {
      case Shape::Random: k[i] = any(rng); break;
      case Shape::FewDistinct: k[i] = few(rng); break;
      case Shape::Ascending: k[i] = i; break;
      case Shape::Descending: k[i] = n - i; break;
      case Shape::Equal: k[i] = 7; break;
      // Rises and then falls: n = 6 gives 0, 1, 2, 3, 2, 1, so most values occur twice, far apart.
      case Shape::OrganPipe: k[i] = i < n / 2 ? i : n - i; break;
    }
  }
  return k;
}

// Sorted (key, companion) pairs: the multiset an unstable sort with companions must keep.
template <class K>
std::vector<std::pair<K, int>> pairsOf(const std::vector<K> &keys, const std::vector<int> &idx, int lo, int hi) {
  std::vector<std::pair<K, int>> p;
  // Both ends are inclusive, as in the sorts, so lo = 0 with hi = -1 gives no pairs.
  for (int i = lo; i <= hi; ++i) p.emplace_back(keys[i], idx[i]);
  std::sort(p.begin(), p.end());
  return p;
}

}  // namespace

TEST(QuickSort, CompanionsFollowTheirKeys) {
  int keys[] = {3, 1, 2, 1};
  int idx[] = {0, 1, 2, 3};
  // The last argument is the index of the last key, not the number of keys.
  quickSortIntIdx(keys, idx, 0, 3);
  EXPECT_EQ(std::vector<int>(keys, keys + 4), (std::vector<int>{1, 1, 2, 3}));
  EXPECT_EQ(idx[2], 2);
  EXPECT_EQ(idx[3], 0);
  // The two keys equal to 1 came from positions 1 and 3. The sort is not stable, so their
  // companions may come out in either order.
  EXPECT_TRUE((idx[0] == 1 && idx[1] == 3) || (idx[0] == 3 && idx[1] == 1));
}

TEST(QuickSort, AllFourFormsMatchStdSortOnSubranges) {
  std::mt19937 rng(12345);
  for (Shape shape : kShapes) {
    // The sizes include the empty range, where hi is -1, and n = 5, where lo and hi are both 2 and
    // the inner range holds a single key.
    for (int n : {0, 1, 2, 3, 5, 16, 17, 33, 100, 1000, 4099}) {
      std::vector<int> ikeys = makeKeys(shape, n, rng);
      std::vector<double> dkeys(ikeys.begin(), ikeys.end());
      // Scaling by a positive factor keeps the order and the ties of the integer keys but gives
      // the double forms fractional values.
      for (double &d : dkeys) d *= 0.37;
      std::vector<int> idx(n);
      std::iota(idx.begin(), idx.end(), 0);
      // Sort an inner range; the entries outside it must not move.
      int lo = n > 4 ? 2 : 0, hi = n > 4 ? n - 3 : n - 1;
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape) << " n " << n);

      std::vector<int> ik = ikeys, ii = idx;
      quickSortIntIdx(ik.data(), ii.data(), lo, hi);
      std::vector<int> iexp = ikeys;
      std::sort(iexp.begin() + lo, iexp.begin() + (hi + 1));
      EXPECT_EQ(ik, iexp);
      // Equal keys may swap companions, so the pairs are compared as a sorted multiset instead of
      // position by position.
      EXPECT_EQ(pairsOf(ik, ii, lo, hi), pairsOf(ikeys, idx, lo, hi));
      // idx began as the identity, so an entry outside the range that was never moved still holds
      // its own position.
      for (int i = 0; i < n; ++i) {
        if (i < lo || i > hi) {
          EXPECT_EQ(ii[i], i);
        }
      }

      std::vector<double> dk = dkeys;
      std::vector<int> di = idx;
      quickSortDoubleIdx(dk.data(), di.data(), lo, hi);
      std::vector<double> dexp = dkeys;
      std::sort(dexp.begin() + lo, dexp.begin() + (hi + 1));
      EXPECT_EQ(dk, dexp);
      EXPECT_EQ(pairsOf(dk, di, lo, hi), pairsOf(dkeys, idx, lo, hi));

      // The forms without companions start from the same unsorted keys and must reach the same
      // result as the forms above.
      std::vector<int> ik2 = ikeys;
      quickSortInt(ik2.data(), lo, hi);
      EXPECT_EQ(ik2, iexp);
      std::vector<double> dk2 = dkeys;
      quickSortDouble(dk2.data(), lo, hi);
      EXPECT_EQ(dk2, dexp);
    }
  }
}

TEST(QuickSort, PartitionStepSplitsAroundTheFirstKey) {
  std::mt19937 rng(7);
  for (Shape shape : kShapes) {
    for (int n : {2, 3, 10, 257}) {
      std::vector<int> keys = makeKeys(shape, n, rng);
      std::vector<int> idx(n);
      std::iota(idx.begin(), idx.end(), 0);
      std::vector<int> orig = keys;
      // Saved before the call, because partitioning may move the first key elsewhere.
      int pivot = keys[0];
      int split = partitionIntIdx(keys.data(), idx.data(), 0, n - 1);
      // The split must leave at least one key on each side, so it lies between 0 and n - 2.
      // Without that, a recursion on the two parts could be handed the same range again and never
      // end.
      ASSERT_GE(split, 0);
      ASSERT_LT(split, n - 1);
      // Keys equal to the pivot are allowed on both sides; only a strictly larger key on the left
      // or a strictly smaller one on the right is wrong.
      for (int i = 0; i <= split; ++i) EXPECT_LE(keys[i], pivot);
      for (int i = split + 1; i < n; ++i) EXPECT_GE(keys[i], pivot);
      // idx started as the identity, so idx[i] names the original position of the key now at i.
      for (int i = 0; i < n; ++i) EXPECT_EQ(keys[i], orig[idx[i]]);

      // Built from orig, since keys has already been partitioned. The int keys convert to double
      // exactly, so comparing with the int pivot is exact as well.
      std::vector<double> d(orig.begin(), orig.end());
      int dsplit = partitionDouble(d.data(), 0, n - 1);
      for (int i = 0; i <= dsplit; ++i) EXPECT_LE(d[i], pivot);
      for (int i = dsplit + 1; i < n; ++i) EXPECT_GE(d[i], pivot);
    }
  }
}

// Every ordered comparison with a NaN is false, so no sorted order can be expected. What must hold
// is that the scans stay in bounds and that the result is a permutation with each companion still
// beside its key.
TEST(QuickSort, NanKeysNeitherCrashNorLoseEntries) {
  std::vector<double> keys = {3.0, NAN, 1.0, NAN, 2.0, 0.5, NAN, 9.0, -1.0, 4.0,
                              NAN, 5.0, 6.0, 7.0, 8.0, 10.0, 11.0, NAN, 12.0, -3.0};
  std::vector<int> idx(keys.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::vector<double> orig = keys;
  quickSortDoubleIdx(keys.data(), idx.data(), 0, static_cast<int>(keys.size()) - 1);
  // After sorting, the companions must read 0, 1, 2 and so on, which rules out both a lost entry
  // and one copied twice.
  std::vector<int> seen = idx;
  std::sort(seen.begin(), seen.end());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i));
  for (size_t i = 0; i < keys.size(); ++i) {
    // A NaN is unequal even to itself, so it has to be recognised by isnan on both sides.
    if (isnan(orig[idx[i]])) {
      EXPECT_TRUE(isnan(keys[i]));
    } else {
      EXPECT_EQ(keys[i], orig[idx[i]]);
    }
  }
}

namespace {

// Carries the arguments through the single void pointer a thread receives. The vectors belong to
// the test, which joins the thread before they go out of scope.
struct BigSortJob {
  std::vector<int> *keys;
  std::vector<int> *idx;
};

void *runBigSort(void *arg) {
  auto *job = static_cast<BigSortJob *>(arg);
  quickSortIntIdx(job->keys->data(), job->idx->data(), 0, static_cast<int>(job->keys->size()) - 1);
  return nullptr;
}

}  // namespace

// A million keys sorted on a 256 KiB stack: the recursion depth must stay logarithmic for
// reversed, constant, ascending and organ-pipe input (a depth linear in n would need tens of MB).
TEST(QuickSort, MillionKeysOnASmallStack) {
  std::mt19937 rng(99);
  for (Shape shape : {Shape::Descending, Shape::Equal, Shape::Ascending, Shape::OrganPipe, Shape::FewDistinct}) {
    std::vector<int> keys = makeKeys(shape, 1000000, rng);
    std::vector<int> idx(keys.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::vector<int> orig = keys;
    BigSortJob job{&keys, &idx};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The limit applies only to the thread created with this attribute, which is why the sort runs
    // in its own thread and not in the test's.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // A fatal check, because the join below needs a valid thread handle.
    ASSERT_EQ(pthread_create(&thread, &attr, runBigSort, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << static_cast<int>(shape);
    // One flag replaces a check per element, so a failure is reported once per shape and not up to
    // a million times.
    bool companionsOk = true;
    for (size_t i = 0; i < keys.size() && companionsOk; ++i) companionsOk = orig[idx[i]] == keys[i];
    EXPECT_TRUE(companionsOk) << static_cast<int>(shape);
  }
}

TEST(CountingSort, ExampleAndOptionalPermutation) {
  const int keys[] = {2, 0, 2, 1};
  int sorted[4];
  int64_t perm[4];
  int64_t counts[3];
  // The last two arguments are the number of buckets and the number of keys. The sort is stable
  // and perm[t] is the input position of the t-th sorted key: key 0 was at 1, key 1 at 3, and the
  // two 2s at 0 and 2, in that order.
  countingSortIntLong(keys, sorted, perm, counts, 3, 4);
  EXPECT_EQ(std::vector<int>(sorted, sorted + 4), (std::vector<int>{0, 1, 2, 2}));
  EXPECT_EQ(std::vector<int64_t>(perm, perm + 4), (std::vector<int64_t>{1, 3, 0, 2}));
  // Afterwards counts[b] is the number of keys in the buckets before b.
  EXPECT_EQ(std::vector<int64_t>(counts, counts + 3), (std::vector<int64_t>{0, 1, 2}));

  // The filler lies outside the key range, so a slot left unwritten would show. Passing null for
  // the permutation skips it without changing the sorted keys.
  int sorted2[4] = {-9, -9, -9, -9};
  countingSortIntLong(keys, sorted2, nullptr, counts, 3, 4);
  EXPECT_EQ(std::vector<int>(sorted2, sorted2 + 4), (std::vector<int>{0, 1, 2, 2}));
}

TEST(CountingSort, AllFormsMatchStdStableSort) {
  std::mt19937 rng(2024);
  for (int nb : {1, 2, 7, 100}) {
    for (int n : {0, 1, 2, 50, 1000}) {
      // Keys index the buckets directly, so the zero-based forms need them between 0 and nb - 1.
      std::uniform_int_distribution<int> bucket(0, nb - 1);
      std::vector<int> keys0(n);
      for (int &k : keys0) k = bucket(rng);
      std::vector<int> order(n);
      std::iota(order.begin(), order.end(), 0);
      // Sorting positions by key with a stable sort gives the one permutation a stable counting
      // sort can produce, so perm is compared element by element below.
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys0[a] < keys0[b]; });
      std::vector<int> expSorted(n);
      for (int t = 0; t < n; ++t) expSorted[t] = keys0[order[t]];
      SCOPED_TRACE(testing::Message() << "nb " << nb << " n " << n);

      std::vector<int> sorted(n), perm(n), counts(nb);
      countingSortInt(keys0.data(), sorted.data(), perm.data(), counts.data(), nb, n);
      EXPECT_EQ(sorted, expSorted);
      EXPECT_EQ(perm, order);

      std::vector<int64_t> perm64(n), counts64(nb);
      countingSortIntLong(keys0.data(), sorted.data(), perm64.data(), counts64.data(), nb, n);
      EXPECT_EQ(sorted, expSorted);
      EXPECT_EQ(std::vector<int64_t>(order.begin(), order.end()), perm64);

      // One-based forms: the same keys shifted by one.
      std::vector<int> keys1(keys0);
      for (int &k : keys1) ++k;
      std::vector<int> expSorted1(expSorted);
      for (int &k : expSorted1) ++k;
      // Only the keys are one-based: the permutation still counts input positions from 0 and is
      // compared with the same order as before.
      countingSortIntOneBased(nullptr, keys1.data(), sorted.data(), perm.data(), counts.data(), nb, n);
      EXPECT_EQ(sorted, expSorted1);
      EXPECT_EQ(perm, order);

      std::vector<int64_t> keysL(keys1.begin(), keys1.end()), sortedL(n);
      countingSortLong(nullptr, keysL.data(), sortedL.data(), perm64.data(), counts64.data(), nb, n);
      EXPECT_EQ(sortedL, std::vector<int64_t>(expSorted1.begin(), expSorted1.end()));
      EXPECT_EQ(std::vector<int64_t>(order.begin(), order.end()), perm64);
    }
  }
}

namespace {

// Three parallel arrays: entry i of each together describes one matrix element.
struct Triples {
  std::vector<int> rows, cols;
  std::vector<double> values;
};

// Positions are drawn independently, so the same row and column can occur more than once; with n
// above numRows * numCols duplicates are certain.
Triples randomTriples(std::mt19937 &rng, int n, int numRows, int numCols) {
  Triples t;
  std::uniform_int_distribution<int> r(0, numRows - 1), c(0, numCols - 1);
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  for (int i = 0; i < n; ++i) {
    t.rows.push_back(r(rng));
    t.cols.push_back(c(rng));
    t.values.push_back(v(rng));
  }
  return t;
}

}  // namespace

class TripletSort : public testing::Test {
 protected:
  void SetUp() override { ctx = QBX_new(); }
  void TearDown() override { QBX_free(&ctx); }
  // Runs sortTriplets inside a protected call, as every caller does.
  int sort(int merge, int numRows, int numCols, int64_t *count, int *rows, int *cols, double *values, int64_t *perm,
           bool byColumn = false) {
    // The sort reports a failed allocation by jumping out through the context, and runProtected
    // turns that into its return value. The 0 at the end is reached only when the sort has
    // finished.
    return runProtected(ctx, [&] {
      if (byColumn)
        sortTripletsByColumn(ctx, merge, numRows, numCols, count, rows, cols, values, perm);
      else
        sortTriplets(ctx, merge, numRows, numCols, count, rows, cols, values, perm);
      return 0;
    });
  }
  QBX_context *ctx = nullptr;
};

TEST_F(TripletSort, ExampleAndSingleTriple) {
  int rows[] = {1, 0, 1}, cols[] = {0, 2, 0};
  double values[] = {10.0, 20.0, 30.0};
  int64_t perm[3], count = 3;
  // Here perm[i] is the sorted slot that input i moved to, the inverse of the direction the
  // counting sorts use. Input 1, at (0, 2), goes to slot 0, and the two entries at (1, 0) keep
  // their input order in slots 1 and 2, giving {1, 0, 2}.
  ASSERT_EQ(sort(0, 2, 3, &count, rows, cols, values, perm), 0);
  EXPECT_EQ(std::vector<int>(rows, rows + 3), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(std::vector<int>(cols, cols + 3), (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(std::vector<int64_t>(perm, perm + 3), (std::vector<int64_t>{1, 0, 2}));
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{20.0, 10.0, 30.0}));
  EXPECT_EQ(count, 3);

  int r1[] = {4}, c1[] = {5};
  double v1[] = {1.5};
  // Starting at -1 shows that the permutation is written even for a single triple, where there is
  // nothing to sort.
  int64_t p1[] = {-1}, n1 = 1;
  ASSERT_EQ(sort(1, 6, 6, &n1, r1, c1, v1, p1), 0);
  EXPECT_EQ(p1[0], 0);
  EXPECT_EQ(r1[0], 4);
  EXPECT_EQ(c1[0], 5);
  EXPECT_EQ(n1, 1);
}

TEST_F(TripletSort, MatchesStableSortByRowThenColumn) {
  std::mt19937 rng(31337);
  // In the 1 by 1 case every triple shares one position, so stability alone decides the result;
  // the two narrow shapes stress rows and columns in turn.
  for (auto dims : {std::make_pair(1, 1), std::make_pair(3, 50), std::make_pair(50, 3), std::make_pair(40, 40)}) {
    for (int n : {2, 3, 200, 3000}) {
      for (bool byColumn : {false, true}) {
        Triples in = randomTriples(rng, n, dims.first, dims.second);
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        // order maps a sorted slot back to its input position. Ties in both coordinates keep input
        // order, which fixes the expected place of every duplicate.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
          if (byColumn) return std::make_pair(in.cols[a], in.rows[a]) < std::make_pair(in.cols[b], in.rows[b]);
          return std::make_pair(in.rows[a], in.cols[a]) < std::make_pair(in.rows[b], in.cols[b]);
        });
        Triples out = in;
        std::vector<int64_t> perm(n);
        int64_t count = n;
        ASSERT_EQ(sort(0, dims.first, dims.second, &count, out.rows.data(), out.cols.data(), out.values.data(),
                       perm.data(), byColumn),
                  0);
        SCOPED_TRACE(testing::Message() << dims.first << "x" << dims.second << " n " << n << " byColumn " << byColumn);
        EXPECT_EQ(count, n);
        for (int s = 0; s < n; ++s) {
          EXPECT_EQ(out.rows[s], in.rows[order[s]]);
          EXPECT_EQ(out.cols[s], in.cols[order[s]]);
          EXPECT_EQ(out.values[s], in.values[order[s]]);
          // perm runs the other way from order, so composing the two must give back the slot.
          EXPECT_EQ(perm[order[s]], s);
        }
      }
    }
  }
}

TEST_F(TripletSort, MergeSumsDuplicatesInInputOrder) {
  std::mt19937 rng(4242);
  for (bool withValues : {true, false}) {
    Triples in = randomTriples(rng, 500, 6, 5);  // 30 positions: many duplicates
    std::map<std::pair<int, int>, double> expected;
    // Each sum grows in input order. Floating-point addition depends on its order, so the exact
    // comparison below holds only if the merge adds duplicates in the same sequence.
    for (size_t i = 0; i < in.rows.size(); ++i) expected[{in.rows[i], in.cols[i]}] += in.values[i];
    Triples out = in;
    std::vector<int64_t> perm(in.rows.size());
    int64_t count = static_cast<int64_t>(in.rows.size());
    ASSERT_EQ(sort(1, 6, 5, &count, out.rows.data(), out.cols.data(), withValues ? out.values.data() : nullptr,
                   perm.data()),
              0);
    // The count is both input and output: it goes in as 500 and comes back as the number of
    // distinct positions, at most 30. This is fatal because the loop below reads that many
    // entries.
    ASSERT_EQ(count, static_cast<int64_t>(expected.size()));
    int64_t s = 0;
    // The map iterates by row and then by column, the order the merged triples must have.
    for (const auto &e : expected) {
      EXPECT_EQ(out.rows[s], e.first.first);
      EXPECT_EQ(out.cols[s], e.first.second);
      if (withValues) {
        EXPECT_EQ(out.values[s], e.second);
      }
      ++s;
    }
    // The permutation still refers to the positions before merging.
    std::vector<int64_t> sortedPerm = perm;
    std::sort(sortedPerm.begin(), sortedPerm.end());
    for (size_t i = 0; i < sortedPerm.size(); ++i) EXPECT_EQ(sortedPerm[i], static_cast<int64_t>(i));
  }
}

TEST_F(TripletSort, OutOfMemoryLeavesTheTriplesUntouched) {
  int rows[] = {2, 0, 1}, cols[] = {0, 1, 2};
  double values[] = {1, 2, 3};
  int64_t perm[3] = {-1, -1, -1}, count = 3;
  ctx->outlev = 0;
  // Makes the first allocation fail, so the sort has to obtain its workspace before it moves any
  // triple.
  setAllocFailAt(ctx, 1);
  EXPECT_EQ(sort(0, 3, 3, &count, rows, cols, values, perm), QB_RC_NO_MEMORY);
  EXPECT_EQ(std::vector<int>(rows, rows + 3), (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(std::vector<int>(cols, cols + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(count, 3);
}

TEST(NumericUtils, SortednessTests) {
  const int64_t a[] = {1, 5, 3}, b[] = {2, 2, 7};
  // Sorted means non-decreasing: the equal neighbours in b pass, while the drop from 5 to 3 in a
  // fails.
  EXPECT_EQ(isSortedLong(3, a), 0);
  EXPECT_EQ(isSortedLong(3, b), 1);
  // With no elements the pointer is not read, so null is accepted and an empty array counts as
  // sorted.
  EXPECT_EQ(isSortedLong(0, nullptr), 1);
  const int c[] = {4, 4, 3}, d[] = {-1, 0, 0, 9};
  EXPECT_EQ(isSortedInt(3, c), 0);
  EXPECT_EQ(isSortedInt(4, d), 1);
  EXPECT_EQ(isSortedInt(1, c), 1);
}

TEST(NumericUtils, ApproxEqualCountsTheScaledTests) {
  struct Case {
    double a, b, tol;
    int plain, floor1;
  };
  // The result counts how many of two bounds hold, tol * |a| and tol * |b|, each including
  // equality. For 0 and 1e-9 with tol 1 the first bound is 0 and fails while the second is 1e-9
  // and holds, giving 1; with both scales raised to at least 1 the answer is 2. For 100 and 100.05
  // the difference of 0.05 is within 0.1, but 0.5 is not. A NaN operand gives 0.
  const Case cases[] = {
      {1.0, 1.0 + 1e-10, 1e-8, 2, 2},
      {0.0, 1e-9, 1.0, 1, 2},  // only the bound scaled by |b| holds
      {0.0, 0.0, 0.0, 2, 2},
      {0.0, 1e-9, 1e-8, 0, 2},  // no scale from 0; the floor of 1 gives one
      {100.0, 100.5, 1e-3, 0, 0},
      {100.0, 100.05, 1e-3, 2, 2},
      {1.0, 1.0 + 4e-16, -5.0, 0, 0},          // tolerance raised to 2^-52 only
      {1.0, 1.0 + 2.220446049250313e-16, NAN, 2, 2},  // NaN tolerance counts as 2^-52
      {NAN, 1.0, 1.0, 0, 0},
      {1.0, NAN, 1.0, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(approxEqual(c.a, c.b, c.tol), c.plain) << c.a << " " << c.b << " " << c.tol;
    EXPECT_EQ(approxEqualFloor1(c.a, c.b, c.tol), c.floor1) << c.a << " " << c.b << " " << c.tol;
  }
}

TEST(NumericUtils, NearestIntegerWithinAndRounding) {
  struct Case {
    double x, tol;
    int found, value;
  };
  // The value -77 is the initial result and must survive whenever nothing is found. The tolerance
  // is inclusive and halves go to the even neighbour, so 2.5 with 0.5 finds 2. A number such as
  // -3e9 is integral but does not fit an int, so it is not found.
  const Case cases[] = {
      {2.95, 0.1, 1, 3}, {2.5, 0.5, 1, 2},     {2.3, 0.1, 0, -77},   {-2.95, 0.1, 1, -3},
      {4.0, 0.0, 1, 4},  {1e300, 0.5, 0, -77}, {-3e9, 0.5, 0, -77}, {NAN, 1.0, 0, -77},
      {INFINITY, 1.0, 0, -77},
  };
  for (const Case &c : cases) {
    int result = -77;
    EXPECT_EQ(nearestIntegerWithin(&result, c.tol, c.x), c.found) << c.x;
    EXPECT_EQ(result, c.value) << c.x;
  }
  // The double form finds the same integers and those beyond the int range as well.
  struct Wide {
    double x, tol;
    int found;
    double value;
  };
  // The value 9007199254740994 is 2^53 + 2, where neighbouring doubles are 2 apart; it must be
  // found with a tolerance of 0. Infinity and NaN are still refused, although the range of int no
  // longer matters.
  const Wide wide[] = {
      {2.95, 0.1, 1, 3.0},          {2.3, 0.1, 0, -77.0},       {1e300, 0.5, 1, 1e300},
      {-3e9, 0.5, 1, -3e9},         {1e10 + 0.5, 0.1, 0, -77.0}, {1e10 + 0.95, 0.1, 1, 1e10 + 1.0},
      {9007199254740994.0, 0.0, 1, 9007199254740994.0},          {NAN, 1.0, 0, -77.0},
      {INFINITY, 1.0, 0, -77.0},
  };
  for (const Wide &c : wide) {
    double result = -77.0;
    EXPECT_EQ(nearestIntegralValue(&result, c.tol, c.x), c.found) << c.x;
    EXPECT_EQ(result, c.value) << c.x;
  }
  // Halves round to the even neighbour, values outside the int range are clamped to its ends, and
  // NaN becomes 0, so no input reaches an undefined conversion.
  EXPECT_EQ(roundToInt(2.5), 2);
  EXPECT_EQ(roundToInt(3.5), 4);
  EXPECT_EQ(roundToInt(-2.5), -2);
  EXPECT_EQ(roundToInt(-2.6), -3);
  EXPECT_EQ(roundToInt(1e20), INT_MAX);
  EXPECT_EQ(roundToInt(-1e20), INT_MIN);
  EXPECT_EQ(roundToInt(NAN), 0);
}

TEST(NumericUtils, PortableRandomIsTheLinearCongruenceModuloTenToTheEight) {
  int state = 0;
  // From state 0 the step gives 0 * 31415821 + 1 = 1, and the return value is the new state
  // divided by 1e8. The next step gives 31415821 + 1 = 31415822.
  EXPECT_EQ(portableRandom(&state), 1e-8);
  EXPECT_EQ(state, 1);
  portableRandom(&state);
  EXPECT_EQ(state, 31415822);

  // Against the same recurrence in 64-bit arithmetic, over the whole non-negative int range.
  std::mt19937 rng(5);
  // The fixed starts cover the largest reduced state, the first one that reduces to 0, and the
  // largest int. The masked random ones add other non-negative states.
  std::vector<int> starts = {99999999, 100000000, INT_MAX, 123456789, 31415821};
  for (int i = 0; i < 2000; ++i) starts.push_back(static_cast<int>(rng() & 0x7fffffff));
  for (int s0 : starts) {
    int s = s0;
    // The product can reach about 6.7e16, far beyond 32 bits but well within 64, so this reference
    // does not overflow.
    int64_t expected = (static_cast<int64_t>(s0) * 31415821 + 1) % 100000000;
    double r = portableRandom(&s);
    EXPECT_EQ(s, expected) << s0;
    EXPECT_EQ(r, expected / 1e8);
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
  }
  // A negative state is first reduced modulo 1e8.
  int neg = -1;
  portableRandom(&neg);
  EXPECT_EQ(neg, static_cast<int>((99999999LL * 31415821 + 1) % 100000000));
}

TEST(NumericUtils, MaxAbsValueFollowsTheStride) {
  QBX_context *ctx = QBX_new();
  const double x[] = {1.0, -7.0, 3.0, 7.0};
  EXPECT_EQ(maxAbsValue(ctx, 4, x, 1), 7.0);
  const double y[] = {1.0, 100.0, -5.0, 100.0, 2.0};
  // The count is the number of entries visited, not the length of the array. Three entries at
  // stride 2 are 1, -5 and 2, so both 100s are stepped over.
  EXPECT_EQ(maxAbsValue(ctx, 3, y, 2), 5.0);
  EXPECT_EQ(maxAbsValue(ctx, 1, y, 1), 1.0);
  QBX_free(&ctx);
}

TEST(IntStack, PushPopAndLimits) {
  QBX_context *ctx = QBX_new();
  QBX_intStack *stack = nullptr;
  // Creating the stack allocates through the context, so it needs a protected call to jump back
  // to.
  ASSERT_EQ(runProtected(ctx, [&] {
              stack = newIntStack(ctx, 3);
              return 0;
            }),
            0);
  // Popping an empty stack returns -1 and leaves the size at 0.
  EXPECT_EQ(popIntStack(stack), -1);
  EXPECT_EQ(intStackSize(stack), 0);
  for (int v : {10, 20, 30}) EXPECT_EQ(pushIntStack(v, stack), 0);
  EXPECT_EQ(pushIntStack(40, stack), -1);  // full: unchanged
  EXPECT_EQ(intStackSize(stack), 3);
  EXPECT_EQ(popIntStack(stack), 30);
  EXPECT_EQ(popIntStack(stack), 20);
  // A pop frees its slot: after two pops there is room again, and 25 comes off before the older
  // 10.
  EXPECT_EQ(pushIntStack(25, stack), 0);
  EXPECT_EQ(popIntStack(stack), 25);
  EXPECT_EQ(popIntStack(stack), 10);
  EXPECT_EQ(popIntStack(stack), -1);
  // A null stack has its own code, -2, distinct from the -1 for full or empty.
  EXPECT_EQ(pushIntStack(1, nullptr), -2);
  EXPECT_EQ(popIntStack(nullptr), -2);
  freeIntStack(stack);
  // Freeing null is allowed, so cleanup code need not check whether the stack was ever made.
  freeIntStack(nullptr);

  // A failed allocation jumps back with -503 and leaves nothing allocated.
  ctx->outlev = 0;
  setAllocFailAt(ctx, 1);
  EXPECT_EQ(runProtected(ctx, [&] {
              newIntStack(ctx, 100);
              return 0;
            }),
            QB_RC_NO_MEMORY);
  QBX_free(&ctx);
}
