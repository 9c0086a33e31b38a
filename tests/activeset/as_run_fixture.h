// A context brought to the start of an active-set run on a small problem, with the start-up run
// (initActiveSet) and the output captured. The problems' derivatives are written out by hand,
// so the tests compare with closed forms.
//
//   Q1: min (x0 - 3)^2 + x1^2           s.t. x0 + x1 >= 1, x in [-10, 10]^2
//       minimiser (3, 0), constraint inactive; (1, 1) feasible, (0, 0) infeasible.
//   Q2: min x0^2 + x1^2                 s.t. x0 + x1 >= 2, x in [-10, 10]^2
//       minimiser (1, 1) with multiplier 2 (library sign: -2 on a lower-bounded row).
//   B1: min (x0 + 1)^2 + (x1 + 2)^2     x in [0, 10]^2: minimiser (0, 0) on both lower bounds.
//   U1: min (x0 - 1)^2 + (x1 + 2)^2     unconstrained: minimiser (1, -2).
//   L1: min x0 + 2 x1                   x in [0, 10]^2: minimiser (0, 0) (marked as an LP).
#pragma once

#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "activeset/activeset_state.h"
#include "activeset/as_startup.h"
#include "activeset/convergence_test.h"
#include "context/context.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "problem_model.h"
#include "support/evaluated_start.h"
#include "test_problem.h"

namespace astest {

inline qbtest::TestProblem twoVarProblem(const std::vector<double> &x0, double rhs, double shift, int m,
                                         double lo, double hi) {
  qbtest::TestProblem p;
  p.name = "AS2";
  p.cls = m > 0 ? qbtest::ProblemClass::Inequalities : qbtest::ProblemClass::BoundsOnly;
  p.n = 2;
  p.m = m;
  p.xl = {lo, lo};
  p.xu = {hi, hi};
  p.x0 = x0;
  if (m > 0) {
    p.cl = {rhs};
    p.cu = {qbtest::kInf};
    p.jacRows = {0, 0};
    p.jacCols = {0, 1};
  }
  p.hessRows = {0, 1};
  p.hessCols = {0, 1};
  // The objective (x0 - a)^2 + (x1 - b)^2; xStar holds (a, b) here, not the minimiser.
  p.xStar = {shift, 0.0};
  p.objective = [](const qbtest::TestProblem &q, const double *x) {
    const double a = q.xStar[0], b = q.xStar[1];
    return (x[0] - a) * (x[0] - a) + (x[1] - b) * (x[1] - b);
  };
  p.gradient = [](const qbtest::TestProblem &q, const double *x, double *g) {
    g[0] = 2 * (x[0] - q.xStar[0]);
    g[1] = 2 * (x[1] - q.xStar[1]);
  };
  p.constraints = [](const qbtest::TestProblem &, const double *x, double *c) { c[0] = x[0] + x[1]; };
  p.jacobian = [](const qbtest::TestProblem &, const double *, double *v) { v[0] = v[1] = 1.0; };
  p.hessian = [](const qbtest::TestProblem &, const double *, double sigma, const double *, double *v) {
    v[0] = v[1] = 2 * sigma;
  };
  return p;
}

inline qbtest::TestProblem problemQ1(const std::vector<double> &x0) { return twoVarProblem(x0, 1.0, 3.0, 1, -10, 10); }
inline qbtest::TestProblem problemQ2(const std::vector<double> &x0) { return twoVarProblem(x0, 2.0, 0.0, 1, -10, 10); }
inline qbtest::TestProblem problemB1() {
  qbtest::TestProblem p = twoVarProblem({0, 0}, 0, -1, 0, 0, 10);
  p.xStar = {-1, -2};
  return p;
}
inline qbtest::TestProblem problemU1() {
  qbtest::TestProblem p = twoVarProblem({1, -2}, 0, 1, 0, -qbtest::kInf, qbtest::kInf);
  p.xStar = {1, -2};
  return p;
}
inline qbtest::TestProblem problemL1() {
  qbtest::TestProblem p = twoVarProblem({0, 0}, 0, 0, 0, 0, 10);
  p.objective = [](const qbtest::TestProblem &, const double *x) { return x[0] + 2 * x[1]; };
  p.gradient = [](const qbtest::TestProblem &, const double *, double *g) {
    g[0] = 1;
    g[1] = 2;
  };
  p.hessRows.clear();
  p.hessCols.clear();
  p.hessian = [](const qbtest::TestProblem &, const double *, double, const double *, double *) {};
  return p;
}

// The run: the model built and prepared as a solve prepares it, the solve's clocks started.
// `before` runs before the preparation (options), `prepared` after it (constructed state).
struct ASRun {
  QBX_context *kc = nullptr;
  qbtest::TestProblem p;
  std::string out;
  int initResult = -1;
  int callResult = -1;

  static int capture(const char *s, void *user) {
    static_cast<ASRun *>(user)->out += s;
    return 0;
  }

  explicit ASRun(const qbtest::TestProblem &problem, const std::function<void(QBX_context *)> &before = nullptr,
               const std::function<void(QBX_context *)> &prepared = nullptr)
      : p(problem) {
    EXPECT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, &ASRun::capture, this);
    EXPECT_EQ(qbtest::buildProblemModel(kc, p), 0);
    kc->presolve = 0;
    kc->scale = 0;
    kc->outlev = 2;
    kc->workingAlgorithm = 3;
    kc->workingHessopt = 1;
    kc->workingLinsolver = 2;
    kc->workingMaxit = 50;
    kc->act_lpsolver = 1;
    if (before) before(kc);
    callResult = lockedCall(kc, "asRun", [&] {
      startTimer(kc->timerRecord, QBX_TIMER_SOLVE);
      startCpuTimer(kc->timerRecord, QBX_CPU_TIMER_SOLVE);
      const int r = qbtest::prepareEvaluatedStart(kc);
      if (r != 0) return r;
      if (prepared) prepared(kc);
      initResult = initActiveSet(kc);
      return 0;
    });
  }
  ~ASRun() { QB_free(&kc); }

  AS_state &s() { return kc->activeSet; }

  template <class F>
  int call(F &&f) {
    return lockedCall(kc, "asCall", [&] {
      f();
      return 0;
    });
  }
  // One test of the termination at the state as it stands.
  void check(int attempt = 1) {
    ASSERT_EQ(call([&] { checkConvergenceAS(kc, attempt); }), 0);
  }
};

}  // namespace astest
