// Solver codes, work lengths and the control set-up of the barrier's linear systems, and the
// release of their solver handles and arrays.
#include <math.h>

#include "barrier/linsys/linsys_records.h"
#include "context/context.h"
#include "context/linsolver_errors.h"
#include "context/memory.h"
#include "platform/pardiso.h"
#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma57.h"
#include "barrier/linsys/linsys_controls.h"

namespace {

constexpr double kMachineEpsilon = 2.220446049250313e-16;  // 2^-52

int ldlIndex(int systemId) { return systemId == BAR_SYS_KKT ? LDL_SYS_BARRIER_KKT : LDL_SYS_BARRIER_AUG; }

// a * b + c on non-negative operands, saturating instead of overflowing.
int64_t mulAdd(int64_t a, int64_t b, int64_t c) {
  if (a != 0 && b > (INT64_MAX - c) / a) return INT64_MAX;
  return a * b + c;
}

int64_t addSat(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

void setPardisoControls(QBX_context *ctx, int systemId) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_pardiso &p = ls.pardiso;
  p.mtype = -2;
  p.maxfct = 1;
  p.mnum = 1;
  p.msglvl = 0;
  p.nrhs = 1;
  p.error = 0;
  // A handle left live by an earlier build is released before its slot is initialised again.
  if (p.initDone[systemId] != 0) barReleaseSolverHandles(ctx, systemId);
  p.initDone[systemId] = 1;
  int64_t defaults[64];
  pardisoinit(p.pt[systemId], &p.mtype, defaults);
  int64_t *iparm = p.iparm[systemId];
  for (int k = 0; k < 64; ++k) iparm[k] = defaults[k];
  iparm[1] = barPardisoOrderingParam(ctx->par_lsnumthreads, ctx->numThreads);
  iparm[2] = 0;
  iparm[9] = systemId == BAR_SYS_KKT ? 8 : 12;  // pivot perturbation 1e-8 / 1e-12
  iparm[10] = 0;                                // no scaling
  iparm[12] = 1;                                // weighted matching
  iparm[18] = 0;
  iparm[20] = 3;  // 1x1 and 2x2 pivoting for symmetric indefinite matrices
  iparm[24] = 1;
  if (ls.inexactPardiso != 0) {
    iparm[3] = barPardisoInexactParam(ctx->linsolver_inexacttol);
    iparm[26] = 0;
    iparm[33] = 1;
  }
  iparm[59] = ctx->linsolver_ooc;
  p.phase[systemId] = 11;
}

void setMa97Controls(QBX_context *ctx, BAR_hsl &h) {
  ma97_default_control_d(&h.ma97Control);
  h.ma97Control.f_arrays = 1;
  h.ma97Control.u = ctx->linsolver_pivottol;
  h.ma97Control.ordering = 5;
  h.ma97Control.print_level = -1;
  h.ma97Control.solve_blas3 = 1;
}

void setMa86Controls(QBX_context *ctx, BAR_hsl &h) {
  ma86_default_control_d(&h.ma86Control);
  h.ma86Control.f_arrays = 1;
  h.ma86Control.u = ctx->linsolver_pivottol;
  h.ma86Control.diagnostics_level = -1;
  mc68_default_control_i(&h.mc68Control);
  h.mc68Control.f_array_in = 1;
  h.mc68Control.f_array_out = 1;
  h.mc68Ordering = 3;
}

}  // namespace

int barResolveSolverCode(int callbackRegistered, int workingLinsolver, int systemId, int64_t nPlusM) {
  if (callbackRegistered) return BAR_LINSOLVER_CALLBACK;
  if (workingLinsolver == BAR_LINSOLVER_HYBRID) {
    if (systemId == BAR_SYS_KKT) return BAR_LINSOLVER_MA57;
    return nPlusM > 9999 ? BAR_LINSOLVER_MA57 : BAR_LINSOLVER_MA27;
  }
  return workingLinsolver;
}

