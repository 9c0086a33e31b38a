// Small row-major dense factorisations, checked against LAPACK and explicit products.
#include "linalg/dense_factor.h"

#include "linalg_test_util.h"

extern "C" {
// Fortran interface: arguments go by address, and the length of the character argument follows by
// value at the end, 1 for "U". dgesv_ has no character argument and so no length.
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t len);
void dgesv_(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b,
            const int *ldb, int *info);
}

using namespace qbtest;

namespace {

// The routines under test store matrices by rows with a leading dimension that may exceed the
// order, while LAPACK stores them by columns. Tests that compare with LAPACK therefore fill both
// layouts from the same values.
class DenseFactor : public LinalgTest {
 protected:
  std::mt19937 rng{99};
};

// Row-major storage of M (element (i, j) at i*lda + j).
double &rm(std::vector<double> &a, int lda, int i, int j) { return a[static_cast<size_t>(i * lda + j)]; }

TEST_F(DenseFactor, CholeskyMatchesLapackAndRebuildsTheMatrix) {
  // With lda larger than n, code that mixes up the two reads or writes the wrong elements.
  const int n = 5, lda = 7;
  auto g = randomVector(n * n, rng);
  std::vector<double> a(static_cast<size_t>(n * lda), 123.0);  // padding columns must stay
  std::vector<double> colMajor(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The matrix is G times its transpose plus n on the diagonal, which makes it positive
      // definite, so info must be 0.
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k) s += g[i * n + k] * g[j * n + k];
      rm(a, lda, i, j) = s;
      colMajor[i + j * n] = s;
    }
  auto original = a;
  int info = -1;
  denseCholeskyFactor(ctx, a.data(), lda, n, &info);
  ASSERT_EQ(info, 0);
  int linfo = 0;
  // The factor with a positive diagonal is unique, so the two results can be compared element by
  // element.
  dpotrf_("U", &n, colMajor.data(), &n, &linfo, 1);
  ASSERT_EQ(linfo, 0);
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) EXPECT_NEAR(rm(a, lda, i, j), colMajor[i + j * n], 1e-13);
  // RᵀR reproduces the matrix.
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double s = 0.0;
      // The sum stops at k = i because R is zero below its diagonal; what the array holds there is
      // not part of R.
      for (int k = 0; k <= i; ++k) s += rm(a, lda, k, i) * rm(a, lda, k, j);
      EXPECT_NEAR(s, rm(original, lda, i, j), 1e-12);
    }
  for (int i = 0; i < n; ++i)
    for (int j = n; j < lda; ++j) EXPECT_EQ(rm(a, lda, i, j), 123.0);
}

TEST_F(DenseFactor, CholeskyStopsAtTheFirstNonPositivePivot) {
  // The leading 2x2 block is positive definite; the third pivot is 1 - 4 < 0.
  std::vector<double> a = {1, 0, 2, 0,  //
                           0, 1, 0, 0,  //
                           2, 0, 1, 0,  //
                           0, 0, 0, 1};
  int info = 0;
  denseCholeskyFactor(ctx, a.data(), 4, 4, &info);
  // info counts pivots from 1, so the failure at index 2 is reported as 3.
  EXPECT_EQ(info, 3);
  EXPECT_EQ(a[15], 1.0);  // the factorisation stopped before the last column
  // Order 0 is a success and must overwrite the 3 left in info by the call before.
  denseCholeskyFactor(ctx, a.data(), 4, 0, &info);
  EXPECT_EQ(info, 0);
}

TEST_F(DenseFactor, TriangularSolveForEveryJob) {
  const int n = 6, lda = 8;
  for (int job : {0, 1, 10, 11}) {
    SCOPED_TRACE(testing::Message() << "job " << job);
    // The units digit selects the triangle (1 upper, 0 lower) and the tens digit the transpose:
    // job 10 solves with the transpose of a lower triangle.
    const bool upper = job % 10 == 1, trans = job / 10 == 1;
    // Both triangles and the padding hold random values, so a solve that read outside its triangle
    // would give a wrong x.
    auto t = randomVector(static_cast<size_t>(n * lda), rng, -0.5, 0.5);
    for (int i = 0; i < n; ++i) rm(t, lda, i, i) = 2.0 + i;
    auto b = randomVector(n, rng);
    auto x = b;
    int info = -1;
    denseTriangularSolve(ctx, t.data(), lda, n, x.data(), job, &info);
    ASSERT_EQ(info, 0);
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) {
        // For job 11, element (3, 1) of op(T) is T(1, 3), which lies in the upper triangle and
        // counts; element (1, 3) is T(3, 1) and is skipped.
        int r = trans ? j : i, c = trans ? i : j;  // element (i, j) of op(T) is T(r, c)
        bool inTriangle = upper ? r <= c : r >= c;
        if (inTriangle) s += rm(t, lda, r, c) * x[j];
      }
      EXPECT_NEAR(s, b[i], 1e-13);
    }
  }
}

