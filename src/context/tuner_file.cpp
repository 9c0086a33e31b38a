// Tuner option files: the test set, the tunable options and the option snapshot.
#include "context/tuner_file.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "context/options_files.h"
#include "context/protocol.h"

// ---------------------------------------------------------------------------------------------
// Snapshot

void fillParamSet(const QBX_context *ctx, QBX_paramset *s) {
// The option list is included with these macros defined, so each entry becomes one assignment and
// a new option joins the snapshot without a change here. The trailing dots absorb the entry's
// other arguments. String options are copied as pointers: the snapshot shares the context's text
// and is good only as long as that text exists.
#define QB_OPT_INT(id, field, ...) s->field = ctx->field;
#define QB_OPT_DBL(id, field, ...) s->field = ctx->field;
#define QB_OPT_STR(id, field, ...) s->field = ctx->field;
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
}

// Allocates the snapshot on first use and overwrites the same record on later calls, so *snapshot
// must be null or a record from an earlier call.
void saveParamSet(QBX_context *ctx, QBX_paramset **snapshot) {
  if (*snapshot == nullptr) allocRecord(ctx, snapshot);
  fillParamSet(ctx, *snapshot);
}

void restoreParamSet(QBX_context *ctx, const QBX_paramset *s) {
// The mirror of fillParamSet over the same list, so exactly the fields that were saved are written
// back. String options get their old pointers again; no text is duplicated or released here.
#define QB_OPT_INT(id, field, ...) ctx->field = s->field;
#define QB_OPT_DBL(id, field, ...) ctx->field = s->field;
#define QB_OPT_STR(id, field, ...) ctx->field = s->field;
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
}

// Frees the record alone. The strings its fields point to are shared with the context and are not
// released here.
void freeParamSet(QBX_paramset **snapshot) { freeRecord(snapshot); }

// ---------------------------------------------------------------------------------------------
// Printing a snapshot

