// The MA57 form against independent oracles: known inertia of KKT and diagonally dominant
// matrices, LAPACK on small dense copies, and the products of the partial solves.
#include <math.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

// The values come from the caller's generator after the matrix has been drawn from it, so one seed
// fixes the whole case, and an added draw earlier in a test changes its right-hand side too.
std::vector<double> randomRhs(int64_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> b(static_cast<size_t>(n));
  for (auto &v : b) v = u(rng);
  return b;
}

// The generated matrix has order n + m. The last two fields are copied to ICNTL[10] and ICNTL[12],
// since the C arrays count from zero.
struct KktCase {
  int n, m;
  double density;
  int64_t blockSize;  // ICNTL(11)
  int64_t solveBound; // ICNTL(13)
};

class Ma57Kkt : public ::testing::TestWithParam<KktCase> {};

// The inertia is known from the construction: m negative pivots and full rank n + m. The four
// seeds pair each of the two orderings with scaling off and on: 2 unscaled, 3 unscaled, 2 scaled,
// 3 scaled.
TEST_P(Ma57Kkt, InertiaAndResidual) {
  const KktCase c = GetParam();
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed * 7919 + c.n);
    Coo a = ldltest::randomKkt(c.n, c.m, c.density, rng);
    Ma57Run r(a);
    r.ICNTL[10] = c.blockSize;
    r.ICNTL[12] = c.solveBound;
    r.ICNTL[5] = seed % 2 == 0 ? 3 : 2;  // the MA27 form's ordering on every other seed
    r.ICNTL[14] = seed >= 3 ? 1 : 0;     // scaled on the last two
    ASSERT_EQ(r.analyse(), 0);
    ASSERT_EQ(r.factorGrowing(), 0) << "seed " << seed;
    EXPECT_EQ(r.INFO[23], c.m) << "negative pivots, seed " << seed;
    EXPECT_EQ(r.INFO[24], c.n + c.m) << "rank, seed " << seed;
    // The solve overwrites x, so b is kept apart for the residual.
    std::vector<double> b = randomRhs(a.n, rng), x = b;
    ASSERT_EQ(r.solve(&x), 0);
    EXPECT_LE(ldltest::relativeResidual(a, x.data(), b.data()), 1e-10) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Ma57Kkt,
                         ::testing::Values(KktCase{10, 4, 0.3, 16, 10}, KktCase{40, 15, 0.1, 16, 10},
                                           KktCase{60, 30, 0.08, 2, 2}, KktCase{120, 50, 0.05, 16, 10},
                                           KktCase{30, 10, 0.9, 4, 1}, KktCase{200, 90, 0.5, 16, 10},
                                           KktCase{160, 70, 0.6, 5, 10}));

// In a diagonally dominant symmetric matrix the eigenvalues take the signs of the diagonal
// (Gershgorin), so the generator's count of negative ones is the expected inertia without any
// reference factorization.
TEST(Ma57Oracle, DiagonallyDominantInertiaEqualsSignCounts) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    int neg = 0;
    Coo a = ldltest::randomDominant(50 + 20 * static_cast<int>(seed), 0.08, rng, &neg);
    Ma57Run r(a);
    ASSERT_EQ(r.analyse(), 0);
    ASSERT_EQ(r.factorGrowing(), 0);
    EXPECT_EQ(r.INFO[23], neg) << "seed " << seed;
    EXPECT_EQ(r.INFO[24], a.n);
  }
}

TEST(Ma57Oracle, AgreesWithLapackOnSmallIndefiniteMatrices) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 rng(100 + seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
    int n = 20 + 50 * static_cast<int>(seed);
    Coo a;
    a.n = n;
    for (int i = 1; i <= n; ++i) {
      // A row left without a diagonal entry offers no 1x1 pivot at first, which leads the
      // factorization to 2x2 pivots.
      if (p(rng) < 0.7) a.add(i, i, u(rng));  // some zero diagonals
      for (int j = 1; j < i; ++j)
        if (p(rng) < 0.05) a.add(i, j, u(rng));
    }
    int pos, negs, zero;
    ldltest::lapackInertia(a, &pos, &negs, &zero);
    // The comparisons below need a nonsingular matrix: otherwise neither the solution nor a status
    // of 0 could be expected.
    ASSERT_EQ(zero, 0) << "random matrix unexpectedly singular";
    Ma57Run r(a);
    ASSERT_EQ(r.analyse(), 0);
    ASSERT_EQ(r.factorGrowing(), 0);
    EXPECT_EQ(r.INFO[23], negs) << "seed " << seed;
    std::vector<double> b = randomRhs(n, rng), x = b, xl;
    ASSERT_EQ(ldltest::lapackSolve(a, b, &xl), 0);
    ASSERT_EQ(r.solve(&x), 0);
    double diff = 0, scale = 0;
    for (int i = 0; i < n; ++i) {
      diff = std::max(diff, fabs(x[i] - xl[i]));
      scale = std::max(scale, fabs(xl[i]));
    }
    // The bound is relative to the largest LAPACK component: if that is 50, a difference of 5e-7
    // passes.
    EXPECT_LE(diff, 1e-8 * scale) << "seed " << seed;
  }
}

}  // namespace

