// Sizing, structure, values and release of the barrier's AUG system.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "barrier/linsys/aug_internal.h"
#include "barrier/linsys/aug_system.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "context/timers.h"
#include "eval/linsolver_callback.h"
#include "context/linsolver_errors.h"
#include "barrier/linsys/linsys_controls.h"
#include "sparse_ldl/ldl_storage.h"

namespace aug {

// Counts the lines of the system for a form kind from the iterate's sizes. G holds the equality,
// inequality, cone and auxiliary rows; mfull adds the fixed and bound rows, and nfull adds one
// slack per inequality, cone and bound row to nx. With nx 4, mE 1, mI 2, mB 3 and the rest 0, G is
// 3, nfull 9 and mfull 6, so the order is 15 for kind 0, 10 for kind 1 and 7 for kind 2; kind 3
// with nElim 4 gives 6.
Layout readLayout(const QBX_context *ctx, int kind) {
  const BAR_iterate &b = ctx->barIterate;
  const SOCone_data &soc = ctx->soConeData;
  Layout L{};
  L.kind = kind;
  L.nx = b.nBarVars;
  L.naux = soc.nConeQuadAux;
  L.mE = b.nEqRows;
  L.mI = b.nIneqRows;
  L.msoc = soc.nConeEntries;
  L.mF = b.nFixedRows;
  L.mB = b.nBoundRows;
  L.G = L.mE + L.mI + L.msoc + L.naux;
  L.nfull = L.nx + L.mI + L.msoc + L.mB;
  L.mfull = L.G + L.mF + L.mB;
  L.nnzJ = b.nnzBarJac;
  // D counts the list entries that are not slack entries. The slack entries close the list, those
  // of the bound rows last, which is why formaug finds bound k at nnzJ - mB + k.
  L.D = L.nnzJ - (L.mI + L.msoc + L.mB);
  L.nElim = kind == 3 ? b.nElim : 0;
  switch (kind) {
    case 0: L.order = L.nfull + L.mfull; break;
    case 1: L.order = L.nx + L.mfull; break;
    case 2: L.order = L.nx + L.G + L.mF; break;
    case 3: L.order = L.nx + L.mfull - L.nElim; break;
    default: L.order = 0; break;
  }
  return L;
}

// Maps dual row j to its 0-based matrix row, or to -1 when the form kind has eliminated it. Kind 3
// subtracts elimRowRank[j] to close the gaps left by eliminated rows; without the flag and rank
// arrays it numbers the rows as kind 1 does.
int64_t dualRow(const QBX_context *ctx, const Layout &L, int64_t j) {
  switch (L.kind) {
    case 0: return L.nfull + j;
    case 1: return L.nx + j;
    case 2: return j >= L.G + L.mF ? -1 : L.nx + j;
    case 3: {
      const BAR_iterate &b = ctx->barIterate;
      if (b.elimRowFlag != nullptr && b.elimRowFlag[j] != 0) return -1;
      return L.nx + j - (b.elimRowRank != nullptr ? b.elimRowRank[j] : 0);
    }
    default: return -1;
  }
}

}  // namespace aug

using namespace aug;

