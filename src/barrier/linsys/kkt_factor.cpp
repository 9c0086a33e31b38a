// Factorization of the barrier's KKT matrix with inertia control: analysis on demand, the
// solver of the system, regularised retries of singular matrices, and the inertia reported.
#include <malloc.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "barrier/linsys/aug_system.h"
#include "barrier/linsys/kkt_internal.h"
#include "barrier/debug_files.h"
#include "context/linsolver_errors.h"
#include "context/memory.h"
#include "context/timers.h"
#include "eval/linsolver_callback.h"
#include "barrier/linsys/lbfgs_woodbury.h"
#include "platform/pardiso.h"
#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma57.h"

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

// PARDISO's perturbation exponent from the pivot floor: ceil(-log10 floor), 8 for a floor that
// has no logarithm (zero, negative or not finite), kept within 1..16.
int64_t perturbationExponent(double floorv) {
  if (!(floorv > 0) || !isfinite(floorv)) return 8;
  double e = ceil(-log10(floorv));
  if (e < 1) e = 1;
  if (e > 16) e = 16;
  return (int64_t)e;
}

// The MA forms' row indices serve their analyses alone: the factorizations take the values in
// the order of the analysed entries and the refinement walks the rows by rowStart. They are
// given back after each analysis and laid out again from the row starts (1-based here, the
// entries of row i at rowStart[i] - 1 .. rowStart[i + 1] - 2, as the structure placed them) when
// the next one is due.
void layRowIndices(QBX_context *ctx, BAR_linsys &s) {
  if (s.rowIndex != nullptr) return;
  allocIntArray(ctx, &s.rowIndex, (uint64_t)(s.nnz > 0 ? s.nnz : 1));
  for (int64_t i = 0; i < s.order; ++i)
    for (int64_t p = s.rowStart[i] - 1; p < s.rowStart[i + 1] - 1; ++p) s.rowIndex[p] = (int32_t)(i + 1);
}

void rebuildSystem(QBX_context *ctx, int code) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  barrierKKTfree(ctx);
  s.solverCode = code;
  barrierKKTalloc(ctx);
  barrierKKTanalyze(ctx);
  if (code == BAR_LINSOLVER_MA57) ctx->ldl.sys[LDL_SYS_BARRIER_KKT].ICNTL[6] = 1;
  s.needsAnalysis = 1;
  ls.kktPoorRefinement = 0;
  barrierKKTform(ctx, 1);
}

void refreshWoodbury(QBX_context *ctx) {
  QN_state &qn = ctx->qnState;
  const int lmsize = ctx->lmsize;
  const BAR_iterate &b = ctx->barIterate;
  const int N = b.nPrimal + b.nDual;
  if (qn.capMatrix == nullptr || qn.kktOrder != N) lbfgsAllocWoodbury(ctx, &qn, N, lmsize);
  lbfgsFormWoodbury(ctx, ctx->internalProblem.nInternal, lmsize, qn.factorLd, qn.wLd, N, qn.S, qn.Y, qn.R,
                    qn.capMatrix, qn.kinvW, qn.vMat, qn.woodburyWork, qn.theta, qn.memCount, qn.head);
}

}  // namespace

int64_t barrierKKTpardisoExponent(double floorv) { return perturbationExponent(floorv); }

// The AUG's factor is not needed while the KKT's is computed and used; it is computed again
// should a CG step of this iteration need it. Its factor blocks are unmapped when freed, but
// the structure's arrays lie in the heap, whose freed pages stay resident until a later block
// takes them: they are handed back to the system, so that the KKT factorization and the solves
// that follow touch fresh pages only as far as they use them (on the bound-constrained chain at
// n = 1e6, 38 MiB of the peak). The freed blocks that the allocation layer would keep for the
// thread's next ones go back with them.
void kkt::releaseAugBeforeKkt(QBX_context *ctx) {
  if (releaseaugfactor(ctx) != 0) {
    dropKeptBlocks();
    malloc_trim(0);
  }
}

void kkt::turnPivotingOn(QBX_context *ctx, BAR_linsys &s) {
  LDL_system &ldl = ctx->ldl.sys[LDL_SYS_BARRIER_KKT];
  if (ldl.ICNTL[6] == 1) return;
  int64_t pivoting[LDL_ICNTL_LEN];
  memcpy(pivoting, ldl.ICNTL, sizeof pivoting);
  pivoting[6] = 1;
  if (!ma57ReuseAnalysisUnder(ctx, LDL_SYS_BARRIER_KKT, pivoting)) s.needsAnalysis = 1;
  ldl.ICNTL[6] = 1;
}

