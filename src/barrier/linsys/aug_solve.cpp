// Solves with the barrier's AUG factorisation: reduction of a full right-hand side to the stored
// rows, the solve with iterative refinement (keeping the best iterate), and the recovery of the
// eliminated components; or, when the KKT storage serves the AUG, the KKT solve.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "barrier/linsys/aug_internal.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/linsys/kkt_system.h"
#include "barrier/debug_files.h"
#include "context/linsolver_errors.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/timers.h"
#include "eval/linsolver_callback.h"
#include "linalg/finite_entries.h"
#include "platform/pardiso.h"
#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma57.h"

using namespace aug;

namespace {

constexpr int kIdx = LDL_SYS_BARRIER_AUG;

// Does nothing when debugging is off or the summary file is not open.
void debugLine(QBX_context *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void debugLine(QBX_context *ctx, const char *fmt, ...) {
  if (ctx->debug != 1 || ctx->ipDebugFiles == nullptr) return;
  FILE *f = ctx->ipDebugFiles->files[QBX_IPDBG_SUMMARY];
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
}

double norm2(int64_t n, const double *x) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i] * x[i];
  return sqrt(s);
}

// Decides whether dual rows start at nx (right-hand side folded by reduceaugrhs) or at nfull
// (copied whole). solveaug and expandaugsol must both use it to agree on that offset.
bool hasSlacks(const Layout &L) { return L.kind >= 1 && L.kind <= 3 && L.mI + L.msoc + L.mB > 0; }

// One solve in place on v (order entries) with the system's factors.
void solveInPlace(QBX_context *ctx, double *v) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  BAR_pardiso &pd = ls.pardiso;
  const int64_t n = s.order;
  const bool inexact = s.solverCode == BAR_LINSOLVER_PARDISO && ls.inexactPardiso != 0;
  // Inexact PARDISO factors inside the solve call itself, so it needs no earlier factorisation;
  // the callback does not depend on the flag either.
  if (s.solverCode != BAR_LINSOLVER_CALLBACK && !inexact && ls.augFactored == 0) {
    // No usable factorisation: no solution from it.
    for (int64_t i = 0; i < n; ++i) v[i] = 0.0;
    // With a zero solution the residual stays equal to b: for norm 4 and steps = 2, the relative
    // residual is 1 on three passes and zero comes back as the best iterate.
    return;
  }
  switch (s.solverCode) {
    case BAR_LINSOLVER_MA27:
    case BAR_LINSOLVER_INTERNAL: ma27SolveSystem(ctx, kIdx, v); break;
    case BAR_LINSOLVER_MA57: {
      if (diagonalAug(ctx, s)) {
        // factored by factoraug's diagonal form: MA57's 1x1 pivots, 1/d each
        const double *d = s.values;
        // The reciprocal is formed first because v[i] / d[i] can round differently from MA57's
        // multiplication by a stored 1/d.
        for (int64_t i = 0; i < n; ++i) v[i] = v[i] * (1.0 / d[i]);
        break;
      }
      int64_t st = ma57SolveSystem(ctx, kIdx, 1, 1, v);
      if (st != 0) debugLine(ctx, "MA57CDb: AUG INFO[0]=%lld\n", static_cast<long long>(st));
      break;
    }
    case BAR_LINSOLVER_PARDISO: {
      int64_t *iparm = pd.iparm[BAR_SYS_AUG];
      if (pd.pardisoX == nullptr) allocDoubleArray(ctx, &pd.pardisoX, static_cast<uint64_t>(n > 0 ? n : 1));
      iparm[5] = 1;
      int64_t phase;
      if (inexact) {
        // Phase 23 factors numerically and then solves, while 33 solves with the existing factor.
        // iparm[7] governs PARDISO's own refinement, separate from the loop in solveaug.
        phase = 23;
        iparm[7] = 0;
      } else {
        phase = 33;
        iparm[7] = 2;
      }
      pd.phase[BAR_SYS_AUG] = phase;
      int64_t perm = 0, nn = n;
      pardiso_64(pd.pt[BAR_SYS_AUG], &pd.maxfct, &pd.mnum, &pd.mtype, &phase, &nn, s.values, s.rowStart,
                 s.colIndex64, &perm, &pd.nrhs, iparm, &pd.msglvl, v, pd.pardisoX, &pd.error);
      if (pd.error != 0) {
        if (ctx->debug == 1) printMessage(ctx, "Error detected during PARDISO backsolve: %d\n", static_cast<int>(pd.error));
        checkPardisoError(ctx, pd.error);
      }
      break;
    }
    case BAR_LINSOLVER_MA97: {
      BAR_hsl &h = s.hsl;
      ma97_solve_d(0, 1, v, static_cast<int>(n), &h.akeep, &h.fkeep, &h.ma97Control, &h.ma97Info);
      if (h.ma97Info.flag < 0 && ctx->debug == 1)
        printMessage(ctx, "Failure during solve with info.flag = %i\n", h.ma97Info.flag);
      break;
    }
    case BAR_LINSOLVER_MA86: {
      BAR_hsl &h = s.hsl;
      ma86_solve_d(0, 1, static_cast<int>(n), v, s.hslOrder, &h.akeep, &h.ma86Control, &h.ma86Info, nullptr);
      if (h.ma86Info.flag < 0 && ctx->debug == 1)
        printMessage(ctx, "Failure during solve with info.flag = %i\n", h.ma86Info.flag);
      break;
    }
    case BAR_LINSOLVER_CALLBACK: {
      int rc = callbackForLinsolver(ctx, 0, 3, s.order, ctx->barIterate.nBarVars, s.colIndex, s.rowStart, s.values, v,
                                    nullptr, v);
      if (rc < 0) abortLinsolverCallback(ctx, 0);
      break;
    }
    default: break;
  }
  zeroNonFinite(v, n);
}

