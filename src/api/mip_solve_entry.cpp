// QBX_mip_solve: the mixed-integer solve. It prepares the problem as the continuous driver does
// (lock, jump point, timers, start point, derivative check, presolve), resolves the AUTO values
// of the mixed-integer options, fills the tables through which the tree search reaches the
// public entries (child contexts, node subproblem routines, the diving heuristic's nested
// search), drives the run to its end, maps the result to the host's code, prints the final
// report and releases the run.
//
// Whatever way the solve ends (also by a jump for exhausted memory), the run record with its
// tree and child contexts is released and the options the solve changed get back the host's
// values.
#include <float.h>
#include <math.h>
#include <string.h>

#include "api/lifecycle.h"
#include "api/mip_dive.h"
#include "api/solve_entry.h"
#include "api/solve_entry_points.h"
#include "context/callback_check.h"
#include "context/jump.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/options_validate.h"
#include "context/protocol.h"
#include "context/reports.h"
#include "context/threads.h"
#include "context/timers.h"
#include "driver/bound_checks.h"
#include "driver/solve_driver.h"
#include "driver/start_point.h"
#include "eval/eval_drivers.h"
#include "linalg/blas.h"
#include "linalg/optimality_measures.h"
#include "minlp/bb_hooks.h"
#include "minlp/intvar_strategy.h"
#include "minlp/minlp_driver.h"
#include "minlp/misqp.h"
#include "minlp/minlp_run.h"
#include "minlp/mip_report.h"
#include "minlp/node_callback.h"
#include "minlp/node_cuts.h"
#include "minlp/node_model.h"
#include "minlp/node_solve.h"
#include "model/model.h"
#include "model/solve_summary.h"
#include "presolve/presolve.h"

