// The threshold test of a 1x1 pivot compares it with the largest magnitude of its row, the
// contribution columns included; that maximum is taken several entries at a time. Wherever the
// largest entry lies (every position of rows of every length modulo the lane count), and with
// NaN entries before or after it (which the comparison skips), the pivot must be accepted
// exactly when |d| > u * max over the row's numbers.
#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <vector>

#include "sparse_ldl/ma57_front_fixture.h"

namespace {

TEST(Ma57FrontThreshold, PivotRowMaximumIsFoundAtEveryPositionPastNaNs) {
  std::mt19937 rng(20261220);
  std::uniform_real_distribution<double> small(-40.0, 40.0);
  int accepted = 0, delayed = 0;
  for (int64_t r = 1; r <= 21; ++r) {      // contribution columns
    for (int64_t big = -1; big < r; ++big) {  // column of the large entry (-1: none)
      for (int64_t nanAt : {int64_t{-1}, int64_t{0}, r / 2, r - 1}) {
        SCOPED_TRACE(testing::Message() << "r " << r << " big " << big << " NaN " << nanAt);
        const int64_t nf = r + 1;
        std::vector<double> f(static_cast<size_t>(nf * nf), 0.0);
        for (int64_t i = 0; i < nf; ++i) f[i * nf + i] = 1.0;
        double *row = f.data() + 1;  // F(1, 2..nf)
        for (int64_t j = 0; j < r; ++j) row[j] = small(rng);
        if (big >= 0) row[big] = (rng() & 1) ? 150.0 : -150.0;
        if (nanAt >= 0 && nanAt != big) row[nanAt] = NAN;
        const double d = f[0];
        double rowMax = 0.0;
        for (int64_t j = 0; j < r; ++j)
          if (fabs(row[j]) > rowMax) rowMax = fabs(row[j]);

        ldltest::FrontFixture fx(nf, 1, 16);
        int64_t npiv = -1;
        ASSERT_EQ(ma57EliminateFront(f.data(), nf, 1, fx.list.data(), &fx.st, nullptr, &npiv), 0);
        const bool passes = fabs(d) > fx.st.cntl1 * rowMax;
        EXPECT_EQ(npiv, passes ? 1 : 0) << "largest magnitude " << rowMax;
        (passes ? accepted : delayed) += 1;
      }
    }
  }
  EXPECT_GT(accepted, 50);
  EXPECT_GT(delayed, 50);
}

}  // namespace
