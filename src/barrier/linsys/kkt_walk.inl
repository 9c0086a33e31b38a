// The entry walk of the KKT matrix (included by kkt_internal.h).
#pragma once

namespace kkt {

template <class Visit>
void walkEntries(const QBX_context *ctx, const Layout &L, Visit &&visit, bool keepVariableList) {
  const BAR_iterate &b = ctx->barIterate;
  const SOCone_data &soc = ctx->soConeData;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const BAR_linsys &s = ctx->barLinsys.sys[BAR_SYS_KKT];
  const int kind = L.kind;
  Entry e{};
  auto emit = [&](int tag, int64_t row, int64_t col, int64_t a, int64_t bb = 0, int64_t c = 0) {
    e.tag = tag;
    e.row = row;
    e.col = col;
    e.a = a;
    e.b = bb;
    e.c = c;
    visit(static_cast<const Entry &>(e));
  };
  // Column of dual row r in the stored matrix.
  auto dualCol = [&](int64_t r) -> int64_t {
    if (kind == 0) return L.nfull + r;
    return dualRowIndex(ctx, L, r);
  };
  // Column-ordered index of the list and row-ordered index of the Hessian structure, built
  // with the structure (buildWalkIndex): no column starts when no list entry is walked, no
  // Hessian entries when the structure is in row order already (entry q is then the q-th), and
  // the internal problem's row starts when they are the walk's.
  const int64_t *colStart = s.listColStart, *colEntries = s.listColEntries;
  const int64_t *hStart = s.hessRowStartW != nullptr ? s.hessRowStartW : ip.hessRowStartInternal;
  const int64_t *hEntries = s.hessRowEntries;
  // Appended complementarity entries by row, in pair order.
  auto compAppended = [&](int64_t k) {
    return L.mpecExtra && ctx->compHessPos != nullptr && k < ctx->compHessPosLen &&
           (L.lbfgs || ctx->compHessPos[k] >= ip.nnzHInternal);
  };

  for (int64_t v = 0; v < L.nx; ++v) {
    // ---- Hessian part
    if (kind == 3) {
      if (s.kind3NoDiag != nullptr && s.kind3NoDiag[v] != 0) emit(E_SUM_DIAG, v, v, v);
      for (int64_t p = s.kind3SumStart[v]; p < s.kind3SumStart[v + 1]; ++p) emit(E_SUM, v, s.kind3SumCols[p], p);
    } else if (L.lbfgs) {
      emit(E_LBFGS_DIAG, v, v, v);
    } else {
      for (int64_t q = hStart[v]; q < hStart[v + 1]; ++q) {
        int64_t t = hEntries != nullptr ? hEntries[q] : q;
        int r = ip.hessIndexRowsInternal[t], c = ip.hessIndexColsInternal[t];
        emit(E_HESS, v, r > c ? r : c, t);
      }
      if (b.hessDiagMissing != nullptr && v < b.nBarVars && b.hessDiagMissing[v] != 0) emit(E_DIAG_ADDED, v, v, v);
    }
    if (L.mpecExtra && kind != 3) {
      for (int64_t k = 0; k < ip.internalCompCount; ++k) {
        if (!compAppended(k)) continue;
        int i = ip.internalComps1[k], j = ip.internalComps2[k];
        if ((i < j ? i : j) != v) continue;
        emit(E_COMP, v, i > j ? i : j, k);
      }
    }
    // ---- list entries of column v
    if (keepVariableList) {
      emit(E_LIST_KEPT, v, v, v);
    } else if (colStart != nullptr) {
      for (int64_t q = colStart[v]; q < colStart[v + 1]; ++q) {
        int64_t t = colEntries[q];
        if (kind == 2 && t >= L.boundBegin && t < L.slackBegin) continue;
        int64_t col = dualCol(b.jacRow[t]);
        if (col < 0) continue;  // kind 3: row eliminated
        emit(E_JAC, v, col, t);
      }
    }
  }

  if (kind == 0) {
    // slack positions: diagonal and slack entry
    for (int64_t p = L.nx; p < L.nfull; ++p) {
      emit(E_SLACK_DIAG, p, p, p - L.nx);
      if (colStart != nullptr)
        for (int64_t q = colStart[p]; q < colStart[p + 1]; ++q)
          emit(E_JAC, p, L.nfull + b.jacRow[colEntries[q]], colEntries[q]);
    }
    for (int64_t r = 0; r < L.mfull; ++r) emit(E_DUAL_DIAG, L.nfull + r, L.nfull + r, r);
  } else {
    const int64_t coneFirst = L.mE + L.mI;
    int c = 0;  // cone of the current cone row: rows come in order, so it only moves forward
    for (int64_t r = 0; r < L.mfull; ++r) {
      int64_t row = dualRowIndex(ctx, L, r);
      if (row < 0) continue;
      if (r >= coneFirst && r < coneFirst + L.msoc) {
        // cone row: find its cone and entry
        int64_t off = r - coneFirst;
        while (c + 1 < L.nCones && soc.coneStart[c + 1] <= off) ++c;
        int64_t p = off - soc.coneStart[c];
        int64_t kc = soc.coneSize[c];
        if (L.arrow) {
          int64_t ac = L.order - 2 * L.nCones + 2 * c;
          emit(E_CONE, row, row, c, p, p);
          emit(E_ARROW_COL, row, ac, c, p);
          if (p == 0) emit(E_ARROW_HEAD, row, ac + 1, c);
        } else {
          for (int64_t q = p; q < kc; ++q) emit(E_CONE, row, row + (q - p), c, p, q);
        }
        continue;
      }
      if (r >= coneFirst + L.msoc && r < coneFirst + L.msoc + L.naux) continue;  // reformulation rows
      emit(E_DUAL_DIAG, row, row, r);
    }
    if (L.arrow)
      for (int c = 0; c < L.nCones; ++c) {
        int64_t ac = L.order - 2 * L.nCones + 2 * c;
        emit(E_ARROW_DIAG, ac, ac, c, 0);
        emit(E_ARROW_DIAG, ac + 1, ac + 1, c, 1);
      }
  }
}

}  // namespace kkt
