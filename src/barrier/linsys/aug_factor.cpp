// Factorisation of the barrier's AUG system: the switch of a kind-2 system to kind 1, the offer
// of every new structure to the host's linear-solver routine, the analysis on demand, the
// factorisation by the system's solver, and one regularised re-factorisation of a singular
// matrix (or, for the MA57 form without pivoting, the switch to threshold pivoting).
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "barrier/linsys/aug_internal.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/debug_files.h"
#include "context/linsolver_errors.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/run_stop.h"
#include "context/timers.h"
#include "eval/linsolver_callback.h"
#include "platform/pardiso.h"
#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma57.h"
#include "barrier/linsys/linsys_controls.h"
#include "sparse_ldl/ldl_storage.h"

namespace {

constexpr int kIdx = LDL_SYS_BARRIER_AUG;
// Smallest AUG order whose MA57-form analysis pairs the constraint rows with primal rows
// (below it delayed pivots cost little and the plain minimum-degree order stays).
constexpr int64_t kPairRowsMinOrder = 10000;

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

bool timed(const QBX_context *ctx) { return ctx->debug == 1 && ctx->timerRecord != nullptr; }

// Rebuilds the AUG for a solver code with the same kind (arrays released unless the AUG has
// none of its own), due for a new analysis, values formed.
void rebuildFor(QBX_context *ctx, int code, bool pivoting) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  barReleaseSolverHandles(ctx, BAR_SYS_AUG);
  freeaug(ctx);
  s.solverCode = code;
  allocaug(ctx);
  analyzeaug(ctx);
  if (pivoting && code == BAR_LINSOLVER_MA57) ctx->ldl.sys[kIdx].ICNTL[6] = 1;
  s.needsAnalysis = 1;
  ls.augFactorCurrent = 0;
  ls.augFactored = 0;
  ls.augPoorRefinement = 0;
  formaug(ctx);
}

// The MA57-form analysis of the AUG. An equality row's diagonal is zero; in the plain
// minimum-degree order it often follows a single primal neighbour of small entry (a control
// variable), gets a pivot far below the threshold and is delayed from front to front, filling
// the factors: a 2-D control problem took 1.1e5 delays and 2.7 times the operations of the
// same pattern without them at n = 1e5, 1.4e6 delays and 3.7 times at n = 1e6. With threshold
// pivoting on a large system each constraint row is paired with its primal row of largest entry
// and the pair is ordered as one variable, so the row meets its partner in the same front.
// With offerPlain the plain order's analysis is offered to the KKT system's coming first analysis
// (of a diagonal Hessian the KKT matrix has this pattern, in this entry order: PDE control), or
// the paired one where it forecasts less work: on a 2-D control problem the KKT factorization
// then takes 9 % fewer operations at n = 1e5, 23 % at 1e6.
int64_t analyseMa57(QBX_context *ctx, BAR_linsys &s, bool offerPlain) {
  const int64_t n = s.order;
  const aug::Layout L = aug::readLayout(ctx, s.formKind);
  const int64_t firstDual = L.kind == 0 ? L.nfull : L.nx;
  const bool reorder = ctx->ldl.sys[kIdx].ICNTL[6] != 3 && n >= kPairRowsMinOrder;
  if (!reorder) return ma57AnalysePattern(ctx, kIdx, n, s.nnz, s.colIndex, s.rowIndex);
  ctx->ldl.sys[kIdx].offerPlainAnalysis = offerPlain ? 1 : 0;
  const int64_t st =
      ma57AnalysePairingRows(ctx, kIdx, n, s.nnz, s.colIndex, s.rowIndex, s.values, firstDual, 1.5);
  ctx->ldl.sys[kIdx].offerPlainAnalysis = 0;
  return st;
}

// Whether the KKT system's coming first analysis may take the AUG's plain analysis: an MA57-form
// KKT matrix of the AUG's order and entry count (else the offer would be dropped unused).
bool offerToKkt(const BAR_linsysState &ls) {
  const BAR_linsys &a = ls.sys[BAR_SYS_AUG], &k = ls.sys[BAR_SYS_KKT];
  return ls.augSharesKkt == 0 && k.solverCode == BAR_LINSOLVER_MA57 && k.needsAnalysis != 0 && k.order == a.order &&
         k.nnz == a.nnz;
}

// The state an MA57-form factorization starts from (its growth loop changes it).
struct Ma57Start {
  int64_t LFACT, LIFACT;
  int32_t retryCount;
  int64_t ICNTL[LDL_ICNTL_LEN];
  double CNTL[LDL_CNTL_LEN];
};

Ma57Start ma57Start(const LDL_system &sys) {
  Ma57Start st;
  st.LFACT = sys.ma57.LFACT;
  st.LIFACT = sys.ma57.LIFACT;
  st.retryCount = sys.ma57.retryCount;
  memcpy(st.ICNTL, sys.ICNTL, sizeof st.ICNTL);
  memcpy(st.CNTL, sys.CNTL, sizeof st.CNTL);
  return st;
}

