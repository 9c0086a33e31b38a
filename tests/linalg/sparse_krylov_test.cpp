// MINRES and symmetric QMR against LAPACK's dense solve.
#include "linalg/sparse.h"
#include "linalg_test_util.h"
#include "sparse_test_util.h"

extern "C" void dgesv_(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b, const int *ldb,
                       int *info);

using namespace qbtest;

namespace {

class SparseKrylov : public LinalgTest {};

// Dense solve of the n x n row-major matrix M (LAPACK, column-major: pass the transpose of a
// symmetric matrix, which is itself).
std::vector<double> lapackSolve(std::vector<double> M, std::vector<double> b, int n) {
  std::vector<int> ipiv(static_cast<size_t>(n));
  int nrhs = 1, info = 0;
  // dgesv overwrites the matrix with its LU factors and b with the solution. Both are by-value
  // parameters, so the caller's data survives and b can be returned directly.
  dgesv_(&n, &nrhs, M.data(), &n, ipiv.data(), b.data(), &n, &info);
  EXPECT_EQ(info, 0);
  return b;
}

// A well-conditioned symmetric indefinite matrix: the random upper triangle with a diagonal of
// alternating sign pushed away from zero.
RandomSparse indefinite(int n, std::mt19937 &rng) {
  RandomSparse m = randomSymmetricUpper(n, 0.2, 0.0, false, rng);
  for (int i = 0; i < n; ++i)
    for (int64_t p = m.rowPtr[static_cast<size_t>(i)]; p < m.rowPtr[static_cast<size_t>(i) + 1]; ++p)
      if (m.cols[static_cast<size_t>(p)] == i) {
        // For n = 30 this adds 15 on even rows and subtracts 15 on odd ones, which gives the
        // matrix eigenvalues of both signs.
        const double shiftBy = (i % 2 == 0 ? 1.0 : -1.0) * (n * 0.5);
        // The stored values feed the iterative solvers and dense feeds the reference solve, so
        // both need the same change. A diagonal entry has no mirror image to update.
        m.vals[static_cast<size_t>(p)] += shiftBy;
        m.dense[static_cast<size_t>(i) * n + i] += shiftBy;
      }
  return m;
}

// The starting values are ones a finished run should replace: -99 and -1 match no expected stop
// code or iteration count, and an Anorm left at 0 fails the test for a positive norm.
struct MinresRun {
  std::vector<double> x;
  int istop = -99, itn = -1;
  double Anorm = 0, Acond = 0, rnorm = 0, ynorm = 0;
};

MinresRun runMinres(QBX_context *ctx, const RandomSparse &m, const std::vector<double> &b, double shift, int checkA,
                    int precon, int itnlim, double rtol) {
  const int n = m.nrows;
  const int64_t nnz = m.nnz();
  auto r32 = m.rowsAs<int32_t>(0);
  auto c32 = m.colsAs<int32_t>(0);
  // Caller-supplied work space, one vector of length n for each array the solver asks for.
  std::vector<double> r1(static_cast<size_t>(n)), r2(r1), v(r1), w(r1), w1(r1), w2(r1), y(r1);
  MinresRun run;
  // A nonzero fill shows that solveMinres sets its own start; with b = 0 the result must be all
  // zeros, not 7.
  run.x.assign(static_cast<size_t>(n), 7.0);
  solveMinres(&n, b.data(), r1.data(), r2.data(), v.data(), w.data(), w1.data(), w2.data(), run.x.data(), y.data(),
              &nnz, m.vals.data(), r32.data(), c32.data(), nullptr, nullptr, nullptr, nullptr, &checkA, &precon, &shift,
              nullptr, &itnlim, &rtol, &run.istop, &run.itn, &run.Anorm, &run.Acond, &run.rnorm, &run.ynorm, ctx);
  return run;
}

TEST_F(SparseKrylov, MinresSolvesShiftedIndefiniteSystems) {
  std::mt19937 rng(31);
  for (int n : {1, 5, 30}) {
    RandomSparse m = indefinite(n, rng);
    std::vector<double> b = randomVector(static_cast<size_t>(n), rng);
    for (double shift : {0.0, 0.37}) {
      SCOPED_TRACE("n " + std::to_string(n) + " shift " + std::to_string(shift));
      std::vector<double> M = m.dense;
      // MINRES solves (A - shift I) x = b, so the reference matrix has the shift subtracted from
      // its diagonal.
      for (int i = 0; i < n; ++i) M[static_cast<size_t>(i) * n + i] -= shift;
      std::vector<double> ref = lapackSolve(M, b, n);
      MinresRun run = runMinres(ctx, m, b, shift, 1, 0, 500, 1e-12);
      // With n = 1 any nonzero b is an eigenvector, so the run may also end with -1, the code for
      // a one-dimensional Krylov space.
      EXPECT_TRUE(run.istop == 1 || run.istop == 2 || (n == 1 && run.istop == -1)) << run.istop;
      // Looser than the 1e-12 passed as rtol, since a small residual does not bound the error in x
      // equally tightly.
      EXPECT_LT(maxRelDiff(run.x, ref), 1e-8);
      EXPECT_GT(run.Anorm, 0.0);
      EXPECT_GE(run.Acond, 1.0);
    }
  }
}

TEST_F(SparseKrylov, MinresStopsAtOnceOrAtItsLimit) {
  std::mt19937 rng(1);
  RandomSparse m = indefinite(20, rng);
  MinresRun zero = runMinres(ctx, m, std::vector<double>(20, 0.0), 0.0, 0, 0, 100, 1e-10);
  EXPECT_EQ(zero.istop, 0);
  EXPECT_EQ(zero.itn, 0);
  EXPECT_EQ(zero.x, std::vector<double>(20, 0.0));
  std::vector<double> b = randomVector(20, rng);
  // Three steps cannot reach 1e-14 on this 20 x 20 system, so the iteration limit ends the run
  // with code 5.
  MinresRun limited = runMinres(ctx, m, b, 0.0, 0, 0, 3, 1e-14);
  EXPECT_EQ(limited.istop, 5);
  EXPECT_EQ(limited.itn, 3);
  // A one-dimensional Krylov space: b an eigenvector of a diagonal matrix.
  RandomSparse d;
  d.nrows = d.ncols = 3;
  d.rows = {0, 1, 2};
  d.cols = {0, 1, 2};
  d.vals = {2.0, 3.0, 4.0};
  // b is 6 times the second unit vector, whose eigenvalue is 3, so x[1] = 6 / 3 = 2.
  MinresRun eig = runMinres(ctx, d, {0.0, 6.0, 0.0}, 0.0, 0, 0, 10, 1e-12);
  EXPECT_EQ(eig.istop, -1);
  EXPECT_NEAR(eig.x[1], 2.0, 1e-14);
  // This message goes to standard output and not to out, so it has to be captured. The run then
  // carries on and must still converge.
  testing::internal::CaptureStdout();
  MinresRun pre = runMinres(ctx, m, b, 0.0, 0, 1, 500, 1e-12);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MINRES Preconditioner not implemented yet!");
  EXPECT_TRUE(pre.istop == 1 || pre.istop == 2);
}

// Full symmetric pattern in compressed rows from the stored triangle.
void fullCsr(const RandomSparse &m, std::vector<int64_t> &ptr, std::vector<int32_t> &cols, std::vector<double> &vals) {
  const int n = m.nrows;
  // ptr starts with a lone 0 and gains the running entry count after each row, ending with n + 1
  // values.
  ptr.assign(1, 0);
  cols.clear();
  vals.clear();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double v = m.dense[static_cast<size_t>(i) * n + j];
      if (v != 0.0) {
        cols.push_back(j);
        vals.push_back(v);
      }
    }
    ptr.push_back(static_cast<int64_t>(cols.size()));
  }
}

