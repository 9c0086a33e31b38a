// Start-up of an active-set or SQP solve and of crossover.
#include "activeset/as_startup.h"

#include <float.h>
#include <math.h>

#include "activeset/activeset_state.h"
#include "activeset/constraint_form.h"
#include "activeset/as_evaluations.h"
#include "activeset/as_termination.h"
#include "activeset/convergence_test.h"
#include "activeset/lp_model_build.h"
#include "activeset/merit_models.h"
#include "activeset/working_set.h"
#include "barrier/debug_files.h"
#include "cones/socone_squared.h"
#include "context/context.h"
#include "context/debug_files.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/reports.h"
#include "context/run_stop.h"
#include "context/timers.h"
#include "linalg/optimality_measures.h"
#include "lp/lp_backends.h"
#include "lp/lp_model.h"
#include "problem/scaling.h"

namespace {

bool isLPModel(const QBX_context *ctx) { return ctx->isLP != 0 || ctx->internalProblem.isLP != 0; }
bool unconstrainedModel(const QBX_context *ctx) { return ctx->internalProblem.isUnconstrained != 0; }

// Ends a failed start-up: solve state 5 and the timing report. Result 0.
int failStart(QBX_context *ctx) {
  ctx->solveState = 5;
  printActiveSetTiming(ctx);
  return 0;
}

// The parallel run this solve belongs to has its result: the start-up ends before its next
// costly step (the constraint form, the LP models) with the code the run's refused evaluations
// give, as the loop's own poll would end it before the first iteration.
int stopStartForRun(QBX_context *ctx) {
  ctx->returnCode = QB_RC_STOPPED_BY_USER;
  return failStart(ctx);
}

// The host constraint behind internal constraint k (the row of a split range's twin included),
// or -1.
int hostConstraintOf(const QBX_context *ctx, int k) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  if (ip.conToInternal == nullptr) return k;
  for (int h = 0; h < ctx->numCons; ++h) {
    const int r = ip.conToInternal[h];
    if (r == k) return h;
    if (r >= 0 && ip.twinRow != nullptr && ip.twinRow[r] == k) return h;
  }
  return -1;
}

void reportUndefinedConstraint(QBX_context *ctx, int k) {
  const int h = hostConstraintOf(ctx, k);
  const int shown = h >= 0 ? h : k;
  if (ctx->cNames != nullptr && h >= 0 && ctx->cNames[h] != nullptr)
    printMessage(ctx, "\nERROR: Constraint %s is undefined at the initial point.\n", ctx->cNames[h]);
  else
    printMessage(ctx, "\nERROR: Constraint c[%d] is undefined at the initial point.\n", shown);
  printMessage(ctx, "       Please choose an initial point where all functions are defined.\n");
}

// Sizes of the LP: the penalty formulation and its elastic columns.
void chooseLPPenalty(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const bool sqp = ctx->workingAlgorithm == 4;
  s.qpPenalty = 1;
  if (sqp && s.misqpMode == 0 && (ctx->act_qppenalty == 0 || (ctx->act_qppenalty == -1 && s.m > 999)))
    s.qpPenalty = 0;
  int mode = 1;
  if ((sqp && s.qpPenalty == 0) || isLPModel(ctx))
    mode = 0;
  else if (ctx->act_lppenalty == 2 && s.crossover == 0)
    mode = 2;
  setLPModelCounts(ctx, mode);
}

// Variables without a diagonal entry in the Hessian pattern (the KKT matrix adds one for them).
void markMissingHessianDiagonal(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  for (int j = 0; j < s.n; ++j) s.hessNoDiag[j] = 1;
  if (ip.hessIndexRowsInternal == nullptr || ip.hessIndexColsInternal == nullptr) return;
  for (int64_t k = 0; k < ip.nnzHInternal; ++k)
    if (ip.hessIndexRowsInternal[k] == ip.hessIndexColsInternal[k]) s.hessNoDiag[ip.hessIndexRowsInternal[k]] = 0;
}

