// Gauss-Newton Hessian set-up: the compressed-row copy of J, the structure of the upper
// triangle of JᵀJ, the matrix-free choice, rebuilding and release.
#include <set>

#include "linalg/gauss_newton.h"
#include "linalg/sparse.h"
#include "linalg_test_util.h"
#include "platform/mkl_sparse.h"
#include "linalg/gauss_newton_hessian.h"

using namespace qbtest;

namespace {

class GaussNewton : public LinalgTest {
 protected:
  void TearDown() override {
    platformSparseFailAllocAt(0);
    LinalgTest::TearDown();
  }

  // Stores a residual Jacobian (m residuals, n variables) the way the model definition does, in
  // arrays the context owns.
  void setJacobian(int m, int n, const std::vector<int64_t> &rows, const std::vector<int64_t> &cols,
                   const std::vector<double> &vals) {
    GN_hessian &gn = ctx->gnHessian;
    ctx->isLeastSquares = 1;
    gn.numRsds = m;
    gn.rsdJacNumVars = n;
    gn.rsdJacTotalNnz = static_cast<int64_t>(rows.size());
    ASSERT_EQ(runProtected(ctx,
                           [&] {
                             allocLongArray(ctx, &gn.rsdJacRows, rows.size());
                             allocLongArray(ctx, &gn.rsdJacCols, cols.size());
                             allocDoubleArray(ctx, &gn.rsdJacValues, vals.size());
                             allocDoubleArray(ctx, &gn.rsdValues, static_cast<uint64_t>(m));
                             return 0;
                           }),
              0);
    std::copy(rows.begin(), rows.end(), gn.rsdJacRows);
    std::copy(cols.begin(), cols.end(), gn.rsdJacCols);
    std::copy(vals.begin(), vals.end(), gn.rsdJacValues);
  }

  int setup(int hessopt, int algorithm) {
    ctx->workingHessopt = hessopt;
    ctx->algorithm = algorithm;
    return runProtected(ctx, [&] { return setupGaussNewtonHessian(ctx, &ctx->gnHessian.gnMatrixFree); });
  }

