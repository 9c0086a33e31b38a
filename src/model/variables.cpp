// Variables of the model interface: adding them, the per-variable setters and getters.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "model/callback_record.h"
#include "model/families.h"
#include "model/model_build.h"
#include "model/grow.h"
#include "model/model.h"

namespace {

// Default bound: a new variable is free, from -kInf to kInf.
const double kInf = QB_INFINITY;

// ---- adding variables

int addVarsInternal(QBX_context *ctx, int count, int *indexVars) {
  // Appends `count` variables with default values behind the existing ones, whose indices and data
  // stay as they are. Callers have already dealt with zero and negative counts, so the casts to
  // unsigned below keep the value.
  QB_model *model = ctx->model;
  const uint64_t n = static_cast<uint64_t>(ctx->numVars);
  const uint64_t m = static_cast<uint64_t>(ctx->numCons);
  // Variable indices are 32-bit, so the new total may not pass INT32_MAX. Subtracting n from the
  // limit, rather than adding it to count, keeps the test itself free of overflow.
  if (static_cast<uint64_t>(count) > static_cast<uint64_t>(INT32_MAX) - n) abortOutOfMemory(ctx);
  const uint64_t nn = n + static_cast<uint64_t>(count);

  // Every array grows (and gets its defaults) before n is raised, so a memory failure part-way
  // leaves a model whose arrays all cover its n variables.
  growDoubles(ctx, &ctx->x, n, nn);
  fillDoubles(ctx->x, n, nn, 0.0);
  growInts(ctx, &ctx->xInitGiven, n, nn);
  fillInts(ctx->xInitGiven, n, nn, 0);
  // The pending start values exist only in some states of the context. When present they must
  // cover the new variables too; their new entries are NaN, which tells them apart from the plain
  // 0.0 given to ctx->x.
  if (ctx->pendingXInit != nullptr) {
    growDoubles(ctx, &ctx->pendingXInit, n, nn);
    fillDoubles(ctx->pendingXInit, n, nn, NAN);
  }
  if (ctx->pendingLambdaInit != nullptr) {
    // Multiplier arrays hold the m constraints first and the variables after them, so new
    // variables extend the end and nothing has to move. With m = 3 and n = 2, adding two variables
    // fills entries 5 and 6.
    growDoubles(ctx, &ctx->pendingLambdaInit, m + n, m + nn);
    fillDoubles(ctx->pendingLambdaInit, m + n, m + nn, NAN);
  }
  growDoubles(ctx, &ctx->lambda, m + n, m + nn);
  fillDoubles(ctx->lambda, m + n, m + nn, 0.0);
  // Unlike lambda, this array has variable entries only, so it is indexed by the variable alone.
  growDoubles(ctx, &ctx->varLambdaInit, n, nn);
  fillDoubles(ctx->varLambdaInit, n, nn, 0.0);
  growDoubles(ctx, &ctx->xLoBnds, n, nn);
  fillDoubles(ctx->xLoBnds, n, nn, -kInf);
  growDoubles(ctx, &ctx->xUpBnds, n, nn);
  fillDoubles(ctx->xUpBnds, n, nn, kInf);
  growInts(ctx, &ctx->xTypes, n, nn);
  fillInts(ctx->xTypes, n, nn, 0);
  growDoubles(ctx, &ctx->objGradValues, n, nn);
  fillDoubles(ctx->objGradValues, n, nn, 0.0);
  // The Hessian-vector array serves Hessian-vector products alone: the algorithms that ask for
  // them make it when it is missing, and from then on it grows with the model.
  if (ctx->hessVecValues != nullptr) {
    growDoubles(ctx, &ctx->hessVecValues, n, nn);
    fillDoubles(ctx->hessVecValues, n, nn, 0.0);
  }

  // The solve's own bound arrays are grown only when they exist, with the same infinite defaults
  // as the model's bounds.
  if (ctx->solveLoBnds != nullptr) {
    growDoubles(ctx, &ctx->solveLoBnds, n, nn);
    fillDoubles(ctx->solveLoBnds, n, nn, -kInf);
  }
  if (ctx->solveUpBnds != nullptr) {
    growDoubles(ctx, &ctx->solveUpBnds, n, nn);
    fillDoubles(ctx->solveUpBnds, n, nn, kInf);
  }
  // The warm-start statuses and the incumbent of the last solve cover every variable, as their
  // getters read them: new variables have no status and no incumbent value.
  if (ctx->varStatus != nullptr) {
    growInts(ctx, &ctx->varStatus, n, nn);
    fillInts(ctx->varStatus, n, nn, 0);
  }
  if (ctx->mipIncumbentX != nullptr) {
    growDoubles(ctx, &ctx->mipIncumbentX, n, nn);
    fillDoubles(ctx->mipIncumbentX, n, nn, 0.0);
  }
  // The arrays from here on are optional, and a null one stays null: makeVarInts and
  // makeVarDoubles size it for the number of variables at the time a setter first needs it. An
  // existing one has to grow here, because the setters then index it without checking its length.
  if (ctx->varProperties != nullptr) {
    growInts(ctx, &ctx->varProperties, n, nn);
    fillInts(ctx->varProperties, n, nn, 0);
  }
  if (ctx->xPriorities != nullptr) {
    growInts(ctx, &ctx->xPriorities, n, nn);
    fillInts(ctx->xPriorities, n, nn, 0);
  }
  if (ctx->xStrategies != nullptr) {
    // The default here is -1, not 0 as for the priorities above.
    growInts(ctx, &ctx->xStrategies, n, nn);
    fillInts(ctx->xStrategies, n, nn, -1);
  }
  if (ctx->xFeasTols != nullptr) {
    growDoubles(ctx, &ctx->xFeasTols, n, nn);
    fillDoubles(ctx->xFeasTols, n, nn, 0.0);
  }
  if (ctx->xScaleFactors != nullptr) {
    // Factor 1.0 and center 0.0 match the defaults that walkScalings uses when it creates these
    // arrays.
    growDoubles(ctx, &ctx->xScaleFactors, n, nn);
    fillDoubles(ctx->xScaleFactors, n, nn, 1.0);
  }
  if (ctx->xScaleCenters != nullptr) {
    growDoubles(ctx, &ctx->xScaleCenters, n, nn);
    fillDoubles(ctx->xScaleCenters, n, nn, 0.0);
  }
  if (ctx->xNames != nullptr) {
    growNames(ctx, &ctx->xNames, n, nn);
    fillNulls(ctx->xNames, n, nn);
  }
  if (ctx->honorBnds != nullptr) {
    growInts(ctx, &ctx->honorBnds, n, nn);
    fillInts(ctx->honorBnds, n, nn, 0);
  }
  if (ctx->addedVarFlags != nullptr) {
    growInts(ctx, &ctx->addedVarFlags, n, nn);
    fillInts(ctx->addedVarFlags, n, nn, 0);
  }
  // Complementarity partners cover every variable; new variables are in no pair.
  if (ctx->compPartner != nullptr) {
    growInts(ctx, &ctx->compPartner, n, nn);
    fillInts(ctx->compPartner, n, nn, -1);
  }
  if (model->objGradVarMask != nullptr) {
    // New variables start outside this mask with 0, whereas the finite-difference masks of the
    // callbacks below start at 1.
    growInts(ctx, &model->objGradVarMask, n, nn);
    fillInts(model->objGradVarMask, n, nn, 0);
  }
  // Callback records carry per-variable arrays of their own, which have to follow the model's
  // size. Slots in the callback table can be null and are passed over.
  for (int k = 0; k < model->numCallbacks; ++k) {
    QB_callback *cb = model->callbacks[k];
    if (cb == nullptr) continue;
    if (cb->fdVarMask != nullptr) {
      growInts(ctx, &cb->fdVarMask, n, nn);
      fillInts(cb->fdVarMask, n, nn, 1);
    }
    if (cb->relStepSizes != nullptr) {
      growDoubles(ctx, &cb->relStepSizes, n, nn);
      fillDoubles(cb->relStepSizes, n, nn, 0.0);
    }
  }

  // All growth is done, so the counts can now be raised together without a memory failure coming
  // between them.
  model->varsAdded = 1;
  model->numModelVars += count;
  ctx->numVars = static_cast<int32_t>(nn);
  // `n` still holds the old count, which is the index of the first new variable: with 5 variables
  // and count 3, the caller receives 5, 6 and 7.
  if (indexVars != nullptr)
    for (int k = 0; k < count; ++k) indexVars[k] = static_cast<int>(n) + k;
  return 0;
}

// Common body of the public add calls. `single` skips the count checks, since the count is then
// the constant 1. The handle is checked before the context is read, and the error state and model
// components before anything changes.
int addVars(QBX_context *ctx, int count, int *indexVars, bool single) {
  const char *name = "QB_add_vars";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelComponents(ctx, 0, 0, 0, 0, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (!single) {
    // Adding zero variables still counts as having added variables. It returns without taking the
    // lock and leaves indexVars untouched.
    if (count == 0) {
      ctx->model->varsAdded = 1;
      return 0;
    }
    if (count < 0) {
      printMessage(ctx, "ERROR: QB_add_vars given a bad problem size.\n");
      return failCall(ctx, QB_RC_INVALID_COUNT);
    }
  }
  // The growth runs inside lockedCall because a failed allocation leaves addVarsInternal by a jump
  // instead of a return.
  return lockedCall(ctx, name, [&] { return addVarsInternal(ctx, count, indexVars); });
}

// ---- setters

enum BoundKind { kLower, kUpper, kFixed };

// Stores bounds for the listed variables. `kind` indexes the three text tables below, so their
// order must stay that of BoundKind. Values are checked and stored one at a time: with 5 variables
// and indices {0, 9}, variable 0 keeps its new bound although the call is refused at index 9.
int walkBounds(QBX_context *ctx, BoundKind kind, int count, const int *idx, const double *v) {
  static const char *const names[] = {"QB_set_var_lobnds", "QB_set_var_upbnds", "QB_set_var_fxbnds"};
  static const char *const params[] = {"xLoBnds", "xUpBnds", "xFxBnds"};
  static const char *const words[] = {"lower", "upper", "fixed"};
  // A result other than kGoOn is the final answer of the call and is passed on unchanged. The
  // other walk functions start the same way.
  int rc = varPrecheck(ctx, names[kind], count, idx, v, params[kind]);
  if (rc != kGoOn) return rc;
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    // badVar deals with the refusal itself, so only the code has to be returned.
    if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    if (!isFiniteValue(v[k])) {
      printMessage(ctx, "ERROR: The %s bound specified for variable index %d is undefined.\n", words[kind], j);
      return failCall(ctx, QB_RC_INVALID_VAR_BOUND);
    }
    // Stated as exclusions so that kFixed passes both tests and writes the same value to both
    // bounds.
    if (kind != kUpper) ctx->xLoBnds[j] = v[k];
    if (kind != kLower) ctx->xUpBnds[j] = v[k];
  }
  return 0;
}
int walkLoBnds(QBX_context *ctx, int c, const int *idx, const double *v) { return walkBounds(ctx, kLower, c, idx, v); }
int walkUpBnds(QBX_context *ctx, int c, const int *idx, const double *v) { return walkBounds(ctx, kUpper, c, idx, v); }
int walkFxBnds(QBX_context *ctx, int c, const int *idx, const double *v) { return walkBounds(ctx, kFixed, c, idx, v); }

// Stores variable types with the same one-by-one rule as walkBounds: entries ahead of a bad index
// or value remain stored.
int walkTypes(QBX_context *ctx, int count, const int *idx, const int *v) {
  const char *name = "QB_set_var_types";
  int rc = varPrecheck(ctx, name, count, idx, v, "xTypes");
  if (rc != kGoOn) return rc;
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    // Types are the integers 0 to 2; a value outside stops the call, unlike a bad property or
    // honorBnds value, which is replaced by a default.
    if (v[k] < 0 || v[k] > 2) {
      printMessage(ctx, "ERROR: Bad value %d for variable type (x[%d]).\n", v[k], j);
      return failCall(ctx, QB_RC_INVALID_VAR_TYPE);
    }
    ctx->xTypes[j] = v[k];
    // Making a variable binary overwrites its bounds with 0 and 1. The order of calls therefore
    // matters: bounds set earlier are lost, and bounds set afterwards stand. Changing the type
    // again later does not bring the old bounds back.
    if (v[k] == QBX_VARTYPE_BINARY) {
      ctx->xLoBnds[j] = 0.0;
      ctx->xUpBnds[j] = 1.0;
    }
  }
  return 0;
}

