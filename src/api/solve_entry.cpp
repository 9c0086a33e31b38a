// QB_solve: checks the model, resolves the Hessian option, completes the callbacks' derivative
// settings, has the merged structures built, checks and classifies the bounds, and hands the
// prepared context to the continuous or the mixed-integer solve; afterwards the JSON summary.
#include <float.h>
#include <math.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options_validate.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "driver/bound_checks.h"
#include "api/solve_entry_points.h"
#include "model/callback_record.h"
#include "eval/callback_register.h"
#include "model/merged_structs.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "api/solve_entry.h"
#include "model/solve_summary.h"

namespace {

const char *kSolveName = "QB_solve";

bool isMergeChild(const QBX_context *ctx) { return ctx->isNodeSubproblem != 0 || ctx->isRelaxModel != 0; }

// The context QB_solve is handing over on this thread. Solves of child contexts nest on the same
// thread (node subproblems, multistart children), so each hand-over restores the one it replaced.
thread_local const QBX_context *tlsHandOver = nullptr;

struct HandOver {
  const QBX_context *saved;
  explicit HandOver(const QBX_context *ctx) : saved(tlsHandOver) { tlsHandOver = ctx; }
  ~HandOver() { tlsHandOver = saved; }
  HandOver(const HandOver &) = delete;
  HandOver &operator=(const HandOver &) = delete;
};

const char *conName(const QBX_context *ctx, int i) {
  return ctx->cNames != nullptr && ctx->cNames[i] != nullptr ? ctx->cNames[i] : nullptr;
}

// Finite bounds outside bndrange: counted and reported, never changed.
void warnBoundRange(QBX_context *ctx, const char *kind, int count, const double *lo, const double *up) {
  const double range = ctx->bndrange;
  int outside = 0;
  for (int k = 0; k < count; ++k) {
    if (lo[k] > -DBL_MAX && lo[k] <= -range) ++outside;
    if (up[k] >= range && up[k] < DBL_MAX) ++outside;
  }
  if (outside == 0) return;
  if (outside == 1) {
    printMessage(ctx, "WARNING: %d finite %s bound is >= bndrange in magnitude.\n", outside, kind);
    printMessage(ctx, "         This bound will be treated as infinite in Quembra.\n");
    printMessage(ctx, "         To impose as a finite bound, increase bndrange user option.\n");
  } else {
    printMessage(ctx, "WARNING: %d finite %s bounds are >= bndrange in magnitude.\n", outside, kind);
    printMessage(ctx, "         These bounds will be treated as infinite in Quembra.\n");
    printMessage(ctx, "         To impose as finite bounds, increase bndrange user option.\n");
  }
}

int checkL2normCons(QBX_context *ctx, QB_model *model) {
  const QB_quadratic_struct *qs = model->quadraticStruct;
  for (int k = 0; k < model->numL2normCons; ++k) {
    const int c = model->L2normCons[k]->indexCon;
    if (c < 0 || c >= ctx->numCons) continue;
    const bool quadratic = qs->conHasQuadratic != nullptr && qs->conHasQuadratic[c] != 0;
    if (ctx->cTypes[c] == 0 || quadratic) {
      const char *name = conName(ctx, c);
      if (name != nullptr)
        printMessage(ctx, "ERROR: Constraint %s has L2 norm structure, but also has\n", name);
      else
        printMessage(ctx, "ERROR: Constraint c[%d] has L2 norm structure, but also has\n", c);
      printMessage(ctx, "       quadratic structure or is involved in a callback. Only additional\n");
      printMessage(ctx, "       linear structure is allowed in constraints with L2 norm structure.\n");
      return failCall(ctx, QB_RC_INVALID_CON_DATA);
    }
    if (ctx->cLoBnds[c] > -ctx->bndrange || ctx->cUpBnds[c] >= ctx->bndrange) {
      printMessage(ctx, "ERROR: Currently L2 norm structure may only be added to one-sided\n");
      printMessage(ctx, "       inequality constraints with a finite upper bound.\n");
      return failCall(ctx, QB_RC_INVALID_CON_DATA);
    }
  }
  return 0;
}

int checkLeastSquares(QBX_context *ctx) {
  if (ctx->gnHessian.numRsds <= 0) {
    ctx->isLeastSquares = 0;
    return 0;
  }
  // objType 0 with lsqVarCount set is this preparation's own mark from an earlier solve (or an
  // earlier attempt that failed later on), not an objective the host added.
  const bool markedBefore = ctx->isLeastSquares == 1 && ctx->objType == 0 && ctx->lsqVarCount > 0;
  ctx->isLeastSquares = 1;
  if (ctx->numCons >= 1) {
    printMessage(ctx, "ERROR: Both residuals and constraints have been added to the model.\n");
    printMessage(ctx, "       The current version of Quembra does not support this.\n");
    return failCall(ctx, QB_RC_INVALID_CON_DATA);
  }
  if (ctx->objType != -1 && !markedBefore && !isMergeChild(ctx)) {
    printMessage(ctx, "ERROR: Both residuals and an objective function have been added to the model.\n");
    printMessage(ctx, "       The current version of Quembra does not support this.\n");
    return failCall(ctx, QB_RC_INVALID_OBJ_DATA);
  }
  ctx->objType = 0;
  ctx->lsqVarCount = ctx->numVars;
  return 0;
}

// The quasi-Newton Hessian that stands in for an exact one the solve cannot have: L-BFGS above
// 1000 variables, BFGS otherwise.
bool standInIsLbfgs(const QBX_context *ctx) { return ctx->numVars > 1000; }
int quasiNewtonStandIn(const QBX_context *ctx) { return standInIsLbfgs(ctx) ? 6 : 2; }

void resolveExactHessian(QBX_context *ctx, QB_model *model) {
  if (ctx->isLeastSquares || (ctx->workingHessopt != 0 && ctx->workingHessopt != 1)) return;
  bool allHessians = true;
  for (int c = 0; c < model->numCallbacks; ++c)
    if (model->callbacks[c]->hessCallback == nullptr) allHessians = false;
  if (allHessians) {
    if (ctx->workingHessopt == 0) ctx->workingHessopt = 1;
    return;
  }
  if (ctx->workingHessopt == 1) {
    printMessage(ctx, "WARNING: Hessian option is hessopt=QB_HESSOPT_EXACT, but not all Hessian\n");
    printMessage(ctx, standInIsLbfgs(ctx) ? "         callbacks have been set.  Switching to hessopt=QB_HESSOPT_LBFGS.\n"
                                          : "         callbacks have been set.  Switching to hessopt=QB_HESSOPT_BFGS.\n");
  }
  ctx->workingHessopt = quasiNewtonStandIn(ctx);
}

// The Hessian terms are merged once, at the first solve of a model. Merged for a quasi-Newton
// or product option, they have no exact pattern, and a later solve that asks for the exact
// Hessian (hessopt 1, or auto resolving to it) would write the terms through positions of
// nothing: it runs with the quasi-Newton Hessian instead, as when a callback lacks its Hessian.
void keepHessianOfTheMerge(QBX_context *ctx, const QB_model *model) {
  if (model->hessMergedInexact == 0 || ctx->workingHessopt != 1) return;
  if (ctx->hessopt == 1) {
    printMessage(ctx, "WARNING: Hessian option is hessopt=QB_HESSOPT_EXACT, but the first solve of this\n");
    printMessage(ctx, "         model merged its Hessian terms without it.  Switching to hessopt=%s.\n",
                 standInIsLbfgs(ctx) ? "QB_HESSOPT_LBFGS" : "QB_HESSOPT_BFGS");
  }
  ctx->workingHessopt = quasiNewtonStandIn(ctx);
}

// Callbacks whose derivative pattern the host never set get the dense one, without a routine.
void giveDefaultPatterns(QBX_context *ctx, QB_model *model) {
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    if (ctx->isLeastSquares) {
      if (cb->rsdJacSet == 0) setCallbackRsdJacLocked(ctx, cb, QB_CB_DENSE_BYROW, nullptr, nullptr, nullptr);
    } else if (cb->gradSet == 0) {
      setCallbackGradLocked(ctx, cb, QB_CB_ALLVARS, nullptr, QB_CB_DENSE_BYROW, nullptr, nullptr, nullptr);
    }
  }
}

