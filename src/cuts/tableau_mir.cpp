// Tableau MIR cuts of the root relaxation (see tableau_mir.h).
//
// Validity does not rest on the barrier point being a vertex: the tableau row of a variable is
// a combination, with the multipliers K of one KKT solve, of the linear rows of the internal
// problem, each written exactly as an equation (an equality row over its bound, an inequality
// row with a nonnegative slack to its nearer finite bound, the row's constant term taken from
// its value at the solution). Any K gives a row that every feasible point satisfies; K only
// decides how strong the cut is. Nonlinear rows never enter the combination, the constants of
// the rows come from their bounds rather than from the solution's slack values, and tiny
// coefficients leave the cut only with their term at the relaxing bound moved into the
// right-hand side. K is corrected (by further KKT solves and a small dense factorization) so
// that it vanishes at the active nonlinear rows, at rows the factorization finds dependent, or
// at basic variables made nonbasic when the active system is not square; a correction that
// leaves K at a nonlinear row nonzero (a failed factorization) is cut off by setting K there
// to 0, which keeps the combination linear.
#include "cuts/tableau_mir.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "barrier/linsys/kkt_system.h"
#include "barrier/linsys/linsys_records.h"
#include "context/jump.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "linalg/dense_factor.h"
#include "sparse_ldl/ldl_storage.h"

namespace {

constexpr int kMaxChosen = 100;
constexpr int64_t kMaxExtra = 1000;

bool linearType(int32_t t) { return t == 1 || t == -1; }

// Work arrays of one derivation, released together; allocated without jumping so that a
// failure can release them before it leaves through the allocator.
struct Work {
  int32_t *marks = nullptr, *basic = nullptr, *chosen = nullptr, *isInt = nullptr, *side = nullptr;
  int32_t *toModel = nullptr;
  double *rhsFull = nullptr, *primal = nullptr, *dual = nullptr, *w1 = nullptr, *w2 = nullptr, *w3 = nullptr;
  double *rowConst = nullptr, *row = nullptr, *lower = nullptr, *upper = nullptr, *cut = nullptr;
  // Corrections of the tableau multipliers (see CorrSet): positions, solutions, matrices.
  int64_t *corrPos = nullptr;
  double *corrVecs = nullptr, *corrMat = nullptr, *corrScale = nullptr, *corrG = nullptr, *unitSol = nullptr;
  int32_t *corrPiv = nullptr, *depCand = nullptr, *depRows = nullptr;
};

void releaseWork(Work &w) {
  freeIntArray(&w.marks);
  freeIntArray(&w.basic);
  freeIntArray(&w.chosen);
  freeIntArray(&w.isInt);
  freeIntArray(&w.side);
  freeIntArray(&w.toModel);
  freeIntArray(&w.corrPiv);
  freeIntArray(&w.depCand);
  freeIntArray(&w.depRows);
  freeInt64Array(&w.corrPos);
  double **d[] = {&w.rhsFull, &w.primal, &w.dual, &w.w1, &w.w2, &w.w3, &w.rowConst, &w.row, &w.lower, &w.upper,
                  &w.cut, &w.corrVecs, &w.corrMat, &w.corrScale, &w.corrG, &w.unitSol};
  for (double **p : d) freeDoubleArray(p);
}

template <class T>
bool grab(QBX_context *ctx, T **slot, int64_t count) {
  void *p = nullptr;
  if (tryAllocZeroed(ctx, &p, (uint64_t)(count > 0 ? count : 1), sizeof(T)) != 0) return false;
  *slot = static_cast<T *>(p);
  return true;
}

bool finiteBound(double v, double inf) { return fabs(v) < inf; }

// The bounds a column takes in the rounding: an integer column's bounds rounded inwards, with a
// tolerance for bounds that presolve computed (a bound 1e-7 short of an integer is that integer).
void columnBounds(double lower, double upper, int32_t isInt, double inf, double *lo, double *up) {
  *lo = lower;
  *up = upper;
  if (!isInt) return;
  if (finiteBound(lower, inf)) *lo = ceil(lower - 1e-6);
  if (finiteBound(upper, inf)) *up = floor(upper + 1e-6);
}

// The model's type of each internal variable: the node's types when the mixed-integer solver
// handed them to the subproblem, else the model's own.
int32_t modelType(const QBX_context *ctx, int32_t hostVar) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  if (ip.nodeVarTypes != nullptr) return ip.nodeVarTypes[hostVar];
  return ctx->xTypes != nullptr ? ctx->xTypes[hostVar] : 0;
}

