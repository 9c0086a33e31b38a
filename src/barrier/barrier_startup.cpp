// Start-up of a barrier run, in the order its steps depend on each other: cones first (they
// change the rows), then the forms of the linear systems, the sizes, the arrays, the bounds and
// structures, the start point of the extra variables and slacks, and the evaluations there.
#include "barrier/barrier_startup.h"

#include <math.h>
#include <string.h>

#include "barrier/barrier_alloc.h"
#include "barrier/barrier_bounds.h"
#include "barrier/barrier_fg.h"
#include "barrier/barrier_hessian.h"
#include "barrier/barrier_hv.h"
#include "barrier/barrier_jacobian.h"
#include "barrier/barrier_mu.h"
#include "barrier/termination.h"
#include "barrier/barrier_trust.h"
#include "barrier/barrier_values.h"
#include "barrier/cg_projection.h"
#include "barrier/linsys/aug_system.h"
#include "barrier/linsys/kkt_system.h"
#include "barrier/accept_step.h"
#include "barrier/barrier_restart.h"
#include "barrier/cg_normal_step.h"
#include "barrier/cg_tangential_step.h"
#include "barrier/feas_phase.h"
#include "barrier/relaxed_cons.h"
#include "cones/socone_identify.h"
#include "cones/socone_reform.h"
#include "barrier/slack_reset.h"
#include "cones/socone_kernels.h"
#include "cones/socone_setup.h"
#include "cones/socone_squared.h"
#include "context/context.h"
#include "context/run_stop.h"
#include "barrier/debug_files.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/reports.h"
#include "context/timers.h"
#include "linalg/optimality_measures.h"
#include "linalg/sparse.h"
#include "model/comp_penalty.h"
#include "barrier/linsys/linsys_controls.h"
#include "barrier/precond_projection.h"

namespace {

bool passOn(int r) { return r == QB_RC_INVALID_CON_DATA || r == QB_RC_INFEAS_CON_BOUNDS; }

// Stops the start-up after a failure reported through the return code.
int failStartup(QBX_context *ctx) {
  ctx->solveState = 5;
  return -1;
}

bool hostHasL2Constraints(const QBX_context *ctx) {
  for (int32_t j = 0; ctx->cTypes != nullptr && j < ctx->numCons; ++j)
    if (ctx->cTypes[j] == 3) return true;
  return false;
}

// An SOCP whose cones the run keeps as quadratic rows: a linear (or constant) objective, and
// rows that are linear, rewritten L2-norm rows or quadratic rows of cone shape kept in squared
// form. Read after the rewrite and the list of squared rows are made.
bool socpWithoutNativeCones(const QBX_context *ctx) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  const SOCone_data &cd = ctx->soConeData;
  if (cd.nCones > 0 || (cd.nConeQuad <= 0 && cd.nSqCones <= 0)) return false;
  if (ip.objTypeInternal != 1 && ip.objTypeInternal != -1) return false;
  int sq = 0;  // the squared rows are listed in row order
  for (int32_t j = 0; j < ip.mInternal; ++j) {
    const bool squared = sq < cd.nSqCones && cd.sqConeRow[sq] == j;
    if (squared) ++sq;
    const bool rewritten = cd.nConeQuad > 0 && cd.conConeQuad[j] >= 0;
    if (ip.cTypesInternal[j] != 1 && !rewritten && !squared) return false;
  }
  return true;
}

