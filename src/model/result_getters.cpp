// Result getters of the model interface. They copy from the context, take no lock and change
// nothing but returnCode, and only when they refuse a call. Every copy writes at most as many
// entries as the matching count getter reports, so a host that sized its buffers by the
// counts is never written past.
#include <math.h>
#include <string.h>

#include "context/messages.h"
#include "context/timers.h"
#include "linalg/gauss_newton_hessian.h"
#include "model/families.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "model/results.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Values by index: five families of three forms

struct Family {
  // Public name of the plural form. The singular form uses it in its own messages too, so a host
  // that called the singular getter sees the plural name.
  const char *pluralName;
  const char *allName;
  const char *items;      // "variables" in the count messages
  const char *itemTitle;  // "Variable" in the index messages
  const char *indexParam;
  const char *outParam;
  // Serves two purposes: it is the code returned for a bad index, and the key by which
  // familyCount() picks the number of items.
  int indexCode;
  int needVars, needCons, needRsds;  // component check of the plural and singular forms
  // Added to needCons by allChecks() only, so an _all form can demand constraints where the plural
  // and singular forms do not.
  int allNeedCons;                   // the _all form's own component check
};

// Chooses the count from the family's index code. Any code other than the variable and constraint
// ones falls through to the residual count, so a family over a new kind of item needs its own
// branch here.
int familyCount(const QBX_context *ctx, const Family &f) {
  if (f.indexCode == QB_RC_VAR_INDEX_OUT_OF_RANGE) return ctx->numVars;
  if (f.indexCode == QB_RC_CON_INDEX_OUT_OF_RANGE) return ctx->numCons;
  return resultNumRsds(ctx);
}

// Common exit for a refused call. The code is returned in either case, but it is stored in the
// context only when refusalMayStore() permits it, so the return value is the one the caller can
// rely on.
int refuse(QBX_context *ctx, int code) {
  if (refusalMayStore(ctx)) ctx->returnCode = code;
  return code;
}

// A residual requirement takes precedence: when needRsds is set, the other two flags are not
// looked at. With no flag set the component check still runs, with both requirements at 0.
int componentCheck(QBX_context *ctx, int needVars, int needCons, int needRsds, const char *name) {
  if (needRsds) return checkModelRsdsForGetter(ctx, name);
  if (needVars || needCons) return checkModelComponentsForGetter(ctx, needVars, needCons, name);
  return checkModelComponentsForGetter(ctx, 0, 0, name);
}

// Returns 0 for a usable index, otherwise prints two lines and refuses. With count 4, indices 0 to
// 3 pass while -1 and 4 are refused; with count 0 no index passes.
int badIndex(QBX_context *ctx, const Family &f, int index, int count) {
  if (index >= 0 && index < count) return 0;
  printMessage(ctx, "ERROR: %s index %d outside of range.\n", f.itemTitle, index);
  printMessage(ctx, "       The index should be less than %d and non-negative.\n", count);
  return refuse(ctx, f.indexCode);
}

