// Shared shape of the item families of the model interface (variables, constraints,
// complementarity pairs, MIP settings): each family has one internal walker
// walk(count, indices) that makes the argument checks and stores the entries, and three public
// forms that run the state checks and call it under one lock and one jump point:
//   plural   (count, indices, values)   -> walk(count, indices)
//   singular (index, value)             -> walk(1, &index)
//   _all     (values)                   -> walk(N, 0..N-1)
#pragma once

#include <math.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "model/model.h"

// Prints "ERROR: Parameter <param> passed to <name>() is NULL." and fails the call.
inline int refuseNullParam(QBX_context *ctx, const char *param, const char *name) {
  printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", param, name);
  return failCall(ctx, QB_RC_NULL_ARGUMENT);
}

inline bool isFiniteValue(double v) { return isfinite(v) != 0; }

// Which state checks a family runs before it may change the model.
enum QBX_stateRule { QBX_ANY_TIME = 0, QBX_NOT_AFTER_SOLVE = 1, QBX_ONLY_AFTER_SOLVE = 2 };

inline int runStateRule(QBX_context *ctx, int rule, const char *name) {
  if (rule == QBX_NOT_AFTER_SOLVE) return checkNotYetSolved(ctx, name);
  if (rule == QBX_ONLY_AFTER_SOLVE) return checkAlreadySolved(ctx, name);
  return 0;
}

// Handle, sticky error state, components, state rule. Returns 0 or the code to return.
inline int modelCallChecks(QBX_context *ctx, const char *handleName, const char *checkName, int needVars,
                           int needCons, int rule) {
  if (checkContext(ctx, 0, handleName) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelComponents(ctx, needVars, needCons, 0, 0, checkName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (runStateRule(ctx, rule, checkName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

// Plural and singular forms: checks, then walk under the lock.
template <class Walk>
int runFamily(QBX_context *ctx, const char *name, int needVars, int needCons, int rule, Walk &&walk) {
  int rc = modelCallChecks(ctx, name, name, needVars, needCons, rule);
  if (rc != 0) return rc;
  return lockedCall(ctx, name, walk);
}

// _all forms: checks under the given names, then, under the lock, the index list 0..count-1
// (count read once the lock is held) and the walk. The list lives in the context so that a
// jump back from an allocation inside the walk cannot lose it.
template <class Count, class Walk>
int runFamilyAll(QBX_context *ctx, const char *handleName, const char *allName, const char *pluralName,
                 int needVars, int needCons, int rule, Count &&countOf, Walk &&walk) {
  int rc = modelCallChecks(ctx, handleName, allName, needVars, needCons, rule);
  if (rc != 0) return rc;
  rc = lockContext(ctx, pluralName);
  if (rc != 0) return rc;
  rc = runProtected(ctx, [&] {
    int count = countOf();
    freeIntArray(&ctx->allIndexList);
    if (count > 0) {
      allocIntArray(ctx, &ctx->allIndexList, static_cast<uint64_t>(count));
      for (int k = 0; k < count; ++k) ctx->allIndexList[k] = k;
    }
    return walk(count, static_cast<const int *>(ctx->allIndexList));
  });
  freeIntArray(&ctx->allIndexList);
  unlockContext(ctx);
  return rc;
}

// Getter refusals set the return code only, and not even that while a solve runs (its return
// code is the solve's).
inline int getterRefusal(QBX_context *ctx, int code) {
  if (refusalMayStore(ctx)) ctx->returnCode = code;
  return code;
}