int resolveGradopts(QBX_context *ctx, QB_model *model) {
  model->finDiffKinds = 0;
  model->exactGradientGiven = model->numCallbacks == 0 ? 1 : 0;
  const bool lsq = ctx->isLeastSquares != 0;
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    const bool deliver = lsq ? cb->rsdJacCallback != nullptr
                             : cb->gradCallback != nullptr || (cb->funcCallback != nullptr && ctx->eval_fcga == 1);
    if (cb->gradopt == 0) {
      if (ctx->gradopt == 2 || ctx->gradopt == 3)
        cb->gradopt = ctx->gradopt;
      else
        cb->gradopt = deliver ? 1 : 2;
    } else if (cb->gradopt == 1 || cb->gradopt == 4 || cb->gradopt == 5) {
      if (lsq && cb->rsdJacCallback == nullptr) {
        printMessage(ctx, "ERROR: A callback was added with gradopt=%d, but user routine rsdJacCallback is undefined.\n",
                     cb->gradopt);
        return failCall(ctx, QB_RC_INVALID_PARAM_VALUE);
      }
      if (!lsq && cb->gradCallback == nullptr && ctx->eval_fcga == 0) {
        printMessage(ctx, "ERROR: A callback was added with gradopt=%d, but user routine gradCallback is undefined.\n",
                     cb->gradopt);
        return failCall(ctx, QB_RC_INVALID_PARAM_VALUE);
      }
    }
    if (cb->gradopt == 2) model->finDiffKinds |= 1;
    if (cb->gradopt == 3) model->finDiffKinds |= 2;
    if (cb->gradopt == 1 || cb->gradopt == 4 || cb->gradopt == 5) model->exactGradientGiven = 1;
  }
  return 0;
}

