// Active-set solves of LP models against the barrier on the same model.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "fixtures/lp_ray_below_dual_tolerance.h"
#include "xquembra.h"

namespace {

struct Result {
  int rc = -1;
  double obj = 0.0;
  std::vector<double> x;
};

Result solveRayLp(int algorithm) {
  namespace lp = lp_ray_below_dual_tolerance;
  Result r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  if (kc == nullptr) return r;
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  EXPECT_EQ(QB_load_lp(kc, lp::kCols, lp::kCost, lp::kColLower, lp::kColUpper, lp::kRows, lp::kRowLower,
                       lp::kRowUpper, lp::kEntries, lp::kEntryRow, lp::kEntryCol, lp::kEntryValue),
            0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
  r.rc = QB_solve(kc);
  r.x.assign(lp::kCols, 0.0);
  int status = 0;
  EXPECT_EQ(QB_get_solution(kc, &status, &r.obj, r.x.data(), nullptr), 0);
  QB_free(&kc);
  return r;
}

double largestViolation(const std::vector<double> &x) {
  namespace lp = lp_ray_below_dual_tolerance;
  double worst = 0.0;
  for (int j = 0; j < lp::kCols; ++j) worst = fmax(worst, fmax(lp::kColLower[j] - x[j], x[j] - lp::kColUpper[j]));
  std::vector<double> activity(lp::kRows, 0.0);
  for (int k = 0; k < lp::kEntries; ++k) activity[lp::kEntryRow[k]] += lp::kEntryValue[k] * x[lp::kEntryCol[k]];
  for (int i = 0; i < lp::kRows; ++i)
    worst = fmax(worst, fmax(lp::kRowLower[i] - activity[i], activity[i] - lp::kRowUpper[i]));
  return worst;
}

// The LP's ray has a cost slope (1e-7) that only the unscaled model shows. Clp's finish of the
// scaled LP on the unscaled model put a free column at -3e20; the active set's first step went
// there, the rows lost their values to cancellation, and the run ended "infeasible" (-200).
TEST(ActiveSetLpSolve, ARayBelowTheDualToleranceEndsAtTheBarrierOptimum) {
  const Result barrier = solveRayLp(1);
  ASSERT_EQ(barrier.rc, 0);
  ASSERT_LE(largestViolation(barrier.x), 1e-6);
  const Result as = solveRayLp(3);
  EXPECT_EQ(as.rc, 0);
  EXPECT_LE(largestViolation(as.x), 1e-6);
  EXPECT_NEAR(as.obj, barrier.obj, 1e-6 * (1.0 + fabs(barrier.obj)));
}

}  // namespace
