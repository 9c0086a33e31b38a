// The Xpress binding of the LP subproblem (act_lpsolver 3): problem 1.
#include <math.h>

#include <algorithm>

#include "context/memory.h"
#include "context/timers.h"
#include "lp/lp_backends.h"
#include "lp/lp_entries.h"
#include "lp/lp_internal.h"

// Identifiers passed to Xpress by number. Each must go to the call of its own type: here the 8000s
// are set as integers and the 7000s as doubles, while 1009 and 1010 are read as integers and 2001
// as a double.
enum {
  XPRS_OUTPUTLOG_ = 8035,
  XPRS_PRESOLVE_ = 8011,
  XPRS_DEFAULTALG_ = 8023,
  XPRS_LPITERLIMIT_ = 8007,
  XPRS_MAXTIME_ = 8020,
  XPRS_FEASTOL_ = 7003,
  XPRS_OPTIMALITYTOL_ = 7006,
  XPRS_SIMPLEXITER_ = 1009,
  XPRS_LPSTATUS_ = 1010,
  XPRS_LPOBJVAL_ = 2001
};

// Maps the Xpress LP status to the program's own codes. Whatever is not listed becomes an error,
// including the 0 that solveLPXpress puts in when the status cannot be read. An unbounded result
// also raises lpUnboundedFlag, but only when the model itself is an LP, since an unbounded
// subproblem of another model says nothing final about that model.
static int xpressStatusCode(QBX_context *ctx, int64_t stat) {
  if (stat == 1) return QBX_LPSTAT_OPTIMAL;
  if (stat == 2) return QBX_LPSTAT_PRIMAL_INFEASIBLE;
  if (stat == 5) {
    if (ctx->isLP) ctx->lpModel.lpUnboundedFlag = 1;
    return QBX_LPSTAT_UNBOUNDED;
  }
  if (stat == 4) return QBX_LPSTAT_LIMIT;
  return QBX_LPSTAT_ERROR;
}

// Picks the algorithm letter for Lpoptimize. With lpalg 0 the choice follows the update: after a
// change of objective alone the last basis is still primal feasible, so primal simplex can go on
// from it; otherwise dual simplex is used. An unknown lpalg gives an empty string, which leaves
// the choice to the controls.
static const char *xpressFlags(int lpalg, int updateKind) {
  switch (lpalg) {
    case 0: return updateKind == QBX_LPUPDATE_OBJ ? "p" : "d";
    case 1: return "p";
    case 2: return "d";
    case 3: return "b";
    default: return "";
  }
}

// Sets the controls that stay in force across later changes of the problem, so it runs only before
// a full load. A control that fails is reported and the remaining ones are still set. The time
// limit is not among them, because it shrinks from solve to solve.
static void setLoadControls(QBX_context *ctx, void *prob, int lpNumCols) {
  QBX_lpmodel &lpm = ctx->lpModel;
  auto setInt = lpEntry<QBX_xprsSetintcontrol64>(lpm.xpressEntries, QBX_XPRS_SETINTCONTROL64);
  auto setDbl = lpEntry<QBX_xprsSetdblcontrol>(lpm.xpressEntries, QBX_XPRS_SETDBLCONTROL);
  int rc;
  // This call takes no problem handle, so it acts on the whole Xpress session. With checking off,
  // the index and start arrays passed later must already be valid.
  if ((rc = QBX_XPRS(lpm, Setcheckedmode, SETCHECKEDMODE)(0)) != 0)
    lpBackendError(ctx, "Failure to turn off data checking, error %d.\n", rc);
  if ((rc = setInt(prob, XPRS_OUTPUTLOG_, 0)) != 0)
    lpBackendError(ctx, "Failure to turn on screen indicator, error %d.\n", rc);
  if ((rc = setInt(prob, XPRS_PRESOLVE_, ctx->act_lppresolve == 1 ? 1 : 0)) != 0)
    lpBackendError(ctx, "Failure to turn off presolve, error %d.\n", rc);
  if ((rc = setInt(prob, XPRS_DEFAULTALG_, 2)) != 0) lpBackendError(ctx, "Failure to set LP algorithm %d.\n", rc);
  if ((rc = setInt(prob, XPRS_LPITERLIMIT_, lpIterationLimit(ctx, lpNumCols))) != 0)
    lpBackendError(ctx, "Failure to set simplex iteration limit: %d.\n", rc);
  double feastol = ctx->act_lpfeastol;
  // Node subproblems are solved at least as tightly as 1e-10: a setting of 1e-8 becomes 1e-10,
  // while 1e-12 stays as it is.
  if (ctx->isNodeSubproblem) feastol = std::min(feastol, 1e-10);
  if ((rc = setDbl(prob, XPRS_FEASTOL_, feastol)) != 0)
    lpBackendError(ctx, "Failure to set feasibility tolerance: %d.\n", rc);
  if ((rc = setDbl(prob, XPRS_OPTIMALITYTOL_, 1e-8)) != 0)
    lpBackendError(ctx, "Failure to set optimality tolerance:  %d.\n", rc);
}

