// Cost of the sparse kernels against plain compressed-row loops compiled in this program.
//
//   bench_sparse_bench [--quick] [--threads N]
//
// For random matrices of 10^5, 10^6 and 10^7 stored entries it times A x, Aᵀx, H x (symmetric,
// upper triangle stored) and the upper triangle of AᵀA:
//   plain     the textbook loop over compressed rows, in this file (built with -O3)
//   kernel    the solver's kernel as the algorithms call it (multiplyCsrAv, multiplyCsrATv,
//             multiplyCsrHv with a temporary handle and blasoption 1; formATA in value mode)
//   handle    the platform's product on a handle hinted and optimised for many products (AᵀA:
//             the full product as a new handle, its values copied out)
// once on one thread (CPU time of the thread) and once on N threads (wall time; default 8).
// Each figure is the best time per call over several batches; "ratio" is the time over the plain loop's single-threaded time. Every
// result is checked bit for bit against the plain loop (AᵀA: to 1e-12, its summation order
// being its own).
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "linalg/sparse.h"
#include "platform/mkl_sparse.h"

namespace {

// Single-threaded figures are taken on the calling thread's CPU clock, so that time the thread
// spends descheduled on a busy machine does not count; threaded figures need the wall clock.
clockid_t gClock = CLOCK_MONOTONIC;

double now() {
  timespec ts;
  clock_gettime(gClock, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Best seconds per call of each callable, timed in turn batch after batch.
std::vector<double> bestPerCall(const std::vector<std::function<void()>> &calls, double batchSeconds, int batches) {
  std::vector<long> reps;
  for (const auto &call : calls) {
    call();
    double t0 = now();
    call();
    double one = std::max(now() - t0, 1e-9);
    reps.push_back(std::max(1L, static_cast<long>(batchSeconds / one)));
  }
  std::vector<double> best(calls.size(), 1e300);
  for (int b = 0; b < batches; ++b)
    for (size_t k = 0; k < calls.size(); ++k) {
      double s = now();
      for (long r = 0; r < reps[k]; ++r) calls[k]();
      best[k] = std::min(best[k], (now() - s) / static_cast<double>(reps[k]));
    }
  return best;
}

struct Csr {
  int nrows = 0, ncols = 0;
  std::vector<int64_t> ptr, col;
  std::vector<double> val;
  int64_t nnz() const { return static_cast<int64_t>(val.size()); }
};

// perRow entries a row on average (Poisson-like spread), ascending distinct columns.
Csr randomCsr(int nrows, int ncols, int perRow, std::mt19937_64 &rng) {
  Csr a;
  a.nrows = nrows;
  a.ncols = ncols;
  a.ptr.reserve(static_cast<size_t>(nrows) + 1);
  a.ptr.push_back(0);
  std::uniform_int_distribution<int> len(1, 2 * perRow - 1);
  std::uniform_int_distribution<int> colDist(0, ncols - 1);
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  std::vector<int64_t> row;
  for (int i = 0; i < nrows; ++i) {
    row.clear();
    int k = len(rng);
    for (int t = 0; t < k; ++t) row.push_back(colDist(rng));
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    for (int64_t c : row) {
      a.col.push_back(c);
      a.val.push_back(v(rng));
    }
    a.ptr.push_back(static_cast<int64_t>(a.col.size()));
  }
  return a;
}

// Upper triangle of a symmetric matrix: the diagonal plus perRow-1 entries right of it, their
// columns spread over the whole row range.
Csr randomUpper(int n, int perRow, std::mt19937_64 &rng) {
  Csr a;
  a.nrows = a.ncols = n;
  a.ptr.push_back(0);
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  std::vector<int64_t> row;
  for (int i = 0; i < n; ++i) {
    row.clear();
    row.push_back(i);
    if (i + 1 < n) {
      std::uniform_int_distribution<int> colDist(i + 1, n - 1);
      for (int t = 1; t < perRow; ++t) row.push_back(colDist(rng));
    }
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    for (int64_t c : row) {
      a.col.push_back(c);
      a.val.push_back(v(rng));
    }
    a.ptr.push_back(static_cast<int64_t>(a.col.size()));
  }
  return a;
}

// ---- the plain loops --------------------------------------------------------------------------

void plainAv(const Csr &a, const double *x, double *y) {
  const int64_t *ptr = a.ptr.data(), *col = a.col.data();
  const double *val = a.val.data();
  for (int i = 0; i < a.nrows; ++i) {
    double s = 0.0;
    for (int64_t k = ptr[i]; k < ptr[i + 1]; ++k) s += val[k] * x[col[k]];
    y[i] = s;
  }
}

void plainATv(const Csr &a, const double *x, double *y) {
  const int64_t *ptr = a.ptr.data(), *col = a.col.data();
  const double *val = a.val.data();
  for (int j = 0; j < a.ncols; ++j) y[j] = 0.0;
  for (int i = 0; i < a.nrows; ++i) {
    const double xi = x[i];
    for (int64_t k = ptr[i]; k < ptr[i + 1]; ++k) y[col[k]] += xi * val[k];
  }
}

void plainHv(const Csr &a, const double *x, double *y) {
  const int64_t *ptr = a.ptr.data(), *col = a.col.data();
  const double *val = a.val.data();
  for (int i = 0; i < a.nrows; ++i) y[i] = 0.0;
  for (int i = 0; i < a.nrows; ++i) {
    const double xi = x[i];
    double s = y[i];
    for (int64_t k = ptr[i]; k < ptr[i + 1]; ++k) {
      const int64_t j = col[k];
      s += val[k] * x[j];
      if (j != i) y[j] += val[k] * xi;
    }
    y[i] = s;
  }
}

// Values of the upper triangle of AᵀA, the textbook way and from scratch at every call (as the
// solver's value pass must, since the values of A change between calls): transpose A by
// counting, then for each column j walk its rows and, in each, the columns i >= j, adding into
// the output position that a marker array keeps for i. Work arrays are allocated per call.
void plainAtaValues(const Csr &a, double *out) {
  const int n = a.ncols;
  const int64_t nnz = a.nnz();
  const int64_t *ptr = a.ptr.data(), *col = a.col.data();
  const double *val = a.val.data();
  int64_t *tPtr = static_cast<int64_t *>(calloc(static_cast<size_t>(n) + 1, sizeof(int64_t)));
  int64_t *next = static_cast<int64_t *>(malloc((static_cast<size_t>(n) + 1) * sizeof(int64_t)));
  int32_t *tRow = static_cast<int32_t *>(malloc(static_cast<size_t>(nnz) * sizeof(int32_t)));
  int64_t *tPos = static_cast<int64_t *>(malloc(static_cast<size_t>(nnz) * sizeof(int64_t)));
  int32_t *markRow = static_cast<int32_t *>(malloc(static_cast<size_t>(n) * sizeof(int32_t)));
  int64_t *markPos = static_cast<int64_t *>(malloc(static_cast<size_t>(n) * sizeof(int64_t)));
  for (int64_t k = 0; k < nnz; ++k) ++tPtr[col[k] + 1];
  for (int j = 0; j < n; ++j) tPtr[j + 1] += tPtr[j];
  memcpy(next, tPtr, (static_cast<size_t>(n) + 1) * sizeof(int64_t));
  for (int i = 0; i < a.nrows; ++i)
    for (int64_t k = ptr[i]; k < ptr[i + 1]; ++k) {
      int64_t q = next[col[k]]++;
      tRow[q] = i;
      tPos[q] = k;
    }
  for (int j = 0; j < n; ++j) markRow[j] = -1;
  int64_t pos = 0;
  for (int j = 0; j < n; ++j) {
    for (int64_t q = tPtr[j]; q < tPtr[j + 1]; ++q) {
      const int r = tRow[q];
      const int64_t p = tPos[q];
      const double aj = val[p];
      for (int64_t t = p; t < ptr[r + 1]; ++t) {  // rows ascend: entries from p on have i >= j
        const int64_t i = col[t];
        if (markRow[i] != j) {
          markRow[i] = j;
          markPos[i] = pos;
          out[pos++] = aj * val[t];
        } else {
          out[markPos[i]] += aj * val[t];
        }
      }
    }
  }
  free(tPtr);
  free(next);
  free(tRow);
  free(tPos);
  free(markRow);
  free(markPos);
}

// The full product on a handle (columns and row pointers too), its values copied out.
void handleAtaValues(const Csr &a, double *out) {
  const QBX_sparseDescr identity = {QBX_SPARSE_MATRIX_DIAGONAL, 0, QBX_SPARSE_DIAG_UNIT};
  QBX_sparseHandle h = nullptr, p = nullptr;
  platformSparseCreateCsr(&h, 0, a.nrows, a.ncols, a.ptr.data(), a.ptr.data() + 1, a.col.data(), a.val.data());
  if (platformSparseSypr(QBX_SPARSE_OP_TRANSPOSE, h, nullptr, identity, &p, QBX_SPARSE_STAGE_FULL_MULT) ==
      QBX_SPARSE_SUCCESS) {
    int base;
    int64_t rows, cols, *start, *end, *col;
    double *val;
    platformSparseExportCsr(p, &base, &rows, &cols, &start, &end, &col, &val);
    memcpy(out, val, static_cast<size_t>(end[cols - 1] - base) * sizeof(double));
    platformSparseDestroy(p);
  }
  platformSparseDestroy(h);
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct Row {
  std::string what;
  int64_t nnz;
  double plain1, kernel1, handle1, plainN, kernelN, handleN;
  bool ok;
};

void printRow(const Row &r, int threads) {
  printf("%-4s %9lld | %10.3f %10.3f %5.2fx %10.3f %5.2fx | %10.3f %5.2fx %10.3f %5.2fx %10.3f %5.2fx  (%d thr) %s\n",
         r.what.c_str(), static_cast<long long>(r.nnz), r.plain1 * 1e3, r.kernel1 * 1e3, r.kernel1 / r.plain1,
         r.handle1 * 1e3, r.handle1 / r.plain1, r.plainN * 1e3, r.plainN / r.plain1, r.kernelN * 1e3,
         r.kernelN / r.plain1, r.handleN * 1e3, r.handleN / r.plain1, threads, r.ok ? "" : "RESULT MISMATCH");
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  bool quick = false;
  int threads = 8;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) quick = true;
    if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = atoi(argv[++i]);
  }
  QBX_context *ctx = QBX_new();
  if (ctx == nullptr) return 1;
  ctx->blasoption = 1;  // the solver's default: products through the platform's handles
  const double batch = quick ? 0.05 : 0.2;
  const int batches = quick ? 3 : 5;
  std::vector<int64_t> sizes = {100000, 1000000, 10000000};
  if (quick) sizes.pop_back();

  printf("times in ms per call; ratio = time / plain loop on 1 thread\n");
  printf("%-4s %9s | %10s %10s %6s %10s %6s | %10s %6s %10s %6s %10s %6s\n", "op", "nnz", "plain(1)", "kernel(1)", "",
         "handle(1)", "", "plain(N)", "", "kernel(N)", "", "handle(N)", "");
  std::mt19937_64 rng(12345);
  QBX_sparseDescr general = {QBX_SPARSE_MATRIX_GENERAL, 0, 0};
  QBX_sparseDescr sym = {QBX_SPARSE_MATRIX_SYMMETRIC, QBX_SPARSE_FILL_UPPER, QBX_SPARSE_DIAG_NON_UNIT};

  for (int64_t target : sizes) {
    // A general matrix with about 10 entries a row, 20% more columns than rows.
    const int rows = static_cast<int>(target / 10);
    Csr a = randomCsr(rows, rows + rows / 5, 10, rng);
    std::vector<double> x(static_cast<size_t>(a.ncols)), xt(static_cast<size_t>(a.nrows));
    for (auto &v : x) v = std::uniform_real_distribution<double>(-1, 1)(rng);
    for (auto &v : xt) v = std::uniform_real_distribution<double>(-1, 1)(rng);
    std::vector<double> yPlain(static_cast<size_t>(a.nrows)), yK(yPlain.size()), yH(yPlain.size());
    std::vector<double> tPlain(static_cast<size_t>(a.ncols)), tK(tPlain.size()), tH(tPlain.size());
    QBX_sparseHandle h = nullptr;
    platformSparseCreateCsr(&h, 0, a.nrows, a.ncols, a.ptr.data(), a.ptr.data() + 1, a.col.data(), a.val.data());
    platformSparseSetMvHint(h, QBX_SPARSE_OP_NON_TRANSPOSE, general, 1000);
    platformSparseSetMvHint(h, QBX_SPARSE_OP_TRANSPOSE, general, 1000);
    platformSparseOptimize(h);

    for (int op = 0; op < 2; ++op) {
      Row r{op == 0 ? "Av" : "ATv", a.nnz(), 0, 0, 0, 0, 0, 0, true};
      for (int pass = 0; pass < 2; ++pass) {
        omp_set_num_threads(pass == 0 ? 1 : threads);
        gClock = pass == 0 ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC;
        std::vector<std::function<void()>> calls;
        if (op == 0) {
          calls = {[&] { plainAv(a, x.data(), yPlain.data()); },
                   [&] {
                     multiplyCsrAv(ctx, 0, 1, a.ncols, a.nrows, a.nnz(), nullptr, a.val.data(), a.ptr.data(),
                                   a.col.data(), x.data(), yK.data());
                   },
                   [&] { platformSparseMv(QBX_SPARSE_OP_NON_TRANSPOSE, 1.0, h, general, x.data(), 0.0, yH.data()); }};
        } else {
          calls = {[&] { plainATv(a, xt.data(), tPlain.data()); },
                   [&] {
                     multiplyCsrATv(ctx, 0, 1, a.ncols, a.nrows, a.nnz(), nullptr, a.val.data(), a.ptr.data(),
                                    a.col.data(), xt.data(), tK.data());
                   },
                   [&] { platformSparseMv(QBX_SPARSE_OP_TRANSPOSE, 1.0, h, general, xt.data(), 0.0, tH.data()); }};
        }
        std::vector<double> t = bestPerCall(calls, batch, batches);
        (pass == 0 ? r.plain1 : r.plainN) = t[0];
        (pass == 0 ? r.kernel1 : r.kernelN) = t[1];
        (pass == 0 ? r.handle1 : r.handleN) = t[2];
        r.ok = r.ok && (op == 0 ? sameBits(yPlain, yK) && sameBits(yPlain, yH) : sameBits(tPlain, tK) && sameBits(tPlain, tH));
      }
      printRow(r, threads);
    }
    platformSparseDestroy(h);

    // Symmetric: about 10 stored entries a row of the upper triangle.
    Csr s = randomUpper(static_cast<int>(target / 10), 10, rng);
    std::vector<double> sx(static_cast<size_t>(s.nrows)), sPlain(sx.size()), sK(sx.size()), sH(sx.size());
    for (auto &v : sx) v = std::uniform_real_distribution<double>(-1, 1)(rng);
    QBX_sparseHandle hs = nullptr;
    platformSparseCreateCsr(&hs, 0, s.nrows, s.ncols, s.ptr.data(), s.ptr.data() + 1, s.col.data(), s.val.data());
    platformSparseSetMvHint(hs, QBX_SPARSE_OP_NON_TRANSPOSE, sym, 1000);
    platformSparseOptimize(hs);
    {
      Row r{"Hv", s.nnz(), 0, 0, 0, 0, 0, 0, true};
      for (int pass = 0; pass < 2; ++pass) {
        omp_set_num_threads(pass == 0 ? 1 : threads);
        gClock = pass == 0 ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC;
        std::vector<std::function<void()>> calls = {
            [&] { plainHv(s, sx.data(), sPlain.data()); },
            [&] {
              multiplyCsrHv(ctx, 0, 1, s.nrows, nullptr, s.val.data(), s.ptr.data(), s.col.data(), sx.data(),
                            sK.data());
            },
            [&] { platformSparseMv(QBX_SPARSE_OP_NON_TRANSPOSE, 1.0, hs, sym, sx.data(), 0.0, sH.data()); }};
        std::vector<double> t = bestPerCall(calls, batch, batches);
        (pass == 0 ? r.plain1 : r.plainN) = t[0];
        (pass == 0 ? r.kernel1 : r.kernelN) = t[1];
        (pass == 0 ? r.handle1 : r.handleN) = t[2];
        r.ok = r.ok && sameBits(sPlain, sK) && sameBits(sPlain, sH);
      }
      printRow(r, threads);
    }
    platformSparseDestroy(hs);

    // AᵀA of a tall matrix with about 4 entries a row (the residual Jacobians of least squares).
    {
      Csr j = randomCsr(static_cast<int>(target / 4), static_cast<int>(target / 8), 4, rng);
      int64_t count = 0;
      countATAnnz(ctx, j.nrows, j.ncols, j.nnz(), j.ptr.data(), nullptr, j.col.data(), &count);
      std::vector<int32_t> orow(static_cast<size_t>(count)), ocol(static_cast<size_t>(count));
      std::vector<double> oval(static_cast<size_t>(count)), pval(static_cast<size_t>(count)),
          hval(static_cast<size_t>(count));
      formATA(ctx, 0, j.nrows, j.ncols, j.nnz(), j.val.data(), j.ptr.data(), nullptr, j.col.data(), nullptr, count,
              orow.data(), ocol.data(), nullptr);
      Row r{"ATA", j.nnz(), 0, 0, 0, 0, 0, 0, true};
      for (int pass = 0; pass < 2; ++pass) {
        omp_set_num_threads(pass == 0 ? 1 : threads);
        gClock = pass == 0 ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC;
        std::vector<std::function<void()>> calls = {
            [&] { plainAtaValues(j, pval.data()); },
            [&] {
              formATA(ctx, 1, j.nrows, j.ncols, j.nnz(), j.val.data(), j.ptr.data(), nullptr, j.col.data(), nullptr,
                      count, nullptr, nullptr, oval.data());
            },
            [&] { handleAtaValues(j, hval.data()); }};
        std::vector<double> t = bestPerCall(calls, batch, quick ? 2 : 3);
        (pass == 0 ? r.plain1 : r.plainN) = t[0];
        (pass == 0 ? r.kernel1 : r.kernelN) = t[1];
        (pass == 0 ? r.handle1 : r.handleN) = t[2];
        // Both list each row's entries in the order found, so positions agree; the value pass
        // must give the full product's values bit for bit.
        double worst = 0;
        for (size_t p = 0; p < pval.size(); ++p)
          worst = std::max(worst, std::fabs(pval[p] - oval[p]) / std::max(1.0, std::fabs(pval[p])));
        r.ok = r.ok && worst < 1e-12 && sameBits(oval, hval);
      }
      printf("(AᵀA: %lld entries in the upper triangle; the kernel column is formATA in value mode, "
             "the handle column the full product as a handle, its values copied out)\n",
             static_cast<long long>(count));
      printRow(r, threads);
    }
  }
  QBX_free(&ctx);
  return 0;
}
