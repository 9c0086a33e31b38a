// Bounds, row map and bound list of the barrier problem; initial slacks; initial loop state.
#include "barrier/barrier_bounds.h"

#include <float.h>
#include <math.h>

#include "barrier/barrier_iterate.h"
#include "barrier/feas_phase.h"
#include "barrier/linsys/linsys_records.h"
#include "cones/socone_kernels.h"
#include "cones/socone_setup.h"
#include "context/context.h"
#include "context/jump.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "problem/internal_problem.h"
#include "xquembra.h"

namespace {

// Both comparisons are strict, so a value of exactly range or -range counts as infinite. So does a
// NaN, which fails both tests.
bool finite(double v, double range) { return v > -range && v < range; }

// Half-width of a relaxed row: tiny, but never below the double resolution at 1.
double relaxWidth(const QBX_context *ctx) {
  // The smaller tolerance decides. With 1e-6 and 1e-3, w starts as 1e-8 and is cut to 1e-10; with
  // 1e-9 as the smaller, w is 1e-11 and stays; a tolerance of 0 ends at 2^-52, so the width is
  // never zero.
  double t = ctx->feastol < ctx->feastolabs ? ctx->feastol : ctx->feastolabs;
  double w = 0.01 * t;
  if (w > 1e-10) w = 1e-10;
  return w > 0x1p-52 ? w : 0x1p-52;
}

}  // namespace

double barrierInfinity(const QBX_context *ctx) {
  return ctx->internalProblem.inf > 0.0 ? ctx->internalProblem.inf : DBL_MAX;
}

// Must run before setupBarrierBounds, which gives each of the nRelaxEq variables the bounds -e and
// e and two entries in the bound list. Outside the relaxed settings the count is reset to 0, so
// those loops do nothing.
void initRelaxEqCons(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const bool relax = (phaseRelaxconsSetting(ctx) == 1 || phaseRelaxconsSetting(ctx) == 3) &&
                     (ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2);
  if (relax) {
    int32_t nEq = 0;
    const QBX_internalProblem &ip = ctx->internalProblem;
    for (int32_t j = 0; j < ip.mInternal; ++j)
      if (ip.conBoundKindInternal[j] == 4) ++nEq;
    b.nRelaxEq = nEq;
    b.relaxEqActive = 1;
  } else {
    b.nRelaxEq = 0;
    b.relaxEqActive = 0;
  }
}

