// Column substitutions (columns in no row, free and implied-free column singletons, doubleton
// equalities, complementarity doubletons) and coefficient improvement of integer variables.
#include <float.h>
#include <math.h>

#include "context/memory.h"
#include "linalg/row_hash.h"
#include "presolve/presolve.h"
#include "presolve/presolve_common.h"

using namespace presolve;

namespace {

bool candidate(QBX_context *ctx, int j) { return usedLinearly(ctx, j); }
bool coneVar(QBX_context *ctx, int j) {
  return ctx->internalProblem.coneMark != nullptr && ctx->internalProblem.coneMark[j] != 0;
}

// Per-variable live-entry counts, single rows and coefficients.
void buildColumnData(QBX_context *ctx, QBX_presolve *rec) {
  QBX_internalProblem &p = ctx->internalProblem;
  QBX_presolveWork &w = p.work;
  for (int j = 0; j < ctx->numVars; ++j) {
    w.varLiveCount[j] = 0;
    w.varSingleRow[j] = -1;
    w.varSingleCoef[j] = 0;
  }
  for (int i = 0; i < ctx->numCons; ++i) {
    if (!liveRow(ctx, i)) continue;
    for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
      int j = p.jacRowCol[k];
      if (!liveVar(ctx, j)) continue;
      if (w.varLiveCount[j]++ == 0) {
        w.varSingleRow[j] = i;
        w.varSingleCoef[j] = p.jacRowVal[k];
      }
    }
  }
  for (int j = 0; j < ctx->numVars; ++j) {
    if (w.varLiveCount[j] != 1) {
      w.varSingleRow[j] = -1;
      w.varSingleCoef[j] = 0;
      w.varObjCoef[j] = 0;
    } else {
      w.varObjCoef[j] = rec->objCoefs != nullptr ? rec->objCoefs[j] : 0.0;
    }
  }
}

// objCoefs of the row's other variables after j (coefficient a, objective c) is substituted.
void updateObjCoefs(QBX_context *ctx, QBX_presolve *rec, int row, int j, double a, double c) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (c == 0.0 || rec->objCoefs == nullptr) return;
  for (int64_t k = p.jacRowStart[row]; k < p.jacRowStart[row + 1]; ++k) {
    int v = p.jacRowCol[k];
    if (v == j) continue;
    rec->objCoefs[v] -= p.jacRowVal[k] * c / a;
  }
}

void changeObjTypeForRow(QBX_context *ctx, int row) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (ctx->cTypes[row] == 2 && (p.objTypeInternal == 1 || p.objTypeInternal == -1)) {
    p.objTypeInternal = 2;
    p.objQuadFromSubstitution = 1;
  } else if (ctx->cTypes[row] == 0) {
    p.objTypeInternal = 0;
  }
}

