// The MA27 and MA57 forms agree on the number of negative pivots of nonsingular matrices: both
// equal the number of negative eigenvalues (LAPACK checks it too).
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "ma27_harness.h"
#include "sparse_ldl/ldl_oracles.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;

// Feeds one coordinate matrix to the MA27 form, the MA57 form and a dense LAPACK count, and
// requires the three numbers of negative eigenvalues to match. The triplets are copied unchanged
// for MA27, and the MA57 run is built from the same matrix. The comparison needs a nonsingular
// matrix: with a zero eigenvalue, rounding would decide the sign of a pivot.
Ma27Pattern toPattern(const Coo &a) {
  Ma27Pattern p;
  p.n = a.n;
  p.irn = a.irn;
  p.icn = a.jcn;
  p.val = a.val;
  return p;
}

void expectSameNegatives(const Coo &a) {
  int pos = 0, neg = 0, zero = 0;
  ldltest::lapackInertia(a, &pos, &neg, &zero);
  ASSERT_EQ(zero, 0) << "test matrix unexpectedly singular";
  Ma27Pattern p = toPattern(a);
  Ma27Run r27;
  ASSERT_GE(r27.analyse(p), 0);
  ASSERT_EQ(r27.factorGrowing(p), 0);
  ldltest::Ma57Run r57(a);
  ASSERT_GE(r57.analyse(), 0);
  ASSERT_GE(r57.factorGrowing(), 0);
  // INFO(15) of MA27 and INFO(24) of MA57 both hold the count of negative pivots.
  EXPECT_EQ(r27.info[14], r57.INFO[23]);
  EXPECT_EQ(r27.info[14], neg);
}

TEST(Ma27VsMa57, NegativePivotCountsAgree) {
  std::mt19937 rng(1234);
  {
    Coo a;  // zero diagonal, off-diagonal 1
    a.n = 2;
    a.add(1, 2, 1.0);
    expectSameNegatives(a);
  }
  {
    Coo a;  // diag(2, -3)
    a.n = 2;
    a.add(1, 1, 2.0);
    a.add(2, 2, -3.0);
    expectSameNegatives(a);
  }
  struct Shape {
    int n, m;
    double density;
  } shapes[] = {{4, 1, 0.5}, {20, 10, 0.2}, {50, 25, 0.1}, {120, 40, 0.03}, {200, 199, 0.01}};
  for (const Shape &s : shapes) {
    SCOPED_TRACE(s.n);
    expectSameNegatives(ldltest::randomKkt(s.n, s.m, s.density, rng));
  }
  for (int k = 0; k < 6; ++k) {
    int neg = 0;
    expectSameNegatives(ldltest::randomDominant(30 + 40 * k, 0.08, rng, &neg));
  }
  // Random indefinite matrices with zero diagonals.
  std::uniform_real_distribution<double> u(-1.0, 1.0), coin(0.0, 1.0);
  for (int k = 0; k < 8; ++k) {
    Coo a;
    a.n = 10 + 30 * k;
    for (int i = 1; i <= a.n; ++i) {
      if (coin(rng) < 0.6) a.add(i, i, u(rng));
      // The chain entry is present in each row after the first, so the random loop stops at i - 2
      // and no position repeats.
      if (i > 1) a.add(i, i - 1, 0.5 + coin(rng));
      for (int j = 1; j < i - 1; ++j)
        if (coin(rng) < 3.0 / a.n) a.add(i, j, u(rng));
    }
    int pos = 0, neg = 0, zero = 0;
    // Nearly singular draws are skipped here, since expectSameNegatives treats a zero eigenvalue
    // as a failure.
    ldltest::lapackInertia(a, &pos, &neg, &zero, 1e-8);
    if (zero != 0) continue;
    SCOPED_TRACE(a.n);
    expectSameNegatives(a);
  }
}

}  // namespace
