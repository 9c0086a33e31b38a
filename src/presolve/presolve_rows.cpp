// Fixed variables, singleton rows, row activity, unbounded variables and bound tightening.
#include <float.h>
#include <math.h>

#include "context/memory.h"
#include "presolve/presolve.h"
#include "presolve/presolve_common.h"

namespace presolve {

void printVarName(QBX_context *ctx, const char *prefix, int j, const char *suffix) {
  if (ctx->xNames != nullptr && ctx->xNames[j] != nullptr)
    printMessage(ctx, "%s%s%s", prefix, ctx->xNames[j], suffix);
  else
    printMessage(ctx, "%sx[%d]%s", prefix, j, suffix);
}

void printConName(QBX_context *ctx, const char *prefix, int i, const char *suffix) {
  if (ctx->cNames != nullptr && ctx->cNames[i] != nullptr)
    printMessage(ctx, "%s%s%s", prefix, ctx->cNames[i], suffix);
  else
    printMessage(ctx, "%sc[%d]%s", prefix, i, suffix);
}

void setError(QBX_presolve *rec, int component, int index, int code, double violation) {
  rec->errorComponent = component;
  rec->errorIndex = index;
  rec->errorCode = code;
  rec->errorViolation = violation;
}

void reportInfeasibleVarBounds(QBX_context *ctx, int j, double up, double lo) {
  printMessage(ctx, "ERROR: Infeasible variable bound deduced from presolve.\n");
  printVarName(ctx, "       Variable: ", j, "\n");
  printMessage(ctx, "       deduced upper bound = %24.14e is less than\n", up);
  printMessage(ctx, "       deduced lower bound = %24.14e\n", lo);
}

RowScale rowScale(QBX_context *ctx, int i, double side, const double *lo, const double *up) {
  QBX_internalProblem &p = ctx->internalProblem;
  RowScale r;
  double size = fabs(p.linRowConst[i]);
  int terms = 0;
  for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
    const double a = fabs(p.jacRowVal[k]);
    if (a == 0.0) continue;
    const int j = p.jacRowCol[k];
    if (a > r.coef) r.coef = a;
    double m = 0;
    if (finite(ctx, lo[j])) m = fabs(lo[j]);
    if (finite(ctx, up[j]) && fabs(up[j]) > m) m = fabs(up[j]);
    size += a * m;
    r.give += a * fixRoom(ctx, j);
    ++terms;
  }
  if (finite(ctx, side)) size += fabs(side);
  r.rounding = (terms + 4) * DBL_EPSILON * size;
  return r;
}

int checkFixedRowValue(QBX_context *ctx, QBX_presolve *rec, int i) {
  QBX_internalProblem &p = ctx->internalProblem;
  double value = p.linRowConst[i];
  for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) value += p.jacRowVal[k] * p.xLoPre[p.jacRowCol[k]];
  const double cL = ctx->cLoBnds[i], cU = ctx->cUpBnds[i];
  // The row is measured at its own scale, and its variables fixed inside a range may lie
  // anywhere in it: a chain of such fixings through equality rows moves the value by more
  // than one fixing alone may (each is held to presolve_tol on the rows it is in).
  const double near = finite(ctx, cL) && value < cL ? cL : cU;
  const double tol = rowScale(ctx, i, near, p.xLoPre, p.xUpPre).allowance(ctx);
  bool below = finite(ctx, cL) && value < cL - tol;
  bool above = finite(ctx, cU) && value > cU + tol;
  if (!below && !above) return 0;
  printMessage(ctx, "ERROR: Infeasible constraint deduced from presolve.\n");
  if (ctx->cNames != nullptr && ctx->cNames[i] != nullptr)
    printMessage(ctx, "       Deduced constraint value: %s = %24.14e\n", ctx->cNames[i], value);
  else
    printMessage(ctx, "       Deduced constraint value: c[%d] = %24.14e\n", i, value);
  if (below)
    printMessage(ctx, "       violates the constraint lower bound = %24.14e\n", cL);
  else
    printMessage(ctx, "       violates the constraint upper bound = %24.14e\n", cU);
  setError(rec, 3, i, -204, below ? cL - value : value - cU);
  return -204;
}

