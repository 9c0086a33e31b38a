// Sizing, structure, solver set-up and release of the barrier's KKT system.
#include <stdio.h>
#include <string.h>

#include "barrier/linsys/kkt_internal.h"
#include "barrier/linsys/linsys_records.h"
#include "context/jump.h"
#include "context/linsolver_errors.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "eval/linsolver_callback.h"
#include "platform/pardiso.h"
#include "sparse_ldl/ldl_system.h"
#include "barrier/linsys/linsys_controls.h"
#include "sparse_ldl/ldl_storage.h"

namespace kkt {

Layout readLayout(const QBX_context *ctx, int kind) {
  const BAR_iterate &b = ctx->barIterate;
  const SOCone_data &soc = ctx->soConeData;
  const QBX_internalProblem &ip = ctx->internalProblem;
  Layout L{};
  L.kind = kind;
  L.nx = b.nBarVars;
  L.naux = soc.nConeQuadAux;
  L.nProb = ip.nInternal;
  L.mE = b.nEqRows;
  L.mI = b.nIneqRows;
  L.msoc = soc.nConeEntries;
  L.mF = b.nFixedRows;
  L.mB = b.nBoundRows;
  L.nfull = (int64_t)L.nx + L.mI + L.msoc + L.mB;
  L.mfull = (int64_t)L.mE + L.mI + L.msoc + L.naux + L.mF + L.mB;
  L.nnzJ = b.nnzBarJac;
  L.nCones = soc.nConeEntries > 0 ? soc.nCones : 0;
  L.arrow = L.nCones > 0 && soc.coneArrowForm != 0 && (kind == 1 || kind == 2);
  L.hessopt = ctx->workingHessopt;
  L.lbfgs = L.hessopt == 6;
  L.mpecExtra = ctx->isMpec != 0 && (L.hessopt == 1 || L.hessopt == 6 || L.hessopt == 7) &&
                ip.internalCompCount > 0 && ctx->compHessPos != nullptr;
  L.nnzH = (L.lbfgs || ip.hessIndexRowsInternal == nullptr || ip.hessIndexColsInternal == nullptr)
               ? 0
               : ip.nnzHInternal;
  L.slackBegin = L.nnzJ - L.mI - L.msoc - L.mB;
  L.boundBegin = L.slackBegin - L.mB;
  L.nElim = kind == 3 ? b.nElim : 0;
  const int64_t arrowRows = L.arrow ? 2 * (int64_t)L.nCones : 0;
  switch (kind) {
    case 0: L.order = L.nfull + L.mfull; break;
    case 1: L.order = L.nx + L.mfull + arrowRows; break;
    case 2: L.order = L.nx + L.mfull - L.mB + arrowRows; break;
    case 3: L.order = L.nx + L.mfull - L.nElim; break;
    default: L.order = 0; break;
  }
  return L;
}

}  // namespace kkt

using namespace kkt;

int64_t barrierKKTmatrixRowOfDual(const QBX_context *ctx, int64_t r) {
  const BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  if (s.order <= 0 || r < 0 || r >= ctx->barIterate.nDual) return -1;
  const Layout L = readLayout(ctx, s.formKind);
  const int64_t row = dualRowIndex(ctx, L, r);
  return row >= 0 && row < s.order ? row : -1;
}