// Constants and counters of a new run (step 6).
void setRunConstants(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const double rn = sqrt(static_cast<double>(s.n > 0 ? s.n : 1));
  s.nuMax = QBX_AS_PENALTY_MAX;
  s.linTol = 1e-8;
  s.nuRequired = 0.0;
  s.penaltyIncrease = s.penaltyCounter3 = s.penaltyDecreases = s.calmIters = 0;
  s.iters = s.attempts = s.crossIters = s.crossAttempts = s.itersSinceRestart = s.restarts = 0;
  s.cgItersIter = s.cgItersTotal = s.regAugCount = 0;
  s.smallRedUses1 = s.smallRedUses2 = 0;
  s.regularizeAug = s.regNowAug = s.regularizeKkt = s.regNowKkt = 0;
  double xx = 0.0;
  for (int j = 0; j < s.n; ++j) xx += s.x[j] * s.x[j];
  s.xNorm = sqrt(xx);
  if (s.crossover == 0) {
    s.stepNorm = 0.0;
    s.feasError = s.optError = DBL_MAX;
  } else {
    s.stepNorm = ctx->crossoverStepNorm;
    s.feasError = ctx->barIterate.feasError;
    s.optError = ctx->barIterate.optError;
  }
  s.optErrorStat = s.optErrorComp = DBL_MAX;
  s.gradRetryAllowed = 1;
  s.finalLPRetryAllowed = 1;
  s.parametric = (ctx->act_parametric == 2 || (ctx->act_parametric == 1 && ctx->internalProblem.isBoundConstrained != 0))
                     ? 1
                     : 0;
  s.lastStepAccepted = 1;
  s.converged = 0;
  s.feasible = s.prevFeasible = 0;
  s.Delta = isLPModel(ctx) ? 1e100 : rn * ctx->delta;
  s.radiusRatio = 0.8;
  s.alpha = s.tau = s.alphaCP = 1.0;
  s.keepWorkingSet = 0;
  s.qpStep = s.sqpIter = 0;
  s.maxIntStep = 0.0;
  s.intRadius = floor(s.Delta);
  s.misqpRestartPending = s.misqpRescaleDone = s.misqpTries = s.misqpWorse = 0;
  s.lpStep.misqpRestartPending = 0;
  s.forceAccept = 0;
  s.misqpUnitMoves = s.lpEvidenceStale = s.misqpNestedTried = 0;
  s.misqpTryObj = 0.0;
  s.xtolCount = s.ftolCount = s.feasibleCount = s.fdXtolCount = s.fdFtolCount = 0;
  s.objHistoryCount = 0;
  for (double &v : s.objHistory) v = 0.0;
  s.fstopMark = s.infeasibleStationary = s.qpRayFound = s.feasibleSeen = s.rayLastStepKept = s.qpRayLPTried = 0;
  s.multiplierSource = QBX_ASMULT_COMPUTED;
  s.crossoverFailed = 0;
  s.coneTipMoves = 0;
  s.nu = s.nuStart = s.crossover != 0 ? ctx->barIterate.meritPenalty : ctx->initpenalty;
}

}  // namespace