// Cones: identified natively on a fresh Direct run with the exact Hessian and the current
// interface, otherwise rewritten as quadratic constraints. 0, or the start-up's result.
int setupCones(QBX_context *ctx, bool fresh) {
  BAR_iterate &b = ctx->barIterate;
  SOCone_data &cd = ctx->soConeData;
  const QBX_internalProblem &ip = ctx->internalProblem;
  cd.nConesIdentified = 0;
  // Complementarity pairs make the problem an MPEC (never convex, as the classification of the
  // internal problem has it), whose cones are rewritten as quadratic constraints: identified
  // natively, an MPEC with a linear objective and linear rows besides its cones passed for an
  // SOCP, was reported convex, and ended as a failed SOCP where it needed a CG step, in place of
  // the restart with rewritten cones that solves it.
  if (fresh && ctx->workingAlgorithm == 1 && ctx->workingHessopt == 1 && ctx->modelMode != 0 && ip.isMPEC == 0) {
    const int r = identifySOCones(ctx);
    if (passOn(r)) return r;
    if (ctx->returnCode < 0) return failStartup(ctx);
    bool socp = cd.nConesIdentified > 0 && (ip.objTypeInternal == 1 || ip.objTypeInternal == -1);
    for (int32_t j = 0; socp && j < ip.mInternal; ++j)
      if (ip.cTypesInternal[j] != 1 && ip.cTypesInternal[j] != 3) socp = false;
    b.isSOCP = socp ? 1 : 0;
    collectSquaredConeRows(ctx);
    b.isSOCPWithoutNativeCones = socpWithoutNativeCones(ctx) ? 1 : 0;
    if (socp) {
      b.problemConvexity = 1;
      ctx->problemIsConvex = 1;  // the final report names a convex problem's optimum
      printMessage(ctx, "The problem is identified as a SOCP.\n");
    }
    return 0;
  }
  resetSOConeCounts(ctx, nullptr, 0);
  if (ctx->modelMode != 0 && hostHasL2Constraints(ctx)) {
    const int r = reformSOConesAsQuadratics(ctx);
    if (passOn(r)) return r;
    if (ctx->returnCode < 0) return failStartup(ctx);
  }
  collectSquaredConeRows(ctx);
  b.isSOCPWithoutNativeCones = socpWithoutNativeCones(ctx) ? 1 : 0;
  return 0;
}

void setupPhaseSwitching(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  if (ctx->workingSwitchrule == 2 || ctx->workingSwitchrule == 3) {
    b.phaseSwitchingOn = b.phaseSwitching = 1;
    b.penaltyCap = b.penaltyCapNodeBase = 1.0;
    if (ctx->workingAlgorithm == 1 && (b.problemConvexity == 1 || ctx->internalProblem.allConsLinear != 0))
      b.switchLevel = 3;
    else
      b.switchLevel = ctx->workingSwitchrule == 2 ? 2 : 1;
  } else {
    b.phaseSwitchingOn = b.phaseSwitching = 0;
    b.penaltyCap = 1e6;
    b.penaltyCapNodeBase = 1000.0;
    b.switchLevel = 1000000;
  }
}

// Form kind of the two systems (and workingLinsys).
void chooseLinsysForm(QBX_context *ctx, bool fresh) {
  BAR_iterate &b = ctx->barIterate;
  BAR_linsysState &ls = ctx->barLinsys;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const SOCone_data &cd = ctx->soConeData;
  const int32_t B = b.nBoundRows, K = cd.nConeQuad;
  const bool direct = ctx->workingAlgorithm == 1;
  const bool callback = ctx->linsolverCallback != nullptr;
  auto form3Rule = [&]() {
    if (b.nIneqRows > 0) {
      const bool eligible = b.nPenaltyVars == 0 && b.nRelaxEq == 0 && b.nFixedRows == 0 && cd.nCones == 0 &&
                            K == 0 && ctx->workingHessopt != 6 && ip.isMPEC == 0 && ctx->workingLinsolver != 7 &&
                            ctx->workingLinsolver != 8 && !callback;
      if (eligible) return 3;
      if (K > 0) return 1;
      return B > 10000 ? 2 : 1;
    }
    return (K == 0 && B > 0) ? 2 : 1;
  };
  int form;
  const int prevAug = ls.sys[BAR_SYS_AUG].formKind, prevKkt = ls.sys[BAR_SYS_KKT].formKind;
  if (!fresh && b.barrierPhase == 5) {
    if (ctx->bar_linsys == 3 || prevAug == 3 || prevKkt == 3) {
      form = form3Rule();
    } else {
      ctx->workingLinsys = prevKkt;
      return;
    }
  } else {
    const bool large = ip.isBoundConstrained != 0 || ip.isMPEC != 0 || B >= 10000 ||
                       (!fresh && b.barrierPhase == 4 && ctx->workingHessopt == 1);
    if (ctx->bar_linsys == 2 || (ctx->bar_linsys == -1 && large && direct))
      form = (B > 0 && K == 0) ? 2 : 1;
    else if (ctx->bar_linsys == 3)
      form = form3Rule();
    else
      form = 1;
  }
  ls.sys[BAR_SYS_AUG].formKind = ls.sys[BAR_SYS_KKT].formKind = form;
  ctx->workingLinsys = form;
}

