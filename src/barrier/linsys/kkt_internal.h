// Shared internals of the KKT system: the layout read from the iterate and the cone data, and
// the walk that visits the entries of the matrix row by row in their stored order, so that the
// structure, the entry counts and the values are produced by one description of the matrix.
#pragma once

#include <stdint.h>

#include "barrier/linsys/kkt_system.h"
#include "context/context.h"

namespace kkt {

struct Layout {
  int kind;
  int nx, naux, nProb;           // barrier variables, reformulation auxiliaries, internal variables
  int mE, mI, msoc, mF, mB;      // dual row groups (msoc: cone entries; reformulation rows = naux)
  int64_t nfull, mfull;
  int64_t nnzJ;
  int nCones;
  bool arrow;
  int hessopt;
  bool lbfgs;
  bool mpecExtra;    // appended complementarity entries exist in the Hessian block
  int64_t nnzH;      // Hessian structure entries used (0 with L-BFGS)
  int64_t order;     // rows of the stored matrix
  // list index ranges
  int64_t slackBegin;  // first slack entry (nnzJ - mI - msoc - mB)
  int64_t boundBegin;  // first bound entry (slackBegin - mB)
  // kind 3: rows kept
  int nElim;
};

Layout readLayout(const QBX_context *ctx, int kind);

// Gives the AUG's factor (and its idle structure) up for the KKT factorization that follows:
// releaseaugfactor, then the freed heap pages back to the system (kkt_factor.cpp).
void releaseAugBeforeKkt(QBX_context *ctx);

// Threshold pivoting (ICNTL(7) = 1) for the next factorizations of the MA57 form's KKT matrix,
// whose pattern stays: the analysis held serves when a new one would be the same, else the next
// factorization analyses first (kkt_factor.cpp).
void turnPivotingOn(QBX_context *ctx, BAR_linsys &s);

// Row of the stored matrix that holds dual row r (kinds 1-3), or -1 when r is eliminated.
// Inline: the entry walk asks it for every Jacobian entry of every assembly.
inline int64_t dualRowIndex(const QBX_context *ctx, const Layout &L, int64_t r) {
  switch (L.kind) {
    case 0: return L.nfull + r;
    case 1: return L.nx + r;
    case 2: return r >= L.mfull - L.mB ? -1 : L.nx + r;
    case 3: {
      const BAR_iterate &b = ctx->barIterate;
      if (b.elimRowFlag != nullptr && b.elimRowFlag[r] != 0) return -1;
      return L.nx + r - (b.elimRowRank != nullptr ? b.elimRowRank[r] : 0);
    }
    default: return -1;
  }
}

enum EntryTag {
  E_HESS,        // a: Hessian structure entry t
  E_DIAG_ADDED,  // a: variable whose structure lacks a diagonal
  E_COMP,        // a: complementarity pair k appended to the structure
  E_LBFGS_DIAG,  // a: variable (L-BFGS diagonal)
  E_SUM,         // a: kind 3 entry of the summed Hessian + J_E^T J_E pattern (position in the sum)
  E_SUM_DIAG,    // a: kind 3 row lacking a diagonal in the summed pattern
  E_JAC,         // a: list entry
  E_SLACK_DIAG,  // a: slack index (kind 0: inequality then cone then bound positions)
  E_DUAL_DIAG,   // a: dual row
  E_CONE,        // a: cone, b: p (row entry), c: q (column entry) of the dense block
  E_ARROW_COL,   // a: cone, b: p; column is the first arrow row
  E_ARROW_HEAD,  // a: cone; head row, column the second arrow row
  E_ARROW_DIAG,  // a: cone, b: 0 first / 1 second arrow row
  E_LIST_KEPT    // a: variable whose list entries (the rest of its row) are passed over
};

struct Entry {
  int tag;
  int64_t row, col;  // 0-based
  int64_t a, b, c;
};

// Whether the fills of a system with this solver code may keep values from the last fill: the
// solvers that take the values as read-only (PARDISO's rows are sorted after the fill, a host
// routine may write them).
inline bool fillKeepsValues(int code) {
  return code == BAR_LINSOLVER_MA57 || code == BAR_LINSOLVER_MA27 || code == BAR_LINSOLVER_INTERNAL;
}
// Whether entry e of a walk is a list entry of a variable's row (what a fill that keeps the list
// passes over); the record of the entries outside the list (BAR_linsys::keptWalk) holds the others.
inline bool isVariableListEntry(const Entry &e, const Layout &L) { return e.tag == E_JAC && e.row < L.nx; }

// Walks every entry of the KKT matrix of the layout in stored order (row by row), calling
// visit(const Entry&). Kind 3 reads the summed pattern from the KKT arrays (kind3SumStart etc.),
// so for kind 3 the structure must already be built when values are walked.
// keepVariableList: the list entries of each variable's row (the row's last entries) are not
// visited; one E_LIST_KEPT entry of that row stands for them.
template <class Visit>
void walkEntries(const QBX_context *ctx, const Layout &L, Visit &&visit, bool keepVariableList = false);

}  // namespace kkt

#include "barrier/linsys/kkt_walk.inl"
