#include "minlp/oa_master.h"

#include <float.h>
#include <math.h>

#include "context/jump.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "minlp/hqg.h"
#include "minlp/lincons.h"

namespace {

// Work arrays of one call. Plain pointers: a jump out of the body never crosses a destructor;
// withScratch releases them and passes the jump on.
struct Scratch {
  double *bndLo = nullptr, *bndUp = nullptr, *sums = nullptr, *values = nullptr;
  int32_t *rowOf = nullptr, *rowIdx = nullptr, *colIdx = nullptr;
  void release() {
    freeDoubleArray(&bndLo);
    freeDoubleArray(&bndUp);
    freeDoubleArray(&sums);
    freeDoubleArray(&values);
    freeIntArray(&rowOf);
    freeIntArray(&rowIdx);
    freeIntArray(&colIdx);
  }
};

template <class Body>
void withScratch(QBX_context *ctx, Scratch &s, Body &&body) {
  const int rc = runProtected(ctx, [&body] {
    body();
    return 0;
  });
  s.release();
  if (rc != 0) jumpBack(ctx, rc);
}

bool isLinearCon(const QBX_context *ctx, int i) { return ctx->cTypes != nullptr && ctx->cTypes[i] == 1; }

bool finiteLower(const QBX_context *ctx, double v) { return v > -ctx->bndrange; }
bool finiteUpper(const QBX_context *ctx, double v) { return v < ctx->bndrange; }

// A linear or constant objective: its row is exact at any point and goes into the master once.
bool objectiveRowExact(const QBX_context *ctx) { return ctx->objType == 1 || ctx->objType == -1; }

double conLower(const QBX_context *ctx, int i) { return ctx->cLoBnds != nullptr ? ctx->cLoBnds[i] : -DBL_MAX; }
double conUpper(const QBX_context *ctx, int i) { return ctx->cUpBnds != nullptr ? ctx->cUpBnds[i] : DBL_MAX; }

// Linearization entries below this fraction of their row's largest one are below what the LP
// solves resolve (their dual tolerance is 1e-8) and mostly the rounding left in a derivative that
// is 0 at the point (-1.8e-15 beside entries of 29 at a stationary point).
constexpr double kNoiseEntry = 1e-9;

double largestEntry(const double *v, int64_t count) {
  double big = 0.0;
  for (int64_t k = 0; k < count; ++k) big = fmax(big, fabs(v[k]));
  return big;
}

// Whether a linearization entry a of column j is noise that opens a ray of the master: tiny
// beside its row's largest entry (big), with j unbounded in the direction in which a * x_j
// falls (lowering) or rises (raising). Such an entry let the objective variable fall without end
// along a column whose true slope is 0: presolve called the master unbounded or infeasible, the
// active-set method took a step of 6e11 along it and answered 84.5 for a node whose bound is
// 87.3. Entries on bounded columns stay: they open no ray.
bool rayNoise(const QBX_context *ctx, int j, double a, double big, bool lowering, bool raising) {
  if (a == 0.0 || !(fabs(a) <= kNoiseEntry * big)) return false;
  const bool loOpen = ctx->xLoBnds == nullptr || !finiteLower(ctx, ctx->xLoBnds[j]);
  const bool upOpen = ctx->xUpBnds == nullptr || !finiteUpper(ctx, ctx->xUpBnds[j]);
  // a * x_j falls when x_j falls for a > 0 and when it rises for a < 0.
  const bool fallsOpen = a > 0.0 ? loOpen : upOpen;
  const bool risesOpen = a > 0.0 ? upOpen : loOpen;
  return (lowering && fallsOpen) || (raising && risesOpen);
}

// Objective row g.x - eta at xbar: eta >= f + g(x - xbar) (minimising) or <= (maximising).
void appendObjectiveRow(QBX_context *ctx, const double *xbar, const double *g, double f, MINLP_lincons *master) {
  const int n = ctx->numVars;
  // The row of a linear objective is exact; that of a nonlinear one drops its noise entries on
  // columns along which the objective variable could improve without end.
  const bool exact = objectiveRowExact(ctx);
  const double big = exact ? 0.0 : largestEntry(g, n);
  const bool minimising = ctx->objGoal != 1;
  Scratch s;
  withScratch(ctx, s, [&] {
    allocIntArray(ctx, &s.rowIdx, static_cast<uint64_t>(n) + 1);
    allocIntArray(ctx, &s.colIdx, static_cast<uint64_t>(n) + 1);
    allocDoubleArray(ctx, &s.values, static_cast<uint64_t>(n) + 1);
    int64_t k = 0;
    double r = 0.0;
    for (int j = 0; j < n; ++j) {
      if (g[j] == 0.0) continue;
      if (!exact && rayNoise(ctx, j, g[j], big, minimising, !minimising)) continue;
      s.rowIdx[k] = 0;
      s.colIdx[k] = j;
      s.values[k] = g[j];
      r += g[j] * xbar[j];
      ++k;
    }
    s.rowIdx[k] = 0;
    s.colIdx[k] = n;
    s.values[k] = -1.0;
    ++k;
    r -= f;
    const double lo = ctx->objGoal == 1 ? r : -DBL_MAX;
    const double up = ctx->objGoal == 1 ? DBL_MAX : r;
    LINCONSappendRows(1, &lo, &up, k, s.rowIdx, s.colIdx, s.values, master);
  });
}

// Which sides of nonlinear constraint i a linearisation keeps: bit 1 the lower, bit 2 the upper.
// A one-sided constraint keeps its side. A ranged or equality constraint keeps only the side
// that is active: by the multiplier's sign (positive: the upper bound, negative: the lower one;
// the sign is negated when maximising, where the host's multipliers carry the other sign), or,
// without a multiplier, by the side the point violates.
int activeSides(const QBX_context *ctx, int i, const double *lambda, double ci) {
  const double lo = conLower(ctx, i), up = conUpper(ctx, i);
  const bool hasLo = finiteLower(ctx, lo), hasUp = finiteUpper(ctx, up);
  if (!(hasLo && hasUp)) return (hasLo ? 1 : 0) | (hasUp ? 2 : 0);
  if (lambda != nullptr) {
    const double li = ctx->objGoal == 1 ? -lambda[i] : lambda[i];
    if (li > 0.0) return 2;
    if (li < 0.0) return 1;
  }
  if (ci > up) return 2;
  if (ci < lo) return 1;
  return 0;
}

// Appends the rows of the nonlinear constraints that select() picks: J_i.x within the kept
// sides of [lo - c_i + J_i.xbar, up - c_i + J_i.xbar].
template <class Select>
void appendConstraintRows(QBX_context *ctx, const double *xbar, const double *lambda, const double *c,
                          const double *jac, MINLP_lincons *master, Select &&select) {
  const int m = ctx->numCons;
  const int64_t nnz = ctx->nnzJ;
  if (m <= 0) return;
  Scratch s;
  withScratch(ctx, s, [&] {
    allocIntArray(ctx, &s.rowOf, static_cast<uint64_t>(m));
    int32_t rows = 0;
    for (int i = 0; i < m; ++i) {
      s.rowOf[i] = -1;
      if (isLinearCon(ctx, i) || !select(i)) continue;
      if (activeSides(ctx, i, lambda, c[i]) == 0) continue;
      s.rowOf[i] = rows++;
    }
    if (rows == 0) return;
    int64_t k = 0;
    for (int64_t p = 0; p < nnz; ++p)
      if (s.rowOf[ctx->jacIndexCons[p]] >= 0) ++k;
    allocDoubleArray(ctx, &s.bndLo, static_cast<uint64_t>(rows));
    allocDoubleArray(ctx, &s.bndUp, static_cast<uint64_t>(rows));
    allocDoubleArray(ctx, &s.sums, static_cast<uint64_t>(rows));
    allocIntArray(ctx, &s.rowIdx, static_cast<uint64_t>(k) + 1);
    allocIntArray(ctx, &s.colIdx, static_cast<uint64_t>(k) + 1);
    allocDoubleArray(ctx, &s.values, static_cast<uint64_t>(k) + 1);
    // The largest entry of each row (in bndLo until the bounds are set), for its noise entries.
    for (int32_t r = 0; r < rows; ++r) {
      s.sums[r] = 0.0;
      s.bndLo[r] = 0.0;
    }
    for (int64_t p = 0; p < nnz; ++p) {
      const int32_t r = s.rowOf[ctx->jacIndexCons[p]];
      if (r >= 0) s.bndLo[r] = fmax(s.bndLo[r], fabs(jac[p]));
    }
    int64_t q = 0;
    for (int64_t p = 0; p < nnz; ++p) {
      const int32_t i = ctx->jacIndexCons[p];
      const int32_t r = s.rowOf[i];
      if (r < 0) continue;
      const int32_t j = ctx->jacIndexVars[p];
      // A kept upper side is relaxed as the row's value falls, a kept lower side as it rises.
      const int sides = activeSides(ctx, i, lambda, c[i]);
      if (rayNoise(ctx, j, jac[p], s.bndLo[r], (sides & 2) != 0, (sides & 1) != 0)) continue;
      s.rowIdx[q] = r;
      s.colIdx[q] = j;
      s.values[q] = jac[p];
      s.sums[r] += jac[p] * xbar[j];
      ++q;
    }
    for (int i = 0; i < m; ++i) {
      const int32_t r = s.rowOf[i];
      if (r < 0) continue;
      const int sides = activeSides(ctx, i, lambda, c[i]);
      const double lo = conLower(ctx, i), up = conUpper(ctx, i);
      s.bndLo[r] = ((sides & 1) != 0 && finiteLower(ctx, lo)) ? lo - c[i] + s.sums[r] : -DBL_MAX;
      s.bndUp[r] = ((sides & 2) != 0 && finiteUpper(ctx, up)) ? up - c[i] + s.sums[r] : DBL_MAX;
    }
    LINCONSappendRows(rows, s.bndLo, s.bndUp, q, s.rowIdx, s.colIdx, s.values, master);
  });
}

}  // namespace

