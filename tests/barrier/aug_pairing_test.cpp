// Whole barrier solves large enough for the AUG's MA57-form analysis to pair its constraint rows
// with primal rows: they reach the optimum that the MA27 form (which orders the AUG by minimum
// degree alone) reaches, and a factor released and computed again on the paired analysis gives
// the same solves to the bit.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "context/context.h"
#include "problem_model.h"
#include "test_problem.h"

namespace {

struct Outcome {
  int status = -1, iters = -1;
  double obj = NAN;
  std::vector<double> x, lambda;
  int64_t releases = 0;
};

Outcome solve(const qbtest::TestProblem &p, int algorithm, int linsolver, bool releaseAnySize) {
  Outcome o;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "linsolver", linsolver), 0);
  EXPECT_EQ(qbtest::buildProblemModel(kc, p), 0);
  kc->barLinsys.augReleaseAnySize = releaseAnySize ? 1 : 0;
  o.status = QB_solve(kc);
  QB_get_number_iters(kc, &o.iters);
  QB_get_obj_value(kc, &o.obj);
  o.x.assign(static_cast<size_t>(p.n), 0.0);
  o.lambda.assign(static_cast<size_t>(p.m), 0.0);
  QB_get_var_primal_values_all(kc, o.x.data());
  QB_get_con_dual_values_all(kc, o.lambda.data());
  o.releases = kc->barLinsys.augReleases;
  QB_free(&kc);
  return o;
}

// n = 6000 gives an AUG of order 11998, above the size from which the rows are paired.
const int kN = 6000;

TEST(BarrierAugPairing, PairedOrderReachesTheOptimumOfTheMa27Form) {
  const qbtest::TestProblem p = qbtest::chainedRosenbrockEq(kN);
  for (int algorithm : {1, 2}) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    const Outcome ma57 = solve(p, algorithm, 5, false);
    const Outcome ma27 = solve(p, algorithm, 4, false);
    ASSERT_EQ(ma57.status, 0);
    ASSERT_EQ(ma27.status, 0);
    EXPECT_NEAR(ma57.obj, ma27.obj, 1e-8 * fmax(1.0, fabs(ma27.obj)));
    double dx = 0.0;
    for (size_t i = 0; i < ma57.x.size(); ++i) dx = fmax(dx, fabs(ma57.x[i] - ma27.x[i]));
    EXPECT_LT(dx, 1e-6);
  }
}

TEST(BarrierAugPairing, ReleasedFactorOfAPairedAnalysisSolvesTheSame) {
  const qbtest::TestProblem p = qbtest::chainedRosenbrockEq(kN);
  int64_t releases = 0;
  for (int algorithm : {1, 2}) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    const Outcome kept = solve(p, algorithm, 5, false);
    const Outcome released = solve(p, algorithm, 5, true);
    EXPECT_EQ(released.status, kept.status);
    EXPECT_EQ(released.iters, kept.iters);
    ASSERT_EQ(released.x.size(), kept.x.size());
    EXPECT_EQ(memcmp(released.x.data(), kept.x.data(), kept.x.size() * sizeof(double)), 0);
    EXPECT_EQ(memcmp(released.lambda.data(), kept.lambda.data(), kept.lambda.size() * sizeof(double)), 0);
    releases += released.releases;
  }
  EXPECT_GT(releases, 0);  // the comparison covers a factor computed again
}

}  // namespace
