// Runs that solve in child contexts (multistart, the multi-algorithm run, the Tuner and the node
// subproblems of the tree methods) solve the parent's whole model: the residual constants, the
// linear residuals' classification and the host's new-point and linear-solver routines reach
// the children, and after the run the Jacobian getters describe the point the run returns.
// Every check compares with what the host computes at the returned point.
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

namespace {

// ---- least squares: r0 = x0 - 3, r1 = x1 + 1, r2 = x0 x1 - 1 (a local minimum with 0.5 |r|^2 > 0).
// With constantsInModel the -3 and +1 are residual constants of the model, not of the routine.
bool gConstantsInModel = false;

void lsqResiduals(const double *x, double *r) {
  r[0] = x[0] - 3.0;
  r[1] = x[1] + 1.0;
  r[2] = x[0] * x[1] - 1.0;
}
void lsqJacobian(const double *x, double j[3][2]) {
  j[0][0] = 1, j[0][1] = 0;
  j[1][0] = 0, j[1][1] = 1;
  j[2][0] = x[1], j[2][1] = x[0];
}
int lsqRsd(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *) {
  lsqResiduals(rq->x, rs->rsd);
  if (gConstantsInModel) {
    rs->rsd[0] += 3.0;
    rs->rsd[1] -= 1.0;
  }
  return 0;
}
int lsqRsdJac(QBX_context *, QB_callback *, QB_eval_request *rq, QB_eval_result *rs, void *) {
  double j[3][2];
  lsqJacobian(rq->x, j);
  for (int k = 0; k < 6; ++k) rs->rsdJac[k] = j[k / 2][k % 2];
  return 0;
}
QBX_context *buildLsq(bool constantsInModel) {
  gConstantsInModel = constantsInModel;
  QBX_context *kc = newQuietContext();
  EXPECT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  const double x0[2] = {1, 1};
  EXPECT_EQ(QB_set_var_primal_init_values_all(kc, x0), 0);
  EXPECT_EQ(QB_add_rsds(kc, 3, nullptr), 0);
  if (constantsInModel) {
    EXPECT_EQ(QB_add_rsd_constant(kc, 0, -3.0), 0);
    EXPECT_EQ(QB_add_rsd_constant(kc, 1, 1.0), 0);
  }
  QB_callback *cb = nullptr;
  EXPECT_EQ(QB_add_lsq_eval_callback_all(kc, lsqRsd, &cb), 0);
  EXPECT_EQ(QB_set_cb_rsd_jac(kc, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, lsqRsdJac), 0);
  return kc;
}

// The optimum by enumeration over x0: r1 and r2 are linear in x1, so the best x1 of each x0 is
// the clipped minimiser of r1^2 + r2^2.
void minlpOptimum(double x[2], double *f) {
  *f = HUGE_VAL;
  for (int x0 = 0; x0 <= 5; ++x0) {
    const double y[2] = {static_cast<double>(x0), fmin(5.0, fmax(-5.0, (3.2 - 0.6 * x0) / 2.0))};
    double r[3];
    minlpResiduals(y, r);
    const double g = 0.5 * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (g < *f) *f = g, x[0] = y[0], x[1] = y[1];
  }
}

// ---- linear least squares: residuals of linear terms and constants only.
QBX_context *buildLinearLsq() {
  QBX_context *kc = newQuietContext();
  EXPECT_EQ(QB_add_vars(kc, 2, nullptr), 0);
  const double lo[2] = {-10, -10}, up[2] = {10, 10};
  EXPECT_EQ(QB_set_var_lobnds_all(kc, lo), 0);
  EXPECT_EQ(QB_set_var_upbnds_all(kc, up), 0);
  EXPECT_EQ(QB_add_rsds(kc, 3, nullptr), 0);
  EXPECT_EQ(QB_add_rsd_linear_term(kc, 0, 0, 1.0), 0);
  EXPECT_EQ(QB_add_rsd_linear_term(kc, 0, 1, 2.0), 0);
  EXPECT_EQ(QB_add_rsd_linear_term(kc, 1, 0, -1.0), 0);
  EXPECT_EQ(QB_add_rsd_linear_term(kc, 1, 1, 1.0), 0);
  EXPECT_EQ(QB_add_rsd_linear_term(kc, 2, 0, 3.0), 0);
  const double c[3] = {-1.0, -2.0, 0.5};
  EXPECT_EQ(QB_add_rsd_constants_all(kc, c), 0);
  return kc;
}
}  // namespace