TEST_F(SparseKrylov, SqmrSolvesSymmetricSystems) {
  std::mt19937 rng(13);
  for (int n : {4, 25}) {
    RandomSparse m = indefinite(n, rng);
    std::vector<int64_t> ptr;
    std::vector<int32_t> cols;
    std::vector<double> vals;
    fullCsr(m, ptr, cols, vals);
    std::vector<double> b = randomVector(static_cast<size_t>(n), rng);
    std::vector<double> ref = lapackSolve(m.dense, b, n);
    // The sign of rnormTol selects the stopping test: with a negative value rnorm stays 0 and
    // tnorm must meet its tolerance, with a positive one rnorm itself must drop below 1e-11.
    for (double rnormTol : {-1e-6, 1e-11}) {
      SQMR_params p;
      initSqmrParams(&p);
      p.rnormTol = rnormTol;
      p.tnormTol = 1e-11;
      // solveSqmr starts from the contents of x, unlike the MINRES run above, so x must be set
      // before the call.
      std::vector<double> x(static_cast<size_t>(n), 0.0);
      EXPECT_EQ(solveSqmr(ctx, &p, n, vals.data(), cols.data(), ptr.data(), b.data(), x.data()), 0);
      EXPECT_LT(maxRelDiff(x, ref), 1e-8);
      EXPECT_GT(p.iterations, 0);
      if (rnormTol > 0) {
        EXPECT_LT(p.rnorm, 1e-11);
      } else {
        EXPECT_EQ(p.rnorm, 0.0);
        EXPECT_LT(p.tnorm, 1e-11);
      }
      // Started at the solution: no iteration.
      SQMR_params again;
      initSqmrParams(&again);
      std::vector<double> x0 = ref;
      std::vector<double> bExact(static_cast<size_t>(n));
      // The right-hand side is recomputed as A times ref, because the original b differs from that
      // product by the rounding in the dense solve and could leave a residual to iterate on.
      multiplyCsr32Av(ctx, 0, n, n, 0, vals.data(), ptr.data(), cols.data(), x0.data(), bExact.data());
      EXPECT_EQ(solveSqmr(ctx, &again, n, vals.data(), cols.data(), ptr.data(), bExact.data(), x0.data()), 0);
      EXPECT_EQ(again.iterations, 0);
    }
  }
}

