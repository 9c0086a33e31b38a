// Small Hock–Schittkowski-style problems for the evaluation tests, written once as templates so
// that exact first and second derivatives come from forward-mode dual numbers (an oracle
// independent of the finite differences under test), and a model-mode context that evaluates
// them through one callback record with dense patterns.
#pragma once

#include <math.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

extern "C" {
#include "xquembra.h"
}
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "model/callback_record.h"
#include "eval/eval_drivers.h"
#include "model/merged_structs.h"
#include "model/model.h"

// a + b ε: exact first derivatives along one direction.
template <class T>
struct Dual {
  T a, b;
  Dual(double v = 0.0) : a(v), b(0.0) {}
  Dual(T v, T d) : a(v), b(d) {}
};
template <class T> Dual<T> operator+(Dual<T> x, Dual<T> y) { return {x.a + y.a, x.b + y.b}; }
template <class T> Dual<T> operator-(Dual<T> x, Dual<T> y) { return {x.a - y.a, x.b - y.b}; }
template <class T> Dual<T> operator*(Dual<T> x, Dual<T> y) { return {x.a * y.a, x.a * y.b + x.b * y.a}; }
template <class T> Dual<T> operator+(double c, Dual<T> y) { return {c + y.a, y.b}; }
template <class T> Dual<T> operator-(double c, Dual<T> y) { return {c - y.a, -1.0 * y.b}; }
template <class T> Dual<T> operator*(double c, Dual<T> y) { return {c * y.a, c * y.b}; }
template <class T> Dual<T> operator-(Dual<T> x, double c) { return {x.a - c, x.b}; }
template <class T> Dual<T> operator+(Dual<T> x, double c) { return {x.a + c, x.b}; }
inline double dsin(double v) { return sin(v); }
inline double dcos(double v) { return cos(v); }
inline double dexp(double v) { return exp(v); }
template <class T> Dual<T> dsin(Dual<T> x) { return {dsin(x.a), dcos(x.a) * x.b}; }
template <class T> Dual<T> dcos(Dual<T> x) { return {dcos(x.a), -1.0 * dsin(x.a) * x.b}; }
template <class T> Dual<T> dexp(Dual<T> x) { return {dexp(x.a), dexp(x.a) * x.b}; }

// f(x) and c(x) of a problem, for any scalar type.
#define QB_TEST_PROBLEM(NAME, N, M, BODY)                      \
  struct NAME {                                                \
    static constexpr int n = N, m = M;                         \
    static const char *name() { return #NAME; }                \
    template <class T>                                         \
    static void eval(const T *x, T &f, T *c) { BODY }          \
  };

QB_TEST_PROBLEM(HS1, 2, 0, { f = 100.0 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1.0 - x[0]) * (1.0 - x[0]); (void)c; })
QB_TEST_PROBLEM(HS6, 2, 1, { f = (1.0 - x[0]) * (1.0 - x[0]); c[0] = 10.0 * (x[1] - x[0] * x[0]); })
QB_TEST_PROBLEM(HS28, 3, 1, {
  f = (x[0] + x[1]) * (x[0] + x[1]) + (x[1] + x[2]) * (x[1] + x[2]);
  c[0] = x[0] + 2.0 * x[1] + 3.0 * x[2];
})
QB_TEST_PROBLEM(HS40, 4, 3, {
  f = -1.0 * x[0] * x[1] * x[2] * x[3];
  c[0] = x[0] * x[0] * x[0] + x[1] * x[1];
  c[1] = x[0] * x[0] * x[3] - x[2];
  c[2] = x[3] * x[3] - x[1];
})
QB_TEST_PROBLEM(HS71, 4, 2, {
  f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
  c[0] = x[0] * x[1] * x[2] * x[3];
  c[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
})
QB_TEST_PROBLEM(TRIG5, 5, 2, {
  f = dsin(x[0] * x[1]) + dexp(0.1 * x[2]) * x[3] + x[4] * x[4] * x[0];
  c[0] = dcos(x[0] + x[4]) * x[2];
  c[1] = x[1] * x[1] * x[1] - x[3] * x[4];
})

// Dense values and exact derivatives of a problem at a point: f, c, ∇f, J (row-major m x n),
// and the Hessian of f + Σ λ_j c_j (full n x n).
struct Exact {
  int n = 0, m = 0;
  double f = 0;
  std::vector<double> c, g, J, H;
};

template <class P>
Exact exactAt(const double *x, const double *lambda) {
  const int n = P::n, m = P::m;
  Exact e;
  e.n = n;
  e.m = m;
  e.c.assign(m, 0.0);
  e.g.assign(n, 0.0);
  e.J.assign(static_cast<size_t>(m) * n, 0.0);
  e.H.assign(static_cast<size_t>(n) * n, 0.0);
  using D2 = Dual<Dual<double>>;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < n; ++k) {
      std::vector<D2> xd(n);
      for (int j = 0; j < n; ++j)
        xd[j] = D2(Dual<double>(x[j], j == k ? 1.0 : 0.0), Dual<double>(j == i ? 1.0 : 0.0, 0.0));
      D2 f;
      std::vector<D2> c(m > 0 ? m : 1);
      P::eval(xd.data(), f, c.data());
      e.f = f.a.a;
      if (k == 0) {
        e.g[i] = f.b.a;
        for (int j = 0; j < m; ++j) {
          e.c[j] = c[j].a.a;
          e.J[static_cast<size_t>(j) * n + i] = c[j].b.a;
        }
      }
      double h = f.b.b;
      for (int j = 0; j < m; ++j) h += lambda[j] * c[j].b.b;
      e.H[static_cast<size_t>(i) * n + k] = h;
    }
  }
  return e;
}