int doubletonComplementarity(QBX_context *ctx, QBX_presolve *rec, int row, int D, int64_t kD, int64_t kO) {
  QBX_internalProblem &p = ctx->internalProblem;
  const double tol = ctx->presolve_tol, inf = p.inf;
  const int o = p.jacRowCol[kO];
  const double t = p.jacRowVal[kO], aD = p.jacRowVal[kD];
  if (t != 1.0 || p.varElimKind[o] != 0 || p.varElimKind[D] == 6) return 0;
  const double b = ctx->cLoBnds[row] - p.linRowConst[row];
  const double oLo = ctx->xLoBnds[o], oUp = ctx->xUpBnds[o];
  const bool pos = t / aD > 0;
  // D = (b - t o) / aD: decreasing in o when t / aD > 0.
  double dLo = ctx->xLoBnds[D], dUp = ctx->xUpBnds[D];
  double fromOUp = finite(ctx, oUp) ? (b - t * oUp) / aD : -inf;
  double fromOLo = finite(ctx, oLo) ? (b - t * oLo) / aD : -inf;
  double lowerFromRow = pos ? fromOUp : fromOLo;
  double upperFromRow = pos ? (finite(ctx, oLo) ? (b - t * oLo) / aD : inf) : (finite(ctx, oUp) ? (b - t * oUp) / aD : inf);
  double lo = lowerFromRow > dLo ? lowerFromRow : dLo;
  double up = upperFromRow < dUp ? upperFromRow : dUp;
  if (finite(ctx, lo) && finite(ctx, up) && approxEqualFloor1(lo, up, ctol(ctx))) {
    double hi = lo > up ? lo : up;
    if (ctx->xLoBnds[D] - tol > hi) {
      printMessage(ctx, "ERROR: Infeasible variable bound deduced from presolve.\n");
      printVarName(ctx, "       Variable: ", D, "\n");
      printMessage(ctx, "       deduced upper bound = %24.14e is less than\n", hi);
      printMessage(ctx, "       lower bound = %24.14e\n", ctx->xLoBnds[D]);
      setError(rec, 1, D, -205, ctx->xLoBnds[D] - hi);
      return -205;
    }
    if (lo > ctx->xUpBnds[D] + tol) {
      printMessage(ctx, "ERROR: Infeasible variable bound deduced from presolve.\n");
      printVarName(ctx, "       Variable: ", D, "\n");
      printMessage(ctx, "       deduced lower bound = %24.14e is greater than\n", lo);
      printMessage(ctx, "       upper bound = %24.14e\n", ctx->xUpBnds[D]);
      setError(rec, 1, D, -205, lo - ctx->xUpBnds[D]);
      return -205;
    }
    if (eliminateVar(ctx, D, 6, 1)) {
      p.xLoPre[D] = lo;
      p.xUpPre[D] = up;
      if (const int rc = applyPartnerRule(ctx, rec, D, lo)) return rc;
    }
  }
  p.varElimKind[D] = 6;
  p.conElimKind[row] = 7;
  PRE_substitution &s = rec->substitutions[rec->nSubstitutions];
  s = PRE_substitution{};
  s.row = row;
  s.var = D;
  s.objCoef = rec->objCoefs != nullptr ? rec->objCoefs[D] : 0.0;
  s.coef = aD;
  s.doubletonIndex = -1;
  pushPresolveAction(rec, PRE_ACTION_COMP_DOUBLETON, rec->nSubstitutions);
  return 0;
}