void chooseStorage(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  BAR_linsysState &ls = ctx->barLinsys;
  const int storage = ctx->bar_linsys_storage;
  const bool requested =
      storage == 1 || (storage == -1 && (b.problemConvexity == 1 ||
                                         (ctx->soConeData.nConesIdentified > 0 && ctx->bar_conic_enable == 1) ||
                                         ctx->linsolverCallback != nullptr));
  const bool allowed = ctx->workingAlgorithm == 1 && ctx->internalProblem.isMPEC == 0 && ctx->workingHessopt != 6 &&
                       ctx->workingLinsolver != 3;
  const bool share = requested && allowed && storage != 2 && ls.sys[BAR_SYS_KKT].formKind != 3;
  ls.augSharesKkt = share ? 1 : 0;
  ls.augUsesKkt = share ? 1 : 0;  // the shared storage starts as the AUG system
  ctx->lowMemLinsys = ls.augSharesKkt;
}

// Penalty weights of the elastic variables, the objective and the complementarity penalty.
// The complementarity penalty P lives in the context (ctx->mpecPenalty), where the function
// evaluation, the Hessian kernels and its update read it: a solve's first start sets it, a restart
// keeps it and only raises it.
void setPenaltyWeights(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  b.penaltyParam = b.phaseSwitchingOn != 0 ? 1.0 : 10.0;
  b.objectiveWeight = 1.0;
  b.penaltyBeforeForcing = 0.0;
  ctx->mpecPenaltyIters = 0;
  ctx->mpecPenaltyLevel = 1e300;
  ctx->mpecPenaltyLevelFloor = 1e-7;
  if (ctx->bar_initpi_mpec > 0.0 && b.barrierPhase == 1) {
    ctx->mpecPenalty = ctx->bar_initpi_mpec;
    return;
  }
  if (b.barrierPhase == 1) ctx->mpecPenalty = 10.0;
  if (ip.isMPEC == 0 && b.penaltyActive == 0) return;
  double gmax = 0.0;
  for (int32_t i = 0; ip.objGradInternal != nullptr && i < ip.nInternal; ++i)
    gmax = fmax(gmax, fabs(ip.objGradInternal[i]));
  double v = fmin(1e10, fmax(b.penaltyParam, 5.0 * gmax));
  if (b.phaseSwitchingOn != 0 && b.barrierPhase == 4) {
    v = b.penaltyCap;
    b.objectiveWeight = 1e-8;
    if (b.feasPhaseActive != 0) {
      b.objectiveWeight = ldexp(1.0, -52);
      if (ctx->bar_switchobj != 0) v = 1000.0;
    }
  }
  if (ip.isMPEC != 0 || v <= b.penaltyCap) {
    b.penaltyParam = v;
  } else {
    b.penaltyParam = b.penaltyCap;
    b.objectiveWeight = fmax(ldexp(1.0, -52), b.penaltyCap / v);
    v = b.penaltyCap;
  }
  ctx->mpecPenalty = fmax(ctx->mpecPenalty, v);
}

// The start-up's own arrays beside those of allocBarrierIterate.
void allocStartupArrays(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  allocDoubleArray(ctx, &b.cIterate, (uint64_t)ip.mInternal);
  allocTerminationArrays(ctx);  // lambdaReported and the termination test's work
  // The condensed slack diagonal the KKT and AUG formations read beside slackHessDiag.
  allocDoubleArray(ctx, &b.slackHessDiagInv, (uint64_t)b.nSlacks);
  // The phase-switching points (origResid, proxRef, leavePoint) belong to the phase routines:
  // they grow with nPrimal and survive restarts, so the start-up leaves them alone.
}

void copyVec(double *dst, const double *src, int64_t n) {
  if (n > 0 && dst != nullptr && src != nullptr) memcpy(dst, src, (size_t)n * sizeof(double));
}

