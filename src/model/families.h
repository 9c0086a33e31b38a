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

// Prints "ERROR: The number of nonzero elements passed to <name>() must be non-negative." and
// fails the call.
inline int refuseNnz(QBX_context *ctx, const char *name) {
  printMessage(ctx, "ERROR: The number of nonzero elements passed to %s() must be non-negative.\n", name);
  return failCall(ctx, QB_RC_INVALID_COUNT);
}

inline void printVarIndexError(QBX_context *ctx, int j) {
  printMessage(ctx, "ERROR: Variable index %d outside of range.\n", j);
  printMessage(ctx, "       The index should be less than %d and non-negative.\n", ctx->numVars);
}

// True (after failing the call with -528) when j is not a variable.
inline bool badVar(QBX_context *ctx, int j) {
  if (j >= 0 && j < ctx->numVars) return false;
  printVarIndexError(ctx, j);
  failCall(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE);
  return true;
}

// What a family's argument checks return when the call goes on.
const int kGoOn = 1;

// Count, index-array and value-array checks of a plural setter of `items` (indices in the
// array named idxName; no value array to check when valName is null): 0 (nothing to do), a
// negative code (refused), or kGoOn.
inline int itemPrecheck(QBX_context *ctx, const char *name, const char *items, const char *idxName, int count,
                        const int *idx, const void *vals, const char *valName) {
  if (count == 0) return 0;
  if (count < 0) {
    printMessage(ctx, "ERROR: The number of %s passed to %s() must be non-negative.\n", items, name);
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  if (idx == nullptr) return refuseNullParam(ctx, idxName, name);
  if (valName != nullptr && vals == nullptr) return refuseNullParam(ctx, valName, name);
  return kGoOn;
}

inline int varPrecheck(QBX_context *ctx, const char *name, int count, const int *idx, const void *vals,
                       const char *valName) {
  return itemPrecheck(ctx, name, "variables", "indexVars", count, idx, vals, valName);
}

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

// Under the lock (taken under lockName): the context's index list of countOf() entries
// entry(0), entry(1), ... (none when the count is not positive), then walk(count, list). The
// list lives in the context so that a jump back from an allocation inside the walk cannot lose
// it.
template <class Count, class Entry, class Walk>
int walkIndexListLocked(QBX_context *ctx, const char *lockName, Count &&countOf, Entry &&entry, Walk &&walk) {
  int rc = lockContext(ctx, lockName);
  if (rc != 0) return rc;
  rc = runProtected(ctx, [&] {
    const auto count = countOf();
    freeIntArray(&ctx->allIndexList);
    if (count > 0) {
      allocIntArray(ctx, &ctx->allIndexList, static_cast<uint64_t>(count));
      for (decltype(+count) k = 0; k < count; ++k) ctx->allIndexList[k] = entry(k);
    }
    return walk(count, static_cast<const int *>(ctx->allIndexList));
  });
  freeIntArray(&ctx->allIndexList);
  unlockContext(ctx);
  return rc;
}

// _all forms: checks under the given names, then, under the lock, the index list 0..count-1
// (count read once the lock is held) and the walk.
template <class Count, class Walk>
int runFamilyAll(QBX_context *ctx, const char *handleName, const char *allName, const char *pluralName,
                 int needVars, int needCons, int rule, Count &&countOf, Walk &&walk) {
  int rc = modelCallChecks(ctx, handleName, allName, needVars, needCons, rule);
  if (rc != 0) return rc;
  return walkIndexListLocked(ctx, pluralName, countOf, [](int k) { return k; }, walk);
}

// The _one forms of the struct calls: under the lock, nnz copies of the one index and the walk.
// Runs after the call's state checks.
template <class Walk>
int runOneIndexList(QBX_context *ctx, const char *name, int64_t nnz, int index, Walk &&walk) {
  if (nnz == 0) return 0;
  if (nnz < 0) return refuseNnz(ctx, name);
  return walkIndexListLocked(
      ctx, name, [&] { return nnz; }, [&](int64_t) { return index; },
      [&](int64_t, const int *list) { return walk(list); });
}

// Getter refusals set the return code only, and not even that while a solve runs (its return
// code is the solve's).
inline int getterRefusal(QBX_context *ctx, int code) {
  if (refusalMayStore(ctx)) ctx->returnCode = code;
  return code;
}