int doubletonSubstitution(QBX_context *ctx, QBX_presolve *rec, int row, int D, int64_t kD, int64_t kU, bool &grouped) {
  QBX_internalProblem &p = ctx->internalProblem;
  const double tol = ctx->presolve_tol, inf = p.inf;
  if (p.nInternal < 2) return 0;
  if (!finite(ctx, p.xLoPre[D]) && !finite(ctx, p.xUpPre[D])) return 0;
  const int u = p.jacRowCol[kU];
  const double v = p.jacRowVal[kD], w = p.jacRowVal[kU];
  double fixedPart = 0, unsure = 0;
  for (int64_t k = p.jacRowStart[row]; k < p.jacRowStart[row + 1]; ++k)
    if (k != kD && k != kU && p.jacRowVal[k] != 0.0) {
      fixedPart += p.jacRowVal[k] * p.xLoPre[p.jacRowCol[k]];
      unsure += fabs(p.jacRowVal[k]) * fixRoom(ctx, p.jacRowCol[k]);
    }
  const double rhs = ctx->cLoBnds[row] - p.linRowConst[row] - fixedPart;
  const double sgn = v * w > 0 ? 1.0 : -1.0;
  double f = finite(ctx, p.xLoPre[D]) ? (rhs - v * p.xLoPre[D]) / w : sgn * inf;
  double g = finite(ctx, p.xUpPre[D]) ? (rhs - v * p.xUpPre[D]) / w : -sgn * inf;
  double lo = v * w > 0 ? g : f, up = v * w > 0 ? f : g;
  // The fixed variables' values known only to their ranges widen u's new bounds (as a
  // singleton row's do), and crossed bounds are measured at the row's scale.
  const double widen = unsure / fabs(w);
  if (widen > 0) lo -= widen, up += widen;
  int flags = 0;
  if (lo > p.xLoPre[u]) p.xLoPre[u] = lo, flags |= 1;
  if (up < p.xUpPre[u]) p.xUpPre[u] = up, flags |= 2;
  const double crossTol = tol + rowScale(ctx, row, ctx->cLoBnds[row], p.xLoPre, p.xUpPre).rounding / fabs(w) +
                          4 * DBL_EPSILON * fmax(fabs(p.xLoPre[u]), fabs(p.xUpPre[u]));
  if (p.xUpPre[u] < p.xLoPre[u] - crossTol) {
    reportInfeasibleVarBounds(ctx, u, p.xUpPre[u], p.xLoPre[u]);
    setError(rec, 1, u, -205, p.xLoPre[u] - p.xUpPre[u]);
    return -205;
  }
  if (p.xLoPre[u] > p.xUpPre[u]) {
    double t = p.xUpPre[u] > ctx->xLoBnds[u] ? p.xUpPre[u] : ctx->xLoBnds[u];
    if (t > ctx->xUpBnds[u]) t = ctx->xUpBnds[u];
    p.xLoPre[u] = p.xUpPre[u] = t;
  }
  p.xLoPre[D] = -inf;
  p.xUpPre[D] = inf;
  eliminateVar(ctx, D, 5, 1);
  eliminateRow(ctx, row, 6);
  // u is fixed at its lower bound: only when that moves none of its other rows by more than
  // presolve_tol. Bounds 1.8e-7 apart fixed so put a row of coefficient 697 2.5e-4 off its side.
  if (approxEqualFloor1(p.xLoPre[u], p.xUpPre[u], ctol(ctx)) &&
      fixingKeepsRows(ctx, grouped, u, p.xLoPre[u], p.xUpPre[u]) && eliminateVar(ctx, u, 2, 1))
    noteFixRoom(ctx, u, p.xUpPre[u] - p.xLoPre[u]);
  const int di = rec->nDoubletons;
  PRE_doubleton &d = rec->doubletons[di];
  d.row = row;
  d.substVar = D;
  d.otherVar = u;
  d.flags = flags;
  d.otherLower = p.xLoPre[u];
  d.otherUpper = p.xUpPre[u];
  const double c = rec->objCoefs != nullptr ? rec->objCoefs[D] : 0.0;
  PRE_substitution &s = rec->substitutions[rec->nSubstitutions];
  s = PRE_substitution{};
  s.row = row;
  s.var = D;
  s.objCoef = c;
  s.coef = v;
  s.doubletonIndex = di;
  updateObjCoefs(ctx, rec, row, D, v, c);
  rec->nDoubletons++;
  pushPresolveAction(rec, PRE_ACTION_SUBSTITUTION, rec->nSubstitutions);
  return 0;
}

// A column singleton of row r that the objective and every row use linearly (work.varSingleRow
// names its row).
bool plainSingleton(QBX_context *ctx, int j, int r) {
  const QBX_presolveWork &w = ctx->internalProblem.work;
  return liveVar(ctx, j) && w.varLiveCount[j] == 1 && w.varSingleRow[j] == r && candidate(ctx, j) && !coneVar(ctx, j) &&
         !inCompPair(ctx, j);
}

