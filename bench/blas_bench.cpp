// Cost of the BLAS layer: BLASdgemm, BLASdgemv and BLASddot through each provider against
// calling OpenBLAS's CBLAS directly, at orders 8 to 2000 (dgemm) and 8 to 4000 (dgemv).
//
//   bench_blas_bench [path of a QB_d* library for provider 2] [--quick] [--threads N]
//
// Provider 2 defaults to the test library built under tests/support/blaslib (it forwards to
// OpenBLAS, so it shows the cost of the extra indirection). Each figure is the best time per
// call over several timed batches; the ratio is against direct OpenBLAS.
#include <cblas.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "linalg/blas.h"

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Best seconds per call of each callable. The callables are timed in turn, batch after batch,
// so that a change of machine load affects them alike; a batch lasts about `batchSeconds`.
std::vector<double> bestPerCall(const std::vector<std::function<void()>> &calls, double batchSeconds,
                                int batches) {
  std::vector<long> reps;
  for (const auto &call : calls) {
    call();  // warm up
    double t0 = now();
    call();
    double one = std::max(now() - t0, 1e-9);
    reps.push_back(std::max(1L, static_cast<long>(batchSeconds / one)));
  }
  std::vector<double> best(calls.size(), 1e300);
  for (int b = 0; b < batches; ++b) {
    for (size_t k = 0; k < calls.size(); ++k) {
      double s = now();
      for (long r = 0; r < reps[k]; ++r) calls[k]();
      best[k] = std::min(best[k], (now() - s) / static_cast<double>(reps[k]));
    }
  }
  return best;
}

struct Providers {
  QBX_context *ctx[3];
  bool haveLib;
};

bool setProvider(QBX_context *ctx, int option, const char *lib) {
  int rc = runProtected(ctx, [&] {
    ctx->blasoption = option;
    setOwnedString(ctx, &ctx->blasoptionlib, lib);
    ctx->blasLibReady = 0;
    BLASloadLibrary(ctx, &ctx->blasoption, ctx->blasoptionlib, &ctx->blasLibReady, &ctx->blasLib);
    return 0;
  });
  return rc == 0 && ctx->blasoption == option;
}

// Largest provider-1 ratio to direct OpenBLAS over the sizes reported.
double gWorstP1 = 0.0;
const char *gWorstWhat = "";
char gWorstBuf[64];