// Reads widths and counts that must already stand in barIterate: initBarrierState sets boundRelax,
// ineqRelax and relaxEqHalfWidth, initRelaxEqCons sets nRelaxEq. Variables are laid out as
// internal, penalty, relaxed-equality and then the remaining auxiliaries, and the bound list is
// filled in that same order.
void setupBarrierBounds(QBX_context *ctx, const double *xLo, const double *xUp, const double *cLo,
                        const double *cUp, int32_t *fixedVarIdx, double *fixedVarValue, int32_t *boundVarIdx,
                        double *boundValue, int32_t *boundIsLower, int32_t *rowUpperSide, int32_t *conToBarRow,
                        const int32_t *conBndKind, double *genRowLo, double *genRowUp, double *barVarLo,
                        double *barVarUp) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const SOCone_data &cd = ctx->soConeData;
  const double inf = barrierInfinity(ctx), range = ctx->bndrange;
  const double r = b.boundRelax, w = b.ineqRelax, e = b.relaxEqHalfWidth;
  const int32_t n = ip.nInternal, m = ip.mInternal;

  // A row with two finite bounds would be measured against its lower bound only, and a free row
  // would be driven to zero: both must have been split or dropped before the barrier.
  for (int32_t j = 0; j < m; ++j)
    if (conBndKind[j] == 0 || conBndKind[j] == 3) {
      printMessage(ctx, "ERROR: Constraint %d reached the barrier with bound kind %d (not split).\n", j,
                   conBndKind[j]);
      jumpBack(ctx, QB_RC_INTERNAL_FAILURE);
    }

  for (int32_t i = 0; i < n; ++i) {
    const double lo = xLo[i], up = xUp[i];
    // Only a side that the bound kind names is moved outward, by r. Every other kind keeps its
    // bounds exactly as given, and r = 0 reduces all cases to a copy.
    switch (ip.varBoundKindInternal[i]) {
      case 3: barVarLo[i] = lo - r; barVarUp[i] = up + r; break;
      case 1: barVarLo[i] = lo - r; barVarUp[i] = up; break;
      case 2: barVarLo[i] = lo; barVarUp[i] = up + r; break;
      default: barVarLo[i] = lo; barVarUp[i] = up; break;
    }
  }
  // v runs on through the next three loops, so the order of the loops is the order of the variable
  // blocks.
  int32_t v = n;
  for (int32_t k = 0; k < b.nPenaltyVars; ++k, ++v) {
    barVarLo[v] = 0.0;
    barVarUp[v] = inf;
  }
  for (int32_t k = 0; k < b.nRelaxEq; ++k, ++v) {
    barVarLo[v] = -e;
    barVarUp[v] = e;
  }
  for (; v < b.nBarVars; ++v) {
    barVarLo[v] = -inf;
    barVarUp[v] = inf;
  }
  // Has to follow the loop that frees the trailing variables, which would otherwise overwrite the
  // floor with -inf. Only the first auxiliary of each quadratic gets a bound; the others stay
  // free.
  for (int32_t q = 0; q < cd.nConeQuad; ++q) barVarLo[cd.coneQuadAuxStart[q]] = cd.coneQuadHeadFloor[q];

  // row map
  int32_t nextEq = 0, nextIneq = 0, nextCone = 0;
  // Barrier rows are ordered as equalities, inequalities, cone rows, each block in constraint
  // order. With kinds 4, 1, 5, 4, two equality rows and one inequality row, the map is 0, 2, 3, 1.
  // Kind 6 counts as an inequality.
  for (int32_t j = 0; j < m; ++j) {
    if (conBndKind[j] == 4)
      conToBarRow[j] = nextEq++;
    else if (conBndKind[j] == 5)
      conToBarRow[j] = b.nEqRows + b.nIneqRows + nextCone++;
    else
      conToBarRow[j] = b.nEqRows + nextIneq++;
  }

  // Kinds 5 and 6 set only an upper bound below, so their lower bound must already be -inf here.
  for (int32_t g = 0; g < b.nGenRows; ++g) {
    genRowLo[g] = -inf;
    genRowUp[g] = inf;
  }
  for (int32_t j = 0; j < m; ++j) {
    // The relaxation follows the row's scale factor: w = 1e-10 with a factor of 4 widens the row
    // by 4e-10.
    const double s = (ctx->scale != 0 && ip.cScaleInternal != nullptr) ? ip.cScaleInternal[j] : 1.0;
    const int32_t g = conToBarRow[j];
    const double lo = cLo[j], up = cUp[j];
    switch (conBndKind[j]) {
      case 1: genRowLo[g] = lo - w * s; genRowUp[g] = up; break;
      case 2: genRowLo[g] = lo; genRowUp[g] = up + w * s; break;
      case 5: genRowUp[g] = 0.0; break;  // cone constants: none are kept yet
      case 6: genRowUp[g] = w * s; break;
      default: genRowLo[g] = lo; genRowUp[g] = up; break;  // kind 4
    }
  }

  // fixed-variable rows and the bound list
  int32_t nf = 0, nb = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double lo = barVarLo[i], up = barVarUp[i];
    const bool fl = finite(lo, range), fu = finite(up, range);
    if (!fl && !fu) continue;
    // A variable whose bounds coincide becomes a fixed row and must stay out of the bound list,
    // since slacks to both bounds could not be positive together.
    if (approxEqual(lo, up, 0x1p-51) != 0) {
      fixedVarIdx[nf] = i;
      fixedVarValue[nf++] = up;
      continue;
    }
    // A variable with two finite bounds is entered twice, lower side first: variable 3 in [0, 5]
    // gives (3, 0, lower) and then (3, 5, upper). nb therefore counts bounds, not variables.
    if (fl) {
      boundVarIdx[nb] = i;
      boundValue[nb] = lo;
      boundIsLower[nb++] = 1;
    }
    if (fu) {
      boundVarIdx[nb] = i;
      boundValue[nb] = up;
      boundIsLower[nb++] = 0;
    }
  }
  v = n;
  for (int32_t k = 0; k < b.nPenaltyVars; ++k, ++v) {
    boundVarIdx[nb] = v;
    boundValue[nb] = 0.0;
    boundIsLower[nb++] = 1;
  }
  for (int32_t k = 0; k < b.nRelaxEq; ++k, ++v) {
    boundVarIdx[nb] = v;
    boundValue[nb] = -e;
    boundIsLower[nb++] = 1;
    boundVarIdx[nb] = v;
    boundValue[nb] = e;
    boundIsLower[nb++] = 0;
  }
  for (int32_t q = 0; q < cd.nConeQuad; ++q) {
    boundVarIdx[nb] = cd.coneQuadAuxStart[q];
    boundValue[nb] = cd.coneQuadHeadFloor[q];
    boundIsLower[nb++] = 1;
  }
  if (nf != b.nFixedRows || nb != b.nBoundRows) {
    // The sizes block was computed from other bounds than these.
    printMessage(ctx, "ERROR: Barrier bound list has %d fixed and %d bound rows; %d and %d were allocated.\n", nf,
                 nb, b.nFixedRows, b.nBoundRows);
    jumpBack(ctx, QB_RC_INTERNAL_FAILURE);
  }

  // Clears all dual rows first, so equality and fixed-variable rows keep side 0.
  for (int32_t k = 0; k < b.nDual; ++k) rowUpperSide[k] = 0;
  // A finite lower bound takes precedence. A row with only an upper bound gets 1, and
  // finiteDifferenceProduct negates the Jacobian entries of such rows.
  for (int32_t g = b.nEqRows; g < b.nGenRows; ++g)
    rowUpperSide[g] = finite(genRowLo[g], range) ? 0 : (finite(genRowUp[g], range) ? 1 : 0);
  const int32_t firstBoundRow = b.nGenRows + b.nFixedRows;
  for (int32_t k = 0; k < b.nBoundRows; ++k) rowUpperSide[firstBoundRow + k] = boundIsLower[k] != 0 ? 0 : 1;
}

