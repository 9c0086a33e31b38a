// L2-norm cone models solved with every non-exact Hessian choice and several algorithms: a
// return code of 0 must come with the analytic optimum. The cones are then rewritten as
// quadratic rows with auxiliary variables, whose stationarity the termination test has to judge
// as well as that of the host variables (the models and their optima: tests/problems).
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "problem_model.h"
#include "xquembra.h"

namespace {

double buildAndSolve(int model, int hessopt, int algorithm, int *rc) {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "hessopt", hessopt);
  QB_set_int_param_by_name(kc, "algorithm", algorithm);
  EXPECT_EQ(qbtest::buildConeModel(kc, model), 0);
  *rc = QB_solve(kc);
  double obj = NAN;
  int status = 0;
  QB_get_solution(kc, &status, &obj, nullptr, nullptr);
  QB_free(&kc);
  return obj;
}

TEST(SocpQuasiNewton, SuccessMeansTheAnalyticOptimum) {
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
          EXPECT_NEAR(obj, qbtest::coneModelOptimum(model), 1e-4 * (1.0 + qbtest::coneModelOptimum(model)));
        }
      }
}

}  // namespace