namespace {

// Raises a length to at least one, so that an empty system or list does not ask the allocators for
// zero elements.
uint64_t cnt(int64_t c) { return c > 0 ? static_cast<uint64_t>(c) : 1; }

// True when the AUG owns no arrays of its own. Allocation, analysis, release and freeing all test
// this first and leave the storage alone.
bool sharedOrDense(const QBX_context *ctx) {
  return ctx->workingLinsolver == BAR_LINSOLVER_DENSE_QR || ctx->barLinsys.augSharesKkt != 0;
}

// Entry count of the sizes table.
int64_t tableNnz(const QBX_context *ctx, const Layout &L) {
  const BAR_iterate &b = ctx->barIterate;
  // Kind 0 adds one diagonal per primal and dual line to the list. From kind 1 on a slack entry
  // turns into the diagonal of its row, so the equality and fixed rows are the ones that need an
  // extra diagonal. Kind 2 drops two entries per bound row, its variable's entry and its slack's.
  switch (L.kind) {
    case 0: return L.nnzJ + L.nfull + L.mfull;
    case 1: return L.nx + L.nnzJ + L.mE + L.mF;
    case 2: return L.nx + L.nnzJ - 2 * L.mB + L.mE + L.mF;
    case 3: {
      // Products on the diagonal are added to the diagonal entries already counted in nx, so they
      // need no place of their own: 6 products with 3 on the diagonal add 3 entries.
      int64_t dJTJ = 0;
      for (int64_t t = 0; t < b.nnzJTJ; ++t)
        if (b.jtjRows[t] == b.jtjCols[t]) ++dJTJ;
      return L.nx + L.nnzJ + L.mE + L.mF + b.nnzJTJ - dJTJ - L.nElim - b.nnzElim;
    }
    default: return 0;
  }
}

bool usesPardiso(const BAR_linsys &s) { return s.solverCode == BAR_LINSOLVER_PARDISO; }
bool usesMaForms(const BAR_linsys &s) {
  return s.solverCode == BAR_LINSOLVER_MA27 || s.solverCode == BAR_LINSOLVER_MA57 ||
         s.solverCode == BAR_LINSOLVER_INTERNAL;
}
bool usesHsl(const BAR_linsys &s) {
  return s.solverCode == BAR_LINSOLVER_MA97 || s.solverCode == BAR_LINSOLVER_MA86;
}

}  // namespace

// Returns a buffer of at least `need` doubles, growing it when necessary. Growing drops the old
// contents, and an earlier pointer is invalid after a larger request or after releaseaugstructure.
double *augScratch(QBX_context *ctx, uint64_t need) {
  BAR_linsysState &ls = ctx->barLinsys;
  if (ls.augScratchLen < need) {
    freeDoubleArray(&ls.augScratch);
    allocDoubleArray(ctx, &ls.augScratch, need);
    ls.augScratchLen = need;
  }
  return ls.augScratch;
}