// Time-limit control: -max(1, t) with t the wall-clock seconds left plus 0.5, truncated.
int64_t xpressTimeControl(double secondsLeft) {
  // For example, 12.3 seconds left give 12.8, cut to 12, so the result is -12. With 0.2 left, or a
  // limit already passed, the lower bound of 1 gives -1, so the control never becomes 0. The upper
  // cap keeps a huge limit within 32 bits.
  const double t = std::trunc(secondsLeft + 0.5);
  const double capped = std::min(std::max(1.0, t), 2147483647.0);
  return -static_cast<int64_t>(capped);
}

// Whole LP into problem 1 (with the quadratic objective for an SQP QP subproblem when quad).
static int loadWhole(QBX_context *ctx, void *prob, bool quad, int lpNumCols, int lpNumRows, const double *lpRowLower,
                     const double *lpObjective, const int32_t *lpColCount, const int32_t *lpRowIndex,
                     const double *lpValues, const double *lpColLower, const double *lpColUpper,
                     const QBX_lpSolveInfo *info) {
  // Rows carry only a sense and lpRowLower as right-hand side; the range argument stays null.
  // workSense and workStarts64 must have been filled by the caller. With quad set, info must not
  // be null, which qpEnabled in solveLPXpress ensures.
  QBX_lpmodel &lpm = ctx->lpModel;
  if (quad)
    return QBX_XPRS(lpm, Loadqp64, LOADQP64)(prob, "lp", lpNumCols, lpNumRows, lpm.workSense, lpRowLower, nullptr,
                                             lpObjective, lpm.workStarts64, lpColCount, lpRowIndex, lpValues,
                                             lpColLower, lpColUpper, info->qpNnz, info->qpRows, info->qpCols,
                                             info->qpValues);
  return QBX_XPRS(lpm, Loadlp64, LOADLP64)(prob, "lp", lpNumCols, lpNumRows, lpm.workSense, lpRowLower, nullptr,
                                           lpObjective, lpm.workStarts64, lpColCount, lpRowIndex, lpValues,
                                           lpColLower, lpColUpper);
}