// Makes an on-demand per-variable array of n entries with every entry `fill`.
void makeVarInts(QBX_context *ctx, int32_t **slot, int32_t fill) {
  // An existing array is kept as it is, so values from earlier setter calls survive.
  // addVarsInternal has kept its length in step with numVars.
  if (*slot != nullptr) return;
  growInts(ctx, slot, 0, static_cast<uint64_t>(ctx->numVars));
  fillInts(*slot, 0, static_cast<uint64_t>(ctx->numVars), fill);
}
void makeVarDoubles(QBX_context *ctx, double **slot, double fill) {
  // Same rule as makeVarInts: only a missing array is created and filled.
  if (*slot != nullptr) return;
  growDoubles(ctx, slot, 0, static_cast<uint64_t>(ctx->numVars));
  fillDoubles(*slot, 0, static_cast<uint64_t>(ctx->numVars), fill);
}

// Stores a property of 0 or 1 per variable. A bad value is no refusal: the variable gets 0,
// messages are printed, and the walk goes on and can still return 0.
int walkProperties(QBX_context *ctx, int count, const int *idx, const int *v) {
  const char *name = "QB_set_var_properties";
  int rc = varPrecheck(ctx, name, count, idx, v, "varProperties");
  if (rc != kGoOn) return rc;
  // The flag and the array are set up ahead of the index checks, so they remain even when a bad
  // index then ends the call.
  ctx->varPropertiesGiven = 1;
  makeVarInts(ctx, &ctx->varProperties, 0);
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    // The unsigned cast catches negatives with the same comparison, since -1 becomes the largest
    // unsigned value.
    if (static_cast<unsigned>(v[k]) > 1u) {
      printMessage(ctx, "ERROR: A bad varProperties value was specified for variable %d.\n", j);
      printMessage(ctx, "       This variable will use default properties.\n");
      ctx->varProperties[j] = 0;
    } else {
      ctx->varProperties[j] = v[k];
    }
  }
  return 0;
}

