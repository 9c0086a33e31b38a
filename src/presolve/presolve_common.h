// Definitions shared by the presolve reductions.
#pragma once

#include <math.h>

#include "context/context.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "presolve/presolve_record.h"

namespace presolve {

inline QBX_internalProblem &ip(QBX_context *ctx) { return ctx->internalProblem; }

// A bound counts as finite when its magnitude is below bndrange.
inline bool finite(const QBX_context *ctx, double v) { return fabs(v) < ctx->bndrange; }

// Coincidence tolerance.
inline double ctol(const QBX_context *ctx) {
  double t = ctx->presolve_tol > 4.44e-16 ? ctx->presolve_tol : 4.44e-16;
  return t < 1e-6 ? t : 1e-6;
}

inline bool liveVar(QBX_context *ctx, int j) { return ctx->internalProblem.varEliminated[j] == 0; }
inline bool liveRow(QBX_context *ctx, int i) { return ctx->internalProblem.conEliminated[i] == 0; }
inline bool linearRow(const QBX_context *ctx, int i) { return ctx->cTypes[i] == 1; }

// A live entry of row i at compressed position k.
inline bool liveEntry(QBX_context *ctx, int i, int64_t k) {
  const QBX_internalProblem &p = ctx->internalProblem;
  if (p.varEliminated[p.jacRowCol[k]] != 0) return false;
  return !(linearRow(ctx, i) && p.jacRowVal[k] == 0.0);
}

// Whether the variable may be moved away from its start value.
inline bool shiftPermission(QBX_context *ctx, int j) {
  const QBX_internalProblem &p = ctx->internalProblem;
  if (p.presolveWorkInitpt == 2) return true;
  if (p.presolveWorkInitpt == 1 && (p.varConLinearity[j] == -1 || p.varConLinearity[j] == 1)) return true;
  return ctx->xInitGiven == nullptr || ctx->xInitGiven[j] == 0;
}
inline bool startGiven(QBX_context *ctx, int j) { return ctx->xInitGiven != nullptr && ctx->xInitGiven[j] != 0; }

// A variable presolve may treat as entering the model linearly: found so (objLinearVar), or
// marked so by the host (variable property 1, QBX_set_linearvars).
inline bool usedLinearly(QBX_context *ctx, int j) {
  return ctx->internalProblem.objLinearVar[j] != 0 ||
         (ctx->varPropertiesGiven != 0 && ctx->varProperties != nullptr && ctx->varProperties[j] == 1);
}
inline bool inCompPair(QBX_context *ctx, int j) { return ctx->compPartner != nullptr && ctx->compPartner[j] >= 0; }

// Eliminates variable j when more than one internal variable is left: 1 done, 0 kept live.
inline int eliminateVar(QBX_context *ctx, int j, int kind, int mark) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (p.nInternal <= 1) return 0;
  p.varEliminated[j] = mark;
  p.varElimKind[j] = kind;
  p.nInternal--;
  return 1;
}

inline void eliminateRow(QBX_context *ctx, int i, int kind) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (p.conEliminated[i] == 0) p.mInternal--;
  p.conEliminated[i] = 1;
  p.conElimKind[i] = kind;
}

void printVarName(QBX_context *ctx, const char *prefix, int j, const char *suffix);
void printConName(QBX_context *ctx, const char *prefix, int i, const char *suffix);
void setError(QBX_presolve *rec, int component, int index, int code, double violation);
// The "infeasible variable bound" lines with the deduced bounds.
void reportInfeasibleVarBounds(QBX_context *ctx, int j, double up, double lo);

// A variable of a complementarity pair fixed above the threshold pins its partner at 0, start
// value included: a partner that stays live (the last variable kept) is fixed in the internal
// problem and keeps its start value there. A partner whose bounds exclude 0 makes the model
// infeasible: -205 (else 0).
inline int applyPartnerRule(QBX_context *ctx, QBX_presolve *rec, int j, double value) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (!inCompPair(ctx, j) || !(value > p.compThreshold)) return 0;
  int q = ctx->compPartner[j];
  const double tol = ctx->presolve_tol;
  if (p.xLoPre[q] > tol || p.xUpPre[q] < -tol) {
    reportInfeasibleVarBounds(ctx, q, fmin(p.xUpPre[q], 0.0), fmax(p.xLoPre[q], 0.0));
    setError(rec, 1, q, -205, fmax(p.xLoPre[q], -p.xUpPre[q]));
    return -205;
  }
  p.xLoWork[q] = p.xUpWork[q] = p.xLoPre[q] = p.xUpPre[q] = 0.0;
  if (ctx->x != nullptr) ctx->x[q] = 0.0;
  return 0;
}
// The width of the range variable j's value was fixed from (0 when exact): bounds that only
// nearly coincided, or a row that fixed it from variables of such ranges.
inline double fixRoom(const QBX_context *ctx, int j) {
  const double *r = ctx->internalProblem.work.fixRoom;
  return r != nullptr ? r[j] : 0.0;
}
inline void noteFixRoom(QBX_context *ctx, int j, double room) {
  double *r = ctx->internalProblem.work.fixRoom;
  if (r != nullptr && room > r[j]) r[j] = room;
}
// The sizes by which presolve judges row i, in the row's own units, over the bounds lo, up:
// coef its largest coefficient; rounding what the arithmetic of its terms, side and constant
// may lose (a few roundings of the sum of their magnitudes: terms of 1e12 that cancel leave
// errors of 1e-4); give the sum of |a| times the room of each variable fixed inside a range
// (fixRoom), by which the row's value is unsure.
struct RowScale {
  double coef = 0, rounding = 0, give = 0;
  // What the row may miss a side by before it counts as infeasible: presolve_tol times the
  // larger of 1 and its largest coefficient (a row multiplied by a factor gets its tolerance
  // multiplied by it), plus the rounding and the give.
  double allowance(const QBX_context *ctx) const { return ctx->presolve_tol * (coef > 1 ? coef : 1.0) + rounding + give; }
};
RowScale rowScale(QBX_context *ctx, int i, double side, const double *lo, const double *up);
// Whether fixing variable j at lo within its bounds [lo, up] moves no live row by more than
// presolve_tol; grouped tells whether work's column groups of this pass are built.
bool fixingKeepsRows(QBX_context *ctx, bool &grouped, int j, double lo, double up);
// Checks a row whose variables are all fixed: 0, or -204 after the messages.
int checkFixedRowValue(QBX_context *ctx, QBX_presolve *rec, int i);
// The entries of the live rows grouped by variable (work.colEntryStart, colEntryPos,
// colEntryRow), each variable's entries in row order.
void groupLiveEntriesByColumn(QBX_context *ctx);
// Marks complementarity pairs with an eliminated member as dropped.
void markDroppedPairs(QBX_context *ctx);

}  // namespace presolve