// What the host routines of a test model do: the problem's values and exact derivatives, with
// optional planted errors and failures.
struct TestHost {
  int n = 0, m = 0;
  std::function<void(const double *, double &, double *)> value;
  std::function<Exact(const double *, const double *)> exact;
  // planted errors: added to one gradient entry, one Jacobian entry (row-major index), one
  // Hessian entry (row <= column)
  int badGrad = -1, badJacRow = -1, badJacCol = -1, badHessRow = -1, badHessCol = -1;
  double badAmount = 1e-2;
  // failures: the function routine returns failCode (or NaN values when failNaN) at its
  // failAt-th call (1-based; 0 never)
  int failAt = 0, failCode = 0;
  bool failNaN = false;
  int hessFailCode = 0;
  std::atomic<int> funcCalls{0};
  std::atomic<int> inside{0}, mostInside{0};
  bool slow = false;  // spin a little inside the routine so that overlaps show
};

template <class P>
void bindProblem(TestHost &h) {
  h.n = P::n;
  h.m = P::m;
  h.value = [](const double *x, double &f, double *c) {
    double cc[8] = {0};
    P::eval(x, f, cc);
    for (int j = 0; j < P::m; ++j) c[j] = cc[j];
  };
  h.exact = [](const double *x, const double *lambda) { return exactAt<P>(x, lambda); };
}

inline int hostFunc(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *user) {
  TestHost *h = static_cast<TestHost *>(user);
  int now = ++h->inside;
  int seen = h->mostInside.load();
  while (now > seen && !h->mostInside.compare_exchange_weak(seen, now)) {
  }
  if (h->slow) {
    volatile double s = 0;
    for (int k = 0; k < 20000; ++k) s = s + sqrt(static_cast<double>(k));
  }
  const int call = ++h->funcCalls;
  int rc = 0;
  double f = 0;
  std::vector<double> c(h->m > 0 ? h->m : 1);
  h->value(req->x, f, c.data());
  if (h->failAt != 0 && call == h->failAt) {
    if (h->failNaN)
      f = NAN;
    else
      rc = h->failCode;
  }
  *res->obj = f;
  for (int j = 0; j < h->m; ++j) res->c[j] = c[j];
  --h->inside;
  return rc;
}

inline int hostGrad(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *user) {
  TestHost *h = static_cast<TestHost *>(user);
  std::vector<double> lam(h->m > 0 ? h->m : 1, 0.0);
  Exact e = h->exact(req->x, lam.data());
  for (int i = 0; i < h->n; ++i) res->objGrad[i] = e.g[i] + (i == h->badGrad ? h->badAmount : 0.0);
  for (int j = 0; j < h->m; ++j)
    for (int i = 0; i < h->n; ++i)
      res->jac[static_cast<size_t>(j) * h->n + i] =
          e.J[static_cast<size_t>(j) * h->n + i] + (j == h->badJacRow && i == h->badJacCol ? h->badAmount : 0.0);
  return 0;
}

// Dense upper triangle by rows; lambda from the request, objective factor sigma.
inline int hostHess(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *user) {
  TestHost *h = static_cast<TestHost *>(user);
  if (h->hessFailCode != 0) return h->hessFailCode;
  const int n = h->n;
  std::vector<double> lam(h->m > 0 ? h->m : 1, 0.0);
  for (int j = 0; j < h->m; ++j) lam[j] = req->lambda[j];
  // Hessian of sigma f + Σ λ c: the objective's part scales with sigma.
  Exact withObj = h->exact(req->x, lam.data());
  std::vector<double> zero(h->m > 0 ? h->m : 1, 0.0);
  Exact objOnly = h->exact(req->x, zero.data());
  const double sigma = *req->sigma;
  auto H = [&](int r, int c) {
    double v = withObj.H[static_cast<size_t>(r) * n + c] - (1.0 - sigma) * objOnly.H[static_cast<size_t>(r) * n + c];
    if (r == h->badHessRow && c == h->badHessCol) v += h->badAmount;
    return v;
  };
  if (req->type == EVALH || req->type == EVALH_NO_F) {
    int64_t k = 0;
    for (int r = 0; r < n; ++r)
      for (int c = r; c < n; ++c) res->hess[k++] = H(r, c);
  } else {
    for (int r = 0; r < n; ++r) {
      double s = 0;
      for (int c = 0; c < n; ++c) s += (r <= c ? H(r, c) : H(c, r)) * req->vec[c];
      res->hessVec[r] = s;
    }
  }
  return 0;
}

