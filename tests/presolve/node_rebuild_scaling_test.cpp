// A node subproblem whose presolve cannot take the incremental path (the branching bounds move a
// fixing of the root's presolve) rebuilds the internal problem with more rows than the root's.
// Its scale factors must then be made for the rebuilt rows: the factors of the root's problem
// have one entry too few, and reading the objective's factor past them (a heap over-read) gave
// NaN multipliers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xquembra.h"

namespace {

// min c^T x over integer x in [lo, up] with the one row a * x[1] = b, b / a not integral: the
// root's presolve fixes x[1] at b / a and drops the row, the branches on x[1] bring it back.
struct FixedRowCase {
  const char *name;
  int algorithm;
  std::vector<double> cost, lo, up;
  double a, b;
};

class NodeRebuildScaling : public ::testing::TestWithParam<FixedRowCase> {};

TEST_P(NodeRebuildScaling, LastNodeResultsAreFinite) {
  const FixedRowCase &t = GetParam();
  const int n = static_cast<int>(t.cost.size());
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  const double cl = t.b, cu = t.b;
  const int row = 0, col = 1;
  ASSERT_EQ(QB_load_lp(kc, n, t.cost.data(), t.lo.data(), t.up.data(), 1, &cl, &cu, 1, &row, &col, &t.a), 0);
  std::vector<int> types(n, QB_VARTYPE_INTEGER);
  ASSERT_EQ(QB_set_var_types_all(kc, types.data()), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "algorithm", t.algorithm), 0);
  const int rc = QB_solve(kc);
  EXPECT_EQ(rc, QB_RC_MIP_EXHAUSTED_INFEASIBLE);  // no integer x[1] meets the row

  int status = 0;
  double obj = 0.0;
  std::vector<double> x(n), lambda(1 + n);
  ASSERT_EQ(QB_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
  // The last node's results: finite multipliers and the objective of the returned point.
  for (int k = 0; k <= n; ++k) EXPECT_TRUE(std::isfinite(lambda[k])) << "multiplier " << k;
  double cx = 0.0;
  for (int j = 0; j < n; ++j) cx += t.cost[j] * x[j];
  EXPECT_NEAR(obj, cx, 1e-9 * (1.0 + std::fabs(cx)));
  QB_free(&kc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeRebuildScaling,
    ::testing::Values(FixedRowCase{"ThreeVarsAuto", 0, {-0.63201, -0.146469, 0.95191},
                                   {-2.56336, -1.19964, -2.50915}, {2.14782, 1.43931, 2.99373}, 0.363115, 0.12104},
                      FixedRowCase{"ThreeVarsCg", 2, {-0.63201, -0.146469, 0.95191},
                                   {-2.56336, -1.19964, -2.50915}, {2.14782, 1.43931, 2.99373}, 0.363115, 0.12104},
                      FixedRowCase{"TwoVarsCg", 2, {1.0, -0.5}, {-3.0, -2.0}, {3.0, 2.0}, 2.0, 1.0}),
    [](const ::testing::TestParamInfo<FixedRowCase> &info) { return std::string(info.param.name); });

}  // namespace
