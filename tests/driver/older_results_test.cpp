// The older interface's result getters, status words and QBX_restart on models built through the
// QB_ interface: every value a getter hands out is checked against the problem's own functions
// at the reported point, every counter against the host routine's own count of its calls.
#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/solve_entry_points.h"
#include "context/context.h"
#include "driver/solve_driver.h"
#include "model/callback_record.h"
#include "model/model.h"
#include "problem_model.h"
#include "test_problem.h"

namespace {

using qbtest::TestProblem;

// The host side of a solve: the problem, its routine's own counts of the requests, and what a
// test wants the routine to do besides evaluating.
struct Host {
  const TestProblem *p = nullptr;
  int fc = 0, ga = 0, h = 0, hv = 0, newPoints = 0;
  std::vector<double> firstX;                // the point of the first evaluation
  std::function<int(QBX_context *)> onEval;  // runs before each evaluation; nonzero is returned
  std::string out;
};

int hostRoutine(QBX_context *kc, QB_callback *cb, QB_eval_request *req, QB_eval_result *res, void *user) {
  Host &host = *static_cast<Host *>(user);
  if (host.firstX.empty()) host.firstX.assign(req->x, req->x + host.p->n);
  switch (req->type) {
    case EVALFC: ++host.fc; break;
    case EVALGA: ++host.ga; break;
    case EVALFCGA: ++host.fc, ++host.ga; break;
    case EVALH: case EVALH_NO_F: ++host.h; break;
    case EVALHV: case EVALHV_NO_F: ++host.hv; break;
    default: break;
  }
  if (host.onEval) {
    const int rc = host.onEval(kc);
    if (rc != 0) return rc;
  }
  return qbtest::problemEvalCallback(kc, cb, req, res, const_cast<TestProblem *>(host.p));
}

int countNewPoint(QBX_context *, const double *, const double *, void *user) {
  ++static_cast<Host *>(user)->newPoints;
  return 0;
}

int captureText(const char *text, void *user) {
  static_cast<Host *>(user)->out += text;
  return 0;
}

// A context holding p with the host's routine in place of the builder's.
QBX_context *buildContext(const TestProblem &p, Host &host, std::vector<std::pair<const char *, int>> options = {}) {
  host.p = &p;
  QBX_context *kc = nullptr;
  EXPECT_EQ(QB_new(&kc), 0);
  EXPECT_EQ(QB_set_puts_callback(kc, captureText, &host), 0);
  EXPECT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
  for (const auto &o : options) EXPECT_EQ(QB_set_int_param_by_name(kc, o.first, o.second), 0) << o.first;
  QB_callback *cb = nullptr;
  EXPECT_EQ(qbtest::buildProblemModel(kc, p, &cb), 0);
  cb->funcCallback = cb->gradCallback = cb->hessCallback = hostRoutine;
  EXPECT_EQ(QB_set_cb_user_params(kc, cb, &host), 0);
  EXPECT_EQ(QB_set_newpt_callback(kc, countNewPoint, &host), 0);
  return kc;
}

double relDiff(double a, double b) { return fabs(a - b) / fmax(1.0, fmax(fabs(a), fabs(b))); }

double maxViolation(const TestProblem &p, const double *x) { return qbtest::maxBoundViolation(p, x); }

// Values of the problem's own Jacobian at x by (row, column).
std::map<std::pair<int, int>, double> jacobianAt(const TestProblem &p, const double *x) {
  std::vector<double> v(p.nnzJac());
  if (!v.empty()) p.jacobian(p, x, v.data());
  std::map<std::pair<int, int>, double> byEntry;
  for (size_t k = 0; k < v.size(); ++k) byEntry[{p.jacRows[k], p.jacCols[k]}] += v[k];
  return byEntry;
}

// After a solve, the array getters hand out the values of the problem's own functions at the
// reported point, the counters are the host routine's own counts, and the errors are related
// by the start point's infeasibility as the relative error defines.
TEST(OlderResults, GettersMatchTheProblemsOwnFunctionsAtTheReportedPoint) {
  for (const char *name : {"HS71", "HS6", "HS38", "HS35"}) {
    SCOPED_TRACE(name);
    const TestProblem &p = qbtest::hockSchittkowski(name);
    Host host;
    QBX_context *kc = buildContext(p, host, {{"presolve", 0}});
    const int rc = QB_solve(kc);
    ASSERT_EQ(rc, 0) << host.out;

    int status = 1;
    double obj = 0.0;
    std::vector<double> x(p.n), lambda(p.n + p.m);
    ASSERT_EQ(QBX_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
    EXPECT_EQ(status, rc);
    EXPECT_LT(relDiff(obj, p.objective(p, x.data())), 1e-9);

    std::vector<double> c(p.m + 1, NAN), cOwn(p.m + 1), g(p.n, NAN), gOwn(p.n);
    ASSERT_EQ(QBX_get_constraint_values(kc, c.data()), 0);
    if (p.m > 0) p.constraints(p, x.data(), cOwn.data());
    for (int i = 0; i < p.m; ++i) EXPECT_LT(relDiff(c[i], cOwn[i]), 1e-9) << "c[" << i << "]";
    ASSERT_EQ(QBX_get_objgrad_values(kc, g.data()), 0);
    p.gradient(p, x.data(), gOwn.data());
    for (int j = 0; j < p.n; ++j) EXPECT_LT(relDiff(g[j], gOwn[j]), 1e-9) << "objGrad[" << j << "]";

    // The Jacobian comes in the context's entry order, which the context reports.
    std::vector<double> jac(kc->nnzJ + 1, NAN);
    ASSERT_EQ(QBX_get_jacobian_values(kc, jac.data()), 0);
    const auto own = jacobianAt(p, x.data());
    ASSERT_EQ(static_cast<size_t>(kc->nnzJ), own.size());
    for (int64_t k = 0; k < kc->nnzJ; ++k) {
      const auto it = own.find({kc->jacIndexCons[k], kc->jacIndexVars[k]});
      ASSERT_NE(it, own.end());
      EXPECT_LT(relDiff(jac[k], it->second), 1e-9) << "jac[" << k << "]";
    }

    // Counters against the host's own counts.
    struct Counter {
      const char *name;
      int (*get)(QBX_context *);
      int expected;
    } counters[] = {
        {"FC", QBX_get_number_FC_evals, host.fc},
        {"GA", QBX_get_number_GA_evals, host.ga},
        {"H", QBX_get_number_H_evals, host.h},
        {"HV", QBX_get_number_HV_evals, host.hv},
        {"major", QBX_get_number_major_iters, QBX_get_number_iters(kc)},
    };
    for (const Counter &k : counters) EXPECT_EQ(k.get(kc), k.expected) << k.name;
    EXPECT_GT(QBX_get_number_iters(kc), 0);
    EXPECT_GE(QBX_get_number_minor_iters(kc), QBX_get_number_iters(kc));
    EXPECT_EQ(QBX_get_number_cg_iters(kc), 0);  // the Direct algorithm

    // The relative feasibility error divides by the start point's infeasibility when above 1
    // (measured where the solve started: the host's point pushed inside its bounds, which moves
    // the measure only slightly).
    const double scale = fmax(1.0, maxViolation(p, p.x0.data()));
    EXPECT_LT(relDiff(QBX_get_rel_feas_error(kc) * scale, QBX_get_abs_feas_error(kc)), 1e-4);
    EXPECT_LE(QBX_get_abs_feas_error(kc), 1e-6);
    EXPECT_GE(QBX_get_abs_opt_error(kc), QBX_get_rel_opt_error(kc));
    EXPECT_LE(QBX_get_rel_opt_error(kc), 1e-6);
    QB_free(&kc);
  }
}

// The CG algorithm counts its inner iterations; the accepted steps are the iterates the solve
// reported to the new-point routine.
TEST(OlderResults, IterationCountersOfTheCgAlgorithm) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  Host host;
  QBX_context *kc = buildContext(p, host, {{"algorithm", 2}});
  ASSERT_EQ(QB_solve(kc), 0) << host.out;
  EXPECT_GT(QBX_get_number_cg_iters(kc), 0);
  EXPECT_EQ(QBX_get_number_major_iters(kc), QBX_get_number_iters(kc));
  EXPECT_GE(QBX_get_number_minor_iters(kc), QBX_get_number_iters(kc));
  EXPECT_EQ(QBX_get_number_iters(kc), host.newPoints);
  QB_free(&kc);
}

// Handle and output checks of every getter: -516 (-516.0) for a bad handle, -517 for a missing
// output, and a refused call leaves the solve's own return code for the next caller.
TEST(OlderResults, BadHandlesAndMissingOutputsAreRefused) {
  using IntGetter = int (*)(QBX_context *);
  for (IntGetter g : {QBX_get_number_iters, QBX_get_number_major_iters, QBX_get_number_minor_iters,
                      QBX_get_number_cg_iters, QBX_get_number_FC_evals, QBX_get_number_GA_evals,
                      QBX_get_number_H_evals, QBX_get_number_HV_evals})
    EXPECT_EQ(g(nullptr), -516);
  using DoubleGetter = double (*)(QBX_context *);
  for (DoubleGetter g :
       {QBX_get_abs_feas_error, QBX_get_rel_feas_error, QBX_get_abs_opt_error, QBX_get_rel_opt_error})
    EXPECT_EQ(g(nullptr), -516.0);
  EXPECT_EQ(QBX_getConStatus(nullptr, 0), -516);
  EXPECT_EQ(QBX_getVarStatus(nullptr, 0), -516);
  EXPECT_EQ(QBX_setConStatus(nullptr, 0, 1), -516);
  EXPECT_EQ(QBX_setVarStatus(nullptr, 0, 1), -516);

  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  Host host;
  QBX_context *kc = buildContext(p, host);
  ASSERT_EQ(QB_solve(kc), 0);
  using ArrayGetter = int (*)(QBX_context *, double *);
  const std::pair<const char *, ArrayGetter> arrays[] = {
      {"constraint", QBX_get_constraint_values}, {"objgrad", QBX_get_objgrad_values},
      {"jacobian", QBX_get_jacobian_values},     {"lsq jacobian", QBX_lsq_get_jacobian_values},
      {"hessian", QBX_get_hessian_values},
  };
  double sink[64];
  for (const auto &a : arrays) {
    SCOPED_TRACE(a.first);
    EXPECT_EQ(a.second(nullptr, sink), -516);
    EXPECT_EQ(a.second(kc, nullptr), -517);
  }
  int status = 1;
  double obj = 0.0;
  EXPECT_EQ(QBX_get_solution(nullptr, &status, &obj, nullptr, nullptr), -516);
  EXPECT_EQ(QBX_get_solution(kc, nullptr, &obj, nullptr, nullptr), -517);
  EXPECT_EQ(QBX_get_solution(kc, &status, nullptr, nullptr, nullptr), -517);
  // Without the arrays the status and the objective still come, and they are the solve's.
  ASSERT_EQ(QBX_get_solution(kc, &status, &obj, nullptr, nullptr), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(obj, kc->objValue);
  QB_free(&kc);
}

// Hessian values: 1 without explicit values (products, limited memory, a quasi-Newton matrix of
// the presolved problem); otherwise the values, which for a quadratic program with linear
// constraints are the objective's own constant Hessian.
TEST(OlderResults, HessianValuesFollowTheHessianOption) {
  const TestProblem &p = qbtest::hockSchittkowski("HS35");  // convex QP, one linear inequality
  struct Case {
    int hessopt, presolve, rc;
    bool exact;  // the values are the problem's Hessian in the context's entry order
  } cases[] = {{1, 1, 0, true}, {1, 0, 0, true}, {2, 1, 1, false}, {2, 0, 0, false},
               {3, 1, 1, false}, {4, 0, 1, false}, {5, 0, 1, false}, {6, 0, 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE("hessopt " + std::to_string(c.hessopt) + " presolve " + std::to_string(c.presolve));
    Host host;
    QBX_context *kc = buildContext(p, host, {{"hessopt", c.hessopt}, {"presolve", c.presolve}});
    // An LP-free QP keeps the option as given.
    ASSERT_EQ(QB_solve(kc), 0) << host.out;
    ASSERT_EQ(kc->workingHessopt, c.hessopt);
    std::vector<double> hess(256, NAN);
    EXPECT_EQ(QBX_get_hessian_values(kc, hess.data()), c.rc);
    if (c.rc == 1) {
      for (double v : hess) EXPECT_TRUE(isnan(v));  // nothing copied
    } else if (c.exact) {
      std::vector<double> own(p.nnzHess());
      std::vector<double> zeros(p.m, 0.0);
      p.hessian(p, p.x0.data(), 1.0, zeros.data(), own.data());
      std::map<std::pair<int, int>, double> byEntry;
      for (size_t k = 0; k < own.size(); ++k) byEntry[{p.hessRows[k], p.hessCols[k]}] += own[k];
      ASSERT_EQ(static_cast<size_t>(kc->nnzH), byEntry.size());
      for (int64_t k = 0; k < kc->nnzH; ++k)
        EXPECT_LT(relDiff(hess[k], byEntry[{kc->hessIndexRows[k], kc->hessIndexCols[k]}]), 1e-12) << k;
    } else {
      // The quasi-Newton matrix of the internal problem: its nnzHInternal values, finite.
      const int64_t count = kc->internalProblem.nnzHInternal;
      ASSERT_GT(count, 0);
      ASSERT_LE(count, 256);
      for (int64_t k = 0; k < count; ++k) {
        EXPECT_TRUE(isfinite(hess[k])) << k;
        EXPECT_EQ(hess[k], kc->internalProblem.hessInternal[k]);
      }
      EXPECT_TRUE(isnan(hess[count]));
    }
    QB_free(&kc);
  }
}

// Status words: before a solve there are no arrays (reads give 0, stores are dropped); after it
// every word reads back what was stored, and out-of-range indices touch nothing.
TEST(OlderResults, StatusWordsReadBackWhatWasStored) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  Host host;
  QBX_context *kc = buildContext(p, host);
  EXPECT_EQ(QBX_setConStatus(kc, 0, 7), 0);
  EXPECT_EQ(QBX_getConStatus(kc, 0), 0);
  ASSERT_EQ(QB_solve(kc), 0);
  struct Family {
    const char *name;
    int count;
    int (*get)(QBX_context *, int);
    int (*set)(QBX_context *, int, int);
  } families[] = {{"con", p.m, QBX_getConStatus, QBX_setConStatus}, {"var", p.n, QBX_getVarStatus, QBX_setVarStatus}};
  for (const Family &f : families) {
    SCOPED_TRACE(f.name);
    for (int i = 0; i < f.count; ++i) EXPECT_EQ(f.get(kc, i), 0);
    for (int i = 0; i < f.count; ++i) EXPECT_EQ(f.set(kc, i, 3 * i - 1), 0);
    EXPECT_EQ(f.set(kc, f.count, 99), 0);
    EXPECT_EQ(f.set(kc, -1, 99), 0);
    for (int i = 0; i < f.count; ++i) EXPECT_EQ(f.get(kc, i), 3 * i - 1);
    EXPECT_EQ(f.get(kc, f.count), 0);
  }
  QB_free(&kc);
}

// Least squares: the residual Jacobian getter hands out the problem's own residual Jacobian at
// the reported point (dense, row by row, as the builder declares it); the Gauss-Newton Hessian
// is handed out only when the solve held it as a matrix.
TEST(OlderResults, LeastSquaresJacobianAndGaussNewtonHessian) {
  for (const qbtest::LeastSquaresProblem &p : qbtest::leastSquaresProblems()) {
    SCOPED_TRACE(p.name);
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 0), 0);
    ASSERT_EQ(qbtest::buildLeastSquaresModel(kc, p), 0);
    ASSERT_EQ(QB_solve(kc), 0);
    std::vector<double> x(p.n), jac(p.nr * p.n + 1, NAN), own(p.nr * p.n);
    int status = 1;
    double obj = 0.0;
    ASSERT_EQ(QBX_get_solution(kc, &status, &obj, x.data(), nullptr), 0);
    ASSERT_EQ(QBX_lsq_get_jacobian_values(kc, jac.data()), 0);
    p.jacobian(x.data(), own.data());
    ASSERT_EQ(kc->gnHessian.rsdJacTotalNnz, p.nr * p.n);
    for (int64_t k = 0; k < kc->gnHessian.rsdJacTotalNnz; ++k) {
      const int64_t at = kc->gnHessian.rsdJacRows[k] * p.n + kc->gnHessian.rsdJacCols[k];
      EXPECT_LT(relDiff(jac[k], own[at]), 1e-9) << k;
    }
    EXPECT_TRUE(isnan(jac[p.nr * p.n]));

    ASSERT_EQ(kc->workingHessopt, 7);
    std::vector<double> hess(kc->nnzH + 1, NAN);
    const bool productsOnly = kc->gnProductOnly != 0 || kc->gnHessian.gnMatrixFree != 0;
    EXPECT_EQ(QBX_get_hessian_values(kc, hess.data()), productsOnly ? 1 : 0);
    for (int64_t k = 0; !productsOnly && k < kc->nnzH; ++k) EXPECT_EQ(hess[k], kc->hessValues[k]);
    // The same context with the Hessian applied through products only has none to give.
    kc->gnHessian.gnMatrixFree = 1;
    std::fill(hess.begin(), hess.end(), NAN);
    EXPECT_EQ(QBX_get_hessian_values(kc, hess.data()), 1);
    for (double v : hess) EXPECT_TRUE(isnan(v));
    QB_free(&kc);
  }
}

