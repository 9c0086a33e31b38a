// Option validation before a solve, the compatibility rules and the non-default printouts.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "context/memory.h"
#include "context/options.h"
#include "context/options_validate.h"
#include "driver/auto_options.h"
#include "model/model.h"
#include "options_test_support.h"

namespace {

// Pins down how option values are corrected and reported: range validation, compatibility rules
// and the printouts of non-default options. The range tests run from one table, whose rows
// checkSide applies by storing a value on a bound and then outside it, validating, and comparing
// the stored value and the messages. The compatibility tests set options, copy some of them into
// working fields and then run the rules, which change either the copies or the options. Texts,
// column widths and message order are compared exactly, so rewording a message or moving a rule
// means changing the expectations here too.
const double kNone = NAN;

// Legal ranges and replacements as the validation rules state them, typed independently of
// the option list the library reads its bounds from.
struct RangeCase {
  const char *label;  // name in the warning
  // The name passed to optionByField. It can differ from the label: the warning says opttol_abs
  // where the field is opttolabs.
  const char *field;
  // Both bounds are legal values themselves.
  double lo, hi;      // kNone: no bound on that side
  // The values that replace one under lo and one over hi. They need not be the nearest bound:
  // linsolver_inexacttol becomes 0.001 below 0 but 1 above 1, and soc becomes 1 on both sides. For
  // a side without a bound checkSide does not use the entry.
  double below, above;
  bool multistart;    // checked only when ms_enable is 1
};

// A replacement need not be the default either: mip_heuristic_maxit and mip_strong_candlim go to
// 0, while a new context has 100 and 10. outlev and ms_enable have no rows because tests of their
// own cover them. The order of the rows does not matter, since each check uses a new context.
const RangeCase kCases[] = {
    {"algorithm", "algorithm", 0, 5, 0, 0, false},
    {"ma_terminate", "ma_terminate", 0, 3, 1, 1, false},
    {"ma_outsub", "ma_outsub", 0, 1, 0, 0, false},
    {"maxit", "maxit", 0, kNone, 0, 0, false},
    {"outmode", "outmode", 0, 2, 0, 0, false},
    {"outappend", "outappend", 0, 1, 0, 0, false},
    {"hessopt", "hessopt", 0, 7, 0, 0, false},
    {"hessian_no_f", "hessian_no_f", 0, 1, 0, 0, false},
    {"gradopt", "gradopt", 1, 5, 1, 1, false},
    {"bar_initpt", "bar_initpt", 0, 3, 0, 0, false},
    {"soc", "soc", 0, 2, 1, 1, false},
    {"bar_feasible", "bar_feasible", 0, 4, 0, 0, false},
    {"opttol", "opttol", 0, kNone, 0, 0, false},
    {"feastol", "feastol", 0, kNone, 0, 0, false},
    {"opttol_abs", "opttolabs", 0, kNone, 0, 0, false},
    {"feastol_abs", "feastolabs", 0, kNone, 0, 0, false},
    {"infeastol", "infeastol", 0, kNone, 0, 0, false},
    {"infeastol_iters", "infeastol_iters", 1, kNone, 50, 50, false},
    {"delta", "delta", 1e-14, kNone, 1e-14, 1e-14, false},
    {"linsolver_pivottol", "linsolver_pivottol", 0, 0.5, 0, 0.5, false},
    {"bar_initpi_mpec", "bar_initpi_mpec", 0, kNone, 0, 0, false},
    {"newpoint", "newpoint", 0, 3, 0, 0, false},
    {"honorbnds", "honorbnds", -1, 2, -1, -1, false},
    {"scale", "scale", 0, 3, 1, 1, false},
    {"cg_maxit", "cg_maxit", -1, kNone, -1, -1, false},
    {"initpenalty", "initpenalty", 0, kNone, 0, 0, false},
    {"act_lpfeastol", "act_lpfeastol", 0, kNone, 0, 0, false},
    {"cg_stoptol", "cg_stoptol", 0, kNone, 0, 0, false},
    {"xtol", "xtol", 0, kNone, 0, 0, false},
    {"xtol_iters", "xtol_iters", 0, kNone, 0, 0, false},
    {"linesearch", "linesearch", 0, 3, 0, 0, false},
    {"objrange", "objrange", 0, kNone, 1e20, 1e20, false},
    {"bndrange", "bndrange", 0, kNone, 1e20, 1e20, false},
    {"bar_feasmodetol", "bar_feasmodetol", 0, kNone, 0, 0, false},
    {"maxtime_cpu", "maxtimecpu", 0, kNone, 1e8, 1e8, false},
    {"maxtime_real", "maxtime_real", 0, kNone, 1e8, 1e8, false},
    {"bar_murule", "bar_murule", 0, 6, 0, 0, false},
    {"act_lpsolver", "act_lpsolver", 1, 3, 1, 1, false},
    {"act_qpalg", "act_qpalg", 0, 3, 0, 0, false},
    {"lmsize", "lmsize", 1, 100, 1, 100, false},
    {"restarts", "restarts", 0, kNone, 0, 0, false},
    {"restarts_maxit", "restarts_maxit", 0, kNone, 0, 0, false},
    {"linsolver", "linsolver", 0, 8, 0, 0, false},
    {"blasoption", "blasoption", 0, 3, 1, 1, false},
    {"linsolver_inexact", "linsolver_inexact", 0, 1, 0, 0, false},
    {"linsolver_inexacttol", "linsolver_inexacttol", 0, 1, 0.001, 1, false},
    {"linsolver_maxitref", "linsolver_maxitref", 0, kNone, 2, 2, false},
    {"linsolver_ooc", "linsolver_ooc", 0, 2, 0, 0, false},
    {"ma_maxtime_cpu", "ma_maxtime_cpu", 0, kNone, 1e8, 1e8, false},
    {"ma_maxtime_real", "ma_maxtime_real", 0, kNone, 1e8, 1e8, false},
    {"tuner_maxtime_cpu", "tuner_maxtime_cpu", 0, kNone, 1e8, 1e8, false},
    {"tuner_maxtime_real", "tuner_maxtime_real", 0, kNone, 1e8, 1e8, false},
    {"findiff_terminate", "findiff_terminate", 0, 1, 1, 1, false},
    {"bar_maxcorrectors", "bar_maxcorrectors", -1, kNone, 0, 0, false},
    {"bar_maxcrossit", "bar_maxcrossit", 0, kNone, 0, 0, false},
    {"ms_maxsolves", "ms_maxsolves", 0, kNone, 0, 0, true},
    {"ms_maxbndrange", "ms_maxbndrange", 0, kNone, 1000, 1000, true},
    {"ms_startptrange", "ms_startptrange", 0, kNone, 1e20, 1e20, true},
    {"ms_seed", "ms_seed", 0, kNone, 0, 0, true},
    {"ms_maxtime_cpu", "ms_maxtime_cpu", 0, kNone, 1e8, 1e8, true},
    {"ms_maxtime_real", "ms_maxtime_real", 0, kNone, 1e8, 1e8, true},
    {"ms_num_to_save", "ms_num_to_save", 0, kNone, 0, 0, true},
    {"ms_savetol", "ms_savetol", 0, kNone, 1e-6, 1e-6, true},
    {"ms_terminate", "ms_terminate", 0, 3, 0, 0, true},
    {"ms_deterministic", "ms_deterministic", 0, 1, 1, 1, true},
    {"ms_outsub", "ms_outsub", 0, 1, 0, 0, true},
    {"presolve", "presolve", 0, 1, 1, 1, false},
    {"presolve_debug", "presolve_dbg", 0, 2, 0, 0, false},
    {"presolve_initpt", "presolve_initpt", -1, 2, -1, -1, false},
    {"presolve_level", "presolve_level", -1, 2, -1, -1, false},
    {"presolve_passes", "presolve_passes", 0, kNone, 10, 10, false},
    {"presolve_tol", "presolve_tol", 0, kNone, 0, 0, false},
    {"ftol", "ftol", 0, kNone, 0, 0, false},
    {"ftol_iters", "ftol_iters", 1, kNone, 5, 5, false},
    {"datacheck", "datacheck", 0, 1, 1, 1, false},
    {"out_csvinfo", "out_csvinfo", 0, 1, 0, 0, false},
    {"derivcheck", "derivcheck", 0, 3, 0, 0, false},
    {"derivcheck_terminate", "derivcheck_terminate", 1, 2, 1, 1, false},
    {"derivcheck_type", "derivcheck_type", 1, 2, 1, 1, false},
    {"derivcheck_tol", "derivcheck_tol", 0, kNone, 0, 0, false},
    {"bar_directinterval", "bar_directinterval", -1, kNone, -1, -1, false},
    {"bar_maxrefactor", "bar_maxrefactor", -1, kNone, -1, -1, false},
    {"linesearch_maxtrials", "linesearch_maxtrials", 0, kNone, 3, 3, false},
    {"bar_penaltyrule", "bar_penaltyrule", 0, 2, 0, 0, false},
    {"bar_penaltycons", "bar_penaltycons", -1, 3, -1, -1, false},
    {"bar_switchrule", "bar_switchrule", -1, 3, -1, -1, false},
    {"bar_switchobj", "bar_switchobj", 0, 2, 1, 1, false},
    {"act_parametric", "act_parametric", 0, 2, 1, 1, false},
    {"act_lpdumpmps", "act_lpdumpmps", 0, 1, 0, 0, false},
    {"act_lpalg", "act_lpalg", 0, 3, 0, 0, false},
    {"act_lppresolve", "act_lppresolve", 0, 1, 0, 0, false},
    {"act_lppenalty", "act_lppenalty", 0, 3, 1, 1, false},
    {"act_qppenalty", "act_qppenalty", -1, 1, -1, -1, false},
    {"bar_conic_enable", "bar_conic_enable", -1, 1, -1, -1, false},
    {"convex", "convex", -1, 1, -1, -1, false},
    {"out_hints", "out_hints", 0, 1, 1, 1, false},
    {"eval_fcga", "eval_fcga", 0, 1, 0, 0, false},
    {"strat_warm_start", "strat_warm_start", 0, 1, 0, 0, false},
    {"cpuplatform", "cpuplatform", -1, 5, -1, -1, false},
    {"bar_watchdog", "bar_watchdog", 0, 1, 0, 0, false},
    {"simplex_maxit", "simplex_maxit", 0, kNone, 0, 0, false},
    {"cg_precond", "cg_precond", 0, 1, 0, 0, false},
    {"debug", "debug", 0, 2, 0, 0, false},
    {"tuner", "tuner", 0, 1, 0, 0, false},
    {"tuner_outsub", "tuner_outsub", 0, 2, 0, 0, false},
    {"tuner_terminate", "tuner_terminate", 0, 3, 0, 0, false},
    {"bar_refinement", "bar_refinement", 0, 1, 0, 0, false},
    {"bar_relaxcons", "bar_relaxcons", 0, 3, 2, 2, false},
    {"mip_method", "mip_method", 0, 3, 0, 0, false},
    {"mip_nodealg", "mip_nodealg", 0, 5, 0, 0, false},
    {"mip_rootalg", "mip_rootalg", 0, 5, 0, 0, false},
    {"mip_heuristic", "mip_heuristic", -1, 4, -1, -1, false},
    {"mip_heuristic_maxit", "mip_heuristic_maxit", 0, kNone, 0, 0, false},
    {"mip_heuristic_terminate", "mip_heuristic_terminate", 1, 2, 1, 1, false},
    {"mip_heuristic_strategy", "mip_heuristic_strategy", -1, 3, -1, -1, false},
    {"mip_heuristic_feaspump", "mip_heuristic_feaspump", -1, 1, -1, -1, false},
    {"mip_heuristic_mpec", "mip_heuristic_mpec", -1, 1, -1, -1, false},
    {"mip_heuristic_diving", "mip_heuristic_diving", -1, 1, -1, -1, false},
    {"mip_lpalg", "mip_lpalg", 0, 3, 0, 0, false},
    {"mip_branchrule", "mip_branchrule", 0, 4, 0, 0, false},
    {"mip_selectrule", "mip_selectrule", 0, 3, 0, 0, false},
    {"mip_skipfactor", "mip_skipfactor", -1, kNone, -1, -1, false},
    {"mip_selectdir", "mip_selectdir", 0, 1, 0, 0, false},
    {"mip_rounding", "mip_rounding", -1, 4, -1, -1, false},
    {"mip_maxsepcons", "mip_maxsepcons", 0, kNone, 10000, 10000, false},
    {"mip_maxtime_cpu", "mip_maxtimecpu", 0, kNone, 1e8, 1e8, false},
    {"mip_maxtime_real", "mip_maxtimereal", 0, kNone, 1e8, 1e8, false},
    {"mip_maxnodes", "mip_maxnodes", 0, kNone, 0, 0, false},
    {"mip_maxsolves", "mip_maxsolves", 0, kNone, 0, 0, false},
    {"mip_integer_tol", "mip_integer_tol", 0, 1, 1e-8, 1e-8, false},
    {"mip_integral_gap_abs", "mip_integral_gap_abs", -1, kNone, 1e-6, 1e-6, false},
    {"mip_integral_gap_rel", "mip_integral_gap_rel", -1, kNone, 1e-4, 1e-4, false},
    {"mip_outinterval", "mip_outinterval", 1, kNone, 10, 10, false},
    {"mip_outlevel", "mip_outlevel", 0, 3, 1, 1, false},
    {"mip_outsub", "mip_outsub", 0, 2, 0, 0, false},
    {"mip_debug", "mip_debug", 0, 1, 0, 0, false},
    {"mip_implications", "mip_implications", 0, 1, 1, 1, false},
    {"mip_gub_branch", "mip_gub_branch", 0, 1, 0, 0, false},
    {"mip_knapsack", "mip_knapsack", 0, 3, 1, 1, false},
    {"mip_zerohalf", "mip_zerohalf", 0, 3, 0, 0, false},
    {"mip_mir", "mip_mir", -1, 2, -1, -1, false},
    {"mip_clique", "mip_clique", 0, 3, 0, 0, false},
    {"mip_cutting_plane", "mip_cutting_plane", 0, 1, 0, 0, false},
    {"mip_cutfactor", "mip_cutfactor", 0, kNone, 1, 1, false},
    {"mip_terminate", "mip_terminate", 0, 2, 0, 0, false},
    {"mip_strong_maxit", "mip_strong_maxit", 0, kNone, 0, 0, false},
    {"mip_strong_candlim", "mip_strong_candlim", 0, kNone, 0, 0, false},
    {"mip_strong_level", "mip_strong_level", 0, kNone, 0, 0, false},
    {"mip_pseudoinit", "mip_pseudoinit", 0, 2, 0, 0, false},
    {"mip_intvar_strategy", "mip_intvar_strategy", 0, 2, 0, 0, false},
    {"mip_relaxable", "mip_relaxable", 0, 1, 1, 1, false},
    {"par_concurrent_evals", "par_concurrent_evals", 0, 1, 1, 1, false},
    {"par_numthreads", "par_numthreads", -1, kNone, -1, -1, false},
    {"par_blasnumthreads", "par_blasnumthreads", 0, kNone, 0, 0, false},
    {"par_lsnumthreads", "par_lsnumthreads", 0, kNone, 0, 0, false},
    {"par_msnumthreads", "par_msnumthreads", 0, kNone, 0, 0, false},
    {"par_conicnumthreads", "par_conicnumthreads", 0, kNone, 0, 0, false},
    {"cg_pmem", "cg_pmem", 0, kNone, 10, 10, false},
    {"pre_redundancylevel", "pre_redundancylevel", 0, 3, 0, 0, false},
    {"presolveop_tighten", "presolveop_tighten", -1, 1, -1, -1, false},
    {"pre_improvecoefficients", "pre_improvecoefficients", 0, 1, 0, 0, false},
    {"bar_linsys", "bar_linsys", -1, 3, -1, -1, false},
    {"bar_linsys_storage", "bar_linsys_storage", -1, 2, -1, -1, false},
    {"bfgs_scaling", "bfgs_scaling", 0, 2, 0, 0, false},
};

// Builds the exact pair of lines expected for one replacement. The table holds its numbers as
// doubles, so integers are cast back for %d, while reals print with %g, which turns 1e-8 into
// 1e-08 and 1e20 into 1e+20.
std::string changeLines(const RangeCase &c, bool isInt, double from, double to) {
  char line[200];
  if (isInt)
    snprintf(line, sizeof line, "          Changing '%s' from %d to %d.\n", c.label, static_cast<int>(from),
             static_cast<int>(to));
  else
    snprintf(line, sizeof line, "          Changing '%s' from %g to %g.\n", c.label, from, to);
  return std::string("WARNING:  Detected an illegal value for a user option.\n") + line;
}

// Treats whatever is not an integer option as a real one, so a string option must not be passed to
// it.
void store(QBX_context *ctx, const QBX_optionInfo *o, double v) {
  if (o->type == QBX_OPTTYPE_INT)
    *optionIntSlot(ctx, o) = static_cast<int32_t>(v);
  else
    *optionDblSlot(ctx, o) = v;
}
// An int32 fits a double exactly, so the exact comparisons on the result hold for both types.
double load(QBX_context *ctx, const QBX_optionInfo *o) {
  return o->type == QBX_OPTTYPE_INT ? *optionIntSlot(ctx, o) : *optionDblSlot(ctx, o);
}

// One side of one rule: a value just outside the range is replaced, with the two lines; a
// value on the bound stays, silently; a second run changes nothing.
void checkSide(const RangeCase &c, bool lower) {
  double bound = lower ? c.lo : c.hi;
  // kNone is NaN, which does not even equal itself, so the missing bound has to be detected with
  // isnan.
  if (isnan(bound)) return;
  CapturedContext cc;
  const QBX_optionInfo *o = optionByField(c.field);
  // Catches a misspelt field name before it is dereferenced. In a helper ASSERT returns from the
  // helper alone, so the calling test goes on with the next row.
  ASSERT_NE(o, nullptr) << c.field;
  bool isInt = o->type == QBX_OPTTYPE_INT;
  if (c.multistart) cc.ctx->ms_enable = 1;
  // A real bound is left by its own size, or by 1 when it is 0. For delta this gives 1e-14 - 1e-14
  // = 0, and for an upper bound of 0.5 it gives 1. A fixed step of 1 would swamp a bound as small
  // as 1e-14.
  double step = isInt ? 1.0 : (bound == 0 ? 1.0 : fabs(bound));
  double bad = lower ? bound - step : bound + step;
  double repl = lower ? c.below : c.above;

  store(cc.ctx, o, bound);
  validateOptions(cc.ctx);
  EXPECT_EQ(load(cc.ctx, o), bound) << c.label;
  EXPECT_EQ(cc.take(), "") << c.label;

  store(cc.ctx, o, bad);
  validateOptions(cc.ctx);
  EXPECT_EQ(load(cc.ctx, o), repl) << c.label << (lower ? " below" : " above");
  EXPECT_EQ(cc.take(), changeLines(c, isInt, bad, repl)) << c.label;
  // The second run must be silent, which shows that the replacement itself satisfies the rule.
  validateOptions(cc.ctx);
  EXPECT_EQ(cc.take(), "") << c.label;
}

}  // namespace

