// The CPLEX binding of the LP subproblem (act_lpsolver 2): environment and problem 1.
#include <algorithm>

#include "context/memory.h"
#include "lp/lp_backends.h"
#include "lp/lp_entries.h"
#include "lp/lp_internal.h"

// Loads an LP into the CPLEX problem held in ctx->lpModel, or patches the one already there, then
// optimises it and returns status, solution and basis in the program's own codes. solveLPCplex
// drives the work, and the parameter helpers act on the shared environment. createLPBackendModels
// must have run first, since a missing library, environment or problem ends the call with an error
// status. lpMustReload, lpLoadedCols and lpLoadedRows record what CPLEX holds; they decide between
// patch and full copy, and cplexDeleteLinearElasticColumns keeps the column count in step when it
// shrinks the model.
enum {
  CPX_PARAM_SCRIND_DATACHECK = 1056,
  CPX_PARAM_PREIND_ = 1030,
  CPX_PARAM_ITLIM_ = 1020,
  CPX_PARAM_EPRHS_ = 1016,
  CPX_PARAM_EPOPT_ = 1014,
  CPX_PARAM_LPMETHOD_ = 1062
};

// The last return takes what the tests above leave: values below 1 and 4 to 9. A 4 that survives
// the second solve in solveLPCplex therefore ends as dual infeasible.
static int cplexStatusCode(QBX_context *ctx, int stat) {
  if (stat == 1) return QBX_LPSTAT_OPTIMAL;
  if (stat == 3) return QBX_LPSTAT_PRIMAL_INFEASIBLE;
  if (stat == 2) {
    // Stays set after this solve; createLPBackendModels clears it when the models are set up for a
    // run.
    if (ctx->isLP) ctx->lpModel.lpUnboundedFlag = 1;
    return QBX_LPSTAT_UNBOUNDED;
  }
  if (stat == 10 || stat == 11) return QBX_LPSTAT_LIMIT;
  if (stat > 11) return QBX_LPSTAT_ERROR;
  return QBX_LPSTAT_DUAL_INFEASIBLE;
}

// The LP method for act_lpalg and the update kind; -1 leaves the parameter alone.
static int cplexMethod(int lpalg, int updateKind) {
  switch (lpalg) {
    // After a change of objective alone the old basis is still primal feasible, so the primal
    // method (1) can go on from it; otherwise the dual method (2) is used.
    case 0: return updateKind == QBX_LPUPDATE_OBJ ? 1 : 2;
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    default: return -1;
  }
}

static void setMethod(QBX_context *ctx, int method) {
  QBX_lpmodel &lpm = ctx->lpModel;
  if (method < 0) return;
  if (QBX_CPX(lpm, Setintparam, SETINTPARAM)(lpm.cplexEnv, CPX_PARAM_LPMETHOD_, method) != 0)
    lpBackendError(ctx, "Failure to set LP algorithm %d.\n", method);
}

