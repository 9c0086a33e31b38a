// MA57CD's band solves: the blocks that amalgamated fronts of a chain make (a triangle with
// zeros below its subdiagonal, a rectangle with entries in the last pivot's column only) are
// solved from their nonzero entries. They must give the bits of the dense solves of the same
// blocks, also where the dense kernels' products with the zeros matter: negative zeros, zeros,
// infinities and NaN in the right-hand side, and products that underflow.
#include <math.h>
#include <string.h>

#include <limits>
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

// Tridiagonal of order n: diagonal d(i), off-diagonal e(i) between i and i + 1 (upper entries).
template <class D, class E>
Coo tridiagonal(int n, D d, E e) {
  Coo a;
  a.n = n;
  for (int i = 1; i <= n; ++i) {
    a.add(i, i, d(i));
    if (i < n) a.add(i, i + 1, e(i));
  }
  return a;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

// The library's BLAS, the one whose small kernels the band solves follow.
void useLinkedBlas(Ma57Run &r) {
  r.ctx->blasoption = 1;
  r.ctx->blasLibReady = 0;
  BLASloadLibrary(r.ctx, &r.ctx->blasoption, r.ctx->blasoptionlib, &r.ctx->blasLibReady, &r.ctx->blasLib);
  ASSERT_EQ(r.ctx->blasLibReady, 1);
}

int bandBlocks(const QBX_context *ctx, const Ma57Run &r) {
  const LDL_ma57Band &band = ctx->ldl.ma57Band;
  if (band.fact != r.FACT.data()) return 0;
  int count = 0;
  for (int64_t b = 0; b < r.IFACT[2]; ++b) count += band.offsets[b] >= 0;
  return count;
}

TEST(Ma57BandSolve, BandBlocksGiveTheDenseBlocksBits) {
  if (!ma57blas::bandSolvesInUse()) GTEST_SKIP() << "the band solves do not run on this machine";
  const int n = 1600;  // 100 blocks: the roundings where a fused and an unfused step differ occur
  struct Matrix {
    const char *name;
    Coo a;
  } matrices[] = {
      {"positive definite",
       tridiagonal(n, [](int i) { return 4.0 + 0.01 * i; }, [](int i) { return -1.0 - 0.003 * i; })},
      {"indefinite", tridiagonal(n, [](int i) { return (i % 3 == 0 ? -3.0 : 5.0) + 0.02 * i; },
                                 [](int i) { return 1.0 + 0.001 * i; })},
      // multipliers near 1e-300: the products with right-hand sides of order 1e-20 underflow
      {"tiny couplings", tridiagonal(n, [](int) { return 1.0; }, [](int i) { return i % 4 == 0 ? 1e-300 : 0.5; })},
  };
  struct Rhs {
    const char *name;
    double (*value)(int i, double u);
  } rhsKinds[] = {
      {"random", [](int, double u) { return u; }},
      {"negative zeros", [](int i, double u) { return i % 37 == 5 ? -0.0 : u; }},
      {"zeros", [](int i, double u) { return i % 29 < 2 ? 0.0 : u; }},
      {"all negative zeros", [](int, double) { return -0.0; }},
      {"an infinity", [](int i, double u) { return i == 400 ? std::numeric_limits<double>::infinity() : u; }},
      {"a NaN", [](int i, double u) { return i == 700 ? std::numeric_limits<double>::quiet_NaN() : u; }},
      {"tiny", [](int, double u) { return 1e-20 * u; }},
      {"subnormal", [](int i, double u) { return i % 2 ? 4e-320 : u * 1e-310; }},
      {"sparse subnormal", [](int i, double u) { return i % 23 == 3 ? 4e-320 : u; }},
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (Matrix &m : matrices) {
    Ma57Run r(m.a);
    useLinkedBlas(r);
    ASSERT_EQ(r.analyse(), 0);
    ASSERT_EQ(r.factor(), 0) << m.name;
    for (const Rhs &k : rhsKinds) {
      SCOPED_TRACE(std::string(m.name) + ", " + k.name);
      std::vector<double> b(n);
      for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = k.value(i, u(rng));
      for (int64_t job : {1, 2}) {
        std::vector<double> band = b, dense = b;
        r.ctx->ldl.ma57BandOff = 0;
        ASSERT_EQ(r.solve(&band, job), 0);
        // the case reaches the band solves (fronts of 16 pivots, the ICNTL(12) default)
        EXPECT_GT(bandBlocks(r.ctx, r), 0);
        r.ctx->ldl.ma57BandOff = 1;
        ASSERT_EQ(r.solve(&dense, job), 0);
        r.ctx->ldl.ma57BandOff = 0;
        EXPECT_TRUE(sameBits(band, dense)) << "job " << job;
      }
    }
  }
}

// A new factorization of the same arrays replaces the band copy: the next solve reads the new
// factor's values.
TEST(Ma57BandSolve, RefactorizationReplacesTheBandCopy) {
  if (!ma57blas::bandSolvesInUse()) GTEST_SKIP() << "the band solves do not run on this machine";
  const int n = 100;
  Coo a = tridiagonal(n, [](int i) { return 3.0 + 0.1 * i; }, [](int) { return -1.0; });
  Ma57Run r(a);
  useLinkedBlas(r);
  ASSERT_EQ(r.analyse(), 0);
  ASSERT_EQ(r.factor(), 0);
  std::vector<double> b(n, 1.0), first = b;
  ASSERT_EQ(r.solve(&first), 0);
  for (double &v : r.a.val) v *= 2.0;
  ASSERT_EQ(r.refactor(), 0);
  std::vector<double> band = b, dense = b;
  ASSERT_EQ(r.solve(&band), 0);
  EXPECT_GT(bandBlocks(r.ctx, r), 0);
  r.ctx->ldl.ma57BandOff = 1;
  ASSERT_EQ(r.solve(&dense), 0);
  EXPECT_TRUE(sameBits(band, dense));
  EXPECT_FALSE(sameBits(band, first));
}

}  // namespace
