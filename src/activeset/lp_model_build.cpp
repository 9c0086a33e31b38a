// The LP subproblem of an active-set iteration.
#include "activeset/lp_model_build.h"

#include <float.h>
#include <math.h>
#include <stdio.h>

#include "activeset/constraint_form.h"
#include "activeset/working_set.h"
#include "context/context.h"
#include "context/debug_files.h"
#include "lp/lp_backends.h"

namespace {

// Back end 1 (CLP) takes DBL_MAX as infinity, the others 1e20; bounds and the back end must agree
// on it.
double infinityOf(int lpsolver) { return lpsolver == 1 ? DBL_MAX : 1e20; }

// The elastic layout of `mode` in the state's elasticCol; returns W.
int elasticLayout(QBX_context *ctx, int mode, int32_t *numIneq) {
  // Overwrites the state's elasticCol (a negative entry means that the row has no elastic column)
  // and elasticEqCount. Callers therefore pass the mode whose columns they are about to write.
  AS_state &s = ctx->activeSet;
  const int W = elasticColumnsAS(mode, s.n, s.mE, s.mAS, s.asToHost, ctx->internalProblem.cTypesInternal,
                                 s.elasticCol, numIneq);
  s.elasticEqCount = W;
  return W;
}

}  // namespace

// Sizes the arrays once for the larger of two problems, the step LP with all rows penalised and
// the multiplier LP. For n = 10, mE = 2, mI = 3 these need 17 and 35 columns, so 35 are reserved,
// with max(5, 10) = 10 rows.
void allocateLPModelArrays(QBX_context *ctx) {
  const AS_state &s = ctx->activeSet;
  const int64_t n = s.n, mAS = s.mAS;
  const int64_t mode1Cols = n + 2 * static_cast<int64_t>(s.mE) + s.mI;
  const int64_t multCols = mAS + 3 * n;
  const int64_t cols = mode1Cols > multCols ? mode1Cols : multCols;
  const int64_t rows = mAS > n ? mAS : n;
  const int64_t mode1Nnz = s.nnzJAS + 2 * static_cast<int64_t>(s.mE) + s.mI;
  const int64_t multNnz = s.nnzJAS + 3 * n;
  const int64_t nnz = mode1Nnz > multNnz ? mode1Nnz : multNnz;
  reserveLPModel(ctx, static_cast<int>(cols > 0 ? cols : 1), static_cast<int>(rows > 0 ? rows : 1),
                 nnz > 0 ? nnz : 1);
}

// A penalised equality takes two elastic columns and a penalised inequality one, with a single
// matrix entry in each. With n = 10, two equalities and three inequalities penalised that is 10 +
// 4 + 3 = 17 columns and 7 extra nonzeros.
void setLPModelCounts(QBX_context *ctx, int mode) {
  AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  lpm.lpPenaltyMode = mode;
  s.lpPenaltyMode = mode;
  int32_t ineq = 0;
  const int W = elasticLayout(ctx, mode, &ineq);
  lpm.lpNumRows = s.mAS;
  lpm.lpNumGeRows = s.mI;
  lpm.lpNumPenalisedEq = W;
  lpm.lpNumPenalisedIneq = ineq;
  const int cols = s.n + 2 * W + ineq;
  // The back end's model has the old column count: only a full load can change it.
  if (cols != lpm.lpNumCols) lpm.lpMustReload = 1;
  lpm.lpElasticEnd = cols;
  lpm.lpNumCols = cols;
  lpm.lpNumNonzeros = s.nnzJAS + 2 * static_cast<int64_t>(W) + ineq;
  s.numPenalisedEq = W;
  s.numPenalisedIneq = ineq;
  s.lpRows = s.mAS;
  s.lpCols = cols;
}