// The MA57-form factorisation with its growth loop (the retry rules on, every shortage grows the
// array, no pivoting switch, warnings leave usable factors). Returns INFO(1); *calls receives the
// number of MA57BD calls it took.
int64_t ma57Factor(QBX_context *ctx, BAR_linsys &s, const double *values, int *calls) {
  const LDL_ma57Arrays &f = ctx->ldl.sys[kIdx].ma57;
  const int64_t realLen = f.LFACT, intLen = f.LIFACT;
  MA57_growthRules rules;
  rules.retryRules = 1;
  rules.alwaysGrow = 1;
  rules.switchPivoting = 0;
  rules.warningsComplete = 1;
  const int64_t st = ma57FactorGrowing(ctx, kIdx, values, rules, calls);
  if (f.LFACT != realLen) s.realFactorLen = f.LFACT;
  if (f.LIFACT != intLen) s.intFactorLen = f.LIFACT;
  return st;
}

// The AUG factor in hand (MA27 or MA57 form) is the one this call would compute: the values
// just formed equal those it was computed from (bit for bit), no new analysis is due, and the
// controls are those of that factorization, except the MA57 form's CNTL(2), which may differ
// only within the range that took every zero-pivot decision the same way. The factorization is
// deterministic, so it would repeat bit for bit; its information is restored as if it had.
bool keepUnchangedFactor(QBX_context *ctx, const BAR_linsys &s) {
  BAR_augFactorRecord &r = ctx->barLinsys.augRecord;
  LDL_system &sys = ctx->ldl.sys[kIdx];
  if (r.stamp == 0 || r.solverCode != s.solverCode || s.needsAnalysis != 0) return false;
  const double *factored = nullptr;
  if (s.solverCode == BAR_LINSOLVER_MA57) {
    const LDL_ma57Arrays &f = sys.ma57;
    if (r.stamp != f.factorStamp || f.factorIncomplete != 0 || f.NE != s.nnz || f.N != s.order) return false;
  } else if (s.solverCode == BAR_LINSOLVER_MA27 || s.solverCode == BAR_LINSOLVER_INTERNAL) {
    const LDL_ma27Arrays &g = sys.ma27;
    if (r.stamp != g.factorStamp || g.NZ != s.nnz || g.N != s.order || g.LA != r.LA || g.LIW != r.LIW) return false;
  } else {
    return false;
  }
  if (r.valuesLen != static_cast<uint64_t>(s.nnz > 0 ? s.nnz : 0)) return false;
  factored = r.values;
  const int64_t negLimit = s.order + 1 > INT32_MAX ? INT32_MAX : s.order + 1;
  if (negLimit != r.negPivotLimit || memcmp(r.ICNTL, sys.ICNTL, sizeof r.ICNTL) != 0) return false;
  const bool ma57 = s.solverCode == BAR_LINSOLVER_MA57;
  for (int k = 0; k < LDL_CNTL_LEN; ++k)
    if (!(ma57 && k == 1) && memcmp(&r.CNTL[k], &sys.CNTL[k], sizeof(double)) != 0) return false;
  if (ma57 && !(sys.CNTL[1] >= r.zeroTest[0] && sys.CNTL[1] < r.zeroTest[1])) return false;
  if (s.nnz > 0 && (factored == nullptr || memcmp(factored, s.values, sizeof(double) * static_cast<size_t>(s.nnz)) != 0))
    return false;
  memcpy(ldlSystemInfo(ctx, kIdx), r.INFO, sizeof r.INFO);
  memcpy(ldlSystemRinfo(ctx, kIdx), r.RINFO, sizeof r.RINFO);
  ctx->negPivotLimit = negLimit;
  r.reuses += 1;
  return true;
}

// Keeps what the factorization just made of the AUG needs for keepUnchangedFactor (keepable:
// one clean pass) and, for the MA57 form, what computes it again after a release (start: the
// state its factorization started from).
void recordFactor(QBX_context *ctx, const BAR_linsys &s, bool keepable, const Ma57Start *start,
                  const uint64_t *analysisHash) {
  BAR_augFactorRecord &r = ctx->barLinsys.augRecord;
  const LDL_system &sys = ctx->ldl.sys[kIdx];
  const uint64_t nnz = s.nnz > 0 ? static_cast<uint64_t>(s.nnz) : 0;
  r.stamp = 0;  // no record while the copy is made (its allocation may end the solve)
  r.restoreStamp = 0;
  r.analysisWithValues = 0;
  if (r.valuesLen != nnz) {
    allocDoubleArray(ctx, &r.values, nnz);
    r.valuesLen = nnz;
  }
  if (nnz > 0) memcpy(r.values, s.values, sizeof(double) * nnz);
  if (s.solverCode == BAR_LINSOLVER_MA57) {
    if (keepable) r.stamp = sys.ma57.factorStamp;
    if (start != nullptr) {
      r.restoreStamp = sys.ma57.factorStamp;
      r.startLFACT = start->LFACT;
      r.startLIFACT = start->LIFACT;
      r.startRetryCount = start->retryCount;
      memcpy(r.startICNTL, start->ICNTL, sizeof r.startICNTL);
      memcpy(r.startCNTL, start->CNTL, sizeof r.startCNTL);
      r.analysisWithValues = analysisHash != nullptr ? 1 : 0;
      r.analysisHash = analysisHash != nullptr ? *analysisHash : 0;
    }
  } else {
    r.LA = sys.ma27.LA;
    r.LIW = sys.ma27.LIW;
    r.stamp = sys.ma27.factorStamp;
  }
  r.solverCode = s.solverCode;
  memcpy(r.ICNTL, sys.ICNTL, sizeof r.ICNTL);
  memcpy(r.CNTL, sys.CNTL, sizeof r.CNTL);
  r.negPivotLimit = s.order + 1 > INT32_MAX ? INT32_MAX : s.order + 1;
  r.zeroTest[0] = ctx->ldl.zeroTest[0];
  r.zeroTest[1] = ctx->ldl.zeroTest[1];
  memcpy(r.INFO, ldlSystemInfo(ctx, kIdx), sizeof r.INFO);
  memcpy(r.RINFO, ldlSystemRinfo(ctx, kIdx), sizeof r.RINFO);
}

