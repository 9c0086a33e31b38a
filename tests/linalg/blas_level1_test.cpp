// Level-1 routines: reference quick returns, the guarded norm, the 0-based idamax, profiling,
// and equal results on every provider against plain loops over the logical vectors.
#include <limits>

#include "linalg_test_util.h"

using namespace qbtest;

namespace {

// Vector routines are checked first on special values and hand-worked cases, then for counting and
// timing, and last on random strided data with providers 0, 1 and 2. Calls go through the shared
// ctx, whose debug flag turns counting on and whose blasoption and blasLibReady decide whether a
// provider may be used. Strided holds a vector with its increment, and logical() gives its
// elements in the order the routines visit them, which plain loops then use for the expected
// results.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class BlasLevel1 : public LinalgTest {};

TEST_F(BlasLevel1, Nrm2GuardsNonFiniteSums) {
  // With two or more elements, a NaN or a second infinity gives 1e100, while one infinity beside a
  // finite value stays infinite. A single element just yields its absolute value, NaN included.
  // The 1e200 pair needs a scaled sum, because 1e200 squared overflows a double.
  struct Case {
    std::vector<double> x;
    double expect;  // NaN: expect NaN
  } cases[] = {
      {{kInf, 1.0}, kInf},     {{kInf, kInf}, 1e100}, {{kNaN, 1.0}, 1e100}, {{1.0, kNaN}, 1e100},
      {{0.0, 0.0, 0.0}, 0.0},  {{3.0, -4.0}, 5.0},    {{kInf}, kInf},       {{-kInf}, kInf},
      {{kNaN}, kNaN},          {{-2.5}, 2.5},         {{1e200, 1e200}, std::sqrt(2.0) * 1e200},
  };
  for (const auto &c : cases) {
    double r = BLASdnrm2(ctx, static_cast<int>(c.x.size()), c.x.data(), 1);
    // NaN is unequal even to itself, so this case needs a check of its own.
    if (std::isnan(c.expect)) {
      EXPECT_TRUE(std::isnan(r));
    } else {
      EXPECT_DOUBLE_EQ(r, c.expect) << "first element " << c.x[0];
    }
  }
  double x[2] = {kNaN, kNaN};
  // The NaN contents would spoil the result if any element were read, so an exact 0 shows the
  // return comes first.
  EXPECT_EQ(BLASdnrm2(ctx, 0, x, 1), 0.0);
  EXPECT_EQ(BLASdnrm2(ctx, 2, x, 0), 0.0);
}

TEST_F(BlasLevel1, IdamaxIsZeroBasedAndKeepsFirstOfTies) {
  double a[] = {1.0, -3.0, 3.0};
  EXPECT_EQ(BLASidamax(ctx, 3, a, 1), 1);
  double b[] = {0.5, 2.0, -7.0, 7.0, 1.0, -9.0};
  // The result counts logical elements, not array positions: -7 sits at b[2] but is element 1.
  EXPECT_EQ(BLASidamax(ctx, 3, b, 2), 1);  // elements 0.5, -7, 1
  EXPECT_EQ(BLASidamax(ctx, 6, b, 1), 5);
  EXPECT_EQ(BLASidamax(ctx, 1, b, 1), 0);
  // An empty vector also gives 0, the same answer as "the first element is largest", so a caller
  // has to test the length itself.
  EXPECT_EQ(BLASidamax(ctx, 0, b, 1), 0);
  EXPECT_EQ(BLASidamax(ctx, 3, a, 0), 0);
}

TEST_F(BlasLevel1, AxpyAndScalSpecialScalars) {
  double x[3] = {kNaN, kInf, 1.0};
  double y[3] = {1.0, 2.0, 3.0};
  ctx->debug = 1;
  // 0 times NaN is NaN, so y[0] stays 1 only if a zero alpha returns before any arithmetic.
  BLASdaxpy(ctx, 3, x, 1, y, 1, 0.0);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 2.0);
  EXPECT_EQ(ctx->blasCallCount, 0);
  // A NaN alpha is not equal to zero, so it misses the quick return, is counted and spreads to
  // every element.
  BLASdaxpy(ctx, 3, y, 1, y, 1, kNaN);
  EXPECT_EQ(ctx->blasCallCount, 1);
  for (double v : y) { EXPECT_TRUE(std::isnan(v)); }

