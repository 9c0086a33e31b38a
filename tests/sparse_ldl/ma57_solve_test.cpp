// MA57CD: argument checks, the partial solves, several right-hand sides, the dense and the
// indirect paths, and scaling.
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "sparse_ldl/ma57_harness.h"

namespace {

using ldltest::Coo;
using ldltest::Ma57Run;

Coo kkt(int n, int m, unsigned seed, double density = 0.1) {
  std::mt19937 rng(seed);
  return ldltest::randomKkt(n, m, density, rng);
}

std::vector<double> rhsOf(int64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> b(n);
  for (auto &v : b) v = u(rng);
  return b;
}

// The pivot counts of a factor's blocks, in order.
std::vector<int64_t> blockPivots(const Ma57Run &r) {
  std::vector<int64_t> counts;
  int64_t rec = 4;
  for (int64_t blk = 0; blk < r.IFACT[2]; ++blk) {
    counts.push_back(r.IFACT[rec]);
    rec += r.IFACT[rec - 1] + 2;
  }
  return counts;
}

double maxDiff(const std::vector<double> &x, const std::vector<double> &y) {
  double d = 0.0;
  for (size_t i = 0; i < x.size(); ++i) d = std::max(d, fabs(x[i] - y[i]));
  return d;
}

TEST(Ma57Solve, ArgumentErrorsLeaveTheRightHandSideAlone) {
  Coo a = kkt(12, 4, 1);
  Ma57Run r(a);
  ASSERT_EQ(r.analyse(), 0);
  ASSERT_EQ(r.factor(), 0);
  std::vector<double> b = rhsOf(r.n, 2), x = b;
  int64_t job = 1;
  std::vector<double> w(r.n);
  std::vector<int64_t> iw(r.n);
  struct Case {
    int64_t n, nrhs, lrhs, lw, code, detail;
  } cases[] = {
      {0, 1, r.n, r.n, -1, 0},
      {r.n, 0, r.n, r.n, -16, 0},
      {r.n, 1, r.n - 1, r.n, -11, r.n - 1},
      {r.n, 1, r.n, r.n - 1, -17, r.n},
      {r.n, 2, r.n - 1, r.n, -11, r.n - 1},  // both too small: the leading dimension is reported
  };
  for (const Case &c : cases) {
    int64_t n = c.n, k = c.nrhs, l = c.lrhs, wl = c.lw;
    MA57CD(&job, &n, r.FACT.data(), &r.LFACT, r.IFACT.data(), &r.LIFACT, &k, x.data(), &l, w.data(), &wl,
           iw.data(), r.ICNTL, r.INFO, r.ctx);
    EXPECT_EQ(r.INFO[0], c.code);
    EXPECT_EQ(r.INFO[1], c.detail);
    EXPECT_EQ(x, b);
  }
}

TEST(Ma57Solve, PartialSolvesComposeToTheFullSolve) {
  for (int64_t bound : {1, 10, 1000}) {  // ICNTL(13): dense kernels on most, some or no blocks
    for (int scaling : {0, 1}) {
      Coo a = kkt(80, 30, 3, 0.2);
      Ma57Run r(a);
      r.ICNTL[12] = bound;
      r.ICNTL[14] = scaling;
      ASSERT_EQ(r.analyse(), 0);
      ASSERT_EQ(r.factorGrowing(), 0);
      std::vector<double> b = rhsOf(r.n, 4), full = b, part = b;
      ASSERT_EQ(r.solve(&full, 1), 0);
      EXPECT_LE(ldltest::relativeResidual(a, full.data(), b.data()), 1e-12);
      for (int64_t job : {2, 3, 4}) ASSERT_EQ(r.solve(&part, job), 0);
      EXPECT_LE(maxDiff(full, part), 1e-12 * (1 + maxDiff(full, std::vector<double>(full.size(), 0.0))))
          << "ICNTL(13) " << bound << " scaling " << scaling;
      // other JOB values: <= 1 is the full solve, >= 4 the transposed factor
      std::vector<double> x0 = b, x5 = b, l4 = b, l9 = b;
      ASSERT_EQ(r.solve(&x0, 0), 0);
      ASSERT_EQ(r.solve(&x5, -5), 0);
      EXPECT_EQ(x0, full);
      EXPECT_EQ(x5, full);
      ASSERT_EQ(r.solve(&l4, 4), 0);
      ASSERT_EQ(r.solve(&l9, 9), 0);
      EXPECT_EQ(l4, l9);
    }
  }
}

TEST(Ma57Solve, SeveralRightHandSidesMatchSingleSolves) {
  Coo a = kkt(70, 25, 5, 0.25);
  for (int64_t bound : {1, 1000}) {
    Ma57Run r(a);
    r.ICNTL[12] = bound;
    ASSERT_EQ(r.analyse(), 0);
    ASSERT_EQ(r.factorGrowing(), 0);
    const int64_t nrhs = 3, lrhs = r.n + 4;
    std::vector<double> many(lrhs * nrhs, 77.0);
    std::vector<std::vector<double>> single;
    for (int64_t j = 0; j < nrhs; ++j) {
      std::vector<double> b = rhsOf(r.n, 10 + static_cast<unsigned>(j));
      for (int64_t i = 0; i < r.n; ++i) many[i + j * lrhs] = b[i];
      single.push_back(b);
    }
    for (int64_t job : {1, 2, 3, 4}) {
      std::vector<double> m = many;
      ASSERT_EQ(r.solve(&m, job, nrhs, lrhs), 0);
      for (int64_t j = 0; j < nrhs; ++j) {
        std::vector<double> s = single[j];
        ASSERT_EQ(r.solve(&s, job), 0);
        for (int64_t i = 0; i < r.n; ++i) EXPECT_NEAR(m[i + j * lrhs], s[i], 1e-12) << "job " << job;
        for (int64_t i = r.n; i < lrhs; ++i) EXPECT_EQ(m[i + j * lrhs], 77.0);  // untouched
      }
    }
  }
}

TEST(Ma57Solve, RankDeficientFactorsStillSolveConsistentSystems) {
  // variable 3 is empty: the solve leaves its component as the right-hand side gives it
  Coo a;
  a.n = 4;
  a.add(1, 1, 2.0);
  a.add(2, 2, -1.0);
  a.add(4, 4, 3.0);
  a.add(2, 1, 0.5);
  Ma57Run r(a);
  ASSERT_EQ(r.analyse(), 0);
  ASSERT_EQ(r.factorGrowing(), 4);  // the unit block of variable 3 needs room beyond the forecast
  EXPECT_EQ(r.INFO[24], 3);
  std::vector<double> x = {2.5, -0.5, 0.0, 3.0};  // A * (1, 1, *, 1)
  ASSERT_EQ(r.solve(&x), 0);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 1.0, 1e-15);
  EXPECT_NEAR(x[3], 1.0, 1e-15);
}

