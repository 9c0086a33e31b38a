// MA27 form against independent oracles: the known inertia of KKT matrices and of diagonally
// dominant matrices, and LAPACK (eigenvalues and a dense solve) on random indefinite matrices.
#include <math.h>
#include <stddef.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "ma27_harness.h"

extern "C" {
// Checks the MA27 form against answers found without it: inertia known from how a matrix was
// built, and dense LAPACK results. Seeded generators build a pattern, the run analyses, factors
// and solves it in that order, and the solution is judged by its residual or against a dense solve
// of the same entries. Random cases close to singular skip the comparison, because rounding
// decides the sign of a tiny eigenvalue. Further tests vary workspace, elimination order and
// controls, which may change the route but not the answer.
void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w,
            double *work, const int *lwork, int *info, size_t, size_t);
void dsysv_(const char *uplo, const int *n, const int *nrhs, double *a, const int *lda, int *ipiv,
            double *b, const int *ldb, double *work, const int *lwork, int *info, size_t);
void openblas_set_num_threads(int);
}

namespace {

// Expands the triplets into a full column-major matrix. Repeats are added and out-of-range entries
// skipped, as the MA27 form does. An off-diagonal entry is mirrored whichever triangle it came
// from, while a diagonal entry is added once; mirroring it too would count it double.
std::vector<double> dense(const Ma27Pattern &p) {
  // Small dense oracles: threads only add waiting on a loaded machine.
  openblas_set_num_threads(1);
  std::vector<double> d((size_t)(p.n * p.n), 0.0);
  for (int64_t k = 0; k < p.nz(); ++k) {
    int i = p.irn[k] - 1, j = p.icn[k] - 1;
    if (i < 0 || j < 0 || i >= p.n || j >= p.n) continue;
    d[(size_t)(i + j * p.n)] += p.val[k];
    if (i != j) d[(size_t)(j + i * p.n)] += p.val[k];
  }
  return d;
}

// Eigenvalues by LAPACK.
std::vector<double> eigenvalues(const Ma27Pattern &p) {
  std::vector<double> a = dense(p), w((size_t)p.n);
  int n = (int)p.n, lwork = 4 * n + 8, info = 0;
  std::vector<double> work((size_t)lwork);
  // The trailing 1s are the hidden lengths of the two character arguments, as Fortran expects.
  // DSYEV overwrites its matrix, here a local copy.
  dsyev_("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return w;
}

std::vector<double> lapackSolve(const Ma27Pattern &p, const std::vector<double> &b) {
  std::vector<double> a = dense(p), x = b;
  int n = (int)p.n, one = 1, lwork = 64 * n, info = 0;
  std::vector<int> ipiv((size_t)n);
  std::vector<double> work((size_t)lwork);
  dsysv_("U", &n, &one, a.data(), &n, ipiv.data(), x.data(), &n, work.data(), &lwork, &info, 1);
  EXPECT_EQ(info, 0);
  return x;
}

// Largest residual divided by norm(A) * norm(x) + norm(b), in the maximum norm. Each off-diagonal
// entry contributes to two rows of the product. Entries must lie in 1 to n, since unlike dense
// this does not check them.
double relResidual(const Ma27Pattern &p, const std::vector<double> &x, const std::vector<double> &b) {
  std::vector<double> y((size_t)p.n, 0.0);
  double anorm = 0.0;
  std::vector<double> rowsum((size_t)p.n, 0.0);
  for (int64_t k = 0; k < p.nz(); ++k) {
    int i = p.irn[k] - 1, j = p.icn[k] - 1;
    y[i] += p.val[k] * x[j];
    rowsum[i] += fabs(p.val[k]);
    if (i != j) {
      y[j] += p.val[k] * x[i];
      rowsum[j] += fabs(p.val[k]);
    }
  }
  double r = 0, xn = 0, bn = 0;
  for (int64_t i = 0; i < p.n; ++i) {
    r = std::max(r, fabs(y[i] - b[i]));
    xn = std::max(xn, fabs(x[i]));
    bn = std::max(bn, fabs(b[i]));
    anorm = std::max(anorm, rowsum[i]);
  }
  return r / (anorm * xn + bn);
}

// [H A^T; A 0], H sparse SPD (diagonally dominant), A m x n with full row rank through a
// nonzero on column r of row r. Entries of either triangle, some repeated.
Ma27Pattern randomKkt(int n, int m, double density, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  Ma27Pattern p;
  p.n = n + m;
  // Each diagonal starts at 1 and grows by the magnitude of every coupling in its row, so H is
  // strictly dominant with a positive diagonal and therefore positive definite. The couplings must
  // all be drawn before the diagonal is added.
  std::vector<double> diag((size_t)n, 1.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j < i; ++j)
      if (coin(rng) < density) {
        double v = u(rng);
        diag[i - 1] += fabs(v);
        diag[j - 1] += fabs(v);
        if (coin(rng) < 0.5)
          p.add(i, j, v);
        else
          p.add(j, i, v);
      }
  for (int i = 1; i <= n; ++i) p.add(i, i, diag[i - 1] + coin(rng));
  // Row r of A uses column r of H, so m must not exceed n. The zero block is never listed. With A
  // of full row rank the matrix has n positive and m negative eigenvalues.
  for (int r = 1; r <= m; ++r) {
    p.add(n + r, r, 2.0 + coin(rng));
    for (int j = 1; j <= n; ++j)
      if (j != r && coin(rng) < density) p.add(n + r, j, u(rng));
  }
  return p;
}

// Each diagonal exceeds the summed magnitudes in its row by at least 0.5, so by Gershgorin's
// theorem no eigenvalue can cross zero, and the negative diagonals, counted in negatives, are as
// many as the negative eigenvalues.
Ma27Pattern randomDominant(int n, double density, std::mt19937 &rng, int *negatives) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  Ma27Pattern p;
  p.n = n;
  std::vector<double> rowsum((size_t)n, 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j < i; ++j)
      if (coin(rng) < density) {
        double v = u(rng);
        rowsum[i - 1] += fabs(v);
        rowsum[j - 1] += fabs(v);
        p.add(i, j, v);
      }
  *negatives = 0;
  for (int i = 1; i <= n; ++i) {
    double d = rowsum[i - 1] + 0.5 + coin(rng);
    if (coin(rng) < 0.5) {
      d = -d;
      ++*negatives;
    }
    p.add(i, i, d);
  }
  return p;
}

// Random symmetric indefinite sparse matrix, some zero diagonals, optionally a few dense rows.
Ma27Pattern randomIndefinite(int n, double density, int denseRows, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  Ma27Pattern p;
  p.n = n;
  for (int i = 1; i <= n; ++i) {
    // About three diagonals in ten are left out. The chain added further down may repeat a
    // position drawn here, and the two values then add up.
    if (coin(rng) < 0.7) p.add(i, i, 2.0 * u(rng));
    for (int j = 1; j < i; ++j)
      if (coin(rng) < density || (i > n - denseRows && coin(rng) < 0.8)) p.add(i, j, u(rng));
  }
  // Keep it connected enough and nonsingular in practice: a chain of couplings.
  for (int i = 2; i <= n; ++i) p.add(i, i - 1, 0.5 + coin(rng));
  return p;
}

std::vector<double> rhsFor(int64_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> b((size_t)n);
  for (double &v : b) v = u(rng);
  return b;
}

// INFO(15) must equal m, because [H A^T; A 0] is congruent to a matrix with the blocks H and -A
// H^-1 A^T. In the last case, 400 and 399, nearly half of all diagonals are zero.
TEST(Ma27Oracle, KktInertiaAndResidual) {
  std::mt19937 rng(2024);
  struct Case {
    int n, m;
    double density;
  } cases[] = {{5, 2, 0.5}, {20, 8, 0.2}, {60, 30, 0.05}, {150, 60, 0.02}, {300, 150, 0.01},
               {400, 399, 0.005}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    Ma27Pattern p = randomKkt(c.n, c.m, c.density, rng);
    Ma27Run r;
    ASSERT_GE(r.analyse(p), 0);
    ASSERT_EQ(r.factorGrowing(p), 0);
    EXPECT_EQ(r.info[14], c.m);
    std::vector<double> b = rhsFor(p.n, rng);
    std::vector<double> x = r.solve(b);
    EXPECT_LT(relResidual(p, x, b), 1e-12);
    // A second solve with the same factors gives the same result.
    std::vector<double> x2 = r.solve(b);
    // Exact equality requires that solve leaves the factors as they were.
    EXPECT_EQ(x, x2);
  }
}

// The density 6 / n keeps about six couplings per row at the larger sizes, and the cap of 1
// matters only for n = 1. Dominance survives elimination, so 1x1 pivots pass the threshold test
// without delay and plain factor is enough.
TEST(Ma27Oracle, DiagonallyDominantSignCounts) {
  std::mt19937 rng(99);
  for (int n : {1, 7, 40, 200, 1000}) {
    SCOPED_TRACE(n);
    int negatives = 0;
    Ma27Pattern p = randomDominant(n, std::min(1.0, 6.0 / n), rng, &negatives);
    Ma27Run r;
    ASSERT_GE(r.analyse(p), 0);
    ASSERT_EQ(r.factor(p), 0);
    EXPECT_EQ(r.info[14], negatives);
    std::vector<double> b = rhsFor(p.n, rng);
    std::vector<double> x = r.solve(b);
    EXPECT_LT(relResidual(p, x, b), 1e-13);
  }
}

// Runs one configuration on a matrix and compares with LAPACK.
void checkAgainstLapack(Ma27Run &r, const Ma27Pattern &p, std::mt19937 &rng, int64_t iflag = 0) {
  ASSERT_GE(r.analyse(p, 0, iflag), 0);
  int64_t elimSum = 0;
  for (int64_t s = 0; s < r.nsteps; ++s) elimSum += r.ikeep[p.n + s];
  EXPECT_EQ(elimSum, p.n);
  std::vector<int64_t> perm(r.ikeep.begin(), r.ikeep.begin() + p.n);
  std::sort(perm.begin(), perm.end());
  for (int64_t i = 0; i < p.n; ++i) ASSERT_EQ(perm[i], i + 1);
  // The factorization runs before the singularity test, so near-singular matrices still exercise
  // it and only the comparison is skipped.
  int64_t st = r.factorGrowing(p);
  std::vector<double> ev = eigenvalues(p);
  double emax = 0.0, emin = INFINITY;
  for (double e : ev) {
    emax = std::max(emax, fabs(e));
    emin = std::min(emin, fabs(e));
  }
  if (emin <= 1e-8 * emax) return;  // numerically singular: inertia not well defined
  ASSERT_EQ(st, 0);
  int neg = (int)std::count_if(ev.begin(), ev.end(), [](double e) { return e < 0.0; });
  EXPECT_EQ(r.info[14], neg);
  std::vector<double> b = rhsFor(p.n, rng);
  std::vector<double> x = r.solve(b), ref = lapackSolve(p, b);
  double cond = emax / emin, diff = 0.0, scale = 0.0;
  for (int64_t i = 0; i < p.n; ++i) {
    diff = std::max(diff, fabs(x[i] - ref[i]));
    scale = std::max(scale, fabs(ref[i]));
  }
  // The allowed error grows with the condition number: at 1e4 the two solutions may differ by 1e-8
  // of the largest entry. The 1e-300 keeps the bound above zero for an all-zero reference.
  EXPECT_LT(diff, 1e-12 * cond * scale + 1e-300);
  EXPECT_LT(relResidual(p, x, b), 1e-11);
}

// Orders run from 2 to 300. The remainders by 4 and by 5 combine freely over 40 trials, so each
// control setting meets matrices with and without dense rows; trial 16, for example, has dense
// rows and amalgamation.
TEST(Ma27Oracle, RandomIndefiniteAgainstLapack) {
  std::mt19937 rng(31337);
  for (int trial = 0; trial < 40; ++trial) {
    int n = 2 + (int)(rng() % 299);
    double density = std::min(1.0, (1.0 + rng() % 8) / n);
    int denseRows = trial % 4 == 0 ? 1 + (int)(rng() % 3) : 0;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n);
    Ma27Pattern p = randomIndefinite(n, density, denseRows, rng);
    Ma27Run r;
    if (trial % 5 == 1) r.icntl[4] = 4;    // amalgamate small steps
    if (trial % 5 == 2) r.cntl[1] = 0.3;   // more variables treated as dense
    if (trial % 5 == 3) r.cntl[0] = 0.5;   // strictest threshold
    checkAgainstLapack(r, p, rng);
  }
}