// The barrier problem holds only what the derivation can read as rows of the internal problem.
bool barrierProblemAllows(const QBX_context *ctx) {
  const BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  if (ctx->soConeData.nCones > 0 || ctx->soConeData.nConeQuadAux > 0) return false;
  if (b.nRelaxEq > 0 || b.relaxEqActive != 0 || b.nPenaltyVars > 0 || b.nPenaltyIneq > 0 || b.nPenaltyEq > 0)
    return false;
  return ip.internalCompCount == 0;
}

// The KKT storage holds the factors of the final iterate, and the rows and multipliers are there.
bool factorsAvailable(const QBX_context *ctx) {
  const BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  if (b.conToBarRow == nullptr || b.nPrimal <= 0 || b.nDual <= 0 || ip.mInternal <= 0) return false;
  if (ip.jacInternal == nullptr || ip.cInternal == nullptr || ip.lambdaInternal == nullptr) return false;
  const BAR_linsysState &ls = ctx->barLinsys;
  const BAR_linsys &kkt = ls.sys[BAR_SYS_KKT];
  return kkt.order > 0 && ls.kktFactorStatus == 0 && ls.augUsesKkt == 0;
}

}  // namespace

int64_t CUTSmarkActiveRows(QBX_context *ctx, int32_t *marks, int64_t *activeNonlinear) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  const double inf = ctx->bndrange;
  int64_t linear = 0, nonlinear = 0;
  for (int32_t r = 0; r < ip.mInternal; ++r) {
    marks[r] = 0;
    const double c = ip.cInternal[r], lo = ip.cLoBndsInternal[r], up = ip.cUpBndsInternal[r];
    const double scale = ip.cScaleInternal != nullptr ? fmax(1.0, ip.cScaleInternal[r]) : 1.0;
    double dist = HUGE_VAL;
    if (finiteBound(up, inf)) dist = fabs(c - up);
    if (finiteBound(lo, inf)) dist = fmin(dist, fabs(c - lo));
    if (!(dist / scale < ctx->feastol) || !(fabs(ip.lambdaInternal[r]) > ctx->opttol)) continue;
    marks[r] = 1;
    if (linearType(ip.cTypesInternal[r])) ++linear;
    else ++nonlinear;
  }
  if (activeNonlinear != nullptr) *activeNonlinear = nonlinear;
  return linear;
}

int CUTSmirFromTableauRow(int64_t nCols, const double *row, double rhs, const double *lower, const double *upper,
                          const int32_t *isInt, double inf, double *cut, double *cutRhs) {
  // Substitution of each column: 0 none, 1 shifted by its lower bound, 2 complemented.
  double b = rhs;
  bool anyInt = false;
  for (int64_t j = 0; j < nCols; ++j) {
    cut[j] = 0.0;
    if (row[j] == 0.0) continue;
    double lo, up;
    columnBounds(lower[j], upper[j], isInt[j], inf, &lo, &up);
    anyInt = anyInt || isInt[j];
    if (finiteBound(lo, inf)) {
      b -= row[j] * lo;
    } else if (finiteBound(up, inf)) {
      b -= row[j] * up;
    } else {
      return 1;
    }
  }
  if (!anyInt || !isfinite(b)) return 1;
  const double f0 = b - floor(b);
  if (f0 < 1e-9 || f0 > 1.0 - 1e-9) return 1;
  double out = -ceil(b) * f0;
  for (int64_t j = 0; j < nCols; ++j) {
    if (row[j] == 0.0) continue;
    double lo, up;
    columnBounds(lower[j], upper[j], isInt[j], inf, &lo, &up);
    const bool shifted = finiteBound(lo, inf);
    const double a = shifted ? row[j] : -row[j];
    double g;
    if (isInt[j]) {
      const double fj = a - floor(a);
      g = -(fmin(fj, f0) + floor(a) * f0);
    } else {
      g = -fmax(a, 0.0);
    }
    if (shifted) {
      cut[j] = g;
      out += g * lo;
    } else {
      cut[j] = -g;
      out -= g * up;
    }
  }
  *cutRhs = out;
  return 0;
}

int64_t CUTSdropTinyCoefs(int64_t n, double *cut, double *rhs, const double *lower, const double *upper, double inf,
                          double below) {
  int64_t dropped = 0;
  for (int64_t j = 0; j < n; ++j) {
    const double c = cut[j];
    if (c == 0.0 || !(fabs(c) < below)) continue;
    const double bound = c > 0.0 ? lower[j] : upper[j];
    if (!finiteBound(bound, inf)) continue;
    *rhs -= c * bound;
    cut[j] = 0.0;
    ++dropped;
  }
  return dropped;
}