namespace {

// The regularisation of this formation (δ_A into regValue, δ_B into the iterate).
void chooseRegularisation(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  BAR_iterate &b = ctx->barIterate;
  double delta = 0.0;
  if (ls.regularize_aug > 2 || s.regRetry != 0) {
    // The regularisation follows the larger of the two errors, or the barrier parameter when that
    // is positive and no larger. Errors of 1e-2 and 1e-4 with a parameter of 1e-3 give a bound of
    // 1e-3 and a delta of 1e-11.
    double bound = b.feasError > b.optError ? b.feasError : b.optError;
    if (b.barrierMu > 0 && b.barrierMu <= bound) bound = b.barrierMu;
    delta = 1e-8 * bound;
    // Before the first minor iteration a delta that is practically zero is replaced by 1e-8, which
    // is also the upper limit for every later one.
    if (ctx->numMinorIters == 0 && delta <= 5e-16) delta = 1e-8;
    if (delta > 1e-8) delta = 1e-8;
  }
  const int64_t pivoting = ctx->ldl.sys[LDL_SYS_BARRIER_AUG].ICNTL[6];
  // Under these pivoting settings, or without a positive pivot tolerance, delta gets a floor of
  // 1e-15 even when no regularisation was asked for above.
  if ((s.solverCode == BAR_LINSOLVER_MA57 && (pivoting == 2 || pivoting == 3)) || ctx->linsolver_pivottol <= 0)
    delta = delta > 1e-15 ? delta : 1e-15;
  b.regularization = delta;
  s.regValue = delta;
  // This comes after regValue is stored: once feasible iterations have started, δ_B drops to zero
  // while δ_A keeps its value, so the equality rows stay regularised.
  if (b.feasibleItersStarted != 0) b.regularization = 0.0;
}

// Bound row kb of kind 1 keeps its diagonal unregularised: the honoured bounds of the model's
// variables, and the elastic variables' bounds while elastic mode is on.
bool boundRowExempt(const QBX_context *ctx, int64_t kb) {
  const BAR_iterate &b = ctx->barIterate;
  // Bound rows are numbered with the variables' bounds first and the elastic variables' bounds
  // next. A missing map or mark array, or a row beyond both groups, counts as not exempt and gets
  // δ_B.
  if (kb < b.nVarBounds) {
    int v = b.boundVarIdx != nullptr ? b.boundVarIdx[kb] : -1;
    return v >= 0 && b.honorBndMark != nullptr && b.honorBndMark[v] == 1;
  }
  if (kb < static_cast<int64_t>(b.nVarBounds) + b.nPenaltyVars) return b.penaltyActive != 0 && b.elasticModeOn != 0;
  return false;
}

// Kind 3: weights 1/s² of the eliminated rows and the values of (S⁻¹J_E)ᵀ(S⁻¹J_E).
void formEliminatedRows(QBX_context *ctx, const Layout &L, double *sl) {
  BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_AUG];
  BAR_iterate &b = ctx->barIterate;
  const double *x = b.barX;
  // The slack of inequality row j stands at nx + j - mE in the iterate, and its weight and slack
  // are stored under j - mE.
  for (int64_t j = L.mE; j < L.mE + L.mI; ++j) {
    if (b.elimRowFlag[j] == 0) continue;
    double sv = x[L.nx + j - L.mE];
    // The square is tested rather than the slack, because a tiny slack such as 1e-170 squares to
    // zero and would make the division overflow. Such a row gets the weight 1e20.
    s.elimWeight[j - L.mE] = sv * sv > 0 ? 1.0 / (sv * sv) : 1e20;
    sl[j - L.mE] = sv;
  }
  for (int64_t k = 0; k < L.mB; ++k) {
    double sv = x[L.nx + L.mI + L.msoc + k];
    // The bound rows are the last mB dual rows, so row mfull - mB + k is stored under that number
    // less mE, like the inequality rows. With mfull 6, mE 1 and mB 3 the first bound goes to place
    // 2.
    int64_t at = L.mfull - L.mE - L.mB + k;
    s.elimWeight[at] = sv * sv > 0 ? 1.0 / (sv * sv) : 1e20;
    sl[at] = sv;
  }
  // Scaled rows of J_E, their products, then the unscaled rows back for the solves.
  for (int64_t k = 0; k < L.D; ++k) {
    int64_t j = b.jacRow[k];
    if (j < L.mE || b.elimRowFlag[j] == 0) continue;
    // Dividing by the slack here puts the weight 1/s² into the products below: a value of 6 with
    // slack 2 becomes 3, and its square 9 equals 36 times 1/4.
    b.elimJacValues[b.elimJacPos[k]] = b.jacValues[k] / sl[j - L.mE];
  }
  for (int64_t t = 0; t < b.nnzJTJ; ++t) b.jtjValues[t] = 0.0;
  for (int64_t r = 0; r < b.nElim; ++r) {
    for (int64_t p = b.elimJacRowStart[r]; p < b.elimJacRowStart[r + 1]; ++p) {
      for (int64_t q = b.elimJacRowStart[r]; q < b.elimJacRowStart[r + 1]; ++q) {
        // elimPairPos lists, for entry p, a target for each entry q of the same row. Pairs with a
        // negative target are skipped, as the matrix stores one triangle; scaled entries 2 and 3
        // contribute 4, 6 and 9.
        int64_t pos = b.elimPairPos[b.elimPairStart[p] + (q - b.elimJacRowStart[r])];
        if (pos >= 0) b.jtjValues[pos] += b.elimJacValues[p] * b.elimJacValues[q];
      }
    }
  }
  for (int64_t k = 0; k < L.D; ++k) {
    int64_t j = b.jacRow[k];
    if (j < L.mE || b.elimRowFlag[j] == 0) continue;
    b.elimJacValues[b.elimJacPos[k]] = b.jacValues[k];
  }
}

}  // namespace