// The parameters of a full load; failures are only reported.
static void setLoadParameters(QBX_context *ctx, int lpNumCols) {
  QBX_lpmodel &lpm = ctx->lpModel;
  auto setInt = lpEntry<QBX_cpxSetintparam>(lpm.cplexEntries, QBX_CPX_SETINTPARAM);
  auto setDbl = lpEntry<QBX_cpxSetdblparam>(lpm.cplexEntries, QBX_CPX_SETDBLPARAM);
  int rc;
  if ((rc = setInt(lpm.cplexEnv, CPX_PARAM_SCRIND_DATACHECK, 0)) != 0)
    lpBackendError(ctx, "Failure to turn on/off data checking, error %d.\n", rc);
  if ((rc = setInt(lpm.cplexEnv, CPX_PARAM_PREIND_, ctx->act_lppresolve == 1 ? 1 : 0)) != 0)
    lpBackendError(ctx, "Failure to turn off presolve, error %d.\n", rc);
  // Without a user limit, 50 columns give 1000 iterations and 500 columns give 5000.
  if ((rc = setInt(lpm.cplexEnv, CPX_PARAM_ITLIM_, lpIterationLimit(ctx, lpNumCols))) != 0)
    lpBackendError(ctx, "Failure to set simplex iteration limit: %d.\n", rc);
  double feastol = ctx->act_lpfeastol;
  // The clamp on the next line has the last word: a node subproblem always ends at 1e-9, while
  // elsewhere 1e-6 stays as it is and 1e-2 becomes 1e-4.
  if (ctx->isNodeSubproblem) feastol = std::min(feastol, 1e-10);
  feastol = std::min(std::max(feastol, 1e-9), 1e-4);
  if ((rc = setDbl(lpm.cplexEnv, CPX_PARAM_EPRHS_, feastol)) != 0)
    lpBackendError(ctx, "Failure to set feasibility tolerance: %d.\n", rc);
  if ((rc = setDbl(lpm.cplexEnv, CPX_PARAM_EPOPT_, 1e-8)) != 0)
    lpBackendError(ctx, "Failure to set optimality tolerance:  %d.\n", rc);
}

