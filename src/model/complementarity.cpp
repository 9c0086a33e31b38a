// Complementarity pairs of the model interface (x_i >= 0, x_j >= 0, x_i * x_j = 0): defining
// them, their per-pair settings, and the bound check a solve runs first.
#include <string.h>

#include "model/complementarity.h"
#include "model/families.h"
#include "model/model_build.h"
#include "model/grow.h"

// Keeps the complementarity pairs as two parallel index lists plus a partner map over the
// variables, with optional tolerance, scaling and name arrays beside them. The public calls that
// define pairs hand their input to addCompConsLocked, which checks the indices, grows the arrays,
// links the partners and raises numCompCons only at the end. The per-pair setters go through
// pairPrecheck, so pairs must exist before they can be given settings; an array made by a setter
// is extended when more pairs are added. checkCompBounds reads the lists and turns the pairs' x >=
// 0 into lower bounds.
int addCompConsLocked(QBX_context *ctx, int count, const int *list1, const int *list2) {
  const int n = ctx->numVars;
  // A loose upper limit: a pair uses up two distinct variables, so more than n pairs can never
  // fit. With n = 4 a count of 3 still passes here, and the third pair is refused by the partner
  // check, since it must reuse a variable.
  if (count < 0 || count > n) return QB_RC_INVALID_CON_DATA;
  if (count == 0) return 0;
  if (list1 == nullptr || list2 == nullptr) return QB_RC_NULL_ARGUMENT;
  for (int k = 0; k < count; ++k) {
    const int *lists[2] = {list1, list2};
    for (int side = 0; side < 2; ++side) {
      if (lists[side][k] < 0) {
        printMessage(ctx, "ERROR: A negative variable index was passed to QBX_addcompcons.\n");
        printMessage(ctx, "       indexList%d[%d]=%d.\n", side + 1, k, lists[side][k]);
        return QB_RC_CON_INDEX_OUT_OF_RANGE;
      }
    }
    for (int side = 0; side < 2; ++side) {
      if (lists[side][k] >= n) {
        printMessage(ctx, "ERROR: Variable index passed to QBX_addcompcons is out of bounds.\n");
        printMessage(ctx, "       indexList%d[%d]=%d (must be less than %d).\n", side + 1, k, lists[side][k], n);
        return QB_RC_CON_INDEX_OUT_OF_RANGE;
      }
    }
  }

  // Every array the new pairs need is made before anything is stored, so a memory failure
  // leaves the pairs and partners as they were.
  const uint64_t old = static_cast<uint64_t>(ctx->numCompCons);
  const uint64_t total = old + static_cast<uint64_t>(count);
  growInts(ctx, &ctx->indexComps1, old, total);
  growInts(ctx, &ctx->indexComps2, old, total);
  // -1 means no partner. While no pairs are stored the map holds nothing worth keeping, so it is
  // made anew for the present n variables; once pairs exist, their links must survive.
  if (ctx->compPartner == nullptr || old == 0) {
    growInts(ctx, &ctx->compPartner, 0, static_cast<uint64_t>(n));
    fillInts(ctx->compPartner, 0, static_cast<uint64_t>(n), -1);
  }
  // Per-pair settings made earlier cover the new pairs too, with their defaults.
  if (ctx->ccFeasTols != nullptr) {
    growDoubles(ctx, &ctx->ccFeasTols, old, total);
    fillDoubles(ctx->ccFeasTols, old, total, 0.0);
  }
  if (ctx->ccScaleFactors != nullptr) {
    growDoubles(ctx, &ctx->ccScaleFactors, old, total);
    fillDoubles(ctx->ccScaleFactors, old, total, 1.0);
  }
  if (ctx->ccNames != nullptr) {
    growNames(ctx, &ctx->ccNames, old, total);
    fillNulls(ctx->ccNames, old, total);
  }

  // Link the partners pair by pair; a variable met twice undoes this call's links.
  int32_t *partner = ctx->compPartner;
  for (int k = 0; k < count; ++k) {
    int i = list1[k], j = list2[k];
    int twice = -1;
    // The i == j test is needed because a variable paired with itself still has partner -1 here
    // and would pass the other tests. Links made earlier in this loop count too: for (0,1) then
    // (2,1), partner[1] is already 0, so twice becomes 1.
    if (i == j || partner[i] != -1)
      twice = i;
    else if (partner[j] != -1)
      twice = j;
    if (twice >= 0) {
      // Resetting to -1 restores the map exactly, because each variable linked by this call was at
      // -1 just before. The grown arrays keep their size, but numCompCons still has the old count.
      for (int r = 0; r < k; ++r) {
        partner[list1[r]] = -1;
        partner[list2[r]] = -1;
      }
      printMessage(ctx, "ERROR: Quembra only allows a variable to appear once in a complementarity constraint.\n");
      printMessage(ctx, "Variable %d appears more than once.  Please reformulate.\n", twice);
      return QB_RC_CON_INDEX_OUT_OF_RANGE;
    }
    partner[i] = j;
    partner[j] = i;
  }
  for (int k = 0; k < count; ++k) {
    ctx->indexComps1[old + static_cast<uint64_t>(k)] = list1[k];
    ctx->indexComps2[old + static_cast<uint64_t>(k)] = list2[k];
  }
  ctx->numCompCons = static_cast<int32_t>(total);
  ctx->compConsChanged = 1;
  return 0;
}

