// MISQP on models with no integer-feasible point because of a complementarity pair: the row
// -2 x2 + 4 x3 = 1 with x2 in [0, 3] complementary to the integer x3 in [0, 2] has no solution
// (x3 = 0 needs x2 = -0.5 < 0; x3 >= 1 makes x2 = 0 and then x3 = 1/4). The run ended -403,
// "integer feasible point found", at x2 = x3 = 0, where the row is 0. Each end that comes with
// a point is checked here against the model's data, and the verdict must be that no integer
// feasible point was found.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "minlp/milp_model_solve.h"
#include "xquembra.h"

namespace {

using milp_model::Row;

struct Case {
  const char *name;
  std::vector<double> cost, lo, up;
  std::vector<int> integer;
  std::vector<Row> rows;
  std::vector<int> first, second;  // the pairs
};

// The row alone, and the same row among the other rows and pairs of a model with five
// variables (the pair (x0, x1) and three more rows that the row's infeasibility does not need).
const std::vector<Case> kCases = {
    {"the row and its pair alone",
     {1.75, 2.0},
     {0, 0},
     {3, 2},
     {0, 1},
     {{1.0, 1.0, {0, 1}, {-2, 4}}},
     {0},
     {1}},
    {"the row among other rows and pairs",
     {-4.25, -1.75, 1.75, 2.0, -6.0},
     {0, 0, 0, 0, -2},
     {1, 2, 3, 2, 2},
     {0, 0, 0, 1, 0},
     {{-4.0, QB_INFINITY, {1, 2}, {2, -4}},
      {1.0, 1.0, {2, 3}, {-2, 4}},
      {-3.0, QB_INFINITY, {0, 2}, {-4, -1}},
      {-1.0, QB_INFINITY, {4}, {-4}}},
     {0, 2},
     {1, 3}},
};

bool endsWithPoint(int rc) {
  return rc == 0 || (rc <= -100 && rc >= -109) || (rc <= -400 && rc >= -406);
}

// The largest violation of the case's bounds, rows, pairs and integrality at x.
double violation(const Case &k, const std::vector<double> &x) {
  double v = 0.0;
  for (size_t j = 0; j < x.size(); ++j) {
    v = fmax(v, fmax(k.lo[j] - x[j], x[j] - k.up[j]));
    if (k.integer[j]) v = fmax(v, fabs(x[j] - nearbyint(x[j])));
  }
  for (const Row &r : k.rows) {
    double a = 0.0;
    for (size_t t = 0; t < r.vars.size(); ++t) a += r.coefs[t] * x[r.vars[t]];
    v = fmax(v, fmax(r.lo - a, a - r.up));
  }
  for (size_t p = 0; p < k.first.size(); ++p) v = fmax(v, fmin(x[k.first[p]], x[k.second[p]]));
  return v;
}

TEST(MisqpPairInfeasible, NoIntegerFeasiblePointIsReportedWhereNoneExists) {
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.name);
    const int n = static_cast<int>(k.cost.size());
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    QB_set_int_param_by_name(kc, "outlev", 0);
    QB_set_int_param_by_name(kc, "mip_method", 3);
    QB_set_double_param_by_name(kc, "mip_maxtime_real", 30.0);
    ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
    QB_set_var_lobnds_all(kc, k.lo.data());
    QB_set_var_upbnds_all(kc, k.up.data());
    for (int j = 0; j < n; ++j)
      if (k.integer[j]) QB_set_var_type(kc, j, QB_VARTYPE_INTEGER);
    std::vector<int> all(n);
    for (int j = 0; j < n; ++j) all[j] = j;
    QB_add_obj_linear_struct(kc, n, all.data(), k.cost.data());
    ASSERT_EQ(QB_add_cons(kc, static_cast<int>(k.rows.size()), nullptr), 0);
    for (int i = 0; i < static_cast<int>(k.rows.size()); ++i) {
      QB_set_con_lobnd(kc, i, k.rows[i].lo);
      QB_set_con_upbnd(kc, i, k.rows[i].up);
      QB_add_con_linear_struct_one(kc, static_cast<int64_t>(k.rows[i].vars.size()), i, k.rows[i].vars.data(),
                                   k.rows[i].coefs.data());
    }
    const std::vector<int> types(k.first.size(), QB_CCTYPE_VAR);
    ASSERT_EQ(QB_set_compcons(kc, static_cast<int>(k.first.size()), types.data(), k.first.data(), k.second.data()),
              0);
    const int rc = QB_solve(kc);
    std::vector<double> x(n, 0.0);
    QB_get_var_primal_values_all(kc, x.data());
    QB_free(&kc);
    EXPECT_FALSE(endsWithPoint(rc)) << "rc " << rc << ", the point's violation " << violation(k, x);
    EXPECT_TRUE(rc == QB_RC_MIP_EXHAUSTED_INFEASIBLE || (rc <= -200 && rc >= -205)) << "rc " << rc;
  }
}

}  // namespace