// Blocks of one and two pivots, 2x2 pivots and delayed pivots, all through the solve's indirect
// path (no block gathered): one right-hand side at a time against LAPACK, and the partial solves
// with one right-hand side against the same solve with three.
TEST(Ma57Solve, SingleRightHandSideOnTinyBlocksMatchesLapack) {
  struct Case {
    Coo a;
    double pivotTol;
  };
  std::vector<Case> cases = {{kkt(40, 15, 21, 0.15), 0.5}, {kkt(60, 30, 22, 0.08), 0.1}};
  {
    // pairs of variables with zero diagonals, coupled to the next pair: 2x2 pivots
    Coo c;
    c.n = 24;
    for (int32_t i = 1; i <= 23; i += 2) {
      c.add(i + 1, i, 2.0 + i);
      if (i + 2 <= 24) c.add(i + 2, i + 1, 0.3);
      if (i + 3 <= 24) c.add(i + 3, i, -0.2);
    }
    cases.push_back({c, 0.5});
  }
  int64_t twoByTwo = 0, delayed = 0, onePivot = 0;
  for (const Case &cs : cases) {
    const Coo &a = cs.a;
    Ma57Run r(a);
    r.ICNTL[11] = 1;     // no amalgamation: fronts as small as the tree gives them
    r.ICNTL[12] = 1000;  // no dense kernels in the solve
    r.CNTL[0] = cs.pivotTol;
    ASSERT_EQ(r.analyse(), 0);
    ASSERT_EQ(r.factorGrowing(), 0);
    twoByTwo += r.INFO[21];
    delayed += r.INFO[22];
    for (int64_t nrows : blockPivots(r)) onePivot += nrows == 1;
    std::vector<double> b = rhsOf(r.n, 100), x = b, ref;
    ASSERT_EQ(ldltest::lapackSolve(a, b, &ref), 0);
    ASSERT_EQ(r.solve(&x, 1), 0);
    double scale = 1.0;
    for (double v : ref) scale = std::max(scale, fabs(v));
    EXPECT_LE(maxDiff(x, ref), 1e-10 * scale) << "n " << a.n;
    // each partial solve with one column equals that column of the three-column solve
    const int64_t nrhs = 3;
    std::vector<double> many(r.n * nrhs);
    for (int64_t j = 0; j < nrhs; ++j) {
      std::vector<double> bj = rhsOf(r.n, 200 + static_cast<unsigned>(j));
      for (int64_t i = 0; i < r.n; ++i) many[i + j * r.n] = bj[i];
    }
    for (int64_t job : {1, 2, 3, 4}) {
      std::vector<double> mm = many;
      ASSERT_EQ(r.solve(&mm, job, nrhs), 0);
      for (int64_t j = 0; j < nrhs; ++j) {
        std::vector<double> one(many.begin() + j * r.n, many.begin() + (j + 1) * r.n);
        ASSERT_EQ(r.solve(&one, job), 0);
        for (int64_t i = 0; i < r.n; ++i)
          EXPECT_NEAR(one[i], mm[i + j * r.n], 1e-12 * (1 + fabs(mm[i + j * r.n]))) << "job " << job;
      }
    }
  }
  // the fixtures reach the paths they are meant for: 2x2 pivots, delays, one-pivot blocks
  EXPECT_GT(twoByTwo, 0);
  EXPECT_GT(delayed, 0);
  EXPECT_GT(onePivot, 0);
}

