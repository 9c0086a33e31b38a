// L2-norm cone models solved with every non-exact Hessian choice and several algorithms: a
// return code of 0 must come with the analytic optimum. The cones are then rewritten as
// quadratic rows with auxiliary variables, whose stationarity the termination test has to judge
// as well as that of the host variables.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "xquembra.h"

namespace {

// 0: min t1 + t2 s.t. ||x - a|| <= t1, ||y - b|| <= t2, x1 + y1 = 0, a = (1, 2, 2), b = (3, 4):
//    the optimum is |a1 + b1| = 4 (x1 = -y1 moves both centres' first coordinate to one point).
// 1: min t s.t. ||(x1 - 1, x2 - 1)|| <= t, x1 + x2 = 4: the distance of (1, 1) to the line, sqrt(2).
double buildAndSolve(int model, int hessopt, int algorithm, int *rc) {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "hessopt", hessopt);
  QB_set_int_param_by_name(kc, "algorithm", algorithm);
  auto con = [&](const std::vector<int> &v, const std::vector<double> &a, double lo, double up) {
    int c = -1;
    QB_add_con(kc, &c);
    if (lo > -1e20) QB_set_con_lobnd(kc, c, lo);
    if (up < 1e20) QB_set_con_upbnd(kc, c, up);
    QB_add_con_linear_struct_one(kc, (int64_t)v.size(), c, v.data(), a.data());
    return c;
  };
  auto vars = [&](int k) {
    std::vector<int> idx(static_cast<size_t>(k));
    QB_add_vars(kc, k, idx.data());
    for (int j : idx) QB_set_var_lobnd(kc, j, -1e30), QB_set_var_upbnd(kc, j, 1e30);
    return idx[0];
  };
  if (model == 0) {
    const int x = vars(3), y = vars(2), t = vars(2);
    std::vector<int> ov = {t, t + 1};
    std::vector<double> oc = {1.0, 1.0};
    QB_add_obj_linear_struct(kc, 2, ov.data(), oc.data());
    con({x, y}, {1.0, 1.0}, 0.0, 0.0);
    const int c1 = con({t}, {-1.0}, -1e30, 0.0);
    std::vector<int> k1 = {0, 1, 2}, v1 = {x, x + 1, x + 2};
    std::vector<double> a1 = {1, 1, 1}, b1 = {-1, -2, -2};
    EXPECT_EQ(QB_add_con_L2norm(kc, c1, 3, 3, k1.data(), v1.data(), a1.data(), b1.data()), 0);
    const int c2 = con({t + 1}, {-1.0}, -1e30, 0.0);
    std::vector<int> k2 = {0, 1}, v2 = {y, y + 1};
    std::vector<double> a2 = {1, 1}, b2 = {-3, -4};
    EXPECT_EQ(QB_add_con_L2norm(kc, c2, 2, 2, k2.data(), v2.data(), a2.data(), b2.data()), 0);
  } else {
    const int x = vars(2), t = vars(1);
    std::vector<int> ov = {t};
    std::vector<double> oc = {1.0};
    QB_add_obj_linear_struct(kc, 1, ov.data(), oc.data());
    con({x, x + 1}, {1.0, 1.0}, 4.0, 4.0);
    const int c = con({t}, {-1.0}, -1e30, 0.0);
    std::vector<int> k = {0, 1}, v = {x, x + 1};
    std::vector<double> a = {1, 1}, b = {-1, -1};
    EXPECT_EQ(QB_add_con_L2norm(kc, c, 2, 2, k.data(), v.data(), a.data(), b.data()), 0);
  }
  *rc = QB_solve(kc);
  double obj = NAN;
  int status = 0;
  QB_get_solution(kc, &status, &obj, nullptr, nullptr);
  QB_free(&kc);
  return obj;
}

TEST(SocpQuasiNewton, SuccessMeansTheAnalyticOptimum) {
  const double optimum[2] = {4.0, sqrt(2.0)};
  // Algorithms 3 and 4 switch to 1 on L2-norm models, so 1 and 2 cover both barrier variants.
  for (int model = 0; model < 2; ++model)
    for (int hessopt : {2, 3, 4, 5, 6})
      for (int algorithm : {1, 2}) {
        SCOPED_TRACE("model " + std::to_string(model) + " hessopt " + std::to_string(hessopt) + " algorithm " +
                     std::to_string(algorithm));
        int rc = -1;
        const double obj = buildAndSolve(model, hessopt, algorithm, &rc);
        // an honest failure code is allowed for the Direct variant; a wrong success is not
        if (algorithm == 2) {
          EXPECT_EQ(rc, 0);
        }
        if (rc == 0) {
          EXPECT_NEAR(obj, optimum[model], 1e-4 * (1.0 + optimum[model]));
        }
      }
}

}  // namespace
