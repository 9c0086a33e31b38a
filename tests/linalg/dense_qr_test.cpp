// Dense QR with column pivoting and its solves, checked against pseudo-inverses computed from
// LAPACK's SVD and against explicit normal equations.
#include "linalg/dense_qr.h"

#include "linalg_test_util.h"

extern "C" {
void dgesvd_(const char *jobu, const char *jobvt, const int *m, const int *n, double *a,
             const int *lda, double *s, double *u, const int *ldu, double *vt, const int *ldvt,
             double *work, const int *lwork, int *info, size_t l1, size_t l2);
}

using namespace qbtest;

namespace {

// Column-major p x q matrix.
struct Dense {
  int rows, cols;
  std::vector<double> a;
  double &operator()(int i, int j) { return a[static_cast<size_t>(i + j * rows)]; }
  double operator()(int i, int j) const { return a[static_cast<size_t>(i + j * rows)]; }
};

Dense transposeOf(const Dense &M) {
  Dense T{M.cols, M.rows, std::vector<double>(M.a.size())};
  for (int i = 0; i < M.rows; ++i)
    for (int j = 0; j < M.cols; ++j) T(j, i) = M(i, j);
  return T;
}

std::vector<double> matTimes(const Dense &M, const std::vector<double> &x) {
  std::vector<double> y(static_cast<size_t>(M.rows), 0.0);
  for (int i = 0; i < M.rows; ++i)
    for (int j = 0; j < M.cols; ++j) y[i] += M(i, j) * x[j];
  return y;
}

// Moore-Penrose pseudo-inverse (q x p) from the SVD, singular values below 1e-10*max dropped.
Dense pseudoInverse(const Dense &M) {
  int p = M.rows, q = M.cols, k = std::min(p, q);
  std::vector<double> a = M.a, s(k), u(p * p), vt(q * q);
  int lwork = -1, info = 0;
  double query = 0;
  dgesvd_("A", "A", &p, &q, a.data(), &p, s.data(), u.data(), &p, vt.data(), &q, &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(lwork);
  a = M.a;
  dgesvd_("A", "A", &p, &q, a.data(), &p, s.data(), u.data(), &p, vt.data(), &q, work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  Dense P{q, p, std::vector<double>(static_cast<size_t>(q * p), 0.0)};
  for (int l = 0; l < k; ++l) {
    if (s[l] <= 1e-10 * s[0]) continue;
    for (int i = 0; i < q; ++i)
      for (int j = 0; j < p; ++j) P(i, j) += vt[l + i * q] * u[j + l * p] / s[l];
  }
  return P;
}

class DenseQR : public LinalgTest {
 protected:
  void TearDown() override {
    freeQRFactor(&qr);
    LinalgTest::TearDown();
  }
  // Factors A (m x n) through a QR_factor sized for it; returns the routine's result.
  int factor(const Dense &A, double rankTol) {
    int rc = 0;
    EXPECT_EQ(runProtected(ctx, [&] {
                allocQRFactor(ctx, &qr, A.rows, A.cols);
                BLASdcopy(ctx, A.rows * A.cols, A.a.data(), 1, qr.R, 1);
                qr.rankTol = rankTol;
                rc = factorJacobianQR(rankTol, ctx, A.rows, A.cols, qr.R, qr.Q, A.rows, qr.jpvt,
                                      qr.invperm, qr.tau, &qr.rank, qr.work, qr.lwork);
                return 0;
              }),
              0);
    return rc;
  }
  template <class F>
  void protectedCall(F &&f) {
    EXPECT_EQ(runProtected(ctx, [&] {
                f();
                return 0;
              }),
              0);
  }
  QR_factor qr{};
};

// Jᵀ of a 3 x 4 Jacobian whose third row is the first plus twice the second: rank 2.
Dense rankTwoJacobianT() {
  Dense J{3, 4, std::vector<double>(12)};
  const double r1[] = {1, 2, 0, 1}, r2[] = {0, 1, 1, 2};
  for (int j = 0; j < 4; ++j) {
    J(0, j) = r1[j];
    J(1, j) = r2[j];
    J(2, j) = r1[j] + 2 * r2[j];
  }
  return transposeOf(J);
}

TEST_F(DenseQR, RankDeficientJacobianGivesRankTwoAndThePseudoInverseSolution) {
  Dense A = rankTwoJacobianT();  // 4 x 3
  Dense J = transposeOf(A);
  ctx->debug = 1;
  ASSERT_EQ(factor(A, 1e-8), 0);
  EXPECT_EQ(qr.rank, 2);
  EXPECT_EQ(out, "Jacobian matrix is rank deficient: numRows=4, numCols=3 rank=2, rankTol=1.000000e-08\n");

  // b in the range of J: the minimum-norm solution of J x = b is pinv(J) b.
  std::vector<double> x0 = {1, -1, 2, 0.5};
  auto b = matTimes(J, x0);
  std::vector<double> x(4, 99.0);
  protectedCall([&] { solveMinNormQR(ctx, 4, 3, qr.rank, qr.R, qr.Q, 4, qr.invperm, b.data(), x.data()); });
  auto expect = matTimes(pseudoInverse(J), b);
  EXPECT_LT(maxAbsDiff(x, expect), 1e-12);
  EXPECT_LT(maxAbsDiff(matTimes(J, x), b), 1e-12);

  // Null-space projection: J P v = 0 and P v = (I - pinv(J) J) v.
  std::vector<double> v = {0.3, -1.2, 2.0, 0.7}, pv(4);
  protectedCall([&] { projectNullSpaceQR(ctx, 4, qr.rank, qr.Q, 4, v.data(), pv.data()); });
  auto jpv = matTimes(J, pv);
  for (double e : jpv) EXPECT_NEAR(e, 0.0, 1e-12);
  auto pinvJv = matTimes(pseudoInverse(J), matTimes(J, v));
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(pv[i], v[i] - pinvJv[i], 1e-12);
}

TEST_F(DenseQR, RankDeficientLeastSquaresZeroesTheDependentColumn) {
  Dense A = rankTwoJacobianT();  // 4 x 3, columns 0, 1 and 0 + 2*1
  ASSERT_EQ(factor(A, 1e-8), 0);
  ASSERT_EQ(qr.rank, 2);
  std::vector<double> c = {1.0, -2.0, 0.5, 3.0}, x(3, 99.0);
  int rc = 0;
  protectedCall([&] {
    rc = solveLeastSquaresQR(ctx, 4, 3, qr.rank, qr.R, 4, qr.jpvt, qr.tau, qr.work, qr.lwork, c.data(), x.data());
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(x[qr.jpvt[2] - 1], 0.0);  // the column pivoted last is the dependent one
  // A least-squares solution: the residual is orthogonal to the columns, and its norm equals
  // that of the pseudo-inverse solution.
  auto r = matTimes(A, x);
  for (int i = 0; i < 4; ++i) r[i] -= c[i];
  auto atr = matTimes(transposeOf(A), r);
  for (double e : atr) EXPECT_NEAR(e, 0.0, 1e-12);
  auto xp = matTimes(pseudoInverse(A), c);
  auto rp = matTimes(A, xp);
  double n1 = 0, n2 = 0;
  for (int i = 0; i < 4; ++i) {
    n1 += r[i] * r[i];
    n2 += (rp[i] - c[i]) * (rp[i] - c[i]);
  }
  EXPECT_NEAR(n1, n2, 1e-12);
}

TEST_F(DenseQR, FullRankSolvesAreExact) {
  std::mt19937 rng(5);
  Dense A{6, 3, randomVector(18, rng)};
  Dense J = transposeOf(A);  // 3 x 6, full row rank
  ctx->debug = 1;
  ASSERT_EQ(factor(A, 1e-8), 0);
  EXPECT_EQ(qr.rank, 3);
  EXPECT_EQ(out, "");  // full rank: no message

  // Minimum-norm solution for any b.
  std::vector<double> b = {0.5, -1.0, 2.0}, x(6);
  protectedCall([&] { solveMinNormQR(ctx, 6, 3, qr.rank, qr.R, qr.Q, 6, qr.invperm, b.data(), x.data()); });
  EXPECT_LT(maxAbsDiff(x, matTimes(pseudoInverse(J), b)), 1e-12);

  // Least squares equals the pseudo-inverse solution for a full column rank A.
  std::vector<double> c = randomVector(6, rng), y(3);
  protectedCall([&] {
    solveLeastSquaresQR(ctx, 6, 3, qr.rank, qr.R, 6, qr.jpvt, qr.tau, qr.work, qr.lwork, c.data(), y.data());
  });
  EXPECT_LT(maxAbsDiff(y, matTimes(pseudoInverse(A), c)), 1e-12);

  // Normal equations in pivoted order: (AP)ᵀ(AP) z = d.
  std::vector<double> d = {1.0, 2.0, -1.0}, z(3);
  protectedCall([&] { solveNormalEquationsQR(ctx, 6, 3, qr.rank, qr.R, 6, d.data(), z.data()); });
  Dense AP{6, 3, std::vector<double>(18)};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 6; ++i) AP(i, j) = A(i, qr.jpvt[j] - 1);
  auto lhs = matTimes(transposeOf(AP), matTimes(AP, z));
  EXPECT_LT(maxAbsDiff(lhs, d), 1e-12);

  // Q is orthogonal and invperm inverts jpvt.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double s = 0;
      for (int k = 0; k < 6; ++k) s += qr.Q[k + i * 6] * qr.Q[k + j * 6];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
    }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(qr.invperm[qr.jpvt[i] - 1], i);
}

TEST_F(DenseQR, MoreConstraintsThanVariablesStaysInsideQ) {
  // Jᵀ is 2 x 3 (two variables, three constraints); J x = b is consistent for b = J x0.
  Dense A{2, 3, {1, 0, 0, 1, 1, 1}};
  Dense J = transposeOf(A);
  ASSERT_EQ(factor(A, 1e-8), 0);
  EXPECT_EQ(qr.rank, 2);
  std::vector<double> x0 = {2, -1};
  auto b = matTimes(J, x0);
  std::vector<double> x(2);
  protectedCall([&] { solveMinNormQR(ctx, 2, 3, qr.rank, qr.R, qr.Q, 2, qr.invperm, b.data(), x.data()); });
  EXPECT_LT(maxAbsDiff(x, x0), 1e-12);
  // rank = m: the null space is trivial and the projection is the zero vector.
  std::vector<double> v = {1, 1}, pv = {5, 5};
  protectedCall([&] { projectNullSpaceQR(ctx, 2, qr.rank, qr.Q, 2, v.data(), pv.data()); });
  EXPECT_EQ(pv, (std::vector<double>{0, 0}));
}

TEST_F(DenseQR, NoConstraintsGiveTheZeroMinimumNormSolution) {
  std::vector<double> x = {1, 2, 3};
  protectedCall([&] { solveMinNormQR(ctx, 3, 0, 0, nullptr, nullptr, 3, nullptr, nullptr, x.data()); });
  EXPECT_EQ(x, (std::vector<double>{0, 0, 0}));
}

TEST_F(DenseQR, MatrixWithoutRowsHasRankZeroAndIdentityPivots) {
  // No variables: the leading dimension is the row count, 0; nothing is refused or printed.
  ctx->debug = 1;
  int rc = -99;
  protectedCall([&] {
    allocQRFactor(ctx, &qr, 0, 3);
    rc = factorJacobianQR(1e-8, ctx, 0, 3, qr.R, qr.Q, 0, qr.jpvt, qr.invperm, qr.tau, &qr.rank,
                          qr.work, qr.lwork);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(qr.rank, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(qr.jpvt[i], i + 1);
    EXPECT_EQ(qr.invperm[i], i);
  }
  EXPECT_EQ(out, "");
  // The solves on it set every component beyond the rank to zero.
  std::vector<double> b = {1, 2, 3}, x = {7, 7, 7};
  protectedCall([&] { solveNormalEquationsQR(ctx, 0, 3, qr.rank, qr.R, 0, b.data(), x.data()); });
  EXPECT_EQ(x, (std::vector<double>{0, 0, 0}));
}

TEST_F(DenseQR, WorkspaceBeyondTheIntegerRangeIsRefusedAsOutOfMemory) {
  // 66 N + 64 does not fit in an int for N = 40,000,000: refused before anything is allocated.
  int rc = runProtected(ctx, [&] {
    allocQRFactor(ctx, &qr, 40000000, 1);
    return 0;
  });
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
  EXPECT_EQ(qr.jpvt, nullptr);
  EXPECT_EQ(qr.work, nullptr);
}

TEST_F(DenseQR, RankCountStopsAtTheFirstSmallDiagonal) {
  // Diagonal matrix: pivoting sorts the columns by norm, so R's diagonal is 4, 3, 1e-9, ...
  Dense A{3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}};
  A(0, 0) = 1e-9;
  A(1, 1) = 4.0;
  A(2, 2) = 3.0;
  ASSERT_EQ(factor(A, 1e-6), 0);
  EXPECT_EQ(qr.rank, 2);
  ASSERT_EQ(factor(A, 1e-12), 0);
  EXPECT_EQ(qr.rank, 3);
}

TEST_F(DenseQR, ArgumentErrorIsReportedAndLeavesValidPivots) {
  Dense A = rankTwoJacobianT();
  ctx->debug = 1;
  int rc = 0;
  protectedCall([&] {
    allocQRFactor(ctx, &qr, 4, 3);
    BLASdcopy(ctx, 12, A.a.data(), 1, qr.R, 1);
    rc = factorJacobianQR(1e-8, ctx, 4, 3, qr.R, qr.Q, 4, qr.jpvt, qr.invperm, qr.tau, &qr.rank, qr.work, 1);
  });
  EXPECT_EQ(rc, -8);  // lwork too small
  EXPECT_EQ(out, "*** QR Jacobian factor failed with status -8\n");
  EXPECT_EQ(qr.rank, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(qr.jpvt[i], i + 1);
    EXPECT_EQ(qr.invperm[i], i);
  }
}

TEST_F(DenseQR, OutOfMemoryInASolveJumpsWith503) {
  Dense A = rankTwoJacobianT();
  ASSERT_EQ(factor(A, 1e-8), 0);
  std::vector<double> b = {1, 2, 3}, x(4);
  setAllocFailAt(ctx, 1);
  int rc = runProtected(ctx, [&] {
    solveMinNormQR(ctx, 4, 3, qr.rank, qr.R, qr.Q, 4, qr.invperm, b.data(), x.data());
    return 0;
  });
  setAllocFailAt(ctx, 0);
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
}

}  // namespace
