// Times the barrier's KKT system end to end (barrierKKTform + barrierKKTfactor + barrierKKTsolve,
// slack-eliminated form) on barrier layouts built from 2-D and 3-D mesh problems: Hessian a mesh
// Laplacian plus a shift, one equality row per 10 variables (a unit entry and two neighbours),
// a lower bound with its slack on every variable. Through the MA27 form, the MA57 form, PARDISO
// and MA97 (codes 4, 5, 6, 7). Reports the first factorization (with the analysis), the best of
// three refactorizations and solves, the factor size the solver reports, the inertia against the
// expected count, and the relative residual of the step in the stored system.
//
// Usage: bench_kkt_system_bench [sizes...]   sizes as 2d:K or 3d:K (grid side).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "barrier/linsys/kkt_system.h"
#include "barrier/linsys/linsys_records.h"
#include "context/context.h"
#include "context/protocol.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The vectors own the arrays that install lends to the context. Columns 0..n-1 are the variables
// and n..2n-1 their slacks; rows 0..mE-1 are the equalities and the next mB the bounds.
struct Layout {
  int n = 0, mE = 0, mB = 0;
  std::vector<int32_t> hRow, hCol, jacRow, jacCol, colCount, boundVar, diagMissing;
  std::vector<double> hVal, jacVal, barX, barLambda, sigma, sigmaInv;
};

Layout makeLayout(int dim, int k) {
  Layout a;
  const int n = dim == 2 ? k * k : k * k * k;
  const int stride[3] = {1, k, k * k};
  a.n = n;
  a.mE = n / 10;
  a.mB = n;
  for (int i = 0; i < n; ++i) {
    a.hRow.push_back(i);
    a.hCol.push_back(i);
    a.hVal.push_back(2.0 * dim + 1e-3);
    const int c[3] = {i % k, (i / k) % k, i / (k * k)};
    for (int d = 0; d < dim; ++d)
      if (c[d] + 1 < k) {
        a.hRow.push_back(i);
        a.hCol.push_back(i + stride[d]);
        a.hVal.push_back(-1.0);
      }
  }
  a.diagMissing.assign(n, 0);
  for (int r = 0; r < a.mE; ++r) {
    const int v = 10 * r, cols[3] = {v, (v + 3) % n, (v + 7) % n};
    const double vals[3] = {1.0, 0.5, -0.25};
    for (int t = 0; t < 3; ++t) {
      a.jacRow.push_back(r);
      a.jacCol.push_back(cols[t]);
      a.jacVal.push_back(vals[t]);
    }
  }
  // Bound row mE + j couples variable j, with coefficient 1, to its slack in column n + j, with
  // coefficient -s. The entries come in the order equalities, bounds, slacks: 3000 + 10000 + 10000
  // for 2d:100.
  for (int j = 0; j < a.mB; ++j) {  // bound entries
    a.jacRow.push_back(a.mE + j);
    a.jacCol.push_back(j);
    a.jacVal.push_back(1.0);
    a.boundVar.push_back(j);
  }
  a.barX.assign(2 * n, 0.0);
  a.barLambda.assign(a.mE + a.mB, 0.0);
  for (int j = 0; j < a.mB; ++j) {  // slack entries
    // s stays within [0.1, 0.92] and lam within [0.05, 0.98], so both are positive and s / lam is
    // defined; j = 1 gives s = 0.673 and lam = 0.435.
    const double s = 0.1 + 0.9 * ((j * 7) % 11) / 11.0, lam = 0.05 + ((j * 5) % 13) / 13.0;
    a.jacRow.push_back(a.mE + j);
    a.jacCol.push_back(n + j);
    a.jacVal.push_back(-s);
    a.barX[n + j] = s;
    a.barLambda[a.mE + j] = lam;
    a.sigma.push_back(s * lam);
    // Not 1 / sigma: with -s in the slack's column and s * lam as its curvature, eliminating the
    // slack leaves s * s / (s * lam) = s / lam. For j = 1 sigma is 0.292 and this is 1.548.
    a.sigmaInv.push_back(s / lam);
  }
  for (int i = 0; i < n; ++i) a.barX[i] = 0.5;
  // Jacobian entries per column: 2 for a variable that also appears in an equality row, 1 for the
  // other variables and for the slacks.
  a.colCount.assign(2 * n, 0);
  for (int c : a.jacCol) a.colCount[c] += 1;
  return a;
}