// The lookup by field name against a plain scan of the table: every option is found (the first
// of the table when two share a name), and names that are not options, prefixes and names with
// a trailing character among them, are not.
TEST(OptionTable, LookupByFieldNameAgreesWithAScanOfTheTable) {
  // An empty table would let the loop below pass without checking anything.
  ASSERT_GT(numOptions(), 0);
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    const QBX_optionInfo *first = nullptr;
    // Stops at the lowest position with this name, so options that share a name must both resolve
    // to the first of them.
    for (int j = 0; j < numOptions() && first == nullptr; ++j)
      if (std::string(optionAt(j)->name) == o->name) first = optionAt(j);
    EXPECT_EQ(optionByField(o->name), first) << o->name;
    // A lookup that compared just the leading characters would accept this longer name.
    EXPECT_EQ(optionByField((std::string(o->name) + "_").c_str()), nullptr) << o->name;
  }
  // "Algorithm" must fail because this lookup respects case, unlike QBX_set_char_param_by_name,
  // which accepts TUNER_OPTIONSFILE in capitals. "algorith" and "bar_" are prefixes of real names.
  for (const char *name : {"", "bar_", "zzzz", "Algorithm", "algorith"})
    EXPECT_EQ(optionByField(name), nullptr) << name;
  EXPECT_EQ(optionByField(nullptr), nullptr);
}

