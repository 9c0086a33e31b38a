// The barrier algorithm's main loop. Every piece of work stores its successor in stepState and
// the loop dispatches on it; a failing step sets returnCode and ends the run through
// endBarrierRun, so a run that got past its start-up always returns with solveState 5.
#include "barrier/barrier_run.h"

#include <math.h>
#include <string.h>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_fg.h"
#include "barrier/barrier_hessian.h"
#include "barrier/barrier_hv.h"
#include "barrier/barrier_jacobian.h"
#include "barrier/barrier_mu.h"
#include "barrier/multipliers.h"
#include "barrier/termination.h"
#include "barrier/barrier_trust.h"
#include "barrier/barrier_values.h"
#include "barrier/barrier_startup.h"
#include "barrier/cg_projection.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/linsys/kkt_system.h"
#include "barrier/accept_step.h"
#include "barrier/direct_step.h"
#include "barrier/barrier_restart.h"
#include "barrier/cg_normal_step.h"
#include "barrier/cg_tangential_step.h"
#include "barrier/feas_phase.h"
#include "barrier/relaxed_cons.h"
#include "barrier/slack_reset.h"
#include "barrier/improving_ray.h"
#include "cones/socone_kernels.h"
#include "cones/socone_multipliers.h"
#include "cones/socone_setup.h"
#include "context/context.h"
#include "barrier/debug_files.h"
#include "context/messages.h"
#include "context/run_stop.h"
#include "context/reports.h"
#include "context/timers.h"
#include "problem/problem_mapping.h"
#include "eval/eval_drivers.h"
#include "linalg/finite_entries.h"
#include "linalg/optimality_measures.h"
#include "model/comp_penalty.h"
#include "barrier/precond_projection.h"

namespace {

// A plain CG step cut to below this fraction by the slack bound counts as a hard cut; this many
// hard cuts in a row switch the CG step to the dogleg normal step with the slack bound.
constexpr double kHardCutFraction = 0.1;
constexpr int32_t kHardCutsBeforeDogleg = 5;

void copyVec(double *dst, const double *src, int64_t n);

// ---- the real work of each entry of the step table

// Least-squares multipliers become the iterate's; the cone blocks get their inverses and the
// scaling point.
void realMultipliers(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  computeLsMultipliers(ctx);
  copyVec(b.barLambda, b.barLambdaTrial, b.nDual);
  if (ctx->soConeData.nCones > 0) {
    const int64_t K = ctx->soConeData.nConeEntries;
    SOConeInv(ctx, b.barX + (int64_t)b.nBarVars + b.nIneqRows, b.primalWork);
    SOConeInv(ctx, b.barLambda + (int64_t)b.nEqRows + b.nIneqRows, b.primalWork + K);
    SOConeScalingPoint(ctx);
  }
}

int realFactor(QBX_context *ctx) {
  BAR_linsysState &ls = ctx->barLinsys;
  if (ls.augSharesKkt == 0) return factoraug(ctx);
  // Shared storage: the AUG matrix is formed and factored in the KKT storage (no inertia
  // limit), so the least-squares multipliers and the CG projections solve with it. Until the
  // next KKT matrix is formed there (which clears the mark) that factorization is the current
  // AUG one, and the termination test may solve with it for fresh multipliers.
  ls.augUsesKkt = 1;
  barrierKKTform(ctx, 1);
  barrierKKTfactor(ctx, ls.sys[BAR_SYS_KKT].order + 1);
  if (ls.kktFactorStatus >= 0) ls.augFactorCurrent = 1;
  return ls.kktFactorStatus < 0 ? ls.kktFactorStatus : 0;
}

void realTerminationTest(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const int64_t nP = b.nPrimal, nD = b.nDual;
  double *pw = b.primalWork, *kw = b.kktWork;
  // The fresh estimate goes to the second dual work vector (the slack reset's row squares,
  // scratch of the trial evaluation): the test's own row work stays in the first.
  checkTermination(ctx, pw, pw + nP, b.dualWork + nD, kw, kw + (nP + nD), kw + 2 * (nP + nD), kw + 3 * (nP + nD));
}

int realUpdateFg(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  return updatefg(ctx, &b.nBarVars, &b.nPrimal, &b.nDual, &b.nSlacks, &b.barrierMu, &b.objective,
                  &b.penalizedObjective, &b.barrierObjValue, b.barGrad, b.barX);
}

int realHessian(QBX_context *ctx, int request) {
  BAR_iterate &b = ctx->barIterate;
  return evalBarrierHessian(ctx, request, b.barX, b.barLambda, b.hessCsrValues, b.slackHessDiag);
}

void realNormalStep(QBX_context *ctx, int plain, int withCompRow) {
  BAR_iterate &b = ctx->barIterate;
  const int64_t nP = b.nPrimal, nD = b.nDual, nPD = nP + nD;
  double *pw = b.primalWork, *dw = b.dualWork2, *kw = b.kktWork, *nw = b.normalStepWork;
  if (plain) {
    computePlainNormalStep(ctx, b.normalStep, &b.normalStepSqNorm, b.normalNewtonStep, &b.cgNormalConReduction, dw, dw + nD,
                           dw + 2 * nD, b.hessV, pw, pw + nP, nw, nw + nP, nw + 2 * nP, kw, kw + nPD, kw + 2 * nPD,
                           kw + 3 * nPD, &b.normalStepType);
  } else if (withCompRow == 0) {
    computeNormalStep(ctx, b.normalStep, &b.normalStepSqNorm, b.normalNewtonStep, &b.cgNormalConReduction, dw, dw + nD,
                      dw + 2 * nD, b.hessV, pw, pw + nP, nw, nw + nP, nw + 2 * nP, kw, kw + nPD, kw + 2 * nPD,
                      kw + 3 * nPD, &b.normalStepType, 0);
  } else {
    // The complementarity-row variant writes into the second set of normal-step vectors.
    computeNormalStep(ctx, nw + 3 * nP, &b.normalStepSqNorm, nullptr, &b.cgNormalConReduction, dw, dw + nD, dw + 2 * nD,
                      b.hessV, pw, pw + nP, pw + 2 * nP, pw + 3 * nP, pw + 4 * nP, kw, kw + nPD, kw + 2 * nPD,
                      kw + 3 * nPD, &b.normalStepType, 1);
  }
}

void realScaleStep(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  scaleStepToSlackBound(ctx, &b.stepLengthMin, b.stepD, b.normalStep, b.tangentialStep, &b.normalStepSqNorm,
                        &b.cgNormalConReduction, b.dualWork);
}

int realHessVec(QBX_context *ctx, const double *v, double *hv) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  return computeHv(ctx, ip.nInternal, b.nSlacks, ip.nnzHInternal, ip.hessInternal, ip.hessIndexRowsInternal,
                   ip.hessRowStartInternal, ip.hessIndexColsInternal, b.slackHessDiag, b.barX, b.barLambda, v, hv);
}