// Points the context at the Layout's arrays without copying, so the Layout must outlive their use
// and its vectors must not be resized before uninstall.
void install(QBX_context *ctx, Layout &a) {
  QBX_internalProblem &ip = ctx->internalProblem;
  ip.nInternal = a.n;
  ip.nnzHInternal = (int64_t)a.hVal.size();
  ip.hessIndexRowsInternal = a.hRow.data();
  ip.hessIndexColsInternal = a.hCol.data();
  ip.hessInternal = a.hVal.data();
  BAR_iterate &b = ctx->barIterate;
  b.nBarVars = a.n;
  b.nEqRows = a.mE;
  b.nIneqRows = 0;
  b.nFixedRows = 0;
  b.nBoundRows = a.mB;
  b.nSlacks = a.mB;
  b.nPrimal = a.n + a.mB;
  b.nDual = a.mE + a.mB;
  b.nnzBarJac = (int64_t)a.jacVal.size();
  b.jacRow = a.jacRow.data();
  b.jacCol = a.jacCol.data();
  b.jacValues = a.jacVal.data();
  b.jacColCount = a.colCount.data();
  b.boundVarIdx = a.boundVar.data();
  b.nVarBounds = a.mB;
  b.hessDiagMissing = a.diagMissing.data();
  b.barX = a.barX.data();
  b.barLambda = a.barLambda.data();
  b.slackHessDiag = a.sigma.data();
  b.slackHessDiagInv = a.sigmaInv.data();
  b.isUnconstrained = 0;
  ctx->workingHessopt = 1;
  ctx->workingAlgorithm = 1;
}

// Clears the lent pointers. run calls it before QBX_free, so that the context no longer refers to
// memory the Layout's vectors own.
void uninstall(QBX_context *ctx) {
  QBX_internalProblem &ip = ctx->internalProblem;
  ip.hessIndexRowsInternal = ip.hessIndexColsInternal = nullptr;
  ip.hessInternal = nullptr;
  ip.nnzHInternal = 0;
  BAR_iterate &b = ctx->barIterate;
  b.jacRow = b.jacCol = nullptr;
  b.jacValues = nullptr;
  b.jacColCount = nullptr;
  b.boundVarIdx = nullptr;
  b.hessDiagMissing = nullptr;
  b.barX = b.barLambda = b.slackHessDiag = b.slackHessDiagInv = nullptr;
}

const char *codeName(int code) {
  switch (code) {
    case BAR_LINSOLVER_MA27: return "MA27 form (4)";
    case BAR_LINSOLVER_MA57: return "MA57 form (5)";
    case BAR_LINSOLVER_PARDISO: return "PARDISO (6)";
    case BAR_LINSOLVER_MA97: return "MA97 (7)";
    default: return "?";
  }
}