void groupLiveEntriesByColumn(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  QBX_presolveWork &w = p.work;
  const int n = ctx->numVars, m = ctx->numCons;
  allocInt64Array(ctx, &w.colEntryStart, static_cast<uint64_t>(n) + 1);
  for (int v = 0; v <= n; ++v) w.colEntryStart[v] = 0;
  for (int i = 0; i < m; ++i)
    if (liveRow(ctx, i))
      for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) ++w.colEntryStart[p.jacRowCol[k] + 1];
  for (int v = 0; v < n; ++v) w.colEntryStart[v + 1] += w.colEntryStart[v];
  const uint64_t entries = static_cast<uint64_t>(w.colEntryStart[n]) + 1;
  allocInt64Array(ctx, &w.colEntryPos, entries);
  allocIntArray(ctx, &w.colEntryRow, entries);
  for (int i = 0; i < m; ++i)
    if (liveRow(ctx, i))
      for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
        const int64_t t = w.colEntryStart[p.jacRowCol[k]]++;
        w.colEntryPos[t] = k;
        w.colEntryRow[t] = i;
      }
  for (int v = n; v > 0; --v) w.colEntryStart[v] = w.colEntryStart[v - 1];
  w.colEntryStart[0] = 0;
}

// Bounds that coincide only within the coincidence tolerance still leave the variable a range,
// and fixing it at the lower bound moves each row it is in by |a| (up - lo). With a large
// coefficient that is a violation presolve made itself: x in [0.49999999, 0.5] fixed at the
// lower bound left 1e8 x >= 5e7 short by 1, and a model that x = 0.5 satisfies was called
// infeasible (or, in a node child, solved to an infeasible point).
//
// The test reads the variable's entries in the rows live at the time of the test. A pass may
// meet many such bounds, so the entries of the rows live at its first test are grouped by
// variable once (a scan of every row for each test would grow with the product of the model's
// sizes); rows only die within a pass, so the groups hold every entry a later test needs.
// True when the bounds are equal or no live row moves by more than presolve_tol.
bool fixingKeepsRows(QBX_context *ctx, bool &grouped, int j, double lo, double up) {
  if (lo == up) return true;
  QBX_internalProblem &p = ctx->internalProblem;
  QBX_presolveWork &w = p.work;
  if (!grouped) {
    groupLiveEntriesByColumn(ctx);
    grouped = true;
  }
  const double range = up - lo, tol = ctx->presolve_tol;
  for (int64_t t = w.colEntryStart[j]; t < w.colEntryStart[j + 1]; ++t)
    if (liveRow(ctx, w.colEntryRow[t]) && fabs(p.jacRowVal[w.colEntryPos[t]]) * range > tol) return false;
  return true;
}

// A forcing row of slack s (its activity bound is s inside its side) leaves each of its
// variables the room s / |a| from the bound it is fixed at: a small coefficient makes that a
// wide range. 1e8 x + 1e-6 y = 5e-7 with y >= 0.49999999 met its side within 1e-14, and fixing
// y at 0.49999999 left 1e8 y >= 5e7 short by 1 where y = 0.5 meets both rows. True when no
// variable's room moves a live row by more than presolve_tol (fixingKeepsRows).
static bool forcingKeepsRows(QBX_context *ctx, bool &grouped, int i, double slack) {
  if (!(slack > 0)) return true;
  QBX_internalProblem &p = ctx->internalProblem;
  for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
    const double a = p.jacRowVal[k];
    if (a == 0.0) continue;
    const int j = p.jacRowCol[k];
    const double room = fmin(slack / fabs(a), p.xUpPre[j] - p.xLoPre[j]);
    if (!fixingKeepsRows(ctx, grouped, j, 0.0, room)) return false;
  }
  return true;
}

void markDroppedPairs(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (p.compDropped == nullptr) return;
  for (int k = 0; k < ctx->numCompCons; ++k)
    if (p.varEliminated[ctx->indexComps1[k]] != 0 || p.varEliminated[ctx->indexComps2[k]] != 0) p.compDropped[k] = 1;
}

namespace {

// Counts the live entries of every row into work.rowLiveCount.
void countLiveEntries(QBX_context *ctx) {
  QBX_internalProblem &p = ctx->internalProblem;
  for (int i = 0; i < ctx->numCons; ++i) {
    int c = 0;
    for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k)
      if (liveEntry(ctx, i, k)) ++c;
    p.work.rowLiveCount[i] = c;
  }
}

