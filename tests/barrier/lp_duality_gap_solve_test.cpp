// Whole barrier solves of an LP (netlib e226) whose rows and bounds, near the end of the run,
// each carry a complementarity product just below the optimality tolerance: their sum, the
// duality gap, is far beyond it, and a run that stopped on the per-item test ended 2.6e-5
// relative above the optimum. The oracle is the active-set method's optimum of the same file;
// the barrier must end within the optimality tolerance (1e-6 relative) of it, with either step
// and with presolve on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// LPs whose optimal objective, 0, is the difference of terms of 2e10 (costs of 1e6 on variables
// near 1e4): rows with a large multiplier at a large right-hand side, and ranged rows on free
// variables. The barrier's last iterates sit some ulps of those terms on either side of the
// rows' bounds, which with multipliers of 1e6 is a gap near 2e-4 that no step removes; the
// tolerance 1e-6 * max(1, |objective|) alone asked for less than the arithmetic resolves, and
// the runs ended "no progress" (-100, -101, -103). Each must end rc 0 at the active-set method's
// optimum of the same file, to 1e-12 of the magnitude sum_j |c_j x_j| of the objective's terms.
struct SolveResult {
  int rc = -1;
  double obj = 0.0, termMagnitude = 0.0;
};

SolveResult solveFile(const char *file, int algorithm, int presolve, int scale) {
  SolveResult r;
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return r;
  if (QB_load_mps_file(kc, file) == 0 && QB_set_int_param_by_name(kc, "outlev", 0) == 0 &&
      QB_set_int_param_by_name(kc, "algorithm", algorithm) == 0 &&
      QB_set_int_param_by_name(kc, "presolve", presolve) == 0 && QB_set_int_param_by_name(kc, "scale", scale) == 0) {
    r.rc = QB_solve(kc);
    int n = 0, status = 0;
    QB_get_number_vars(kc, &n);
    std::vector<double> x(n), c(n);
    if (QB_get_solution(kc, &status, &r.obj, x.data(), nullptr) != 0 || QB_get_objgrad_values_all(kc, c.data()) != 0)
      r.rc = -1;
    for (int j = 0; j < n; ++j) r.termMagnitude += std::fabs(c[j] * x[j]);
  }
  QB_free(&kc);
  return r;
}

TEST(LpDualityGapSolve, BarrierEndsAtTheOptimumBetweenLargeCancellingObjectiveTerms) {
  const char *rows = QB_FIXTURES_DIR "/lp_gap_rows_cancelling_large_terms.mps";
  const char *ranges = QB_FIXTURES_DIR "/lp_gap_ranges_free_cancelling_large_terms.mps";
  const struct {
    const char *file;
    int algorithm, presolve, scale;
  } cases[] = {{rows, 1, 1, 1},   {rows, 1, 1, 0},   {rows, 1, 0, 1},   {rows, 1, 0, 0},
               {rows, 2, 1, 1},   {rows, 2, 1, 0},   {rows, 2, 0, 1},   {rows, 2, 0, 0},
               {ranges, 1, 0, 1}, {ranges, 1, 0, 0}, {ranges, 2, 0, 1}, {ranges, 2, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " algorithm " << c.algorithm << " presolve " << c.presolve
                                      << " scale " << c.scale);
    const SolveResult ref = solveFile(c.file, 3, 1, 1);
    ASSERT_EQ(ref.rc, 0);
    ASSERT_GT(ref.termMagnitude, 1e10);
    const SolveResult got = solveFile(c.file, c.algorithm, c.presolve, c.scale);
    EXPECT_EQ(got.rc, 0);
    EXPECT_NEAR(got.obj, ref.obj, 1e-12 * ref.termMagnitude);
  }
}

// An LP whose optimum, 0 at x1 = x2 = 1e10 (both at a bound), leaves the row x1 + x2 + x3 <= 3e10
// with a slack of 1e10. The CG barrier's multiplier of that row stayed at 2.5e-13, a product of
// 2.5e-3 against the tolerance 1e-6 and above the rounding floor (8.9e-4), while every other
// product was below 4e-12: the runs with presolve ended "no progress" (-100) at the optimum.
// Moving the row's multiplier onto the bound multipliers of x1 and x2 leaves the dual residual as
// it is and removes that product: the run must end rc 0 within the optimality tolerance of the
// active-set method's optimum, with both steps, presolve and scaling on and off.
TEST(LpDualityGapSolve, ATinyMultiplierOnARowFarFromItsBoundDoesNotHoldTheRunBack) {
  const char *file = QB_FIXTURES_DIR "/lp_gap_tiny_multiplier_on_far_row.mps";
  const SolveResult ref = solveFile(file, 3, 1, 1);
  ASSERT_EQ(ref.rc, 0);
  for (int algorithm = 1; algorithm <= 2; ++algorithm)
    for (int presolve = 0; presolve <= 1; ++presolve)
      for (int scale = 0; scale <= 1; ++scale) {
        SCOPED_TRACE(::testing::Message() << "algorithm " << algorithm << " presolve " << presolve << " scale "
                                          << scale);
        const SolveResult got = solveFile(file, algorithm, presolve, scale);
        EXPECT_EQ(got.rc, 0);
        EXPECT_NEAR(got.obj, ref.obj, 1e-6 * std::fmax(1.0, std::fabs(ref.obj)));
      }
}

// LPs with an inequality or a bound that is a multiple of an equality row (x0 + x1 <= 20 beside
// 2 x0 + 2 x1 = 40; x >= -5 beside -8 x = 40): the pair's multipliers may share any amount of
// their common value, and the Direct barrier's drifted along that ray up to 1e8, while the
// relaxation of the equality left the inequality 2e-11 off its bound. The product 1e-4 to 1e-2
// held the optimum off the gap test and the runs ended "step below xtol" (-101). Moving such a
// multiplier onto its equality row leaves the dual residual as it is and has no product: each
// run must end rc 0 within the optimality tolerance of the active-set method's optimum.
TEST(LpDualityGapSolve, AMultiplierSharedWithAMultipleOfAnEqualityRowDoesNotHoldTheRunBack) {
  const struct {
    const char *file;
    int presolve;
  } cases[] = {{QB_FIXTURES_DIR "/lp_gap_row_parallel_to_equality.mps", 0},
               {QB_FIXTURES_DIR "/lp_gap_bound_parallel_to_equality.mps", 0},
               {QB_FIXTURES_DIR "/lp_gap_row_parallel_to_equality_presolved.mps", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " presolve " << c.presolve);
    const SolveResult ref = solveFile(c.file, 3, 1, 1);
    ASSERT_EQ(ref.rc, 0);
    const SolveResult got = solveFile(c.file, 1, c.presolve, 1);
    EXPECT_EQ(got.rc, 0);
    EXPECT_NEAR(got.obj, ref.obj, 1e-6 * std::fmax(1.0, std::fabs(ref.obj)));
  }
}

}  // namespace
