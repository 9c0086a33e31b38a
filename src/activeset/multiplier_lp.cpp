// The multiplier LP of the active-set and SQP algorithms.
#include "activeset/multiplier_lp.h"

#include <math.h>

#include "activeset/activeset_state.h"
#include "activeset/as_termination.h"
#include "activeset/lp_model_build.h"
#include "context/context.h"
#include "context/messages.h"
#include "lp/lp_backends.h"
#include "lp/lp_model.h"
#include "problem/scaling.h"

namespace {

// The column layout of an LP whose first jacCols columns hold the active-set Jacobian's entries
// (entry k in column colOf[k] - 1, row rowOf[k] - 1: the Jacobian or its transpose) and whose
// other columns up to cols hold one entry each, placed by the caller at lpColStarts[j].
void placeJacobianColumns(QBX_context *ctx, int jacCols, int cols, const int32_t *colOf, const int32_t *rowOf) {
  const AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  for (int j = 0; j < jacCols; ++j) lpm.lpColCount[j] = 0;
  for (int64_t k = 0; k < s.nnzJAS; ++k) lpm.lpColCount[colOf[k] - 1] += 1;
  for (int j = jacCols; j < cols; ++j) lpm.lpColCount[j] = 1;
  lpm.lpColStarts[0] = 0;
  for (int j = 0; j < cols; ++j) {
    lpm.lpColStarts[j + 1] = lpm.lpColStarts[j] + lpm.lpColCount[j];
    lpm.lpFill[j] = 0;
  }
  for (int64_t k = 0; k < s.nnzJAS; ++k) {
    const int j = colOf[k] - 1;
    const int64_t p = lpm.lpColStarts[j] + lpm.lpFill[j]++;
    lpm.lpRowIndex[p] = rowOf[k] - 1;
    lpm.lpColIndex[p] = j;
    lpm.lpValues[p] = s.jacValues[k];
  }
}

// Fills the LP arrays of ctx->lpModel with the multiplier LP; returns the entry count.
int64_t buildMultiplierLP(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  const int n = s.n, mAS = s.mAS, mE = s.mE;
  const int cols = mAS + 3 * n;
  const double INF = lpInfinity(ctx);
  const double big = ctx->bndrange;
  const double *x = s.x;
  const double *lb = ctx->internalProblem.xLoBndsInternal;
  const double *ub = ctx->internalProblem.xUpBndsInternal;

  // Columns: the Jacobian's entries per constraint, then one entry per mu, p and q.
  placeJacobianColumns(ctx, mAS, cols, s.jacRow, s.jacCol);
  // Constraint multipliers.
  for (int i = 0; i < mAS; ++i) {
    if (i < mE) {
      lpm.lpObjective[i] = 0.0;
      lpm.lpColLower[i] = -INF;
    } else {
      lpm.lpObjective[i] = fmax(0.0, s.c[i]);
      lpm.lpColLower[i] = 0.0;
    }
    lpm.lpColUpper[i] = INF;
  }
  // Bound multipliers on the nearer side, then the elastic pairs.
  for (int j = 0; j < n; ++j) {
    const bool loFinite = lb != nullptr && fabs(lb[j]) < big;
    const bool upFinite = ub != nullptr && fabs(ub[j]) < big;
    int side = 0;
    double cost = 0.0, lo = 0.0, up = INF;
    if (loFinite && upFinite && s.boundKind[j] == 4) {
      side = -2;
      lo = -INF;
    } else if (loFinite && (!upFinite || x[j] - lb[j] <= ub[j] - x[j])) {
      side = -1;
      cost = fmax(0.0, x[j] - lb[j]);
    } else if (upFinite) {
      side = 1;
      cost = fmax(0.0, ub[j] - x[j]);
    } else {
      up = 0.0;
    }
    s.boundStatus[j] = side;
    const int cm = mAS + j, cp = mAS + n + j, cq = mAS + 2 * n + j;
    lpm.lpObjective[cm] = cost;
    lpm.lpColLower[cm] = lo;
    lpm.lpColUpper[cm] = up;
    const int64_t pm = lpm.lpColStarts[cm], pp = lpm.lpColStarts[cp], pq = lpm.lpColStarts[cq];
    lpm.lpRowIndex[pm] = j;
    lpm.lpColIndex[pm] = cm;
    lpm.lpValues[pm] = side < 0 ? 1.0 : -1.0;
    lpm.lpRowIndex[pp] = j;
    lpm.lpColIndex[pp] = cp;
    lpm.lpValues[pp] = 1.0;
    lpm.lpRowIndex[pq] = j;
    lpm.lpColIndex[pq] = cq;
    lpm.lpValues[pq] = -1.0;
    lpm.lpObjective[cp] = lpm.lpObjective[cq] = 1.0;
    lpm.lpColLower[cp] = lpm.lpColLower[cq] = 0.0;
    lpm.lpColUpper[cp] = lpm.lpColUpper[cq] = INF;
    lpm.lpRowLower[j] = lpm.lpRowUpper[j] = s.g[j];
  }
  return lpm.lpColStarts[cols];
}

}  // namespace

