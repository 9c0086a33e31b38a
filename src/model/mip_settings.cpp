// MIP branching priorities and integer-variable strategies of the model interface.
#include "model/families.h"
#include "model/model_build.h"
#include "model/grow.h"

namespace {

// Without a type array no variable counts as integer. The index is not checked here, so callers
// establish 0 <= j < numVars first.
bool isIntegerVar(const QBX_context *ctx, int j) {
  return ctx->xTypes != nullptr && (ctx->xTypes[j] == QBX_VARTYPE_INTEGER || ctx->xTypes[j] == QBX_VARTYPE_BINARY);
}

// Creates a per-variable array on first use and sets every element to the fill value. An existing
// array is left alone, so settings from earlier calls survive a call that names only some of the
// variables.
void makeArray(QBX_context *ctx, int32_t **slot, int32_t fill) {
  if (*slot != nullptr) return;
  growInts(ctx, slot, 0, static_cast<uint64_t>(ctx->numVars));
  fillInts(*slot, 0, static_cast<uint64_t>(ctx->numVars), fill);
}

// Applies the pairs in order and stops at the first bad index. Pairs before it stay stored: with
// indices 0 and 99 in a model of 10 variables, variable 0 has its new priority when the range code
// is returned.
int walkPriorities(QBX_context *ctx, int count, const int *idx, const int *v) {
  const char *name = "QB_set_mip_branching_priorities";
  int rc = varPrecheck(ctx, name, count, idx, v, "xPriorities");
  // Any result other than kGoOn ends the call with that code, before the array is created.
  if (rc != kGoOn) return rc;
  makeArray(ctx, &ctx->xPriorities, 0);
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    // A priority is kept only for an integer or binary variable and only when positive. Everything
    // else is stored as 0 without a warning, unlike in walkStrategies.
    if (isIntegerVar(ctx, j) && v[k] > 0) {
      ctx->xPriorities[j] = v[k];
      ctx->priorityCount++;
    } else {
      ctx->xPriorities[j] = 0;
    }
  }
  return 0;
}

// Works like walkPriorities, but the array starts at -1, which neither counter matches, and the
// two strategy counts are derived from the finished array instead of being adjusted per entry.
int walkStrategies(QBX_context *ctx, int count, const int *idx, const int *v) {
  const char *name = "QB_set_mip_intvar_strategies";
  int rc = varPrecheck(ctx, name, count, idx, v, "xStrategies");
  if (rc != kGoOn) return rc;
  makeArray(ctx, &ctx->xStrategies, -1);
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    if (badVar(ctx, j)) {
      // Entries before the bad index are already stored, so the counts have to be brought in line
      // on this early exit too.
      recountIntvarStrategies(ctx);
      return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    }
    if (!isIntegerVar(ctx, j)) {
      printMessage(ctx, "WARNING: Variable index %d passed to %s() does not\n", j, name);
      printMessage(ctx, "         correspond to an integer variable, ignoring.\n");
      // The slot keeps its earlier value, -1 if it was never set, and the rest of the list is
      // still processed.
      continue;
    }
    ctx->xStrategies[j] = v[k];
  }
  recountIntvarStrategies(ctx);
  return 0;
}

// Called from inside a lambda, so ctx->numVars is not read until runFamilyAll asks for the count.
int numVarsOf(QBX_context *ctx) { return ctx->numVars; }

}  // namespace

int QB_set_mip_branching_priorities_all(QBX_context *ctx, const int *xPriorities) {
  return runFamilyAll(ctx, "QB_set_mip_branching_priorities", "QB_set_mip_branching_priorities_all",
                      "QB_set_mip_branching_priorities", 1, 0, QBX_ANY_TIME, [&] { return numVarsOf(ctx); },
                      [&](int count, const int *idx) { return walkPriorities(ctx, count, idx, xPriorities); });
}
int QB_set_mip_branching_priorities(QBX_context *ctx, int nV, const int *indexVars, const int *xPriorities) {
  return runFamily(ctx, "QB_set_mip_branching_priorities", 1, 0, QBX_ANY_TIME,
                   [&] { return walkPriorities(ctx, nV, indexVars, xPriorities); });
}
// The two scalars are passed by address as arrays of length one, so a single setting follows the
// same rules as a list. Messages carry the name of the list form.
int QB_set_mip_branching_priority(QBX_context *ctx, int indexVar, int xPriority) {
  return runFamily(ctx, "QB_set_mip_branching_priorities", 1, 0, QBX_ANY_TIME,
                   [&] { return walkPriorities(ctx, 1, &indexVar, &xPriority); });
}
int QB_set_mip_intvar_strategies_all(QBX_context *ctx, const int *xStrategies) {
  return runFamilyAll(ctx, "QB_set_mip_intvar_strategies", "QB_set_mip_intvar_strategies_all",
                      "QB_set_mip_intvar_strategies", 1, 0, QBX_ANY_TIME, [&] { return numVarsOf(ctx); },
                      [&](int count, const int *idx) { return walkStrategies(ctx, count, idx, xStrategies); });
}
int QB_set_mip_intvar_strategies(QBX_context *ctx, int nV, const int *indexVars, const int *xStrategies) {
  return runFamily(ctx, "QB_set_mip_intvar_strategies", 1, 0, QBX_ANY_TIME,
                   [&] { return walkStrategies(ctx, nV, indexVars, xStrategies); });
}
int QB_set_mip_intvar_strategy(QBX_context *ctx, int indexVar, int xStrategy) {
  return runFamily(ctx, "QB_set_mip_intvar_strategies", 1, 0, QBX_ANY_TIME,
                   [&] { return walkStrategies(ctx, 1, &indexVar, &xStrategy); });
}