TEST(ValidateOptions, EveryRuleReplacesValuesOutsideItsRangeWithTwoWarningLines) {
  for (const RangeCase &c : kCases) {
    // A side whose bound is kNone returns at once, so one-sided rows need no special case.
    checkSide(c, true);
    checkSide(c, false);
  }
}

TEST(ValidateOptions, DefaultsAreLegalAndPrintNothing) {
  CapturedContext cc;
  validateOptions(cc.ctx);
  EXPECT_EQ(cc.take(), "");
  // The comparison partner is an untouched context rather than the table. This also shows that the
  // silent lowering of time limits leaves default settings alone.
  QBX_context *fresh = QBX_new();
  for (int i = 0; i < numOptions(); ++i) {
    const QBX_optionInfo *o = optionAt(i);
    if (o->type == QBX_OPTTYPE_INT) {
      EXPECT_EQ(*optionIntSlot(cc.ctx, o), *optionIntSlot(fresh, o)) << o->name;
    } else if (o->type == QBX_OPTTYPE_DOUBLE) {
      EXPECT_EQ(*optionDblSlot(cc.ctx, o), *optionDblSlot(fresh, o)) << o->name;
    }
  }
  QBX_free(&fresh);
}

TEST(ValidateOptions, OutlevOutOfRangeBecomesTwo) {
  CapturedContext cc;
  cc.ctx->outlev = 7;
  // The illegal level is itself reported: the warning for 7 comes out, although outlev is the
  // option that can silence such warnings.
  validateOptions(cc.ctx);
  EXPECT_EQ(cc.ctx->outlev, 2);
  EXPECT_EQ(cc.take(),
            "WARNING:  Detected an illegal value for a user option.\n"
            "          Changing 'outlev' from 7 to 2.\n");
  cc.ctx->outlev = -3;
  validateOptions(cc.ctx);
  EXPECT_EQ(cc.ctx->outlev, 2);
}

