// The fronts whose contribution block has at most kNarrowProductRows rows take its product inline
// at every depth where OpenBLAS forms such products by fused steps from zero in order
// (narrowProductsSequential). The factors must be the ones OpenBLAS's dgemm gives, which the BLAS
// layer calls when the context profiles its kernels: bit for bit, at the limit of rows and one
// row past it, on fronts whose multipliers are all nonzero, and on band matrices (definite and
// indefinite, with zero and tiny couplings).
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "linalg/blas.h"
#include "sparse_ldl/ma57_blas.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

// Band matrix of order n and half bandwidth w: diagonal d(i), entry e(i, k) between i and i + k.
template <class D, class E>
Coo band(int n, int w, D d, E e) {
  Coo a;
  a.n = n;
  for (int i = 1; i <= n; ++i) {
    a.add(i, i, d(i));
    for (int k = 1; k <= w && i + k <= n; ++k) a.add(i, i + k, e(i, k));
  }
  return a;
}

// Groups of g variables, each group dense and coupled to the h hub variables after it (the hubs
// form a chain): each group is a front of g pivots whose h contribution rows hold a multiplier
// for every pivot, so that the order of a product's terms shows in its bits.
template <class V>
Coo hubbedGroups(int groups, int g, int h, V value) {
  Coo a;
  const int hubs = groups + h;
  a.n = groups * g + hubs;
  auto hub = [&](int t) { return groups * g + 1 + t; };
  for (int q = 0; q < groups; ++q) {
    const int first = q * g + 1;
    for (int i = first; i < first + g; ++i) {
      a.add(i, i, 4.0 * g + value(i, 0));
      for (int j = i + 1; j < first + g; ++j) a.add(i, j, value(i, j));
      for (int t = 0; t < h; ++t) a.add(i, hub(q + t), value(i, hub(q + t)));
    }
  }
  for (int t = 0; t < hubs; ++t) {
    a.add(hub(t), hub(t), 8.0 * g * h + value(hub(t), 0));
    if (t + 1 < hubs) a.add(hub(t), hub(t + 1), value(hub(t), 1));
  }
  return a;
}

// The factor's values: the blocks (the unit triangle with D^-1 on its diagonal, then the
// rectangle) and the tail of the 2x2 pivots' off-diagonals; the rest of the array is work space.
std::vector<double> factorValues(const Ma57Run &r) {
  int64_t len = 0;
  for (int64_t b = 0, rec = 4; b < r.IFACT[2]; ++b) {
    const int64_t ncols = r.IFACT[rec - 1], nrows = r.IFACT[rec];
    len += nrows * (nrows + 1) / 2 + nrows * (ncols - nrows);
    rec += ncols + 2;
  }
  std::vector<double> v(r.FACT.begin(), r.FACT.begin() + len);
  if (r.IFACT[0] > 0 && r.IFACT[1] >= r.IFACT[0])
    v.insert(v.end(), r.FACT.begin() + (r.IFACT[0] - 1), r.FACT.begin() + r.IFACT[1]);
  return v;
}

void useLinkedBlas(Ma57Run &r) {
  r.ctx->blasoption = 1;
  r.ctx->blasLibReady = 0;
  BLASloadLibrary(r.ctx, &r.ctx->blasoption, r.ctx->blasoptionlib, &r.ctx->blasLibReady, &r.ctx->blasLib);
  ASSERT_EQ(r.ctx->blasLibReady, 1);
}

// Factors run with the inline products and again, with run's controls, with every product
// through the BLAS layer's call of OpenBLAS (a context that profiles its kernels): the same, bit
// for bit. run keeps the inline factors.
void expectOpenBlasFactors(Ma57Run &run) {
  Ma57Run blasRun(run.a);
  memcpy(blasRun.ICNTL, run.ICNTL, sizeof run.ICNTL);
  useLinkedBlas(run);
  useLinkedBlas(blasRun);
  blasRun.ctx->debug = 1;
  ASSERT_EQ(run.analyse(), 0);
  ASSERT_EQ(blasRun.analyse(), 0);
  ASSERT_GE(run.factor(), 0);
  ASSERT_GE(blasRun.factor(), 0);
  ASSERT_EQ(std::vector<int64_t>(run.INFO, run.INFO + 40), std::vector<int64_t>(blasRun.INFO, blasRun.INFO + 40));
  ASSERT_EQ(run.IFACT, blasRun.IFACT);
  const std::vector<double> ours = factorValues(run), ref = factorValues(blasRun);
  ASSERT_EQ(ours.size(), ref.size());
  EXPECT_EQ(memcmp(ours.data(), ref.data(), sizeof(double) * ours.size()), 0);
}

// Blocks of the factor with more pivots than kSmallProductMax (8) and 1 to rows other rows.
int deepNarrowBlocks(const Ma57Run &r, int64_t rows) {
  int count = 0;
  for (int64_t b = 0, rec = 4; b < r.IFACT[2]; ++b) {
    const int64_t ncols = r.IFACT[rec - 1], nrows = r.IFACT[rec];
    count += nrows > 8 && ncols > nrows && ncols - nrows <= rows;
    rec += ncols + 2;
  }
  return count;
}

