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

// Solves triangles of the given orders that hold a few zeros of either sign, infinities and NaN
// among random entries (in the triangle, the right-hand side or both: an entry of the triangle is
// one of them where a draw passes apOdds, of x where one passes xOdds; the triangle's random
// entries are scaled by apScale) with solve and with cblas_dtpsv and compares the solutions.
// Returns how many solve took.
template <class SolveFn>
int edgeValueSolves(SolveFn solve, const std::vector<int32_t> &orders, double apOdds, double xOdds, double apScale,
                    unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double edgeValues[] = {0.0, -0.0, inf, -inf, nan, 1e-300, -1e-300};
  int taken = 0;
  for (int32_t n : orders)
    for (int trans = 1; trans <= 2; ++trans)
      for (int rep = 0; rep < 60; ++rep) {
        std::vector<double> ap(static_cast<size_t>(n) * (n + 1) / 2), x(n);
        for (double &v : ap) v = rep % 3 != 1 && u(rng) > apOdds ? edgeValues[rng() % 7] : apScale * u(rng);
        for (double &v : x) v = rep % 3 != 0 && u(rng) > xOdds ? edgeValues[rng() % 7] : u(rng);
        std::vector<double> ours = x, ref = x;
        if (!solve(trans, n, ap.data(), ours.data())) continue;
        ++taken;
        cblas_dtpsv(CblasColMajor, CblasLower, trans == 1 ? CblasNoTrans : CblasTrans, CblasUnit, n, ap.data(),
                    ref.data(), 1);
        EXPECT_TRUE(sameValues(ours, ref)) << "n=" << n << " trans=" << trans << " rep=" << rep;
      }
  return taken;
}

// Zeros of either sign, infinities and NaN in the triangle and the right-hand side: the loops make
// every product OpenBLAS makes, those with zeros included, so the signs of zero, the infinities
// and where a NaN arises come out as its.
TEST(Ma57SmallKernels, TrianglesWithZerosAndNonFiniteValuesMatchOpenBlas) {
  std::vector<int32_t> orders;
  for (int32_t n = 1; n <= ma57blas::kSmallTriangle; ++n) orders.push_back(n);
  if (edgeValueSolves(ma57blas::smallTriangleSolve, orders, 0.7, 0.6, 1.0, 7) == 0)
    GTEST_SKIP() << "OpenBLAS core " << openblas_get_corename() << " is left to the BLAS layer";
}

// The Haswell core's triangles of every order: columns shorter and longer than the sixteen
// entries its kernels take fused, and a part after them of every length. The entries shrink with
// the order, so that the solutions stay finite; some are exact zeros, of either sign in x.
TEST(Ma57SmallKernels, HaswellTrianglesOfAnyOrderMatchOpenBlasBitForBit) {
  std::mt19937 rng(2026);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double scales[] = {1.0, 1e3, 1e-3};
  std::vector<int32_t> orders;
  for (int32_t n = 1; n <= 70; ++n) orders.push_back(n);
  for (int32_t n : {95, 96, 97, 127, 128, 129, 255, 256, 257, 600, ma57blas::kHaswellTriangleEnd - 1}) orders.push_back(n);
  int taken = 0, tried = 0;
  for (int32_t n : orders)
    for (int trans = 1; trans <= 2; ++trans)
      for (int rep = 0; rep < (n <= 70 ? 12 : 2); ++rep) {
        const double shrink = n <= 70 ? 0.3 : 0.002;
        std::vector<double> ap(static_cast<size_t>(n) * (n + 1) / 2), x(n);
        for (size_t k = 0; k < ap.size(); ++k)
          ap[k] = (k * 7 + rep) % 11 == 0 ? 0.0 : u(rng) * shrink * (n <= 70 ? scales[(k + rep) % 3] : 1.0);
        for (int32_t k = 0; k < n; ++k) x[k] = (k + rep) % 13 == 0 ? (rep % 2 ? -0.0 : 0.0) : u(rng) * scales[(k + rep) % 3];
        std::vector<double> ours = x, ref = x;
        ++tried;
        if (!ma57blas::triangleSolveHaswell(trans, n, ap.data(), ours.data())) {
          EXPECT_EQ(std::memcmp(ours.data(), x.data(), sizeof(double) * n), 0);  // declined: x untouched
          continue;
        }
        ++taken;
        cblas_dtpsv(CblasColMajor, CblasLower, trans == 1 ? CblasNoTrans : CblasTrans, CblasUnit, n, ap.data(),
                    ref.data(), 1);
        ASSERT_EQ(std::memcmp(ours.data(), ref.data(), sizeof(double) * n), 0)
            << "n=" << n << " trans=" << trans << " rep=" << rep;
      }
  if (taken == 0) GTEST_SKIP() << "OpenBLAS core " << openblas_get_corename() << " is left to the BLAS layer";
  EXPECT_EQ(taken, tried);
}

// Zeros of either sign, infinities and NaN in triangles with columns past the fused sixteen
// entries, as at the small orders (fewer of them, in smaller triangle entries, so that the
// solutions are not all NaN).
TEST(Ma57SmallKernels, HaswellTrianglesWithZerosAndNonFiniteValuesMatchOpenBlas) {
  if (edgeValueSolves(ma57blas::triangleSolveHaswell, {17, 18, 33, 34, 49, 50}, 0.97, 0.9, 0.2, 9) == 0)
    GTEST_SKIP() << "OpenBLAS core " << openblas_get_corename() << " is left to the BLAS layer";
}

TEST(Ma57SmallKernels, LargerTrianglesAreLeftToTheBlasLayer) {
  const int32_t n = ma57blas::kSmallTriangle + 1;
  std::vector<double> ap(static_cast<size_t>(n) * (n + 1) / 2, 0.5), x(n, 1.0), before = x;
  EXPECT_FALSE(ma57blas::smallTriangleSolve(1, n, ap.data(), x.data()));
  EXPECT_FALSE(ma57blas::smallTriangleSolve(2, n, ap.data(), x.data()));
  EXPECT_EQ(x, before);
  // the Haswell loops take the orders checked above only
  const int32_t big = ma57blas::kHaswellTriangleEnd;
  std::vector<double> apBig(static_cast<size_t>(big) * (big + 1) / 2, 0.0), xBig(big, 1.0), beforeBig = xBig;
  EXPECT_FALSE(ma57blas::triangleSolveHaswell(1, big, apBig.data(), xBig.data()));
  EXPECT_FALSE(ma57blas::triangleSolveHaswell(2, big, apBig.data(), xBig.data()));
  EXPECT_EQ(xBig, beforeBig);
}

}  // namespace