// Loads or updates problem 1, optimises it, then translates the results into the caller's arrays.
// Rows come with the mE equalities first. Failing to load or change the problem ends the call
// through markLPLoadFailed, whereas errors from the optimisation onward are reported and the
// remaining results are still fetched.
void solveLPXpress(QBX_context *ctx, int lpNumCols, int lpNumRows, int mE, int32_t *lpStatus, double *lpObjValue,
                   double *lpPrimal, double *lpDuals, double *lpReducedCosts, int updateKind,
                   const double *lpRowLower, const double *lpObjective, const int64_t *lpColStarts,
                   const int32_t *lpColCount, const int32_t *lpRowIndex, const double *lpValues,
                   const double *lpColLower, const double *lpColUpper, const double *rangeValues,
                   int64_t lpNumNonzeros, int32_t *lpBasis, int32_t *lpIterations, const int32_t *lpColIndex, int n,
                   double *slack, const QBX_lpSolveInfo *info) {
  (void)rangeValues;
  QBX_lpmodel &lpm = ctx->lpModel;
  if (!lpm.xpressLoaded || lpm.xpressProb == nullptr) {
    markLPLoadFailed(ctx, lpStatus, lpObjValue, lpIterations);
    return;
  }
  ensureLPWorkArrays(ctx, n, lpNumCols, lpNumRows);
  void *prob = lpm.xpressProb;
  // All parts of the quadratic term must be present, since loadWhole reads them through info
  // without testing again.
  const bool qpEnabled = ctx->workingAlgorithm == 4 && info != nullptr && info->qpNnz > 0 &&
                         info->qpRows != nullptr && info->qpCols != nullptr && info->qpValues != nullptr;
  // Changes make sense only on a loaded problem of the same shape. If a reload is due or either
  // dimension differs, the requested update is raised to a full load, and the later choice of
  // algorithm sees the raised kind too.
  if (updateKind != QBX_LPUPDATE_FULL &&
      (lpm.lpMustReload || lpm.lpLoadedCols != lpNumCols || lpm.lpLoadedRows != lpNumRows))
    updateKind = QBX_LPUPDATE_FULL;
  const bool needStarts = updateKind == QBX_LPUPDATE_FULL || qpEnabled;
  // Only loadWhole reads the senses and column starts, so a plain change skips them. The copy has
  // lpNumCols + 1 entries, the last one marking the end of the final column.
  if (needStarts) {
    for (int i = 0; i < lpNumRows; ++i) lpm.workSense[i] = i < mE ? 'E' : 'G';
    if (lpNumCols + 1 > lpm.workStarts64Len) {
      allocLongArray(ctx, &lpm.workStarts64, static_cast<uint64_t>(lpNumCols) + 1);
      lpm.workStarts64Len = lpNumCols + 1;
    }
    for (int j = 0; j <= lpNumCols; ++j) lpm.workStarts64[j] = lpColStarts[j];
  }

  if (updateKind == QBX_LPUPDATE_FULL) {
    // 1. Whole LP (or QP).
    setLoadControls(ctx, prob, lpNumCols);
    const int rc = loadWhole(ctx, prob, qpEnabled, lpNumCols, lpNumRows, lpRowLower, lpObjective, lpColCount,
                             lpRowIndex, lpValues, lpColLower, lpColUpper, info);
    if (rc != 0) {
      lpBackendError(ctx, "Failed to copy problem. %d\n", rc);
      markLPLoadFailed(ctx, lpStatus, lpObjValue, lpIterations);
      return;
    }
    // Recorded only once the load has succeeded; the next call compares its own sizes with these
    // to decide whether changes are enough.
    lpm.lpMustReload = 0;
    lpm.lpLoadedCols = lpNumCols;
    lpm.lpLoadedRows = lpNumRows;
  } else if (qpEnabled) {
    // 2. With QP subproblems the LP is loaded again without its quadratic part.
    const int rc = loadWhole(ctx, prob, false, lpNumCols, lpNumRows, lpRowLower, lpObjective, lpColCount,
                             lpRowIndex, lpValues, lpColLower, lpColUpper, info);
    if (rc != 0) {
      lpBackendError(ctx, "Failed to load LP problem. %d\n", rc);
      markLPLoadFailed(ctx, lpStatus, lpObjValue, lpIterations);
      return;
    }
  } else {
    // 3. Changes. The coefficient change uses the 64-bit count, so no count is cut to 32 bits.
    const int count = std::max(lpNumCols, lpNumRows);
    // An identity list 0, 1, 2 and so on, long enough to name either all columns or all rows in
    // the change calls below.
    for (int k = 0; k < count; ++k) lpm.workIndex[k] = k;
    bool failed = false;
    if (QBX_XPRS(lpm, Chgobj, CHGOBJ)(prob, lpNumCols, lpm.workIndex, lpObjective) != 0) {
      lpBackendError(ctx, "Failed to change problem objective.\n");
      failed = true;
    }
    if (!failed && updateKind == QBX_LPUPDATE_OBJ_BOUNDS_ROWS) {
      // Coefficients are changed as row, column and value triplets, hence lpColIndex in place of
      // column starts. Entries not listed keep their old values, so the nonzero pattern must match
      // the loaded one.
      if (QBX_XPRS(lpm, Chgmcoef64, CHGMCOEF64)(prob, lpNumNonzeros, lpRowIndex, lpColIndex, lpValues) != 0) {
        lpBackendError(ctx, "Failed to change matrix coefficients.\n");
        failed = true;
      } else if (QBX_XPRS(lpm, Chgrhs, CHGRHS)(prob, lpNumRows, lpm.workIndex, lpRowLower) != 0) {
        lpBackendError(ctx, "Failed to change rhs.\n");
        failed = true;
      }
    }
    if (!failed && (updateKind == QBX_LPUPDATE_OBJ_BOUNDS || updateKind == QBX_LPUPDATE_OBJ_BOUNDS_ROWS)) {
      // Only the first n columns get new bounds; the elastic columns behind them keep those of the
      // last load. One array of kinds serves both passes, so it is refilled with 'U' after the
      // lower bounds are in.
      for (int j = 0; j < n; ++j) lpm.workBoundKind[j] = 'L';
      if (QBX_XPRS(lpm, Chgbounds, CHGBOUNDS)(prob, n, lpm.workIndex, lpm.workBoundKind, lpColLower) != 0) {
        lpBackendError(ctx, "Failed to change lower bound.\n");
        failed = true;
      } else {
        for (int j = 0; j < n; ++j) lpm.workBoundKind[j] = 'U';
        if (QBX_XPRS(lpm, Chgbounds, CHGBOUNDS)(prob, n, lpm.workIndex, lpm.workBoundKind, lpColUpper) != 0) {
          lpBackendError(ctx, "Failed to change upper bound.\n");
          failed = true;
        }
      }
    }
    if (failed) {
      markLPLoadFailed(ctx, lpStatus, lpObjValue, lpIterations);
      return;
    }
  }

  // 4. Time limit and optimisation.
  auto setInt = lpEntry<QBX_xprsSetintcontrol64>(lpm.xpressEntries, QBX_XPRS_SETINTCONTROL64);
  // Without a timer record no time counts as used. The limit is set anew before each optimisation
  // because the time left depends on the moment of the call.
  const double wall = ctx->timerRecord != nullptr ? timerElapsed(ctx->timerRecord, QBX_TIMER_SOLVE) : 0.0;
  int rc = setInt(prob, XPRS_MAXTIME_, xpressTimeControl(ctx->maxtime_real - wall));
  if (rc != 0) lpBackendError(ctx, "Failure to set max time limit, error %d.\n", rc);
  rc = QBX_XPRS(lpm, Lpoptimize, LPOPTIMIZE)(prob, xpressFlags(ctx->act_lpalg, updateKind));
  // No return here: the status read next decides what the caller is told.
  if (rc != 0) {
    lpBackendError(ctx, "Failed to setLP algorithm (status = %d).\n", rc);
    lpBackendError(ctx, "Failed to optimize LP (status = %d).\n", rc);
  }
  // 5. Status, objective, solution.
  auto getInt = lpEntry<QBX_xprsGetintattrib64>(lpm.xpressEntries, QBX_XPRS_GETINTATTRIB64);
  int64_t stat = 0;
  if (getInt(prob, XPRS_LPSTATUS_, &stat) != 0) {
    lpBackendError(ctx, "Failed to obtain LP solution status.\n");
    stat = 0;
  } else if (stat != 1 && ctx->debug == 1) {
    printMessage(ctx, "XPRS LP/QP solution status = %d\n", static_cast<int>(stat));
  }
  if (QBX_XPRS(lpm, Getdblattrib, GETDBLATTRIB)(prob, XPRS_LPOBJVAL_, lpObjValue) != 0)
    lpBackendError(ctx, "Failed to obtain LP objective.\n");
  rc = QBX_XPRS(lpm, Getlpsol, GETLPSOL)(prob, lpPrimal, slack, lpDuals, lpReducedCosts);
  if (rc != 0) {
    lpBackendError(ctx, "Failed to obtain solution. (status=%d)\n", rc);
    if (ctx->debug == 1) printMessage(ctx, "Failed to obtain solution. (status=%d)\n", rc);
  }
  // 6. Translate; iterations.
  *lpStatus = xpressStatusCode(ctx, stat);
  // The 64-bit count is clamped to the 32-bit result: -1 becomes 0 and 3000000000 becomes
  // INT32_MAX.
  int64_t iters = 0;
  if (getInt(prob, XPRS_SIMPLEXITER_, &iters) != 0) lpBackendError(ctx, "Failed to obtain LP iteration count.\n");
  *lpIterations = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(iters, 0), INT32_MAX));
  // 7. Basis.
  rc = QBX_XPRS(lpm, Getbasis, GETBASIS)(prob, lpBasis + lpNumCols, lpBasis);
  // Getbasis writes columns to the front of lpBasis and rows behind them: with 3 columns and 2
  // rows, the rows sit at 3 and 4. On failure the codes stay untranslated, while status, objective
  // and iterations are already set.
  if (rc != 0) {
    lpBackendError(ctx, "Failed to obtain basis: status=%d\n", rc);
    return;
  }
  // Indexed by the Xpress column code 0 to 3. The translation is done in place, so each entry must
  // be converted exactly once.
  static const int kColumn[4] = {QBX_LPBASIS_AT_LOWER, QBX_LPBASIS_BASIC, QBX_LPBASIS_AT_UPPER, QBX_LPBASIS_FREE};
  for (int j = 0; j < lpNumCols; ++j)
    if (lpBasis[j] >= 0 && lpBasis[j] <= 3) lpBasis[j] = kColumn[lpBasis[j]];
  for (int i = 0; i < lpNumRows; ++i) {
    int32_t &code = lpBasis[lpNumCols + i];
    // Rows keep just two states: codes 1 and 3 count as basic, the others as at lower.
    code = (code == 1 || code == 3) ? QBX_LPBASIS_BASIC : QBX_LPBASIS_AT_LOWER;
  }
}

