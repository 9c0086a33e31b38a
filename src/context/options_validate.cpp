// Validation of option values at the start of a solve and the compatibility rules of the solve
// set-up. Option values are checked loosely when set; this is where they are repaired.
#include "context/options_validate.h"

#include <math.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "context/messages.h"
#include "context/options.h"

// ---------------------------------------------------------------------------------------------
// Range checks

static void warnInt(QBX_context *ctx, const char *name, int from, int to) {
  printMessage(ctx, "WARNING:  Detected an illegal value for a user option.\n");
  printMessage(ctx, "          Changing '%s' from %d to %d.\n", name, from, to);
}

static void warnDouble(QBX_context *ctx, const char *name, double from, double to) {
  printMessage(ctx, "WARNING:  Detected an illegal value for a user option.\n");
  printMessage(ctx, "          Changing '%s' from %g to %g.\n", name, from, to);
}

void checkIntMin(QBX_context *ctx, const char *name, int lowest, int replacement, int32_t *slot) {
  if (*slot >= lowest) return;
  warnInt(ctx, name, *slot, replacement);
  *slot = replacement;
}

void checkIntMax(QBX_context *ctx, const char *name, int highest, int replacement, int32_t *slot) {
  if (*slot <= highest) return;
  warnInt(ctx, name, *slot, replacement);
  *slot = replacement;
}

// A NaN lies in no range: it is replaced like a value below the range (a NaN tolerance would
// otherwise pass or fail every comparison of the stop tests).
void checkDoubleMin(QBX_context *ctx, const char *name, double *slot, double lowest, double replacement) {
  if (!(*slot < lowest) && !isnan(*slot)) return;
  warnDouble(ctx, name, *slot, replacement);
  *slot = replacement;
}

void checkDoubleMax(QBX_context *ctx, const char *name, double *slot, double highest, double replacement) {
  if (!(*slot > highest) && !isnan(*slot)) return;
  // The single-solve time limits are lowered to an enclosing run's limit without a word.
  if (strcasecmp(name, "maxtime_cpu") != 0 && strcasecmp(name, "maxtime_real") != 0)
    warnDouble(ctx, name, *slot, replacement);
  *slot = replacement;
}

// ---------------------------------------------------------------------------------------------
// validateOptions