// Columns parallel to each other, one of which dominates others. When column k is t times
// column j over the live rows (singletons of one row are such columns), moving part of the
// activity a x of the group's reference row from k (coefficient a_k there, objective c_k) to j
// leaves every row as it is and changes the objective by (c_j / a_j - c_k / a_k) per unit of
// activity moved. When j can take any amount (its bound on that side is infinite) and costs no
// more per unit, every feasible point has one at least as good with k at the bound where its
// share of the activity is least (or most, moving the other way), and k is put there. The
// absorbing column is never one put at a bound, so the moves of a group compose, and those of
// different groups touch different columns. The fixing step then records k as a fixed
// variable, whose multiplier postsolve completes from its Lagrangian gradient: that multiplier
// is c_k - a_k' y = t (c_k / t - c_j) + t (c_j - a_j' y), of the sign of k's bound because j,
// never at its infinite side, has a reduced cost of the other sign or 0.
// cols and coefs list the group's columns and their coefficients in the reference row; the
// result is the number of columns put at a bound.
int fixDominatedInGroup(QBX_context *ctx, QBX_presolve *rec, const int32_t *cols, const double *coefs, int count) {
  QBX_internalProblem &p = ctx->internalProblem;
  const double sg = ctx->objGoal == 0 ? 1.0 : -1.0;
  auto unitCost = [&](int t) { return sg * rec->objCoefs[cols[t]] / coefs[t]; };
  // Whether member t's share a x of the row is unbounded above (up) or below.
  auto absorbs = [&](int t, bool up) {
    const int j = cols[t];
    const bool upperSide = up == (coefs[t] > 0);
    return upperSide ? !finite(ctx, p.xUpPre[j]) && !finite(ctx, p.xUpWork[j])
                     : !finite(ctx, p.xLoPre[j]) && !finite(ctx, p.xLoWork[j]);
  };
  int up = -1, down = -1;  // the cheapest absorber of more activity, the dearest of less
  for (int t = 0; t < count; ++t) {
    const double cost = unitCost(t);
    if (absorbs(t, true) && (up < 0 || cost < unitCost(up))) up = t;
    if (absorbs(t, false) && (down < 0 || cost > unitCost(down))) down = t;
  }
  if (up < 0 && down < 0) return 0;
  const double upCost = up >= 0 ? unitCost(up) : 0.0;
  const double downCost = down >= 0 ? unitCost(down) : 0.0;
  // Activity moved from the dearer absorber to the cheaper one without end: the objective is
  // unbounded below along the group if the model is feasible, which this step leaves to the solve.
  if (up >= 0 && down >= 0 && upCost < downCost) return 0;
  int fixed = 0;
  for (int t = 0; t < count; ++t) {
    const int j = cols[t];
    if (t == up || t == down || p.xLoWork[j] == p.xUpWork[j]) continue;
    const double cost = unitCost(t);
    // toLeast: the member's share goes to its least value (x at the lower bound when a > 0)
    int toLeast = -1;
    if (up >= 0 && upCost <= cost) toLeast = 1;
    else if (down >= 0 && cost <= downCost) toLeast = 0;
    if (toLeast < 0) continue;
    const bool toLower = (toLeast == 1) == (coefs[t] > 0);
    const double bound = toLower ? p.xLoWork[j] : p.xUpWork[j];
    if (!finite(ctx, bound)) continue;
    p.xLoPre[j] = p.xUpPre[j] = p.xLoWork[j] = p.xUpWork[j] = bound;
    ++fixed;
  }
  return fixed;
}

// Room in work.intScratch and work.dblScratch for a group's columns and coefficients, or for a
// column's rows and coefficients.
void allocGroupScratch(QBX_context *ctx) {
  QBX_presolveWork &w = ctx->internalProblem.work;
  const uint64_t items = static_cast<uint64_t>(ctx->numVars > ctx->numCons ? ctx->numVars : ctx->numCons) + 1;
  allocIntArray(ctx, &w.intScratch, items);
  allocDoubleArray(ctx, &w.dblScratch, items);
}

// Groups of column singletons of one equality row. The move holds on an inequality row too,
// where a singleton is much like the row's slack; there it was seen to turn a barrier run that
// drifts out along free columns (|x| near 5e9) into one that ends with a multiplier of rounding
// size on a row far from its side, which breaks complementarity. Parallel columns of two or
// more entries take the move on rows of every kind (presolveParallelColumns).
void fixDominatedSingletons(QBX_context *ctx, QBX_presolve *rec) {
  QBX_internalProblem &p = ctx->internalProblem;
  QBX_presolveWork &w = p.work;
  for (int r = 0; r < ctx->numCons; ++r) {
    if (!linearRow(ctx, r) || !liveRow(ctx, r) || ctx->conBoundType[r] != 4) continue;
    int count = 0;
    for (int64_t k = p.jacRowStart[r]; k < p.jacRowStart[r + 1]; ++k) {
      const int j = p.jacRowCol[k];
      if (p.jacRowVal[k] == 0.0 || !plainSingleton(ctx, j, r)) continue;
      w.intScratch[count] = j;
      w.dblScratch[count++] = p.jacRowVal[k];
    }
    if (count > 1) fixDominatedInGroup(ctx, rec, w.intScratch, w.dblScratch, count);
  }
}

