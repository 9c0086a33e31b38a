// Profiled copies and fills of int32, int64 and double vectors.
#include <limits>

#include "linalg_test_util.h"

using namespace qbtest;

namespace {

// Copies and fills are run through the shared context ctx on small arrays with hand-written
// expected contents, to show which cells each call writes and which calls raise blasCallCount. The
// count is checked with ctx->debug set to 1. The 64-bit copy also runs on providers 0, 1 and 2,
// chosen before the call. There testBlasCalls reads the test library's own call counts, and
// passing -1 first clears them.
class BlasCopy : public LinalgTest {};

TEST_F(BlasCopy, EmptyAndNegativeCountsDoNothingAndAreNotCounted) {
  ctx->debug = 1;
  int32_t i32[2] = {5, 6};
  int64_t i64[2] = {5, 6};
  double d[2] = {5, 6};
  // Source and destination sit side by side, so copying even one element would turn the 6 in the
  // second cell into a 5.
  BLASicopy(ctx, 0, i32, 1, i32 + 1, 1);
  BLASicopy64(ctx, -3, i32, 1, i32 + 1, 1);
  BLASlcopy(ctx, 0, i64, 1, i64 + 1, 1);
  BLASlcopy2(ctx, -1, i64, 1, i64 + 1, 1);
  BLASdcopy64(ctx, 0, d, 1, d + 1, 1);
  BLASdfill(ctx, 0, d, 1, 1.0);
  BLASdfill64(ctx, -2, d, 1, 1.0);
  BLASifill(ctx, 0, 1, i32, 1);
  BLASlfill(ctx, -1, 1, i64, 1);
  BLASizero(ctx, 0, 0, i32, 1);
  BLASlzero(ctx, -5, 0, i64, 1);
  BLASdscalCopy(ctx, 0, d, 1, d + 1, 2.0);
  EXPECT_EQ(ctx->blasCallCount, 0);
  EXPECT_EQ(i32[1], 6);
  EXPECT_EQ(i64[1], 6);
  EXPECT_EQ(d[0], 5.0);
  EXPECT_EQ(d[1], 6.0);
}

TEST_F(BlasCopy, FillsFollowValueAndIncrementRules) {
  ctx->debug = 1;
  double x[6];
  for (double &v : x) v = 9.0;
  BLASdfill(ctx, 6, x, 1, -0.0);
  for (double v : x) {
    // 0.0 and -0.0 compare equal, so the lost sign shows only through signbit.
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(std::signbit(v));  // cleared as zero bytes
  }
  BLASdfill(ctx, 6, x, 1, std::numeric_limits<double>::quiet_NaN());
  for (double v : x) { EXPECT_TRUE(std::isnan(v)); }

  for (double &v : x) v = 9.0;
  BLASdfill(ctx, 3, x, 2, 0.0);  // positions 0, 2, 4 only
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 9.0);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_EQ(x[3], 9.0);
  EXPECT_EQ(x[4], 0.0);
  EXPECT_EQ(x[5], 9.0);

  int before = ctx->blasCallCount;
  for (double &v : x) v = 9.0;
  // Unlike the copies, a fill writes nothing for an increment of zero or below.
  BLASdfill(ctx, 3, x, 0, 4.0);
  BLASdfill64(ctx, 3, x, -1, 4.0);
  for (double v : x) { EXPECT_EQ(v, 9.0); }
  EXPECT_EQ(ctx->blasCallCount, before + 2);  // counted though nothing is written

  BLASdfill64(ctx, 6, x, 1, 2.5);  // unrolled by 5 with a remainder
  for (double v : x) { EXPECT_EQ(v, 2.5); }

  int32_t iv[7] = {1, 1, 1, 1, 1, 1, 1};
  BLASifill(ctx, 3, 7, iv, 1);  // value before the array
  EXPECT_EQ(iv[0], 7);
  EXPECT_EQ(iv[2], 7);
  EXPECT_EQ(iv[3], 1);
  BLASifill(ctx, 3, -4, iv, 3);
  EXPECT_EQ(iv[0], -4);
  EXPECT_EQ(iv[3], -4);
  EXPECT_EQ(iv[6], -4);
  EXPECT_EQ(iv[1], 7);
  BLASizero(ctx, 7, 99, iv, 5);  // value and increment unused: all seven cleared
  for (int v : iv) { EXPECT_EQ(v, 0); }

  int64_t lv[4] = {3, 3, 3, 3};
  BLASlfill(ctx, 4, int64_t(1) << 40, lv, 1);
  for (int64_t v : lv) { EXPECT_EQ(v, int64_t(1) << 40); }
  // Clears lv[0] to lv[2] in a row. Following the increment 2 would reach index 4, past the end of
  // this four-element array.
  BLASlzero(ctx, 3, 77, lv, 2);
  EXPECT_EQ(lv[0], 0);
  EXPECT_EQ(lv[2], 0);
  EXPECT_EQ(lv[3], int64_t(1) << 40);
}