TEST(ValidateOptions, NanIsReplacedLikeAValueBelowTheRange) {
  // Every real option with a range: a NaN gets the replacement of a value below the range (for
  // a real with only an upper bound, that of a value above it), with the two warning lines.
  for (const RangeCase &c : kCases) {
    const QBX_optionInfo *o = optionByField(c.field);
    ASSERT_NE(o, nullptr) << c.field;
    // Integer options cannot hold a NaN.
    if (o->type != QBX_OPTTYPE_DOUBLE) continue;
    CapturedContext cc;
    if (c.multistart) cc.ctx->ms_enable = 1;
    *optionDblSlot(cc.ctx, o) = NAN;
    validateOptions(cc.ctx);
    // A row without a lower bound takes the replacement of its upper side.
    const double repl = isnan(c.lo) ? c.above : c.below;
    EXPECT_EQ(*optionDblSlot(cc.ctx, o), repl) << c.label;
    const std::string out = cc.take();
    // rfind with position 0 can match just at the start of the text, so this is a starts-with
    // test.
    EXPECT_EQ(out.rfind("WARNING:  Detected an illegal value for a user option.\n", 0), 0u) << c.label << out;
    // The text is checked up to the old value. The replacement was already compared exactly above.
    EXPECT_NE(out.find(std::string("          Changing '") + c.label + "' from nan to "), std::string::npos)
        << c.label << out;
    // The NaN is gone after the first run, so the second has nothing to report.
    validateOptions(cc.ctx);
    EXPECT_EQ(cc.take(), "") << c.label;
  }
}