// Stores one feasibility tolerance per listed variable, as given. Variables that are not listed
// keep their entry, which is 0.0 if no tolerance was set; addVarsInternal gives new variables the
// same default.
int walkFeasTols(QBX_context *ctx, int count, const int *idx, const double *v) {
  const char *name = "QB_set_var_feastols";
  int rc = varPrecheck(ctx, name, count, idx, v, "xFeasTols");
  if (rc != kGoOn) return rc;
  ctx->feastolsGiven = 1;
  makeVarDoubles(ctx, &ctx->xFeasTols, 0.0);
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    ctx->xFeasTols[j] = v[k];
  }
  return 0;
}

// Stores scale factors, centers or both. Either array may be null, but not both, and a null one
// leaves its stored values unchanged.
int walkScalings(QBX_context *ctx, int count, const int *idx, const double *factors, const double *centers) {
  const char *name = "QB_set_var_scalings";
  // The value-array arguments are null here because one missing array is legal; the test that
  // follows covers the case in which both are missing.
  int rc = varPrecheck(ctx, name, count, idx, nullptr, nullptr);
  if (rc != kGoOn) return rc;
  if (factors == nullptr && centers == nullptr) {
    printMessage(ctx, "ERROR: Both parameters xScaleFactors and xScaleCenters passed to %s() are NULL.\n", name);
    return failCall(ctx, QB_RC_NULL_ARGUMENT);
  }
  ctx->varScalingsGiven = 1;
  // Both arrays are created even if only one is given, so after this point they exist together,
  // with the identity scaling as default.
  makeVarDoubles(ctx, &ctx->xScaleFactors, 1.0);
  makeVarDoubles(ctx, &ctx->xScaleCenters, 0.0);
  if (factors != nullptr) {
    // Factors are handled completely before centers. A bad index is thus met in this loop when
    // factors are given, and no center has changed by then, though earlier factors have.
    for (int k = 0; k < count; ++k) {
      int j = idx[k];
      if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
      // Written so that NaN also takes the default.
      if (factors[k] > 0.0) {
        ctx->xScaleFactors[j] = factors[k];
      } else {
        // The message gives both the position k in the caller's array and the variable j, which
        // differ unless the indices run 0, 1, 2 and so on.
        printMessage(ctx, "WARNING: xScaleFactors[%d] corresponding to variable %d\n", k, j);
        printMessage(ctx, "         is non-positive.  The default scaling will be used.\n");
        ctx->xScaleFactors[j] = 1.0;
      }
    }
  }
  // Centers are stored without a sign test, since a center may lie on either side of zero.
  if (centers != nullptr) {
    for (int k = 0; k < count; ++k) {
      int j = idx[k];
      if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
      ctx->xScaleCenters[j] = centers[k];
    }
  }
  return 0;
}