// Counts the 1s and 2s in the strategy array; for -1, 1, 2, 1 it gives relax 2 and mpec 1. A null
// context or a missing array gives zero for both, and either output pointer may be null.
void countIntvarStrategies(const QBX_context *ctx, int32_t *relax, int32_t *mpec) {
  int32_t r = 0, p = 0;
  if (ctx != nullptr && ctx->xStrategies != nullptr)
    for (int j = 0; j < ctx->numVars; ++j) {
      if (ctx->xStrategies[j] == 1) ++r;
      if (ctx->xStrategies[j] == 2) ++p;
    }
  if (relax != nullptr) *relax = r;
  if (mpec != nullptr) *mpec = p;
}

// Recomputing from the array keeps the counts right when a variable is listed twice or changes
// strategy: going from 1 to 2 lowers one count and raises the other.
void recountIntvarStrategies(QBX_context *ctx) {
  countIntvarStrategies(ctx, &ctx->relaxStrategyCount, &ctx->mpecStrategyCount);
}

// Internal forms (caller holds the lock and a jump point).
int setMipBranchingPrioritiesLocked(QBX_context *ctx, int c, const int *i, const int *v) {
  return walkPriorities(ctx, c, i, v);
}
int setMipIntvarStrategiesLocked(QBX_context *ctx, int c, const int *i, const int *v) {
  return walkStrategies(ctx, c, i, v);
}

// ---- the older interface's forms

namespace {

// Handle, error state, problem defined, not solving. 0 to go on, else the refusal's code.
int olderMipSetterChecks(QBX_context *ctx, const char *name) {
  // Must be first, since the later tests read fields of ctx.
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  // This refusal prints nothing; the two below name the function that was called.
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->problemInitialized == 0) {
    printMessage(ctx, "ERROR: Cannot call %s before QBX_mip_init_problem.\n", name);
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  if (ctx->isSolving) {
    printMessage(ctx, "ERROR: Cannot call %s while solving.\n", name);
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  return 0;
}

}  // namespace

// Replaces the priorities of all variables at once. A null array drops the stored priorities and
// leaves the count at 0; otherwise numVars values are read.
int QBX_mip_set_branching_priorities(QBX_context *ctx, const int *xPriorities) {
  const char *name = "QBX_mip_set_branching_priorities";
  const int rc = olderMipSetterChecks(ctx, name);
  if (rc != 0) return rc;
  return lockedCall(ctx, name, [&] {
    // The count restarts because the loop below rewrites every slot. Priorities 3, 0, 5 with the
    // last variable continuous leave 3, 0, 0 stored and a count of 1.
    ctx->priorityCount = 0;
    if (xPriorities == nullptr) {
      freeIntArray(&ctx->xPriorities);
      return 0;
    }
    makeArray(ctx, &ctx->xPriorities, 0);
    for (int j = 0; j < ctx->numVars; ++j) {
      if (isIntegerVar(ctx, j) && xPriorities[j] >= 1) {
        ctx->xPriorities[j] = xPriorities[j];
        ctx->priorityCount++;
      } else {
        ctx->xPriorities[j] = 0;
      }
    }
    return 0;
  });
}

// Sets the strategy of one variable, accepting only 0, 1 and 2. A bad index or value is refused
// before anything is stored, while a variable that is not integer gives a warning and still
// returns 0.
int QBX_mip_set_intvar_strategy(QBX_context *ctx, int xIndex, int xStrategy) {
  const char *name = "QBX_mip_set_intvar_strategy";
  const int rc = olderMipSetterChecks(ctx, name);
  if (rc != 0) return rc;
  return lockedCall(ctx, name, [&] {
    if (xIndex < 0) {
      printMessage(ctx, "ERROR: A negative variable index was passed to QBX_mip_set_intvar_strategy.\n");
      printMessage(ctx, "       xIndex=%d.\n", xIndex);
      // The cast keeps every return in the lambda an int, as return type deduction needs a single
      // type beside the plain zeros below.
      return static_cast<int>(QB_RC_CALL_OUT_OF_ORDER);
    }
    if (xIndex >= ctx->numVars) {
      printMessage(ctx, "ERROR: Variable index passed to QBX_mip_set_intvar_strategy is out of bounds\n");
      printMessage(ctx, "       xIndex=%d (must be less than %d).\n", xIndex, ctx->numVars);
      return static_cast<int>(QB_RC_CALL_OUT_OF_ORDER);
    }
    if (xStrategy < 0 || xStrategy > 2) {
      printMessage(ctx, "ERROR: Invalid strategy value passed to QBX_mip_set_intvar_strategy.\n");
      printMessage(ctx, "       xStrategy=%d.\n", xStrategy);
      return static_cast<int>(QB_RC_CALL_OUT_OF_ORDER);
    }
    // Comes after the refusals, so a rejected call does not create the array. An ignored
    // non-integer index does, with every slot at -1.
    makeArray(ctx, &ctx->xStrategies, -1);
    if (!isIntegerVar(ctx, xIndex)) {
      printMessage(ctx, "WARNING: Index %d passed to QBX_mip_set_intvar_strategy does not\n", xIndex);
      printMessage(ctx, "         correspond to an integer variable, ignoring.\n");
      return 0;
    }
    ctx->xStrategies[xIndex] = xStrategy;
    if (xStrategy == 1) ctx->relaxStrategyCount++;
    if (xStrategy == 2) ctx->mpecStrategyCount++;
    return 0;
  });
}
