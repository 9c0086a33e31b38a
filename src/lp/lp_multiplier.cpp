// The multiplier LP in the second model of each back end: Clp's second handle, the CPLEX
// problem "cplexlp2" or the second Xpress problem. The LP is always loaded whole and solved from
// scratch; only the column solution is read back.
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "context/debug_files.h"
#include "context/memory.h"
#include "context/run_stop.h"
#include "lp/clp_handle.h"
#include "lp/lp_backends.h"
#include "lp/lp_entries.h"
#include "lp/lp_internal.h"

namespace {

// The parameter numbers are plain ints to the library calls, so the compiler does not check that
// an integer parameter goes through setInt and a tolerance (EPRHS, EPOPT) through setDbl.
enum {
  CPX2_PARAM_DATACHECK = 1056,
  CPX2_PARAM_LPMETHOD = 1062,
  CPX2_PARAM_ITLIM = 1020,
  CPX2_PARAM_EPRHS = 1016,
  CPX2_PARAM_EPOPT = 1014,
  CPX2_STAT_OPTIMAL = 1
};
// XPRS2_LPSTATUS is an attribute to be read; the other XPRS2 numbers, apart from the status value,
// are controls to be set.
enum {
  XPRS2_OUTPUTLOG = 8035,
  XPRS2_DEFAULTALG = 8023,
  XPRS2_LPITERLIMIT = 8007,
  XPRS2_FEASTOL = 7003,
  XPRS2_OPTIMALITYTOL = 7006,
  XPRS2_LPSTATUS = 1010,
  XPRS2_STAT_OPTIMAL = 1
};

// Loads the LP, runs Clp's initial dual solve and maps its status with clpStatusToLP. Whenever it
// returns, the first cols entries of lpPrimal are set, either to zeros or to the model's column
// values; running out of memory leaves through the jump point instead.
int solveWithClp(QBX_context *ctx, int cols, int rows) {
  QBX_lpmodel &lpm = ctx->lpModel;
  // No LP once the parallel run this solve belongs to has its result: it ends as one that the
  // run's flag stopped inside Clp (not optimal, so the current multipliers stay), without the
  // load and the initial solve's presolve.
  if (runStopRaised(ctx)) {
    // lpPrimal is shared with the LP subproblem, so without the zeros the caller could take an
    // older solution for this one.
    memset(lpm.lpPrimal, 0, sizeof(double) * static_cast<size_t>(cols));
    return QBX_LPSTAT_ERROR;
  }
  // The handle is created at the first multiplier LP and kept for later ones.
  if (lpm.clpModel2 == nullptr) {
    lpm.clpModel2 = clpNewModel();
    if (lpm.clpModel2 == nullptr) lpOutOfMemory(ctx);
  }
  ClpHandle *h = lpm.clpModel2;
  // One start more than there are columns, because the last one marks the end of the matrix: 5
  // columns need 6 starts. The array only grows here.
  if (cols + 1 > lpm.workStarts32Len) {
    allocIntArray(ctx, &lpm.workStarts32, static_cast<uint64_t>(cols) + 1);
    lpm.workStarts32Len = cols + 1;
  }
  int32_t *starts = lpm.workStarts32;
  for (int j = 0; j <= cols; ++j) {
    // Clp is handed 32-bit starts. A matrix with more than 2147483647 entries cannot be expressed
    // in them and ends as out of memory rather than with wrapped starts.
    if (lpm.lpColStarts[j] > INT32_MAX) lpOutOfMemory(ctx);
    starts[j] = static_cast<int32_t>(lpm.lpColStarts[j]);
  }
  clpSetLogLevel(h, -1);
  clpSetMaximumIterations(h, multiplierLPIterationLimit(ctx, cols));
  clpSetPrimalTolerance(h, 1e-10);
  clpSetDualTolerance(h, 1e-10);
  // The time left shrinks from solve to solve, so it is worked out anew each time.
  clpSetMaximumSeconds(h, lpSecondsLeft(ctx));
  // The test at the top catches a run that has already stopped; the flag lets Clp notice a stop
  // during the solve.
  clpSetStopFlag(h, ctx->runStopFlag);
  int rc = clpLoadProblem(h, cols, rows, starts, lpm.lpRowIndex, lpm.lpValues, lpm.lpColLower, lpm.lpColUpper,
                          lpm.lpObjective, lpm.lpRowLower, lpm.lpRowUpper);
  if (rc == CLP_RC_NO_MEMORY) lpOutOfMemory(ctx);
  // rc carries the outcome of the load or, if that succeeded, of the solve, so the two tests below
  // cover both calls.
  if (rc == 0) rc = clpInitialDualSolve(h);
  if (rc == CLP_RC_NO_MEMORY) lpOutOfMemory(ctx);
  if (rc == CLP_RC_EXCEPTION) {
    // The second model's contents are undefined now: replace it. The first model is reloaded
    // whole at its next solve, and nothing of this LP is read.
    clpDeleteModel(h);
    // The new handle is stored before it is tested, so a failed allocation leaves null in
    // clpModel2, not the deleted handle, and the next call creates a model.
    lpm.clpModel2 = clpNewModel();
    if (lpm.clpModel2 == nullptr) lpOutOfMemory(ctx);
    lpm.lpMustReload = 1;
    // Zero dimensions are the state before the first load, so a solve that would only change data
    // sees a mismatch and loads the whole LP.
    lpm.lpLoadedCols = 0;
    lpm.lpLoadedRows = 0;
    memset(lpm.lpPrimal, 0, sizeof(double) * static_cast<size_t>(cols));
    lpDebugWrite(ctx, QBX_ASDBG_LP, "ERROR: Exception in LP2 solve.\n");
    return QBX_LPSTAT_ERROR;
  }
  const int clpStat = clpStatus(h);
  if (clpStat != 0) lpDebugWrite(ctx, QBX_ASDBG_LP, "Error in LP2 solve: status=%d\n", clpStat);
  // The values are copied for a non-optimal status too, so the caller must look at the returned
  // status before using them.
  if (cols > 0) memcpy(lpm.lpPrimal, clpPrimalColumnSolution(h), sizeof(double) * static_cast<size_t>(cols));
  return clpStatusToLP(clpStat);
}

// Needs scratch to hold at least rows doubles, which it overwrites. The environment and problem
// must exist already; they are not created here. An early error return leaves lpPrimal as it was,
// unlike the Clp path.
int solveWithCplex(QBX_context *ctx, int cols, int rows, double *scratch) {
  QBX_lpmodel &lpm = ctx->lpModel;
  if (!lpm.cplexLoaded || lpm.cplexEnv2 == nullptr || lpm.cplexLp2 == nullptr) return QBX_LPSTAT_ERROR;
  // No bound kinds are needed, as bounds are loaded with the LP, hence n = 0; workSense gets its
  // room for rows characters here.
  ensureLPWorkArrays(ctx, 0, cols, rows);
  void *env = lpm.cplexEnv2;
  void *lp = lpm.cplexLp2;
  auto setInt = QBX_CPX(lpm, Setintparam, SETINTPARAM);
  auto setDbl = QBX_CPX(lpm, Setdblparam, SETDBLPARAM);
  int rc;
  // A parameter that cannot be set is reported, but the solve goes on with whatever value the
  // environment holds.
  if ((rc = setInt(env, CPX2_PARAM_DATACHECK, 1)) != 0)
    lpBackendError(ctx, "Failure to turn on data checking, error %d.\n", rc);
  if ((rc = setInt(env, CPX2_PARAM_LPMETHOD, 2)) != 0) lpBackendError(ctx, "Failure to set LP method %d.\n", rc);
  if ((rc = setInt(env, CPX2_PARAM_ITLIM, multiplierLPIterationLimit(ctx, cols))) != 0)
    lpBackendError(ctx, "Failure to set simplex iteration limit: %d.\n", rc);
  if ((rc = setDbl(env, CPX2_PARAM_EPRHS, 1e-9)) != 0)
    lpBackendError(ctx, "Failure to set feasibility tolerance: %d.\n", rc);
  if ((rc = setDbl(env, CPX2_PARAM_EPOPT, 1e-9)) != 0)
    lpBackendError(ctx, "Failure to set optimality tolerance:  %d.\n", rc);
  // Every row is passed as an equality with lpRowLower as its right-hand side, and lpRowUpper is
  // not read. Clp gets both bounds, so the back ends solve the same LP only if the two are equal
  // in each row.
  for (int i = 0; i < rows; ++i) {
    lpm.workSense[i] = 'E';
    scratch[i] = 0.0;
  }
  rc = QBX_CPX(lpm, Copylp, COPYLP)(env, lp, cols, rows, 1, lpm.lpObjective, lpm.lpRowLower, lpm.workSense,
                                    lpm.lpColStarts, lpm.lpColCount, lpm.lpRowIndex, lpm.lpValues, lpm.lpColLower,
                                    lpm.lpColUpper, scratch);
  if (rc != 0) {
    lpBackendError(ctx, "Failed to copy problem. %d\n", rc);
    return QBX_LPSTAT_ERROR;
  }
  // A zero return says that the call ran, not that an optimum was found; that is why the status is
  // fetched separately.
  if (QBX_CPX(lpm, Lpopt, LPOPT)(env, lp) != 0) {
    lpBackendError(ctx, "Failed to optimize LP.\n");
    return QBX_LPSTAT_ERROR;
  }
  const int stat = QBX_CPX(lpm, Getstat, GETSTAT)(env, lp);
  if (stat != CPX2_STAT_OPTIMAL) lpDebugWrite(ctx, QBX_ASDBG_LP, "Error in LP2 solve: status=%d\n", stat);
  // The column range includes its end, so 5 columns are 0 to 4. With no columns it would be 0 to
  // -1, hence the test on cols.
  if (cols > 0 && QBX_CPX(lpm, Getx, GETX)(env, lp, lpm.lpPrimal, 0, cols - 1) != 0) {
    lpBackendError(ctx, "Failed to obtain solution.\n");
    return QBX_LPSTAT_ERROR;
  }
  // Any other CPLEX status, an iteration limit included, becomes dual infeasible here, so read
  // that code as "not optimal" and not as a diagnosis.
  return stat == CPX2_STAT_OPTIMAL ? QBX_LPSTAT_OPTIMAL : QBX_LPSTAT_DUAL_INFEASIBLE;
}

// Follows the same steps as the CPLEX path, with the same early error returns, but needs no
// scratch array because the row ranges are passed as null.
int solveWithXpress(QBX_context *ctx, int cols, int rows) {
  QBX_lpmodel &lpm = ctx->lpModel;
  if (!lpm.xpressLoaded || lpm.xpressProb2 == nullptr) return QBX_LPSTAT_ERROR;
  ensureLPWorkArrays(ctx, 0, cols, rows);
  void *prob = lpm.xpressProb2;
  auto setInt = QBX_XPRS(lpm, Setintcontrol64, SETINTCONTROL64);
  auto setDbl = QBX_XPRS(lpm, Setdblcontrol, SETDBLCONTROL);
  int rc;
  if ((rc = QBX_XPRS(lpm, Setcheckedmode, SETCHECKEDMODE)(0)) != 0)
    lpBackendError(ctx, "Failure to turn off data checking, error %d.\n", rc);
  if ((rc = setInt(prob, XPRS2_OUTPUTLOG, 0)) != 0)
    lpBackendError(ctx, "Failure to turn on screen indicator, error %d.\n", rc);
  if ((rc = setInt(prob, XPRS2_DEFAULTALG, 2)) != 0) lpBackendError(ctx, "Failure to set LP algorithm %d.\n", rc);
  if ((rc = setInt(prob, XPRS2_LPITERLIMIT, multiplierLPIterationLimit(ctx, cols))) != 0)
    lpBackendError(ctx, "Failure to set simplex iteration limit: %d.\n", rc);
  if ((rc = setDbl(prob, XPRS2_FEASTOL, 1e-10)) != 0)
    lpBackendError(ctx, "Failure to set feasibility tolerance: %d.\n", rc);
  if ((rc = setDbl(prob, XPRS2_OPTIMALITYTOL, 1e-10)) != 0)
    lpBackendError(ctx, "Failure to set optimality tolerance:  %d.\n", rc);
  // Equality rows again, so lpRowLower alone supplies the right-hand sides.
  for (int i = 0; i < rows; ++i) lpm.workSense[i] = 'E';
  rc = QBX_XPRS(lpm, Loadlp64, LOADLP64)(prob, "lp2", cols, rows, lpm.workSense, lpm.lpRowLower, nullptr,
                                         lpm.lpObjective, lpm.lpColStarts, lpm.lpColCount, lpm.lpRowIndex,
                                         lpm.lpValues, lpm.lpColLower, lpm.lpColUpper);
  if (rc != 0) {
    lpBackendError(ctx, "Failed to load problem. %d\n", rc);
    return QBX_LPSTAT_ERROR;
  }
  if (QBX_XPRS(lpm, Lpoptimize, LPOPTIMIZE)(prob, "") != 0) {
    lpBackendError(ctx, "Failed to optimize LP.\n");
    return QBX_LPSTAT_ERROR;
  }
  // Must be 64 bits wide because the call writes an int64_t; the cast below only suits the %d of
  // the message.
  int64_t stat = 0;
  if (QBX_XPRS(lpm, Getintattrib64, GETINTATTRIB64)(prob, XPRS2_LPSTATUS, &stat) != 0) return QBX_LPSTAT_ERROR;
  if (stat != XPRS2_STAT_OPTIMAL)
    lpDebugWrite(ctx, QBX_ASDBG_LP, "Error in LP2 solve: status=%d\n", static_cast<int>(stat));
  // Only the column values are wanted, so slacks, duals and reduced costs are passed as null.
  if (QBX_XPRS(lpm, Getlpsol, GETLPSOL)(prob, lpm.lpPrimal, nullptr, nullptr, nullptr) != 0) {
    lpBackendError(ctx, "Failed to obtain solution.\n");
    return QBX_LPSTAT_ERROR;
  }
  return stat == XPRS2_STAT_OPTIMAL ? QBX_LPSTAT_OPTIMAL : QBX_LPSTAT_DUAL_INFEASIBLE;
}

}  // namespace