// ---------------------------------------------------------------------------------------------
// QBX_restart

const char kComputing[] = "No start point provided -- Quembra computing one.\n";

TEST(OlderRestart, RefusesBadHandlesUninitialisedAndErrorStateContexts) {
  EXPECT_EQ(QBX_restart(nullptr, nullptr, nullptr), -516);
  QBX_context *older = QBX_new();  // no problem initialised
  EXPECT_EQ(QBX_restart(older, nullptr, nullptr), -515);
  QBX_free(&older);

  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  Host host;
  QBX_context *kc = buildContext(p, host);
  kc->errorFlag = 1;
  host.out.clear();
  EXPECT_EQ(QBX_restart(kc, nullptr, nullptr), -515);
  EXPECT_EQ(host.out, "");  // silent
  QB_free(&kc);
}

// A finished solve refuses QBX_solve until QBX_restart; with no point the next solve computes its
// own start point and starts from zero multipliers, with a point it starts there.
TEST(OlderRestart, SecondSolveNeedsARestartAndStartsWhereItSays) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  Host host;
  QBX_context *kc = buildContext(p, host, {{"outlev", 2}});
  ASSERT_EQ(QB_solve(kc), 0) << host.out;
  std::vector<double> x(p.n), lambda(p.n + p.m);
  double obj = 0.0;
  int status = 1;
  ASSERT_EQ(QBX_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
  EXPECT_EQ(host.out.find(kComputing), std::string::npos);  // the host gave a start point

  double obj2 = 0.0;
  std::vector<double> x2(p.n), l2(p.n + p.m);
  EXPECT_EQ(QBX_solve(kc, x2.data(), l2.data(), 0, &obj2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -515);

  // No point, no multipliers.
  std::vector<double> someLambda(p.n + p.m, 5.0);
  ASSERT_EQ(QBX_restart(kc, nullptr, someLambda.data()), 0);
  for (int k = 0; k < p.n + p.m; ++k) EXPECT_EQ(kc->lambda[k], 5.0);
  ASSERT_EQ(QBX_restart(kc, nullptr, nullptr), 0);
  for (int k = 0; k < p.n + p.m; ++k) EXPECT_EQ(kc->lambda[k], 0.0);
  EXPECT_EQ(kc->solveState, 0);
  EXPECT_EQ(kc->resolveMode, 1);
  host.out.clear();
  host.firstX.clear();
  EXPECT_EQ(QBX_solve(kc, x2.data(), l2.data(), 0, &obj2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(host.out.find(kComputing), std::string::npos) << host.out;
  EXPECT_LT(fabs(obj2 - p.fStar), 1e-6 * fmax(1.0, fabs(p.fStar)));

  // A given point is where the next solve evaluates first.
  std::vector<double> start = {1.5, 4.5, 3.5, 1.5};
  ASSERT_EQ(QBX_restart(kc, start.data(), nullptr), 0);
  host.out.clear();
  host.firstX.clear();
  EXPECT_EQ(QB_solve(kc), 0);
  EXPECT_EQ(host.out.find(kComputing), std::string::npos);
  EXPECT_EQ(host.firstX, start);
  QB_free(&kc);
}

// From a routine of the solve running on the context QBX_restart is refused at once (no
// deadlock), with an ERROR line; the running solve ends as it would have.
TEST(OlderRestart, FromARoutineOfTheRunningSolveIsRefused) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  Host host;
  QBX_context *kc = buildContext(p, host);
  QB_set_int_param_by_name(kc, "outlev", 1);
  int calls = 0, refused = 0;
  host.onEval = [&](QBX_context *k) {
    if (calls++ < 3 && QBX_restart(k, nullptr, nullptr) == -515) ++refused;
    return 0;
  };
  EXPECT_EQ(QB_solve(kc), 0);
  EXPECT_EQ(refused, 3);
  EXPECT_NE(host.out.find("ERROR: QBX_restart() cannot be called on a context that is busy"), std::string::npos);
  int status = 1;
  double obj = 0.0;
  ASSERT_EQ(QBX_get_solution(kc, &status, &obj, nullptr, nullptr), 0);
  EXPECT_EQ(status, 0);
  host.onEval = nullptr;
  EXPECT_EQ(QBX_restart(kc, nullptr, nullptr), 0);  // between solves it goes through
  QB_free(&kc);
}

// A stop asked by the host's routine at the start point, or its failure there (at its first
// evaluation, at the start point pushed inside the bounds, or at the first derivatives there),
// leaves the context
// usable: QBX_restart goes through and the next solve runs to the optimum.
TEST(OlderRestart, StopOrRoutineFailureAtTheStartPointLeavesTheContextUsable) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  for (int code : {QB_RC_STOPPED_BY_USER, QB_RC_CALLBACK_FAILURE}) {
    for (int failingCall : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(code) + " at call " + std::to_string(failingCall));
      Host host;
      QBX_context *kc = buildContext(p, host, {{"presolve", 0}});
      int calls = 0;
      host.onEval = [&](QBX_context *) { return calls++ == failingCall ? code : 0; };
      EXPECT_EQ(QB_solve(kc), code);
      EXPECT_EQ(kc->errorFlag, 0);
      host.onEval = nullptr;
      ASSERT_EQ(QBX_restart(kc, p.x0.data(), nullptr), 0);
      EXPECT_EQ(QB_solve(kc), 0) << host.out;
      QB_free(&kc);
    }
  }
}