void HQGbuildMaster(QBX_context *ctx, MINLP_hqg *hqg, const double *xbar, const double *objGrad, const double *jac,
                    double obj, MINLP_lincons **slot) {
  const int n = ctx->numVars, m = ctx->numCons;
  LINCONScreate(n + 1, m, ctx, slot);
  MINLP_lincons *master = *slot;
  // Without this row a constant objective left the objective variable free and every master
  // unbounded.
  if (objectiveRowExact(ctx)) appendObjectiveRow(ctx, xbar, objGrad, obj, master);
  int32_t nonlinearRows = 0, nonlinearNonzeros = 0;
  for (int i = 0; i < m; ++i)
    if (!isLinearCon(ctx, i)) ++nonlinearRows;
  for (int64_t p = 0; p < ctx->nnzJ; ++p)
    if (!isLinearCon(ctx, ctx->jacIndexCons[p])) ++nonlinearNonzeros;
  if (m - nonlinearRows > 0) {
    Scratch s;
    withScratch(ctx, s, [&] {
      const int32_t rows = m - nonlinearRows;
      const int64_t k = ctx->nnzJ - nonlinearNonzeros;
      allocIntArray(ctx, &s.rowOf, static_cast<uint64_t>(m));
      allocDoubleArray(ctx, &s.bndLo, static_cast<uint64_t>(rows));
      allocDoubleArray(ctx, &s.bndUp, static_cast<uint64_t>(rows));
      allocIntArray(ctx, &s.rowIdx, static_cast<uint64_t>(k) + 1);
      allocIntArray(ctx, &s.colIdx, static_cast<uint64_t>(k) + 1);
      allocDoubleArray(ctx, &s.values, static_cast<uint64_t>(k) + 1);
      int32_t r = 0;
      for (int i = 0; i < m; ++i) {
        s.rowOf[i] = -1;
        if (!isLinearCon(ctx, i)) continue;
        const double constant = ctx->cConstants != nullptr ? ctx->cConstants[i] : 0.0;
        const double lo = conLower(ctx, i), up = conUpper(ctx, i);
        s.bndLo[r] = finiteLower(ctx, lo) ? lo - constant : lo;
        s.bndUp[r] = finiteUpper(ctx, up) ? up - constant : up;
        s.rowOf[i] = r++;
      }
      int64_t q = 0;
      for (int64_t p = 0; p < ctx->nnzJ; ++p) {
        const int32_t row = s.rowOf[ctx->jacIndexCons[p]];
        if (row < 0) continue;
        s.rowIdx[q] = row;
        s.colIdx[q] = ctx->jacIndexVars[p];
        s.values[q] = jac[p];
        ++q;
      }
      LINCONSappendRows(rows, s.bndLo, s.bndUp, q, s.rowIdx, s.colIdx, s.values, master);
    });
  }
  if (hqg != nullptr) {
    hqg->numNonlinearCons = nonlinearRows;
    hqg->numNonlinearNonzeros = nonlinearNonzeros;
    if (hqg->debugOutput == 1 && hqg->debugFile != nullptr)
      LINCONSdump(hqg->debugFile, master, "TBD here is the initial HQG master LP");
  }
}

