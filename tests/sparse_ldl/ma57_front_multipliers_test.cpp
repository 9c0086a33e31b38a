// The multipliers of the contribution columns that ma57FrontFinalUpdate leaves in the scratch
// part, S(j, k) for the contribution positions j and the pivots k: -F(k, j) times the pivot's
// inverse for a 1x1 pivot, minus the 2x2 inverse times the two pivot rows' entries for a 2x2
// pivot. Two 1x1 pivots in a row take their multipliers together: checked against the products
// formed here one by one, bit for bit, with zeros of both signs, over one to four contribution
// columns (odd and even), pivots delayed or not, and 2x2 pivots before, between and after them.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "sparse_ldl/ma57_front.h"

namespace {

struct Case {
  int64_t nass, npiv, rect;
  std::vector<int64_t> pairs;  // first position of each 2x2 pivot
};

}  // namespace

TEST(Ma57FrontMultipliers, PairsOfPivotsGiveTheProductsOfEachBitForBit) {
  std::vector<Case> cases;
  for (int64_t rect = 1; rect <= 4; ++rect) {
    for (int64_t nass = 1; nass <= 6; ++nass) {
      for (int64_t delayed = 0; delayed <= 1 && delayed < nass; ++delayed) {
        const int64_t npiv = nass - delayed;
        cases.push_back({nass, npiv, rect, {}});
        for (int64_t first = 1; first + 1 <= npiv; ++first) cases.push_back({nass, npiv, rect, {first}});
        if (npiv >= 5) cases.push_back({nass, npiv, rect, {1, 4}});
      }
    }
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (const Case &c : cases) {
    std::string pairs;
    for (int64_t p : c.pairs) pairs += " " + std::to_string(p);
    SCOPED_TRACE("nass " + std::to_string(c.nass) + " npiv " + std::to_string(c.npiv) + " rect " +
                 std::to_string(c.rect) + " pairs" + pairs);
    const int64_t nf = c.nass + c.rect;
    std::vector<double> f(nf * nf);
    for (size_t t = 0; t < f.size(); ++t) {
      f[t] = u(rng);
      if (t % 7 == 3) f[t] = 0.0;
      if (t % 11 == 5) f[t] = -0.0;
    }
    auto F = [&](int64_t i, int64_t j) -> double & { return f[(i - 1) * nf + (j - 1)]; };
    auto S = [&](int64_t j, int64_t i) -> double & { return f[(j - 1) * nf + (i - 1)]; };
    std::vector<int64_t> list(nf);
    for (int64_t t = 0; t < nf; ++t) list[t] = t + 1;
    for (int64_t p : c.pairs) {
      list[p - 1] = -list[p - 1];
      list[p] = -list[p];
    }
    // the scratch to be written holds a mark; the pivot rows are what the update reads
    for (int64_t j = c.nass + 1; j <= nf; ++j)
      for (int64_t k = 1; k <= c.npiv; ++k) S(j, k) = 1e300;
    const std::vector<double> before = f;
    auto Fb = [&](int64_t i, int64_t j) -> const double & { return before[(i - 1) * nf + (j - 1)]; };

    Ma57FrontState st;
    memset(&st, 0, sizeof st);
    st.icntl11 = 16;
    ma57FrontFinalUpdate(f.data(), nf, c.nass, c.npiv, list.data(), &st, nullptr);

    for (int64_t k = 1; k <= c.npiv;) {
      const bool two = list[k - 1] < 0 && k < c.npiv && list[k] < 0;
      for (int64_t j = c.nass + 1; j <= nf; ++j) {
        double want1, want2 = 0.0;
        if (two) {
          const double x1 = Fb(k, j), x2 = Fb(k + 1, j);
          const double p11 = Fb(k, k) * x1, p12 = Fb(k, k + 1) * x2;
          const double p21 = Fb(k, k + 1) * x1, p22 = Fb(k + 1, k + 1) * x2;
          want1 = -(p11 + p12);
          want2 = -(p21 + p22);
        } else {
          want1 = -Fb(k, j) * Fb(k, k);
        }
        EXPECT_EQ(memcmp(&S(j, k), &want1, sizeof(double)), 0) << "S(" << j << ", " << k << ")";
        if (two) {
          EXPECT_EQ(memcmp(&S(j, k + 1), &want2, sizeof(double)), 0) << "S(" << j << ", " << k + 1 << ")";
        }
      }
      k += two ? 2 : 1;
    }
    // the pivot rows are left as they were
    for (int64_t k = 1; k <= c.npiv; ++k)
      for (int64_t j = k; j <= nf; ++j) EXPECT_EQ(memcmp(&F(k, j), &Fb(k, j), sizeof(double)), 0);
  }
}