// A column that the parallel-column groups may take: used linearly, in two or more live
// entries of nonzero coefficient, all of them in linear rows. Its live rows and coefficients,
// signed so that the first is positive, go to rows and vals; the result is their number (0
// for a column that does not qualify).
int parallelCandidate(QBX_context *ctx, int j, int32_t *rows, double *vals) {
  QBX_internalProblem &p = ctx->internalProblem;
  const QBX_presolveWork &w = p.work;
  if (!liveVar(ctx, j) || !candidate(ctx, j) || coneVar(ctx, j) || inCompPair(ctx, j)) return 0;
  int len = 0;
  double sign = 1.0;
  for (int64_t t = w.colEntryStart[j]; t < w.colEntryStart[j + 1]; ++t) {
    const double a = p.jacRowVal[w.colEntryPos[t]];
    if (a == 0.0) continue;
    const int i = w.colEntryRow[t];
    if (!linearRow(ctx, i)) return 0;
    if (len == 0 && a < 0) sign = -1.0;
    rows[len] = i;
    vals[len++] = sign * a;
  }
  return len >= 2 ? len : 0;
}

// Whether column k's live entries are a multiple of column j's: the same rows in the same
// order, each coefficient the first one's ratio times j's.
bool parallelColumns(QBX_context *ctx, int j, int k) {
  const QBX_internalProblem &p = ctx->internalProblem;
  const QBX_presolveWork &w = p.work;
  int64_t a = w.colEntryStart[j], b = w.colEntryStart[k];
  const int64_t ae = w.colEntryStart[j + 1], be = w.colEntryStart[k + 1];
  double ratio = 0.0;
  for (;;) {
    while (a < ae && p.jacRowVal[w.colEntryPos[a]] == 0.0) ++a;
    while (b < be && p.jacRowVal[w.colEntryPos[b]] == 0.0) ++b;
    if (a == ae || b == be) return a == ae && b == be;
    if (w.colEntryRow[a] != w.colEntryRow[b]) return false;
    const double va = p.jacRowVal[w.colEntryPos[a]], vb = p.jacRowVal[w.colEntryPos[b]];
    if (ratio == 0.0) ratio = vb / va;
    else if (vb != ratio * va) return false;
    ++a, ++b;
  }
}

}  // namespace

// Columns are sorted by a hash key of their entries, and those of one key are compared.
int presolveParallelColumns(QBX_context *ctx, QBX_presolve *rec) {
  QBX_internalProblem &p = ctx->internalProblem;
  QBX_presolveWork &w = p.work;
  const int n = ctx->numVars;
  if (rec == nullptr || rec->objCoefs == nullptr || n == 0) return 0;
  allocGroupScratch(ctx);
  allocIntArray(ctx, &w.colKey, static_cast<uint64_t>(n) + 1);
  allocIntArray(ctx, &w.colOrder, static_cast<uint64_t>(n) + 1);
  groupLiveEntriesByColumn(ctx);
  int count = 0, fixed = 0;
  for (int j = 0; j < n; ++j) {
    const int len = parallelCandidate(ctx, j, w.intScratch, w.dblScratch);
    if (len == 0) continue;
    // The key sums one term below 2^32 per entry: its low bits are the mixed ones.
    w.colKey[count] = static_cast<int32_t>(hashCutRow(len, w.intScratch, w.dblScratch) & 0x7fffffff);
    w.colOrder[count++] = j;
  }
  quickSortIntIdx(w.colKey, w.colOrder, 0, count - 1);
  for (int s = 0; s < count;) {
    int e = s + 1;
    while (e < count && w.colKey[e] == w.colKey[s]) ++e;
    // Members taken by a group are marked -1.
    for (int t = s; t < e; ++t) {
      const int j = w.colOrder[t];
      if (j < 0) continue;
      int size = 0;
      for (int q = t; q < e; ++q) {
        const int k = w.colOrder[q];
        if (k < 0 || (q > t && !parallelColumns(ctx, j, k))) continue;
        int64_t first = w.colEntryStart[k];
        while (p.jacRowVal[w.colEntryPos[first]] == 0.0) ++first;
        w.intScratch[size] = k;
        w.dblScratch[size++] = p.jacRowVal[w.colEntryPos[first]];
        w.colOrder[q] = -1;
      }
      if (size > 1) fixed += fixDominatedInGroup(ctx, rec, w.intScratch, w.dblScratch, size);
    }
    s = e;
  }
  return fixed;
}