namespace {

// Many small random matrices under varied block sizes, amalgamation and thresholds: inertia and
// solution against LAPACK; duplicates and out-of-range entries included. Each ordering choice
// that computes an order (approximate minimum degree with and without dense rows, the MA27
// form's minimum degree), with and without scaling, runs through the same table.
struct OrderingAndScaling {
  int64_t ordering, scaling;
};

class Ma57RandomTable : public ::testing::TestWithParam<OrderingAndScaling> {};

INSTANTIATE_TEST_SUITE_P(Controls, Ma57RandomTable,
                         ::testing::Values(OrderingAndScaling{2, 0}, OrderingAndScaling{3, 0},
                                           OrderingAndScaling{0, 0}, OrderingAndScaling{2, 1},
                                           OrderingAndScaling{3, 1}));

TEST_P(Ma57RandomTable, RandomSmallMatricesUnderVariedControls) {
  const OrderingAndScaling oc = GetParam();
  // The seed is the same for each parameter and no draw depends on the controls, so all the
  // orderings and scalings meet the same matrices.
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
  const int64_t blocks[] = {1, 2, 3, 16};
  const int64_t nemins[] = {1, 4, 16};
  const double thresholds[] = {0.01, 0.1, 0.5};
  int checked = 0;
  for (int trial = 0; trial < 60; ++trial) {
    int n = 1 + static_cast<int>(rng() % 60);
    double density = 0.02 + 0.3 * p(rng);
    Coo a;
    a.n = n;
    for (int i = 1; i <= n; ++i) {
      if (p(rng) < 0.6) a.add(i, i, u(rng));
      // Row and column are picked by separate draws, so an entry can land on (i, j), (j, i), (i,
      // i) or (j, j); repeated positions add up.
      for (int j = 1; j < i; ++j)
        if (p(rng) < density) a.add(p(rng) < 0.5 ? i : j, p(rng) < 0.5 ? j : i, u(rng));
    }
    // The first entry with its indices exchanged names the same position of a symmetric matrix;
    // the count is tested first because an empty matrix has no entry to copy.
    if (a.ne() > 0 && p(rng) < 0.3) a.add(a.jcn[0], a.irn[0], u(rng));  // a duplicate
    if (p(rng) < 0.2) a.add(n + 1, 1, 5.0);                              // ignored
    int pos, neg, zero;
    ldltest::lapackInertia(a, &pos, &neg, &zero, 1e-8);
    Ma57Run r(a);
    r.ICNTL[5] = oc.ordering;
    r.ICNTL[14] = oc.scaling;
    // The three indices repeat together only after 36 trials, so 60 trials meet every combination.
    // Trial 17 takes block size 2, amalgamation 16 and threshold 0.5.
    r.ICNTL[10] = blocks[trial % 4];
    r.ICNTL[11] = nemins[trial % 3];
    r.CNTL[0] = thresholds[(trial / 3) % 3];
    r.CNTL[1] = 1e-12;
    // Ignored entries may give a positive warning, so only errors fail here.
    ASSERT_GE(r.analyse(), 0);
    int64_t st = r.factorGrowing();
    // A singular matrix must end in the rank warning, 4; it has no unique solution to check, so
    // the trial stops there.
    if (zero > 0) {
      EXPECT_EQ(st, 4) << "trial " << trial;
      continue;
    }
    ASSERT_EQ(st, 0) << "trial " << trial;
    EXPECT_EQ(r.INFO[23], neg) << "trial " << trial;
    std::vector<double> b = randomRhs(n, rng), x = b;
    ASSERT_EQ(r.solve(&x), 0);
    EXPECT_LE(ldltest::relativeResidual(a, x.data(), b.data()), 1e-9) << "trial " << trial;
    ++checked;
  }
  // Without this count the test could pass with nearly every trial singular and hardly a solution
  // checked.
  EXPECT_GT(checked, 30);
}

}  // namespace