// The order matters: the counts fix lpNumCols for the costs, the structure gives the column starts
// that the values need, and the warm-start basis reads the finished column bounds.
void updateLPModel(QBX_context *ctx, int mode) {
  AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  const QBX_internalProblem &ip = ctx->internalProblem;
  setLPModelCounts(ctx, mode);

  // These per-iteration records are reset even when the previous LP is repeated, so they come
  // before the early return.
  lpm.lpStepSolves = 0;
  lpm.lpStepIterations = 0;
  lpm.lpStepLPSolves = 0;
  lpm.lpStepQPSolves = 0;
  lpm.lpMultipleCount = 1;
  lpm.lpRadiusRatio = 1.0;
  lpm.lpBestReduction = 1e20;
  lpm.lpSteeringOutcome = 0;
  lpm.lpObjectiveKind = 1;
  lpm.lpLocalInfeasible = 0;
  lpm.lpInfeasAtX = s.infeas;
  s.lpSolvesIter = 0;

  // The iteration repeats the previous LP: its arrays stay as they are.
  if (s.retryLP != 0) return;

  const int lpsolver = ctx->act_lpsolver;
  const double inf = infinityOf(lpsolver);
  setLPStepBounds(ctx, s.x, s.DeltaLP, ip.xLoBndsInternal, ip.xUpBndsInternal, lpm.lpColLower, lpm.lpColUpper,
                  lpsolver, mode, s.sqpIter);

  // The linearised row c + J d >= 0 is stored as J d >= -c: c = -3 asks for J d >= 3. An equality
  // takes the same value on both sides, after the CLP clamp, so the sides stay equal.
  for (int i = 0; i < s.mAS; ++i) {
    double lo = -s.c[i];
    if (lpsolver == 1 && lo < -QBX_LP_CLP_BOUND) lo = -QBX_LP_CLP_BOUND;
    lpm.lpRowLower[i] = lo;
    lpm.lpRowUpper[i] = i < s.mE ? lo : inf;
  }

  // The LP minimises g'd plus nu times the elastic columns, that is, the linear model with an L1
  // penalty on violated rows.
  for (int j = 0; j < s.n; ++j) lpm.lpObjective[j] = s.g[j];
  if (mode != 0)
    for (int j = s.n; j < lpm.lpNumCols; ++j) lpm.lpObjective[j] = s.nu;

  buildLPColumnStructure(ctx, s.nnzJAS, s.jacRow, s.jacCol, s.jacColCount, mode, lpm.lpFill, lpm.lpRowIndex,
                         lpm.lpColIndex, lpm.lpColCount, lpm.lpColStarts);
  fillLPMatrixValues(ctx, s.nnzJAS, s.jacValues, s.jacCol, mode, lpm.lpColStarts, lpm.lpFill, lpm.lpValues);

  // Crossover warm-starts its first LP from the working set of the barrier point.
  if (s.crossover != 0 && s.lpSolvesTotal == 0) setLPBasisFromActiveSet(ctx);

  lpm.lpMultipleContinue = s.multipleLP;
}

// Turns the Jacobian triplets, with indices from 1, into compressed columns with indices from 0,
// then appends the elastic columns. jacColCount must match the triplets exactly, or a column would
// run into the next one.
void buildLPColumnStructure(QBX_context *ctx, int64_t nnz, const int32_t *jacRows, const int32_t *jacCols,
                            const int32_t *jacColCount, int mode, int64_t *lpFill, int32_t *lpRowIndex,
                            int32_t *lpColIndex, int32_t *lpColCount, int64_t *lpColStarts) {
  AS_state &s = ctx->activeSet;
  const int n = s.n, mE = s.mE, mAS = s.mAS;
  int32_t ineq = 0;
  const int W = elasticLayout(ctx, mode, &ineq);
  const int cols = n + 2 * W + ineq;
  for (int j = 0; j < n; ++j) lpColCount[j] = jacColCount[j];
  for (int j = n; j < cols; ++j) lpColCount[j] = 1;
  lpColStarts[0] = 0;
  // Running sums: counts 2, 1, 3 give starts 0, 2, 3, 6.
  for (int j = 0; j < cols; ++j) {
    lpColStarts[j + 1] = lpColStarts[j] + lpColCount[j];
    lpFill[j] = 0;
  }
  // lpFill is the next free place within a column. Entries keep the order of the triplets, so rows
  // inside a column need not be sorted.
  for (int64_t k = 0; k < nnz; ++k) {
    const int c = jacCols[k] - 1;
    const int64_t p = lpColStarts[c] + lpFill[c]++;
    lpRowIndex[p] = jacRows[k] - 1;
    lpColIndex[p] = c;
  }
  auto put = [&](int col, int row) {
    const int64_t p = lpColStarts[col] + lpFill[col]++;
    lpRowIndex[p] = row;
    lpColIndex[p] = col;
  };
  // The two columns of an equality lie W apart: with W = 2, a row whose first column is 10 has its
  // partner at 12.
  for (int r = 0; r < mE; ++r)
    if (s.elasticCol[r] >= 0) put(s.elasticCol[r], r);
  for (int r = 0; r < mE; ++r)
    if (s.elasticCol[r] >= 0) put(s.elasticCol[r] + W, r);
  for (int r = mE; r < mAS; ++r)
    if (s.elasticCol[r] >= 0) put(s.elasticCol[r], r);
}

