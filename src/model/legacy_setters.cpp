// Optional problem data of the older interface after QBX_init_problem: feasibility tolerances,
// scalings, names, linear-variable marks, honour-bounds values, and new variable bounds between
// solves (QBX_chgvarbnds).
//
// The setters refuse before the problem exists and during a solve without entering the error
// state; what they store replaces what an earlier call stored.
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "context/sort_utils.h"
#include "model/grow.h"

namespace {

// The shared gate of the setters. The handle is checked first because the later tests read its
// fields. The codes are returned directly, and the two refusals that depend on the problem's state
// also print their reason. A context in model mode is refused with the same message as one without
// a problem.
int setterChecks(QBX_context *ctx, const char *name) {
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->problemInitialized == 0 || ctx->modelMode != 0) {
    printMessage(ctx, "ERROR: Cannot call %s before QBX_init_problem/QBX_mip_init_problem.\n", name);
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  if (ctx->isSolving == 1 || lockHeldByCaller(ctx)) {
    printMessage(ctx, "ERROR: Cannot call %s while solving.\n", name);
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  return 0;
}

// Runs the checks, then the body under the context's lock. Bodies return nothing, so a bare return
// inside one ends only that body and the setter still reports 0. What a body stores must be sized
// by the context's own counts.
template <class Body>
int setter(QBX_context *ctx, const char *name, Body &&body) {
  int rc = setterChecks(ctx, name);
  if (rc != 0) return rc;
  return lockedCall(ctx, name, [&] {
    body();
    return 0;
  });
}

// A negative count becomes 0; cast directly, -1 would turn into 2^64 - 1 and be taken as a size.
uint64_t cnt(int k) { return k > 0 ? static_cast<uint64_t>(k) : 0; }

// Frees the old array before looking at src, so a null src clears the slot. For the same reason
// src must not point into the array held by the slot, and it must have at least count entries.
void copyDoubles(QBX_context *ctx, double **slot, const double *src, int count) {
  freeDoubleArray(slot);
  if (src == nullptr) return;
  allocDoubleArray(ctx, slot, cnt(count));
  if (count > 0) memcpy(*slot, src, sizeof(double) * cnt(count));
}

// The strings go before the table, which holds the pointers to them. The count must not exceed the
// number of entries in the table.
void freeNames(char ***slot, int count) {
  if (*slot == nullptr) return;
  for (int k = 0; k < count; ++k) freeString(&(*slot)[k]);
  freeNameTable(slot);
}

// Every name of the list gets a buffer as long as the longest one plus its terminator.
void copyNames(QBX_context *ctx, char ***slot, const char *const *names, int count) {
  // The old table is freed with the new count, so successive lists for one slot must have the same
  // length; the callers pass numVars or numCons each time.
  freeNames(slot, count);
  if (names == nullptr) return;
  size_t longest = 0;
  // Null names are allowed and do not count towards the length. For "x" and "speed" the longest is
  // 5, so both are stored with size 6.
  for (int k = 0; k < count; ++k)
    if (names[k] != nullptr && strlen(names[k]) > longest) longest = strlen(names[k]);
  allocNameTable(ctx, slot, cnt(count));
  for (int k = 0; k < count; ++k)
    if (names[k] != nullptr) storeName(ctx, &(*slot)[k], names[k], static_cast<uint64_t>(longest) + 1);
}

}  // namespace

// Each array is replaced on its own: a null one drops the tolerances stored earlier, and the flag
// is set even when all three are null.
int QBX_set_feastols(QBX_context *ctx, const double *cFeasTols, const double *xFeasTols, const double *ccFeasTols) {
  return setter(ctx, "QBX_set_feastols", [&] {
    copyDoubles(ctx, &ctx->cFeasTols, cFeasTols, ctx->numCons);
    copyDoubles(ctx, &ctx->xFeasTols, xFeasTols, ctx->numVars);
    copyDoubles(ctx, &ctx->ccFeasTols, ccFeasTols, ctx->numCompCons);
    ctx->feastolsGiven = 1;
  });
}

int QBX_set_var_scalings(QBX_context *ctx, const double *xScaleFactors, const double *xScaleCenters) {
  return setter(ctx, "QBX_set_var_scalings", [&] {
    const int n = ctx->numVars;
    // With workingHessopt 5 the factors are dropped as if null had been passed, while the centers
    // are still stored.
    copyDoubles(ctx, &ctx->xScaleFactors, ctx->workingHessopt == 5 ? nullptr : xScaleFactors, n);
    if (ctx->xScaleFactors != nullptr)
      for (int j = 0; j < n; ++j)
        if (!(ctx->xScaleFactors[j] > 0.0)) ctx->xScaleFactors[j] = 1.0;
    copyDoubles(ctx, &ctx->xScaleCenters, xScaleCenters, n);
    ctx->varScalingsGiven = 1;
  });
}

int QBX_set_con_scalings(QBX_context *ctx, const double *cScaleFactors, const double *ccScaleFactors) {
  return setter(ctx, "QBX_set_con_scalings", [&] {
    copyDoubles(ctx, &ctx->cScaleFactors, cScaleFactors, ctx->numCons);
    copyDoubles(ctx, &ctx->ccScaleFactors, ccScaleFactors, ctx->numCompCons);
    ctx->conScalingsGiven = 1;
  });
}

int QBX_set_obj_scaling(QBX_context *ctx, double objScaleFactor) {
  return setter(ctx, "QBX_set_obj_scaling", [&] {
    ctx->objScaleFactor = objScaleFactor;
    ctx->objScalingGiven = 1;
  });
}

// A null argument removes the name or list stored before, so a call that changes only one of them
// must pass the others again.
int QBX_set_names(QBX_context *ctx, const char *objName, const char *const *xNames, const char *const *cNames) {
  return setter(ctx, "QBX_set_names", [&] {
    freeString(&ctx->objName);
    if (objName != nullptr) storeName(ctx, &ctx->objName, objName, strlen(objName) + 1);
    copyNames(ctx, &ctx->xNames, xNames, ctx->numVars);
    copyNames(ctx, &ctx->cNames, cNames, ctx->numCons);
    ctx->namesGiven = 1;
  });
}

// The marks are the variable properties that presolve reads (1: the variable enters the problem
// only linearly).
int QBX_set_linearvars(QBX_context *ctx, const int *linearVars) {
  return setter(ctx, "QBX_set_linearvars", [&] {
    const int n = ctx->numVars;
    freeIntArray(&ctx->varProperties);
    // Set before the null test, so a null list counts as given, with no marks held.
    ctx->varPropertiesGiven = 1;
    if (linearVars == nullptr) return;
    allocIntArray(ctx, &ctx->varProperties, cnt(n));
    for (int j = 0; j < n; ++j) {
      int v = linearVars[j];
      // A bad mark does not refuse the call; it is reported and stored as 0, and the loop goes on.
      if (v != 0 && v != 1) {
        printMessage(ctx, "ERROR: A bad variable type value was specified for variable %d.\n", j);
        printMessage(ctx, "       This variable will be marked as QBX_LINEARVAR_NO.\n");
        v = 0;
      }
      // For least-squares problems each mark is stored as 0, whatever the host passed; bad values
      // have been reported by then all the same.
      ctx->varProperties[j] = ctx->isLeastSquares ? 0 : v;
    }
  });
}

int QBX_set_honorbnds(QBX_context *ctx, const int *honorBnds) {
  return setter(ctx, "QBX_set_honorbnds", [&] {
    const int n = ctx->numVars;
    freeIntArray(&ctx->honorBnds);
    ctx->honorBndsGiven = 1;
    // Unlike the linear marks, a null list here withdraws the earlier values and the flag with
    // them.
    if (honorBnds == nullptr) {
      ctx->honorBndsGiven = 0;
      return;
    }
    allocIntArray(ctx, &ctx->honorBnds, cnt(n));
    for (int j = 0; j < n; ++j) {
      int v = honorBnds[j];
      // The values -1, 0, 1 and 2 are kept; 3, for example, is reported and stored as 0.
      if (v < -1 || v > 2) {
        printMessage(ctx, "ERROR: A bad honorbnds value was specified for variable %d.\n", j);
        printMessage(ctx, "       This variable will be marked as QBX_HONORBNDS_NO.\n");
        v = 0;
      }
      ctx->honorBnds[j] = v;
    }
  });
}

namespace {

// The first bad variable bound of the older interface: 0, -205 or -514 with its lines.
int checkNewVarBounds(QBX_context *ctx) {
  // Works on the bounds already stored in the context and stops at the first bad variable, so
  // later variables are neither checked nor clamped.
  const double inf = QBX_INFBOUND;
  for (int j = 0; j < ctx->numVars; ++j) {
    // References, because the node branch below writes the clamped bounds back.
    double &lo = ctx->xLoBnds[j];
    double &up = ctx->xUpBnds[j];
    if (up < lo) {
      printMessage(ctx, "ERROR: Infeasible variable bound specified.\n");
      printMessage(ctx, "       Variable: x[%d]\n", j);
      printMessage(ctx, "       upper bound = %24.14e is less than\n", up);
      printMessage(ctx, "       lower bound = %24.14e\n", lo);
      return QB_RC_INFEAS_VAR_BOUNDS;
    }
    // Node subproblems have their bounds clamped into [-inf, inf] instead of being refused for
    // magnitude; a lower bound of -2 * inf becomes -inf. Crossed bounds are refused even here,
    // since that test comes first.
    if (ctx->isNodeSubproblem) {
      lo = lo < -inf ? -inf : (lo > inf ? inf : lo);
      up = up < -inf ? -inf : (up > inf ? inf : up);
      continue;
    }
    // Exactly -inf below or inf above passes and stands for no bound on that side.
    if (lo < -inf || up > inf) {
      printMessage(ctx, "ERROR: Variable bound magnitude too large.\n");
      printMessage(ctx, "       Variable: x[%d]\n", j);
      if (lo < -inf)
        printMessage(ctx, "       lower bound = %24.14e\n", lo);
      else
        printMessage(ctx, "       upper bound = %24.14e\n", up);
      return QB_RC_INVALID_VAR_BOUND;
    }
    // Since up >= lo and up <= inf hold by now for ordinary numbers, this catches lo = up = inf.
    // The test on the upper bound further down is its mirror image, lo = up = -inf.
    if (lo >= inf) {
      printMessage(ctx, "ERROR: Variable bound magnitude too large.\n");
      printMessage(ctx, "       Variable: x[%d]\n", j);
      printMessage(ctx, "       lower bound = %24.14e\n", lo);
      printMessage(ctx, "       must be strictly less than %24.14e (QBX_INFBOUND)\n", inf);
      return QB_RC_INVALID_VAR_BOUND;
    }
    if (up <= -inf) {
      printMessage(ctx, "ERROR: Variable bound magnitude too large and negative.\n");
      printMessage(ctx, "       Variable: x[%d]\n", j);
      printMessage(ctx, "       upper bound = %24.14e\n", up);
      printMessage(ctx, "       must be strictly greater than %24.14e (-QBX_INFBOUND)\n", -inf);
      return QB_RC_INVALID_VAR_BOUND;
    }
  }
  return 0;
}

}  // namespace

// Does its own checks instead of going through setter: isSolving is tested with the lock held, so
// each return after that point must unlock first.
int QBX_chgvarbnds(QBX_context *ctx, const double *xLoBnds, const double *xUpBnds) {
  const char *name = "QBX_chgvarbnds";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1 || ctx->problemInitialized == 0 || ctx->modelMode != 0) return QB_RC_CALL_OUT_OF_ORDER;
  // A host routine of the running solve: changing the bounds (and resetting the solve state)
  // under the algorithm's feet is refused.
  int rc = lockContext(ctx, name);
  if (rc != 0) return rc;
  if (ctx->isSolving == 1) {
    printMessage(ctx, "ERROR: Cannot call %s while solving.\n", name);
    unlockContext(ctx);
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: entered QBX_chgvarbnds, status=%d\n", ctx->solveState);
  const int n = ctx->numVars, m = ctx->numCons;
  const double inf = QBX_INFBOUND;
  for (int j = 0; j < n; ++j) {
    // A null array means no bounds on that side for all variables, not that the old ones are kept.
    const double lo = xLoBnds != nullptr ? xLoBnds[j] : -inf;
    const double up = xUpBnds != nullptr ? xUpBnds[j] : inf;
    ctx->xLoBnds[j] = lo;
    ctx->xUpBnds[j] = up;
    // The solve's copies, when they exist, get the same values as the problem's bounds, before
    // those are checked.
    if (ctx->solveLoBnds != nullptr) ctx->solveLoBnds[j] = lo;
    if (ctx->solveUpBnds != nullptr) ctx->solveUpBnds[j] = up;
    if (ctx->varBoundType == nullptr) continue;
    // With inf as no bound, (-inf, inf) gives 0, (0, inf) gives 1, (-inf, 5) gives 2, (0, 5) gives
    // 3 and the fixed (2, 2) gives 4.
    const bool hasLo = lo > -inf, hasUp = up < inf;
    int kind = 0;
    if (hasLo && hasUp)
      kind = approxEqual(lo, up, 4.440892098500626e-16) ? 4 : 3;
    else if (hasLo)
      kind = 1;
    else if (hasUp)
      kind = 2;
    ctx->varBoundType[j] = kind;
  }
  // Checked only after storing, so refused bounds stay in the context until another call replaces
  // them.
  rc = checkNewVarBounds(ctx);
  // Whatever the outcome, the next solve starts afresh with these bounds.
  ctx->isSolving = 0;
  ctx->scaling.scalingDone = 0;
  ctx->solveState = 0;
  ctx->resolveMode = 1;
  // MIP problems restart with all m + n multipliers at 0: 3 constraints and 5 variables clear 8
  // entries. Other problems keep theirs.
  if (ctx->isMipProblem && ctx->lambda != nullptr)
    for (int k = 0; k < m + n; ++k) ctx->lambda[k] = 0.0;
  // Only a refusal is recorded; a successful call leaves the earlier returnCode as it was.
  if (rc != 0) ctx->returnCode = rc;
  unlockContext(ctx);
  return rc;
}
