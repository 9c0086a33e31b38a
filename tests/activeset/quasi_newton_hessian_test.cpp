// The quasi-Newton matrix that a solve with hessopt 2 (BFGS) or 3 (SR1) and presolve off keeps
// for QB_get_hessian_values, through the active-set and the barrier algorithms.
#include <gtest/gtest.h>

#include <math.h>

#include <set>
#include <utility>
#include <vector>

#include "xquembra.h"

namespace {

// min (x0 - 1)^2 + 2 (x1 + 1)^2 + 3 x2^2 + x0 x1  subject to  x0 + x1 + x2 >= 1.
constexpr int kN = 3;
const double kCost[kN] = {-2, 4, 0};
const double kLower[kN] = {-10, -10, -10}, kUpper[kN] = {10, 10, 10};
const double kRowLower[1] = {1}, kRowUpper[1] = {1e30};
const int kJacRow[kN] = {0, 0, 0}, kJacCol[kN] = {0, 1, 2};
const double kJacVal[kN] = {1, 1, 1};
const int kHessRow[4] = {0, 1, 2, 0}, kHessCol[4] = {0, 1, 2, 1};
const double kHessVal[4] = {1, 2, 3, 1};

TEST(QuasiNewtonHessian, ASolveWithoutPresolveHandsOutItsUpperTriangle) {
  struct Case {
    int algorithm, hessopt;
  };
  const Case cases[] = {{3, 2}, {3, 3}, {1, 2}, {1, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << " hessopt " << c.hessopt);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_load_qp(kc, kN, kCost, kLower, kUpper, 1, kRowLower, kRowUpper, kN, kJacRow, kJacCol, kJacVal, 4,
                         kHessRow, kHessCol, kHessVal),
              0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", c.algorithm), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "hessopt", c.hessopt), 0);
    EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", 0), 0);
    EXPECT_EQ(QB_solve(kc), 0);
    int64_t nnz = -1;
    EXPECT_EQ(QB_get_hessian_nnz(kc, &nnz), 0);
    ASSERT_EQ(nnz, kN * (kN + 1) / 2);
    std::vector<int> rows(nnz, -1), cols(nnz, -1);
    std::vector<double> values(nnz, NAN);
    EXPECT_EQ(QB_get_hessian_values(kc, rows.data(), cols.data(), values.data()), 0);
    std::set<std::pair<int, int>> seen;
    double largest = 0.0;
    for (int64_t k = 0; k < nnz; ++k) {
      ASSERT_TRUE(rows[k] >= 0 && rows[k] <= cols[k] && cols[k] < kN) << rows[k] << " " << cols[k];
      EXPECT_TRUE(seen.insert({rows[k], cols[k]}).second);
      ASSERT_TRUE(isfinite(values[k]));
      largest = fmax(largest, fabs(values[k]));
      // BFGS keeps the matrix positive definite.
      if (c.hessopt == 2 && rows[k] == cols[k]) {
        EXPECT_GT(values[k], 0.0);
      }
      // SR1 recovers the Hessian of a quadratic from its steps: the second derivatives of the
      // objective's terms (coef x_i^2 gives 2 coef, coef x_i x_j gives coef).
      if (c.hessopt == 3) {
        double exact = 0.0;
        for (int t = 0; t < 4; ++t)
          if (kHessRow[t] == rows[k] && kHessCol[t] == cols[k]) exact += (rows[k] == cols[k] ? 2.0 : 1.0) * kHessVal[t];
        EXPECT_NEAR(values[k], exact, 1e-6) << rows[k] << " " << cols[k];
      }
    }
    EXPECT_GT(largest, 0.0);
    QB_free(&kc);
  }
}

}  // namespace