bool rowHasConeVar(QBX_context *ctx, int i) {
  QBX_internalProblem &p = ctx->internalProblem;
  if (p.coneMark == nullptr) return false;
  for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k)
    if (p.coneMark[p.jacRowCol[k]] != 0) return true;
  return false;
}

// An integer or binary column of a context that itself solves the mixed-integer model (the
// MISQP method's presolve), as opposed to a node's continuous child.
bool integerVarOfMipSolve(const QBX_context *ctx, int j) {
  if (ctx->hasIntegerVars == 0 && ctx->isMipProblem == 0) return false;
  return ctx->xTypes != nullptr && (ctx->xTypes[j] == 1 || ctx->xTypes[j] == 2);
}

bool protectedInteger(QBX_context *ctx, int j) {
  QBX_internalProblem &p = ctx->internalProblem;
  return p.protectIntegerVars != 0 && p.nodeVarTypes != nullptr && (p.nodeVarTypes[j] == 1 || p.nodeVarTypes[j] == 2);
}

// Minimum and maximum activity of row i over the given bounds, +-inf once a needed bound is.
void rowActivity(QBX_context *ctx, int i, const double *lo, const double *up, double *L, double *U) {
  QBX_internalProblem &p = ctx->internalProblem;
  const double inf = p.inf;
  double l = p.linRowConst[i], u = p.linRowConst[i];
  bool lInf = false, uInf = false;
  for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
    double a = p.jacRowVal[k];
    if (a == 0.0) continue;
    int j = p.jacRowCol[k];
    double forL = a > 0 ? lo[j] : up[j], forU = a > 0 ? up[j] : lo[j];
    if (!lInf) {
      if (finite(ctx, forL)) l += a * forL;
      else lInf = true;
    }
    if (!uInf) {
      if (finite(ctx, forU)) u += a * forU;
      else uInf = true;
    }
  }
  *L = lInf ? -inf : l;
  *U = uInf ? inf : u;
}

// The bounds of variable j that the presolved problem itself keeps: its presolved bounds, and
// the host's bounds where the internal problem keeps those too (integer variables, resolve
// mode 2). A working bound may be tighter than these.
void enforcedVarBounds(QBX_context *ctx, int j, double *lo, double *up) {
  QBX_internalProblem &p = ctx->internalProblem;
  *lo = p.xLoPre[j];
  *up = p.xUpPre[j];
  const bool keepsHost = ctx->resolveMode == 2 ||
                         (p.nodeVarTypes != nullptr && (p.nodeVarTypes[j] == 1 || p.nodeVarTypes[j] == 2));
  if (keepsHost) {
    if (ctx->xLoBnds[j] > *lo) *lo = ctx->xLoBnds[j];
    if (ctx->xUpBnds[j] < *up) *up = ctx->xUpBnds[j];
  }
}

// A row's activity range over the enforced bounds, kept as a finite part and a count of
// infinite contributions per side, so one variable's contribution can be taken out or changed.
struct EnforcedActivity {
  double minFinite = 0, maxFinite = 0;
  int minInfinite = 0, maxInfinite = 0;

  void add(QBX_context *ctx, double a, int j, int sign) {
    double lo, up;
    enforcedVarBounds(ctx, j, &lo, &up);
    const double forMin = a > 0 ? lo : up, forMax = a > 0 ? up : lo;
    if (finite(ctx, forMin)) minFinite += sign * a * forMin;
    else minInfinite += sign;
    if (finite(ctx, forMax)) maxFinite += sign * a * forMax;
    else maxInfinite += sign;
  }
  // The least (minSide) or largest activity of the row without variable j; false when it is
  // unbounded.
  bool without(QBX_context *ctx, double a, int j, bool minSide, double *value) const {
    double lo, up;
    enforcedVarBounds(ctx, j, &lo, &up);
    const double own = minSide ? (a > 0 ? lo : up) : (a > 0 ? up : lo);
    const bool ownInfinite = !finite(ctx, own);
    const int others = (minSide ? minInfinite : maxInfinite) - (ownInfinite ? 1 : 0);
    if (others > 0) return false;
    *value = (minSide ? minFinite : maxFinite) - (ownInfinite ? 0.0 : a * own);
    return true;
  }
};

}  // namespace

}  // namespace presolve

using namespace presolve;