// Fills the part of x behind the nBarVars variables, in the order inequality slacks, cone entries,
// bound slacks. The variables in x, the row map and the bound list must be ready before the call.
void initSlacks(double push, QBX_context *ctx, const double *c, const double *cLo, const double *cUp,
                const int32_t *conBndKind, const int32_t *boundVarIdx, const int32_t *boundIsLower,
                const double *boundValue, double *x) {
  const BAR_iterate &b = ctx->barIterate;
  const SOCone_data &cd = ctx->soConeData;
  const double range = ctx->bndrange;
  const int32_t m = ctx->internalProblem.mInternal;
  double *slack = x + b.nBarVars;
  int32_t k = 0;
  for (int32_t j = 0; j < m; ++j) {
    const int32_t kind = conBndKind[j];
    if (kind == 4 || kind == 5) continue;
    // push is the starting value and s can only grow from it, so a violated row, or one whose
    // value is NaN, still gets push.
    double s = push;
    if (kind == 6) {
      const int32_t row = b.conToBarRow[j];
      for (int32_t q = 0; q < cd.nConeQuad; ++q) {
        if (cd.coneQuadRow[q] != row) continue;
        const double *y = x + cd.coneQuadAuxStart[q];
        // The slack of a quadratic cone row is y0^2 minus the squares of the other entries: y =
        // (5, 3, 0) gives 25 - 9 = 16.
        double v = y[0] * y[0];
        for (int32_t t = 1; t < cd.coneQuadAuxCount[q]; ++t) v -= y[t] * y[t];
        if (v > s) s = v;
        break;
      }
    } else if (finite(cLo[j], range)) {
      // Measured against the unrelaxed bound. With cLo = 5 and push = 0.1, c = 7 gives 2, while c
      // = 4 leaves 0.1.
      if (c[j] - cLo[j] > s) s = c[j] - cLo[j];
    } else if (finite(cUp[j], range)) {
      if (cUp[j] - c[j] > s) s = cUp[j] - c[j];
    }
    // k skips equality and cone rows just as nextIneq does in setupBarrierBounds, so slack k
    // belongs to barrier row nEqRows + k.
    slack[k++] = s;
  }
  if (cd.nCones > 0 && cd.nConeEntries > 0) {
    // the cones' affine values at x, moved into the interior by the margin along every
    // direction, as the slacks are: a start on det = margin^2 with a long body lies next to the
    // boundary, its multipliers mu x^-1 are large along the body, and the first steps, cut to
    // 1e-3 by that cone, let the multipliers run off
    double *cone = slack + b.nIneqRows;
    evalSOConeValues(ctx, x, cone);
    for (int32_t t = 0; cd.coneConst != nullptr && t < cd.nConeEntries; ++t) cone[t] += cd.coneConst[t];
    SOConeLiftToMargin(ctx, cone, b.barrierMu > push ? b.barrierMu : push);
  }
  // The bound slacks start behind the cone entries, the offset that evalBarrierHessian and
  // computeHv also use.
  double *bnd = slack + b.nIneqRows + cd.nConeEntries;
  for (int32_t t = 0; t < b.nBoundRows; ++t) {
    const double xv = x[boundVarIdx[t]];
    const double d = boundIsLower[t] != 0 ? xv - boundValue[t] : boundValue[t] - xv;
    bnd[t] = d > push ? d : push;
  }
}