TEST(ValidateOptions, SingleSolveTimeLimitsAreLoweredSilentlyToEnclosingLimits) {
  struct Case {
    int msEnable;
    // One number stands for both the CPU and the real-time limit of its kind, and expected applies
    // to both single-solve limits.
    double ma, tuner, ms, expected;
  };
  // With a starting limit of 500 the first row gives min(500, 100, 1e8) = 100 and ignores the
  // multistart limit of 50. The second row includes it and gives 50.
  const Case cases[] = {
      {0, 100, 1e8, 50, 100},   // multistart off: its limit does not apply
      {1, 100, 1e8, 50, 50},    // multistart on: the smallest limit wins
      {0, 1e8, 30, 1e8, 30},    // Tuner limit
      {0, 1e8, 1e8, 1e8, 500},  // nothing to lower
  };
  for (const Case &c : cases) {
    CapturedContext cc;
    cc.ctx->maxtimecpu = 500;
    cc.ctx->maxtime_real = 500;
    cc.ctx->ms_enable = c.msEnable;
    cc.ctx->ma_maxtime_cpu = c.ma;
    cc.ctx->ma_maxtime_real = c.ma;
    cc.ctx->tuner_maxtime_cpu = c.tuner;
    cc.ctx->tuner_maxtime_real = c.tuner;
    cc.ctx->ms_maxtime_cpu = c.ms;
    cc.ctx->ms_maxtime_real = c.ms;
    validateOptions(cc.ctx);
    EXPECT_EQ(cc.ctx->maxtimecpu, c.expected);
    EXPECT_EQ(cc.ctx->maxtime_real, c.expected);
    // Unlike a range replacement, lowering a legal limit prints no warning.
    EXPECT_EQ(cc.take(), "");
  }
}

TEST(ValidateOptions, MultistartRulesRunOnlyWhenMultistartIsOn) {
  CapturedContext cc;
  cc.ctx->ms_seed = -4;
  cc.ctx->ms_enable = 2;  // becomes 0, so the multistart rules are skipped
  validateOptions(cc.ctx);
  EXPECT_EQ(cc.ctx->ms_enable, 0);
  // The illegal seed stays stored while multistart is off. With ms_enable at 1 the same value
  // would become 0.
  EXPECT_EQ(cc.ctx->ms_seed, -4);
  EXPECT_EQ(cc.take(),
            "WARNING:  Detected an illegal value for a user option.\n"
            "          Changing 'ms_enable' from 2 to 0.\n");
}