namespace {

bool kktInUse(const QBX_context *ctx) { return ctx->workingLinsolver != 3 && ctx->workingAlgorithm == 1; }

[[noreturn]] void refuseSize(QBX_context *ctx, const char *what, long long value) {
  printMessage(ctx, "ERROR: The KKT system is too large for its linear solver (%s %lld).\n", what, value);
  ctx->returnCode = -600;
  ctx->solveState = 5;
  jumpBack(ctx, -600);
}

// Column-ordered index of the list and row-ordered index of the Hessian structure. The list
// index leaves out the entries the walk passes by (the bound rows' entries, which kind 2
// eliminates), and holds no column starts when nothing is left. The Hessian index is the
// identity when the structure is already ordered by rows (each entry's row the smaller of its
// two indices, every row within the variables), as the internal problem builds it: its entries
// are then not stored, and the walk takes position q for entry q (and the internal problem's
// row starts, when they are the same).
void buildWalkIndex(QBX_context *ctx, const Layout &L) {
  BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  const BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int64_t nCols = L.kind == 0 ? L.nfull : L.nx;
  const int64_t listEnd = L.kind == 0 ? L.nnzJ : L.slackBegin;
  freeLongArray(&s.listColStart);
  freeLongArray(&s.listColEntries);
  freeLongArray(&s.hessRowStartW);
  freeLongArray(&s.hessRowEntries);
  auto walked = [&](int64_t t) {
    const int64_t col = b.jacCol[t];
    if (col < 0 || col >= nCols) return false;
    return !(L.kind == 2 && t >= L.boundBegin && t < L.slackBegin);
  };
  int64_t used = 0;
  for (int64_t t = 0; t < listEnd; ++t)
    if (walked(t)) ++used;
  if (used > 0) {
    allocLongArray(ctx, &s.listColStart, (uint64_t)nCols + 1);
    for (int64_t t = 0; t < listEnd; ++t)
      if (walked(t)) s.listColStart[b.jacCol[t] + 1] += 1;
    for (int64_t j = 0; j < nCols; ++j) s.listColStart[j + 1] += s.listColStart[j];
    allocLongArray(ctx, &s.listColEntries, (uint64_t)used);
    // fill with a cursor kept in the entries' start slots (shifted back afterwards)
    for (int64_t t = 0; t < listEnd; ++t)
      if (walked(t)) s.listColEntries[s.listColStart[b.jacCol[t]]++] = t;
    for (int64_t j = nCols; j > 0; --j) s.listColStart[j] = s.listColStart[j - 1];
    s.listColStart[0] = 0;
  }

  allocLongArray(ctx, &s.hessRowStartW, (uint64_t)L.nx + 1);
  bool rowOrdered = true;
  int64_t lastRow = 0;
  for (int64_t t = 0; t < L.nnzH; ++t) {
    int r = ip.hessIndexRowsInternal[t], c = ip.hessIndexColsInternal[t];
    int row = r < c ? r : c;
    if (row >= 0 && row < L.nx) s.hessRowStartW[row + 1] += 1;
    if (row < lastRow || row >= L.nx) rowOrdered = false;
    lastRow = row;
  }
  for (int j = 0; j < L.nx; ++j) s.hessRowStartW[j + 1] += s.hessRowStartW[j];
  if (rowOrdered) {
    // The internal problem's own row starts are these when they cover the same lines (every
    // entry stored with its smaller index as its row): the walk then reads those.
    if (ip.hessRowStartInternal != nullptr && L.nx == ip.nInternal &&
        memcmp(ip.hessRowStartInternal, s.hessRowStartW, sizeof(int64_t) * (size_t)(L.nx + 1)) == 0)
      freeLongArray(&s.hessRowStartW);
    return;
  }
  int64_t hn = s.hessRowStartW[L.nx];
  allocLongArray(ctx, &s.hessRowEntries, (uint64_t)(hn > 0 ? hn : 1));
  for (int64_t t = 0; t < L.nnzH; ++t) {
    int r = ip.hessIndexRowsInternal[t], c = ip.hessIndexColsInternal[t];
    int row = r < c ? r : c;
    if (row >= 0 && row < L.nx) s.hessRowEntries[s.hessRowStartW[row]++] = t;
  }
  for (int64_t j = L.nx; j > 0; --j) s.hessRowStartW[j] = s.hessRowStartW[j - 1];
  s.hessRowStartW[0] = 0;
}

// Kind 3: the union pattern of the Hessian (upper triangle) and of J_E^T J_E, row by row: per
// row the Hessian's columns in structure order, then J_E^T J_E's new columns in its order
// (repeated columns merge into their first occurrence); the rows lacking a diagonal flagged.
void buildSumPattern(QBX_context *ctx, const Layout &L) {
  BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  const BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int nx = L.nx;
  const int64_t *hStart = s.hessRowStartW != nullptr ? s.hessRowStartW : ip.hessRowStartInternal;
  freeIntArray(&s.kind3NoDiag);
  freeIntArray(&s.kind3SumStart);
  freeIntArray(&s.kind3ListCount);
  freeIntArray(&s.kind3SumCols);
  freeLongArray(&s.kind3HessPos);
  freeLongArray(&s.kind3JtjPos);
  allocIntArray(ctx, &s.kind3NoDiag, (uint64_t)(nx > 0 ? nx : 1));
  allocIntArray(ctx, &s.kind3SumStart, (uint64_t)nx + 1);
  allocIntArray(ctx, &s.kind3ListCount, (uint64_t)(nx > 0 ? nx : 1));
  allocLongArray(ctx, &s.kind3HessPos, (uint64_t)(L.nnzH > 0 ? L.nnzH : 1));
  allocLongArray(ctx, &s.kind3JtjPos, (uint64_t)(b.nnzJTJ > 0 ? b.nnzJTJ : 1));
  // JTJ entries by row
  int64_t *jStart = nullptr, *jEntries = nullptr;
  int32_t *mark = nullptr;
  int64_t *where = nullptr;
  allocLongArray(ctx, &jStart, (uint64_t)nx + 1);
  for (int64_t t = 0; t < b.nnzJTJ; ++t) {
    int r = b.jtjRows[t], c = b.jtjCols[t];
    int row = r < c ? r : c;
    if (row >= 0 && row < nx) jStart[row + 1] += 1;
  }
  for (int j = 0; j < nx; ++j) jStart[j + 1] += jStart[j];
  allocLongArray(ctx, &jEntries, (uint64_t)(jStart[nx] > 0 ? jStart[nx] : 1));
  for (int64_t t = 0; t < b.nnzJTJ; ++t) {
    int r = b.jtjRows[t], c = b.jtjCols[t];
    int row = r < c ? r : c;
    if (row >= 0 && row < nx) jEntries[jStart[row]++] = t;
  }
  for (int64_t j = nx; j > 0; --j) jStart[j] = jStart[j - 1];
  jStart[0] = 0;
  allocIntArray(ctx, &mark, (uint64_t)(nx > 0 ? nx : 1));
  allocLongArray(ctx, &where, (uint64_t)(nx > 0 ? nx : 1));
  for (int j = 0; j < nx; ++j) mark[j] = -1;
  // two passes: count, then place
  for (int pass = 0; pass < 2; ++pass) {
    int64_t pos = 0;
    for (int v = 0; v < nx; ++v) {
      if (pass == 1) s.kind3SumStart[v] = (int32_t)pos;
      bool hasDiag = false;
      auto add = [&](int col) -> int64_t {
        if (mark[col] == v) return where[col];
        mark[col] = v;
        where[col] = pos;
        if (pass == 1) s.kind3SumCols[pos] = col;
        if (col == v) hasDiag = true;
        return pos++;
      };
      for (int64_t q = hStart[v]; q < hStart[v + 1]; ++q) {
        int64_t t = s.hessRowEntries != nullptr ? s.hessRowEntries[q] : q;
        int r = ip.hessIndexRowsInternal[t], c = ip.hessIndexColsInternal[t];
        int64_t p = add(r > c ? r : c);
        if (pass == 1) s.kind3HessPos[t] = p;
      }
      for (int64_t q = jStart[v]; q < jStart[v + 1]; ++q) {
        int64_t t = jEntries[q];
        int r = b.jtjRows[t], c = b.jtjCols[t];
        int64_t p = add(r > c ? r : c);
        if (pass == 1) s.kind3JtjPos[t] = p;
      }
      if (pass == 1) s.kind3NoDiag[v] = hasDiag ? 0 : 1;
    }
    if (pass == 0) {
      if (pos > INT32_MAX) refuseSize(ctx, "entries", (long long)pos);
      allocIntArray(ctx, &s.kind3SumCols, (uint64_t)(pos > 0 ? pos : 1));
      freeDoubleArray(&s.kind3SumValues);
      allocDoubleArray(ctx, &s.kind3SumValues, (uint64_t)(pos > 0 ? pos : 1));
      for (int j = 0; j < nx; ++j) mark[j] = -1;
    } else {
      s.kind3SumStart[nx] = (int32_t)pos;
    }
  }
  freeLongArray(&jStart);
  freeLongArray(&jEntries);
  freeIntArray(&mark);
  freeLongArray(&where);
}

// The primal lines that can hold a diagonal: all of them in the full form; the variables' alone
// when the slack lines are condensed out (diagPos has one entry per such line).
int64_t diagonalLines(const Layout &L) { return L.kind == 0 ? L.nfull : (int64_t)L.nx; }

bool isDiagonalTag(const Entry &e, const Layout &L) {
  if (e.row != e.col) return false;
  if (e.row >= diagonalLines(L)) return false;
  return e.tag == E_HESS || e.tag == E_DIAG_ADDED || e.tag == E_LBFGS_DIAG || e.tag == E_SUM ||
         e.tag == E_SUM_DIAG || e.tag == E_SLACK_DIAG;
}

}  // namespace