// Finite-difference work vectors and, per differenced callback, the variables its derivatives
// depend on.
void prepareFiniteDifferences(QBX_context *ctx, QB_model *model) {
  if (model->finDiffKinds == 0) return;
  const int n = ctx->numVars;
  if (ctx->isLeastSquares) {
    const int r = ctx->gnHessian.numRsds;
    allocDoubleArray(ctx, &ctx->fdRsdWorkValues, static_cast<uint64_t>(r));
    allocIntArray(ctx, &ctx->fdRsdWorkFlags, static_cast<uint64_t>(r));
  } else {
    allocDoubleArray(ctx, &ctx->fdWorkValues, static_cast<uint64_t>(ctx->numCons));
    allocIntArray(ctx, &ctx->fdWorkFlags, static_cast<uint64_t>(ctx->numCons));
  }
  for (int c = 0; c < model->numCallbacks; ++c) {
    QB_callback *cb = model->callbacks[c];
    if (cb->gradopt != 2 && cb->gradopt != 3) continue;
    freeIntArray(&cb->fdVarMask);
    allocIntArray(ctx, &cb->fdVarMask, static_cast<uint64_t>(n));
    int32_t *mask = cb->fdVarMask;
    if (ctx->isLeastSquares) {
      const GN_hessian &gn = ctx->gnHessian;
      for (int64_t i = 0; i < cb->rsdJacNnz; ++i) {
        const int64_t pos = cb->rsdJacPos[i];
        if (pos >= 0 && pos < gn.rsdJacTotalNnz) mask[gn.rsdJacCols[pos]] = 1;
      }
      continue;
    }
    if (cb->objGradIndexVars != nullptr) {
      for (int64_t k = 0; k < cb->nV; ++k) mask[cb->objGradIndexVars[k]] = 1;
    } else if (cb->evalObj && cb->nV < 0) {
      for (int j = 0; j < n; ++j) mask[j] = 1;
    }
    if (cb->jacMergedPos != nullptr)
      for (int64_t i = 0; i < cb->nnzJ; ++i) {
        const int64_t pos = cb->jacMergedPos[i];
        if (pos >= 0 && pos < ctx->nnzJ) mask[ctx->jacIndexVars[pos]] = 1;
      }
  }
}