void solveLPCplex(QBX_context *ctx, int lpNumCols, int lpNumRows, int mE, int32_t *lpStatus, double *lpObjValue,
                  double *lpPrimal, double *lpDuals, double *lpReducedCosts, int updateKind,
                  const double *lpRowLower, const double *lpObjective, const int64_t *lpColStarts,
                  const int32_t *lpColCount, const int32_t *lpRowIndex, const double *lpValues,
                  const double *lpColLower, const double *lpColUpper, const double *rangeValues,
                  int64_t lpNumNonzeros, int32_t *lpBasis, int32_t *lpIterations, const int32_t *lpColIndex, int n,
                  double *slack, const QBX_lpSolveInfo *info) {
  (void)info;
  QBX_lpmodel &lpm = ctx->lpModel;
  if (!lpm.cplexLoaded || lpm.cplexEnv == nullptr || lpm.cplexLp == nullptr) {
    markLPLoadFailed(ctx, lpStatus, lpObjValue, lpIterations);
    return;
  }
  ensureLPWorkArrays(ctx, n, lpNumCols, lpNumRows);
  void *env = lpm.cplexEnv;
  void *lp = lpm.cplexLp;
  // Patches address rows and columns by index, so they only fit a loaded model of the same size.
  // The changed updateKind also reaches cplexMethod below, so an objective-only request turned
  // into a full load is solved as a full load.
  if (updateKind != QBX_LPUPDATE_FULL &&
      (lpm.lpMustReload || lpm.lpLoadedCols != lpNumCols || lpm.lpLoadedRows != lpNumRows))
    updateKind = QBX_LPUPDATE_FULL;

  if (updateKind == QBX_LPUPDATE_FULL) {
    // 1. Whole LP.
    setLoadParameters(ctx, lpNumCols);
    // Equality rows come first; each later row is a lower-bounded one, with lpRowLower as the
    // right-hand side for both kinds.
    for (int i = 0; i < lpNumRows; ++i) lpm.workSense[i] = i < mE ? 'E' : 'G';
    const int rc = QBX_CPX(lpm, Copylp, COPYLP)(env, lp, lpNumCols, lpNumRows, 1, lpObjective, lpRowLower,
                                                lpm.workSense, reinterpret_cast<const long long *>(lpColStarts),
                                                lpColCount, lpRowIndex, lpValues, lpColLower, lpColUpper,
                                                rangeValues);
    if (rc != 0) {
      lpBackendError(ctx, "Failed to copy problem. %d\n", rc);
      markLPLoadFailed(ctx, lpStatus, lpObjValue, lpIterations);
      return;
    }
    // Set only after a successful copy, so that a failed one leads to another full load next time.
    lpm.lpMustReload = 0;
    lpm.lpLoadedCols = lpNumCols;
    lpm.lpLoadedRows = lpNumRows;
  } else {
    // 2. Changes: objective; matrix and right-hand sides; bounds of the step columns (the
    //    elastic columns keep the bounds of the last full load).
    const int count = std::max(lpNumCols, lpNumRows);
    // One identity list serves columns, rows and bounds, hence the larger of the two counts.
    for (int k = 0; k < count; ++k) lpm.workIndex[k] = k;
    bool failed = false;
    if (QBX_CPX(lpm, Chgobj, CHGOBJ)(env, lp, lpNumCols, lpm.workIndex, lpObjective) != 0) {
      lpBackendError(ctx, "Failed to change problem objective.\n");
      failed = true;
    }
    if (!failed && updateKind == QBX_LPUPDATE_OBJ_BOUNDS_ROWS) {
      // This call takes row, column and value triplets, which is why lpColIndex is needed here but
      // not for the full copy.
      if (QBX_CPX(lpm, Chgcoeflist, CHGCOEFLIST)(env, lp, lpNumNonzeros, lpRowIndex, lpColIndex, lpValues) != 0) {
        lpBackendError(ctx, "Failed to change matrix coefficients.\n");
        failed = true;
      } else if (QBX_CPX(lpm, Chgrhs, CHGRHS)(env, lp, lpNumRows, lpm.workIndex, lpRowLower) != 0) {
        lpBackendError(ctx, "Failed to change rhs.\n");
        failed = true;
      }
    }
    if (!failed && (updateKind == QBX_LPUPDATE_OBJ_BOUNDS || updateKind == QBX_LPUPDATE_OBJ_BOUNDS_ROWS)) {
      // CPLEX wants one letter per changed bound, so the same column list is sent twice, first for
      // lower and then for upper bounds.
      for (int j = 0; j < n; ++j) lpm.workBoundKind[j] = 'L';
      if (QBX_CPX(lpm, Chgbds, CHGBDS)(env, lp, n, lpm.workIndex, lpm.workBoundKind, lpColLower) != 0) {
        lpBackendError(ctx, "Failed to change lower bound.\n");
        failed = true;
      } else {
        for (int j = 0; j < n; ++j) lpm.workBoundKind[j] = 'U';
        if (QBX_CPX(lpm, Chgbds, CHGBDS)(env, lp, n, lpm.workIndex, lpm.workBoundKind, lpColUpper) != 0) {
          lpBackendError(ctx, "Failed to change upper bound.\n");
          failed = true;
        }
      }
    }
    // The model may be half changed by now; marking the load as failed forces a full copy before
    // the next solve.
    if (failed) {
      markLPLoadFailed(ctx, lpStatus, lpObjValue, lpIterations);
      return;
    }
  }

  // 3. Optimise and read the solution.
  setMethod(ctx, cplexMethod(ctx->act_lpalg, updateKind));
  int rc = QBX_CPX(lpm, Lpopt, LPOPT)(env, lp);
  if (rc != 0) lpBackendError(ctx, "Failed to optimize LP (status = %d).\n", rc);
  int stat = 0;
  rc = QBX_CPX(lpm, Solution, SOLUTION)(env, lp, &stat, lpObjValue, lpPrimal, lpDuals, slack, lpReducedCosts);
  if (rc != 0) lpBackendError(ctx, "CPLEX Failed to obtain solution: status=%d\n", rc);
  // Asked for separately because the solution call can fail when there is no solution to return,
  // and the status is still needed then.
  stat = QBX_CPX(lpm, Getstat, GETSTAT)(env, lp);
  // 4. An LP model found infeasible or unbounded: once more with the primal method.
  if (ctx->isLP && stat == 4) {
    // Status 4 does not say which of the two holds, so method 1 is forced here whatever act_lpalg
    // asks for.
    setMethod(ctx, 1);
    rc = QBX_CPX(lpm, Lpopt, LPOPT)(env, lp);
    if (rc != 0) lpBackendError(ctx, "Failed to optimize LP (status = %d).\n", rc);
    rc = QBX_CPX(lpm, Solution, SOLUTION)(env, lp, &stat, lpObjValue, lpPrimal, lpDuals, slack, lpReducedCosts);
    if (rc != 0) lpBackendError(ctx, "CPLEX Failed to obtain solution: status=%d\n", rc);
    stat = QBX_CPX(lpm, Getstat, GETSTAT)(env, lp);
  }
  // 5. Translate.
  *lpStatus = cplexStatusCode(ctx, stat);
  *lpIterations = static_cast<int32_t>(std::min<long long>(QBX_CPX(lpm, Getitcnt, GETITCNT)(env, lp), INT32_MAX));
  // Columns fill the first lpNumCols entries and rows follow, so lpBasis needs room for both. On
  // failure the status and iteration count are already stored, but the basis is not translated.
  if (QBX_CPX(lpm, Getbase, GETBASE)(env, lp, lpBasis, lpBasis + lpNumCols) != 0) {
    lpBackendError(ctx, "Failed to obtain solution.\n");
    return;
  }
  // Indexed by the CPLEX code, 0 to 3; other values are left as they are.
  static const int kColumn[4] = {QBX_LPBASIS_AT_LOWER, QBX_LPBASIS_BASIC, QBX_LPBASIS_AT_UPPER, QBX_LPBASIS_FREE};
  for (int j = 0; j < lpNumCols; ++j)
    if (lpBasis[j] >= 0 && lpBasis[j] <= 3) lpBasis[j] = kColumn[lpBasis[j]];
  for (int i = 0; i < lpNumRows; ++i) {
    // Translated in place, so the second test must be an else: a value just written could
    // otherwise be taken for a CPLEX code and translated again.
    int32_t &code = lpBasis[lpNumCols + i];
    if (code == 0) code = QBX_LPBASIS_AT_LOWER;
    else if (code == 1) code = QBX_LPBASIS_BASIC;
  }
}

