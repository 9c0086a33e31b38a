/*
 * Tears down the LP state held in a context's QBX_lpmodel: first the problem and work arrays with
 * their recorded sizes, then the Clp, CPLEX and Xpress objects. freeLPModel drives the whole
 * release and hands each of the two CPLEX pairs to releaseCplexPair. At the end the loaded sizes
 * are zeroed and lpMustReload is set, so the next solve loads a whole LP instead of changing one
 * that is gone.
 */
#include "lp/lp_release.h"

#include "context/memory.h"
#include "lp/clp_handle.h"
#include "lp/lp_entries.h"

// The problem goes before its environment because freeing it needs that environment. CPLEX is
// called only when its library is loaded, but both pointers are cleared in either case.
static void releaseCplexPair(QBX_lpmodel &lpm, void **env, void **lp) {
  if (lpm.cplexLoaded) {
    if (*lp != nullptr) QBX_CPX(lpm, Freeprob, FREEPROB)(*env, lp);
    if (*env != nullptr) QBX_CPX(lpm, CloseCPLEX, CLOSECPLEX)(env);
  }
  *lp = nullptr;
  *env = nullptr;
}

void freeLPModel(QBX_context *ctx) {
  QBX_lpmodel &lpm = ctx->lpModel;
  freeIntArray(&lpm.lpColCount);
  freeLongArray(&lpm.lpColStarts);
  freeLongArray(&lpm.lpFill);
  freeIntArray(&lpm.lpRowIndex);
  freeIntArray(&lpm.lpColIndex);
  freeDoubleArray(&lpm.lpValues);
  freeDoubleArray(&lpm.lpObjective);
  freeDoubleArray(&lpm.lpColLower);
  freeDoubleArray(&lpm.lpColUpper);
  freeDoubleArray(&lpm.lpRowLower);
  freeDoubleArray(&lpm.lpRowUpper);
  freeIntArray(&lpm.lpBasis);
  freeIntArray(&lpm.lpSavedBasis);
  freeDoubleArray(&lpm.lpPrimal);
  freeDoubleArray(&lpm.lpDuals);
  freeDoubleArray(&lpm.lpReducedCosts);
  lpm.lpColCapacity = 0;
  lpm.lpRowCapacity = 0;
  lpm.lpNonzeroCapacity = 0;

  freeIntArray(&lpm.workIndex);
  freeBytes(reinterpret_cast<void **>(&lpm.workSense));
  freeBytes(reinterpret_cast<void **>(&lpm.workBoundKind));
  freeLongArray(&lpm.workStarts64);
  freeIntArray(&lpm.workStarts32);
  // Lengths must fall with their arrays: solveLPXpress allocates workStarts64 only when the length
  // is too small, so a stale value would let it write to released storage.
  lpm.workIndexLen = lpm.workSenseLen = lpm.workBoundKindLen = 0;
  lpm.workStarts64Len = lpm.workStarts32Len = 0;
  freeDoubleArray(&lpm.clpRowFactor);
  freeDoubleArray(&lpm.clpRowValues);
  freeDoubleArray(&lpm.clpRowBounds);
  lpm.clpRowFactorLen = lpm.clpRowValuesLen = 0;

  if (lpm.clpModel != nullptr) clpDeleteModel(lpm.clpModel);
  if (lpm.clpModel2 != nullptr) clpDeleteModel(lpm.clpModel2);
  lpm.clpModel = nullptr;
  lpm.clpModel2 = nullptr;

  releaseCplexPair(lpm, &lpm.cplexEnv, &lpm.cplexLp);
  releaseCplexPair(lpm, &lpm.cplexEnv2, &lpm.cplexLp2);

  // Both problems are destroyed before the Xpress session they belong to is ended.
  if (lpm.xpressLoaded) {
    if (lpm.xpressProb2 != nullptr) QBX_XPRS(lpm, Destroyprob, DESTROYPROB)(lpm.xpressProb2);
    if (lpm.xpressProb != nullptr) QBX_XPRS(lpm, Destroyprob, DESTROYPROB)(lpm.xpressProb);
    if (lpm.xpressInitialised) QBX_XPRS(lpm, Free, FREE)();
  }
  lpm.xpressProb = nullptr;
  lpm.xpressProb2 = nullptr;
  lpm.xpressInitialised = 0;

  lpm.lpLoadedCols = 0;
  lpm.lpLoadedRows = 0;
  lpm.lpMustReload = 1;
}
