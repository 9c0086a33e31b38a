// A solve whose evaluation routine starts failing part way and still ends 0 reports the
// objective and row values of the point it returns, not the cleared arrays of the failed
// evaluation, with or without crossover after the barrier run.
#include <gtest/gtest.h>

#include <cmath>

#include "fuzz/call_program.h"
#include "xquembra.h"

namespace {

// Callbacks made so far and the first one that fails (-502).
int gCalls = 0, gFailFrom = 1 << 30;

// Objective 2.5 x² - 2x (model part) + 0.1 x⁴ (callback part).
double hostObjective(double x) { return 2.5 * x * x - 2.0 * x + 0.1 * std::pow(x, 4); }

int quarticPart(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rr, void *) {
  if (++gCalls >= gFailFrom) return -502;
  const double x = rq->x[0];
  if ((rq->type == EVALFC || rq->type == EVALFCGA) && rr->obj != nullptr) *rr->obj = 0.1 * std::pow(x, 4);
  if ((rq->type == EVALGA || rq->type == EVALFCGA) && rr->objGrad != nullptr) rr->objGrad[0] = 0.4 * std::pow(x, 3);
  return 0;
}

// One variable in [-3, 6]; four range rows, the last 2x in [-3, 3], the others empty.
QBX_context *quarticModel(int presolve, int hessopt, int honorbnds, int maxcrossit) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_set_int_param_by_name(kc, "maxit", 200);
  QB_set_int_param_by_name(kc, "hessopt", hessopt);
  QB_set_int_param_by_name(kc, "honorbnds", honorbnds);
  QB_set_int_param_by_name(kc, "presolve", presolve);
  QB_set_double_param_by_name(kc, "feastol", 1e-7);
  QB_set_double_param_by_name(kc, "xtol", 1e-7);
  QB_set_int_param_by_name(kc, "xtol_iters", 3);
  QB_set_int_param_by_name(kc, "bar_maxcrossit", maxcrossit);
  QB_add_vars(kc, 1, nullptr);
  QB_set_var_lobnd(kc, 0, -3);
  QB_set_var_upbnd(kc, 0, 6);
  QB_add_obj_quadratic_term(kc, 0, 0, 2.5);
  QB_add_obj_linear_term(kc, 0, -2);
  QB_add_cons(kc, 4, nullptr);
  const double lo[4] = {-5, -5, -3, -3}, up[4] = {4, 2, 3, 3};
  for (int i = 0; i < 4; ++i) {
    QB_set_con_lobnd(kc, i, lo[i]);
    QB_set_con_upbnd(kc, i, up[i]);
  }
  QB_add_con_linear_term(kc, 3, 0, 2.0);
  QB_callback *cb = nullptr;
  QB_add_eval_callback_one(kc, -1, quarticPart, &cb);
  QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, 0, nullptr, nullptr, quarticPart);
  return kc;
}

// A second solve (warm, from the first one's point) whose routine fails from its k-th call on,
// for k over the run: every solve that ends 0 after its routine failed reports f and the rows at
// its point. Without crossover the failures that matter hit the trial points of the iterate at
// the optimum, and the run ends on short steps; with crossover they may also start in the
// crossover, whose failure hands back the barrier point, and evaluating that point once more
// fails as well.
TEST(BarrierFailedEvaluation, ResultOfASecondSolveWhoseRoutineStartsFailingIsThatOfItsPoint) {
  struct Case {
    int presolve, hessopt, honorbnds, maxcrossit;
  } table[] = {{0, 3, 1, 0}, {1, 3, 0, 0}, {0, 2, 0, 0}, {1, 2, 1, 0},
               {0, 3, 1, 1}, {1, 3, 0, 1}, {0, 2, 0, 3}, {1, 2, 1, 3}};
  for (const Case &c : table) {
    int optimalAfterFailure = 0;
    for (int k = 1; k < 40; ++k) {
      SCOPED_TRACE(testing::Message() << "presolve " << c.presolve << " hessopt " << c.hessopt << " honorbnds "
                                      << c.honorbnds << " bar_maxcrossit " << c.maxcrossit
                                      << " failing from call " << k);
      gCalls = 0;
      gFailFrom = 1 << 30;
      QBX_context *kc = quarticModel(c.presolve, c.hessopt, c.honorbnds, c.maxcrossit);
      ASSERT_NE(kc, nullptr);
      ASSERT_EQ(QB_solve(kc), 0);
      gFailFrom = gCalls + k;
      const int rc = QB_solve(kc);
      if (rc == 0) {
        double x = 0.0, obj = 0.0, rows[4] = {-1, -1, -1, -1};
        int status = 0;
        ASSERT_EQ(QB_get_solution(kc, &status, &obj, &x, nullptr), 0);
        ASSERT_EQ(QB_get_con_values_all(kc, rows), 0);
        const double f = hostObjective(x);
        EXPECT_NEAR(obj, f, 1e-9 * (1.0 + std::fabs(f)));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i], 0.0);
        EXPECT_NEAR(rows[3], 2.0 * x, 1e-12);
        if (gCalls >= gFailFrom) ++optimalAfterFailure;
      }
      QB_free(&kc);
    }
    // The sweep reaches runs that end 0 although their routine failed.
    EXPECT_GT(optimalAfterFailure, 0);
  }
}