// Factor arrays of at least this many doubles (2 MiB) are released while the KKT system is
// factored (a smaller factor costs less to keep than to compute again). On the scalable chain
// problems the AUG is factored once, at the start; kept, its arrays and analysis were 8% of the
// peak resident memory at n = 1e5 (FACT of 5e5 doubles).
constexpr int64_t kReleaseMinLen = int64_t{1} << 18;

// The released factor can be computed again from the record: the record describes the
// factorization the arrays held, of this structure, and no analysis has run since.
bool restorable(const QBX_context *ctx) {
  const BAR_linsysState &ls = ctx->barLinsys;
  const BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  const BAR_augFactorRecord &r = ls.augRecord;
  const LDL_ma57Arrays &f = ctx->ldl.sys[kIdx].ma57;
  return r.restoreStamp != 0 && r.restoreStamp == f.factorStamp && r.solverCode == BAR_LINSOLVER_MA57 &&
         s.solverCode == BAR_LINSOLVER_MA57 && s.needsAnalysis == 0 && f.factorIncomplete == 0 && f.NE == s.nnz &&
         f.N == s.order && r.values != nullptr && r.valuesLen == static_cast<uint64_t>(s.nnz > 0 ? s.nnz : 0);
}

void rebuildReleased(QBX_context *ctx);

// The arrays of a released factor are given back without computing it (a new factorization
// follows).
void reallocateReleased(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  if (ls.augFactorReleased == 0) return;
  rebuildReleased(ctx);
  LDL_ma57Arrays &f = ctx->ldl.sys[kIdx].ma57;
  if (f.FACT == nullptr) allocDoubleArray(ctx, &f.FACT, static_cast<uint64_t>(f.LFACT > 0 ? f.LFACT : 1));
  if (f.IFACT == nullptr) allocFactorIndexArray(ctx, &f.IFACT, static_cast<uint64_t>(f.LIFACT > 0 ? f.LIFACT : 1));
  ls.augFactorReleased = 0;
}

// Fingerprint of the MA57-form analysis held (the KEEP block as the analysis left it).
uint64_t hashAnalysis(const LDL_ma57Arrays &f) {
  const int64_t len = ma57KeepBlockLength(f);
  uint64_t h = aug::hashStep(static_cast<uint64_t>(f.N), static_cast<uint64_t>(f.NE));
  h = aug::hashStep(h, static_cast<uint64_t>(f.LKEEP));
  h = aug::hashStep(h, static_cast<uint64_t>(f.keepHeld));
  if (f.KEEP == nullptr || f.keepPackedLen != 0) return aug::hashStep(h, 1);
  const int64_t *keep = f.KEEP;
  return aug::hashWords(h, len, [keep](int64_t k) { return static_cast<uint64_t>(keep[k]); });
}

// Nothing recorded describes the AUG's structure or analysis any more: the next factorization
// analyses afresh, and no factor is usable until then.
void forgetRecord(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  ls.augRecord.stamp = 0;
  ls.augRecord.restoreStamp = 0;
  ls.augRecord.analysisWithValues = 0;
  ls.sys[BAR_SYS_AUG].needsAnalysis = 1;
  ls.augFactored = 0;
  ls.augFactorCurrent = 0;
}