// The residual constants are part of the function the children minimise: the run returns a
// stationary point of the host's 0.5 |r|^2 whose reported objective is that function's value,
// and no worse than the plain solve's.
TEST(ChildModel, ResidualConstantsReachEveryRunInChildren) {
  double plainObj = HUGE_VAL;
  for (const ChildRun &run : kContinuousRuns) {
    SCOPED_TRACE(run.name);
    QBX_context *kc = buildLsq(true);
    const Solution s = solve(kc, run, 2);
    QB_free(&kc);
    EXPECT_EQ(s.rc, 0);
    double r[3], j[3][2];
    lsqResiduals(s.x.data(), r);
    lsqJacobian(s.x.data(), j);
    const double f = 0.5 * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    EXPECT_NEAR(s.obj, f, 1e-10 * (1.0 + f));
    for (int v = 0; v < 2; ++v) {
      const double g = j[0][v] * r[0] + j[1][v] * r[1] + j[2][v] * r[2];
      EXPECT_NEAR(g, 0.0, 1e-5) << "gradient " << v;
    }
    if (run.option == nullptr) plainObj = f;
    EXPECT_LE(f, plainObj + 1e-8);
  }
}

// The node subproblems of the tree methods are children too: with the constant of either
// residual held by the model, the search finds the enumerated optimum and reports its value.
TEST(ChildModel, ResidualConstantsReachTheNodeSubproblems) {
  double want[2], fWant;
  minlpOptimum(want, &fWant);
  for (int method : {1, 2}) {
    for (int constantOf : {-1, 0, 1}) {
      SCOPED_TRACE("mip_method " + std::to_string(method) + ", constant of residual " + std::to_string(constantOf));
      QBX_context *kc = buildMinlp(constantOf);
      const Solution s = solve(kc, {"tree", "mip_method", method}, 2);
      QB_free(&kc);
      EXPECT_EQ(s.rc, 0);
      EXPECT_EQ(s.x[0], want[0]);
      EXPECT_NEAR(s.x[1], want[1], 1e-6);
      double r[3];
      minlpResiduals(s.x.data(), r);
      const double f = 0.5 * (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      EXPECT_NEAR(s.obj, f, 1e-8);
      EXPECT_NEAR(f, fWant, 1e-8);
    }
  }
}

// Residuals made of linear terms and constants make a linear least-squares problem in the
// children as in the plain solve (the new-point routine sees the classification of the solve
// that reports the point).
TEST(ChildModel, LinearResidualsStayLinearInChildren) {
  for (const ChildRun &run : kContinuousRuns) {
    SCOPED_TRACE(run.name);
    Calls calls;
    QBX_context *kc = buildLinearLsq();
    calls.parent = kc;
    ASSERT_EQ(QB_set_newpt_callback(kc, countNewpt, &calls), 0);
    const Solution s = solve(kc, run, 2);
    QB_free(&kc);
    EXPECT_EQ(s.rc, 0);
    EXPECT_GT(calls.linearLsqSeen.load(), 0);
    EXPECT_EQ(calls.nonlinearLsqSeen.load(), 0);
  }
}

// The runs hand the best child's point to the parent; the Jacobian getters (both interfaces)
// then give the host's Jacobian at that point, for constraints and for residuals.
TEST(ChildModel, JacobianGettersDescribeTheReturnedPoint) {
  for (const ChildRun &run : kContinuousRuns) {
    SCOPED_TRACE(run.name);
    {
      QBX_context *kc = buildQcqp();
      const Solution s = solve(kc, run, 2);
      EXPECT_EQ(s.rc, 0);
      int64_t nnz = -1;
      ASSERT_EQ(QB_get_jacobian_nnz(kc, &nnz), 0);
      ASSERT_EQ(nnz, 2);
      int cons[2], vars[2];
      double values[2] = {-7, -7}, older[2] = {-7, -7};
      ASSERT_EQ(QB_get_jacobian_values(kc, cons, vars, values), 0);
      ASSERT_EQ(QBX_get_jacobian_values(kc, older), 0);
      for (int k = 0; k < 2; ++k) {
        const double want = 2.0 * s.x[static_cast<size_t>(vars[k])];
        EXPECT_NEAR(values[k], want, 1e-9) << "constraint Jacobian entry " << k;
        EXPECT_EQ(older[k], values[k]) << "older getter, entry " << k;
      }
      QB_free(&kc);
    }
    {
      QBX_context *kc = buildLsq(false);
      const Solution s = solve(kc, run, 2);
      EXPECT_EQ(s.rc, 0);
      int64_t nnz = -1;
      ASSERT_EQ(QB_get_rsd_jacobian_nnz(kc, &nnz), 0);
      ASSERT_EQ(nnz, 6);
      int rsds[6], vars[6];
      double values[6], older[6];
      ASSERT_EQ(QB_get_rsd_jacobian_values(kc, rsds, vars, values), 0);
      ASSERT_EQ(QBX_lsq_get_jacobian_values(kc, older), 0);
      double j[3][2];
      lsqJacobian(s.x.data(), j);
      for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(values[k], j[rsds[k]][vars[k]], 1e-9) << "residual Jacobian entry " << k;
        EXPECT_EQ(older[k], values[k]) << "older getter, entry " << k;
      }
      QB_free(&kc);
    }
  }
}

