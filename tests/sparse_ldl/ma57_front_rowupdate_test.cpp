// The row updates of a front's 1x1 pivots run several entries at a time where the processor
// allows it. Each entry must still get the rounded product of its multiplier and the pivot
// row's entry, then the sum, exactly as one entry at a time would: the factors are compared bit
// for bit with that sequence of operations, on rows of every length modulo the vector width,
// with exact zeros in the pivot rows (rows whose multiplier is zero are left alone).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "sparse_ldl/ma57_front_fixture.h"

namespace {

// The elimination of the no-pivoting mode, one entry at a time: pivots 1..nass in order, each
// multiplier -F(k, j) / F(k, k) (as -F(k, j) times the inverse) into the scratch part, each row
// j of the front from its diagonal on updated by its nonzero multiplier.
void eliminateInOrder(std::vector<double> &f, int64_t nf, int64_t nass) {
  auto F = [&](int64_t i, int64_t j) -> double & { return f[(i - 1) * nf + (j - 1)]; };
  for (int64_t k = 1; k <= nass; ++k) {
    const double dinv = 1.0 / F(k, k);
    F(k, k) = dinv;
    for (int64_t j = k + 1; j <= nass; ++j) {
      volatile double m = -F(k, j) * dinv;  // one rounding, as stored
      F(j, k) = m;
      if (m == 0.0) continue;
      for (int64_t c = j; c <= nf; ++c) {
        volatile double product = m * F(k, c);
        F(j, c) = product + F(j, c);
      }
    }
  }
}

TEST(Ma57FrontRowUpdate, EveryEntryGetsTheProductThenTheSumAsOneAtATime) {
  struct Case {
    int64_t nf, nass;
  } cases[] = {{1, 1}, {2, 2}, {5, 5}, {6, 3}, {9, 7}, {13, 13}, {17, 16}, {40, 33}, {71, 64}};
  std::mt19937 rng(20261219);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "nf " << c.nf << " nass " << c.nass);
    const int64_t nf = c.nf;
    std::vector<double> f(static_cast<size_t>(nf * nf), 0.0);
    for (int64_t i = 0; i < nf; ++i) {
      f[i * nf + i] = 3.0 * nf + u(rng);  // diagonally dominant: every pivot passes
      for (int64_t j = i + 1; j < nf; ++j) f[i * nf + j] = u(rng) > -0.4 ? u(rng) / 3.0 : 0.0;
    }
    std::vector<double> expected = f;
    eliminateInOrder(expected, nf, c.nass);

    ldltest::FrontFixture fx(nf, 3, 16);  // pivots in order
    int64_t npiv = -1;
    ASSERT_EQ(ma57EliminateFront(f.data(), nf, c.nass, fx.list.data(), &fx.st, nullptr, &npiv), 0);
    ASSERT_EQ(npiv, c.nass);
    for (int64_t i = 0; i < nf; ++i) {
      // the data part of every row; the fully summed rows also hold the multipliers of the
      // pivots before them (the scratch part of the contribution rows is not written yet)
      for (int64_t j = i < c.nass ? 0 : i; j < nf; ++j) {
        EXPECT_EQ(memcmp(&f[i * nf + j], &expected[i * nf + j], sizeof(double)), 0)
            << "row " << i + 1 << " column " << j + 1 << ": " << f[i * nf + j] << " vs " << expected[i * nf + j];
      }
    }
  }
}

}  // namespace