// Makes a released analysis again: the same routine on the same pattern, values (those of the
// record, the structure's after its rebuild) and controls as when it was made. The factor arrays
// it sizes stay released, and every count, length and control of the system is put back as it
// was. Returns whether the analysis came out as the one released (its fingerprint).
bool rebuildAnalysis(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  BAR_augFactorRecord &r = ls.augRecord;
  LDL_system &sys = ctx->ldl.sys[kIdx];
  LDL_ma57Arrays &f = sys.ma57;
  if (ls.augAnalysisReleased == 0) return true;
  if (ls.augAnalysisReleased == 2 || s.needsAnalysis != 0 || ls.augStructureReleased != 0 || f.FACT != nullptr ||
      f.IFACT != nullptr) {
    // A rebuild cut short by a jump (the system's counts are those of its unfinished analysis),
    // or a new analysis is due anyway: none is held until the next one, and a factorization or
    // solve refuses work meanwhile (N < 1).
    ls.augAnalysisReleased = 0;
    f.N = 0;
    return s.needsAnalysis != 0;
  }
  ls.augAnalysisReleased = 2;
  const LDL_ma57Arrays held = f;
  int64_t icntl[LDL_ICNTL_LEN], info[LDL_INFO_LEN];
  double cntl[LDL_CNTL_LEN], rinfo[LDL_RINFO_LEN];
  memcpy(icntl, sys.ICNTL, sizeof icntl);
  memcpy(cntl, sys.CNTL, sizeof cntl);
  memcpy(info, ldlSystemInfo(ctx, kIdx), sizeof info);
  memcpy(rinfo, ldlSystemRinfo(ctx, kIdx), sizeof rinfo);
  const int64_t leading = sys.leadingIndependent;
  memcpy(sys.ICNTL, r.startICNTL, sizeof r.startICNTL);
  memcpy(sys.CNTL, r.startCNTL, sizeof r.startCNTL);
  const int64_t st = analyseMa57(ctx, s, false);
  const bool same = st >= 0 && hashAnalysis(f) == r.analysisHash;
  freeDoubleArray(&f.FACT);
  freeFactorIndexArray(&f.IFACT);
  f.LFACT = held.LFACT;
  f.LIFACT = held.LIFACT;
  f.retryCount = held.retryCount;
  f.factorIncomplete = held.factorIncomplete;
  f.factorStamp = held.factorStamp;
  memcpy(sys.ICNTL, icntl, sizeof icntl);
  memcpy(sys.CNTL, cntl, sizeof cntl);
  memcpy(ldlSystemInfo(ctx, kIdx), info, sizeof info);
  memcpy(ldlSystemRinfo(ctx, kIdx), rinfo, sizeof rinfo);
  sys.leadingIndependent = leading;
  ls.augAnalysisReleased = 0;
  if (!same) {
    debugLine(ctx, "*** AUG analysis rebuilt differently (status %lld)\n", static_cast<long long>(st));
    f.N = 0;
  }
  return same;
}

// Brings back what a release gave back besides the factor arrays: the structure, and, unless a
// new analysis is due, the analysis. A structure or analysis that does not come out as the one
// released (cannot happen while the layout stands) leaves nothing recorded (forgetRecord).
void rebuildReleased(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  if (ls.augStructureReleased == 0 && ls.augAnalysisReleased == 0) return;
  if (!rebuildaugstructure(ctx)) {
    debugLine(ctx, "*** AUG structure rebuilt differently\n");
    forgetRecord(ctx);
  }
  if (!rebuildAnalysis(ctx)) forgetRecord(ctx);
}

// Records a failure: nothing factored is usable.
int failed(QBX_context *ctx, int64_t status) {
  BAR_linsysState &ls = ctx->barLinsys;
  ls.augFactored = 0;
  ls.augFactorCurrent = 0;
  ls.augFactorStatus = status < 0 ? static_cast<int32_t>(status) : -1;
  return ls.augFactorStatus;
}

}  // namespace

int releaseaugfactor(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  LDL_ma57Arrays &f = ctx->ldl.sys[kIdx].ma57;
  if (ls.augFactorReleased != 0 || ls.augSharesKkt != 0 || ls.augFactored == 0) return 0;
  if (f.FACT == nullptr) {
    // Factored by its diagonal form (factoraug): the values are the factor and stay; the
    // structure (row starts, index arrays, fill cursors) and the eliminated rows' scratch go,
    // and come back for the next solve or formation. On the bound-constrained chain at n = 1e6
    // they were 26 MiB of the peak, set by the first KKT factorization, and a Direct run that
    // goes on from there reads them no more. They take about 3.5 doubles a row: below 2 MiB
    // they cost less to keep than to make again.
    const BAR_linsys &s = ls.sys[BAR_SYS_AUG];
    if (!aug::diagonalAug(ctx, s)) return 0;
    if (ls.augReleaseAnySize == 0 && 4 * static_cast<int64_t>(s.order) < kReleaseMinLen) return 0;
    return releaseaugstructure(ctx, true) ? 1 : 0;
  }
  if (ls.augReleaseAnySize == 0 && f.LFACT < kReleaseMinLen) return 0;
  if (!restorable(ctx)) return 0;
  // The KKT factorization that releases this factor may be the KKT system's first: then it
  // takes the blocks of reals and integers, whose pages are resident already, instead of
  // faulting in fresh ones of about the size (at n = 1e6 about 0.8 GB of reals, 0.16 GB of
  // integers). Held through the KKT analysis, they leave the peak as it was (1.84 GB there).
  if (ls.sys[BAR_SYS_KKT].solverCode == BAR_LINSOLVER_MA57) ma57HandOverFactorBlocks(ctx, kIdx, LDL_SYS_BARRIER_KKT);
  freeDoubleArray(&f.FACT);
  freeFactorIndexArray(&f.IFACT);
  // The fronts' records go with the factor: the factor computed again on demand takes the
  // fronts' variables from the analysis as the first factorization did (the same bits), and
  // between the two the records would only hold memory.
  ma57FreeFrontCache(&f.frontCache);
  ls.augFactorReleased = 1;
  // The structure and the analysis are idle too until the factor is computed again. Both are
  // given back when they can be made again bit for bit (the structure from the layout, the
  // analysis from the structure and the record); otherwise the analysis is held compacted.
  const bool structureGone = releaseaugstructure(ctx, false);
  if (structureGone && ls.augRecord.analysisWithValues != 0 && f.KEEP != nullptr) {
    freeFactorIndexArray(&f.KEEP);
    freeFactorIndexArray(&f.IWORK);
    f.keepPackedLen = 0;  // compacted after the factorization, or not
    ls.augAnalysisReleased = 1;
  } else {
    ma57CompactAnalysis(ctx, kIdx);
  }
  ls.augReleases += 1;
  return 1;
}