// A QBX_solve that a jump ended (memory ran out deep inside it) leaves the context marked as
// solving; QBX_restart takes it, and the next QBX_solve runs to the optimum. The context is
// prepared by QB_solve and solved again through the older entry.
TEST(OlderRestart, AcceptsAContextThatAJumpLeftSolving) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  bool found = false;
  for (int k = 1; k < 3000 && !found; ++k) {
    Host host;
    QBX_context *kc = buildContext(p, host);
    ASSERT_EQ(QB_solve(kc), 0);
    ASSERT_EQ(QBX_restart(kc, p.x0.data(), nullptr), 0);
    std::vector<double> x0(p.n), lambda0(p.n + p.m);
    double obj0 = 0.0;
    kc->allocCount = 0;
    kc->allocFailAt = k;
    const int rc =
        QBX_solve(kc, x0.data(), lambda0.data(), 0, &obj0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const int64_t made = kc->allocCount;
    kc->allocFailAt = 0;
    if (made < k) {  // every allocation passed: no jump to look at
      QB_free(&kc);
      break;
    }
    if (rc == QB_RC_NO_MEMORY && kc->isSolving == 1) {
      found = true;
      SCOPED_TRACE(k);
      std::vector<double> x(p.n), lambda(p.n + p.m);
      double obj = 0.0;
      EXPECT_EQ(QBX_solve(kc, x.data(), lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                -515);
      ASSERT_EQ(QBX_restart(kc, p.x0.data(), nullptr), 0);
      EXPECT_EQ(kc->isSolving, 0);
      EXPECT_EQ(QBX_solve(kc, x.data(), lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                0)
          << host.out;
      EXPECT_LT(fabs(obj - p.fStar), 1e-6 * fmax(1.0, fabs(p.fStar)));
    }
    QB_free(&kc);
  }
  EXPECT_TRUE(found);
}

// With debug 2 the restart traces its entry (the handle check and the call itself).
TEST(OlderRestart, DebugTwoTracesTheEntry) {
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  Host host;
  QBX_context *kc = buildContext(p, host);
  ASSERT_EQ(QB_solve(kc), 0);
  QB_set_int_param_by_name(kc, "outlev", 1);
  kc->debug = 2;
  host.out.clear();
  EXPECT_EQ(QBX_restart(kc, nullptr, nullptr), 0);
  EXPECT_EQ(host.out, "--- Debug: entered QBX_restart, status=5\n--- Debug: entered QBX_restart, status=5\n");
  kc->debug = 0;
  QB_free(&kc);
}

// A perturbed problem of the same structure (the equality right-hand sides moved) solved again
// from the previous solution and multipliers takes fewer iterations than a solve from the
// problem's own start point.
TEST(OlderRestart, WarmRestartOfAPerturbedProblemTakesFewerIterations) {
  const TestProblem p = qbtest::chainedRosenbrockEq(40);
  std::vector<double> shifted(p.m, 0.05);

  Host coldHost;
  QBX_context *cold = buildContext(p, coldHost);
  ASSERT_EQ(QB_set_con_eqbnds_all(cold, shifted.data()), 0);
  ASSERT_EQ(QB_solve(cold), 0) << coldHost.out;
  const int coldIters = QBX_get_number_iters(cold);
  double coldObj = 0.0;
  int status = 1;
  ASSERT_EQ(QBX_get_solution(cold, &status, &coldObj, nullptr, nullptr), 0);
  QB_free(&cold);

  Host host;
  QBX_context *kc = buildContext(p, host);
  ASSERT_EQ(QB_solve(kc), 0) << host.out;
  std::vector<double> x(p.n), lambda(p.n + p.m);
  double obj = 0.0;
  ASSERT_EQ(QBX_get_solution(kc, &status, &obj, x.data(), lambda.data()), 0);
  ASSERT_EQ(QB_set_con_eqbnds_all(kc, shifted.data()), 0);
  ASSERT_EQ(QBX_restart(kc, x.data(), lambda.data()), 0);
  ASSERT_EQ(QB_solve(kc), 0) << host.out;
  const int warmIters = QBX_get_number_iters(kc);
  double warmObj = 0.0;
  ASSERT_EQ(QBX_get_solution(kc, &status, &warmObj, x.data(), nullptr), 0);
  EXPECT_LT(relDiff(warmObj, coldObj), 1e-6);
  // It solved the shifted problem.
  std::vector<double> c(p.m);
  p.constraints(p, x.data(), c.data());
  for (int i = 0; i < p.m; ++i) EXPECT_NEAR(c[i], 0.05, 1e-6);
  EXPECT_LT(warmIters, coldIters);
  printf("perturbed chained Rosenbrock n=%d: cold %d iterations, warm %d\n", p.n, coldIters, warmIters);
  QB_free(&kc);
}

// ---------------------------------------------------------------------------------------------
// The debug-2 context checksum

// A host whose result array lies inside the context (as one too short for the copy would reach
// into it) is told at the end of the single solve; an array of its own, or debug other than 2,
// gets no such lines.
TEST(OlderChecksum, ResultCopyIntoTheContextIsReportedAtTheEndOfTheSolve) {
  static_assert(offsetof(QBX_context, mipLastNodeObj) > offsetof(QBX_context, lockHeld), "after the lock");
  static_assert(offsetof(QBX_context, mipLastNodeObj) < offsetof(QBX_context, ctxChecksum), "summed");
  const std::string warning = "---   WARNING: QBX_context corrupted by application!\n"
                              "---            Check the allocated length of x, lambda, and hessVector.\n";
  const TestProblem &p = qbtest::hockSchittkowski("HS1");  // n = 2: x[1] is the field itself
  struct Row {
    int debug;
    bool intoContext, reported;
  } rows[] = {{2, true, true}, {2, false, false}, {1, true, false}};
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.debug) + (row.intoContext ? " into the context" : ""));
    Host host;
    QBX_context *kc = buildContext(p, host, {{"outlev", 1}});
    ASSERT_EQ(QB_solve(kc), 0);
    ASSERT_EQ(QBX_restart(kc, p.x0.data(), nullptr), 0);
    kc->debug = row.debug;
    host.out.clear();
    // The host's x: one own double followed (as far as the copy is concerned) by a field of the
    // context that a continuous solve never reads.
    double own[2] = {0, 0};
    double *hostX = row.intoContext ? &kc->mipLastNodeObj - 1 : own;
    double saved = row.intoContext ? *hostX : 0.0;  // the double before the field, restored below
    std::vector<double> lambda(p.n + p.m);
    double obj = 0.0;
    QBX_solve(kc, hostX, lambda.data(), 0, &obj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (row.intoContext) *hostX = saved;
    EXPECT_EQ(host.out.find(warning) != std::string::npos, row.reported) << host.out;
    kc->debug = 0;
    QB_free(&kc);
  }
}

