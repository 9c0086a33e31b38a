// Active-set solves of LP models against the barrier on the same model.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>

#include <string>
#include <vector>

#include "lp_free_pair_ray.h"
#include "lp_tiny_entry_ray.h"
#include "fixtures/lp_ray_below_dual_tolerance.h"
#include "xquembra.h"

namespace {

// An LP given by coordinates, as the fixtures hold it.
struct LpData {
  const char *name;
  int cols, rows, entries;
  const double *cost, *colLower, *colUpper, *rowLower, *rowUpper;
  const int *entryRow, *entryCol;
  const double *entryValue;
};

#define QB_LP_DATA(ns)                                                                                        \
  LpData {                                                                                                     \
    #ns, ns::kCols, ns::kRows, ns::kEntries, ns::kCost, ns::kColLower, ns::kColUpper, ns::kRowLower,           \
        ns::kRowUpper, ns::kEntryRow, ns::kEntryCol, ns::kEntryValue                                           \
  }

struct Result {
  int rc = -1;
  double obj = 0.0;
  std::vector<double> x;
};

Result solveLp(const LpData &lp, int algorithm, int presolve = 1) {
  Result r;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  if (kc == nullptr) return r;
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  EXPECT_EQ(QB_load_lp(kc, lp.cols, lp.cost, lp.colLower, lp.colUpper, lp.rows, lp.rowLower, lp.rowUpper,
                       lp.entries, lp.entryRow, lp.entryCol, lp.entryValue),
            0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "algorithm", algorithm), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "presolve", presolve), 0);
  r.rc = QB_solve(kc);
  r.x.assign(lp.cols, 0.0);
  int status = 0;
  EXPECT_EQ(QB_get_solution(kc, &status, &r.obj, r.x.data(), nullptr), 0);
  QB_free(&kc);
  return r;
}

double largestViolation(const LpData &lp, const std::vector<double> &x) {
  double worst = 0.0;
  for (int j = 0; j < lp.cols; ++j) worst = fmax(worst, fmax(lp.colLower[j] - x[j], x[j] - lp.colUpper[j]));
  std::vector<double> activity(lp.rows, 0.0);
  for (int k = 0; k < lp.entries; ++k) activity[lp.entryRow[k]] += lp.entryValue[k] * x[lp.entryCol[k]];
  for (int i = 0; i < lp.rows; ++i)
    worst = fmax(worst, fmax(lp.rowLower[i] - activity[i], activity[i] - lp.rowUpper[i]));
  return worst;
}

// LPs with a ray whose cost slope lies below the dual tolerance, or that only the unscaled
// model shows. The active set must end at the optimum to the tolerances, as the barrier does.
// - lp_ray_below_dual_tolerance: slope 1e-7 that only the unscaled model shows; Clp's finish of
//   the scaled LP on the unscaled model put a free column at -3e20, the active set's first step
//   went there, the rows lost their values to cancellation and the run ended "infeasible" (-200).
// - lp_tiny_entry_ray: free columns with entries of rounding noise only; Clp's scaled model
//   came out "optimal" with them basic at -8e14, the unscaled run proved the ray, the scaled
//   answer was taken as the LP step and the run ended "optimal" at 84.48, 2.8 below the optimum.
TEST(ActiveSetLpSolve, ARayBelowTheDualToleranceEndsAtTheBarrierOptimum) {
  const LpData cases[] = {QB_LP_DATA(lp_ray_below_dual_tolerance), QB_LP_DATA(lp_tiny_entry_ray)};
  for (const LpData &lp : cases) {
    SCOPED_TRACE(lp.name);
    const Result barrier = solveLp(lp, 1);
    ASSERT_EQ(barrier.rc, 0);
    ASSERT_LE(largestViolation(lp, barrier.x), 1e-6);
    const Result as = solveLp(lp, 3);
    EXPECT_EQ(as.rc, 0);
    EXPECT_LE(largestViolation(lp, as.x), 1e-6);
    EXPECT_NEAR(as.obj, barrier.obj, 1e-6 * (1.0 + fabs(barrier.obj)));
  }
}

