// Solves with the barrier's KKT factorization: condensing of the right-hand side, the solve
// with iterative refinement, recovery of the eliminated quantities, the L-BFGS correction; and
// the dense null-space path of the QR linear solver.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <type_traits>

#include "barrier/linsys/kkt_internal.h"
#include "cones/socone_kernels.h"
#include "barrier/debug_files.h"
#include "context/linsolver_errors.h"
#include "context/memory.h"
#include "context/timers.h"
#include "eval/linsolver_callback.h"
#include "linalg/blas.h"
#include "linalg/finite_entries.h"
#include "barrier/linsys/lbfgs_woodbury.h"
#include "platform/pardiso.h"
#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma57.h"

extern "C" void dpotrs_(const char *uplo, const int *n, const int *nrhs, const double *a, const int *lda, double *b,
                        const int *ldb, int *info, size_t uploLen);

using namespace kkt;

namespace {

void debugLine(QBX_context *ctx, const char *fmt, ...) {
  if (ctx->debug != 1 || ctx->ipDebugFiles == nullptr) return;
  FILE *f = ctx->ipDebugFiles->files[QBX_IPDBG_SUMMARY];
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
}

// dst[i] = src[i] for i < n in index order: one block copy when the two ranges are apart.
void copyForward(double *dst, const double *src, int64_t n) {
  if (n <= 0 || dst == src) return;
  const uintptr_t d = (uintptr_t)dst, sa = (uintptr_t)src, bytes = (uintptr_t)n * sizeof(double);
  if (d + bytes <= sa || sa + bytes <= d) {
    memcpy(dst, src, (size_t)bytes);
    return;
  }
  for (int64_t i = 0; i < n; ++i) dst[i] = src[i];
}

// The barrier's W (the Hessian with the slack diagonal) times v over the primal vector.
void applyW(const QBX_context *ctx, const Layout &L, const double *v, double *out) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  const BAR_iterate &b = ctx->barIterate;
  const bool aug = ctx->barLinsys.augUsesKkt != 0;
  for (int64_t i = 0; i < L.nfull; ++i) out[i] = 0.0;
  if (L.lbfgs) {
    for (int64_t i = 0; i < L.nx; ++i) out[i] = ctx->qnState.theta * v[i];
  } else if (ip.hessInternal != nullptr) {
    for (int64_t t = 0; t < ip.nnzHInternal; ++t) {
      int r = ip.hessIndexRowsInternal[t], c = ip.hessIndexColsInternal[t];
      out[r] += ip.hessInternal[t] * v[c];
      if (r != c) out[c] += ip.hessInternal[t] * v[r];
    }
  }
  for (int64_t o = 0; o < L.mI; ++o) out[L.nx + o] = (aug ? 1.0 : b.slackHessDiag[o]) * v[L.nx + o];
  for (int64_t j = 0; j < L.mB; ++j) {
    int64_t p = L.nx + L.mI + L.msoc + j;
    out[p] = (aug ? 1.0 : b.slackHessDiag[L.mI + j]) * v[p];
  }
}

// Scratch of one solve, kept in the context so that a jump out of a solver leaks nothing. Every
// user writes each entry before it reads it, so the block is taken without the zero fill: a
// solve for the steps touches only the condensed order of its length (a third of it on a
// problem with bounds alone), and the pages past that stay untouched.
double *solveScratch(QBX_context *ctx, uint64_t need) {
  BAR_linsysState &ls = ctx->barLinsys;
  if (ls.solveScratchLen < need) {
    freeDoubleArray(&ls.solveScratch);
    allocDoubleArrayNoFill(ctx, &ls.solveScratch, need);
    ls.solveScratchLen = need;
  }
  return ls.solveScratch;
}

