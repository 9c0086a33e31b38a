// The Clp back end of the LP subproblem (act_lpsolver 1), over the first Clp model.
#include <float.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "context/debug_files.h"
#include "context/memory.h"
#include "context/run_stop.h"
#include "lp/clp_handle.h"
#include "lp/lp_backends.h"
#include "lp/lp_internal.h"

// Clp basis status -> LP basis code, for columns and for rows.
static int columnCode(int clp) {
  switch (clp) {
    case CLP_BASIS_AT_UPPER: return QBX_LPBASIS_AT_UPPER;
    case CLP_BASIS_AT_LOWER:
    case CLP_BASIS_FIXED: return QBX_LPBASIS_AT_LOWER;
    case CLP_BASIS_SUPERBASIC: return QBX_LPBASIS_FREE;
    default: return QBX_LPBASIS_BASIC;  // free (0) and basic
  }
}
static int rowCode(int clp) {
  switch (clp) {
    case CLP_BASIS_AT_UPPER:
    case CLP_BASIS_AT_LOWER:
    case CLP_BASIS_FIXED: return QBX_LPBASIS_AT_LOWER;
    default: return QBX_LPBASIS_BASIC;
  }
}
int clpStatusToLP(int clp) {
  switch (clp) {
    case CLP_STATUS_OPTIMAL: return QBX_LPSTAT_OPTIMAL;
    case CLP_STATUS_PRIMAL_INFEASIBLE: return QBX_LPSTAT_PRIMAL_INFEASIBLE;
    case CLP_STATUS_DUAL_INFEASIBLE: return QBX_LPSTAT_DUAL_INFEASIBLE;
    case CLP_STATUS_STOPPED: return QBX_LPSTAT_LIMIT;
    default: return QBX_LPSTAT_ERROR;
  }
}

// The settings made before every solve.
static void applyClpSettings(QBX_context *ctx, ClpHandle *h, int columns) {
  clpSetLogLevel(h, -1);
  clpSetMaximumIterations(h, lpIterationLimit(ctx, columns));
  clpSetMaximumSeconds(h, lpSecondsLeft(ctx));
  clpSetStopFlag(h, ctx->runStopFlag);
  double feastol = ctx->act_lpfeastol;
  if (ctx->isNodeSubproblem) feastol = std::min(feastol, 1e-10);
  clpSetPrimalTolerance(h, feastol);
  clpSetDualTolerance(h, 1e-8);
}

int clpRenewFirstModel(QBX_context *ctx) {
  QBX_lpmodel &lpm = ctx->lpModel;
  if (lpm.clpModel != nullptr) clpDeleteModel(lpm.clpModel);
  lpm.clpModel = clpNewModel();
  lpm.lpMustReload = 1;
  lpm.lpLoadedCols = 0;
  lpm.lpLoadedRows = 0;
  if (lpm.clpModel == nullptr) {
    lpDebugWrite(ctx, QBX_ASDBG_SUMMARY, "\nCould not create CLP model.\n");
    return failLPBackend(ctx);
  }
  return 0;
}

// Whether every cost and matrix coefficient is finite and below Clp's own limit of 1e25.
static bool clpAcceptsLPData(int columns, int64_t nonzeros, const double *obj, const double *values) {
  for (int j = 0; j < columns; ++j)
    if (!(std::fabs(obj[j]) < 1e25)) return false;
  for (int64_t k = 0; k < nonzeros; ++k)
    if (!(std::fabs(values[k]) < 1e25)) return false;
  return true;
}

// Rows whose step coefficients all lie below this are scaled up to a largest coefficient of 1.
constexpr double kTinyRow = 1e-4;

