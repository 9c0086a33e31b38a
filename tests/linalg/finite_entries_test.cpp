// zeroNonFinite gives what the plain loop over the entries gives, bit for bit, with its count:
// for every length up to a few pairs past the two-lane pass and each non-finite value at every
// position (the pass's lanes, its last pair and the odd entry past it).
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "linalg/finite_entries.h"

namespace {

uint64_t bitsOf(double v) {
  uint64_t u;
  memcpy(&u, &v, sizeof u);
  return u;
}

// The entry-by-entry rule the function stands for.
int64_t plainZeroNonFinite(std::vector<double> &v) {
  int64_t cleared = 0;
  for (double &e : v)
    if (!isfinite(e)) {
      e = 0.0;
      ++cleared;
    }
  return cleared;
}

void expectSameAsPlain(const std::vector<double> &in) {
  std::vector<double> want = in, got = in;
  const int64_t wantCount = plainZeroNonFinite(want);
  const int64_t gotCount = zeroNonFinite(got.data(), static_cast<int64_t>(got.size()));
  EXPECT_EQ(gotCount, wantCount) << "length " << in.size();
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(bitsOf(got[i]), bitsOf(want[i])) << "entry " << i;
}

TEST(FiniteEntries, MatchThePlainLoopForEveryNonFiniteValueAtEveryPosition) {
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<double> nonFinite = {inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                                        -std::numeric_limits<double>::quiet_NaN()};
  // Finite entries next to the threshold of the two-lane test, and signed zeros and subnormals
  // whose bits must come back unchanged.
  const std::vector<double> finite = {DBL_MAX, -DBL_MAX, -0.0, 0.0, tiny, -tiny, 1.0, -3.5e300};
  for (size_t n = 0; n <= 9; ++n) {
    std::vector<double> base(n);
    for (size_t i = 0; i < n; ++i) base[i] = finite[i % finite.size()];
    expectSameAsPlain(base);
    for (size_t at = 0; at < n; ++at)
      for (double s : nonFinite) {
        std::vector<double> v = base;
        v[at] = s;
        expectSameAsPlain(v);
        // and a second one at the last entry (the odd entry past the pass when n is odd)
        v[n - 1] = nonFinite[0];
        expectSameAsPlain(v);
      }
  }
}

}  // namespace