int realTangential(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  return computeTangentialStep(ctx, b.hessD, b.hessV, b.primalWork, b.dualWork2, b.kktWork);
}

int realTrialValues(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  return formfc(ctx, b.barXTrial, &b.barrierObjValueTrial, b.barResidTrial);
}

int realDerivatives(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  return barrierDerivatives(ctx, b.barXTrial, b.barGrad, &b.objGradMaxAbs, b.jacValues, b.jacRowNorms);
}

void realTrustRadius(QBX_context *ctx, int accepted) {
  BAR_iterate &b = ctx->barIterate;
  if (accepted)
    enlargeTrustRadius(ctx, &b.reductionRatio, &b.trustRadius, &b.directStepAccepted, b.scaledStepNorm);
  else
    shrinkTrustRadius(ctx, &b.trustRadius, b.stepKind, b.rejectCount, b.trustRadiusStart, b.scaledStepNorm);
}

void realMapMultipliers(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  mapMultipliersToInternal(ctx, ip.nInternal, ip.mInternal, b.nGenRows, b.nEqRows, b.nIneqRows, b.nFixedRows,
                           b.barLambda, ip.lambdaInternal, b.conToBarRow, b.barVarLo, b.barVarUp, b.rowUpperSide,
                           b.dualWork, ip.varBoundKindInternal);
  // These multipliers go to the host: its L2-norm constraints get theirs from the cone rows.
  mapSOConeRowMultipliers(ctx, b.barLambda + b.nEqRows + b.nIneqRows, 1.0, ip.lambdaInternal);
}

const BAR_loopSteps kRealSteps = {barrierStartup, realFactor,        realMultipliers,      realTerminationTest,
                                  realUpdateFg,   updateBarrierMu,   decideRestart,        realHessian,
                                  computeDirectStep, realNormalStep, realScaleStep,        realHessVec,
                                  realTangential, acceptStep,        realTrialValues,      realDerivatives,
                                  realTrustRadius, realMapMultipliers};

}  // namespace

const BAR_loopSteps &barrierRealSteps() { return kRealSteps; }

