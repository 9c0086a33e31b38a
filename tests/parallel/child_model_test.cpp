// Runs that solve in child contexts (multistart, the multi-algorithm run, the Tuner and the node
// subproblems of the tree methods) solve the parent's whole model: the host's new-point and
// linear-solver routines reach the children as they reach a plain solve.
#include <gtest/gtest.h>

#include <math.h>

#include <atomic>
#include <string>
#include <vector>

#include "context/context.h"
#include "parallel/ms_fixture.h"
#include "xquembra.h"

namespace {

struct ChildRun {
  const char *name;
  const char *option;  // null: a plain solve
  int value;
};
const ChildRun kContinuousRuns[] = {
    {"plain", nullptr, 0}, {"multistart", "ms_enable", 1}, {"multi-algorithm", "algorithm", 5}, {"tuner", "tuner", 1}};

QBX_context *newQuietContext() {
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  if (kc != nullptr) QB_set_int_param_by_name(kc, "outlev", 0);
  return kc;
}

struct Solution {
  int rc = 0, status = 0;
  double obj = 0.0;
  std::vector<double> x;
};

Solution solve(QBX_context *kc, const ChildRun &run, int n) {
  if (run.option != nullptr) {
    EXPECT_EQ(QB_set_int_param_by_name(kc, run.option, run.value), 0);
  }
  Solution s;
  s.rc = QB_solve(kc);
  s.x.assign(static_cast<size_t>(n), 0.0);
  EXPECT_EQ(QB_get_solution(kc, &s.status, &s.obj, s.x.data(), nullptr), 0);
  return s;
}

// ---- min (x0-2)^2 + (x1-1)^2 s.t. x0^2 + x1^2 <= 2: the constraint's Jacobian row is (2 x0, 2 x1).
QBX_context *buildQcqp() {
  QBX_context *kc = newQuietContext();
  EXPECT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  EXPECT_EQ(QB_add_obj_quadratic_term(kc, 0, 0, 1.0), 0);
  EXPECT_EQ(QB_add_obj_quadratic_term(kc, 1, 1, 1.0), 0);
  EXPECT_EQ(QB_add_obj_linear_term(kc, 0, -4.0), 0);
  EXPECT_EQ(QB_add_obj_linear_term(kc, 1, -2.0), 0);
  EXPECT_EQ(QB_add_cons(kc, 1, nullptr), 0);
  EXPECT_EQ(QB_add_con_quadratic_term(kc, 0, 0, 0, 1.0), 0);
  EXPECT_EQ(QB_add_con_quadratic_term(kc, 0, 1, 1, 1.0), 0);
  EXPECT_EQ(QB_set_con_upbnd(kc, 0, 2.0), 0);
  const double x0[2] = {0.1, 0.2};
  EXPECT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
  return kc;
}

// ---- mixed-integer least squares: r0 = exp(0.3 x0) - 2.1, r1 = x0 + x1 - 3.2, r2 = x1 - 0.4 x0,
// x0 integer in [0, 5], x1 in [-5, 5]; constantOf names the residual whose constant the model
// holds (-1: all in the routine).
int gConstantOf = -1;
const double kMinlpConstants[3] = {-2.1, -3.2, 0.0};

void minlpResiduals(const double *x, double *r) {
  r[0] = exp(0.3 * x[0]) + kMinlpConstants[0];
  r[1] = x[0] + x[1] + kMinlpConstants[1];
  r[2] = x[1] - 0.4 * x[0];
}
int minlpRsd(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *) {
  minlpResiduals(rq->x, rs->rsd);
  if (gConstantOf >= 0) rs->rsd[gConstantOf] -= kMinlpConstants[gConstantOf];
  return 0;
}
int minlpRsdJac(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *) {
  const double j[6] = {0.3 * exp(0.3 * rq->x[0]), 0, 1, 1, -0.4, 1};
  for (int k = 0; k < 6; ++k) rs->rsdJac[k] = j[k];
  return 0;
}
QBX_context *buildMinlp(int constantOf) {
  gConstantOf = constantOf;
  QBX_context *kc = newQuietContext();
  EXPECT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  const double lo[2] = {0, -5}, up[2] = {5, 5};
  EXPECT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
  EXPECT_EQ(QB_set_var_upbnds_all(kc, up), 0);
  EXPECT_EQ(QB_set_var_type(kc, 0, QB_VARTYPE_INTEGER), 0);
  EXPECT_EQ(QB_add_rsds(kc, 3, nullptr), 0);
  if (constantOf >= 0) {
    EXPECT_EQ(QB_add_rsd_constant(kc, constantOf, kMinlpConstants[constantOf]), 0);
  }
  QB_callback *cb = nullptr;
  EXPECT_EQ(QB_add_lsq_eval_callback_all(kc, minlpRsd, &cb), 0);
  EXPECT_EQ(QB_set_cb_rsd_jac(kc, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, minlpRsdJac), 0);
  return kc;
}
// ---- host routines that record who calls them.
struct Calls {
  QBX_context *parent = nullptr;
  std::atomic<int> newpt{0}, newptFromChild{0}, linsolver{0}, linsolverFromChild{0};
  std::atomic<int> linearLsqSeen{0}, nonlinearLsqSeen{0};
};
int countNewpt(QBX_context *kc, const double *, const double *, void *u) {
  Calls *c = static_cast<Calls *>(u);
  ++c->newpt;
  if (kc != c->parent) ++c->newptFromChild;
  // The classification of the solve that reports the point.
  ++(kc->internalProblem.isLinearLsq != 0 ? c->linearLsqSeen : c->nonlinearLsqSeen);
  return 0;
}
// Declines every system at the structure phase: the solve goes on with the built-in solver.
int countLinsolver(QBX_context *kc, QB_linsolver_request *rq, QB_linsolver_result *, void *u) {
  Calls *c = static_cast<Calls *>(u);
  ++c->linsolver;
  if (kc != c->parent) ++c->linsolverFromChild;
  return rq->phase == 1 ? QB_RC_LINSOLVER_FAILURE : 0;
}
}  // namespace