int presolveFixVariables(QBX_context *ctx, QBX_presolve *rec, int passIndex) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int n = ctx->numVars;
  const double ct = ctol(ctx);
  bool grouped = false;
  for (int j = 0; j < n; ++j) {
    if (p.varEliminated[j] != 0) continue;
    double lo = p.xLoWork[j], up = p.xUpWork[j];
    if (!finite(ctx, lo) || !finite(ctx, up)) continue;
    if (p.coneMark != nullptr && p.coneMark[j] != 0) continue;
    if (protectedInteger(ctx, j)) continue;
    bool equal = passIndex == -1 ? approxEqual(lo, up, 4.44e-16) != 0 : approxEqualFloor1(lo, up, ct) != 0;
    if (!equal || !fixingKeepsRows(ctx, grouped, j, lo, up)) continue;
    bool atStart = !startGiven(ctx, j) || fabs(ctx->x[j] - lo) <= 4.44e-16 * (fabs(lo) > 1 ? fabs(lo) : 1.0);
    if (!atStart && !shiftPermission(ctx, j)) continue;
    int side = 0;
    if (ctx->varBoundType != nullptr && ctx->varBoundType[j] == 4) side = 4;
    else if (finite(ctx, ctx->xLoBnds[j]) && approxEqualFloor1(lo, p.xLoPre[j], 1e-6)) side = 1;
    else if (finite(ctx, ctx->xUpBnds[j]) && approxEqualFloor1(lo, p.xUpPre[j], 1e-6)) side = 2;
    p.xLoPre[j] = p.xUpPre[j] = lo;
    noteFixRoom(ctx, j, up - lo);
    if (rec == nullptr || rec->fixedVars == nullptr) continue;
    if (!eliminateVar(ctx, j, 1, passIndex == -1 ? -1 : 1)) continue;
    PRE_fixedVar &e = rec->fixedVars[rec->nFixedVars];
    e.var = j;
    e.value = lo;
    e.boundSide = side;
    pushPresolveAction(rec, PRE_ACTION_FIXED, rec->nFixedVars);
    // The partner rule holds in every pass, not only for the bounds the host fixed: a member
    // fixed later by tightened bounds dropped its pair with the partner still free, and the run
    // ended optimal at a point with both members positive.
    if (inCompPair(ctx, j) && lo > p.compThreshold) {
      int q = ctx->compPartner[j];
      if (const int rc = applyPartnerRule(ctx, rec, j, lo)) return rc;
      if (p.varEliminated[q] == 0 && eliminateVar(ctx, q, 1, passIndex == -1 ? -1 : 1)) {
        PRE_fixedVar &f = rec->fixedVars[rec->nFixedVars];
        f.var = q;
        f.value = 0.0;
        f.boundSide = 0;
        pushPresolveAction(rec, PRE_ACTION_FIXED, rec->nFixedVars);
      }
    }
  }
  markDroppedPairs(ctx);
  return 0;
}

