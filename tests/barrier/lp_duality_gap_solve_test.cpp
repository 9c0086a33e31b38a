// Whole barrier solves of an LP (netlib e226) whose rows and bounds, near the end of the run,
// each carry a complementarity product just below the optimality tolerance: their sum, the
// duality gap, is far beyond it, and a run that stopped on the per-item test ended 2.6e-5
// relative above the optimum. The oracle is the active-set method's optimum of the same file;
// the barrier must end within the optimality tolerance (1e-6 relative) of it, with either step
// and with presolve on and off.
#include <gtest/gtest.h>

#include <cmath>

#include "xquembra.h"

namespace {

const char *kModel = QB_FIXTURES_DIR "/lp_gap_many_small_complementarity_products.mps";

bool solveModel(int algorithm, int presolve, double *obj) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return false;
  bool ok = QB_load_mps_file(kc, kModel) == 0 && QB_set_int_param_by_name(kc, "outlev", 0) == 0 &&
            QB_set_int_param_by_name(kc, "algorithm", algorithm) == 0 &&
            QB_set_int_param_by_name(kc, "presolve", presolve) == 0;
  ok = ok && QB_solve(kc) == 0 && QB_get_obj_value(kc, obj) == 0;
  QB_free(&kc);
  return ok;
}

TEST(LpDualityGapSolve, BarrierEndsWithinTheOptimalityToleranceOfTheActiveSetOptimum) {
  double ref = 0.0;
  ASSERT_TRUE(solveModel(3, 1, &ref));
  const struct {
    int algorithm, presolve;
  } cases[] = {{1, 1}, {1, 0}, {2, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "algorithm " << c.algorithm << " presolve " << c.presolve);
    double obj = 0.0;
    ASSERT_TRUE(solveModel(c.algorithm, c.presolve, &obj));
    EXPECT_NEAR(obj, ref, 1e-6 * std::fmax(1.0, std::fabs(ref)));
  }
}

}  // namespace