int presolveDoubletonRows(QBX_context *ctx, QBX_presolve *rec, int passNumber) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (rec->doubletons == nullptr || rec->substitutions == nullptr || ctx->numLinearCons <= 0) return 0;
  bool grouped = false;
  for (int i = 0; i < ctx->numCons; ++i) {
    if (!linearRow(ctx, i) || !liveRow(ctx, i) || ctx->conBoundType[i] != 4 || p.conElimKind[i] == 7) continue;
    int live = 0;
    int64_t kD = -1, kOther = -1;
    bool cone = false;
    for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
      if (!liveEntry(ctx, i, k)) continue;
      int j = p.jacRowCol[k];
      ++live;
      if (coneVar(ctx, j)) cone = true;
      if (kD < 0 && candidate(ctx, j) && p.work.varLiveCount[j] == 1 && p.work.varSingleRow[j] == i) kD = k;
    }
    if (live != 2 || kD < 0 || cone) continue;
    for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k)
      if (k != kD && liveEntry(ctx, i, k)) kOther = k;
    const int D = p.jacRowCol[kD];
    int rc = 0;
    if (inCompPair(ctx, D)) {
      if (passNumber <= 1) rc = doubletonComplementarity(ctx, rec, i, D, kD, kOther);
    } else if (ctx->presolve != 0) {
      rc = doubletonSubstitution(ctx, rec, i, D, kD, kOther, grouped);
    }
    if (rc != 0) return rc;
  }
  markDroppedPairs(ctx);
  return 0;
}