void HQGaddLinearizations(QBX_context *ctx, MINLP_hqg *hqg, const double *xbar, const double *lambda,
                          const double *c, double obj, const double *objGrad, const double *jac,
                          MINLP_lincons *master) {
  (void)hqg;
  if (!objectiveRowExact(ctx)) appendObjectiveRow(ctx, xbar, objGrad, obj, master);
  appendConstraintRows(ctx, xbar, lambda, c, jac, master,
                       [lambda](int i) { return lambda != nullptr && lambda[i] != 0.0; });
}

void HQGaddFeasLinearizations(QBX_context *ctx, MINLP_hqg *hqg, const double *xbar, const double *c,
                              const double *jac, MINLP_lincons *master) {
  (void)hqg;
  appendConstraintRows(ctx, xbar, nullptr, c, jac, master, [ctx, c](int i) {
    return c[i] > conUpper(ctx, i) || c[i] < conLower(ctx, i);
  });
}

void HQGaddPointLinearizations(QBX_context *ctx, MINLP_hqg *hqg, const double *xbar, const double *c, double obj,
                               const double *objGrad, const double *jac, int withObjective,
                               MINLP_lincons *master) {
  if (withObjective != 0 && !objectiveRowExact(ctx)) appendObjectiveRow(ctx, xbar, objGrad, obj, master);
  HQGaddFeasLinearizations(ctx, hqg, xbar, c, jac, master);
}