TEST(ValidateOptions, ChecksRunInRuleOrderAndReplacementsHappenWithoutOutput) {
  CapturedContext cc;
  // The options are set in a different order from the expected messages, so the output shows the
  // order of the rules: algorithm, mip_integer_tol, bfgs_scaling.
  cc.ctx->bfgs_scaling = 3;
  cc.ctx->algorithm = 9;
  cc.ctx->mip_integer_tol = 2;
  validateOptions(cc.ctx);
  EXPECT_EQ(cc.take(),
            "WARNING:  Detected an illegal value for a user option.\n"
            "          Changing 'algorithm' from 9 to 0.\n"
            "WARNING:  Detected an illegal value for a user option.\n"
            "          Changing 'mip_integer_tol' from 2 to 1e-08.\n"
            "WARNING:  Detected an illegal value for a user option.\n"
            "          Changing 'bfgs_scaling' from 3 to 0.\n");
  // Level 0 suppresses the warning but not the correction: lmsize still goes from 500 to 100.
  cc.ctx->outlev = 0;
  cc.ctx->lmsize = 500;
  validateOptions(cc.ctx);
  EXPECT_EQ(cc.ctx->lmsize, 100);
  EXPECT_EQ(cc.take(), "");
}

// ---------------------------------------------------------------------------------------------
// Compatibility rules

namespace {

// An older-interface context with the working fields filled as the solve set-up fills them.
void fillWorking(QBX_context *ctx) {
  // The rules for these five options work on the copies, so the options keep what was set. The
  // copies do not follow later changes: fill them again after altering an option, or the rules
  // judge the old value.
  ctx->workingAlgorithm = ctx->algorithm;
  ctx->workingHessopt = ctx->hessopt;
  ctx->workingLinsolver = ctx->linsolver;
  ctx->workingHonorbnds = ctx->honorbnds;
  ctx->workingPenaltycons = ctx->bar_penaltycons;
}

}  // namespace

TEST(OptionCompatibility, ProductHessianWithFiniteDifferencesSwitchesAlgorithmThenHessian) {
  CapturedContext cc;
  // gradopt 2 selects finite differences, which conflicts with hessopt 4. The same hessopt also
  // conflicts with algorithm 1, so two rules fire.
  cc.ctx->gradopt = 2;
  cc.ctx->hessopt = 4;
  cc.ctx->algorithm = 1;
  fillWorking(cc.ctx);
  checkOptionCompatibility(cc.ctx);
  // The algorithm rule runs first, while the working Hessian is still 4, and moves 1 to 2. The
  // gradient rule then changes the Hessian to 6, and the algorithm is not moved back. Both
  // messages quote hessopt=4 for that reason.
  EXPECT_EQ(cc.ctx->workingAlgorithm, 2);
  EXPECT_EQ(cc.ctx->workingHessopt, 6);
  EXPECT_EQ(cc.take(),
            "WARNING: Option hessopt=4 not valid for Interior/Direct algorithm.\n"
            "         Switching to Interior/CG algorithm.\n"
            "WARNING: Option hessopt=4 not valid when using finite difference gradients.\n"
            "         Changing hessopt to 6 (LBFGS).\n");
}

TEST(OptionCompatibility, DefaultsPassSilently) {
  CapturedContext cc;
  fillWorking(cc.ctx);
  checkOptionCompatibility(cc.ctx);
  EXPECT_EQ(cc.take(), "");
  // 0 is the automatic choice, and the check leaves it as it is instead of picking an algorithm.
  EXPECT_EQ(cc.ctx->workingAlgorithm, 0);
  EXPECT_EQ(cc.ctx->workingHessopt, 0);
}

TEST(OptionCompatibility, RulesThatChangeTheOptionsThemselves) {
  CapturedContext cc;
  cc.ctx->bndrange = 1e10;  // older interface
  // 3 is the Active Set SLQP algorithm. It triggers the linsolver_ooc, bar_feasible and linsolver
  // rules.
  cc.ctx->algorithm = 3;
  cc.ctx->linsolver_ooc = 2;
  cc.ctx->linsolver = 7;
  cc.ctx->bar_feasible = 2;
  // Central differences, the cause of both the honorbnds warning and the dropped derivative check.
  cc.ctx->gradopt = 3;
  cc.ctx->derivcheck = 1;
  cc.ctx->honorbnds = 1;
  fillWorking(cc.ctx);
  checkOptionCompatibility(cc.ctx);
  // bndrange, linsolver_ooc and derivcheck are not among the copies made by fillWorking, so the
  // rules write to the options themselves.
  EXPECT_EQ(cc.ctx->bndrange, 1e20);
  EXPECT_EQ(cc.ctx->linsolver_ooc, 0);
  EXPECT_EQ(cc.ctx->workingLinsolver, 0);
  EXPECT_EQ(cc.ctx->linsolver, 7);  // only the working copy changes
  EXPECT_EQ(cc.ctx->derivcheck, 0);
  // The messages follow the order of the rules. For bar_feasible and honorbnds the text announces
  // no change. It is a warning and nothing more. The bndrange value appears in %e form, as
  // 1.000000e+10.
  EXPECT_EQ(cc.take(),
            "WARNING: Option bndrange=1.000000e+10 is not valid for this Quembra interface.\n"
            "         Use QBX_INFBOUND=1e20 to set infinite bounds (bndrange value will be ignored).\n"
            "WARNING: Option linsolver_ooc=2 not valid for Active-Set algorithms.\n"
            "         Setting linsolver_ooc=0.\n"
            "WARNING: Option bar_feasible not valid for Active-Set algorithms.\n"
            "WARNING: Option linsolver=7 not available for Active-Set algorithms.\n"
            "         Switching to linsolver=AUTO.\n"
            "WARNING: Option honorbnds not guaranteed when using central difference gradients.\n"
            "         Use exact gradients or forward differences to ensure feasibility.\n"
            "WARNING: Unable to perform a derivative check when using finite difference gradients.\n"
            "         No derivative check will be performed.\n");
}