// One solve with the factors, in place on x (order entries).
void solveWithFactors(QBX_context *ctx, double *x) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  BAR_pardiso &pd = ls.pardiso;
  const int64_t n = s.order;
  const int idx = LDL_SYS_BARRIER_KKT;
  if (s.solverCode != BAR_LINSOLVER_CALLBACK && !(s.solverCode == BAR_LINSOLVER_PARDISO && ls.inexactPardiso) &&
      ls.kktFactored == 0) {
    // No usable factorization: no step from it.
    for (int64_t i = 0; i < n; ++i) x[i] = 0.0;
    return;
  }
  switch (s.solverCode) {
    case BAR_LINSOLVER_MA27:
    case BAR_LINSOLVER_INTERNAL: ma27SolveSystem(ctx, idx, x); break;
    case BAR_LINSOLVER_MA57: {
      int64_t st = ma57SolveSystem(ctx, idx, 1, 1, x);
      if (st != 0) debugLine(ctx, "MA57CD: KKT INFO[0]=%lld\n", (long long)st);
      break;
    }
    case BAR_LINSOLVER_PARDISO: {
      int64_t *iparm = pd.iparm[BAR_SYS_KKT];
      if (pd.pardisoX == nullptr) allocDoubleArray(ctx, &pd.pardisoX, (uint64_t)(n > 0 ? n : 1));
      iparm[5] = 1;
      int64_t phase;
      if (ls.inexactPardiso) {
        phase = 23;
        iparm[7] = 0;
      } else {
        phase = 33;
        iparm[7] = 2;
      }
      pd.phase[BAR_SYS_KKT] = phase;
      int64_t perm = 0, nn = n;
      pardiso_64(pd.pt[BAR_SYS_KKT], &pd.maxfct, &pd.mnum, &pd.mtype, &phase, &nn, s.values, s.rowStart,
                 s.colIndex64, &perm, &pd.nrhs, iparm, &pd.msglvl, x, pd.pardisoX, &pd.error);
      if (pd.error != 0) {
        debugLine(ctx, "Error detected during PARDISO backsolve (WA): %d (%d)\n", (int)pd.error, (int)iparm[19]);
        checkPardisoError(ctx, pd.error);
      }
      break;
    }
    case BAR_LINSOLVER_MA97: {
      BAR_hsl &h = s.hsl;
      ma97_solve_d(0, 1, x, (int)n, &h.akeep, &h.fkeep, &h.ma97Control, &h.ma97Info);
      if (h.ma97Info.flag < 0) debugLine(ctx, "Failure during solve with info.flag = %i\n", h.ma97Info.flag);
      break;
    }
    case BAR_LINSOLVER_MA86: {
      BAR_hsl &h = s.hsl;
      ma86_solve_d(0, 1, (int)n, x, s.hslOrder, &h.akeep, &h.ma86Control, &h.ma86Info, nullptr);
      if (h.ma86Info.flag < 0) debugLine(ctx, "Failure during solve with info.flag = %i\n", h.ma86Info.flag);
      break;
    }
    case BAR_LINSOLVER_CALLBACK: {
      const int id = ls.augSharesKkt ? 0 : 1;
      int rc = callbackForLinsolver(ctx, id, 3, (int)n, ctx->barIterate.nBarVars, s.colIndex, s.rowStart, s.values,
                                    x, nullptr, x);
      if (rc < 0) abortLinsolverCallback(ctx, id);
      break;
    }
    default: break;
  }
}

}  // namespace

namespace {

// r = b - K x over the stored upper triangle; returns the sum of the squares of r, formed in
// index order (a plain sum of squares). Row i holds the upper triangle (columns j >= i): its own sum is
// kept in a register while the transposed products go to the later rows; the sums are formed in
// the same order as a plain walk over the stored entries. A diagonal stored first in its row (as
// the assembly stores it) is taken before the loop: it adds the same product to the row's sum,
// and its transposed product would land in r[i], which the row then overwrites (r[i] is read only
// at the row's start), so that store is left out. A diagonal elsewhere in the row is taken by the
// loop as an off-diagonal, with the same effect.
// With rhsSquares given, the sum of the squares of b is formed in the same walk, in index order
// (the walk reads b in that order; its chain of additions runs beside the rows').
// The last rows that hold their diagonal alone (diagOnlyRows) add that one product to what the
// rows before them gave and give nothing to other rows: they are taken without the inner loop.
double residualSquares(const BAR_linsys &s, int order, const double *b, const double *x, double *r,
                       double *rhsSquares = nullptr) {
  for (int i = 0; i < order; ++i) r[i] = 0.0;
  double squares = 0.0, bSquares = 0.0;
  const int walked = s.diagOnlyRows > 0 && order == s.order && s.diagOnlyRows <= order ? order - s.diagOnlyRows : order;
  auto walk = [&](const auto *col, auto withRhs) {
    for (int i = 0; i < walked; ++i) {
      const double xi = x[i];
      double ri = r[i];
      const int64_t end = s.rowStart[i + 1] - 1;
      int64_t p = s.rowStart[i] - 1;
      if (p < end && static_cast<int64_t>(col[p]) - 1 == i) {
        ri += s.values[p] * xi;
        ++p;
      }
      // The index is widened before the base is taken off, so that the offset folds into the
      // address.
      for (; p < end; ++p) {
        const int64_t j = static_cast<int64_t>(col[p]) - 1;
        const double a = s.values[p];
        ri += a * x[j];
        r[j] += a * xi;
      }
      // Rows hold columns j >= i only: row i's sum is complete here.
      const double bi = b[i];
      const double res = bi - ri;
      r[i] = res;
      squares += res * res;
      if (decltype(withRhs)::value) bSquares += bi * bi;
    }
    if (walked == order) return;
    const double *diag = s.values + (s.rowStart[walked] - 1);
    for (int i = walked; i < order; ++i) {
      const double bi = b[i];
      const double res = bi - (r[i] + diag[i - walked] * x[i]);
      r[i] = res;
      squares += res * res;
      if (decltype(withRhs)::value) bSquares += bi * bi;
    }
  };
  if (rhsSquares != nullptr) {
    if (s.solverCode == BAR_LINSOLVER_PARDISO)
      walk(s.colIndex64, std::true_type{});
    else
      walk(s.colIndex, std::true_type{});
    *rhsSquares = bSquares;
  } else {
    if (s.solverCode == BAR_LINSOLVER_PARDISO)
      walk(s.colIndex64, std::false_type{});
    else
      walk(s.colIndex, std::false_type{});
  }
  return squares;
}

}  // namespace

