// Option files: the reader, QBX_set_param and its value parsers. Numbers are parsed in the C
// locale whatever locale the host has set.
#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "context/options_files.h"
#include "context/protocol.h"
#include "context/tuner_file.h"

namespace {

// An integer option as option lines know it: name, option, words for consecutive values
// starting at `first` (empty words hold a place), and the reader's maximum (0: none).
struct IntLine {
  const char *name;
  int id;
  int first;
  int maximum;
  // Unused entries are null and end the list. The longest list in the table has ten words, and
  // numWords stops at eleven even without a null.
  const char *words[11];
};

// The macro lets a braced word list pass as one field of a table row. W() gives empty braces, so
// every word is null and numWords returns 0, which marks an option that takes numbers only.
#define W(...) {__VA_ARGS__}
// Names must stay unique here, because QBX_set_param stops at the first row that claims the name.
// Identifiers may repeat: "ms_enable" and "multistart" both set 1033, and "feasible" and
// "bar_feasible" both set 1006 with different words.
const IntLine kIntLines[] = {
    {"hessopt", 1008, 0, 7, W("auto", "exact", "bfgs", "sr1", "product_findiff", "product", "lbfgs", "gauss_newton")},
    {"gradopt", 1007, 1, 5, W("exact", "forward", "central", "user_forward", "user_central")},
    {"outmode", 1016, 0, 90, W("screen", "file", "both")},
    {"outlev", 1015, 0, 6, W("none", "summary", "iter_10", "iter", "iter_verbose", "iter_x", "all")},
    {"linesearch", 1095, 0, 3, W("auto", "backtrack", "interpolate", "weakwolfe")},
    {"findiff_terminate", 1119, 0, 1, W("none", "errest")},
    {"bar_initpt", 1009, 0, 3, W("auto", "convex", "nearbnd", "central")},
    {"soc", 1019, 0, 2, W("no", "maybe", "yes")},
    {"linsolver_ooc", 1076, 0, 2, W("no", "maybe", "yes")},
    {"act_parametric", 1107, 0, 2, W("no", "maybe", "yes")},
    {"tuner", 1070, 0, 1, W("off", "on")},
    {"pre_improvecoefficients", 4007, 0, 1, W("off", "on")},
    {"act_lppresolve", 1110, 0, 1, W("off", "on")},
    {"tuner_terminate", 1075, 0, 3, W("all", "optimal", "feasible", "any")},
    {"ma_terminate", 1063, 0, 3, W("all", "optimal", "feasible", "any")},
    {"bar_refinement", 1079, 0, 1, W("no", "yes")},
    {"feasible", 1006, 0, 1, W("no", "yes")},
    {"linsolver_inexact", 1083, 0, 1, W("no", "yes")},
    {"ms_enable", 1033, 0, 1, W("no", "yes")},
    {"multistart", 1033, 0, 1, W("no", "yes")},
    {"ms_deterministic", 1078, 0, 1, W("no", "yes")},
    {"presolve", 1059, 0, 1, W("no", "yes")},
    {"out_csvinfo", 1096, 0, 1, W("no", "yes")},
    {"datacheck", 1087, 0, 1, W("no", "yes")},
    {"act_lpdumpmps", 1108, 0, 1, W("no", "yes")},
    {"out_hints", 1115, 0, 1, W("no", "yes")},
    {"eval_fcga", 1116, 0, 1, W("no", "yes")},
    {"strat_warm_start", 1118, 0, 1, W("no", "yes")},
    {"bar_watchdog", 1089, 0, 1, W("no", "yes")},
    {"outappend", 1046, 0, 1, W("no", "yes")},
    {"mip_implications", 2014, 0, 1, W("no", "yes")},
    {"mip_gub_branch", 2015, 0, 1, W("no", "yes")},
    {"par_concurrent_evals", 3002, 0, 1, W("no", "yes")},
    {"bar_relaxcons", 1077, 0, 3, W("none", "eqs", "ineqs", "all")},
    {"bar_feasible", 1006, 0, 3, W("no", "stay", "get", "get_stay")},
    {"algorithm", 1003, 0, 5, W("auto", "direct", "cg", "active", "sqp", "multi")},
    {"mip_rootalg", 2018, 0, 5, W("auto", "direct", "cg", "active", "sqp", "multi")},
    {"mip_nodealg", 2032, 0, 5, W("auto", "direct", "cg", "active", "sqp", "multi")},
    {"act_qpalg", 1092, 0, 3, W("auto", "direct", "cg", "active", "sqp", "multi")},
    {"mip_lpalg", 2019, 0, 3, W("auto", "direct", "cg", "active", "sqp", "multi")},
    {"honorbnds", 1002, -1, 2, W("auto", "no", "always", "initpt")},
    {"bar_murule", 1004, 0, 6, W("auto", "monotone", "adaptive", "probing", "dampmpc", "fullmpc", "quality")},
    {"barrule", 1004, 0, 6, W("auto", "monotone", "adaptive", "probing", "dampmpc", "fullmpc", "quality")},
    {"scale", 1017, 0, 3, W("no", "user_internal", "user_none", "internal")},
    {"newpoint", 1001, 0, 3, W("none", "saveone", "saveall", "user")},
    {"linsolver", 1057, 0, 8, W("auto", "internal", "hybrid", "qr", "ma27", "ma57", "mklpardiso", "ma97", "ma86", "klu")},
    {"act_lpsolver", 1012, 1, 3, W("internal", "cplex", "xpress")},
    {"lpsolver", 1012, 1, 3, W("internal", "cplex", "xpress")},
    {"blasoption", 1042, 0, 2, W("quembra", "intel", "dynamic")},
    {"debug", 1031, 0, 999, W("none", "problem", "execution")},
    {"ms_terminate", 1054, 0, 3, W("maxsolves", "optimal", "feasible", "any")},
    {"pre_redundancylevel", 4006, 0, 3, W("none", "soft", "medium", "aggressive")},
    {"presolveop_tighten", 1125, -1, 1, W("auto", "none", "varbnd")},
    {"presolve_initpt", 1127, -1, 2, W("auto", "noshift", "linshift", "anyshift")},
    {"presolve_level", 1122, -1, 2, W("auto", "", "level1", "level2")},
    {"derivcheck", 1080, 0, 3, W("none", "first", "second", "all")},
    {"derivcheck_terminate", 1088, 1, 2, W("error", "always")},
    {"derivcheck_type", 1081, 1, 2, W("forward", "central")},
    {"bar_penaltyrule", 1049, 0, 2, W("auto", "single", "flex")},
    {"bar_penaltycons", 1050, -1, 3, W("auto", "none", "none", "all", "equalities")},
    {"bar_switchrule", 1061, -1, 3, W("auto", "never", "never", "moderate", "aggressive")},
    {"bar_switchobj", 1104, 0, 2, W("none", "scalarprox", "diagprox")},
    {"act_lpalg", 1109, 0, 3, W("default", "primal", "dual", "barrier")},
    {"act_lppenalty", 1111, 0, 3, W("auto", "all", "nonlinear", "dynamic")},
    {"act_qppenalty", 1128, -1, 1, W("auto", "none", "all")},
    {"bar_conic_enable", 1113, -1, 1, W("auto", "none", "soc")},
    {"convex", 1114, -1, 1, W("auto", "no", "yes")},
    {"cpuplatform", 1120, -1, 5, W("auto", "", "compat", "sse2", "avx", "avx2", "avx512")},
    {"cg_precond", 1041, 0, 1, W("no", "chol")},
    {"mip_method", 2001, 0, 3, W("auto", "BB", "HQG", "MISQP")},
    {"mip_pseudoinit", 2026, 0, 2, W("auto", "ave", "strong")},
    {"mip_heuristic", 2022, -1, 4, W("auto", "none", "none", "feaspump", "mpec", "diving")},
    {"mip_heuristic_terminate", 2033, 1, 2, W("feasible", "limit")},
    {"mip_heuristic_strategy", 2039, -1, 3, W("auto", "none", "basic", "advanced", "extensive")},
    {"mip_heuristic_feaspump", 2040, -1, 1, W("auto", "off", "on")},
    {"mip_heuristic_mpec", 2041, -1, 1, W("auto", "off", "on")},
    {"mip_heuristic_diving", 2042, -1, 1, W("auto", "off", "on")},
    {"mip_branchrule", 2002, 0, 3, W("auto", "most_frac", "pseudocost", "strong")},
    {"mip_rounding", 2017, -1, 4, W("auto", "none", "none", "heur_only", "nlp_sometimes", "nlp_always")},
    {"mip_selectrule", 2003, 0, 3, W("auto", "depth_first", "best_bound", "combo_1")},
    {"mip_selectdir", 2034, 0, 1, W("down", "up")},
    {"mip_outlevel", 2010, 0, 3, W("none", "iters", "iterstime")},
    {"mip_debug", 2013, 0, 1, W("none", "all")},
    {"mip_relaxable", 2031, 0, 1, W("none", "all")},
    {"mip_knapsack", 2016, 0, 3, W("none", "ineqs", "lifted", "all")},
    {"mip_zerohalf", 2036, 0, 3, W("none", "root", "tree", "all")},
    {"mip_clique", 2038, 0, 3, W("none", "root", "tree", "all")},
    {"mip_mir", 2037, -1, 2, W("auto", "none", "tree", "nlp")},
    {"mip_cutting_plane", 2043, 0, 1, W("none", "root", "all")},
    {"mip_terminate", 2020, 0, 1, W("optimal", "feasible")},
    {"mip_intvar_strategy", 2030, 0, 2, W("none", "relax", "mpec")},
    {"hessian_no_f", 1062, 0, 1, W("forbid", "allow")},
    {"bar_linsys", 1126, -1, 3, W("auto", "full", "slacks", "bounds", "ineqs")},
    {"bar_linsys_storage", 1129, -1, 2, W("auto", "", "lowmem", "normal")},
    {"bfgs_scaling", 1131, 0, 2, W("dynamic", "invhess", "hess")},
    {"lmsize", 1038, 0, 100, W()},
    {"tuner_outsub", 1074, 0, 2, W()},
    {"mip_outsub", 2012, 0, 2, W()},
    {"presolve_dbg", 1053, 1, 2, W("1", "2")},
    {"ma_outsub", 1067, 0, 1, W()},
    {"ms_outsub", 1068, 0, 1, W()},
    {"maxit", 1014, 0, 0, W()},
    {"cg_maxit", 1013, 0, 0, W()},
    {"maxcgit", 1013, 0, 0, W()},
    {"restarts", 1100, 0, 0, W()},
    {"restarts_maxit", 1101, 0, 0, W()},
    {"maxfevals", 1085, 0, 0, W()},
    {"ftol_iters", 1091, 0, 0, W()},
    {"xtol_iters", 1094, 0, 0, W()},
    {"infeastol_iters", 1124, 0, 0, W()},
    {"bar_maxcorrectors", 1117, 0, 0, W()},
    {"bar_maxcrossit", 1039, 0, 0, W()},
    {"maxcrossit", 1039, 0, 0, W()},
    {"linsolver_maxitref", 1130, 0, 0, W()},
    {"ms_maxsolves", 1034, 0, 0, W()},
    {"ms_seed", 1066, 0, 0, W()},
    {"ms_num_to_save", 1051, 0, 0, W()},
    {"presolve_passes", 1121, 0, 0, W()},
    {"bar_directinterval", 1058, 0, 0, W()},
    {"bar_maxrefactor", 1043, 0, 0, W()},
    {"linesearch_maxtrials", 1044, 0, 0, W()},
    {"simplex_maxit", 4001, 0, 0, W()},
    {"cg_pmem", 1103, 0, 0, W()},
    {"mip_heuristic_maxit", 2023, 0, 0, W()},
    {"mip_maxnodes", 2021, 0, 0, W()},
    {"mip_maxsolves", 2008, 0, 0, W()},
    {"mip_outinterval", 2011, 0, 0, W()},
    {"mip_skipfactor", 4004, 0, 0, W()},
    {"mip_maxsepcons", 4005, 0, 0, W()},
    {"mip_strong_maxit", 2027, 0, 0, W()},
    {"mip_strong_candlim", 2028, 0, 0, W()},
    {"mip_strong_level", 2029, 0, 0, W()},
    {"par_numthreads", 3001, 0, 0, W()},
    {"par_blasnumthreads", 3003, 0, 0, W()},
    {"par_lsnumthreads", 3004, 0, 0, W()},
    {"par_conicnumthreads", 3006, 0, 0, W()},
    {"par_msnumthreads", 3005, 0, 0, W()},
};
// Second vocabulary of presolve, tried when the first refuses the value.
const IntLine kPresolveAlt = {"presolve", 1059, 0, 1, W("none", "basic", "expanded")};
#undef W

// Pairs a name accepted in option lines with the identifier whose context field it sets. The
// lookup ignores case.
struct NamedId {
  const char *name;
  int id;
};

// Several spellings may lead to one option, such as "bar_initmu" and "mu" for 1025. A new alias
// needs only another row.
const NamedId kDoubleLines[] = {
    {"feastol", 1022}, {"opttol", 1027}, {"feastol_abs", 1023}, {"feastolabs", 1023},
    {"opttol_abs", 1028}, {"opttolabs", 1028}, {"infeastol", 1056}, {"delta", 1020},
    {"linsolver_pivottol", 1029}, {"pivot", 1029}, {"bar_initmu", 1025}, {"mu", 1025},
    {"bar_initpi_mpec", 1093}, {"initpenalty", 1097}, {"act_lpfeastol", 1098}, {"cg_stoptol", 1099},
    {"bar_slackboundpush", 1102}, {"xtol", 1030}, {"objrange", 1026}, {"bndrange", 1112},
    {"findiff_relstepsize", 1123}, {"bar_feasmodetol", 1021}, {"feasmodetol", 1021},
    {"ma_maxtime_cpu", 1064}, {"ma_maxtime_real", 1065}, {"maxtime_cpu", 1024},
    {"maxtime_real", 1040}, {"mip_maxtime_cpu", 2006}, {"mip_maxtime_real", 2007},
    {"mip_integer_tol", 2009}, {"mip_integral_gap_abs", 2004}, {"mip_integral_gap_rel", 2005},
    {"ms_maxbndrange", 1035}, {"ms_startptrange", 1055}, {"ms_maxtime_cpu", 1036},
    {"ms_maxtime_real", 1037}, {"ms_savetol", 1052}, {"presolve_tol", 1060},
    {"derivcheck_tol", 1082}, {"fstopval", 1086}, {"ftol", 1090}, {"tuner_maxtime_cpu", 1072},
    {"tuner_maxtime_real", 1073}, {"mip_cutfactor", 2035},
    // Not in the vocabulary of older files; accepted so that saved files keep this option.
    {"linsolver_inexacttol", 1084},
};

// Two of these have side effects in parseStringParamValue when they are stored: blasoptionlib
// (1045) and outdir (1047).
const NamedId kStringLines[] = {
    {"cplexlibname", 1048}, {"xpresslibname", 1069}, {"blasoptionlib", 1045}, {"outdir", 1047},
    {"outname", 1105},      {"out_csvname", 1106},   {"tuner_optionsfile", 1071},
};

// Names that are still recognised but set nothing. QBX_set_param prints the warning and reports
// the line as accepted, so an old file does not fail because of them.
struct Deprecated {
  const char *name;
  const char *warning;
};
const Deprecated kDeprecatedLines[] = {
    {"direct", "WARNING:  Option 'direct' deprecated, please use 'algorithm'.\n"},
    {"iprint", "WARNING:  Option 'iprint' deprecated, please use 'outlev'.\n"},
    {"nout", "WARNING:  Option 'nout' deprecated, please use 'outmode'.\n"},
    {"shiftinit", "WARNING:  Option 'shiftinit' deprecated, please use 'honorbnds'.\n"},
    {"initpt", "WARNING:  Option 'initpt' deprecated, please use 'bar_initpt'.\n"},
};

// Counts up to the first null. Empty words count too, since they hold the place of a value:
// presolve_level has "auto", "", "level1", "level2", which gives 4.
int numWords(const IntLine &e) {
  int n = 0;
  while (n < 11 && e.words[n] != nullptr) ++n;
  return n;
}

locale_t cLocale() {
  // Created once, on first use, and kept for the life of the process. It is null if newlocale
  // fails, and parseOptionDouble checks for that.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

const char *prefixOf(int mode) { return mode == QBX_PARAMFILE_TUNER ? "QBX_load_tuner_file" : "QBX_load_param_file"; }

// The name a setting that comes from no file is reported under: the by-name setter the host
// called, or QBX_set_param itself.
const char *callerOf(const QBX_context *ctx) {
  return ctx->optionCaller != nullptr ? ctx->optionCaller : "QBX_set_param";
}

// Parses the value of an integer option into *out. 0 when the name is not this option's,
// 1 when the value was taken (or, in Tuner mode, is missing), -1 for a bad value.
int parseIntParamValue(QBX_context *ctx, const IntLine &e, int line, int numTokens, char **tokens,
                       int mode, int32_t *out, bool *stored) {
  *stored = false;
  const char *name = tokens[0];
  // The 0 tells the caller to go on to the next table row. Every later return is nonzero and ends
  // the search.
  if (strcasecmp(name, e.name) != 0) return 0;
  const char *prefix = prefixOf(mode);
  if (numTokens < 2) {
    // Accepted with *stored still false, so applyIntLine leaves the option as it was.
    if (mode == QBX_PARAMFILE_TUNER) return 1;
    // A line number of 0 or more means the setting came from a file and is reported with its line.
    // A negative one means a direct call, reported under callerOf's name.
    if (line >= 0)
      printMessage(ctx, "%s missing argument for '%s', line %d\n", prefix, name, line);
    else
      printMessage(ctx, "%s missing argument for '%s'\n", callerOf(ctx), name);
    return -1;
  }
  // Only option files are held to one value per line. A Tuner line may list several; just the
  // first is parsed here, and readParamLines passes all the tokens on to tunerReadLine.
  if (numTokens > 2 && mode == QBX_PARAMFILE_OPTIONS) {
    if (line >= 0)
      printMessage(ctx, "%s found extra tokens for '%s', line %d\n", prefix, name, line);
    else
      printMessage(ctx, "%s found extra tokens for '%s'\n", callerOf(ctx), name);
    return -1;
  }
  const char *token = tokens[1];
  int32_t value = 0;
  // Numbers are tried before words. The words "1" and "2" of presolve_dbg are therefore taken as
  // numbers, with the same result.
  if (parseOptionInt(token, &value) > 0) {
    // Only the upper end is tested, and a maximum of 0 means no test. A number below the legal
    // range passes here; the lower bounds belong to the validation that runs before a solve.
    if (e.maximum >= 1 && value > e.maximum) {
      if (line >= 0)
        printMessage(ctx, "%s finds value %d for '%s' out of range (maximum is %d), line %d\n", prefix,
                     value, name, e.maximum, line);
      else
        printMessage(ctx, "%s finds value %d for '%s' out of range (maximum is %d)\n", callerOf(ctx), value,
                     name, e.maximum);
      return -1;
    }
    *out = value;
    *stored = true;
    return 1;
  }
  int n = numWords(e);
  // Without a word list the token can only be a mistake, so the message asks for a number.
  if (n == 0) {
    if (line >= 0)
      printMessage(ctx, "%s detects bad option value '%s' for option '%s'.\n", prefix, token, name);
    else
      printMessage(ctx, "%s detects bad option value '%s' for option '%s'.\n", callerOf(ctx), token, name);
    printMessage(ctx, "The value for this option setting should be a simple number.\n");
    return -1;
  }
  for (int k = 0; k < n; ++k) {
    // Position decides the value: for honorbnds, "always" is entry 2 and the first value is -1, so
    // 1 is stored. Empty placeholders are skipped, as they name no value. Inserting a word in the
    // middle of a list shifts the meaning of all those after it.
    if (e.words[k][0] != '\0' && strcasecmp(token, e.words[k]) == 0) {
      *out = e.first + k;
      *stored = true;
      return 1;
    }
  }
  if (line >= 0)
    printMessage(ctx, "%s detects syntax error for '%s', line %d\n", prefix, name, line);
  else
    printMessage(ctx, "%s detects syntax error for '%s'\n", callerOf(ctx), name);
  return -1;
}

// An integer option line, with the special cases of the setter.
int applyIntLine(QBX_context *ctx, const IntLine &e, int line, int numTokens, char **tokens, int mode) {
  // Tested before the slot lookup because QBX_set_param calls this for one row after another until
  // a name matches.
  if (strcasecmp(tokens[0], e.name) != 0) return 0;
  const QBX_optionInfo *o = optionById(e.id);
  int32_t *slot = optionIntSlot(ctx, o);
  if (e.id == 1013 && strcasecmp(e.name, "maxcgit") == 0)
    printMessage(ctx, "WARNING:  Option 'maxcgit' deprecated, please use 'cg_maxit'.\n");
  int32_t value = *slot;
  bool stored = false;
  int rc = parseIntParamValue(ctx, e, line, numTokens, tokens, mode, &value, &stored);
  // For example, "basic" matches neither "no" nor "yes", then matches entry 1 of the second list
  // and stores 1.
  if (rc < 0 && e.id == 1059) rc = parseIntParamValue(ctx, kPresolveAlt, line, numTokens, tokens, mode, &value, &stored);
  // Leaves here for a refused value and also for a Tuner line without one, where rc is 1 but there
  // is nothing to store.
  if (rc != 1 || !stored) return rc;
  switch (e.id) {
    case 1007:  // gradopt
    case 1008:  // hessopt
      // These two are frozen once the problem is initialised with modelMode 0. The old value
      // stays, yet the result is 1, so the file reader does not count the line as an error.
      if (ctx->problemInitialized && ctx->modelMode == 0) {
        printMessage(ctx, "WARNING:  Cannot change '%s' after calling QBX_init_problem.\n", o->name);
        return 1;
      }
      *slot = value;
      return 1;
    case 1015: {  // outlev
      // Must be read before the store below, which overwrites the same field. The log file is
      // opened only on the change from 0 to a positive level; going from 2 to 3 does not call
      // openLogFile.
      bool wasZero = ctx->outlev == 0;
      *slot = value;
      if (wasZero && value > 0) openLogFile(ctx);
      return 1;
    }
    case 1016:  // outmode
      *slot = value;
      // Called after the store, so that the context already holds the new mode.
      openLogFile(ctx);
      return 1;
    case 1042:  // blasoption
      *slot = value;
      // Value 2 is "dynamic". Clearing the flag here matches what parseStringParamValue does when
      // the library name changes.
      if (value == 2) ctx->blasLibReady = 0;
      return 1;
    default: *slot = value; return 1;
  }
}

// Uses the same result codes as the integer parser: 0 for a name that is not in the table, 1 for
// accepted, -1 for a bad line. The field is written only after the number has been parsed, so a
// bad line leaves the old value.
int parseDoubleParamValue(QBX_context *ctx, int line, int numTokens, char **tokens, int mode) {
  const char *name = tokens[0];
  const NamedId *found = nullptr;
  for (const NamedId &d : kDoubleLines)
    if (strcasecmp(name, d.name) == 0) found = &d;
  if (found == nullptr) return 0;
  if (numTokens < 2) {
    // As with integer options, a Tuner line may name the option without a value; nothing is stored
    // then.
    if (mode == QBX_PARAMFILE_TUNER) return 1;
    printMessage(ctx, "Argument for %s missing, line %d\n", name, line);
    return -1;
  }
  if (numTokens > 2 && mode == QBX_PARAMFILE_OPTIONS) {
    printMessage(ctx, "Extra tokens for %s, line %d\n", name, line);
    return -1;
  }
  double value = 0.0;
  // A result of 0 means that no number could be read at the start of the token.
  if (parseOptionDouble(tokens[1], &value) == 0) {
    printMessage(ctx, "Required numerical parameter not understood for %s, line %d\n", name, line);
    return -1;
  }
  *optionDblSlot(ctx, optionById(found->id)) = value;
  return 1;
}

int parseStringParamValue(QBX_context *ctx, int line, int numTokens, char **tokens, int mode) {
  const char *name = tokens[0];
  const NamedId *found = nullptr;
  for (const NamedId &s : kStringLines)
    if (strcasecmp(name, s.name) == 0) found = &s;
  if (found == nullptr) return 0;
  // Tested before the mode, so a string option without a value is an error in a Tuner file too,
  // unlike integer and double options.
  if (numTokens < 2) {
    printMessage(ctx, "Argument for %s missing, line %d\n", name, line);
    return -1;
  }
  // String options are accepted in a Tuner file but not stored.
  if (mode == QBX_PARAMFILE_TUNER) return 1;
  // The value tokens joined by single blanks.
  size_t len = 0;
  // Adds one blank before each token but the first. For "outdir my results" this gives 2 + 7 + 1 =
  // 10, and the allocation adds one for the terminator.
  for (int i = 1; i < numTokens; ++i) len += strlen(tokens[i]) + (i > 1 ? 1 : 0);
  char *joined = nullptr;
  allocString(ctx, &joined, len + 1);
  char *p = joined;
  for (int i = 1; i < numTokens; ++i) {
    // Runs of blanks or tabs in the file were lost when the line was split, so they come back as a
    // single blank.
    if (i > 1) *p++ = ' ';
    size_t n = strlen(tokens[i]);
    memcpy(p, tokens[i], n);
    p += n;
  }
  *p = '\0';
  char **slot = optionStrSlot(ctx, optionById(found->id));
  // The old string is released before the slot takes over the joined one. From then on the context
  // owns it, and it must not be freed here.
  freeString(slot);
  *slot = joined;
  if (found->id == 1045) ctx->blasLibReady = 0;
  // Runs after the new directory is in the context, because checkOutDir receives nothing but the
  // context.
  if (found->id == 1047) checkOutDir(ctx);
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Numbers

size_t parseOptionInt(const char *text, int32_t *value) {
  // Returns the number of characters used, sign and prefix included, or 0 when there is no digit;
  // *value is then left alone. Text after the number is not examined here.
  const char *p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  // The hex digit after the prefix is required. For a bare "0x" the octal branch applies instead:
  // it reads the 0, stops at the x and returns 1.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2]))) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The leading zero is not skipped, so it counts as a digit and a plain "0" is a valid number.
    // "010" is read as 8.
    base = 8;
  }
  const char *digits = p;
  // Accumulate like strtol: the magnitude saturates at the range of a long.
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  unsigned long long acc = 0;
  bool saturated = false;
  for (;; ++p) {
    int d;
    char c = *p;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // Letters a to f map to 10 to 15, so outside base 16 they end the number. That is how words
    // such as "auto" or "direct" give no digits and fall through to the word list.
    if (d >= base) break;
    if (!saturated) {
      // This is acc * base + d > limit rearranged, so that the test itself cannot overflow.
      if (acc > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) {
        // Later digits are still consumed but no longer added, so the returned length covers the
        // whole number.
        saturated = true;
        acc = limit;
      } else {
        acc = acc * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      }
    }
  }
  // No digit was consumed, as for "-" or "yes"; the caller then tries the words.
  if (p == digits) return 0;
  // The long value, then its low 32 bits as a two's-complement int.
  unsigned long long bits = negative ? (~acc + 1ULL) : acc;
  // The value is cut to 32 bits, not clamped: 4294967297, which is 2^32 + 1, becomes 1.
  uint32_t low = static_cast<uint32_t>(bits & 0xffffffffULL);
  int32_t v;
  // Copies the bit pattern, which avoids relying on how the compiler converts an unsigned value
  // too large for int32_t.
  memcpy(&v, &low, sizeof v);
  *value = v;
  return static_cast<size_t>(p - text);
}

size_t parseOptionDouble(const char *text, double *value) {
  char *end = nullptr;
  locale_t loc = cLocale();
  // In a host locale with a decimal comma, plain strtod would read "0.5" as 0 and stop at the
  // point. It is used only when the C locale could not be created.
  double v = loc != static_cast<locale_t>(0) ? strtod_l(text, &end, loc) : strtod(text, &end);
  // Nothing was converted, and *value keeps what the caller put there.
  if (end == text) return 0;
  *value = v;
  return static_cast<size_t>(end - text);
}

const char *intOptionLineName(int id) {
  const QBX_optionInfo *o = optionById(id);
  // An unknown identifier gives an empty string, so the result can be printed or compared without
  // a null check.
  return o != nullptr ? o->name : "";
}

namespace {

// The line an integer option is read under by the name of the option table, or null.
const IntLine *lineOfOption(int id) {
  const QBX_optionInfo *o = optionById(id);
  if (o == nullptr) return nullptr;
  // Both identifier and name must match, since aliases share an identifier. For 1006 this skips
  // "feasible" with its two words and finds "bar_feasible" with four.
  for (const IntLine &e : kIntLines)
    if (e.id == id && strcmp(e.name, o->name) == 0) return &e;
  return nullptr;
}

}  // namespace

// Value word that the reader takes for value, or null (no word, or an empty one).
const char *intOptionWord(int id, int value) {
  const IntLine *e = lineOfOption(id);
  if (e == nullptr) return nullptr;
  const int64_t k = static_cast<int64_t>(value) - e->first;  // any int value, without overflow
  // The reverse of the word match in parseIntParamValue: value minus first is the index. For
  // honorbnds, 1 - (-1) = 2 gives "always".
  if (k < 0 || k >= numWords(*e)) return nullptr;
  // A placeholder has no word to offer: presolve_level 0 lands on the empty entry 1 and yields
  // null.
  return e->words[k][0] != '\0' ? e->words[k] : nullptr;
}

bool intOptionValueReadable(int id, int value) {
  const IntLine *e = lineOfOption(id);
  // Tells whether a value written as a number would pass the reader's maximum. The two ranges can
  // differ: bar_feasible may legally be 4, but its line stops at 3, so 4 gives false. Options
  // without a line or a maximum are always readable.
  return e == nullptr || e->maximum < 1 || value <= e->maximum;
}

// ---------------------------------------------------------------------------------------------
// QBX_set_param

int QBX_set_param(QBX_context *ctx, int lineNo, int numTokens, char **tokens, int mode, int *kind) {
  int dummy = 0;
  // Callers that do not need the kind may pass null; the writes then go to a local.
  if (kind == nullptr) kind = &dummy;
  *kind = QBX_PARAMKIND_INT;
  if (numTokens < 1 || tokens == nullptr || tokens[0] == nullptr) {
    *kind = QBX_PARAMKIND_UNKNOWN;
    return -3;
  }
  for (const IntLine &e : kIntLines) {
    int rc = applyIntLine(ctx, e, lineNo, numTokens, tokens, mode);
    // Any nonzero result ends the search, errors included, so a recognised name with a bad value
    // is never offered to the other tables.
    if (rc != 0) return rc;
  }
  for (const Deprecated &d : kDeprecatedLines) {
    if (strcasecmp(tokens[0], d.name) == 0) {
      printMessage(ctx, "%s", d.warning);
      return 1;
    }
  }
  // Strings and doubles come after the integer and deprecated names. Each parser returns 0 for a
  // name it does not know, and only when all have done so is the token reported as unknown.
  int rc = parseStringParamValue(ctx, lineNo, numTokens, tokens, mode);
  if (rc != 0) {
    *kind = QBX_PARAMKIND_STRING;
    return rc;
  }
  rc = parseDoubleParamValue(ctx, lineNo, numTokens, tokens, mode);
  if (rc != 0) {
    *kind = QBX_PARAMKIND_DOUBLE;
    return rc;
  }
  if (lineNo >= 0)
    printMessage(ctx, "QBX_load_param_file found unknown token '%s', line %d\n", tokens[0], lineNo);
  else
    printMessage(ctx, "%s found unknown token '%s'\n", callerOf(ctx), tokens[0]);
  *kind = QBX_PARAMKIND_UNKNOWN;
  return -3;
}

// ---------------------------------------------------------------------------------------------
// Reading files

static bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Cuts line into at most ten tokens; a token beginning with '#' starts a comment.
static int splitTokens(char *line, char **tokens) {
  // The tokens point into the caller's line, which is cut up in place, so they are valid only
  // until the next line is read into it.
  int n = 0;
  char *p = line;
  // Matches the size of the token array in readParamLines; change both together.
  while (n < 10) {
    while (*p != '\0' && isSeparator(*p)) ++p;
    // A '#' inside a token is part of it: "run#2" stays one token, while "run #2" ends after
    // "run".
    if (*p == '\0' || *p == '#') break;
    tokens[n++] = p;
    while (*p != '\0' && !isSeparator(*p)) ++p;
    // At the end of the text the terminator is already there, and stepping past it would leave the
    // buffer.
    if (*p == '\0') break;
    *p++ = '\0';
  }
  return n;
}

int readParamLines(QBX_context *ctx, FILE *file, int mode, int *tunerRequested) {
  char line[1024];
  char *tokens[10];
  int lineNo = 0;
  int result = 0;
  bool tunerFileLine = false;
  QBX_tunerReadState tuner;
  // Cleared at the start, so the caller gets a definite answer even if every line fails.
  if (tunerRequested != nullptr) *tunerRequested = 0;
  if (mode == QBX_PARAMFILE_TUNER) tunerReadBegin(ctx, &tuner);
  while (fgets(line, sizeof line, file) != nullptr) {
    // Blank and comment lines are counted as well, so that messages give the line number an editor
    // shows.
    ++lineNo;
    int n = splitTokens(line, tokens);
    if (n == 0) continue;
    int kind = 0;
    int rc = QBX_set_param(ctx, lineNo, n, tokens, mode, &kind);
    if (rc < 0) {
      printMessage(ctx, "ERROR: Quembra option '%s', was not set correctly.\n", tokens[0]);
      printMessage(ctx, "       This option will be ignored if the optimization continues.\n");
      // One bad line does not stop the reading. The remaining lines still take effect, and the
      // failure is returned at the end.
      result = -1;
      continue;
    }
    if (mode == QBX_PARAMFILE_OPTIONS) {
      if (strcasecmp(tokens[0], "tuner_optionsfile") == 0) tunerFileLine = true;
    } else {
      // Runs after QBX_set_param has accepted the line, and needs the kind that call reported.
      tunerReadLine(ctx, &tuner, n, tokens, kind);
    }
  }
  if (mode == QBX_PARAMFILE_OPTIONS) {
    // Decided after the last line, so "tuner on" may come before or after the tuner_optionsfile
    // line.
    if (tunerRequested != nullptr && tunerFileLine && ctx->tuner == 1) *tunerRequested = 1;
  } else {
    tunerReadEnd(ctx, &tuner);
  }
  return result;
}

// On success the text ends in a null byte that length does not count, and the caller releases it
// with freeFileText. On failure it holds no buffer.
bool readFileText(FILE *file, QBX_fileText *out) {
  out->text = nullptr;
  out->length = 0;
  // The text is read straight into its buffer. A regular file's buffer has its size (less what
  // was read already) and room for one more byte, so that the end is seen without growing; a
  // stream of unknown size (a pipe), or a file that grew meanwhile, doubles the buffer as it goes.
  size_t capacity = 4096 + 1;
  struct stat st;
  const int fd = fileno(file);
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const long at = ftell(file);
    // A 100-byte file read from its start gets 102 bytes. The first read asks for 101, gets 100
    // and meets the end of the file, so one pass is enough.
    if (at >= 0 && at <= st.st_size) capacity = static_cast<size_t>(st.st_size - at) + 2;
  }
  out->text = static_cast<char *>(malloc(capacity));
  if (out->text == nullptr) return false;
  for (;;) {
    // One byte is always held back for the terminator, so the buffer counts as full one short of
    // its capacity.
    if (out->length + 1 == capacity) {
      char *bigger = static_cast<char *>(realloc(out->text, 2 * capacity));
      // A failed realloc leaves the old block allocated; out->text still points to it and it is
      // freed below.
      if (bigger == nullptr) break;
      out->text = bigger;
      capacity *= 2;
    }
    const size_t room = capacity - 1 - out->length;
    const size_t got = fread(out->text + out->length, 1, room, file);
    out->length += got;
    // A full read does not show whether more follows, so the loop goes round again.
    if (got == room) continue;
    // A short read counts as success only at the end of the file; after a read error the partial
    // text is dropped.
    if (ferror(file) || !feof(file)) break;
    out->text[out->length] = '\0';
    return true;
  }
  free(out->text);
  out->text = nullptr;
  out->length = 0;
  return false;
}

void freeFileText(QBX_fileText *t) {
  free(t->text);
  // After the reset, a second call frees a null pointer, which does nothing.
  t->text = nullptr;
  t->length = 0;
}

FILE *openFileText(const QBX_fileText *t) {
  // A zero-length memory stream is refused by some C libraries: give it the terminator, which
  // the line reader takes as an empty line.
  return fmemopen(t->text, t->length > 0 ? t->length : 1, "r");
}

int QBX_load_param_filep(QBX_context *ctx, FILE *file, int mode, int *tunerRequested) {
  if (checkContext(ctx, 0, "QBX_load_param_filep") != 0) return QB_RC_INVALID_CONTEXT;
  // The stream belongs to the caller: it is read from its current position and is not closed here.
  if (file == nullptr) return -1;
  // Any mode other than Tuner is treated as an option file, so readParamLines sees only these two
  // values.
  if (mode != QBX_PARAMFILE_TUNER) mode = QBX_PARAMFILE_OPTIONS;
  QBX_fileText text;
  if (!readFileText(file, &text)) {
    ctx->returnCode = QB_RC_FILE_OPEN_FAILURE;
    return QB_RC_FILE_OPEN_FAILURE;
  }
  FILE *lines = openFileText(&text);
  int rc = lines == nullptr ? QB_RC_NO_MEMORY : lockedCall(ctx, "QBX_load_param_filep", [&] {
    return readParamLines(ctx, lines, mode, tunerRequested);
  });
  // The memory stream reads from text's buffer, so it must be closed before that buffer is freed.
  if (lines != nullptr) fclose(lines);
  freeFileText(&text);
  return rc;
}

// A file that cannot be opened or read to its end (also a directory, or no name at all).
int refuseUnreadable(QBX_context *ctx, const char *kind, const char *path) {
  printMessage(ctx, "%s: Quembra could not open file '%s' for input.\n", kind, path != nullptr ? path : "(null)");
  ctx->returnCode = QB_RC_FILE_OPEN_FAILURE;
  return QB_RC_FILE_OPEN_FAILURE;
}

int QBX_load_param_file(QBX_context *ctx, const char *path) {
  if (checkContext(ctx, 0, "QBX_load_param_file") != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->errorFlag) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->isSolving) {
    printMessage(ctx, "ERROR: Cannot call QBX_load_param_file while solving.\n");
    if (lockHeldByCaller(ctx)) lockContext(ctx, "QBX_load_param_file");
    if (refusalMayStore(ctx)) ctx->returnCode = QB_RC_CALL_OUT_OF_ORDER;
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  // A null path takes the same refusal as a file that cannot be opened.
  FILE *file = path != nullptr ? fopen(path, "r") : nullptr;
  if (file == nullptr) return refuseUnreadable(ctx, "ERROR", path);
  int rc = loadParamFileStream(ctx, file, path);
  // loadParamFileStream leaves the stream open on every path, so it is closed here once.
  fclose(file);
  return rc;
}

int loadParamFileStream(QBX_context *ctx, FILE *file, const char *path) {
  QBX_fileText text;
  if (!readFileText(file, &text)) return refuseUnreadable(ctx, "ERROR", path);
  FILE *lines = openFileText(&text);
  int tunerRequested = 0;
  int rc = lines == nullptr ? QB_RC_NO_MEMORY : lockedCall(ctx, "QBX_load_param_file", [&] {
    return readParamLines(ctx, lines, QBX_PARAMFILE_OPTIONS, &tunerRequested);
  });
  if (lines != nullptr) fclose(lines);
  freeFileText(&text);
  // These two codes go back unchanged, and the Tuner file is not loaded. Other nonzero results are
  // merged into one code below.
  if (rc == QB_RC_NO_MEMORY || rc == QB_RC_CALL_OUT_OF_ORDER) return rc;
  bool failed = rc != 0;
  if (tunerRequested && ctx->tuner_optionsfile != nullptr) {
    // Loaded after the option lines are done and their stream is closed. This also happens when
    // some option line failed, so both files get their messages.
    if (loadTunerFileChecked(ctx, ctx->tuner_optionsfile) != 0) failed = true;
  }
  if (failed) {
    ctx->returnCode = QB_RC_INVALID_PARAM_VALUE;
    return QB_RC_INVALID_PARAM_VALUE;
  }
  return 0;
}

int QB_load_param_file(QBX_context *ctx, const char *path) { return QBX_load_param_file(ctx, path); }