TEST_F(SparseKrylov, SqmrLimitsAndBreakdowns) {
  // [[0, 1], [1, 0]] with b = e1: q'Aq = 0 at once, a sigma breakdown at every start.
  std::vector<int64_t> ptr = {0, 1, 2};
  std::vector<int32_t> cols = {1, 0};
  std::vector<double> vals = {1.0, 1.0}, b = {1.0, 0.0}, x = {0.0, 0.0};
  SQMR_params p;
  initSqmrParams(&p);
  p.debugLevel = 1;
  // The matrix is invertible, with solution (0, 1), yet q = (1, 0) gives Aq = (0, 1) and a product
  // of 0. Three failed starts, each counted as an iteration, end in -10.
  EXPECT_EQ(solveSqmr(ctx, &p, 2, vals.data(), cols.data(), ptr.data(), b.data(), x.data()), -10);
  EXPECT_EQ(p.sigmaBreakdowns, 3);
  EXPECT_EQ(p.iterations, 3);
  const std::string line = "SQMR: sigma = 0.000000e+00 below sigma_tiny = 1.000000e-20\n";
  EXPECT_EQ(out, line + line + line);

  std::mt19937 rng(2);
  RandomSparse m = indefinite(25, rng);
  std::vector<int64_t> fptr;
  std::vector<int32_t> fcols;
  std::vector<double> fvals;
  fullCsr(m, fptr, fcols, fvals);
  std::vector<double> fb = randomVector(25, rng), fx(25, 0.0);
  SQMR_params lim;
  initSqmrParams(&lim);
  // Two iterations are too few for 25 unknowns at a tolerance of 1e-14, so the solver must return
  // -1 and report exactly the two it made.
  lim.maxIter = 2;
  lim.tnormTol = 1e-14;
  EXPECT_EQ(solveSqmr(ctx, &lim, 25, fvals.data(), fcols.data(), fptr.data(), fb.data(), fx.data()), -1);
  EXPECT_EQ(lim.iterations, 2);
}

}  // namespace
