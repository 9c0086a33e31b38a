// The point a mixed-integer search returns keeps the model's complementarity pairs. The model
// below has three pairs (two of them on integers) and two linear equalities. At the integers the
// feasibility pump finds (x2 = 0, x4 = 0, x5 = 3), the fixed-integer NLP is an LP whose presolve
// loses the pair (x0, x1): it ended "optimal" at x0 = 0.2, x1 = 4, and that point became the
// incumbent of an "integer feasible point found" end (-403). The point is checked here against
// the model's data (bounds, rows, integrality, pairs) and its objective recomputed from it.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "minlp/milp_model_solve.h"
#include "xquembra.h"

namespace {

using milp_model::Row;

const std::vector<double> kCost = {-4.5, 4.5, 3.0, -2.5, -2.0, 6.0, -5.25, 1.0, 3.5, 5.25};
const std::vector<double> kLo = {0, 0, 0, 0, 0, 0, -2, 0, -1, 0};
const std::vector<double> kUp = {4, 4, 2, 4, 4, 5, 0, 2, 2, 4};
const std::vector<int> kInteger = {0, 0, 1, 0, 1, 1, 0, 0, 0, 0};
const std::vector<Row> kRows = {
    {-28.0, -28.0, {1, 3, 4, 5, 6}, {-1, -2, -5, -4, 2}},
    {39.0, 39.0, {0, 1, 3, 4, 6, 7, 8, 9}, {5, 4, 4, -2, -4, 2, 2, 5}},
};
const std::vector<int> kFirst = {0, 2, 4}, kSecond = {1, 3, 5};

struct Outcome {
  int rc = 1;
  double obj = 0.0;
  std::vector<double> x;
};

Outcome solve(int method) {
  Outcome o;
  const int n = static_cast<int>(kCost.size());
  o.x.assign(n, 0.0);
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return o;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "mip_method", method);
  QB_set_double_param_by_name(kc, "mip_maxtime_real", 30.0);
  QB_add_vars(kc, n, nullptr);
  QB_set_var_lobnds_all(kc, kLo.data());
  QB_set_var_upbnds_all(kc, kUp.data());
  for (int j = 0; j < n; ++j)
    if (kInteger[j]) QB_set_var_type(kc, j, QB_VARTYPE_INTEGER);
  std::vector<int> all(n);
  for (int j = 0; j < n; ++j) all[j] = j;
  QB_add_obj_linear_struct(kc, n, all.data(), kCost.data());
  QB_add_cons(kc, static_cast<int>(kRows.size()), nullptr);
  for (int i = 0; i < static_cast<int>(kRows.size()); ++i) {
    QB_set_con_lobnd(kc, i, kRows[i].lo);
    QB_set_con_upbnd(kc, i, kRows[i].up);
    QB_add_con_linear_struct_one(kc, static_cast<int64_t>(kRows[i].vars.size()), i, kRows[i].vars.data(),
                                 kRows[i].coefs.data());
  }
  const std::vector<int> types(kFirst.size(), QB_CCTYPE_VAR);
  QB_set_compcons(kc, static_cast<int>(kFirst.size()), types.data(), kFirst.data(), kSecond.data());
  o.rc = QB_solve(kc);
  QB_get_var_primal_values_all(kc, o.x.data());
  QB_get_obj_value(kc, &o.obj);
  QB_free(&kc);
  return o;
}

// Codes that come with an integer-feasible point.
bool returnsPoint(int rc) {
  return rc == 0 || (rc <= -100 && rc >= -109) || rc == QB_RC_MIP_EXHAUSTED_FEASIBLE || rc == QB_RC_MIP_FIRST_FEASIBLE ||
         rc == QB_RC_MIP_SOLVE_LIMIT_FEASIBLE || rc == QB_RC_MIP_NODE_LIMIT_FEASIBLE ||
         (rc <= -400 && rc >= -402);
}

TEST(ComplementarityIncumbent, TheReturnedPointKeepsEveryPairRowAndBound) {
  for (int method : {1, 2}) {
    SCOPED_TRACE("mip_method " + std::to_string(method));
    const Outcome o = solve(method);
    ASSERT_TRUE(returnsPoint(o.rc)) << "rc " << o.rc;
    double f = 0.0;
    for (size_t j = 0; j < kCost.size(); ++j) {
      EXPECT_GE(o.x[j], kLo[j] - 1e-6) << "x[" << j << "]";
      EXPECT_LE(o.x[j], kUp[j] + 1e-6) << "x[" << j << "]";
      if (kInteger[j]) {
        EXPECT_LE(fabs(o.x[j] - nearbyint(o.x[j])), 1e-6) << "x[" << j << "]";
      }
      f += kCost[j] * o.x[j];
    }
    for (const Row &r : kRows) {
      double a = 0.0;
      for (size_t k = 0; k < r.vars.size(); ++k) a += r.coefs[k] * o.x[r.vars[k]];
      EXPECT_GE(a, r.lo - 1e-6);
      EXPECT_LE(a, r.up + 1e-6);
    }
    for (size_t k = 0; k < kFirst.size(); ++k)
      EXPECT_LE(fmin(o.x[kFirst[k]], o.x[kSecond[k]]), 1e-6)
          << "pair (" << kFirst[k] << ", " << kSecond[k] << ") = (" << o.x[kFirst[k]] << ", " << o.x[kSecond[k]]
          << ")";
    EXPECT_NEAR(o.obj, f, 1e-6 * fmax(1.0, fabs(f)));
  }
}

}  // namespace