void report(const char *what, double direct, const double layer[3], bool haveLib) {
  if (layer[1] / direct > gWorstP1) {
    gWorstP1 = layer[1] / direct;
    snprintf(gWorstBuf, sizeof gWorstBuf, "%s", what);
    gWorstWhat = gWorstBuf;
  }
  printf("%-22s direct %11.3e s | p1 %11.3e (%6.3f) | p2 ", what, direct, layer[1], layer[1] / direct);
  if (haveLib)
    printf("%11.3e (%6.3f)", layer[2], layer[2] / direct);
  else
    printf("%11s %8s", "-", "");
  printf(" | p0 %11.3e (%7.2f)\n", layer[0], layer[0] / direct);
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  std::string lib;
  bool quick = false;
  int threads = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0)
      quick = true;
    else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
      threads = atoi(argv[++i]);
    else
      lib = argv[i];
  }
  // One thread by default: the figures then show the cost of the layer, not the scheduling of
  // OpenBLAS's threads on a busy machine.
  openblas_set_num_threads(threads);
  if (lib.empty()) {
    std::string self = argv[0];
    size_t slash = self.rfind('/');
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    lib = dir + "/../tests/support/blaslib/libqbtestblas_full.so";
  }

  Providers p{};
  for (int k = 0; k < 3; ++k) {
    p.ctx[k] = QBX_new();
    p.ctx[k]->outlev = 0;
  }
  setProvider(p.ctx[0], 0, nullptr);
  setProvider(p.ctx[1], 1, nullptr);
  p.haveLib = setProvider(p.ctx[2], 2, lib.c_str());
  printf("BLAS layer against direct OpenBLAS (best time per call; ratio to direct in brackets)\n");
  printf("provider 2 library: %s%s\nOpenBLAS threads: %d\n\n", lib.c_str(),
         p.haveLib ? "" : " (not loaded: skipped)", threads);

  const double batch = quick ? 0.02 : 0.2;
  const int batches = quick ? 3 : 7;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> d(-1, 1);
  auto fill = [&](std::vector<double> &v) {
    for (auto &x : v) x = d(rng);
  };

  for (int n : {8, 16, 32, 64, 100, 128, 200, 256, 384, 500, 1000, 2000}) {
    std::vector<double> A(static_cast<size_t>(n) * n), B(A.size()), C(A.size());
    fill(A);
    fill(B);
    fill(C);
    const double alpha = 1.0, beta = 0.5;
    auto direct = [&] {
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, alpha, A.data(), n, B.data(), n,
                  beta, C.data(), n);
    };
    auto layerCall = [&](int k) {
      return [&, k] {
        BLASdgemm(p.ctx[k], 1, 1, &n, &n, &n, &alpha, A.data(), &n, B.data(), &n, &beta, C.data(), &n);
      };
    };
    std::vector<double> t = bestPerCall({direct, layerCall(1), p.haveLib ? layerCall(2) : layerCall(1)}, batch, batches);
    // Our own loops are slow at the largest size: a single timed call there.
    double own = bestPerCall({layerCall(0)}, n >= 1000 ? 0.0 : batch, n >= 1000 ? 1 : batches)[0];
    double layer[3] = {own, t[1], t[2]};
    double directTime = t[0];
    char what[64];
    snprintf(what, sizeof what, "dgemm n=%d", n);
    report(what, directTime, layer, p.haveLib);
  }

  for (int n : {8, 32, 100, 200, 384, 1000, 2000, 4000}) {
    std::vector<double> A(static_cast<size_t>(n) * n), x(n), y(n);
    fill(A);
    fill(x);
    fill(y);
    const double alpha = 1.0, beta = 0.5;
    const int inc = 1;
    auto direct = [&] {
      cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, alpha, A.data(), n, x.data(), 1, beta, y.data(), 1);
    };
    auto layerCall = [&](int k) {
      return [&, k] { BLASdgemv(p.ctx[k], 1, &n, &n, &alpha, A.data(), &n, x.data(), &inc, &beta, y.data(), &inc); };
    };
    std::vector<double> t =
        bestPerCall({direct, layerCall(1), p.haveLib ? layerCall(2) : layerCall(1), layerCall(0)}, batch, batches);
    double layer[3] = {t[3], t[1], t[2]};
    char what[64];
    snprintf(what, sizeof what, "dgemv n=%d", n);
    report(what, t[0], layer, p.haveLib);
  }

  for (int n : {100, 10000, 1000000}) {
    std::vector<double> x(n), y(n);
    fill(x);
    fill(y);
    volatile double sink = 0;
    auto direct = [&] { sink = sink + cblas_ddot(n, x.data(), 1, y.data(), 1); };
    auto layerCall = [&](int k) {
      return [&, k] { sink = sink + BLASddot(p.ctx[k], n, x.data(), 1, y.data(), 1); };
    };
    std::vector<double> t =
        bestPerCall({direct, layerCall(1), p.haveLib ? layerCall(2) : layerCall(1), layerCall(0)}, batch, batches);
    double layer[3] = {t[3], t[1], t[2]};
    char what[64];
    snprintf(what, sizeof what, "ddot n=%d", n);
    report(what, t[0], layer, p.haveLib);
  }

  printf("\nlargest provider-1 ratio to direct OpenBLAS: %.3f (%s)\n", gWorstP1, gWorstWhat);
  for (auto *c : p.ctx) QBX_free(&c);
  return 0;
}
