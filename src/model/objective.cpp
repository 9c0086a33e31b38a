// The objective as a whole (goal, convexity declaration, constant, scale factor, name) and the
// residuals of least-squares models with their constant terms.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "model/families.h"
#include "model/grow.h"
#include "model/model.h"
#include "model/structure_build.h"

namespace {

// Handle, sticky error state, components, state rule, all under `name`.
int objChecks(QBX_context *ctx, const char *name, int needRsds, int rule) {
  // The handle is checked first because the lines below read fields of ctx, which must not happen
  // on a bad handle.
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelComponents(ctx, 0, 0, 0, needRsds, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (runStateRule(ctx, rule, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

// Runs the checks before the lock is taken and passes the body to lockedCall only when they
// succeed, so the body of a refused call never runs. Functions with a zero-count exit or a value
// check between the two stages call objChecks themselves.
template <class Body>
int objCall(QBX_context *ctx, const char *name, int needRsds, int rule, Body &&body) {
  int rc = objChecks(ctx, name, needRsds, rule);
  if (rc != 0) return rc;
  return lockedCall(ctx, name, body);
}

// The caller supplies the name for the message, since both the shared addition walk and
// QB_chg_obj_constant refuse through here.
int refuseUndefinedConstant(QBX_context *ctx, const char *name) {
  printMessage(ctx, "ERROR: Objective constant passed to %s() is undefined.\n", name);
  return failCall(ctx, QB_RC_INVALID_OBJ_DATA);
}

int goalWalk(QBX_context *ctx, int objGoal) {
  // Only 0 and 1 are accepted; a refused value leaves the stored goal as it was.
  if (objGoal != 0 && objGoal != 1) {
    printMessage(ctx, "ERROR: Bad value for objective goal.\n");
    return failCall(ctx, QB_RC_INVALID_OBJ_DATA);
  }
  ctx->objGoal = objGoal;
  return 0;
}

// Before any solve the constant changes at once; after one, the addition waits for the next
// solve so that the constant of the finished solve stays in place.
int addConstantWalk(QBX_context *ctx, const char *name, double constant) {
  // NaN and both infinities are refused, because the constant is a running sum and a NaN added
  // once could not be removed by later additions.
  if (!isfinite(constant)) return refuseUndefinedConstant(ctx, name);
  QB_model *model = ctx->model;
  // Both targets accumulate: adding 2 and then 3 raises the chosen one by 5.
  if (ctx->solvedState == 0)
    *model->objConstant += constant;
  else
    *model->pendingObjConstant += constant;
  return 0;
}

// Expects a positive count, so callers deal with zero and negative counts first. New residuals are
// numbered from the old count: with 3 present, adding 2 makes now 5 and returns the indices 3 and
// 4.
int addRsdsWalk(QBX_context *ctx, int count, int *indexRsds) {
  QB_model *model = ctx->model;
  GN_hessian &gn = ctx->gnHessian;
  const uint64_t old = static_cast<uint64_t>(gn.numRsds);
  // The limit is compared by subtraction so that nothing can overflow, and it keeps the new total
  // inside the int32_t that stores it. A negative count would turn into a huge unsigned value and
  // end up here as a memory failure.
  if (static_cast<uint64_t>(count) > static_cast<uint64_t>(INT32_MAX) - old) abortOutOfMemory(ctx);
  const uint64_t now = old + static_cast<uint64_t>(count);
  // Every array grows before the count rises, so a memory failure leaves a consistent model.
  growDoubles(ctx, &gn.rsdValues, old, now);
  // Only the slots from old up to now are filled, so values and constants of existing residuals
  // survive the growth.
  fillDoubles(gn.rsdValues, old, now, 0.0);
  growDoubles(ctx, &ctx->rsdConstants, old, now);
  fillDoubles(ctx->rsdConstants, old, now, 0.0);
  growInts(ctx, &ctx->rsdTypes, old, now);
  fillInts(ctx->rsdTypes, old, now, -1);
  model->rsdsAdded = 1;
  model->numModelRsds += count;
  gn.numRsds = static_cast<int32_t>(now);
  // The index array is optional; a null pointer means the caller does not want the new indices.
  if (indexRsds != nullptr)
    for (int k = 0; k < count; ++k) indexRsds[k] = static_cast<int>(old) + k;
  return 0;
}

// The flag single skips the count and null checks, for the caller that passes the addresses of its
// own parameters. Messages carry the fixed name below, whichever entry point was used.
int rsdConstantsWalk(QBX_context *ctx, int count, const int *idx, const double *v, bool single) {
  const char *name = "QB_add_rsd_constants";
  if (!single) {
    // A zero count succeeds before the pointers are looked at, so null arrays are accepted with
    // it.
    if (count == 0) return 0;
    if (count < 0) {
      printMessage(ctx, "ERROR: The number of residuals passed to %s() must be non-negative.\n", name);
      return failCall(ctx, QB_RC_INVALID_COUNT);
    }
    if (idx == nullptr) return refuseNullParam(ctx, "indexRsds", name);
    if (v == nullptr) return refuseNullParam(ctx, "constants", name);
  }
  const int numRsds = ctx->gnHessian.numRsds;
  // Every entry is checked before any is added, so a refused call adds nothing.
  for (int k = 0; k < count; ++k) {
    // With no residuals in the model numRsds is 0 and every index is refused.
    if (idx[k] < 0 || idx[k] >= numRsds) {
      printMessage(ctx, "ERROR: Residual index %d outside of range.\n", idx[k]);
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", numRsds);
      return failCall(ctx, QB_RC_RSD_INDEX_OUT_OF_RANGE);
    }
    if (!isfinite(v[k])) {
      printMessage(ctx, "ERROR: constants[%d] corresponding to residual %d is undefined.\n", k, idx[k]);
      return failCall(ctx, QB_RC_INVALID_RSD_DATA);
    }
  }
  // Constants are added, not assigned, so a repeated index accumulates: indices 2, 2 with values
  // 1.5 and 0.5 raise the constant of residual 2 by 2.0.
  for (int k = 0; k < count; ++k) ctx->rsdConstants[idx[k]] += v[k];
  return 0;
}

}  // namespace

int QB_set_obj_goal(QBX_context *ctx, int objGoal) {
  return objCall(ctx, "QB_set_obj_goal", 0, QBX_NOT_AFTER_SOLVE, [&] { return goalWalk(ctx, objGoal); });
}

int QB_set_obj_property(QBX_context *ctx, int objProperty) {
  const char *name = "QB_set_obj_property";
  return objCall(ctx, name, 0, QBX_NOT_AFTER_SOLVE, [&] {
    // The unsigned cast lets one comparison refuse both ends of the range: -1 becomes 4294967295
    // and fails like any value above 127.
    unsigned p = static_cast<unsigned>(objProperty);
    if (p > 127u) {
      printMessage(ctx, "ERROR: Bad value for parameter objProperty passed to %s().\n", name);
      printMessage(ctx, "       The value of objProperty should be less than 127 and non-negative.\n");
      return failCall(ctx, QB_RC_INVALID_OBJ_DATA);
    }
    ctx->objProperty = objProperty;
    // Bit 0 takes precedence over bit 1, so 3 gives convexity 1 and 2 gives -1. With neither bit
    // set, as in 4, objConvexity keeps its earlier value.
    if (p & 1u)
      ctx->objConvexity = 1;
    else if (p & 2u)
      ctx->objConvexity = -1;
    return 0;
  });
}

int QB_add_obj_constant(QBX_context *ctx, double constant) {
  const char *name = "QB_add_obj_constant";
  return objCall(ctx, name, 0, QBX_ANY_TIME, [&] { return addConstantWalk(ctx, name, constant); });
}

// Only marks the constant as deleted; the stored value itself is not touched here.
int QB_del_obj_constant(QBX_context *ctx) {
  return objCall(ctx, "QB_del_obj_constant", 0, QBX_ONLY_AFTER_SOLVE, [&] {
    *ctx->model->objConstantDeleted = 1;
    return 0;
  });
}

// Deletion then addition, under one lock; the value is checked first, so a refused change marks
// nothing.
int QB_chg_obj_constant(QBX_context *ctx, double constant) {
  const char *name = "QB_chg_obj_constant";
  int rc = objChecks(ctx, name, 0, QBX_ONLY_AFTER_SOLVE);
  if (rc != 0) return rc;
  if (!isfinite(constant)) return refuseUndefinedConstant(ctx, name);
  return lockedCall(ctx, name, [&] {
    *ctx->model->objConstantDeleted = 1;
    return addConstantWalk(ctx, "QB_add_obj_constant", constant);
  });
}

int QB_set_obj_scaling(QBX_context *ctx, double objScaleFactor) {
  return objCall(ctx, "QB_set_obj_scaling", 0, QBX_ANY_TIME, [&] {
    // This test must precede the sign test: a NaN compares false with 0.0 and would otherwise be
    // stored as the factor.
    if (!isfinite(objScaleFactor)) {
      printMessage(ctx, "ERROR: objScaleFactor is undefined.\n");
      return failCall(ctx, QB_RC_INVALID_OBJ_DATA);
    }
    // Zero and negative factors are no error: they undo an earlier choice by restoring 1.0 and
    // clearing objScalingGiven, and the call succeeds.
    if (objScaleFactor <= 0.0) {
      printMessage(ctx, "WARNING: objScaleFactor is non-positive.  The default scaling will be used.\n");
      ctx->objScaleFactor = 1.0;
      ctx->objScalingGiven = 0;
      return 0;
    }
    ctx->objScaleFactor = objScaleFactor;
    ctx->objScalingGiven = 1;
    return 0;
  });
}

int QB_set_obj_name(QBX_context *ctx, const char *objName) {
  return objCall(ctx, "QB_set_obj_name", 0, QBX_ANY_TIME, [&] {
    // A null name succeeds and leaves both the current name and namesGiven alone. The size passed
    // below counts the terminator, so "abc" asks for 4.
    if (objName == nullptr) return 0;
    // The new buffer is made before the old name goes, so a memory failure keeps the old name.
    storeName(ctx, &ctx->objName, objName, static_cast<uint64_t>(strlen(objName)) + 1);
    ctx->namesGiven = 1;
    return 0;
  });
}

int QB_add_rsds(QBX_context *ctx, int nR, int *indexRsds) {
  const char *name = "QB_add_rsds";
  int rc = objChecks(ctx, name, 0, QBX_NOT_AFTER_SOLVE);
  if (rc != 0) return rc;
  // Adding zero residuals still sets rsdsAdded, which addRsdsWalk would otherwise do.
  if (nR == 0) {
    ctx->model->rsdsAdded = 1;
    return 0;
  }
  if (nR < 0) {
    printMessage(ctx, "ERROR: QB_add_rsds given a bad problem size.\n");
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  return lockedCall(ctx, name, [&] { return addRsdsWalk(ctx, nR, indexRsds); });
}

int QB_add_rsd(QBX_context *ctx, int *indexRsd) {
  const char *name = "QB_add_rsds";
  int rc = objChecks(ctx, name, 0, QBX_NOT_AFTER_SOLVE);
  if (rc != 0) return rc;
  return lockedCall(ctx, name, [&] { return addRsdsWalk(ctx, 1, indexRsd); });
}

// Builds the index list 0, 1, ..., count-1 and passes it to rsdConstantsWalk, so the constants
// array must hold one value for each residual. It locks and unlocks by hand instead of using
// lockedCall, so that the list can be released between the protected body and the unlock.
int QB_add_rsd_constants_all(QBX_context *ctx, const double *constants) {
  const char *name = "QB_add_rsd_constants_all";
  int rc = objChecks(ctx, name, 1, QBX_ANY_TIME);
  if (rc != 0) return rc;
  rc = lockContext(ctx, "QB_add_rsd_constants");
  if (rc != 0) return rc;
  rc = runProtected(ctx, [&] {
    int count = ctx->gnHessian.numRsds;
    freeIntArray(&ctx->allIndexList);
    if (count > 0) {
      allocIntArray(ctx, &ctx->allIndexList, static_cast<uint64_t>(count));
      for (int k = 0; k < count; ++k) ctx->allIndexList[k] = k;
    }
    // With no residuals the walk returns 0 on its count test, before the missing list or a null
    // constants pointer could matter.
    return rsdConstantsWalk(ctx, count, ctx->allIndexList, constants, false);
  });
  // The list hangs on the context, not on a local of the body, so it can be freed here even when
  // the body failed partway.
  freeIntArray(&ctx->allIndexList);
  unlockContext(ctx);
  return rc;
}

int QB_add_rsd_constants(QBX_context *ctx, int nR, const int *indexRsds, const double *constants) {
  const char *name = "QB_add_rsd_constants";
  return objCall(ctx, name, 1, QBX_ANY_TIME, [&] { return rsdConstantsWalk(ctx, nR, indexRsds, constants, false); });
}

int QB_add_rsd_constant(QBX_context *ctx, int indexRsd, double constant) {
  const char *name = "QB_add_rsd_constants";
  // The parameters are this function's own copies, so their addresses act as arrays of length one
  // and single is true.
  return objCall(ctx, name, 1, QBX_ANY_TIME, [&] { return rsdConstantsWalk(ctx, 1, &indexRsd, &constant, true); });
}

// Reads the count without consulting errorFlag or a state rule, and takes no lock.
int QB_get_number_rsds(const QBX_context *cctx, int *nR) {
  QBX_context *ctx = const_cast<QBX_context *>(cctx);
  if (checkContext(ctx, 0, "QB_get_number_rsds") != 0) return QB_RC_INVALID_CONTEXT;
  if (nR == nullptr) return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  *nR = ctx->gnHessian.numRsds;
  return 0;
}

// ---- internal forms

int setObjGoalLocked(QBX_context *ctx, int objGoal) { return goalWalk(ctx, objGoal); }
// Goes straight to the walk, with no handle check, state rule or lock of its own; the caller must
// have dealt with these.
int addObjConstantLocked(QBX_context *ctx, double constant) {
  return addConstantWalk(ctx, "QB_add_obj_constant", constant);
}
// Repeats the zero and negative handling of QB_add_rsds, because addRsdsWalk relies on a positive
// count.
int addRsdsLocked(QBX_context *ctx, int count, int *indexRsds) {
  if (count == 0) {
    ctx->model->rsdsAdded = 1;
    return 0;
  }
  if (count < 0) {
    printMessage(ctx, "ERROR: QB_add_rsds given a bad problem size.\n");
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  return addRsdsWalk(ctx, count, indexRsds);
}
int addRsdConstantsLocked(QBX_context *ctx, int count, const int *idx, const double *constants) {
  return rsdConstantsWalk(ctx, count, idx, constants, false);
}