// Penalty variables lie before firstRelaxEqVar and keep their values.
void zeroTrailingVars(QBX_context *ctx, double *x) {
  const BAR_iterate &b = ctx->barIterate;
  for (int32_t i = b.firstRelaxEqVar; i < b.nBarVars; ++i) x[i] = 0.0;
}

void initBarrierState(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const bool fresh = b.isRestart == 0;
  const bool direct = ctx->workingAlgorithm == 1;
  const int32_t phase = b.barrierPhase;

  if (fresh) {
    // For a nonlinear problem the radius grows with the dimension: 100 variables and delta = 1
    // give 10.
    b.trustRadius = (ctx->isLP != 0 || ip.isLP != 0) ? 1e10 : sqrt((double)ip.nInternal) * ctx->delta;
    b.trustRadiusStart = b.trustRadius;
  } else if (phase == 4 && ip.nInternal > 0) {
    // Rescales the radius to the larger space: 10 with 100 internal and 400 barrier variables
    // becomes 20. The test on nInternal avoids a division by zero.
    b.trustRadius *= sqrt((double)b.nBarVars) / sqrt((double)ip.nInternal);
  }
  b.prevStepRejected = b.reuseNormalStep = b.rejectCount = b.stepsThisIter = b.acceptedThisIter = 0;
  b.monotoneFallback = b.monotoneFallbackIters = 0;
  b.barrierMuMin = 3e-16;
  b.slackFloor = 5e-16;

  if (fresh || phase == 4) {
    const double init = ctx->initpenalty;
    double pen = init, low = 1e-6 * init;
    if (phase == 4) {
      // Phase 4 carries the current penalty over but lifts it to at least 1, so 0.2 becomes 1 and
      // 50 stays.
      pen = b.meritPenalty > 1.0 ? b.meritPenalty : 1.0;
      low = b.meritPenaltyLow > 1e-6 ? b.meritPenaltyLow : 1e-6;
    }
    b.meritPenalty = pen;
    b.flexPenaltyCandidate = -1.0;
    // Rule 2 works with a range from low to 1 and a guess; for other rules the three values
    // collapse to the single penalty.
    if (ctx->workingPenaltyrule == 2) {
      b.meritPenaltyLow = low;
      b.meritPenaltyHigh = 1.0;
      b.meritPenaltyGuess = pen;
    } else {
      b.meritPenaltyLow = b.meritPenaltyHigh = b.meritPenaltyGuess = pen;
    }
  } else if (phase == 5) {
    // Reached only on a restart, since a fresh run takes the branch above. The high and guess
    // values are left as they were.
    b.meritPenalty = b.savedPhasePenalty;
    b.meritPenaltyLow = b.savedPhasePenaltyLow;
  }
  b.meritPenaltySaved = b.meritPenalty;

  b.stepKind = direct ? 2 : 1;
  b.lastOutcome = b.stepOutcome = b.lastStepType = b.iterLinePending = 1;
  b.plainNormalStep = direct ? 0 : 1;
  b.stepScale = 1.0;
  b.meritStepUsable = 1;
  // Setting 3 turns on both this flag and getFeasible; 1 and 4 set only this one, 2 only the
  // other.
  b.feasModeRequested = (phaseFeasibleSetting(ctx) == 1 || phaseFeasibleSetting(ctx) == 3 || phaseFeasibleSetting(ctx) == 4) ? 1 : 0;
  b.getFeasible = (phaseFeasibleSetting(ctx) == 2 || phaseFeasibleSetting(ctx) == 3) ? 1 : 0;
  b.forcePenaltyUpdate = (!fresh && phase == 4) ? 1 : 0;
  if (fresh) b.feasPhaseActive = 0;
  b.relaxEqHalfWidth = (phaseRelaxconsSetting(ctx) == 1 || phaseRelaxconsSetting(ctx) == 3) ? relaxWidth(ctx) : 0.0;
  // Depends on feasModeRequested, so it must come after that assignment: the feasibility mode
  // keeps inequalities unrelaxed even with setting 2 or 3.
  b.ineqRelax = ((phaseRelaxconsSetting(ctx) == 2 || phaseRelaxconsSetting(ctx) == 3) && b.feasModeRequested == 0)
                    ? relaxWidth(ctx) : 0.0;
  b.boundRelax = 0.0;
  b.newPointDone = (phase == 4 || phase == 5 || b.restartPending != 0) ? b.newPointDone : 0;
  // These totals run on across restarts and are cleared only for a fresh run, unlike the counters
  // after this block, which start over on each call.
  if (fresh) {
    b.refineCount = b.restartCount = b.backupSaves = b.startingFeasibleMode = 0;
    // The marks of the iteration in progress, which a run that a jump ended (exhausted memory)
    // leaves set: with them, the next solve's first Direct step took itself for the second try
    // on a factorization of the failed run's iterate, and ended 5e-7 away from a clean solve.
    b.directSecondTry = b.directCorrectorCount = 0;
    b.fgAtIterate = b.factoredThisIter = 0;
  }
  b.stallCount = 0;
  b.stepsSinceBackup = 0;
  ctx->barLinsys.inexactPardiso = ctx->linsolver_inexact == 1 ? 1 : 0;

  b.hessPerturbation = 0.0;
  b.directStepAccepted = b.watchdogState = b.watchdogRestored = 0;
  b.consecutiveCgSteps = b.lineSearchCount = b.socTried = b.socInUse = 0;
  b.plainCutCount = 0;
  b.forceMultiplierRefresh = b.feasModeActive = b.leavePhaseRequest = 0;
  b.regKKT = b.regAUG = 0.0;
}
