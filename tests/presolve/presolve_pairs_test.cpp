// Complementarity pairs through presolve: a pair member that presolve fixes away from 0 pins its
// partner at 0 in every pass, also when the fixing comes from bounds the rows imply rather than
// from the host's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "presolve_fixture.h"
#include "xquembra.h"

namespace {

// Seven variables, two equality rows, the pair (x0, x1). The first row, -x1 - 2 x2 + 2 x3 = -16
// with x1, x2 in [0, 4] and x3 in [-2, 0], can only hold at x1 = 4, x2 = 4, x3 = -2: tightening
// fixes x1 at 4 after the opening pass, and the pair then asks x0 = 0.
struct PairLp {
  std::vector<double> xlo{0, 0, 0, -2, 0, -1, 0}, xup{4, 4, 4, 0, 2, 2, 4};
  std::vector<double> obj{-4.5, 4.5, -2.5, -5.25, 1, 3.5, 5.25};
  std::vector<double> clo{-16, 39}, cup{-16, 39};
  std::vector<std::tuple<int, int, double>> A{{0, 1, -1}, {0, 2, -2}, {0, 3, 2},  {1, 0, 5}, {1, 1, 4},
                                              {1, 2, 4},  {1, 3, -4}, {1, 4, 2},  {1, 5, 2}, {1, 6, 5}};
};

// The optimum over both branches of the pair (x0 = 0 or x1 = 0), each solved by Clp; NaN when
// neither branch is feasible.
double branchOptimum(const PairLp &lp) {
  double best = NAN;
  for (int member : {0, 1}) {
    std::vector<double> lo = lp.xlo, up = lp.xup;
    if (lo[member] > 0.0 || up[member] < 0.0) continue;
    lo[member] = up[member] = 0.0;
    const double f = clpOptimum(7, 2, lo, up, lp.clo, lp.cup, lp.obj, lp.A, 0);
    if (!std::isnan(f) && !(f >= best)) best = f;
  }
  return best;
}

int solvePairLp(const PairLp &lp, int presolve, std::vector<double> *x, double *f) {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  QB_set_int_param(kc, QB_PARAM_OUTLEV, QB_OUTLEV_NONE);
  QB_set_int_param_by_name(kc, "presolve", presolve);
  QB_add_vars(kc, 7, nullptr);
  QB_set_var_lobnds_all(kc, lp.xlo.data());
  QB_set_var_upbnds_all(kc, lp.xup.data());
  int idx[7] = {0, 1, 2, 3, 4, 5, 6};
  QB_add_obj_linear_struct(kc, 7, idx, lp.obj.data());
  QB_add_cons(kc, 2, nullptr);
  for (int i = 0; i < 2; ++i) {
    QB_set_con_lobnd(kc, i, lp.clo[i]);
    QB_set_con_upbnd(kc, i, lp.cup[i]);
  }
  for (auto &[i, j, a] : lp.A) QB_add_con_linear_term(kc, i, j, a);
  const int types[1] = {QB_CCTYPE_VAR}, first[1] = {0}, second[1] = {1};
  EXPECT_EQ(QB_set_compcons(kc, 1, types, first, second), 0);
  const int rc = QB_solve(kc);
  x->assign(7, NAN);
  QB_get_var_primal_values_all(kc, x->data());
  QB_get_obj_value(kc, f);
  QB_free(&kc);
  return rc;
}

TEST(PresolvePairs, AMemberFixedByImpliedBoundsPinsItsPartner) {
  const PairLp lp;
  const double oracle = branchOptimum(lp);
  ASSERT_FALSE(std::isnan(oracle));
  for (int presolve : {1, 0}) {
    SCOPED_TRACE(presolve);
    std::vector<double> x;
    double f = NAN;
    ASSERT_EQ(solvePairLp(lp, presolve, &x, &f), 0);
    EXPECT_LE(std::min(x[0], x[1]), 1e-6) << "the pair (" << x[0] << ", " << x[1] << ") does not hold";
    EXPECT_NEAR(f, oracle, 1e-6 * std::max(1.0, std::fabs(oracle)));
  }
}

// With x0 held at 0.1 or more the pinned partner has no room: the rows alone still hold (x0 =
// 0.1, x4 = 0.25, x5 = -1), but both branches of the pair are infeasible, and the solve must not
// end optimal at a point with both members positive.
TEST(PresolvePairs, APinnedPartnerThatCannotBeZeroMakesTheModelInfeasible) {
  PairLp lp;
  lp.xlo[0] = 0.1;
  PairLp rowsOnly = lp;
  rowsOnly.xlo[1] = rowsOnly.xup[1] = 4.0;  // x1 as the rows fix it, no pair asked
  ASSERT_FALSE(std::isnan(clpOptimum(7, 2, rowsOnly.xlo, rowsOnly.xup, lp.clo, lp.cup, lp.obj, lp.A, 0)));
  ASSERT_TRUE(std::isnan(branchOptimum(lp)));
  std::vector<double> x;
  double f = NAN;
  const int rc = solvePairLp(lp, 1, &x, &f);
  EXPECT_LE(rc, -200);
  EXPECT_GE(rc, -299);
}

}  // namespace