// The full solve applies D^-1 block by block inside the backward sweep; later blocks never touch
// a block's pivot rows, so it must give, bit for bit, what the forward sweep, the diagonal alone
// and the backward sweep without diagonal give in turn. Run on factors with 2x2 pivots inside
// gathered blocks and inside blocks taken in place, with one right-hand side and with two.
TEST(Ma57Solve, FullSolveEqualsThePartialSolvesBitForBit) {
  int64_t twoByTwoInLargeBlocks = 0;
  for (unsigned seed : {31u, 32u, 33u}) {
    for (int64_t bound : {1, 1000}) {  // ICNTL(13): blocks gathered or all taken in place
      Coo a = kkt(90, 40, seed, 0.12);
      Ma57Run r(a);
      r.ICNTL[12] = bound;
      r.ICNTL[14] = 0;
      ASSERT_EQ(r.analyse(), 0);
      ASSERT_EQ(r.factorGrowing(), 0);
      int64_t rec = 4;
      for (int64_t blk = 0; blk < r.IFACT[2]; ++blk) {
        const int64_t ncols = r.IFACT[rec - 1], nrows = r.IFACT[rec];
        if (nrows > 4)
          for (int64_t k = 0; k + 1 < nrows; ++k) twoByTwoInLargeBlocks += r.IFACT[rec + 1 + k] < 0;
        rec += ncols + 2;
      }
      for (int64_t nrhs : {1, 2}) {
        std::vector<double> b(static_cast<size_t>(r.n * nrhs));
        for (int64_t j = 0; j < nrhs; ++j) {
          std::vector<double> bj = rhsOf(r.n, 300 + static_cast<unsigned>(j));
          std::copy(bj.begin(), bj.end(), b.begin() + j * r.n);
        }
        std::vector<double> full = b, part = b;
        ASSERT_EQ(r.solve(&full, 1, nrhs), 0);
        for (int64_t job : {2, 3, 4}) ASSERT_EQ(r.solve(&part, job, nrhs), 0);
        EXPECT_EQ(memcmp(full.data(), part.data(), full.size() * sizeof(double)), 0)
            << "seed " << seed << " ICNTL(13) " << bound << " nrhs " << nrhs;
        if (nrhs == 1) {
          std::vector<double> ref;
          ASSERT_EQ(ldltest::lapackSolve(a, b, &ref), 0);
          double scale = 1.0;
          for (double v : ref) scale = std::max(scale, fabs(v));
          EXPECT_LE(maxDiff(full, ref), 1e-10 * scale);
        }
      }
    }
  }
  EXPECT_GT(twoByTwoInLargeBlocks, 0);  // the fixtures reach the 2x2 pivots of gathered blocks
}