// A start point where the objective or a constraint is not finite: -1 after the report.
int checkStartValues(QBX_context *ctx, bool fresh) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  bool bad = false;
  if (!isfinite(ip.objInternal)) {
    printMessage(ctx, "ERROR: Objective function undefined at the initial point.\n");
    printMessage(ctx, "       Please choose an initial point where the objective is defined.\n");
    bad = true;
  } else {
    for (int32_t j = 0; ip.cInternal != nullptr && j < ip.mInternal; ++j) {
      if (isfinite(ip.cInternal[j])) continue;
      if (ctx->cNames != nullptr && j < ctx->numCons && ctx->cNames[j] != nullptr)
        printMessage(ctx, "\nERROR: Constraint %s is undefined at the initial point.\n", ctx->cNames[j]);
      else
        printMessage(ctx, "\nERROR: Constraint c[%d] is undefined at the initial point.\n", j);
      printMessage(ctx, "       Please choose an initial point where all functions are defined.\n");
      bad = true;
      break;
    }
  }
  if (!bad) return 0;
  b.lastEvalOk = 0;
  ctx->returnCode = QB_RC_EVALUATION_FAILURE;
  if (fresh) printBarrierTiming(ctx);
  return failStartup(ctx);
}

void activateFeasibleModeAtStart(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  b.feasModeActive = 1;
  ctx->workingHonorbnds = 1;
  for (int32_t i = 0; ip.honorBndsInternal != nullptr && i < ip.nInternal; ++i) ip.honorBndsInternal[i] = 1;
  if (ctx->outlev > 1 && b.feasModePrinted == 0) {
    printMessage(ctx, "Starting feasible mode...\n");
    b.feasModePrinted = 1;
  }
}

double norm2(const double *v, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; v != nullptr && i < n; ++i) s += v[i] * v[i];
  return sqrt(s);
}

}  // namespace

void resetSOConeCounts(QBX_context *ctx, SOCone_candidate *candidates, int32_t count) {
  SOCone_data &cd = ctx->soConeData;
  cd.nCones = 0;
  cd.nConeEntries = 0;
  cd.coneMapNnz = 0;
  cd.coneKktNnz = 0;
  for (int32_t k = 0; candidates != nullptr && k < count; ++k) {
    SOCone_candidate &c = candidates[k];
    freeIntArray(&c.headVar);
    freeIntArray(&c.bodyVar);
    freeDoubleArray(&c.headCoef);
    if (c.kind == 3) {
      // an L2-norm candidate's body arrays belong to the model
      c.bodyEntry = nullptr;
      c.bodyCoef = c.bodyConst = nullptr;
    } else {
      freeIntArray(&c.bodyEntry);
      freeDoubleArray(&c.bodyCoef);
      freeDoubleArray(&c.bodyConst);
    }
  }
}

void allocPrecondProjection(QBX_context *ctx) {
  if (ctx->cg_precond != 1 || (ctx->workingAlgorithm != 1 && ctx->workingAlgorithm != 2) ||
      ctx->barIterate.feasPhaseActive != 0)
    return;
  freePrecondProjection(ctx);
}

void fillHessDiagMissing(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  const QBX_internalProblem &ip = ctx->internalProblem;
  const int h = ctx->workingHessopt;
  b.nHessDiagMissing = 0;
  const bool exactOrQuasiNewton = h == 1 || h == 2 || h == 3 || h == 6 || h == 7;
  if (ctx->workingAlgorithm != 1 || !exactOrQuasiNewton || b.hessDiagMissing == nullptr) return;
  for (int32_t i = 0; i < b.nBarVars; ++i) b.hessDiagMissing[i] = 1;
  if (h == 2 || h == 3) {
    // The dense quasi-Newton triangle spans the internal problem's variables, diagonals
    // included; the barrier's own variables past them (the elastic block of a relaxed
    // problem) have no Hessian entry at all, and the bounds folded onto the diagonals need one.
    for (int32_t i = 0; i < b.nBarVars && i < ip.nInternal; ++i) b.hessDiagMissing[i] = 0;
    for (int32_t i = 0; i < b.nBarVars; ++i) b.nHessDiagMissing += b.hessDiagMissing[i];
    return;
  }
  for (int64_t k = 0; k < ip.nnzHInternal; ++k) {
    const int32_t r = ip.hessIndexRowsInternal[k];
    if (r == ip.hessIndexColsInternal[k] && r >= 0 && r < b.nBarVars) b.hessDiagMissing[r] = 0;
  }
  for (int32_t i = 0; i < b.nBarVars; ++i) b.nHessDiagMissing += b.hessDiagMissing[i];
}

