// A nonconvex test problem with many local minima for the multistart tests, built through
// either interface: Styblinski-Tang, f = 1/2 sum (x^4 - 16 x^2 + 5 x) over [-5, 5]^n. Every
// coordinate of a local minimiser is one of the two roots of 2 x^3 - 16 x + 2.5 = 0 below
// (the other real root is a local maximum), so a local minimum can be recognised exactly.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <omp.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "xquembra.h"

namespace mstest {

constexpr double kLeftRoot = -2.903534027771177;  // the global minimiser of each coordinate
constexpr double kRightRoot = 2.746802742456651;

inline double term(double x) { return 0.5 * (x * x * x * x - 16.0 * x * x + 5.0 * x); }
inline double termGrad(double x) { return 2.0 * x * x * x - 16.0 * x + 2.5; }
inline double termHess(double x) { return 6.0 * x * x - 16.0; }

inline double objective(const double *x, int n) {
  double f = 0.0;
  for (int j = 0; j < n; ++j) f += term(x[j]);
  return f;
}

// Instruments of the host routines: evaluations running at this moment and the most seen at
// once, and the largest thread count an evaluation found on its thread.
struct Probe {
  std::atomic<int> inside{0}, maxInside{0}, maxThreads{0}, calls{0};
  std::atomic<int> minLevels{1 << 20};  // least nesting limit an evaluation inside a region saw
  int sleepMicros = 0;
  void enter() {
    int now = ++inside;
    int seen = maxInside.load();
    while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
    }
    ++calls;
    if (omp_in_parallel()) {
      int t = omp_get_max_threads();
      int mt = maxThreads.load();
      while (t > mt && !maxThreads.compare_exchange_weak(mt, t)) {
      }
      int levels = omp_get_max_active_levels();
      int ml = minLevels.load();
      while (levels < ml && !minLevels.compare_exchange_weak(ml, levels)) {
      }
    }
    if (sleepMicros > 0) {
      struct timespec ts = {0, sleepMicros * 1000L};
      nanosleep(&ts, nullptr);
    }
  }
  void leave() { --inside; }
};

// What the host routines of the fixture share: the size and the probe.
struct Host {
  int n = 0;
  int fcCode = 0;  // what the older interface's routine returns for EVALFC
  Probe probe;
};

inline Host *hostOf(void *p) { return static_cast<Host *>(p); }

// Model interface: one callback for the whole objective, dense gradient, diagonal Hessian.
inline int modelFC(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *up) {
  Host *h = hostOf(up);
  h->probe.enter();
  *res->obj = objective(req->x, h->n);
  // With eval_fcga 1 the gradient comes with the values.
  if (res->objGrad != nullptr)
    for (int j = 0; j < h->n; ++j) res->objGrad[j] = termGrad(req->x[j]);
  h->probe.leave();
  return 0;
}
inline int modelGA(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *up) {
  Host *h = hostOf(up);
  for (int j = 0; j < h->n; ++j) res->objGrad[j] = termGrad(req->x[j]);
  return 0;
}
inline int modelH(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *up) {
  Host *h = hostOf(up);
  const double s = req->type == EVALH ? *req->sigma : 0.0;
  for (int j = 0; j < h->n; ++j) res->hess[j] = s * termHess(req->x[j]);
  return 0;
}

// Builds the problem through the QB_ interface; fixedVar >= 0 fixes that variable at 1.5; fc
// evaluates the function (the fixture's modelFC unless given).
inline QBX_context *buildModel(Host *h, int n, int fixedVar = -1, QB_eval_callback *fc = modelFC) {
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return nullptr;
  h->n = n;
  std::vector<double> lo(n, -5.0), up(n, 5.0), x0(n, 0.5);
  if (fixedVar >= 0) lo[fixedVar] = up[fixedVar] = x0[fixedVar] = 1.5;
  QB_add_vars(kc, n, nullptr);
  QB_set_var_lobnds_all(kc, lo.data());
  QB_set_var_upbnds_all(kc, up.data());
  QB_set_var_primal_init_values_all(kc, x0.data());
  QB_callback *cb = nullptr;
  QB_add_eval_callback_all(kc, fc, &cb);
  QB_set_cb_user_params(kc, cb, h);
  QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, modelGA);
  std::vector<int> diag(n);
  for (int j = 0; j < n; ++j) diag[j] = j;
  QB_set_cb_hess(kc, cb, n, diag.data(), diag.data(), modelH);
  return kc;
}