void allocaug(QBX_context *ctx) {
  BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_AUG];
  if (sharedOrDense(ctx)) {
    s.order = 0;
    s.nnz = 0;
    return;
  }
  const Layout L = readLayout(ctx, s.formKind);
  if (L.kind < 0 || L.kind > 3) {
    s.order = 0;
    s.nnz = 0;
    return;
  }
  const int64_t nnz = tableNnz(ctx, L);
  // The order must fit 32 bits for every solver because s.order and rowFill are 32-bit. The entry
  // count is exempt for PARDISO, whose columns and row starts are 64-bit. The test has to precede
  // the narrowing cast below.
  if (L.order > INT32_MAX || (!usesPardiso(s) && nnz > INT32_MAX)) {
    printMessage(ctx, "ERROR: The augmented linear system is too large for the 32-bit indices of its linear solver.\n");
    jumpBack(ctx, -600);
  }
  s.order = static_cast<int32_t>(L.order);
  s.nnz = nnz;
  BAR_workLengths w = barWorkLengths(s.solverCode, s.order, s.nnz);
  s.keepLen = w.keepLen;
  s.iworkLen = w.iworkLen;
  s.intFactorLen = w.intFactorLen;
  s.realFactorLen = w.realFactorLen;
  // Either colIndex64 or colIndex is allocated, not both, so code that touches the columns must
  // branch on the solver in the same way.
  if (usesPardiso(s)) {
    allocLongArray(ctx, &s.sortPerm, cnt(nnz));
    allocInt64Array(ctx, &s.colIndex64, cnt(nnz));
  } else {
    allocIntArray(ctx, &s.colIndex, cnt(nnz));
  }
  if (usesMaForms(s)) allocIntArray(ctx, &s.rowIndex, cnt(nnz));
  if (usesHsl(s)) {
    allocIntArray(ctx, &s.hslColStart, cnt(L.order + 1));
    allocIntArray(ctx, &s.hslOrder, cnt(L.order));
  }
  allocIntArray(ctx, &s.rowFill, cnt(L.order));
  allocLongArray(ctx, &s.rowStart, cnt(L.order + 1));
  allocDoubleArray(ctx, &s.values, cnt(nnz));
  // Kind 2 indexes the elimination arrays by bound row, kind 3 by dual row less mE, hence the two
  // lengths.
  s.elimLen = L.kind == 2 ? L.mB : (L.kind == 3 ? L.mfull - L.mE : 0);
  if (L.kind == 2 || L.kind == 3) {
    allocDoubleArray(ctx, &s.elimWeight, cnt(s.elimLen));
    allocDoubleArray(ctx, &s.elimRhs, cnt(s.elimLen));
  }
  ctx->barLinsys.augStructureReleased = 0;  // every array is held again
}

