// Linear terms of the objective, the constraints and the residuals: the add, delete and change
// functions, the pending deletions that the next solve applies, and the evaluation kernels.
//
// Every adder checks all entries of a call before it stores any, so a refused call leaves the
// model as it was (only the error state records the refusal).
#include <math.h>
#include <stdint.h>

#include "context/sort_utils.h"
#include "model/families.h"
#include "model/grow.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "model/structure_build.h"

namespace {

// Collects linear terms as index and coefficient entries in growing lists, and deletions as
// separate index lists beside them. A public call runs structChecks, goes through lockedCall or
// runOneIndexList, and ends in a walk or store function that validates and appends; the Locked
// forms enter the same walks directly. setupLinearStruct later merges the pending constraint pairs
// with the Jacobian list and closes the gaps in place, while objective deletions are only gathered
// here. The evaluation kernels then add each term to arrays the caller has already initialised, so
// repeated pairs sum up.
bool badCon(QBX_context *ctx, int i) {
  if (i >= 0 && i < ctx->numCons) return false;
  printMessage(ctx, "ERROR: Constraint index %d outside of range.\n", i);
  printMessage(ctx, "       The index should be less than %d and non-negative.\n", ctx->numCons);
  failCall(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE);
  return true;
}

// Returns true when the index is refused. The error is already printed and passed to failCall by
// then, so a caller only has to return the matching code. With numRsds of 4, indices 0 to 3 pass,
// and with 0 residuals every index is refused.
bool badRsd(QBX_context *ctx, int r) {
  int numRsds = ctx->gnHessian.numRsds;
  if (r >= 0 && r < numRsds) return false;
  printMessage(ctx, "ERROR: Residual index %d outside of range.\n", r);
  printMessage(ctx, "       The index should be less than %d and non-negative.\n", numRsds);
  failCall(ctx, QB_RC_RSD_INDEX_OUT_OF_RANGE);
  return true;
}

// Handle, sticky error state, components (with residuals), state rule, all under `name`.
int structChecks(QBX_context *ctx, const char *name, int needCons, int needRsds, int rule) {
  // This has to come first, since the later checks read fields of ctx.
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  // The error state is sticky: while errorFlag is 1 the call is turned away here without a message
  // of its own.
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelComponents(ctx, 1, needCons, 0, needRsds, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (runStateRule(ctx, rule, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

// ---- constraint terms

// Checks and stores constraint terms; the count and null checks were made.
int storeConLinear(QBX_context *ctx, int64_t nnz, const int *ic, const int *iv, const double *a) {
  // Counts the entries that will really be kept, because zero coefficients are dropped rather than
  // stored. NaN must survive this count so that the finite check below can refuse it.
  int64_t stored = 0;
  for (int64_t k = 0; k < nnz; ++k)
    if (a[k] != 0.0) ++stored;  // NaN counts as not zero
  // A list made up of zeros ends here, before any index has been looked at. As soon as one
  // coefficient is nonzero, the loop below checks the indices of all entries, including those
  // whose coefficient is zero.
  if (stored == 0) return 0;
  for (int64_t k = 0; k < nnz; ++k) {
    if (badVar(ctx, iv[k])) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    if (badCon(ctx, ic[k])) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    // Index checks come first within each entry, so the two indices printed in the message are
    // known to be in range.
    if (!isfinite(a[k])) {
      printMessage(ctx, "ERROR: Coefficient %lld corresponding to constraint %d and variable %d.\n",
                   static_cast<long long>(k), ic[k], iv[k]);
      printMessage(ctx, "       is undefined.\n");
      return failCall(ctx, QB_RC_INVALID_CON_DATA);
    }
  }
  // Room is asked for the kept entries only: coefficients 2, 0, 5 give stored = 2 and two pushes.
  // The condition of the push loop must stay the same as that of the counting loop, or the pushes
  // and the reserved room no longer agree.
  growJacEntryList(ctx, stored);
  for (int64_t k = 0; k < nnz; ++k)
    if (a[k] != 0.0) pushConLinearTerm(ctx, ic[k], iv[k], a[k]);
  return 0;
}

// The zero count is tested before the pointers, so null arrays are accepted together with nnz = 0.
// A negative count is refused before any pointer is read.
int walkAddCon(QBX_context *ctx, const char *name, int64_t nnz, const int *ic, const int *iv, const double *a) {
  if (nnz == 0) return 0;
  if (nnz < 0) return refuseNnz(ctx, name);
  if (ic == nullptr) return refuseNullParam(ctx, "indexCons", name);
  if (iv == nullptr) return refuseNullParam(ctx, "indexVars", name);
  if (a == nullptr) return refuseNullParam(ctx, "coefs", name);
  return storeConLinear(ctx, nnz, ic, iv, a);
}

// Appends index pairs to the pending deletions and leaves the terms themselves alone;
// setupLinearStruct removes them later. Pairs are not looked up, so one that matches no term is
// accepted and simply has no effect in the merge.
int storeConDeletions(QBX_context *ctx, int64_t nnz, const int *ic, const int *iv) {
  QB_linear_struct *ls = ctx->model->linearStruct;
  for (int64_t k = 0; k < nnz; ++k) {
    if (badVar(ctx, iv[k])) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    if (badCon(ctx, ic[k])) return QB_RC_CON_INDEX_OUT_OF_RANGE;
  }
  // Written as a subtraction because the sum itself could overflow int64_t. conDelCount is not
  // negative, so the right side cannot overflow.
  if (nnz > INT64_MAX - ls->conDelCount) abortOutOfMemory(ctx);
  uint64_t used = static_cast<uint64_t>(ls->conDelCount), need = used + static_cast<uint64_t>(nnz);
  growInts(ctx, &ls->conDelIndexCons, used, need);
  growInts(ctx, &ls->conDelIndexVars, used, need);
  for (int64_t k = 0; k < nnz; ++k) {
    ls->conDelIndexCons[ls->conDelCount + k] = ic[k];
    ls->conDelIndexVars[ls->conDelCount + k] = iv[k];
  }
  // The count moves only after both arrays are filled. Until then the new slots lie beyond the
  // valid range, so a failure while growing leaves the pending list as it was.
  ls->conDelCount += nnz;
  // Only the value -1 is changed; any other solvedState stays. The term is still in the list at
  // this point, so this is the trace that a deletion is waiting. Calls with nnz = 0 return earlier
  // in walkDelCon and do not touch it.
  if (ctx->solvedState == -1) ctx->solvedState = 1;
  return 0;
}

int walkDelCon(QBX_context *ctx, const char *name, int64_t nnz, const int *ic, const int *iv) {
  if (nnz == 0) return 0;
  if (nnz < 0) return refuseNnz(ctx, name);
  if (ic == nullptr) return refuseNullParam(ctx, "indexCons", name);
  if (iv == nullptr) return refuseNullParam(ctx, "indexVars", name);
  return storeConDeletions(ctx, nnz, ic, iv);
}

// A change is a pending deletion of the pairs plus new terms.
int walkChgCon(QBX_context *ctx, const char *name, int64_t nnz, const int *ic, const int *iv, const double *a) {
  if (nnz == 0) return 0;
  if (nnz < 0) return refuseNnz(ctx, name);
  if (ic == nullptr) return refuseNullParam(ctx, "indexCons", name);
  if (iv == nullptr) return refuseNullParam(ctx, "indexVars", name);
  if (a == nullptr) return refuseNullParam(ctx, "coefs", name);
  // Both halves are checked before either stores, so a refused change registers nothing.
  int64_t stored = 0;
  // Every pair becomes a deletion, but only nonzero coefficients become new terms. Three pairs
  // with coefficients 2, 0, 5 register three deletions and two terms, so changing a coefficient to
  // zero removes the term.
  for (int64_t k = 0; k < nnz; ++k) {
    if (badVar(ctx, iv[k])) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    if (badCon(ctx, ic[k])) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    if (a[k] != 0.0) ++stored;
  }
  // Runs as a second pass, so a bad index anywhere in the list is reported ahead of a bad
  // coefficient. storeConLinear checks entry by entry instead and reports whichever comes first.
  for (int64_t k = 0; k < nnz; ++k) {
    if (a[k] != 0.0 && !isfinite(a[k])) {
      printMessage(ctx, "ERROR: Coefficient %lld corresponding to constraint %d and variable %d.\n",
                   static_cast<long long>(k), ic[k], iv[k]);
      printMessage(ctx, "       is undefined.\n");
      return failCall(ctx, QB_RC_INVALID_CON_DATA);
    }
  }
  // Room for both halves first: a memory failure then leaves nothing registered.
  QB_linear_struct *ls = ctx->model->linearStruct;
  uint64_t used = static_cast<uint64_t>(ls->conDelCount), need = used + static_cast<uint64_t>(nnz);
  growInts(ctx, &ls->conDelIndexCons, used, need);
  growInts(ctx, &ls->conDelIndexVars, used, need);
  if (stored > 0) growJacEntryList(ctx, stored);
  // The new terms are not hit by these deletions, although they share the same pairs:
  // setupLinearStruct compares pending pairs only with the first conCountAtSolve entries, and
  // terms added later lie behind them.
  int rc = storeConDeletions(ctx, nnz, ic, iv);
  if (rc != 0) return rc;
  return storeConLinear(ctx, nnz, ic, iv, a);
}

// ---- objective terms

int walkAddObj(QBX_context *ctx, const char *name, int nnz, const int *iv, const double *a) {
  if (nnz == 0) return 0;
  if (nnz < 0) return refuseNnz(ctx, name);
  if (iv == nullptr) return refuseNullParam(ctx, "indexVars", name);
  if (a == nullptr) return refuseNullParam(ctx, "coefs", name);
  // Zero coefficients are checked and stored here like any others, unlike in storeConLinear, so an
  // objective entry exists for each listed variable. That is why room for the full nnz is
  // reserved.
  for (int k = 0; k < nnz; ++k) {
    if (badVar(ctx, iv[k])) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    if (!isfinite(a[k])) {
      printMessage(ctx, "ERROR: Objective coefficient %d corresponding to variable %d.\n", k, iv[k]);
      printMessage(ctx, "       is undefined.\n");
      return failCall(ctx, QB_RC_INVALID_OBJ_DATA);
    }
  }
  growObjLinearTerms(ctx, nnz);
  for (int k = 0; k < nnz; ++k) pushObjLinearTerm(ctx, iv[k], a[k]);
  return 0;
}

// Same scheme as storeConDeletions with a single index: check all variables, grow, fill the slots
// past objDelCount, then raise the count. Duplicates are kept as they come.
int storeObjDeletions(QBX_context *ctx, int nnz, const int *iv) {
  QB_linear_struct *ls = ctx->model->linearStruct;
  for (int k = 0; k < nnz; ++k)
    if (badVar(ctx, iv[k])) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
  uint64_t used = static_cast<uint64_t>(ls->objDelCount), need = used + static_cast<uint64_t>(nnz);
  growInts(ctx, &ls->objDelIndexVars, used, need);
  for (int k = 0; k < nnz; ++k) ls->objDelIndexVars[ls->objDelCount + k] = iv[k];
  ls->objDelCount += nnz;
  if (ctx->solvedState == -1) ctx->solvedState = 1;
  return 0;
}

int walkDelObj(QBX_context *ctx, const char *name, int nnz, const int *iv) {
  if (nnz == 0) return 0;
  if (nnz < 0) return refuseNnz(ctx, name);
  if (iv == nullptr) return refuseNullParam(ctx, "indexVars", name);
  return storeObjDeletions(ctx, nnz, iv);
}

int walkChgObj(QBX_context *ctx, const char *name, int nnz, const int *iv, const double *a) {
  if (nnz == 0) return 0;
  if (nnz < 0) return refuseNnz(ctx, name);
  if (iv == nullptr) return refuseNullParam(ctx, "indexVars", name);
  if (a == nullptr) return refuseNullParam(ctx, "coefs", name);
  // All indices are checked before any coefficient, so that neither a deletion nor a term is
  // registered when some entry is refused.
  for (int k = 0; k < nnz; ++k)
    if (badVar(ctx, iv[k])) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
  for (int k = 0; k < nnz; ++k) {
    if (!isfinite(a[k])) {
      printMessage(ctx, "ERROR: Objective coefficient %d corresponding to variable %d.\n", k, iv[k]);
      printMessage(ctx, "       is undefined.\n");
      return failCall(ctx, QB_RC_INVALID_OBJ_DATA);
    }
  }
  QB_linear_struct *ls = ctx->model->linearStruct;
  uint64_t used = static_cast<uint64_t>(ls->objDelCount), need = used + static_cast<uint64_t>(nnz);
  // Both lists grow before either is written. Otherwise a failed allocation for the terms could
  // leave deletions registered without their replacements.
  growInts(ctx, &ls->objDelIndexVars, used, need);
  growObjLinearTerms(ctx, nnz);
  int rc = storeObjDeletions(ctx, nnz, iv);
  if (rc != 0) return rc;
  // Each entry is pushed, zeros included, so changing an objective coefficient to 0 leaves a
  // stored term with value 0. The constraint form leaves no term in that case.
  for (int k = 0; k < nnz; ++k) pushObjLinearTerm(ctx, iv[k], a[k]);
  return 0;
}

// ---- residual terms

int walkAddRsd(QBX_context *ctx, const char *name, int64_t nnz, const int *ir, const int *iv, const double *a) {
  if (nnz == 0) return 0;
  if (nnz < 0) return refuseNnz(ctx, name);
  if (ir == nullptr) return refuseNullParam(ctx, "indexRsds", name);
  if (iv == nullptr) return refuseNullParam(ctx, "indexVars", name);
  if (a == nullptr) return refuseNullParam(ctx, "coefs", name);
  // Checks the whole list first; the store loop below also uses ir[k] as an index into rsdTypes,
  // which relies on badRsd having passed it. Zero coefficients are stored too.
  for (int64_t k = 0; k < nnz; ++k) {
    if (badVar(ctx, iv[k])) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    if (badRsd(ctx, ir[k])) return QB_RC_RSD_INDEX_OUT_OF_RANGE;
    if (!isfinite(a[k])) {
      printMessage(ctx, "ERROR: Coefficient %lld corresponding to residual %d and variable %d.\n",
                   static_cast<long long>(k), ir[k], iv[k]);
      printMessage(ctx, "       is undefined.\n");
      return failCall(ctx, QB_RC_INVALID_RSD_DATA);
    }
  }
  growRsdJacEntryList(ctx, nnz);
  QB_model *model = ctx->model;
  for (int64_t k = 0; k < nnz; ++k) {
    // The offset is taken from the old count, which stays fixed during the loop. With 10 entries
    // present and nnz = 3, the slots written are 10, 11 and 12.
    int64_t e = model->rsdJacEntryCount + k;
    model->rsdJacEntryRsds[e] = ir[k];
    model->rsdJacEntryVars[e] = iv[k];
    model->rsdJacEntryCoefs[e] = a[k];
    model->rsdJacEntrySource[e] = 1;
    // Raises the type only from -1 to 1; a residual that already has another type keeps it.
    // Several terms on the same residual are therefore harmless to repeat here.
    if (ctx->rsdTypes[ir[k]] == -1) ctx->rsdTypes[ir[k]] = 1;
  }
  // Two counters move together: the model counts residual Jacobian entries of all sources, the
  // linear struct only the linear ones.
  model->rsdJacEntryCount += nnz;
  model->linearStruct->rsdCount += nnz;
  return 0;
}

// ---- the public forms

template <class Walk>
int structCall(QBX_context *ctx, const char *name, int needCons, int needRsds, int rule, Walk &&walk) {
  // The checks run before lockedCall, so a refused call never reaches the lock or the walk.
  int rc = structChecks(ctx, name, needCons, needRsds, rule);
  if (rc != 0) return rc;
  return lockedCall(ctx, name, walk);
}

// The _one forms: a list of nnz copies of the one index, made under the lock in a slot of the
// context so that a jump back cannot lose it, then the struct walker.
template <class Walk>
int oneCall(QBX_context *ctx, const char *name, int needCons, int needRsds, int rule, int64_t nnz, int index,
            Walk &&walk) {
  int rc = structChecks(ctx, name, needCons, needRsds, rule);
  if (rc != 0) return rc;
  return runOneIndexList(ctx, name, nnz, index, walk);
}

// These names are what the walks print on a refusal. The _one forms, the Locked forms and the term
// forms that use a walk pass them on too, so a bad count or null array is reported under the
// struct function's name.
const char *const kAddCon = "QB_add_con_linear_struct";
const char *const kDelCon = "QB_del_con_linear_struct";
const char *const kChgCon = "QB_chg_con_linear_struct";
const char *const kAddObj = "QB_add_obj_linear_struct";
const char *const kDelObj = "QB_del_obj_linear_struct";
const char *const kChgObj = "QB_chg_obj_linear_struct";
const char *const kAddRsd = "QB_add_rsd_linear_struct";

}  // namespace

// The term functions run their state checks under their own names, so that a refusal names the
// function the host called; their entries then go through the struct forms' walks.

int QB_add_con_linear_struct(QBX_context *ctx, int64_t nnz, const int *indexCons, const int *indexVars,
                             const double *coefs) {
  // The two numbers are needCons and needRsds: constraint calls ask for constraints, residual
  // calls for residuals, and objective calls for neither. Adding constraint or objective terms is
  // allowed at any time, while deleting and changing them needs a solve first.
  return structCall(ctx, kAddCon, 1, 0, QBX_ANY_TIME,
                    [&] { return walkAddCon(ctx, kAddCon, nnz, indexCons, indexVars, coefs); });
}
int QB_add_con_linear_struct_one(QBX_context *ctx, int64_t nnz, int indexCon, const int *indexVars,
                                 const double *coefs) {
  // State checks use the _one name, the walk uses kAddCon. The lambda receives the list of
  // repeated indices from runOneIndexList and treats it like an indexCons array from the host.
  return oneCall(ctx, "QB_add_con_linear_struct_one", 1, 0, QBX_ANY_TIME, nnz, indexCon,
                 [&](const int *ic) { return walkAddCon(ctx, kAddCon, nnz, ic, indexVars, coefs); });
}
int QB_add_con_linear_term(QBX_context *ctx, int indexCon, int indexVar, double coef) {
  return structCall(ctx, "QB_add_con_linear_term", 1, 0, QBX_ANY_TIME, [&] {
    // A zero coefficient succeeds without its indices being checked, in line with a list of zeros
    // in storeConLinear. NaN compares unequal to zero and goes on to be refused there.
    if (coef == 0.0) return 0;
    return storeConLinear(ctx, 1, &indexCon, &indexVar, &coef);
  });
}
int QB_del_con_linear_struct(QBX_context *ctx, int64_t nnz, const int *indexCons, const int *indexVars) {
  return structCall(ctx, kDelCon, 1, 0, QBX_ONLY_AFTER_SOLVE,
                    [&] { return walkDelCon(ctx, kDelCon, nnz, indexCons, indexVars); });
}
int QB_del_con_linear_struct_one(QBX_context *ctx, int64_t nnz, int indexCon, const int *indexVars) {
  return oneCall(ctx, "QB_del_con_linear_struct_one", 1, 0, QBX_ONLY_AFTER_SOLVE, nnz, indexCon,
                 [&](const int *ic) { return walkDelCon(ctx, kDelCon, nnz, ic, indexVars); });
}
int QB_del_con_linear_term(QBX_context *ctx, int indexCon, int indexVar) {
  // Goes straight to the store function: the count is fixed at 1 and both pointers are addresses
  // of parameters, so the walk's count and null checks have nothing to test.
  return structCall(ctx, "QB_del_con_linear_term", 1, 0, QBX_ONLY_AFTER_SOLVE,
                    [&] { return storeConDeletions(ctx, 1, &indexCon, &indexVar); });
}
int QB_chg_con_linear_struct(QBX_context *ctx, int64_t nnz, const int *indexCons, const int *indexVars,
                             const double *coefs) {
  return structCall(ctx, kChgCon, 1, 0, QBX_ONLY_AFTER_SOLVE,
                    [&] { return walkChgCon(ctx, kChgCon, nnz, indexCons, indexVars, coefs); });
}
int QB_chg_con_linear_struct_one(QBX_context *ctx, int64_t nnz, int indexCon, const int *indexVars,
                                 const double *coefs) {
  return oneCall(ctx, "QB_chg_con_linear_struct_one", 1, 0, QBX_ONLY_AFTER_SOLVE, nnz, indexCon,
                 [&](const int *ic) { return walkChgCon(ctx, kChgCon, nnz, ic, indexVars, coefs); });
}
int QB_chg_con_linear_term(QBX_context *ctx, int indexCon, int indexVar, double coef) {
  // With coef = 0 only the deletion is registered, which makes this equal in effect to
  // QB_del_con_linear_term.
  return structCall(ctx, "QB_chg_con_linear_term", 1, 0, QBX_ONLY_AFTER_SOLVE,
                    [&] { return walkChgCon(ctx, kChgCon, 1, &indexCon, &indexVar, &coef); });
}

int QB_add_obj_linear_struct(QBX_context *ctx, int nnz, const int *indexVars, const double *coefs) {
  return structCall(ctx, kAddObj, 0, 0, QBX_ANY_TIME,
                    [&] { return walkAddObj(ctx, kAddObj, nnz, indexVars, coefs); });
}
int QB_add_obj_linear_term(QBX_context *ctx, int indexVar, double coef) {
  return structCall(ctx, "QB_add_obj_linear_term", 0, 0, QBX_ANY_TIME,
                    [&] { return walkAddObj(ctx, kAddObj, 1, &indexVar, &coef); });
}
int QB_del_obj_linear_struct(QBX_context *ctx, int nnz, const int *indexVars) {
  return structCall(ctx, kDelObj, 0, 0, QBX_ONLY_AFTER_SOLVE,
                    [&] { return walkDelObj(ctx, kDelObj, nnz, indexVars); });
}
int QB_del_obj_linear_term(QBX_context *ctx, int indexVar) {
  return structCall(ctx, "QB_del_obj_linear_term", 0, 0, QBX_ONLY_AFTER_SOLVE,
                    [&] { return storeObjDeletions(ctx, 1, &indexVar); });
}
int QB_chg_obj_linear_struct(QBX_context *ctx, int nnz, const int *indexVars, const double *coefs) {
  // Deletion and new term are registered in one call under one lock, so no other locked call sees
  // the variable between the two halves.
  return structCall(ctx, kChgObj, 0, 0, QBX_ONLY_AFTER_SOLVE,
                    [&] { return walkChgObj(ctx, kChgObj, nnz, indexVars, coefs); });
}
int QB_chg_obj_linear_term(QBX_context *ctx, int indexVar, double coef) {
  return structCall(ctx, "QB_chg_obj_linear_term", 0, 0, QBX_ONLY_AFTER_SOLVE,
                    [&] { return walkChgObj(ctx, kChgObj, 1, &indexVar, &coef); });
}

int QB_add_rsd_linear_struct(QBX_context *ctx, int64_t nnz, const int *indexRsds, const int *indexVars,
                             const double *coefs) {
  // Residual terms can be added only before a solve, and there is no pending deletion list for
  // them, hence no del or chg forms.
  return structCall(ctx, kAddRsd, 0, 1, QBX_NOT_AFTER_SOLVE,
                    [&] { return walkAddRsd(ctx, kAddRsd, nnz, indexRsds, indexVars, coefs); });
}
int QB_add_rsd_linear_struct_one(QBX_context *ctx, int64_t nnz, int indexRsd, const int *indexVars,
                                 const double *coefs) {
  return oneCall(ctx, "QB_add_rsd_linear_struct_one", 0, 1, QBX_NOT_AFTER_SOLVE, nnz, indexRsd,
                 [&](const int *ir) { return walkAddRsd(ctx, kAddRsd, nnz, ir, indexVars, coefs); });
}
int QB_add_rsd_linear_term(QBX_context *ctx, int indexRsd, int indexVar, double coef) {
  return structCall(ctx, "QB_add_rsd_linear_term", 0, 1, QBX_NOT_AFTER_SOLVE,
                    [&] { return walkAddRsd(ctx, kAddRsd, 1, &indexRsd, &indexVar, &coef); });
}

// ---- internal forms

int addConLinearStructLocked(QBX_context *ctx, int64_t nnz, const int *ic, const int *iv, const double *a) {
  // The Locked forms skip structChecks and the lock, so the caller must have done both. loadModel
  // does so before loadWork calls this one and the objective form. Argument and range checks still
  // run inside the walk.
  return walkAddCon(ctx, kAddCon, nnz, ic, iv, a);
}
int delConLinearStructLocked(QBX_context *ctx, int64_t nnz, const int *ic, const int *iv) {
  return walkDelCon(ctx, kDelCon, nnz, ic, iv);
}
int chgConLinearStructLocked(QBX_context *ctx, int64_t nnz, const int *ic, const int *iv, const double *a) {
  return walkChgCon(ctx, kChgCon, nnz, ic, iv, a);
}
int addObjLinearStructLocked(QBX_context *ctx, int nnz, const int *iv, const double *a) {
  return walkAddObj(ctx, kAddObj, nnz, iv, a);
}
int delObjLinearStructLocked(QBX_context *ctx, int nnz, const int *iv) { return walkDelObj(ctx, kDelObj, nnz, iv); }
int chgObjLinearStructLocked(QBX_context *ctx, int nnz, const int *iv, const double *a) {
  return walkChgObj(ctx, kChgObj, nnz, iv, a);
}
int addRsdLinearStructLocked(QBX_context *ctx, int64_t nnz, const int *ir, const int *iv, const double *a) {
  return walkAddRsd(ctx, kAddRsd, nnz, ir, iv, a);
}

// ---------------------------------------------------------------------------------------------
// Pending deletions of constraint terms, applied while the Jacobian list is rebuilt

void setupLinearStruct(QB_linear_struct *ls) {
  QBX_context *ctx = ls->context;
  QB_model *model = ls->model;
  QB_quadratic_struct *qs = model->quadraticStruct;
  // The list has four parts in a fixed order: [0, lin) linear terms of the last solve, [lin, lin +
  // quad) quadratic entries, up to atSolve callback entries, and from there to total what was
  // added since. The code below tells them apart by position, so this order must hold on entry.
  const int64_t total = model->jacEntryCount;
  const int64_t atSolve = model->jacEntryCountAtSolve;
  const int64_t lin = ls->conCountAtSolve;
  const int64_t quad = qs != nullptr ? qs->quadJacCount : 0;
  int32_t *cons = model->jacEntryCons;
  int32_t *vars = model->jacEntryVars;
  double *coefs = model->jacEntryCoefs;
  int32_t *src = model->jacEntrySource;
  // Refreshed before the early return, because the model's arrays may have moved when they grew.
  // The linear struct only borrows these pointers; it shares storage with the model's list.
  ls->conCoefs = coefs;
  ls->conIndexCons = cons;
  ls->conIndexVars = vars;

  // The entries added since the last solve keep the source kinds they were added with.
  if (ls->conDelCount == 0) return;

  // The pending pairs in (constraint, variable) order; duplicates are kept.
  int64_t nd = ls->conDelCount;
  // The permutation is scratch space for the sort and is freed right after it. The sort orders the
  // pending arrays themselves, which the merge below depends on.
  allocLongArray(ctx, &model->mergePerm, static_cast<uint64_t>(nd));
  sortTriplets(ctx, 0, ctx->numCons, ctx->numVars, &nd, ls->conDelIndexCons, ls->conDelIndexVars, nullptr,
               model->mergePerm);
  freeLongArray(&model->mergePerm);
  const int32_t *dc = ls->conDelIndexCons;
  const int32_t *dv = ls->conDelIndexVars;

  // Merge walk over the linear terms of the last solve (sorted the same way): every term whose
  // pair is pending goes, duplicates included; the others move down over the gaps.
  const int m = ctx->numCons;
  // Rebuilt from the terms that survive. A constraint whose flag is still 0 at the end has lost
  // its linear terms.
  for (int i = 0; i < m; ++i) ls->conHasLinear[i] = 0;
  int64_t w = 0, d = 0;
  // Example: terms (0,1), (0,1), (0,3), (2,0) with pending (0,1), (1,4). Both (0,1) terms match d
  // = 0 and go; at (0,3) d moves to (1,4), which is larger, so the term lands in slot 0; at (2,0)
  // d runs to the end and the term lands in slot 1. Two are dropped.
  for (int64_t k = 0; k < lin; ++k) {
    int c = cons[k], v = vars[k];
    while (d < nd && (dc[d] < c || (dc[d] == c && dv[d] < v))) ++d;
    // d is not advanced on a match, so the next term with the same pair is caught as well. Since w
    // never exceeds k, the writes below do not overwrite entries still to be read.
    if (d < nd && dc[d] == c && dv[d] == v) continue;
    cons[w] = c;
    vars[w] = v;
    coefs[w] = coefs[k];
    src[w] = 1;
    ls->conHasLinear[c] = 1;
    ++w;
  }
  const int64_t dropped = lin - w;
  // The quadratic entries, the callback entries and the terms added since follow.
  for (int64_t k = lin; k < total; ++k, ++w) {
    cons[w] = cons[k];
    vars[w] = vars[k];
    // The kind follows from the old position k, not from the new slot w. With lin = 4, quad = 2
    // and atSolve = 7, entries 4 and 5 become kind 2, entry 6 becomes kind 3, and later ones keep
    // their own kind.
    if (k < lin + quad) {
      src[w] = 2;
    } else if (k < atSolve) {
      src[w] = 3;
    } else {
      src[w] = src[k];
      // Only linear entries have their coefficient moved; for the others the coefs slot is not
      // updated, so it must not be read for them.
      if (src[k] != 1) continue;
      coefs[w] = coefs[k];
      ls->conHasLinear[cons[w]] = 1;
    }
  }
  // Both totals shrink by the same amount, as only linear terms of the last solve were removed.
  ls->conCount -= dropped;
  model->jacEntryCount -= dropped;
  // Reverts the type only where it was 1, so constraints with another type keep it even when no
  // linear term is left. Linear terms added since the solve have set the flag too and preserve the
  // type.
  for (int i = 0; i < m; ++i)
    if (ctx->cTypes[i] == 1 && ls->conHasLinear[i] == 0) ctx->cTypes[i] = -1;
}

// ---------------------------------------------------------------------------------------------
// Evaluation kernels

void evalLinearFC(const QB_linear_struct *ls, const double *x, double *obj, double *c) {
  // Adds to *obj and c rather than setting them, so the caller must give both a starting value.
  // Two objective terms 2 and 3 on the same variable act as 5 times that variable.
  const int64_t no = ls->objCount;
  const double *oc = ls->objCoefs;
  const int32_t *ov = ls->objIndexVars;
  double f = *obj;
  for (int64_t k = 0; k < no; ++k) f += oc[k] * x[ov[k]];
  *obj = f;
  // Reads the first conCount entries without looking at their source, so the linear terms must be
  // contiguous at the front of the arrays. Right after setupLinearStruct, terms added since the
  // solve may still lie behind other entries.
  const int64_t nc = ls->conCount;
  const double *cc = ls->conCoefs;
  const int32_t *ci = ls->conIndexCons;
  const int32_t *cv = ls->conIndexVars;
  for (int64_t k = 0; k < nc; ++k) c[ci[k]] += x[cv[k]] * cc[k];
}

// The derivative of a linear term is its coefficient, so x is not used. g is indexed by variable,
// while jacValues is reached through conJacPos, which must match the current order of the terms.
// Terms sharing a position are summed.
void evalLinearGA(const QB_linear_struct *ls, const double *, double *g, double *jacValues) {
  const int64_t no = ls->objCount;
  for (int64_t k = 0; k < no; ++k) g[ls->objIndexVars[k]] += ls->objCoefs[k];
  const int64_t nc = ls->conCount;
  const double *cc = ls->conCoefs;
  const int64_t *pos = ls->conJacPos;
  for (int64_t k = 0; k < nc; ++k) jacValues[pos[k]] += cc[k];
}

// walkAddRsd raises rsdCount at once, so the three arrays read here must cover the new entries
// before this runs. Results are added to r.
void evalLinearRsd(const QB_linear_struct *ls, const double *x, double *r) {
  const int64_t nr = ls->rsdCount;
  for (int64_t k = 0; k < nr; ++k) r[ls->rsdIndexRsds[k]] += x[ls->rsdIndexVars[k]] * ls->rsdCoefs[k];
}

// Constant like the constraint Jacobian: each coefficient is added at its slot in rsdJacPos, and x
// is ignored. The caller clears or presets rsdJacValues.
void evalLinearRsdJac(const QB_linear_struct *ls, const double *, double *rsdJacValues) {
  const int64_t nr = ls->rsdCount;
  for (int64_t k = 0; k < nr; ++k) rsdJacValues[ls->rsdJacPos[k]] += ls->rsdCoefs[k];
}