namespace {

const char *const kName = "QBX_mip_solve";

// The options a mixed-integer solve may change for its own use: AUTO resolution, the switches it
// turns off, the limits the MISQP method sets. All get the host's values back at the end.
struct MipOptionSnapshot {
  int32_t mip_method, mip_branchrule, mip_selectrule, mip_rounding, mip_rootalg, mip_lpalg, mip_nodealg;
  int32_t mip_heuristic, mip_pseudoinit, mip_mir, mip_heuristic_strategy, mip_heuristic_feaspump;
  int32_t mip_heuristic_mpec, mip_heuristic_diving, mip_knapsack, mip_zerohalf, mip_clique;
  int32_t presolve, newpoint, tuner, mip_intvar_strategy;
  double maxtimecpu, maxtime_real;
};

void takeSnapshot(const QBX_context *ctx, MipOptionSnapshot *s) {
  s->mip_method = ctx->mip_method;
  s->mip_branchrule = ctx->mip_branchrule;
  s->mip_selectrule = ctx->mip_selectrule;
  s->mip_rounding = ctx->mip_rounding;
  s->mip_rootalg = ctx->mip_rootalg;
  s->mip_lpalg = ctx->mip_lpalg;
  s->mip_nodealg = ctx->mip_nodealg;
  s->mip_heuristic = ctx->mip_heuristic;
  s->mip_pseudoinit = ctx->mip_pseudoinit;
  s->mip_mir = ctx->mip_mir;
  s->mip_heuristic_strategy = ctx->mip_heuristic_strategy;
  s->mip_heuristic_feaspump = ctx->mip_heuristic_feaspump;
  s->mip_heuristic_mpec = ctx->mip_heuristic_mpec;
  s->mip_heuristic_diving = ctx->mip_heuristic_diving;
  s->mip_knapsack = ctx->mip_knapsack;
  s->mip_zerohalf = ctx->mip_zerohalf;
  s->mip_clique = ctx->mip_clique;
  s->presolve = ctx->presolve;
  s->newpoint = ctx->newpoint;
  s->tuner = ctx->tuner;
  s->mip_intvar_strategy = ctx->mip_intvar_strategy;
  s->maxtimecpu = ctx->maxtimecpu;
  s->maxtime_real = ctx->maxtime_real;
}

void restoreSnapshot(QBX_context *ctx, const MipOptionSnapshot *s) {
  ctx->mip_method = s->mip_method;
  ctx->mip_branchrule = s->mip_branchrule;
  ctx->mip_selectrule = s->mip_selectrule;
  ctx->mip_rounding = s->mip_rounding;
  ctx->mip_rootalg = s->mip_rootalg;
  ctx->mip_lpalg = s->mip_lpalg;
  ctx->mip_nodealg = s->mip_nodealg;
  ctx->mip_heuristic = s->mip_heuristic;
  ctx->mip_pseudoinit = s->mip_pseudoinit;
  ctx->mip_mir = s->mip_mir;
  ctx->mip_heuristic_strategy = s->mip_heuristic_strategy;
  ctx->mip_heuristic_feaspump = s->mip_heuristic_feaspump;
  ctx->mip_heuristic_mpec = s->mip_heuristic_mpec;
  ctx->mip_heuristic_diving = s->mip_heuristic_diving;
  ctx->mip_knapsack = s->mip_knapsack;
  ctx->mip_zerohalf = s->mip_zerohalf;
  ctx->mip_clique = s->mip_clique;
  ctx->presolve = s->presolve;
  ctx->newpoint = s->newpoint;
  ctx->tuner = s->tuner;
  ctx->mip_intvar_strategy = s->mip_intvar_strategy;
  // The request of the root's tableau MIR cuts belongs to this solve only.
  ctx->tableauMirRequested = 0;
  ctx->maxtimecpu = s->maxtimecpu;
  ctx->maxtime_real = s->maxtime_real;
}

// What lives from the lock to the return, in the entry's frame (a jump may cut the body short:
// the fields are written through a pointer, so they are in memory when it lands).
struct MipSolveState {
  MINLP_run *volatile run;
  MINLP_intvarModel *volatile strategyModel;
  volatile int finished;  // the body reached its end (no jump)
  double *volatile startPoint;  // x and lambda as the solve found them (keepStartPoint)
  MipOptionSnapshot options;
};

// ---- the tables the tree search reaches the public entries through

const MINLP_childOps *mipChildOps() {
  static const MINLP_childOps ops = [] {
    MINLP_childOps o;
    memset(&o, 0, sizeof o);
    o.newModelChild = newModelSubContext;
    o.freeModelChild = QB_free;
    o.freeOlderChild = QBX_free;
    NODEsetForwarders(&o);
    NODEsetCutRoutines(&o);
    o.restartOlderChild = QBX_restart;
    o.solveModelChild = QB_solve;
    o.solveOlderChild = QBX_solve;
    o.mipInitOlderChild = QBX_mip_init_problem64;
    o.mipSolveOlderChild = QBX_mip_solve;
    return o;
  }();
  return &ops;
}

// The MISQP method behind the driver's opaque slots.
void *createMisqp(QBX_context *ctx, int debugOutput, FILE *debugFile, MINLP_run *run, double *rootLo,
                  double *rootUp) {
  return MISQPcreate(ctx, debugOutput, debugFile, run, rootLo, rootUp);
}
int runMisqp(void *record, double *x, double *lambda, int evalRequest, double *obj, double *c, double *objGrad,
             double *jac, double *hess, double *hessVector, void *userParams) {
  return MISQPrun(static_cast<MISQP_record *>(record), x, lambda, evalRequest, obj, c, objGrad, jac, hess, hessVector,
                  userParams);
}
void freeMisqp(void *record, QBX_context *ctx) { MISQPfree(static_cast<MISQP_record *>(record), ctx); }

const MINLP_driverOps *mipDriverOps() {
  static const MINLP_driverOps ops = [] {
    MINLP_driverOps o;
    memset(&o, 0, sizeof o);
    o.bbHooks = BBdefaultHooks();
    o.dive.solveDive = solveDiveSearch;
    o.misqpCreate = createMisqp;
    o.misqpRun = runMisqp;
    o.misqpFree = freeMisqp;
    return o;
  }();
  return &ops;
}

void installRunTables(MINLP_run *run) {
  run->childOps = mipChildOps();
  run->nodeOps.solveRelaxation = NODEsolveRelaxation;
  run->nodeOps.initStrongBranch = NODEinitSBranch;
  run->nodeOps.callUserCallback = NODEcallUserCallback;
  run->nodeOps.dump = NODEdump;
  run->nodeOps.printSubproblemStats = NODEprintSubproblemStats;
  MINLPsetDriverOps(run, mipDriverOps());
}

// ---- steps of the solve

bool maximising(const QBX_context *ctx) { return ctx->objGoal == QB_OBJGOAL_MAXIMIZE; }
bool linearType(int type) { return type == 1 || type == -1; }

// 1 when some variable has its own strategy or mip_intvar_strategy asks for one. The per-variable
// array is read itself: a strategy set and later reset to 0 no longer counts.
int checkIntvarStrategyOption(QBX_context *ctx) {
  bool perVariable = false;
  if (ctx->xStrategies != nullptr)
    for (int j = 0; j < ctx->numVars && !perVariable; ++j)
      perVariable = ctx->xStrategies[j] == 1 || ctx->xStrategies[j] == 2;
  if (!perVariable && ctx->mip_intvar_strategy != 1 && ctx->mip_intvar_strategy != 2) return 0;
  if (ctx->isLeastSquares && ctx->mip_intvar_strategy == 2) {
    printMessage(ctx, "WARNING: Option mip_intvar_strategy=%d is not valid when solving a least-squares model.\n", 2);
    printMessage(ctx, "         This option setting will be ignored.\n");
    ctx->mip_intvar_strategy = 0;
    if (!perVariable) return 0;
  }
  return 1;
}

// The linear and convex flags of the problem from the declarations of the host.
void computeProblemFlags(const QBX_context *ctx, int *linear, int *convex) {
  bool lin = true, cvx = true;
  if (!linearType(ctx->objType)) {
    lin = false;
    if (ctx->modelMode)
      cvx = (ctx->objConvexity == 1 && !maximising(ctx)) || (ctx->objConvexity == -1 && maximising(ctx));
    else
      cvx = ctx->objConvexity == 1;
  }
  const double range = ctx->bndrange;
  for (int i = 0; i < ctx->numCons; ++i) {
    if (ctx->cTypes != nullptr && linearType(ctx->cTypes[i])) continue;
    lin = false;
    const int declared = ctx->cConvexity != nullptr ? ctx->cConvexity[i] : 0;
    bool ok;
    if (ctx->modelMode) {
      const bool noLower = ctx->cLoBnds[i] <= -range, noUpper = ctx->cUpBnds[i] >= range;
      ok = (declared == 1 && noLower) || (declared == -1 && noUpper);
    } else {
      ok = declared == 1;
    }
    if (!ok) cvx = false;
  }
  if (ctx->numCompCons > 0) {
    lin = false;
    cvx = false;
  } else if (lin) {
    cvx = true;
  }
  *linear = lin ? 1 : 0;
  *convex = cvx ? 1 : 0;
}

void printShiftLine(QBX_context *ctx, const char *solver, int k) {
  if (k > 0)
    printMessage(ctx, "%s solver shifted start point to satisfy bounds (%d %s).\n", solver, k,
                 k == 1 ? "variable" : "variables");
}

// Moves x into its finite bounds; with roundIntegers also rounds integer and binary variables.
int shiftIntoBounds(QBX_context *ctx, double *x, bool roundIntegers) {
  const double range = ctx->bndrange;
  int moved = 0;
  for (int j = 0; j < ctx->numVars; ++j) {
    const double lo = ctx->xLoBnds[j], up = ctx->xUpBnds[j];
    bool m = false;
    if (up < range && x[j] > up) {
      x[j] = up;
      m = true;
    }
    if (lo > -range && x[j] < lo) {
      x[j] = lo;
      m = true;
    }
    if (m) ++moved;
    const int type = ctx->xTypes != nullptr ? ctx->xTypes[j] : 0;
    if (roundIntegers && (type == 1 || type == 2)) {
      const double f = floor(x[j]), c = ceil(x[j]);
      if (c - x[j] < x[j] - f)
        x[j] = c <= up ? c : f;
      else
        x[j] = f >= lo ? f : c;
    }
  }
  return moved;
}

void shiftStartPointMINLP(QBX_context *ctx, double *x) { printShiftLine(ctx, "MINLP", shiftIntoBounds(ctx, x, false)); }
void shiftStartPointMISQP(QBX_context *ctx, double *x) { printShiftLine(ctx, "MISQP", shiftIntoBounds(ctx, x, true)); }

int countNonlinearEqualities(const QBX_context *ctx) {
  int count = 0;
  for (int i = 0; i < ctx->numCons; ++i)
    if ((ctx->cTypes == nullptr || !linearType(ctx->cTypes[i])) && ctx->cLoBnds[i] == ctx->cUpBnds[i]) ++count;
  return count;
}

void warnNonConvexMINLP(QBX_context *ctx) {
  const QBX_internalProblem &p = ctx->internalProblem;
  bool marker = false;
  if (ctx->convex == 0) {
    printMessage(ctx, "WARNING: Problem marked as non-convex by user.\n");
    marker = true;
  }
  const bool qcqp = ctx->modelMode && p.isQCQP;
  if (ctx->convex == -1 && (p.isQP || qcqp) && p.isConvex == -1) {
    printMessage(ctx, "WARNING: Quembra convexity checker identified that the \n");
    printMessage(ctx, "%s", p.isQP ? "QP " : "QCQP ");
    printMessage(ctx, "appears to be non-convex.\n");
    marker = true;
  }
  if (countNonlinearEqualities(ctx) > 0) {
    printMessage(ctx, "WARNING: Problem appears to have nonlinear equalities and be non-convex.\n");
    marker = true;
  }
  if (ctx->numCompCons > 0) {
    printMessage(ctx, "WARNING: Problem has complementarity constraints and is non-convex.\n");
    marker = true;
  }
  if (marker) {
    printMessage(ctx, "         The Quembra mixed integer solver is designed for convex problems.\n");
    printMessage(ctx, "         For non-convex problems it is only a heuristic, and the reported\n");
    printMessage(ctx, "         bounds and optimality claims cannot be verified.\n\n");
  }
}

bool nestedSolve(const QBX_context *ctx) {
  return ctx->isNodeSubproblem || ctx->isRelaxModel || ctx->isMultistartRun || ctx->isMultiAlgRun ||
         ctx->isTunerRun || ctx->isQpSubproblem;
}

void announceAuto(QBX_context *ctx, const char *option, int user, int AUTO, int value) {
  if (user == AUTO) printMessage(ctx, "Quembra changing %s from AUTO to %d.\n", option, value);
}

void resolveMipAutoOptions(QBX_context *ctx, int linear, int convex) {
  const QBX_internalProblem &p = ctx->internalProblem;
  const int n = ctx->numVars, m = ctx->numCons;
  const int userHeuristic = ctx->mip_heuristic;
  if (!ctx->modelMode && ctx->gradopt != 1 && ctx->nnzJ == 0 && m > 0) {
    printMessage(ctx, "WARNING: Using finite-difference gradient option %d, but nnzJ=0 (i.e. no\n", ctx->gradopt);
    printMessage(ctx, "         sparsity structure given). Note that a sparsity pattern must be\n");
    printMessage(ctx, "         provided even for finite-difference gradients. To automatically use\n");
    printMessage(ctx, "         a full/dense sparsity pattern set nnzJ<0.\n\n");
  }
  printNonDefaultOptions(ctx);
  printNonDefaultMipOptions(ctx);
  checkMipMirOption(ctx);
  const int conv = p.isConvex;
  if (ctx->outlev > 0 && !nestedSolve(ctx)) {
    if (p.isLP) {
      printMessage(ctx, "The problem is identified as an MILP.\n");
      if (ctx->workingHessopt != 1) {
        ctx->workingHessopt = 1;
        printMessage(ctx, "Quembra changing hessopt to exact (because the problem is an MILP).\n");
      }
    }
    printQuadraticClassLine(ctx, p.isQP, p.isQCQP, conv, "MI");
  }

  const MipOptionSnapshot user = [ctx] {
    MipOptionSnapshot s;
    takeSnapshot(ctx, &s);
    return s;
  }();
  if (ctx->mip_method == 0) ctx->mip_method = ctx->mip_relaxable != 0 ? 1 : 3;
  announceAuto(ctx, "mip_method", user.mip_method, 0, ctx->mip_method);
  if (ctx->mip_rootalg == 0) ctx->mip_rootalg = 1;
  announceAuto(ctx, "mip_rootalg", user.mip_rootalg, 0, ctx->mip_rootalg);
  if (ctx->mip_lpalg == 0) ctx->mip_lpalg = 3;
  announceAuto(ctx, "mip_lpalg", user.mip_lpalg, 0, ctx->mip_lpalg);
  if (ctx->mip_nodealg == 0 && linear) {
    ctx->mip_nodealg = 3;
    announceAuto(ctx, "mip_nodealg", user.mip_nodealg, 0, ctx->mip_nodealg);
  }
  if (ctx->mip_branchrule == 0) ctx->mip_branchrule = ctx->mip_method == 1 ? 2 : 1;
  announceAuto(ctx, "mip_branchrule", user.mip_branchrule, 0, ctx->mip_branchrule);
  if (ctx->mip_selectrule == 0) ctx->mip_selectrule = 2;
  announceAuto(ctx, "mip_selectrule", user.mip_selectrule, 0, ctx->mip_selectrule);
  if (ctx->mip_mir == -1) ctx->mip_mir = (linear || !ctx->modelMode) ? 0 : (convex ? 2 : 1);
  announceAuto(ctx, "mip_mir", user.mip_mir, -1, ctx->mip_mir);
  if (ctx->mip_rounding == -1) ctx->mip_rounding = 3;
  announceAuto(ctx, "mip_rounding", user.mip_rounding, -1, ctx->mip_rounding);
  if (ctx->mip_heuristic == -1) ctx->mip_heuristic = 2;
  if (ctx->mip_heuristic_strategy == -1) ctx->mip_heuristic_strategy = 1;
  announceAuto(ctx, "mip_heuristic_strategy", user.mip_heuristic_strategy, -1, ctx->mip_heuristic_strategy);
  if (ctx->mip_heuristic_feaspump == -1) {
    const int h = ctx->mip_heuristic;
    const bool allowed = h != 0 && h != 3 && h != 4;
    ctx->mip_heuristic_feaspump =
        allowed && (userHeuristic == 2 || (ctx->mip_heuristic_mpec != 1 && ctx->mip_heuristic_diving != 1)) ? 1 : 0;
  }
  announceAuto(ctx, "mip_heuristic_feaspump", user.mip_heuristic_feaspump, -1, ctx->mip_heuristic_feaspump);
  if (ctx->mip_heuristic_mpec == -1) ctx->mip_heuristic_mpec = ctx->mip_heuristic == 3 ? 1 : 0;
  announceAuto(ctx, "mip_heuristic_mpec", user.mip_heuristic_mpec, -1, ctx->mip_heuristic_mpec);
  if (ctx->mip_heuristic_diving == -1) ctx->mip_heuristic_diving = ctx->mip_heuristic == 4 ? 1 : 0;
  announceAuto(ctx, "mip_heuristic_diving", user.mip_heuristic_diving, -1, ctx->mip_heuristic_diving);
  if (ctx->mip_pseudoinit == 0) ctx->mip_pseudoinit = 1;
  announceAuto(ctx, "mip_pseudoinit", user.mip_pseudoinit, 0, ctx->mip_pseudoinit);

  if (!ctx->modelMode && (ctx->mip_knapsack == 2 || ctx->mip_knapsack == 3)) {
    printMessage(ctx, "WARNING: Option mip_knapsack=%d is currently only valid when\n", ctx->mip_knapsack);
    printMessage(ctx, "         using the new Quembra API introduced with Quembra 11.0.\n");
    printMessage(ctx, "         Switching to mip_knapsack=%d.\n", 1);
    ctx->mip_knapsack = 1;
  }
  if (ctx->mip_method == 2 && ctx->numCompCons > 0) {
    printMessage(ctx, "WARNING: Option mip_method=%d not valid for problems with\n", ctx->mip_method);
    printMessage(ctx, "         complementarity constraints.\n");
    printMessage(ctx, "         Switching to branch and bound method.\n");
    ctx->mip_method = 1;
  } else if (ctx->mip_method == 2 && !convex) {
    printMessage(ctx, "WARNING: Option mip_method=%d not intended for nonconvex problem.\n", ctx->mip_method);
    printMessage(ctx, "         Recommend switching to branch and bound method.\n");
  }
  if (ctx->mip_relaxable == 0 && ctx->mip_method != 3) {
    printMessage(ctx, "WARNING: Option mip_method=%d not valid for problems with\n", ctx->mip_method);
    printMessage(ctx, "         non-relaxable integer variables.\n");
    printMessage(ctx, "         Switching to mixed-integer SQP (MISQP) method.\n");
    ctx->mip_method = 3;
  }
  if (ctx->newpoint != 0 && ctx->mip_method != 3) {
    printMessage(ctx, "WARNING: Option newpoint=%d not valid for MIP problem.\n", ctx->newpoint);
    printMessage(ctx, "         Resetting to newpoint=%d.\n", 0);
    ctx->newpoint = 0;
  }
  printProblemCharacteristics(ctx);
  int integers = 0;
  for (int j = 0; ctx->xTypes != nullptr && j < n; ++j) integers += (ctx->xTypes[j] == 1 || ctx->xTypes[j] == 2);
  if (integers == 0) printMessage(ctx, "WARNING: MINLP solver invoked, but the problem has no integer variables.\n");
  printMessage(ctx, "\n");
}

// A failed file leaves the context in its error state, and so does exhausted memory for a host
// of the older interface. A solve that QB_solve handed over leaves the model as it was after
// exhausted memory (the run and its tree are released): QB_solve's host may solve again.
void enterErrorStateAfterFatalEnd(QBX_context *ctx, int code) {
  if (code == QB_RC_FILE_OPEN_FAILURE || (code == QB_RC_NO_MEMORY && !modelHandOverActive(ctx))) ctx->errorFlag = 1;
}

// Ends the solve at a step before the run exists: status, state 5, not solving.
int finishEarly(QBX_context *ctx, int code) {
  ctx->returnCode = code;
  ctx->solveState = 5;
  ctx->isSolving = 0;
  return code;
}

void releaseStrategyModel(MipSolveState *st) {
  MINLP_intvarModel *model = st->strategyModel;
  st->strategyModel = nullptr;
  MINLPfreeIntvarModel(model);
  MINLPdeleteIntvarModel(model);
}

// The integer-variable strategy model instead of the tree search: build, and only when that
// worked, solve; the model is released by the caller in every case (also after a jump).
int solveIntvarStrategyModel(QBX_context *ctx, MipSolveState *st, double *x, double *lambda, double *obj,
                             void *userParams) {
  st->strategyModel = MINLPnewIntvarModel(ctx, mipChildOps());
  if (st->strategyModel == nullptr) jumpBack(ctx, QB_RC_NO_MEMORY);
  int rc = MINLPbuildIntvarModel(ctx, st->strategyModel);
  if (rc == 0) rc = MINLPsolveIntvarModel(st->strategyModel, x, lambda, obj, userParams);
  return rc;
}

// The derivative getters (objective gradient, Jacobian or residual Jacobian) read the context's
// arrays, which the search used as work arrays at node relaxations, linearisations and
// heuristics: their last contents belong to whatever point was evaluated last, not to the
// returned incumbent. The returned point is evaluated once more so that they describe it; in
// least-squares mode the residual values come from the same evaluation (the incumbent keeps only
// constraint values). A failed evaluation (or the evaluation limit) leaves every array as the
// search left it and does not change the solve's outcome.
void evaluateAtIncumbent(QBX_context *ctx, MINLP_run *run, double *c, double *jac) {
  if (!MINLPhasIncumbent(run) || ctx->objGradValues == nullptr) return;
  const int outcome = ctx->returnCode;
  const int32_t evalOk = ctx->eval.evalOk;
  const bool lsq = lsqMode(ctx);
  const int n = ctx->numVars, rows = evalRowCount(ctx);
  const int64_t nnz = evalJacCount(ctx);
  double *rowValues = nullptr, *grad = nullptr, *der = nullptr;
  const int rc = runProtected(ctx, [&] {
    allocDoubleArray(ctx, &rowValues, static_cast<uint64_t>(rows > 0 ? rows : 1));
    allocDoubleArray(ctx, &grad, static_cast<uint64_t>(n));
    allocDoubleArray(ctx, &der, static_cast<uint64_t>(nnz > 0 ? nnz : 1));
    double objAtX = 0.0;
    if (callbackForFC(ctx, 1, ctx->x, nullptr, &objAtX, rowValues, nullptr, nullptr, nullptr, nullptr,
                      ctx->userParams) < 0)
      return 0;
    if (computeGradients(ctx, ctx->x, nullptr, &objAtX, rowValues, grad, der, nullptr, nullptr, nullptr, nullptr,
                         nullptr, ctx->userParams) != 0)
      return 0;
    memcpy(ctx->objGradValues, grad, sizeof(double) * static_cast<size_t>(n));
    if (jac != nullptr && nnz > 0) memcpy(jac, der, sizeof(double) * static_cast<size_t>(nnz));
    if (lsq && c != nullptr && rows > 0) memcpy(c, rowValues, sizeof(double) * static_cast<size_t>(rows));
    return 0;
  });
  freeDoubleArray(&rowValues);
  freeDoubleArray(&grad);
  freeDoubleArray(&der);
  if (rc != 0) jumpBack(ctx, rc);
  ctx->returnCode = outcome;
  ctx->eval.evalOk = evalOk;
}

// After a Tuner run the context holds the best solve's point, objective, bound, gaps and counts
// but not its incumbent, so the incumbent getters said "no integer feasible point" beside a
// return code and a gap that describe one. An outcome with a feasible point whose integer
// variables are integral is that incumbent.
void recordTunerIncumbent(QBX_context *ctx, int code) {
  const bool feasibleOutcome = code == 0 || (code <= QB_RC_FEAS_DUAL_NOT_MET && code >= QB_RC_FEAS_OBJ_BELOW_FTOL) ||
                               (code <= QB_RC_ITER_LIMIT_FEASIBLE && code >= QB_RC_MIP_NODE_LIMIT_FEASIBLE);
  if (!feasibleOutcome || ctx->mipHaveIncumbent != 0 || MINLPcountIntInfeas(ctx, ctx->x) != 0) return;
  if (ctx->mipIncumbentX == nullptr) allocDoubleArray(ctx, &ctx->mipIncumbentX, static_cast<uint64_t>(ctx->numVars));
  memcpy(ctx->mipIncumbentX, ctx->x, sizeof(double) * static_cast<size_t>(ctx->numVars));
  ctx->mipIncumbentObj = ctx->objValue;
  ctx->mipHaveIncumbent = 1;
}

// Steps 7 to 27 with the lock and the jump point held; st->run is the run record while it lives.
int mipSolveBody(QBX_context *ctx, MipSolveState *st, double *x, double *lambda, int evalRequest, double *obj,
                 double *hessVector, void *userParams) {
  const int n = ctx->numVars, m = ctx->numCons;
  QBX_timers *t = ctx->timerRecord;
  const bool noStartPoint = ctx->restartStartPoint != 0 ? ctx->restartStartPoint == 2 : noStartValueGiven(ctx);
  ctx->restartStartPoint = 0;
  st->startPoint = keepStartPoint(ctx);

  ctx->isSolving = 1;
  if (!ctx->modelMode) {
    if (!acceptOlderInterfaceSolve(ctx, userParams)) return finishEarly(ctx, QB_RC_CALL_OUT_OF_ORDER);
  }
  // A host bound at or beyond bndrange on its wrong side ends the run with -514 or -513 as in
  // the continuous solve: each node's solve would end -200 on it and the run as infeasible.
  if (!checkHostBoundRange(ctx, ctx->xLoBnds, ctx->xUpBnds, ctx->cLoBnds, ctx->cUpBnds))
    return finishEarly(ctx, ctx->returnCode);
  // The older interface rounds integer bounds when the problem is made; bounds given since
  // (QBX_chgvarbnds) are rounded here, so that the search never meets a fractional bound of an
  // integer variable (MISQP returned 0 at x = -0.5 for bounds [-0.5, -0.5]).
  if (!ctx->modelMode) {
    const int rc = roundIntegerBounds(ctx);
    if (rc != 0) return finishEarly(ctx, rc);
  }

  ctx->numFCEvals = ctx->numGAEvals = ctx->numHEvals = ctx->numHVEvals = 0;
  ctx->iterCount = ctx->numCGIters = ctx->numMinorIters = 0;
  if (!ctx->modelMode) {
    resetTimerTotals(t);
    startSolveCpuTimer(t);
    startTimer(t, QBX_TIMER_SOLVE);
  }
  startCpuTimer(t, QBX_CPU_TIMER_MIP);
  startTimer(t, QBX_TIMER_MIP);

  for (int j = 0; j < n; ++j) {
    const int type = ctx->xTypes != nullptr ? ctx->xTypes[j] : 0;
    if (type != 1 && type != 2) continue;
    if (ctx->xScaleFactors != nullptr) ctx->xScaleFactors[j] = 1.0;
    if (ctx->xScaleCenters != nullptr) ctx->xScaleCenters[j] = 0.0;
  }

  int linear = 1, convex = 1;
  computeProblemFlags(ctx, &linear, &convex);

  ctx->mipAbsGap = ctx->mipRelGap = ctx->mipIncumbentObj = DBL_MAX;
  ctx->mipHaveIncumbent = 0;
  resolveHonorBounds(ctx);
  copyPresolveBounds(ctx);
  if (ctx->modelMode && ctx->model != nullptr && ctx->model->numL2normCons > 0) tightenConicVarBounds(ctx);

  if (!ctx->modelMode && ctx->tuner == 1) {
    printMessage(ctx, "Quembra Tuner not functional for MIP models with this API; ignoring this option.\n");
    ctx->tuner = 0;
  }
  initThreading(ctx, &ctx->threadsInitialized);
  BLASloadLibrary(ctx, &ctx->blasoption, ctx->blasoptionlib, &ctx->blasLibReady, &ctx->blasLib);

  if (noStartPoint) {
    printMessage(ctx, "No start point provided -- Quembra computing one.\n");
    printMessage(ctx, "\n");
    generateInitialPoint(ctx, &ctx->workingSeed, 1, 1, (ctx->bar_initpt == 1 || ctx->bar_initpt == 2) ? 1 : 3,
                         ctx->xLoBnds, ctx->xUpBnds, ctx->x);
  } else if (ctx->workingHonorbnds != 0) {
    shiftStartPointMINLP(ctx, ctx->x);
  }
  if (ctx->mip_method == 3 || ctx->mip_relaxable == 0) shiftStartPointMISQP(ctx, ctx->x);
  if (x != nullptr && x != ctx->x) memcpy(x, ctx->x, sizeof(double) * static_cast<size_t>(n));

  if (const int check = checkDerivativesAtStart(ctx, noStartPoint ? 1 : 0); check != 0)
    return finishEarly(ctx, check);

  if (ctx->mip_method == 3 || ctx->mip_relaxable == 0) {
    int32_t word = 0;
    if (callbackEvalFCGAatX0(ctx, &word, 1) < 0) {
      if (ctx->returnCode == -412 || ctx->returnCode == -402) return finishEarly(ctx, ctx->returnCode);
      printMessage(ctx, "WARNING: Evaluation error in Quembra presolver.\n");
      printMessage(ctx, "         No presolve will be applied.\n");
      ctx->presolve = 0;
      ctx->returnCode = 0;
    }
  }

  allocBestPoint(ctx, &ctx->bestPoint, n, m, ctx->nnzJ);

  {
    const int presolve = ctx->presolve;
    if (ctx->mip_method != 3) ctx->presolve = 0;
    resolvePresolveWorkingOptions(ctx);
    const int pr = presolveAnalyze(ctx);
    ctx->presolve = presolve;
    if (pr != 1) {
      ctx->returnCode = pr;
      printFinalStats(ctx, nullptr, nullptr, pr, ctx->x, ctx->lambda, ctx->conValues, ctx->objValue);
      return finishEarly(ctx, pr);
    }
  }
  if (ctx->internalProblem.isConvex == 1) convex = 1;
  warnNonConvexMINLP(ctx);

  if (ctx->tuner == 1) {
    if (ctx->outlev > 0 && !nestedSolve(ctx)) printNonDefaultOptions(ctx);
    const int rc = mipTunerRun(ctx, x, lambda, obj, userParams);
    recordTunerIncumbent(ctx, rc);
    if (x != nullptr && x != ctx->x) memcpy(x, ctx->x, sizeof(double) * static_cast<size_t>(n));
    if (lambda != nullptr && lambda != ctx->lambda)
      memcpy(lambda, ctx->lambda, sizeof(double) * static_cast<size_t>(n + m));
    if (obj != nullptr) *obj = ctx->objValue;
    return finishEarly(ctx, mipHostCode(ctx, rc));
  }

  resolveMipAutoOptions(ctx, linear, convex);
  ctx->mipCutLimit = static_cast<int32_t>(5.0 * ctx->mip_cutfactor * m);
  ctx->tableauMirRequested = ctx->mip_mir == 2 ? 1 : 0;

  st->run = MINLPcreateRun(ctx, linear, convex);
  MINLP_run *run = st->run;
  installRunTables(run);
  if (ctx->mipDiveGuide != nullptr) MINLPsetGuidePoints(run, 1, ctx->mipDiveGuide);
  const bool lsq = ctx->isLeastSquares && ctx->gnHessian.numRsds > 0;
  double *c = lsq ? ctx->gnHessian.rsdValues : ctx->conValues;
  double *jac = lsq ? ctx->gnHessian.rsdJacValues : ctx->jacValues;
  int code = MINLPrun(run, ctx->x, ctx->lambda, evalRequest, &ctx->objValue, c, ctx->objGradValues, jac,
                      ctx->hessValues, ctx->hessVecValues, ctx->userParams);
  code = mipHostCode(ctx, code);

  // Result mapping.
  if (ctx->mip_method == 3 && (code == 0 || code == -100) && (code == -100 || run->hasIncumbent == 0))
    code = run->hasIncumbent ? QB_RC_MIP_EXHAUSTED_FEASIBLE : QB_RC_MIP_EXHAUSTED_INFEASIBLE;
  ctx->returnCode = code;
  ctx->solveState = 5;
  enterErrorStateAfterFatalEnd(ctx, code);
  if (code != 0 && (ctx->mip_method == 1 || ctx->mip_method == 2)) {
    if (MINLPgetIncumbent(run, &ctx->objValue, ctx->x, ctx->lambda, c)) {
      // the context's solution arrays now hold the incumbent
    }
  }
  evaluateAtIncumbent(ctx, run, c, jac);

  if (x != nullptr && x != ctx->x) memcpy(x, ctx->x, sizeof(double) * static_cast<size_t>(n));
  if (lambda != nullptr && lambda != ctx->lambda)
    memcpy(lambda, ctx->lambda, sizeof(double) * static_cast<size_t>(n + m));
  if (obj != nullptr) *obj = ctx->objValue;
  const bool hostProducts = !ctx->modelMode && ctx->hessRoutine == nullptr && ctx->hessRoutine64 == nullptr &&
                            ctx->workingHessopt == 5;
  if (hostProducts && hessVector != nullptr && ctx->hessVecValues != nullptr && hessVector != ctx->hessVecValues)
    memcpy(hessVector, ctx->hessVecValues, sizeof(double) * static_cast<size_t>(n));

  MINLPstoreResults(run, nullptr);
  if (ctx->out_csvinfo == 1) addSolveSummaryMipFinal(ctx);

  printFinalStats(ctx, run, run->cutStats, code, ctx->x, ctx->lambda, c, ctx->objValue);
  ctx->isSolving = 0;
  st->run = nullptr;
  MINLPfreeRun(run);
  return code;
}

}  // namespace

