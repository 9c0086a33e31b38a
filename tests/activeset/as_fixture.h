// A context prepared as an active-set run finds it: a small nonlinear problem with an equality,
// a range and a one-sided constraint, built through the QB_ interface (with a routine that can
// spoil chosen results), prepared and presolved as a solve does (presolve off, no scaling),
// evaluated at its start point, and the active-set form set up. The problem's derivatives are
// written out by hand below, so the tests compare against closed forms, not our own output.
//
//   f  = x0^2 + 2 x1^2 + x0 x2 + x2^3
//   c0 = x0^2 + x1           = 1        (equality)
//   c1 = x0 x2 + x1^2        in [-1, 2] (range: presolve splits it into a lower row and a twin)
//   c2 = x1 + x2             >= 0.5
//   x0 in [-5, 5], x1 free, x2 >= -1;  x start (1.5, -0.5, 2)
#pragma once

#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "activeset/activeset_state.h"
#include "activeset/constraint_form.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "eval/eval_drivers.h"
#include "model/merged_structs.h"
#include "model/model.h"
#include "presolve/presolve.h"
#include "problem/internal_problem.h"
#include "problem/problem_mapping.h"
#include "problem_model.h"
#include "support/evaluated_start.h"
#include "support/spoiling_callback.h"
#include "test_problem.h"

namespace astest {

inline double objF(const double *x) { return x[0] * x[0] + 2 * x[1] * x[1] + x[0] * x[2] + x[2] * x[2] * x[2]; }
inline void gradF(const double *x, double *g) {
  g[0] = 2 * x[0] + x[2];
  g[1] = 4 * x[1];
  g[2] = x[0] + 3 * x[2] * x[2];
}
inline void cons(const double *x, double *c) {
  c[0] = x[0] * x[0] + x[1];
  c[1] = x[0] * x[2] + x[1] * x[1];
  c[2] = x[1] + x[2];
}
// Dense 3 x 3 Jacobian, row-major.
inline void jacDense(const double *x, double *J) {
  const double v[9] = {2 * x[0], 1, 0, x[2], 2 * x[1], x[0], 0, 1, 1};
  for (int k = 0; k < 9; ++k) J[k] = v[k];
}
// Dense Hessian of sigma f + l0 c0 + l1 c1 (+ l2 c2, which is linear).
inline void hessDense(const double *x, double sigma, const double *l, double *H) {
  for (int k = 0; k < 9; ++k) H[k] = 0.0;
  H[0] = 2 * sigma + 2 * l[0];
  H[4] = 4 * sigma + 2 * l[1];
  H[2] = H[6] = sigma + l[1];
  H[8] = 6 * sigma * x[2];
}

inline qbtest::TestProblem smallProblem() {
  qbtest::TestProblem p;
  p.name = "AS3";
  p.cls = qbtest::ProblemClass::Inequalities;
  p.n = 3;
  p.m = 3;
  p.xl = {-5, -qbtest::kInf, -1};
  p.xu = {5, qbtest::kInf, qbtest::kInf};
  p.cl = {1, -1, 0.5};
  p.cu = {1, 2, qbtest::kInf};
  p.x0 = {1.5, -0.5, 2.0};
  p.jacRows = {0, 0, 1, 1, 1, 2, 2};
  p.jacCols = {0, 1, 0, 1, 2, 1, 2};
  p.hessRows = {0, 0, 1, 2};
  p.hessCols = {0, 2, 1, 2};
  p.objective = [](const qbtest::TestProblem &, const double *x) { return objF(x); };
  p.gradient = [](const qbtest::TestProblem &, const double *x, double *g) { gradF(x, g); };
  p.constraints = [](const qbtest::TestProblem &, const double *x, double *c) { cons(x, c); };
  p.jacobian = [](const qbtest::TestProblem &, const double *x, double *v) {
    const double vals[7] = {2 * x[0], 1, x[2], 2 * x[1], x[0], 1, 1};
    for (int k = 0; k < 7; ++k) v[k] = vals[k];
  };
  p.hessian = [](const qbtest::TestProblem &, const double *x, double sigma, const double *l, double *v) {
    v[0] = 2 * sigma + 2 * l[0];
    v[1] = sigma + l[1];
    v[2] = 4 * sigma + 2 * l[1];
    v[3] = 6 * sigma * x[2];
  };
  return p;
}

using Spoiler = qbtest::Spoiler;
using qbtest::spoilingCallback;

struct Harness {
  QBX_context *kc = nullptr;
  std::string out;
  Spoiler model;
  bool ready = false;

  static int capture(const char *s, void *user) {
    static_cast<Harness *>(user)->out += s;
    return 0;
  }

  explicit Harness(int hessopt = 1, const std::function<void(QBX_context *)> &setup = nullptr) {
    model.p = smallProblem();
    EXPECT_EQ(QB_new(&kc), 0);
    QB_set_puts_callback(kc, &Harness::capture, this);
    int rc = qbtest::buildProblemModelWith(kc, model.p, spoilingCallback, spoilingCallback, &model);
    EXPECT_EQ(rc, 0);
    if (setup) setup(kc);
    kc->presolve = 0;
    kc->scale = 0;
    kc->outlev = 1;
    kc->workingAlgorithm = 3;
    kc->workingHessopt = hessopt;
    kc->workingLinsolver = 2;
    kc->workingMaxit = 50;
    rc = lockedCall(kc, "asHarness", [&] {
      int r = qbtest::prepareEvaluatedStart(kc);
      if (r != 0) return r;
      r = setupActiveSetForm(kc);
      if (r != 0) return r;
      AS_state &s = kc->activeSet;
      for (int j = 0; j < s.n; ++j) s.x[j] = kc->internalProblem.xInternal[j];
      s.lastStepAccepted = 1;
      return 0;
    });
    EXPECT_EQ(rc, 0) << out;
    ready = rc == 0;
  }
  ~Harness() { QB_free(&kc); }

  AS_state &s() { return kc->activeSet; }
  QBX_internalProblem &ip() { return kc->internalProblem; }

  template <class F>
  int call(F &&f) {
    return lockedCall(kc, "asCall", f);
  }
};

// Dense mAS x n matrix of 1-based coordinates.
inline std::vector<double> denseOf(int rows, int n, int64_t nnz, const int32_t *r, const int32_t *c, const double *v) {
  std::vector<double> A(static_cast<size_t>(rows) * n, 0.0);
  for (int64_t k = 0; k < nnz; ++k) A[static_cast<size_t>(r[k] - 1) * n + (c[k] - 1)] += v[k];
  return A;
}

}  // namespace astest
