// Validation of option values at the start of a solve and the compatibility rules of the solve
// set-up. Option values are checked loosely when set; this is where they are repaired.
#include "context/options_validate.h"

#include <math.h>
#include <stdint.h>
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

// The rows as the checks read them, made once per process (every solve, nested and child solves
// included, runs the checks): the option's slot in the context and its legal range side by side,
// so that the walk over the rows reads one compact array besides the context itself.
enum FlatKind : uint8_t { kFlatNone, kFlatInt, kFlatDouble, kFlatCap, kFlatMultistart, kFlatMultistartEnd };

struct FlatRow {
  FlatKind kind;
  bool hasMin, hasMax;
  uint32_t offset;     // the option's slot
  uint32_t capOffset;  // kFlatCap: the slot of the enclosing run's limit
  int32_t intMin, intMax;
  double dblMin, dblMax;
  double below, above;
  const char *label;
};

FlatRow flatten(const Row &row) {
  FlatRow f{};
  f.label = row.label;
  f.below = row.below;
  f.above = row.above;
  switch (row.kind) {
    case kMultistart: f.kind = kFlatMultistart; return f;
    case kMultistartEnd: f.kind = kFlatMultistartEnd; return f;
    case kCap: {
      const QBX_optionInfo *o = optionByField(row.field), *c = optionByField(row.cap);
      if (o == nullptr || c == nullptr) return f;
      f.kind = kFlatCap;
      f.offset = static_cast<uint32_t>(o->offset);
      f.capOffset = static_cast<uint32_t>(c->offset);
      return f;
    }
    case kRange: {
      const QBX_optionInfo *o = optionByField(row.field);
      if (o == nullptr) return f;
      f.offset = static_cast<uint32_t>(o->offset);
      if (o->type == QBX_OPTTYPE_INT) {
        f.kind = kFlatInt;
        f.hasMin = o->intMin != QB_INT_NOMIN;
        f.hasMax = o->intMax != QB_INT_NOMAX;
        f.intMin = o->intMin;
        f.intMax = o->intMax;
      } else if (o->type == QBX_OPTTYPE_DOUBLE) {
        f.kind = kFlatDouble;
        f.hasMin = o->dblMin != QB_DBL_NOMIN;
        f.hasMax = o->dblMax != QB_DBL_NOMAX;
        f.dblMin = o->dblMin;
        f.dblMax = o->dblMax;
      }
      return f;
    }
  }
  return f;
}

// The legal ranges once more, by type, for the test that comes first: whether any value lies
// outside its range (or is a NaN, or a time limit above its cap), the multistart rows included
// whatever ms_enable says. Nearly every solve finds none and is done; otherwise the rows are
// walked in order, and repair what they must.
struct RangeTable {
  std::vector<FlatRow> rows;
  std::vector<uint32_t> intOffsets;
  std::vector<int32_t> intMins, intMaxs;
  std::vector<uint32_t> dblOffsets;
  std::vector<double> dblMins, dblMaxs;
  std::vector<uint32_t> capOffsets, capLimits;
};

const RangeTable &rangeTable() {
  static const RangeTable table = [] {
    RangeTable t;
    for (const Row &row : kRows) {
      const FlatRow f = flatten(row);
      t.rows.push_back(f);
      if (f.kind == kFlatInt) {
        t.intOffsets.push_back(f.offset);
        t.intMins.push_back(f.hasMin ? f.intMin : INT32_MIN);
        t.intMaxs.push_back(f.hasMax ? f.intMax : INT32_MAX);
      } else if (f.kind == kFlatDouble) {
        t.dblOffsets.push_back(f.offset);
        t.dblMins.push_back(f.hasMin ? f.dblMin : -HUGE_VAL);
        t.dblMaxs.push_back(f.hasMax ? f.dblMax : HUGE_VAL);
      } else if (f.kind == kFlatCap) {
        t.capOffsets.push_back(f.offset);
        t.capLimits.push_back(f.capOffset);
      }
    }
    return t;
  }();
  return table;
}

bool anyOutOfRange(const QBX_context *ctx, const RangeTable &t) {
  const char *base = reinterpret_cast<const char *>(ctx);
  bool out = false;
  for (size_t i = 0; i < t.intOffsets.size(); ++i) {
    const int32_t v = *reinterpret_cast<const int32_t *>(base + t.intOffsets[i]);
    out |= int(v < t.intMins[i]) | int(v > t.intMaxs[i]);  // branch-free: every entry is read
  }
  for (size_t i = 0; i < t.dblOffsets.size(); ++i) {
    const double v = *reinterpret_cast<const double *>(base + t.dblOffsets[i]);
    out |= !(int(v >= t.dblMins[i]) & int(v <= t.dblMaxs[i]));
  }
  for (size_t i = 0; i < t.capOffsets.size(); ++i) {
    const double v = *reinterpret_cast<const double *>(base + t.capOffsets[i]);
    out |= !(v <= *reinterpret_cast<const double *>(base + t.capLimits[i]));
  }
  return out;
}

}  // namespace

// The tests in front of the check routines are theirs (a value the routine would leave alone
// does not call it); a value out of range goes through the routine, which warns and repairs.
void validateOptions(QBX_context *ctx) {
  const RangeTable &table = rangeTable();
  if (!anyOutOfRange(ctx, table)) return;
  bool skipping = false;
  char *base = reinterpret_cast<char *>(ctx);
  for (const FlatRow &r : table.rows) {
    switch (r.kind) {
      case kFlatNone: break;
      case kFlatMultistart: skipping = ctx->ms_enable != 1; break;
      case kFlatMultistartEnd: skipping = false; break;
      case kFlatInt: {
        if (skipping) break;
        int32_t *slot = reinterpret_cast<int32_t *>(base + r.offset);
        if (r.hasMin && *slot < r.intMin) checkIntMin(ctx, r.label, r.intMin, static_cast<int>(r.below), slot);
        if (r.hasMax && *slot > r.intMax) checkIntMax(ctx, r.label, r.intMax, static_cast<int>(r.above), slot);
        break;
      }
      case kFlatDouble: {
        if (skipping) break;
        double *slot = reinterpret_cast<double *>(base + r.offset);
        if (r.hasMin && (*slot < r.dblMin || isnan(*slot))) checkDoubleMin(ctx, r.label, slot, r.dblMin, r.below);
        if (r.hasMax && (*slot > r.dblMax || isnan(*slot))) checkDoubleMax(ctx, r.label, slot, r.dblMax, r.above);
        break;
      }
      case kFlatCap: {
        if (skipping) break;
        double *slot = reinterpret_cast<double *>(base + r.offset);
        const double limit = *reinterpret_cast<const double *>(base + r.capOffset);
        if (*slot > limit || isnan(*slot)) checkDoubleMax(ctx, r.label, slot, limit, limit);
        break;
      }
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
