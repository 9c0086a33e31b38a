// The Gauss-Newton Hessian request of a least-squares model: the upper triangle of JᵀJ at the
// current residual Jacobian, at the positions of its structure, against a dense product.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "eval/eval_drivers.h"
#include "linalg/gauss_newton.h"
#include "linalg/linalg_test_util.h"
#include "linalg/gauss_newton_hessian.h"

using namespace qbtest;

namespace {

class GaussNewtonRequest : public LinalgTest {
 protected:
  // A random residual Jacobian with m rows and n columns, entries in shuffled coordinate order
  // (some rows and columns empty), stored as the model definition stores it.
  void setRandomJacobian(int m, int n, double density, unsigned seed) {
    freeGaussNewtonData(ctx);  // a shape before this one
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> val(-2.0, 2.0), coin(0.0, 1.0);
    rows.clear();
    cols.clear();
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j)
        if (coin(gen) < density) rows.push_back(i), cols.push_back(j);
    std::vector<size_t> order(rows.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), gen);
    std::vector<int64_t> r(rows.size()), c(rows.size());
    for (size_t k = 0; k < order.size(); ++k) r[k] = rows[order[k]], c[k] = cols[order[k]];
    rows = r;
    cols = c;
    GN_hessian &gn = ctx->gnHessian;
    ctx->isLeastSquares = 1;
    gn.numRsds = m;
    gn.rsdJacNumVars = n;
    gn.rsdJacTotalNnz = static_cast<int64_t>(rows.size());
    ASSERT_EQ(runProtected(ctx,
                           [&] {
                             allocLongArray(ctx, &gn.rsdJacRows, rows.size());
                             allocLongArray(ctx, &gn.rsdJacCols, rows.size());
                             allocDoubleArray(ctx, &gn.rsdJacValues, rows.size());
                             allocDoubleArray(ctx, &gn.rsdValues, static_cast<uint64_t>(m));
                             return 0;
                           }),
              0);
    std::copy(rows.begin(), rows.end(), gn.rsdJacRows);
    std::copy(cols.begin(), cols.end(), gn.rsdJacCols);
    ctx->workingHessopt = 7;
    ctx->algorithm = 1;  // an explicit JᵀJ
    ASSERT_EQ(runProtected(ctx, [&] { return setupGaussNewtonHessian(ctx, &gn.gnMatrixFree); }), 0);
    // Values at the point, written after the set-up as the residual-Jacobian request does.
    values.resize(rows.size());
    for (double &v : values) v = val(gen);
    std::copy(values.begin(), values.end(), gn.rsdJacValues);
  }

  std::vector<int64_t> rows, cols;
  std::vector<double> values;
};

TEST_F(GaussNewtonRequest, HessianValuesEqualTheDenseProductAtTheStructurePositions) {
  struct Shape {
    int m, n;
    double density;
  };
  const Shape shapes[] = {{1, 3, 1.0}, {5, 4, 0.5}, {12, 7, 0.3}, {30, 20, 0.15}, {4, 9, 0.2}};
  unsigned seed = 11;
  for (const Shape &s : shapes) {
    SCOPED_TRACE(testing::Message() << s.m << "x" << s.n);
    setRandomJacobian(s.m, s.n, s.density, seed++);
    const GN_hessian &gn = ctx->gnHessian;
    std::vector<double> dense(static_cast<size_t>(s.n) * s.n, 0.0);
    for (size_t a = 0; a < rows.size(); ++a)
      for (size_t b = 0; b < rows.size(); ++b)
        if (rows[a] == rows[b]) dense[static_cast<size_t>(cols[a]) * s.n + cols[b]] += values[a] * values[b];
    std::vector<double> hess(static_cast<size_t>(gn.gnHessNnz), -7.0);
    std::vector<double> x(static_cast<size_t>(s.n), 0.0);
    ASSERT_EQ(callbackForH(ctx, EVALH, x.data(), nullptr, nullptr, nullptr, nullptr, nullptr, hess.data(), nullptr,
                           nullptr),
              1);
    // Every structural pair of the upper triangle carries its JᵀJ value; pairs outside the
    // structure are zero in the dense product.
    std::vector<char> covered(dense.size(), 0);
    for (int64_t p = 0; p < gn.gnHessNnz; ++p) {
      const int r = gn.gnHessRows[p], c = gn.gnHessCols[p];
      ASSERT_LE(r, c);
      EXPECT_NEAR(hess[static_cast<size_t>(p)], dense[static_cast<size_t>(r) * s.n + c], 1e-12);
      covered[static_cast<size_t>(r) * s.n + c] = 1;
    }
    for (int r = 0; r < s.n; ++r)
      for (int c = r; c < s.n; ++c)
        if (!covered[static_cast<size_t>(r) * s.n + c]) {
          EXPECT_EQ(dense[static_cast<size_t>(r) * s.n + c], 0.0);
        }
  }
}

TEST_F(GaussNewtonRequest, MatrixFreeFormLeavesTheHessianUntouched) {
  setRandomJacobian(3, 3, 1.0, 5);
  ctx->gnHessian.gnMatrixFree = 1;
  std::vector<double> hess(4, -7.0), x(3, 0.0);
  EXPECT_EQ(callbackForH(ctx, EVALH, x.data(), nullptr, nullptr, nullptr, nullptr, nullptr, hess.data(), nullptr,
                         nullptr),
            1);
  for (double h : hess) EXPECT_EQ(h, -7.0);
}

}  // namespace