int64_t CUTSchooseDependentRows(QBX_context *ctx, int32_t *candidates, int32_t *rows, int64_t count) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  const BAR_iterate &b = ctx->barIterate;
  const BAR_linsysState &ls = ctx->barLinsys;
  const LDL_ma57Arrays &f = ctx->ldl.sys[LDL_SYS_BARRIER_KKT].ma57;
  if (count <= 0 || candidates == nullptr || rows == nullptr || b.conToBarRow == nullptr) return 0;
  if (ls.sys[BAR_SYS_KKT].solverCode != BAR_LINSOLVER_MA57 || ls.kktFactorStatus != 0 || f.factorStamp == 0 ||
      f.factorIncomplete != 0 || f.FACT == nullptr || f.IFACT == nullptr || f.LIFACT < 3 || f.IFACT[2] <= 0)
    return 0;
  const int64_t order = f.N;
  if (order <= 0 || order != ls.sys[BAR_SYS_KKT].order) return 0;
  // The rank of this very factorization (the INFO pair may since have served the AUG).
  const int64_t rank = ls.kktMa57RankStamp == f.factorStamp ? ls.kktMa57Rank : order;
  const int32_t m = ip.mInternal;
  int32_t *rowOf = nullptr, *taken = nullptr;
  if (!grab(ctx, &rowOf, order) || !grab(ctx, &taken, order)) {
    freeIntArray(&rowOf);
    freeIntArray(&taken);
    abortOutOfMemory(ctx);
  }
  // The candidate row held by each matrix row (-1 for the others).
  for (int64_t i = 0; i < order; ++i) rowOf[i] = -1;
  for (int32_t r = 0; r < m; ++r) {
    if (!candidates[r]) continue;
    const int64_t mr = barrierKKTmatrixRowOfDual(ctx, b.conToBarRow[r]);
    if (mr >= 0 && mr < order) rowOf[mr] = r;
  }
  const double eps = 0x1p-52;
  const int64_t nblk = f.IFACT[2];
  double t = eps, previous = -1.0;
  int64_t found = 0;
  for (;;) {
    // One pass over the pivots in elimination order: a pivot beyond the rank, or a 1x1 pivot
    // smaller than t, is taken; the smallest pivot of a candidate row not taken is remembered.
    double smallest = HUGE_VAL;
    int64_t ordinal = 0, rec = 4, fpos = 1;
    for (int64_t blk = 0; blk < nblk; ++blk) {
      if (rec + 1 > f.LIFACT) break;
      const int64_t ncols = f.IFACT[rec - 1], nrows = f.IFACT[rec];
      if (ncols < 0 || nrows < 0 || nrows > ncols || rec + 1 + ncols > f.LIFACT) break;
      const int64_t *vars = f.IFACT + rec + 1;
      const double *tri = f.FACT + (fpos - 1);
      if (fpos - 1 + nrows * (nrows + 1) / 2 > f.LFACT) break;
      for (int64_t p = 1; p <= nrows; ++p, ++ordinal) {
        const int64_t var = vars[p - 1];
        const int64_t idx = (var < 0 ? -var : var) - 1;
        if (idx < 0 || idx >= order || taken[idx]) continue;
        const double dinv = tri[(p - 1) * nrows - (p - 1) * (p - 2) / 2];
        const int32_t r = rowOf[idx];
        if (ordinal >= rank || (var > 0 && fabs(dinv) * t > 1.0)) {
          taken[idx] = 1;
          if (r >= 0) ++found;
        } else if (r >= 0 && var > 0 && dinv != 0.0) {
          smallest = fmin(smallest, 1.0 / fabs(dinv));
        }
      }
      fpos += nrows * (nrows + 1) / 2 + nrows * (ncols - nrows);
      rec += ncols + 2;
    }
    if (found >= count || !(smallest < HUGE_VAL)) break;
    if (previous >= 0.0 && fabs(smallest - previous) <= eps) break;
    previous = smallest;
    t = 1.1 * smallest;
    if (t >= 1e-6) break;
  }
  int64_t chosen = 0;
  for (int32_t r = 0; r < m && chosen < count; ++r) {
    if (!candidates[r]) continue;
    const int64_t mr = barrierKKTmatrixRowOfDual(ctx, b.conToBarRow[r]);
    if (mr < 0 || mr >= order || !taken[mr]) continue;
    rows[chosen++] = r;
    candidates[r] = 0;
  }
  freeIntArray(&rowOf);
  freeIntArray(&taken);
  return chosen;
}

