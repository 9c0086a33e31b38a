// Where OpenBLAS starts to pay off against the library's own loops: per routine and size, the
// best time per call of the own loops (blasoption 0) and of OpenBLAS called directly through
// CBLAS, with OpenBLAS's threads as the process has them. The crossing size is what the BLAS
// layer's size threshold for provider 1 is set from.
//
//   bench_blas_threshold_bench [--quick]
#include <cblas.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "context/context.h"
#include "linalg/blas.h"

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Best seconds per call over `batches` batches of about `seconds` each.
double best(const std::function<void()> &call, double seconds, int batches) {
  call();
  long reps = 1;
  for (;;) {
    double t = now();
    for (long r = 0; r < reps; ++r) call();
    if (now() - t > seconds || reps > (1L << 24)) break;
    reps *= 2;
  }
  double b = 1e30;
  for (int k = 0; k < batches; ++k) {
    double t = now();
    for (long r = 0; r < reps; ++r) call();
    b = std::min(b, (now() - t) / reps);
  }
  return b;
}

}  // namespace

int main(int argc, char **argv) {
  const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
  const double sec = quick ? 0.01 : 0.05;
  const int batches = quick ? 2 : 4;
  QBX_context *ctx = QBX_new();
  ctx->blasoption = 0;  // own loops through the layer
  ctx->blasLibReady = 1;
  printf("%-10s %6s %12s %12s %8s\n", "routine", "n", "own [us]", "OpenBLAS[us]", "ratio");
  const int sizes[] = {8, 16, 32, 64, 96, 128, 192, 256, 384, 512, 768, 1024};
  for (int n : sizes) {
    std::vector<double> A((size_t)n * n), B((size_t)n * n), C((size_t)n * n), x(n), y(n);
    for (size_t i = 0; i < A.size(); ++i) A[i] = 1.0 / (1.0 + (double)(i % 97)), B[i] = A[i], C[i] = 0.0;
    for (int i = 0; i < n; ++i) {
      A[(size_t)i * n + i] += n;
      x[i] = 1.0 + 0.01 * i;
      y[i] = 0.0;
    }
    const double one = 1.0, zero = 0.0;
    const int inc = 1;
    struct Row {
      const char *name;
      std::function<void()> own, ob;
    } rows[] = {
        {"dgemv N", [&] { BLASdgemv(ctx, 1, &n, &n, &one, A.data(), &n, x.data(), &inc, &zero, y.data(), &inc); },
         [&] { cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, A.data(), n, x.data(), 1, 0.0, y.data(), 1); }},
        {"dgemv T", [&] { BLASdgemv(ctx, 2, &n, &n, &one, A.data(), &n, x.data(), &inc, &zero, y.data(), &inc); },
         [&] { cblas_dgemv(CblasColMajor, CblasTrans, n, n, 1.0, A.data(), n, x.data(), 1, 0.0, y.data(), 1); }},
        {"dtrmv", [&] { BLASdtrmv(ctx, 1, 1, 2, &n, A.data(), &n, x.data(), &inc); },
         [&] { cblas_dtrmv(CblasColMajor, CblasUpper, CblasNoTrans, CblasNonUnit, n, A.data(), n, x.data(), 1); }},
        {"dgemm", [&] { BLASdgemm(ctx, 1, 1, &n, &n, &n, &one, A.data(), &n, B.data(), &n, &zero, C.data(), &n); },
         [&] { cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, A.data(), n, B.data(), n, 0.0,
                           C.data(), n); }},
        {"dtrsm", [&] { BLASdtrsm(ctx, 1, 1, 1, 2, &n, &n, &one, A.data(), &n, B.data(), &n); },
         [&] { cblas_dtrsm(CblasColMajor, CblasLeft, CblasUpper, CblasNoTrans, CblasNonUnit, n, n, 1.0, A.data(), n,
                           B.data(), n); }},
    };
    for (const Row &r : rows) {
      if (n > 512 && (strcmp(r.name, "dgemm") == 0 || strcmp(r.name, "dtrsm") == 0) && quick) continue;
      for (size_t i = 0; i < B.size(); ++i) B[i] = 1.0 / (1.0 + (double)(i % 89));
      double a = best(r.own, sec, batches);
      double b = best(r.ob, sec, batches);
      printf("%-10s %6d %12.2f %12.2f %8.2f\n", r.name, n, 1e6 * a, 1e6 * b, a / b);
      fflush(stdout);
    }
  }
  QBX_free(&ctx);
  return 0;
}