int barrierStartup(QBX_context *ctx) {
  BAR_iterate &b = ctx->barIterate;
  QBX_internalProblem &ip = ctx->internalProblem;
  SOCone_data &cd = ctx->soConeData;
  BAR_linsysState &ls = ctx->barLinsys;
  const bool fresh = b.isRestart == 0;
  const bool direct = ctx->workingAlgorithm == 1;

  // 1-2: running; debug files and cones
  ctx->solveState = 4;
  ctx->algorithmStarted = 1;
  b.lpDerivativesInPlace = 0;
  b.lpJacSlackSumsKept = 0;
  b.multMapFromList = 0;
  if (fresh) {
    b.restartPending = 0;
    if (ctx->debug == 1 && ctx->outlev > 0 && openBarrierDebugFiles(ctx) == 0) return failStartup(ctx);
  }
  b.problemConvexity = (ip.isConvex != 0 || ctx->problemIsConvex != 0) ? 1 : 0;
  b.isSOCP = b.isSOCPWithoutNativeCones = 0;
  if (int r = setupCones(ctx, fresh); r != 0) return r;

  // 3: solver codes
  const int callback = ctx->linsolverCallback != nullptr ? 1 : 0;
  const int64_t nPlusM = (int64_t)ip.nInternal + ip.mInternal;
  ls.sys[BAR_SYS_AUG].solverCode = barResolveSolverCode(callback, ctx->workingLinsolver, BAR_SYS_AUG, nPlusM);
  ls.sys[BAR_SYS_KKT].solverCode = barResolveSolverCode(callback, ctx->workingLinsolver, BAR_SYS_KKT, nPlusM);

  // 4-6: phase switching, penalised constraints, relaxed equalities, sizes
  setupPhaseSwitching(ctx);
  selectPenalizedConstraints(ctx);
  initRelaxEqCons(ctx);
  computeBarrierSizes(ctx);
  if (cd.nConeQuad > 0) placeSOConeQuadAux(ctx);

  // 7-8: linear-system forms and storage
  chooseLinsysForm(ctx, fresh);
  chooseStorage(ctx);

  // 10: complementarity Hessian structure
  const int h = ctx->workingHessopt;
  if (ip.isMPEC != 0 && (h == 1 || h == 2 || h == 3 || h == 6 || h == 7))
    setupCompHessStructure(ctx, 0);
  else
    ctx->compHessAppended = 0;

  // 11-12
  if (cd.nCones > 0) countSOConeKKTNonzeros(ctx);
  b.proxTermOn = (ctx->bar_switchobj != 0 && ip.objTypeInternal != -1) ? 1 : 0;
  b.cgVectorsAllocated = 0;

  // 13 (and 9, which needs the flags' array): the iterate's arrays
  allocBarrierIterate(ctx, (int64_t)b.lbfgsPairs2 * b.lbfgsPairs2, (int64_t)b.lbfgsPairs2 * b.lbfgsRowLen);
  allocStartupArrays(ctx);
  allocPrecondProjection(ctx);
  fillHessDiagMissing(ctx);

  // 14-16: penalty weights, loop state, bounds, barrier parameter
  setPenaltyWeights(ctx);
  initBarrierState(ctx);
  for (int32_t j = 0; j < ip.mInternal; ++j) b.conBndKind[j] = ip.conBoundKindInternal[j];
  setupBarrierBounds(ctx, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cLoBndsInternal, ip.cUpBndsInternal,
                     b.fixedVarIdx, b.fixedVarValue, b.boundVarIdx, b.boundValue, b.boundIsLower, b.rowUpperSide,
                     b.conToBarRow, b.conBndKind, b.genRowLo, b.genRowUp, b.barVarLo, b.barVarUp);
  if (cd.nConeQuad > 0) mapSOConeQuadRows(ctx);
  b.boundaryFraction = 0.995;
  initBarrierMu(ctx);
  if (ctx->returnCode < 0) return failStartup(ctx);

  // 17-18: structures and linear systems
  buildBarrierJacobianStructure(ctx, b.jacRow, b.jacCol, b.jacColCount, b.jacColStart);
  if (ctx->returnCode < 0) return failStartup(ctx);
  if (ls.sys[BAR_SYS_AUG].formKind == 3 || ls.sys[BAR_SYS_KKT].formKind == 3)
    setupCondensedRows(ctx);
  else
    b.nElim = 0;
  if (direct)
    countKktHessRows(ctx, ip.hessIndexRowsInternal, ip.hessIndexColsInternal, ip.nnzHInternal, ip.internalComps1,
                     ip.internalComps2, ip.internalCompCount, ctx->compHessPos, b.hessDiagMissing, b.hessRowCount,
                     b.hessRowStart);
  releaseLayoutCounts(ctx);
  // A solve whose parallel run already has its result makes no symbolic analysis (on a large
  // problem the orderings are most of the start-up): it ends here.
  if (runStopRaised(ctx)) {
    ctx->returnCode = QB_RC_STOPPED_BY_USER;
    return failStartup(ctx);
  }
  if (ctx->workingLinsolver != 3) {
    if (ls.augSharesKkt == 0) {
      allocaug(ctx);
      analyzeaug(ctx);
      // A new structure: its first factorisation runs the symbolic analysis.
      ls.sys[BAR_SYS_AUG].needsAnalysis = 1;
    }
    if (direct) {
      barrierKKTalloc(ctx);
      barrierKKTanalyze(ctx);
    }
  }
  if (ctx->returnCode < 0) return failStartup(ctx);

  // 19-20: the iterate from the internal problem's start point
  b.objective = ip.objInternal;
  copyVec(b.barX, ip.xInternal, ip.nInternal);
  copyVec(b.lambdaReported, ip.lambdaInternal, (int64_t)ip.mInternal + ip.nInternal);
  copyVec(b.cIterate, ip.cInternal, ip.mInternal);
  if (checkStartValues(ctx, fresh) != 0) return -1;

  // 21: extra variables and slacks
  if (fresh || (b.barrierPhase != 4 && b.barrierPhase != 5)) {
    initElasticVars(ctx, b.barX);
    if (fresh) zeroTrailingVars(ctx, b.barX);
    if (fresh && cd.nCones > 0) initSOConeConsStuff(ctx);
    if (cd.nConeQuad > 0) initSOConeQuadAuxVars(ctx, fresh ? 1 : 0);
    initSlacks(ctx->workingSlackboundpush, ctx, ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal, b.conBndKind,
               b.boundVarIdx, b.boundIsLower, b.boundValue, b.barX);
    if (fresh) b.nRelaxEqStart = b.nRelaxEq;
  } else if (b.barrierPhase == 4) {
    initFeasPhasePoint(ctx);
  } else {
    initOptPhasePoint(ctx);
  }
  if (ctx->returnCode < 0) return failStartup(ctx);

  // 22: start infeasibility and the iteration header; a feasibility restart starts its mu
  if (fresh) {
    b.feasError = computeInfeasMax(ctx, ctx->numVars, ctx->numCons, ctx->x, ctx->xLoBnds, ctx->xUpBnds,
                                   ctx->conValues, ctx->cLoBnds, ctx->cUpBnds, nullptr, nullptr);
    b.startInfeas = b.startFeasError = b.bestFeasError = b.feasError;
    if (ctx->outlev >= 2) printIterHeader(ctx, ctx->outlev, 0, b.objective, b.feasError);
    if (ctx->debug == 1 && ctx->timerRecord != nullptr) stopTimer(ctx->timerRecord, QBX_TIMER_SETUP);
  } else if (b.barrierPhase == 4) {
    formfcAtStart(ctx, b.barX, ip.cInternal, &b.penalizedObjective, &b.barrierObjValue, b.barResid, b.barrierMu,
                  ip.objInternal, b.rowGap, &b.boundViolationCount);
    initMuFromInfeasibility(ctx);
  }

  // 23-25: stay-feasible test, barrier functions, slack reset
  if (b.feasModeRequested != 0)
    checkFeasibleMode(ctx, b.barX, ip.xLoBndsInternal, ip.xUpBndsInternal, ip.cInternal, ip.cLoBndsInternal,
                      ip.cUpBndsInternal, 0.0, ctx->bar_feasmodetol, ctx->workingHonorbnds, b.feasModeActive,
                      &b.feasModeReady, &b.feasModeBoundsOk);
  formfcAtStart(ctx, b.barX, ip.cInternal, &b.penalizedObjective, &b.barrierObjValue, b.barResid, b.barrierMu,
                ip.objInternal, b.rowGap, &b.boundViolationCount);
  if (ip.isMPEC != 0) b.compSum = b.compSumTrial;
  bool reset = false;
  if (b.feasModeRequested != 0 && b.feasModeReady != 0) {
    activateFeasibleModeAtStart(ctx);
    reset = true;
  } else if (ctx->workingHonorbnds == 1 || b.penaltyActive != 0 || ip.isMPEC != 0) {
    reset = true;
  }
  if (reset) {
    b.plainNormalStep = 0;
    for (int32_t k = 0; k < b.nSlacks; ++k) b.pairStepRatio[k] = 1.0;
    // The reset lowers the running residual norm row by row: it starts from the residual of x.
    prepareTrialResidNorm(ctx, b.barResid);
    resetSlacks(ctx, b.nPrimal, b.nDual, b.barX, &b.barrierObjValue, b.barResid, b.barrierMu, b.rowGap, b.genRowLo,
                b.genRowUp, b.nFixedRows, b.nEqRows, b.nBoundRows, b.boundIsLower, b.nBarVars, b.nGenRows,
                b.boundValue, b.boundVarIdx, b.feasModeRequested, b.feasModeActive, 0);
  }
  if (ctx->returnCode < 0) return failStartup(ctx);

  // 26-27
  b.barrierPrimalInf = 0.0;
  for (int32_t j = 0; j < b.nDual; ++j) b.barrierPrimalInf = fmax(b.barrierPrimalInf, fabs(b.barResid[j]));
  if (ctx->workingPenaltyrule == 2)
    b.meritPenaltyGuess = fmin(1e8, fmax(b.meritPenaltyGuess, 100.0 * norm2(b.barResid, b.nDual)));
  if (fresh && ctx->outlev > 1 && ctx->debug == 1 && ctx->ipDebugFiles != nullptr)
    writeBarrierDebugHeaders(ctx, ctx->ipDebugFiles, 0, b.objective, b.feasError, b.barrierMu, b.trustRadius,
                             b.meritPenalty, b.barrierObjValue, b.barResid, b.nDual);

  // 28-29: derivatives at the start
  const int r = barrierDerivativesAtStart(ctx, b.barX, ip.objGradInternal, ip.jacInternal, b.barGrad, b.jacValues,
                                          b.barrierMu, &b.objGradMaxAbs);
  ctx->returnCode = r;
  if (r < 0) {
    if (fresh) printBarrierTiming(ctx);
    return failStartup(ctx);
  }
  if (b.quasiNewtonActive != 0) {
    copyVec(ctx->qnState.objGradOld, ip.objGradInternal, ip.nInternal);
    copyVec(ctx->qnState.jacOld, ip.jacInternal, ip.nnzJInternal);
  }
  computeCooNorms(ctx, 0, b.nDual, b.nnzBarJac, b.jacValues, b.jacRow, 0, b.jacRowNorms);

  // 30: phase, norms, infeasibility
  advanceBarrierPhase(ctx);
  b.isRestart = 0;  // a run that got here is no longer a restart request
  b.leavePhaseRequest = 0;
  b.barXNorm = norm2(b.barX, b.nBarVars);
  b.barResidNorm = b.barResidNormPrev = norm2(b.barResid, b.nDual);
  b.conNorm = b.barResidNorm;
  b.infeasL1 = computeInfeasL1(ctx, ip.nInternal, ip.mInternal, ip.xInternal, ip.xLoBndsInternal, ip.xUpBndsInternal,
                               ip.cInternal, ip.cLoBndsInternal, ip.cUpBndsInternal, nullptr, nullptr);
  if (b.phaseSwitchingOn != 0) computeOrigResidual(ctx, b.barResid, b.barX, b.origResid);

  // 31: shifted-slack mode
  b.shiftedSlackMode = 0;
  if (ctx->workingInitpt == 1) {
    if (b.iterationCount == 0) {
      b.shiftedSlackMode = 1;
      if (!direct) b.trustRadius = 1e20;
    } else if (direct && b.restartPending != 0) {
      b.shiftedSlackMode = 1;
    }
  }

  // 32: CG preconditioner
  if (ctx->cg_precond == 1 && b.feasPhaseActive == 0) {
    const int p = setupPrecondProjection(ctx);
    if (p != 0) {
      ctx->returnCode = p > 0 ? QB_RC_NO_MEMORY : QB_RC_INTERNAL_FAILURE;
      return failStartup(ctx);
    }
  }
  if (ctx->returnCode < 0) return failStartup(ctx);
  return 0;
}