// Factors that bring each row whose step coefficients (the columns before the elastic block) all
// lie below kTinyRow to a largest step coefficient of 1, with the matrix and row bounds so
// multiplied; true when some row has a factor other than 1. A constraint row scaled down by a
// gradient of 4e10 at a start near a pole has coefficients of 1e-11 where the iterates end, and a
// violation of 1e-3 in the host's units is 1e-11 there: Clp, whose primal tolerance is absolute,
// took such a row as satisfied, its steps made the violation worse while its objective counted
// none of it, and the run ended "infeasible" at a feasible problem (HS64 from x1 = 1e-5).
// Scaling a row changes neither the LP's columns nor its reduced costs; the row's dual is the
// scaled row's dual times the factor.
static bool equilibrateTinyRows(QBX_context *ctx, int columns, int rows, const int32_t *starts,
                                const int32_t *rowIndex, const double *values, const double *rowLower,
                                const double *rowUpper) {
  QBX_lpmodel &lpm = ctx->lpModel;
  const int steps = columns - 2 * lpm.lpNumPenalisedEq - lpm.lpNumPenalisedIneq;
  if (rows <= 0 || steps <= 0) return false;
  if (rows > lpm.clpRowFactorLen) {
    allocDoubleArray(ctx, &lpm.clpRowFactor, static_cast<uint64_t>(rows));
    allocDoubleArray(ctx, &lpm.clpRowBounds, 2 * static_cast<uint64_t>(rows));
    lpm.clpRowFactorLen = rows;
  }
  double *factor = lpm.clpRowFactor;
  for (int i = 0; i < rows; ++i) factor[i] = 0.0;
  for (int j = 0; j < steps && j < columns; ++j)
    for (int32_t k = starts[j]; k < starts[j + 1]; ++k)
      factor[rowIndex[k]] = std::max(factor[rowIndex[k]], std::fabs(values[k]));
  bool any = false;
  for (int i = 0; i < rows; ++i) {
    factor[i] = factor[i] > 0.0 && factor[i] < kTinyRow ? 1.0 / factor[i] : 1.0;
    if (factor[i] != 1.0) any = true;
  }
  if (!any) return false;
  const int32_t nonzeros = starts[columns];
  if (nonzeros > lpm.clpRowValuesLen) {
    allocDoubleArray(ctx, &lpm.clpRowValues, static_cast<uint64_t>(nonzeros));
    lpm.clpRowValuesLen = nonzeros;
  }
  for (int32_t k = 0; k < nonzeros; ++k) lpm.clpRowValues[k] = values[k] * factor[rowIndex[k]];
  // Bounds at Clp's clamp (9.99e14) or beyond stand for no bound and stay as they are.
  for (int i = 0; i < rows; ++i) {
    lpm.clpRowBounds[i] = std::fabs(rowLower[i]) < 9.99e14 ? rowLower[i] * factor[i] : rowLower[i];
    lpm.clpRowBounds[rows + i] = std::fabs(rowUpper[i]) < 9.99e14 ? rowUpper[i] * factor[i] : rowUpper[i];
  }
  return true;
}