// Older interface: one routine for every request.
inline int legacyEval(int request, int n, int, int, int, const double *x, const double *lambda, double *obj, double *,
                      double *objGrad, double *, double *hess, double *, void *up) {
  Host *h = hostOf(up);
  if (request == EVALFC) {
    h->probe.enter();
    *obj = objective(x, n);
    h->probe.leave();
    return h->fcCode;
  } else if (request == EVALGA) {
    h->probe.enter();
    for (int j = 0; j < n; ++j) objGrad[j] = termGrad(x[j]);
    h->probe.leave();
  } else if (request == EVALH || request == EVALH_NO_F) {
    h->probe.enter();
    const double s = request == EVALH ? 1.0 : 0.0;
    (void)lambda;
    for (int j = 0; j < n; ++j) hess[j] = s * termHess(x[j]);
    h->probe.leave();
  }
  return 0;
}

inline QBX_context *buildLegacy(int n) {
  QBX_context *ctx = QBX_new();
  if (ctx == nullptr) return nullptr;
  std::vector<double> lo(n, -5.0), up(n, 5.0), x0(n, 0.5);
  std::vector<int> diag(n);
  for (int j = 0; j < n; ++j) diag[j] = j;
  QBX_set_int_param_by_name(ctx, "hessopt", 1);
  if (QBX_init_problem(ctx, n, 0, 0, lo.data(), up.data(), 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, n,
                       diag.data(), diag.data(), x0.data(), nullptr) != 0)
    return ctx;
  QBX_set_func_callback(ctx, legacyEval);
  QBX_set_grad_callback(ctx, legacyEval);
  QBX_set_hess_callback(ctx, legacyEval);
  return ctx;
}

// True when every coordinate of x is a local minimiser of its term.
inline bool isLocalMinimum(const double *x, int n, double tol = 1e-5) {
  for (int j = 0; j < n; ++j)
    if (fabs(x[j] - kLeftRoot) > tol && fabs(x[j] - kRightRoot) > tol) return false;
  return true;
}

// Collects everything a context prints (from any thread).
struct Output {
  std::mutex mu;
  std::string text;
};
inline int capture(const char *s, void *up) {
  Output *o = static_cast<Output *>(up);
  std::lock_guard<std::mutex> lock(o->mu);
  o->text += s;
  return 0;
}

// The whole text of a file ("" when it cannot be read).
inline std::string readFile(const std::string &path) {
  std::string text;
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return text;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  fclose(f);
  return text;
}

inline int countOf(const std::string &text, const std::string &what) {
  int count = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++count;
  return count;
}

// Counts the allocations of a whole QB_solve of build(&host) (the hook armed out of reach), then
// solves again with each of them failing in turn: every run must end with 0 or -503 (and, under
// AddressSanitizer, leave nothing allocated). minimum guards against a count that misses the run.
template <class Build>
void sweepSolveAllocations(Build build, int64_t minimum) {
  int64_t total = 0;
  {
    Host host;
    QBX_context *kc = build(&host);
    ASSERT_NE(kc, nullptr);
    setAllocFailAt(kc, INT64_MAX);
    ASSERT_EQ(QB_solve(kc), 0);
    total = kc->allocCount;
    QB_free(&kc);
  }
  ASSERT_GT(total, minimum);
  for (int64_t k = 1; k <= total; ++k) {
    Host host;
    QBX_context *kc = build(&host);
    ASSERT_NE(kc, nullptr);
    setAllocFailAt(kc, k);
    const int rc = QB_solve(kc);
    EXPECT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << "k " << k << " rc " << rc;
    QB_free(&kc);
  }
}

}  // namespace mstest