int presolveSingletonRows(QBX_context *ctx, QBX_presolve *rec) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int m = ctx->numCons;
  const double tol = ctx->presolve_tol, ct = ctol(ctx);
  countLiveEntries(ctx);
  int handled = 0;
  bool grouped = false;
  for (int i = 0; i < m; ++i) {
    if (!linearRow(ctx, i) || !liveRow(ctx, i) || p.work.rowLiveCount[i] > 1) continue;
    if (rowHasConeVar(ctx, i)) continue;
    const int64_t b = p.jacRowStart[i], e = p.jacRowStart[i + 1];
    bool shift = true;
    int64_t live = -1;
    for (int64_t k = b; k < e; ++k) {
      int j = p.jacRowCol[k];
      if (startGiven(ctx, j) && !shiftPermission(ctx, j)) shift = false;
      if (liveEntry(ctx, i, k)) live = k;
    }
    if (live < 0) {
      int rc = checkFixedRowValue(ctx, rec, i);
      if (rc != 0) return rc;
      eliminateRow(ctx, i, 1);
      if (e > b) {
        PRE_singletonRow &s = rec->singletonRows[rec->nSingletonRows];
        s = PRE_singletonRow{};
        s.row = i;
        s.var = -1;
        pushPresolveAction(rec, PRE_ACTION_SINGLETON, rec->nSingletonRows);
      }
      ++handled;
      continue;
    }
    eliminateRow(ctx, i, 1);
    const int v = p.jacRowCol[live];
    const double a = p.jacRowVal[live];
    // Activity range of the other entries (fixed variables or zero coefficients), with the
    // row's constant term.
    double maxOthers = p.linRowConst[i], minOthers = p.linRowConst[i], unsure = 0;
    for (int64_t k = b; k < e; ++k) {
      if (k == live) continue;
      double c = p.jacRowVal[k];
      int j = p.jacRowCol[k];
      if (c == 0.0) continue;
      maxOthers += c * (c > 0 ? p.xUpPre[j] : p.xLoPre[j]);
      minOthers += c * (c > 0 ? p.xLoPre[j] : p.xUpPre[j]);
      unsure += fabs(c) * fixRoom(ctx, j);
    }
    const double cL = ctx->cLoBnds[i], cU = ctx->cUpBnds[i];
    // The others' values fixed inside ranges are known only to those ranges: the bounds the
    // row gives v widen by what that leaves open, so that they never cut off the points of the
    // host's model, which a later row may need exactly (a row of coefficient 2e5 on v).
    const RowScale scale = rowScale(ctx, i, fabs(cL) > fabs(cU) || !finite(ctx, cU) ? cL : cU, p.xLoPre, p.xUpPre);
    const double widen = unsure / fabs(a);
    bool hasLo = false, hasUp = false;
    double loCand = 0, upCand = 0;
    if (a > 0) {
      if (finite(ctx, cL)) hasLo = true, loCand = (cL - maxOthers) / a;
      if (finite(ctx, cU)) hasUp = true, upCand = (cU - minOthers) / a;
    } else {
      if (finite(ctx, cU)) hasLo = true, loCand = (cU - minOthers) / a;
      if (finite(ctx, cL)) hasUp = true, upCand = (cL - maxOthers) / a;
    }
    if (widen > 0) loCand -= widen, upCand += widen;
    int lowerT = 0, upperT = 0;
    if (hasLo && loCand > p.xLoPre[v]) {
      p.xLoPre[v] = loCand;
      p.work.impliedVarLo[v] = loCand;
      lowerT = 1;
    }
    if (hasUp && upCand < p.xUpPre[v]) {
      p.xUpPre[v] = upCand;
      p.work.impliedVarUp[v] = upCand;
      upperT = 1;
    }
    // In a mixed-integer solve an integer column's new bounds are integral: 2 x = 5 proves the
    // model infeasible instead of fixing x at 2.5 for the method to accept.
    if (integerVarOfMipSolve(ctx, v)) {
      const double itol = ctx->mip_integer_tol;
      if (lowerT) p.xLoPre[v] = p.work.impliedVarLo[v] = ceil(p.xLoPre[v] - itol * (1.0 + fabs(p.xLoPre[v])));
      if (upperT) p.xUpPre[v] = p.work.impliedVarUp[v] = floor(p.xUpPre[v] + itol * (1.0 + fabs(p.xUpPre[v])));
    }
    // Crossed bounds are measured at the row's scale: presolve_tol, plus the rounding of the
    // row's arithmetic in v's units. presolve_tol alone called rows of large terms infeasible
    // for that rounding (1e11 y + x >= b with y fixed leaves x to the rounding of b, 1e-5).
    const double crossTol = tol + scale.rounding / fabs(a) + 4 * DBL_EPSILON * fmax(fabs(p.xLoPre[v]), fabs(p.xUpPre[v]));
    if (p.xUpPre[v] < p.xLoPre[v] - crossTol) {
      reportInfeasibleVarBounds(ctx, v, p.xUpPre[v], p.xLoPre[v]);
      setError(rec, 1, v, -205, p.xLoPre[v] - p.xUpPre[v]);
      return -205;
    }
    if (p.xLoPre[v] > p.xUpPre[v]) {
      double t = p.xUpPre[v] > ctx->xLoBnds[v] ? p.xUpPre[v] : ctx->xLoBnds[v];
      if (t > ctx->xUpBnds[v]) t = ctx->xUpBnds[v];
      p.xLoPre[v] = p.xUpPre[v] = t;
    }
    if (approxEqualFloor1(p.xLoPre[v], p.xUpPre[v], ct) && fixingKeepsRows(ctx, grouped, v, p.xLoPre[v], p.xUpPre[v]) &&
        (shift || fabs(ctx->x[v] - p.xLoPre[v]) <= 4.44e-16 * (fabs(p.xLoPre[v]) > 1 ? fabs(p.xLoPre[v]) : 1.0))) {
      if (eliminateVar(ctx, v, 2, 1)) {
        noteFixRoom(ctx, v, p.xUpPre[v] - p.xLoPre[v]);
        if (const int rc = applyPartnerRule(ctx, rec, v, p.xLoPre[v])) return rc;
      }
    }
    PRE_singletonRow &s = rec->singletonRows[rec->nSingletonRows];
    s.row = i;
    s.var = v;
    s.coef = a;
    s.lowerTightened = lowerT;
    s.upperTightened = upperT;
    s.newLower = p.xLoPre[v];
    s.newUpper = p.xUpPre[v];
    pushPresolveAction(rec, PRE_ACTION_SINGLETON, rec->nSingletonRows);
    ++handled;
  }
  return handled;
}