// IFLAG = 1 makes the analysis take the order from the first n entries of IKEEP instead of
// choosing one. The last case repeats 2 in third place, and INFO(2) = 3 points at that entry.
TEST(Ma27Oracle, GivenOrderAgainstLapack) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 10; ++trial) {
    int n = 3 + (int)(rng() % 120);
    Ma27Pattern p = randomIndefinite(n, std::min(1.0, 4.0 / n), 0, rng);
    Ma27Run r;
    r.ikeep.assign((size_t)(3 * n), 0);
    std::vector<int64_t> order((size_t)n);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < n; ++i) r.ikeep[i] = order[i];
    checkAgainstLapack(r, p, rng, 1);
  }
  // Not a permutation: refused.
  Ma27Pattern p = randomIndefinite(4, 0.5, 0, rng);
  Ma27Run r;
  r.ikeep.assign(12, 0);
  r.ikeep[0] = 1;
  r.ikeep[1] = 2;
  r.ikeep[2] = 2;
  r.ikeep[3] = 4;
  EXPECT_EQ(r.analyse(p, 0, 1), MA27_BAD_GIVEN_ORDER);
  EXPECT_EQ(r.info[1], 3);
}

TEST(Ma27Oracle, GivenOrderWithTheSmallestWorkspace) {
  std::mt19937 rng(6);
  bool compressed = false;
  for (int trial = 0; trial < 6; ++trial) {
    int n = 30 + (int)(rng() % 100);
    Ma27Pattern p = randomIndefinite(n, 3.0 / n, 1, rng);
    // With a given order the minimum is 3n + nz + 1, one nz less than when the analysis chooses
    // the order. A length one below it must be refused with the minimum in INFO(2).
    const int64_t minLiw = 3 * p.n + p.nz() + 1;
    Ma27Run r;
    r.ikeep.assign((size_t)(3 * n), 0);
    std::vector<int64_t> order((size_t)n);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < n; ++i) r.ikeep[i] = order[i];
    EXPECT_EQ(r.analyse(p, minLiw - 1, 1), -3);
    EXPECT_EQ(r.info[1], minLiw);
    // IKEEP is both input and output, so the order is written again after the refused call.
    for (int i = 0; i < n; ++i) r.ikeep[i] = order[i];
    ASSERT_GE(r.analyse(p, minLiw, 1), 0);
    compressed |= r.info[10] > 0;
    // Each variable is its own node: the steps eliminate one variable each unless merged.
    int64_t elimSum = 0;
    for (int64_t s = 0; s < r.nsteps; ++s) elimSum += r.ikeep[p.n + s];
    EXPECT_EQ(elimSum, p.n);
    ASSERT_EQ(r.factorGrowing(p), 0);
    std::vector<double> b = rhsFor(p.n, rng);
    EXPECT_LT(relResidual(p, r.solve(b), b), 1e-11);
  }
  EXPECT_TRUE(compressed);
}