namespace {

// How a value is laid out. kInt2 prints an integer two characters wide and starts one column
// earlier, so that a minus sign stands left of the column in which the digits line up.
enum RowForm { kInt, kInt2, kDbl, kStr };

// Label and field are separate because a few options are stored under another name than the one
// printed: feastol_abs is held in the field feastolabs.
struct PrintRow {
  const char *label;  // name as printed
  const char *field;  // option field
  RowForm form;
};

// Prints "label:", spaces up to column width, then the value. With width 22, act_qppenalty and its
// colon take 14 characters; as kInt2 it gets 22 - 14 - 1 = 7 spaces and a value such as " 1", so
// the digit falls where a kInt value would start after 8 spaces.
void printPadded(QBX_context *ctx, const char *label, int width, RowForm form, const char *value) {
  char head[64];
  int len = snprintf(head, sizeof head, "%s:", label);
  int pad = width - len - (form == kInt2 ? 1 : 0);
  // A label that reaches the value column still gets one space between the colon and the value.
  if (pad < 1) pad = 1;
  printMessage(ctx, "%s%*s%s\n", head, pad, "", value);
}

// Offsets of the snapshot's fields, in the order of the option list (the order of optionAt).
const size_t kSnapshotOffsets[] = {
#define QB_OPT_INT(ident, field, ...) offsetof(QBX_paramset, field),
#define QB_OPT_DBL(ident, field, ...) offsetof(QBX_paramset, field),
#define QB_OPT_STR(ident, field, ...) offsetof(QBX_paramset, field),
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
};

// Address of an option's field inside the snapshot. The option's position in the table is its
// distance from optionAt(0), and the offsets stand in the same order, so o must point into that
// table and not to a copy of an entry.
const char *snapshotField(const QBX_paramset *s, const QBX_optionInfo *o) {
  return reinterpret_cast<const char *>(s) + kSnapshotOffsets[o - optionAt(0)];
}
// The three readers copy the bytes out as the type they return and check nothing, so the caller
// must pick the one that fits o->type, as differs and formatValue do.
int32_t snapInt(const QBX_paramset *s, const QBX_optionInfo *o) {
  int32_t v;
  memcpy(&v, snapshotField(s, o), sizeof v);
  return v;
}
double snapDbl(const QBX_paramset *s, const QBX_optionInfo *o) {
  double v;
  memcpy(&v, snapshotField(s, o), sizeof v);
  return v;
}
const char *snapStr(const QBX_paramset *s, const QBX_optionInfo *o) {
  const char *v;
  memcpy(&v, snapshotField(s, o), sizeof v);
  return v;
}

// True when the option is worth printing. Integers are compared with the default in the option
// table, doubles through optionValuesEqual with a default that may depend on the context, and a
// string counts as changed as soon as it is not null.
bool differs(const QBX_context *ctx, const QBX_paramset *s, const QBX_optionInfo *o) {
  switch (o->type) {
    case QBX_OPTTYPE_INT: return snapInt(s, o) != o->intDefault;
    case QBX_OPTTYPE_DOUBLE: return !optionValuesEqual(snapDbl(s, o), optionDblDefault(ctx, o));
    default: return snapStr(s, o) != nullptr;
  }
}

// Value of a snapshot field as text.
void formatValue(const QBX_paramset *s, const QBX_optionInfo *o, RowForm form, char *buf, size_t size) {
  switch (o->type) {
    case QBX_OPTTYPE_INT: snprintf(buf, size, form == kInt2 ? "%2d" : "%d", snapInt(s, o)); break;
    case QBX_OPTTYPE_DOUBLE: snprintf(buf, size, "%g", snapDbl(s, o)); break;
    default: snprintf(buf, size, "%s", snapStr(s, o) != nullptr ? snapStr(s, o) : ""); break;
  }
}

// Prints the rows whose value differs from the default, in table order. A field name that
// optionByField does not find is skipped silently, so a misspelt name in a table shows up only as
// a missing line.
void printRows(QBX_context *ctx, const QBX_paramset *s, const PrintRow *rows, size_t n, int width) {
  for (size_t i = 0; i < n; ++i) {
    const QBX_optionInfo *o = optionByField(rows[i].field);
    if (o == nullptr || !differs(ctx, s, o)) continue;
    // Longer text is cut off by snprintf at this size, terminator included.
    char value[1100];
    formatValue(s, o, rows[i].form, value, sizeof value);
    printPadded(ctx, rows[i].label, width, rows[i].form, value);
  }
}

// For rows whose printed label equals the field name; the others are written out with both names.
#define R(name, form) {#name, #name, form}
// The order of the rows is the order of the printout. The general options are split over several
// tables because printParamSetOptions prints rows with conditions of their own between them.
const PrintRow kGeneralRows1[] = {
    R(algorithm, kInt), R(act_lpalg, kInt), R(act_lpfeastol, kDbl), R(act_lppenalty, kInt),
    R(act_lppresolve, kInt), R(act_lpsolver, kInt), R(act_parametric, kInt), R(act_qpalg, kInt),
    R(act_qppenalty, kInt2), R(bar_conic_enable, kInt2), R(bar_directinterval, kInt2),
    R(bar_feasible, kInt), R(bar_feasmodetol, kDbl)};
const PrintRow kGeneralRows2[] = {
    R(bar_initpi_mpec, kDbl), R(bar_initpt, kInt), R(bar_linsys, kInt2), R(bar_linsys_storage, kInt2),
    R(bar_maxcorrectors, kInt2), R(bar_maxcrossit, kInt), R(bar_maxrefactor, kInt), R(bar_murule, kInt),
    R(bar_penaltycons, kInt2), R(bar_penaltyrule, kInt), R(bar_refinement, kInt), R(bar_relaxcons, kInt),
    R(bar_slackboundpush, kDbl), R(bar_switchobj, kInt), R(bar_switchrule, kInt2), R(bfgs_scaling, kInt),
    R(blasoption, kInt), R(blasoptionlib, kStr), R(bndrange, kDbl), R(cg_maxit, kInt), R(cg_pmem, kInt),
    R(cg_precond, kInt), R(cg_stoptol, kDbl), R(convex, kInt2)};
const PrintRow kGeneralRows3[] = {
    R(cpuplatform, kInt2), R(debug, kInt), R(delta, kDbl), R(eval_fcga, kInt), R(feastol, kDbl),
    {"feastol_abs", "feastolabs", kDbl}, R(findiff_relstepsize, kDbl), R(findiff_terminate, kInt),
    R(gradopt, kInt), R(hessopt, kInt), R(hessian_no_f, kInt), R(honorbnds, kInt2), R(infeastol, kDbl),
    R(infeastol_iters, kInt), R(initpenalty, kDbl), R(linesearch, kInt), R(linesearch_maxtrials, kInt),
    R(linsolver, kInt), R(linsolver_inexact, kInt), R(linsolver_inexacttol, kDbl),
    R(linsolver_maxitref, kInt), R(linsolver_ooc, kInt), R(linsolver_pivottol, kDbl), R(lmsize, kInt),
    R(ma_maxtime_cpu, kDbl), R(ma_maxtime_real, kDbl), R(ma_outsub, kInt), R(ma_terminate, kInt),
    R(maxfevals, kInt), R(maxit, kInt)};
const PrintRow kMsRows[] = {
    R(ms_deterministic, kInt), R(ms_maxbndrange, kDbl), R(ms_startptrange, kDbl), R(ms_seed, kInt)};
const PrintRow kMsRows2[] = {
    R(ms_maxtime_cpu, kDbl), R(ms_maxtime_real, kDbl), R(ms_num_to_save, kInt), R(ms_outsub, kInt),
    R(ms_savetol, kDbl), R(ms_terminate, kInt), R(par_msnumthreads, kInt)};
const PrintRow kGeneralRows4[] = {
    R(newpoint, kInt), R(objrange, kDbl), R(opttol, kDbl), {"opttol_abs", "opttolabs", kDbl},
    R(out_hints, kInt), R(outappend, kInt), R(outdir, kStr), R(outlev, kInt), R(outmode, kInt),
    R(outname, kStr), R(par_concurrent_evals, kInt), R(par_blasnumthreads, kInt),
    R(par_lsnumthreads, kInt), R(par_conicnumthreads, kInt), R(par_numthreads, kInt),
    R(pre_redundancylevel, kInt)};
const PrintRow kGeneralRows5[] = {
    R(presolve, kInt), R(presolve_dbg, kInt), R(presolve_initpt, kInt2), R(presolve_level, kInt2),
    R(presolve_passes, kInt), R(presolve_tol, kDbl), R(presolveop_tighten, kInt2), R(restarts, kInt),
    R(restarts_maxit, kInt), R(scale, kInt), R(soc, kInt), R(strat_warm_start, kInt)};
const PrintRow kTunerRows[] = {
    R(tuner_maxtime_cpu, kDbl), R(tuner_maxtime_real, kDbl), R(tuner_outsub, kInt), R(tuner_terminate, kInt)};
const PrintRow kMipRows[] = {
    R(mip_branchrule, kInt), R(mip_clique, kInt), R(mip_cutting_plane, kInt), R(mip_gub_branch, kInt),
    R(mip_heuristic, kInt), R(mip_heuristic_diving, kInt2), R(mip_heuristic_feaspump, kInt2),
    R(mip_heuristic_maxit, kInt), R(mip_heuristic_mpec, kInt2), R(mip_heuristic_strategy, kInt2),
    R(mip_heuristic_terminate, kInt), R(mip_implications, kInt)};
const PrintRow kMipRows2[] = {
    R(mip_knapsack, kInt), R(mip_lpalg, kInt), R(mip_maxnodes, kInt), R(mip_maxsolves, kInt),
    R(mip_method, kInt), R(mip_nodealg, kInt), R(mip_pseudoinit, kInt), R(mip_rootalg, kInt),
    R(mip_rounding, kInt), R(mip_selectdir, kInt), R(mip_selectrule, kInt), R(mip_zerohalf, kInt)};
#undef R

// Expands to two arguments, the array and its length. It needs a real array: with a pointer the
// division would give a wrong count.
#define ROWS(a) a, sizeof a / sizeof a[0]

}  // namespace