namespace {

// The step table of this run: the real routines, with the non-null entries of a test table.
BAR_loopSteps stepsOf(const QBX_context *ctx) {
  BAR_loopSteps s = kRealSteps;
  const BAR_loopSteps *t = ctx->barIterate.loopSteps;
  if (t == nullptr) return s;
#define QB_TAKE(f) \
  if (t->f != nullptr) s.f = t->f
  QB_TAKE(startup); QB_TAKE(factor); QB_TAKE(multipliers); QB_TAKE(terminationTest); QB_TAKE(updateFg);
  QB_TAKE(updateMu); QB_TAKE(decideRestart); QB_TAKE(hessian); QB_TAKE(directStep); QB_TAKE(normalStep);
  QB_TAKE(scaleStep); QB_TAKE(hessVec); QB_TAKE(tangentialStep); QB_TAKE(acceptStep); QB_TAKE(trialValues);
  QB_TAKE(derivatives); QB_TAKE(trustRadius); QB_TAKE(mapMultipliers);
#undef QB_TAKE
  return s;
}

// ---- small helpers

double norm2(const double *v, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += v[i] * v[i];
  return sqrt(s);
}

// sqrt of the sums of squares of v over its first nShort and its first nLong entries (nShort <=
// nLong) in one pass: the longer sum goes on from the shorter one, as two separate sums form them.
void norm2Pair(const double *v, int64_t nShort, int64_t nLong, double *shortNorm, double *longNorm) {
  if (nShort > nLong) {
    *shortNorm = norm2(v, nShort);
    *longNorm = norm2(v, nLong);
    return;
  }
  double s = 0.0;
  int64_t i = 0;
  for (; i < nShort; ++i) s += v[i] * v[i];
  *shortNorm = sqrt(s);
  for (; i < nLong; ++i) s += v[i] * v[i];
  *longNorm = sqrt(s);
}

void copyVec(double *dst, const double *src, int64_t n) {
  if (n > 0 && dst != nullptr && src != nullptr && dst != src) memcpy(dst, src, (size_t)n * sizeof(double));
}

// Replaces the non-finite entries of v by 0; returns how many there were.
int32_t clearNonFinite(double *v, int64_t n) { return v != nullptr ? (int32_t)zeroNonFinite(v, n) : 0; }

bool hasCones(const QBX_context *ctx) { return ctx->soConeData.nCones > 0; }

bool newPointCallbackSet(const QBX_context *ctx) { return ctx->modelMode != 0 && ctx->newptCallback != nullptr; }

FILE *summaryFile(const QBX_context *ctx) {
  return ctx->ipDebugFiles != nullptr ? ctx->ipDebugFiles->files[QBX_IPDBG_SUMMARY] : nullptr;
}

int hessianRequest(const QBX_context *ctx) {
  return (ctx->hessian_no_f == 1 && ctx->barIterate.feasPhaseActive != 0) ? 8 : 3;
}

// Values kept by the loop for the final iteration line: those of the last accepted step.
struct LoopCopies {
  double stepNormX = 0.0;
  int32_t cgIters = 0;
  int32_t coneMuRetries = 0;  // barrier-parameter decreases that replaced a CG step with native cones
  // fresh multipliers before an SOCP's failure: 1 asked for, 2 tried
  int32_t coneMultiplierRefresh = 0;
};

enum Flow { kGoOn, kEnd };

// The measures of the iterate that the summary debug table shows beside the errors: the two
// parts of the optimality error, the complementarity products, the multiplier extremes, the
// slack extremes and the largest elastic variable.
void fillDebugTableMeasures(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  b.dualFeasError = b.stationarityError;
  b.compError = b.complementarityError;
  double mn = 0.0, mx = 0.0, avg = 0.0;
  if (b.barX != nullptr && b.barLambda != nullptr) computeCompMeasures(ctx, b.barX, b.barLambda, 0, &mn, &mx, &avg);
  b.minComp = mn;
  b.maxComp = mx;
  b.aveComp = avg;
  b.maxLambda = b.barLambda != nullptr ? maxAbsLambda(ctx, b.barLambda) : 0.0;
  b.minLambdaG = b.barLambda != nullptr ? minLambdaG(ctx, b.barLambda) : 0.0;
  b.minSlackValue = b.barX != nullptr ? minSlack(ctx, b.barX + b.nBarVars) : 0.0;
  b.maxSlackValue = b.barX != nullptr ? maxSlack(ctx, b.barX + b.nBarVars) : 0.0;
  b.hasElasticBlock = b.nPenaltyVars > 0 ? 1 : 0;
  b.maxElastic = b.hasElasticBlock && b.barX != nullptr ? maxElasticVar(ctx, b.barX) : 0.0;
}

// The iteration line of the current step.
void printLine(QBX_context *ctx, double stepNorm, int32_t cgIters) {
  BAR_iterate &b = ctx->barIterate;
  printIterLine(ctx, ctx->outlev, b.iterationCount, ctx->numFCEvals, (unsigned)cgIters, b.stepOutcome, b.objective,
                b.feasError, b.optError, stepNorm);
}

// End of the run after the decision: solve state 5 and, at outlev 2, the last iteration line
// when the every-tenth cadence skipped it and nothing follows the run.
void finishRun(QBX_context *ctx, const LoopCopies &loc) {
  BAR_iterate &b = ctx->barIterate;
  ctx->solveState = 5;
  if (ctx->outlev == 2 && b.iterationCount > 0 && b.iterationCount % 10 != 0 && ctx->bar_maxcrossit < 1 &&
      b.restartPending == 0 && b.leavePhaseRequest == 0)
    printLine(ctx, loc.stepNormX, loc.cgIters);
}

// A Direct step rejected with native cones in an SOCP cannot fall back to a CG step. Before the
// run gives up, it tries the Direct step again at the same point with the barrier parameter
// decreased under the monotone rule (which stays the rule of the run, as after the barrier reset
// of a small step), at most kConeMuRetries times per run and only while mu is above its floor.
constexpr int32_t kConeMuRetries = 4;

bool coneMuRetry(QBX_context *ctx, LoopCopies &loc) {
  BAR_iterate &b = ctx->barIterate;
  if (b.isSOCP == 0 || loc.coneMuRetries >= kConeMuRetries || !(b.barrierMu > b.barrierMuMin) ||
      b.refineCount > 0 || runStopRaised(ctx))
    return false;
  loc.coneMuRetries += 1;
  ctx->workingMurule = 1;
  b.stepOutcome = 4;  // the point is unchanged; the next step is taken at the new mu
  b.muUpdateRequest = 1;
  return true;
}

// When the retries are spent at a feasible SOCP point, the point is tested once more with fresh
// least-squares multipliers before the run gives up, as the termination test does before a
// small step ends a run (its retry mark). The iterate's multipliers are the barrier's estimate
// at the current mu: where the optimal multipliers are not unique (a row fixing the point with
// a cone active there as well), the barrier drives them apart along the optimal set, to 1e7
// and more, and the stationarity error stalls at rounding in them far above the tolerance,
// while the least-squares multipliers of the same point meet it.
bool coneMultiplierRefresh(QBX_context *ctx, LoopCopies &loc) {
  BAR_iterate &b = ctx->barIterate;
  if (b.isSOCP == 0 || loc.coneMultiplierRefresh != 0 || b.feasiblePointFound == 0 || b.nDual <= 0 ||
      b.refineCount > 0 || runStopRaised(ctx))
    return false;
  loc.coneMultiplierRefresh = 1;
  b.forceMultiplierRefresh = 1;
  b.stepState = 1;
  return true;
}

// A CG step is needed but native cones forbid it: an SOCP fails, any other problem restarts
// with its cones treated as quadratic constraints. A feasible SOCP point whose optimality error
// is within 100 times its tolerance ends as a small step there does (dual accuracy not met).
void cgWithCones(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  if (b.isSOCP != 0) {
    const double optTol = fmin(ctx->optScale * ctx->opttol, ctx->opttolabs);
    ctx->returnCode = b.feasiblePointFound == 0        ? -202
                      : b.optError <= 100.0 * optTol ? QB_RC_FEAS_DUAL_NOT_MET
                                                     : -102;
    const int rayCode = improvingRayCode(ctx);
    if (rayCode != 0) ctx->returnCode = rayCode;
    ctx->solveState = 5;
    return;
  }
  printMessage(ctx, "WARNING: CG invoked when conic_enable=yes.\n         Restarting (without cone identification).\n");
  b.restartPending = 1;
  b.isRestart = 1;
}

void activateFeasibleMode(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  b.feasModeActive = 1;
  ctx->workingHonorbnds = 1;
  for (int32_t i = 0; ip.honorBndsInternal != nullptr && i < ip.nInternal; ++i) ip.honorBndsInternal[i] = 1;
  b.plainNormalStep = 0;
  if (ctx->outlev > 1 && b.feasModePrinted == 0) {
    printMessage(ctx, "Starting feasible mode...\n");
    b.feasModePrinted = 1;
  }
}

// ---- the states

void stateFactor(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  // A solve whose parallel run already has its result takes no factorization (on a large
  // problem the analysis and the first factors are most of the first iteration): the test
  // that follows ends it.
  if (runStopRaised(ctx)) {
    b.stepState = 3;
    b.stepOutcome = 3;
    return;
  }
  int r = S.factor(ctx);
  if (r < 0 || ctx->returnCode < 0) {
    b.stepState = 3;
    b.stepOutcome = 3;
    return;
  }
  b.factoredThisIter = 1;
  b.stepState = 2;
}

void stateMultipliers(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  if (b.nDual > 0 && !runStopRaised(ctx)) S.multipliers(ctx);
  if (ctx->returnCode < 0) b.stepOutcome = 3;
  b.stepState = 3;
}

Flow stateTest(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  b.fgAtIterate = 0;
  S.terminationTest(ctx);
  if (b.iterationCount == 0 && b.terminateRun != 0 && ctx->isLP == 0 && ip.isLP == 0) {
    printMessage(ctx, "\nWARNING: The initial point is a stationary point and only the first order\n");
    printMessage(ctx, "         optimality conditions have been verified.\n");
  }
  // Refinement start: one more pass at a converged Direct point under the monotone rule.
  if (b.terminateRun != 0 && b.refineCount == 0 && b.nSlacks + ctx->soConeData.nConeEntries > 0 &&
      b.kktError > 1e-14 && b.kktError < 1e-4 && b.lastStepType == 2 && ctx->bar_refinement == 1) {
    saveBestPoint(ctx, ctx->x, ctx->lambda, ctx->conValues, ctx->objGradValues, ctx->jacValues, b.feasError,
                  b.optError, ctx->objValue);
    b.refineCount += 1;
    b.terminateRun = 0;
    b.muUpdateRequest = 1;
    ctx->workingMurule = 1;
  }
  if (b.terminateRun == 0 && ctx->returnCode >= 0 && b.watchdogState == 0 &&
      (b.stepOutcome == 1 || b.stepOutcome == 4 || b.forcePenaltyUpdate != 0)) {
    if (ip.isMPEC != 0 && b.feasPhaseActive == 0) updateCompPenalty(ctx, b.barX);
    if (b.penaltyActive != 0 && b.stepOutcome != 4)
      updatePenaltyParameter(ctx, b.barX, &b.penaltyParam, &b.objectiveWeight);
    S.updateFg(ctx);
    if (S.updateFg == realUpdateFg && b.penaltyActive == 0 && ip.isMPEC == 0 && b.feasPhaseActive == 0) {
      b.fgAtIterate = 1;
      b.fgAtIterateMu = b.barrierMu;
    }
    if (b.phaseSwitchingOn != 0 && b.feasPhaseActive != 0 && b.stepOutcome == 1) {
      if (leaveFeasPhaseTest(ctx) != 0) b.leavePhaseRequest = 1;
      computeOrigResidual(ctx, b.barResid, b.barX, b.origResid);
    }
  }
  // Iteration line: every tenth iteration at outlev 2, every step attempt above.
  const float it = (float)b.iterationCount;
  const bool tenth = fabs(fmod((double)it, 10.0)) <= 1e-15;
  if (((ctx->outlev == 2 && tenth) || ctx->outlev > 2) && b.stepAttempts > 0 && b.iterLinePending != 0) {
    printLine(ctx, b.scaledStepNormX, b.cgItersLine);
    if (ctx->debug == 1 && ctx->ipDebugFiles != nullptr) {
      fillDebugTableMeasures(ctx);
      writeBarrierDebugIter(ctx, ctx->ipDebugFiles);
    }
    b.lastCorrectorCount = 0;
    b.iterLinePending = 0;
  }
  b.stepState = 18;
  if ((ctx->newpoint != 0 || newPointCallbackSet(ctx)) && b.iterationCount > 0 && b.newPointDone == 0 &&
      (b.lastOutcome == 1 || b.lastOutcome == 4)) {
    b.newPointDone = 1;
    ctx->solveState = 6;
    if (barrierNewPoint(ctx) != 0) return kEnd;
  }
  return kGoOn;
}

// The next-iteration block from its step `from` (1 or 5). fgCurrent: it follows the termination
// test directly, whose update formed the barrier function and gradient of this iterate (see
// fgAtIterate); with the barrier parameter unchanged that update is not repeated.
Flow nextIteration(QBX_context *ctx, const BAR_loopSteps &S, const LoopCopies &loc, int from, bool fgCurrent) {
  BAR_iterate &b = ctx->barIterate;
  if (from <= 1) {
    if (ctx->solveState == 5) {
      finishRun(ctx, loc);
      return kEnd;
    }
    S.updateMu(ctx);
    b.muUpdateRequest = 0;  // served
    if (ctx->bar_switchobj != 0 && b.feasPhaseActive != 0 && b.barrierPhase == 3) {
      const int32_t n = ctx->internalProblem.nInternal > 0 ? ctx->internalProblem.nInternal : 1;
      b.proxWeight = b.proxTermOn != 0 ? fmin(sqrt(b.barrierMu), 0.01) / n : 0.0;
    }
    const bool fgSame = fgCurrent && b.fgAtIterate != 0 && b.barrierMu == b.fgAtIterateMu && b.penaltyActive == 0 &&
                        ctx->internalProblem.isMPEC == 0 && b.feasPhaseActive == 0;
    b.fgAtIterate = 0;
    if (!fgSame) S.updateFg(ctx);
    beginBarrierIteration(ctx);
    if (b.refineCount > 0 && ctx->outlev > 1) printMessage(ctx, "Attempting refinement of barrier solution...\n");
    if (ctx->workingMurule == 1 && b.stepOutcome != 4 && b.refineCount == 0) {
      b.stepState = 3;  // test again at the same point with the new barrier parameter
      return kGoOn;
    }
  } else if (b.lastOutcome == 1 && b.iterationCount > 0 && b.nSlacks + ctx->soConeData.nConeEntries == 0) {
    // Without slacks and cones the barrier parameter is never updated, so no iteration would
    // begin after the first: the step count and the penalty guess of the merit function would
    // stay those of the start, the penalty could only grow, and every later step would be
    // judged with the largest penalty any trial ever needed. An accepted step begins the next
    // iteration of these counts.
    b.stepsThisIter = b.acceptedThisIter = 0;
    b.stepKind = ctx->workingAlgorithm == 1 ? 2 : 1;
    b.meritPenaltyGuess = 100.0 * norm2(b.barResid, b.nDual);
  }
  b.cgItersLine = 0;
  b.restartPending = 0;
  b.dualStepUsable = 0;
  b.cgSingleIteration = 0;
  b.reuseNormalStep = 0;
  if (ctx->workingAlgorithm == 1) {
    b.stepState = 11;
    if (b.lastOutcome == 1) {
      const int request = hessianRequest(ctx);
      ctx->solveState = request;
      if (S.hessian(ctx, request) != 0) return kEnd;
    }
  } else {
    b.stepState = 4;
  }
  return kGoOn;
}

Flow stateDecide(QBX_context *ctx, const BAR_loopSteps &S, LoopCopies &loc) {
  BAR_iterate &b = ctx->barIterate;
  if (loc.coneMultiplierRefresh == 1) {
    // The test with fresh multipliers has run at this point: the request is served (another one
    // here would solve for the same multipliers again).
    loc.coneMultiplierRefresh = 2;
    b.forceMultiplierRefresh = 0;
  }
  const bool fgCurrent = b.fgAtIterate != 0;
  b.fgAtIterate = 0;
  b.restartPending = 0;
  int restart = 0;
  if (b.terminateRun == 0) {
    restart = S.decideRestart(ctx) == 1 ? 1 : 0;
    if (b.terminateRun == 0 && ctx->returnCode >= 0 && restart == 0) {
      if (b.leavePhaseRequest != 0) {
        leaveFeasPhase(ctx);
        return kEnd;
      }
      if (b.forceMultiplierRefresh != 0) {
        b.stepState = 1;
        return kGoOn;
      }
      if (b.stepOutcome == 2) {
        if (hasCones(ctx)) {
          if (coneMuRetry(ctx, loc)) return nextIteration(ctx, S, loc, 1, false);
          if (coneMultiplierRefresh(ctx, loc)) return kGoOn;
          cgWithCones(ctx);
          return kEnd;
        }
        b.stepState = 4;
        return kGoOn;
      }
      if (fgCurrent) b.fgAtIterate = 1;
      return nextIteration(ctx, S, loc, b.muUpdateRequest != 0 ? 1 : 5, fgCurrent);
    }
  }
  b.restartPending = restart;
  finishRun(ctx, loc);
  return kEnd;
}

Flow stateDirect(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  b.directStepCleaned = 0;
  b.stepSqNormKnown = 0;
  S.directStep(ctx, b.directSecondTry);
  if (b.directStepAccepted == 0 && b.directCorrectorCount > 0) {
    b.directSecondTry = 1;
    S.directStep(ctx, 1);
  }
  // A step the real Direct step accepted has its non-finite entries zeroed and counted already.
  const bool cleaned = b.directStepCleaned != 0 && b.directStepAccepted != 0;
  b.directStepCleaned = 0;
  if (b.directStepAccepted != 0 || (b.shiftedSlackMode != 0 && ctx->workingInitpt == 1)) {
    const int32_t bad = cleaned ? b.directStepBadPrimal : clearNonFinite(b.stepD, b.nPrimal);
    if (bad > 0) {
      b.directStepAccepted = 0;
      if (b.shiftedSlackMode != 0) ctx->workingInitpt = 2;
      if (ctx->debug == 1) printMessage(ctx, "WARNING: primal step undefined (%d components)\n", bad);
    }
    const int32_t badDual = cleaned ? b.directStepBadDual : clearNonFinite(b.stepDL, b.nDual);
    if (badDual > 0 && ctx->debug == 1) printMessage(ctx, "WARNING: dual step undefined (%d components)\n", badDual);
    if (b.shiftedSlackMode != 0 && ctx->workingInitpt == 1) {
      b.stepState = 10;
      return kGoOn;
    }
    if (b.directStepAccepted != 0) {
      b.stepSqNormKnown = cleaned ? 1 : 0;
      b.stepState = 17;
      return kGoOn;
    }
  }
  if (b.watchdogState == 2) {
    restoreIterateBackup(ctx);
    b.directStepAccepted = 1;
    b.watchdogState = 0;
    b.watchdogRestored = 1;
    b.stepState = 9;
    return kGoOn;
  }
  if (hasCones(ctx)) {
    cgWithCones(ctx);
    return kEnd;
  }
  b.stepState = 4;
  return kGoOn;
}

Flow stateCgStep(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  if (b.factoredThisIter == 0) {
    // Its failure is reported by the next termination test.
    S.factor(ctx);
    b.factoredThisIter = 1;
  }
  if (b.cgVectorsAllocated == 0) allocCgStepVectors(ctx);
  b.reuseNormalStep = 0;
  const bool timed = ctx->debug == 1 && ctx->timerRecord != nullptr;
  if (timed) startTimer(ctx->timerRecord, QBX_TIMER_BAR_NORMAL);
  if (b.nDual < 1) {
    for (int32_t i = 0; i < b.nPrimal; ++i) b.normalStep[i] = 0.0;
    b.normalStepSqNorm = 0.0;
  } else if (b.plainNormalStep != 0) {
    S.normalStep(ctx, 1, 0);
  } else {
    const double nsq = norm2(b.normalStep, b.nPrimal) * norm2(b.normalStep, b.nPrimal);
    const double cap = 0.8 * b.trustRadius;
    if (b.prevStepRejected != 0 && b.stepKind == 1 && b.rejectCount > 0 && nsq <= cap * cap)
      b.reuseNormalStep = 1;
    else
      S.normalStep(ctx, 0, 0);
  }
  if (ctx->internalProblem.isMPEC != 0 && b.phaseSwitchingOn != 0 && b.feasPhaseActive == 0 && b.reuseNormalStep == 0)
    S.normalStep(ctx, 0, 1);
  if (timed) stopTimer(ctx->timerRecord, QBX_TIMER_BAR_NORMAL);
  b.stepState = b.reuseNormalStep != 0 ? 6 : 5;
  if (ctx->workingAlgorithm == 2 && b.lastOutcome == 1) {
    const int request = hessianRequest(ctx);
    ctx->solveState = request;
    if (S.hessian(ctx, request) != 0) return kEnd;
  }
  return kGoOn;
}

Flow stateNormalProduct(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  if (S.hessVec(ctx, b.normalStep, b.hessV) != 0) return kEnd;
  for (int32_t i = 0; i < b.nPrimal; ++i) b.gradPlusHv[i] = b.barGrad[i] + b.hessV[i];
  if (b.shiftedSlackMode != 0 && ctx->workingInitpt == 1)
    for (int32_t i = b.nBarVars; i < b.nPrimal; ++i) b.gradPlusHv[i] = b.hessV[i];
  if (ctx->cg_precond == 1 && b.precondFresh == 0 && b.feasPhaseActive == 0) {
    if (factorPrecondProjection(ctx) == 0) b.precondFresh = 1;
  }
  b.stepState = 6;
  return kGoOn;
}

void stateCompose(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  for (int32_t i = 0; i < b.nPrimal; ++i) {
    double d = b.normalStep[i] + b.tangentialStep[i];
    if (!isfinite(d)) {
      d = 0.0;
      if (ctx->debug == 1) printMessage(ctx, "WARNING: d[%d] undefined\n", i);
    }
    b.stepD[i] = d;
  }
  for (int32_t r = 0; r < b.nFixedRows; ++r) {
    const int32_t v = b.fixedVarIdx[r];
    if (v >= 0 && v < ip.nInternal && ip.honorBndsInternal != nullptr && ip.honorBndsInternal[v] == 1)
      b.stepD[v] = 0.0;
  }
  if (b.shiftedSlackMode != 0 && ctx->workingInitpt == 1) {
    b.trustRadius = b.trustRadiusStart;
    b.stepState = 10;
    return;
  }
  if (b.plainNormalStep != 0) S.scaleStep(ctx);
  b.stepState = 17;
}

Flow stateFullProduct(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  b.stepScale = 1.0;
  b.lineSearchCount = b.socTried = b.socInUse = 0;
  b.meritStepUsable = 1;
  b.stepNorm = b.stepSqNormKnown != 0 ? sqrt(b.directStepSqNorm) : norm2(b.stepD, b.nPrimal);
  b.stepSqNormKnown = 0;
  if (b.quasiNewtonActive != 0 && b.lastOutcome == 1) {
    copyVec(ctx->qnState.objGradOld, ip.objGradInternal, ip.nInternal);
    copyVec(ctx->qnState.jacOld, ip.jacInternal, ip.nnzJInternal);
  }
  if (S.hessVec(ctx, b.stepD, b.hessD) != 0) return kEnd;
  b.stepState = 9;
  return kGoOn;
}

Flow stateJudge(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  if (S.acceptStep(ctx) < 0) return kEnd;
  if (b.stepState == 12 && b.stepOutcome == 1) return kGoOn;
  if (b.directStepAccepted != 0 && b.predictorCorrectorOn != 0 && b.directCorrectorCount > 0 &&
      (b.meritStepUsable == 0 || (ctx->soConeData.nConesIdentified > 0 && ctx->bar_conic_enable == 1))) {
    b.directSecondTry = 1;
    b.stepState = 11;
    return kGoOn;
  }
  if (b.watchdogState != 0) {
    restoreIterateBackup(ctx);
    b.watchdogState = 0;
    b.watchdogRestored = 1;
    b.stepState = 9;
    return kGoOn;
  }
  b.stepState = 12;
  b.stepOutcome = b.watchdogRestored != 0 ? 1 : 2;
  return kGoOn;
}

Flow stateOutcome(QBX_context *ctx, LoopCopies &loc) {
  BAR_iterate &b = ctx->barIterate;
  b.lastOutcome = b.stepOutcome;
  const bool direct = b.directStepAccepted != 0;
  b.stepKind = direct ? 2 : (b.plainNormalStep != 0 ? 3 : 1);
  const int32_t cg = direct ? 0 : b.cgIterations;
  b.cgIterations = 0;
  b.cgItersLine += cg;
  b.cgItersTotal += cg;
  ctx->numCGIters = b.cgItersTotal;
  if (b.watchdogRestored != 0 && b.stepScale <= 0.0) {
    b.stepScale = 1.0;
    for (int32_t i = 0; i < b.nPrimal; ++i) b.stepD[i] = -b.stepD[i];
    for (int32_t i = 0; i < b.nDual; ++i) b.stepDL[i] = -b.stepDL[i];
  }
  double normX = 0.0;
  norm2Pair(b.stepD, b.nBarVars, b.nPrimal, &normX, &b.stepNorm);
  b.scaledStepNorm = b.stepScale * b.stepNorm;
  b.scaledStepNormX = b.stepScale * normX;
  if (b.phaseSwitchingOn != 0 && b.watchdogState == 0 && b.watchdogRestored == 0 && enterFeasPhaseTest(ctx) != 0) {
    b.newPointDone = 1;
    enterFeasPhase(ctx);
    return kEnd;
  }
  const bool monotone = b.monotoneFallback != 0;
  if (b.stepOutcome == 1) {
    b.iterationCount += 1;
    ctx->iterCount = b.iterationCount;
    b.itersSinceRestart += 1;
    if (monotone) b.itersForcedMonotone += 1;
    b.acceptedThisIter += 1;
    if (b.barrierPhase == 3) {
      b.itersInPhase3 += 1;
      b.restorationIters += 1;
    }
    if (b.barrierPhase == 2) b.itersInPhase2 += 1;
    loc.stepNormX = b.scaledStepNormX;
    loc.cgIters = b.cgItersLine;
  }
  b.stepAttempts += 1;
  ctx->numMinorIters += 1;
  if (monotone) b.attemptsForcedMonotone += 1;
  b.trustRadiusStart = b.trustRadius;
  b.stepsThisIter += 1;
  b.iterLinePending = 1;
  b.newPointDone = 0;
  b.directSecondTry = 0;
  b.predictorCorrectorOn = 0;
  b.lastCorrectorCount = b.directCorrectorCount;
  b.directCorrectorCount = 0;
  b.stepState = b.stepOutcome == 1 ? 16 : (b.stepOutcome == 2 ? 15 : 3);
  return kGoOn;
}

Flow stateRejected(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  if (b.refineCount > 0) {
    // A refinement that cannot improve the point ends the run as converged.
    b.terminateRun = 1;
    ctx->returnCode = 0;
    return kEnd;
  }
  b.prevStepRejected = 1;
  if (b.stepKind != 2) {
    b.rejectCount += 1;
    if (b.rejectCount > 2) b.plainNormalStep = 0;
  }
  b.directStepAccepted = 0;
  S.trustRadius(ctx, 0);
  b.stepState = 3;
  return kGoOn;
}

Flow stateAccepted(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  const bool direct = b.directStepAccepted != 0;
  if (b.feasModeRequested != 0 && b.feasModeActive == 0 && b.watchdogState != 1) {
    checkFeasibleMode(ctx, b.barXTrial, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cInternal, ip.cLoBndsInternal,
                      ip.cUpBndsInternal, 0.0, ctx->bar_feasmodetol, ctx->workingHonorbnds, b.feasModeActive,
                      &b.feasModeReady, &b.feasModeBoundsOk);
    if (b.feasModeReady != 0) {
      activateFeasibleMode(ctx);
      prepareTrialResidNorm(ctx, b.barResidTrial);
      resetSlacks(ctx, b.nPrimal, b.nDual, b.barXTrial, &b.barrierObjValueTrial, b.barResidTrial, b.barrierMu,
                  b.rowGap, b.genRowLo, b.genRowUp, b.nFixedRows, b.nEqRows, b.nBoundRows, b.boundIsLower,
                  b.nBarVars, b.nGenRows, b.boundValue, b.boundVarIdx, b.feasModeRequested, b.feasModeActive, 1);
    }
  }
  if (b.phaseSwitchingOn != 0 && b.feasPhaseActive != 0) predictOrigResidual(ctx, b.stepD, &b.predOrigResidNorm);
  if (b.quasiNewtonActive != 0 && b.qnStepS != nullptr)
    for (int32_t i = 0; i < b.nBarVars; ++i) b.qnStepS[i] = b.stepScale * b.stepD[i];

  // The trial point becomes the iterate. Its copies to the iterate and the internal problem and
  // the sum of squares over the barrier variables (the norm below) are made in one pass.
  double xSq = 0.0;
  const bool fused = b.barX != nullptr && b.barXTrial != nullptr && b.barX != b.barXTrial &&
                     ip.xInternal != nullptr && ip.xInternal != b.barX && ip.xInternal != b.barXTrial &&
                     ip.nInternal <= b.nBarVars && b.nBarVars <= b.nPrimal;
  if (fused) {
    double *bx = b.barX, *xi = ip.xInternal;
    const double *bt = b.barXTrial;
    const int64_t nI = ip.nInternal, nV = b.nBarVars;
    int64_t i = 0;
    for (; i < nI; ++i) {
      const double v = bt[i];
      bx[i] = v;
      xi[i] = v;
      xSq += v * v;
    }
    for (; i < nV; ++i) {
      const double v = bt[i];
      bx[i] = v;
      xSq += v * v;
    }
    copyVec(bx + nV, bt + nV, (int64_t)b.nPrimal - nV);
  } else {
    copyVec(b.barX, b.barXTrial, b.nPrimal);
    copyVec(ip.xInternal, b.barX, ip.nInternal);
  }
  // the row residuals likewise, with their sum of squares
  double rSq = 0.0;
  const bool fusedResid = b.barResid != nullptr && b.barResidTrial != nullptr && b.barResid != b.barResidTrial;
  if (fusedResid) {
    for (int64_t i = 0; i < b.nDual; ++i) {
      const double v = b.barResidTrial[i];
      b.barResid[i] = v;
      rSq += v * v;
    }
  } else {
    copyVec(b.barResid, b.barResidTrial, b.nDual);
  }
  copyVec(b.cIterate, ip.cInternal, ip.mInternal);
  b.penalizedObjective = b.trialPenalizedObjective;
  b.barrierObjValue = b.barrierObjValueTrial;
  b.objective = ip.objInternal;
  if (ip.isMPEC != 0) b.compSum = b.compSumTrial;
  if (direct || b.dualStepUsable != 0) {
    copyVec(b.barLambda, b.barLambdaTrial, b.nDual);
    if (hasCones(ctx)) SOConeScalingPoint(ctx);
  }
  b.barrierMuPrev = b.barrierMu;
  b.barXNorm = fused ? sqrt(xSq) : norm2(b.barX, b.nBarVars);
  b.barResidNormPrev = b.barResidNorm;
  b.barResidNorm = fusedResid ? sqrt(rSq) : norm2(b.barResid, b.nDual);
  b.conNorm = b.barResidNorm;  // ||c|| of the merit function and the termination test
  if (ip.xInternal != nullptr) {
    double conPart = 0.0, varPart = 0.0;
    b.infeasL1 = computeInfeasL1(ctx, ip.nInternal, ip.mInternal, ip.xInternal, ip.xLoBndsInternal,
                                 ip.xUpBndsInternal, ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal, &conPart,
                                 &varPart);
  }
  b.lastStepType = direct ? 2 : 1;
  b.consecutiveCgSteps = direct ? 0 : b.consecutiveCgSteps + 1;
  b.stepsSinceBackup = (direct && b.lineSearchCount == 0) ? 0 : b.stepsSinceBackup + 1;
  b.prevStepRejected = b.rejectCount = 0;
  b.watchdogRestored = 0;
  // A plain normal step ignores the slack bound and the whole step is then cut to it. When the
  // linearised rows can only be met by driving some slacks through zero, every such step is cut
  // to a few percent and the run crawls at nearly constant infeasibility until its limits. After
  // a few hard cuts in a row, every plain step that is cut hard again is followed by one dogleg
  // step with the slack bound, which keeps the other components of the step.
  const bool plainStep = !direct && b.plainNormalStep != 0;
  if (plainStep) b.plainCutCount = b.stepLengthMin < kHardCutFraction ? b.plainCutCount + 1 : 0;
  if (ctx->workingAlgorithm == 2 && !(b.feasModeRequested != 0 && b.feasModeReady != 0) &&
      ctx->workingHonorbnds != 1 && b.penaltyActive == 0 && ip.isMPEC == 0)
    b.plainNormalStep = plainStep && b.plainCutCount >= kHardCutsBeforeDogleg ? 0 : 1;
  b.watchdogState = b.watchdogState == 1 ? 2 : 0;
  if (!(b.shiftedSlackMode != 0 && ctx->workingInitpt == 1)) {
    b.meritPenalty = b.meritPenaltyTrial;
    S.trustRadius(ctx, 1);
  }
  ctx->solveState = 2;
  b.factoredThisIter = 0;
  b.precondFresh = 0;
  if (b.regAUG > 0.0 && b.isUnconstrained == 0 && ip.isUnconstrained == 0) {
    b.regularizeAugCount += 1;
    FILE *f = summaryFile(ctx);
    if (ctx->debug == 1 && ctx->outlev > 0 && f != nullptr)
      fprintf(f, "*** Ill-conditioned: pivot = %e, regularize_aug = %d\n",
              ctx->ldl.sys[LDL_SYS_BARRIER_AUG].CNTL[0], b.regularizeAugCount);
  }
  b.stepState = (direct || b.dualStepUsable != 0) ? 3 : 1;
  if (S.derivatives(ctx) != 0) return kEnd;
  if (direct && ip.isLP == 0 && ip.isQP == 0 && ctx->soConeData.nConeEntries == 0)
    raiseBoundMultipliers(ctx, b.barLambda);
  return kGoOn;
}

Flow stateShiftedSlacks(QBX_context *ctx, const BAR_loopSteps &S) {
  BAR_iterate &b = ctx->barIterate;
  shiftedSlackStep(ctx, b.nBarVars, b.nGenRows, b.nPrimal, b.nDual, b.nSlacks, b.nEqRows, b.nFixedRows,
                   b.nBoundRows, b.barXTrial, b.stepD, b.stepDL, b.dualWork, b.barLambdaTrial, b.barX, 3);
  FILE *f = summaryFile(ctx);
  if (ctx->debug == 1 && ctx->outlev > 0 && f != nullptr) fprintf(f, "Quembra barrier algorithm shifted slacks.\n");
  ctx->solveState = 1;
  b.stepState = 12;
  b.stepOutcome = 1;
  if (S.trialValues(ctx) != 0) return kEnd;
  return kGoOn;
}

}  // namespace