TEST(Ma27Oracle, LargerAmalgamationThresholdMergesSteps) {
  // Tridiagonal: a chain of small steps.
  Ma27Pattern p;
  p.n = 40;
  for (int i = 1; i <= 40; ++i) {
    // The multiples of 3 up to 40 number 13, which is the negative count expected below.
    p.add(i, i, i % 3 == 0 ? -4.0 : 4.0);
    if (i > 1) p.add(i, i - 1, 1.0);
  }
  Ma27Run r1, r8;
  r8.icntl[4] = 8;
  ASSERT_EQ(r1.analyse(p), 0);
  ASSERT_EQ(r8.analyse(p), 0);
  EXPECT_LT(r8.nsteps, r1.nsteps);
  std::mt19937 rng(1);
  std::vector<double> b = rhsFor(p.n, rng);
  for (Ma27Run *r : {&r1, &r8}) {
    ASSERT_EQ(r->factorGrowing(p), 0);
    EXPECT_EQ(r->info[14], 13);  // the diagonal dominates: signs of the diagonal
    EXPECT_LT(relResidual(p, r->solve(b), b), 1e-14);
  }
}

TEST(Ma27Oracle, TightWorkspaceForcesCompressions) {
  std::mt19937 rng(77);
  bool compressedGraph = false, compressedFactor = false;
  for (int trial = 0; trial < 10; ++trial) {
    int n = 40 + (int)(rng() % 200);
    Ma27Pattern p = randomIndefinite(n, 3.0 / n, 2, rng);
    Ma27Run r;
    const int64_t minLiw = 3 * p.n + 2 * p.nz() + 1;
    ASSERT_GE(r.analyse(p, minLiw), 0);
    compressedGraph |= r.info[10] > 0;
    const int64_t la = r.info[4], liw = r.info[5];  // forecasts with compressions
    // Explicit arrays cannot grow: give what a delayed pivot may need in steps.
    int64_t lla = la, lliw = liw;
    int64_t st;
    int tries = 0;
    // A delayed pivot can enlarge a front beyond the forecast. The status names the short array,
    // -3 for integers and -4 for reals, and INFO(2) gives the next length to try. The limit of 100
    // ends the loop if the lengths never suffice.
    while ((st = r.factor(p, lla, lliw)) == -3 || st == -4) {
      if (st == -3) lliw = r.info[1];
      if (st == -4) lla = r.info[1];
      ASSERT_LT(++tries, 100);
    }
    compressedFactor |= (r.info[11] > 0 || r.info[12] > 0);
    std::vector<double> ev = eigenvalues(p);
    double emax = 0, emin = INFINITY;
    for (double e : ev) {
      emax = std::max(emax, fabs(e));
      emin = std::min(emin, fabs(e));
    }
    if (emin <= 1e-8 * emax) continue;
    ASSERT_EQ(st, 0);
    std::vector<double> b = rhsFor(p.n, rng);
    EXPECT_LT(relResidual(p, r.solve(b), b), 1e-11);
  }
  EXPECT_TRUE(compressedGraph);
  EXPECT_TRUE(compressedFactor);
}