int QBX_mip_solve(QBX_context *ctx, double *x, double *lambda, int evalRequest, double *obj, double *, double *,
                  double *, double *, double *hessVector, void *userParams) {
  if (checkContext(ctx, 0, kName) != 0) return QB_RC_INVALID_CONTEXT;
  if (ctx->modelMode != 0 && ctx->solvedState != -1 && !modelHandOverActive(ctx))
    return refuseModelContext(ctx, kName);
  ctx->solveCalled = 1;
  if (ctx->errorFlag == 1 || (ctx->problemInitialized == 0 && ctx->modelMode == 0)) {
    ctx->returnCode = QB_RC_CALL_OUT_OF_ORDER;
    return endSolveCall(ctx, QB_RC_CALL_OUT_OF_ORDER);
  }
  int rc = lockContext(ctx, kName);
  if (rc != 0) return rc;

  MipSolveState st;
  st.run = nullptr;
  st.strategyModel = nullptr;
  st.finished = 0;
  st.startPoint = nullptr;
  takeSnapshot(ctx, &st.options);

  // The strategy model runs under the lock and jump point (its failures land here).
  if (checkIntvarStrategyOption(ctx)) {
    rc = runProtected(ctx, [&] { return solveIntvarStrategyModel(ctx, &st, x, lambda, obj, userParams); });
    releaseStrategyModel(&st);
    restoreSnapshot(ctx, &st.options);
    unlockContext(ctx);
    return endSolveCall(ctx, mipHostCode(ctx, rc));
  }
  if (ctx->hasIntegerVars == 0) {
    // No integer variable: the continuous solve, which takes the lock itself.
    ctx->isMipProblem = 0;
    unlockContext(ctx);
    return QBX_solve(ctx, x, lambda, evalRequest, obj, nullptr, nullptr, nullptr, nullptr, hessVector, userParams);
  }
  if (ctx->isMipProblem == 0) rc = QB_RC_CALL_OUT_OF_ORDER;
  else if (ctx->solveState == 5) rc = 5;
  else if (ctx->solveState != 0) rc = QB_RC_CALL_OUT_OF_ORDER;
  if (rc != 0) {
    unlockContext(ctx);
    return rc;
  }
  // As in QBX_solve: a model-mode context the host hands over itself starts its timers here and
  // takes the constant changes given since the last solve.
  if (ctx->modelMode != 0 && !modelHandOverActive(ctx)) startHostSolveOfModel(ctx);

  rc = runProtected(ctx, [&] {
    const int code = mipSolveBody(ctx, &st, x, lambda, evalRequest, obj, hessVector, userParams);
    st.finished = 1;
    return code;
  });
  if (!st.finished) {
    // Arrived by a jump: the run record with its tree and children goes, and the host gets the
    // code with the objective the context holds.
    ctx->returnCode = rc;
    ctx->solveState = 5;
    enterErrorStateAfterFatalEnd(ctx, rc);
    MINLP_run *run = st.run;
    st.run = nullptr;
    ctx->isSolving = 0;
    MINLPfreeRun(run);
    if (obj != nullptr) *obj = ctx->objValue;
  }
  QBX_timers *t = ctx->timerRecord;
  stopCpuTimer(t, QBX_CPU_TIMER_MIP);
  stopTimer(t, QBX_TIMER_MIP);
  stopCpuTimer(t, QBX_CPU_TIMER_SOLVE);
  stopTimer(t, QBX_TIMER_SOLVE);
  restoreSnapshot(ctx, &st.options);
  ctx->returnCode = mipHostCode(ctx, rc);
  putBackStartPoint(ctx, st.startPoint);
  if (ctx->debug == 2) ctx->ctxChecksum = computeContextChecksum(ctx);
  unlockContext(ctx);
  return endSolveCall(ctx, ctx->returnCode);
}