// Walks the triplets and the elastic rows in the same order as buildLPColumnStructure, restarting
// lpFill from 0. That shared order is what puts a value beside its row index; changing one
// function alone would mix them up.
void fillLPMatrixValues(QBX_context *ctx, int64_t nnz, const double *jacValues, const int32_t *jacCols, int mode,
                        const int64_t *lpColStarts, int64_t *lpFill, double *lpValues) {
  AS_state &s = ctx->activeSet;
  const int n = s.n, mE = s.mE, mAS = s.mAS;
  int32_t ineq = 0;
  const int W = elasticLayout(ctx, mode, &ineq);
  const int cols = n + 2 * W + ineq;
  for (int j = 0; j < cols; ++j) lpFill[j] = 0;
  for (int64_t k = 0; k < nnz; ++k) {
    const int c = jacCols[k] - 1;
    lpValues[lpColStarts[c] + lpFill[c]++] = jacValues[k];
  }
  auto put = [&](int col, double v) { lpValues[lpColStarts[col] + lpFill[col]++] = v; };
  // The pair enters as -1 and +1, so an equality can be missed on either side at a cost.
  for (int r = 0; r < mE; ++r)
    if (s.elasticCol[r] >= 0) put(s.elasticCol[r], -1.0);
  for (int r = 0; r < mE; ++r)
    if (s.elasticCol[r] >= 0) put(s.elasticCol[r] + W, 1.0);
  // An inequality needs just +1, which lifts a row that falls short: J d = 1 against a bound of 3
  // is met with an elastic value of 2.
  for (int r = mE; r < mAS; ++r)
    if (s.elasticCol[r] >= 0) put(s.elasticCol[r], 1.0);
}

// Bounds the step d so that x + d respects the variable bounds and, where one applies, the trust
// region.
void setLPStepBounds(QBX_context *ctx, const double *x, double radius, const double *lb, const double *ub,
                     double *lpColLower, double *lpColUpper, int lpsolver, int mode, int sqp) {
  const AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const double inf = infinityOf(lpsolver);
  const bool isLP = ctx->isLP != 0 || ip.isLP != 0;
  // LPs, and SQP steps outside MISQP mode, are limited by the variable bounds alone.
  const bool noTrustRegion = isLP || (sqp != 0 && s.misqpMode == 0);
  const bool misqpStep = sqp != 0 && s.misqpMode != 0;
  for (int j = 0; j < s.n; ++j) {
    double lo, up;
    if (noTrustRegion) {
      switch (s.boundKind[j]) {
        case 0: lo = -inf; up = inf; break;
        case 1: lo = lb[j] - x[j]; up = inf; break;
        case 2: lo = -inf; up = ub[j] - x[j]; break;
        default: lo = lb[j] - x[j]; up = ub[j] - x[j]; break;
      }
    } else {
      double rho = radius;
      // MISQP steps ignore the radius argument: variables of type 1 or 2 get intRadius, the rest
      // Delta.
      if (misqpStep) {
        const int t = ip.xTypesInternal != nullptr ? ip.xTypesInternal[j] : 0;
        rho = (t == 1 || t == 2) ? s.intRadius : s.Delta;
      }
      // With x = 2, bounds 0 and 10 and rho = 3 the step range is [-2, 3].
      lo = fmax(lb[j] - x[j], -rho);
      up = fmin(ub[j] - x[j], rho);
      if (lpsolver == 1) {
        if (lo < -QBX_LP_CLP_BOUND) lo = -QBX_LP_CLP_BOUND;
        if (up > QBX_LP_CLP_BOUND) up = QBX_LP_CLP_BOUND;
      }
    }
    // The limits cross when x violates a bound by more than the radius: lb - x = 5 with rho = 1
    // gives lo = 5 and up = 1. The step is then fixed at 5, so the bound wins over the radius.
    if (up < lo) up = lo;
    lpColLower[j] = lo;
    lpColUpper[j] = up;
  }
  // Elastic columns of the layout of `mode`.
  int32_t ineq = 0;
  int W = 0;
  if (mode != 0) W = elasticLayout(ctx, mode, &ineq);
  const int cols = s.n + 2 * W + ineq;
  // Elastic columns measure a violation, so they are nonnegative and have no upper limit.
  for (int j = s.n; j < cols; ++j) {
    lpColLower[j] = 0.0;
    lpColUpper[j] = inf;
  }
}