double barrierKKTcomputeResidual(QBX_context *ctx, int flag, int order, const double *b, const double *x, double *r) {
  (void)flag;
  return residualSquares(ctx->barLinsys.sys[BAR_SYS_KKT], order, b, x, r);
}

void barrierKKTcondenseRhs(QBX_context *ctx, const double *rhs, double *bv) {
  const BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  const BAR_iterate &b = ctx->barIterate;
  const bool aug = ctx->barLinsys.augUsesKkt != 0;
  Layout L = readLayout(ctx, s.formKind);
  const int64_t nx = L.nx;
  const int64_t boundBegin = L.mfull - L.mB;
  // The dual rows without a slack are copied; the inequality and bound rows are summed as they
  // are read (their right-hand side plus the slack term, as a copy and an update would give).
  copyForward(bv, rhs, nx);
  copyForward(bv + nx, rhs + L.nfull, L.mE);
  copyForward(bv + nx + L.mE + L.mI, rhs + L.nfull + L.mE + L.mI, boundBegin - L.mE - L.mI);
  const double *rs = rhs + nx;       // slack part of the right-hand side
  const double *sv = b.barX + nx;    // slack values
  const double *rd = rhs + L.nfull;  // dual part of the right-hand side
  for (int64_t o = 0; o < L.mI; ++o) {
    const double t = aug ? rs[o] : rs[o] / b.slackHessDiag[o];
    double v = rd[L.mE + o];
    v += sv[o] * t;
    bv[nx + L.mE + o] = v;
  }
  if (L.msoc > 0) {
    BAR_linsysState &ls = ctx->barLinsys;
    if (ls.condenseScratchLen < (uint64_t)L.msoc) {
      freeDoubleArray(&ls.condenseScratch);
      allocDoubleArray(ctx, &ls.condenseScratch, (uint64_t)L.msoc);
      ls.condenseScratchLen = (uint64_t)L.msoc;
    }
    double *tsoc = ls.condenseScratch;
    if (aug)
      memcpy(tsoc, rs + L.mI, sizeof(double) * (size_t)L.msoc);
    else
      SOConeMultiplyToP2Inv(ctx, rs + L.mI, tsoc);
    for (int64_t p = 0; p < L.msoc; ++p) bv[nx + L.mE + L.mI + p] += tsoc[p];
  }
  // Form 2 eliminates the bound rows as they are formed: the row's value is kept for the
  // expansion (eliminatedRhs: past the stored rows of b, or in elimRhs when columns are stored
  // there) and folded into its variable's row (in bound order, as a second pass would).
  const bool elimBounds = s.formKind == 2;
  for (int64_t j = 0; j < L.mB; ++j) {
    const int64_t o = L.mI + L.msoc + j;
    const double t = aug ? rs[o] : rs[o] / b.slackHessDiag[L.mI + j];
    double v = rd[boundBegin + j];
    v += sv[o] * t;
    bv[nx + boundBegin + j] = v;
    if (elimBounds) {
      if (s.elimRhs != nullptr) s.elimRhs[j] = v;
      bv[b.boundVarIdx[j]] += v * s.elimWeight[j] * b.jacValues[L.boundBegin + j];
    }
  }
  if (s.formKind == 3) {
    // u = D b_E over the eliminated rows, then b_x = J_E^T u + r_x; the kept dual rows packed.
    int64_t eRow = 0;
    for (int64_t r = L.mE; r < L.mfull; ++r) {
      double saved = 0.0;
      if (b.elimRowFlag[r]) {
        saved = bv[nx + r];
        const double u = saved * s.elimWeight[r - L.mE];
        for (int64_t p = b.elimJacRowStart[eRow]; p < b.elimJacRowStart[eRow + 1]; ++p)
          bv[b.elimJacCols[p]] += b.elimJacValues[p] * u;
        ++eRow;
      }
      s.elimRhs[r - L.mE] = saved;
    }
    for (int64_t r = 0; r < L.mfull; ++r) {
      const int64_t row = dualRowIndex(ctx, L, r);
      if (row >= 0) bv[row] = bv[nx + r];
    }
  }
  if (L.arrow)
    for (int64_t i = L.order - 2 * L.nCones; i < L.order; ++i) bv[i] = 0.0;
}

