// Sparse symmetric indefinite solvers on KKT matrices [H A^T; A 0]: H the 2-D (5-point) or 3-D
// (7-point) finite-difference Laplacian, A a sparse matrix of full row rank whose rows couple
// three neighbouring unknowns of the grid. For each matrix and
// each solver: analysis, factorization and solve times, entries in the factors, inertia and the
// relative residual of one solve.
//
// Usage: bench_ldl_bench [max order] [solver names...]   (default 500000, every solver)
// MA57 rows: ma57 (ordering choice 2, the callers' controls), ma57o3 (choice 3, the MA27 form's
// minimum degree), ma57sc and ma57o3sc (the same with the matching-based scaling).
// QB_BENCH_MUMPS_ORDERING=k sets MUMPS's ICNTL(7) (default 5, METIS; 0 is AMD).
//
// Solvers are rows of the table `solvers` below: a name and one function that runs the three
// phases on a matrix and fills a result. Another form adds itself by adding one row.
#include <dmumps_c.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/protocol.h"
#include "linalg/blas.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ldl_system.h"
#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma57.h"

namespace {

// One triangle of a symmetric matrix in coordinate form, 1-based.
struct Matrix {
  std::string name;
  int64_t n = 0;  // order
  int64_t nH = 0, mA = 0;
  std::vector<int32_t> irn, jcn;
  std::vector<double> val;
};

struct Result {
  bool ran = false;
  std::string note;
  double tAnalyse = 0, tFactor = 0, tSolve = 0;
  int64_t factorEntries = 0;
  int64_t pos = 0, neg = 0, zero = 0;
  double residual = 0;
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double relResidual(const Matrix &a, const std::vector<double> &x, const std::vector<double> &b) {
  std::vector<double> y(a.n, 0.0), rowAbs(a.n, 0.0);
  for (size_t k = 0; k < a.val.size(); ++k) {
    int64_t i = a.irn[k] - 1, j = a.jcn[k] - 1;
    y[i] += a.val[k] * x[j];
    rowAbs[i] += fabs(a.val[k]);
    if (i != j) {
      y[j] += a.val[k] * x[i];
      rowAbs[j] += fabs(a.val[k]);
    }
  }
  double r = 0, an = 0, xn = 0, bn = 0;
  for (int64_t i = 0; i < a.n; ++i) {
    r = std::max(r, fabs(y[i] - b[i]));
    an = std::max(an, rowAbs[i]);
    xn = std::max(xn, fabs(x[i]));
    bn = std::max(bn, fabs(b[i]));
  }
  return r / (an * xn + bn);
}

// KKT matrix of total order about `order`: H of order ~0.8 order on a square or cubic grid.
Matrix makeKkt(int dims, int64_t order, unsigned seed) {
  Matrix a;
  int64_t target = order * 4 / 5;
  int64_t k = dims == 2 ? static_cast<int64_t>(llround(sqrt(static_cast<double>(target))))
                        : static_cast<int64_t>(llround(cbrt(static_cast<double>(target))));
  if (k < 2) k = 2;
  int64_t nH = dims == 2 ? k * k : k * k * k;
  int64_t mA = order - nH;
  if (mA < 1) mA = 1;
  a.nH = nH;
  a.mA = mA;
  a.n = nH + mA;
  char buf[64];
  snprintf(buf, sizeof buf, "%dD k=%lld n=%lld m=%lld", dims, static_cast<long long>(k),
           static_cast<long long>(nH), static_cast<long long>(mA));
  a.name = buf;
  auto id = [&](int64_t x, int64_t y, int64_t z) { return x + k * (y + k * z); };
  int64_t kz = dims == 3 ? k : 1;
  for (int64_t z = 0; z < kz; ++z)
    for (int64_t y = 0; y < k; ++y)
      for (int64_t x = 0; x < k; ++x) {
        int64_t i = id(x, y, z) + 1;
        a.irn.push_back(static_cast<int32_t>(i));
        a.jcn.push_back(static_cast<int32_t>(i));
        a.val.push_back(dims == 2 ? 4.0 : 6.0);
        auto nb = [&](int64_t j) {
          a.irn.push_back(static_cast<int32_t>(j + 1));
          a.jcn.push_back(static_cast<int32_t>(i));
          a.val.push_back(-1.0);
        };
        if (x + 1 < k) nb(id(x + 1, y, z));
        if (y + 1 < k) nb(id(x, y + 1, z));
        if (dims == 3 && z + 1 < k) nb(id(x, y, z + 1));
      }
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int64_t stride = nH / mA;
  for (int64_t r = 0; r < mA; ++r) {
    int64_t row = nH + r + 1;
    int64_t c0 = r * stride;
    a.irn.push_back(static_cast<int32_t>(row));
    a.jcn.push_back(static_cast<int32_t>(c0 + 1));
    a.val.push_back(1.0 + 0.5 * fabs(u(rng)));
    // two more entries near the first one on the grid (constraints couple nearby unknowns)
    const int64_t offsets[2] = {1, k};
    for (int64_t off : offsets) {
      int64_t c = c0 + off;
      if (c >= nH) continue;
      a.irn.push_back(static_cast<int32_t>(row));
      a.jcn.push_back(static_cast<int32_t>(c + 1));
      a.val.push_back(u(rng));
    }
  }
  return a;
}

std::vector<double> makeRhs(int64_t n) {
  std::vector<double> b(n);
  for (int64_t i = 0; i < n; ++i) b[i] = 1.0 + static_cast<double>(i % 7) / 7.0;
  return b;
}

// ---- our MA57 form, through the context's linear-system storage and growth loop, with the
//      callers' controls except the ordering choice ICNTL(6) and the scaling ICNTL(15)
void runMa57With(const Matrix &a, Result *res, int64_t ordering, int64_t scaling) {
  QBX_context *ctx = QBX_new();
  ctx->blasoption = 1;  // the linked OpenBLAS
  BLASloadLibrary(ctx, &ctx->blasoption, ctx->blasoptionlib, &ctx->blasLibReady, &ctx->blasLib);
  ctx->negPivotLimit = static_cast<int32_t>(a.n + 1);
  const int sys = LDL_SYS_BARRIER_KKT;
  int64_t rc = 0;
  std::vector<double> x = makeRhs(a.n), b = x;
  int status = runProtected(ctx, [&]() -> int {
    ma57SetCallerControls(ctx, sys, 0.01, 0);
    ctx->ldl.sys[sys].ICNTL[5] = ordering;
    ctx->ldl.sys[sys].ICNTL[14] = scaling;
    double t0 = now();
    rc = ma57AnalyseSystem(ctx, sys, a.n, static_cast<int64_t>(a.val.size()), a.irn.data(), a.jcn.data());
    double t1 = now();
    res->tAnalyse = t1 - t0;
    if (rc < 0) return 0;
    memcpy(ctx->ldl.sys[sys].ma57.values, a.val.data(), sizeof(double) * a.val.size());
    t0 = now();
    rc = ma57FactorSystem(ctx, sys);
    t1 = now();
    res->tFactor = t1 - t0;
    if (rc < 0 || rc == MA57_STOPPED_AT_NEG_LIMIT) return 0;
    t0 = now();
    rc = ma57SolveSystem(ctx, sys, 1, 1, x.data());
    res->tSolve = now() - t0;
    return 0;
  });
  const int64_t *info = ldlSystemInfo(ctx, sys);
  if (status != 0) {
    res->note = "status " + std::to_string(status);
  } else if (rc < 0) {
    res->note = "INFO(1)=" + std::to_string(rc);
  } else {
    res->ran = true;
    res->factorEntries = info[13];
    res->neg = info[23];
    res->pos = info[24] - info[23];
    res->zero = a.n - info[24];
    res->residual = relResidual(a, x, b);
  }
  QBX_free(&ctx);
}

void runMa57(const Matrix &a, Result *res) { runMa57With(a, res, 2, 0); }
void runMa57Order3(const Matrix &a, Result *res) { runMa57With(a, res, 3, 0); }
void runMa57Scaled(const Matrix &a, Result *res) { runMa57With(a, res, 2, 1); }
void runMa57Order3Scaled(const Matrix &a, Result *res) { runMa57With(a, res, 3, 1); }

// ---- our MA27 form, through the context's linear-system storage (A/IW grown in MA27BD),
//      with the library callers' pivot threshold max(linsolver_pivottol, 2^-52) = 1e-8
void runMa27(const Matrix &a, Result *res) {
  QBX_context *ctx = QBX_new();
  ctx->factorGrowDivisor = 4;
  const int sys = LDL_SYS_BARRIER_KKT;
  int64_t rc = 0;
  std::vector<double> x = makeRhs(a.n), b = x;
  int status = runProtected(ctx, [&]() -> int {
    ma27SetCallerControls(ctx, sys, 1e-8);
    double t0 = now();
    rc = ma27AnalyseSystem(ctx, sys, a.n, static_cast<int64_t>(a.val.size()), a.irn.data(), a.jcn.data());
    res->tAnalyse = now() - t0;
    if (rc < 0) return 0;
    t0 = now();
    rc = ma27FactorSystem(ctx, sys, a.val.data());
    res->tFactor = now() - t0;
    if (rc < 0) return 0;
    t0 = now();
    ma27SolveSystem(ctx, sys, x.data());
    res->tSolve = now() - t0;
    return 0;
  });
  const int64_t *info = ldlSystemInfo(ctx, sys);
  if (status != 0) {
    res->note = "status " + std::to_string(status);
  } else if (rc < 0) {
    res->note = "INFO(1)=" + std::to_string(rc);
  } else {
    res->ran = true;
    res->factorEntries = info[8];  // NRLBDU
    res->neg = info[14];
    res->zero = rc == 3 ? a.n - info[1] : 0;
    res->pos = a.n - res->neg - res->zero;
    res->residual = relResidual(a, x, b);
  }
  QBX_free(&ctx);
}

// ---- MUMPS sequential, symmetric indefinite, METIS ordering
void runMumps(const Matrix &a, Result *res) {
  DMUMPS_STRUC_C id;
  memset(&id, 0, sizeof id);
  id.job = -1;
  id.par = 1;
  id.sym = 2;
  id.comm_fortran = -987654;
  dmumps_c(&id);
  id.icntl[0] = -1;
  id.icntl[1] = -1;
  id.icntl[2] = -1;
  id.icntl[3] = 0;
  id.icntl[6] = 5;  // METIS
  if (const char *ord = getenv("QB_BENCH_MUMPS_ORDERING")) id.icntl[6] = atoi(ord);  // e.g. 0 = AMD
  id.icntl[13] = 50;
  id.n = static_cast<MUMPS_INT>(a.n);
  id.nnz = static_cast<MUMPS_INT8>(a.val.size());
  std::vector<MUMPS_INT> irn(a.irn.begin(), a.irn.end()), jcn(a.jcn.begin(), a.jcn.end());
  std::vector<double> val = a.val;
  id.irn = irn.data();
  id.jcn = jcn.data();
  id.a = val.data();
  std::vector<double> x = makeRhs(a.n), b = x;
  id.rhs = x.data();
  double t0 = now();
  id.job = 1;
  dmumps_c(&id);
  res->tAnalyse = now() - t0;
  if (id.infog[0] >= 0) {
    t0 = now();
    id.job = 2;
    dmumps_c(&id);
    res->tFactor = now() - t0;
  }
  if (id.infog[0] >= 0) {
    t0 = now();
    id.job = 3;
    dmumps_c(&id);
    res->tSolve = now() - t0;
  }
  if (id.infog[0] < 0) {
    res->note = "INFOG(1)=" + std::to_string(id.infog[0]);
  } else {
    res->ran = true;
    int64_t entries = id.infog[28];  // INFOG(29), negative values count millions
    res->factorEntries = entries >= 0 ? entries : -entries * 1000000;
    res->neg = id.infog[11];
    int64_t deficiency = id.infog[27];
    res->zero = deficiency;
    res->pos = a.n - res->neg - res->zero;
    res->residual = relResidual(a, x, b);
  }
  id.job = -2;
  dmumps_c(&id);
}

struct Solver {
  const char *name;
  void (*run)(const Matrix &, Result *);
};

// The solvers compared; one row per form.
const Solver solvers[] = {
    {"ma57", runMa57},          // approximate minimum degree with dense rows, no scaling
    {"ma57o3", runMa57Order3},  // the MA27 form's minimum degree
    {"ma57sc", runMa57Scaled},  // matching-based scaling
    {"ma57o3sc", runMa57Order3Scaled},
    {"ma27", runMa27},
    {"mumps", runMumps},
};

}  // namespace

int main(int argc, char **argv) {
  int64_t maxOrder = argc > 1 ? atoll(argv[1]) : 500000;
  std::vector<std::string> wanted;
  for (int i = 2; i < argc; ++i) wanted.push_back(argv[i]);
  const int64_t orders[] = {1000, 10000, 100000, 500000};
  printf("%-34s %-8s %9s %9s %9s %12s %18s %9s %s\n", "matrix", "solver", "analyse", "factor",
         "solve", "factor nz", "inertia (+,-,0)", "resid", "");
  for (int dims = 2; dims <= 3; ++dims) {
    for (int64_t order : orders) {
      if (order > maxOrder) continue;
      Matrix a = makeKkt(dims, order, 12345u + static_cast<unsigned>(order));
      char label[80];
      snprintf(label, sizeof label, "N=%lld %s", static_cast<long long>(a.n), a.name.c_str());
      for (const Solver &s : solvers) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), s.name) == wanted.end()) continue;
        Result r;
        s.run(a, &r);
        if (!r.ran) {
          printf("%-34s %-8s failed: %s\n", label, s.name, r.note.c_str());
          continue;
        }
        char inertia[48];
        snprintf(inertia, sizeof inertia, "(%lld,%lld,%lld)", static_cast<long long>(r.pos),
                 static_cast<long long>(r.neg), static_cast<long long>(r.zero));
        printf("%-34s %-8s %9.3f %9.3f %9.4f %12lld %18s %9.1e %s\n", label, s.name, r.tAnalyse, r.tFactor,
               r.tSolve, static_cast<long long>(r.factorEntries), inertia, r.residual,
               (r.pos == a.nH && r.neg == a.mA) ? "" : "inertia differs from (n,m,0)");
        fflush(stdout);
      }
    }
  }
  return 0;
}