int initActiveSet(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  QBX_internalProblem &ip = ctx->internalProblem;
  QBX_lpmodel &lpm = ctx->lpModel;
  // 1.
  ctx->solveState = 4;
  if (openActiveSetDebugFiles(ctx) == 0) {
    ctx->solveState = 5;
    return 0;
  }
  s.crossover = ctx->barIterate.crossoverMode == 1 ? 1 : 0;
  // 2.
  s.misqpMode = (ctx->isMipProblem != 0 && ctx->workingAlgorithm == 4) ? 1 : 0;
  s.qpEnabled = (ctx->workingAlgorithm == 4 && !isLPModel(ctx) && ctx->isQpSubproblem == 0) ? 1 : 0;
  // 3. The active-set systems' solver: the MA27 form below 10000 variables, else the MA57 form.
  const int n = ip.nInternal;
  const int ls = ctx->workingLinsolver;
  if (ls == 2 || ls == 7 || ls == 8) {
    s.asLinsolver = n > 9999 ? 5 : 4;
    if (ls != 2) ctx->workingLinsolver = 2;
  } else {
    s.asLinsolver = ls;
  }
  // 4. Sizes and arrays.
  const int h = ctx->workingHessopt;
  s.keepGradCopies = (h == 2 || h == 3 || h == 6) ? 1 : 0;
  if (runStopRaised(ctx)) return stopStartForRun(ctx);
  if (setupActiveSetForm(ctx) != 0) return failStart(ctx);
  allocateConvergenceArraysAS(ctx);
  // The quadratic rows of cone shape, which the convergence test also measures in the cone's
  // form (a crossover keeps the list of its barrier run), and the lower bounds on their heads
  // that keep the run off the cones' tips (the run's end gives the heads their bounds back; the
  // mixed-integer SQP restores its best point's multipliers itself, and keeps the bounds). A
  // start they moved is evaluated again below: the values at hand are those of the old point.
  bool startMoved = false;
  if (s.crossover == 0) {
    collectSquaredConeRows(ctx);
    if (s.misqpMode == 0) startMoved = boundSquaredConeHeads(ctx);
  }
  if (ctx->resolveMode != 2 || lpm.lpNumCols == 0) chooseLPPenalty(ctx);
  if (ctx->workingAlgorithm == 4 && (h == 1 || h == 6 || h == 7)) markMissingHessianDiagonal(ctx);
  const bool unconstrained = unconstrainedModel(ctx);
  // 5. The LP back end.
  if (runStopRaised(ctx)) return stopStartForRun(ctx);
  if (!unconstrained) {
    const int cols = s.n + 2 * s.mE + s.mI > s.mAS + 3 * s.n ? s.n + 2 * s.mE + s.mI : s.mAS + 3 * s.n;
    const int rows = s.mAS > s.n ? s.mAS : s.n;
    if (createLPBackendModels(ctx, s.n, cols > 0 ? cols : 1, rows > 0 ? rows : 1) != 0) {
      ctx->returnCode = QB_RC_LP_SOLVER_FAILURE;
      return failStart(ctx);
    }
  }
  // 9. (the start point is needed by the constants) The start point and its multipliers.
  for (int j = 0; j < s.n; ++j) s.x[j] = ip.xInternal[j];
  if (startMoved && evalMovedStartAS(ctx, s.x) != 0) return failStart(ctx);
  s.f = ip.objInternal;
  for (int i = 0; i < s.m + s.n; ++i) s.yHost[i] = ip.lambdaInternal != nullptr ? ip.lambdaInternal[i] : 0.0;
  hostToInternalMultipliersAS(ctx, s.n, s.m, s.mAS, ip.conBoundKindInternal, s.hostToAS, s.yHost, s.y);
  // 6.-7.
  setRunConstants(ctx);
  s.augControlsSet = s.kktControlsSet = 0;
  // 8.
  if (!unconstrained) {
    clearLPWarmStart(ctx, s.lpRows, lpm.lpBasis, lpm.lpDuals);
    s.DeltaLP = 0.8 * s.Delta / sqrt(static_cast<double>(s.n > 0 ? s.n : 1));
  }
  if (ctx->debug == 1) stopTimer(ctx->timerRecord, QBX_TIMER_SETUP);
  if (!isfinite(s.f)) {
    printMessage(ctx, "ERROR: Objective function undefined at the initial point.\n");
    printMessage(ctx, "       Please choose an initial point where the objective is defined.\n");
    ctx->returnCode = QB_RC_EVALUATION_FAILURE;
    return failStart(ctx);
  }
  // 10. The rows of the constraint form at the start point.
  if (s.m > 0) {
    const int bad = computeInternalConsAS(ctx, s.m, s.mE, ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                                          ip.conBoundKindInternal, s.c, s.x);
    if (bad >= 0) {
      reportUndefinedConstraint(ctx, bad);
      ctx->returnCode = QB_RC_EVALUATION_FAILURE;
      return failStart(ctx);
    }
  } else if (s.mAS > 0) {
    computeInternalConsAS(ctx, 0, s.mE, nullptr, nullptr, nullptr, nullptr, s.c, s.x);
  }
  // 11. Derivatives of the start point in the constraint form.
  if (convertStartDerivativesAS(ctx, s.x, s.g, &s.gNormInf, s.jacValues) < 0) return failStart(ctx);
  s.gNormInfInit = s.gNormInf;
  if (s.keepGradCopies != 0) keepQuasiNewtonGradientsAS(ctx);
  s.qnPairPending = 0;
  if (!unconstrained)
    buildLPColumnStructure(ctx, s.nnzJAS, s.jacRow, s.jacCol, s.jacColCount, s.lpPenaltyMode, lpm.lpFill,
                           lpm.lpRowIndex, lpm.lpColIndex, lpm.lpColCount, lpm.lpColStarts);
  s.infeas = computeInfeasibilityL1(ctx, s.c);
  const double feasError = computeInfeasMax(ctx, ctx->numVars, ctx->numCons, ctx->x, ctx->xLoBnds, ctx->xUpBnds,
                                            ctx->conValues, ctx->cLoBnds, ctx->cUpBnds, nullptr, nullptr);
  if (s.crossover == 0) {
    s.feasScale = fmax(1.0, feasError);
  } else {
    s.feasScale = ctx->barIterate.feasScale >= 1.0 ? ctx->barIterate.feasScale : fmax(1.0, feasError);
  }
  const double fHost = unscaleObjective(ctx, s.f);
  // 12. The MISQP incumbent.
  if (s.misqpMode != 0) {
    const bool maximise = ctx->objGoal == QB_OBJGOAL_MAXIMIZE;
    allocDoubleArray(ctx, &s.incumbentX, static_cast<uint64_t>(ctx->numVars > 0 ? ctx->numVars : 1));
    allocDoubleArray(ctx, &s.incumbentC, static_cast<uint64_t>(ctx->numCons > 0 ? ctx->numCons : 1));
    s.hasIncumbent = 0;
    // The start point's feasibility error with its pairs: a start point with both members of a
    // pair positive became the incumbent.
    const double startError = computeHostFeasError(ctx, ctx->x, ctx->conValues);
    const bool startFeasible = startError <= ctx->feastol;
    s.incumbentObj = startFeasible ? fHost : (maximise ? -DBL_MAX : DBL_MAX);
    for (int j = 0; j < ctx->numVars && s.incumbentX != nullptr; ++j) s.incumbentX[j] = ctx->x[j];
    for (int i = 0; i < ctx->numCons && s.incumbentC != nullptr; ++i) s.incumbentC[i] = ctx->conValues[i];
    // A feasible start point is the incumbent, so it is also the point the end of the run
    // restores: the best point still holds whatever was saved before presolve (the host's start,
    // possibly infeasible), and a later point of equal objective does not replace it.
    if (startFeasible)
      saveBestPoint(ctx, ctx->x, ctx->lambda, ctx->conValues, nullptr, nullptr, startError, s.optError, fHost);
  }
  s.nuRequired = 0.0;
  // 13.
  if (ctx->outlev > 1) {
    if (s.crossover == 0 && s.misqpMode == 0) printIterHeader(ctx, ctx->outlev, s.iters, s.f, feasError);
    if (ctx->debug == 1 && ctx->asDebugFiles != nullptr)
      writeActiveSetDebugHeaders(ctx, ctx->asDebugFiles, s.iters, fHost, s.infeas, s.nu);
  }
  // 14. The first test at the start point.
  if (s.crossover == 0) {
    if (s.m > 0) internalConsFromRowsAS(ctx, s.c, s.termCons);
    projectMultiplierSigns(ctx, s.m, ip.conBoundKindInternal, ip.cLoBndsInternal, ip.cUpBndsInternal, s.termCons,
                           s.n, ip.varBoundKindInternal, ip.xLoBndsInternal, ip.xUpBndsInternal, s.x, s.yHost);
    checkConvergenceAS(ctx, 1);
    if (s.converged != 0) {
      if (!isLPModel(ctx)) {
        printMessage(ctx, "\nWARNING: The initial point is a stationary point and only the first order\n");
        printMessage(ctx, "         optimality conditions have been verified.\n");
      }
      s.multiplierSource = QBX_ASMULT_START;
      ctx->solveState = 5;
      printActiveSetTiming(ctx);
      return 1;
    }
    if (ctx->returnCode < 0) {
      // A limit reached before the first iteration ends the run here.
      ctx->solveState = 5;
      printActiveSetTiming(ctx);
    }
    return 1;
  }
  // 15. Crossover from the barrier point.
  saveBestPoint(ctx, ctx->x, ctx->lambda, ctx->conValues, ctx->objGradValues, ctx->jacValues, s.feasError,
                s.optError, fHost);
  initWorkingSetFromPoint(ctx);
  const double r = crossoverInitialRadius(ctx);
  if (ctx->isNodeSubproblem != 0 && ctx->barrierReturnCode <= -200) {
    s.keepWorkingSet = 0;
    s.DeltaLP = fmax(r, 1e-5);
  } else {
    s.DeltaLP = r;
    if (s.numWorkEq + s.numWorkIneq > s.n) {
      s.keepWorkingSet = 0;
      if (ctx->bar_maxcrossit <= 1) {
        ctx->solveState = 5;
        s.crossoverFailed = 1;
        if (ctx->outlev > 1) printMessage(ctx, "Crossover mode unable to improve solution\n");
      }
    } else {
      s.keepWorkingSet = 1;
    }
  }
  s.Delta = sqrt(static_cast<double>(s.n > 0 ? s.n : 1)) * s.DeltaLP / 0.8;
  return 1;
}

