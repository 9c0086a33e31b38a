// The small-triangle solves of the MA57-form solve against OpenBLAS's dtpsv: where they take a
// triangle the solutions must be OpenBLAS's to the bit, so that a factor solved through either
// path gives the same iterates.
#include <cblas.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "sparse_ldl/ma57_blas.h"

namespace {

TEST(Ma57SmallKernels, TrianglesUpToTheLimitMatchOpenBlasBitForBit) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // entries of mixed magnitudes, so that the order of the operations shows in the last bits
  const double scales[] = {1.0, 1e3, 1e-3};
  int taken = 0;
  for (int32_t n = 1; n <= ma57blas::kSmallTriangle; ++n)
    for (int trans = 1; trans <= 2; ++trans)
      for (int rep = 0; rep < 200; ++rep) {
        std::vector<double> ap(static_cast<size_t>(n) * (n + 1) / 2), x(n);
        for (size_t k = 0; k < ap.size(); ++k) ap[k] = u(rng) * scales[(k + rep) % 3];
        for (double &v : x) v = u(rng) * scales[rep % 3];
        std::vector<double> ours = x, ref = x;
        if (!ma57blas::smallTriangleSolve(trans, n, ap.data(), ours.data())) {
          // only a processor without fused multiply-add, or an OpenBLAS core whose kernels the
          // loops do not follow, declines, and then x is left alone
          EXPECT_EQ(ours, x);
          continue;
        }
        ++taken;
        cblas_dtpsv(CblasColMajor, CblasLower, trans == 1 ? CblasNoTrans : CblasTrans, CblasUnit, n, ap.data(),
                    ref.data(), 1);
        ASSERT_EQ(std::memcmp(ours.data(), ref.data(), sizeof(double) * n), 0)
            << "n=" << n << " trans=" << trans << " rep=" << rep;
      }
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "no fused multiply-add on this processor";
  if (taken == 0) GTEST_SKIP() << "OpenBLAS core " << openblas_get_corename() << " is left to the BLAS layer";
  EXPECT_EQ(taken, 2 * 200 * ma57blas::kSmallTriangle);
}

// Same bits, NaN aside: a NaN is a NaN in both, but which operand's sign and payload an addition
// of two NaN passes on is the compiler's choice of operand order.
bool sameValues(const std::vector<double> &a, const std::vector<double> &b) {
  for (size_t t = 0; t < a.size(); ++t)
    if (std::isnan(a[t]) ? !std::isnan(b[t]) : std::memcmp(&a[t], &b[t], sizeof(double)) != 0) return false;
  return a.size() == b.size();
}

// Zeros of either sign, infinities and NaN in the triangle and the right-hand side: the loops make
// every product OpenBLAS makes, those with zeros included, so the signs of zero, the infinities
// and where a NaN arises come out as its.
TEST(Ma57SmallKernels, TrianglesWithZerosAndNonFiniteValuesMatchOpenBlas) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double edgeValues[] = {0.0, -0.0, inf, -inf, nan, 1e-300, -1e-300};
  int taken = 0;
  for (int32_t n = 1; n <= ma57blas::kSmallTriangle; ++n)
    for (int trans = 1; trans <= 2; ++trans)
      for (int rep = 0; rep < 60; ++rep) {
        std::vector<double> ap(static_cast<size_t>(n) * (n + 1) / 2), x(n);
        // a few of these entries among random ones, in the triangle, the right-hand side or both
        for (double &v : ap) v = rep % 3 != 1 && u(rng) > 0.7 ? edgeValues[rng() % 7] : u(rng);
        for (double &v : x) v = rep % 3 != 0 && u(rng) > 0.6 ? edgeValues[rng() % 7] : u(rng);
        std::vector<double> ours = x, ref = x;
        if (!ma57blas::smallTriangleSolve(trans, n, ap.data(), ours.data())) continue;
        ++taken;
        cblas_dtpsv(CblasColMajor, CblasLower, trans == 1 ? CblasNoTrans : CblasTrans, CblasUnit, n, ap.data(),
                    ref.data(), 1);
        ASSERT_TRUE(sameValues(ours, ref)) << "n=" << n << " trans=" << trans << " rep=" << rep;
      }
  if (taken == 0) GTEST_SKIP() << "OpenBLAS core " << openblas_get_corename() << " is left to the BLAS layer";
}

TEST(Ma57SmallKernels, LargerTrianglesAreLeftToTheBlasLayer) {
  const int32_t n = ma57blas::kSmallTriangle + 1;
  std::vector<double> ap(static_cast<size_t>(n) * (n + 1) / 2, 0.5), x(n, 1.0), before = x;
  EXPECT_FALSE(ma57blas::smallTriangleSolve(1, n, ap.data(), x.data()));
  EXPECT_FALSE(ma57blas::smallTriangleSolve(2, n, ap.data(), x.data()));
  EXPECT_EQ(x, before);
}

}  // namespace