namespace {

// The right-hand sides of the eliminated rows as the condensation of bv left them: in elimRhs
// (form 3, whose kept rows are packed over them in bv, and form 2 with columns stored past its
// kept rows), else form 2's bound rows past the stored rows of bv, where nothing writes until
// the expansion.
const double *eliminatedRhs(const BAR_linsys &s, const Layout &L, const double *bv) {
  return s.elimRhs != nullptr ? s.elimRhs : bv + L.nx + (L.mfull - L.mB);
}

// The eliminated dual rows of the condensed forms, in place in x (its dual part at nx).
void expandEliminatedRows(const QBX_context *ctx, const Layout &L, const double *elimRhs, double *x) {
  const BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  const BAR_iterate &b = ctx->barIterate;
  const int64_t nx = L.nx, boundBegin = L.mfull - L.mB;
  if (s.formKind == 2) {
    for (int64_t j = 0; j < L.mB; ++j) {
      const double a = b.jacValues[L.boundBegin + j];
      x[nx + boundBegin + j] = s.elimWeight[j] * (a * x[b.boundVarIdx[j]] - elimRhs[j]);
    }
  } else if (s.formKind == 3) {
    for (int64_t r = L.mfull - 1; r >= 0; --r) {
      const int64_t row = dualRowIndex(ctx, L, r);
      if (row >= 0) x[nx + r] = x[row];
    }
    int64_t eRow = 0;
    for (int64_t r = L.mE; r < L.mfull; ++r) {
      if (!b.elimRowFlag[r]) continue;
      double t = 0.0;
      for (int64_t p = b.elimJacRowStart[eRow]; p < b.elimJacRowStart[eRow + 1]; ++p)
        t += b.elimJacValues[p] * x[b.elimJacCols[p]];
      x[nx + r] = -s.elimWeight[r - L.mE] * (elimRhs[r - L.mE] - t);
      ++eRow;
    }
  }
}

// The slack steps of the inequality rows and the cone entries, q[nx .. nx + mI + msoc), from the
// saved right-hand side and the dual part of x (at nx): each entry is its right-hand side plus
// the multiplier term, then divided by the slack diagonal (the sum and the division as a copy
// followed by the two updates would form them).
void expandIneqAndConeSteps(const QBX_context *ctx, const Layout &L, const double *savedRhs, const double *x,
                            double *q) {
  const BAR_iterate &b = ctx->barIterate;
  const bool aug = ctx->barLinsys.augUsesKkt != 0;
  const int64_t nx = L.nx;
  const double *sv = b.barX + nx;
  for (int64_t o = 0; o < L.mI; ++o) {
    double v = savedRhs[nx + o];
    v += sv[o] * x[nx + L.mE + o];
    if (!aug) v /= b.slackHessDiag[o];
    q[nx + o] = v;
  }
  for (int64_t p = 0; p < L.msoc; ++p) {
    double v = savedRhs[nx + L.mI + p];
    v += x[nx + L.mE + L.mI + p];
    q[nx + L.mI + p] = v;
  }
}

// All slack steps q[nx .. nfull): those of expandIneqAndConeSteps, then the bound rows'.
void expandSlackSteps(const QBX_context *ctx, const Layout &L, const double *savedRhs, const double *x, double *q) {
  const BAR_iterate &b = ctx->barIterate;
  const bool aug = ctx->barLinsys.augUsesKkt != 0;
  const int64_t nx = L.nx, boundBegin = L.mfull - L.mB;
  const double *sv = b.barX + nx;
  expandIneqAndConeSteps(ctx, L, savedRhs, x, q);
  for (int64_t j = 0; j < L.mB; ++j) {
    const int64_t o = L.mI + L.msoc + j;
    double v = savedRhs[nx + o];
    v += sv[o] * x[nx + boundBegin + j];
    if (!aug) v /= b.slackHessDiag[L.mI + j];
    q[nx + o] = v;
  }
}

// The expansion of a solution xs of the stored rows of forms 0 to 2 straight into the steps,
// with the values that expanding in place and copying out would give; xs is only read, so it
// may be any of the solve's buffers (it needs the stored rows' length only): the eliminated
// bound rows of form 2 go to dualStep and the slack steps at once.
void expandIntoSteps(const QBX_context *ctx, const Layout &L, const double *savedRhs, const double *elimRhs,
                     const double *xs, double *primalStep, double *dualStep) {
  const BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  const BAR_iterate &b = ctx->barIterate;
  const bool aug = ctx->barLinsys.augUsesKkt != 0;
  if (s.formKind == 0) {
    copyForward(primalStep, xs, L.nfull);
    for (int64_t r = 0; r < L.mfull; ++r) dualStep[r] = -xs[L.nfull + r];
    return;
  }
  const int64_t nx = L.nx, boundBegin = L.mfull - L.mB;
  const bool elim = s.formKind == 2;
  copyForward(primalStep, xs, nx);
  const int64_t kept = elim ? boundBegin : L.mfull;
  for (int64_t r = 0; r < kept; ++r) dualStep[r] = -xs[nx + r];
  double *q = primalStep;
  const double *sv = b.barX + nx;
  expandIneqAndConeSteps(ctx, L, savedRhs, xs, q);
  for (int64_t j = 0; j < L.mB; ++j) {
    double y;
    if (elim) {
      const double a = b.jacValues[L.boundBegin + j];
      y = s.elimWeight[j] * (a * xs[b.boundVarIdx[j]] - elimRhs[j]);
      dualStep[boundBegin + j] = -y;
    } else {
      y = xs[nx + boundBegin + j];
    }
    const int64_t o = L.mI + L.msoc + j;
    double v = savedRhs[nx + o];
    v += sv[o] * y;
    if (!aug) v /= b.slackHessDiag[L.mI + j];
    q[nx + o] = v;
  }
}

}  // namespace