TEST_F(DenseFactor, TriangularSolveWithAZeroDiagonalReportsItAndSolvesNothing) {
  std::vector<double> t = {0, 1, 1,  //
                           0, 2, 1,  //
                           0, 0, 0};
  std::vector<double> b = {1, 2, 3};
  int info = 0;
  denseTriangularSolve(ctx, t.data(), 3, 3, b.data(), 1, &info);
  // Entries 1 and 3 of the diagonal are zero and the first is reported. Back substitution would
  // begin at the third, so the unchanged b shows that the diagonal is checked before any solving.
  EXPECT_EQ(info, 1);
  EXPECT_EQ(b, (std::vector<double>{1, 2, 3}));
}

TEST_F(DenseFactor, LUSolvesMatchLapackForBothJobs) {
  for (int n : {1, 2, 7}) {
    SCOPED_TRACE(testing::Message() << "n " << n);
    const int lda = n + 1;
    std::vector<double> a(static_cast<size_t>(n * lda), 0.0);
    std::vector<double> colMajor(n * n), colMajorT(n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double v = std::uniform_real_distribution<double>(-1, 1)(rng);
        rm(a, lda, i, j) = v;
        colMajor[i + j * n] = v;
        // Holds the transpose, so dgesv_ can give the reference for job 1 as a plain solve.
        colMajorT[j + i * n] = v;
      }
    std::vector<int> pivots(n, 0);
    int info = -1;
    denseLUFactor(ctx, a.data(), lda, n, pivots.data(), &info);
    ASSERT_EQ(info, 0);
    // The last step has a single candidate row left, and pivots count from 1.
    EXPECT_EQ(pivots[n - 1], n);
    // One factorisation serves both jobs: 0 solves with A, 1 with its transpose.
    for (int job : {0, 1}) {
      auto b = randomVector(n, rng);
      auto x = b;
      denseLUSolve(ctx, a.data(), lda, n, pivots.data(), x.data(), job);
      auto ref = b;
      // dgesv_ overwrites its matrix and right-hand side, so each job works on copies.
      auto m = job == 0 ? colMajor : colMajorT;
      std::vector<int> ipiv(n);
      int one = 1, linfo = 0;
      dgesv_(&n, &one, m.data(), &n, ipiv.data(), ref.data(), &n, &linfo);
      ASSERT_EQ(linfo, 0);
      EXPECT_LT(maxAbsDiff(x, ref), 1e-11) << "job " << job;
    }
  }
}

TEST_F(DenseFactor, LUOfASingularMatrixCompletesAndReportsTheLastZeroPivot) {
  // Columns 1 and 3 are zero: steps 2 and 4 meet exact zero pivots.
  std::vector<double> a = {2, 0, 1, 0,  //
                           4, 0, 3, 0,  //
                           -1, 0, 5, 0,  //
                           3, 0, 2, 0};
  std::vector<int> pivots(4, 0);
  int info = 0;
  denseLUFactor(ctx, a.data(), 4, 4, pivots.data(), &info);
  // Step 4 replaces the 2 reported at step 2. LAPACK's dgetrf differs: it reports the first zero
  // pivot.
  EXPECT_EQ(info, 4);
  EXPECT_EQ(pivots[0], 2);  // |4| is the largest in column 0
  EXPECT_EQ(pivots[1], 2);  // all zero: the first candidate row
  EXPECT_EQ(pivots[3], 4);
  // The factorisation went on past the zero pivot of step 2 and chose a pivot at step 3.
  EXPECT_GE(pivots[2], 3);
}

TEST_F(DenseFactor, ProfilingCountsEachKernelCallInItsOwnSlot) {
  ctx->debug = 1;
  std::vector<double> a = {4, 1, 1, 3};
  std::vector<int> piv(2);
  int info = 0;
  denseLUFactor(ctx, a.data(), 2, 2, piv.data(), &info);
  std::vector<double> b = {1, 2};
  denseLUSolve(ctx, a.data(), 2, 2, piv.data(), b.data(), 0);
  // One factorisation and one solve make 2. The inner BLAS calls go to the other counter and do
  // not add to this one.
  EXPECT_EQ(ctx->denseKernelCount, 2);
  EXPECT_GT(ctx->blasCallCount, 0);  // the inner BLAS calls count as BLAS calls
  ctx->debug = 0;
  denseLUSolve(ctx, a.data(), 2, 2, piv.data(), b.data(), 1);
  // With debug at 0 the third call is not counted.
  EXPECT_EQ(ctx->denseKernelCount, 2);
}

}  // namespace