BAR_workLengths barWorkLengths(int solverCode, int64_t order, int64_t nnz) {
  BAR_workLengths w{0, 0, 0, 0};
  bool ma27 = solverCode == BAR_LINSOLVER_MA27 || solverCode == BAR_LINSOLVER_INTERNAL;
  bool ma57 = solverCode == BAR_LINSOLVER_MA57;
  if ((!ma27 && !ma57) || order < 0 || nnz < 0) return w;
  int64_t e = mulAdd(3, order, mulAdd(2, nnz, 1));  // 3 order + 2 nnz + 1
  int64_t eInt = addSat(e, e / 2);
  w.intFactorLen = eInt > 100000 ? eInt : 100000;
  w.realFactorLen = e > 100000 ? e : 100000;
  if (ma27) {
    w.keepLen = mulAdd(3, order, 0);
    w.iworkLen = mulAdd(2, order, 0);
  } else {
    w.keepLen = mulAdd(6, order, mulAdd(2, nnz, 42));
    w.iworkLen = mulAdd(5, order, 0);
  }
  return w;
}

int64_t barGrowLength(int64_t required, int32_t divisor) {
  if (required <= 0) return required;
  if (divisor <= 0) divisor = 4;
  return addSat(required, required / divisor);
}

int64_t barPardisoInexactParam(double tol) {
  if (!(tol > 0)) return 32;
  if (tol >= 1) return 12;
  return 10 * static_cast<int64_t>(ceil(-log10(tol))) + 2;
}

int64_t barPardisoOrderingParam(int parLsNumThreads, int contextThreads) {
  if (parLsNumThreads > 1 || (parLsNumThreads == 0 && contextThreads > 1)) return 2;
  return 0;
}

void barSetSolverControls(QBX_context *ctx, int systemId, int lpOrQp) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[systemId];
  if (systemId == BAR_SYS_KKT) ls.pardisoPivotFloor = 0.0;
  int idx = ldlIndex(systemId);
  switch (s.solverCode) {
    case BAR_LINSOLVER_MA27:
      // MA27ID, messages off, CNTL(1) = max(pivottol, 2^-52).
      ma27SetCallerControls(ctx, idx, ctx->linsolver_pivottol > kMachineEpsilon ? ctx->linsolver_pivottol
                                                                                : kMachineEpsilon);
      break;
    case BAR_LINSOLVER_MA57:
      // MA57ID; messages off, ordering choice 2, no pivoting for LPs and QPs, restarts allowed,
      // ICNTL(15) = ICNTL(16) = 0, CNTL(1) = pivottol without floor (and ICNTL(9) = 3 for the KKT).
      ma57SetCallerControls(ctx, idx, ctx->linsolver_pivottol, lpOrQp);
      ctx->ldl.sys[idx].ma57.retryCount = 0;
      // A linear program's KKT matrix in the bound form has no entries between its primal
      // variables (the Hessian is zero) and holds the bound terms on their diagonal: the ordering
      // may eliminate them first, as the normal equations do. (In the slack form the bound rows
      // stay in the matrix; there the usual order was as fast on the netlib models.)
      if (systemId == BAR_SYS_KKT && ctx->isLP != 0 && s.formKind == BAR_FORM_BOUNDS)
        ctx->ldl.sys[idx].leadingIndependent = ctx->barIterate.nBarVars;
      break;
    case BAR_LINSOLVER_PARDISO: setPardisoControls(ctx, systemId); break;
    case BAR_LINSOLVER_MA97: setMa97Controls(ctx, s.hsl); break;
    case BAR_LINSOLVER_MA86: setMa86Controls(ctx, s.hsl); break;
    default: break;  // callback, internal, dense QR: nothing to set
  }
}