int presolveFreeColumns(QBX_context *ctx, QBX_presolve *rec, int passNumber) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (rec == nullptr || rec->substitutions == nullptr) return 0;
  const int n = ctx->numVars;
  bool any = false;
  for (int j = 0; j < n && !any; ++j) any = candidate(ctx, j);
  if (!any) return 0;
  buildColumnData(ctx, rec);
  int rc = presolveDoubletonRows(ctx, rec, passNumber);
  if (rc < 0) return rc;
  const double br = ctx->bndrange, inf = p.inf;
  const bool minimise = ctx->objGoal == 0;
  // An empty column proves the problem unbounded only when its objective slope is one a solve
  // could tell from zero. Substitutions hand the objective the row entries of the substituted
  // column; entries at the rounding level of the row (1e-15 beside 40) would otherwise make a
  // bounded problem "unbounded", where the solve without presolve stops optimal, its reduced
  // costs being within the optimality tolerance.
  double objScale = 1.0;
  if (rec->objCoefs != nullptr)
    for (int j = 0; j < n; ++j)
      if (liveVar(ctx, j) && fabs(rec->objCoefs[j]) > objScale) objScale = fabs(rec->objCoefs[j]);
  const double zeroSlope = ctx->opttol * objScale;
  for (int j = 0; j < n; ++j) {
    if (!liveVar(ctx, j) || coneVar(ctx, j) || !candidate(ctx, j) || inCompPair(ctx, j)) continue;
    const double c = rec->objCoefs != nullptr ? rec->objCoefs[j] : 0.0;
    if (p.work.varLiveCount[j] == 0) {
      bool towardLower = minimise ? c > 0 : c < 0;
      bool towardUpper = minimise ? c < 0 : c > 0;
      if ((towardLower && p.xLoWork[j] <= -br) || (towardUpper && p.xUpWork[j] >= br)) {
        if (fabs(c) <= zeroSlope) continue;  // left in the problem, as with c = 0
        printMessage(ctx, "ERROR: Unbounded variable deduced from presolve.\n");
        printVarName(ctx, "       Variable ", j, " appearing linearly in the objective is unbounded.\n");
        printMessage(ctx, "       Problem is unbounded if feasible.\n");
        setError(rec, 1, j, -301, 0.0);
        return -301;
      }
      if (towardLower && finite(ctx, p.xLoWork[j])) {
        p.xLoPre[j] = p.xUpPre[j] = p.xUpWork[j] = p.xLoWork[j];
      } else if (towardUpper && finite(ctx, p.xUpWork[j])) {
        p.xLoPre[j] = p.xUpPre[j] = p.xLoWork[j] = p.xUpWork[j];
      }
      continue;
    }
    if (p.work.varLiveCount[j] != 1) continue;
    const int r = p.work.varSingleRow[j];
    const double a = p.work.varSingleCoef[j];
    if (r < 0 || a == 0.0 || !liveRow(ctx, r) || !liveVar(ctx, j)) continue;
    // Bounds of j implied by the row; they are opened only when j is substituted out together
    // with the row, so that no bound goes missing while the row that implies it stays.
    bool loFree = !finite(ctx, p.xLoPre[j]), upFree = !finite(ctx, p.xUpPre[j]);
    double K = 0, KU = 0;
    bool loImplied = false, upImplied = false;
    if (linearRow(ctx, r)) {
      const double cL = ctx->cLoBnds[r], cU = ctx->cUpBnds[r];
      for (int side = 0; side < 2; ++side) {
        // side 0: implied lower bound; side 1: implied upper bound
        if (side == 0 && loFree) continue;
        if (side == 1 && upFree) continue;
        bool useLower = (side == 0) == (a > 0);  // which row bound gives it
        double rb = useLower ? cL : cU;
        if (!finite(ctx, rb)) continue;
        // useLower: the others at their maximum; otherwise at their minimum.
        double sum = p.linRowConst[r];
        bool infinite = false;
        for (int64_t k = p.jacRowStart[r]; k < p.jacRowStart[r + 1] && !infinite; ++k) {
          int v = p.jacRowCol[k];
          double ak = p.jacRowVal[k];
          if (v == j || ak == 0.0) continue;
          double bnd = useLower == (ak > 0) ? p.xUpPre[v] : p.xLoPre[v];
          if (!finite(ctx, bnd)) infinite = true;
          else sum += ak * bnd;
        }
        if (infinite) continue;
        double bound = (rb - sum) / a;
        if (side == 0 && bound >= p.xLoPre[j]) loImplied = true, K = bound;
        if (side == 1 && bound <= p.xUpPre[j]) upImplied = true, KU = bound;
      }
    }
    if (!(loFree || loImplied) || !(upFree || upImplied)) continue;
    const int kind = ctx->conBoundType[r];
    bool qualifies = kind == 4;
    if (!qualifies && c != 0.0 && (kind == 1 || kind == 2)) {
      bool sameSign = (c > 0) == (a > 0);
      bool wantLowerOnly = minimise ? sameSign : !sameSign;
      qualifies = wantLowerOnly ? kind == 1 : kind == 2;
    }
    if (!qualifies || p.nInternal < 2) continue;
    const bool honor = ctx->honorBnds != nullptr && ctx->honorBnds[j] == 1;
    if (loImplied) {
      if (!honor) p.xLoPre[j] = -inf;
      if (K > p.xLoWork[j]) p.xLoWork[j] = K;
    }
    if (upImplied) {
      if (!honor) p.xUpPre[j] = inf;
      if (KU < p.xUpWork[j]) p.xUpWork[j] = KU;
    }
    eliminateVar(ctx, j, 5, 1);
    eliminateRow(ctx, r, 6);
    changeObjTypeForRow(ctx, r);
    PRE_substitution &s = rec->substitutions[rec->nSubstitutions];
    s = PRE_substitution{};
    s.row = r;
    s.var = j;
    s.objCoef = c;
    s.coef = a;
    s.doubletonIndex = -1;
    updateObjCoefs(ctx, rec, r, j, a, c);
    pushPresolveAction(rec, PRE_ACTION_SUBSTITUTION, rec->nSubstitutions);
  }
  if (rec->objCoefs != nullptr) {
    allocGroupScratch(ctx);
    fixDominatedSingletons(ctx, rec);
  }
  return 0;
}