// Columns are laid out as n step columns, two blocks of mE elastic columns for the equalities, and
// mI for the inequalities. With n=3, mE=2, mI=1 and rows 1 and 2 linear, columns 4, 6 and 7 of 8
// go and 5 remain.
int cplexDeleteLinearElasticColumns(QBX_context *ctx, int n, int mE, int mI, const int32_t *rowIsLinear) {
  QBX_lpmodel &lpm = ctx->lpModel;
  if (!lpm.cplexLoaded || lpm.cplexLp == nullptr) {
    if (ctx->outlev > 0) printMessage(ctx, "Failed to create CPLEX model.\n");
    return failLPBackend(ctx);
  }
  const int total = n + 2 * mE + mI;
  int32_t *marks = nullptr;
  allocIntArray(ctx, &marks, static_cast<uint64_t>(total) + 1);
  for (int i = 0; i < mE; ++i)
    if (rowIsLinear[i]) {
      marks[n + i] = 1;
      marks[n + mE + i] = 1;
    }
  for (int k = 0; k < mI; ++k)
    if (rowIsLinear[mE + k]) marks[n + 2 * mE + k] = 1;
  // CPLEX overwrites marks with the new column positions, so the remaining count is worked out
  // from rowIsLinear instead. The step columns precede the deleted ones and keep their indices.
  const int rc = QBX_CPX(lpm, Delsetcols, DELSETCOLS)(lpm.cplexEnv, lpm.cplexLp, marks);
  freeIntArray(&marks);
  if (rc != 0) {
    lpBackendError(ctx, "Failed to delete columns in CPLEX model.\n");
    return failLPBackend(ctx);
  }
  int kept = total;
  for (int i = 0; i < mE; ++i)
    if (rowIsLinear[i]) kept -= 2;
  for (int k = 0; k < mI; ++k)
    if (rowIsLinear[mE + k]) --kept;
  // Lets the next solveLPCplex call with the reduced column count patch the model instead of
  // copying it whole.
  lpm.lpLoadedCols = kept;
  return 0;
}