TEST_F(BlasCopy, CopiesFollowTheIncrementConvention) {
  int32_t x[5] = {10, 11, 12, 13, 14};
  int32_t y[5] = {0, 0, 0, 0, 0};
  // Both walks start at (3 - 1) * 2 = 4 and step down by 2, so equal signs pair equal positions
  // and the odd cells stay 0.
  BLASicopy(ctx, 3, x, -2, y, -2);  // positions 4, 2, 0 to 4, 2, 0
  EXPECT_EQ(y[0], 10);
  EXPECT_EQ(y[1], 0);
  EXPECT_EQ(y[2], 12);
  EXPECT_EQ(y[3], 0);
  EXPECT_EQ(y[4], 14);

  int32_t z[4] = {0, 0, 0, 0};
  BLASicopy(ctx, 4, x, 0, z, 1);  // x0 into every element
  for (int v : z) { EXPECT_EQ(v, 10); }

  // x[0] lands in z[2] and x[2] in z[0]; z[3] lies outside the count and keeps the 10 written
  // before.
  BLASicopy64(ctx, 3, x, 1, z, -1);  // reversed
  EXPECT_EQ(z[0], 12);
  EXPECT_EQ(z[2], 10);
  EXPECT_EQ(z[3], 10);

  int64_t lx[3] = {1, int64_t(1) << 50, -7};
  int64_t ly[3] = {0, 0, 0}, lz[6] = {0, 0, 0, 0, 0, 0};
  BLASlcopy(ctx, 3, lx, 1, ly, 1);
  EXPECT_EQ(ly[1], int64_t(1) << 50);
  BLASlcopy2(ctx, 3, lx, 1, lz, 2);
  EXPECT_EQ(lz[0], 1);
  EXPECT_EQ(lz[2], int64_t(1) << 50);
  EXPECT_EQ(lz[4], -7);
  EXPECT_EQ(lz[1], 0);

  double s[4] = {1, 2, 3, 4}, t[8] = {0};
  // The single increment serves both arrays: s[0] = 1 and s[2] = 3 become -2 and -6 in t[0] and
  // t[2].
  BLASdscalCopy(ctx, 2, s, 2, t, -2.0);  // elements 0 and 2 of an increment-2 view
  EXPECT_EQ(t[0], -2.0);
  EXPECT_EQ(t[2], -6.0);
  EXPECT_EQ(t[1], 0.0);
  BLASdscalCopy(ctx, 4, s, 1, t, 0.5);
  EXPECT_EQ(t[3], 2.0);
}

TEST_F(BlasCopy, DoubleCopy64OnEveryProvider) {
  std::mt19937 rng(11);
  for (int provider : {0, 1, 2}) {
    useProvider(provider);
    for (int inc : {1, 3, -2}) {
      // y gets the opposite sign, so the two walk memory in opposite directions while get(i) still
      // compares logical elements.
      Strided x(9, inc, rng), y(9, -inc, rng);
      BLASdcopy64(ctx, 9, x.data(), x.inc, y.data(), y.inc);
      for (int i = 0; i < 9; ++i) { EXPECT_EQ(y.get(i), x.get(i)) << provider << " " << inc; }
    }
  }
  EXPECT_GT(testBlasCalls(testBlasPath("full"), 2), 0);
}

TEST_F(BlasCopy, DoubleCopy64BeyondThirtyTwoBitsRunsOwnLoops) {
  // 2^31 elements with increments 0 touch one element each: cut to 32 bits the count would be
  // negative and a provider would copy nothing.
  const int64_t n = int64_t(1) << 31;
  for (int provider : {1, 2}) {
    useProvider(provider);
    testBlasCalls(testBlasPath("full"), -1);
    double x = 2.5, y = -1.0;
    BLASdcopy64(ctx, n, &x, 0, &y, 0);
    EXPECT_EQ(y, 2.5) << provider;
    // The value alone cannot tell which path ran; a library count of 0 shows that the oversized
    // count was not handed over.
    if (provider == 2) { EXPECT_EQ(testBlasCalls(testBlasPath("full"), 2), 0); }
  }
}

TEST_F(BlasCopy, DoubleCopy64WithoutTheLibraryRoutineUsesOwnCode) {
  // The "none" library has no QB_dcopy: the copy runs our own code.
  ASSERT_EQ(loadProvider(2, testBlasPath("none").c_str()), 0);
  // Provider 2 stays selected although one routine is absent, so the fallback has to be decided
  // for each routine.
  ASSERT_EQ(ctx->blasoption, 2);
  double x[3] = {1, 2, 3}, y[3] = {0, 0, 0};
  BLASdcopy64(ctx, 3, x, 1, y, 1);
  EXPECT_EQ(y[2], 3.0);
  BLASdcopy(ctx, 3, x, -1, y, 1);
  EXPECT_EQ(y[0], 3.0);
}

}  // namespace