// Steps 1 to 3 of a plural or singular form.
int entryChecks(QBX_context *ctx, const Family &f) {
  // This exit bypasses refuse(), which could write returnCode into the very handle that has just
  // failed its check.
  if (checkContext(ctx, 0, f.pluralName) != 0) return QB_RC_INVALID_CONTEXT;
  // The error state is tested before the components, so after a failed solve the call is refused
  // without a message from the component check.
  if (ctx->errorFlag == 1) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  if (componentCheck(ctx, f.needVars, f.needCons, f.needRsds, f.pluralName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return 0;
}

// Count and array checks of a plural form; 1 when the call is done (count 0), else 0 or a code.
int countChecks(QBX_context *ctx, const Family &f, int count, const int *idx, const void *out, bool outRequired) {
  // A zero count ends the call successfully before the arrays are looked at, so a host may pass
  // null arrays with it. Callers turn the 1 into 0, which means a refusal code equal to 1 would be
  // mistaken for success.
  if (count == 0) return 1;
  int n = familyCount(ctx, f);
  if (count < 0) {
    printMessage(ctx, "ERROR: The number of %s passed to %s() must be non-negative.\n", f.items, f.pluralName);
    return refuse(ctx, QB_RC_INVALID_COUNT);
  }
  // The limit applies to the length of the list, not to its contents. With three items the list
  // {2, 2, 0} is accepted and yields a repeated value, while a list of four is refused whatever it
  // holds.
  if (count > n) {
    printMessage(ctx, "ERROR: The number of %s passed to %s() must not exceed %d.\n", f.items, f.pluralName, n);
    return refuse(ctx, QB_RC_INVALID_COUNT);
  }
  if (idx == nullptr) {
    printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", f.indexParam, f.pluralName);
    return refuse(ctx, QB_RC_NULL_ARGUMENT);
  }
  // The violation getters pass outRequired as false because each of their outputs is optional.
  if (outRequired && out == nullptr) {
    printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", f.outParam, f.pluralName);
    return refuse(ctx, QB_RC_NULL_ARGUMENT);
  }
  return 0;
}

using SourceFn = const double *(*)(const QBX_context *);

// The plural form over an index list, or over every item when idx is null (the _all form).
int copyValues(QBX_context *ctx, const Family &f, SourceFn source, int count, const int *idx, double *out) {
  // The source returns a pointer into arrays the context holds, or null when there is nothing to
  // copy. In the null case the call succeeds, out keeps its former contents and the indices are
  // not checked.
  const double *src = source(ctx);
  if (src == nullptr) return 0;
  int n = familyCount(ctx, f);
  for (int k = 0; k < count; ++k) {
    int i = idx != nullptr ? idx[k] : k;
    // Indices are checked as the copy proceeds, not in a pass beforehand. With {0, 9, 1} and five
    // items, out[0] is already written when index 9 is refused, and out[1] and out[2] stay
    // untouched.
    int rc = badIndex(ctx, f, i, n);
    if (rc != 0) return rc;
    // The output is packed by position in the list, not by item: list {4, 1} puts item 4 in out[0]
    // and item 1 in out[1].
    out[k] = src[i];
  }
  return 0;
}

// Runs the state checks, then the count and array checks, then the copy. The order decides which
// code a host gets when several things are wrong at once.
int getPlural(QBX_context *ctx, const Family &f, SourceFn source, int count, const int *idx, double *out) {
  int rc = entryChecks(ctx, f);
  if (rc != 0) return rc;
  rc = countChecks(ctx, f, count, idx, out, true);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  return copyValues(ctx, f, source, count, idx, out);
}

// Behaves like the plural form with a list of one, but takes the index by value and has no count
// to validate.
int getSingular(QBX_context *ctx, const Family &f, SourceFn source, int index, double *out) {
  int rc = entryChecks(ctx, f);
  if (rc != 0) return rc;
  int n = familyCount(ctx, f);
  // A model without items is refused with the same text and code as a plural call whose count is
  // too large, since one requested item already exceeds zero.
  if (n < 1) {
    printMessage(ctx, "ERROR: The number of %s passed to %s() must not exceed %d.\n", f.items, f.pluralName, n);
    return refuse(ctx, QB_RC_INVALID_COUNT);
  }
  if (out == nullptr) {
    printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", f.outParam, f.pluralName);
    return refuse(ctx, QB_RC_NULL_ARGUMENT);
  }
  // Values are looked up before the index is checked, so while there are none the call returns 0
  // with *out unchanged, even for an index out of range.
  const double *src = source(ctx);
  if (src == nullptr) return 0;
  rc = badIndex(ctx, f, index, n);
  if (rc != 0) return rc;
  *out = src[index];
  return 0;
}

// The _all form: its own handle and component checks, then the plural form over 0..N-1 (the
// identity list is walked directly rather than built, so the getter allocates nothing).
int allChecks(QBX_context *ctx, const Family &f) {
  // The first checks report under the _all name. The entryChecks() call at the end repeats them
  // under the plural name and adds the test of the error state, so that test comes after the
  // component check here.
  if (checkContext(ctx, 0, f.allName) != 0) return QB_RC_INVALID_CONTEXT;
  int needCons = f.allNeedCons || f.needCons;
  if (componentCheck(ctx, f.needVars, needCons, f.needRsds, f.allName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  return entryChecks(ctx, f);
}

int getAll(QBX_context *ctx, const Family &f, SourceFn source, double *out) {
  int rc = allChecks(ctx, f);
  if (rc != 0) return rc;
  int n = familyCount(ctx, f);
  static const int kIdentity = 0;  // stands for the list 0..N-1, which is never null
  // The address of kIdentity only satisfies the null test on the index list; its value is not
  // read, and copyValues() gets a null list instead. The count equals the family's own, so the
  // upper limit cannot be exceeded. With no items the call succeeds even if out is null.
  rc = countChecks(ctx, f, n, &kIdentity, out, true);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  return copyValues(ctx, f, source, n, nullptr, out);
}

// The four trailing flags are needVars, needCons, needRsds and allNeedCons, in that order. A slip
// in their order compiles silently and changes which component check runs.
const Family kPrimal = {"QB_get_var_primal_values", "QB_get_var_primal_values_all", "variables", "Variable",
                        "indexVars", "values", QB_RC_VAR_INDEX_OUT_OF_RANGE, 1, 0, 0, 0};
const Family kVarDual = {"QB_get_var_dual_values", "QB_get_var_dual_values_all", "variables", "Variable",
                         "indexVars", "values", QB_RC_VAR_INDEX_OUT_OF_RANGE, 1, 0, 0, 0};
// The plural and singular forms ask for no particular component here, whereas the _all form
// requires constraints.
const Family kConValues = {"QB_get_con_values", "QB_get_con_values_all", "constraints", "Constraint",
                           "indexCons", "c", QB_RC_CON_INDEX_OUT_OF_RANGE, 0, 0, 0, 1};
const Family kConDual = {"QB_get_con_dual_values", "QB_get_con_dual_values_all", "constraints", "Constraint",
                         "indexCons", "values", QB_RC_CON_INDEX_OUT_OF_RANGE, 0, 1, 0, 1};
// needRsds routes the check to the residual version, and the residual index code makes
// familyCount() use resultNumRsds().
const Family kRsdValues = {"QB_get_rsd_values", "QB_get_rsd_values_all", "residuals", "Residual",
                           "indexRsds", "r", QB_RC_RSD_INDEX_OUT_OF_RANGE, 0, 0, 1, 0};
// The two violation families supply names, counts and checks only. Their values are computed by
// varViols() and conViols(), so they have no source function.
const Family kVarViols = {"QB_get_var_viols", "QB_get_var_viols_all", "variables", "Variable",
                          "indexVars", "values", QB_RC_VAR_INDEX_OUT_OF_RANGE, 1, 0, 0, 0};
const Family kConViols = {"QB_get_con_viols", "QB_get_con_viols_all", "constraints", "Constraint",
                          "indexCons", "values", QB_RC_CON_INDEX_OUT_OF_RANGE, 0, 1, 0, 1};

const double *srcPrimal(const QBX_context *ctx) { return ctx->x; }
// lambda holds the constraint multipliers first and the variable multipliers after them. With 2
// constraints and 3 variables, entries 0 and 1 belong to constraints and 2 to 4 to variables. The
// null test must precede the offset, because a null pointer moved by numCons would no longer look
// null to copyValues().
const double *srcVarDual(const QBX_context *ctx) {
  return ctx->lambda != nullptr ? ctx->lambda + ctx->numCons : nullptr;
}
const double *srcConValues(const QBX_context *ctx) { return ctx->conValues; }
const double *srcConDual(const QBX_context *ctx) { return ctx->lambda; }
const double *srcRsdValues(const QBX_context *ctx) { return resultRsdValues(ctx); }

// ---------------------------------------------------------------------------------------------
// Violations

double feasibilityScale(const QBX_context *ctx) { return ctx->feasScale > 0 ? ctx->feasScale : 1.0; }

// A positive tolerance given for the item wins and is used unscaled. Otherwise the result is the
// smaller of feastolabs and the scaled feastol: with a scale of 10, feastol 1e-6 and feastolabs
// 1e-3, the scaled value 1e-5 is returned. A scale that is not positive counts as 1.
double itemTolerance(const QBX_context *ctx, const double *tols, int i) {
  if (ctx->feastolsGiven && tols != nullptr && tols[i] > 0) return tols[i];
  double t = feasibilityScale(ctx) * ctx->feastol;
  return ctx->feastolabs < t ? ctx->feastolabs : t;
}

// Side and violation of a value against its bounds (bounds at bndrange or beyond are infinite).
void boundViolation(const QBX_context *ctx, double v, double lo, double up, double t, int *side, double *viol) {
  // Distance below the lower bound, or 0 when the bound is infinite or respected. The tolerance
  // decides only the side, not the amount: for bounds 0 and 10, value -0.5 and tolerance 1, the
  // side is 0 but the violation is still 0.5.
  double a = lo > -ctx->bndrange && lo - v > 0 ? lo - v : 0.0;
  double b = up < ctx->bndrange && v - up > 0 ? v - up : 0.0;
  *side = a > t ? -1 : (b > t ? 1 : 0);
  *viol = a > b ? a : b;
}

// The violations' forms check every index, also when there is no point yet or every output is
// NULL.
int varViols(QBX_context *ctx, int count, const int *idx, int *sides, int *integral, double *viols) {
  // Without a point or without bounds there is nothing to measure. The loop then only validates
  // indices, and the outputs keep what the host had in them.
  const bool known = ctx->x != nullptr && ctx->xLoBnds != nullptr && ctx->xUpBnds != nullptr;
  const bool asked = sides != nullptr || integral != nullptr || viols != nullptr;
  for (int k = 0; k < count; ++k) {
    int j = idx != nullptr ? idx[k] : k;
    int rc = badIndex(ctx, kVarViols, j, ctx->numVars);
    if (rc != 0) return rc;
    if (!known || !asked) continue;
    // x is indexed by the variable number j, while the outputs further down are indexed by the
    // list position k.
    double x = ctx->x[j];
    int side;
    double v;
    boundViolation(ctx, x, ctx->xLoBnds[j], ctx->xUpBnds[j], itemTolerance(ctx, ctx->xFeasTols, j), &side, &v);
    int indicator = 0;
    if (ctx->xTypes != nullptr && ctx->xTypes[j] != 0) {
      // Distances to the integers on either side. For x = 2.3 they are 0.3 and 0.7, so d is 0.3
      // and the indicator becomes -1, pointing down; at 2.5 the tie goes up and gives 1. An
      // integral x gives 0 for both.
      double below = x - floor(x), above = ceil(x) - x;
      double d = below < above ? below : above;
      // The reported violation is the larger of the bound violation and the distance to the
      // nearest integer. That distance counts even when it lies within the integer tolerance and
      // the indicator stays 0.
      if (d > v) v = d;
      // Written as a negated comparison so that a NaN distance is flagged: a comparison with NaN
      // is false, so the plain form d > tolerance would let it pass as integral.
      if (!(ctx->mip_integer_tol >= d)) indicator = below < above ? -1 : 1;
    }
    if (sides != nullptr) sides[k] = side;
    if (integral != nullptr) integral[k] = indicator;
    if (viols != nullptr) viols[k] = v;
  }
  return 0;
}

// Counterpart of varViols() for constraints, without an integrality part. It measures the stored
// constraint values and evaluates nothing itself, so the result belongs to the point at which
// those values were computed.
int conViols(QBX_context *ctx, int count, const int *idx, int *sides, double *viols) {
  const bool known = ctx->conValues != nullptr && ctx->cLoBnds != nullptr && ctx->cUpBnds != nullptr;
  const bool asked = sides != nullptr || viols != nullptr;
  for (int k = 0; k < count; ++k) {
    int i = idx != nullptr ? idx[k] : k;
    int rc = badIndex(ctx, kConViols, i, ctx->numCons);
    if (rc != 0) return rc;
    if (!known || !asked) continue;
    int side;
    double v;
    boundViolation(ctx, ctx->conValues[i], ctx->cLoBnds[i], ctx->cUpBnds[i], itemTolerance(ctx, ctx->cFeasTols, i),
                   &side, &v);
    if (sides != nullptr) sides[k] = side;
    if (viols != nullptr) viols[k] = v;
  }
  return 0;
}

// Scalar getters: handle, then a required output.
int scalarChecks(QBX_context *ctx, const char *name, const void *out) {
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (out == nullptr) return refuse(ctx, QB_RC_NULL_ARGUMENT);
  return 0;
}

// For getters that name the offending argument in a message. scalarChecks() refuses a null output
// with the same code but prints nothing.
int nullParam(QBX_context *ctx, const char *param, const char *name) {
  printMessage(ctx, "ERROR: Parameter %s passed to %s() is NULL.\n", param, name);
  return refuse(ctx, QB_RC_NULL_ARGUMENT);
}

// A double result of the older getters: a value above -1, or an error code.
int storeDouble(double value, double *out) {
  // The older getters return result and error through one double. Anything above -1 is stored, so
  // -0.5 is still a value, while -5.0 leaves *out alone and comes back as code -5.
  if (value > -1.0) {
    *out = value;
    return 0;
  }
  return static_cast<int>(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values by index

int QB_get_var_primal_values_all(QBX_context *ctx, double *values) { return getAll(ctx, kPrimal, srcPrimal, values); }
int QB_get_var_primal_values(QBX_context *ctx, int nV, const int *indexVars, double *values) {
  return getPlural(ctx, kPrimal, srcPrimal, nV, indexVars, values);
}
int QB_get_var_primal_value(QBX_context *ctx, int indexVar, double *value) {
  return getSingular(ctx, kPrimal, srcPrimal, indexVar, value);
}
// Both this form and the ones below it see variable multipliers from index 0, since srcVarDual()
// has already skipped the constraint part of lambda.
int QB_get_var_dual_values_all(QBX_context *ctx, double *values) { return getAll(ctx, kVarDual, srcVarDual, values); }
int QB_get_var_dual_values(QBX_context *ctx, int nV, const int *indexVars, double *values) {
  return getPlural(ctx, kVarDual, srcVarDual, nV, indexVars, values);
}
int QB_get_var_dual_value(QBX_context *ctx, int indexVar, double *value) {
  return getSingular(ctx, kVarDual, srcVarDual, indexVar, value);
}
int QB_get_con_values_all(QBX_context *ctx, double *c) { return getAll(ctx, kConValues, srcConValues, c); }
int QB_get_con_values(QBX_context *ctx, int nC, const int *indexCons, double *c) {
  return getPlural(ctx, kConValues, srcConValues, nC, indexCons, c);
}
int QB_get_con_value(QBX_context *ctx, int indexCon, double *c) {
  return getSingular(ctx, kConValues, srcConValues, indexCon, c);
}
int QB_get_con_dual_values_all(QBX_context *ctx, double *values) { return getAll(ctx, kConDual, srcConDual, values); }
int QB_get_con_dual_values(QBX_context *ctx, int nC, const int *indexCons, double *values) {
  return getPlural(ctx, kConDual, srcConDual, nC, indexCons, values);
}
int QB_get_con_dual_value(QBX_context *ctx, int indexCon, double *value) {
  return getSingular(ctx, kConDual, srcConDual, indexCon, value);
}
int QB_get_rsd_values_all(QBX_context *ctx, double *r) { return getAll(ctx, kRsdValues, srcRsdValues, r); }
int QB_get_rsd_values(QBX_context *ctx, int nR, const int *indexRsds, double *r) {
  return getPlural(ctx, kRsdValues, srcRsdValues, nR, indexRsds, r);
}
int QB_get_rsd_value(QBX_context *ctx, int indexRsd, double *r) {
  return getSingular(ctx, kRsdValues, srcRsdValues, indexRsd, r);
}

// ---------------------------------------------------------------------------------------------
// Violations

int QB_get_var_viols_all(QBX_context *ctx, int *bndInfeas, int *intInfeas, double *viols) {
  int rc = allChecks(ctx, kVarViols);
  if (rc != 0) return rc;
  // No output is tested for null: varViols() skips those the host did not ask for. With a null
  // index list it visits the variables in order.
  return varViols(ctx, ctx->numVars, nullptr, bndInfeas, intInfeas, viols);
}
int QB_get_var_viols(QBX_context *ctx, int nV, const int *indexVars, int *bndInfeas, int *intInfeas, double *viols) {
  int rc = entryChecks(ctx, kVarViols);
  if (rc != 0) return rc;
  // The null passed for the output array goes with outRequired being false; the list itself is
  // still required for a nonzero count.
  rc = countChecks(ctx, kVarViols, nV, indexVars, nullptr, false);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  return varViols(ctx, nV, indexVars, bndInfeas, intInfeas, viols);
}
int QB_get_var_viol(QBX_context *ctx, int indexVar, int *bndInfeas, int *intInfeas, double *viol) {
  int rc = entryChecks(ctx, kVarViols);
  if (rc != 0) return rc;
  if (ctx->numVars < 1) {
    printMessage(ctx, "ERROR: The number of variables passed to %s() must not exceed %d.\n", kVarViols.pluralName,
                 ctx->numVars);
    return refuse(ctx, QB_RC_INVALID_COUNT);
  }
  // The address of the by-value parameter serves as a list of one, so the index gets the same
  // range check as in the plural form and the results land in entry 0 of the outputs.
  return varViols(ctx, 1, &indexVar, bndInfeas, intInfeas, viol);
}
int QB_get_con_viols_all(QBX_context *ctx, int *infeas, double *viols) {
  int rc = allChecks(ctx, kConViols);
  if (rc != 0) return rc;
  return conViols(ctx, ctx->numCons, nullptr, infeas, viols);
}
int QB_get_con_viols(QBX_context *ctx, int nC, const int *indexCons, int *infeas, double *viols) {
  int rc = entryChecks(ctx, kConViols);
  if (rc != 0) return rc;
  rc = countChecks(ctx, kConViols, nC, indexCons, nullptr, false);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  return conViols(ctx, nC, indexCons, infeas, viols);
}
int QB_get_con_viol(QBX_context *ctx, int indexCon, int *infeas, double *viol) {
  int rc = entryChecks(ctx, kConViols);
  if (rc != 0) return rc;
  if (ctx->numCons < 1) {
    printMessage(ctx, "ERROR: The number of constraints passed to %s() must not exceed %d.\n", kConViols.pluralName,
                 ctx->numCons);
    return refuse(ctx, QB_RC_INVALID_COUNT);
  }
  // As for variables, the single index becomes a list of one and conViols() does the range check.
  return conViols(ctx, 1, &indexCon, infeas, viol);
}

// ---------------------------------------------------------------------------------------------
// Solution, objective, counters, times

int QB_get_solution(QBX_context *ctx, int *status, double *obj, double *x, double *lambda) {
  if (checkContext(ctx, 0, "QB_get_solution") != 0) return QB_RC_INVALID_CONTEXT;
  // Only status and obj are required here; x and lambda are handed on exactly as the host gave
  // them.
  if (status == nullptr || obj == nullptr) return refuse(ctx, QB_RC_NULL_ARGUMENT);
  return QBX_get_solution(ctx, status, obj, x, lambda);
}

int QB_get_obj_value(QBX_context *ctx, double *obj) {
  int rc = scalarChecks(ctx, "QB_get_obj_value", obj);
  if (rc != 0) return rc;
  // The objective value is refused in the error state. The objective type below has no such test
  // and can be read then.
  if (ctx->errorFlag == 1) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  *obj = ctx->objValue;
  return 0;
}

int QB_get_obj_type(QBX_context *ctx, int *objType) {
  int rc = scalarChecks(ctx, "QB_get_obj_type", objType);
  if (rc != 0) return rc;
  *objType = ctx->objType;
  return 0;
}

namespace {
using CounterFn = int (*)(QBX_context *);
// Adapts a counter that returns its value, or a negative code, to the interface's form with an
// output pointer. A return of 12 is stored and gives 0; a negative return becomes the refusal code
// and *out stays unchanged.
int forwardCounter(QBX_context *ctx, const char *name, CounterFn fn, int *out) {
  int rc = scalarChecks(ctx, name, out);
  if (rc != 0) return rc;
  int v = fn(ctx);
  if (v < 0) return refuse(ctx, v);
  *out = v;
  return 0;
}
}  // namespace

int QB_get_number_FC_evals(QBX_context *ctx, int *n) {
  return forwardCounter(ctx, "QB_get_number_FC_evals", QBX_get_number_FC_evals, n);
}
int QB_get_number_GA_evals(QBX_context *ctx, int *n) {
  return forwardCounter(ctx, "QB_get_number_GA_evals", QBX_get_number_GA_evals, n);
}
int QB_get_number_H_evals(QBX_context *ctx, int *n) {
  return forwardCounter(ctx, "QB_get_number_H_evals", QBX_get_number_H_evals, n);
}
int QB_get_number_HV_evals(QBX_context *ctx, int *n) {
  return forwardCounter(ctx, "QB_get_number_HV_evals", QBX_get_number_HV_evals, n);
}
int QB_get_number_iters(QBX_context *ctx, int *n) {
  return forwardCounter(ctx, "QB_get_number_iters", QBX_get_number_iters, n);
}
int QB_get_number_cg_iters(QBX_context *ctx, int *n) {
  return forwardCounter(ctx, "QB_get_number_cg_iters", QBX_get_number_cg_iters, n);
}
int QB_get_mip_number_nodes(QBX_context *ctx, int *n) {
  return forwardCounter(ctx, "QB_get_mip_number_nodes", QBX_get_mip_num_nodes, n);
}
int QB_get_mip_number_solves(QBX_context *ctx, int *n) {
  return forwardCounter(ctx, "QB_get_mip_number_solves", QBX_get_mip_num_solves, n);
}

// Needs only a valid handle and an output, not an error-free state. Without a timer record the
// time is 0. CPU and wall clock totals are separate arrays with separate index constants, which
// must not be interchanged.
int QB_get_solve_time_cpu(QBX_context *ctx, double *t) {
  int rc = scalarChecks(ctx, "QB_get_solve_time_cpu", t);
  if (rc != 0) return rc;
  *t = ctx->timerRecord != nullptr ? static_cast<double>(ctx->timerRecord->cpuTotal[QBX_CPU_TIMER_SOLVE]) : 0.0;
  return 0;
}
int QB_get_solve_time_real(QBX_context *ctx, double *t) {
  int rc = scalarChecks(ctx, "QB_get_solve_time_real", t);
  if (rc != 0) return rc;
  *t = ctx->timerRecord != nullptr ? static_cast<double>(ctx->timerRecord->wallTotal[QBX_TIMER_SOLVE]) : 0.0;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Derivatives

int QB_get_objgrad_nnz(QBX_context *ctx, int *nnz) {
  int rc = scalarChecks(ctx, "QB_get_objgrad_nnz", nnz);
  if (rc != 0) return rc;
  // The count lives in the model, so the model must exist as well as the mode be set.
  if (ctx->errorFlag == 1 || ctx->modelMode == 0 || ctx->model == nullptr) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  *nnz = ctx->model->objGradNnz;
  return 0;
}

int QB_get_objgrad_values(QBX_context *ctx, int *indexVars, double *objGrad) {
  const char *name = "QB_get_objgrad_values";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1 || ctx->modelMode == 0 || ctx->model == nullptr) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  if (indexVars == nullptr) return nullParam(ctx, "indexVars", name);
  if (objGrad == nullptr) return nullParam(ctx, "objGrad", name);
  const QB_model *model = ctx->model;
  // With no structural entries, or before gradient values or the mask exist, the call succeeds and
  // leaves both arrays untouched.
  if (model->objGradNnz <= 0 || ctx->objGradValues == nullptr || model->objGradVarMask == nullptr) return 0;
  int written = 0;
  // Gathers the dense gradient into index and value pairs. Mask {1, 0, 1} with values {4, 5, 6}
  // and a count of 2 gives indices {0, 2} and values {4, 6}. The second loop condition keeps the
  // writes within the reported count even if the mask marks more variables.
  for (int j = 0; j < ctx->numVars && written < model->objGradNnz; ++j) {
    if (model->objGradVarMask[j] == 0) continue;
    indexVars[written] = j;
    objGrad[written] = ctx->objGradValues[j];
    ++written;
  }
  return 0;
}

int QB_get_objgrad_values_all(QBX_context *ctx, double *objGrad) {
  const char *name = "QB_get_objgrad_values_all";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  // Unlike the sparse form, this one does not read the model, so it does not test for it. The
  // host's array needs room for numVars entries.
  if (ctx->errorFlag == 1 || ctx->modelMode == 0) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  if (objGrad == nullptr) return nullParam(ctx, "objGrad", name);
  if (ctx->objGradValues != nullptr && ctx->numVars > 0)
    memcpy(objGrad, ctx->objGradValues, sizeof(double) * static_cast<size_t>(ctx->numVars));
  return 0;
}

int QB_get_jacobian_nnz(QBX_context *ctx, int64_t *nnz) {
  int rc = scalarChecks(ctx, "QB_get_jacobian_nnz", nnz);
  if (rc != 0) return rc;
  if (ctx->errorFlag == 1) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  // The merged structure holds what the solve evaluates; the host's Jacobian also has the
  // entries of its L2-norm terms.
  int64_t count = 0;
  // With null arrays the helper is used for the count alone. QB_get_jacobian_values() calls the
  // same helper with real arrays, so the two must keep using it together for the sizes to agree.
  // *nnz is set only after success.
  rc = hostJacobianWithL2norm(ctx, ctx->x, &count, nullptr, nullptr, nullptr);
  if (rc != 0) return refuse(ctx, rc);
  *nnz = count;
  return 0;
}

int QB_get_jacobian_values(QBX_context *ctx, int *indexCons, int *indexVars, double *jac) {
  const char *name = "QB_get_jacobian_values";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  if (indexCons == nullptr) return nullParam(ctx, "indexCons", name);
  if (indexVars == nullptr) return nullParam(ctx, "indexVars", name);
  if (jac == nullptr) return nullParam(ctx, "jac", name);
  // If the structure has entries but its arrays are absent, the call succeeds and writes nothing.
  // With nnzJ at 0 it must go on, because the L2-norm terms can still contribute entries.
  if (ctx->nnzJ > 0 && (ctx->jacValues == nullptr || ctx->jacIndexCons == nullptr || ctx->jacIndexVars == nullptr))
    return 0;
  int64_t count = 0;
  int rc = hostJacobianWithL2norm(ctx, ctx->x, &count, indexCons, indexVars, jac);
  return rc != 0 ? refuse(ctx, rc) : 0;
}

int QB_get_rsd_jacobian_nnz(QBX_context *ctx, int64_t *nnz) {
  int rc = scalarChecks(ctx, "QB_get_rsd_jacobian_nnz", nnz);
  if (rc != 0) return rc;
  if (ctx->errorFlag == 1) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  *nnz = resultRsdJacNnz(ctx);
  return 0;
}

int QB_get_rsd_jacobian_values(QBX_context *ctx, int *indexRsds, int *indexVars, double *rsdJac) {
  const char *name = "QB_get_rsd_jacobian_values";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  if (indexRsds == nullptr) return nullParam(ctx, "indexRsds", name);
  if (indexVars == nullptr) return nullParam(ctx, "indexVars", name);
  if (rsdJac == nullptr) return nullParam(ctx, "rsdJac", name);
  const double *values = resultRsdJacValues(ctx);
  const int64_t *rows = resultRsdJacIndexRsds(ctx);
  const int64_t *cols = resultRsdJacIndexVars(ctx);
  if (values == nullptr || rows == nullptr || cols == nullptr) return 0;
  for (int64_t k = 0; k < resultRsdJacNnz(ctx); ++k) {
    // The context keeps these indices in 64 bits while the interface hands out int, hence the
    // narrowing.
    indexRsds[k] = static_cast<int>(rows[k]);
    indexVars[k] = static_cast<int>(cols[k]);
    rsdJac[k] = values[k];
  }
  return 0;
}

// Decides which Hessian, if any, the solve can hand out, and describes it by count and borrowed
// pointers; nothing is copied, so the result is good only as long as the context's arrays are.
// Held can be true while the pointers are null, so callers must test both.
QBX_heldHessian heldHessian(const QBX_context *ctx) {
  QBX_heldHessian h = {false, 0, nullptr, nullptr, nullptr};
  int opt = ctx->workingHessopt;
  if (opt == 1) {
    h = {true, ctx->nnzH, ctx->hessIndexRows, ctx->hessIndexCols, ctx->hessValues};
  } else if (opt == 7 && ctx->gnProductOnly == 0 && ctx->gnHessian.gnMatrixFree == 0) {
    // The Gauss-Newton matrix: a least-squares model's JᵀJ, which the solve keeps beside the
    // model's own (empty) Hessian structure.
    const QBX_hessianSource s = hessianSourceOfSolve(ctx);
    h = {true, s.nnz, s.rows, s.cols, s.values};
  } else if ((opt == 2 || opt == 3) && ctx->presolve == 0) {
    // Requires that presolve is off. In the cases matched by no branch, held stays false and the
    // count 0.
    h = {true, ctx->qnHessNnz, ctx->qnHessRows, ctx->qnHessCols, ctx->qnHessValues};
  }
  return h;
}

int QB_get_hessian_nnz(QBX_context *ctx, int64_t *nnz) {
  int rc = scalarChecks(ctx, "QB_get_hessian_nnz", nnz);
  if (rc != 0) return rc;
  if (ctx->errorFlag == 1) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  // When no matrix is held the count is 0 and the call succeeds, whereas QB_get_hessian_values()
  // returns 1 in the same situation.
  QBX_heldHessian h = heldHessian(ctx);
  *nnz = h.held ? h.count : 0;
  if (h.held && ctx->workingHessopt == 1) {
    // the exact Hessian of the host's Lagrangian also has the curvature of its L2-norm terms
    rc = hostHessianWithL2norm(ctx, ctx->x, ctx->lambda, nnz, nullptr, nullptr, nullptr);
    if (rc != 0) return refuse(ctx, rc);
  }
  return 0;
}

int QB_get_hessian_values(QBX_context *ctx, int *indexVars1, int *indexVars2, double *hess) {
  const char *name = "QB_get_hessian_values";
  if (checkContext(ctx, 0, name) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag == 1) return refuse(ctx, QB_RC_CALL_OUT_OF_ORDER);
  if (indexVars1 == nullptr) return nullParam(ctx, "indexVars1", name);
  if (indexVars2 == nullptr) return nullParam(ctx, "indexVars2", name);
  if (hess == nullptr) return nullParam(ctx, "hess", name);
  QBX_heldHessian h = heldHessian(ctx);
  // Signals that there is no matrix to give. It is not a refusal, so returnCode is left alone and
  // nothing is printed.
  if (!h.held) return 1;
  const bool entries = h.values != nullptr && h.rows != nullptr && h.cols != nullptr;
  // The quasi-Newton matrix belongs to the internal problem: hand it out only when every
  // entry names a variable of the host's problem.
  for (int64_t k = 0; entries && k < h.count; ++k) {
    // The scan finishes before the first write, so a mismatch leaves the host's arrays as they
    // were. With 5 variables, a single entry naming row or column 5 rejects the whole matrix;
    // entries are not filtered out, which would make the reported count wrong.
    if (h.rows[k] < 0 || h.rows[k] >= ctx->numVars || h.cols[k] < 0 || h.cols[k] >= ctx->numVars) {
      printMessage(ctx, "ERROR: The Hessian held by the solve does not match the model's variables.\n");
      return refuse(ctx, QB_RC_INTERNAL_FAILURE);
    }
  }
  if (ctx->workingHessopt == 1) {
    // A count of 0 does not end the call here, since the L2-norm terms can add curvature to an
    // empty structure.
    if (h.count > 0 && !entries) return 0;
    int64_t count = 0;
    int rc = hostHessianWithL2norm(ctx, ctx->x, ctx->lambda, &count, indexVars1, indexVars2, hess);
    return rc != 0 ? refuse(ctx, rc) : 0;
  }
  if (!entries) return 0;
  // The other kinds are copied entry by entry in stored order, and h.count is also what
  // QB_get_hessian_nnz() reports for them.
  for (int64_t k = 0; k < h.count; ++k) {
    indexVars1[k] = h.rows[k];
    indexVars2[k] = h.cols[k];
    hess[k] = h.values[k];
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Mixed-integer results

int QB_get_mip_abs_gap(QBX_context *ctx, double *gap) {
  int rc = scalarChecks(ctx, "QB_get_mip_abs_gap", gap);
  if (rc != 0) return rc;
  // storeDouble() separates the gap from an error code, and the code is then recorded through
  // refuse(). On an error *gap is not written.
  rc = storeDouble(QBX_get_mip_abs_gap(ctx), gap);
  return rc != 0 ? refuse(ctx, rc) : 0;
}
int QB_get_mip_rel_gap(QBX_context *ctx, double *gap) {
  int rc = scalarChecks(ctx, "QB_get_mip_rel_gap", gap);
  if (rc != 0) return rc;
  rc = storeDouble(QBX_get_mip_rel_gap(ctx), gap);
  return rc != 0 ? refuse(ctx, rc) : 0;
}
int QB_get_mip_incumbent_obj(QBX_context *ctx, double *obj) {
  int rc = scalarChecks(ctx, "QB_get_mip_incumbent_obj", obj);
  if (rc != 0) return rc;
  *obj = ctx->mipIncumbentObj;
  // The stored objective is written in either case. A return of 1 tells the host that there is no
  // incumbent behind it, and returnCode is not changed.
  return ctx->mipHaveIncumbent == 0 ? 1 : 0;
}
int QB_get_mip_relaxation_bnd(QBX_context *ctx, double *bnd) {
  int rc = scalarChecks(ctx, "QB_get_mip_relaxation_bnd", bnd);
  if (rc != 0) return rc;
  *bnd = ctx->mipRelaxBound;
  return 0;
}
int QB_get_mip_lastnode_obj(QBX_context *ctx, double *obj) {
  int rc = scalarChecks(ctx, "QB_get_mip_lastnode_obj", obj);
  if (rc != 0) return rc;
  *obj = ctx->mipLastNodeObj;
  return 0;
}
int QB_get_mip_incumbent_x(QBX_context *ctx, double *x) {
  int rc = scalarChecks(ctx, "QB_get_mip_incumbent_x", x);
  if (rc != 0) return rc;
  // Here, unlike in the objective getter, the output stays untouched when there is no incumbent.
  if (ctx->mipHaveIncumbent == 0) return 1;
  if (ctx->mipIncumbentX != nullptr && ctx->numVars > 0)
    memcpy(x, ctx->mipIncumbentX, sizeof(double) * static_cast<size_t>(ctx->numVars));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Final errors, presolve finding, release

namespace {
using ErrorFn = double (*)(QBX_context *);
// Shared body of the four final error getters; it treats the result as the gap getters do, so a
// value of -1 or below is returned as a code and not stored.
int forwardError(QBX_context *ctx, const char *name, ErrorFn fn, double *out) {
  int rc = scalarChecks(ctx, name, out);
  if (rc != 0) return rc;
  rc = storeDouble(fn(ctx), out);
  return rc != 0 ? refuse(ctx, rc) : 0;
}
}  // namespace

int QB_get_rel_opt_error(QBX_context *ctx, double *e) { return forwardError(ctx, "QB_get_rel_opt_error", QBX_get_rel_opt_error, e); }
int QB_get_abs_opt_error(QBX_context *ctx, double *e) { return forwardError(ctx, "QB_get_abs_opt_error", QBX_get_abs_opt_error, e); }
int QB_get_rel_feas_error(QBX_context *ctx, double *e) {
  return forwardError(ctx, "QB_get_rel_feas_error", QBX_get_rel_feas_error, e);
}
int QB_get_abs_feas_error(QBX_context *ctx, double *e) {
  return forwardError(ctx, "QB_get_abs_feas_error", QBX_get_abs_feas_error, e);
}

int QB_get_presolve_error(QBX_context *ctx, int *component, int *index, int *error, double *viol) {
  if (checkContext(ctx, 0, "QB_get_presolve_error") != 0) return QB_RC_INVALID_CONTEXT;
  // The four outputs are required together, and they are set to neutral values before the record
  // is looked at, so an accepted call leaves none of them undefined.
  if (component == nullptr || index == nullptr || error == nullptr || viol == nullptr)
    return refuse(ctx, QB_RC_NULL_ARGUMENT);
  *component = 0;
  *index = -1;
  *error = 0;
  *viol = 0.0;
  const QBX_presolve *p = ctx->presolveRecord;
  // Without a presolve record the neutral values stand: component 0, index -1, error 0 and
  // violation 0.
  if (p == nullptr) return 0;
  *component = p->errorComponent;
  *index = p->errorIndex;
  *error = p->errorCode;
  *viol = p->errorViolation;
  // The outputs are filled whatever the code is; the return value 1 marks a negative error code,
  // meaning that presolve recorded a finding.
  return p->errorCode < 0 ? 1 : 0;
}

// Takes no context, so its codes are only returned and cannot be stored. The length is tested
// first: a length of 0 with a null buffer gives the invalid value code, not the null argument one.
int QB_get_release(int length, char *release) {
  if (length <= 0) return QB_RC_INVALID_PARAM_VALUE;
  if (release == nullptr) return QB_RC_NULL_ARGUMENT;
  QBX_get_release(length, release);
  return 0;
}