TEST(OptionCompatibility, MultistartOptionsWithoutMultistartAreReportedOneByOne) {
  CapturedContext cc;
  // 500 is a legal value that differs from the default. ms_enable stays 0, so the option has no
  // effect, and that is what gets reported.
  cc.ctx->ms_maxbndrange = 500;
  fillWorking(cc.ctx);
  checkOptionCompatibility(cc.ctx);
  EXPECT_EQ(cc.take(), "WARNING: Option ms_maxbndrange was set, but option ms_enable='no'.\n");
}

TEST(OptionCompatibility, FeasibleModeNeedsPenalisedConstraintsAndDebugNeedsOutput) {
  CapturedContext cc;
  // Feasible mode 3 needs bar_penaltycons 2, but 0 is set. The rule raises the working copy from 0
  // to 2.
  cc.ctx->bar_feasible = 3;
  cc.ctx->algorithm = 2;
  cc.ctx->bar_penaltycons = 0;
  fillWorking(cc.ctx);
  checkOptionCompatibility(cc.ctx);
  EXPECT_EQ(cc.ctx->workingPenaltycons, 2);
  EXPECT_EQ(cc.take(),
            "WARNING: Option bar_feasible=3 requires bar_penaltycons=2 (all).\n"
            "         Changing bar_penaltycons to 2.\n");
  cc.ctx->outlev = 0;
  cc.ctx->debug = 1;
  // The working fields are not filled again, so the penalty setting is still the corrected 2. This
  // second call is about debug, which is reset to 0 because outlev is 0. The same level is why no
  // text is expected.
  checkOptionCompatibility(cc.ctx);
  EXPECT_EQ(cc.ctx->debug, 0);
}

TEST(OptionCompatibility, ModelModeReadsGradientKindsAndConicStructureFromTheModel) {
  QBX_context *ctx = nullptr;
  // Uses QB_new instead of CapturedContext because the test needs a context with a model, whose
  // fields it sets directly.
  ASSERT_EQ(QB_new(&ctx), 0);
  std::string out;
  ctx->putsCallback = [](const char *s, void *u) {
    *static_cast<std::string *>(u) += s;
    return 0;
  };
  // Both user pointers lead to the same string, so the callback collects the text whichever of
  // them it is given.
  ctx->modelPutsUserPtr = &out;
  ctx->putsUserPtr = &out;
  ctx->model->exactGradientGiven = 1;
  // A single L2 norm constraint is enough for both conic rules: algorithm 4 becomes 1 and hessopt
  // 5 becomes 6.
  ctx->model->numL2normCons = 1;
  ctx->algorithm = 4;
  ctx->hessopt = 5;
  ctx->bar_feasible = 1;
  ctx->gradopt = 2;  // ignored in model mode: the callbacks give exact gradients
  ctx->bndrange = 1e10;  // the model interface honours bndrange
  fillWorking(ctx);
  checkOptionCompatibility(ctx);
  EXPECT_EQ(ctx->workingAlgorithm, 1);
  EXPECT_EQ(ctx->workingHessopt, 6);
  // In the older interface the same 1e10 is replaced by 1e20 with a warning.
  EXPECT_EQ(ctx->bndrange, 1e10);
  EXPECT_EQ(out,
            "WARNING: This model has L2 norm (e.g. conic) structure.\n"
            "         Switching to Interior/Direct algorithm.\n"
            "WARNING: Option hessopt=5 not valid for model with L2 norm structure.\n"
            "         Changing hessopt to 6 (LBFGS).\n");
  out.clear();
  // The second half keeps the context but removes the conic structure and turns exact gradients
  // off. bar_feasible is still 1 from the first half, which explains its warning below.
  ctx->model->numL2normCons = 0;
  ctx->model->exactGradientGiven = 0;
  ctx->model->finDiffKinds = 2;  // central differences
  ctx->eval_fcga = 1;
  ctx->algorithm = 1;
  ctx->hessopt = 4;
  ctx->honorbnds = 1;
  // The first half left corrected values in the working fields, so they are filled again from the
  // options.
  fillWorking(ctx);
  checkOptionCompatibility(ctx);
  // The eval_fcga rule changes the Hessian from 4 to 6 before the algorithm is judged, so
  // algorithm 1 no longer conflicts. In the finite-difference test above the algorithm rule came
  // first and moved 1 to 2.
  EXPECT_EQ(ctx->workingHessopt, 6);
  EXPECT_EQ(ctx->workingAlgorithm, 1);  // the Hessian changed before the algorithm rule ran
  EXPECT_EQ(out,
            "WARNING: Option hessopt=4 not valid when eval_fcga=1.\n"
            "         Changing hessopt to 6 (LBFGS).\n"
            "WARNING: Option bar_feasible=1 not guaranteed when using finite difference gradients.\n"
            "         Use exact gradients to ensure feasibility stays satisfied.\n"
            "WARNING: Option honorbnds not guaranteed when using central difference gradients.\n"
            "         Use exact gradients or forward differences to ensure feasibility.\n");
  // Pairs with QB_new above. The contexts of the older interface go to QBX_free.
  QB_free(&ctx);
}