// Stores names for the listed variables. The name table is made on the first call, with null for
// variables that have no name.
int walkNames(QBX_context *ctx, int count, const int *idx, const char *const *names) {
  const char *name = "QB_set_var_names";
  int rc = varPrecheck(ctx, name, count, idx, names, "xNames");
  if (rc != kGoOn) return rc;
  // The name getters look at this flag before the table. It is set even if the strings of this
  // call are all null.
  ctx->namesGiven = 1;
  if (ctx->xNames == nullptr) {
    growNames(ctx, &ctx->xNames, 0, static_cast<uint64_t>(ctx->numVars));
    fillNulls(ctx->xNames, 0, static_cast<uint64_t>(ctx->numVars));
  }
  // The longest name of the whole call sets one size for all its entries: "x" and "flow" are both
  // stored with size 5, four characters and the terminator. Null strings are left out of the
  // measurement.
  size_t longest = 0;
  for (int k = 0; k < count; ++k)
    if (names[k] != nullptr && strlen(names[k]) > longest) longest = strlen(names[k]);
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    if (names[k] == nullptr) continue;  // a missing string leaves the name as it was
    storeName(ctx, &ctx->xNames[j], names[k], static_cast<uint64_t>(longest) + 1);
  }
  return 0;
}

// Stores a setting of 0, 1 or 2 per variable. As in walkProperties, a bad value is replaced by 0
// with a message and does not end the call.
int walkHonorBnds(QBX_context *ctx, int count, const int *idx, const int *v) {
  const char *name = "QB_set_var_honorbnds";
  int rc = varPrecheck(ctx, name, count, idx, v, "honorBnds");
  if (rc != kGoOn) return rc;
  ctx->honorBndsGiven = 1;
  makeVarInts(ctx, &ctx->honorBnds, 0);
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    // Negative values fail this test too, because the cast turns them into large unsigned numbers.
    if (static_cast<unsigned>(v[k]) > 2u) {
      printMessage(ctx,
                   "ERROR: A bad honorbnds value was specified for honorBnds[%d] corresponding to variable %d.\n",
                   k, j);
      printMessage(ctx, "       This variable will be marked as QB_HONORBNDS_NO.\n");
      ctx->honorBnds[j] = 0;
    } else {
      ctx->honorBnds[j] = v[k];
    }
  }
  return 0;
}

// Stores start values for the multipliers of the variables' bounds. An undefined value is skipped
// with a warning, and the rest of the list is still processed; only a bad index ends the call.
int walkDualInit(QBX_context *ctx, int count, const int *idx, const double *v) {
  const char *name = "QB_set_var_dual_init_values";
  int rc = varPrecheck(ctx, name, count, idx, v, "lambdaInitVals");
  if (rc != kGoOn) return rc;
  const uint64_t mn = static_cast<uint64_t>(ctx->numCons) + static_cast<uint64_t>(ctx->numVars);
  // The target has room for constraints and variables, constraints first. Moving the pointer past
  // the numCons constraint entries lets the loop index it by variable: with 3 constraints,
  // variable 1 goes to entry 4 of the whole array.
  double *dst = startValueTarget(ctx, &ctx->pendingLambdaInit, ctx->lambda, mn) + ctx->numCons;
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    if (!isFiniteValue(v[k])) {
      printMessage(ctx, "WARNING: Initial dual value corresponding to variable x[%d] is undefined.\n", j);
      printMessage(ctx, "         Skip initializing this dual variable.\n");
      continue;
    }
    dst[j] = v[k];
    // The value is also kept in varLambdaInit, which has no constraint part and takes the plain
    // variable index.
    ctx->varLambdaInit[j] = v[k];
    // The flags change only when a value is really stored, so a call whose values are all skipped
    // leaves them as they were.
    ctx->varLambdaSet = 1;
    ctx->noDualInit = 0;
  }
  return 0;
}

// Stores start values for the variables, with the same rules as walkDualInit: undefined values are
// skipped and leave the earlier entry in place.
int walkPrimalInit(QBX_context *ctx, int count, const int *idx, const double *v) {
  const char *name = "QB_set_var_primal_init_values";
  int rc = varPrecheck(ctx, name, count, idx, v, "xInitVals");
  if (rc != kGoOn) return rc;
  // The values go to the pending array or to ctx->x, as startValueTarget decides; both are indexed
  // by variable, so no offset is needed.
  double *dst = startValueTarget(ctx, &ctx->pendingXInit, ctx->x, static_cast<uint64_t>(ctx->numVars));
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    if (badVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    if (!isFiniteValue(v[k])) {
      printMessage(ctx, "WARNING: Initial primal value x[%d] is undefined.\n", j);
      printMessage(ctx, "         Skip initializing this variable.\n");
      continue;
    }
    dst[j] = v[k];
    // Marks the variable as having a start value from the caller; addVarsInternal gives new
    // variables 0 here.
    ctx->xInitGiven[j] = 1;
    ctx->noPrimalInit = 0;
  }
  return 0;
}