TEST(Ma57NarrowProducts, NarrowContributionBlocksGiveOpenBlasFactors) {
  if (!ma57blas::narrowProductsSequential())
    GTEST_SKIP() << "OpenBLAS core " << openblas_get_corename() << " leaves these products to the BLAS layer";
  const int n = 1200;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> noise(static_cast<size_t>(8 * n));
  for (double &v : noise) v = u(rng);
  auto at = [&](int i, int k) { return noise[static_cast<size_t>((i * 7 + k) % (8 * n))]; };
  struct Matrix {
    std::string name;
    Coo a;
  };
  std::vector<Matrix> matrices;
  for (int h = 1; h <= ma57blas::kNarrowProductRows + 2; ++h) {
    const std::string hubs = " (" + std::to_string(h) + " hubs)";
    matrices.push_back({"hubbed groups" + hubs, hubbedGroups(60, 16, h, [&](int i, int j) { return at(i, j); })});
    matrices.push_back({"hubbed groups, mixed magnitudes" + hubs,
                        hubbedGroups(60, 11, h, [&](int i, int j) { return at(i, j) * ((i + j) % 3 == 0 ? 1e3 : 1e-3); })});
  }
  for (int w = 1; w <= ma57blas::kNarrowProductRows + 1; ++w) {
    const std::string bw = " (bandwidth " + std::to_string(w) + ")";
    matrices.push_back({"definite" + bw, band(n, w, [&](int i) { return 2.0 * w + 1.0 + at(i, 0); },
                                              [&](int i, int k) { return at(i, k) * (k % 3 == 0 ? 1e3 : 1.0) / 1e3; })});
    matrices.push_back({"indefinite" + bw, band(n, w, [&](int i) { return (i % 5 == 2 ? -3.0 : 4.0) * w + at(i, 0); },
                                                [&](int i, int k) { return at(i, k); })});
    matrices.push_back({"zero and tiny couplings" + bw,
                        band(n, w, [&](int i) { return 3.0 * w + at(i, 0); },
                             [&](int i, int k) { return i % 11 == k ? 0.0 : (i % 13 == 0 ? 1e-300 : at(i, k)); })});
  }
  int narrow = 0;
  for (const Matrix &m : matrices) {
    SCOPED_TRACE(m.name);
    Ma57Run inlineRun(m.a);
    expectOpenBlasFactors(inlineRun);
    narrow += deepNarrowBlocks(inlineRun, ma57blas::kNarrowProductRows);
  }
  // the cases reach the inline products of more than eight pivots
  EXPECT_GT(narrow, 0);
}

// The small products of fronts of up to seven pivots run inline at every row count (the rows of
// a column left over by the blocks of eight and four take the lanes of a mask; the columns of a
// block start on its diagonal, so a block of four rows or more leaves one to three rows): the
// factors are the ones OpenBLAS's dgemm gives, at every such depth, with zero and tiny
// multipliers.
TEST(Ma57NarrowProducts, SmallFrontsGiveOpenBlasFactors) {
  if (!ma57blas::narrowProductsSequential())
    GTEST_SKIP() << "OpenBLAS core " << openblas_get_corename() << " sums the small products otherwise";
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> noise(4096);
  for (double &v : noise) v = u(rng);
  auto at = [&](int i, int k) { return noise[static_cast<size_t>((i * 13 + k * 7) % 4096)]; };
  std::vector<int> depthSeen(8, 0);  // blocks of four contribution rows or more, by pivots
  for (int g = 1; g <= 7; ++g) {
    for (int h = 1; h <= 20; ++h) {
      SCOPED_TRACE("groups of " + std::to_string(g) + ", " + std::to_string(h) + " hubs");
      Coo a = hubbedGroups(6, g, h, [&](int i, int j) {
        const double v = at(i, j);
        return (i + j) % 9 == 0 ? 0.0 : ((i + j) % 7 == 0 ? v * 1e-200 : v);
      });
      Ma57Run inlineRun(a);
      inlineRun.ICNTL[11] = 1;  // no amalgamation: each group stays a front of g pivots
      expectOpenBlasFactors(inlineRun);
      for (int64_t b = 0, rec = 4; b < inlineRun.IFACT[2]; ++b) {
        const int64_t ncols = inlineRun.IFACT[rec - 1], nrows = inlineRun.IFACT[rec];
        if (nrows <= 7 && ncols - nrows >= 4) ++depthSeen[static_cast<size_t>(nrows)];
        rec += ncols + 2;
      }
    }
  }
  // every depth of one to seven was reached
  for (int k = 1; k <= 7; ++k) EXPECT_GT(depthSeen[static_cast<size_t>(k)], 0) << k << " pivots";
}

}  // namespace