// Prints the options of a snapshot that were changed, in a fixed order; a null snapshot prints
// nothing. Most rows go through the tables and their comparison with the defaults, while those
// handled one by one here have conditions of their own.
void printParamSetOptions(QBX_context *ctx, const QBX_paramset *s) {
  if (s == nullptr) return;
  const int w = 22;
  printRows(ctx, s, ROWS(kGeneralRows1), w);
  // Shown for every positive value, without a comparison with the default; zero or a negative
  // value prints nothing.
  if (s->bar_initmu > 0) {
    char v[64];
    snprintf(v, sizeof v, "%g", s->bar_initmu);
    printPadded(ctx, "bar_initmu", w, kDbl, v);
  }
  printRows(ctx, s, ROWS(kGeneralRows2), w);
  // The library name is printed only when the chosen LP solver uses it: act_lpsolver 2 here, and 3
  // for xpresslibname below.
  if (s->act_lpsolver == 2 && s->cplexlibname != nullptr) printPadded(ctx, "cplexlibname", w, kStr, s->cplexlibname);
  printRows(ctx, s, ROWS(kGeneralRows3), w);
  if (s->ms_enable != 0) {
    char v[32];
    snprintf(v, sizeof v, "%d", s->ms_enable);
    printPadded(ctx, "ms_enable", w, kInt, v);
  }
  // The multistart details are printed for ms_enable 1 only, although the line above shows any
  // nonzero value. ms_maxsolves is printed here without a comparison with its default.
  if (s->ms_enable == 1) {
    printRows(ctx, s, ROWS(kMsRows), w);
    char v[32];
    snprintf(v, sizeof v, "%d", s->ms_maxsolves);
    printPadded(ctx, "ms_maxsolves", w, kInt, v);
    printRows(ctx, s, ROWS(kMsRows2), w);
  }
  printRows(ctx, s, ROWS(kGeneralRows4), w);
  // With its colon this label takes 24 characters, more than the 22 columns of the other rows, so
  // the line carries its own spacing.
  if (s->pre_improvecoefficients != 0) printMessage(ctx, "pre_improvecoefficients:   %d\n", s->pre_improvecoefficients);
  printRows(ctx, s, ROWS(kGeneralRows5), w);
  if (s->tuner == 1) {
    printPadded(ctx, "tuner", w, kInt, "1");
    printRows(ctx, s, ROWS(kTunerRows), w);
  }
  if (s->act_lpsolver == 3 && s->xpresslibname != nullptr) printPadded(ctx, "xpresslibname", w, kStr, s->xpresslibname);
  {
    // differs reads the entry at once, so the option list has to keep one for the field xtol.
    const QBX_optionInfo *o = optionByField("xtol");
    if (differs(ctx, s, o)) {
      char v[64];
      snprintf(v, sizeof v, "%g", s->xtol);
      printPadded(ctx, "xtol", w, kDbl, v);
    }
  }
  // Mixed-integer rows in the layout of the mixed-integer printout.
  const int mw = 25;
  // The first three rows are printed apart so that mip_cutfactor can follow mip_cutting_plane. A
  // row inserted at the front of kMipRows shifts this split, and the 3 here and in the second call
  // must change together.
  printRows(ctx, s, kMipRows, 3, mw);
  if (s->mip_cutfactor != 1.0) printMessage(ctx, "mip_cutfactor:           %.5f\n", s->mip_cutfactor);
  printRows(ctx, s, kMipRows + 3, sizeof kMipRows / sizeof kMipRows[0] - 3, mw);
  if (s->mip_integer_tol != 1e-8) printMessage(ctx, "mip_integer_tol:         %.5f\n", s->mip_integer_tol);
  printRows(ctx, s, ROWS(kMipRows2), mw);
}