void solveLPClp(QBX_context *ctx, int columns, int rows, int mE, int32_t *lpStatus, double *lpObjValue,
                double *lpPrimal, double *lpDuals, double *lpReducedCosts, int updateKind, double *lpRowLower,
                double *lpObjective, const int64_t *lpColStarts, const int32_t *lpRowIndex, double *lpValues,
                double *lpColLower, double *lpColUpper, double *lpRowUpper, int64_t nonzeros, int32_t *lpBasis,
                int32_t *lpIterations, const QBX_lpSolveInfo *info) {
  (void)mE;
  QBX_lpmodel &lpm = ctx->lpModel;
  if (lpm.clpModel == nullptr && clpRenewFirstModel(ctx) != 0) lpOutOfMemory(ctx);
  ClpHandle *h = lpm.clpModel;

  // 1. Tiny values become 0; crossed bounds are closed at the lower bound.
  cleanLPData(columns, rows, nonzeros, lpObjective, lpValues, lpColLower, lpColUpper, lpRowLower, lpRowUpper);
  // Clp stops the whole process (an assertion) on an objective entry of 1e25 or more, and it
  // cannot use non-finite costs or coefficients: such an LP fails here like one Clp could not
  // solve, and the caller reacts to the failed status.
  if (!clpAcceptsLPData(columns, nonzeros, lpObjective, lpValues)) {
    markLPLoadFailed(ctx, lpStatus, lpObjValue, lpIterations);
    if (columns > 0) memset(lpPrimal, 0, sizeof(double) * static_cast<size_t>(columns));
    lpDebugWrite(ctx, QBX_ASDBG_LP, "ERROR: LP data with undefined or huge costs or coefficients.\n");
    return;
  }

  // 2. 32-bit column starts.
  if (columns + 1 > lpm.workStarts32Len) {
    allocIntArray(ctx, &lpm.workStarts32, static_cast<uint64_t>(columns) + 1);
    lpm.workStarts32Len = columns + 1;
  }
  int32_t *starts = lpm.workStarts32;
  for (int j = 0; j <= columns; ++j) {
    if (lpColStarts[j] > INT32_MAX) lpOutOfMemory(ctx);
    starts[j] = static_cast<int32_t>(lpColStarts[j]);
  }

  // 3. Settings; the rows Clp gets.
  applyClpSettings(ctx, h, columns);
  const bool equilibrated = equilibrateTinyRows(ctx, columns, rows, starts, lpRowIndex, lpValues, lpRowLower,
                                                lpRowUpper);
  const double *rowValues = equilibrated ? ctx->lpModel.clpRowValues : lpValues;
  const double *rowLo = equilibrated ? ctx->lpModel.clpRowBounds : lpRowLower;
  const double *rowUp = equilibrated ? ctx->lpModel.clpRowBounds + rows : lpRowUpper;

  // 4. Whole LP or changes. Changes to an LP of other dimensions than the loaded one would
  //    replace a matrix of the wrong shape: load the whole LP instead.
  if (updateKind != QBX_LPUPDATE_FULL && (lpm.lpMustReload || lpm.lpLoadedCols != columns || lpm.lpLoadedRows != rows))
    updateKind = QBX_LPUPDATE_FULL;
  int rc = 0;
  switch (updateKind) {
    case QBX_LPUPDATE_FULL:
      rc = clpLoadProblem(h, columns, rows, starts, lpRowIndex, rowValues, lpColLower, lpColUpper, lpObjective, rowLo,
                          rowUp);
      if (rc != 0) lpOutOfMemory(ctx);
      if (info != nullptr && info->inCrossover) {
        for (int j = 0; j < columns; ++j) {
          if (lpBasis[j] == QBX_LPBASIS_AT_LOWER) {
            clpSetColumnStatus(h, j, CLP_BASIS_AT_LOWER);
            lpPrimal[j] = lpColLower[j];
          } else if (lpBasis[j] == QBX_LPBASIS_AT_UPPER) {
            clpSetColumnStatus(h, j, CLP_BASIS_AT_UPPER);
            lpPrimal[j] = lpColUpper[j];
          } else if (lpBasis[j] == QBX_LPBASIS_BASIC) {
            clpSetColumnStatus(h, j, CLP_BASIS_BASIC);
          }
        }
        clpSetColSolution(h, lpPrimal);
        for (int i = 0; i < rows; ++i) {
          const int code = lpBasis[columns + i];
          if (code == QBX_LPBASIS_AT_LOWER) clpSetRowStatus(h, i, CLP_BASIS_AT_LOWER);
          else if (code == QBX_LPBASIS_AT_UPPER) clpSetRowStatus(h, i, CLP_BASIS_AT_UPPER);
          else if (code == QBX_LPBASIS_BASIC) clpSetRowStatus(h, i, CLP_BASIS_BASIC);
        }
      }
      break;
    case QBX_LPUPDATE_OBJ_BOUNDS:
      clpChgObjCoefficients(h, lpObjective);
      clpChgColumnLower(h, lpColLower);
      clpChgColumnUpper(h, lpColUpper);
      break;
    case QBX_LPUPDATE_OBJ:
      clpChgObjCoefficients(h, lpObjective);
      break;
    default:
      clpChgObjCoefficients(h, lpObjective);
      clpChgRowLower(h, rowLo);
      clpChgRowUpper(h, rowUp);
      clpChgColumnLower(h, lpColLower);
      clpChgColumnUpper(h, lpColUpper);
      rc = clpReplaceMatrix(h, columns, rows, starts, lpRowIndex, rowValues);
      if (rc != 0) lpOutOfMemory(ctx);
      break;
  }

  // 5. Solve: from scratch after a full load, else the dual simplex from the current basis. An
  //    LP model that the dual method finds dual infeasible is tried once more with the primal
  //    method; so is one it finds primal infeasible, whose verdict would end the solve as
  //    infeasible: the dual method has called feasible LPs infeasible (a 7-column model with
  //    two equalities and free columns), and the primal method's status stands.
  //    No simplex run once the parallel run this solve belongs to has its result (raised while
  //    the LP was loaded): the LP ends unsolved, as one stopped by the run's flag inside Clp ends
  //    (an error status, reloaded whole at a next solve), and the caller sees the raised flag.
  //    The flag is read again after each simplex run, so that a stop raised inside one ends the
  //    solve there rather than after the retries and checks below.
  const auto endStopped = [&] {
    markLPLoadFailed(ctx, lpStatus, lpObjValue, lpIterations);
    if (columns > 0) memset(lpPrimal, 0, sizeof(double) * static_cast<size_t>(columns));
  };
  if (runStopRaised(ctx)) return endStopped();
  const auto failed = [](int code) { return code == CLP_RC_NO_MEMORY || code == CLP_RC_EXCEPTION; };
  if (updateKind == QBX_LPUPDATE_FULL) {
    rc = clpInitialDualSolve(h);
    if (!failed(rc) && runStopRaised(ctx)) return endStopped();
    const int dualStatus = rc != CLP_RC_NO_MEMORY && rc != CLP_RC_EXCEPTION && ctx->isLP ? clpStatus(h) : -1;
    if (dualStatus == CLP_STATUS_DUAL_INFEASIBLE || dualStatus == CLP_STATUS_PRIMAL_INFEASIBLE) {
      rc = clpPrimalFromSlackBasis(h);
      if (dualStatus == CLP_STATUS_DUAL_INFEASIBLE && rc != CLP_RC_NO_MEMORY && rc != CLP_RC_EXCEPTION &&
          clpStatus(h) == CLP_STATUS_DUAL_INFEASIBLE)
        lpm.lpUnboundedFlag = 1;
      // The primal method's verdict "primal infeasible" (after the dual method's, or against its
      // ray): the primal method on the unscaled model decides. Its ray is a proof as the two
      // methods' agreement above is.
      if (rc != CLP_RC_NO_MEMORY && rc != CLP_RC_EXCEPTION && clpStatus(h) == CLP_STATUS_PRIMAL_INFEASIBLE) {
        rc = clpPrimalUnscaledForInfeasible(h);
        if (rc != CLP_RC_NO_MEMORY && rc != CLP_RC_EXCEPTION && clpStatus(h) == CLP_STATUS_DUAL_INFEASIBLE)
          lpm.lpUnboundedFlag = 1;
      }
    }
    lpm.lpMustReload = 0;
    lpm.lpLoadedCols = columns;
    lpm.lpLoadedRows = rows;
  } else {
    rc = clpDual(h, 0);
  }
  if (!failed(rc) && runStopRaised(ctx)) return endStopped();

  // 5b. An "optimal" scaled model whose unscaled form still has infeasibilities is not solved:
  //    with coefficients of 1e-13 beside ones of order 1 (gradient noise in a linearization)
  //    Clp's scaling hid a free column's reduced cost, and it stopped at once "optimal" at 0 on
  //    an LP whose optimum is -24. The dual method on the unscaled model finishes it.
  if (rc != CLP_RC_NO_MEMORY && rc != CLP_RC_EXCEPTION && clpStatus(h) == CLP_STATUS_OPTIMAL) {
    const int secondary = clpSecondaryStatus(h);
    if (secondary >= 2 && secondary <= 4) rc = clpDualUnscaled(h);
  }
  if (!failed(rc) && runStopRaised(ctx)) return endStopped();

  // 5c. An "optimal" answer that holds a free column far out at a tolerance-level reduced cost
  //    of the wrong sign is not the optimum (clpPrimalForAdriftColumns). When the primal method
  //    on the unscaled model proves a ray there, or finds a vertex from which the way out to the
  //    first answer is a ray, an LP model is unbounded as in step 5.
  if (rc != CLP_RC_NO_MEMORY && rc != CLP_RC_EXCEPTION && clpStatus(h) == CLP_STATUS_OPTIMAL) {
    rc = clpPrimalForAdriftColumns(h);
    if (ctx->isLP && rc != CLP_RC_NO_MEMORY && rc != CLP_RC_EXCEPTION && clpStatus(h) == CLP_STATUS_DUAL_INFEASIBLE)
      lpm.lpUnboundedFlag = 1;
  }

  // 6. Memory exhausted inside Clp.
  if (rc == CLP_RC_NO_MEMORY) lpOutOfMemory(ctx);
  // 7. Any other exception: a fresh model, reloaded whole at the next solve.
  if (rc == CLP_RC_EXCEPTION) {
    clpDeleteModel(h);
    lpm.clpModel = clpNewModel();
    if (lpm.clpModel == nullptr) lpOutOfMemory(ctx);
    markLPLoadFailed(ctx, lpStatus, lpObjValue, lpIterations);
    memset(lpPrimal, 0, sizeof(double) * static_cast<size_t>(columns));
    lpDebugWrite(ctx, QBX_ASDBG_LP, "ERROR: Exception in LP solve.\n");
    return;
  }

  // 8. Results.
  *lpStatus = clpStatusToLP(clpStatus(h));
  if (*lpStatus == QBX_LPSTAT_PRIMAL_INFEASIBLE && ctx->debug == 1)
    lpDebugWrite(ctx, QBX_ASDBG_SUMMARY, "***LP subproblem is infeasible!\n");
  if (*lpStatus != 0) lpDebugWrite(ctx, QBX_ASDBG_LP, "Error in LP solve: status=%d\n", *lpStatus);
  *lpIterations = clpGetIterationCount(h);
  *lpObjValue = clpObjectiveValue(h);
  const double *x = clpPrimalColumnSolution(h);
  const double *dj = clpDualColumnSolution(h);
  const double *y = clpDualRowSolution(h);
  if (columns > 0) {
    memcpy(lpPrimal, x, sizeof(double) * static_cast<size_t>(columns));
    memcpy(lpReducedCosts, dj, sizeof(double) * static_cast<size_t>(columns));
  }
  if (rows > 0) memcpy(lpDuals, y, sizeof(double) * static_cast<size_t>(rows));
  if (equilibrated)
    for (int i = 0; i < rows; ++i) lpDuals[i] *= ctx->lpModel.clpRowFactor[i];
  for (int j = 0; j < columns; ++j) lpBasis[j] = columnCode(clpGetColumnStatus(h, j));
  for (int i = 0; i < rows; ++i) lpBasis[columns + i] = rowCode(clpGetRowStatus(h, i));
}
