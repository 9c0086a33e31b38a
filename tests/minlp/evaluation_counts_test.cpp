// The evaluation counters after a mixed-integer solve by a tree method count every call of the
// host's routines, those of the node subproblems included, through either interface: the host
// counts its own calls and compares.
//   min (x0 - 1.4)^2 + (x1 - 2.6)^2 + exp(0.2 x2) - x2 (up to a constant),  x0 + x1 + x2 <= 3.7,
//   x0, x1 integer in [0, 4], x2 in [-5, 5].
#include <gtest/gtest.h>

#include <math.h>

#include "xquembra.h"

namespace qbtest {
namespace {

// The same small problem is built through both interfaces, and the callbacks tally their calls in
// one shared record while the solver keeps its own counters. Each round clears the tally, builds a
// fresh context, solves it with one tree method and compares the three counts exactly. Through the
// current interface only exp(0.2 x2) - x2 is evaluated by the host, the rest being model terms;
// through the older one the host evaluates everything.
struct HostCalls {
  int fc = 0, ga = 0, h = 0;
};
HostCalls calls;

// Current interface: the quadratic part as model terms, the rest by one objective callback.
int expPart(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *) {
  // A request of another type is refused before the tally, so it does not enter calls.fc.
  if (rq->type != EVALFC) return -1;
  ++calls.fc;
  *rs->obj = exp(0.2 * rq->x[2]) - rq->x[2];
  return 0;
}
int expGrad(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *) {
  if (rq->type != EVALGA) return -1;
  ++calls.ga;
  // The callback is registered with x2 as its only gradient variable, so slot 0 is the derivative
  // by x2, not by x0.
  rs->objGrad[0] = 0.2 * exp(0.2 * rq->x[2]) - 1.0;
  return 0;
}
int expHess(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *) {
  // The tally comes before the look at the request type: a call without the objective is answered
  // with weight 0 but still counts.
  ++calls.h;
  rs->hess[0] = (rq->type == EVALH ? *rq->sigma : 0.0) * 0.04 * exp(0.2 * rq->x[2]);
  return 0;
}

// Older interface: the whole problem by the routines.
int olderFunctions(int req, int, int, int, int, const double *x, const double *, double *obj, double *c, double *g,
                   double *jac, double *, double *, void *) {
  if (req == EVALFC) {
    // The expanded squares leave out 1.96 + 6.76 = 8.72, just as the model terms in modelProblem
    // do, so both interfaces minimise the same function.
    ++calls.fc;
    *obj = x[0] * x[0] - 2.8 * x[0] + x[1] * x[1] - 5.2 * x[1] + exp(0.2 * x[2]) - x[2];
    c[0] = x[0] + x[1] + x[2];
    return 0;
  }
  if (req == EVALGA) {
    ++calls.ga;
    g[0] = 2 * (x[0] - 1.4);
    g[1] = 2 * (x[1] - 2.6);
    g[2] = 0.2 * exp(0.2 * x[2]) - 1.0;
    jac[0] = jac[1] = jac[2] = 1.0;
    return 0;
  }
  return -1;
}
int olderHessian(int req, int, int, int, int, const double *x, const double *, double *, double *, double *,
                 double *, double *hess, double *, void *) {
  ++calls.h;
  // The only row is linear, so the multipliers add nothing to the Hessian. At x2 = 0, EVALH gives
  // the diagonal 2, 2, 0.04 and EVALH_NO_F gives zeros.
  const double s = req == EVALH ? 1.0 : 0.0;
  hess[0] = 2 * s;
  hess[1] = 2 * s;
  hess[2] = s * 0.04 * exp(0.2 * x[2]);
  return 0;
}

QBX_context *modelProblem() {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  const double lo[3] = {0, 0, -5}, up[3] = {4, 4, 5};
  EXPECT_EQ(QB_add_vars(kc, 3, nullptr), 0);
  EXPECT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
  EXPECT_EQ(QB_set_var_upbnds_all(kc, up), 0);
  EXPECT_EQ(QB_set_var_type(kc, 0, QB_VARTYPE_INTEGER), 0);
  EXPECT_EQ(QB_set_var_type(kc, 1, QB_VARTYPE_INTEGER), 0);
  EXPECT_EQ(QB_add_obj_quadratic_term(kc, 0, 0, 1.0), 0);
  EXPECT_EQ(QB_add_obj_linear_term(kc, 0, -2.8), 0);
  EXPECT_EQ(QB_add_obj_quadratic_term(kc, 1, 1, 1.0), 0);
  EXPECT_EQ(QB_add_obj_linear_term(kc, 1, -5.2), 0);
  EXPECT_EQ(QB_add_cons(kc, 1, nullptr), 0);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(QB_add_con_linear_term(kc, 0, j, 1.0), 0);
  EXPECT_EQ(QB_set_con_upbnd(kc, 0, 3.7), 0);
  QB_callback *cb = nullptr;
  EXPECT_EQ(QB_add_eval_callback_one(kc, -1, expPart, &cb), 0);
  const int var = 2;
  // One objective entry and no Jacobian entries are declared, since the callback has no part in
  // the row; the Hessian below likewise has the single entry (2, 2).
  EXPECT_EQ(QB_set_cb_grad(kc, cb, 1, &var, 0, nullptr, nullptr, expGrad), 0);
  EXPECT_EQ(QB_set_cb_hess(kc, cb, 1, &var, &var, expHess), 0);
  return kc;
}

QBX_context *olderProblem() {
  QBX_context *ctx = QBX_new();
  const int types[3] = {1, 1, 0}, cTypes[1] = {1}, cConvex[1] = {1};
  const double lo[3] = {0, 0, -5}, up[3] = {4, 4, 5}, cLo[1] = {-QBX_INFBOUND}, cUp[1] = {3.7};
  const int jacVars[3] = {0, 1, 2}, jacCons[3] = {0, 0, 0}, hessRows[3] = {0, 1, 2}, hessCols[3] = {0, 1, 2};
  EXPECT_EQ(QBX_mip_init_problem(ctx, 3, 0, 0, 1, types, lo, up, 1, cTypes, cConvex, cLo, cUp, 3, jacVars, jacCons, 3,
                                 hessRows, hessCols, nullptr, nullptr),
            0);
  // One routine serves both registrations and tells function from gradient requests by req.
  EXPECT_EQ(QBX_set_func_callback(ctx, olderFunctions), 0);
  EXPECT_EQ(QBX_set_grad_callback(ctx, olderFunctions), 0);
  EXPECT_EQ(QBX_set_hess_callback(ctx, olderHessian), 0);
  return ctx;
}

TEST(MipEvaluationCounts, TreeMethodsCountTheNodeSubproblemsEvaluations) {
  for (int method = 1; method <= 2; ++method) {
    for (bool older : {false, true}) {
      SCOPED_TRACE(std::string(older ? "older interface" : "current interface") + ", method " +
                   std::to_string(method));
      // Cleared before the context is built, so that the tally and the new context's counters
      // cover the same calls.
      calls = HostCalls();
      QBX_context *kc = older ? olderProblem() : modelProblem();
      ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
      ASSERT_EQ(QB_set_int_param_by_name(kc, "mip_method", method), 0);
      double x[3] = {0, 0, 0}, lambda[4] = {0, 0, 0, 0}, obj = 0.0;
      const int rc = older ? QBX_mip_solve(kc, x, lambda, 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                           : QB_solve(kc);
      ASSERT_EQ(rc, 0);
      // The continuous optimum lies near x0 = 1.01, x1 = 2.21, x2 = 0.48, which is not integral,
      // so one solve cannot finish the search. Without this check the equalities below could hold
      // with no node evaluations in them.
      EXPECT_GT(QBX_get_mip_num_solves(kc), 1);  // node subproblems were solved
      EXPECT_EQ(QBX_get_number_FC_evals(kc), calls.fc);
      EXPECT_EQ(QBX_get_number_GA_evals(kc), calls.ga);
      EXPECT_EQ(QBX_get_number_H_evals(kc), calls.h);
      if (older)
        QBX_free(&kc);
      else
        QB_free(&kc);
    }
  }
}

}  // namespace
}  // namespace qbtest
