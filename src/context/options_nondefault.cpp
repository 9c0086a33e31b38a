// Printouts of the options whose values differ from their defaults, read from the context.
#include <stdio.h>
#include <string.h>

#include "context/messages.h"
#include "context/options.h"
#include "context/options_validate.h"

namespace {

// Prints option settings as aligned name/value lines through printMessage, taking the current
// values from the context and the defaults from the option list. Constant tables fix the names,
// number formats and print order. For each row, printRows looks the option up by field, tests it
// against its default and hands it to printValue, which formats it for printLine to pad and print.
// Options with their own print condition are handled between the tables by printNonDefaultOptions,
// which is why the general list is split into several arrays. The mixed-integer rows go through
// the same path from a separate entry point.
enum Form {
  kInt,      // "%d"
  kInt2,     // "%2d", one blank less of padding so that -1 lines up
  kDbl,      // "%g"
  kDblBare,  // "%g" after the name without a colon
  kStr       // "%s", printed when set
};

// The form must suit the option's type: the default test goes by the type in the option list, but
// printValue picks the slot to read by the form alone.
struct Row {
  const char *label;  // name as printed
  const char *field;  // option field
  Form form;
};

// Covers rows whose printed name equals the field name. Rows where they differ, such as
// feastol_abs for the field feastolabs, are written out in braces. The name becomes a string, so a
// misspelled one still compiles; if the lookup then finds no option, the row is skipped silently.
#define R(name, form) {#name, #name, form}

const Row kGeneralA[] = {
    R(algorithm, kInt), R(act_lpalg, kInt), R(act_lpdumpmps, kInt), R(act_lpfeastol, kDblBare),
    R(act_lppenalty, kInt), R(act_lppresolve, kInt), R(act_lpsolver, kInt), R(act_parametric, kInt),
    R(act_qpalg, kInt), R(act_qppenalty, kInt2), R(bar_conic_enable, kInt2), R(bar_directinterval, kInt2),
    R(bar_feasible, kInt), R(bar_feasmodetol, kDbl)};
// bar_initmu between these two: it prints when positive
const Row kGeneralB[] = {
    R(bar_initpi_mpec, kDbl), R(bar_initpt, kInt), R(bar_linsys, kInt2), R(bar_linsys_storage, kInt2),
    R(bar_maxcorrectors, kInt2), R(bar_maxcrossit, kInt), R(bar_maxrefactor, kInt), R(bar_murule, kInt),
    R(bar_penaltycons, kInt2), R(bar_penaltyrule, kInt), R(bar_refinement, kInt), R(bar_relaxcons, kInt),
    R(bar_slackboundpush, kDblBare), R(bar_switchobj, kInt), R(bar_switchrule, kInt2), R(bar_watchdog, kInt),
    R(bfgs_scaling, kInt), R(blasoption, kInt), R(blasoptionlib, kStr), R(bndrange, kDbl), R(cg_maxit, kInt2),
    R(cg_pmem, kInt), R(cg_precond, kInt), R(cg_stoptol, kDbl), R(convex, kInt2)};
// cplexlibname between these two, when act_lpsolver is 2
const Row kGeneralC[] = {
    R(cpuplatform, kInt2), R(datacheck, kInt), R(debug, kInt), R(delta, kDbl), R(derivcheck, kInt),
    R(derivcheck_terminate, kInt), R(derivcheck_type, kInt), R(derivcheck_tol, kDbl), R(eval_fcga, kInt),
    R(feastol, kDbl), {"feastol_abs", "feastolabs", kDbl}, R(findiff_relstepsize, kDbl),
    R(findiff_terminate, kInt), R(fstopval, kDbl), R(ftol, kDbl), R(ftol_iters, kInt), R(gradopt, kInt),
    R(hessopt, kInt), R(hessian_no_f, kInt), R(honorbnds, kInt2), R(infeastol, kDbl),
    R(infeastol_iters, kInt), R(initpenalty, kDblBare), R(linesearch, kInt), R(linesearch_maxtrials, kInt),
    R(linsolver, kInt), R(linsolver_inexact, kInt), R(linsolver_inexacttol, kDbl),
    R(linsolver_maxitref, kInt), R(linsolver_ooc, kInt), R(linsolver_pivottol, kDbl), R(lmsize, kInt),
    R(ma_maxtime_cpu, kDbl), R(ma_maxtime_real, kDbl), R(ma_outsub, kInt), R(ma_terminate, kInt),
    R(maxfevals, kInt), R(maxit, kInt), {"maxtime_cpu", "maxtimecpu", kDbl}, R(maxtime_real, kDbl)};
// ms_enable and, when it is 1, the multistart group (ms_maxsolves always) between these
const Row kMultistartA[] = {
    R(ms_deterministic, kInt), R(ms_maxbndrange, kDbl), R(ms_startptrange, kDbl), R(ms_seed, kInt)};
// Separate from kMultistartA so that ms_maxsolves can be printed between the two.
const Row kMultistartB[] = {
    R(ms_maxtime_cpu, kDbl), R(ms_maxtime_real, kDbl), R(ms_num_to_save, kInt), R(ms_outsub, kInt),
    R(ms_savetol, kDbl), R(ms_terminate, kInt), R(par_msnumthreads, kInt)};
const Row kGeneralD[] = {
    R(newpoint, kInt), R(objrange, kDbl), R(opttol, kDbl), {"opttol_abs", "opttolabs", kDbl},
    R(out_csvinfo, kInt), R(out_csvname, kStr), R(out_hints, kInt), R(outappend, kInt), R(outdir, kStr),
    R(outlev, kInt), R(outmode, kInt), R(outname, kStr), R(par_concurrent_evals, kInt),
    R(par_blasnumthreads, kInt), R(par_lsnumthreads, kInt), R(par_conicnumthreads, kInt),
    R(par_numthreads, kInt), R(pre_redundancylevel, kInt), R(pre_improvecoefficients, kInt), R(presolve, kInt),
    R(presolve_dbg, kInt), R(presolve_initpt, kInt2), R(presolve_level, kInt2), R(presolve_passes, kInt),
    R(presolve_tol, kDbl), R(presolveop_tighten, kInt2), R(restarts, kInt), R(restarts_maxit, kInt),
    R(scale, kInt), R(soc, kInt), R(strat_warm_start, kInt)};
// the Tuner group when tuner is 1
const Row kTuner[] = {
    R(tuner_optionsfile, kStr), R(tuner_maxtime_cpu, kDbl), R(tuner_maxtime_real, kDbl), R(tuner_outsub, kInt),
    R(tuner_terminate, kInt)};
// xpresslibname before these, when act_lpsolver is 3
const Row kGeneralE[] = {R(xtol, kDbl), R(xtol_iters, kInt)};

const Row kMip[] = {
    R(mip_branchrule, kInt), R(mip_clique, kInt), R(mip_cutting_plane, kInt), R(mip_cutfactor, kDblBare),
    R(mip_debug, kInt), R(mip_gub_branch, kInt), R(mip_heuristic, kInt2), R(mip_heuristic_diving, kInt2),
    R(mip_heuristic_feaspump, kInt2), R(mip_heuristic_maxit, kInt), R(mip_heuristic_mpec, kInt2),
    R(mip_heuristic_strategy, kInt2), R(mip_heuristic_terminate, kInt), R(mip_implications, kInt),
    R(mip_integer_tol, kDbl), R(mip_integral_gap_abs, kDbl), R(mip_integral_gap_rel, kDbl),
    R(mip_intvar_strategy, kInt), R(mip_knapsack, kInt), R(mip_lpalg, kInt), R(mip_maxnodes, kInt),
    R(mip_maxsolves, kInt), {"mip_maxtime_cpu", "mip_maxtimecpu", kDbl},
    {"mip_maxtime_real", "mip_maxtimereal", kDbl}, R(mip_method, kInt), R(mip_mir, kInt), R(mip_nodealg, kInt),
    R(mip_outinterval, kInt), R(mip_outlevel, kInt), R(mip_outsub, kInt), R(mip_pseudoinit, kInt),
    R(mip_relaxable, kInt), R(mip_rootalg, kInt), R(mip_rounding, kInt2), R(mip_selectdir, kInt),
    R(mip_selectrule, kInt), R(mip_strong_candlim, kInt), R(mip_strong_level, kInt), R(mip_strong_maxit, kInt),
    R(mip_terminate, kInt), R(mip_zerohalf, kInt)};

#undef R

// Column, counted from 0, where values start. "delta:" takes 6 characters, so 19 blanks follow.
const int kWidth = 25;

// "name:" (or "name" for the bare rows) padded to the column, then the value.
void printLine(QBX_context *ctx, const char *label, Form form, const char *value) {
  char head[64];
  int len = snprintf(head, sizeof head, form == kDblBare ? "%s" : "%s:", label);
  // For convex at -1, the head "convex:" takes 7 characters and the padding is 25 - 7 - 1 = 17, so
  // the minus sign lands in column 24 and the digit in column 25. A value of 1 is formatted as "
  // 1", which puts its digit in column 25 too.
  int pad = kWidth - len - (form == kInt2 ? 1 : 0);
  // Keeps at least one blank between name and value when a label fills the column.
  if (pad < 1) pad = 1;
  printMessage(ctx, "%s%*s%s\n", head, pad, "", value);
}

void printValue(QBX_context *ctx, const Row &row, const QBX_optionInfo *o) {
  char value[64];
  switch (row.form) {
    case kInt: snprintf(value, sizeof value, "%d", *optionIntSlot(ctx, o)); break;
    case kInt2: snprintf(value, sizeof value, "%2d", *optionIntSlot(ctx, o)); break;
    case kDbl:
    case kDblBare: snprintf(value, sizeof value, "%g", *optionDblSlot(ctx, o)); break;
    // Strings bypass the 64-byte buffer, so a long path is not cut off. The pointer must not be
    // null here: printRows ensures this through differsFromDefault, and printAlways relies on its
    // callers.
    case kStr: printLine(ctx, row.label, row.form, *optionStrSlot(ctx, o)); return;
  }
  printLine(ctx, row.label, row.form, value);
}

bool differsFromDefault(QBX_context *ctx, const QBX_optionInfo *o) {
  switch (o->type) {
    case QBX_OPTTYPE_INT: return *optionIntSlot(ctx, o) != o->intDefault;
    // The default is asked for with the context because that of feastolabs depends on the kind of
    // context; the table's plain dblDefault would not be enough.
    case QBX_OPTTYPE_DOUBLE: return !optionValuesEqual(*optionDblSlot(ctx, o), optionDblDefault(ctx, o));
    // A string option has null as its default, so any non-null pointer counts as set, even one to
    // an empty string.
    default: return *optionStrSlot(ctx, o) != nullptr;
  }
}

void printRows(QBX_context *ctx, const Row *rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const QBX_optionInfo *o = optionByField(rows[i].field);
    if (o != nullptr && differsFromDefault(ctx, o)) printValue(ctx, rows[i], o);
  }
}