void barReleaseSolverHandles(QBX_context *ctx, int systemId) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_pardiso &p = ls.pardiso;
  BAR_linsys &s = ls.sys[systemId];
  if (p.initDone[systemId] != 0) {
    int64_t phase = -1, n = s.order, one = 1, mtype = -2, msglvl = 0, perm = 0, err = 0;
    pardiso_64(p.pt[systemId], &one, &one, &mtype, &phase, &n, nullptr, nullptr, nullptr, &perm, &one,
               p.iparm[systemId], &msglvl, nullptr, nullptr, &err);
    p.initDone[systemId] = 0;
    p.phase[systemId] = -1;
    p.error = err;
    if (err != 0) checkPardisoError(ctx, err);
  }
  if (s.hslAnalysed != 0) {
    if (s.solverCode == BAR_LINSOLVER_MA86)
      ma86_finalise_d(&s.hsl.akeep, &s.hsl.ma86Control);
    else
      ma97_finalise_d(&s.hsl.akeep, &s.hsl.fkeep);
    s.hslAnalysed = 0;
  }
}

void freeBarrierLinsysArrays(BAR_linsys *s) {
  freeDoubleArray(&s->values);
  freeLongArray(&s->rowStart);
  freeIntArray(&s->colIndex);
  freeIntArray(&s->rowIndex);
  freeInt64Array(&s->colIndex64);
  freeLongArray(&s->sortPerm);
  freeIntArray(&s->rowFill);
  freeIntArray(&s->hslColStart);
  freeIntArray(&s->hslOrder);
  freeDoubleArray(&s->elimWeight);
  freeDoubleArray(&s->elimRhs);
  freeLongArray(&s->diagPos);
  freeIntArray(&s->kind3NoDiag);
  freeIntArray(&s->kind3SumStart);
  freeIntArray(&s->kind3ListCount);
  freeIntArray(&s->kind3SumCols);
  freeDoubleArray(&s->kind3SumValues);
  freeLongArray(&s->kind3HessPos);
  freeLongArray(&s->kind3JtjPos);
  freeLongArray(&s->listColStart);
  freeLongArray(&s->listColEntries);
  freeLongArray(&s->hessRowStartW);
  freeLongArray(&s->hessRowEntries);
  freeInt64Array(&s->keptWalk);
  s->keptWalkLen = s->keptWalkCap = 0;
}

void freeBarrierLinsys(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  for (int id = BAR_SYS_AUG; id <= BAR_SYS_KKT; ++id) {
    BAR_linsys &s = ls.sys[id];
    // The stand-in's release cannot fail; nothing may jump out of the context's release.
    if (ls.pardiso.initDone[id] != 0) {
      int64_t phase = -1, n = s.order, one = 1, mtype = -2, msglvl = 0, perm = 0, err = 0;
      pardiso_64(ls.pardiso.pt[id], &one, &one, &mtype, &phase, &n, nullptr, nullptr, nullptr, &perm, &one,
                 ls.pardiso.iparm[id], &msglvl, nullptr, nullptr, &err);
      ls.pardiso.initDone[id] = 0;
    }
    if (s.hslAnalysed != 0) {
      if (s.solverCode == BAR_LINSOLVER_MA86)
        ma86_finalise_d(&s.hsl.akeep, &s.hsl.ma86Control);
      else
        ma97_finalise_d(&s.hsl.akeep, &s.hsl.fkeep);
      s.hslAnalysed = 0;
    }
    freeBarrierLinsysArrays(&s);
  }
  freeDoubleArray(&ls.pardiso.pardisoX);
  freeDoubleArray(&ls.augScratch);
  ls.augScratchLen = 0;
  freeDoubleArray(&ls.augRecord.values);
  ls.augRecord.valuesLen = 0;
  ls.augRecord.stamp = 0;
  ls.augRecord.restoreStamp = 0;
  ls.augFactorReleased = 0;
  freeDoubleArray(&ls.solveScratch);
  freeDoubleArray(&ls.condenseScratch);
  ls.solveScratchLen = ls.condenseScratchLen = 0;
}