// While the context is marked as solving, an entry point compares the stored checksum with the
// context as it is and warns when they differ; the call goes on either way.
TEST(OlderChecksum, EntryPointsWarnWhenTheContextChangedUnderAStoredChecksum) {
  const char warning[] = "---   WARNING: QBX_context corrupted by application!\n";
  struct Row {
    bool changed, solving, reported;
  } rows[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const Row &row : rows) {
    Host host;
    QBX_context *kc = nullptr;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, captureText, &host), 0);
    ASSERT_EQ(QB_add_vars(kc, 2, nullptr), 0);
    kc->debug = 2;
    kc->isSolving = row.solving ? 1 : 0;
    kc->numFCEvals = 0;
    while ((kc->ctxChecksum = computeContextChecksum(kc)) == 0) ++kc->numFCEvals;
    if (row.changed) kc->numGAEvals += 3;
    host.out.clear();
    EXPECT_EQ(QBX_get_number_iters(kc), 0);
    EXPECT_EQ(host.out.find(warning) != std::string::npos, row.reported) << host.out;
    EXPECT_NE(host.out.find("--- Debug: entered QBX_get_number_iters, status="), std::string::npos);
    kc->isSolving = 0;
    kc->debug = 0;
    QB_free(&kc);
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Derivative check: which host routines it can run on