void barrierKKTalloc(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  s.keptListValid = 0;  // a new structure: the next fill writes every entry
  if (!kktInUse(ctx)) {
    s.order = 0;
    s.nnz = 0;
    return;
  }
  Layout L = readLayout(ctx, s.formKind);
  if (L.order > INT32_MAX - 1) refuseSize(ctx, "order", (long long)L.order);
  s.order = (int32_t)L.order;
  buildWalkIndex(ctx, L);
  if (s.formKind == 3) buildSumPattern(ctx, L);
  // Count the entries the structure places, row by row.
  freeIntArray(&s.rowFill);
  s.walkInRowOrder = 0;
  s.diagOnlyRows = 0;
  allocIntArray(ctx, &s.rowFill, (uint64_t)(L.order > 0 ? L.order : 1));
  int64_t nnz = 0;
  walkEntries(ctx, L, [&](const Entry &e) {
    s.rowFill[e.row] += 1;
    ++nnz;
  });
  s.nnz = nnz;
  const int code = s.solverCode;
  if ((code == BAR_LINSOLVER_MA97 || code == BAR_LINSOLVER_MA86 || code == BAR_LINSOLVER_CALLBACK) &&
      nnz + 1 > INT32_MAX)
    refuseSize(ctx, "entries", (long long)nnz);
  BAR_workLengths w = barWorkLengths(code, L.order, nnz);
  s.keepLen = w.keepLen;
  s.iworkLen = w.iworkLen;
  s.intFactorLen = w.intFactorLen;
  s.realFactorLen = w.realFactorLen;
  const uint64_t cnnz = (uint64_t)(nnz > 0 ? nnz : 1);
  const uint64_t cord = (uint64_t)(L.order > 0 ? L.order : 1);
  if (code == BAR_LINSOLVER_PARDISO) {
    allocLongArray(ctx, &s.sortPerm, cnnz);
    allocInt64Array(ctx, &s.colIndex64, cnnz);
  } else {
    allocIntArray(ctx, &s.colIndex, cnnz);
  }
  if (code == BAR_LINSOLVER_MA27 || code == BAR_LINSOLVER_INTERNAL || code == BAR_LINSOLVER_MA57)
    allocIntArray(ctx, &s.rowIndex, cnnz);
  if (code == BAR_LINSOLVER_MA97 || code == BAR_LINSOLVER_MA86) {
    allocIntArray(ctx, &s.hslColStart, cord + 1);
    allocIntArray(ctx, &s.hslOrder, cord);
  }
  allocLongArray(ctx, &s.rowStart, cord + 1);
  const int64_t diagLines = diagonalLines(L);
  allocLongArray(ctx, &s.diagPos, (uint64_t)(diagLines > 0 ? diagLines : 1));
  allocDoubleArray(ctx, &s.values, cnnz);
  s.elimLen = 0;
  if (s.formKind == 2) s.elimLen = L.mB;
  if (s.formKind == 3) s.elimLen = L.mfull - L.mE;
  if (s.elimLen > 0) {
    allocDoubleArray(ctx, &s.elimWeight, (uint64_t)s.elimLen);
    // Form 2's eliminated right-hand sides stay in the solve's condensed right-hand side, past
    // the kept rows, unless columns are stored there (the cones' arrow columns).
    if (s.formKind == 3 || L.order > L.nx + (L.mfull - L.mB))
      allocDoubleArray(ctx, &s.elimRhs, (uint64_t)s.elimLen);
  }
  // The per-row record of the regularisation (rowRegularization) is not kept: nothing reads it,
  // and the formation writes it only where it exists.
  ls.kktFactored = 0;
}