// The preparation of a model for its solve (lock and jump point held). Returns 0 or the code
// of a refusal, with the context's state already set.
int prepareModel(QBX_context *ctx) {
  QB_model *model = ctx->model;
  const int n = ctx->numVars, m = ctx->numCons;

  if (ctx->solvedState == 0 && ctx->varLambdaInit != nullptr)
    for (int j = 0; j < n; ++j) ctx->lambda[m + j] = ctx->varLambdaInit[j];

  warnBoundRange(ctx, "variable", n, ctx->xLoBnds, ctx->xUpBnds);
  warnBoundRange(ctx, "constraint", m, ctx->cLoBnds, ctx->cUpBnds);

  int rc = checkL2normCons(ctx, model);
  if (rc == 0) rc = checkLeastSquares(ctx);
  if (rc != 0) return rc;
  resolveExactHessian(ctx, model);
  keepHessianOfTheMerge(ctx, model);
  giveDefaultPatterns(ctx, model);

  if (ctx->solvedState != 0) applyConstantChanges(ctx, model);
  buildMergedStructures(ctx);
  rc = checkConstantCons(ctx);
  if (rc != 0) return rc;

  rc = resolveGradopts(ctx, model);
  if (rc != 0) return rc;
  if (!ctx->isLeastSquares && ctx->eval_fcga == 1) {
    freeDoubleArray(&ctx->fcgaObjGrad);
    freeDoubleArray(&ctx->fcgaJac);
    allocDoubleArray(ctx, &ctx->fcgaObjGrad, static_cast<uint64_t>(n));
    allocDoubleArray(ctx, &ctx->fcgaJac, static_cast<uint64_t>(ctx->nnzJ));
  }
  validateOptions(ctx);
  if (ctx->workingHessopt == 5) {
    if (ctx->xScaleFactors != nullptr)
      for (int j = 0; j < n; ++j) ctx->xScaleFactors[j] = 1.0;
    if (ctx->xScaleCenters != nullptr)
      for (int j = 0; j < n; ++j) ctx->xScaleCenters[j] = 0.0;
  }

  rc = checkProblemBounds(ctx, ctx->isMipProblem);
  if (rc != 0) {
    ctx->returnCode = rc;
    ctx->solveState = 5;
    if (rc <= -500) ctx->errorFlag = 1;
    return rc;
  }

  freeIntArray(&ctx->conBoundType);
  freeIntArray(&ctx->varBoundType);
  allocIntArray(ctx, &ctx->conBoundType, static_cast<uint64_t>(m));
  allocIntArray(ctx, &ctx->varBoundType, static_cast<uint64_t>(n));
  classifyBounds(ctx, n, m, ctx->xLoBnds, ctx->xUpBnds, ctx->cLoBnds, ctx->cUpBnds, ctx->conBoundType,
                 ctx->varBoundType);
  countRangeCons(ctx, m, ctx->conBoundType, ctx->nnzJ, ctx->jacIndexVars, ctx->jacIndexCons, &ctx->numRangeCons,
                 &ctx->rangeConsJacNnz);
  ctx->numLinearCons = countLinearCons(ctx, m, ctx->cTypes);

  allocDoubleArray(ctx, &ctx->solveLoBnds, static_cast<uint64_t>(n));
  allocDoubleArray(ctx, &ctx->solveUpBnds, static_cast<uint64_t>(n));
  for (int j = 0; j < n; ++j) {
    ctx->solveLoBnds[j] = ctx->xLoBnds[j];
    ctx->solveUpBnds[j] = ctx->xUpBnds[j];
  }

  prepareFiniteDifferences(ctx, model);

  freeIntArray(&ctx->conStatus);
  freeIntArray(&ctx->varStatus);
  allocIntArray(ctx, &ctx->conStatus, static_cast<uint64_t>(m));
  allocIntArray(ctx, &ctx->varStatus, static_cast<uint64_t>(n));

  if (ctx->isMipProblem) {
    ctx->mipAbsGap = DBL_MAX;
    ctx->mipRelGap = DBL_MAX;
    ctx->mipHaveIncumbent = 0;
    allocDoubleArray(ctx, &ctx->mipIncumbentX, static_cast<uint64_t>(n));
  }
  if (ctx->debug == 1) stopTimer(ctx->timerRecord, QBX_TIMER_LOAD);
  return 0;
}