void restoreaugfactor(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  rebuildReleased(ctx);
  if (ls.augFactorReleased == 0) return;
  if (!restorable(ctx)) {
    // Nothing describes the released factor any more (a new analysis or structure): the arrays
    // come back empty for the factorization that must follow.
    reallocateReleased(ctx);
    return;
  }
  BAR_augFactorRecord &r = ls.augRecord;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  LDL_system &sys = ctx->ldl.sys[kIdx];
  LDL_ma57Arrays &f = sys.ma57;
  // The factorization of the record again, from the array lengths, growth count, controls,
  // pivot limit and values it started from, so that its growth loop takes the same steps;
  // everything it reports or changes outside the factor arrays is put back afterwards.
  int64_t *INFO = ldlSystemInfo(ctx, kIdx);
  double *RINFO = ldlSystemRinfo(ctx, kIdx);
  int64_t info[LDL_INFO_LEN];
  double rinfo[LDL_RINFO_LEN], zeroTest[2];
  memcpy(info, INFO, sizeof info);
  memcpy(rinfo, RINFO, sizeof rinfo);
  memcpy(zeroTest, ctx->ldl.zeroTest, sizeof zeroTest);
  const Ma57Start now = ma57Start(sys);
  const int64_t negLimit = ctx->negPivotLimit, realLen = s.realFactorLen, intLen = s.intFactorLen;
  f.LFACT = r.startLFACT;
  f.LIFACT = r.startLIFACT;
  allocDoubleArray(ctx, &f.FACT, static_cast<uint64_t>(f.LFACT > 0 ? f.LFACT : 1));
  allocFactorIndexArray(ctx, &f.IFACT, static_cast<uint64_t>(f.LIFACT > 0 ? f.LIFACT : 1));
  f.retryCount = r.startRetryCount;
  memcpy(sys.ICNTL, r.startICNTL, sizeof r.startICNTL);
  memcpy(sys.CNTL, r.startCNTL, sizeof r.startCNTL);
  ctx->negPivotLimit = r.negPivotLimit;
  int calls = 0;
  const int64_t st = ma57Factor(ctx, s, r.values, &calls);
  const bool same = st == r.INFO[0] && f.LFACT == now.LFACT && f.LIFACT == now.LIFACT &&
                    f.retryCount == now.retryCount && f.factorIncomplete == 0;
  f.factorStamp = r.restoreStamp;  // the factor held is the recorded one
  memcpy(INFO, info, sizeof info);
  memcpy(RINFO, rinfo, sizeof rinfo);
  memcpy(ctx->ldl.zeroTest, zeroTest, sizeof zeroTest);
  memcpy(sys.ICNTL, now.ICNTL, sizeof now.ICNTL);
  memcpy(sys.CNTL, now.CNTL, sizeof now.CNTL);
  f.retryCount = now.retryCount;
  ctx->negPivotLimit = negLimit;
  s.realFactorLen = realLen;
  s.intFactorLen = intLen;
  ls.augFactorReleased = 0;
  ls.augRestores += 1;
  if (!same) {
    // Cannot happen with a deterministic factorization of the same data; should it, the factor
    // is not the recorded one and nothing may keep it.
    debugLine(ctx, "*** AUG factor restore reported %lld, recorded %lld\n", static_cast<long long>(st),
              static_cast<long long>(r.INFO[0]));
    r.stamp = 0;
    r.restoreStamp = 0;
    if (f.factorIncomplete != 0) failed(ctx, st < 0 ? st : -1);
  }
}