namespace {

// The structure of the layout (rowStart, the column and MA-form row indices, the PARDISO sort),
// 1-based, into the allocated arrays. Returns false, filling nothing, when the layout has more
// entries than the arrays hold.
bool fillStructure(QBX_context *ctx, BAR_linsys &s, const Layout &L) {
  const int64_t n = s.order;
  for (int64_t i = 0; i < n; ++i) s.rowFill[i] = 0;
  // The first walk counts the entries per row, the running sum turns the counts into row starts,
  // and the second walk places the columns. Rows with 3, 1 and 2 entries start at 0, 3 and 4 and
  // end at 6. Both walks must visit the entries in the same order as the one in formaug, which
  // finds its places by the same cursors.
  walkEntries(ctx, L, [&](const Entry &e) { s.rowFill[e.row] += 1; });
  s.rowStart[0] = 0;
  for (int64_t i = 0; i < n; ++i) s.rowStart[i + 1] = s.rowStart[i] + s.rowFill[i];
  // Checked before the second walk, whose positions would otherwise run past the index arrays.
  if (s.rowStart[n] > s.nnz) return false;
  for (int64_t i = 0; i < n; ++i) s.rowFill[i] = 0;
  const bool pardiso = usesPardiso(s), ma = usesMaForms(s);
  walkEntries(ctx, L, [&](const Entry &e) {
    int64_t pos = s.rowStart[e.row] + s.rowFill[e.row]++;
    if (pardiso)
      s.colIndex64[pos] = e.col + 1;
    else
      s.colIndex[pos] = static_cast<int32_t>(e.col + 1);
    if (ma) s.rowIndex[pos] = static_cast<int32_t>(e.row + 1);
  });
  if (pardiso) {
    // Rows whose columns do not already increase are sorted (stably); sortPerm keeps, for each
    // new place, the place within the row it came from. rowFill, no longer needed for counts,
    // holds the row's columns meanwhile (a row never has more than `order` entries).
    int32_t *aside = s.rowFill;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = s.rowStart[i], len = s.rowStart[i + 1] - at;
      int64_t *perm = s.sortPerm + at;
      bool increasing = true;
      // Equal neighbours count as not increasing too; the stable sort then leaves them in walk
      // order.
      for (int64_t t = 1; t < len; ++t)
        if (s.colIndex64[at + t] <= s.colIndex64[at + t - 1]) increasing = false;
      for (int64_t t = 0; t < len; ++t) perm[t] = t;
      if (increasing) continue;
      for (int64_t t = 0; t < len; ++t) aside[t] = static_cast<int32_t>(s.colIndex64[at + t]);
      // Insertion sort of the places rather than of the columns. Columns 5, 2, 9 give the
      // permutation 1, 0, 2 and so 2, 5, 9. The strict comparison is what keeps equal columns in
      // their order.
      for (int64_t t = 1; t < len; ++t) {
        int64_t p = perm[t], k = t;
        while (k > 0 && aside[perm[k - 1]] > aside[p]) {
          perm[k] = perm[k - 1];
          --k;
        }
        perm[k] = p;
      }
      for (int64_t t = 0; t < len; ++t) s.colIndex64[at + t] = aside[perm[t]];
    }
    // rowFill was borrowed for the columns, so it is cleared back to empty cursors.
    for (int64_t i = 0; i < n; ++i) s.rowFill[i] = 0;
  }
  // The shift to 1-based comes last because every position above is computed from 0-based starts.
  // Starts 0, 3, 4, 6 become 1, 4, 5, 7, and later users subtract 1 again.
  for (int64_t i = 0; i <= n; ++i) s.rowStart[i] += 1;
  return true;
}

// Fingerprint of the MA-form structure.
uint64_t structureHash(const BAR_linsys &s) {
  const int64_t n = s.order, nnz = s.nnz;
  uint64_t h = hashStep(static_cast<uint64_t>(n), static_cast<uint64_t>(nnz));
  const int64_t *rowStart = s.rowStart;
  const int32_t *rowIndex = s.rowIndex, *colIndex = s.colIndex;
  h = hashWords(h, n + 1, [rowStart](int64_t i) { return static_cast<uint64_t>(rowStart[i]); });
  // Row and column are packed into one word, the row in the upper half: row 2, column 5 gives
  // 8589934597. Going through uint32_t keeps a sign bit from spreading into the other half. Both
  // index arrays must be held, so this applies to the MA forms.
  return hashWords(h, nnz, [rowIndex, colIndex](int64_t k) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(rowIndex[k])) << 32) | static_cast<uint32_t>(colIndex[k]);
  });
}

// The walk of the layout at this iterate puts every entry where the structure holds it, and
// fills every row exactly (rowFill serves as the cursors).
bool walkGivesStructure(QBX_context *ctx, BAR_linsys &s, const Layout &L) {
  const int64_t n = s.order;
  if (L.order != n) return false;
  for (int64_t i = 0; i < n; ++i) s.rowFill[i] = 0;
  bool same = true;
  walkEntries(ctx, L, [&](const Entry &e) {
    // The callback cannot stop the walk, so after a mismatch the remaining entries are passed
    // over.
    if (!same) return;
    if (e.row < 0 || e.row >= n) {
      same = false;
      return;
    }
    const int64_t pos = s.rowStart[e.row] - 1 + s.rowFill[e.row]++;
    // The row's end is tested first, so the index arrays are not read at a place belonging to
    // another row or beyond the last one.
    if (pos >= s.rowStart[e.row + 1] - 1 || s.colIndex[pos] != e.col + 1 || s.rowIndex[pos] != e.row + 1) same = false;
  });
  // A row may match everywhere and still be short, which the comparison of places cannot notice;
  // the cursors show it.
  for (int64_t i = 0; same && i < n; ++i)
    if (s.rowFill[i] != s.rowStart[i + 1] - s.rowStart[i]) same = false;
  return same && s.rowStart[0] == 1 && s.rowStart[n] == s.nnz + 1;
}

}  // namespace