// Handed to runFamilyAll inside a lambda, so the number of variables is read when that helper asks
// for it and not while the arguments are being built, before its checks have run.
int numVarsOf(QBX_context *ctx) { return ctx->numVars; }

}  // namespace

// The plural form checks the count, while the single form below passes 1 and skips that check.
int QB_add_vars(QBX_context *ctx, int nV, int *indexVars) { return addVars(ctx, nV, indexVars, false); }
int QB_add_var(QBX_context *ctx, int *indexVar) { return addVars(ctx, 1, indexVar, true); }

int QB_get_number_vars(const QBX_context *cctx, int *nV) {
  // The constness is dropped because the checks and getterRefusal need a writable context: a
  // refusal records its return code there.
  QBX_context *ctx = const_cast<QBX_context *>(cctx);
  if (checkContext(ctx, 0, "QB_get_number_vars") != 0) return QB_RC_INVALID_CONTEXT;
  if (nV == nullptr) return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  *nV = ctx->numVars;
  return 0;
}

// The three public forms of a setter family with one value array of element type T.
#define QB_VAR_FAMILY(PLURAL, SINGULAR, T, WALK, RULE)                                               \
  int QB_set_var_##PLURAL##_all(QBX_context *ctx, const T *values) {                                 \
    return runFamilyAll(ctx, "QB_set_var_" #PLURAL, "QB_set_var_" #PLURAL "_all", "QB_set_var_" #PLURAL, \
                        1, 0, RULE, [&] { return numVarsOf(ctx); },                                  \
                        [&](int count, const int *idx) { return WALK(ctx, count, idx, values); });   \
  }                                                                                                  \
  int QB_set_var_##PLURAL(QBX_context *ctx, int nV, const int *indexVars, const T *values) {         \
    return runFamily(ctx, "QB_set_var_" #PLURAL, 1, 0, RULE,                                         \
                     [&] { return WALK(ctx, nV, indexVars, values); });                              \
  }                                                                                                  \
  int QB_set_var_##SINGULAR(QBX_context *ctx, int indexVar, T value) {                               \
    return runFamily(ctx, "QB_set_var_" #PLURAL, 1, 0, RULE,                                         \
                     [&] { return WALK(ctx, 1, &indexVar, &value); });                               \
  }

// Each line defines three functions. This one makes QB_set_var_lobnds_all, QB_set_var_lobnds and
// QB_set_var_lobnd, which all end in walkLoBnds. The single form passes the addresses of its own
// parameters as arrays of length one, so the walk functions need no special case. The last
// argument is the rule on when the call is allowed; of this list, only the properties are barred
// after a solve.
QB_VAR_FAMILY(lobnds, lobnd, double, walkLoBnds, QBX_ANY_TIME)
QB_VAR_FAMILY(upbnds, upbnd, double, walkUpBnds, QBX_ANY_TIME)
QB_VAR_FAMILY(fxbnds, fxbnd, double, walkFxBnds, QBX_ANY_TIME)
QB_VAR_FAMILY(types, type, int, walkTypes, QBX_ANY_TIME)
QB_VAR_FAMILY(properties, property, int, walkProperties, QBX_NOT_AFTER_SOLVE)
QB_VAR_FAMILY(feastols, feastol, double, walkFeasTols, QBX_ANY_TIME)
QB_VAR_FAMILY(honorbnds, honorbnd, int, walkHonorBnds, QBX_ANY_TIME)
QB_VAR_FAMILY(dual_init_values, dual_init_value, double, walkDualInit, QBX_ANY_TIME)
QB_VAR_FAMILY(primal_init_values, primal_init_value, double, walkPrimalInit, QBX_ANY_TIME)

int QB_set_var_names_all(QBX_context *ctx, const char *const *xNames) {
  // Names have the same three forms as the macro families, written out for an array of strings.
  return runFamilyAll(ctx, "QB_set_var_names", "QB_set_var_names_all", "QB_set_var_names", 1, 0, QBX_ANY_TIME,
                      [&] { return numVarsOf(ctx); },
                      [&](int count, const int *idx) { return walkNames(ctx, count, idx, xNames); });
}
int QB_set_var_names(QBX_context *ctx, int nV, const int *indexVars, const char *const *xNames) {
  return runFamily(ctx, "QB_set_var_names", 1, 0, QBX_ANY_TIME,
                   [&] { return walkNames(ctx, nV, indexVars, xNames); });
}
// The walk receives the address of xName, which is not null even if xName is. A null name
// therefore leaves the stored name alone instead of being refused as a null argument.
int QB_set_var_name(QBX_context *ctx, int indexVar, const char *xName) {
  return runFamily(ctx, "QB_set_var_names", 1, 0, QBX_ANY_TIME,
                   [&] { return walkNames(ctx, 1, &indexVar, &xName); });
}