// One right-hand side through blocks taken in place reads each block's pivot variables once
// (blocks of up to sixteen pivots) or where they are used (larger ones); its D^-1 and backward
// sweep must then give, bit for bit, what the loops over several right-hand sides give for each
// column (the forward sweeps differ: one right-hand side takes two pivots' products in one sum).
// Over blocks of one to four, five to sixteen and more pivots, 1x1 and 2x2 pivots and delayed
// ones.
TEST(Ma57Solve, OneRightHandSideBackwardEqualsEachColumnOfSeveralBitForBit) {
  struct Case {
    Coo a;
    double pivotTol;
  };
  const std::vector<Case> cases = {
      {kkt(90, 40, 31, 0.12), 0.01}, {kkt(120, 60, 41, 0.05), 0.5}, {kkt(40, 15, 21, 0.15), 0.5}};
  int64_t small = 0, held = 0, large = 0, twoByTwo = 0, delayed = 0;
  for (const Case &cs : cases) {
    Ma57Run r(cs.a);
    r.ICNTL[12] = 1000;  // every block taken in place
    r.ICNTL[14] = 0;
    r.CNTL[0] = cs.pivotTol;
    ASSERT_EQ(r.analyse(), 0);
    ASSERT_EQ(r.factorGrowing(), 0);
    twoByTwo += r.INFO[21];
    delayed += r.INFO[22];
    for (int64_t nrows : blockPivots(r)) {
      small += nrows >= 1 && nrows <= 4;
      held += nrows > 4 && nrows <= 16;
      large += nrows > 16;
    }
    // each column: the full solve alone against its forward sweep alone, then D^-1 and the
    // backward sweep with the three columns together
    const int64_t nrhs = 3;
    std::vector<double> full(static_cast<size_t>(r.n * nrhs)), many(full.size());
    for (int64_t j = 0; j < nrhs; ++j) {
      std::vector<double> one = rhsOf(r.n, 400 + static_cast<unsigned>(j)), fwd = one;
      ASSERT_EQ(r.solve(&one, 1), 0);
      ASSERT_EQ(r.solve(&fwd, 2), 0);
      std::copy(one.begin(), one.end(), full.begin() + j * r.n);
      std::copy(fwd.begin(), fwd.end(), many.begin() + j * r.n);
    }
    for (int64_t job : {3, 4}) ASSERT_EQ(r.solve(&many, job, nrhs), 0);
    EXPECT_EQ(memcmp(full.data(), many.data(), full.size() * sizeof(double)), 0) << "n " << r.n;
  }
  // the fixtures reach every kind of block and pivot
  EXPECT_GT(small, 0);
  EXPECT_GT(held, 0);
  EXPECT_GT(large, 0);
  EXPECT_GT(twoByTwo, 0);
  EXPECT_GT(delayed, 0);
}

}  // namespace