void barrierKKTexpandSolution(QBX_context *ctx, double *scratch, const double *savedRhs, const double *condensedRhs,
                              double *x) {
  const BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  const bool aug = ctx->barLinsys.augUsesKkt != 0;
  Layout L = readLayout(ctx, s.formKind);
  const int64_t nx = L.nx;
  expandEliminatedRows(ctx, L, eliminatedRhs(s, L, condensedRhs), x);
  // slack steps (the variables' part of x stays where it is; q holds the slack part)
  double *q = scratch;
  expandSlackSteps(ctx, L, savedRhs, x, q);
  // dual part behind the primal vector (moving up: from the last entry down)
  const int64_t shift = L.nfull - nx;
  if (shift > 0)
    for (int64_t r = L.mfull - 1; r >= 0; --r) x[L.nfull + r] = x[nx + r];
  copyForward(x + nx, q + nx, L.nfull - nx);
  if (!aug && L.msoc > 0) SOConeMultiplyToP2Inv(ctx, q + nx + L.mI, x + nx + L.mI);
}

void barrierKKTnullSpaceSolve(QBX_context *ctx, int n, int m, int rank, double *work1, double *work2,
                              const double *Y, const double *Z, const double *R, const double *reducedFactor,
                              const double *g, const double *c, double *x, double *minusY) {
  const BAR_iterate &b = ctx->barIterate;
  Layout L = readLayout(ctx, 0);
  const int one = 1;
  int info = 0;
  if (rank == 0) {
    for (int i = 0; i < n; ++i) x[i] = g[i];
    dpotrs_("U", &n, &one, reducedFactor, &n, x, &n, &info, 1);
    if (info != 0 && ctx->outlev > 0) debugLine(ctx, "*** KKT null space error %d\n", info);
    for (int i = 0; i < m; ++i) minusY[i] = 0.0;  // no constraint has a multiplier to give
    return;
  }
  // t in pivot order, R^T z = t
  double *z = work1;
  for (int i = 0; i < rank; ++i) z[i] = c[b.qrPivots[i] - 1];
  const double alpha = 1.0;
  BLASdtrsm(ctx, 1, 1, 2, 2, &rank, &one, &alpha, R, &n, z, &rank);
  double *xy = work2;
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int k = 0; k < rank; ++k) sum += Y[(int64_t)k * n + i] * z[k];
    xy[i] = sum;
  }
  const int nz = n - rank;
  if (nz > 0) {
    double *v = solveScratch(ctx, (uint64_t)(2 * n + nz));
    double *u = v + n;
    applyW(ctx, L, xy, v);
    for (int i = 0; i < n; ++i) v[i] = g[i] - v[i];
    for (int k = 0; k < nz; ++k) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += Z[(int64_t)k * n + i] * v[i];
      u[k] = sum;
    }
    dpotrs_("U", &nz, &one, reducedFactor, &n, u, &nz, &info, 1);
    if (info != 0 && ctx->outlev > 0) debugLine(ctx, "*** KKT null space error %d\n", info);
    for (int i = 0; i < n; ++i) {
      double sum = xy[i];
      for (int k = 0; k < nz; ++k) sum += Z[(int64_t)k * n + i] * u[k];
      x[i] = sum;
    }
  } else {
    for (int i = 0; i < n; ++i) x[i] = xy[i];
  }
  // dual: w = Y^T (W x - g), R w' = w
  double *v = solveScratch(ctx, (uint64_t)n);
  applyW(ctx, L, x, v);
  for (int i = 0; i < n; ++i) v[i] -= g[i];
  double *w = work1;
  for (int k = 0; k < rank; ++k) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += Y[(int64_t)k * n + i] * v[i];
    w[k] = sum;
  }
  BLASdtrsm(ctx, 1, 1, 1, 2, &rank, &one, &alpha, R, &n, w, &rank);
  for (int i = 0; i < m; ++i) minusY[i] = 0.0;
  for (int i = 0; i < rank; ++i) minusY[b.qrPivots[i] - 1] = w[i];
}