// Everything from the integer detection to the commit of the model (lock and jump point held).
int prepareSolve(QBX_context *ctx) {
  ctx->isSolving = 0;
  ctx->presolveAnalysed = 0;
  ctx->solveState = 0;
  // An incumbent belongs to the solve that found it: none is known until this one finds one. An
  // earlier solve's point may have fewer variables than the model has now, and the incumbent
  // getters copy n values.
  ctx->mipHaveIncumbent = 0;

  if (ctx->resolveMode == 2) {
    ctx->isMipProblem = ctx->hasIntegerVars = 0;
  } else {
    ctx->resolveMode = 1;
    int integer = 0;
    if (ctx->xTypes != nullptr)
      for (int j = 0; j < ctx->numVars && !integer; ++j)
        integer = ctx->xTypes[j] == QBX_VARTYPE_INTEGER || ctx->xTypes[j] == QBX_VARTYPE_BINARY;
    ctx->isMipProblem = ctx->hasIntegerVars = integer;
  }

  startSolveTimers(ctx);
  if (ctx->debug == 1) startTimer(ctx->timerRecord, QBX_TIMER_LOAD);

  ctx->workingHessopt = ctx->hessopt;
  if (ctx->workingHessopt < 0 || ctx->workingHessopt > 7 ||
      (ctx->workingHessopt == 7 && ctx->gnHessian.numRsds == 0)) {
    printMessage(ctx, "WARNING:  Detected an illegal value for a user option.\n");
    printMessage(ctx, "          Changing 'hessopt' from %d to auto.\n", ctx->workingHessopt);
    ctx->workingHessopt = 0;
  }
  if (ctx->gnHessian.numRsds > 0 && (ctx->workingHessopt == 0 || ctx->workingHessopt == 1)) ctx->workingHessopt = 7;

  const bool childRun = ctx->isMultistartRun || ctx->isMultiAlgRun || ctx->isTunerRun;
  if (!childRun && ctx->resolveMode != 2) {
    int rc = prepareModel(ctx);
    if (rc != 0) return rc;
  } else if (childRun && ctx->model != nullptr) {
    // A child solves on its parent's merged Hessian: the exact Hessian a Tuner combination asks
    // for has no pattern when the parent merged without it.
    keepHessianOfTheMerge(ctx, ctx->model);
  }
  ctx->workingSeed = ctx->ms_seed > 0 ? ctx->ms_seed : 0;

  if (ctx->out_csvinfo == 1) {
    if (ctx->jsonRoot != nullptr) cJSON_Delete(ctx->jsonRoot);
    ctx->jsonRoot = cJSON_CreateObject();
  }
  commitModelChanges(ctx, ctx->model);
  return 0;
}

}  // namespace

bool modelHandOverActive(const QBX_context *ctx) { return ctx != nullptr && tlsHandOver == ctx; }

void startSolveTimers(QBX_context *ctx) {
  QBX_timers *t = ctx->timerRecord;
  resetTimerTotals(t);
  startSolveCpuTimer(t);
  startTimer(t, QBX_TIMER_SOLVE);
  // A parallel run's slots start with the solve: they take the solve's readings, since a
  // reading of the process's CPU clock is a system call.
  auto startWithSolve = [t](int cpuSlot, int wallSlot) {
    if (t == nullptr) return;
    t->cpuStartMonotonic[cpuSlot] = t->cpuStartMonotonic[QBX_CPU_TIMER_SOLVE];
    t->cpuStart[cpuSlot] = t->cpuStart[QBX_CPU_TIMER_SOLVE];
    t->wallStart[wallSlot] = t->wallStart[QBX_TIMER_SOLVE];
  };
  if (ctx->tuner == 1) startWithSolve(QBX_CPU_TIMER_TUNER, QBX_TIMER_TUNER);
  if (ctx->algorithm == 5) startWithSolve(QBX_CPU_TIMER_MULTIALG, QBX_TIMER_MULTIALG);
  if (ctx->ms_enable == 1 && !ctx->isMultistartRun) startWithSolve(QBX_CPU_TIMER_MULTISTART, QBX_TIMER_MULTISTART);
}

void startHostSolveOfModel(QBX_context *ctx) {
  startSolveTimers(ctx);
  applyConstantChanges(ctx, ctx->model);
}

void applyConstantChanges(QBX_context *ctx, QB_model *model) {
  const int m = ctx->numCons;
  if (*model->objConstantDeleted) *model->objConstant = 0.0;
  if (model->deletedConConstants != nullptr)
    for (int i = 0; i < m; ++i)
      if (model->deletedConConstants[i]) ctx->cConstants[i] = 0.0;
  *model->objConstant += *model->pendingObjConstant;
  if (model->pendingConConstants != nullptr)
    for (int i = 0; i < m; ++i) ctx->cConstants[i] += model->pendingConConstants[i];
  // Applied once: a preparation that fails later and is run again must not add them twice.
  *model->pendingObjConstant = 0.0;
  *model->objConstantDeleted = 0;
  freeDoubleArray(&model->pendingConConstants);
  freeIntArray(&model->deletedConConstants);
}