  double z[5] = {kInf, kNaN, -2.0, 3.0, -0.0};
  // Scaling by 0 multiplies and does not clear: infinity becomes NaN and -2 becomes -0.0. This
  // differs from a fill with 0.
  BLASdscal(ctx, 5, z, 1, 0.0);
  EXPECT_TRUE(std::isnan(z[0]));
  EXPECT_TRUE(std::isnan(z[1]));
  EXPECT_EQ(z[2], 0.0);
  EXPECT_TRUE(std::signbit(z[2]));
  EXPECT_EQ(z[3], 0.0);
  EXPECT_FALSE(std::signbit(z[3]));
  EXPECT_TRUE(std::signbit(z[4]));
}

TEST_F(BlasLevel1, NegativeIncrementsWalkFromTheFarEnd) {
  double x[3] = {1.0, 2.0, 3.0};
  double y[5] = {-1, -1, -1, -1, -1};
  // The pointer y + 1 leaves y[0] and y[4] as guards, which would change if the walk began at the
  // wrong end.
  BLASdcopy(ctx, 3, x, -1, y + 1, -1);
  EXPECT_EQ(y[0], -1.0);
  EXPECT_EQ(y[1], 1.0);
  EXPECT_EQ(y[2], 2.0);
  EXPECT_EQ(y[3], 3.0);
  EXPECT_EQ(y[4], -1.0);
  // Opposite signs reverse the order.
  double r[3] = {0, 0, 0};
  BLASdcopy(ctx, 3, x, 1, r, -1);
  EXPECT_EQ(r[0], 3.0);
  EXPECT_EQ(r[2], 1.0);
  // x0*y2 + x1*y1 + x2*y0 with y walked backwards.
  double w[3] = {10, 20, 30};
  // The sum is 30 + 40 + 30 = 100; walking w forwards would give 10 + 40 + 90 = 140.
  EXPECT_EQ(BLASddot(ctx, 3, x, 1, w, -1), 1 * 30 + 2 * 20 + 3 * 10);
}

TEST_F(BlasLevel1, QuickReturnsAreNotCountedOtherCallsAreCountedAndTimed) {
  ctx->debug = 1;
  double x[4] = {1, 2, 3, 4}, y[4] = {0, 0, 0, 0};
  BLASdasum(ctx, 0, x, 1);
  BLASdasum(ctx, 4, x, 0);
  BLASdaxpy(ctx, -1, x, 1, y, 1, 2.0);
  BLASdcopy(ctx, 0, x, 1, y, 1);
  BLASddot(ctx, 0, x, 1, y, 1);
  BLASdnrm2(ctx, 4, x, -1);
  BLASdscal(ctx, 4, x, 0, 2.0);
  BLASdscal64(ctx, 0, x, 1, 2.0);
  BLASdswap(ctx, 0, x, 1, y, 1);
  // One element can only give index 0, so length 1 is already a quick return here.
  BLASidamax(ctx, 1, x, 1);
  EXPECT_EQ(ctx->blasCallCount, 0);
  EXPECT_EQ(ctx->timerRecord->wallTotal[8], 0.0f);

  BLASdasum(ctx, 4, x, 1);
  BLASdaxpy(ctx, 4, x, 1, y, 1, 2.0);
  BLASdcopy(ctx, 4, x, 1, y, 1);
  BLASddot(ctx, 4, x, 1, y, 1);
  BLASdnrm2(ctx, 4, x, 1);
  BLASdscal(ctx, 4, x, 1, 2.0);
  BLASdscal64(ctx, 4, x, 1, 0.5);
  BLASdswap(ctx, 4, x, 1, y, 1);
  BLASidamax(ctx, 4, x, 1);
  EXPECT_EQ(ctx->blasCallCount, 9);
  // Nine tiny calls may measure as no time at all, so only a non-negative total can be asked for.
  EXPECT_GE(ctx->timerRecord->wallTotal[8], 0.0f);

  ctx->debug = 0;
  BLASdasum(ctx, 4, x, 1);
  EXPECT_EQ(ctx->blasCallCount, 9);
}