// One factorization is solved along both paths. Setting icntl[5] to icntl[24] all to 1 or all to
// 2^30 forces a single path for every block. The paths may round differently, hence a tolerance
// and not equality.
TEST(Ma27Oracle, DenseAndIndirectSolvePathsAgree) {
  std::mt19937 rng(8);
  Ma27Pattern p = randomKkt(80, 30, 0.08, rng);
  Ma27Run r;
  ASSERT_EQ(r.analyse(p), 0);
  ASSERT_EQ(r.factor(p), 0);
  std::vector<double> b = rhsFor(p.n, rng);
  for (int k = 5; k < 25; ++k) r.icntl[k] = 1;  // every block on the dense copy
  std::vector<double> xd = r.solve(b);
  for (int k = 5; k < 25; ++k) r.icntl[k] = 1 << 30;  // every block through its variable list
  std::vector<double> xi = r.solve(b);
  for (int64_t i = 0; i < p.n; ++i) EXPECT_NEAR(xd[i], xi[i], 1e-13 * (1 + fabs(xi[i])));
  EXPECT_LT(relResidual(p, xd, b), 1e-12);
}

// With a threshold of 0 a sign change gives the warning 2 and usable factors; with -1 it gives -6
// and zero factor lengths. The matrix needs at least one negative diagonal, or neither case would
// be tested.
TEST(Ma27Oracle, DefiniteModeCountsSignChanges) {
  std::mt19937 rng(4);
  int negatives = 0;
  Ma27Pattern p = randomDominant(30, 0.1, rng, &negatives);
  ASSERT_GT(negatives, 0);
  Ma27Run r;
  r.cntl[0] = 0.0;  // taken as definite: sign changes tolerated with a warning
  ASSERT_EQ(r.analyse(p), 0);
  ASSERT_EQ(r.factor(p), 2);
  EXPECT_GE(r.info[1], 1);
  EXPECT_EQ(r.info[14], negatives);
  std::vector<double> b = rhsFor(p.n, rng);
  EXPECT_LT(relResidual(p, r.solve(b), b), 1e-12);
  r.cntl[0] = -1.0;  // sign changes are an error
  EXPECT_EQ(r.factor(p), -6);
  EXPECT_EQ(r.info[8], 0);
  EXPECT_EQ(r.info[9], 0);
  // A zero pivot in definite mode is an error.
  Ma27Pattern z;
  z.n = 2;
  z.add(1, 1, 1.0);
  z.add(2, 2, 0.0);
  Ma27Run rz;
  rz.cntl[0] = 0.0;
  ASSERT_EQ(rz.analyse(z), 0);
  EXPECT_EQ(rz.factor(z), -5);
  EXPECT_EQ(rz.info[1], 1);  // variable 2 comes first
}

}  // namespace
