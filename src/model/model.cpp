/*
 * Creates, copies and releases the model record attached to a context, and refuses calls that come
 * in the wrong state. initModelMode makes an empty record through createModel and resets the
 * related context fields; the check functions later read the record's added flags and the
 * context's solvedState. copyModel needs a target that createModel has already completed, because
 * it writes through that target's constant pointers and into its structures. Creation and copying
 * can both stop half-way, and freeModel copes with that by relying on zeroed memory and on counts
 * that are raised only once a slot is filled.
 */
#include "model/model.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "model/callback_record.h"
#include "model/model_structs.h"

// ---------------------------------------------------------------------------------------------
// The record

QB_model *createModel(QBX_context *ctx, QB_puts *putsFn, void *userParams) {
  // Zeroed memory matters here: unset pointers are null and counts are 0, which is what freeModel
  // needs if a later step fails.
  QB_model *model = static_cast<QB_model *>(calloc(1, sizeof(QB_model)));
  ctx->model = model;
  bool ok = model != nullptr;
  if (ok) {
    // The quadratic structure is not attempted when the linear one fails.
    ok = createLinearStruct(ctx, model) != nullptr && createQuadraticStruct(ctx, model) != nullptr;
  }
  if (ok) {
    model->context = ctx;
    // The constants are separate one-element blocks starting at zero. copyModel assigns through
    // these pointers, so each model keeps and frees its own blocks.
    model->objConstant = static_cast<double *>(calloc(1, sizeof(double)));
    model->pendingObjConstant = static_cast<double *>(calloc(1, sizeof(double)));
    model->objConstantDeleted = static_cast<int32_t *>(calloc(1, sizeof(int32_t)));
    ok = model->objConstant != nullptr && model->pendingObjConstant != nullptr &&
         model->objConstantDeleted != nullptr;
  }
  if (!ok) {
    // Releases whatever was made before the failure. The context's pointer is then cleared so that
    // it does not refer to freed memory.
    freeModel(model);
    ctx->model = nullptr;
    // Without a message function, as when initModelMode calls, the text goes to standard output.
    if (putsFn != nullptr)
      putsFn("ERROR: Out of memory -- cannot create Quembra model instance.\n", userParams);
    else
      printf("ERROR: Out of memory -- cannot create Quembra model instance.\n");
    return nullptr;
  }
  return model;
}

// Accepts null and partly built records. The records in the two pointer tables are released before
// the tables themselves, since the tables hold the pointers needed to reach them.
void freeModel(QB_model *model) {
  if (model == nullptr) return;
  freeLinearStruct(model->linearStruct);
  freeQuadraticStruct(model->quadraticStruct);
  if (model->L2normCons != nullptr) {
    // The count must not run ahead of the filled slots; copyModel raises it one at a time for this
    // reason.
    for (int k = 0; k < model->numL2normCons; ++k) freeL2normStruct(model->L2normCons[k]);
    freeRecord(&model->L2normCons);
  }
  if (model->callbacks != nullptr) {
    for (int k = 0; k < model->numCallbacks; ++k) freeCallback(model->callbacks[k]);
    freeRecord(&model->callbacks);
  }
  free(model->objConstant);
  free(model->pendingObjConstant);
  free(model->objConstantDeleted);
  freeDoubleArray(&model->pendingConConstants);
  freeIntArray(&model->deletedConConstants);
  freeIntArray(&model->objGradVarMask);
  free(model->hessRowsLeftOut);
  freeIntArray(&model->jacEntryCons);
  freeIntArray(&model->jacEntryVars);
  freeDoubleArray(&model->jacEntryCoefs);
  freeLongArray(&model->jacEntryPos);
  freeIntArray(&model->jacEntrySource);
  freeIntArray(&model->rsdJacEntryRsds);
  freeIntArray(&model->rsdJacEntryVars);
  freeDoubleArray(&model->rsdJacEntryCoefs);
  freeLongArray(&model->rsdJacEntryPos);
  freeIntArray(&model->rsdJacEntrySource);
  freeIntArray(&model->hessEntryVars1);
  freeIntArray(&model->hessEntryVars2);
  freeDoubleArray(&model->hessEntryCoefs);
  freeLongArray(&model->hessEntryPos);
  freeIntArray(&model->hessEntrySource);
  freeIntArray(&model->hessEntryOwner);
  freeLongArray(&model->mergePerm);
  freeLongArray(&model->mergeWork);
  freeIntArray(&model->mergeKeys);
  free(model);
}