int presolveRowActivity(QBX_context *ctx, QBX_presolve *rec) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int m = ctx->numCons;
  const double tol = ctx->presolve_tol, ct = ctol(ctx), inf = p.inf;
  int reduced = 0;
  bool fixedAny = false, grouped = false;
  for (int i = 0; i < m; ++i) {
    const double cL = ctx->cLoBnds[i], cU = ctx->cUpBnds[i];
    if (!linearRow(ctx, i) || !liveRow(ctx, i)) {
      p.work.impliedRowLo[i] = -inf;
      p.work.impliedRowUp[i] = inf;
      p.cLoPre[i] = cL;
      p.cUpPre[i] = cU;
      continue;
    }
    double L, U;
    rowActivity(ctx, i, p.xLoPre, p.xUpPre, &L, &U);
    p.work.impliedRowLo[i] = L;
    p.work.impliedRowUp[i] = U;
    const int64_t b = p.jacRowStart[i], e = p.jacRowStart[i + 1];
    bool reducible = true;
    for (int64_t k = b; k < e; ++k) {
      int j = p.jacRowCol[k];
      if ((p.coneMark != nullptr && p.coneMark[j] != 0) || inCompPair(ctx, j)) reducible = false;
    }
    const bool lFin = finite(ctx, cL), uFin = finite(ctx, cU);
    // Measured at the row's scale, with the room of its variables fixed inside ranges.
    const RowScale scale = rowScale(ctx, i, lFin && finite(ctx, U) && U < cL ? cL : cU, p.xLoPre, p.xUpPre);
    const double rowTol = scale.allowance(ctx);
    if ((lFin && finite(ctx, U) && U < cL - rowTol) || (uFin && finite(ctx, L) && L > cU + rowTol)) {
      printConName(ctx, "Quembra presolver has deduced that constraint ", i, " cannot be satisfied.\n");
      bool lowSide = lFin && (U < cL - rowTol);
      setError(rec, 3, i, -204, lowSide ? cL - U : L - cU);
      return -204;
    }
    // A forcing row fixes its variables where the activity bound lies, giving away the slack
    // between that bound and the side: up to presolve_tol of it. Within the relative tolerance
    // alone that slack reached 1 on a row of 5e7 (1e8 x + y >= 5e7 with 1e8 x <= 5e7 + 1 - y
    // held y at 1 where y = 0 is optimal, and an equality row ended infeasible).
    int forcing = 0;
    if (lFin && finite(ctx, U) && approxEqual(U, cL, ct) && U - cL <= tol && reducible) forcing = 2;
    else if (uFin && finite(ctx, L) && approxEqual(L, cU, ct) && cU - L <= tol && reducible) forcing = 3;
    if (forcing != 0 && !forcingKeepsRows(ctx, grouped, i, forcing == 2 ? U - cL : cU - L)) forcing = 0;
    if (forcing != 0) {
      PRE_rowAction &a = rec->rowActions[rec->nRowActions];
      a.row = i;
      a.rowKind = forcing;
      pushPresolveAction(rec, PRE_ACTION_ROW, rec->nRowActions);
      eliminateRow(ctx, i, forcing);
      double side = forcing == 2 ? cL : cU;
      p.cLoPre[i] = p.cUpPre[i] = side;
      for (int64_t k = b; k < e; ++k) {
        double c = p.jacRowVal[k];
        if (c == 0.0) continue;
        int j = p.jacRowCol[k];
        bool toUpper = (forcing == 2) == (c > 0);
        double val = toUpper ? p.xUpPre[j] : p.xLoPre[j];
        // The slack given away, unless it is only the rounding of the row's arithmetic.
        const double slack = forcing == 2 ? U - cL : cU - L;
        noteFixRoom(ctx, j, fmin(slack > scale.rounding ? slack / fabs(c) : 0.0, p.xUpPre[j] - p.xLoPre[j]));
        p.xLoPre[j] = p.xUpPre[j] = val;
        p.work.impliedVarLo[j] = p.work.impliedVarUp[j] = val;
        if (p.varEliminated[j] == 0) eliminateVar(ctx, j, 3, 1);
      }
      fixedAny = true;
      ++reduced;
      continue;
    }
    p.cUpPre[i] = cU >= U ? inf : cU;
    p.cLoPre[i] = L >= cL ? -inf : cL;
    if (!finite(ctx, p.cUpPre[i]) && !finite(ctx, p.cLoPre[i])) {
      PRE_rowAction &a = rec->rowActions[rec->nRowActions];
      a.row = i;
      a.rowKind = 4;
      pushPresolveAction(rec, PRE_ACTION_ROW, rec->nRowActions);
      eliminateRow(ctx, i, 4);
      ++reduced;
    }
  }
  if (fixedAny) {
    countLiveEntries(ctx);
    for (int i = 0; i < m; ++i) {
      if (!linearRow(ctx, i) || !liveRow(ctx, i) || p.work.rowLiveCount[i] != 0) continue;
      int rc = checkFixedRowValue(ctx, rec, i);
      if (rc != 0) return rc;
      PRE_rowAction &a = rec->rowActions[rec->nRowActions];
      a.row = i;
      a.rowKind = 5;
      pushPresolveAction(rec, PRE_ACTION_ROW, rec->nRowActions);
      eliminateRow(ctx, i, 5);
      ++reduced;
    }
  }
  return reduced;
}