int anyRoutine(void) { return 0; }

// The older interface's routines pair by count form (function with gradient, residual with
// residual Jacobian of the same form); the current interface needs every derivative from a
// callback.
TEST(OlderDerivativeCheck, RoutinesPairByCountForm) {
  QBX_hostRoutine *r = reinterpret_cast<QBX_hostRoutine *>(anyRoutine);
  struct Row {
    const char *what;
    std::function<void(QBX_context *)> set;
    int expected;
  } rows[] = {
      {"nothing", [](QBX_context *) {}, QBX_DERIVCHECK_NO_FUNCTION},
      {"gradient only", [&](QBX_context *c) { c->gradRoutine = r; }, QBX_DERIVCHECK_NO_FUNCTION},
      {"function only", [&](QBX_context *c) { c->funcRoutine = r; }, QBX_DERIVCHECK_NO_GRADIENT},
      {"function and gradient", [&](QBX_context *c) { c->funcRoutine = c->gradRoutine = r; }, QBX_DERIVCHECK_RUNS},
      {"64 pair", [&](QBX_context *c) { c->funcRoutine64 = c->gradRoutine64 = r; }, QBX_DERIVCHECK_RUNS},
      {"mixed forms", [&](QBX_context *c) { c->funcRoutine = c->gradRoutine64 = r; }, QBX_DERIVCHECK_NO_GRADIENT},
      {"residual only", [&](QBX_context *c) { c->lsqRsdRoutines[1] = r; }, QBX_DERIVCHECK_NO_GRADIENT},
      {"residual pair", [&](QBX_context *c) { c->lsqRsdRoutines[2] = c->lsqRsdJacRoutines[2] = r; },
       QBX_DERIVCHECK_RUNS},
      {"residual mixed", [&](QBX_context *c) { c->lsqRsdRoutines[0] = c->lsqRsdJacRoutines[1] = r; },
       QBX_DERIVCHECK_NO_GRADIENT},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    QBX_context *ctx = QBX_new();
    row.set(ctx);
    EXPECT_EQ(derivativeCheckRoutines(ctx), row.expected);
    QBX_free(&ctx);
  }
}

