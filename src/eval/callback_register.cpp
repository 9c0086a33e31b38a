// Registration of host evaluation routines: a new record for the objective and a list of
// constraints (or for a list of residuals), then its derivative patterns, appended to the
// model's entry lists as callback entries.
//
// Every pattern is checked in full before anything is appended, so a refused call leaves the
// entry lists exactly as they were; the lists grow by fresh blocks (the old block is released
// only once the new one exists), so running out of memory part-way loses nothing either.
#include "eval/callback_register.h"

#include <stdint.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/protocol.h"
#include "eval/callback_checks.h"
#include "model/families.h"
#include "model/grow.h"
#include "model/model.h"
#include "model/structure_build.h"

namespace {

// Tag put into the source array for each entry a pattern appends here, in the Jacobian, residual
// Jacobian and Hessian lists alike, so callback entries can be told from the others in the same
// list.
const int32_t kSourceCallback = 3;

const char *const kAddName = "QB_add_eval_callback";
const char *const kLsqName = "QB_add_lsq_eval_callback";
const char *const kGradName = "QB_set_cb_grad";
const char *const kHessName = "QB_set_cb_hess";
const char *const kRsdJacName = "QB_set_cb_rsd_jac";
const char *const kEvalHint = "       First call QB_add_eval_callback() to define a callback structure.\n";
const char *const kLsqHint = "       First call QB_add_lsq_eval_callback() to define a callback structure.\n";

// The two sets differ only in the third flag, which is on for the residual functions. The _all and
// _one forms first run a set of their own with the first flag off, under their own name, and then
// one of these under the plural name.
const QBX_cbChecks kRegister = {true, true, false, true};
const QBX_cbChecks kRegisterLsq = {true, true, true, true};

// ---- records and their item lists

QB_callback *appendRecord(QBX_context *ctx) {
  QB_model *model = ctx->model;
  // The count is read once as the new record's slot. The pointer array grows by exactly one place
  // per record, and the slot is filled before the count is raised, so a jump out of createCallback
  // leaves no counted slot without a record.
  const uint64_t used = static_cast<uint64_t>(model->numCallbacks);
  growKeep<QB_callback *>(ctx, &model->callbacks, used, used + 1, allocRecord<QB_callback *>,
                          freeRecord<QB_callback *>);
  QB_callback *cb = createCallback(ctx, model);
  model->callbacks[used] = cb;
  model->numCallbacks++;
  return cb;
}

// What differs between a record's constraint list and its residual list.
struct ItemList {
  const char *name;       // the public function
  const char *countName;  // "nC" / "nR"
  const char *listName;   // "indexCons" / "indexRsds"
  const char *word;       // "Constraint" / "Residual"
  int indexCode;          // -510 / -532
};

const ItemList kConList = {kAddName, "nC", "indexCons", "Constraint", QB_RC_CON_INDEX_OUT_OF_RANGE};
const ItemList kRsdList = {kLsqName, "nR", "indexRsds", "Residual", QB_RC_RSD_INDEX_OUT_OF_RANGE};

// Takes the record's items in order: each accepted one is marked general in types and stored.
// The count is set only when all are accepted; a refused list is released again.
int takeItemList(QBX_context *ctx, const ItemList &k, int count, const int *list, int numItems, int32_t *types,
                 int32_t **slot, int32_t *countField) {
  // An empty list is accepted before the pointer is looked at, so list may be null here; slot and
  // countField keep what they held.
  if (count == 0) return 0;
  if (count < 0) {
    printMessage(ctx, "ERROR: The number of elements %s passed to %s() must be non-negative.\n", k.countName, k.name);
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  // Since repeated items are refused below, no acceptable list can be longer than the number of
  // items, and this test catches such a list before anything is allocated.
  if (count > numItems) {
    printMessage(ctx, "ERROR: The number of elements %s passed to %s() cannot be greater than %d.\n", k.countName,
                 k.name, numItems);
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  if (list == nullptr) {
    printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", k.listName, k.name);
    return failCall(ctx, QB_RC_NULL_ARGUMENT);
  }
  // The list is allocated straight into the record's own field, so if the marker allocation below
  // jumps out, the block is still reachable through the record.
  allocIntArray(ctx, slot, static_cast<uint64_t>(count));
  int32_t *marker = nullptr;
  allocIntArray(ctx, &marker, static_cast<uint64_t>(numItems));  // the last allocation of the call
  int rc = 0;
  // One pass checks and stores. With numItems 3 and the list {2, 0, 2}, the first two entries set
  // marker[2] and marker[0], and the third finds marker[2] already set and is refused. Errors
  // leave by break, not return, so that marker is released on every path.
  for (int e = 0; e < count; ++e) {
    int i = list[e];
    // Has to come before the marker test, which uses i as a subscript.
    if (i < 0 || i >= numItems) {
      printMessage(ctx, "ERROR: %s index %d outside of range.\n", k.word, i);
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", numItems);
      rc = k.indexCode;
      break;
    }
    if (marker[i] != 0) {
      printMessage(ctx, "ERROR: %s index %d is specified more than once\n", k.word, i);
      printMessage(ctx, "       in the array %s passed to %s().\n", k.listName, k.name);
      rc = k.indexCode;
      break;
    }
    marker[i] = 1;
    if (types != nullptr) types[i] = 0;
    (*slot)[e] = i;
  }
  freeIntArray(&marker);
  if (rc != 0) {
    // countField has not been written yet, so the record goes on showing no items once its list is
    // gone.
    freeIntArray(slot);
    return failCall(ctx, rc);
  }
  *countField = count;
  return 0;
}

// Body of the objective-and-constraints registration, run under the lock. The record is appended
// and handed to the caller before the arguments are looked at, so a refusal further down returns
// its code with the record already in the model and its routine not stored.
int addEvalCallbackLocked(QBX_context *ctx, int evalObj, int nC, const int *indexCons, QB_eval_callback *fn,
                          QB_callback **out) {
  QB_callback *cb = appendRecord(ctx);
  *out = cb;
  if (evalObj != 0) {
    cb->evalObj = 1;
    // The same value 0 that takeItemList writes into the types of the constraints it accepts.
    ctx->objType = 0;
  } else {
    cb->evalObj = 0;
  }
  int rc = takeItemList(ctx, kConList, nC, indexCons, ctx->numCons, ctx->cTypes, &cb->indexCons, &cb->nC);
  if (rc != 0) return rc;
  // Tested after the item list, so when both arguments are bad the caller gets the code for the
  // list.
  if (fn == nullptr) {
    printMessage(ctx, "ERROR: Function callback pointer funcCallback passed to %s() is NULL.\n", kAddName);
    return failCall(ctx, QB_RC_NULL_ARGUMENT);
  }
  cb->funcCallback = fn;
  return 0;
}

// Residual counterpart of addEvalCallbackLocked: the same order of append, list and routine, but
// with the range and types of the residuals and without an objective part.
int addLsqCallbackLocked(QBX_context *ctx, int nR, const int *indexRsds, QB_eval_callback *fn, QB_callback **out) {
  QB_callback *cb = appendRecord(ctx);
  *out = cb;
  int rc = takeItemList(ctx, kRsdList, nR, indexRsds, ctx->gnHessian.numRsds, ctx->rsdTypes, &cb->indexRsds, &cb->nR);
  if (rc != 0) return rc;
  if (fn == nullptr) {
    printMessage(ctx, "ERROR: Function callback pointer rsdCallback passed to %s() is NULL.\n", kLsqName);
    return failCall(ctx, QB_RC_NULL_ARGUMENT);
  }
  cb->rsdCallback = fn;
  return 0;
}

// The plural registration under the lock with the index list 0..count-1 (the _all forms). The
// list lives in the context, so a jump back from an allocation cannot lose it.
template <class Body>
int withIndexList(QBX_context *ctx, const char *lockName, int count, Body &&body) {
  // The second function maps place k to item k, so a count of 3 yields the list 0, 1, 2. The body
  // receives only the pointer, because its callers already hold the count.
  return walkIndexListLocked(
      ctx, lockName, [&] { return count; }, [](int k) { return k; }, [&](int, const int *list) { return body(list); });
}

// The plural form's own checks when an _all or _one form hands over to it.
int pluralChecks(QBX_context *ctx, const char *name, const QBX_cbChecks &c, QB_callback **cb) {
  // The context's state is judged before the cb argument. The null test cannot be left to the
  // locked bodies: they write through the pointer right after appending the record.
  int rc = callbackStateChecks(ctx, name, c);
  if (rc != 0) return rc;
  if (cb == nullptr) return refuseNullParam(ctx, "cb", name);
  return 0;
}

// ---- derivative patterns

// The entry lists of one kind of derivative: the model's arrays, count and growth. The list's
// own grow function makes the room: after a merge its blocks hold fewer entries than its count
// (only what the merge left in them), and the views into the list follow the new blocks.
struct EntryList {
  // These are addresses of the model's pointers, not the array pointers themselves. Growing
  // replaces the blocks, and going through the model's fields afterwards finds the new ones.
  int32_t **rows;
  int32_t **vars;
  double **coefs;
  int32_t **source;
  int64_t *count;
  void (*grow)(QBX_context *ctx, int64_t extra);
};

// A Jacobian-like pattern (constraint or residual rows): count as given (-2/-3 dense), the
// host's arrays, and the record's rows.
struct JacPattern {
  const char *name;
  // Full texts instead of templates, because the wording differs between the constraint and the
  // residual function.
  const char *negativeMessage;
  const char *nullRowsMessage;
  const char *nullVarsMessage;
  const char *word;           // "Constraint" / "Residual"
  const char *notSetSecondLine;
  int rowCode;                // -510 / -532
  int numRows;                // numCons / numRsds
  // Used in two ways: to expand a dense pattern, and to decide which rows a sparse pattern may
  // name.
  const int32_t *recRows;     // the record's constraints or residuals
  int32_t nRecRows;
};

void alreadyCalled(QBX_context *ctx, const char *name) {
  printMessage(ctx, "ERROR: %s() has already been called for this callback structure,\n", name);
  printMessage(ctx, "       and should only be called once.\n");
}

// Checks every entry of a host pattern in order; 0 or the code of the first bad entry (its
// message printed).
int checkJacEntries(QBX_context *ctx, const JacPattern &p, int64_t count, const int *rows, const int *vars) {
  const int n = ctx->numVars;
  int32_t *member = nullptr;
  allocIntArray(ctx, &member, static_cast<uint64_t>(p.numRows));  // the only allocation while checking
  // Turns the record's row list into a lookup by row number, so each pattern entry is tested in
  // constant time. The rows were range-checked when the record was registered.
  for (int32_t i = 0; i < p.nRecRows; ++i) member[p.recRows[i]] = 1;
  int rc = 0;
  // Stops at the first bad entry. Within an entry the variable is tested before the row, so an
  // entry with both out of range gives the variable's code. Repeated (row, variable) pairs are not
  // refused; each gets an entry of its own.
  for (int64_t k = 0; k < count && rc == 0; ++k) {
    int v = vars[k], r = rows[k];
    if (v < 0 || v >= n) {
      printMessage(ctx, "ERROR: Variable index %d for sparse Jacobian element %lld outside of range.\n", v,
                   static_cast<long long>(k));
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", n);
      rc = QB_RC_VAR_INDEX_OUT_OF_RANGE;
    } else if (r < 0 || r >= p.numRows) {
      printMessage(ctx, "ERROR: %s index %d for sparse Jacobian element %lld outside of range.\n", p.word, r,
                   static_cast<long long>(k));
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", p.numRows);
      rc = p.rowCode;
    } else if (member[r] == 0) {
      // The row exists in the model but not in this record. With record rows {1, 4} and 5 rows in
      // all, row 2 passes the range test and is refused here, with the same code as a row out of
      // range.
      printMessage(ctx, "ERROR: %s index %d for sparse Jacobian element %lld was not set\n", p.word, r,
                   static_cast<long long>(k));
      printMessage(ctx, "%s", p.notSetSecondLine);
      rc = p.rowCode;
    }
  }
  freeIntArray(&member);
  return rc;
}

// Appends a Jacobian-like pattern to the entry list and the record's positions. A refusal or a
// memory failure leaves the list's entries and count as they were.
int appendJacPattern(QBX_context *ctx, const JacPattern &p, bool wasSet, int64_t nnz, const int *rows,
                     const int *vars, const EntryList &list, int64_t **recPos, int64_t *recCount) {
  const int n = ctx->numVars;
  int64_t count = nnz;
  if (nnz == QB_CB_DENSE_BYROW || nnz == QB_CB_DENSE_BYCOL) {
    // Widened before multiplying, so the product is formed in 64 bits: 3 rows and 4 variables give
    // 12 entries. The dense forms never read the host's arrays, which may therefore be null.
    count = static_cast<int64_t>(p.nRecRows) * n;
  } else {
    if (nnz == 0) return 0;
    // The two dense codes are negative as well and have been taken out by the branch above, so
    // what is left here is a wrong count.
    if (nnz < 0) {
      printMessage(ctx, "%s", p.negativeMessage);
      return failCall(ctx, QB_RC_INVALID_COUNT);
    }
    if (rows == nullptr) {
      printMessage(ctx, "%s", p.nullRowsMessage);
      return failCall(ctx, QB_RC_NULL_ARGUMENT);
    }
    if (vars == nullptr) {
      printMessage(ctx, "%s", p.nullVarsMessage);
      return failCall(ctx, QB_RC_NULL_ARGUMENT);
    }
  }
  // Reached with 0 by a dense pattern when there are no variables. As with an explicit count of 0,
  // the return comes before the wasSet test, so a repeated call that adds no entries is not
  // refused for being a second one.
  if (count == 0) return 0;
  if (wasSet) {
    alreadyCalled(ctx, p.name);
    return failCall(ctx, QB_RC_CALL_OUT_OF_ORDER);
  }
  // True only for host-supplied entries; the dense codes are negative, and their indices come from
  // the record's checked rows and from 0..n-1.
  if (nnz > 0) {
    int rc = checkJacEntries(ctx, p, count, rows, vars);
    if (rc != 0) return failCall(ctx, rc);
  }

  // Makes room without changing the entry count. If the next allocation jumps, the list merely has
  // spare places and its contents still read the same.
  list.grow(ctx, count);
  int64_t *pos = nullptr;
  allocLongArray(ctx, &pos, static_cast<uint64_t>(count));  // last allocation: nothing below jumps
  // The base and the array pointers must be read after the grow call, which may have replaced the
  // blocks. With 10 entries present and 3 new ones, the record's positions become 10, 11 and 12.
  const int64_t base = *list.count;
  int32_t *lr = *list.rows, *lv = *list.vars, *ls = *list.source;
  double *lc = *list.coefs;
  int64_t k = 0;
  auto put = [&](int r, int v) {
    lr[base + k] = r;
    lv[base + k] = v;
    // The entry only reserves a place in the structure; its value is supplied by the host's
    // routine at evaluation time.
    lc[base + k] = 0.0;
    ls[base + k] = kSourceCallback;
    pos[k] = base + k;
    ++k;
  };
  // The order of the put calls fixes which entry is the record's k-th value, so it must match the
  // order in which the routine writes. Rows {1, 4} with two variables give (1,0), (1,1), (4,0),
  // (4,1).
  if (nnz == QB_CB_DENSE_BYROW) {
    for (int32_t i = 0; i < p.nRecRows; ++i)
      for (int v = 0; v < n; ++v) put(p.recRows[i], v);
  } else if (nnz == QB_CB_DENSE_BYCOL) {
    // The same entries with the variable in the outer loop: rows {1, 4} and two variables give
    // (1,0), (4,0), (1,1), (4,1).
    for (int v = 0; v < n; ++v)
      for (int32_t i = 0; i < p.nRecRows; ++i) put(p.recRows[i], v);
  } else {
    // A sparse pattern keeps the host's order, without sorting or joining repeats, so value k of
    // the routine belongs to the host's entry k.
    for (int64_t e = 0; e < count; ++e) put(rows[e], vars[e]);
  }
  // The record has no pattern of this kind yet (a second one is refused above).
  freeLongArray(recPos);
  *recPos = pos;
  *recCount += count;
  *list.count += count;
  return 0;
}

// Objective-gradient list of a record that evaluates the objective (list null: every variable).
int storeObjGradList(QBX_context *ctx, QB_callback *cb, bool wasSet, int count, const int *list, bool all) {
  const int n = ctx->numVars;
  // Returns before the wasSet test, so an empty list neither stores anything nor counts as a
  // forbidden second list.
  if (count == 0) return 0;
  if (count < 0) {
    printMessage(ctx, "ERROR: The number of elements nV passed to QB_set_cb_grad() must be non-negative.\n");
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  if (count > n) {
    printMessage(ctx, "ERROR: The number of elements nV passed to QB_set_cb_grad() cannot be greater than %d.\n", n);
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  if (!all && list == nullptr) {
    printMessage(ctx, "ERROR: Parameter objGradIndexVars passed to QB_set_cb_grad() is NULL.\n");
    return failCall(ctx, QB_RC_NULL_ARGUMENT);
  }
  if (wasSet) {
    alreadyCalled(ctx, kGradName);
    return failCall(ctx, QB_RC_CALL_OUT_OF_ORDER);
  }
  // The generated list 0..n-1 is in range and free of repeats by construction, so only a host list
  // goes through the marker pass.
  if (!all) {
    int32_t *marker = nullptr;
    allocIntArray(ctx, &marker, static_cast<uint64_t>(n));
    int rc = 0;
    for (int e = 0; e < count && rc == 0; ++e) {
      int v = list[e];
      if (v < 0 || v >= n) {
        printMessage(ctx, "ERROR: Variable index %d outside of range.\n", v);
        printMessage(ctx, "       The index should be less than %d and non-negative.\n", n);
        rc = QB_RC_VAR_INDEX_OUT_OF_RANGE;
      } else if (marker[v] != 0) {
        printMessage(ctx, "ERROR: Variable index %d is specified more than once\n", v);
        // A repeat is reported with the same code as an index out of range; only the message tells
        // them apart.
        rc = QB_RC_VAR_INDEX_OUT_OF_RANGE;
      } else {
        marker[v] = 1;
      }
    }
    freeIntArray(&marker);
    if (rc != 0) return failCall(ctx, rc);
  }
  // nV is set only after the list has been allocated and filled, so a jump out of the allocation
  // leaves the record's count as it was.
  allocIntArray(ctx, &cb->objGradIndexVars, static_cast<uint64_t>(count));
  // With all set this gives the positions 0, 1, 2 and so on, the identity order that lets the
  // dispatcher hand the routine the caller's gradient array directly when that array holds +0.0.
  for (int e = 0; e < count; ++e) cb->objGradIndexVars[e] = all ? e : list[e];
  cb->nV = count;
  return 0;
}

// Binds the constraint Jacobian's lists to their own grow function, so appendJacPattern can serve
// both kinds of rows without knowing which it has.
EntryList jacobianList(QB_model *model) {
  return {&model->jacEntryCons, &model->jacEntryVars, &model->jacEntryCoefs, &model->jacEntrySource,
          &model->jacEntryCount, growJacEntryList};
}

EntryList rsdJacobianList(QB_model *model) {
  return {&model->rsdJacEntryRsds, &model->rsdJacEntryVars, &model->rsdJacEntryCoefs, &model->rsdJacEntrySource,
          &model->rsdJacEntryCount, growRsdJacEntryList};
}

// Stores a record's Hessian pattern and routine. It follows appendJacPattern's sequence of
// checking everything, growing, allocating the positions, filling, and raising the counts last,
// but each entry is a pair of variables and no row membership applies. A count of 0 skips all of
// that and only sets the routine.
int setCallbackHessLocked(QBX_context *ctx, QB_callback *cb, int64_t nnzH, const int *v1, const int *v2,
                          QB_eval_callback *fn) {
  const int n = ctx->numVars;
  // The old flag has to be read before it is raised. Raising it comes ahead of the checks, so a
  // refused call also counts as the first one, and a later call with entries is turned away as a
  // repeat.
  const bool wasSet = cb->hessSet != 0;
  cb->hessSet = 1;
  int64_t count = nnzH;
  const bool dense = nnzH == QB_CB_DENSE_BYROW || nnzH == QB_CB_DENSE_BYCOL;
  if (dense) {
    // The diagonal plus one triangle, computed in 64 bits: n = 4 gives 4 + 4*3/2 = 10. The
    // division is exact because one of n and n - 1 is even.
    count = static_cast<int64_t>(n) + static_cast<int64_t>(n) * (n - 1) / 2;
  } else if (nnzH < 0) {
    printMessage(ctx, "ERROR: The number of nonzero elements nnzH passed to QB_set_cb_hess() must be non-negative.\n");
    return failCall(ctx, QB_RC_INVALID_COUNT);
  } else if (nnzH > 0) {
    if (v1 == nullptr) {
      printMessage(ctx, "ERROR: Parameter hessIndexVars1 passed to QB_set_cb_hess() is NULL, but nnzH is positive.\n");
      return failCall(ctx, QB_RC_NULL_ARGUMENT);
    }
    if (v2 == nullptr) {
      printMessage(ctx, "ERROR: Parameter hessIndexVars2 passed to QB_set_cb_hess() is NULL, but nnzH is positive.\n");
      return failCall(ctx, QB_RC_NULL_ARGUMENT);
    }
  }
  if (count > 0) {
    if (wasSet) {
      alreadyCalled(ctx, kHessName);
      return failCall(ctx, QB_RC_CALL_OUT_OF_ORDER);
    }
    for (int64_t k = 0; !dense && k < count; ++k) {
      // Picks the array holding the bad index, the first one winning when both are bad. The
      // pointer then supplies both the value and the 1 or 2 in the message.
      const int *bad = v1[k] < 0 || v1[k] >= n ? v1 : v2[k] < 0 || v2[k] >= n ? v2 : nullptr;
      if (bad == nullptr) continue;
      printMessage(ctx, "ERROR: Variable index %d in hessIndexVars%d[%d] outside of range.\n", bad[k],
                   bad == v1 ? 1 : 2, static_cast<int>(k));
      printMessage(ctx, "       The index should be less than %d and non-negative.\n", n);
      return failCall(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE);
    }
    QB_model *model = ctx->model;
    growHessEntryList(ctx, count);
    int64_t *pos = nullptr;
    allocLongArray(ctx, &pos, static_cast<uint64_t>(count));  // last allocation: nothing below jumps
    // Read after growing and before the count is raised at the end; new entries occupy base to
    // base + count - 1.
    const int64_t base = model->hessEntryCount;
    int64_t k = 0;
    auto put = [&](int a, int b) {
      // Each pair is stored with the smaller index first, so a host entry (5, 2) becomes (2, 5)
      // and either triangle is accepted. The order of the entries does not change, only the order
      // within a pair.
      model->hessEntryVars1[base + k] = a < b ? a : b;
      model->hessEntryVars2[base + k] = a < b ? b : a;
      model->hessEntryCoefs[base + k] = 0.0;
      model->hessEntrySource[base + k] = kSourceCallback;
      // One past the last constraint index, so the entry is not attributed to any single
      // constraint.
      model->hessEntryOwner[base + k] = ctx->numCons;
      pos[k] = base + k;
      ++k;
    };
    if (nnzH == QB_CB_DENSE_BYROW) {
      // Walks the upper triangle row by row. For n = 3 that is (0,0), (0,1), (0,2), (1,1), (1,2),
      // (2,2): six entries, matching the count above.
      for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) put(i, j);
    } else if (nnzH == QB_CB_DENSE_BYCOL) {
      // The same triangle column by column: for n = 3, (0,0), (0,1), (1,1), (0,2), (1,2), (2,2).
      for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) put(i, j);
    } else {
      for (int64_t e = 0; e < count; ++e) put(v1[e], v2[e]);
    }
    freeLongArray(&cb->hessPos);
    cb->hessPos = pos;
    cb->nnzH += count;
    model->hessEntryCount += count;
  }
  // Set only once the pattern has been accepted. A null routine is not refused here; the
  // dispatcher reports it as undefined when a Hessian is requested.
  cb->hessCallback = fn;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Internal bodies

int setCallbackGradLocked(QBX_context *ctx, QB_callback *cb, int nV, const int *objGradIndexVars, int64_t nnzJ,
                          const int *jacIndexCons, const int *jacIndexVars, QB_eval_callback *gradCallback) {
  // Read before the flag is raised, and shared by both parts below, so the gradient list and the
  // Jacobian of one call do not count as repeats of each other. The flag goes up before any check,
  // so a refused call uses up the single permitted one.
  const bool wasSet = cb->gradSet != 0;
  cb->gradSet = 1;
  int rc = 0;
  if (cb->evalObj != 0) {
    // The special count is replaced by the number of variables and the host's list is dropped, so
    // that list may be null.
    const bool all = nV == QB_CB_ALLVARS;
    rc = storeObjGradList(ctx, cb, wasSet, all ? ctx->numVars : nV, all ? nullptr : objGradIndexVars, all);
  } else if (nV > 0) {
    // Only a warning: the list is ignored and the call goes on to the Jacobian part.
    printMessage(ctx, "WARNING: The objective function is not part of the callback in %s() (evalObj is FALSE),\n",
                 kGradName);
    printMessage(ctx, "         however nV is positive.  The objective gradient sparsity pattern will be ignored.\n");
  }
  if (rc != 0) return rc;
  if (cb->nC > 0) {
    const JacPattern p = {
        kGradName,
        "ERROR: The number of nonzero elements nnzJ passed to QB_set_cb_grad() must be non-negative.\n",
        "ERROR: Parameter jacIndexCons passed to QB_set_cb_grad() is NULL, but nnzJ is positive\n",
        "ERROR: Parameter jacIndexVars passed to QB_set_cb_grad() is NULL, but nnzJ is positive\n",
        "Constraint",
        "       as part of the callback through parameter indexCons passed to QB_add_eval_callback().\n",
        QB_RC_CON_INDEX_OUT_OF_RANGE,
        ctx->numCons,
        cb->indexCons,
        cb->nC};
    // The positions saved are places in the entry list, not in the merged Jacobian. The dispatcher
    // scatters through jacMergedPos instead, and refuses a gradient request while nnzJ is positive
    // and those merged positions are still null.
    rc = appendJacPattern(ctx, p, wasSet, nnzJ, jacIndexCons, jacIndexVars, jacobianList(ctx->model),
                          &cb->jacEntryPos, &cb->nnzJ);
    if (rc != 0) return rc;
  } else if (nnzJ > 0) {
    printMessage(ctx, "WARNING: The constraints are not part of the callback in %s() (nC <= 0),\n", kGradName);
    printMessage(ctx, "         however nnzJ is positive.  The Jacobian sparsity pattern will be ignored.\n");
  }
  // Reached only when both parts were accepted. If the Jacobian is refused after the objective
  // list was stored, that list stays but the routine is not set.
  cb->gradCallback = gradCallback;
  return 0;
}

// Residual version of the gradient setter, with no objective part. Its flag is likewise raised
// before the checks.
int setCallbackRsdJacLocked(QBX_context *ctx, QB_callback *cb, int64_t nnzJ, const int *jacIndexRsds,
                            const int *jacIndexVars, QB_eval_callback *rsdJacCallback) {
  const bool wasSet = cb->rsdJacSet != 0;
  cb->rsdJacSet = 1;
  if (cb->nR > 0) {
    const JacPattern p = {
        kRsdJacName,
        "ERROR: The number of nonzero Jacobian elements passed to QB_set_cb_rsd_jac() must be non-negative.\n",
        "ERROR: Parameter jacIndexRsds passed to QB_set_cb_rsd_jac() is NULL, but nnzJ is positive.\n",
        "ERROR: Parameter jacIndexVars passed to QB_set_cb_rsd_jac() is NULL, but nnzJ is positive.\n",
        "Residual",
        "       as part of the callback through parameter indexRsds passed to QB_add_lsq_eval_callback().\n",
        QB_RC_RSD_INDEX_OUT_OF_RANGE,
        ctx->gnHessian.numRsds,
        cb->indexRsds,
        cb->nR};
    // Unlike the constraint Jacobian, these entry positions are the ones the dispatcher uses
    // directly to add the routine's values into the caller's array.
    int rc = appendJacPattern(ctx, p, wasSet, nnzJ, jacIndexRsds, jacIndexVars, rsdJacobianList(ctx->model),
                              &cb->rsdJacPos, &cb->rsdJacNnz);
    if (rc != 0) return rc;
  } else if (nnzJ > 0) {
    printMessage(ctx, "WARNING: The residuals are not part of the callback in %s() (nR <= 0),\n", kRsdJacName);
    printMessage(ctx, "         however nnzJ is positive.  The Jacobian sparsity pattern will be ignored.\n");
  }
  cb->rsdJacCallback = rsdJacCallback;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Public functions

int QB_add_eval_callback(QBX_context *ctx, int evalObj, int nC, const int *indexCons, QB_eval_callback *funcCallback,
                         QB_callback **cb) {
  // State and the cb pointer are checked before the lock is taken; the argument checks that need
  // the model happen in the locked body.
  int rc = pluralChecks(ctx, kAddName, kRegister, cb);
  if (rc != 0) return rc;
  return lockedCall(ctx, kAddName,
                    [&] { return addEvalCallbackLocked(ctx, evalObj, nC, indexCons, funcCallback, cb); });
}

// Registers one routine for the objective and every constraint. From the second check on it acts
// as the plural function, so messages carry that function's name.
int QB_add_eval_callback_all(QBX_context *ctx, QB_eval_callback *funcCallback, QB_callback **cb) {
  const char *name = "QB_add_eval_callback_all";
  int rc = callbackStateChecks(ctx, name, {false, true, false, true});
  if (rc != 0) return rc;
  rc = pluralChecks(ctx, kAddName, kRegister, cb);
  if (rc != 0) return rc;
  return withIndexList(ctx, kAddName, ctx->numCons, [&](const int *list) {
    return addEvalCallbackLocked(ctx, 1, ctx->numCons, list, funcCallback, cb);
  });
}

// Registers a routine for one constraint, or for the objective alone when index is -1. The index
// is tested after the first state check, which has to pass before numCons is read, and before the
// plural checks.
int QB_add_eval_callback_one(QBX_context *ctx, int index, QB_eval_callback *funcCallback, QB_callback **cb) {
  const char *name = "QB_add_eval_callback_one";
  int rc = callbackStateChecks(ctx, name, {false, true, false, true});
  if (rc != 0) return rc;
  if (index < -1 || index >= ctx->numCons) {
    printMessage(ctx, "ERROR: Index %d passed to %s() outside of range.\n", index, name);
    printMessage(ctx, "       The index should be less than %d and greater than or equal to -1.\n", ctx->numCons);
    return failCall(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE);
  }
  rc = pluralChecks(ctx, kAddName, kRegister, cb);
  if (rc != 0) return rc;
  return lockedCall(ctx, kAddName, [&] {
    if (index == -1) return addEvalCallbackLocked(ctx, 1, 0, nullptr, funcCallback, cb);
    // The address of the parameter serves as a list of length one. That is enough because
    // takeItemList copies the index into the record before this call returns.
    return addEvalCallbackLocked(ctx, 0, 1, &index, funcCallback, cb);
  });
}

int QB_add_lsq_eval_callback(QBX_context *ctx, int nR, const int *indexRsds, QB_eval_callback *rsdCallback,
                             QB_callback **cb) {
  int rc = pluralChecks(ctx, kLsqName, kRegisterLsq, cb);
  if (rc != 0) return rc;
  return lockedCall(ctx, kLsqName, [&] { return addLsqCallbackLocked(ctx, nR, indexRsds, rsdCallback, cb); });
}

int QB_add_lsq_eval_callback_all(QBX_context *ctx, QB_eval_callback *rsdCallback, QB_callback **cb) {
  const char *name = "QB_add_lsq_eval_callback_all";
  int rc = callbackStateChecks(ctx, name, {false, true, true, true});
  if (rc != 0) return rc;
  rc = pluralChecks(ctx, kLsqName, kRegisterLsq, cb);
  if (rc != 0) return rc;
  // No objective flag is passed: a residual record covers only residuals, here 0 to numRsds - 1.
  return withIndexList(ctx, kLsqName, ctx->gnHessian.numRsds, [&](const int *list) {
    return addLsqCallbackLocked(ctx, ctx->gnHessian.numRsds, list, rsdCallback, cb);
  });
}

int QB_add_lsq_eval_callback_one(QBX_context *ctx, int index, QB_eval_callback *rsdCallback, QB_callback **cb) {
  const char *name = "QB_add_lsq_eval_callback_one";
  int rc = callbackStateChecks(ctx, name, {false, true, true, true});
  if (rc != 0) return rc;
  // There is no -1 form here, since a residual record has no objective to stand in for the index.
  if (index < 0 || index >= ctx->gnHessian.numRsds) {
    printMessage(ctx, "ERROR: Index %d passed to %s() outside of range.\n", index, name);
    printMessage(ctx, "       The index should be less than %d and non-negative.\n", ctx->gnHessian.numRsds);
    return failCall(ctx, QB_RC_RSD_INDEX_OUT_OF_RANGE);
  }
  rc = pluralChecks(ctx, kLsqName, kRegisterLsq, cb);
  if (rc != 0) return rc;
  return lockedCall(ctx, kLsqName, [&] { return addLsqCallbackLocked(ctx, 1, &index, rsdCallback, cb); });
}

int QB_set_cb_grad(QBX_context *ctx, QB_callback *cb, int nV, const int *objGradIndexVars, int64_t nnzJ,
                   const int *jacIndexCons, const int *jacIndexVars, QB_eval_callback *gradCallback) {
  int rc = callbackStateChecks(ctx, kGradName, kRegister);
  if (rc != 0) return rc;
  // The record must be recognised as this context's own before the locked body reads or changes
  // its fields.
  if (!callbackBelongs(ctx, cb)) return refuseRecord(ctx, cb, kGradName, kEvalHint, true);
  return lockedCall(ctx, kGradName, [&] {
    return setCallbackGradLocked(ctx, cb, nV, objGradIndexVars, nnzJ, jacIndexCons, jacIndexVars, gradCallback);
  });
}

// Takes the same route as QB_set_cb_grad: state, ownership of the record, then the body under the
// lock. The record need not evaluate the objective or any constraint to be given a pattern.
int QB_set_cb_hess(QBX_context *ctx, QB_callback *cb, int64_t nnzH, const int *hessIndexVars1,
                   const int *hessIndexVars2, QB_eval_callback *hessCallback) {
  int rc = callbackStateChecks(ctx, kHessName, kRegister);
  if (rc != 0) return rc;
  if (!callbackBelongs(ctx, cb)) return refuseRecord(ctx, cb, kHessName, kEvalHint, true);
  return lockedCall(ctx, kHessName, [&] {
    return setCallbackHessLocked(ctx, cb, nnzH, hessIndexVars1, hessIndexVars2, hessCallback);
  });
}

int QB_set_cb_rsd_jac(QBX_context *ctx, QB_callback *cb, int64_t nnzJ, const int *jacIndexRsds,
                      const int *jacIndexVars, QB_eval_callback *rsdJacCallback) {
  int rc = callbackStateChecks(ctx, kRsdJacName, kRegisterLsq);
  if (rc != 0) return rc;
  // The hint passed along names the least-squares registration, since that is where a record with
  // residuals comes from.
  if (!callbackBelongs(ctx, cb)) return refuseRecord(ctx, cb, kRsdJacName, kLsqHint, true);
  return lockedCall(ctx, kRsdJacName, [&] {
    return setCallbackRsdJacLocked(ctx, cb, nnzJ, jacIndexRsds, jacIndexVars, rsdJacCallback);
  });
}