inline int captureOutput(const char *text, void *user) {
  static_cast<std::string *>(user)->append(text);
  return 0;
}

// A model-mode context evaluating the host's problem through one record with dense patterns and
// merged structures, as a solve would leave them.
struct TestModel {
  QBX_context *kc = nullptr;
  QB_callback *cb = nullptr;
  std::string out;
  int n = 0, m = 0;

  // beforeMerge: further model building before the structures are merged.
  void build(TestHost &h, int gradopt, bool withHess = true,
             const std::function<void(QBX_context *)> &beforeMerge = nullptr) {
    n = h.n;
    m = h.m;
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, captureOutput, &out), 0);
    ASSERT_EQ(QB_add_vars(kc, n, nullptr), 0);
    if (m > 0) {
      ASSERT_EQ(QB_add_cons(kc, m, nullptr), 0);
    }
    std::vector<int> cons(m > 0 ? m : 1);
    for (int j = 0; j < m; ++j) cons[j] = j;
    ASSERT_EQ(QB_add_eval_callback(kc, 1, m, cons.data(), hostFunc, &cb), 0);
    ASSERT_EQ(QB_set_cb_user_params(kc, cb, &h), 0);
    ASSERT_EQ(QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, m > 0 ? QB_CB_DENSE_BYROW : 0, nullptr, nullptr,
                             gradopt == 1 ? hostGrad : nullptr),
              0);
    if (withHess) {
      ASSERT_EQ(QB_set_cb_hess(kc, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, hostHess), 0);
    }
    ASSERT_EQ(QB_set_cb_gradopt(kc, cb, gradopt), 0);
    if (beforeMerge) beforeMerge(kc);
    kc->workingHessopt = 1;
    kc->gradopt = gradopt;
    ASSERT_EQ(lockedCall(kc, "merge", [&] {
                buildMergedStructures(kc);
                commitStructureChanges(kc);
                kc->solvedState = -1;
                return 0;
              }),
              0);
    QB_model *model = kc->model;
    model->finDiffKinds = gradopt == 2 ? 1 : (gradopt == 3 ? 2 : 0);
    model->exactGradientGiven = gradopt == 1 ? 1 : 0;
    if (gradopt == 2 || gradopt == 3) {
      ASSERT_EQ(lockedCall(kc, "mask", [&] {
                  allocIntArray(kc, &cb->fdVarMask, static_cast<uint64_t>(n));
                  for (int i = 0; i < n; ++i) cb->fdVarMask[i] = 1;
                  return 0;
                }),
                0);
    }
    ASSERT_EQ(lockedCall(kc, "arrays", [&] {
                allocDoubleArray(kc, &kc->conValues, static_cast<uint64_t>(m > 0 ? m : 1));
                allocDoubleArray(kc, &kc->objGradValues, static_cast<uint64_t>(n));
                allocDoubleArray(kc, &kc->jacValues, static_cast<uint64_t>(kc->nnzJ > 0 ? kc->nnzJ : 1));
                allocDoubleArray(kc, &kc->hessValues, static_cast<uint64_t>(kc->nnzH > 0 ? kc->nnzH : 1));
                return 0;
              }),
              0);
  }
  ~TestModel() {
    if (kc != nullptr) QB_free(&kc);
  }
  // Merged Jacobian value at (con, var) from a merged array.
  double jacAt(const std::vector<double> &jac, int con, int var) const {
    for (int64_t k = 0; k < kc->nnzJ; ++k)
      if (kc->jacIndexCons[k] == con && kc->jacIndexVars[k] == var) return jac[static_cast<size_t>(k)];
    return 0.0;
  }
};

// Runs body as a protected call of ctx (drivers may jump back when memory runs out).
// The context's return code is the one the body left (the protected call would store the body's
// own result there).
template <class F>
int protectedCall(QBX_context *ctx, F &&f) {
  int code = 0;
  bool done = false;
  int rc = runProtected(ctx, [&] {
    int r = f();
    code = ctx->returnCode;
    done = true;
    return r;
  });
  if (done) ctx->returnCode = code;
  return rc;
}