// Allocates the target at the source's full length but copies only a leading part, leaving the
// tail unfilled. A copyCount above allocCount is cut down to it, so 12 requested of 10 copies 10.
// With a null source or a length of zero or less the target pointer is not touched.
template <class T>
static void copyPrefix(QBX_context *ctx, T **dst, const T *src, int64_t allocCount, int64_t copyCount,
                       void (*allocFn)(QBX_context *, T **, uint64_t)) {
  if (src == nullptr || allocCount <= 0) return;
  allocFn(ctx, dst, static_cast<uint64_t>(allocCount));
  if (copyCount > allocCount) copyCount = allocCount;
  if (copyCount > 0) memcpy(*dst, src, static_cast<size_t>(copyCount) * sizeof(T));
}

// Returns 0 when the copy is complete and 1 when a norm constraint or callback record could not be
// created. The arrays are duplicated, not shared, so either model can be freed first.
int copyModel(QBX_context *ctx, const QB_model *src, QB_model *dst) {
  dst->varsAdded = src->varsAdded;
  dst->consAdded = src->consAdded;
  dst->objAdded = src->objAdded;
  dst->rsdsAdded = src->rsdsAdded;
  dst->numModelVars = src->numModelVars;
  dst->numModelCons = src->numModelCons;
  dst->numModelRsds = src->numModelRsds;
  dst->finDiffKinds = src->finDiffKinds;
  dst->exactGradientGiven = src->exactGradientGiven;
  dst->linConsChanged = src->linConsChanged;
  dst->linObjChanged = src->linObjChanged;
  dst->quadConsChanged = src->quadConsChanged;
  dst->quadObjChanged = src->quadObjChanged;
  // The child solves on the parent's merged Hessian.
  dst->hessMergedInexact = src->hessMergedInexact;

  *dst->objConstant = *src->objConstant;
  *dst->pendingObjConstant = *src->pendingObjConstant;
  *dst->objConstantDeleted = *src->objConstantDeleted;
  dst->objGradNnz = src->objGradNnz;
  // The length comes from ctx, not from the source model, so the context's numVars must already be
  // set and must match the source's mask.
  copyPrefix(ctx, &dst->objGradVarMask, src->objGradVarMask, ctx->numVars, ctx->numVars, allocIntArray);

  const QB_linear_struct *ls = src->linearStruct;
  const QB_quadratic_struct *qs = src->quadraticStruct;

  // Jacobian entries of the linear and quadratic structures; callback entries and the source
  // kinds are rebuilt by the child's next merge.
  dst->jacEntryCount = src->jacEntryCount;
  dst->jacEntryCountAtSolve = src->jacEntryCountAtSolve;
  // The list holds linear entries first, then quadratic ones, then callback entries. linCon and
  // structJac are the ends of the first two groups.
  int64_t linCon = ls != nullptr ? ls->conCount : 0;
  int64_t structJac = linCon + (qs != nullptr ? qs->quadJacCount : 0);
  // At least one entry is taken even when there are only callback entries.
  if (structJac < 1) structJac = 1;
  if (src->jacEntryCount > 0) {
    // With 10 entries in all, 4 linear and 3 quadratic, structJac is 7: the arrays get room for 10
    // and the first 7 constraints, variables and positions are copied.
    int64_t take = structJac < src->jacEntryCount ? structJac : src->jacEntryCount;
    copyPrefix(ctx, &dst->jacEntryCons, src->jacEntryCons, src->jacEntryCount, take, allocIntArray);
    copyPrefix(ctx, &dst->jacEntryVars, src->jacEntryVars, src->jacEntryCount, take, allocIntArray);
    copyPrefix(ctx, &dst->jacEntryPos, src->jacEntryPos, src->jacEntryCount, take, allocLongArray);
    // Coefficients are copied for the linear entries alone, 4 in that example, so the slots from
    // linCon on must not be read as coefficients before they are filled.
    copyPrefix(ctx, &dst->jacEntryCoefs, src->jacEntryCoefs, src->jacEntryCount,
               linCon < take ? linCon : take, allocDoubleArray);
  }

  // For a problem that is not least squares the target's residual counts and arrays stay as
  // createModel left them, zero and null.
  if (ctx->isLeastSquares && src->rsdJacEntryCount > 0) {
    dst->rsdJacEntryCount = src->rsdJacEntryCount;
    dst->rsdJacEntryCountAtSolve = src->rsdJacEntryCountAtSolve;
    // Only the linear residual entries are copied, at least one and no more than the list holds.
    // With rsdCount 4 and 6 entries, 4 are copied into arrays of 6.
    int64_t take = ls != nullptr && ls->rsdCount > 0 ? ls->rsdCount : 1;
    if (take > src->rsdJacEntryCount) take = src->rsdJacEntryCount;
    copyPrefix(ctx, &dst->rsdJacEntryRsds, src->rsdJacEntryRsds, src->rsdJacEntryCount, take, allocIntArray);
    copyPrefix(ctx, &dst->rsdJacEntryVars, src->rsdJacEntryVars, src->rsdJacEntryCount, take, allocIntArray);
    copyPrefix(ctx, &dst->rsdJacEntryPos, src->rsdJacEntryPos, src->rsdJacEntryCount, take, allocLongArray);
    copyPrefix(ctx, &dst->rsdJacEntryCoefs, src->rsdJacEntryCoefs, src->rsdJacEntryCount, take,
               allocDoubleArray);
  }

  // The full count is carried over although only the quadratic terms are copied below; the arrays
  // are allocated to that count, so the remaining slots exist but are not yet filled.
  dst->hessEntryCount = src->hessEntryCount;
  if (src->hessEntryCount > 0) {
    // Relies on the quadratic terms being the leading entries of the Hessian list, the order a
    // merge keeps.
    int64_t take = qs != nullptr && qs->quadCount > 0 ? qs->quadCount : 1;
    if (take > src->hessEntryCount) take = src->hessEntryCount;
    copyPrefix(ctx, &dst->hessEntryVars1, src->hessEntryVars1, src->hessEntryCount, take, allocIntArray);
    copyPrefix(ctx, &dst->hessEntryVars2, src->hessEntryVars2, src->hessEntryCount, take, allocIntArray);
    copyPrefix(ctx, &dst->hessEntryCoefs, src->hessEntryCoefs, src->hessEntryCount, take, allocDoubleArray);
    copyPrefix(ctx, &dst->hessEntryPos, src->hessEntryPos, src->hessEntryCount, take, allocLongArray);
    // The owner array follows the terms, whereas hessEntrySource is left for the next merge.
    copyPrefix(ctx, &dst->hessEntryOwner, src->hessEntryOwner, src->hessEntryCount, take, allocIntArray);
  }

  // Both targets were made by createModel; here they are filled, not replaced.
  copyLinearStruct(ctx, src->linearStruct, dst->linearStruct);
  copyQuadraticStruct(ctx, src->quadraticStruct, dst->quadraticStruct);

  // Each record is stored in the target's table as soon as it exists, so a failure part-way
  // leaves the target owning everything made so far.
  if (src->numL2normCons > 0) {
    allocRecord(ctx, &dst->L2normCons, static_cast<uint64_t>(src->numL2normCons) + 1);
    for (int k = 0; k < src->numL2normCons; ++k) {
      // Created with zero sizes; copyL2normStruct then fills it from the source record.
      QB_L2norm_struct *l2 = createL2normStruct(ctx, dst, 0, 0);
      if (l2 == nullptr) return 1;
      dst->L2normCons[k] = l2;
      // Raised before the contents are copied, so freeModel also reaches this record if the copy
      // on the next line does not finish.
      dst->numL2normCons = k + 1;
      copyL2normStruct(ctx, src->L2normCons[k], l2);
    }
  }
  if (src->numCallbacks > 0) {
    allocRecord(ctx, &dst->callbacks, static_cast<uint64_t>(src->numCallbacks) + 1);
    for (int k = 0; k < src->numCallbacks; ++k) {
      // Same order as for the norm constraints: create, store, count, then copy.
      QB_callback *cb = createCallback(ctx, dst);
      if (cb == nullptr) return 1;
      dst->callbacks[k] = cb;
      dst->numCallbacks = k + 1;
      copyCallback(ctx, src->callbacks[k], cb);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Model mode

int initModelMode(QBX_context *ctx) {
  // createModel stores the new record in ctx->model, so it runs with the context's lock held.
  pthread_mutex_lock(&ctx->ctxLock);
  ctx->modelMode = 1;
  QB_model *model = createModel(ctx, nullptr, nullptr);
  pthread_mutex_unlock(&ctx->ctxLock);
  // The lock is already released here, so this return does not leave it held. createModel has
  // printed the message and cleared ctx->model.
  if (model == nullptr) return -1;

  pthread_mutex_lock(&ctx->ctxLock);
  ctx->objScaleFactor = 1.0;
  ctx->noPrimalInit = 1;
  ctx->noDualInit = 1;
  ctx->objGoal = 0;
  ctx->objType = -1;
  ctx->objProperty = 0;
  // Zero means no solve yet: checkNotYetSolved lets calls through and checkAlreadySolved refuses
  // them until this changes.
  ctx->solvedState = 0;
  ctx->numCompCons = 0;
  ctx->varPropertiesGiven = 0;
  ctx->varScalingsGiven = 0;
  ctx->feastolsGiven = 0;
  ctx->namesGiven = 0;
  ctx->conScalingsGiven = 0;
  ctx->honorBndsGiven = 0;
  // These three counts belong to the priority and strategy arrays, which do not exist yet, so zero
  // is the matching value.
  ctx->priorityCount = 0;
  ctx->relaxStrategyCount = 0;
  ctx->mpecStrategyCount = 0;
  // A fresh context holds no per-item arrays yet, so nothing is dropped here.
  ctx->putsCallback = nullptr;
  // Callbacks and their user pointers are cleared together, so a pointer is not left behind for a
  // callback registered later.
  ctx->modelPutsUserPtr = nullptr;
  ctx->newptCallback = nullptr;
  ctx->newptUserParams = nullptr;
  ctx->mipNodeCallback = nullptr;
  ctx->mipNodeUserParams = nullptr;
  ctx->msProcessCallback = nullptr;
  ctx->msProcessUserParams = nullptr;
  ctx->msInitPtCallback = nullptr;
  ctx->msInitPtUserParams = nullptr;
  ctx->linsolverCallback = nullptr;
  ctx->linsolverUserParams = nullptr;
  // The older interface's setters refuse a context until this is set, so model mode sets it
  // itself, after the other fields and before the lock is released.
  ctx->problemInitialized = 1;
  pthread_mutex_unlock(&ctx->ctxLock);
  return 0;
}


// ---------------------------------------------------------------------------------------------
// Call-state checks

static int componentsMissing(QBX_context *ctx, int needVars, int needCons, int needObj, int needRsds,
                             const char *name) {
  // Tested before ctx->model is used, because the tests below read the record's fields. Each of
  // them applies only when its need argument is nonzero, and the first missing part is the only
  // one reported.
  if (ctx->modelMode == 0) {
    printMessage(ctx, "ERROR: QB_new*() must be called before calling %s().\n", name);
    return 1;
  }
  const QB_model *model = ctx->model;
  if (needVars && model->varsAdded == 0) {
    printMessage(ctx, "ERROR: QB_add_var*() must be called before %s().\n", name);
    return 1;
  }
  if (needCons && model->consAdded == 0) {
    printMessage(ctx, "ERROR: QB_add_con*() must be called before %s().\n", name);
    return 1;
  }
  if (needObj && model->objAdded == 0) {
    printMessage(ctx, "ERROR: QB_add_obj*() must be called before %s().\n", name);
    return 1;
  }
  if (needRsds && model->rsdsAdded == 0) {
    printMessage(ctx, "ERROR: QB_add_rsd*() must be called before %s().\n", name);
    return 1;
  }
  return 0;
}

// Returns 0 to go on and 1 after a refusal, which it also passes to failCall. The getter variants
// below print the same messages but do not call failCall.
int checkModelComponents(QBX_context *ctx, int needVars, int needCons, int needObj, int needRsds,
                         const char *name) {
  if (componentsMissing(ctx, needVars, needCons, needObj, needRsds, name) == 0) return 0;
  failCall(ctx, QB_RC_CALL_OUT_OF_ORDER);
  return 1;
}

// A getter's refusal changes only returnCode, and only when refusalMayStore permits it. Objective
// and residuals are not asked for.
int checkModelComponentsForGetter(QBX_context *ctx, int needVars, int needCons, const char *name) {
  if (componentsMissing(ctx, needVars, needCons, 0, 0, name) == 0) return 0;
  if (refusalMayStore(ctx)) ctx->returnCode = QB_RC_CALL_OUT_OF_ORDER;
  return 1;
}

// The same for getters that need residuals; variables and constraints are not tested.
int checkModelRsdsForGetter(QBX_context *ctx, const char *name) {
  if (componentsMissing(ctx, 0, 0, 0, 1, name) == 0) return 0;
  if (refusalMayStore(ctx)) ctx->returnCode = QB_RC_CALL_OUT_OF_ORDER;
  return 1;
}

// Has the parameter list of checkModelComponents but ignores the four need flags: model mode alone
// decides.
int checkModelCreated(QBX_context *ctx, int, int, int, int, const char *name) {
  if (ctx->modelMode != 0) return 0;
  printMessage(ctx, "ERROR: QB_new*() must be called before calling %s().\n", name);
  failCall(ctx, QB_RC_CALL_OUT_OF_ORDER);
  return 1;
}

// For calls allowed only before the first solve. Any nonzero solvedState refuses, whatever its
// value.
int checkNotYetSolved(QBX_context *ctx, const char *name) {
  if (ctx->solvedState == 0) return 0;
  printMessage(ctx, "ERROR: %s() cannot be called to modify the existing problem\n", name);
  printMessage(ctx, "       after a solve.\n");
  failCall(ctx, QB_RC_CALL_OUT_OF_ORDER);
  return 1;
}

// The counterpart of checkNotYetSolved: for a given solvedState exactly one of the two lets the
// call through.
int checkAlreadySolved(QBX_context *ctx, const char *name) {
  if (ctx->solvedState != 0) return 0;
  printMessage(ctx, "ERROR: %s() can only be called to modify the existing problem\n", name);
  printMessage(ctx, "       after an initial solve has been performed.\n");
  failCall(ctx, QB_RC_CALL_OUT_OF_ORDER);
  return 1;
}
