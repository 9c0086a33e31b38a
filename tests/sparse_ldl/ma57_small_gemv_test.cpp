// The small products and forward triangle solves of the MA57-form solve's dense blocks against
// OpenBLAS's dgemv and dtpsv: where they take a block the result must be OpenBLAS's to the bit,
// so that a factor solved through either path gives the same iterates. Run the suite with
// OPENBLAS_CORETYPE set to each core the loops claim (SkylakeX, Cooperlake, Haswell) to check them
// all on one processor.
#include <cblas.h>

#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "sparse_ldl/ma57_blas.h"

namespace {

// Every row and column count up to past two groups of four, the solve's shapes (a column
// block as tall as its matrix), a taller leading dimension, and the larger blocks of wider
// fronts.
struct Shape {
  int32_t m, n, ldaExtra;
};

std::vector<Shape> shapes() {
  std::vector<Shape> s;
  for (int32_t m = 1; m <= 13; ++m)
    for (int32_t n = 1; n <= 13; ++n) {
      s.push_back({m, n, 0});
      s.push_back({m, n, 3});
    }
  for (int32_t m : {1, 2, 3, 4, 17, 31, 64, 97})
    for (int32_t n : {1, 2, 3, 5, 16, 27, 40}) s.push_back({m, n, 0});
  // the tallest and the widest blocks below OpenBLAS's row block and threading sizes
  for (int32_t n : {1, 3, 4}) s.push_back({2047, n, 0});
  for (int32_t m : {1, 2, 3, 5}) s.push_back({m, 1800, 1});
  return s;
}

TEST(Ma57SmallGemv, ProductsMatchOpenBlasBitForBit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // entries of mixed magnitudes, so that the grouping and the roundings show in the last bits;
  // some exact zeros, whose products' signs reach the sums
  const double scales[] = {1.0, 1e4, 1e-4};
  int taken = 0, tried = 0;
  for (const Shape &sh : shapes())
    for (int trans = 1; trans <= 2; ++trans)
      for (int rep = 0; rep < 20; ++rep) {
        const int32_t lda = sh.m + sh.ldaExtra;
        const int32_t lx = trans == 1 ? sh.n : sh.m, ly = trans == 1 ? sh.m : sh.n;
        std::vector<double> a(static_cast<size_t>(lda) * sh.n), x(lx), y(ly);
        for (size_t k = 0; k < a.size(); ++k) a[k] = (k * 7 + rep) % 11 == 0 ? 0.0 : u(rng) * scales[(k + rep) % 3];
        for (double &v : x) v = u(rng) * scales[rep % 3];
        for (int32_t k = 0; k < ly; ++k) y[k] = rep % 4 == 1 ? -0.0 : u(rng) * scales[(k + rep) % 3];
        std::vector<double> ours = y, ref = y;
        ++tried;
        if (!ma57blas::smallGemvAdd(trans, sh.m, sh.n, a.data(), lda, x.data(), ours.data())) {
          EXPECT_EQ(std::memcmp(ours.data(), y.data(), sizeof(double) * ly), 0);  // declined: y untouched
          continue;
        }
        ++taken;
        cblas_dgemv(CblasColMajor, trans == 1 ? CblasNoTrans : CblasTrans, sh.m, sh.n, 1.0, a.data(), lda, x.data(),
                    1, 1.0, ref.data(), 1);
        ASSERT_EQ(std::memcmp(ours.data(), ref.data(), sizeof(double) * ly), 0)
            << "m=" << sh.m << " n=" << sh.n << " lda=" << lda << " trans=" << trans << " rep=" << rep
            << " core=" << openblas_get_corename();
      }
  if (taken == 0) GTEST_SKIP() << "OpenBLAS core " << openblas_get_corename() << " is left to the BLAS layer";
  EXPECT_EQ(taken, tried);
}

TEST(Ma57SmallGemv, SizesOpenBlasSplitsOrThreadsAreLeftToTheBlasLayer) {
  // {m, n}: empty, a row or column block of 2048 or more, and m n at OpenBLAS's threading size
  const int32_t cases[][2] = {{0, 3}, {3, 0}, {2048, 1}, {1, 2048}, {96, 96}};
  for (const auto &c : cases) {
    const int32_t m = c[0], n = c[1], lda = m > 0 ? m : 1;
    std::vector<double> a(static_cast<size_t>(lda) * (n > 0 ? n : 1), 0.5), x(2048, 1.0), y(2048, 2.0), before = y;
    for (int trans = 1; trans <= 2; ++trans) {
      EXPECT_FALSE(ma57blas::smallGemvAdd(trans, m, n, a.data(), lda, x.data(), y.data())) << m << "x" << n;
      EXPECT_EQ(y, before);
    }
  }
}

TEST(Ma57SmallGemv, ForwardTrianglesOfAnyOrderMatchOpenBlasBitForBit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double scales[] = {1.0, 1e3, 1e-3};
  // past the small triangles, across OpenBLAS's vector axpy lengths, and a wide front's block
  std::vector<int32_t> orders = {31, 32, 33, 47, 64, 65, 100, 257};
  for (int32_t n = 1; n <= 20; ++n) orders.push_back(n);
  int taken = 0, tried = 0;
  for (int32_t n : orders)
    for (int rep = 0; rep < 10; ++rep) {
      std::vector<double> ap(static_cast<size_t>(n) * (n + 1) / 2), x(n);
      // entries small enough that the solution stays finite at these orders
      for (size_t k = 0; k < ap.size(); ++k) ap[k] = u(rng) * scales[(k + rep) % 3] / n;
      for (double &v : x) v = u(rng) * scales[rep % 3];
      std::vector<double> ours = x, ref = x;
      ++tried;
      if (!ma57blas::triangleForwardFused(n, ap.data(), ours.data())) {
        EXPECT_EQ(ours, x);
        continue;
      }
      ++taken;
      cblas_dtpsv(CblasColMajor, CblasLower, CblasNoTrans, CblasUnit, n, ap.data(), ref.data(), 1);
      ASSERT_EQ(std::memcmp(ours.data(), ref.data(), sizeof(double) * n), 0)
          << "n=" << n << " rep=" << rep << " core=" << openblas_get_corename();
    }
  if (taken == 0) GTEST_SKIP() << "OpenBLAS core " << openblas_get_corename() << " is left to the BLAS layer";
  EXPECT_EQ(taken, tried);
}

}  // namespace