int solveLP2(QBX_context *ctx, double *scratch) {
  AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  const int n = s.n, mAS = s.mAS, mE = s.mE;
  const int cols = mAS + 3 * n;
  // The LP arrays are made for the larger of the LP subproblem and this LP; grow them should a
  // caller have sized them for the subproblem only.
  reserveLPModel(ctx, cols > 0 ? cols : 1, n > 0 ? n : 1, s.nnzJAS + 3 * static_cast<int64_t>(n));
  const int64_t nnz = buildMultiplierLP(ctx);
  const int status = solveMultiplierLPBackend(ctx, cols, n, nnz, scratch);
  // Only an optimal LP gives multipliers; any other outcome leaves the current ones in place.
  if (status != QBX_LPSTAT_OPTIMAL) return status;

  const double tol = ctx->opttol;
  const double *sol = lpm.lpPrimal;
  double *y = s.y;
  for (int i = 0; i < mAS; ++i) {
    y[i] = sol[i];
    if (i >= mE && y[i] < -tol) {
      if (ctx->debug == 1) printMessage(ctx, "Negative lambda constraint!, lambdaCon[%d]=%e\n", i, y[i]);
      y[i] = 0.0;
    }
  }
  for (int j = 0; j < n; ++j) {
    double v = s.boundKind[j] != 0 ? sol[mAS + j] : 0.0;
    if (v < -tol && s.boundStatus[j] != 2 && s.boundStatus[j] != -2) {
      if (ctx->debug == 1) printMessage(ctx, "Negative lambda bound!, lambdaBound[%d]=%e\n", j, v);
      v = 0.0;
    }
    y[mAS + j] = v;
  }
  return 0;
}

namespace {

// The weight of internal row r: the inverse of its scale factor (pair rows 1).
double hostRowWeight(const QBX_context *ctx, int r) {
  const int k = ctx->activeSet.asToHost[r];
  const double f = k >= 0 ? rowScaleFactor(ctx, k) : 1.0;
  return f > 0.0 ? 1.0 / f : 1.0;
}

}  // namespace

int stationaryInHostUnitsAS(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  QBX_lpmodel &lpm = ctx->lpModel;
  const int n = s.n, mAS = s.mAS, mE = s.mE;
  bool scaled = false;
  for (int r = 0; r < mAS && !scaled; ++r) scaled = hostRowWeight(ctx, r) != 1.0;
  if (!scaled) return 1;

  const int cols = n + 2 * mAS;
  const int64_t nnz = s.nnzJAS + 2 * static_cast<int64_t>(mAS);
  reserveLPModel(ctx, cols, mAS, nnz);
  const double INF = lpInfinity(ctx);
  // Columns: the step d (the Jacobian's entries), then p_r and q_r of each row.
  placeJacobianColumns(ctx, n, cols, s.jacCol, s.jacRow);
  for (int j = 0; j < n; ++j) lpm.lpObjective[j] = 0.0;
  // A unit box: whether a descent direction exists does not depend on the box, and the run's
  // LP radius may have shrunk to where any decrease is below the LP's tolerances.
  setLPStepBounds(ctx, s.x, 1.0, ctx->internalProblem.xLoBndsInternal, ctx->internalProblem.xUpBndsInternal,
                  lpm.lpColLower, lpm.lpColUpper, ctx->act_lpsolver, 0, 0);
  double infeasAtX = 0.0, weights = 0.0;
  for (int r = 0; r < mAS; ++r) {
    const double w = hostRowWeight(ctx, r);
    const int cp = n + 2 * r, cq = cp + 1;
    const int64_t pp = lpm.lpColStarts[cp], pq = lpm.lpColStarts[cq];
    lpm.lpRowIndex[pp] = lpm.lpRowIndex[pq] = r;
    lpm.lpColIndex[pp] = cp;
    lpm.lpColIndex[pq] = cq;
    lpm.lpValues[pp] = 1.0;
    lpm.lpValues[pq] = -1.0;
    lpm.lpObjective[cp] = w;
    lpm.lpObjective[cq] = r < mE ? w : 0.0;
    lpm.lpColLower[cp] = lpm.lpColLower[cq] = 0.0;
    lpm.lpColUpper[cp] = lpm.lpColUpper[cq] = INF;
    lpm.lpRowLower[r] = lpm.lpRowUpper[r] = -s.c[r];
    infeasAtX += w * (r < mE ? fabs(s.c[r]) : fmax(0.0, -s.c[r]));
    weights += w;
  }
  const int status = solveMultiplierLPBackend(ctx, cols, mAS, nnz, s.termAugWork);
  if (status != QBX_LPSTAT_OPTIMAL) return 1;
  double best = 0.0;
  for (int j = n; j < cols; ++j) best += lpm.lpObjective[j] * lpm.lpPrimal[j];
  // The second model solves to 1e-10 in the scaled rows: up to 1e-10 w_r in the host's units.
  return hostInfeasibilityStationaryAS(infeasAtX, infeasAtX - best, ctx->infeastol, 1e-10 * weights);
}