namespace {

// Positions at which corrected tableau multipliers must vanish: internal row r as r, internal
// variable j as m + j. vecs holds, per position, the KKT solution for its unit vector (the
// constraint part by internal row, then the variable part; len entries), already corrected by
// the sets built before this one; mat the LU factors of those solutions at the positions, the
// columns scaled to largest magnitude 1 (scale).
struct CorrSet {
  int64_t cnt = 0;
  int64_t *pos = nullptr;
  double *vecs = nullptr, *mat = nullptr, *scale = nullptr;
  int32_t *piv = nullptr;
  bool ok = false;
};

// The KKT solution for the unit vector at position p, by position.
void unitSolution(QBX_context *ctx, Work &w, int64_t p, double *out) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  const BAR_iterate &b = ctx->barIterate;
  const int32_t m = ip.mInternal, nInt = ip.nInternal;
  const int64_t nFull = (int64_t)b.nPrimal + b.nDual;
  memset(w.rhsFull, 0, sizeof(double) * (size_t)nFull);
  if (p < m) {
    const int32_t br = b.conToBarRow[p];
    if (br < 0 || br >= b.nDual) {
      memset(out, 0, sizeof(double) * (size_t)(m + nInt));
      return;
    }
    w.rhsFull[b.nPrimal + br] = 1.0;
  } else {
    w.rhsFull[p - m] = 1.0;
  }
  barrierKKTsolve(ctx, nullptr, w.primal, w.dual, w.rhsFull, w.w1, w.w2, w.w3, 0, 0);
  for (int32_t r = 0; r < m; ++r) {
    const int32_t br = b.conToBarRow[r];
    const double v = (br >= 0 && br < b.nDual) ? w.dual[br] : 0.0;
    out[r] = isfinite(v) ? v : 0.0;
  }
  for (int32_t j = 0; j < nInt; ++j) {
    const double v = j < b.nPrimal ? w.primal[j] : 0.0;
    out[m + j] = isfinite(v) ? v : 0.0;
  }
}

// v -= N y with M y = v at the positions (N the set's solutions, M their values there), so that
// v vanishes at the set's positions; g holds cnt doubles.
void applyCorrection(QBX_context *ctx, const CorrSet &c, int64_t len, double *v, double *g) {
  if (!c.ok || c.cnt <= 0) return;
  for (int64_t i = 0; i < c.cnt; ++i) g[i] = v[c.pos[i]];
  denseLUSolve(ctx, c.mat, (int)c.cnt, (int)c.cnt, c.piv, g, 0);
  for (int64_t j = 0; j < c.cnt; ++j) {
    const double y = g[j] / c.scale[j];
    if (y == 0.0 || !isfinite(y)) continue;
    const double *nj = c.vecs + (size_t)j * (size_t)len;
    for (int64_t q = 0; q < len; ++q) v[q] -= y * nj[q];
  }
  for (int64_t i = 0; i < c.cnt; ++i) v[c.pos[i]] = 0.0;
}

// Solves for the unit vectors of the set's positions, corrects them by the earlier sets and
// factors their matrix at the positions. False when that matrix is (numerically) singular.
bool buildCorrection(QBX_context *ctx, Work &w, CorrSet &c, const CorrSet *prior, int nPrior, int64_t len) {
  c.ok = false;
  if (c.cnt <= 0) return false;
  for (int64_t i = 0; i < c.cnt; ++i) {
    double *vi = c.vecs + (size_t)i * (size_t)len;
    unitSolution(ctx, w, c.pos[i], vi);
    for (int s = 0; s < nPrior; ++s) applyCorrection(ctx, prior[s], len, vi, w.corrG);
  }
  const int64_t n = c.cnt;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) c.mat[i * n + j] = c.vecs[(size_t)j * (size_t)len + (size_t)c.pos[i]];
  for (int64_t j = 0; j < n; ++j) {
    double big = 0.0;
    for (int64_t i = 0; i < n; ++i) big = fmax(big, fabs(c.mat[i * n + j]));
    if (!(big > 0.0) || !isfinite(big)) return false;
    c.scale[j] = big;
    for (int64_t i = 0; i < n; ++i) c.mat[i * n + j] /= big;
  }
  int info = 0;
  denseLUFactor(ctx, c.mat, (int)n, (int)n, c.piv, &info);
  if (info != 0) return false;
  for (int64_t i = 0; i < n; ++i)
    if (!(fabs(c.mat[i * n + i]) > 1e-12) || !isfinite(c.mat[i * n + i])) return false;
  c.ok = true;
  return true;
}

