// Constraints of the model interface: adding them, the per-constraint setters, the constant
// terms (kept as pending changes after a solve) and the getters.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "model/families.h"
#include "model/model_build.h"
#include "model/grow.h"
#include "model/model.h"
#include "model/model_structs.h"

namespace {

// Adds constraints to the model and sets and reads their data, held in arrays that run in parallel
// over the numCons constraints. addConsInternal grows those arrays together and raises numCons
// near its end. A public setter goes through runFamily or runFamilyAll to a walker, which
// pre-checks the arguments and then checks and stores entry by entry, so a bad index stops the
// walk with the earlier entries already stored. Constants added after a solve do not go to
// cConstants but gather as pending additions, next to marks for deletion. The getters have checks
// of their own and refuse through getterRefusal.
const double kInf = QB_INFINITY;

int conPrecheck(QBX_context *ctx, const char *name, int count, const int *idx, const void *vals,
                const char *valName) {
  return itemPrecheck(ctx, name, "constraints", "indexCons", count, idx, vals, valName);
}

void printConIndexError(QBX_context *ctx, int i) {
  printMessage(ctx, "ERROR: Constraint index %d outside of range.\n", i);
  printMessage(ctx, "       The index should be less than %d and non-negative.\n", ctx->numCons);
}

// For the setters: it fails the call through failCall. The getters use getterBadCon, which prints
// the same text but answers through getterRefusal.
bool badCon(QBX_context *ctx, int i) {
  if (i >= 0 && i < ctx->numCons) return false;
  printConIndexError(ctx, i);
  failCall(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE);
  return true;
}

// ---- adding constraints

int addConsInternal(QBX_context *ctx, int count, int *indexCons) {
  QB_model *model = ctx->model;
  const uint64_t n = static_cast<uint64_t>(ctx->numVars);
  const uint64_t m = static_cast<uint64_t>(ctx->numCons);
  // numCons is a 32-bit integer, so the new total must not pass INT32_MAX; with m = 10 the largest
  // count accepted is 2147483637. Subtracting m from the limit keeps the test itself from
  // overflowing. count is at least 1 here, as both callers turn away zero and negative counts; a
  // negative one would become huge in the cast.
  if (static_cast<uint64_t>(count) > static_cast<uint64_t>(INT32_MAX) - m) abortOutOfMemory(ctx);
  const uint64_t mm = m + static_cast<uint64_t>(count);

  // Every array grows (and gets its defaults) before m is raised, so a memory failure part-way
  // leaves a model whose arrays all cover its m constraints.
  growLinearStruct(model->linearStruct, count);
  growQuadraticStruct(model->quadraticStruct, count);
  growDoubles(ctx, &ctx->cLoBnds, m, mm);
  fillDoubles(ctx->cLoBnds, m, mm, -kInf);
  growDoubles(ctx, &ctx->cUpBnds, m, mm);
  fillDoubles(ctx->cUpBnds, m, mm, kInf);
  growInts(ctx, &ctx->cTypes, m, mm);
  // -1 is the type the getters report for a new constraint at first; the setters here do not write
  // cTypes.
  fillInts(ctx->cTypes, m, mm, -1);
  growInts(ctx, &ctx->cConvexity, m, mm);
  fillInts(ctx->cConvexity, m, mm, 0);
  growDoubles(ctx, &ctx->cConstants, m, mm);
  fillDoubles(ctx->cConstants, m, mm, 0.0);
  growDoubles(ctx, &ctx->conValues, m, mm);
  fillDoubles(ctx->conValues, m, mm, 0.0);
  // lambda holds the m constraint multipliers followed by the n variable multipliers, so it goes
  // from m + n to mm + n entries. It is not filled here, because the variable part must move first
  // and that waits until all growth has succeeded.
  growDoubles(ctx, &ctx->lambda, m + n, mm + n);
  // The optional arrays exist only once something has made them. They must grow with m, since the
  // walkers index them by any constraint number below numCons; the defaults match those the
  // walkers use when they make the array.
  if (ctx->cFeasTols != nullptr) {
    growDoubles(ctx, &ctx->cFeasTols, m, mm);
    fillDoubles(ctx->cFeasTols, m, mm, 0.0);
  }
  if (ctx->cScaleFactors != nullptr) {
    growDoubles(ctx, &ctx->cScaleFactors, m, mm);
    fillDoubles(ctx->cScaleFactors, m, mm, 1.0);
  }
  if (ctx->cNames != nullptr) {
    growNames(ctx, &ctx->cNames, m, mm);
    fillNulls(ctx->cNames, m, mm);
  }
  // The warm-start statuses of the last solve cover every constraint, as their getters read
  // them: new constraints have no status.
  if (ctx->conStatus != nullptr) {
    growInts(ctx, &ctx->conStatus, m, mm);
    fillInts(ctx->conStatus, m, mm, 0);
  }
  // Pending constant changes cover every constraint, so new constraints can take them too.
  if (model->pendingConConstants != nullptr) {
    growDoubles(ctx, &model->pendingConConstants, m, mm);
    fillDoubles(model->pendingConConstants, m, mm, 0.0);
  }
  if (model->deletedConConstants != nullptr) {
    growInts(ctx, &model->deletedConConstants, m, mm);
    fillInts(model->deletedConConstants, m, mm, 0);
  }
  if (ctx->pendingLambdaInit != nullptr) growDoubles(ctx, &ctx->pendingLambdaInit, m + n, mm + n);

  // All memory is in place. The bound multipliers of the variables sit after the constraint
  // part of lambda: move them up first, then zero the new constraints' multipliers. Before the
  // first solve, while the host has set none of them, that part is all zeros, and only the
  // entries past its old end need zeroing (so adding constraints one at a time to a model with
  // many variables does not cost a pass over the variables each time).
  if (ctx->solvedState == 0 && ctx->varLambdaSet == 0) {
    // With m = 2, n = 3 and 2 new constraints, this zeroes entries 5 and 6 and the next line
    // entries 2 and 3; entry 4 is zero already. With 5 new constraints mm = 7 lies past the old
    // end 5, so the second fill stops at 5, where the first began.
    fillDoubles(ctx->lambda, m + n, mm + n, 0.0);
    fillDoubles(ctx->lambda, m, mm < m + n ? mm : m + n, 0.0);
  } else {
    // With m = 2, n = 3 and 2 new constraints, the variable multipliers move from entries 2 to 4
    // up to entries 4 to 6, and then 2 and 3 are zeroed. memmove is required because the ranges
    // can overlap, here at entry 4. Zeroing first would wipe multipliers that have not moved yet.
    memmove(ctx->lambda + mm, ctx->lambda + m, static_cast<size_t>(n) * sizeof(double));
    fillDoubles(ctx->lambda, m, mm, 0.0);
  }
  if (ctx->pendingLambdaInit != nullptr) {
    memmove(ctx->pendingLambdaInit + mm, ctx->pendingLambdaInit + m, static_cast<size_t>(n) * sizeof(double));
    // NaN, unlike 0, cannot be mistaken for a start value from the host, since walkDualInit skips
    // undefined values.
    fillDoubles(ctx->pendingLambdaInit, m, mm, NAN);
  }

  model->consAdded = 1;
  model->numModelCons += count;
  // The merged Jacobian of the last solve has row starts for the old constraint count: the next
  // solve must build it again, as after a change of linear terms.
  if (ctx->solvedState == -1) ctx->solvedState = 1;
  ctx->numCons = static_cast<int32_t>(mm);
  // New constraints get consecutive indices from the old m: with m = 4 and a count of 3 the host
  // is given 4, 5 and 6. A null indexCons means the host does not want them.
  if (indexCons != nullptr)
    for (int k = 0; k < count; ++k) indexCons[k] = static_cast<int>(m) + k;
  return 0;
}

// Shared body of the two public adds. single skips the count tests, as QB_add_con passes a fixed
// 1. A count of 0 is no error: it sets consAdded, as a real add does, and returns without taking
// the lock.
int addCons(QBX_context *ctx, int count, int *indexCons, bool single) {
  const char *name = "QB_add_cons";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelComponents(ctx, 0, 0, 0, 0, name) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (!single) {
    if (count == 0) {
      ctx->model->consAdded = 1;
      return 0;
    }
    if (count < 0) {
      printMessage(ctx, "ERROR: QB_add_cons given a bad problem size.\n");
      return failCall(ctx, QB_RC_INVALID_COUNT);
    }
  }
  return lockedCall(ctx, name, [&] { return addConsInternal(ctx, count, indexCons); });
}

// ---- setters

enum BoundKind { kLower, kUpper, kEqual };

// One walker for three setters: kind selects from the three tables, so their order must follow
// BoundKind. An equality writes its value to both arrays, which is why the equality getters can
// read cLoBnds alone. Lower and upper are not compared, so the host may set them in either order.
int walkBounds(QBX_context *ctx, BoundKind kind, int count, const int *idx, const double *v) {
  static const char *const names[] = {"QB_set_con_lobnds", "QB_set_con_upbnds", "QB_set_con_eqbnds"};
  static const char *const params[] = {"cLoBnds", "cUpBnds", "cEqBnds"};
  static const char *const words[] = {"lower", "upper", "equality"};
  int rc = conPrecheck(ctx, names[kind], count, idx, v, params[kind]);
  if (rc != kGoOn) return rc;
  for (int k = 0; k < count; ++k) {
    int i = idx[k];
    if (badCon(ctx, i)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    if (!isFiniteValue(v[k])) {
      printMessage(ctx, "ERROR: The %s bound specified for constraint index %d is undefined.\n", words[kind], i);
      return failCall(ctx, QB_RC_INVALID_CON_BOUND);
    }
    // kLower passes only the first test, kUpper only the second, and kEqual both.
    if (kind != kUpper) ctx->cLoBnds[i] = v[k];
    if (kind != kLower) ctx->cUpBnds[i] = v[k];
  }
  return 0;
}
int walkLoBnds(QBX_context *ctx, int c, const int *idx, const double *v) { return walkBounds(ctx, kLower, c, idx, v); }
int walkUpBnds(QBX_context *ctx, int c, const int *idx, const double *v) { return walkBounds(ctx, kUpper, c, idx, v); }
int walkEqBnds(QBX_context *ctx, int c, const int *idx, const double *v) { return walkBounds(ctx, kEqual, c, idx, v); }

int walkProperties(QBX_context *ctx, int count, const int *idx, const int *v) {
  const char *name = "QB_set_con_properties";
  int rc = conPrecheck(ctx, name, count, idx, v, "cProperties");
  if (rc != kGoOn) return rc;
  for (int k = 0; k < count; ++k) {
    int i = idx[k];
    if (badCon(ctx, i)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    // The cast turns negative values into large ones, so one comparison refuses both kinds: -1
    // becomes 4294967295.
    unsigned p = static_cast<unsigned>(v[k]);
    if (p > 127u) {
      printMessage(ctx, "ERROR: Bad value for parameter cProperties passed to %s().\n", name);
      printMessage(ctx, "       The value of cProperties[%d] should be less than 127 and non-negative.\n", k);
      return failCall(ctx, QB_RC_INVALID_CON_DATA);
    }
    // Bit 0 is looked at first, so a value of 3 stores 1, not -1. A value with neither bit, such
    // as 4, is accepted and leaves cConvexity as it was.
    if (p & 1u)
      ctx->cConvexity[i] = 1;
    else if (p & 2u)
      ctx->cConvexity[i] = -1;
  }
  return 0;
}

// Makes an optional array at its first use, with the default for all present constraints, and
// leaves an existing one alone. addConsInternal extends it afterwards.
void makeConDoubles(QBX_context *ctx, double **slot, double fill) {
  if (*slot != nullptr) return;
  growDoubles(ctx, slot, 0, static_cast<uint64_t>(ctx->numCons));
  fillDoubles(*slot, 0, static_cast<uint64_t>(ctx->numCons), fill);
}
void makeConInts(QBX_context *ctx, int32_t **slot, int32_t fill) {
  if (*slot != nullptr) return;
  growInts(ctx, slot, 0, static_cast<uint64_t>(ctx->numCons));
  fillInts(*slot, 0, static_cast<uint64_t>(ctx->numCons), fill);
}

// Adds the constants: to cConstants before any solve, to the pending additions after one.
int addConstantsWalk(QBX_context *ctx, int count, const int *idx, const double *v) {
  QB_model *model = ctx->model;
  for (int k = 0; k < count; ++k) {
    int i = idx[k];
    if (badCon(ctx, i)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    if (!isFiniteValue(v[k])) {
      printMessage(ctx, "ERROR: constants[%d] corresponding to constraint %d is undefined.\n", k, i);
      return failCall(ctx, QB_RC_INVALID_CON_DATA);
    }
    // cConstants is changed directly only before the first solve; later amounts gather in
    // pendingConConstants, where 0.0 adds nothing. Either way amounts add up: 2 and then 3 for the
    // same constraint give 5, also when the index is repeated within one list.
    if (ctx->solvedState == 0) {
      ctx->cConstants[i] += v[k];
    } else {
      makeConDoubles(ctx, &model->pendingConConstants, 0.0);
      model->pendingConConstants[i] += v[k];
    }
  }
  return 0;
}

// Only marks the constraint; cConstants is not changed here. Marking a constraint twice has the
// same effect as once.
int delConstantsWalk(QBX_context *ctx, int count, const int *idx) {
  QB_model *model = ctx->model;
  for (int k = 0; k < count; ++k) {
    int i = idx[k];
    if (badCon(ctx, i)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    makeConInts(ctx, &model->deletedConConstants, 0);
    model->deletedConConstants[i] = 1;
  }
  return 0;
}

// The walk is kept apart from the pre-check so that walkChgConstants can run it after its
// deletions, with the pre-check done under its own name.
int walkAddConstants(QBX_context *ctx, int count, const int *idx, const double *v) {
  int rc = conPrecheck(ctx, "QB_add_con_constants", count, idx, v, "constants");
  if (rc != kGoOn) return rc;
  return addConstantsWalk(ctx, count, idx, v);
}

int walkDelConstants(QBX_context *ctx, int count, const int *idx) {
  // A deletion has no values, so the array and its name are passed as null.
  int rc = conPrecheck(ctx, "QB_del_con_constants", count, idx, nullptr, nullptr);
  if (rc != kGoOn) return rc;
  return delConstantsWalk(ctx, count, idx);
}

// A change is a deletion followed by an addition, both applied at the next solve.
int walkChgConstants(QBX_context *ctx, int count, const int *idx, const double *v) {
  int rc = conPrecheck(ctx, "QB_chg_con_constants", count, idx, v, "constants");
  if (rc != kGoOn) return rc;
  // With nothing else pending, replacing a constant of 7 by 4 sets the deletion mark and puts 4 in
  // the pending additions, so the result is 4 and not 11.
  rc = delConstantsWalk(ctx, count, idx);
  if (rc != 0) return rc;
  return addConstantsWalk(ctx, count, idx, v);
}

// Tolerances are stored without a test of sign or size, unlike the scalings below. 0.0 is what a
// constraint holds when none was given for it.
int walkFeasTols(QBX_context *ctx, int count, const int *idx, const double *v) {
  int rc = conPrecheck(ctx, "QB_set_con_feastols", count, idx, v, "cFeasTols");
  if (rc != kGoOn) return rc;
  ctx->feastolsGiven = 1;
  makeConDoubles(ctx, &ctx->cFeasTols, 0.0);
  for (int k = 0; k < count; ++k) {
    int i = idx[k];
    if (badCon(ctx, i)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    ctx->cFeasTols[i] = v[k];
  }
  return 0;
}

int walkScalings(QBX_context *ctx, int count, const int *idx, const double *v) {
  int rc = conPrecheck(ctx, "QB_set_con_scalings", count, idx, v, "cScaleFactors");
  if (rc != kGoOn) return rc;
  ctx->conScalingsGiven = 1;
  makeConDoubles(ctx, &ctx->cScaleFactors, 1.0);
  for (int k = 0; k < count; ++k) {
    int i = idx[k];
    if (badCon(ctx, i)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    // Written as v > 0 so that a NaN also gets the warning. The default is stored, not skipped, so
    // a factor from an earlier call is replaced.
    if (v[k] > 0.0) {
      ctx->cScaleFactors[i] = v[k];
    } else {
      printMessage(ctx, "WARNING: cScaleFactors[%d] corresponding to constraint %d\n", k, i);
      printMessage(ctx, "         is non-positive.  The default scaling will be used.\n");
      ctx->cScaleFactors[i] = 1.0;
    }
  }
  return 0;
}

int walkNames(QBX_context *ctx, int count, const int *idx, const char *const *names) {
  int rc = conPrecheck(ctx, "QB_set_con_names", count, idx, names, "cNames");
  if (rc != kGoOn) return rc;
  ctx->namesGiven = 1;
  if (ctx->cNames == nullptr) {
    growNames(ctx, &ctx->cNames, 0, static_cast<uint64_t>(ctx->numCons));
    fillNulls(ctx->cNames, 0, static_cast<uint64_t>(ctx->numCons));
  }
  // The longest name sets the size passed for all names of this call: "a" and "mass" are both
  // stored with 4 + 1 = 5. Null strings are passed over, as strlen must not be given one.
  size_t longest = 0;
  for (int k = 0; k < count; ++k)
    if (names[k] != nullptr && strlen(names[k]) > longest) longest = strlen(names[k]);
  for (int k = 0; k < count; ++k) {
    int i = idx[k];
    if (badCon(ctx, i)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    if (names[k] == nullptr) continue;  // a missing string leaves the name as it was
    storeName(ctx, &ctx->cNames[i], names[k], static_cast<uint64_t>(longest) + 1);
  }
  return 0;
}

// Writes start multipliers where startValueTarget points; it is given the pending array, lambda
// and the length m + n that both have. Constraint i is entry i, because the constraint part comes
// first, and the variable entries after it are not written.
int walkDualInit(QBX_context *ctx, int count, const int *idx, const double *v) {
  int rc = conPrecheck(ctx, "QB_set_con_dual_init_values", count, idx, v, "lambdaInitVals");
  if (rc != kGoOn) return rc;
  const uint64_t mn = static_cast<uint64_t>(ctx->numCons) + static_cast<uint64_t>(ctx->numVars);
  double *dst = startValueTarget(ctx, &ctx->pendingLambdaInit, ctx->lambda, mn);
  for (int k = 0; k < count; ++k) {
    int i = idx[k];
    if (badCon(ctx, i)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    if (!isFiniteValue(v[k])) {
      printMessage(ctx, "WARNING: Initial dual value corresponding to constraint c[%d] is undefined.\n", i);
      printMessage(ctx, "         Skip initializing this dual variable.\n");
      // An undefined value is no failure: the walk goes on and the entry keeps what it had.
      continue;
    }
    dst[i] = v[k];
    // Cleared only when a value is really stored, so a list of nothing but undefined values leaves
    // noDualInit as it was.
    ctx->noDualInit = 0;
  }
  return 0;
}

// Wrapped in a lambda for runFamilyAll, so numCons is not read through ctx while the arguments are
// being built, ahead of any check.
int numConsOf(QBX_context *ctx) { return ctx->numCons; }

}  // namespace

int QB_add_cons(QBX_context *ctx, int nC, int *indexCons) { return addCons(ctx, nC, indexCons, false); }
int QB_add_con(QBX_context *ctx, int *indexCon) { return addCons(ctx, 1, indexCon, true); }

int QB_get_number_cons(const QBX_context *cctx, int *nC) {
  QBX_context *ctx = const_cast<QBX_context *>(cctx);
  if (checkContext(ctx, 0, "QB_get_number_cons") != 0) return QB_RC_INVALID_CONTEXT;
  if (nC == nullptr) return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  *nC = ctx->numCons;
  return 0;
}

// The three public forms of a constraint family with one value array of element type T.
#define QB_CON_FAMILY(PREFIX, PLURAL, SINGULAR, T, WALK, RULE)                                        \
  int PREFIX##_con_##PLURAL##_all(QBX_context *ctx, const T *values) {                                \
    return runFamilyAll(ctx, #PREFIX "_con_" #PLURAL "_all", #PREFIX "_con_" #PLURAL "_all",          \
                        #PREFIX "_con_" #PLURAL, 0, 1, RULE, [&] { return numConsOf(ctx); },          \
                        [&](int count, const int *idx) { return WALK(ctx, count, idx, values); });    \
  }                                                                                                   \
  int PREFIX##_con_##PLURAL(QBX_context *ctx, int nC, const int *indexCons, const T *values) {        \
    return runFamily(ctx, #PREFIX "_con_" #PLURAL, 0, 1, RULE,                                        \
                     [&] { return WALK(ctx, nC, indexCons, values); });                               \
  }                                                                                                   \
  int PREFIX##_con_##SINGULAR(QBX_context *ctx, int indexCon, T value) {                              \
    return runFamily(ctx, #PREFIX "_con_" #PLURAL, 0, 1, RULE,                                        \
                     [&] { return WALK(ctx, 1, &indexCon, &value); });                                \
  }

// This row makes QB_set_con_lobnds_all, QB_set_con_lobnds and QB_set_con_lobnd. The single form
// passes the addresses of its parameters as arrays of length 1, so one walker serves all three.
// Two rows carry a stricter rule on when they may be called: properties not after a solve, and the
// QB_chg constants only after one.
QB_CON_FAMILY(QB_set, lobnds, lobnd, double, walkLoBnds, QBX_ANY_TIME)
QB_CON_FAMILY(QB_set, upbnds, upbnd, double, walkUpBnds, QBX_ANY_TIME)
QB_CON_FAMILY(QB_set, eqbnds, eqbnd, double, walkEqBnds, QBX_ANY_TIME)
QB_CON_FAMILY(QB_set, properties, property, int, walkProperties, QBX_NOT_AFTER_SOLVE)
QB_CON_FAMILY(QB_set, feastols, feastol, double, walkFeasTols, QBX_ANY_TIME)
QB_CON_FAMILY(QB_set, scalings, scaling, double, walkScalings, QBX_ANY_TIME)
QB_CON_FAMILY(QB_set, dual_init_values, dual_init_value, double, walkDualInit, QBX_ANY_TIME)
QB_CON_FAMILY(QB_add, constants, constant, double, walkAddConstants, QBX_ANY_TIME)
QB_CON_FAMILY(QB_chg, constants, constant, double, walkChgConstants, QBX_ONLY_AFTER_SOLVE)

int QB_set_con_names_all(QBX_context *ctx, const char *const *cNames) {
  return runFamilyAll(ctx, "QB_set_con_names_all", "QB_set_con_names_all", "QB_set_con_names", 0, 1, QBX_ANY_TIME,
                      [&] { return numConsOf(ctx); },
                      [&](int count, const int *idx) { return walkNames(ctx, count, idx, cNames); });
}
int QB_set_con_names(QBX_context *ctx, int nC, const int *indexCons, const char *const *cNames) {
  return runFamily(ctx, "QB_set_con_names", 0, 1, QBX_ANY_TIME, [&] { return walkNames(ctx, nC, indexCons, cNames); });
}
int QB_set_con_name(QBX_context *ctx, int indexCon, const char *cName) {
  return runFamily(ctx, "QB_set_con_names", 0, 1, QBX_ANY_TIME, [&] { return walkNames(ctx, 1, &indexCon, &cName); });
}

// The deletions are written out because the macro above needs a value array, which they do not
// have.
int QB_del_con_constants_all(QBX_context *ctx) {
  return runFamilyAll(ctx, "QB_del_con_constants_all", "QB_del_con_constants_all", "QB_del_con_constants", 0, 1,
                      QBX_ONLY_AFTER_SOLVE, [&] { return numConsOf(ctx); },
                      [&](int count, const int *idx) { return walkDelConstants(ctx, count, idx); });
}
int QB_del_con_constants(QBX_context *ctx, int nC, const int *indexCons) {
  return runFamily(ctx, "QB_del_con_constants", 0, 1, QBX_ONLY_AFTER_SOLVE,
                   [&] { return walkDelConstants(ctx, nC, indexCons); });
}
int QB_del_con_constant(QBX_context *ctx, int indexCon) {
  return runFamily(ctx, "QB_del_con_constants", 0, 1, QBX_ONLY_AFTER_SOLVE,
                   [&] { return walkDelConstants(ctx, 1, &indexCon); });
}

// ---------------------------------------------------------------------------------------------
// Getters: no lock; refusals set the return code only.

namespace {

// The handle check and the messages of the bound getters use this one name; only the model check
// is given the name of a public function.
const char *const kBoundsName = "getConstraintBounds";

bool getterBadCon(QBX_context *ctx, int i) {
  if (i >= 0 && i < ctx->numCons) return false;
  printConIndexError(ctx, i);
  getterRefusal(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE);
  return true;
}

// kGoOn tells the caller to go on; any other answer, 0 included, is its final result. A count of 0
// is settled before the null tests, so null arrays are accepted with it. The type and name getters
// set capAtM; the bound getters do not, and so accept a list longer than numCons, with each index
// still checked. negativeText is a format that takes the function name as its one %s.
int getterCountChecks(QBX_context *ctx, const char *name, int count, const int *idx, const void *out,
                      const char *outName, bool capAtM, const char *negativeText) {
  if (count == 0) return 0;
  if (count < 0) {
    printMessage(ctx, negativeText, name);
    return getterRefusal(ctx, QB_RC_INVALID_COUNT);
  }
  if (capAtM && count > ctx->numCons) {
    printMessage(ctx, "ERROR: The number of constraints passed to %s() must not exceed %d.\n", name, ctx->numCons);
    return getterRefusal(ctx, QB_RC_INVALID_COUNT);
  }
  if (idx == nullptr) {
    printMessage(ctx, "ERROR: Parameter indexCons passed to %s() is NULL.\n", name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  if (out == nullptr) {
    printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", outName, name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  return kGoOn;
}

const char *const kNegativeCons = "ERROR: The number of constraints passed to %s() must be non-negative.\n";
// The name getters print their own wording of this message.
const char *const kNegativeConsNames = "ERROR: The number of contraints passed to %s() must be non-negative.\n";

using BoundField = double *QBX_context::*;

int boundsGetterChecks(QBX_context *ctx, const char *checkName) {
  if (checkContext(ctx, 0, kBoundsName) != 0) return QB_RC_INVALID_CONTEXT;
  if (checkModelComponentsForGetter(ctx, 0, 1, checkName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

// field is a pointer to a member of the context, so one body serves both bound arrays. Values are
// copied while the indices are checked: at a bad index the earlier entries of out are already
// written.
int getBounds(QBX_context *ctx, const char *checkName, BoundField field, int count, const int *idx, double *out) {
  int rc = boundsGetterChecks(ctx, checkName);
  if (rc != 0) return rc;
  rc = getterCountChecks(ctx, kBoundsName, count, idx, out, "cLoBnds", false, kNegativeCons);
  if (rc != kGoOn) return rc;
  const double *src = ctx->*field;
  for (int k = 0; k < count; ++k) {
    if (getterBadCon(ctx, idx[k])) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    out[k] = src[idx[k]];
  }
  return 0;
}

int getBoundsAll(QBX_context *ctx, const char *allName, BoundField field, double *out) {
  int rc = boundsGetterChecks(ctx, allName);
  if (rc != 0) return rc;
  // With no constraints the call succeeds before out is looked at, so null is accepted. Otherwise
  // out must have room for numCons doubles.
  if (ctx->numCons == 0) return 0;
  if (out == nullptr) {
    printMessage(ctx, "ERROR: Parameter cLoBnds passed to %s() is NULL.\n", kBoundsName);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  memcpy(out, ctx->*field, sizeof(double) * static_cast<size_t>(ctx->numCons));
  return 0;
}

int getBound(QBX_context *ctx, const char *pluralName, BoundField field, int i, double *out) {
  int rc = boundsGetterChecks(ctx, pluralName);
  if (rc != 0) return rc;
  if (out == nullptr) {
    printMessage(ctx, "ERROR: Parameter cLoBnds passed to %s() is NULL.\n", kBoundsName);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  if (getterBadCon(ctx, i)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
  *out = (ctx->*field)[i];
  return 0;
}

// Type getters check no error state.
int typeGetterChecks(QBX_context *ctx, const char *handleName, const char *checkName) {
  if (checkContext(ctx, 0, handleName) != 0) return QB_RC_INVALID_CONTEXT;
  if (checkModelComponentsForGetter(ctx, 0, 1, checkName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

int nameGetterChecks(QBX_context *ctx, const char *handleName, const char *checkName) {
  if (checkContext(ctx, 0, handleName) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (checkModelComponentsForGetter(ctx, 0, 1, checkName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

int copyConName(QBX_context *ctx, int i, int size, char *buffer) {
  const char *src = ctx->cNames[i] != nullptr ? ctx->cNames[i] : "";
  size_t len = strlen(src);
  // size counts the terminator: "flow" has length 4 and needs a size of 5, and a name that does
  // not fit is refused, not cut. The negative test comes first because the cast would turn a
  // negative size into a huge one and let the copy run.
  if (size < 0 || len >= static_cast<size_t>(size)) {
    // An empty or missing name with a size of 0 or less is no error, and nothing is written. With
    // room for at least one byte it gives an empty string.
    if (*src == '\0' && size <= 0) return 0;
    printMessage(ctx, "ERROR: Length of constraint name %s is greater than buffer size %d\n", src, size);
    return getterRefusal(ctx, QB_RC_INVALID_COUNT);
  }
  memcpy(buffer, src, len + 1);
  return 0;
}

}  // namespace

int QB_get_con_lobnds_all(QBX_context *ctx, double *cLoBnds) {
  return getBoundsAll(ctx, "QB_get_con_lobnds_all", &QBX_context::cLoBnds, cLoBnds);
}
int QB_get_con_lobnds(QBX_context *ctx, int nC, const int *indexCons, double *cLoBnds) {
  return getBounds(ctx, "QB_get_con_lobnds", &QBX_context::cLoBnds, nC, indexCons, cLoBnds);
}
int QB_get_con_lobnd(QBX_context *ctx, int indexCon, double *cLoBnd) {
  return getBound(ctx, "QB_get_con_lobnds", &QBX_context::cLoBnds, indexCon, cLoBnd);
}
int QB_get_con_upbnds_all(QBX_context *ctx, double *cUpBnds) {
  return getBoundsAll(ctx, "QB_get_con_upbnds_all", &QBX_context::cUpBnds, cUpBnds);
}
int QB_get_con_upbnds(QBX_context *ctx, int nC, const int *indexCons, double *cUpBnds) {
  return getBounds(ctx, "QB_get_con_upbnds", &QBX_context::cUpBnds, nC, indexCons, cUpBnds);
}
int QB_get_con_upbnd(QBX_context *ctx, int indexCon, double *cUpBnd) {
  return getBound(ctx, "QB_get_con_upbnds", &QBX_context::cUpBnds, indexCon, cUpBnd);
}
int QB_get_con_eqbnds_all(QBX_context *ctx, double *cEqBnds) {
  // Reads the lower bounds, which equal the upper ones after the equality setter. The two are not
  // compared here, so for another constraint the result is simply its lower bound.
  return getBoundsAll(ctx, "QB_get_con_eqbnds_all", &QBX_context::cLoBnds, cEqBnds);
}
int QB_get_con_eqbnds(QBX_context *ctx, int nC, const int *indexCons, double *cEqBnds) {
  return getBounds(ctx, "QB_get_con_eqbnds", &QBX_context::cLoBnds, nC, indexCons, cEqBnds);
}
int QB_get_con_eqbnd(QBX_context *ctx, int indexCon, double *cEqBnd) {
  return getBound(ctx, "QB_get_con_eqbnds", &QBX_context::cLoBnds, indexCon, cEqBnd);
}

int QB_get_con_types_all(QBX_context *ctx, int *cTypes) {
  const char *name = "QB_get_con_types";
  int rc = typeGetterChecks(ctx, "QB_get_con_types_all", "QB_get_con_types_all");
  if (rc != 0) return rc;
  if (ctx->numCons == 0) return 0;
  if (cTypes == nullptr) {
    printMessage(ctx, "ERROR: Parameter cTypes passed to %s() is NULL.\n", name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  memcpy(cTypes, ctx->cTypes, sizeof(int) * static_cast<size_t>(ctx->numCons));
  return 0;
}
int QB_get_con_types(QBX_context *ctx, int nC, const int *indexCons, int *cTypes) {
  const char *name = "QB_get_con_types";
  int rc = typeGetterChecks(ctx, name, name);
  if (rc != 0) return rc;
  rc = getterCountChecks(ctx, name, nC, indexCons, cTypes, "cTypes", true, kNegativeCons);
  if (rc != kGoOn) return rc;
  for (int k = 0; k < nC; ++k) {
    if (getterBadCon(ctx, indexCons[k])) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    cTypes[k] = ctx->cTypes[indexCons[k]];
  }
  return 0;
}
int QB_get_con_type(QBX_context *ctx, int indexCon, int *cType) {
  const char *name = "QB_get_con_types";
  int rc = typeGetterChecks(ctx, name, name);
  if (rc != 0) return rc;
  // With no constraints no index can be valid, so the single form refuses, while
  // QB_get_con_types_all returns 0 in that case.
  if (ctx->numCons < 1) {
    printMessage(ctx, "ERROR: The number of constraints passed to %s() must not exceed %d.\n", name, ctx->numCons);
    return getterRefusal(ctx, QB_RC_INVALID_COUNT);
  }
  if (cType == nullptr) {
    printMessage(ctx, "ERROR: Parameter cTypes passed to %s() is NULL.\n", name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  if (getterBadCon(ctx, indexCon)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
  *cType = ctx->cTypes[indexCon];
  return 0;
}

int QB_get_con_names_all(QBX_context *ctx, int size, char *const *cNames) {
  const char *name = "QB_get_con_names";
  int rc = nameGetterChecks(ctx, "QB_get_con_names_all", "QB_get_con_names_all");
  if (rc != 0) return rc;
  if (ctx->numCons == 0) return 0;
  if (cNames == nullptr) {
    printMessage(ctx, "ERROR: Parameter cNames passed to %s() is NULL.\n", name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  // While there is no name array the call succeeds and leaves the host's buffers as they are; it
  // does not empty them.
  if (ctx->cNames == nullptr) return 0;
  for (int i = 0; i < ctx->numCons; ++i) {
    // A null buffer skips its constraint, so the host can ask for some names only. The first name
    // that does not fit ends the call, with the earlier buffers already filled.
    if (cNames[i] == nullptr) continue;
    rc = copyConName(ctx, i, size, cNames[i]);
    if (rc != 0) return rc;
  }
  return 0;
}
int QB_get_con_names(QBX_context *ctx, int nC, const int *indexCons, int size, char *const *cNames) {
  const char *name = "QB_get_con_names";
  int rc = nameGetterChecks(ctx, name, name);
  if (rc != 0) return rc;
  rc = getterCountChecks(ctx, name, nC, indexCons, cNames, "cNames", true, kNegativeConsNames);
  if (rc != kGoOn) return rc;
  if (ctx->cNames == nullptr) return 0;
  for (int k = 0; k < nC; ++k) {
    int i = indexCons[k];
    if (getterBadCon(ctx, i)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    if (cNames[k] == nullptr) continue;
    rc = copyConName(ctx, i, size, cNames[k]);
    if (rc != 0) return rc;
  }
  return 0;
}
int QB_get_con_name(QBX_context *ctx, int indexCon, int size, char *cName) {
  const char *name = "QB_get_con_names";
  int rc = nameGetterChecks(ctx, name, name);
  if (rc != 0) return rc;
  if (ctx->numCons < 1) {
    printMessage(ctx, "ERROR: The number of constraints passed to %s() must not exceed %d.\n", name, ctx->numCons);
    return getterRefusal(ctx, QB_RC_INVALID_COUNT);
  }
  if (ctx->cNames == nullptr) return 0;
  if (getterBadCon(ctx, indexCon)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
  if (cName == nullptr) {
    printMessage(ctx, "ERROR: Parameter cNames passed to %s() is NULL.\n", name);
    return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  }
  return copyConName(ctx, indexCon, size, cName);
}

// ---------------------------------------------------------------------------------------------
// Internal forms (caller holds the lock and a jump point)

int addConsLocked(QBX_context *ctx, int count, int *indexCons) {
  // The count rules are those of addCons, but the handle, error-state and model checks are not
  // made here. A count of 0 still sets consAdded.
  if (count == 0) {
    ctx->model->consAdded = 1;
    return 0;
  }
  if (count < 0) {
    printMessage(ctx, "ERROR: QB_add_cons given a bad problem size.\n");
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  return addConsInternal(ctx, count, indexCons);
}
// These forms go straight to the walkers and not through runFamily, so the rule on when a setter
// may be called, which the public forms pass along, is not applied here. The walkers' own
// pre-check and index checks still are.
int setConLoBndsLocked(QBX_context *ctx, int c, const int *i, const double *v) { return walkLoBnds(ctx, c, i, v); }
int setConUpBndsLocked(QBX_context *ctx, int c, const int *i, const double *v) { return walkUpBnds(ctx, c, i, v); }
int setConEqBndsLocked(QBX_context *ctx, int c, const int *i, const double *v) { return walkEqBnds(ctx, c, i, v); }
int setConPropertiesLocked(QBX_context *ctx, int c, const int *i, const int *v) {
  return walkProperties(ctx, c, i, v);
}
int addConConstantsLocked(QBX_context *ctx, int c, const int *i, const double *v) {
  return walkAddConstants(ctx, c, i, v);
}
int delConConstantsLocked(QBX_context *ctx, int c, const int *i) { return walkDelConstants(ctx, c, i); }
int chgConConstantsLocked(QBX_context *ctx, int c, const int *i, const double *v) {
  return walkChgConstants(ctx, c, i, v);
}
int setConFeasTolsLocked(QBX_context *ctx, int c, const int *i, const double *v) { return walkFeasTols(ctx, c, i, v); }
int setConScalingsLocked(QBX_context *ctx, int c, const int *i, const double *v) { return walkScalings(ctx, c, i, v); }
int setConNamesLocked(QBX_context *ctx, int c, const int *i, const char *const *v) { return walkNames(ctx, c, i, v); }
int setConDualInitValuesLocked(QBX_context *ctx, int c, const int *i, const double *v) {
  return walkDualInit(ctx, c, i, v);
}