// Written out because two value arrays are passed where the macro has one; walkScalings accepts
// either of them as null.
int QB_set_var_scalings_all(QBX_context *ctx, const double *xScaleFactors, const double *xScaleCenters) {
  return runFamilyAll(ctx, "QB_set_var_scalings", "QB_set_var_scalings_all", "QB_set_var_scalings", 1, 0,
                      QBX_ANY_TIME, [&] { return numVarsOf(ctx); }, [&](int count, const int *idx) {
                        return walkScalings(ctx, count, idx, xScaleFactors, xScaleCenters);
                      });
}
int QB_set_var_scalings(QBX_context *ctx, int nV, const int *indexVars, const double *xScaleFactors,
                        const double *xScaleCenters) {
  return runFamily(ctx, "QB_set_var_scalings", 1, 0, QBX_ANY_TIME,
                   [&] { return walkScalings(ctx, nV, indexVars, xScaleFactors, xScaleCenters); });
}
// Both values are passed by address, so this form sets factor and center together. To change only
// one of them, use the array form with the other array null.
int QB_set_var_scaling(QBX_context *ctx, int indexVar, double xScaleFactor, double xScaleCenter) {
  return runFamily(ctx, "QB_set_var_scalings", 1, 0, QBX_ANY_TIME,
                   [&] { return walkScalings(ctx, 1, &indexVar, &xScaleFactor, &xScaleCenter); });
}

// ---------------------------------------------------------------------------------------------
// Getters: no lock; refusals set the return code only.