int presolveCheckUnbounded(QBX_context *ctx, QBX_presolve *rec) {
  QBX_internalProblem &p = ctx->internalProblem;
  const double br = ctx->bndrange;
  for (int j = 0; j < ctx->numVars; ++j) {
    if (!usedLinearly(ctx, j) || inCompPair(ctx, j)) continue;
    double c = rec->objCoefs != nullptr ? rec->objCoefs[j] : 0.0;
    bool downhillLow = ctx->objGoal == 0 ? c > 0 : c < 0;  // the objective improves as x decreases
    bool downhillUp = ctx->objGoal == 0 ? c < 0 : c > 0;
    bool unbounded = (downhillLow && p.xLoPre[j] <= -br) || (downhillUp && p.xUpPre[j] >= br);
    if (!unbounded) continue;
    printMessage(ctx, "ERROR: Unbounded variable deduced from presolve.\n");
    printVarName(ctx, "       Variable ", j, " appearing linearly in the objective is unbounded.\n");
    int code = -300;
    if (ctx->numCons > 0 || ctx->numCompCons > 0) {
      printMessage(ctx, "       Problem is unbounded if feasible.\n");
      code = -301;
    }
    setError(rec, 1, j, code, 0.0);
    return code;
  }
  return 0;
}

int presolveTightenBounds(QBX_context *ctx, QBX_presolve *rec) {
  QBX_internalProblem &p = ctx->internalProblem;
  const int n = ctx->numVars, m = ctx->numCons;
  const double inf = p.inf;
  if (rec->boundTightenings == nullptr) return 0;
  int count = 0;
  const int limit = 2 * n;
  for (int i = 0; i < m && rec->nBoundTightenings < limit; ++i) {
    if (!linearRow(ctx, i) || !liveRow(ctx, i)) continue;
    double Lw, Uw;
    rowActivity(ctx, i, p.xLoWork, p.xUpWork, &Lw, &Uw);
    // A bound implied by the row is dropped from the presolved problem only when the row and
    // the bounds the presolved problem keeps imply it: a working bound that was itself implied
    // and dropped must never justify dropping another (two such bounds could justify each
    // other), and neither may a working bound the presolved problem does not keep.
    EnforcedActivity kept;
    kept.minFinite = kept.maxFinite = p.linRowConst[i];
    for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k)
      if (p.jacRowVal[k] != 0.0) kept.add(ctx, p.jacRowVal[k], p.jacRowCol[k], 1);
    for (int64_t k = p.jacRowStart[i]; k < p.jacRowStart[i + 1]; ++k) {
      const double a = p.jacRowVal[k];
      if (a == 0.0) continue;
      const int v = p.jacRowCol[k];
      const bool isInt = p.nodeVarTypes != nullptr && (p.nodeVarTypes[v] == 1 || p.nodeVarTypes[v] == 2);
      for (int pass = 0; pass < 2; ++pass) {
        // pass 0: the row's upper side; pass 1: its lower side
        const double o = finite(ctx, Lw) ? Lw - a * (a > 0 ? p.xLoWork[v] : p.xUpWork[v]) : -inf;
        const double u = finite(ctx, Uw) ? Uw - a * (a > 0 ? p.xUpWork[v] : p.xLoWork[v]) : inf;
        const double side = pass == 0 ? p.cUpPre[i] : p.cLoPre[i];
        if (!finite(ctx, side) || !finite(ctx, o) || !finite(ctx, u) || rec->nBoundTightenings >= limit) continue;
        if (fabs(a) < 1.0) continue;
        const double R = pass == 0 ? (side - o) / a : (side - u) / a;
        const bool upperBound = (pass == 0) == (a > 0);
        bool applied = false;
        double newBound = 0;
        if (upperBound) {
          if (isInt) {
            // The bound tested and the bound set agree: a point within 1e-6 of R stays feasible.
            double f = floor(R + 1e-6);
            if (p.xUpWork[v] > f + 1e-6) applied = true, newBound = f;
          } else if (p.xUpWork[v] > R + 1e-6) {
            applied = true, newBound = R;
          }
        } else {
          if (isInt) {
            double c = ceil(R - 1e-6);
            if (c > p.xLoWork[v] + 1e-6) applied = true, newBound = c;
          } else if (p.xLoWork[v] + 1e-6 < R) {
            applied = true, newBound = R;
          }
        }
        if (!applied) continue;
        const bool honor = ctx->honorBnds != nullptr && ctx->honorBnds[v] == 1;
        bool open = !honor;
        if (open) {
          // The same bound from the kept bounds of the others must reach the presolved bound.
          double rest = 0;
          open = kept.without(ctx, a, v, pass == 0, &rest);
          if (open) {
            double implied = (side - rest) / a;
            if (isInt && integerVarOfMipSolve(ctx, v)) implied = upperBound ? floor(implied + 1e-6) : ceil(implied - 1e-6);
            open = upperBound ? implied <= p.xUpPre[v] : implied >= p.xLoPre[v];
          }
        }
        if (open) kept.add(ctx, a, v, -1);
        if (upperBound) {
          p.xUpWork[v] = newBound;
          if (open) p.xUpPre[v] = inf;
        } else {
          p.xLoWork[v] = newBound;
          if (open) p.xLoPre[v] = -inf;
        }
        if (open) kept.add(ctx, a, v, 1);
        PRE_boundTightening &t = rec->boundTightenings[rec->nBoundTightenings];
        t.var = v;
        t.side = upperBound ? 1 : -1;
        t.row = i;
        t.coef = a;
        t.newBound = newBound;
        pushPresolveAction(rec, PRE_ACTION_TIGHTENING, rec->nBoundTightenings);
        ++count;
        if (pass == 0) Uw = u + newBound * a;
        else Lw = o + newBound * a;
        if (p.xLoWork[v] > p.xUpWork[v]) {
          // Crossed bounds within feastol of each other are rounding of the row's arithmetic:
          // relative to the larger of 1 and their magnitudes, so that a bound at 0 crossed by
          // 1e-16 is not taken for proof of infeasibility.
          if (!approxEqualFloor1(p.xLoWork[v], p.xUpWork[v], ctx->feastol)) {
            reportInfeasibleVarBounds(ctx, v, p.xUpWork[v], p.xLoWork[v]);
            setError(rec, 1, v, -205, p.xLoWork[v] - p.xUpWork[v]);
            return -205;
          }
          if (upperBound) p.xUpWork[v] = p.xLoWork[v];
          else p.xLoWork[v] = p.xUpWork[v];
        }
      }
    }
  }
  return count;
}
