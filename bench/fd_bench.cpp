// Central-difference gradient of a function of 2000 variables whose one evaluation costs about
// 1 ms, with 1, 4, 8 and 16 threads: wall time and speed-up over one thread. Every thread count
// must give the same gradient bit for bit.
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <vector>

extern "C" {
#include "xquembra.h"
}
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "eval/eval_drivers.h"
#include "model/merged_structs.h"
#include "model/model.h"

namespace {

constexpr int kVars = 2000;
long gSpin = 1;  // inner iterations that make one evaluation last about 1 ms

// The value is the sum of sin(x[i]) * (i + 1), so each variable has a nontrivial derivative. The
// second loop only uses up time: the volatile s keeps the compiler from removing it, and 0.0 * s
// adds nothing to f while s is finite.
double work(const double *x, long spin) {
  double f = 0.0;
  for (int i = 0; i < kVars; ++i) f += sin(x[i]) * (i + 1);
  volatile double s = 0.0;
  for (long k = 0; k < spin; ++k) s = s + sqrt(static_cast<double>(k) + f * 1e-300);
  return f + 0.0 * s;
}

// Only reads gSpin and writes to the result it is handed, so several threads can evaluate at once.
int func(QBX_context *, QB_callback *, QB_eval_request *req, QB_eval_result *res, void *) {
  *res->obj = work(req->x, gSpin);
  return 0;
}

// Doubles the loop count until one evaluation takes more than 5 ms, long enough to time well, then
// scales it down in proportion. If 64000 iterations take 8 ms, gSpin becomes 8000.
void calibrate() {
  std::vector<double> x(kVars, 0.1);
  long spin = 1000;
  for (;;) {
    auto t0 = std::chrono::steady_clock::now();
    work(x.data(), spin);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms > 5.0) {
      gSpin = static_cast<long>(spin * (1.0 / ms));
      return;
    }
    spin *= 2;
  }
}

}  // namespace

int main() {
  calibrate();
  QBX_context *kc = nullptr;
  if (QB_new(&kc) != 0) return 1;
  QB_set_int_param_by_name(kc, "outlev", 0);
  QB_add_vars(kc, kVars, nullptr);
  QB_callback *cb = nullptr;
  QB_add_eval_callback_one(kc, -1, func, &cb);
  QB_set_cb_grad(kc, cb, QB_CB_ALLVARS, nullptr, 0, nullptr, nullptr, nullptr);
  QB_set_cb_gradopt(kc, cb, 3);
  // The gradient driver is called directly below, without QB_solve, so the merged structures and
  // the mask of differenced variables are prepared here by hand.
  lockedCall(kc, "prepare", [&] {
    buildMergedStructures(kc);
    commitStructureChanges(kc);
    allocIntArray(kc, &cb->fdVarMask, kVars);
    for (int i = 0; i < kVars; ++i) cb->fdVarMask[i] = 1;
    return 0;
  });
  kc->model->finDiffKinds = 2;
  std::vector<double> x(kVars), g(kVars), first(kVars);
  for (int i = 0; i < kVars; ++i) x[i] = 0.001 * i - 0.7;
  {
    auto t0 = std::chrono::steady_clock::now();
    work(x.data(), gSpin);
    printf("one evaluation: %.3f ms; processors: %d\n",
           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
           omp_get_num_procs());
  }
  double base = 0.0, rawBase = 0.0;
  // One thread has to come first: that pass sets the base times and the reference gradient for the
  // later ones.
  for (int threads : {1, 4, 8, 16}) {
    omp_set_num_threads(threads);
    double obj = 0.0;
    auto t0 = std::chrono::steady_clock::now();
    int rc = runProtected(kc, [&] {
      return computeGradients(kc, x.data(), nullptr, &obj, nullptr, g.data(), nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    });
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      printf("threads %2d: failed (%d)\n", threads, rc);
      return 1;
    }
    if (threads == 1) {
      base = sec;
      first = g;
    }
    // Compares bytes, not values, so even 0.0 against -0.0 counts as a difference.
    const bool same = memcmp(first.data(), g.data(), sizeof(double) * kVars) == 0;
    // The same number of evaluations in a bare OpenMP loop: what the machine gives at this moment.
    auto r0 = std::chrono::steady_clock::now();
    double sink = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sink)
    for (int k = 0; k < 2 * kVars + 1; ++k) {
      std::vector<double> xt(x);
      xt[k / 2] += 1e-6;
      sink += work(xt.data(), gSpin);
    }
    double raw = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    if (threads == 1) rawBase = raw;
    // The figure in brackets is the speed-up per thread: 4 s on one thread and 0.625 s on 8 give
    // 6.40 and 0.80. Testing sink against an arbitrary number uses the bare loop's result, so the
    // compiler cannot drop that loop.
    printf("threads %2d: %8.3f s  speed-up %5.2f  (%.2f x threads)  same bits: %s   bare loop: %8.3f s, speed-up %5.2f%s\n",
           threads, sec, base / sec, base / sec / threads, same ? "yes" : "NO", raw, rawBase / raw,
           sink == 12345.0 ? " " : "");
  }
  QB_free(&kc);
  return 0;
}