  std::vector<std::pair<int, int>> structure() const {
    const GN_hessian &gn = ctx->gnHessian;
    std::vector<std::pair<int, int>> s;
    for (int64_t p = 0; p < gn.gnHessNnz; ++p) s.push_back({gn.gnHessRows[p], gn.gnHessCols[p]});
    return s;
  }
};

TEST_F(GaussNewton, OneResidualOnVariablesZeroAndTwo) {
  setJacobian(1, 3, {0, 0}, {2, 0}, {4.0, 5.0});
  for (int algorithm : {0, 1, 4}) {
    SCOPED_TRACE(algorithm);
    ASSERT_EQ(setup(7, algorithm), 0);
    const GN_hessian &gn = ctx->gnHessian;
    EXPECT_EQ(gn.gnMatrixFree, 0);
    EXPECT_EQ(gn.gnHessNnz, 3);
    EXPECT_EQ(structure(), (std::vector<std::pair<int, int>>{{0, 0}, {0, 2}, {2, 2}}));
    // The structure pass ran on unit values; the copy holds ascending columns and maps back.
    EXPECT_EQ(gn.rsdJacValues[0], 1.0);
    EXPECT_EQ(gn.rsdJacValues[1], 1.0);
    ASSERT_NE(gn.rsdJacCsrRowPtr, nullptr);
    EXPECT_EQ(gn.rsdJacCsrRowPtr[1], 2);
    EXPECT_EQ(gn.rsdJacCsrCols32[0], 0);
    EXPECT_EQ(gn.rsdJacCsrCols32[1], 2);
    EXPECT_EQ(gn.rsdJacCsrCols[1], 2);
    EXPECT_EQ(gn.rsdJacPerm[0], 1);
    EXPECT_EQ(gn.rsdJacPerm[1], 0);
  }
  // Values of JᵀJ at new Jacobian values, at the structure's positions.
  GN_hessian &gn = ctx->gnHessian;
  gn.rsdJacValues[0] = 4.0;  // variable 2
  gn.rsdJacValues[1] = 5.0;  // variable 0
  ASSERT_EQ(formGaussNewtonHessianValues(ctx), 0);
  EXPECT_EQ(gn.gnHessValues[0], 25.0);
  EXPECT_EQ(gn.gnHessValues[1], 20.0);
  EXPECT_EQ(gn.gnHessValues[2], 16.0);
}

TEST_F(GaussNewton, CgAndActiveSetAsSetChooseTheMatrixFreeForm) {
  setJacobian(1, 3, {0, 0}, {2, 0}, {4.0, 5.0});
  for (int algorithm : {2, 3}) {
    ctx->workingAlgorithm = 1;  // the resolved value does not decide
    ASSERT_EQ(setup(7, algorithm), 0);
    const GN_hessian &gn = ctx->gnHessian;
    EXPECT_EQ(gn.gnMatrixFree, 1);
    EXPECT_EQ(gn.gnHessNnz, 0);  // nothing built on a first set-up
    EXPECT_EQ(gn.rsdJacPerm, nullptr);
    EXPECT_EQ(gn.rsdJacCsrRowPtr, nullptr);
    EXPECT_EQ(gn.rsdJacValues[0], 4.0);  // values untouched
    EXPECT_EQ(formGaussNewtonHessianValues(ctx), 0);
  }
}

TEST_F(GaussNewton, OtherHessianOptionsOnlyReleaseTheCopy) {
  setJacobian(2, 3, {0, 1, 1}, {1, 0, 2}, {1.0, 2.0, 3.0});
  ASSERT_EQ(setup(7, 0), 0);
  ASSERT_NE(ctx->gnHessian.rsdJacPerm, nullptr);
  ctx->gnHessian.gnMatrixFree = 1;
  ASSERT_EQ(setup(1, 0), 0);
  EXPECT_EQ(ctx->gnHessian.gnMatrixFree, 0);
  EXPECT_EQ(ctx->gnHessian.rsdJacPerm, nullptr);
  EXPECT_EQ(ctx->gnHessian.rsdJacCsrValues, nullptr);
  EXPECT_EQ(ctx->gnHessian.rsdJacCsrCols32, nullptr);
  EXPECT_EQ(ctx->gnHessian.rsdJacCsrCols, nullptr);
  EXPECT_EQ(ctx->gnHessian.rsdJacCsrRowPtr, nullptr);
}

// Set-ups repeated on one context rebuild the same structure (AddressSanitizer checks that the
// earlier copies are not leaked), and the values match the dense JᵀJ.
TEST_F(GaussNewton, RepeatedSetupRebuildsWithoutLeaking) {
  // 3 residuals on 5 variables, columns unsorted within residuals, variable 3 unused.
  std::vector<int64_t> rows = {2, 0, 0, 1, 2, 0, 1}, cols = {4, 2, 0, 1, 0, 4, 4};
  std::vector<double> vals = {1.5, -1.0, 2.0, 3.0, 0.5, 4.0, -2.0};
  setJacobian(3, 5, rows, cols, vals);
  std::vector<std::pair<int, int>> first;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(setup(7, round == 1 ? 2 : 0), 0);
    if (round == 1) continue;  // matrix-free in between
    if (round == 0) first = structure();
    EXPECT_EQ(structure(), first);
  }
  std::set<std::pair<int, int>> want;
  for (size_t a = 0; a < rows.size(); ++a)
    for (size_t b = 0; b < rows.size(); ++b)
      if (rows[a] == rows[b] && cols[a] <= cols[b]) want.insert({static_cast<int>(cols[a]), static_cast<int>(cols[b])});
  std::set<std::pair<int, int>> got(first.begin(), first.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(ctx->gnHessian.gnHessNnz, static_cast<int64_t>(want.size()));
  for (int j = 0; j < 5; ++j) EXPECT_EQ(want.count({3, j}) + want.count({j, 3}), 0u);  // no diagonal for 3

  std::copy(vals.begin(), vals.end(), ctx->gnHessian.rsdJacValues);  // the set-up left unit values
  ASSERT_EQ(formGaussNewtonHessianValues(ctx), 0);
  double dense[3][5] = {};
  for (size_t k = 0; k < rows.size(); ++k) dense[rows[k]][cols[k]] += vals[k];
  for (int64_t p = 0; p < ctx->gnHessian.gnHessNnz; ++p) {
    int j = ctx->gnHessian.gnHessRows[p], i = ctx->gnHessian.gnHessCols[p];
    double s = 0;
    for (int r = 0; r < 3; ++r) s += dense[r][j] * dense[r][i];
    EXPECT_NEAR(ctx->gnHessian.gnHessValues[p], s, 1e-13);
  }
}

// Running out of memory: in the context's allocators the call jumps back with -503; in the
// AᵀA product the set-up returns 1 with the copy released. Nothing is leaked either way.
TEST_F(GaussNewton, OutOfMemoryEndsCleanly) {
  setJacobian(3, 4, {0, 0, 1, 2, 2}, {3, 1, 2, 0, 3}, {1, 2, 3, 4, 5});
  bool done = false;
  for (int k = 1; k < 30 && !done; ++k) {
    setAllocFailAt(ctx, k);
    int rc = setup(7, 0);
    setAllocFailAt(ctx, 0);
    ASSERT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << k;
    done = rc == 0;
  }
  EXPECT_TRUE(done);
  done = false;
  for (int k = 1; k < 100 && !done; ++k) {
    platformSparseFailAllocAt(k);
    int rc = setup(7, 0);
    platformSparseFailAllocAt(0);
    ASSERT_TRUE(rc == 0 || rc == 1) << k;
    done = rc == 0;
    if (!done) {
      EXPECT_EQ(ctx->gnHessian.rsdJacPerm, nullptr);
      EXPECT_EQ(ctx->gnHessian.rsdJacCsrRowPtr, nullptr);
      EXPECT_EQ(ctx->gnHessian.gnMatrixFree, 0);
    }
  }
  EXPECT_TRUE(done);
}

TEST_F(GaussNewton, ReleaseOfTheContextDestroysTheProductHandles) {
  setJacobian(1, 3, {0, 0}, {2, 0}, {4.0, 5.0});
  GN_hessian &gn = ctx->gnHessian;
  ASSERT_EQ(setup(7, 2), 0);
  ASSERT_EQ(runProtected(ctx,
                         [&] {
                           allocLongArray(ctx, &gn.rsdJacIntRowPtr, 2);
                           allocLongArray(ctx, &gn.rsdJacIntCols, 2);
                           allocDoubleArray(ctx, &gn.rsdJacIntValues, 2);
                           return 0;
                         }),
            0);
  gn.rsdJacIntRowPtr[1] = 2;
  gn.rsdJacIntCols[0] = 0;
  gn.rsdJacIntCols[1] = 2;
  gn.rsdJacIntValues[0] = 5.0;
  gn.rsdJacIntValues[1] = 4.0;
  gn.rsdJacIntNumRsds = 1;
  gn.rsdJacIntNnz = 2;
  QBX_sparseDescr g = {QBX_SPARSE_MATRIX_GENERAL, 0, 0};
  for (QBX_sparseHandle *h : {&gn.rsdJacHandleJv, &gn.rsdJacHandleJtv}) {
    ASSERT_EQ(platformSparseCreateCsr(h, 0, 1, 3, gn.rsdJacIntRowPtr, gn.rsdJacIntRowPtr + 1, gn.rsdJacIntCols,
                                      gn.rsdJacIntValues),
              0);
    platformSparseSetMvHint(*h, h == &gn.rsdJacHandleJv ? QBX_SPARSE_OP_NON_TRANSPOSE : QBX_SPARSE_OP_TRANSPOSE, g,
                            1000);
    ASSERT_EQ(platformSparseOptimize(*h), 0);
  }
  // The matrix-free Hessian product J'(J v) through the two handles.
  ctx->blasoption = 1;
  double v[3] = {1.0, 2.0, 3.0}, u[1], hv[3];
  multiplyCsrAv(ctx, 0, 0, 3, 1, 2, &gn.rsdJacHandleJv, gn.rsdJacIntValues, gn.rsdJacIntRowPtr, gn.rsdJacIntCols, v,
                u);
  multiplyCsrATv(ctx, 0, 0, 3, 1, 2, &gn.rsdJacHandleJtv, gn.rsdJacIntValues, gn.rsdJacIntRowPtr, gn.rsdJacIntCols, u,
                 hv);
  EXPECT_EQ(u[0], 17.0);
  EXPECT_EQ(hv[0], 85.0);
  EXPECT_EQ(hv[1], 0.0);
  EXPECT_EQ(hv[2], 68.0);
  // TearDown frees the context; AddressSanitizer reports the handles if they leak.
}

}  // namespace