TEST_F(BlasLevel1, ProfilingCountsCallsThatReachAProvider) {
  double x[4] = {1, 2, 3, 4}, y[4] = {4, 3, 2, 1}, A[4] = {1, 0, 0, 1}, C[4] = {0, 0, 0, 0};
  double one = 1.0, zero = 0.0;
  int two = 2, inc = 1;
  for (int provider : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "provider " << provider);
    useProvider(provider);
    if (provider == 2) testBlasCalls(testBlasPath("full"), -1);
    ctx->debug = 1;
    // The count runs on from the previous provider, so each round compares against its own start.
    const int before = ctx->blasCallCount;
    BLASdasum(ctx, 4, x, 1);
    BLASdaxpy(ctx, 4, x, 1, y, 1, 0.5);
    BLASdcopy(ctx, 4, x, 1, y, 1);
    BLASddot(ctx, 4, x, 1, y, 1);
    BLASdnrm2(ctx, 4, x, 1);
    BLASdscal(ctx, 4, y, 1, 2.0);
    BLASdscal64(ctx, 4, y, 1, 0.5);
    BLASdswap(ctx, 4, x, 1, y, 1);
    BLASdcopy64(ctx, 4, x, 1, y, 1);
    BLASdgemv(ctx, 1, &two, &two, &one, A, &two, x, &inc, &zero, y, &inc);
    BLASdgemm(ctx, 1, 1, &two, &two, &two, &one, A, &two, A, &two, &zero, C, &two);
    EXPECT_EQ(ctx->blasCallCount, before + 11);
    BLASddot(ctx, 0, x, 1, y, 1);  // quick return
    EXPECT_EQ(ctx->blasCallCount, before + 11);
    ctx->debug = 0;
    BLASddot(ctx, 4, x, 1, y, 1);
    EXPECT_EQ(ctx->blasCallCount, before + 11);
    // Two of the three dot products reach the library: the one with debug off still runs there,
    // only uncounted by the context, while the one of length 0 does not.
    if (provider == 2) { EXPECT_EQ(testBlasCalls(testBlasPath("full"), 3), 2); }
  }
}

TEST_F(BlasLevel1, CountsAreExactWhenThreadsShareTheContext) {
  ctx->debug = 1;
  const int kThreads = 4, kCalls = 2000;
#pragma omp parallel num_threads(kThreads)
  {
    // Each thread reads its own vector, so the counter in ctx is what they contend for. An
    // unsynchronised increment could lose updates and miss 4 * 2000 = 8000. The total also relies
    // on the runtime granting all four threads.
    double v[3] = {1, 2, 3};
    for (int i = 0; i < kCalls; ++i) (void)BLASddot(ctx, 3, v, 1, v, 1);
  }
  EXPECT_EQ(ctx->blasCallCount, kThreads * kCalls);
}

TEST_F(BlasLevel1, ProvidersBeforeTheFirstSetUpRunOwnLoops) {
  // blasoption 2 with a ready flag of 0 and no table: nothing is dereferenced.
  ctx->blasoption = 2;
  ctx->blasLibReady = 0;
  double x[3] = {1, 2, 3};
  EXPECT_EQ(BLASddot(ctx, 3, x, 1, x, 1), 14.0);
  // A stale ready flag without a table, or a value the set-up does not know, also stays safe.
  ctx->blasLibReady = 1;
  EXPECT_EQ(BLASddot(ctx, 3, x, 1, x, 1), 14.0);
  ctx->blasoption = 3;
  EXPECT_EQ(BLASdasum(ctx, 3, x, 1), 6.0);
}