void beginBarrierIteration(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  b.stepsThisIter = b.acceptedThisIter = 0;
  b.stepKind = ctx->workingAlgorithm == 1 ? 2 : 1;
  b.meritPenaltyGuess = 100.0 * norm2(b.barResid, b.nDual);
  if (ctx->workingMurule == 1 || (b.monotoneFallback != 0 && b.monotoneFallbackIters > 1)) {
    const double r = fmax(1.0, 5.0 * b.trustRadius);
    if (isfinite(r)) b.trustRadius = r;
  }
}

void barrierRun(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const BAR_loopSteps S = stepsOf(ctx);
  LoopCopies loc;
  if (S.startup(ctx) < 0) return;  // the start-up has set the code, the solve state and its report
  b.stepState = 1;
  for (;;) {
    Flow flow = kGoOn;
    switch (b.stepState) {
      case 1: stateFactor(ctx, S); break;
      case 2: stateMultipliers(ctx, S); break;
      case 3: flow = stateTest(ctx, S); break;
      case 4: flow = stateCgStep(ctx, S); break;
      case 5: flow = stateNormalProduct(ctx, S); break;
      case 6:
        if (S.tangentialStep(ctx) != 0) flow = kEnd;
        else b.stepState = 7;
        break;
      case 7: stateCompose(ctx, S); break;
      case 9: flow = stateJudge(ctx, S); break;
      case 10: flow = stateShiftedSlacks(ctx, S); break;
      case 11: flow = stateDirect(ctx, S); break;
      case 12: flow = stateOutcome(ctx, loc); break;
      case 15: flow = stateRejected(ctx, S); break;
      case 16: flow = stateAccepted(ctx, S); break;
      case 17: flow = stateFullProduct(ctx, S); break;
      case 18: flow = stateDecide(ctx, S, loc); break;
      default:
        b.fgAtIterate = 0;
        flow = nextIteration(ctx, S, loc, 1, false);
        break;
    }
    if (flow == kEnd) break;
  }
  endBarrierRun(ctx);
}