// Skips the comparison with the default, so the caller decides whether the line appears. For a
// string option the caller must first check that it is set.
void printAlways(QBX_context *ctx, const char *field, Form form) {
  const QBX_optionInfo *o = optionByField(field);
  if (o != nullptr) printValue(ctx, Row{field, field, form}, o);
}

// Expands to two arguments, the array and its row count. It works only on true arrays; with a
// pointer the count would be wrong.
#define ROWS(a) a, sizeof a / sizeof a[0]

}  // namespace

void printNonDefaultOptions(QBX_context *ctx) {
  printRows(ctx, ROWS(kGeneralA));
  // The test is on the sign, not on the default: a positive value is printed even if it equals the
  // default, and zero or less is left out.
  if (ctx->bar_initmu > 0) printAlways(ctx, "bar_initmu", kDbl);
  printRows(ctx, ROWS(kGeneralB));
  // A library name that is set while another LP solver is selected is not printed.
  if (ctx->act_lpsolver == 2 && ctx->cplexlibname != nullptr) printAlways(ctx, "cplexlibname", kStr);
  printRows(ctx, ROWS(kGeneralC));
  if (ctx->ms_enable != 0) printAlways(ctx, "ms_enable", kInt);
  // Any other nonzero ms_enable prints its own line but none of the multistart settings, even
  // those changed from their defaults.
  if (ctx->ms_enable == 1) {
    printRows(ctx, ROWS(kMultistartA));
    printAlways(ctx, "ms_maxsolves", kInt);
    printRows(ctx, ROWS(kMultistartB));
  }
  printRows(ctx, ROWS(kGeneralD));
  if (ctx->tuner == 1) {
    // The padding is typed into the text instead of coming from printLine, so a change to kWidth
    // has to be repeated here.
    printMessage(ctx, "tuner:                   %d\n", 1);
    printRows(ctx, ROWS(kTuner));
  }
  if (ctx->act_lpsolver == 3 && ctx->xpresslibname != nullptr) printAlways(ctx, "xpresslibname", kStr);
  printRows(ctx, ROWS(kGeneralE));
}

void printNonDefaultMipOptions(QBX_context *ctx) { printRows(ctx, ROWS(kMip)); }