// The host's new-point and linear-solver routines are called by the children's solves as by
// the plain solve, with the child's handle.
TEST(ChildModel, HostRoutinesReachTheChildren) {
  const ChildRun runs[] = {kContinuousRuns[0], kContinuousRuns[1], kContinuousRuns[2], kContinuousRuns[3],
                           {"tree", "mip_method", 1}};
  for (const ChildRun &run : runs) {
    SCOPED_TRACE(run.name);
    const bool mip = run.option != nullptr && std::string(run.option) == "mip_method";
    Calls calls;
    QBX_context *kc = mip ? buildMinlp(1) : buildQcqp();
    calls.parent = kc;
    ASSERT_EQ(QB_set_newpt_callback(kc, countNewpt, &calls), 0);
    ASSERT_EQ(QB_set_linsolver_callback(kc, countLinsolver, &calls), 0);
    const Solution s = solve(kc, run, 2);
    QB_free(&kc);
    EXPECT_EQ(s.rc, 0);
    EXPECT_GT(calls.newpt.load(), 0);
    EXPECT_GT(calls.linsolver.load(), 0);
    if (run.option != nullptr) {
      EXPECT_EQ(calls.newptFromChild.load(), calls.newpt.load());
      EXPECT_EQ(calls.linsolverFromChild.load(), calls.linsolver.load());
    }
  }
}

// Children of a run report their new points to the host's routine one at a time, as a plain
// solve does: the routine was written for one solve at a time.
TEST(ChildModel, NewPointsOfParallelChildrenNeverOverlap) {
  using namespace mstest;
  const int n = 4;
  Host evalHost, pointHost;
  pointHost.probe.sleepMicros = 300;
  QBX_context *kc = buildModel(&evalHost, n);
  ASSERT_NE(kc, nullptr);
  QB_set_int_param_by_name(kc, "outlev", 0);
  ASSERT_EQ(QB_set_newpt_callback(
                kc,
                [](QBX_context *, const double *, const double *, void *u) {
                  static_cast<Host *>(u)->probe.enter();
                  static_cast<Host *>(u)->probe.leave();
                  return 0;
                },
                &pointHost),
            0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "ms_enable", 1), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "ms_maxsolves", 16), 0);
  ASSERT_EQ(QB_set_int_param_by_name(kc, "par_msnumthreads", 4), 0);
  EXPECT_EQ(QB_solve(kc), 0);
  EXPECT_GT(pointHost.probe.calls.load(), 16);
  EXPECT_EQ(pointHost.probe.maxInside.load(), 1);
  QB_free(&kc);
}