int factoraug(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  BAR_iterate &b = ctx->barIterate;
  BAR_pardiso &pd = ls.pardiso;
  const aug::Layout L0 = aug::readLayout(ctx, s.formKind);
  if (L0.mfull < 1 || s.solverCode == BAR_LINSOLVER_DENSE_QR || ls.augSharesKkt != 0) return 0;
  int64_t *INFO = ldlSystemInfo(ctx, kIdx);
  LDL_system &ldl = ctx->ldl.sys[kIdx];
  ls.augFactored = 0;
  ls.augFactorStatus = 0;

  // Trouble in the projections or the refinement of a kind-2 system: rebuild it as kind 1.
  if (s.formKind == 2 && (ls.augPoorRefinement != 0 || ls.cgProjectionTrouble != 0)) {
    resetaug(ctx, 1);
    ls.cgProjectionTrouble = 0;
    if (ctx->outlev >= 1) debugLine(ctx, "***Updated AUG linear system...\n");
  }
  // A released structure and analysis come back first: the analysis is made again from the
  // values it was made with, which the formation below overwrites.
  rebuildReleased(ctx);
  formaug(ctx);
  if (s.solverCode == BAR_LINSOLVER_MA57) {
    double err = b.feasError > b.optError ? b.feasError : b.optError;
    double small = 1e-8 * err;
    ldl.CNTL[1] = small < 1e-12 ? small : 1e-12;
  }
  if (aug::diagonalAug(ctx, s) && !offerToKkt(ls)) {
    // What MA57 would compute is 1/d per row, which the solve forms itself: no analysis, no
    // factor arrays, no record to keep or restore.
    if (timed(ctx)) startTimer(ctx->timerRecord, QBX_TIMER_AUG_FACTOR);
    reallocateReleased(ctx);
    ls.augRecord.stamp = 0;
    ls.augRecord.restoreStamp = 0;
    ls.augRecord.analysisWithValues = 0;
    ctx->negPivotLimit = s.order + 1 > INT32_MAX ? INT32_MAX : s.order + 1;
    if (timed(ctx)) {
      stopTimer(ctx->timerRecord, QBX_TIMER_AUG_FACTOR);
      ctx->augFactorCount += 1;
    }
    ls.augFactored = 1;
    ls.augFactorStatus = 0;
    return 0;
  }
  if (keepUnchangedFactor(ctx, s)) {
    restoreaugfactor(ctx);
    ls.augFactored = ls.augFactorStatus == 0 ? 1 : 0;
    return ls.augFactorStatus;
  }
  ls.augRecord.stamp = 0;
  reallocateReleased(ctx);

  bool firstAttempt = true, declined = false, pivotSwitched = false;
  int ma57Calls = 0;
  Ma57Start start{};
  int64_t ma27Lengths[2] = {0, 0};
  bool ma27Grew = false;
  bool analysisDue = s.needsAnalysis != 0;
  int64_t status = 0;
  uint64_t analysisHash = 0;
  for (;;) {
    // ---- analysis
    const bool ranAnalysis = analysisDue;
    if (analysisDue) {
      if (timed(ctx)) startTimer(ctx->timerRecord, QBX_TIMER_AUG_ANALYZE);
      bool callbackDone = false;
      while (ctx->linsolverCallback != nullptr && !declined) {
        if (s.solverCode != BAR_LINSOLVER_CALLBACK) rebuildFor(ctx, BAR_LINSOLVER_CALLBACK, false);
        int rc = callbackForLinsolver(ctx, 0, 1, s.order, static_cast<int>(L0.nx), s.colIndex, s.rowStart, s.values,
                                      nullptr, nullptr, nullptr);
        if (rc == QB_RC_LINSOLVER_FAILURE) {
          int code = ctx->workingLinsolver;
          if (code == BAR_LINSOLVER_HYBRID)
            code = static_cast<int64_t>(ctx->numVars) + ctx->numCons >= 10000 ? BAR_LINSOLVER_MA57 : BAR_LINSOLVER_MA27;
          rebuildFor(ctx, code, true);
          declined = true;
          if (timed(ctx)) startTimer(ctx->timerRecord, QBX_TIMER_AUG_ANALYZE);
          break;
        }
        if (rc < 0) abortLinsolverCallback(ctx, 0);
        callbackDone = true;
        break;
      }
      bool hasStatus = false;
      status = 0;
      const int64_t n = s.order;
      if (!callbackDone) {
        switch (s.solverCode) {
          case BAR_LINSOLVER_MA27:
          case BAR_LINSOLVER_INTERNAL:
            status = ma27AnalyseSystem(ctx, kIdx, n, s.nnz, s.colIndex, s.rowIndex);
            s.intFactorLen = ldl.ma27.LIW;
            s.realFactorLen = ldl.ma27.LA;
            hasStatus = true;
            break;
          case BAR_LINSOLVER_MA57:
            ls.augAnalysisReleased = 0;  // a new analysis replaces a released one
            status = analyseMa57(ctx, s, offerToKkt(ls));
            if (status >= 0) analysisHash = hashAnalysis(ldl.ma57);
            ma57ReturnAnalysisWork(n, s.nnz);
            s.intFactorLen = ldl.ma57.LIFACT;
            s.realFactorLen = ldl.ma57.LFACT;
            if (status != 0) debugLine(ctx, "MA57AD: AUG INFO[0]=%lld\n", static_cast<long long>(status));
            hasStatus = true;
            break;
          case BAR_LINSOLVER_PARDISO: {
            int64_t phase = 11, perm = 0, nn = n;
            pd.phase[BAR_SYS_AUG] = 11;
            pardiso_64(pd.pt[BAR_SYS_AUG], &pd.maxfct, &pd.mnum, &pd.mtype, &phase, &nn, s.values, s.rowStart,
                       s.colIndex64, &perm, &pd.nrhs, pd.iparm[BAR_SYS_AUG], &pd.msglvl, nullptr, nullptr, &pd.error);
            if (pd.error != 0) {
              if (ctx->debug == 1) printMessage(ctx, "Error detected during PARDISO ordering: %d\n", static_cast<int>(pd.error));
              checkPardisoError(ctx, pd.error);
              // -4 and -7 return here: the analysis is not usable.
              status = pd.error;
              hasStatus = true;
            }
            break;
          }
          case BAR_LINSOLVER_MA97: {
            BAR_hsl &h = s.hsl;
            if (s.hslAnalysed) ma97_finalise_d(&h.akeep, &h.fkeep);
            ma97_analyse_d(0, static_cast<int>(n), s.hslColStart, s.colIndex, s.values, &h.akeep, &h.ma97Control,
                           &h.ma97Info, s.hslOrder);
            s.hslAnalysed = 1;
            status = h.ma97Info.flag;
            if (status < 0 && ctx->debug == 1)
              printMessage(ctx, "Failure during analyse with info.flag = %i\n", h.ma97Info.flag);
            hasStatus = true;
            break;
          }
          case BAR_LINSOLVER_MA86: {
            BAR_hsl &h = s.hsl;
            if (s.hslAnalysed) ma86_finalise_d(&h.akeep, &h.ma86Control);
            mc68_order_i(h.mc68Ordering, static_cast<int>(n), s.hslColStart, s.colIndex, s.hslOrder, &h.mc68Control,
                         &h.mc68Info);
            if (h.mc68Info.flag < 0 && ctx->debug == 1)
              printMessage(ctx, "Failure during ordering with info.flag = %i\n", h.mc68Info.flag);
            ma86_analyse_d(static_cast<int>(n), s.hslColStart, s.colIndex, s.hslOrder, &h.akeep, &h.ma86Control,
                           &h.ma86Info);
            s.hslAnalysed = 1;
            status = h.mc68Info.flag < 0 ? h.mc68Info.flag : h.ma86Info.flag;
            if (h.ma86Info.flag < 0 && ctx->debug == 1)
              printMessage(ctx, "Failure during analyse with info.flag = %i\n", h.ma86Info.flag);
            hasStatus = true;
            break;
          }
          default: break;
        }
      }
      if (timed(ctx)) {
        stopTimer(ctx->timerRecord, QBX_TIMER_AUG_ANALYZE);
        ctx->augAnalyzeCount += 1;
      }
      if (hasStatus && status < 0) {
        debugLine(ctx, "*** AUG analyze failed with status %d (factoraug)\n", static_cast<int>(status));
        s.needsAnalysis = 1;
        return failed(ctx, status);
      }
      if (hasStatus && status > 0)
        debugLine(ctx, "*** AUG analyze warning status %d (factoraug)\n", static_cast<int>(status));
      s.needsAnalysis = 0;
    }

    // A solve whose parallel run has had its result since the factorization began (the nested
    // QP of an SQP loser, a barrier loser) takes no factors after its analysis: at a thousand
    // rows the two take about as long. The failure ends the step, and the termination test
    // that follows ends the solve.
    if (runStopRaised(ctx)) return failed(ctx, -1);

    // ---- factorisation
    if (timed(ctx)) startTimer(ctx->timerRecord, QBX_TIMER_AUG_FACTOR);
    ctx->negPivotLimit = s.order + 1 > INT32_MAX ? INT32_MAX : s.order + 1;
    const int64_t n = s.order;
    bool singular = false, usable = true;
    status = 0;
    switch (s.solverCode) {
      case BAR_LINSOLVER_MA27:
      case BAR_LINSOLVER_INTERNAL:
        ma27Lengths[0] = ldl.ma27.LA;
        ma27Lengths[1] = ldl.ma27.LIW;
        status = ma27FactorSystem(ctx, kIdx, s.values);
        ma27Grew = ldl.ma27.LA != ma27Lengths[0] || ldl.ma27.LIW != ma27Lengths[1];
        s.intFactorLen = ldl.ma27.LIW;
        s.realFactorLen = ldl.ma27.LA;
        singular = status == 3 || status == -5;
        usable = status >= 0;
        break;
      case BAR_LINSOLVER_MA57:
        start = ma57Start(ldl);
        status = ma57Factor(ctx, s, s.values, &ma57Calls);
        singular = status == 4 || status == -5;
        usable = ldl.ma57.factorIncomplete == 0;
        break;
      case BAR_LINSOLVER_PARDISO: {
        if (ls.inexactPardiso != 0) break;  // factored and solved in one call by the solve
        int64_t *iparm = pd.iparm[BAR_SYS_AUG];
        int64_t phase = 22, perm = 0, nn = n;
        pd.phase[BAR_SYS_AUG] = 22;
        pardiso_64(pd.pt[BAR_SYS_AUG], &pd.maxfct, &pd.mnum, &pd.mtype, &phase, &nn, s.values, s.rowStart,
                   s.colIndex64, &perm, &pd.nrhs, iparm, &pd.msglvl, nullptr, nullptr, &pd.error);
        if (pd.error != 0) {
          if (iparm[29] > 0)
            debugLine(ctx, " WARNING: %lld zero or negative pivots found in AA Pardiso factorization\n",
                      static_cast<long long>(iparm[29]));
          if (iparm[13] > 0)
            debugLine(ctx, " WARNING: %lld perturbed pivots found in AA Pardiso factorization\n",
                      static_cast<long long>(iparm[13]));
          debugLine(ctx, "Error detected during PARDISO factorization: %lld\n", static_cast<long long>(pd.error));
          checkPardisoError(ctx, pd.error);
        }
        singular = iparm[13] > 0 || iparm[29] > 0 || pd.error == -7 || pd.error == -4;
        usable = pd.error == 0;
        if (!usable && !singular) status = pd.error;  // the singular cases carry no status
        break;
      }
      case BAR_LINSOLVER_MA97: {
        BAR_hsl &h = s.hsl;
        ma97_factor_d(4, s.hslColStart, s.colIndex, s.values, &h.akeep, &h.fkeep, &h.ma97Control, &h.ma97Info,
                      nullptr);
        status = h.ma97Info.flag;
        if (status < 0 && ctx->debug == 1) printMessage(ctx, "Failure during factor with info.flag = %i\n", h.ma97Info.flag);
        if (status == MA97_ERROR_ALLOCATION) abortOutOfMemory(ctx);
        usable = status >= 0;
        singular = h.ma97Info.matrix_rank < n || status == 6 || status == 7;
        break;
      }
      case BAR_LINSOLVER_MA86: {
        BAR_hsl &h = s.hsl;
        ma86_factor_d(static_cast<int>(n), s.hslColStart, s.colIndex, s.values, s.hslOrder, &h.akeep, &h.ma86Control,
                      &h.ma86Info, nullptr);
        status = h.ma86Info.flag;
        if (status < 0 && ctx->debug == 1) printMessage(ctx, "Failure during factor with info.flag = %i\n", h.ma86Info.flag);
        if (status == MA86_ERROR_ALLOCATION) abortOutOfMemory(ctx);
        usable = status >= 0;
        singular = h.ma86Info.matrix_rank < n || status == 2 || status == 3;
        break;
      }
      case BAR_LINSOLVER_CALLBACK: {
        int32_t negEig = 0;
        int rc = callbackForLinsolver(ctx, 0, 2, s.order, static_cast<int>(L0.nx), s.colIndex, s.rowStart, s.values,
                                      nullptr, &negEig, nullptr);
        if (rc < 0) abortLinsolverCallback(ctx, 0);
        break;
      }
      default: break;
    }
    if (timed(ctx)) {
      stopTimer(ctx->timerRecord, QBX_TIMER_AUG_FACTOR);
      ctx->augFactorCount += 1;
    }
    if (s.solverCode == BAR_LINSOLVER_CALLBACK || s.solverCode == BAR_LINSOLVER_DENSE_QR) break;

    // ---- checks
    if (singular && ls.regularize_aug < 3 && s.regValue <= 0 && firstAttempt) {
      // Formed without regularisation: once more with δ > 0.
      ls.regularize_aug += 1;
      s.regRetry = 1;
      double tol = 0.0;
      switch (s.solverCode) {
        case BAR_LINSOLVER_MA97:
          if (s.hsl.ma97Control.u <= 0) s.hsl.ma97Control.u = 1e-15;
          tol = s.hsl.ma97Control.u;
          break;
        case BAR_LINSOLVER_MA86:
          if (s.hsl.ma86Control.u <= 0) s.hsl.ma86Control.u = 1e-15;
          tol = s.hsl.ma86Control.u;
          break;
        default:
          if (ldl.CNTL[0] <= 0) ldl.CNTL[0] = 1e-15;
          tol = ldl.CNTL[0];
          break;
      }
      if (ctx->outlev >= 1)
        debugLine(ctx, "*** Singular AUG matrix: pivot = %e, regularize_aug = %d\n", tol, ls.regularize_aug);
      formaug(ctx);
      s.regRetry = 0;
      firstAttempt = false;
      analysisDue = ranAnalysis;
      continue;
    }
    if (s.solverCode == BAR_LINSOLVER_MA57 && (status == -6 || status == -5) && !pivotSwitched) {
      // No pivoting met a sign change or a tiny pivot: pivot (once per call).
      analysisDue = ranAnalysis;
      if (ldl.ICNTL[6] != 1) {
        ldl.ICNTL[6] = 1;
        analysisDue = true;
      }
      s.regRetry = 0;
      if (ldl.CNTL[0] < 1e-15) ldl.CNTL[0] = 1e-15;
      firstAttempt = false;
      pivotSwitched = true;
      debugLine(ctx, "Enable pivoting for AA: # of sign changes=%lld, status=%lld, pivot=%e\n",
                static_cast<long long>(INFO[25]), static_cast<long long>(status), ldl.CNTL[0]);
      continue;
    }
    if (status < 0)
      debugLine(ctx, "*** AUG factorization failed with status %d (factoraug)\n", static_cast<int>(status));
    else if (status > 0)
      debugLine(ctx, "*** AUG factorization warning status %d (factoraug)\n", static_cast<int>(status));
    if (!usable) return failed(ctx, status);
    // One clean factorization in one pass: what a later call with the same matrix may keep.
    const bool ma27 = s.solverCode == BAR_LINSOLVER_MA27 || s.solverCode == BAR_LINSOLVER_INTERNAL;
    const bool ma57 = s.solverCode == BAR_LINSOLVER_MA57;
    const bool keepable = firstAttempt && !singular && ((ma57 && ma57Calls == 1) || (ma27 && !ma27Grew));
    // The analysis of this pass ran on these values with the start controls: it can be made again.
    if (keepable || ma57) recordFactor(ctx, s, keepable, ma57 ? &start : nullptr, ranAnalysis ? &analysisHash : nullptr);
    break;
  }
  ls.augFactored = 1;
  ls.augFactorStatus = 0;
  // Until its first release the AUG's factor serves the start's solves (least-squares
  // multipliers, the first termination test), which read the factors alone; its analysis is
  // read again by the next factorization only. A factor the KKT factorization is to release
  // holds it compacted meanwhile: on the PDE control grid at n = 1e5 the AUG's KEEP was 11.5 of
  // the 199 MiB of the peak, set in that stretch.
  if (s.solverCode == BAR_LINSOLVER_MA57 && ls.augReleases == 0 && ls.sys[BAR_SYS_KKT].solverCode == BAR_LINSOLVER_MA57 &&
      !(ls.augReleaseAnySize == 0 && ldl.ma57.LFACT < kReleaseMinLen) && restorable(ctx))
    ma57CompactAnalysis(ctx, kIdx);
  return 0;
}