// x0 in [-3, 0.5], x1 >= 2 and the row 0.5 (x0² + x1²) = 0, with x0, x1 a complementary pair:
// infeasible, the row is at least 2 wherever the bounds hold. The routine (objective
// sum (x_j - 0.1 j)² + x0 x1 and the row) fails at every third call, counted from an offset.
int gRowCalls = 0;

int infeasibleRowPart(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rr, void *) {
  if (++gRowCalls % 3 == 0) return QB_RC_EVALUATION_FAILURE;
  const double *x = rq->x;
  if (rq->type == EVALFC || rq->type == EVALFCGA) {
    *rr->obj = x[0] * x[0] + (x[1] - 0.1) * (x[1] - 0.1) + x[0] * x[1];
    rr->c[0] = 0.5 * (x[0] * x[0] + x[1] * x[1]);
  }
  return 0;
}

// The worst violation of the rows and bounds at x, from the model's data.
double infeasibleRowViolation(const double *x) {
  return std::fmax(std::fmax(0.5 * (x[0] * x[0] + x[1] * x[1]), 2.0 - x[1]),
                   std::fmax(x[0] - 0.5, -3.0 - x[0]));
}

// Failed evaluations clear the host's row values to zeros, which meet the row. With a host
// linear solver (the call programs' one, through an eigen decomposition), differenced gradients
// and BFGS the run stalls at x1 = 2, where a retry after
// such a failure found that point "feasible" and ended 0 with the row at 2. A solve that ends
// 0 meets its rows and bounds at its point.
TEST(BarrierFailedEvaluation, SolveOfAnInfeasibleRowDoesNotEndOptimalOnClearedRowValues) {
  struct Case {
    int offset, algorithm;
  } table[] = {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {0, 1}, {1, 1}, {2, 1}, {4, 1}};
  for (const Case &c : table) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " algorithm " << c.algorithm);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    QB_set_int_param(kc, QB_PARAM_OUTLEV, 0);
    QB_add_vars(kc, 2, nullptr);
    const double lo[] = {-3, 2}, up[] = {0.5, QB_INFINITY};
    QB_set_var_lobnds_all(kc, lo);
    QB_set_var_upbnds_all(kc, up);
    QB_add_cons(kc, 1, nullptr);
    QB_set_con_eqbnd(kc, 0, 0.0);
    int type[] = {QB_CCTYPE_VAR}, first[] = {0}, second[] = {1};
    QB_set_compcons(kc, 1, type, first, second);
    QB_callback *cb = nullptr;
    QB_add_eval_callback_all(kc, infeasibleRowPart, &cb);
    QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, nullptr);
    QB_set_int_param(kc, QB_PARAM_HESSOPT, QB_HESSOPT_BFGS);
    QB_set_int_param(kc, QB_PARAM_GRADOPT, QB_GRADOPT_FORWARD);
    QB_set_int_param(kc, QB_PARAM_ALGORITHM, c.algorithm);
    QB_set_int_param(kc, QB_PARAM_BAR_FEASIBLE, 0);
    QB_set_int_param(kc, QB_PARAM_PRESOLVE, 0);
    QB_set_int_param(kc, QB_PARAM_HONORBNDS, 0);
    QB_set_int_param(kc, QB_PARAM_MAXIT, 100);
    QB_set_int_param(kc, QB_PARAM_CG_MAXIT, 30);
    QB_set_int_param(kc, QB_PARAM_PAR_NUMTHREADS, 1);
    callprog::host().linMode = 1;
    QB_set_linsolver_callback(kc, callprog::qbLinsolver, nullptr);
    gRowCalls = c.offset;
    const int rc = QB_solve(kc);
    double x[2] = {0, 0}, feastol = 0.0;
    ASSERT_EQ(QB_get_var_primal_values_all(kc, x), 0);
    QB_get_double_param(kc, QB_PARAM_FEASTOL, &feastol);
    const double violation = infeasibleRowViolation(x);
    EXPECT_FALSE(rc == 0 && violation > feastol) << "ends 0 with its rows and bounds missed by " << violation;
    QB_free(&kc);
  }
}

}  // namespace