// Steps 2 and 4 to 7 of the derivation on allocated work arrays; may jump (the KKT solves).
int deriveWithWork(QBX_context *ctx, Work &w) {
  QBX_internalProblem &ip = ctx->internalProblem;
  const int32_t nInt = ip.nInternal, m = ip.mInternal, nModel = ctx->numVars;
  const double inf = ctx->bndrange;
  const int64_t nCols = (int64_t)nInt + m;
  // 4. Types of the internal variables and the fractional integer ones.
  for (int32_t j = 0; j < nInt; ++j) w.toModel[j] = -1;
  if (ip.varToInternal != nullptr) {
    for (int32_t h = 0; h < ip.hostN && h < nModel; ++h)
      if (ip.varToInternal[h] >= 0 && ip.varToInternal[h] < nInt) w.toModel[ip.varToInternal[h]] = h;
  } else {
    for (int32_t j = 0; j < nInt && j < nModel; ++j) w.toModel[j] = j;
  }
  int nChosen = 0;
  for (int32_t j = 0; j < nInt; ++j) {
    const int32_t t = w.toModel[j] >= 0 ? modelType(ctx, w.toModel[j]) : 0;
    w.isInt[j] = (t == 1 || t == 2) ? 1 : 0;
    const double v = ip.xInternal[j];
    if (w.isInt[j] && nChosen < kMaxChosen && fabs(v - floor(v)) > 1e-4 && fabs(v - ceil(v)) > 1e-4)
      w.chosen[nChosen++] = j;
  }
  if (nChosen == 0) {
    return CUTS_TABLEAU_NOTHING;
  }
  if (!factorsAvailable(ctx)) {
    return CUTS_TABLEAU_NOT_ALLOWED;
  }
  // 2. Active rows.
  int64_t activeNonlinear = 0;
  const int64_t R = CUTSmarkActiveRows(ctx, w.marks, &activeNonlinear);
  // 5. Basic variables: those in an active linear row.
  int64_t B = 0;
  for (int64_t p = 0; p < ip.nnzJInternal; ++p) {
    const int32_t r = ip.jacIndexConsInternal[p], j = ip.jacIndexVarsInternal[p];
    if (r < 0 || r >= m || j < 0 || j >= nInt || w.marks[r] == 0 || !linearType(ip.cTypesInternal[r])) continue;
    if (ip.jacInternal[p] != 0.0 && w.basic[j] == 0) {
      w.basic[j] = 1;
      ++B;
    }
  }
  int kept = 0;
  for (int k = 0; k < nChosen; ++k)
    if (w.basic[w.chosen[k]]) w.chosen[kept++] = w.chosen[k];
  nChosen = kept;
  // 6. Shape of the active system.
  const int64_t E = R > B ? R - B : B - R;
  if (E > kMaxExtra) {
    return CUTS_TABLEAU_NOT_ALLOWED;
  }
  bool freeNonbasic = false;
  for (int32_t j = 0; j < nInt && B > R; ++j)
    if (!w.basic[j] && !finiteBound(ip.xLoBndsInternal[j], inf) && !finiteBound(ip.xUpBndsInternal[j], inf))
      freeNonbasic = true;
  // Each linear row as an equation: a.x + const = bound (equality), a.x + const + s = upper or
  // a.x + const - s = lower (s >= 0, the nearer finite bound); side 0 marks a row left out.
  for (int32_t r = 0; r < m; ++r) {
    w.side[r] = 0;
    if (!linearType(ip.cTypesInternal[r])) continue;
    const double lo = ip.cLoBndsInternal[r], up = ip.cUpBndsInternal[r], c = ip.cInternal[r];
    const bool hasLo = finiteBound(lo, inf), hasUp = finiteBound(up, inf);
    if (hasLo && hasUp && lo == up) w.side[r] = 3;
    else if (hasUp && (!hasLo || fabs(c - up) <= fabs(c - lo))) w.side[r] = 2;
    else if (hasLo) w.side[r] = 1;
    w.rowConst[r] = c;
  }
  for (int64_t p = 0; p < ip.nnzJInternal; ++p) {
    const int32_t r = ip.jacIndexConsInternal[p], j = ip.jacIndexVarsInternal[p];
    if (r >= 0 && r < m && j >= 0 && j < nInt) w.rowConst[r] -= ip.jacInternal[p] * ip.xInternal[j];
  }
  for (int32_t r = 0; r < m; ++r)
    if (fabs(w.rowConst[r]) <= 1e-12 * fmax(1.0, fabs(ip.cInternal[r]))) w.rowConst[r] = 0.0;
  // Column bounds of the rounding: the internal bounds, then one slack per row in [0, inf).
  for (int32_t j = 0; j < nInt; ++j) {
    w.lower[j] = ip.xLoBndsInternal[j];
    w.upper[j] = ip.xUpBndsInternal[j];
  }
  for (int32_t r = 0; r < m; ++r) {
    w.lower[nInt + r] = 0.0;
    w.upper[nInt + r] = inf;
    w.isInt[nInt + r] = 0;
  }
  // 7. One cut per chosen variable (none when every chosen variable turned out nonbasic).
  if (nChosen == 0) {
    return CUTS_TABLEAU_STORED;
  }
  // Corrections of the multipliers, built once: they vanish at the active nonlinear rows (the
  // tableau of the linear rows with those rows' linearizations in the basis), at E rows that
  // the factorization shows dependent when the active rows outnumber the basic variables, or at
  // E variables made nonbasic when the basic variables outnumber the active rows. Each set's
  // solutions are corrected by the set before it, so both sets' positions vanish at the end.
  const int64_t len = nCols;
  int64_t nNonlinear = 0;
  for (int32_t r = 0; r < m; ++r)
    if (w.marks[r] && !linearType(ip.cTypesInternal[r])) ++nNonlinear;
  if (nNonlinear > 999) nNonlinear = 0;
  allocIntArray(ctx, &w.depCand, (uint64_t)(m > nInt ? m : nInt) + 1);
  allocIntArray(ctx, &w.depRows, (uint64_t)E + 1);
  int64_t nExtra = 0;
  const bool extraRows = R > B;
  if (extraRows) {
    for (int32_t r = 0; r < m; ++r) w.depCand[r] = (w.marks[r] && linearType(ip.cTypesInternal[r])) ? 1 : 0;
    nExtra = CUTSchooseDependentRows(ctx, w.depCand, w.depRows, E);
  } else if (B > R) {
    // Variables that are not chosen first, then those within 0.01 of an integer.
    for (int k = 0; k < nChosen; ++k) w.depCand[w.chosen[k]] = 1;
    for (int32_t j = 0; j < nInt && nExtra < E; ++j)
      if (w.basic[j] && !w.depCand[j]) {
        w.depRows[nExtra++] = j;
        w.depCand[j] = 2;
      }
    for (int32_t j = 0; j < nInt && nExtra < E; ++j) {
      const double v = ip.xInternal[j];
      if (w.basic[j] && w.depCand[j] != 2 && fabs(v - nearbyint(v)) <= 0.01) {
        w.depRows[nExtra++] = j;
        w.depCand[j] = 2;
      }
    }
  }
  const int64_t nPos = nNonlinear + nExtra;
  CorrSet sets[2];
  if (nPos > 0) {
    allocInt64Array(ctx, &w.corrPos, (uint64_t)nPos);
    allocDoubleArray(ctx, &w.corrVecs, (uint64_t)nPos * (uint64_t)len);
    allocDoubleArray(ctx, &w.corrMat, (uint64_t)(nNonlinear * nNonlinear + nExtra * nExtra));
    allocDoubleArray(ctx, &w.corrScale, (uint64_t)nPos);
    allocDoubleArray(ctx, &w.corrG, (uint64_t)nPos);
    allocIntArray(ctx, &w.corrPiv, (uint64_t)nPos);
    int64_t q = 0;
    for (int32_t r = 0; r < m; ++r)
      if (w.marks[r] && !linearType(ip.cTypesInternal[r]) && q < nNonlinear) w.corrPos[q++] = r;
    for (int64_t e = 0; e < nExtra; ++e) w.corrPos[q++] = extraRows ? w.depRows[e] : (int64_t)m + w.depRows[e];
    sets[0].cnt = nNonlinear;
    sets[1].cnt = nExtra;
    for (int s = 0, off = 0; s < 2; off += (int)sets[s].cnt, ++s) {
      sets[s].pos = w.corrPos + off;
      sets[s].vecs = w.corrVecs + (size_t)off * (size_t)len;
      sets[s].mat = w.corrMat + (s == 0 ? 0 : nNonlinear * nNonlinear);
      sets[s].scale = w.corrScale + off;
      sets[s].piv = w.corrPiv + off;
    }
    // A failed factorization skips the nonlinear rows' correction; for dependent rows it rules
    // every cut out (the multipliers would spread over rows that the basis cannot hold).
    buildCorrection(ctx, w, sets[0], nullptr, 0, len);
    if (!buildCorrection(ctx, w, sets[1], sets, 1, len) && extraRows && nExtra > 0) return CUTS_TABLEAU_NOT_ALLOWED;
  }
  allocDoubleArray(ctx, &w.unitSol, (uint64_t)len);
  allocDoubleArray(ctx, &ctx->tableauMirRhs, (uint64_t)nChosen);
  allocDoubleArray(ctx, &ctx->tableauMirRows, (uint64_t)nChosen * (uint64_t)(nModel > 0 ? nModel : 1));
  memset(ctx->tableauMirRows, 0, sizeof(double) * (size_t)nChosen * (size_t)(nModel > 0 ? nModel : 1));
  int code = CUTS_TABLEAU_STORED;
  for (int c = 0; c < nChosen; ++c) {
    const int32_t k = w.chosen[c];
    if ((!finiteBound(ip.xLoBndsInternal[k], inf) && !finiteBound(ip.xUpBndsInternal[k], inf)) || freeNonbasic) {
      code = CUTS_TABLEAU_FREE;
      continue;
    }
    // Row multipliers of k's tableau row: the constraint part of the KKT solution for e_k,
    // corrected as above.
    unitSolution(ctx, w, (int64_t)m + k, w.unitSol);
    applyCorrection(ctx, sets[0], len, w.unitSol, w.corrG);
    applyCorrection(ctx, sets[1], len, w.unitSol, w.corrG);
    // The combination of the linear rows (K of any other row is 0).
    for (int64_t j = 0; j < nCols; ++j) w.row[j] = 0.0;
    double rhs = 0.0;
    for (int32_t r = 0; r < m; ++r) {
      const double K = w.side[r] != 0 ? w.unitSol[r] : 0.0;
      w.cut[nInt + r] = K;  // the row's weight, kept beside the row for the slack substitution
      if (K == 0.0) continue;
      const double bound = w.side[r] == 1 ? ip.cLoBndsInternal[r] : ip.cUpBndsInternal[r];
      rhs += K * (bound - w.rowConst[r]);
      if (w.side[r] == 2) w.row[nInt + r] = K;
      else if (w.side[r] == 1) w.row[nInt + r] = -K;
    }
    for (int64_t p = 0; p < ip.nnzJInternal; ++p) {
      const int32_t r = ip.jacIndexConsInternal[p], j = ip.jacIndexVarsInternal[p];
      if (r < 0 || r >= m || j < 0 || j >= nInt) continue;
      w.row[j] += w.cut[nInt + r] * ip.jacInternal[p];
    }
    // Scale so that k's coefficient is 1 (the tableau row reads x_k + ... = rhs).
    const double pivot = w.row[k];
    if (!(fabs(pivot) > 1e-6) || !isfinite(pivot)) {
      code = CUTS_TABLEAU_NO_CUT;
      continue;
    }
    for (int64_t j = 0; j < nCols; ++j) w.row[j] /= pivot;
    rhs /= pivot;
    // Numerical noise on the other columns is not part of the tableau. The rounding needs only
    // row.x >= rhs, so a noise term leaves with its largest value over the bounds taken off the
    // right-hand side (as -row.x <= -rhs drops it); noise on an unbounded side stays.
    for (int64_t j = 0; j < nCols; ++j) w.row[j] = -w.row[j];
    rhs = -rhs;
    CUTSdropTinyCoefs(nCols, w.row, &rhs, w.lower, w.upper, inf, 1e-13);
    for (int64_t j = 0; j < nCols; ++j) w.row[j] = -w.row[j];
    rhs = -rhs;
    double cutRhs = 0.0;
    if (CUTSmirFromTableauRow(nCols, w.row, rhs, w.lower, w.upper, w.isInt, inf, w.cut, &cutRhs) != 0) {
      code = CUTS_TABLEAU_NO_CUT;
      continue;
    }
    // Slacks back in terms of the variables: s = upper - const - a.x or s = a.x + const - lower.
    for (int32_t r = 0; r < m; ++r) {
      const double h = w.cut[nInt + r];
      if (h == 0.0) continue;
      if (w.side[r] == 2) cutRhs -= h * (ip.cUpBndsInternal[r] - w.rowConst[r]);
      else cutRhs += h * (ip.cLoBndsInternal[r] - w.rowConst[r]);
      w.cut[nInt + r] = w.side[r] == 2 ? -h : h;  // the factor on the row's a.x
    }
    for (int64_t p = 0; p < ip.nnzJInternal; ++p) {
      const int32_t r = ip.jacIndexConsInternal[p], j = ip.jacIndexVarsInternal[p];
      if (r < 0 || r >= m || j < 0 || j >= nInt || w.side[r] == 0 || w.side[r] == 3) continue;
      w.cut[j] += w.cut[nInt + r] * ip.jacInternal[p];
    }
    CUTSdropTinyCoefs(nInt, w.cut, &cutRhs, w.lower, w.upper, inf, 1e-8);
    bool any = false;
    for (int32_t j = 0; j < nInt; ++j) any = any || w.cut[j] != 0.0;
    if (!any || !isfinite(cutRhs)) {
      code = CUTS_TABLEAU_NO_CUT;
      continue;
    }
    double *dst = ctx->tableauMirRows + (size_t)ctx->tableauMirNumCuts * (size_t)nModel;
    for (int32_t j = 0; j < nInt; ++j)
      if (w.toModel[j] >= 0) dst[w.toModel[j]] = w.cut[j];
    ctx->tableauMirRhs[ctx->tableauMirNumCuts] = cutRhs;
    ++ctx->tableauMirNumCuts;
    code = CUTS_TABLEAU_STORED;
  }
  return code;
}


}  // namespace