// Frees the structure only after proving that rebuildaugstructure can make it again, and returns
// false with everything still held otherwise. With keepValues the value array stays; without it
// the factor record must hold the same values.
bool releaseaugstructure(QBX_context *ctx, bool keepValues) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  const BAR_augFactorRecord &r = ls.augRecord;
  if (ls.augStructureReleased != 0 || sharedOrDense(ctx) || !usesMaForms(s)) return false;
  if (s.rowStart == nullptr || s.rowFill == nullptr || s.colIndex == nullptr || s.rowIndex == nullptr ||
      s.values == nullptr || s.order < 1 || s.nnz < 1)
    return false;
  const uint64_t nnz = static_cast<uint64_t>(s.nnz);
  // Compared byte by byte, because the rebuild copies the record's values back and must give
  // exactly the present ones; even 0.0 against -0.0 refuses the release.
  if (!keepValues &&
      (r.values == nullptr || r.valuesLen != nnz || memcmp(r.values, s.values, sizeof(double) * nnz) != 0))
    return false;
  if (!walkGivesStructure(ctx, s, readLayout(ctx, s.formKind))) return false;
  // The fingerprint has to be taken before the index arrays are freed; the rebuild compares its
  // own result with it.
  ls.augPatternHash = structureHash(s);
  freeIntArray(&s.colIndex);
  freeIntArray(&s.rowIndex);
  freeIntArray(&s.rowFill);
  freeLongArray(&s.rowStart);
  if (!keepValues) freeDoubleArray(&s.values);
  // The eliminated rows' right-hand sides are a solve's scratch (the reduction writes them, the
  // expansion reads them), so they go with the structure; their weights stay, since a factor
  // computed again from the record is expanded with the weights it was formed with.
  freeDoubleArray(&s.elimRhs);
  freeDoubleArray(&ls.augScratch);
  ls.augScratchLen = 0;
  // The flag also tells the rebuild where the values are: 0 means everything is held, 1 that the
  // values went too, 3 that they stayed, and 2 marks a rebuild that has begun.
  ls.augStructureReleased = keepValues ? 3 : 1;
  return true;
}

// Returns true when nothing was released or when pattern and values came back as they were. False
// means that the arrays exist again but do not hold the former system, so the caller must not use
// them as such.
bool rebuildaugstructure(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  if (ls.augStructureReleased == 0) return true;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  const BAR_augFactorRecord &r = ls.augRecord;
  const Layout L = readLayout(ctx, s.formKind);
  // Read before the flag is overwritten below; after an interrupted rebuild the flag is 2, and the
  // values are then taken from the record.
  const bool valuesKept = ls.augStructureReleased == 3;
  // marked while it is made: an allocation failure jumps out with some arrays missing, and the
  // next use makes them all again (the values from the record then)
  ls.augStructureReleased = 2;
  const uint64_t nnz = cnt(s.nnz);
  allocIntArray(ctx, &s.colIndex, nnz);
  allocIntArray(ctx, &s.rowIndex, nnz);
  allocIntArray(ctx, &s.rowFill, cnt(s.order));
  allocLongArray(ctx, &s.rowStart, cnt(static_cast<int64_t>(s.order) + 1));
  if (!valuesKept) allocDoubleArray(ctx, &s.values, nnz);
  if (L.kind == 2 || L.kind == 3) allocDoubleArray(ctx, &s.elimRhs, cnt(s.elimLen));
  // The arrays are sized by the stored order, so a layout of another order must not be walked into
  // them.
  bool same = L.order == s.order;
  if (same) {
    same = fillStructure(ctx, s, L) && structureHash(s) == ls.augPatternHash;
  }
  if (!valuesKept) {
    // The values come from the record and not from the iterate, which may have moved since the
    // factorisation.
    if (same && r.values != nullptr && r.valuesLen == static_cast<uint64_t>(s.nnz))
      memcpy(s.values, r.values, sizeof(double) * static_cast<size_t>(s.nnz));
    else
      same = false;
  }
  // Cleared on a mismatch as well, since the arrays are held again; the return value alone reports
  // the difference.
  ls.augStructureReleased = 0;
  return same;
}