void run(Layout &a, const std::string &name, int code) {
  QBX_context *ctx = QBX_new();
  install(ctx, a);
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  ctx->workingLinsolver = code;
  s.solverCode = code;
  s.formKind = 1;
  // Full length before the slacks are eliminated: variables, slacks, equality rows and bound rows.
  // 2d:100 gives 20000 + 1000 + 10000 = 31000.
  const int N = 2 * a.n + a.mE + a.mB;
  std::vector<double> rhs(N), work(N), primal(2 * a.n), dual(a.mE + a.mB), w1(N), w2(N), w3(N), res;
  for (int i = 0; i < N; ++i) rhs[i] = std::sin(0.37 * i + 1.0);
  double tAlloc = 0, tForm = 1e300, tFirst = 0, tFactor = 1e300, tSolve = 1e300, relRes = -1;
  // neg and expected start out different, so a run that stops before setting them prints MISMATCH
  // rather than ok.
  int64_t neg = -1, expected = -2, factorSize = -1, nnz = 0, order = 0;
  int rc = runProtected(ctx, [&]() {
    double t0 = now();
    barrierKKTalloc(ctx);
    barrierKKTanalyze(ctx);
    tAlloc = now() - t0;
    nnz = s.nnz;
    order = s.order;
    expected = barrierKKTexpectedNegEig(ctx);
    // Pass 0 is kept apart as tFirst because its factorization includes the analysis; passes 1 to
    // 3 give the best refactorization time. Form and solve take their minimum over all four
    // passes.
    for (int rep = 0; rep < 4; ++rep) {
      t0 = now();
      barrierKKTform(ctx, 1);
      const double t1 = now();
      barrierKKTfactor(ctx, expected);
      const double t2 = now();
      // Restores the right-hand side for each pass; the copy falls inside the measured solve time.
      work = rhs;
      barrierKKTsolve(ctx, nullptr, primal.data(), dual.data(), work.data(), w1.data(), w2.data(), w3.data(), 0, 0);
      const double t3 = now();
      tForm = std::min(tForm, t1 - t0);
      if (rep == 0)
        tFirst = t2 - t1;
      else
        tFactor = std::min(tFactor, t2 - t1);
      tSolve = std::min(tSolve, t3 - t2);
    }
    neg = ls.kktNegEigCount;
    // residual of the step in the stored system: condense the right-hand side, reorder the
    // step's variables and dual rows into the stored vector, and apply the stored matrix
    const int ord = s.order;
    std::vector<double> bv(std::max(ord, N)), xv(ord), r(ord);
    barrierKKTcondenseRhs(ctx, rhs.data(), bv.data());
    // The stored system has no slack unknowns, so primal[n..2n-1] is left out and the dual rows
    // follow the variables directly, with their sign flipped. This needs ord to be at least n + mE
    // + mB, which is 21000 for 2d:100.
    for (int i = 0; i < a.n; ++i) xv[i] = primal[i];
    for (int r0 = 0; r0 < a.mE + a.mB; ++r0) xv[a.n + r0] = -dual[r0];
    barrierKKTcomputeResidual(ctx, 0, ord, bv.data(), xv.data(), r.data());
    double nr = 0, nb = 0;
    for (int i = 0; i < ord; ++i) {
      nr += r[i] * r[i];
      nb += bv[i] * bv[i];
    }
    relRes = std::sqrt(nr / (nb > 0 ? nb : 1));
    // MA97 has no case here, so its factor size is printed as -1.
    switch (code) {
      case BAR_LINSOLVER_MA27: factorSize = ctx->ldl.INFO[0][8]; break;
      case BAR_LINSOLVER_MA57: factorSize = ctx->ldl.INFO[0][8]; break;
      case BAR_LINSOLVER_PARDISO: factorSize = ls.pardiso.iparm[BAR_SYS_KKT][17]; break;
      default: break;
    }
    // Comes last because the residual and the factor size above are still read from the solver's
    // state.
    barrierKKTfree(ctx);
    return 0;
  });
  uninstall(ctx);
  QBX_free(&ctx);
  printf("%-10s %-14s order %8d nnz %9lld  alloc+analyze %8.4f  form %8.4f  factor first %8.4f best %8.4f  solve "
         "%8.4f  factor entries %10lld  neg %lld expected %lld %s  relres %.1e  rc %d\n",
         name.c_str(), codeName(code), (int)order, (long long)nnz,
         tAlloc, tForm, tFirst, tFactor, tSolve, (long long)factorSize, (long long)neg, (long long)expected,
         neg == expected ? "ok" : "MISMATCH", relRes, rc);
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<int, int>> sizes;
  for (int i = 1; i < argc; ++i) {
    int d = 0, k = 0;
    if (sscanf(argv[i], "%dd:%d", &d, &k) == 2 && (d == 2 || d == 3) && k > 1) sizes.push_back({d, k});
  }
  if (sizes.empty()) sizes = {{2, 100}, {2, 300}, {3, 20}, {3, 40}};
  const int codes[] = {BAR_LINSOLVER_MA27, BAR_LINSOLVER_MA57, BAR_LINSOLVER_PARDISO, BAR_LINSOLVER_MA97};
  for (auto &sz : sizes) {
    // One Layout per size serves all four solvers, so they get the same matrix, while run gives
    // each a fresh context.
    Layout a = makeLayout(sz.first, sz.second);
    const std::string name = std::to_string(sz.first) + "d k=" + std::to_string(sz.second);
    for (int code : codes) run(a, name, code);
  }
  return 0;
}