TEST(OptionCompatibility, MirCutsNeedAnLpRoot) {
  struct Case {
    int method, rootalg, mir, expected;
  };
  // mip_mir 2 stands with root algorithm 1 or 5 and drops to 1 with 3 or 4. With mip_method 3 it
  // drops even though mip_rootalg is 0. A mip_mir of 1 is left alone with root algorithm 2.
  const Case cases[] = {{0, 1, 2, 2}, {0, 3, 2, 1}, {3, 0, 2, 1}, {0, 2, 1, 1}, {0, 4, 2, 1}, {0, 5, 2, 2}};
  for (const Case &c : cases) {
    CapturedContext cc;
    cc.ctx->mip_method = c.method;
    cc.ctx->mip_rootalg = c.rootalg;
    cc.ctx->mip_mir = c.mir;
    checkMipMirOption(cc.ctx);
    EXPECT_EQ(cc.ctx->mip_mir, c.expected);
    // A message is expected exactly where the value changes. A row whose setting stays must print
    // nothing.
    EXPECT_EQ(cc.take(), c.expected != c.mir ? "WARNING: Option mip_mir=2 requires mip_rootalg=1.\n"
                                               "         Changing mip_mir to 1.\n"
                                             : "");
  }
}

// ---------------------------------------------------------------------------------------------
// Non-default printouts

TEST(NonDefaultOptions, DefaultsPrintNothingAlsoInANodeChild) {
  CapturedContext cc;
  printNonDefaultOptions(cc.ctx);
  printNonDefaultMipOptions(cc.ctx);
  EXPECT_EQ(cc.take(), "");
  QBX_context *node = newSubContext(&CapturedContext::collect, &cc, QBX_SUBSOLVE_NODE);
  ASSERT_NE(node, nullptr);
  // Confirms that the child's tolerance differs from the usual 1e-3. Without this the silence
  // below would not show that the printout uses the child's own default.
  EXPECT_EQ(node->feastolabs, 1e-6);
  printNonDefaultOptions(node);
  EXPECT_EQ(cc.take(), "");
  QBX_free(&node);
}

TEST(NonDefaultOptions, GeneralRowsLayout) {
  CapturedContext cc;
  QBX_context *c = cc.ctx;
  c->algorithm = 2;
  c->act_lpfeastol = 1e-5;
  c->act_qppenalty = 1;
  c->bar_directinterval = 10;
  c->bar_initmu = 0;  // printed only when positive
  c->cg_maxit = -1;
  c->convex = 0;
  c->cplexlibname = nullptr;
  c->ms_enable = 1;
  c->honorbnds = 1;
  c->maxtimecpu = 60;
  c->presolve_dbg = 2;
  c->tuner = 1;
  c->xtol = 1e-10;
  setOwnedString(c, &c->outname, "run.log");
  printNonDefaultOptions(c);
  // The spacing differs between rows and is compared exactly. act_lpfeastol has no colon, and the
  // 10 of bar_directinterval ends in the column where the 60 of maxtime_cpu starts. presolve_dbg
  // prints under its field name, though range warnings call it presolve_debug. ms_maxsolves
  // appears because ms_enable is on.
  EXPECT_EQ(cc.take(),
            "algorithm:               2\n"
            "act_lpfeastol            1e-05\n"
            "act_qppenalty:           1\n"
            "bar_directinterval:     10\n"
            "convex:                  0\n"
            "honorbnds:               1\n"
            "maxtime_cpu:             60\n"
            "ms_enable:               1\n"
            "ms_maxsolves:            0\n"
            "outname:                 run.log\n"
            "presolve_dbg:            2\n"
            "tuner:                   1\n"
            "xtol:                    1e-10\n");
  c->bar_initmu = 0.5;
  // With LP solver 3 the printout shows xpresslibname, so of the two library names set below one
  // is printed.
  c->act_lpsolver = 3;
  setOwnedString(c, &c->xpresslibname, "libx.so");
  setOwnedString(c, &c->cplexlibname, "libc.so");  // not the chosen LP solver: not printed
  // From here the options of the first part return to values that print nothing, so the next
  // expectation holds just the three new rows. With ms_enable at 0 the ms_maxsolves row goes as
  // well.
  c->algorithm = 0;
  c->act_lpfeastol = 1e-8;
  c->act_qppenalty = -1;
  c->bar_directinterval = -1;
  c->convex = -1;
  c->ms_enable = 0;
  c->honorbnds = -1;
  c->maxtimecpu = 1e8;
  c->presolve_dbg = 0;
  c->tuner = 0;
  c->xtol = 1e-12;
  freeString(&c->outname);
  printNonDefaultOptions(c);
  EXPECT_EQ(cc.take(),
            "act_lpsolver:            3\n"
            "bar_initmu:              0.5\n"
            "xpresslibname:           libx.so\n");
}

TEST(NonDefaultOptions, MipRowsLayout) {
  CapturedContext cc;
  cc.ctx->mip_cutfactor = 2;
  cc.ctx->mip_heuristic = 2;
  cc.ctx->mip_maxtimecpu = 10;
  cc.ctx->mip_rounding = 3;
  cc.ctx->mip_zerohalf = 1;
  printNonDefaultMipOptions(cc.ctx);
  // mip_cutfactor has no colon here and prints as 2, while the snapshot printout writes it with a
  // colon and as 2.00000. The field mip_maxtimecpu appears under the label mip_maxtime_cpu.
  EXPECT_EQ(cc.take(),
            "mip_cutfactor            2\n"
            "mip_heuristic:           2\n"
            "mip_maxtime_cpu:         10\n"
            "mip_rounding:            3\n"
            "mip_zerohalf:            1\n");
}