// r = b - A x with the stored upper triangle read as a symmetric matrix.
void residual(const BAR_linsys &s, const double *b, const double *x, double *r) {
  const int64_t n = s.order;
  for (int64_t i = 0; i < n; ++i) r[i] = b[i];
  // PARDISO's column indices are in colIndex64, the other solvers' in colIndex; both, like
  // rowStart, count from 1, hence the subtractions.
  const bool wide = s.solverCode == BAR_LINSOLVER_PARDISO;
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t p = s.rowStart[i] - 1; p < s.rowStart[i + 1] - 1; ++p) {
      int64_t j = (wide ? s.colIndex64[p] : s.colIndex[p]) - 1;
      double a = s.values[p];
      r[i] -= a * x[j];
      // An off-diagonal entry also acts for its mirror: a = 5 at (0, 2) with x = (1, 0, 2) takes
      // 10 from r[0] and 5 from r[2]. A diagonal entry must count once.
      if (j != i) r[j] -= a * x[i];
    }
  }
}

}  // namespace

// Folds the slack components into their dual rows, then eliminated rows into the variable part. b
// needs nx + mfull entries even when fewer rows are stored. elimRhs is kept for expandaugsol, so
// no other reduction may come between the two calls.
void reduceaugrhs(QBX_context *ctx, const double *rhsX, const double *rhsL, double *b) {
  BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_AUG];
  const BAR_iterate &it = ctx->barIterate;
  const Layout L = readLayout(ctx, s.formKind);
  const double *x = it.barX;
  for (int64_t i = 0; i < L.nx; ++i) b[i] = rhsX[i];
  for (int64_t j = 0; j < L.mfull; ++j) b[L.nx + j] = rhsL[j];
  // expandaugsol recovers such a slack as rhsX + x * y; putting that into the dual row leaves x *
  // rhsX on the right, so x = 2, rhsX = 3 and rhsL = 5 give 11. Cone slacks carry no factor x.
  for (int64_t i = 0; i < L.mI; ++i) b[L.nx + L.mE + i] += x[L.nx + i] * rhsX[L.nx + i];
  for (int64_t i = 0; i < L.msoc; ++i) b[L.nx + L.mE + L.mI + i] += rhsX[L.nx + L.mI + i];
  for (int64_t k = 0; k < L.mB; ++k) b[L.nx + L.mfull - L.mB + k] += x[L.nfull - L.mB + k] * rhsX[L.nfull - L.mB + k];
  if (L.kind == 2) {
    // Saved after the folding above, so the value includes the bound slack's share.
    for (int64_t k = 0; k < L.mB; ++k) s.elimRhs[k] = b[L.nx + L.G + L.mF + k];
    for (int64_t k = 0; k < L.mB; ++k) {
      const int64_t e = L.D - L.mB + k;  // bound row k's entry
      b[it.boundVarIdx[k]] += s.elimRhs[k] * s.elimWeight[k] * it.jacValues[e];
    }
  } else if (L.kind == 3) {
    double *t = augScratch(ctx, static_cast<uint64_t>(L.nElim > 0 ? L.nElim : 1));
    int64_t e = 0;
    for (int64_t j = L.mE; j < L.mfull; ++j) {
      if (it.elimRowFlag[j] != 0) {
        s.elimRhs[j - L.mE] = b[L.nx + j];
        // t is packed, one value per eliminated row in ascending j, and must match the row order
        // of the elimJac arrays used below.
        t[e++] = b[L.nx + j] * s.elimWeight[j - L.mE];
      } else {
        s.elimRhs[j - L.mE] = 0.0;
      }
    }
    // The product is summed from zero and rhsX added last; accumulating onto rhsX directly could
    // round differently.
    for (int64_t i = 0; i < L.nx; ++i) b[i] = 0.0;
    for (int64_t r = 0; r < it.nElim; ++r)
      for (int64_t p = it.elimJacRowStart[r]; p < it.elimJacRowStart[r + 1]; ++p)
        b[it.elimJacCols[p]] += it.elimJacValues[p] * t[r];
    for (int64_t i = 0; i < L.nx; ++i) b[i] += rhsX[i];
    // Closes the gaps in place: elimRowRank[j] counts the eliminated rows before j, so rows only
    // move down and ascending order overwrites nothing still needed. With the second of three rows
    // eliminated, the third moves down one place.
    for (int64_t j = L.mE; j < L.mfull; ++j)
      if (it.elimRowFlag[j] == 0) b[L.nx + j - it.elimRowRank[j]] = b[L.nx + j];
  }
}

