// Saving option files: a header, then one block per option (help text, the option's line and
// a blank line) in a fixed order. The reader of option files reads such a file back.
#include <charconv>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "context/messages.h"
#include "context/options.h"
#include "context/options_files.h"

namespace {

// kWord and kNum both read an int32_t field; kWord differs in trying the value's word first. kReal
// reads a double and kText a char pointer. A row's kind must match the type of its option, because
// the slot accessors in options.h cast the field without looking at the type.
enum SaveKind { kWord, kNum, kReal, kText };

// The two names differ for a few options: the row {"feastol_abs", "feastolabs"} is looked up by
// its field feastolabs, but its line starts with feastol_abs.
struct SaveRow {
  const char *name;   // name written in the file
  const char *field;  // option field
  // At least 1, since nothing else separates name and value. With twoWide it must be at least 2,
  // or a two-digit number would touch the name.
  int blanks;         // blanks between name and value
  SaveKind kind;
  bool twoWide;       // a number is written as "%2d" after one blank less
};

// Both macros turn one identifier into the written name and the field name, so they suit just the
// rows where the two agree; the others are spelled out as braces.
#define S(name, blanks, kind) {#name, #name, blanks, kind, false}
#define S2(name, blanks, kind) {#name, #name, blanks, kind, true}
// Table order is file order. A field that optionByField does not find is skipped without a
// message, and an option missing from both this table and kExtraFields is not saved, so a new
// option needs an entry in one of them.
const SaveRow kRows[] = {
    S(algorithm, 4, kWord), S(act_lpalg, 4, kWord), S(act_lpdumpmps, 5, kWord), S(act_lpfeastol, 3, kReal),
    S(act_lppenalty, 4, kWord), S(act_lppresolve, 3, kWord), S(act_lpsolver, 1, kWord),
    S(act_parametric, 4, kWord), S(act_qpalg, 4, kWord), S(act_qppenalty, 4, kWord),
    S(bar_conic_enable, 2, kWord), S(bar_directinterval, 2, kNum), S(bar_feasible, 1, kWord),
    S(bar_feasmodetol, 2, kReal), S(bar_initmu, 3, kReal), S(bar_initpi_mpec, 2, kReal),
    S(bar_initpt, 3, kWord), S2(bar_linsys, 13, kWord), S(bar_linsys_storage, 5, kWord),
    S(bar_maxcorrectors, 2, kNum), S(bar_maxcrossit, 3, kNum), S(bar_maxrefactor, 2, kNum),
    S(bar_murule, 3, kWord), S(bar_penaltycons, 3, kWord), S(bar_penaltyrule, 3, kWord),
    S(bar_refinement, 4, kWord), S(bar_relaxcons, 5, kWord), S(bar_slackboundpush, 2, kReal),
    S(bar_switchobj, 5, kWord), S(bar_switchrule, 4, kWord), S(bar_watchdog, 6, kWord),
    S(bfgs_scaling, 5, kWord), S(blasoption, 3, kWord), S(bndrange, 5, kReal), S2(cg_maxit, 5, kNum),
    S(cg_pmem, 7, kNum), S(cg_precond, 4, kNum), S(cg_stoptol, 4, kReal), S(convex, 12, kWord),
    S2(cpuplatform, 7, kWord), S(datacheck, 4, kWord), S(debug, 8, kWord), S(delta, 8, kReal),
    S(derivcheck, 3, kWord), S(derivcheck_terminate, 1, kWord), S(derivcheck_tol, 1, kReal),
    S(derivcheck_type, 1, kWord), S(eval_fcga, 9, kWord), S(feastol, 6, kReal),
    {"feastol_abs", "feastolabs", 2, kReal, false}, S(findiff_relstepsize, 1, kReal),
    S(findiff_terminate, 1, kWord), S(fstopval, 5, kReal), S(ftol, 9, kReal), S(ftol_iters, 3, kNum),
    S(gradopt, 6, kWord), S(hessian_no_f, 1, kWord), S(hessopt, 6, kWord), S(honorbnds, 4, kWord),
    S(infeastol, 4, kReal), S(infeastol_iters, 3, kNum), S(initpenalty, 2, kReal), S(linesearch, 3, kWord),
    S(linesearch_maxtrials, 2, kNum), S(linsolver, 4, kWord), S(linsolver_maxitref, 1, kNum),
    S(linsolver_ooc, 1, kWord), S(linsolver_pivottol, 1, kReal), S(lmsize, 7, kNum),
    S(ma_maxtime_cpu, 2, kReal), S(ma_maxtime_real, 1, kReal), S(ma_outsub, 1, kNum),
    S(ma_terminate, 1, kWord), S(maxfevals, 4, kNum), S(maxit, 8, kNum),
    {"maxtime_cpu", "maxtimecpu", 2, kReal, false}, S(maxtime_real, 1, kReal), S(mip_branchrule, 1, kWord),
    S(mip_clique, 3, kWord), S(mip_cutfactor, 1, kReal), S(mip_cutting_plane, 3, kWord),
    S(mip_debug, 1, kWord), S(mip_gub_branch, 1, kWord), S(mip_heuristic, 1, kWord),
    S(mip_heuristic_diving, 1, kWord), S(mip_heuristic_feaspump, 1, kWord), S(mip_heuristic_maxit, 1, kNum),
    S(mip_heuristic_mpec, 1, kWord), S(mip_heuristic_strategy, 1, kWord),
    S(mip_heuristic_terminate, 1, kWord), S(mip_implications, 1, kWord), S(mip_integer_tol, 1, kReal),
    S(mip_integral_gap_abs, 1, kReal), S(mip_integral_gap_rel, 1, kReal), S(mip_intvar_strategy, 1, kWord),
    S(mip_knapsack, 1, kWord), S(mip_lpalg, 1, kWord), S(mip_maxnodes, 1, kNum), S(mip_maxsolves, 1, kNum),
    {"mip_maxtime_cpu", "mip_maxtimecpu", 1, kReal, false},
    {"mip_maxtime_real", "mip_maxtimereal", 1, kReal, false}, S(mip_method, 1, kWord), S(mip_mir, 6, kWord),
    S(mip_nodealg, 1, kWord), S(mip_outinterval, 1, kNum), S(mip_outlevel, 1, kWord), S(mip_outsub, 1, kNum),
    S(mip_pseudoinit, 1, kWord), S(mip_relaxable, 2, kWord), S(mip_rootalg, 1, kWord),
    S(mip_rounding, 1, kWord), S(mip_selectdir, 1, kWord), S(mip_selectrule, 1, kWord),
    S(mip_strong_candlim, 1, kNum), S(mip_strong_level, 1, kNum), S(mip_strong_maxit, 1, kNum),
    S(mip_terminate, 1, kWord), S(mip_zerohalf, 1, kWord), S(ms_deterministic, 2, kWord),
    S(ms_enable, 4, kWord), S(ms_maxbndrange, 1, kReal), S(ms_maxsolves, 1, kNum), S(ms_maxtime_cpu, 2, kReal),
    S(ms_maxtime_real, 1, kReal), S(ms_num_to_save, 1, kNum), S(ms_outsub, 1, kNum), S(ms_savetol, 1, kReal),
    S(ms_seed, 1, kNum), S(ms_startptrange, 1, kReal), S(ms_terminate, 1, kWord), S(newpoint, 5, kWord),
    S(objrange, 5, kReal), S(opttol, 7, kReal), {"opttol_abs", "opttolabs", 3, kReal, false},
    S(out_csvinfo, 1, kWord), S(out_csvname, 2, kText), S(out_hints, 9, kWord), S(outappend, 4, kWord),
    S(outdir, 7, kText), S(outlev, 7, kWord), S(outmode, 6, kWord), S(outname, 6, kText),
    S(par_blasnumthreads, 1, kNum), S(par_concurrent_evals, 2, kWord), S(par_lsnumthreads, 1, kNum),
    S(par_conicnumthreads, 1, kNum), S(par_msnumthreads, 1, kNum), S(par_numthreads, 1, kNum),
    S(presolve, 5, kWord), S2(presolve_initpt, 2, kWord), S2(presolve_level, 2, kWord),
    S(presolve_passes, 1, kNum), S(presolve_tol, 1, kReal), S(presolveop_tighten, 5, kWord),
    S(restarts, 8, kNum), S(restarts_maxit, 2, kNum), S(scale, 8, kWord), S(soc, 10, kWord),
    S(strat_warm_start, 2, kWord), S(tuner, 8, kWord), S(tuner_maxtime_cpu, 2, kReal),
    S(tuner_maxtime_real, 2, kReal), S(tuner_outsub, 1, kNum), S(tuner_terminate, 1, kWord),
    S(xtol, 9, kReal), S(xtol_iters, 3, kNum),
};
#undef S
#undef S2

// Options without a block of their own in older files. They are written after the fixed list
// only when they differ from their defaults, so that no setting is lost on a save and load.
const char *const kExtraFields[] = {"pre_redundancylevel", "pre_improvecoefficients", "simplex_maxit",
                                    "mip_skipfactor", "mip_maxsepcons", "presolve_dbg",
                                    "linsolver_inexact", "linsolver_inexacttol"};

// Range of values written as words, where it is narrower than the option's word list.
bool wordAllowed(int id, int value) {
  // False makes writeValue print digits: hessopt 6 may go out as a word, hessopt 7 goes out as
  // "7". An id not listed here passes with any value, and writeValue still falls back to digits if
  // intOptionWord has no word for it.
  switch (id) {
    case 1008: return value >= 0 && value <= 6;    // hessopt
    case 1057: return value >= 0 && value <= 8;    // linsolver
    case 1092: case 2019: return value >= 0 && value <= 3;  // act_qpalg, mip_lpalg
    case 2002: return value >= 0 && value <= 2;    // mip_branchrule
    case 1080: case 2043: return value >= 0 && value <= 1;  // derivcheck, mip_cutting_plane
    // Only 1 may go out as a word here; 0, like any other value, is written as a number.
    case 2033: return value == 1;                  // mip_heuristic_terminate
    // The word lists hold "none"/"never" for 0 and again for 1, which reads back as 0: the
    // value 1 is written as a number so that it survives a save and load.
    case 1050: case 1061: case 2022: case 2017: return value != 1;
    default: return true;
  }
}

// A real number as "%g" would write it (C locale); when that loses digits, the shortest text
// that reads back as the same value.
void formatReal(double v, char *buf, size_t size) {
  // to_chars adds no terminator, so the last byte of the buffer is held back for the one stored
  // below. It also ignores the locale, which keeps the decimal point a point whatever the host has
  // set.
  std::to_chars_result r = std::to_chars(buf, buf + size - 1, v, std::chars_format::general, 6);
  *r.ptr = '\0';
  // NaN compares unequal even to itself, so the read-back test below could never accept it, and
  // neither NaN nor an infinity has digits to lose.
  if (isnan(v) || isinf(v)) return;
  double back = 0.0;
  // Six digits are kept if they read back exactly: 0.1 stays "0.1". One third gives "0.333333",
  // which reads back as another value, so the text is replaced by "0.3333333333333333".
  if (parseOptionDouble(buf, &back) > 0 && back == v) return;
  r = std::to_chars(buf, buf + size - 1, v, std::chars_format::general);
  *r.ptr = '\0';
}

// A null value writes nothing at all, unlike an unset kText option, which leaves a commented line.
// fmtName must bring its own trailing blanks, as in "cplexlibname ", because the value follows it
// directly.
void writeStringLine(FILE *f, const char *comment, const char *fmtName, const char *value) {
  if (value == nullptr) return;
  fprintf(f, "\n# %s\n%s%s\n", comment, fmtName, value);
}

// A value the reader would refuse (an integer above the maximum of its option line: the setters
// store values unchecked) is written as a comment line, so that the file still reads back.
void writeUnreadableMark(FILE *f, const QBX_optionInfo *o, int value) {
  // Writes the '#' alone, without a newline, so it has to be called immediately before the
  // option's name is written; the name and value then complete the comment line.
  if (!intOptionValueReadable(o->id, value)) fputc('#', f);
}

void writeValue(QBX_context *ctx, FILE *f, const SaveRow &row, const QBX_optionInfo *o) {
  // Only the integer kinds are tested, because optionIntSlot would read part of a double or of a
  // pointer for the others. The mark must come before the name, which is written next.
  if (row.kind == kWord || row.kind == kNum) writeUnreadableMark(f, o, *optionIntSlot(ctx, o));
  fprintf(f, "%s", row.name);
  switch (row.kind) {
    case kWord:
    case kNum: {
      int v = *optionIntSlot(ctx, o);
      const char *word = row.kind == kWord && wordAllowed(o->id, v) ? intOptionWord(o->id, v) : nullptr;
      // "%*s" with an empty string yields exactly the given number of blanks. For bar_linsys (13,
      // twoWide), the value 3 is written as 12 blanks and " 3", the value 12 as 12 blanks and
      // "12", so the last digits line up.
      if (word != nullptr)
        fprintf(f, "%*s%s\n", row.blanks, "", word);
      else if (row.twoWide)
        fprintf(f, "%*s%2d\n", row.blanks - 1, "", v);
      else
        fprintf(f, "%*s%d\n", row.blanks, "", v);
      break;
    }
    case kReal: {
      // Ample for formatReal: a long case such as -1.7976931348623157e+308 takes 24 characters.
      char text[64];
      formatReal(*optionDblSlot(ctx, o), text, sizeof text);
      fprintf(f, "%*s%s\n", row.blanks, "", text);
      break;
    }
    // Text rows do not come here: QBX_save_param_filep writes them itself, since an unset string
    // needs the '#' in front of the name.
    case kText: break;
  }
}

}  // namespace