int barrierNewPoint(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  b.fgAtIterate = 0;  // the host's callback and the mapping back may touch the iterate's values
  const BAR_loopSteps S = stepsOf(ctx);
  if (b.iterationCount > 0) {
    S.mapMultipliers(ctx);
    if (b.penaltyActive != 0 && b.feasPhaseActive == 0 && b.objectiveWeight != 0.0 && ip.lambdaInternal != nullptr)
      for (int64_t i = 0; i < (int64_t)ip.mInternal + ip.nInternal; ++i) ip.lambdaInternal[i] /= b.objectiveWeight;
  }
  mapIterateToUser(ctx, ctx->presolveRecord);
  int goOn = 1;
  if (ctx->newpoint == 3 || newPointCallbackSet(ctx))
    goOn = callbackForNewpoint(ctx, ctx, ctx->x, ctx->lambda, ctx->objValue, ctx->conValues, ctx->objGradValues,
                               ctx->jacValues, ctx->userParams);
  if (ctx->newpoint == 1 || ctx->newpoint == 2) writeNewPoint(ctx);
  mapEvalResultsToInternal(ctx, ctx->presolveRecord);
  if (ctx->isQpSubproblem != 0) S.updateFg(ctx);
  return (ctx->newpoint == 3 && goOn != 1) ? 1 : 0;
}