// ---------------------------------------------------------------------------------------------
// Tunable options

namespace {

// An option the Tuner may vary. Kind 2 has a range lo..hi of integers that is tried when the file
// lists no values; kind 1 has no such range (both bounds are -1) and needs listed values. This
// kind is not the kind argument of tunerReadLine, which describes the option line.
struct Tunable {
  const char *name;
  int kind;
  int lo, hi;
};

// Names are spelled as in an options file, so feastol_abs and not the field name feastolabs. A
// range includes both ends: linsolver without listed values tries 2 to 8, seven values.
const Tunable kTunables[] = {
    {"algorithm", 2, 1, 4}, {"mip_rootalg", 2, 1, 4}, {"hessopt", 2, 1, 6}, {"bar_murule", 2, 1, 6},
    {"findiff_terminate", 2, 0, 1}, {"bar_refinement", 2, 0, 1}, {"act_lppresolve", 2, 0, 1},
    {"act_qppenalty", 2, 0, 1}, {"bar_conic_enable", 2, 0, 1}, {"convex", 2, 0, 1},
    {"linsolver_inexact", 2, 0, 1}, {"cg_precond", 2, 0, 1}, {"presolve", 2, 0, 1}, {"scale", 2, 0, 1},
    {"mip_cutting_plane", 2, 0, 1}, {"mip_gub_branch", 2, 0, 1}, {"mip_heuristic_feaspump", 2, 0, 1},
    {"mip_heuristic_mpec", 2, 0, 1}, {"mip_heuristic_diving", 2, 0, 1}, {"mip_implications", 2, 0, 1},
    {"mip_selectdir", 2, 0, 1}, {"presolveop_tighten", 2, 0, 1}, {"pre_improvecoefficients", 2, 0, 1},
    {"bar_switchobj", 2, 0, 2}, {"act_parametric", 2, 0, 2}, {"blasoption", 2, 0, 2},
    {"honorbnds", 2, 0, 2}, {"linsolver_ooc", 2, 0, 2}, {"presolve_initpt", 2, 0, 2}, {"soc", 2, 0, 2},
    {"mip_mir", 2, 0, 2}, {"bar_feasible", 2, 0, 3}, {"bar_relaxcons", 2, 0, 3}, {"act_lpalg", 2, 0, 3},
    {"linesearch", 2, 0, 3}, {"mip_clique", 2, 0, 3}, {"mip_heuristic_strategy", 2, 0, 3},
    {"mip_knapsack", 2, 0, 3}, {"mip_zerohalf", 2, 0, 3}, {"pre_redundancylevel", 2, 0, 3},
    {"mip_heuristic", 2, 0, 4}, {"mip_rounding", 2, 0, 4}, {"bar_penaltyrule", 2, 1, 2},
    {"presolve_level", 2, 1, 2}, {"mip_heuristic_terminate", 2, 1, 2}, {"mip_method", 2, 1, 2},
    {"mip_pseudoinit", 2, 1, 2}, {"bar_linsys_storage", 2, 1, 2}, {"bfgs_scaling", 2, 1, 2},
    {"bar_initpt", 2, 1, 3}, {"bar_penaltycons", 2, 1, 3}, {"bar_switchrule", 2, 1, 3},
    {"act_lppenalty", 2, 1, 3}, {"act_lpsolver", 2, 1, 3}, {"lpsolver", 2, 1, 3}, {"act_qpalg", 2, 1, 3},
    {"mip_branchrule", 2, 1, 3}, {"mip_lpalg", 2, 1, 3}, {"mip_selectrule", 2, 1, 3},
    {"bar_linsys", 2, 1, 3}, {"cpuplatform", 2, 1, 5}, {"mip_nodealg", 2, 1, 5}, {"linsolver", 2, 2, 8},
    {"lmsize", 2, 1, 100},
    {"findiff_relstepsize", 1, -1, -1}, {"bar_directinterval", 1, -1, -1}, {"bar_feasmodetol", 1, -1, -1},
    {"bar_initmu", 1, -1, -1}, {"linesearch_maxtrials", 1, -1, -1}, {"bar_maxcorrectors", 1, -1, -1},
    {"bar_maxcrossit", 1, -1, -1}, {"bar_maxrefactor", 1, -1, -1}, {"delta", 1, -1, -1},
    {"feastol", 1, -1, -1}, {"feastol_abs", 1, -1, -1}, {"linsolver_inexacttol", 1, -1, -1},
    {"linsolver_maxitref", 1, -1, -1}, {"restarts", 1, -1, -1}, {"restarts_maxit", 1, -1, -1},
    {"cg_maxit", 1, -1, -1}, {"cg_pmem", 1, -1, -1}, {"cg_stoptol", 1, -1, -1}, {"objrange", 1, -1, -1},
    {"bndrange", 1, -1, -1}, {"opttol", 1, -1, -1}, {"opttol_abs", 1, -1, -1},
    {"par_blasnumthreads", 1, -1, -1}, {"par_lsnumthreads", 1, -1, -1}, {"par_conicnumthreads", 1, -1, -1},
    {"par_concurrent_evals", 1, -1, -1}, {"par_numthreads", 1, -1, -1}, {"linsolver_pivottol", 1, -1, -1},
    {"presolve_passes", 1, -1, -1}, {"presolve_tol", 1, -1, -1}, {"xtol", 1, -1, -1},
    {"mip_cutfactor", 1, -1, -1}, {"mip_heuristic_maxit", 1, -1, -1}, {"mip_integer_tol", 1, -1, -1},
    {"mip_maxnodes", 1, -1, -1}, {"mip_maxsolves", 1, -1, -1},
};

// Locale-independent atof: text that is not a number gives 0.
double valueOf(const char *token) {
  double v = 0.0;
  if (parseOptionDouble(token, &v) == 0) return 0.0;
  return v;
}

// Appends an entry; false (with a message) when a limit would be passed.
bool addEntry(QBX_context *ctx, QBX_tunerSet *set, const char *name, int type, const double *values, int count) {
  // Every test comes before the first write to the entry list, so a refused option leaves the
  // entries and the combination count as they were; only the overflow case records itself in the
  // set.
  if (set->numEntries >= QBX_TUNER_MAX_ENTRIES) {
    printMessage(ctx, "Quembra Tuner ignoring option '%s': at most %d options can be tuned.\n", name,
                 QBX_TUNER_MAX_ENTRIES);
    return false;
  }
  if (count > QBX_TUNER_MAX_VALUES) {
    printMessage(ctx, "Quembra Tuner ignoring option '%s': at most %d values per option.\n", name,
                 QBX_TUNER_MAX_VALUES);
    return false;
  }
  // Besides refusing an empty list, this keeps the division in the next test from dividing by
  // zero.
  if (count < 1) return false;
  // Tests the product without forming it, since signed overflow is undefined. The product fits
  // exactly when numCombinations is at most INT64_MAX / count, rounded down.
  if (set->numCombinations > INT64_MAX / count) {
    set->overflowed = 1;
    printMessage(ctx, "Quembra Tuner ignoring option '%s': too many option combinations.\n", name);
    return false;
  }
  if (strlen(name) >= QBX_TUNER_NAME_SIZE) {
    printMessage(ctx, "Quembra Tuner ignoring option '%s': name too long.\n", name);
    return false;
  }
  QBX_tunerEntry &e = set->entries[set->numEntries];
  memset(&e, 0, sizeof e);
  snprintf(e.name, sizeof e.name, "%s", name);
  e.type = type;
  // The stride is the number of combinations before this option joins, so it must be taken before
  // the multiplication below. From 1, an option with 3 values gets stride 1 and makes 3
  // combinations; a second with 2 values gets stride 3 and makes 6. In this numbering, combination
  // 4 is value 4 / 1 % 3 = 1 of the first and 4 / 3 % 2 = 1 of the second.
  e.stride = set->numCombinations;
  e.numValues = count;
  for (int i = 0; i < count; ++i) e.values[i] = values[i];
  if (count > set->maxValues) set->maxValues = count;
  set->numCombinations *= count;
  ++set->numEntries;
  return true;
}

}  // namespace

