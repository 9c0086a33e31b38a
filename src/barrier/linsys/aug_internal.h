// Shared internals of the AUG system: its layout as read from the barrier iterate and the cone
// data, and the walk that visits the stored entries in fill order, so that the row counts, the
// structure and the values come from one description of the matrix.
#pragma once

#include <stdint.h>

#include "context/context.h"

namespace aug {

struct Layout {
  int kind;
  int64_t nx, naux, mE, mI, msoc, mF, mB;
  int64_t G;            // mE + mI + msoc + naux: first fixed-variable row
  int64_t nfull, mfull;
  int64_t nnzJ;
  int64_t D;            // non-slack list entries: nnzJ - (mI + msoc + mB)
  int64_t nElim;        // kind 3
  int64_t order;
};

Layout readLayout(const QBX_context *ctx, int kind);

// Row of the AUG holding dual row j (kinds 1 to 3: n_x + j less the eliminated rows before it;
// kind 0: n_full + j), or -1 when the row is eliminated.
int64_t dualRow(const QBX_context *ctx, const Layout &L, int64_t j);

enum Tag {
  T_DIAG,        // a: structural (kind 0: primal) row, value 1 plus eliminated contributions
  T_JTJ,         // a: off-diagonal J_Eᵀ J_E entry (kind 3)
  T_LIST,        // a: list entry
  T_SLACK_DIAG,  // a: slack entry of an inequality or cone row (kinds 1 to 3)
  T_BOUND_DIAG,  // a: slack entry of a bound row, b: bound row (kind 1)
  T_EQ_DIAG,     // a: equality row
  T_FIX_DIAG,    // a: fixed-variable row
  T_CON_DIAG     // a: constraint row (kind 0)
};

struct Entry {
  int tag;
  int64_t row, col;  // 0-based
  int64_t a, b;
};

// Visits the entries in fill order; each goes to the next free place of its row.
template <class Visit>
void walkEntries(const QBX_context *ctx, const Layout &L, Visit &&visit) {
  const BAR_iterate &b = ctx->barIterate;
  const int32_t *jr = b.jacRow;
  const int32_t *jc = b.jacCol;
  const int kind = L.kind;
  const int64_t nrows = kind == 0 ? L.nfull : L.nx;
  for (int64_t i = 0; i < nrows; ++i) visit(Entry{T_DIAG, i, i, i, 0});
  if (kind == 3) {
    for (int64_t t = 0; t < b.nnzJTJ; ++t)
      if (b.jtjRows[t] != b.jtjCols[t]) visit(Entry{T_JTJ, b.jtjRows[t], b.jtjCols[t], t, 0});
  }
  switch (kind) {
    case 0:
      for (int64_t k = 0; k < L.nnzJ; ++k) visit(Entry{T_LIST, jc[k], L.nfull + jr[k], k, 0});
      break;
    case 1:
      for (int64_t k = 0; k < L.D; ++k) visit(Entry{T_LIST, jc[k], L.nx + jr[k], k, 0});
      break;
    case 2:
      for (int64_t k = 0; k < L.D - L.mB; ++k) visit(Entry{T_LIST, jc[k], L.nx + jr[k], k, 0});
      break;
    case 3:
      for (int64_t k = 0; k < L.D; ++k) {
        int64_t r = dualRow(ctx, L, jr[k]);
        if (r >= 0) visit(Entry{T_LIST, jc[k], r, k, 0});
      }
      break;
    default: return;
  }
  if (kind == 0) {
    for (int64_t j = 0; j < L.mfull; ++j) visit(Entry{T_CON_DIAG, L.nfull + j, L.nfull + j, j, 0});
    return;
  }
  if (kind == 1 || kind == 2) {
    for (int64_t k = L.D; k < L.D + L.mI + L.msoc; ++k) {
      int64_t r = L.nx + jr[k];
      visit(Entry{T_SLACK_DIAG, r, r, k, 0});
    }
  }
  if (kind == 1) {
    for (int64_t kb = 0; kb < L.mB; ++kb) {
      int64_t k = L.nnzJ - L.mB + kb;
      int64_t r = L.nx + jr[k];
      visit(Entry{T_BOUND_DIAG, r, r, k, kb});
    }
  }
  if (kind == 3) {
    for (int64_t k = L.D; k < L.D + L.mI; ++k) {
      int64_t r = dualRow(ctx, L, jr[k]);
      if (r >= 0) visit(Entry{T_SLACK_DIAG, r, r, k, 0});
    }
  }
  for (int64_t j = 0; j < L.mE; ++j) visit(Entry{T_EQ_DIAG, L.nx + j, L.nx + j, j, 0});
  for (int64_t j = L.G; j < L.G + L.mF; ++j) visit(Entry{T_FIX_DIAG, L.nx + j, L.nx + j, j, 0});
}

// One step of the fingerprints that check a rebuilt structure or analysis against the one
// given back (a 64-bit mix of the running value with the next word).
inline uint64_t hashStep(uint64_t h, uint64_t v) {
  uint64_t z = (h ^ v) + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// hashStep over len words word(0), ..., word(len-1) after h, in four interleaved chains (word k
// to chain k mod 4, the rest to the first) folded together at the end: the chains are
// independent, so the steps of a long run overlap instead of waiting on each other.
template <class WordAt>
inline uint64_t hashWords(uint64_t h, int64_t len, WordAt word) {
  uint64_t c0 = h, c1 = h ^ 1, c2 = h ^ 2, c3 = h ^ 3;
  int64_t k = 0;
  for (; k + 4 <= len; k += 4) {
    c0 = hashStep(c0, word(k));
    c1 = hashStep(c1, word(k + 1));
    c2 = hashStep(c2, word(k + 2));
    c3 = hashStep(c3, word(k + 3));
  }
  for (; k < len; ++k) c0 = hashStep(c0, word(k));
  return hashStep(hashStep(hashStep(c0, c1), c2), c3);
}

// An AUG of the MA57 form that is a diagonal matrix with every entry at least 1 and finite: a
// problem whose only rows are bounds, eliminated in kind 2 (D = I plus the bound weights).
// MA57 makes one 1x1 front per row of it and takes every pivot as it stands (no off-diagonal
// for the threshold test, far above the zero test, no scaling, no static pivoting), stores 1/d
// and solves by multiplying with it. The closed form v_i * (1 / d_i) is that arithmetic, so it
// stands in for the analysis, the factorization and the front walk of the solve bit for bit.
inline bool diagonalAug(const QBX_context *ctx, const BAR_linsys &s) {
  if (s.solverCode != BAR_LINSOLVER_MA57 || s.order < 1 || s.nnz != s.order || s.values == nullptr ||
      s.rowStart == nullptr || s.colIndex == nullptr)
    return false;
  const LDL_system &sys = ctx->ldl.sys[LDL_SYS_BARRIER_AUG];
  if (sys.ICNTL[14] == 1 || sys.CNTL[3] > 0.0 || !(sys.CNTL[1] < 1.0)) return false;
  const double *d = s.values;
  bool ok = true;
  for (int64_t i = 0; i < s.order; ++i)
    ok &= s.rowStart[i] == i + 1 && s.colIndex[i] == i + 1 && d[i] >= 1.0 && d[i] <= 1.7976931348623157e308;
  return ok;
}

}  // namespace aug

// While the AUG's factor is released (releaseaugfactor), its structure is idle as well: for the
// MA27/MA57 forms, when the walk of the layout at this iterate gives the same structure again
// and the values are those of the factor record, the row starts, index arrays, fill cursors,
// values and the scratch are given back. With keepValues the values stay and need no record
// (a diagonal AUG, whose values are its factor). Returns whether it gave them back.
bool releaseaugstructure(QBX_context *ctx, bool keepValues);
// Makes a released structure again (the pattern from the layout; the values, unless they were
// kept, from the factor record). Returns false when the pattern made now is not the one given
// back: nothing recorded then describes it.
bool rebuildaugstructure(QBX_context *ctx);

// The AUG's scratch array with at least `need` entries (contents not kept across growth).
double *augScratch(QBX_context *ctx, uint64_t need);