void clearLPWarmStart(QBX_context *ctx, int rows, int32_t *lpBasis, double *lpDuals) {
  const QBX_lpmodel &lpm = ctx->lpModel;
  // Columns of every layout the arrays have room for (the mode may change later).
  int64_t total = static_cast<int64_t>(lpm.lpNumCols) + rows;
  const int64_t room = static_cast<int64_t>(lpm.lpColCapacity) + lpm.lpRowCapacity;
  // Just the model's own basis array is known to have this room; another array is cleared for the
  // current columns and rows alone.
  if (lpBasis == lpm.lpBasis && room > total) total = room;
  for (int64_t k = 0; k < total; ++k) lpBasis[k] = 0;
  // Writes rows + 1 entries, so lpDuals must have that length.
  for (int i = 0; i <= rows; ++i) lpDuals[i] = 0.0;
}

// Changes to layout 2, in which linear rows have no elastic columns. It rebuilds the counts and
// the column pattern; matrix values, bounds and costs are left to updateLPModel.
int createLPModel(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  if (ctx->debug == 1 && ctx->asDebugFiles != nullptr && ctx->asDebugFiles->files[QBX_ASDBG_SUMMARY] != nullptr)
    fprintf(ctx->asDebugFiles->files[QBX_ASDBG_SUMMARY], "Switch to no longer penalize linear constraints!\n");
  // Read before setLPModelCounts, which raises the flag itself when the column count changes. The
  // old value tells whether a full load was already due, in which case there is no loaded model
  // worth editing.
  const int wasMustReload = lpm.lpMustReload;
  setLPModelCounts(ctx, 2);
  buildLPColumnStructure(ctx, s.nnzJAS, s.jacRow, s.jacCol, s.jacColCount, 2, lpm.lpFill, lpm.lpRowIndex,
                         lpm.lpColIndex, lpm.lpColCount, lpm.lpColStarts);
  if (wasMustReload == 1) return 0;
  switch (ctx->act_lpsolver) {
    case 1: return clpRenewFirstModel(ctx);  // a new empty model, loaded whole at the next solve
    case 2:
    case 3: {
      // The loaded problem loses the same elastic columns in place, so it matches the new
      // layout without a full load (a failed deletion marks the LP for one).
      lpm.lpMustReload = 0;
      const int32_t *types = ctx->internalProblem.cTypesInternal;
      // Marks the rows whose elastic columns the back end is to delete. A row without a host
      // constraint, or without type information, counts as nonlinear and keeps its columns.
      for (int r = 0; r < s.mAS; ++r) {
        const int host = s.asToHost[r];
        s.rowLinear[r] = (host >= 0 && types != nullptr && types[host] == 1) ? 1 : 0;
      }
      return ctx->act_lpsolver == 2 ? cplexDeleteLinearElasticColumns(ctx, s.n, s.mE, s.mI, s.rowLinear)
                                    : xpressDeleteLinearElasticColumns(ctx, s.n, s.mE, s.mI, s.rowLinear);
    }
    default: return 0;
  }
}

// Call it after setLPStepBounds for the current mode, because the basis is derived from the column
// bounds stored in the model.
void setLPBasisFromActiveSet(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  const QBX_internalProblem &ip = ctx->internalProblem;
  setLPBasisFromWorkingSet(ctx, lpm.lpPenaltyMode, lpm.lpNumCols, lpm.lpColLower, lpm.lpColUpper, s.DeltaLP, s.x,
                           ip.xLoBndsInternal, ip.xUpBndsInternal, lpm.lpBasis);
}