void analyzeaug(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  if (sharedOrDense(ctx)) return;
  barSetSolverControls(ctx, BAR_SYS_AUG, ctx->isLP != 0 || ctx->isQP != 0);
  const Layout L = readLayout(ctx, s.formKind);
  // A form kind outside 0 to 3 leaves allocaug without arrays, and then there is no structure to
  // fill.
  if (s.rowStart == nullptr || s.rowFill == nullptr) return;
  fillStructure(ctx, s, L);
  ctx->ldl.sys[LDL_SYS_BARRIER_AUG].ma57.retryCount = 0;
  if (s.solverCode == BAR_LINSOLVER_CALLBACK) {
    int rc = callbackForLinsolver(ctx, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc < 0) abortLinsolverCallback(ctx, 0);
  }
}

void formaug(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  BAR_iterate &b = ctx->barIterate;
  const bool timed = ctx->debug == 1 && ctx->timerRecord != nullptr;
  if (timed) startTimer(ctx->timerRecord, QBX_TIMER_AUG_FORM);
  // Must run before the two deltas are read, since it sets both for this formation.
  chooseRegularisation(ctx);
  const double deltaA = s.regValue, deltaB = b.regularization;
  const Layout L = readLayout(ctx, s.formKind);
  const int64_t n = s.order;
  for (int64_t i = 0; i < n; ++i) s.rowFill[i] = 0;
  double *sl = nullptr;
  if (L.kind == 3) {
    // The slacks of the eliminated rows live in elimRhs until the reduction of a right-hand
    // side overwrites it.
    sl = s.elimRhs;
    formEliminatedRows(ctx, L, sl);
  }
  const double *val = b.jacValues;
  walkEntries(ctx, L, [&](const Entry &e) {
    // The cursors repeat the placing of fillStructure, so each value lands at its entry's place in
    // walk order; rowStart is 1-based by now, hence the subtraction.
    int64_t pos = s.rowStart[e.row] - 1 + s.rowFill[e.row]++;
    double v = 0.0;
    switch (e.tag) {
      case T_DIAG: v = 1.0; break;
      case T_JTJ: v = b.jtjValues[e.a]; break;
      case T_LIST: v = val[e.a]; break;
      // Eliminating a slack whose diagonal is 1 leaves -σ² on the row's diagonal: σ = -2 with δ_B
      // = 1e-8 gives -4.00000001.
      case T_SLACK_DIAG: v = -val[e.a] * val[e.a] - deltaB; break;
      case T_BOUND_DIAG: v = -val[e.a] * val[e.a] - (boundRowExempt(ctx, e.b) ? 0.0 : deltaB); break;
      case T_EQ_DIAG: v = -deltaA; break;
      case T_FIX_DIAG: v = -deltaB; break;
      // Here e.a is a dual row number, not a list position: rows below mE are equalities and take
      // δ_A, the others δ_B.
      case T_CON_DIAG: v = e.a < L.mE ? -deltaA : -deltaB; break;
      default: break;
    }
    s.values[pos] = v;
  });
  if (L.kind == 3) {
    // Diagonal products join the diagonal, the first entry of each structural row.
    for (int64_t t = 0; t < b.nnzJTJ; ++t)
      if (b.jtjRows[t] == b.jtjCols[t]) s.values[s.rowStart[b.jtjRows[t]] - 1] += b.jtjValues[t];
  }
  // Eliminating a bound row adds 1/σ² to its variable's diagonal, so σ = -0.5 adds 4, and several
  // bounds on one variable add up. The weight is kept in elimWeight, and a σ whose square is zero
  // gets 1e20.
  if (L.kind == 2) {
    for (int64_t k = 0; k < L.mB; ++k) {
      double sigma = val[L.nnzJ - L.mB + k];
      double w = sigma * sigma > 0 ? 1.0 / (sigma * sigma) : 1e20;
      s.elimWeight[k] = w;
      int64_t v = b.boundVarIdx[k];
      s.values[s.rowStart[v] - 1] += w;
    }
  }
  // fillStructure sorted the columns, but the values were written in walk order. sortPerm gives,
  // for each sorted place, the place in the row to fetch from; the row is copied aside first
  // because the exchange overwrites it.
  if (usesPardiso(s)) {
    // Values follow the sorted columns.
    int64_t longest = 0;
    for (int64_t i = 0; i < n; ++i) {
      int64_t len = s.rowStart[i + 1] - s.rowStart[i];
      longest = len > longest ? len : longest;
    }
    double *aside = augScratch(ctx, cnt(longest));
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = s.rowStart[i] - 1, len = s.rowStart[i + 1] - s.rowStart[i];
      bool identity = true;
      for (int64_t t = 0; t < len; ++t)
        if (s.sortPerm[at + t] != t) identity = false;
      if (identity) continue;
      for (int64_t t = 0; t < len; ++t) aside[t] = s.values[at + t];
      for (int64_t t = 0; t < len; ++t) s.values[at + t] = aside[s.sortPerm[at + t]];
    }
  }
  // The rows of the upper triangle are the columns of the lower one by symmetry, so the row starts
  // serve as column starts. The narrowing fits because allocaug refused larger entry counts for
  // these solvers.
  if (usesHsl(s))
    for (int64_t i = 0; i <= n; ++i) s.hslColStart[i] = static_cast<int32_t>(s.rowStart[i]);
  if (timed) {
    stopTimer(ctx->timerRecord, QBX_TIMER_AUG_FORM);
    ctx->augFormCount += 1;
  }
}