// Gives other source files access to addEntry. It does not ask findTunableOption whether the name
// can be tuned; that is left to the caller.
bool tunerSetAddEntry(QBX_context *ctx, QBX_tunerSet *set, const char *name, int type, const double *values,
                      int count) {
  return addEntry(ctx, set, name, type, values, count);
}

// Returns 0 for an option that cannot be tuned, 1 when values must be listed and 2 when a default
// range exists. Case is ignored in the name. lo and hi may be null; they are -1 unless the result
// is 2.
int findTunableOption(QBX_context *ctx, const char *name, int *lo, int *hi) {
  if (lo != nullptr) *lo = -1;
  if (hi != nullptr) *hi = -1;
  if (name == nullptr) return 0;
  for (const Tunable &t : kTunables) {
    if (strcasecmp(name, t.name) != 0) continue;
    // With modelMode 0, hessopt is reported as not tunable even though the table lists it.
    if (strcmp(t.name, "hessopt") == 0 && ctx->modelMode == 0) return 0;
    if (t.kind == 2) {
      if (lo != nullptr) *lo = t.lo;
      if (hi != nullptr) *hi = t.hi;
    }
    return t.kind;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Reading a Tuner file

void tunerReadBegin(QBX_context *ctx, QBX_tunerReadState *st) {
  // Clears what an earlier read left in the state, above all algorithmSeen, which would otherwise
  // make tunerReadEnd add an old list.
  memset(st, 0, sizeof *st);
  if (ctx->tunerSet == nullptr) {  // a direct read in Tuner mode, without QBX_load_tuner_file
    allocRecord(ctx, &ctx->tunerSet);
    // The count is a product over the options, so it starts at 1; from 0 it would stay 0 whatever
    // is added.
    ctx->tunerSet->numCombinations = 1;
  }
  // The lmsize test in tunerReadLine uses this value, so it does not depend on what ctx->hessopt
  // is by the time that line is reached.
  st->hessoptAtStart = ctx->hessopt;
}

// Turns one line of the file into a test-set entry. tokens[0] is the option name and the rest are
// its values, so numTokens is at least 1. Lines that cannot be used are reported or skipped, and
// reading goes on.
void tunerReadLine(QBX_context *ctx, QBX_tunerReadState *st, int numTokens, char **tokens, int kind) {
  const char *name = tokens[0];
  if (kind == 3) {
    printMessage(ctx, "Character type option '%s' defined in Tuner options file will be ignored.\n", name);
    return;
  }
  if (kind != 1 && kind != 2) return;  // deprecated names and the like
  QBX_tunerSet *set = ctx->tunerSet;
  int lo = -1, hi = -1;
  int tunable = findTunableOption(ctx, name, &lo, &hi);
  // The first setting of an option wins and a later one changes nothing. An entry found here may
  // still be untunable, because tunerSetAddEntry adds names without that check; hence the two
  // messages.
  for (int i = 0; i < set->numEntries; ++i) {
    if (strcasecmp(set->entries[i].name, name) != 0) continue;
    if (tunable == 0) {
      printMessage(ctx, "Quembra Tuner ignoring option '%s', which is not a valid tuning option.\n", name);
    } else {
      printMessage(ctx, "Tuning option '%s' has been set multiple times in the Tuner options file.\n", name);
      printMessage(ctx, "Only the first setting will be used.\n");
    }
    return;
  }
  if (tunable == 0) {
    printMessage(ctx, "Quembra Tuner ignoring option '%s', which is not a valid tuning option.\n", name);
    return;
  }
  int numListed = numTokens - 1;
  // Without listed values only kind 2 can go on, as it has a range to fall back on.
  if (numListed == 0 && tunable == 1) {
    printMessage(ctx, "Quembra Tuner ignoring option '%s', which has no tuning value settings.\n", name);
    return;
  }
  if (st->hessoptAtStart != 6 && strcasecmp(name, "lmsize") == 0) {
    printMessage(ctx, "Quembra Tuner ignoring option '%s', which is only valid for the LBFGS Hessian option.\n",
                 name);
    return;
  }
  double values[QBX_TUNER_MAX_VALUES];
  int count = 0;
  // Listed values replace the default range. Both loops stop at QBX_TUNER_MAX_VALUES, the size of
  // the array, so values beyond it are not taken.
  if (numListed > 0) {
    for (int i = 0; i < numListed && count < QBX_TUNER_MAX_VALUES; ++i) values[count++] = valueOf(tokens[1 + i]);
  } else {
    for (int v = lo; v <= hi && count < QBX_TUNER_MAX_VALUES; ++v) values[count++] = v;
  }
  // The algorithm list is held back in the read state and joins the set in tunerReadEnd, after all
  // other options.
  if (strcasecmp(name, "algorithm") == 0) {
    if (numListed == 0) {
      count = 0;
      // This range overrides the one in kTunables, which is also 1 to 4; a change of the default
      // algorithms has to be made in both places.
      for (int v = 1; v <= 4; ++v) values[count++] = v;
    }
    // algorithmValues must have room for as many doubles as the local array, since count can reach
    // QBX_TUNER_MAX_VALUES.
    memcpy(st->algorithmValues, values, sizeof(double) * static_cast<size_t>(count));
    st->numAlgorithmValues = count;
    st->algorithmSeen = 1;
    return;
  }
  addEntry(ctx, set, name, kind, values, count);
}

// Adds the algorithm as the last entry, which gives it the largest stride, so combinations with
// the same algorithm are numbered consecutively. If the other options make 6 combinations, 0 to 5
// belong to the first algorithm and 6 to 11 to the second. The flag is set only when addEntry
// accepts the list.
void tunerReadEnd(QBX_context *ctx, QBX_tunerReadState *st) {
  if (!st->algorithmSeen) return;
  if (addEntry(ctx, ctx->tunerSet, "algorithm", 1, st->algorithmValues, st->numAlgorithmValues))
    ctx->tunerSet->algorithmFlag = 1;
}

// Expects a context that was already checked. The refusals come before the file is opened, so a
// call at the wrong time does not touch the file or the test set.
int loadTunerFileChecked(QBX_context *ctx, const char *path) {
  if (ctx->errorFlag) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->isSolving) {
    printMessage(ctx, "WARNING: Cannot call QBX_load_tuner_file while solving.\n");
    if (lockHeldByCaller(ctx)) lockContext(ctx, "QBX_load_tuner_file");
    // The code is returned in any case, but stored in the context only when refusalMayStore allows
    // it.
    if (refusalMayStore(ctx)) ctx->returnCode = QB_RC_CALL_OUT_OF_ORDER;
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  // A null path takes the same way out as a file that cannot be opened.
  FILE *file = path != nullptr ? fopen(path, "r") : nullptr;
  if (file == nullptr) return refuseUnreadable(ctx, "WARNING", path);
  int rc = loadTunerFileStream(ctx, file, path);
  // loadTunerFileStream leaves the stream open whatever its result, so it is closed here once.
  fclose(file);
  return rc;
}

// Replaces the test set with the one in the file while leaving the options at their values from
// before the call: the lines are read between a snapshot and its restore. The caller keeps
// ownership of file.
int loadTunerFileStream(QBX_context *ctx, FILE *file, const char *path) {
  // Read the whole text first: a directory or a stream failing part-way leaves the test set,
  // the options and tuner_optionsfile as they were.
  QBX_fileText text;
  if (!readFileText(file, &text)) return refuseUnreadable(ctx, "WARNING", path);
  FILE *lines = openFileText(&text);
  if (lines == nullptr) {
    freeFileText(&text);
    ctx->returnCode = QB_RC_NO_MEMORY;
    return QB_RC_NO_MEMORY;
  }
  // The snapshot lives on this frame (plain data): if reading jumps back, the options are
  // still restored below.
  QBX_paramset snapshot;
  // Changed inside the protected call and read after it. Without volatile, their values would be
  // undefined when the call is left by a jump.
  volatile bool saved = false, restored = false;
  int rc = lockedCall(ctx, "QBX_load_tuner_file", [&] {
    if (ctx->tunerSet == nullptr) allocRecord(ctx, &ctx->tunerSet);
    QBX_tunerSet *set = ctx->tunerSet;
    // Starts an empty test set. Old entries need no clearing, because addEntry zeroes a slot
    // before it fills it.
    set->numCombinations = 1;
    set->numEntries = 0;
    set->maxValues = 0;
    set->algorithmFlag = 0;
    set->overflowed = 0;
    fillParamSet(ctx, &snapshot);
    // Set only after the snapshot is complete, so a jump out of the allocation above cannot lead
    // to restoring from an unfilled record.
    saved = true;
    int readRc = readParamLines(ctx, lines, QBX_PARAMFILE_TUNER, nullptr);
    restoreParamSet(ctx, &snapshot);
    restored = true;
    // The path is stored only when no Tuner file name is set yet; an existing one is kept.
    if (ctx->tuner_optionsfile == nullptr) setOwnedString(ctx, &ctx->tuner_optionsfile, path);
    set->loaded = 1;
    // Any negative result of the reader becomes this one code. The options are restored and the
    // set is marked as loaded by then, in this case too.
    return readRc < 0 ? QB_RC_INVALID_PARAM_VALUE : 0;
  });
  // Reached with saved but not restored when the reading was left by a jump. The options are then
  // put back under a lock taken anew, since the protected call is over.
  if (saved && !restored && lockContext(ctx, "QBX_load_tuner_file") == 0) {
    restoreParamSet(ctx, &snapshot);
    unlockContext(ctx);
  }
  // The stream was opened on the text, so it is closed before the text is freed.
  fclose(lines);
  freeFileText(&text);
  return rc;
}

int QBX_load_tuner_file(QBX_context *ctx, const char *path) {
  // Comes first because loadTunerFileChecked reads fields of ctx straight away.
  if (checkContext(ctx, 0, "QBX_load_tuner_file") != 0) return QB_RC_INVALID_CONTEXT;
  return loadTunerFileChecked(ctx, path);
}

// A second public name for the same call, with the same result codes.
int QB_load_tuner_file(QBX_context *ctx, const char *path) { return QBX_load_tuner_file(ctx, path); }