namespace {

// Room in the record of the entries outside the list for count entries, empty.
void makeKeptWalkRoom(QBX_context *ctx, int64_t count) {
  BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  s.keptWalkLen = 0;
  if (count <= s.keptWalkCap) return;
  freeInt64Array(&s.keptWalk);
  s.keptWalkCap = 0;
  allocInt64Array(ctx, &s.keptWalk, 2 * (uint64_t)count);
  s.keptWalkCap = count;
}

}  // namespace

void barrierKKTanalyze(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  s.keptListValid = 0;  // new positions: the next fill writes every entry
  if (!kktInUse(ctx)) return;
  const int code = s.solverCode;
  barSetSolverControls(ctx, BAR_SYS_KKT, ctx->isLP != 0 || ctx->isQP != 0);
  Layout L = readLayout(ctx, s.formKind);
  const int64_t n = L.order;
  // counts, running starts (0-based), cursors
  for (int64_t i = 0; i < n; ++i) s.rowFill[i] = 0;
  walkEntries(ctx, L, [&](const Entry &e) { s.rowFill[e.row] += 1; });
  s.rowStart[0] = 0;
  for (int64_t i = 0; i < n; ++i) s.rowStart[i + 1] = s.rowStart[i] + s.rowFill[i];
  for (int64_t i = 0; i < n; ++i) s.rowFill[i] = 0;
  const int64_t diagLines = diagonalLines(L);
  for (int64_t p = 0; p < diagLines; ++p) s.diagPos[p] = -1;
  // Whether the walk places every entry at the next position (rows in order, each row's entries
  // together): the formation then needs no cursor per row.
  bool inRowOrder = true;
  int64_t next = 0, outsideList = 0;
  walkEntries(ctx, L, [&](const Entry &e) {
    int64_t pos = s.rowStart[e.row] + s.rowFill[e.row];
    s.rowFill[e.row] += 1;
    inRowOrder = inRowOrder && pos == next;
    ++next;
    if (!isVariableListEntry(e, L)) ++outsideList;
    if (code == BAR_LINSOLVER_PARDISO)
      s.colIndex64[pos] = e.col + 1;
    else
      s.colIndex[pos] = (int32_t)(e.col + 1);
    if (s.rowIndex != nullptr) s.rowIndex[pos] = (int32_t)(e.row + 1);
    if (isDiagonalTag(e, L) && s.diagPos[e.row] < 0) s.diagPos[e.row] = pos;
  });
  if (code == BAR_LINSOLVER_PARDISO) {
    // Rows sorted by column; sortPerm[p] = pre-sort position within the row of the entry at p.
    int64_t longest = 0;
    for (int64_t i = 0; i < n; ++i) longest = s.rowFill[i] > longest ? s.rowFill[i] : longest;
    int64_t *keys = nullptr, *sorted = nullptr, *perm = nullptr, *counts = nullptr;
    allocLongArray(ctx, &keys, (uint64_t)(longest > 0 ? longest : 1));
    allocLongArray(ctx, &sorted, (uint64_t)(longest > 0 ? longest : 1));
    allocLongArray(ctx, &perm, (uint64_t)(longest > 0 ? longest : 1));
    for (int64_t i = 0; i < n; ++i) {
      const int64_t start = s.rowStart[i], len = s.rowFill[i];
      int64_t *cols = s.colIndex64 + start;
      bool increasing = true;
      for (int64_t k = 1; k < len && increasing; ++k) increasing = cols[k] > cols[k - 1];
      if (increasing) {
        for (int64_t k = 0; k < len; ++k) s.sortPerm[start + k] = k;
        continue;
      }
      // Counting sort over the row's column span (columns of a row lie in [i+1, n]).
      int64_t lo = cols[0], hi = cols[0];
      for (int64_t k = 1; k < len; ++k) {
        lo = cols[k] < lo ? cols[k] : lo;
        hi = cols[k] > hi ? cols[k] : hi;
      }
      const int64_t range = hi - lo + 1;
      freeLongArray(&counts);
      allocLongArray(ctx, &counts, (uint64_t)range + 1);
      for (int64_t k = 0; k < len; ++k) keys[k] = cols[k] - lo + 1;
      countingSortLong(ctx, keys, sorted, perm, counts, range, len);
      for (int64_t k = 0; k < len; ++k) {
        cols[k] = sorted[k] + lo - 1;
        s.sortPerm[start + k] = perm[k];
      }
    }
    freeLongArray(&keys);
    freeLongArray(&sorted);
    freeLongArray(&perm);
    freeLongArray(&counts);
    // diagonal positions follow the sort
    for (int64_t p = 0; p < diagLines && p < n; ++p)
      if (s.diagPos[p] >= 0) s.diagPos[p] = s.rowStart[p];
  }
  for (int64_t i = 0; i <= n; ++i) s.rowStart[i] += 1;
  // The last rows that hold their diagonal alone: the refinement's residual takes them without
  // the walk's transposed products (they have none to give).
  int64_t diagOnly = 0;
  for (int64_t i = n - 1; i >= 0; --i) {
    const int64_t p = s.rowStart[i] - 1;
    const int64_t col = code == BAR_LINSOLVER_PARDISO ? s.colIndex64[p] : s.colIndex[p];
    if (s.rowStart[i + 1] - s.rowStart[i] != 1 || col != i + 1) break;
    ++diagOnly;
  }
  s.diagOnlyRows = (int32_t)diagOnly;
  // The row cursors are given back when the walk is in row order (PARDISO's sorted rows keep
  // them for their lengths).
  s.walkInRowOrder = 0;
  if (inRowOrder && code != BAR_LINSOLVER_PARDISO) {
    freeIntArray(&s.rowFill);
    s.walkInRowOrder = 1;
  }
  // The first fill records the entries outside the list for the fills that keep it. Only an
  // LP's fills keep the list for the whole run (its Jacobian never changes) with nothing but
  // diagonals outside it; on other problems every fill would write the record (seven numbers
  // per entry, the Hessian's included) and few or none would replay it.
  const bool lp = ctx->isLP != 0 || ctx->internalProblem.isLP != 0;
  if (s.walkInRowOrder != 0 && fillKeepsValues(code) && lp) {
    makeKeptWalkRoom(ctx, outsideList);
  } else {
    freeInt64Array(&s.keptWalk);
    s.keptWalkLen = s.keptWalkCap = 0;
  }
  s.needsAnalysis = 1;
  ls.kktFactored = 0;
  ls.kktPoorRefinement = 0;
  if (code == BAR_LINSOLVER_CALLBACK) {
    const int id = ls.augSharesKkt ? 0 : 1;
    int rc = callbackForLinsolver(ctx, id, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc < 0) abortLinsolverCallback(ctx, id);
  }
}