int CUTSderiveTableauMIR(QBX_context *ctx) {
  QBX_internalProblem &ip = ctx->internalProblem;
  BAR_iterate &b = ctx->barIterate;
  ctx->tableauMirNumCuts = 0;
  // 1. Only a barrier problem made of the internal problem's rows.
  if (!barrierProblemAllows(ctx)) return CUTS_TABLEAU_NOT_ALLOWED;
  // 3 (before the work starts). The cut would be in scaled variables.
  if (ctx->varScalingsGiven != 0 || ip.xScaleInternal != nullptr || ip.xShiftInternal != nullptr)
    return CUTS_TABLEAU_NOTHING;
  if (ip.nInternal <= 0 || ip.xInternal == nullptr) return CUTS_TABLEAU_NOTHING;
  const int32_t nInt = ip.nInternal, m = ip.mInternal;
  Work w;
  const int64_t nFull = (int64_t)b.nPrimal + b.nDual;
  const int64_t order = ctx->barLinsys.sys[BAR_SYS_KKT].order;
  const int64_t kktLen = order > b.nPrimal ? order : b.nPrimal;
  const int64_t nCols = (int64_t)nInt + m;
  if (!grab(ctx, &w.marks, m) || !grab(ctx, &w.basic, nInt) || !grab(ctx, &w.chosen, kMaxChosen) ||
      !grab(ctx, &w.isInt, nCols) || !grab(ctx, &w.side, m) || !grab(ctx, &w.toModel, nInt) ||
      !grab(ctx, &w.rhsFull, nFull) || !grab(ctx, &w.primal, b.nPrimal) || !grab(ctx, &w.dual, b.nDual) ||
      !grab(ctx, &w.w1, kktLen + nFull) || !grab(ctx, &w.w2, kktLen + nFull) || !grab(ctx, &w.w3, kktLen + nFull) ||
      !grab(ctx, &w.rowConst, m) || !grab(ctx, &w.row, nCols) || !grab(ctx, &w.lower, nCols) ||
      !grab(ctx, &w.upper, nCols) || !grab(ctx, &w.cut, nCols)) {
    releaseWork(w);
    abortOutOfMemory(ctx);
  }
  // The KKT solves may jump for memory: the work arrays go first, then the jump goes on.
  int code = CUTS_TABLEAU_NOTHING;
  const int rc = runProtected(ctx, [&] {
    code = deriveWithWork(ctx, w);
    return 0;
  });
  releaseWork(w);
  if (rc != 0) jumpBack(ctx, rc);
  return code;
}