// Reverses reduceaugrhs on the solution y: eliminated multipliers come first, because the slacks
// are computed from them. y is modified and needs room for the eliminated rows as well.
void expandaugsol(QBX_context *ctx, double *y, const double *rhsX, const double *, double *outX, double *outL) {
  BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_AUG];
  const BAR_iterate &it = ctx->barIterate;
  const Layout L = readLayout(ctx, s.formKind);
  const double *x = it.barX;
  if (L.kind == 2) {
    double *blk = y + L.nx + L.G + L.mF;
    for (int64_t k = 0; k < L.mB; ++k) {
      const int64_t e = L.D - L.mB + k;
      // The multiplier is weight * (entry * variable - saved right-hand side): weight 0.5, entry
      // -1, variable 1 and saved value 4 give -2.5.
      blk[k] = it.jacValues[e] * y[it.boundVarIdx[k]];
      blk[k] -= s.elimRhs[k];
      blk[k] *= s.elimWeight[k];
    }
  } else if (L.kind == 3) {
    // Reopens the gaps from the last row down, since ascending order would overwrite rows still
    // waiting to move up. Eliminated places hold leftovers until the loop below fills them.
    for (int64_t j = L.mfull - 1; j >= L.mE; --j)
      if (it.elimRowFlag[j] == 0) y[L.nx + j] = y[L.nx + j - it.elimRowRank[j]];
    double *z = augScratch(ctx, static_cast<uint64_t>(L.nElim > 0 ? L.nElim : 1));
    for (int64_t r = 0; r < it.nElim; ++r) {
      double acc = 0.0;
      for (int64_t p = it.elimJacRowStart[r]; p < it.elimJacRowStart[r + 1]; ++p)
        acc += it.elimJacValues[p] * y[it.elimJacCols[p]];
      z[r] = acc;
    }
    int64_t e = 0;
    for (int64_t j = L.mE; j < L.mfull; ++j) {
      if (it.elimRowFlag[j] == 0) continue;
      y[L.nx + j] = -s.elimWeight[j - L.mE] * (s.elimRhs[j - L.mE] - z[e++]);
    }
  }
  int64_t offset;
  if (hasSlacks(L)) {
    for (int64_t i = 0; i < L.nx; ++i) outX[i] = y[i];
    for (int64_t i = L.nx; i < L.nfull; ++i) outX[i] = rhsX[i];
    for (int64_t i = 0; i < L.mI; ++i) outX[L.nx + i] += x[L.nx + i] * y[L.nx + L.mE + i];
    for (int64_t i = 0; i < L.msoc; ++i) outX[L.nx + L.mI + i] += y[L.nx + L.mE + L.mI + i];
    for (int64_t k = 0; k < L.mB; ++k) outX[L.nfull - L.mB + k] += x[L.nfull - L.mB + k] * y[L.nx + L.mfull - L.mB + k];
    offset = L.nx;
  } else {
    for (int64_t i = 0; i < L.nfull; ++i) outX[i] = y[i];
    offset = L.nfull;
  }
  for (int64_t j = 0; j < L.mfull; ++j) outL[j] = y[offset + j];
}