void barrierKKTfree(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  BAR_linsys &s = ls.sys[BAR_SYS_KKT];
  s.keptListValid = 0;
  if (!kktInUse(ctx)) return;
  BAR_pardiso &p = ls.pardiso;
  p.phase[BAR_SYS_KKT] = -1;
  if (p.initDone[BAR_SYS_KKT] != 0) {
    int64_t phase = -1, n = s.order, one = 1, mtype = -2, msglvl = 0, perm = 0, err = 0;
    pardiso_64(p.pt[BAR_SYS_KKT], &one, &one, &mtype, &phase, &n, nullptr, nullptr, nullptr, &perm, &one,
               p.iparm[BAR_SYS_KKT], &msglvl, nullptr, nullptr, &err);
    p.initDone[BAR_SYS_KKT] = 0;
    p.error = err;
    if (err != 0) checkPardisoError(ctx, err);
  }
  // HSL handles of an abandoned structure cannot serve the next one: release them now.
  if (s.hslAnalysed != 0) {
    if (s.solverCode == BAR_LINSOLVER_MA86)
      ma86_finalise_d(&s.hsl.akeep, &s.hsl.ma86Control);
    else
      ma97_finalise_d(&s.hsl.akeep, &s.hsl.fkeep);
    s.hslAnalysed = 0;
  }
  freeBarrierLinsysArrays(&s);
  freeLdlSystemArrays(ctx, LDL_SYS_BARRIER_KKT);
  freeDoubleArray(&ctx->barIterate.rowRegularization);
  s.elimLen = 0;
  ls.kktFactored = 0;
}

void barrierKKTjacobianWritten(QBX_context *ctx) { ctx->barLinsys.jacWrites += 1; }

int64_t barrierKKTexpectedNegEig(const QBX_context *ctx) {
  const BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  Layout L = readLayout(ctx, s.formKind);
  int64_t e = L.mfull;
  if (s.formKind == 2) e -= L.mB;
  if (s.formKind == 3) e -= L.nElim;
  if (L.arrow) e += L.nCones;
  return e;
}
