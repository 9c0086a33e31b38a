// Settings of a callback record (user pointer, gradient choice, relative finite-difference
// steps), the getters of its sizes, and the context-wide host routine setters. Unlike the
// registration functions these stay allowed after a solve.
#include <math.h>
#include <stdint.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "eval/callback_checks.h"
#include "model/model.h"

namespace {

// The three step setters share this name, so their refusals print it whichever entry point was
// called; only the first round of checks in the _all form runs under its own name.
const char *const kStepName = "QB_set_cb_relstepsizes";
// The record setters in this file all pass this one set of checks; the _all form first runs a
// round with the leading flag off.
const QBX_cbChecks kSetting = {true, true, false, false};

// Returns 0 for a record that belongs to this context, else the code of refuseRecord, so a caller
// can pass any nonzero result straight on. The getters make the same test but hand refuseRecord
// false as its last argument.
int checkedRecord(QBX_context *ctx, const QB_callback *cb, const char *name) {
  if (callbackBelongs(ctx, cb)) return 0;
  return refuseRecord(ctx, cb, name, nullptr, true);
}

// Argument checks of the relative-step setter, before the lock: 1 when the call goes on, else
// the code to return (0 for an empty list). allList: the list is made by the _all form.
int relStepPrechecks(QBX_context *ctx, const QB_callback *cb, int nV, const int *indexVars, const double *steps,
                     bool allList) {
  const int n = ctx->numVars;
  // An empty list succeeds before the record or the arrays are looked at, so null pointers are
  // accepted together with nV = 0.
  if (nV == 0) return 0;
  if (nV < 0) {
    printMessage(ctx, "ERROR: The number of elements nV passed to %s() must be non-negative.\n", kStepName);
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  // Repeated indices are refused later on, so a valid list cannot hold more entries than there are
  // variables.
  if (nV > n) {
    printMessage(ctx, "ERROR: The number of elements nV passed to %s() cannot be greater than %d.\n", kStepName, n);
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  int rc = checkedRecord(ctx, cb, kStepName);
  if (rc != 0) return rc;
  // The _all form passes a null list here because it builds its own only once it holds the lock.
  if (!allList && indexVars == nullptr) {
    printMessage(ctx, "ERROR: Parameter indexVars passed to %s() is NULL.\n", kStepName);
    return failCall(ctx, QB_RC_NULL_ARGUMENT);
  }
  if (steps == nullptr) {
    printMessage(ctx, "ERROR: Parameter xRelStepSizes passed to %s() is NULL.\n", kStepName);
    return failCall(ctx, QB_RC_NULL_ARGUMENT);
  }
  return 1;
}

// Stores the steps entry by entry; those stored before a refused entry stay. Lock and jump
// point held.
int storeRelStepSizes(QBX_context *ctx, QB_callback *cb, int nV, const int *indexVars, const double *steps) {
  const int n = ctx->numVars;
  // Allocated on first use and at full length n whatever nV is, because steps are stored by
  // variable index and not by list position.
  if (cb->relStepSizes == nullptr) allocDoubleArray(ctx, &cb->relStepSizes, static_cast<uint64_t>(n));
  int32_t *marker = nullptr;
  // A jump out of a later allocation would skip the free below and lose this local pointer, so any
  // new allocation belongs above this line. The duplicate test reads entries before writing them
  // and so relies on the array arriving zeroed.
  allocIntArray(ctx, &marker, static_cast<uint64_t>(n));  // the last allocation of the call
  int code = 0;
  // The first refusal ends the loop. With n = 3, indices {0, 2, 2} and steps {1e-3, 1e-4, 1e-5},
  // entries 0 and 2 receive 1e-3 and 1e-4; the third finds marker[2] set and is refused, and 1e-4
  // stays.
  for (int i = 0; i < nV && code == 0; ++i) {
    int v = indexVars[i];
    // The range test has to come first, since v indexes marker in the next branch.
    if (v < 0 || v >= n) {
      printMessage(ctx, "ERROR: Variable index %d outside of range.\n", v);
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", n);
      code = QB_RC_VAR_INDEX_OUT_OF_RANGE;
    } else if (marker[v] != 0) {
      printMessage(ctx, "ERROR: Variable index %d is specified more than once\n", v);
      printMessage(ctx, "       in the array indexVars passed to %s().\n", kStepName);
      code = QB_RC_VAR_INDEX_OUT_OF_RANGE;
    } else if (!isfinite(steps[i])) {
      printMessage(ctx, "ERROR: Parameter xRelStepSizes[%d] corresponding to variable %d.\n", i, v);
      printMessage(ctx, "       is undefined.\n");
      code = QB_RC_INVALID_PARAM_VALUE;
    } else {
      marker[v] = 1;
      // Only listed variables are written, so the steps set for others by earlier calls are kept.
      cb->relStepSizes[v] = steps[i];
    }
  }
  // Errors leave the loop through code instead of returning, so the marker is freed on refusal as
  // well as on success.
  freeIntArray(&marker);
  return code != 0 ? failCall(ctx, code) : 0;
}

int setRelStepSizes(QBX_context *ctx, QB_callback *cb, int nV, const int *indexVars, const double *steps) {
  int rc = relStepPrechecks(ctx, cb, nV, indexVars, steps, false);
  if (rc != 1) return rc;
  return lockedCall(ctx, kStepName, [&] { return storeRelStepSizes(ctx, cb, nV, indexVars, steps); });
}

// Getters: no lock, no error state; a bad record only returns -517.
template <class T, class Field>
int getField(QBX_context *ctx, const QB_callback *cb, T *out, const char *name, Field field) {
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (!callbackBelongs(ctx, cb)) return refuseRecord(ctx, cb, name, nullptr, false);
  // On any refusal *out is left untouched.
  if (out == nullptr) {
    printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", "result", name);
    return QB_RC_NULL_ARGUMENT;
  }
  *out = field(cb);
  return 0;
}

// Routine setters: handle, busy, error state; then the slot under the lock.
template <class Fn>
int setRoutine(QBX_context *ctx, const char *name, Fn *fn, void *user, Fn *QBX_context::*slot,
               void *QBX_context::*userSlot) {
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  int rc = refuseIfBusy(ctx, name);
  if (rc != 0) return rc;
  // An earlier error refuses the call with a code alone; nothing is printed here.
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  return lockedCall(ctx, name, [&] {
    // The routine and its user pointer change under one lock, so they stay a matching pair. A null
    // fn is stored like any other value.
    ctx->*slot = fn;
    ctx->*userSlot = user;
    return 0;
  });
}

}  // namespace

int QB_set_cb_user_params(QBX_context *ctx, QB_callback *cb, void *userParams) {
  const char *name = "QB_set_cb_user_params";
  int rc = callbackStateChecks(ctx, name, kSetting);
  if (rc != 0) return rc;
  rc = checkedRecord(ctx, cb, name);
  if (rc != 0) return rc;
  // A null pointer only draws a warning; it is still stored and replaces the earlier one.
  if (userParams == nullptr) printMessage(ctx, "WARNING: userParams structure passed to %s() is NULL.\n", name);
  return lockedCall(ctx, name, [&] {
    cb->userParams = userParams;
    return 0;
  });
}

int QB_set_cb_gradopt(QBX_context *ctx, QB_callback *cb, int gradopt) {
  const char *name = "QB_set_cb_gradopt";
  int rc = callbackStateChecks(ctx, name, kSetting);
  if (rc != 0) return rc;
  rc = checkedRecord(ctx, cb, name);
  if (rc != 0) return rc;
  // The cast folds both bounds into one test: -1 becomes 4294967295 and is refused along with 6,
  // leaving 0 to 5.
  if (static_cast<unsigned>(gradopt) > 5u) {
    printMessage(ctx, "ERROR: Value gradopt=%d passed to %s() is invalid.\n", gradopt, name);
    return failCall(ctx, QB_RC_INVALID_PARAM_VALUE);
  }
  return lockedCall(ctx, name, [&] {
    cb->gradopt = gradopt;
    return 0;
  });
}

int QB_set_cb_relstepsizes(QBX_context *ctx, QB_callback *cb, int nV, const int *indexVars,
                           const double *xRelStepSizes) {
  int rc = callbackStateChecks(ctx, kStepName, kSetting);
  if (rc != 0) return rc;
  return setRelStepSizes(ctx, cb, nV, indexVars, xRelStepSizes);
}

int QB_set_cb_relstepsize(QBX_context *ctx, QB_callback *cb, int indexVar, double xRelStepSize) {
  int rc = callbackStateChecks(ctx, kStepName, kSetting);
  if (rc != 0) return rc;
  // The parameters serve as arrays of one entry, which is enough because the step is copied into
  // the record before the call returns. In a model without variables, nV = 1 exceeds 0 and the
  // call ends as a count error before the index is examined.
  return setRelStepSizes(ctx, cb, 1, &indexVar, &xRelStepSize);
}

int QB_set_cb_relstepsizes_all(QBX_context *ctx, QB_callback *cb, const double *xRelStepSizes) {
  int rc = callbackStateChecks(ctx, "QB_set_cb_relstepsizes_all", {false, true, false, false});
  if (rc != 0) return rc;
  rc = callbackStateChecks(ctx, kStepName, kSetting);
  if (rc != 0) return rc;
  const int n = ctx->numVars;
  // With no variables this returns 0, and the call ends successfully without taking the lock.
  rc = relStepPrechecks(ctx, cb, n, nullptr, xRelStepSizes, true);
  if (rc != 1) return rc;
  // The lock is taken by hand instead of through lockedCall because the index list must be freed
  // after the protected part ends but before the lock is released.
  rc = lockContext(ctx, kStepName);
  if (rc != 0) return rc;
  // The list lives in the context, so a jump back from an allocation cannot lose it.
  rc = runProtected(ctx, [&] {
    freeIntArray(&ctx->allIndexList);
    allocIntArray(ctx, &ctx->allIndexList, static_cast<uint64_t>(n));
    // The identity list cannot repeat an index, so a non-finite step is what can still stop the
    // storing: {1e-3, NaN, 1e-2} stores the first step only.
    for (int k = 0; k < n; ++k) ctx->allIndexList[k] = k;
    return storeRelStepSizes(ctx, cb, n, ctx->allIndexList, xRelStepSizes);
  });
  // Reached after success, refusal and a jump back alike; the list is a shared context field, so
  // it is freed while the lock is still held.
  freeIntArray(&ctx->allIndexList);
  unlockContext(ctx);
  return rc;
}

int QB_get_cb_number_cons(QBX_context *ctx, const QB_callback *cb, int *nC) {
  return getField(ctx, cb, nC, "QB_get_cb_number_cons", [](const QB_callback *c) { return c->nC; });
}
int QB_get_cb_number_rsds(QBX_context *ctx, const QB_callback *cb, int *nR) {
  return getField(ctx, cb, nR, "QB_get_cb_number_rsds", [](const QB_callback *c) { return c->nR; });
}
int QB_get_cb_objgrad_nnz(QBX_context *ctx, const QB_callback *cb, int *nnz) {
  // The cast makes the result match the int the caller passes; the Jacobian and Hessian counts go
  // out as 64-bit values.
  return getField(ctx, cb, nnz, "QB_get_cb_objgrad_nnz",
                  [](const QB_callback *c) { return static_cast<int>(c->nV); });
}
int QB_get_cb_jacobian_nnz(QBX_context *ctx, const QB_callback *cb, int64_t *nnz) {
  return getField(ctx, cb, nnz, "QB_get_cb_jacobian_nnz", [](const QB_callback *c) { return c->nnzJ; });
}
int QB_get_cb_rsd_jacobian_nnz(QBX_context *ctx, const QB_callback *cb, int64_t *nnz) {
  return getField(ctx, cb, nnz, "QB_get_cb_rsd_jacobian_nnz", [](const QB_callback *c) { return c->rsdJacNnz; });
}
int QB_get_cb_hessian_nnz(QBX_context *ctx, const QB_callback *cb, int64_t *nnz) {
  return getField(ctx, cb, nnz, "QB_get_cb_hessian_nnz", [](const QB_callback *c) { return c->nnzH; });
}

int QB_set_puts_callback(QBX_context *ctx, QB_puts *fnPtr, void *userParams) {
  return setRoutine(ctx, "QB_set_puts_callback", fnPtr, userParams, &QBX_context::putsCallback,
                    &QBX_context::modelPutsUserPtr);
}
int QB_set_newpt_callback(QBX_context *ctx, QB_newpt_callback *fnPtr, void *userParams) {
  return setRoutine(ctx, "QB_set_newpt_callback", fnPtr, userParams, &QBX_context::newptCallback,
                    &QBX_context::newptUserParams);
}
int QB_set_mip_node_callback(QBX_context *ctx, QB_mip_node_callback *fnPtr, void *userParams) {
  return setRoutine(ctx, "QB_set_mip_node_callback", fnPtr, userParams, &QBX_context::mipNodeCallback,
                    &QBX_context::mipNodeUserParams);
}
int QB_set_ms_process_callback(QBX_context *ctx, QB_ms_process_callback *fnPtr, void *userParams) {
  return setRoutine(ctx, "QB_set_ms_process_callback", fnPtr, userParams, &QBX_context::msProcessCallback,
                    &QBX_context::msProcessUserParams);
}
int QB_set_ms_initpt_callback(QBX_context *ctx, QB_ms_initpt_callback *fnPtr, void *userParams) {
  return setRoutine(ctx, "QB_set_ms_initpt_callback", fnPtr, userParams, &QBX_context::msInitPtCallback,
                    &QBX_context::msInitPtUserParams);
}
// The routine type is deduced from both fnPtr and the slot, so a slot of another routine type does
// not compile. The user slots are all void pointers, so a mismatched one would compile unnoticed;
// check that argument when adding a setter.
int QB_set_linsolver_callback(QBX_context *ctx, QB_linsolver_callback *fnPtr, void *userParams) {
  return setRoutine(ctx, "QB_set_linsolver_callback", fnPtr, userParams, &QBX_context::linsolverCallback,
                    &QBX_context::linsolverUserParams);
}
