// QB_solve outcomes that come back through codes of their own name: presolve finding an
// objective variable that nothing bounds, a failed derivative check and a derivative check
// that ends the solve on request.
#include <gtest/gtest.h>

#include "xquembra.h"

namespace {

struct Context {
  QBX_context *kc = nullptr;
  Context() {
    EXPECT_EQ(QB_new(&kc), 0);
    EXPECT_EQ(QB_set_int_param(kc, QB_PARAM_OUTLEV, QB_OUTLEV_NONE), 0);
  }
  ~Context() { QB_free(&kc); }
};

// f(x) = (x - 1)^2; the gradient routine returns slope * (x - 1), right for slope 2.
double gSlope = 2.0;

int objective(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *) {
  if (req->type != EVALFC) return -1;
  const double d = req->x[0] - 1.0;
  *res->obj = d * d;
  return 0;
}

int gradient(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *) {
  if (req->type != EVALGA) return -1;
  res->objGrad[0] = gSlope * (req->x[0] - 1.0);
  return 0;
}

int checkedSolve(double slope, int terminate) {
  gSlope = slope;
  Context c;
  QB_callback *cb = nullptr;
  EXPECT_EQ(QB_add_vars(c.kc, 1, nullptr), 0);
  EXPECT_EQ(QB_set_var_primal_init_value(c.kc, 0, 3.0), 0);
  EXPECT_EQ(QB_add_eval_callback(c.kc, 1, 0, nullptr, objective, &cb), 0);
  EXPECT_EQ(QB_set_cb_grad(c.kc, cb, QB_CB_ALLVARS, nullptr, 0, nullptr, nullptr, gradient), 0);
  EXPECT_EQ(QB_set_int_param(c.kc, QB_PARAM_HESSOPT, QB_HESSOPT_BFGS), 0);
  EXPECT_EQ(QB_set_int_param(c.kc, QB_PARAM_DERIVCHECK, QB_DERIVCHECK_FIRST), 0);
  EXPECT_EQ(QB_set_int_param(c.kc, QB_PARAM_DERIVCHECK_TERMINATE, terminate), 0);
  return QB_solve(c.kc);
}

TEST(ReturnCodeNames, DerivativeCheckOutcomesHaveNames) {
  EXPECT_EQ(checkedSolve(5.0, QB_DERIVCHECK_TERMINATE_ERROR), QB_RC_DERIVCHECK_FAILED);
  EXPECT_EQ(checkedSolve(2.0, 2 /* always */), QB_RC_DERIVCHECK_TERMINATED);
  EXPECT_EQ(checkedSolve(2.0, QB_DERIVCHECK_TERMINATE_ERROR), QB_RC_SOLVED);
}

// min x0 - x1 with x0 >= 0 in a constraint and x1 free and in no constraint: presolve sees that
// x1 can grow without end, and with a constraint present the problem is unbounded if feasible.
TEST(ReturnCodeNames, PresolvedUnboundedVariableWithConstraintsIsUnboundedOrInfeasible) {
  Context c;
  ASSERT_EQ(QB_add_vars(c.kc, 2, nullptr), 0);
  ASSERT_EQ(QB_add_cons(c.kc, 1, nullptr), 0);
  ASSERT_EQ(QB_set_con_lobnd(c.kc, 0, 1.0), 0);
  ASSERT_EQ(QB_add_con_linear_term(c.kc, 0, 0, 1.0), 0);
  ASSERT_EQ(QB_add_obj_linear_term(c.kc, 0, 1.0), 0);
  ASSERT_EQ(QB_add_obj_linear_term(c.kc, 1, -1.0), 0);
  EXPECT_EQ(QB_solve(c.kc), QB_RC_UNBOUNDED_OR_INFEASIBLE);
}

}  // namespace