namespace {

// Steps of QBX_addcompcons after the handle and error-state checks; takes the lock itself.
int addCompConsChecked(QBX_context *ctx, int count, const int *list1, const int *list2) {
  const char *name = "QBX_addcompcons";
  if (ctx->problemInitialized == 0) {
    printMessage(ctx, "ERROR: Cannot call QBX_addcompcons before QBX_init_problem.\n");
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  if (ctx->isSolving == 1) {
    printMessage(ctx, "ERROR: Cannot call QBX_addcompcons while solving.\n");
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  return lockedCall(ctx, name, [&] { return addCompConsLocked(ctx, count, list1, list2); });
}

// ---- per-pair families

int pairPrecheck(QBX_context *ctx, const char *name, int count, const int *idx, const void *vals,
                 const char *valName, bool singular) {
  // The single form passes a count of 1 and the addresses of its own parameters, so there is no
  // host count or array to check.
  if (!singular) {
    int rc = itemPrecheck(ctx, name, "complementarity constraints", "indexCompCons", count, idx, vals, valName);
    if (rc != kGoOn) return rc;
  }
  if (ctx->numCompCons == 0) {
    printMessage(ctx, "ERROR: There are currently no complementarity constraints in the model.\n");
    printMessage(ctx, "       First call QB_set_compcons() before calling %s().\n", name);
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  if (!singular && count > ctx->numCompCons) {
    printMessage(ctx, "ERROR: The number of complementarity constraints passed to %s()\n", name);
    printMessage(ctx, "       exceeds the number of complementarity constraints in the model.\n");
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  return kGoOn;
}

// The walkers call this just before each store, so on a bad index the entries already handled keep
// their new values and the rest stay as they were.
bool badPair(QBX_context *ctx, int k) {
  if (k >= 0 && k < ctx->numCompCons) return false;
  printMessage(ctx, "ERROR: Complementarity constraint index %d outside of range.\n", k);
  printMessage(ctx, "       The index should be less than %d and non-negative.\n", ctx->numCompCons);
  failCall(ctx, QB_RC_CON_INDEX_OUT_OF_RANGE);
  return true;
}

// Makes the array at first use for the pairs that exist now; a later call leaves the values in it
// alone. The fill must agree with the default addCompConsLocked gives to pairs added afterwards:
// 0.0 for tolerances, 1.0 for scalings.
void makePairDoubles(QBX_context *ctx, double **slot, double fill) {
  if (*slot != nullptr) return;
  uint64_t count = static_cast<uint64_t>(ctx->numCompCons);
  growDoubles(ctx, slot, 0, count);
  fillDoubles(*slot, 0, count, fill);
}

// Tolerances are stored as given, with no test of sign or size; a pair without one of its own has
// 0.0. feastolsGiven is set once the pre-check passes, even if an index in the list then turns out
// bad.
int walkFeasTols(QBX_context *ctx, bool singular, int count, const int *idx, const double *v) {
  const char *name = "QB_set_compcon_feastols";
  int rc = pairPrecheck(ctx, name, count, idx, v, "ccFeasTols", singular);
  if (rc != kGoOn) return rc;
  ctx->feastolsGiven = 1;
  makePairDoubles(ctx, &ctx->ccFeasTols, 0.0);
  for (int k = 0; k < count; ++k) {
    if (badPair(ctx, idx[k])) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    ctx->ccFeasTols[idx[k]] = v[k];
  }
  return 0;
}

// A factor that is zero or negative brings a warning and puts the pair back to 1.0, also when an
// earlier call had given it a positive factor. The test is written as v > 0, so a NaN takes that
// path too.
int walkScalings(QBX_context *ctx, bool singular, int count, const int *idx, const double *v) {
  const char *name = "QB_set_compcon_scalings";
  int rc = pairPrecheck(ctx, name, count, idx, v, "ccScaleFactors", singular);
  if (rc != kGoOn) return rc;
  ctx->conScalingsGiven = 1;
  makePairDoubles(ctx, &ctx->ccScaleFactors, 1.0);
  for (int k = 0; k < count; ++k) {
    int p = idx[k];
    if (badPair(ctx, p)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    if (v[k] > 0.0) {
      ctx->ccScaleFactors[p] = v[k];
    } else {
      printMessage(ctx, "WARNING: ccScaleFactors[%d] corresponding to complementarity constraint %d\n", k, p);
      printMessage(ctx, "         is non-positive.  The default scaling will be used.\n");
      ctx->ccScaleFactors[p] = 1.0;
    }
  }
  return 0;
}

int walkNames(QBX_context *ctx, bool singular, int count, const int *idx, const char *const *names) {
  const char *name = "QB_set_compcon_names";
  int rc = pairPrecheck(ctx, name, count, idx, names, "ccNames", singular);
  if (rc != kGoOn) return rc;
  ctx->namesGiven = 1;
  if (ctx->ccNames == nullptr) {
    growNames(ctx, &ctx->ccNames, 0, static_cast<uint64_t>(ctx->numCompCons));
    fillNulls(ctx->ccNames, 0, static_cast<uint64_t>(ctx->numCompCons));
  }
  // One size serves all names of a call, that of the longest plus its terminator: "p" and "flow"
  // are both stored with 4 + 1 = 5. A null string is skipped, and its pair keeps the name it had.
  size_t longest = 0;
  for (int k = 0; k < count; ++k)
    if (names[k] != nullptr && strlen(names[k]) > longest) longest = strlen(names[k]);
  for (int k = 0; k < count; ++k) {
    int p = idx[k];
    if (badPair(ctx, p)) return QB_RC_CON_INDEX_OUT_OF_RANGE;
    if (names[k] == nullptr) continue;
    storeName(ctx, &ctx->ccNames[p], names[k], static_cast<uint64_t>(longest) + 1);
  }
  return 0;
}

// Called through a lambda, so numCompCons is read only when runFamilyAll asks for it. Passing the
// count as a plain argument would read through ctx before any handle check had run.
int numPairsOf(QBX_context *ctx) { return ctx->numCompCons; }

}  // namespace

int QBX_addcompcons(QBX_context *ctx, int n, const int *indexList1, const int *indexList2) {
  if (checkContext(ctx, 0, "QBX_addcompcons") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  return addCompConsChecked(ctx, n, indexList1, indexList2);
}

// Refuses once pairs exist, whichever call made them, whereas QBX_addcompcons appends. A call with
// n = 0 stores nothing, so the pairs can still be set later.
int QBX_set_compcons(QBX_context *ctx, int n, const int *indexList1, const int *indexList2) {
  if (checkContext(ctx, 0, "QBX_set_compcons") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->numCompCons > 0) {
    printMessage(ctx, "ERROR: Can only call QBX_set_compcons once to set all complementarities.\n");
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  return addCompConsChecked(ctx, n, indexList1, indexList2);
}

// Repeats the index checks of addCompConsLocked so that the messages carry this function's name
// and parameter names. The limit of numVars pairs and the test for a variable used twice are left
// to addCompConsLocked.
int QB_set_compcons(QBX_context *ctx, int nCC, const int *ccTypes, const int *indexComps1, const int *indexComps2) {
  const char *name = "QB_set_compcons";
  int rc = modelCallChecks(ctx, name, name, 1, 0, QBX_NOT_AFTER_SOLVE);
  if (rc != 0) return rc;
  if (nCC == 0) return 0;
  if (nCC < 0) {
    printMessage(ctx, "ERROR: The number of complementarity constraints passed to %s() must be non-negative.\n", name);
    return failCall(ctx, QB_RC_INVALID_COUNT);
  }
  if (ccTypes == nullptr) return refuseNullParam(ctx, "ccTypes", name);
  if (indexComps1 == nullptr) return refuseNullParam(ctx, "indexComps1", name);
  if (indexComps2 == nullptr) return refuseNullParam(ctx, "indexComps2", name);
  // The refusals below leave the error state alone: the host may call again.
  if (ctx->numCompCons > 0) {
    printMessage(ctx, "ERROR: Can only call QB_set_compcons once to set all complementarities.\n");
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  const int n = ctx->numVars;
  for (int k = 0; k < nCC; ++k) {
    if (ccTypes[k] != QB_CCTYPE_VAR) {
      printMessage(ctx, "ERROR: The current version of Quembra only supports complementarity constraints\n");
      printMessage(ctx, "       of type QB_CCTYPE_VAR (two non-negative variables). ccTypes[%d] is\n", k);
      printMessage(ctx, "       marked as an invalid type.\n");
      return QB_RC_CALL_OUT_OF_ORDER;
    }
    const int *lists[2] = {indexComps1, indexComps2};
    for (int side = 0; side < 2; ++side) {
      if (lists[side][k] < 0) {
        printMessage(ctx, "ERROR: A negative variable index was passed to %s().\n", name);
        printMessage(ctx, "       indexComps%d[%d]=%d.\n", side + 1, k, lists[side][k]);
        return QB_RC_CON_INDEX_OUT_OF_RANGE;
      }
    }
    for (int side = 0; side < 2; ++side) {
      if (lists[side][k] >= n) {
        printMessage(ctx, "ERROR: Variable index passed to %s() is out of bounds.\n", name);
        printMessage(ctx, "       indexComps%d[%d]=%d (must be less than %d).\n", side + 1, k, lists[side][k], n);
        return QB_RC_CON_INDEX_OUT_OF_RANGE;
      }
    }
  }
  return addCompConsChecked(ctx, nCC, indexComps1, indexComps2);
}

int QB_get_number_compcons(const QBX_context *cctx, int *nCC) {
  QBX_context *ctx = const_cast<QBX_context *>(cctx);
  if (checkContext(ctx, 0, "QB_get_number_compcons") != 0) return QB_RC_INVALID_CONTEXT;
  if (nCC == nullptr) return getterRefusal(ctx, QB_RC_NULL_ARGUMENT);
  *nCC = ctx->numCompCons;
  return 0;
}

// Generates three public setters for one setting: all pairs, a list of pairs, one pair. The single
// form hands the walker its by-value parameters as arrays of length 1, which is why it passes
// singular = true.
#define QB_PAIR_FAMILY(PLURAL, SINGULAR, T, SINGLE_T, WALK)                                            \
  int QB_set_compcon_##PLURAL##_all(QBX_context *ctx, const T *values) {                                \
    return runFamilyAll(ctx, "QB_set_compcon_" #PLURAL "_all", "QB_set_compcon_" #PLURAL "_all",        \
                        "QB_set_compcon_" #PLURAL, 0, 0, QBX_ANY_TIME, [&] { return numPairsOf(ctx); }, \
                        [&](int count, const int *idx) { return WALK(ctx, false, count, idx, values); }); \
  }                                                                                                     \
  int QB_set_compcon_##PLURAL(QBX_context *ctx, int nCC, const int *indexCompCons, const T *values) {   \
    return runFamily(ctx, "QB_set_compcon_" #PLURAL, 0, 0, QBX_ANY_TIME,                                \
                     [&] { return WALK(ctx, false, nCC, indexCompCons, values); });                     \
  }                                                                                                     \
  int QB_set_compcon_##SINGULAR(QBX_context *ctx, int indexCompCon, SINGLE_T value) {                   \
    return runFamily(ctx, "QB_set_compcon_" #PLURAL, 0, 0, QBX_ANY_TIME,                                \
                     [&] { return WALK(ctx, true, 1, &indexCompCon, &value); });                        \
  }

QB_PAIR_FAMILY(feastols, feastol, double, double, walkFeasTols)
QB_PAIR_FAMILY(scalings, scaling, double, double, walkScalings)
using CString = const char *;
// The alias is needed because the macro writes const T *. With CString that is const char *const
// *, a pointer to constant pointers; the bare text const char * would expand to a different type.
QB_PAIR_FAMILY(names, name, CString, const char *, walkNames)

// ---------------------------------------------------------------------------------------------

int checkCompBounds(QBX_context *ctx, double *xLoBnds) {
  if (ctx->numCompCons <= 0) return 1;
  bool raised = false;
  for (int k = 0; k < ctx->numCompCons; ++k) {
    int i = ctx->indexComps1[k], j = ctx->indexComps2[k];
    // addCompConsLocked stores only indices, so this is where x >= 0 becomes a bound. A lower
    // bound already at or above 0 is kept.
    if (xLoBnds[i] < 0.0) {
      xLoBnds[i] = 0.0;
      raised = true;
    }
    if (xLoBnds[j] < 0.0) {
      xLoBnds[j] = 0.0;
      raised = true;
    }
    // Both bounds are at least 0 by now, so the product can be 0 unless both are positive. Bounds
    // of -5 and 2 become 0 and 2 and pass, which forces x_i to 0; bounds of 1 and 2 fail. Upper
    // bounds are not looked at.
    if (xLoBnds[i] > 0.0 && xLoBnds[j] > 0.0) {
      printMessage(ctx, "ERROR: Infeasible problem specification.\n");
      if (ctx->xNames != nullptr && ctx->xNames[i] != nullptr && ctx->xNames[j] != nullptr)
        printMessage(ctx, "       Variables %s and %s are complementary but\n", ctx->xNames[i], ctx->xNames[j]);
      else
        printMessage(ctx, "       Variables x[%d] and x[%d] are complementary but\n", i, j);
      printMessage(ctx, "       constrained to be strictly positive.  At least one\n");
      printMessage(ctx, "       of these variables must be 0 at the solution.\n");
      return 0;
    }
  }
  // Printed at most once per check, and not when a pair was infeasible, although bounds raised
  // before that point stay raised.
  if (raised) printMessage(ctx, "Quembra modified bounds for complementarity constraints.\n");
  return 1;
}

// Internal forms (caller holds the lock and a jump point).
int setCompconFeasTolsLocked(QBX_context *ctx, int c, const int *i, const double *v) {
  // singular = false sends the caller's count and arrays through itemPrecheck.
  return walkFeasTols(ctx, false, c, i, v);
}
int setCompconScalingsLocked(QBX_context *ctx, int c, const int *i, const double *v) {
  return walkScalings(ctx, false, c, i, v);
}
int setCompconNamesLocked(QBX_context *ctx, int c, const int *i, const char *const *v) {
  return walkNames(ctx, false, c, i, v);
}