void endBarrierRun(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  // The solve ends on its kept point. When that is the current iterate, the internal point and
  // multipliers are the iterate's own (exact); when the endgame kept an earlier point, they are
  // that point mapped back, so x and the multipliers stay with its objective and row values. A
  // run that restarts goes on from its current iterate.
  const bool bestIsCurrent = b.isRestart != 0 || b.endgameKeptEarlier == 0;
  restoreBestPoint(ctx, &b.feasError, &b.optError, &ctx->objValue, ctx->x, ctx->lambda, ctx->conValues,
                   ctx->objGradValues, ctx->jacValues);
  mapEvalResultsToInternal(ctx, ctx->presolveRecord);
  if (bestIsCurrent) {
    copyVec(ip.lambdaInternal, b.lambdaReported, (int64_t)ip.mInternal + ip.nInternal);
    copyVec(ip.xInternal, b.barX, ip.nInternal);
  }
  if (b.isRestart == 0) printBarrierTiming(ctx);
  ctx->solveState = 5;
  releaseRunScratch(ctx);
}

void shiftedSlackStep(QBX_context *ctx, int32_t nBarVars, int32_t nGenRows, int32_t nPrimal, int32_t nDual,
                      int32_t nSlacks, int32_t nEqRows, int32_t nFixedRows, int32_t nBoundRows, double *xTrial,
                      const double *d, const double *dl, double *dualWork, double *lambdaTrial, const double *x,
                      int mode) {
  (void)nGenRows;
  (void)nFixedRows;
  const BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const SOCone_data &cd = ctx->soConeData;
  const int32_t nIneq = nSlacks - nBoundRows, K = cd.nConeEntries;
  const int32_t coneBegin = nBarVars + nIneq, boundBegin = coneBegin + K;
  const int32_t dualConeBegin = nEqRows + nIneq, dualBoundBegin = nDual - nBoundRows;
  const double cap = 1e12;
  double *hv = b.hessV;
  auto isOrdinary = [&](int32_t i) { return (i >= nBarVars && i < coneBegin) || (i >= boundBegin && i < nPrimal); };
  auto coneViolation = [&](const double *v, int32_t start, int32_t size) {
    double body = 0.0;
    for (int32_t k = 1; k < size; ++k) body += v[start + k] * v[start + k];
    const double viol = body - v[start] * v[start];
    return viol > 0.0 ? viol : 0.0;
  };

  if (mode == 1 || mode == 3) {
    for (int32_t i = 0; i < nBarVars; ++i) xTrial[i] = x[i];
    double minNew = 0.0;
    for (int32_t i = nBarVars; i < nPrimal; ++i) {
      if (isOrdinary(i)) {
        xTrial[i] = x[i] * (1.0 + d[i]);
        if (xTrial[i] < minNew) minNew = xTrial[i];
      } else {
        xTrial[i] = x[i] + d[i];
      }
      if (hv != nullptr) hv[i] = isOrdinary(i) ? fmax(0.0, -xTrial[i]) : 0.0;
    }
    const double sigmaP = fmin(cap, 2.0 * fmax(0.0, -minNew) + 1.0);
    double maxViol = 0.0;
    for (int32_t c = 0; c < cd.nCones; ++c) {
      const double v = coneViolation(xTrial, coneBegin + cd.coneStart[c], cd.coneSize[c]);
      if (hv != nullptr) hv[coneBegin + cd.coneStart[c]] = v;
      if (v > maxViol) maxViol = v;
    }
    const double sigmaK = fmin(cap, 2.0 * maxViol + 1.0);
    for (int32_t i = nBarVars; i < nPrimal; ++i) {
      if (!isOrdinary(i)) continue;
      bool keep = b.feasModeRequested != 0 && b.feasModeActive != 0;
      if (i >= boundBegin) {
        const int32_t var = b.boundVarIdx != nullptr ? b.boundVarIdx[i - boundBegin] : -1;
        if (var >= 0 && var < ip.nInternal && ip.honorBndsInternal != nullptr && ip.honorBndsInternal[var] == 1)
          keep = true;
        if (b.penaltyActive != 0 && var >= ip.nInternal && var < ip.nInternal + b.nPenaltyVars) keep = true;
      }
      const double v = keep ? x[i] : xTrial[i] + sigmaP;
      xTrial[i] = v > x[i] ? v : x[i];
      if (ctx->debug == 1 && xTrial[i] <= 0.0) printMessage(ctx, "ERROR: non-positive slack: %d, %g\n", i, xTrial[i]);
    }
    for (int32_t c = 0; c < cd.nCones; ++c) {
      const int32_t h = coneBegin + cd.coneStart[c];
      xTrial[h] = sqrt(xTrial[h] * xTrial[h] + sigmaK * sigmaK);
    }
  }
  if (mode == 2 || mode == 3) {
    const double *lambda = b.barLambda;
    // w = lambda + dl in the trial vector; the per-cone violations go to the work vector
    for (int32_t j = 0; j < nDual; ++j) lambdaTrial[j] = lambda[j] + dl[j];
    double minW = 0.0;
    for (int32_t j = nEqRows; j < nEqRows + nIneq; ++j) minW = fmin(minW, lambdaTrial[j]);
    for (int32_t j = dualBoundBegin; j < nDual; ++j) minW = fmin(minW, lambdaTrial[j]);
    const double sigmaD = fmin(cap, 2.0 * fmax(0.0, -minW) + 1.0);
    double maxViol = 0.0;
    for (int32_t c = 0; c < cd.nCones; ++c) {
      const double v = coneViolation(lambdaTrial, dualConeBegin + cd.coneStart[c], cd.coneSize[c]);
      if (dualWork != nullptr) dualWork[c < nDual ? c : 0] = v;
      if (v > maxViol) maxViol = v;
    }
    const double sigmaDK = fmin(cap, 2.0 * maxViol + 1.0);
    for (int32_t j = nEqRows; j < nEqRows + nIneq; ++j) lambdaTrial[j] = fmax(lambdaTrial[j] + sigmaD, lambda[j]);
    for (int32_t j = dualBoundBegin; j < nDual; ++j) lambdaTrial[j] = fmax(lambdaTrial[j] + sigmaD, lambda[j]);
    for (int32_t c = 0; c < cd.nCones; ++c) {
      const int32_t h = dualConeBegin + cd.coneStart[c];
      lambdaTrial[h] = sqrt(lambdaTrial[h] * lambdaTrial[h] + sigmaDK * sigmaDK);
    }
  }
}