// LPs whose nearly parallel free columns make a ray of cost slope far below the dual tolerance
// (lp_free_pair_ray.h): without presolve Clp's dual method answered "optimal" with a free column
// nonbasic at 1e10 and a tolerance-level reduced cost that still called for a move back, and
// the active set ended "optimal" 5.2 and 0.33 above the optimum. The active set must end within
// the barrier's accuracy of the barrier's optimum, with and without presolve.
TEST(ActiveSetLpSolve, AFreeColumnLeftFarOutByTheDualMethodIsNotTakenForTheOptimum) {
  const LpData lps[] = {QB_LP_DATA(lp_free_pair_ray), QB_LP_DATA(lp_free_pair_ray_eq)};
  for (const LpData &lp : lps) {
    for (int presolve = 0; presolve <= 1; ++presolve) {
      SCOPED_TRACE(std::string(lp.name) + (presolve != 0 ? " presolve" : " no presolve"));
      const Result barrier = solveLp(lp, 1, presolve);
      ASSERT_EQ(barrier.rc, 0);
      ASSERT_LE(largestViolation(lp, barrier.x), 1e-6);
      const Result as = solveLp(lp, 3, presolve);
      EXPECT_EQ(as.rc, 0);
      EXPECT_LE(largestViolation(lp, as.x), 1e-6);
      // The barrier ends up to 1.5e-5 relative below the vertex optimum of lp_free_pair_ray.
      EXPECT_NEAR(as.obj, barrier.obj, 1e-4 * (1.0 + fabs(barrier.obj)));
    }
  }
}

// The master LP with a ray of cost slope 2.5e-8 (lp_free_pair_unbounded): the active set must
// not run to a limit. It proves the ray (-300) or ends at the optimum to the tolerances, which
// the barrier finds once the free columns are boxed at +-1000 (where the ray changes the cost by
// less than 1e-4).
TEST(ActiveSetLpSolve, AFreeColumnLeftFarOutAlongARayEndsTheRunWithoutALimit) {
  LpData lp = QB_LP_DATA(lp_free_pair_unbounded);
  std::vector<double> boxLower(lp.colLower, lp.colLower + lp.cols), boxUpper(lp.colUpper, lp.colUpper + lp.cols);
  for (int j = 0; j < lp.cols; ++j) {
    if (lp.cost[j] != 0.0) continue;
    boxLower[j] = fmax(boxLower[j], -1000.0);
    boxUpper[j] = fmin(boxUpper[j], 1000.0);
  }
  LpData boxed = lp;
  boxed.colLower = boxLower.data();
  boxed.colUpper = boxUpper.data();
  const Result reference = solveLp(boxed, 1, 0);
  ASSERT_EQ(reference.rc, 0);
  for (int presolve = 0; presolve <= 1; ++presolve) {
    SCOPED_TRACE(presolve != 0 ? "presolve" : "no presolve");
    const Result as = solveLp(lp, 3, presolve);
    ASSERT_TRUE(as.rc == 0 || as.rc == -300) << "rc " << as.rc;
    if (as.rc != 0) continue;
    EXPECT_LE(largestViolation(lp, as.x), 1e-6);
    EXPECT_NEAR(as.obj, reference.obj, 1e-4 * (1.0 + fabs(reference.obj)));
  }
}

// The ray of lp_free_pair_unbounded checked on the fixture's own numbers: x2 = -2s, x5 = s
// leaves every row without the cost column x7 as it is, and x7, free, keeps the one row it is
// in, the cut row, as it is too. Returns the cost change per unit of s (x7's move) and fails
// the test when those rows change at all or the change lies within the rounding of the cut
// row's terms.
double freePairRayCostSlope(const LpData &lp) {
  const int j2 = 2, j5 = 5, jCost = 7;
  std::vector<double> dir(lp.cols, 0.0);
  dir[j2] = -2.0;
  dir[j5] = 1.0;
  std::vector<double> change(lp.rows, 0.0), terms(lp.rows, 0.0), costEntry(lp.rows, 0.0);
  for (int k = 0; k < lp.entries; ++k) {
    const int i = lp.entryRow[k], j = lp.entryCol[k];
    change[i] += lp.entryValue[k] * dir[j];
    terms[i] += fabs(lp.entryValue[k] * dir[j]);
    if (j == jCost) costEntry[i] = lp.entryValue[k];
  }
  int cutRow = -1;
  for (int i = 0; i < lp.rows; ++i) {
    if (costEntry[i] != 0.0) {
      EXPECT_EQ(cutRow, -1) << "the cost column enters one row";
      cutRow = i;
    } else {
      EXPECT_EQ(change[i], 0.0) << "row " << i;
    }
  }
  if (cutRow < 0) return 0.0;
  EXPECT_GT(fabs(change[cutRow]), 1e6 * DBL_EPSILON * terms[cutRow]);
  for (int j : {j2, j5, jCost}) EXPECT_TRUE(lp.colLower[j] <= -1e20 && lp.colUpper[j] >= 1e20) << j;
  // x7 moves by -change / entry to keep the cut row; the cost is x7.
  return lp.cost[jCost] * (-change[cutRow] / costEntry[cutRow]);
}