// Releases the matrix arrays, the solver's arrays and the factor record together. The released
// flags are cleared as well, or a later rebuild would try to bring back a structure that belongs
// to the old system.
void freeaug(QBX_context *ctx) {
  if (sharedOrDense(ctx)) return;
  BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_AUG];
  freeBarrierLinsysArrays(&s);
  s.elimLen = 0;
  freeLdlSystemArrays(ctx, LDL_SYS_BARRIER_AUG);
  BAR_augFactorRecord &r = ctx->barLinsys.augRecord;
  freeDoubleArray(&r.values);
  r.valuesLen = 0;
  r.stamp = 0;
  r.restoreStamp = 0;
  r.analysisWithValues = 0;
  ctx->barLinsys.augFactorReleased = 0;
  ctx->barLinsys.augStructureReleased = 0;
  ctx->barLinsys.augAnalysisReleased = 0;
}

// The order matters: the old arrays go first, allocaug sizes the new ones by the new formKind, and
// analyzeaug fills what was allocated.
void resetaug(QBX_context *ctx, int kind) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_AUG];
  freeaug(ctx);
  s.formKind = kind;
  allocaug(ctx);
  analyzeaug(ctx);
  // Set after analyzeaug, which sets the solver controls. With the value 1 the pivoting test in
  // chooseRegularisation does not force its floor on delta.
  if (s.solverCode == BAR_LINSOLVER_MA57) ctx->ldl.sys[LDL_SYS_BARRIER_AUG].ICNTL[6] = 1;
  s.needsAnalysis = 1;
  // The old factor went with the arrays, so the marks that describe it and its refinement are
  // cleared too.
  ls.augFactorCurrent = 0;
  ls.augFactored = 0;
  ls.augPoorRefinement = 0;
}