// Removes the elastic columns of linear rows from problem 1. The columns behind the n variables
// are two blocks of mE for the equalities, then one of mI for the inequalities, so a linear
// equality loses two columns and a linear inequality one. With n = 10 and mE = 3, linear equality
// 1 gives columns 11 and 14, and linear inequality 0 gives column 16.
int xpressDeleteLinearElasticColumns(QBX_context *ctx, int n, int mE, int mI, const int32_t *rowIsLinear) {
  QBX_lpmodel &lpm = ctx->lpModel;
  if (!lpm.xpressLoaded || lpm.xpressProb == nullptr) {
    if (ctx->outlev > 0) printMessage(ctx, "Failed to create XPRESS model.\n");
    return failLPBackend(ctx);
  }
  int32_t *list = nullptr;
  // Room for the case that every row is linear; the extra element keeps the size above zero when
  // there are no rows.
  allocIntArray(ctx, &list, static_cast<uint64_t>(2 * mE + mI) + 1);
  int count = 0;
  for (int i = 0; i < mE; ++i)
    if (rowIsLinear[i]) list[count++] = n + i;
  for (int i = 0; i < mE; ++i)
    if (rowIsLinear[i]) list[count++] = n + mE + i;
  for (int k = 0; k < mI; ++k)
    if (rowIsLinear[mE + k]) list[count++] = n + 2 * mE + k;
  const int rc = QBX_XPRS(lpm, Delcols, DELCOLS)(lpm.xpressProb, count, list);
  freeIntArray(&list);
  if (rc != 0) {
    lpBackendError(ctx, "Failed to delete columns in XPRESS model.\n");
    return failLPBackend(ctx);
  }
  // Keeps the recorded width in step with the problem, or the next update with the smaller column
  // count would be turned into a full load. With n = 10, mE = 3, mI = 4 and 4 columns deleted, 16
  // remain.
  lpm.lpLoadedCols = n + 2 * mE + mI - count;
  return 0;
}