// On the AUG path w1 carries the right-hand side and then the solution; with refinement, w2 keeps
// the right-hand side, w3 the best iterate and w4 the residual or correction. steps is the largest
// number of corrections, and zero gives a single solve.
void solveaug(QBX_context *ctx, double *outX, double *outL, const double *rhsX, const double *rhsL, double *w1,
              double *w2, double *w3, double *w4, int steps) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  const Layout L = readLayout(ctx, s.formKind);
  if (ls.augSharesKkt != 0 && ls.augUsesKkt == 0) {
    // The shared storage holds the KKT factor of a Direct step (a CG step after a rejected
    // Direct step, or a correction of a CG step): the AUG has no storage of its own, so the
    // AUG matrix of this point is formed and factored in the shared storage again, with the
    // regularisation chosen for it at this point and no inertia limit.
    ls.augUsesKkt = 1;
    barrierKKTform(ctx, 0);
    barrierKKTfactor(ctx, ls.sys[BAR_SYS_KKT].order + 1);
  }
  if (ls.augSharesKkt != 0) {
    memcpy(w1, rhsX, sizeof(double) * static_cast<size_t>(L.nfull));
    memcpy(w1 + L.nfull, rhsL, sizeof(double) * static_cast<size_t>(L.mfull));
    barrierKKTsolve(ctx, nullptr, outX, outL, w1, w2, w3, w4, steps, 0);
    // The KKT solve's multipliers have the opposite sign to those this function returns.
    for (int64_t j = 0; j < L.mfull; ++j) outL[j] = -outL[j];
    return;
  }
  // The factor may have been released, so it must be back before solveInPlace and residual read
  // the system's arrays.
  restoreaugfactor(ctx);
  const bool timedRun = ctx->debug == 1 && ctx->timerRecord != nullptr;
  if (timedRun) startTimer(ctx->timerRecord, QBX_TIMER_AUG_SOLVE);
  if (hasSlacks(L)) {
    reduceaugrhs(ctx, rhsX, rhsL, w1);
  } else {
    memcpy(w1, rhsX, sizeof(double) * static_cast<size_t>(L.nfull));
    memcpy(w1 + L.nfull, rhsL, sizeof(double) * static_cast<size_t>(L.mfull));
  }
  const int64_t n = s.order;
  const bool refine = !(s.solverCode == BAR_LINSOLVER_PARDISO && ls.inexactPardiso != 0) && steps > 0;
  double nb = 1.0, best = 1e20;
  double *v = w1;
  if (refine) {
    memcpy(w2, w1, sizeof(double) * static_cast<size_t>(n));
    nb = norm2(n, w2);
    // Flooring the norm at 1 makes the test absolute for small right-hand sides: norm 0.01 with
    // residual 1e-7 passes, although the ratio would be 1e-5.
    if (!(nb > 1.0)) nb = 1.0;
    memcpy(w4, w1, sizeof(double) * static_cast<size_t>(n));
    v = w4;
  }
  int passes = 0;
  for (int p = 1;; ++p) {
    passes = p;
    solveInPlace(ctx, v);
    if (!refine) break;
    if (p == 1) {
      memcpy(w1, w4, sizeof(double) * static_cast<size_t>(n));
    } else {
      for (int64_t i = 0; i < n; ++i) w1[i] += w4[i];
    }
    residual(s, w2, w1, w4);
    const double r = norm2(n, w4) / nb;
    if (!(r > 1e-6)) break;
    // The first pass is stored whatever its residual, so w3 is filled before it can be copied
    // back.
    if (p == 1 || r < best) {
      best = r;
      memcpy(w3, w1, sizeof(double) * static_cast<size_t>(n));
    }
    // Allowing steps corrections means steps + 1 solves, so steps = 2 stops after the third. The
    // last iterate may be worse than an earlier one, hence the copy from w3.
    if (p > steps) {
      memcpy(w1, w3, sizeof(double) * static_cast<size_t>(n));
      break;
    }
  }
  expandaugsol(ctx, w1, rhsX, rhsL, outX, outL);
  if (passes > 1 && best > 1e-4 && s.formKind == 2) ls.augPoorRefinement = 1;
  if (timedRun) {
    stopTimer(ctx->timerRecord, QBX_TIMER_AUG_SOLVE);
    ctx->augSolveCount += 1;
  }
}