namespace {

enum RowKind {
  kRange,       // the option's legal range (from the option list) with its replacements
  kCap,         // the single-solve time limit `field` at most the option `cap`, silently
  kMultistart,  // the rows up to kMultistartEnd apply only when ms_enable is 1
  kMultistartEnd
};

struct Row {
  RowKind kind;
  const char *field;  // the option's field
  const char *label;  // the name the warning prints
  double below;       // replacement of a value under the range
  double above;       // replacement of a value over the range
  const char *cap;    // kCap: the field of the enclosing run's limit
};

#define RANGE(f, lo, hi) {kRange, #f, #f, lo, hi, nullptr}
#define RANGE1(f, r) {kRange, #f, #f, r, r, nullptr}
#define NAMED(f, label, r) {kRange, #f, label, r, r, nullptr}
#define CAP(f, label, c) {kCap, #f, label, 0, 0, #c}

// In the order the checks run; each option is tested against its lower bound first.
const Row kRows[] = {
    RANGE1(algorithm, 0), RANGE1(ma_terminate, 1), RANGE1(ma_outsub, 0), RANGE1(maxit, 0),
    RANGE1(outmode, 0), RANGE1(outlev, 2), RANGE1(outappend, 0), RANGE1(hessopt, 0),
    RANGE1(hessian_no_f, 0), RANGE1(gradopt, 1), RANGE1(bar_initpt, 0), RANGE1(soc, 1),
    RANGE1(bar_feasible, 0), RANGE1(opttol, 0), RANGE1(feastol, 0), NAMED(opttolabs, "opttol_abs", 0),
    NAMED(feastolabs, "feastol_abs", 0), RANGE1(infeastol, 0), RANGE1(infeastol_iters, 50),
    RANGE1(delta, 1e-14), RANGE(linsolver_pivottol, 0, 0.5), RANGE1(bar_initpi_mpec, 0),
    RANGE1(newpoint, 0), RANGE1(honorbnds, -1), RANGE1(scale, 1), RANGE1(cg_maxit, -1),
    RANGE1(initpenalty, 0), RANGE1(act_lpfeastol, 0), RANGE1(cg_stoptol, 0), RANGE1(xtol, 0),
    RANGE1(xtol_iters, 0), RANGE1(linesearch, 0), RANGE1(objrange, 1e20), RANGE1(bndrange, 1e20),
    RANGE1(bar_feasmodetol, 0), NAMED(maxtimecpu, "maxtime_cpu", 1e8), RANGE1(maxtime_real, 1e8),
    RANGE1(bar_murule, 0), RANGE1(act_lpsolver, 1), RANGE1(act_qpalg, 0), RANGE(lmsize, 1, 100),
    RANGE1(restarts, 0), RANGE1(restarts_maxit, 0), RANGE1(linsolver, 0), RANGE1(blasoption, 1),
    RANGE1(linsolver_inexact, 0), RANGE(linsolver_inexacttol, 0.001, 1), RANGE1(linsolver_maxitref, 2),
    RANGE1(linsolver_ooc, 0), RANGE1(ma_maxtime_cpu, 1e8), RANGE1(ma_maxtime_real, 1e8),
    CAP(maxtimecpu, "maxtime_cpu", ma_maxtime_cpu), CAP(maxtime_real, "maxtime_real", ma_maxtime_real),
    RANGE1(tuner_maxtime_cpu, 1e8), RANGE1(tuner_maxtime_real, 1e8),
    CAP(maxtimecpu, "maxtime_cpu", tuner_maxtime_cpu), CAP(maxtime_real, "maxtime_real", tuner_maxtime_real),
    RANGE1(findiff_terminate, 1), RANGE1(bar_maxcorrectors, 0), RANGE1(bar_maxcrossit, 0),
    RANGE1(ms_enable, 0),
    {kMultistart, nullptr, nullptr, 0, 0, nullptr},
    RANGE1(ms_maxsolves, 0), RANGE1(ms_maxbndrange, 1000), RANGE1(ms_startptrange, 1e20), RANGE1(ms_seed, 0),
    RANGE1(ms_maxtime_cpu, 1e8), RANGE1(ms_maxtime_real, 1e8),
    CAP(maxtimecpu, "maxtime_cpu", ms_maxtime_cpu), CAP(maxtime_real, "maxtime_real", ms_maxtime_real),
    RANGE1(ms_num_to_save, 0), RANGE1(ms_savetol, 1e-6), RANGE1(ms_terminate, 0), RANGE1(ms_deterministic, 1),
    RANGE1(ms_outsub, 0),
    {kMultistartEnd, nullptr, nullptr, 0, 0, nullptr},
    RANGE1(presolve, 1), NAMED(presolve_dbg, "presolve_debug", 0), RANGE1(presolve_initpt, -1),
    RANGE1(presolve_level, -1), RANGE1(presolve_passes, 10), RANGE1(presolve_tol, 0), RANGE1(ftol, 0),
    RANGE1(ftol_iters, 5), RANGE1(datacheck, 1), RANGE1(out_csvinfo, 0), RANGE1(derivcheck, 0),
    RANGE1(derivcheck_terminate, 1), RANGE1(derivcheck_type, 1), RANGE1(derivcheck_tol, 0),
    RANGE1(bar_directinterval, -1), RANGE1(bar_maxrefactor, -1), RANGE1(linesearch_maxtrials, 3),
    RANGE1(bar_penaltyrule, 0), RANGE1(bar_penaltycons, -1), RANGE1(bar_switchrule, -1),
    RANGE1(bar_switchobj, 1), RANGE1(act_parametric, 1), RANGE1(act_lpdumpmps, 0), RANGE1(act_lpalg, 0),
    RANGE1(act_lppresolve, 0), RANGE1(act_lppenalty, 1), RANGE1(act_qppenalty, -1),
    RANGE1(bar_conic_enable, -1), RANGE1(convex, -1), RANGE1(out_hints, 1), RANGE1(eval_fcga, 0),
    RANGE1(strat_warm_start, 0), RANGE1(cpuplatform, -1), RANGE1(bar_watchdog, 0),
    RANGE1(simplex_maxit, 0), RANGE1(cg_precond, 0), RANGE1(debug, 0), RANGE1(tuner, 0),
    RANGE1(tuner_outsub, 0), RANGE1(tuner_terminate, 0), RANGE1(bar_refinement, 0),
    RANGE1(bar_relaxcons, 2), RANGE1(mip_method, 0), RANGE1(mip_nodealg, 0), RANGE1(mip_rootalg, 0),
    RANGE1(mip_heuristic, -1), RANGE1(mip_heuristic_maxit, 0), RANGE1(mip_heuristic_terminate, 1),
    RANGE1(mip_heuristic_strategy, -1), RANGE1(mip_heuristic_feaspump, -1), RANGE1(mip_heuristic_mpec, -1),
    RANGE1(mip_heuristic_diving, -1), RANGE1(mip_lpalg, 0), RANGE1(mip_branchrule, 0),
    RANGE1(mip_selectrule, 0), RANGE1(mip_skipfactor, -1), RANGE1(mip_selectdir, 0),
    RANGE1(mip_rounding, -1), RANGE1(mip_maxsepcons, 10000), NAMED(mip_maxtimecpu, "mip_maxtime_cpu", 1e8),
    NAMED(mip_maxtimereal, "mip_maxtime_real", 1e8), RANGE1(mip_maxnodes, 0), RANGE1(mip_maxsolves, 0),
    RANGE1(mip_integer_tol, 1e-8), RANGE1(mip_integral_gap_abs, 1e-6), RANGE1(mip_integral_gap_rel, 1e-4),
    RANGE1(mip_outinterval, 10), RANGE1(mip_outlevel, 1), RANGE1(mip_outsub, 0), RANGE1(mip_debug, 0),
    RANGE1(mip_implications, 1), RANGE1(mip_gub_branch, 0), RANGE1(mip_knapsack, 1),
    RANGE1(mip_zerohalf, 0), RANGE1(mip_mir, -1), RANGE1(mip_clique, 0), RANGE1(mip_cutting_plane, 0),
    RANGE1(mip_cutfactor, 1), RANGE1(mip_terminate, 0), RANGE1(mip_strong_maxit, 0),
    RANGE1(mip_strong_candlim, 0), RANGE1(mip_strong_level, 0), RANGE1(mip_pseudoinit, 0),
    RANGE1(mip_intvar_strategy, 0), RANGE1(mip_relaxable, 1), RANGE1(par_concurrent_evals, 1),
    RANGE1(par_numthreads, -1), RANGE1(par_blasnumthreads, 0), RANGE1(par_lsnumthreads, 0),
    RANGE1(par_msnumthreads, 0), RANGE1(par_conicnumthreads, 0), RANGE1(cg_pmem, 10),
    RANGE1(pre_redundancylevel, 0), RANGE1(presolveop_tighten, -1), RANGE1(pre_improvecoefficients, 0),
    RANGE1(bar_linsys, -1), RANGE1(bar_linsys_storage, -1), RANGE1(bfgs_scaling, 0),
};

#undef RANGE
#undef RANGE1
#undef NAMED
#undef CAP

// The options of each row, looked up once per process (every solve, nested and child solves
// included, runs the checks).
struct RowOptions {
  const QBX_optionInfo *option, *cap;
};
const RowOptions *rowOptions() {
  static const std::vector<RowOptions> table = [] {
    std::vector<RowOptions> v;
    for (const Row &row : kRows)
      v.push_back({row.field != nullptr ? optionByField(row.field) : nullptr,
                   row.cap != nullptr ? optionByField(row.cap) : nullptr});
    return v;
  }();
  return table.data();
}

void checkRange(QBX_context *ctx, const Row &row, const RowOptions &ro) {
  const QBX_optionInfo *o = ro.option;
  if (o == nullptr) return;
  if (o->type == QBX_OPTTYPE_INT) {
    int32_t *slot = optionIntSlot(ctx, o);
    if (o->intMin != QB_INT_NOMIN) checkIntMin(ctx, row.label, o->intMin, static_cast<int>(row.below), slot);
    if (o->intMax != QB_INT_NOMAX) checkIntMax(ctx, row.label, o->intMax, static_cast<int>(row.above), slot);
  } else if (o->type == QBX_OPTTYPE_DOUBLE) {
    double *slot = optionDblSlot(ctx, o);
    if (o->dblMin != QB_DBL_NOMIN) checkDoubleMin(ctx, row.label, slot, o->dblMin, row.below);
    if (o->dblMax != QB_DBL_NOMAX) checkDoubleMax(ctx, row.label, slot, o->dblMax, row.above);
  }
}

void checkCap(QBX_context *ctx, const Row &row, const RowOptions &ro) {
  const QBX_optionInfo *o = ro.option;
  const QBX_optionInfo *c = ro.cap;
  if (o == nullptr || c == nullptr) return;
  double limit = *optionDblSlot(ctx, c);
  checkDoubleMax(ctx, row.label, optionDblSlot(ctx, o), limit, limit);
}

}  // namespace

void validateOptions(QBX_context *ctx) {
  bool skipping = false;
  const RowOptions *options = rowOptions();
  for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
    const Row &row = kRows[i];
    switch (row.kind) {
      case kMultistart: skipping = ctx->ms_enable != 1; break;
      case kMultistartEnd: skipping = false; break;
      case kRange:
        if (!skipping) checkRange(ctx, row, options[i]);
        break;
      case kCap:
        if (!skipping) checkCap(ctx, row, options[i]);
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Compatibility of the options of one solve

void checkMipMirOption(QBX_context *ctx) {
  bool rootNotLp = ctx->mip_method == 3 || ctx->mip_rootalg == 2 || ctx->mip_rootalg == 3 || ctx->mip_rootalg == 4;
  if (rootNotLp && ctx->mip_mir == 2) {
    printMessage(ctx, "WARNING: Option mip_mir=%d requires mip_rootalg=%d.\n", 2, 1);
    printMessage(ctx, "         Changing mip_mir to %d.\n", 1);
    ctx->mip_mir = 1;
  }
}