namespace {

// The bound getters give this name in their handle, count and null messages, whichever public
// function was called.
const char *const kBoundsName = "getVariablesBounds";

// Shared argument checks of the array getters. kGoOn tells the caller to read the data; another
// result, including the 0 for an empty request, is returned as it is. `capAtN` selects whether
// more entries than variables may be asked for.
int getterCountChecks(QBX_context *ctx, const char *name, int count, const int *idx, const void *out,
                      const char *outName, bool capAtN) {
  // An empty request succeeds before the pointers are looked at, so they may be null in that case.
  if (count == 0) return 0;
  if (count < 0) {
    printMessage(ctx, "ERROR: The number of variables passed to %s() must be non-negative.\n", name);
    return getterRefusal(ctx, QB_RC_INVALID_COUNT);
  }
  // With the cap on, 4 entries from a model of 3 variables are refused even if the indices are
  // valid and repeat. Type and name getters use the cap; the bound getters do not.
  if (capAtN && count > ctx->numVars) {
    printMessage(ctx, "ERROR: The number of variables passed to %s() must not exceed %d.\n", name, ctx->numVars);
    return getterRefusal(ctx, QB_RC_INVALID_COUNT);
  }
  if (idx == nullptr) {
    printMessage(ctx, "ERROR: Parameter indexVars passed to %s() is NULL.\n", name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  if (out == nullptr) {
    printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", outName, name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  return kGoOn;
}

// Range test for the getters: valid indices are 0 to numVars - 1. On a bad index it prints the
// error and records the code, so the caller only has to return.
bool getterBadVar(QBX_context *ctx, int j) {
  if (j >= 0 && j < ctx->numVars) return false;
  printVarIndexError(ctx, j);
  getterRefusal(ctx, QB_RC_VAR_INDEX_OUT_OF_RANGE);
  return true;
}

// Bound getters: handle "getVariablesBounds", components (checkName), error state.
int boundsGetterChecks(QBX_context *ctx, const char *checkName) {
  // The handle check comes first, as the later checks read the context. Here the components are
  // checked before the error state, while typeGetterChecks has these two the other way round.
  if (checkContext(ctx, 0, kBoundsName) != 0) return QB_RC_INVALID_CONTEXT;
  if (checkModelComponentsForGetter(ctx, 1, 0, checkName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

using BoundField = double *QBX_context::*;

// Reads the bounds of the listed variables from the array that `field` selects. out[k] belongs to
// idx[k], so results follow the order of the request and repeated indices are allowed. When a bad
// index ends the call, the entries before it have already been written.
int getBounds(QBX_context *ctx, const char *checkName, BoundField field, int count, const int *idx, double *out) {
  int rc = boundsGetterChecks(ctx, checkName);
  if (rc != 0) return rc;
  const double *src = ctx->*field;
  rc = getterCountChecks(ctx, kBoundsName, count, idx, out, "bounds", false);
  if (rc != kGoOn) return rc;
  for (int k = 0; k < count; ++k) {
    if (getterBadVar(ctx, idx[k])) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    out[k] = src[idx[k]];
  }
  return 0;
}

// Copies the whole bound array; `out` needs room for numVars values. A model without variables
// succeeds before the null test, so `out` may be null then.
int getBoundsAll(QBX_context *ctx, const char *allName, BoundField field, double *out) {
  int rc = boundsGetterChecks(ctx, allName);
  if (rc != 0) return rc;
  if (ctx->numVars == 0) return 0;
  if (out == nullptr) {
    printMessage(ctx, "ERROR: Parameter bounds passed to %s() is NULL.\n", kBoundsName);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  memcpy(out, ctx->*field, sizeof(double) * static_cast<size_t>(ctx->numVars));
  return 0;
}

// Single-value form. It skips getterCountChecks and tests the output pointer before the index, so
// a null pointer is what gets reported if both are bad.
int getBound(QBX_context *ctx, const char *pluralName, BoundField field, int j, double *out) {
  int rc = boundsGetterChecks(ctx, pluralName);
  if (rc != 0) return rc;
  if (out == nullptr) {
    printMessage(ctx, "ERROR: Parameter bounds passed to %s() is NULL.\n", kBoundsName);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  if (getterBadVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
  *out = (ctx->*field)[j];
  return 0;
}

// Type and name getters: handle, error state, components.
int typeGetterChecks(QBX_context *ctx, const char *handleName, const char *checkName) {
  // The two names serve different checks: handleName is used for the handle and checkName for the
  // model components. The _all getters pass their own name for the second and the plural name for
  // the first.
  if (checkContext(ctx, 0, handleName) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelComponentsForGetter(ctx, 1, 0, checkName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

// Works like getBounds, but with the count capped at the number of variables.
int getTypes(QBX_context *ctx, const char *checkName, int count, const int *idx, int *out) {
  const char *name = "QB_get_var_types";
  int rc = typeGetterChecks(ctx, name, checkName);
  if (rc != 0) return rc;
  rc = getterCountChecks(ctx, name, count, idx, out, "xTypes", true);
  if (rc != kGoOn) return rc;
  for (int k = 0; k < count; ++k) {
    if (getterBadVar(ctx, idx[k])) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    out[k] = ctx->xTypes[idx[k]];
  }
  return 0;
}

// Copies variable j's name (an empty text when it has none) into a buffer of `size` bytes.
int copyVarName(QBX_context *ctx, const char *name, int j, int size, char *buffer) {
  (void)name;
  // A missing table and a missing entry both read as an empty name, so the rest needs only one
  // case.
  const char *src = ctx->xNames != nullptr && ctx->xNames[j] != nullptr ? ctx->xNames[j] : "";
  size_t len = strlen(src);
  // The terminator needs a byte too: "flow" has length 4 and fits only from size 5. The negative
  // test must come before the cast, which would turn a negative size into a huge one and let the
  // copy go ahead.
  if (size < 0 || len >= static_cast<size_t>(size)) {
    if (*src == '\0' && size <= 0) return 0;  // nothing to write, nothing lost
    printMessage(ctx, "ERROR: Length of variable name %s is greater than buffer size %d\n", src, size);
    return getterRefusal(ctx, QB_RC_INVALID_COUNT);
  }
  // The extra byte carries the terminator along.
  memcpy(buffer, src, len + 1);
  return 0;
}

// Copies the names of the listed variables into the caller's buffers, which all have the same
// size. It stops at the first bad index or name that does not fit, with the earlier buffers
// already filled.
int getNames(QBX_context *ctx, const char *checkName, int count, const int *idx, int size, char *const *out) {
  const char *name = "QB_get_var_names";
  int rc = typeGetterChecks(ctx, name, checkName);
  if (rc != 0) return rc;
  rc = getterCountChecks(ctx, name, count, idx, out, "xNames", true);
  if (rc != kGoOn) return rc;
  // If no names were ever set, the call succeeds and leaves the buffers untouched, and the indices
  // are not checked. Once the flag is set, a variable without a name yields an empty text instead.
  if (ctx->namesGiven == 0) return 0;
  for (int k = 0; k < count; ++k) {
    int j = idx[k];
    if (getterBadVar(ctx, j)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
    if (out[k] == nullptr) continue;  // no buffer for this entry
    rc = copyVarName(ctx, name, j, size, out[k]);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// The public bound getters differ only in the member they select and the name they give to the
// component check.
int QB_get_var_lobnds_all(QBX_context *ctx, double *bounds) {
  return getBoundsAll(ctx, "QB_get_var_lobnds_all", &QBX_context::xLoBnds, bounds);
}
int QB_get_var_lobnds(QBX_context *ctx, int nV, const int *indexVars, double *bounds) {
  return getBounds(ctx, "QB_get_var_lobnds", &QBX_context::xLoBnds, nV, indexVars, bounds);
}
int QB_get_var_lobnd(QBX_context *ctx, int indexVar, double *bound) {
  // The single form reports under the plural name, as the single setters do.
  return getBound(ctx, "QB_get_var_lobnds", &QBX_context::xLoBnds, indexVar, bound);
}
int QB_get_var_upbnds_all(QBX_context *ctx, double *bounds) {
  return getBoundsAll(ctx, "QB_get_var_upbnds_all", &QBX_context::xUpBnds, bounds);
}
int QB_get_var_upbnds(QBX_context *ctx, int nV, const int *indexVars, double *bounds) {
  return getBounds(ctx, "QB_get_var_upbnds", &QBX_context::xUpBnds, nV, indexVars, bounds);
}
int QB_get_var_upbnd(QBX_context *ctx, int indexVar, double *bound) {
  return getBound(ctx, "QB_get_var_upbnds", &QBX_context::xUpBnds, indexVar, bound);
}
int QB_get_var_fxbnds_all(QBX_context *ctx, double *bounds) {
  // A fixed value is read from the lower bounds, since walkFxBnds writes it to both arrays. For a
  // variable that is not fixed, the result is simply its lower bound.
  return getBoundsAll(ctx, "QB_get_var_fxbnds_all", &QBX_context::xLoBnds, bounds);
}
int QB_get_var_fxbnds(QBX_context *ctx, int nV, const int *indexVars, double *bounds) {
  return getBounds(ctx, "QB_get_var_fxbnds", &QBX_context::xLoBnds, nV, indexVars, bounds);
}
int QB_get_var_fxbnd(QBX_context *ctx, int indexVar, double *bound) {
  return getBound(ctx, "QB_get_var_fxbnds", &QBX_context::xLoBnds, indexVar, bound);
}

int QB_get_var_types_all(QBX_context *ctx, int *xTypes) {
  const char *name = "QB_get_var_types";
  int rc = typeGetterChecks(ctx, name, "QB_get_var_types_all");
  if (rc != 0) return rc;
  // As in getBoundsAll, an empty model succeeds before xTypes is tested for null.
  if (ctx->numVars == 0) return 0;
  if (xTypes == nullptr) {
    printMessage(ctx, "ERROR: Parameter xTypes passed to %s() is NULL.\n", name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  memcpy(xTypes, ctx->xTypes, sizeof(int) * static_cast<size_t>(ctx->numVars));
  return 0;
}
int QB_get_var_types(QBX_context *ctx, int nV, const int *indexVars, int *xTypes) {
  return getTypes(ctx, "QB_get_var_types", nV, indexVars, xTypes);
}
int QB_get_var_type(QBX_context *ctx, int indexVar, int *xType) {
  const char *name = "QB_get_var_types";
  int rc = typeGetterChecks(ctx, name, name);
  if (rc != 0) return rc;
  // An empty model is refused as a count error, ahead of the pointer and index tests. This matches
  // the array form, where one entry exceeds the cap of zero variables.
  if (ctx->numVars < 1) {
    printMessage(ctx, "ERROR: The number of variables passed to %s() must not exceed %d.\n", name, ctx->numVars);
    return getterRefusal(ctx, QB_RC_INVALID_COUNT);
  }
  if (xType == nullptr) {
    printMessage(ctx, "ERROR: Parameter xTypes passed to %s() is NULL.\n", name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  if (getterBadVar(ctx, indexVar)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
  *xType = ctx->xTypes[indexVar];
  return 0;
}

// Buffer j receives the name of variable j, and a null buffer skips its variable. `size` applies
// to each buffer, so a name too long for it ends the loop with the earlier names already copied.
int QB_get_var_names_all(QBX_context *ctx, int size, char *const *xNames) {
  const char *name = "QB_get_var_names";
  int rc = typeGetterChecks(ctx, name, "QB_get_var_names_all");
  if (rc != 0) return rc;
  if (ctx->numVars == 0) return 0;
  if (xNames == nullptr) {
    printMessage(ctx, "ERROR: Parameter xNames passed to %s() is NULL.\n", name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  if (ctx->namesGiven == 0) return 0;
  for (int j = 0; j < ctx->numVars; ++j) {
    if (xNames[j] == nullptr) continue;
    rc = copyVarName(ctx, name, j, size, xNames[j]);
    if (rc != 0) return rc;
  }
  return 0;
}
int QB_get_var_names(QBX_context *ctx, int nV, const int *indexVars, int size, char *const *xNames) {
  return getNames(ctx, "QB_get_var_names", nV, indexVars, size, xNames);
}
int QB_get_var_name(QBX_context *ctx, int indexVar, int size, char *xName) {
  const char *name = "QB_get_var_names";
  int rc = typeGetterChecks(ctx, name, name);
  if (rc != 0) return rc;
  if (ctx->numVars < 1) {
    printMessage(ctx, "ERROR: The number of variables passed to %s() must not exceed %d.\n", name, ctx->numVars);
    return getterRefusal(ctx, QB_RC_INVALID_COUNT);
  }
  // Comes ahead of the index and pointer tests: without names the call returns 0, leaves xName
  // untouched, and accepts an index out of range or a null buffer.
  if (ctx->namesGiven == 0) return 0;
  if (getterBadVar(ctx, indexVar)) return QB_RC_VAR_INDEX_OUT_OF_RANGE;
  if (xName == nullptr) {
    printMessage(ctx, "ERROR: Parameter xNames passed to %s() is NULL.\n", name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  return copyVarName(ctx, name, indexVar, size, xName);
}

// ---------------------------------------------------------------------------------------------
// Internal forms (caller holds the lock and a jump point)

int addVarsLocked(QBX_context *ctx, int count, int *indexVars) {
  // Applies the count rules of addVars, including the flag for an empty request, but leaves out
  // its handle, error-state and component checks and takes no lock.
  if (count == 0) {
    ctx->model->varsAdded = 1;
    return 0;
  }
  if (count < 0) {
    printMessage(ctx, "ERROR: QB_add_vars given a bad problem size.\n");
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  return addVarsInternal(ctx, count, indexVars);
}
// These forms run the same walk functions as the public setters, so argument checks, messages and
// partial storing on a refusal are the same. What they leave out is the runFamily layer around the
// walk.
int setVarLoBndsLocked(QBX_context *ctx, int c, const int *i, const double *v) { return walkLoBnds(ctx, c, i, v); }
int setVarUpBndsLocked(QBX_context *ctx, int c, const int *i, const double *v) { return walkUpBnds(ctx, c, i, v); }
int setVarFxBndsLocked(QBX_context *ctx, int c, const int *i, const double *v) { return walkFxBnds(ctx, c, i, v); }
int setVarTypesLocked(QBX_context *ctx, int c, const int *i, const int *v) { return walkTypes(ctx, c, i, v); }
int setVarPropertiesLocked(QBX_context *ctx, int c, const int *i, const int *v) {
  return walkProperties(ctx, c, i, v);
}
int setVarFeasTolsLocked(QBX_context *ctx, int c, const int *i, const double *v) { return walkFeasTols(ctx, c, i, v); }
int setVarScalingsLocked(QBX_context *ctx, int c, const int *i, const double *f, const double *z) {
  return walkScalings(ctx, c, i, f, z);
}
int setVarNamesLocked(QBX_context *ctx, int c, const int *i, const char *const *v) { return walkNames(ctx, c, i, v); }
int setVarHonorBndsLocked(QBX_context *ctx, int c, const int *i, const int *v) { return walkHonorBnds(ctx, c, i, v); }
int setVarDualInitValuesLocked(QBX_context *ctx, int c, const int *i, const double *v) {
  return walkDualInit(ctx, c, i, v);
}
// Start values go through the same target selection as in the public setter, so they may land in
// the pending array here as well.
int setVarPrimalInitValuesLocked(QBX_context *ctx, int c, const int *i, const double *v) {
  return walkPrimalInit(ctx, c, i, v);
}