// On any nonzero return the buffer is left untouched, so the caller must not print it.
int writeParamDoc(QBX_context *ctx, int id, char *buffer, size_t size) {
  if (checkContext(ctx, 0, "writeParamDoc") != 0) return QB_RC_INVALID_CONTEXT;
  const QBX_paramdef *row = paramRowById(id);
  if (row == nullptr || row->help == nullptr || buffer == nullptr) return QB_RC_INVALID_PARAM_VALUE;
  size_t len = strlen(row->help);
  // The terminator needs a byte too: with a buffer of 1000, a text of 999 characters is copied and
  // one of 1000 is refused rather than cut.
  if (len >= size) return QB_RC_INVALID_PARAM_VALUE;
  memcpy(buffer, row->help, len + 1);
  return 0;
}

// Writes at the stream's current position and leaves it open for the caller to close. The return
// code covers the context check alone; a failed write shows up only in the stream's error state,
// which QBX_save_param_file examines.
int QBX_save_param_filep(QBX_context *ctx, FILE *f) {
  if (checkContext(ctx, 0, "QBX_save_param_filep") != 0) return QB_RC_INVALID_CONTEXT;
  char release[14];
  formatRelease(sizeof release, release);
  fprintf(f, "\n# Dravost %s Options file\n", release);
  fprintf(f, "# Documentation: https://www.dravost.example/quembra/documentation/\n\n");
  char doc[1000];
  for (const SaveRow &row : kRows) {
    const QBX_optionInfo *o = optionByField(row.field);
    if (o == nullptr) continue;
    // fputs adds no newline, so the help text has to end with its own or the option's name would
    // continue its last line. If there is no text, or it does not fit into doc, just the help is
    // left out and the option line is still written.
    if (writeParamDoc(ctx, o->id, doc, sizeof doc) == 0) fputs(doc, f);
    if (row.kind == kText) {
      const char *value = *optionStrSlot(ctx, o);
      // An unset string leaves a commented line with a dot as placeholder, such as "#outname
      // .", so the option is visible in the file without being set by it.
      if (value != nullptr)
        fprintf(f, "%s%*s%s\n", row.name, row.blanks, "", value);
      else
        fprintf(f, "#%s%*s.\n", row.name, row.blanks, "");
    } else {
      writeValue(ctx, f, row, o);
    }
    // Four strings have no row in kRows: they are appended to the block of the option whose id is
    // tested here, and only when set. If that option's row were removed from kRows, its string
    // would no longer be saved either.
    if (o->id == 1042)
      writeStringLine(f, "Location of the dynamic BLAS/LAPACK library.", "blasoptionlib  ", ctx->blasoptionlib);
    if (o->id == 1114)
      writeStringLine(f, "Location of the CPLEX library used as the LP solver.", "cplexlibname ", ctx->cplexlibname);
    if (o->id == 1070)
      writeStringLine(f, "Location of the Tuner options file.", "tuner_optionsfile ", ctx->tuner_optionsfile);
    if (o->id == 1075)
      writeStringLine(f, "Location of the XPRESS library used as the LP solver.", "xpresslibname ",
                      ctx->xpresslibname);
    fputc('\n', f);
  }
  for (const char *field : kExtraFields) {
    const QBX_optionInfo *o = optionByField(field);
    if (o == nullptr) continue;
    // Whatever is not an integer is read as a double below, so a string option must not be added
    // to kExtraFields.
    if (o->type == QBX_OPTTYPE_INT) {
      int v = *optionIntSlot(ctx, o);
      if (v == o->intDefault) continue;
      fprintf(f, "# Option %s.\n", o->name);
      // Called after the "# Option" line is finished, so that the '#' falls in front of the name
      // on the next line.
      writeUnreadableMark(f, o, v);
      fprintf(f, "%s %d\n\n", o->name, v);
    } else {
      double v = *optionDblSlot(ctx, o);
      // An exact comparison: even a difference in the last bit is written, and formatReal then
      // supplies enough digits to restore it. NaN equals no default and is written as well.
      if (v == o->dblDefault) continue;
      char text[64];
      formatReal(v, text, sizeof text);
      fprintf(f, "# Option %s.\n%s %s\n\n", o->name, o->name, text);
    }
  }
  return 0;
}