int CUTStableauMirHook(QBX_context *ctx) { return CUTSderiveTableauMIR(ctx); }

int64_t CUTSaddTableauMIRCuts(CUTS_familyStats *stats, QBX_context *sub, MINLP_cutPool *pool, const double *x) {
  if (sub == nullptr || x == nullptr) return 0;
  const int64_t n = sub->numVars;
  int64_t added = 0;
  if (pool != nullptr && sub->tableauMirRows != nullptr && sub->tableauMirRhs != nullptr && n > 0) {
    int32_t *cols = nullptr;
    double *coefs = nullptr;
    if (!grab(sub, &cols, n) || !grab(sub, &coefs, n)) {
      freeIntArray(&cols);
      freeDoubleArray(&coefs);
      abortOutOfMemory(sub);
    }
    for (int32_t i = 0; i < sub->tableauMirNumCuts; ++i) {
      const double *row = sub->tableauMirRows + (size_t)i * (size_t)n;
      int64_t len = 0;
      double s = 0.0;
      // Every stored nonzero belongs to the cut: the derivation already moved the coefficients
      // it could drop into the right-hand side.
      for (int64_t j = 0; j < n; ++j) {
        if (row[j] == 0.0) continue;
        cols[len] = (int32_t)j;
        coefs[len++] = row[j];
        s += row[j] * x[j];
      }
      if (len == 0 || !(s - sub->tableauMirRhs[i] > sub->feastol)) continue;
      int64_t id;
      if (poolNewCut(pool, &id) != 0) break;
      poolSetCutScope(pool, id, 2);
      poolSetCutFamily(pool, id, CUTS_CODE_TABLEAU_MIR);
      if (poolSetCutRow(pool, len, id, cols, coefs, -DBL_MAX, sub->tableauMirRhs[i]) != 0) continue;
      ++added;
    }
    freeIntArray(&cols);
    freeDoubleArray(&coefs);
  }
  if (stats != nullptr) {
    ++stats[CUTS_FAMILY_MIR].separationsRun;
    stats[CUTS_FAMILY_MIR].nodeCuts += added;
  }
  sub->tableauMirResult = 1;
  return added;
}

int CUTSseparateTableauMir(void *, QBX_context *ctx, const CUTS_nodeView *view, const MINLP_sepRows *,
                           const double *x) {
  QBX_context *sub = view->subproblem != nullptr ? view->subproblem : ctx;
  CUTSaddTableauMIRCuts(view->stats, sub, view->genPool, x);
  return 0;
}

int CUTStableauMirAutoAllowed(void) { return 1; }