// Through the current interface: a model without callbacks names the missing function routine;
// one whose callback is differenced names the missing derivatives; exact callbacks run it.
TEST(OlderDerivativeCheck, SkipMessagesOfTheCurrentInterface) {
  const std::string skip = "         Skipping the derivative check.\n";
  const TestProblem &p = qbtest::hockSchittkowski("HS71");
  struct Row {
    const char *what;
    int gradopt;  // 0: no callback at all
    const char *text;
  } rows[] = {
      {"no callback", 0,
       "WARNING: Quembra derivative checker enabled, but no callback routine\n"
       "         was provided for function evaluations.\n"},
      {"differenced", 2,
       "WARNING: Quembra derivative checker currently only works when ALL derivatives\n"
       "         are user provided. Some derivatives are not user provided.\n"},
      {"exact", 1, "Quembra Derivative Check Information"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Host host;
    QBX_context *kc = nullptr;
    if (row.gradopt == 0) {
      ASSERT_EQ(QB_new(&kc), 0);
      ASSERT_EQ(QB_set_puts_callback(kc, captureText, &host), 0);
      ASSERT_EQ(QB_add_vars(kc, 1, nullptr), 0);
      ASSERT_EQ(QB_add_obj_linear_term(kc, 0, 1.0), 0);
      ASSERT_EQ(QB_set_var_lobnd(kc, 0, 0.0), 0);
    } else {
      kc = buildContext(p, host, {{"gradopt", row.gradopt}});
      ASSERT_EQ(QB_set_cb_gradopt(kc, kc->model->callbacks[0], row.gradopt), 0);
    }
    ASSERT_EQ(QB_set_int_param_by_name(kc, "outlev", 1), 0);
    ASSERT_EQ(QB_set_int_param_by_name(kc, "derivcheck", 1), 0);
    QB_solve(kc);
    EXPECT_NE(host.out.find(row.text), std::string::npos) << host.out;
    EXPECT_EQ(host.out.find(skip) != std::string::npos, row.gradopt != 1) << host.out;
    QB_free(&kc);
  }
}

}  // namespace