int kktRefinementSteps(const QBX_context *ctx, int refineSteps, const double *lambda, int64_t nLambda,
                       const double *slacks, int64_t nSlacks) {
  const BAR_linsysState &ls = ctx->barLinsys;
  const int code = ls.sys[BAR_SYS_KKT].solverCode;
  const bool aug = ls.augUsesKkt != 0;
  int k = refineSteps;
  if (code == BAR_LINSOLVER_MA27 || code == BAR_LINSOLVER_INTERNAL || aug) {
    if (code == BAR_LINSOLVER_PARDISO && ls.inexactPardiso && aug) k = 0;
    return k;
  }
  k = refineSteps > ctx->linsolver_maxitref ? refineSteps : ctx->linsolver_maxitref;
  if (code != BAR_LINSOLVER_PARDISO) return k;
  if (ls.inexactPardiso) k = 0;
  if (ls.pardiso.iparm[BAR_SYS_KKT][13] > 0 || ls.cgProjectionTrouble != 0 ||
      ctx->barIterate.convexInertiaMismatch != 0 || ls.regularize_kkt > 0 || ls.regularize_aug > 0)
    k = k > 2 ? k : 2;
  if (k == 0) {
    // Huge multipliers or slacks: the factorisation alone is not trusted.
    double big = 0.0;
    for (int64_t r = 0; r < nLambda; ++r) big = fabs(lambda[r]) > big ? fabs(lambda[r]) : big;
    for (int64_t i = 0; i < nSlacks; ++i) big = slacks[i] > big ? slacks[i] : big;
    if (big > 1e10) k = 2;
  }
  return k;
}