// A positive simplex_maxit is used as it stands; otherwise the limit grows with the number of
// columns.
int multiplierLPIterationLimit(const QBX_context *ctx, int cols) {
  if (ctx->simplex_maxit > 0) return ctx->simplex_maxit;
  // Twice the columns, at least 100 and at most INT32_MAX: 30 columns give 100, 400 give 800. The
  // product is formed in 64 bits, so 2000000000 columns give 4000000000, which is then capped
  // instead of overflowing.
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(100, 2 * static_cast<int64_t>(cols)), INT32_MAX));
}

// The caller must have built the multiplier LP in ctx->lpModel beforehand. The result is a
// QBX_LPSTAT_* code, with the solution in lpPrimal; scratch is used by the CPLEX path only.
int solveMultiplierLPBackend(QBX_context *ctx, int cols, int rows, int64_t nnz, double *scratch) {
  QBX_lpmodel &lpm = ctx->lpModel;
  // Runs before the choice of solver, so the three back ends start from the same data.
  cleanLPData(cols, rows, nnz, lpm.lpObjective, lpm.lpValues, lpm.lpColLower, lpm.lpColUpper, lpm.lpRowLower,
              lpm.lpRowUpper);
  switch (ctx->act_lpsolver) {
    case 1: return solveWithClp(ctx, cols, rows);
    case 2: return solveWithCplex(ctx, cols, rows, scratch);
    case 3: return solveWithXpress(ctx, cols, rows);
    // An unknown solver number reports an error and leaves lpPrimal untouched.
    default: return QBX_LPSTAT_ERROR;
  }
}