// Every level-1 routine on providers 0, 1 and 2 against loops over the logical vectors.
TEST_F(BlasLevel1, AllProvidersAgreeWithPlainLoops) {
  // The fixed seed makes a failing combination repeatable.
  std::mt19937 rng(7);
  const int sizes[] = {0, 1, 2, 5, 13};
  const int incs[][2] = {{1, 1}, {2, 3}, {-1, 2}, {-2, -1}, {3, -3}};
  for (int provider : {0, 1, 2}) {
    useProvider(provider);
    if (provider == 2) testBlasCalls(testBlasPath("full"), -1);
    for (int n : sizes) {
      for (const auto &inc : incs) {
        SCOPED_TRACE(testing::Message() << "provider " << provider << " n " << n << " incx "
                                        << inc[0] << " incy " << inc[1]);
        Strided x(n, inc[0], rng), y(n, inc[1], rng);
        // These snapshots are taken before any routine runs, so expected values never depend on a
        // result.
        auto lx = x.logical(), ly = y.logical();
        const double alpha = -1.75;
        // For a negative increment dasum and dnrm2 return 0 and both scalings leave x alone,
        // whereas dot, axpy, copy and swap walk from the far end.
        const bool xPositive = inc[0] > 0;

        double asum = 0, dot = 0, ss = 0;
        for (int i = 0; i < n; ++i) {
          asum += std::fabs(lx[i]);
          dot += lx[i] * ly[i];
          ss += lx[i] * lx[i];
        }
        EXPECT_NEAR(BLASdasum(ctx, n, x.data(), x.inc), xPositive ? asum : 0.0, 1e-13);
        // Providers may add terms in different orders, so sums get a small tolerance; copies and
        // swaps have to match exactly.
        EXPECT_NEAR(BLASddot(ctx, n, x.data(), x.inc, y.data(), y.inc), dot, 1e-13);
        EXPECT_NEAR(BLASdnrm2(ctx, n, x.data(), x.inc), xPositive ? std::sqrt(ss) : 0.0, 1e-13);

        // Each writing routine works on a fresh copy, so x and y stay valid as the "before" state
        // for the later checks.
        Strided y1 = y;
        BLASdaxpy(ctx, n, x.data(), x.inc, y1.data(), y1.inc, alpha);
        for (int i = 0; i < n; ++i) { EXPECT_NEAR(y1.get(i), ly[i] + alpha * lx[i], 1e-14); }

        Strided y2 = y;
        BLASdcopy(ctx, n, x.data(), x.inc, y2.data(), y2.inc);
        for (int i = 0; i < n; ++i) { EXPECT_EQ(y2.get(i), lx[i]); }

        Strided x3 = x, x4 = x;
        BLASdscal(ctx, n, x3.data(), x3.inc, alpha);
        BLASdscal64(ctx, n, x4.data(), x4.inc, alpha);
        for (int i = 0; i < n; ++i) {
          EXPECT_DOUBLE_EQ(x3.get(i), xPositive ? alpha * lx[i] : lx[i]);
          EXPECT_DOUBLE_EQ(x4.get(i), xPositive ? alpha * lx[i] : lx[i]);
        }

        Strided x5 = x, y5 = y;
        BLASdswap(ctx, n, x5.data(), x5.inc, y5.data(), y5.inc);
        for (int i = 0; i < n; ++i) {
          EXPECT_EQ(x5.get(i), ly[i]);
          EXPECT_EQ(y5.get(i), lx[i]);
        }

        // Positions between the strided elements are never touched.
        auto untouched = [](const Strided &before, const Strided &after) {
          for (size_t p = 0; p < before.buf.size(); ++p) {
            // Elements sit at multiples of the absolute increment: for -2 these are positions 0,
            // 2, 4, and the odd ones are gaps.
            bool element = before.inc != 0 && static_cast<int64_t>(p) % std::abs(before.inc) == 0;
            if (!element) { EXPECT_EQ(before.buf[p], after.buf[p]); }
          }
        };
        untouched(y, y1);
        untouched(y, y2);
        untouched(x, x3);
      }
    }
    if (provider == 2) {
      // The table reached the library for every routine it has.
      for (int slot : {0, 1, 2, 3, 4, 5, 6}) { EXPECT_GT(testBlasCalls(testBlasPath("full"), slot), 0) << slot; }
    }
  }
}

}  // namespace