// The Hessian getters after a run answer as after a plain exact-Hessian solve: the host's
// Lagrangian Hessian held by the best child, not values the parent never evaluated. For the
// QCQP it is diag(2 + 2 lambda_c), which the host computes from the returned constraint
// multiplier. As after a plain solve, the held Hessian is the last one the solve evaluated,
// one step before the returned point: at tight tolerances it lies within 1e-5 (relative) of
// the Hessian there, while values the parent never evaluated (zeros) miss it. The Tuner may pick another Hessian option,
// whose answer is not the exact Hessian; when its best setting is the exact one, the same holds.
TEST(ChildModel, HessianGettersDescribeTheReturnedSolve) {
  for (const ChildRun &run : kContinuousRuns) {
    SCOPED_TRACE(run.name);
    QBX_context *kc = buildQcqp();
    ASSERT_EQ(QB_set_double_param_by_name(kc, "opttol", 1e-10), 0);
    ASSERT_EQ(QB_set_double_param_by_name(kc, "feastol", 1e-10), 0);
    const Solution s = solve(kc, run, 2);
    EXPECT_EQ(s.rc, 0);
    double lambda[3] = {0, 0, 0};
    int status = 0;
    double obj = 0;
    double x[2];
    ASSERT_EQ(QB_get_solution(kc, &status, &obj, x, lambda), 0);
    const bool tuner = std::string(run.name) == "tuner";
    if (tuner && kc->workingHessopt != 1) {
      QB_free(&kc);
      continue;
    }
    const double want = 2.0 + 2.0 * lambda[0];
    int64_t nnz = -1;
    ASSERT_EQ(QB_get_hessian_nnz(kc, &nnz), 0);
    ASSERT_EQ(nnz, 2);
    int rows[2] = {-1, -1}, cols[2] = {-1, -1};
    double values[2] = {-7, -7}, older[2] = {-7, -7};
    ASSERT_EQ(QB_get_hessian_values(kc, rows, cols, values), 0);
    ASSERT_EQ(QBX_get_hessian_values(kc, older), 0);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(rows[k], cols[k]) << "entry " << k;
      EXPECT_NEAR(values[k], want, 1e-5 * fabs(want)) << "Hessian entry " << k;
      EXPECT_EQ(older[k], values[k]) << "older getter, entry " << k;
    }
    QB_free(&kc);
  }
}