// The same master LP is unbounded: along its ray the cost falls by 2.5e-8 per unit, 1.3e-8 per
// unit of the largest move, just past the dual tolerance of 1e-8 and far beyond rounding. The
// primal method on the unscaled model stopped at the vertex where the ray starts and called it
// optimal, and the run ended there "optimal" (rc 0, objective 72) with and without presolve.
TEST(ActiveSetLpSolve, AnLpWhoseRaySlopeLiesAtTheDualToleranceEndsUnbounded) {
  const LpData lp = QB_LP_DATA(lp_free_pair_unbounded);
  ASSERT_LT(freePairRayCostSlope(lp), 0.0);
  for (int presolve = 0; presolve <= 1; ++presolve) {
    SCOPED_TRACE(presolve != 0 ? "presolve" : "no presolve");
    const Result as = solveLp(lp, 3, presolve);
    EXPECT_EQ(as.rc, -300);
    EXPECT_LE(largestViolation(lp, as.x), 1e-6);
  }
}

// Feasible, unbounded LPs (shrunk from random models) that Clp's primal method on the scaled
// model, run after the dual method, called primal infeasible: without presolve the run ended
// "infeasible" (-200) after one LP. The primal method on the unscaled model proves the ray.
TEST(ActiveSetLpSolve, UnboundedLpsCalledInfeasibleByTheScaledSimplexEndUnbounded) {
  // min -1.36 x0, x0 >= -1, x1 free, 4.10186 <= 3.291 x1 <= 7.10186: x0 runs to +inf.
  const double c1[] = {-1.36, 0.0}, l1[] = {-1.0, -QB_INFINITY}, u1[] = {QB_INFINITY, QB_INFINITY};
  const double rl1[] = {4.101859999999999}, ru1[] = {7.101859999999999}, v1[] = {3.291};
  const int r1[] = {0}, k1[] = {1};
  // x2 free with cost -1.71 and 2.228 x2 in a row with only a lower bound: x2 runs to +inf.
  const double c2[] = {-1.51, -0.15, -1.71, -2.88}, l2[] = {1.0, -2.0, -QB_INFINITY, -1.0};
  const double u2[] = {5.0, 2.0, QB_INFINITY, QB_INFINITY}, rl2[] = {-9.013028, 12.16}, ru2[] = {QB_INFINITY, 12.16};
  const double v2[] = {1.324, 2.228, 2.0, 1.5};
  const int r2[] = {0, 0, 1, 1}, k2[] = {1, 2, 0, 1};
  // Both columns free, 2.783 x1 = 2.03159: x0 runs to +inf. The dual method found the ray, the
  // primal method after it called the LP primal infeasible, and its verdict stood.
  const double c3[] = {-1.43, -0.64}, l3[] = {-QB_INFINITY, -QB_INFINITY}, u3[] = {QB_INFINITY, QB_INFINITY};
  const double rl3[] = {2.03159}, ru3[] = {2.03159}, v3[] = {2.783};
  const LpData cases[] = {
      {"one row", 2, 1, 1, c1, l1, u1, rl1, ru1, r1, k1, v1},
      {"one equality", 2, 1, 1, c3, l3, u3, rl3, ru3, r1, k1, v3},
      {"two rows", 4, 2, 4, c2, l2, u2, rl2, ru2, r2, k2, v2},
  };
  for (const LpData &lp : cases) {
    for (int presolve = 0; presolve <= 1; ++presolve) {
      SCOPED_TRACE(std::string(lp.name) + (presolve != 0 ? ", presolve" : ", no presolve"));
      const Result as = solveLp(lp, 3, presolve);
      // Unbounded, proved from a feasible point (-300) or from the start (-301, unbounded or
      // infeasible), never infeasible.
      EXPECT_TRUE(as.rc == -300 || as.rc == -301) << "rc " << as.rc;
    }
  }
}

}  // namespace