namespace {

// keepRhs false: the caller reads only the steps, so a solution that needs no L-BFGS correction
// goes from the solve's scratch to the steps directly instead of through rhs.
void kktSolve(QBX_context *ctx, double *primalStep, double *dualStep, double *rhs, double *condensedWork,
              double *bestWork, double *solutionWork, int refineSteps, int noWoodbury, bool keepRhs) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  BAR_iterate &b = ctx->barIterate;
  QN_state &qn = ctx->qnState;
  const bool aug = ls.augUsesKkt != 0;
  if (ctx->debug == 1 && ctx->timerRecord) startTimer(ctx->timerRecord, 19);
  Layout L = readLayout(ctx, s.formKind);
  const int64_t N = L.nfull + L.mfull;
  const bool woodbury = ctx->workingHessopt == 6 && noWoodbury == 0 && !aug;
  auto finish = [&]() {
    copyForward(primalStep, rhs, L.nfull);
    for (int64_t r = 0; r < L.mfull; ++r) dualStep[r] = -rhs[L.nfull + r];
    if (ctx->debug == 1 && ctx->timerRecord) {
      stopTimer(ctx->timerRecord, 19);
      ctx->kktSolveCount += 1;
    }
  };
  if (ctx->workingLinsolver == BAR_LINSOLVER_DENSE_QR || s.solverCode == BAR_LINSOLVER_DENSE_QR) {
    barrierKKTnullSpaceSolve(ctx, (int)L.nfull, (int)L.mfull, b.qrRank, condensedWork, bestWork, b.qrY, b.qrZ, b.qrR,
                             b.reducedHessFactor, rhs, rhs + L.nfull, primalStep, dualStep);
    for (int64_t i = 0; i < L.nfull; ++i) rhs[i] = primalStep[i];
    for (int64_t r = 0; r < L.mfull; ++r) rhs[L.nfull + r] = -dualStep[r];
    if (woodbury) lbfgsApplyWoodbury(ctx, qn.wLd, (int)N, qn.capMatrix, qn.kinvW, qn.vMat, rhs, qn.memCount);
    finish();
    return;
  }
  if (b.isUnconstrained != 0 && ctx->workingHessopt == 6 && noWoodbury == 0) {
    if (qn.theta != 1.0)
      for (int64_t i = 0; i < L.nfull; ++i) rhs[i] /= qn.theta;
    lbfgsApplyWoodbury(ctx, qn.wLd, (int)N, qn.capMatrix, qn.kinvW, qn.vMat, rhs, qn.memCount);
    finish();
    return;
  }
  const int64_t order = s.order;
  const int64_t xLen = order > N ? order : N;
  // The expansion reads back the slack part of the right-hand side, which nothing before it
  // writes (the condensed system and its solutions live in the work vectors and x). A solve for
  // the steps alone of form 2 whose stored rows are the variables' (bounds and no other row)
  // works in the right-hand side's variable part instead, which the condensation has read and
  // nothing reads after it: such a solve takes no scratch of its own.
  const bool inRhs = !keepRhs && !woodbury && (aug || L.msoc == 0) && s.formKind == 2 && order <= L.nx;
  double *x = inRhs ? rhs : solveScratch(ctx, (uint64_t)(xLen + L.msoc + 1));
  double *bv = condensedWork;
  if (s.formKind != 0 && L.mI + L.mB + L.msoc > 0) {
    barrierKKTcondenseRhs(ctx, rhs, bv);
  } else {
    for (int64_t i = 0; i < order; ++i) bv[i] = i < N ? rhs[i] : 0.0;
    if (s.formKind == 3) barrierKKTcondenseRhs(ctx, rhs, bv);
  }
  // The scale of the refinement test, the 2-norm of bv (at least 1), is taken with the first
  // residual: a solve that forms none needs no pass of its own for it.
  double scale = 1.0;
  bool scaleKnown = false;
  double bestRes = 1e20;
  int p = 0;
  double *sol = solutionWork;
  double *cur = x;
  // What the last solve added to regularize_kkt (an inaccurate solve makes the next assembly
  // regularise): its passes that stayed above the refinement test, or in a linear program 1
  // when the solve itself stayed above it.
  int32_t inaccuratePasses = 0;
  // The first pass solves in place in x; later passes solve for the correction in sol. The
  // iterates alternate between x and bestWork, so that the best one so far is never copied:
  // each corrected iterate is written into the buffer that does not hold the best one.
  const bool lp = ctx->isLP != 0 || ctx->internalProblem.isLP != 0;
  auto refinedSolve = [&]() {
    bestRes = 1e20;
    p = 0;
    inaccuratePasses = 0;
    memcpy(x, bv, sizeof(double) * (size_t)order);
    cur = x;
    double *best = nullptr;
    for (;;) {
      double *target = p == 0 ? cur : sol;
      solveWithFactors(ctx, target);
      zeroNonFinite(target, order);
      ++p;
      if (p > 1) {
        double *next = cur == x ? bestWork : x;
        for (int64_t i = 0; i < order; ++i) next[i] = cur[i] + sol[i];
        cur = next;
      }
      const int k = kktRefinementSteps(ctx, refineSteps, b.barLambda, L.mfull, b.barX + L.nx, L.mI + L.mB + L.msoc);
      if (k <= 0) break;
      double bSquares = 0.0;
      const double squares = residualSquares(s, (int)order, bv, cur, sol, scaleKnown ? nullptr : &bSquares);
      if (!scaleKnown) {
        scale = sqrt(bSquares);
        if (scale < 1.0) scale = 1.0;
        scaleKnown = true;
      }
      const double rho = sqrt(squares) / scale;
      if (rho <= 1e-6) return;
      if (!aug && !lp) {
        ls.regularize_kkt += 1;
        inaccuratePasses += 1;
      }
      if (p > 1 && rho >= bestRes) {
        cur = best;
        break;
      }
      best = cur;
      bestRes = rho;
      if (p > k) break;
    }
    // In a linear program only a solve that stays above the test after its refinement counts:
    // passes that refinement brings below it are no sign of a matrix that needs regularising,
    // and the count never falls. Counted by the pass, the five solves of finnis's first step
    // (off by 3e-4, then by 1e-6 to 2e-6, then below the test) regularised every later
    // assembly: delta 1e-8 on the dual rows then leaves delta times the multipliers' change
    // (about 1e4 a step there) in the rows after every full step, and the run sat at a
    // feasibility error of 4e-5 for 55 iterations (78 against 19). Other problems keep the
    // count by the pass: counted by the solve, HS78 under SR1 ran off to |x| near 1e36 (-201)
    // and an unbounded cone model in squared form changed its verdict.
    if (!aug && lp && bestRes < 1e20) {
      ls.regularize_kkt += 1;
      inaccuratePasses = 1;
    }
  };
  refinedSolve();
  // Forms 2 and 3 answer a poor solve by the switch to form 1 at the next factorization. The
  // MA57 form of forms 0 and 1 has no such switch: a factor whose solves stay far off (small
  // pivots accepted as the multipliers and slacks of a point near the end of a run spread)
  // would give a step of no use. The matrix is then factored again with a raised pivot
  // threshold and the solve made again, until it is accurate or the threshold is at its
  // largest value. The factor serves the other solves at this point; the next factorization
  // has the usual threshold again (a threshold kept high led sierra at tight tolerances to a
  // worse end point). Not in an SQP iteration's QP: the outer run's merit test answers a poor
  // step there, and the raised threshold's other factor sent HS78's SR1 run off to -202.
  // The solve made again replaces the one that stayed off, whose passes then no longer count
  // as inaccurate solves: only the solve that stands does. A first factor that a larger pivot
  // threshold cures is no sign of a matrix that needs regularising, and the count never falls,
  // so that those passes alone (three of one solve) would regularise every later assembly of
  // the run. The regularisation on the rows of a variable's bounds then caps the change of
  // their multipliers' sum at each step to about the bounds' distance over delta: on pilot4,
  // whose first direct solve is such a case, variables boxed in [0, 1e-5] carried both bound
  // multipliers near 4e4 out of the infeasible start, which fell by about 500 per step, and
  // the run sat at an optimality error of 5e-6 for 80 iterations.
  const double keptThreshold = ctx->ldl.sys[LDL_SYS_BARRIER_KKT].CNTL[0];
  while (p > 1 && bestRes > 1e-4 && !aug && s.formKind <= 1 && s.solverCode == BAR_LINSOLVER_MA57 &&
         ctx->isQpSubproblem == 0) {
    LDL_system &ldl = ctx->ldl.sys[LDL_SYS_BARRIER_KKT];
    const double raised = ldl.CNTL[0] < 1e-6 ? 1e-4 : ldl.CNTL[0] * 100.0 < 0.5 ? ldl.CNTL[0] * 100.0 : 0.5;
    if (ldl.ICNTL[6] == 1 && !(raised > ldl.CNTL[0])) break;
    kkt::turnPivotingOn(ctx, s);
    ldl.CNTL[0] = raised;
    debugLine(ctx, "Raise pivot threshold for WA: residual=%e, pivot=%e\n", bestRes, raised);
    barrierKKTfactor(ctx, barrierKKTexpectedNegEig(ctx));
    ls.regularize_kkt -= inaccuratePasses;
    refinedSolve();
  }
  ctx->ldl.sys[LDL_SYS_BARRIER_KKT].CNTL[0] = keptThreshold;
  const bool poor = p > 1 && bestRes > 1e-4 && (s.formKind == 2 || s.formKind == 3);
  if (!keepRhs && !woodbury && (aug || L.msoc == 0)) {
    // The expansion straight into the steps, with the values finish() would copy out of rhs:
    // the slack steps go to primalStep where the expansion's scratch puts them anyway, and the
    // dual part is read where the solve left it (no move behind the primal vector). Forms 0 to
    // 2 read the solution in whichever buffer holds it.
    if (s.formKind <= 2) {
      expandIntoSteps(ctx, L, rhs, eliminatedRhs(s, L, bv), cur, primalStep, dualStep);
    } else {
      if (cur != x) memcpy(x, cur, sizeof(double) * (size_t)order);
      expandEliminatedRows(ctx, L, eliminatedRhs(s, L, bv), x);
      expandSlackSteps(ctx, L, rhs, x, primalStep);
      copyForward(primalStep, x, L.nx);
      for (int64_t r = 0; r < L.mfull; ++r) dualStep[r] = -x[L.nx + r];
    }
    if (poor) ls.kktPoorRefinement = 1;
    if (ctx->debug == 1 && ctx->timerRecord) {
      stopTimer(ctx->timerRecord, 19);
      ctx->kktSolveCount += 1;
    }
    return;
  }
  // the expansion works in x, which has room for the full length
  if (cur != x) memcpy(x, cur, sizeof(double) * (size_t)order);
  if (s.formKind != 0) barrierKKTexpandSolution(ctx, primalStep, rhs, bv, x);
  memcpy(rhs, x, sizeof(double) * (size_t)N);
  if (woodbury) lbfgsApplyWoodbury(ctx, qn.wLd, (int)N, qn.capMatrix, qn.kinvW, qn.vMat, rhs, qn.memCount);
  if (poor) ls.kktPoorRefinement = 1;
  finish();
}

}  // namespace

void barrierKKTsolve(QBX_context *ctx, void *unused, double *primalStep, double *dualStep, double *rhs,
                     double *condensedWork, double *bestWork, double *solutionWork, int refineSteps,
                     int noWoodbury) {
  (void)unused;
  kktSolve(ctx, primalStep, dualStep, rhs, condensedWork, bestWork, solutionWork, refineSteps, noWoodbury, true);
}

void barrierKKTsolveSteps(QBX_context *ctx, double *primalStep, double *dualStep, double *rhs,
                          double *condensedWork, double *bestWork, double *solutionWork, int refineSteps) {
  kktSolve(ctx, primalStep, dualStep, rhs, condensedWork, bestWork, solutionWork, refineSteps, 0, false);
}
