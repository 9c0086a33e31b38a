// The in-line fmax/fmin stand-ins give the C library's result bit for bit on every pair of a
// table of ordinary and special values (signed zeros, infinities, NaN, subnormals).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "linalg/num_minmax.h"

namespace {

uint64_t bitsOf(double v) {
  uint64_t u;
  memcpy(&u, &v, sizeof u);
  return u;
}

// The C library's own functions, called through pointers so that the compiler cannot fold them.
double (*volatile libMax)(double, double) = fmax;
double (*volatile libMin)(double, double) = fmin;

TEST(NumMinMax, MatchTheCLibraryBitForBitOnEveryPair) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<double> values = {0.0,  -0.0, 1.0, -1.0, 0.5,  -2.5, 1e-300, -1e300, tiny,
                                      -tiny, inf,  -inf, nan, 3.0,  3.0,  1e20,  -1e20};
  for (double a : values)
    for (double b : values) {
      const double wantMax = libMax(a, b), wantMin = libMin(a, b);
      const double gotMax = maxNum(a, b), gotMin = minNum(a, b);
      if (isnan(wantMax)) {
        EXPECT_TRUE(isnan(gotMax)) << a << " " << b;
      } else {
        EXPECT_EQ(bitsOf(gotMax), bitsOf(wantMax)) << "max " << a << " " << b;
      }
      if (isnan(wantMin)) {
        EXPECT_TRUE(isnan(gotMin)) << a << " " << b;
      } else {
        EXPECT_EQ(bitsOf(gotMin), bitsOf(wantMin)) << "min " << a << " " << b;
      }
    }
}

// A running maximum over a vector with NaN entries ignores them, as a chain of fmax calls does.
TEST(NumMinMax, RunningExtremesSkipNaNEntries) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double v[] = {nan, -3.0, 7.0, nan, -0.0, 2.0};
  double mx = 0.0, mn = 1e300;
  for (double x : v) {
    mx = maxNum(mx, fabs(x));
    mn = minNum(mn, x);
  }
  EXPECT_EQ(mx, 7.0);
  EXPECT_EQ(mn, -3.0);
}

}  // namespace