namespace {

void improveRowCoefficient(QBX_context *ctx, QBX_presolve *rec, int row, int64_t k, int side, double *minAct,
                           double *maxAct) {
  QBX_internalProblem &p = ctx->internalProblem;
  const double tol = ctx->presolve_tol;
  const int j = p.jacRowCol[k];
  const double sg = side == 1 ? 1.0 : -1.0;
  const double bound = side == 1 ? p.cUpPre[row] : p.cLoPre[row];
  const double orientedMax = side == 1 ? *maxAct : -*minAct;
  if (!finite(ctx, bound) || !finite(ctx, orientedMax)) return;
  const double a = sg * p.jacRowVal[k], beta = sg * bound;
  const double l = p.xLoWork[j], u = p.xUpWork[j];
  double delta = 0, newA = a, newBeta = beta;
  if (a > tol && finite(ctx, u)) {
    const double M = orientedMax - a * u;
    delta = beta - M - (u - 1) * a;
    if (delta < tol) return;
    newA = a - delta;
    newBeta = beta - u * delta;
  } else if (a < -tol && finite(ctx, l)) {
    const double M = orientedMax - a * l;
    delta = beta - M - (1 + l) * a;
    if (delta < tol) return;
    newA = a + delta;
    newBeta = beta + l * delta;
  } else {
    return;
  }
  // Back to the row's own orientation; update the activities for the next entries.
  const double oldCoef = p.jacRowVal[k], newCoef = sg * newA;
  const double hi = oldCoef > 0 ? u : l, lo = oldCoef > 0 ? l : u;
  const double hiN = newCoef > 0 ? u : l, loN = newCoef > 0 ? l : u;
  *maxAct += newCoef * hiN - oldCoef * hi;
  *minAct += newCoef * loN - oldCoef * lo;
  p.jacRowVal[k] = newCoef;
  PRE_coefChange &c = rec->coefChanges[rec->nCoefChanges++];
  c.entry = static_cast<int32_t>(k);
  c.delta = oldCoef - newCoef;
  if (side == 1) {
    c.upperShift = p.cUpPre[row] - newBeta;
    c.lowerShift = 0;
    p.cUpPre[row] = newBeta;
  } else {
    c.upperShift = 0;
    c.lowerShift = p.cLoPre[row] - (-newBeta);
    p.cLoPre[row] = -newBeta;
  }
}

}  // namespace

int presolveImproveCoefficients(QBX_context *ctx, QBX_presolve *rec) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (p.nodeVarTypes == nullptr || rec->coefChanges == nullptr) return 0;
  const int before = rec->nCoefChanges;
  for (int i = 0; i < ctx->numCons; ++i) {
    if (!linearRow(ctx, i) || !liveRow(ctx, i) || ctx->conBoundType[i] == 3 || ctx->conBoundType[i] == 4) continue;
    double minAct = p.linRowConst[i], maxAct = p.linRowConst[i];
    bool minInf = false, maxInf = false;
    for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
      double a = p.jacRowVal[k];
      int j = p.jacRowCol[k];
      double lo = a > 0 ? p.xLoWork[j] : p.xUpWork[j], hi = a > 0 ? p.xUpWork[j] : p.xLoWork[j];
      if (a == 0.0) continue;
      if (finite(ctx, lo)) minAct += a * lo;
      else minInf = true;
      if (finite(ctx, hi)) maxAct += a * hi;
      else maxInf = true;
    }
    if (minInf) minAct = -p.inf;
    if (maxInf) maxAct = p.inf;
    for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
      int j = p.jacRowCol[k];
      if (p.nodeVarTypes[j] != 1 && p.nodeVarTypes[j] != 2) continue;
      if (rec->nCoefChanges >= rec->nnzJ) break;
      improveRowCoefficient(ctx, rec, i, k, 1, &minAct, &maxAct);
      if (rec->nCoefChanges >= rec->nnzJ) break;
      improveRowCoefficient(ctx, rec, i, k, -1, &minAct, &maxAct);
    }
  }
  return rec->nCoefChanges - before;
}