void barrierKKTfactor(QBX_context *ctx, int64_t expected) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  BAR_iterate &b = ctx->barIterate;
  BAR_pardiso &pd = ls.pardiso;
  const bool aug = ls.augUsesKkt != 0;
  const int id = ls.augSharesKkt ? 0 : 1;
  const int idx = LDL_SYS_BARRIER_KKT;
  int64_t *INFO = ctx->ldl.INFO[0];
  ls.kktFactored = 0;
  ls.kktFactorStatus = 0;
  if (!aug) kkt::releaseAugBeforeKkt(ctx);  // done already when barrierKKTform filled the values

  if (b.isUnconstrained != 0 && ctx->workingHessopt == 6) {
    ls.kktNegEigCount = 0;
    ls.kktFactored = 1;
    refreshWoodbury(ctx);
    return;
  }
  int c = 0;
  int64_t status = 0;
  bool fallback = false;
  bool pivotSwitched = false;
  bool analysisDue = s.needsAnalysis != 0;
  {
    // The order that eliminates a linear program's primal block first pivots in that order, as
    // the normal equations do; once a solve with it was inaccurate or a factorization needed a
    // regularised retry (both raise regularize_kkt), the whole matrix is ordered again as usual.
    LDL_system &ldl = ctx->ldl.sys[idx];
    if (s.solverCode == BAR_LINSOLVER_MA57 && ldl.leadingIndependent > 0 && ls.regularize_kkt > 0) {
      ldl.leadingIndependent = 0;
      analysisDue = true;
    }
  }
  int32_t negEig = 0;
  bool failed = false;     // no usable factors
  bool stoppedEarly = false;
  for (;;) {
    // ---- 1. analysis
    if (analysisDue && !(s.solverCode == BAR_LINSOLVER_MA27 && ctx->ldl.sys[idx].ICNTL[29] != 0)) {
      if (ctx->debug == 1 && ctx->timerRecord) startTimer(ctx->timerRecord, 17);
      if (ctx->linsolverCallback != nullptr && !fallback) {
        if (s.solverCode != BAR_LINSOLVER_CALLBACK) rebuildSystem(ctx, BAR_LINSOLVER_CALLBACK);
        int rc = callbackForLinsolver(ctx, id, 1, s.order, b.nBarVars, s.colIndex, s.rowStart, s.values, nullptr,
                                      nullptr, nullptr);
        if (rc == QB_RC_LINSOLVER_FAILURE) {
          int code = ctx->workingLinsolver == BAR_LINSOLVER_HYBRID ? BAR_LINSOLVER_MA57 : ctx->workingLinsolver;
          rebuildSystem(ctx, code);
          fallback = true;
        } else if (rc < 0) {
          abortLinsolverCallback(ctx, id);
        }
      }
      const int64_t nn = s.order;
      bool hasStatus = false;
      switch (s.solverCode) {
        case BAR_LINSOLVER_MA86: {
          BAR_hsl &h = s.hsl;
          if (s.hslAnalysed) ma86_finalise_d(&h.akeep, &h.ma86Control);
          mc68_order_i(h.mc68Ordering, (int)nn, s.hslColStart, s.colIndex, s.hslOrder, &h.mc68Control, &h.mc68Info);
          if (h.mc68Info.flag < 0) debugLine(ctx, "Failure during ordering with info.flag = %i\n", h.mc68Info.flag);
          ma86_analyse_d((int)nn, s.hslColStart, s.colIndex, s.hslOrder, &h.akeep, &h.ma86Control, &h.ma86Info);
          s.hslAnalysed = 1;
          status = h.mc68Info.flag < 0 ? h.mc68Info.flag : h.ma86Info.flag;
          if (h.ma86Info.flag < 0) debugLine(ctx, "Failure during analyse with info.flag = %i\n", h.ma86Info.flag);
          hasStatus = true;
          break;
        }
        case BAR_LINSOLVER_MA97: {
          BAR_hsl &h = s.hsl;
          if (s.hslAnalysed) ma97_finalise_d(&h.akeep, &h.fkeep);
          ma97_analyse_d(0, (int)nn, s.hslColStart, s.colIndex, s.values, &h.akeep, &h.ma97Control, &h.ma97Info,
                         s.hslOrder);
          s.hslAnalysed = 1;
          status = h.ma97Info.flag;
          if (status < 0) debugLine(ctx, "Failure during analyse with info.flag = %i\n", h.ma97Info.flag);
          hasStatus = true;
          break;
        }
        case BAR_LINSOLVER_PARDISO: {
          int64_t phase = 11, perm = 0;
          pd.phase[BAR_SYS_KKT] = 11;
          int64_t nnL = nn;
          pardiso_64(pd.pt[BAR_SYS_KKT], &pd.maxfct, &pd.mnum, &pd.mtype, &phase, &nnL, s.values, s.rowStart,
                     s.colIndex64, &perm, &pd.nrhs, pd.iparm[BAR_SYS_KKT], &pd.msglvl, nullptr, nullptr, &pd.error);
          if (pd.error != 0) {
            debugLine(ctx, "Error detected during PARDISO ordering (WA): %d\n", (int)pd.error);
            checkPardisoError(ctx, pd.error);
            status = pd.error;  // -4 or -7: no usable analysis
            hasStatus = true;
          }
          break;
        }
        case BAR_LINSOLVER_MA57:
          layRowIndices(ctx, s);
          // KEEP's slots and permuted list are read by a fresh factorization alone: held in 32 bits
          // they are a quarter of the analysis's block less (the system is never compacted).
          ctx->ldl.sys[idx].packKeepTail = 1;
          status = ma57AnalysePattern(ctx, idx, nn, s.nnz, s.rowIndex, s.colIndex);
          if (status != 0) debugLine(ctx, "MA57AD: KKT INFO[0]=%lld\n", (long long)status);
          freeIntArray(&s.rowIndex);
          ma57ReturnAnalysisWork(nn, s.nnz);
          hasStatus = true;
          break;
        case BAR_LINSOLVER_MA27:
        case BAR_LINSOLVER_INTERNAL:
          layRowIndices(ctx, s);
          status = ma27AnalyseSystem(ctx, idx, nn, s.nnz, s.colIndex, s.rowIndex);
          freeIntArray(&s.rowIndex);
          hasStatus = true;
          break;
        default: break;
      }
      ma57DropOfferedAnalysis(ctx);  // an AUG analysis offered to this one is not taken later
      if (ctx->debug == 1 && ctx->timerRecord) {
        stopTimer(ctx->timerRecord, 17);
        ctx->kktAnalyzeCount += 1;
      }
      if (hasStatus && status < 0) {
        debugLine(ctx, "*** KKT analyze failed with status %d (barrierKKTfactor))\n", (int)status);
        // Nothing is factored: report a count no caller accepts, and the failure.
        ls.kktNegEigCount = (int64_t)s.order + 1;
        ls.kktFactorStatus = (int32_t)status;
        s.needsAnalysis = 1;
        return;
      }
      if (hasStatus && status > 0) debugLine(ctx, "*** KKT analyze warning status %d (barrierKKTfactor)\n", (int)status);
      s.needsAnalysis = 0;
      status = 0;
    }
    analysisDue = s.needsAnalysis != 0;

    // ---- 2. negative-pivot limit
    int64_t limit = (ctx->isLP != 0 || ctx->workingHessopt == 2) ? (int64_t)s.order + 1 : expected;
    if (limit > INT32_MAX) limit = INT32_MAX;
    if (limit < 0) limit = 0;
    ctx->negPivotLimit = (int32_t)limit;

    // ---- 3. numerical factorization
    if (ctx->debug == 1 && ctx->timerRecord) startTimer(ctx->timerRecord, 18);
    bool singular = false, wrongSign = false;
    failed = false;
    stoppedEarly = false;
    const int64_t nn = s.order;
    switch (s.solverCode) {
      case BAR_LINSOLVER_MA86: {
        BAR_hsl &h = s.hsl;
        ma86_factor_d((int)nn, s.hslColStart, s.colIndex, s.values, s.hslOrder, &h.akeep, &h.ma86Control,
                      &h.ma86Info, nullptr);
        status = h.ma86Info.flag;
        if (status < 0) debugLine(ctx, "Failure during factor with info.flag = %i\n", h.ma86Info.flag);
        if (status == MA86_ERROR_ALLOCATION) abortOutOfMemory(ctx);
        failed = status < 0;
        singular = !failed && h.ma86Info.matrix_rank < nn;
        wrongSign = status == 2 || status == 3;
        negEig = h.ma86Info.num_neg;
        break;
      }
      case BAR_LINSOLVER_MA97: {
        BAR_hsl &h = s.hsl;
        ma97_factor_d(4, s.hslColStart, s.colIndex, s.values, &h.akeep, &h.fkeep, &h.ma97Control, &h.ma97Info,
                      nullptr);
        status = h.ma97Info.flag;
        if (status < 0) debugLine(ctx, "Failure during factor with info.flag = %i\n", h.ma97Info.flag);
        if (status == MA97_ERROR_ALLOCATION) abortOutOfMemory(ctx);
        failed = status < 0;
        singular = !failed && h.ma97Info.matrix_rank < nn;
        wrongSign = status == 6 || status == 7;
        negEig = h.ma97Info.num_neg;
        break;
      }
      case BAR_LINSOLVER_PARDISO: {
        if (ls.inexactPardiso) break;
        int64_t *iparm = pd.iparm[BAR_SYS_KKT];
        iparm[9] = perturbationExponent(ls.pardisoPivotFloor);
        int64_t phase = 22, perm = 0, nnL = nn;
        pd.phase[BAR_SYS_KKT] = 22;
        pardiso_64(pd.pt[BAR_SYS_KKT], &pd.maxfct, &pd.mnum, &pd.mtype, &phase, &nnL, s.values, s.rowStart,
                   s.colIndex64, &perm, &pd.nrhs, iparm, &pd.msglvl, nullptr, nullptr, &pd.error);
        if (pd.error != 0) {
          if (iparm[29] > 0)
            debugLine(ctx, " WARNING: %lld zero or negative pivots found in WA Pardiso factorization\n",
                      (long long)iparm[29]);
          if (iparm[13] > 0)
            debugLine(ctx, " WARNING: %lld perturbed pivots found in WA Pardiso factorization\n", (long long)iparm[13]);
          debugLine(ctx, "Error detected during PARDISO factorization (WA): %lld\n", (long long)pd.error);
          checkPardisoError(ctx, pd.error);
        }
        wrongSign = iparm[29] > 0 || pd.error == -4 || pd.error == -7;
        failed = pd.error != 0;
        negEig = (int32_t)iparm[22];
        break;
      }
      case BAR_LINSOLVER_MA57: {
        LDL_ma57Arrays &f = ctx->ldl.sys[idx].ma57;
        LDL_system &ldl = ctx->ldl.sys[idx];
        const bool orderedForNoPivoting = ldl.ICNTL[6] == 3 && ldl.leadingIndependent > 0;
        status = ma57FactorValues(ctx, idx, s.values);
        if (orderedForNoPivoting && ldl.ICNTL[6] == 1 && !pivotSwitched) {
          // The factorization met a zero pivot in order and switched threshold pivoting on. The
          // order that eliminates the primal block first serves factorizations that pivot in
          // order; with pivoting the analysis orders the whole matrix again.
          pivotSwitched = true;
          analysisDue = true;
          continue;
        }
        ls.kktMa57Rank = INFO[24];
        ls.kktMa57RankStamp = f.factorStamp;
        singular = status == 4;
        wrongSign = status == -5 || status == -6;
        stoppedEarly = status == MA57_STOPPED_AT_NEG_LIMIT;
        failed = f.factorIncomplete != 0;
        break;
      }
      case BAR_LINSOLVER_MA27:
      case BAR_LINSOLVER_INTERNAL:
        status = ma27FactorSystem(ctx, idx, s.values);
        singular = status == 3;
        wrongSign = status == -5;
        failed = status < 0;
        break;
      case BAR_LINSOLVER_CALLBACK: {
        int rc = callbackForLinsolver(ctx, id, 2, s.order, b.nBarVars, s.colIndex, s.rowStart, s.values, nullptr,
                                      &negEig, nullptr);
        if (rc < 0) abortLinsolverCallback(ctx, id);
        break;
      }
      default: break;
    }
    if (ctx->debug == 1 && ctx->timerRecord) {
      stopTimer(ctx->timerRecord, 18);
      ctx->kktFactorCount += 1;
    }
    if (s.solverCode == BAR_LINSOLVER_CALLBACK || s.solverCode == BAR_LINSOLVER_DENSE_QR) break;

    // ---- 4.-5. singular or wrong-sign matrices: regularised retry
    const bool problem = singular || wrongSign;
    bool retry = false;
    if (problem) {
      if (!aug)
        retry = !(ls.regularize_kkt > 2 && ls.kktSecondRetryCount > 2) && !(s.regValue > 0 && b.hessPerturbation > 0) &&
                c <= 1;
      else
        retry = ls.regularize_aug <= 2 && !(ls.sys[BAR_SYS_AUG].regValue > 0) && c == 0;
    }
    if (retry) {
      if (b.isUnconstrained != 0 || b.isBoundConstrained != 0) {
        ls.regularize_kkt += 1;
        c += 1;
      }
      if (!aug && c > 0) {
        ls.kktSecondRetryCount += 1;
        c = 0;
      } else {
        c += 1;
        if (aug)
          ls.regularize_aug += 1;
        else
          ls.regularize_kkt += 1;
      }
      BAR_linsys &mode = aug ? ls.sys[BAR_SYS_AUG] : s;
      mode.regRetry = 1;
      double tol = 0.0;
      LDL_system &ldl = ctx->ldl.sys[idx];
      switch (s.solverCode) {
        case BAR_LINSOLVER_MA27:
        case BAR_LINSOLVER_INTERNAL:
        case BAR_LINSOLVER_MA57:
          if (ldl.CNTL[0] <= 0) ldl.CNTL[0] = 1e-15;
          tol = ldl.CNTL[0];
          break;
        case BAR_LINSOLVER_MA97:
          if (s.hsl.ma97Control.u <= 0) s.hsl.ma97Control.u = 1e-15;
          tol = s.hsl.ma97Control.u;
          break;
        case BAR_LINSOLVER_MA86:
          if (s.hsl.ma86Control.u <= 0) s.hsl.ma86Control.u = 1e-15;
          tol = s.hsl.ma86Control.u;
          break;
        default: break;
      }
      if (ctx->outlev > 0)
        debugLine(ctx, "*** Singular KKT matrix: pivot = %e, regularize_kkt = %d\n", tol, ls.regularize_kkt);
      if (s.solverCode == BAR_LINSOLVER_MA57 && ldl.ICNTL[6] > 1 && !pivotSwitched) {
        debugLine(ctx, "Enable pivoting for WA: KKT singular\n");
        ldl.ICNTL[6] = 1;
        if (ldl.CNTL[0] < 1e-15) ldl.CNTL[0] = 1e-15;
        pivotSwitched = true;
        analysisDue = true;
      }
      barrierKKTform(ctx, 1);
      mode.regRetry = 0;
      continue;
    }
    // ---- 6. the MA57 form without pivoting met a zero or wrong-sign pivot: pivot, once per call
    if (s.solverCode == BAR_LINSOLVER_MA57 && (status == -5 || status == -6) && !pivotSwitched) {
      LDL_system &ldl = ctx->ldl.sys[idx];
      if (ldl.ICNTL[6] != 1) analysisDue = true;
      ldl.ICNTL[6] = 1;
      if (ldl.CNTL[0] < 1e-15) ldl.CNTL[0] = 1e-15;
      c = 0;
      (aug ? ls.sys[BAR_SYS_AUG] : s).regRetry = 0;
      pivotSwitched = true;
      debugLine(ctx, "Enable pivoting for WA: # of sign changes=%lld, status=%lld, pivot=%e\n", (long long)INFO[25],
                (long long)status, ldl.CNTL[0]);
      continue;
    }
    break;
  }
  // ---- 7. status lines
  if (status < 0) debugLine(ctx, "*** KKT factorization failed with status %d (barrierKKTfactor)\n", (int)status);
  if (status > 0) debugLine(ctx, "*** KKT factorization warning status %d (barrierKKTfactor)\n", (int)status);
  // ---- 8. inertia
  int64_t count = 0;
  switch (s.solverCode) {
    case BAR_LINSOLVER_MA27:
    case BAR_LINSOLVER_INTERNAL: count = INFO[14]; break;
    case BAR_LINSOLVER_MA57: count = INFO[23]; break;
    case BAR_LINSOLVER_PARDISO: count = ls.inexactPardiso ? 0 : pd.iparm[BAR_SYS_KKT][22]; break;
    default: count = negEig; break;
  }
  if (stoppedEarly) {
    // stopped once the count passed the limit: the count is above what the caller accepts
    ls.kktNegEigCount = count > ctx->negPivotLimit ? count : (int64_t)ctx->negPivotLimit + 1;
    ls.kktFactorStatus = (int32_t)status;
    return;
  }
  if (failed) {
    // A failed factorization is never a factored matrix.
    ls.kktNegEigCount = (int64_t)s.order + 1;
    ls.kktFactorStatus = status != 0 ? (int32_t)status : -1;
    return;
  }
  ls.kktNegEigCount = count;
  ls.kktFactorStatus = 0;
  ls.kktFactored = 1;
  // ---- 9. L-BFGS: the Woodbury data of the new factorization
  if (ctx->workingHessopt == 6 && !aug) refreshWoodbury(ctx);
}