void initWorkingSetFromPoint(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int n = s.n;
  double *norms = s.linWork;
  internalRowAbsSumsAS(ctx, norms);
  for (int i = 0; i < s.mAS; ++i) s.workingPos[i] = 0;
  for (int j = 0; j < n; ++j) s.boundStatus[j] = 0;
  s.numWorkEq = s.numWorkIneq = s.numActiveBounds = s.numWorking = 0;
  int pos = 0;
  // Equalities first.
  for (int i = 0; i < s.mE && s.numWorking < n; ++i) {
    s.workingPos[i] = ++pos;
    s.numWorkEq += 1;
    s.numWorking += 1;
  }
  // Inequalities of the constraints, in order: one with slack, a nonzero row and a small
  // multiplier stays out; a range is judged by its nearer side.
  const int32_t *kinds = ip.conBoundKindInternal;
  for (int k = 0; k < s.m && s.numWorking < n; ++k) {
    if (kinds[k] == 4) continue;
    int r = s.hostToAS[k] - 1;
    if (kinds[k] == 3 && s.c[r + 1] < s.c[r]) r = r + 1;
    const bool out = norms[r] > 0.0 && s.c[r] > 1e-4 && fabs(s.yHost[k]) <= 1e-3;
    if (out) continue;
    s.workingPos[r] = ++pos;
    s.numWorkIneq += 1;
    s.numWorking += 1;
  }
  // Bounds.
  const double *lb = ip.xLoBndsInternal, *ub = ip.xUpBndsInternal;
  for (int j = 0; j < n && s.numWorking < n; ++j) {
    const double x = s.x[j];
    const bool small = fabs(s.yHost[s.m + j]) <= 1e-3;
    int st = 0;
    switch (s.boundKind[j]) {
      case 0: break;
      case 1: st = (x - lb[j] > 1e-4 && small) ? 0 : -1; break;
      case 2: st = (ub[j] - x > 1e-4 && small) ? 0 : 1; break;
      case 3:
        if (!(fmin(x - lb[j], ub[j] - x) > 1e-4 && small)) st = (x - lb[j] <= ub[j] - x) ? -1 : 1;
        break;
      default: st = -1; break;
    }
    if (st == 0) continue;
    s.boundStatus[j] = st;
    s.numActiveBounds += 1;
    s.numWorking += 1;
  }
  s.wsJacNnz = buildWorkingSetJacobian(n, s.mAS, s.numWorkEq, s.numWorkIneq, s.nnzJAS, s.jacRow, s.jacCol,
                                       s.jacValues, s.boundStatus, s.workingPos, s.wsJacRow, s.wsJacCol, s.wsJacVal);
}

double crossoverInitialRadius(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  double *norms = s.linWork;
  internalRowAbsSumsAS(ctx, norms);
  double r = DBL_MAX;
  for (int i = 0; i < s.mAS; ++i)
    if (s.workingPos[i] == 0 && norms[i] > 0.0) r = fmin(r, 0.9 * s.c[i] / norms[i]);
  const double *lb = ip.xLoBndsInternal, *ub = ip.xUpBndsInternal;
  for (int j = 0; j < s.n; ++j) {
    if (s.boundStatus[j] != 0) continue;
    const double x = s.x[j];
    switch (s.boundKind[j]) {
      case 1: r = fmin(r, 0.9 * (x - lb[j])); break;
      case 2: r = fmin(r, 0.9 * (ub[j] - x)); break;
      case 3: r = fmin(r, 0.9 * fmin(x - lb[j], ub[j] - x)); break;
      default: break;
    }
  }
  r = fmin(fmax(r, 1e-10), 1e12);
  return fmax(r, 1.2 * s.stepNorm);
}