int checkConstantCons(QBX_context *ctx) {
  const double t = ctx->feastol < ctx->feastolabs ? ctx->feastol : ctx->feastolabs;
  for (int i = 0; i < ctx->numCons; ++i) {
    if (ctx->cTypes[i] != -1) continue;
    const double k = ctx->cConstants[i];
    const double lo = ctx->cLoBnds[i], up = ctx->cUpBnds[i];
    const char *name = conName(ctx, i);
    const bool belowLower = lo > -DBL_MAX && lo - t > k;
    const bool aboveUpper = !belowLower && up < DBL_MAX && k > up + t;
    if (belowLower || aboveUpper) {
      if (name != nullptr)
        printMessage(ctx, "ERROR: Constraint %s is constant and\n", name);
      else
        printMessage(ctx, "ERROR: Constraint c[%d] is constant and\n", i);
      if (belowLower)
        printMessage(ctx, "       violates the constraint lower bound = %24.14e\n", lo);
      else
        printMessage(ctx, "       violates the constraint upper bound = %24.14e\n", up);
      ctx->returnCode = QB_RC_INFEAS_CON_BOUNDS;
      ctx->solveState = 5;
      return QB_RC_INFEAS_CON_BOUNDS;
    }
    if (name != nullptr)
      printMessage(ctx, "WARNING: Constraint %s is constant or undefined and will be ignored.\n", name);
    else
      printMessage(ctx, "WARNING: Constraint c[%d] is constant or undefined and will be ignored.\n", i);
    ctx->cTypes[i] = 1;
  }
  return 0;
}

namespace {

// Start values that waited for this solve (NaN: none given) go into the start point.
void takePendingStartValues(double **pending, double *live, int64_t count) {
  if (*pending == nullptr) return;
  for (int64_t k = 0; k < count; ++k)
    if (!isnan((*pending)[k])) live[k] = (*pending)[k];
  freeDoubleArray(pending);
}

}  // namespace

void commitModelChanges(QBX_context *ctx, QB_model *model) {
  takePendingStartValues(&ctx->pendingXInit, ctx->x, ctx->numVars);
  takePendingStartValues(&ctx->pendingLambdaInit, ctx->lambda, static_cast<int64_t>(ctx->numCons) + ctx->numVars);
  ctx->solvedState = -1;
  commitStructureChanges(ctx);
  *model->pendingObjConstant = 0.0;
  *model->objConstantDeleted = 0;
  freeDoubleArray(&model->pendingConConstants);
  freeIntArray(&model->deletedConConstants);
  model->hessMergedForSolve = model->jacMergedForSolve = model->rsdJacMergedForSolve = 0;
}

namespace {

// QB_solve after its handle check.
int solveModel(QBX_context *ctx) {
  if (ctx->errorFlag == 1) {
    ctx->returnCode = QB_RC_CALL_OUT_OF_ORDER;
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  if (checkModelComponents(ctx, 1, 0, 0, 0, kSolveName) != 0) return QB_RC_CALL_OUT_OF_ORDER;
  if (ctx->numVars < 1) {
    printMessage(ctx, "ERROR: Specify at least 1 variable before calling QB_solve.\n");
    return failCall(ctx, QB_RC_CALL_OUT_OF_ORDER);
  }
  int rc = lockedCall(ctx, kSolveName, [&] { return prepareSolve(ctx); });
  if (rc != 0) return rc;

  HandOver handOver(ctx);
  if (ctx->isMipProblem)
    rc = QBX_mip_solve(ctx, ctx->x, ctx->lambda, 0, &ctx->objValue, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr);
  else
    rc = QBX_solve(ctx, ctx->x, ctx->lambda, 0, &ctx->objValue, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A jump out of the solve (exhausted memory, say) leaves the older entries' mark of a running
  // solve, which their hosts clear with QBX_restart. QB_solve's host gets the context back as it
  // is: its setters must not refuse it as solving, and the next solve releases this one's
  // workspace.
  ctx->isSolving = 0;

  if (ctx->out_csvinfo == 1) writeSolveSummaryJson(ctx);
  return rc;
}

}  // namespace

int QB_solve(QBX_context *ctx) {
  if (checkContext(ctx, 0, kSolveName) != 0) return QB_RC_INVALID_CONTEXT;
  ctx->solveCalled = 1;
  return endSolveCall(ctx, solveModel(ctx));
}