int QBX_save_param_file(QBX_context *ctx, const char *path) {
  if (checkContext(ctx, 0, "QBX_save_param_file") != 0) return QB_RC_INVALID_CONTEXT;
  // Mode "w" empties an existing file at once, so its old contents are gone even if the writing
  // fails later. A null path is treated like a file that cannot be opened, and the message
  // replaces it by "(null)" because printf-style %s needs a real string.
  FILE *f = path != nullptr ? fopen(path, "w") : nullptr;
  if (f == nullptr) {
    printMessage(ctx, "WARNING: Quembra could not open file '%s' for output.\n", path != nullptr ? path : "(null)");
    return QB_RC_FILE_OPEN_FAILURE;
  }
  // The result can be ignored: it reports a bad context only, and the context was checked above.
  QBX_save_param_filep(ctx, f);
  // The error state has to be read before fclose, after which f is no longer valid. fclose itself
  // flushes what is still buffered, so some failures appear only in its result; either one marks
  // the save as failed.
  bool failed = ferror(f) != 0;
  if (fclose(f) != 0) failed = true;
  if (failed) {
    // A full disk or a lost device must not pass for a saved file.
    printMessage(ctx, "WARNING: Quembra could not write file '%s' completely.\n", path);
    return QB_RC_FILE_OPEN_FAILURE;
  }
  return 0;
}

int QB_save_param_file(QBX_context *ctx, const char *path) { return QBX_save_param_file(ctx, path); }
