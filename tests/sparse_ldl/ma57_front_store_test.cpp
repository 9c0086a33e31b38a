// The factor block of an eliminated front as ma57StoreFactorBlock lays it out: the triangle by
// columns (the pivot's entry, then the multipliers negated, or the inverse's off-diagonal next
// to the diagonal of a 2x2 pivot's first row), then the rectangle of the contribution columns'
// multipliers by pivot rows, and its zero counts. Checked against that layout formed here from
// the front, bit for bit, for blocks of one to six pivots (the blocks of one and two pivots take
// paths of their own, the others two pivots at a time with an odd one last) and of 32 to 34 (the
// tiles' boundaries), with even and odd rectangles up to past a tile of rows, in space of its own
// and below the front with the rectangle over the front's first rows.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "sparse_ldl/ma57_front.h"

namespace {

struct Expected {
  std::vector<double> block;
  Ma57ZeroCounts zeros{0, 0, 0};
};

// The layout of the block from the front's data (F(i, j) = f[(i-1)*nf + j-1], i <= j) and scratch
// (S(j, i) = f[(j-1)*nf + i-1], j > i).
Expected layout(const std::vector<double> &f, int64_t nf, int64_t npiv, const std::vector<int64_t> &list) {
  auto at = [&](int64_t i, int64_t j) { return f[(i - 1) * nf + (j - 1)]; };
  Expected e;
  std::vector<bool> twoFirst(npiv + 1, false);
  for (int64_t k = 1; k < npiv;) {
    if (list[k - 1] < 0 && list[k] < 0) {
      twoFirst[k] = true;
      k += 2;
    } else {
      k += 1;
    }
  }
  for (int64_t k = 1; k <= npiv; ++k) {
    e.block.push_back(at(k, k));
    for (int64_t j = k + 1; j <= npiv; ++j) e.block.push_back(j == k + 1 && twoFirst[k] ? at(k, k + 1) : -at(j, k));
  }
  for (double v : e.block) e.zeros.triangle += v == 0.0;
  const int64_t rect = nf - npiv;
  for (int64_t k = 1; k <= npiv; ++k)
    for (int64_t r = 0; r < rect; ++r) e.block.push_back(at(npiv + 1 + r, k));
  for (int64_t r = 0; r < rect; ++r) {
    bool all = true;
    for (int64_t k = 1; k <= npiv; ++k) {
      const double v = at(npiv + 1 + r, k);
      e.zeros.rectangle += v == 0.0;
      all = all && v == 0.0;
    }
    e.zeros.rows += all;
  }
  return e;
}

}  // namespace

TEST(Ma57FrontStore, BlocksOfFewPivotsFollowTheLayoutBitForBit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  int cases = 0;
  for (int64_t npiv : {1, 2, 3, 4, 5, 6, 32, 33, 34})
    for (int64_t rect : {0, 1, 2, 3, 64, 65})
      for (int pairs = 0; pairs <= 1; ++pairs)
        for (int belowFront = 0; belowFront <= 1; ++belowFront) {
          if (pairs == 1 && npiv < 2) continue;
          SCOPED_TRACE("npiv " + std::to_string(npiv) + " rect " + std::to_string(rect) + " pairs " +
                       std::to_string(pairs) + " below " + std::to_string(belowFront));
          const int64_t nf = npiv + rect;
          std::vector<double> f(nf * nf);
          for (size_t t = 0; t < f.size(); ++t) {
            f[t] = u(rng);
            if (t % 7 == 3) f[t] = 0.0;
            if (t % 11 == 5) f[t] = -0.0;
          }
          // a negative zero on the last pivot's diagonal keeps its sign
          if (rect == 3) f[(npiv - 1) * nf + (npiv - 1)] = -0.0;
          // contribution columns 1 and the last without a nonzero multiplier
          for (int64_t k = 1; k <= npiv && rect > 1; ++k) {
            f[(npiv + 1 - 1) * nf + (k - 1)] = k % 2 == 0 ? -0.0 : 0.0;
            f[(nf - 1) * nf + (k - 1)] = 0.0;
          }
          std::vector<int64_t> list(nf);
          for (int64_t t = 0; t < nf; ++t) list[t] = t + 1;
          if (pairs == 1) {
            list[0] = -1;
            list[1] = -2;
            if (npiv >= 5) {
              list[3] = -4;
              list[4] = -5;
            }
          }
          const Expected want = layout(f, nf, npiv, list);
          const int64_t len = static_cast<int64_t>(want.block.size()), tri = npiv * (npiv + 1) / 2;
          Ma57ZeroCounts zeros{1, 2, 3};
          std::vector<double> got;
          if (belowFront) {
            // the block's space ends tri entries into the front: its rectangle overlaps the
            // front's first rows, as in the factorization's own space
            std::vector<double> space(tri + f.size(), 99.0);
            memcpy(space.data() + tri, f.data(), sizeof(double) * f.size());
            ma57StoreFactorBlock(space.data() + tri, nf, npiv, list.data(), space.data(), &zeros);
            got.assign(space.begin(), space.begin() + len);
          } else {
            got.assign(len + 1, 99.0);
            ma57StoreFactorBlock(f.data(), nf, npiv, list.data(), got.data(), &zeros);
            EXPECT_EQ(got[len], 99.0);  // nothing written past the block
            got.resize(len);
          }
          ASSERT_EQ(got.size(), want.block.size());
          EXPECT_EQ(memcmp(got.data(), want.block.data(), sizeof(double) * got.size()), 0);
          EXPECT_EQ(zeros.triangle, 1 + want.zeros.triangle);
          EXPECT_EQ(zeros.rectangle, 2 + want.zeros.rectangle);
          EXPECT_EQ(zeros.rows, 3 + want.zeros.rows);
          ++cases;
        }
  EXPECT_GT(cases, 0);
}
