/*
 * Runs a mixed-integer solve as a state machine: MINLPrun loops over run->state, from evaluations
 * at the start point through cut derivation, the tree, the root relaxation and the heuristics to
 * the chosen method. Each state sets the next one or returns a code, and what must survive between
 * states sits in the MINLP_run record. Derived cuts go through callbacks into the row store, from
 * there into the root's cut pool, and the root relaxation is set up after both. Method 3 skips the
 * tree, root and heuristic states. MINLPreleaseMethodRecords releases the method records and work
 * arrays and gives back switched-off cut options.
 */
#include "minlp/minlp_driver.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/timers.h"
#include "cuts/cut_pool.h"
#include "cuts/root_cuts.h"
#include "eval/eval_drivers.h"
#include "minlp/bb_hooks.h"
#include "minlp/dump_text.h"
#include "minlp/gub.h"
#include "minlp/hqg.h"
#include "minlp/lincons.h"
#include "minlp/misqp.h"
#include "minlp/node_log.h"
#include "minlp/node_model.h"
#include "minlp/node_solve.h"
#include "minlp/pseudo_cost.h"
#include "model/model.h"
#include "model/model_structs.h"

namespace {

// The numeric order matters: MINLPrun accepts RUN_NEW to RUN_METHOD by a range check and refuses
// the two end states, so a state that can be entered must stay between those bounds.
enum {
  RUN_NEW = 0,
  RUN_CHECK_START = 1,
  RUN_CHECK_DERIVATIVES = 2,
  RUN_TREE = 3,
  RUN_ROOT = 4,
  RUN_ROOT_FIXED_SETUP = 5,
  RUN_ROOT_FIXED_SOLVE = 6,
  RUN_HEURISTICS = 7,
  RUN_METHOD_SETUP = 8,
  RUN_METHOD = 9,
  RUN_FINISHED = 10,
  RUN_FAILED = 11
};

QBX_context *ctxOf(MINLP_run *run) { return run->context; }

// Sets the state and hands rc through, so that a step can end in one return statement. After
// RUN_FINISHED or RUN_FAILED a further MINLPrun call is refused.
int finish(MINLP_run *run, int state, int rc) {
  run->state = state;
  return rc;
}

// Text output needs both a positive level and an open file. The debug timers below look at the
// level alone.
bool debugOn(const MINLP_run *run) { return run->debug > 0 && run->debugFile != nullptr; }

// The tree methods' stopping test: the incumbent is within the integrality gaps of the bound.
bool gapClosed(const MINLP_run *run) {
  const QBX_context *ctx = run->context;
  const double g = MINLPgetAbsGap(run);
  // The divisor is at least 1, so an incumbent near zero does not inflate the relative gap. A gap
  // of 1 with incumbent 200 gives 0.005; with incumbent 0.5 it stays 1.
  return g <= ctx->mip_integral_gap_abs || g / fmax(1.0, fabs(MINLPgetIncumbentObj(run))) <= ctx->mip_integral_gap_rel;
}

// The context's status after a failed evaluation (its code when it stored none).
int evaluationStatus(const QBX_context *ctx, int rc) { return ctx->returnCode != 0 ? ctx->returnCode : rc; }

// ---- root cut derivation: what the derivation reads of the model, where its rows go ----------

int appendRowOfKind(void *user, int kind, int64_t count, const int32_t *cols, const double *coefs, double lower,
                    double upper) {
  MINLP_run *run = static_cast<MINLP_run *>(user);
  // The store takes a 32-bit length, so the range is checked before the cast; a count of
  // 4294967299 could otherwise arrive as 3.
  if (count < 0 || count > INT32_MAX) return -526;
  // LINCONSaddCut makes entry, row and hash key together or changes nothing. Its entry index is
  // turned into 0, so the derivation sees only success or a negative code.
  const int32_t e = LINCONSaddCut(run->lincons, kind, static_cast<int32_t>(count), cols, coefs, lower, upper);
  return e < 0 ? e : 0;
}

int appendKnapsackRow(void *user, int64_t count, const int32_t *cols, const double *coefs, double lower,
                      double upper) {
  return appendRowOfKind(user, CUTS_CODE_KNAPSACK, count, cols, coefs, lower, upper);
}

int64_t storeRows(void *user) { return LINCONSgetNumRows(static_cast<MINLP_run *>(user)->lincons); }

// Either limit, CPU or real time, is enough. The cut derivation calls this through its model
// record and the heuristic loop calls it directly, which is why it takes a void pointer.
int mipTimeReached(void *user) {
  const QBX_context *ctx = static_cast<MINLP_run *>(user)->context;
  return cpuTimeReached(ctx->timerRecord, QBX_CPU_TIMER_MIP, ctx->mip_maxtimecpu) ||
                 timerElapsed(ctx->timerRecord, QBX_TIMER_MIP) >= ctx->mip_maxtimereal
             ? 1
             : 0;
}

void dumpStore(void *user, FILE *file, const char *title) {
  LINCONSdump(file, static_cast<MINLP_run *>(user)->lincons, title);
}

// Fills a view of the model whose array members point at the context's arrays and at jac, without
// copying them. The callbacks get the run back through model.user and append to run->lincons, so
// the store must exist before this is called.
int deriveRootCuts(MINLP_run *run, const double *jac) {
  QBX_context *ctx = ctxOf(run);
  CUTS_rootModel model;
  // Clears the whole record, so that a member not set below is zero or null rather than
  // indeterminate.
  memset(&model, 0, sizeof model);
  model.numCons = ctx->numCons;
  model.numVars = ctx->numVars;
  model.nonzeros = ctx->nnzJ;
  model.jacRows = ctx->jacIndexCons;
  model.jacCols = ctx->jacIndexVars;
  model.jacValues = jac;
  model.conTypes = ctx->cTypes;
  model.conLower = ctx->cLoBnds;
  model.conUpper = ctx->cUpBnds;
  model.conConstants = ctx->cConstants;
  model.varTypes = ctx->xTypes;
  model.varLower = ctx->xLoBnds;
  model.varUpper = ctx->xUpBnds;
  model.timeLimitReached = mipTimeReached;
  model.appendRow = appendKnapsackRow;
  model.storeRows = storeRows;
  model.user = run;
  model.stats = run->cutStats;
  model.appendRowOfKind = appendRowOfKind;
  // Passed in with the run's present choice and written back afterwards, whatever the return code.
  // The tree, the root relaxation and the heuristics read the flag later, so the derivation has to
  // come before them.
  int poolsNeeded = run->useCutPools;
  const int rc = CUTSderiveRootCuts(ctx, &model, run->debug, run->debugFile, dumpStore, &poolsNeeded);
  run->useCutPools = poolsNeeded;
  return rc;
}

// The cut options switched off for the rest of the solve are remembered once, to be given back.
void switchOffCutOptions(MINLP_run *run) {
  QBX_context *ctx = ctxOf(run);
  // A second call must not save again: the options are already 0 by then, and the user's values
  // would be lost.
  if (run->cutOptionsSaved == 0) {
    run->savedKnapsack = ctx->mip_knapsack;
    run->savedZerohalf = ctx->mip_zerohalf;
    run->savedMir = ctx->mip_mir;
    run->savedClique = ctx->mip_clique;
    run->cutOptionsSaved = 1;
  }
  ctx->mip_knapsack = 0;
  ctx->mip_zerohalf = 0;
  ctx->mip_mir = 0;
  ctx->mip_clique = 0;
}

// Clearing the flag makes a second call harmless, and a run that never switched the options off is
// left alone.
void restoreCutOptions(MINLP_run *run) {
  if (run->cutOptionsSaved == 0) return;
  QBX_context *ctx = ctxOf(run);
  ctx->mip_knapsack = run->savedKnapsack;
  ctx->mip_zerohalf = run->savedZerohalf;
  ctx->mip_mir = run->savedMir;
  ctx->mip_clique = run->savedClique;
  run->cutOptionsSaved = 0;
}

// Only the values 1 and 3 count, and the MIR option is not consulted. With mip_knapsack at 2 and
// the other two at 0 the answer is false.
bool rootCutsRequested(const QBX_context *ctx) {
  auto on = [](int v) { return v == 1 || v == 3; };
  return on(ctx->mip_knapsack) || on(ctx->mip_zerohalf) || on(ctx->mip_clique);
}

// Copies the pool's three counts into the node. They are not kept in step by themselves, so this
// follows a separation round; in the cutting loop it also comes before the relaxation is set up
// again.
void setRootCutCounts(MINLP_node *root) {
  MINLP_cutPool *pool = NODEgetGenCutPool(root);
  NODEsetNumGlobalCuts(root, static_cast<int>(poolGetNumGlobalCuts(pool)));
  NODEsetNumGenCuts(root, static_cast<int>(poolGetNumCuts(pool)));
  NODEsetNumLocalCuts(root, static_cast<int>(poolGetNumLocalCuts(pool)));
}

// A running total over the four families, not the yield of one round. Callers subtract two
// results: 12 before a round and 15 after it means 3 new cuts.
int64_t separatedCuts(const MINLP_run *run) {
  int64_t t = 0;
  for (int k = 0; k < 4; ++k) t += run->cutStats[k].nodeCuts;
  return t;
}

void writeFamilyBlock(MINLP_run *run) {
  QBX_context *ctx = ctxOf(run);
  FILE *f = run->debugFile;
  dumpWrite(ctx, f, "\t# of knapsack cuts                = %8d\n",
            static_cast<int>(run->cutStats[CUTS_FAMILY_KNAPSACK].nodeCuts));
  dumpWrite(ctx, f, "\t# of zerohalf cuts                = %8d\n",
            static_cast<int>(run->cutStats[CUTS_FAMILY_ZEROHALF].nodeCuts));
  dumpWrite(ctx, f, "\t# of clique cuts                  = %8d\n",
            static_cast<int>(run->cutStats[CUTS_FAMILY_CLIQUE].nodeCuts));
  dumpWrite(ctx, f, "\t# of mixed integer rounding cuts  = %8d\n",
            static_cast<int>(run->cutStats[CUTS_FAMILY_MIR].nodeCuts));
}

// The branch-and-bound record with its hooks: the table's when it has any, else the default
// hooks with the table's dive search and the run's cut statistics. Made once; it also serves the
// root cut rounds before the method starts.
BB_record *branchAndBoundRecord(MINLP_run *run) {
  if (run->bbRecord != nullptr) return static_cast<BB_record *>(run->bbRecord);
  QBX_context *ctx = ctxOf(run);
  BB_record *bb = BBcreate(ctx, run->debug, run->debugFile, run, run->tree, run->pseudoCost, run->lincons,
                           run->rootLo, run->rootUp);
  const MINLP_driverOps *ops = run->driverOps;
  // One hook in the table is enough to choose the table's set. The default hooks are then not
  // installed beside it, not even for the hooks the table leaves null.
  if (ops != nullptr &&
      (ops->bbHooks.dive != nullptr || ops->bbHooks.round != nullptr || ops->bbHooks.cutRound != nullptr))
    BBsetHooks(bb, &ops->bbHooks);
  else
    BBinstallDefaultHooks(bb, ops != nullptr && ops->dive.solveDive != nullptr ? &ops->dive : nullptr,
                          run->cutStats);
  return bb;
}

// One separation round at the root: the table's root round, else the cut round of the
// branch-and-bound hooks (none: nothing is separated).
int rootCutRound(MINLP_run *run, MINLP_node *root, const double *x, const double *lambda, void *userParams) {
  if (run->driverOps != nullptr && run->driverOps->rootCutRound != nullptr)
    return run->driverOps->rootCutRound(run, root, x, lambda, userParams);
  BB_record *bb = branchAndBoundRecord(run);
  // A missing hook gives 0, which the callers take as a successful round, since they stop only on
  // negative codes.
  if (bb->hooks.cutRound == nullptr) return 0;
  return bb->hooks.cutRound(bb, root, x, lambda, userParams);
}

// What the root's solves report: iterations and evaluation time summed, the four error measures
// of the last solve.
struct RootTally {
  int iterations = 0;
  float seconds = 0.0f;
  double err[4] = {0.0, 0.0, 0.0, 0.0};
};

// Solves whatever problem was last set up at the root, the relaxation or the fixed-integer one.
// Iterations and time are collected in locals and added, while the error measures are written
// straight into the tally: after solves of 12 and 5 iterations it holds 17 and the errors of the
// second.
int solveRoot(MINLP_run *run, MINLP_node *root, double *x, double *lambda, int evalRequest, double *obj, double *c,
              void *userParams, RootTally *t) {
  if (run->nodeOps.solveRelaxation == nullptr) return MINLPmissingStep(ctxOf(run), "the node relaxation solve");
  int iters = 0;
  float seconds = 0.0f;
  const int rc = run->nodeOps.solveRelaxation(root, x, lambda, evalRequest, obj, c, userParams, &iters, &t->err[0],
                                              &t->err[1], &t->err[2], &t->err[3], &seconds);
  t->iterations += iters;
  t->seconds += seconds;
  return rc;
}

void releaseRootSolver(MINLP_run *run, MINLP_node *root) {
  if (!MINLPkeepsRootSolver(run)) NODEfreeSubproblem(root);
}

// A positive code of a node solve is a request the driver cannot serve: never a result.
int positiveCode(MINLP_run *run, int rc) {
  printMessage(ctxOf(run), "ERROR: node subproblem solve returned %d.\n", rc);
  return finish(run, RUN_FAILED, MINLP_RC_STEP_MISSING);
}

// Allocates only what is still null, so each state that needs the arrays may call it again at no
// cost. They belong to the run and live until MINLPreleaseMethodRecords.
void allocWork(MINLP_run *run) {
  QBX_context *ctx = ctxOf(run);
  // Both sizes are widened to 64 bits first, so the sum n + m below is not formed in 32 bits.
  const uint64_t n = static_cast<uint64_t>(ctx->numVars), m = static_cast<uint64_t>(ctx->numCons);
  if (run->driverIntValues == nullptr) allocDoubleArray(ctx, &run->driverIntValues, n);
  if (run->driverX == nullptr) allocDoubleArray(ctx, &run->driverX, n);
  if (run->driverLambda == nullptr) allocDoubleArray(ctx, &run->driverLambda, n + m);
  if (run->driverC == nullptr) allocDoubleArray(ctx, &run->driverC, m);
}

// The level must be the same at start and stop, or a started timer is never stopped.
void startDebugTimer(MINLP_run *run, int slot) {
  if (run->debug > 0) startTimer(ctxOf(run)->timerRecord, slot);
}
void stopDebugTimer(MINLP_run *run, int slot) {
  if (run->debug > 0) stopTimer(ctxOf(run)->timerRecord, slot);
}

// The fixed-integer NLP at the root with the integers of x: counted as a solve under label, set
// up in the root's child (kept for later nodes with keepChild when the run keeps the root's
// solver). 0, the solve limit's code, or the set-up's failure code (with the failure line while
// the debug file is open).
int setUpRootFixedNlp(MINLP_run *run, MINLP_node *root, const double *x, const char *label, bool keepChild,
                      const char *failure) {
  QBX_context *ctx = ctxOf(run);
  allocWork(run);
  MINLProundIntegers(ctx, x, run->driverIntValues);
  // The solve is counted before anything is set up, so a reached solve limit returns here with the
  // root's subproblem untouched.
  const int lim = MINLPcountSolve(run, label);
  if (lim != 0) return lim;
  // Set before the call below, because that call makes the child the flag applies to.
  if (run->keepRootSolver && keepChild) NODEsetKeepChildContext(root, 1);
  const int sr =
      NODEinitAppFixedInt(ctx, run->lincons, run->rootLo, run->rootUp, run->driverIntValues, root, run->childOps);
  // Only a negative code is a failure; a positive one from the set-up is treated as success, and
  // the function returns 0.
  if (sr < 0) {
    if (debugOn(run)) printMessage(ctx, "%s", failure);
    return sr;
  }
  return 0;
}

// Solves the root's fixed-integer NLP and records the solve (timers 24 and 27 stop on a final code).
int solveRootFixedNlp(MINLP_run *run, MINLP_node *root, double *x, double *lambda, int evalRequest, double *obj,
                      double *c, void *userParams, RootTally *t) {
  const int rc = solveRoot(run, root, x, lambda, evalRequest, obj, c, userParams, t);
  // Recorded whatever the code, so failed solves also enter the run's statistics. A positive code
  // is not final and leaves the timers running.
  MINLPrecordSolve(rc, run, root, t->iterations, *obj, t->seconds);
  if (rc <= 0) {
    stopDebugTimer(run, QBX_TIMER_MIP_NODES);
    stopDebugTimer(run, QBX_TIMER_MIP_FIXED);
  }
  return rc;
}

// ---- the root cutting-plane loop (state 4) ------------------------------------------------
int rootCuttingPlanes(MINLP_run *run, MINLP_node *root, int rc, double *x, double *lambda, int evalRequest,
                      double *obj, double *c, void *userParams, RootTally *tally) {
  QBX_context *ctx = ctxOf(run);
  const int n = ctx->numVars;
  // Set before the first round, so that the set-up of method 1 does not run its own root round
  // later, even when the loop below never starts.
  run->rootCutsDone = 1;
  printMessage(ctx, "Quembra performing root node cutting plane algorithm\n");
  int cr = rootCutRound(run, root, x, lambda, userParams);
  if (cr < 0) return cr;
  // T is the total of separated cuts at the last check; the loop measures each pass against it.
  int64_t T = separatedCuts(run);
  int i = 1;
  if (debugOn(run)) {
    MINLP_cutPool *pool = NODEgetGenCutPool(root);
    dumpWrite(ctx, run->debugFile, "Launching root cutting plane. obj = %e\n", *obj);
    dumpWrite(ctx, run->debugFile, "\tInitial # global cuts = %i.\n", static_cast<int>(poolGetNumGlobalCuts(pool)));
    dumpWrite(ctx, run->debugFile, "\tInitial # gen cuts = %i.\n", static_cast<int>(poolGetNumCuts(pool)));
    dumpWrite(ctx, run->debugFile, "\tInitial # local cuts = %i.\n", static_cast<int>(poolGetNumLocalCuts(pool)));
    writeFamilyBlock(run);
  }
  // The loop needs at least one cut and a relaxation that ended with code 0. Otherwise rc goes
  // back unchanged and RUN_ROOT classifies it as if no cutting had been tried.
  if (T < 1 || rc != 0) {
    if (debugOn(run))
      dumpWrite(ctx, run->debugFile,
                "Root cutting plane has not been launched. %i cuts deduced from rood node relaxation (return "
                "code=%i)\n",
                static_cast<int>(T), rc);
  } else {
    // One pass separates at the current x, sets the relaxation up anew so that it can take in the
    // pool's new cuts, and solves it. The solve overwrites x and lambda, which the next pass
    // separates at.
    for (;;) {
      const double old = *obj;
      cr = rootCutRound(run, root, x, lambda, userParams);
      if (cr < 0) return cr;
      setRootCutCounts(root);
      ctx->tableauMirRequested = 0;
      const int sr = NODEinitAppRelaxation(ctx, run->lincons, run->rootLo, run->rootUp, root, run->useCutPools,
                                           run->childOps);
      if (sr < 0) return sr;
      rc = solveRoot(run, root, x, lambda, evalRequest, obj, c, userParams, tally);
      // Keeps the point of the latest relaxation. The set-up of method 1 falls back on it when the
      // root's subproblem offers no point.
      memcpy(run->rootX, x, sizeof(double) * static_cast<size_t>(n));
      double improvement = 0.0;
      // Change relative to the integer part of the old objective. From -10.7 to -10.2 the divisor
      // is 10 and the improvement 0.05; from 0.4 to 0.5 the integer part is 0, so 1e-8 stands in
      // and the result is about 1e7. Only the sign is tested below. For any other objSense it
      // stays 0 and never ends the loop.
      if (run->objSense == 1) {
        double d = fabs(trunc(old));
        if (d == 0.0) d = 1e-8;
        improvement = (*obj - old) / d;
      }
      if (debugOn(run)) {
        dumpWrite(ctx, run->debugFile, "Iteration %i obj = %e, improvement = %e, \n", i, *obj, improvement);
        dumpWrite(ctx, run->debugFile, "\t# cuts = %i.\n", static_cast<int>(poolGetNumCuts(NODEgetGenCutPool(root))));
        writeFamilyBlock(run);
      }
      const int64_t W = separatedCuts(run);
      ++i;
      // Any code but 0 ends the loop, and that code, not the one the function was given, is what
      // the caller classifies.
      if (rc != 0) {
        if (debugOn(run))
          dumpWrite(ctx, run->debugFile,
                    "Root cutting plane stopped at iteration %i from non-zero return code from relaxation (%i)\n", i,
                    rc);
        T = W;
        break;
      }
      // Stops when the pass added no cut, when the objective moved the wrong way, or at the pass
      // limit. Since i starts at 1 and has already been advanced, i >= 22 holds after the 21st
      // pass.
      if (W - T < 1 || improvement < 0.0 || i >= 22) {
        T = W;
        break;
      }
      T = W;
    }
  }
  // i is one ahead of the passes made, so i - 1 is their number, and 0 when the loop was not
  // launched.
  printMessage(ctx, "Root node cutting plane deduced %i cuts in %i iterations\n", static_cast<int>(T), i - 1);
  return rc;
}

// The MISQP method of the driver's table replaces the built-in one when it has both entries.
bool customMisqp(const MINLP_run *run) {
  // misqpFree is not required here; the release checks for it separately.
  return run->driverOps != nullptr && run->driverOps->misqpCreate != nullptr && run->driverOps->misqpRun != nullptr;
}

// The built-in record, reachable from the run before anything else can fail.
void MISQPcreateInRun(MINLP_run *run) {
  run->misqpRecord = MISQPcreate(run->context, run->debug, run->debugFile, run, run->rootLo, run->rootUp);
}

// Ends the heuristic phase: the record released, its timer stopped.
void endHeuristics(MINLP_run *run) {
  QBX_context *ctx = ctxOf(run);
  // The timer runs only while a record exists, so a stop after the dive, before any record was
  // made, must not touch it.
  if (run->heuristic != nullptr) {
    HEURfree(static_cast<MINLP_heuristic *>(run->heuristic), run->useCutPools);
    run->heuristic = nullptr;
    stopTimer(ctx->timerRecord, QBX_TIMER_MIP_HEURISTIC);
  }
}

// Ends the run at the first feasible point. The printed line describes the root: x is still the
// relaxation's point, not the incumbent, so its count of integer infeasibilities may well be above
// 0.
int firstPointStop(MINLP_run *run, MINLP_node *root, const double *x) {
  QBX_context *ctx = ctxOf(run);
  MINLPprintHeader(ctx, ctx->mip_outlevel);
  MINLPprintNodeLine(run, ctx->mip_outlevel, MINLPcountIntInfeas(ctx, x), NODEgetBound(root));
  endHeuristics(run);
  return finish(run, RUN_FINISHED, QB_RC_MIP_FIRST_FEASIBLE);
}

// State 7. Returns 1 with *code when the run ends here.
int runHeuristics(MINLP_run *run, double *x, double *lambda, int evalRequest, double *obj, double *c,
                  void *userParams, int *code) {
  QBX_context *ctx = ctxOf(run);
  MINLP_node *root = TREEgetRoot(run->tree);
  const int n = ctx->numVars, m = ctx->numCons;
  allocWork(run);
  // The dive works on a copy of x in driverX, because the root's point must still be there for the
  // pump and the method.
  if (ctx->mip_heuristic_diving > 0 && run->driverOps != nullptr && run->driverOps->dive.solveDive != nullptr) {
    double dobj = 0.0, e[4] = {0.0, 0.0, 0.0, 0.0};
    float seconds = 0.0f;
    memcpy(run->driverX, x, sizeof(double) * static_cast<size_t>(n));
    const int dr = HEURdive(ctx, root, &run->driverOps->dive, run->driverX, run->driverLambda, &dobj, run->driverC,
                            userParams, &e[0], &e[1], &e[2], &e[3], &seconds);
    // Only 1 means that the dive found a point. With any other code the dive is dropped and the
    // search goes on.
    if (dr == 1) {
      MINLPupdateIncumbent(run, run->driverX, run->driverLambda, run->driverC, dobj, e[0], e[1], e[2], e[3]);
      if (ctx->mip_terminate == 1) {
        *code = firstPointStop(run, root, x);
        return 1;
      }
    }
  }
  const bool pump = ctx->mip_heuristic_feaspump == 1;
  // This heuristic needs at least one binary variable and no general integer one: with 3 binaries
  // and 1 integer it is off, and unless the feasibility pump was asked for, the function returns
  // here.
  const bool mpec = ctx->mip_heuristic_mpec == 1 && run->numBinary > 0 && run->numInteger == 0;
  if (!(pump || mpec)) return 0;
  if (run->heuristic == nullptr) {
    run->heuristic = HEURcreate(ctx, run->debug, run->debugFile, ctx->mip_outlevel, ctx->objGoal, ctx->mip_outsub,
                                run->isLinear, run->numInteger, run->numBinary, run->useCutPools);
    run->heuristicCreated = 1;
    startTimer(ctx->timerRecord, QBX_TIMER_MIP_HEURISTIC);
  }
  MINLP_heuristic *heur = static_cast<MINLP_heuristic *>(run->heuristic);
  // Cleared for the heuristic's own solves and put back on each way out below; a new return inside
  // the loop has to restore it too.
  const int32_t savedTableau = ctx->tableauMirRequested;
  ctx->tableauMirRequested = 0;
  // The heuristic starts from the root's point; its points go to the driver's work arrays, so
  // that x and the root multipliers stay for the method.
  memcpy(run->driverX, x, sizeof(double) * static_cast<size_t>(n));
  memset(run->driverLambda, 0, sizeof(double) * static_cast<size_t>(n + m));
  // Normally runs until there is an incumbent, so a feasible start point or a successful dive
  // skips the loop altogether. With mip_heuristic_terminate at 2 it goes on past incumbents up to
  // the iteration limit.
  while ((!MINLPhasIncumbent(run) || ctx->mip_heuristic_terminate == 2) &&
         HEURgetIterations(heur) < ctx->mip_heuristic_maxit) {
    double hobj = 0.0, e[4] = {0.0, 0.0, 0.0, 0.0};
    float seconds = 0.0f;
    const int r = HEURstep(heur, run, HEURgetNode(heur), run->lincons, run->driverX, run->driverLambda, evalRequest,
                           &hobj, run->driverC, userParams, &e[0], &e[1], &e[2], &e[3], &seconds);
    // Only -2 gives up. Other non-zero codes yield no point but let the loop try again, within the
    // iteration and time limits.
    if (r == -2) {
      printMessage(ctx, "Quembra heuristic failed; terminating heuristic.\n");
      break;
    }
    if (r == 0) {
      MINLPupdateIncumbent(run, run->driverX, run->driverLambda, run->driverC, hobj, e[0], e[1], e[2], e[3]);
      if (ctx->mip_terminate == 1) {
        ctx->tableauMirRequested = savedTableau;
        *code = firstPointStop(run, root, x);
        return 1;
      }
    }
    // Tested after the incumbent update, so a point found in the very step that used up the time
    // still counts and selects the feasible code.
    if (mipTimeReached(run)) {
      ctx->tableauMirRequested = savedTableau;
      endHeuristics(run);
      *code = finish(run, RUN_FINISHED,
                     MINLPhasIncumbent(run) ? QB_RC_TIME_LIMIT_FEASIBLE : QB_RC_TIME_LIMIT_INFEASIBLE);
      return 1;
    }
  }
  if (HEURgetIterations(heur) >= ctx->mip_heuristic_maxit)
    printMessage(ctx, "Quembra heuristic terminating at iteration limit.\n");
  if (ctx->mip_heuristic_terminate == 2 && MINLPhasIncumbent(run))
    printMessage(ctx, "Quembra heuristic found an integer feasible point.\n");
  endHeuristics(run);
  ctx->tableauMirRequested = savedTableau;
  (void)obj;
  (void)c;
  (void)lambda;
  return 0;
}

}  // namespace

// Copies the store's cuts into the root's pool in the order they were made. A cut unknown to the
// pool is added, a known one with a smaller upper bound tightens the pool's copy, and the rest are
// dropped.
void MINLPimportRootCuts(MINLP_run *run, MINLP_node *root) {
  QBX_context *ctx = ctxOf(run);
  if (!rootCutsRequested(ctx)) return;
  MINLP_cutPool *pool = NODEgetGenCutPool(root);
  // Without a pool there is nowhere to keep cuts, so the cut options go off until
  // MINLPreleaseMethodRecords restores them.
  if (pool == nullptr) {
    switchOffCutOptions(run);
    return;
  }
  const MINLP_lincons *store = run->lincons;
  if (store == nullptr) return;
  const int32_t *columns = LINCONSgetColumns(store);
  const double *values = LINCONSgetValues(store);
  const double *lower = LINCONSgetLowerBounds(store);
  const double *upper = LINCONSgetUpperBounds(store);
  for (int32_t e = 0; e < store->numEntries; ++e) {
    const MINLP_linconsEntry *entry = LINCONSgetEntry(store, e);
    if (entry == nullptr) continue;
    const int64_t row = LINCONSentryRow(entry);
    // An entry may outlive its row, since LINCONSsetRows replaces the rows and leaves the entries
    // as they are.
    if (row < 0 || row >= LINCONSgetNumRows(store)) continue;
    const int32_t length = LINCONSentryLength(entry);
    // Columns and values have separate start offsets in the entry. The base pointers may be held
    // across the loop because nothing in it appends to the store, which could move the arrays.
    const int32_t *cols = columns + LINCONSentryColumnStart(entry);
    const double *coefs = values + LINCONSentryValueStart(entry);
    // A stored key of -1, the mark of a row whose largest value is 0, becomes the largest unsigned
    // 64-bit value here.
    const uint64_t key = static_cast<uint64_t>(LINCONSentryHashKey(entry));
    // The defaults say "new". They stand when no cut in the pool uses the key's bucket, which
    // saves the coefficient comparison.
    int isNew = 1, isTighter = 0;
    int64_t dupId = -1;
    if (poolHashBucketUsed(pool, key))
      poolFindDuplicateCut(pool, length, cols, coefs, lower[row], upper[row], ctx->bndrange, key, &isNew, &isTighter,
                           &dupId);
    if (isNew == 1 && isTighter == 0) {
      int64_t id = -1;
      poolAddCutHashed(pool, &id, key);
      if (poolSetCutRow(pool, length, id, cols, coefs, lower[row], upper[row]) != 0)
        printMessage(ctx, "Error when adding linear structure to cut %d in root node pool of generated cuts.\n",
                     static_cast<int>(id));
      poolSetCutScope(pool, id, 2);
    } else if (isTighter == 1 && dupId >= 0 && poolGetCutUpBnd(pool, dupId) > upper[row]) {
      // The bound only ever goes down: a pool cut with 5 and a stored row with 4 ends at 4, while
      // a row with 6 leaves the 5.
      poolSetCutUpBnd(pool, dupId, upper[row]);
    }
  }
}

// The table is kept by pointer, so it must outlive the run's use of it. It must also not change
// between making and releasing the method 3 record, because the release asks the table again which
// kind of record it holds. A null table selects the built-in methods.
void MINLPsetDriverOps(MINLP_run *run, const MINLP_driverOps *ops) {
  if (run == nullptr) return;
  run->driverOps = ops;
  if (run->nodeOps.releaseMethodRecords == nullptr) run->nodeOps.releaseMethodRecords = MINLPreleaseMethodRecords;
}

// Each record and array is nulled after its release, so a second call finds nothing to do.
void MINLPreleaseMethodRecords(MINLP_run *run) {
  if (run == nullptr) return;
  QBX_context *ctx = run->context;
  if (run->bbRecord != nullptr) BBreleaseRunRecord(run);
  if (run->hqgRecord != nullptr) HQGfree(static_cast<MINLP_hqg *>(run->hqgRecord));
  run->hqgRecord = nullptr;
  if (run->misqpRecord != nullptr) {
    if (!customMisqp(run))
      MISQPfree(static_cast<MISQP_record *>(run->misqpRecord), ctx);
    else if (run->driverOps->misqpFree != nullptr)
      run->driverOps->misqpFree(run->misqpRecord, ctx);
  }
  run->misqpRecord = nullptr;
  // A record is still here only when the heuristic phase did not get as far as endHeuristics,
  // which normally frees it.
  if (run->heuristic != nullptr) HEURfree(static_cast<MINLP_heuristic *>(run->heuristic), run->useCutPools);
  run->heuristic = nullptr;
  freeDoubleArray(&run->driverIntValues);
  freeDoubleArray(&run->driverX);
  freeDoubleArray(&run->driverLambda);
  freeDoubleArray(&run->driverC);
  restoreCutOptions(run);
}

// Stays in the loop until a state returns. A positive code from the method leaves the state at
// RUN_METHOD, so the next call goes straight on there; a final code closes the run. x, lambda, obj
// and the derivative arrays belong to the caller and are overwritten along the way.
int MINLPrun(MINLP_run *run, double *x, double *lambda, int evalRequest, double *obj, double *c, double *objGrad,
             double *jac, double *hess, double *hessVector, void *userParams) {
  QBX_context *ctx = ctxOf(run);
  const int n = ctx->numVars;
  const bool misqp = ctx->mip_method == 3;
  // Installed here as well, so that a run that never went through MINLPsetDriverOps still has its
  // records released.
  if (run->nodeOps.releaseMethodRecords == nullptr) run->nodeOps.releaseMethodRecords = MINLPreleaseMethodRecords;
  if (run->state == RUN_FINISHED || run->state == RUN_FAILED) {
    printMessage(ctx, "*** ERROR Cannot call MINLPrun when state is %d\n", run->state);
    return finish(run, RUN_FAILED, MINLP_RC_STEP_MISSING);
  }
  if (run->state < RUN_NEW || run->state > RUN_METHOD) {
    printMessage(ctx, "*** Reached unknown state %d  <MINLPrun>.\n", run->state);
    return finish(run, RUN_FAILED, MINLP_RC_STEP_MISSING);
  }
  for (;;) {
    switch (run->state) {
      case RUN_NEW: {
        // The state moves on before the evaluation, so a call after an early return below resumes
        // at the check and not with the same evaluation.
        run->state = RUN_CHECK_START;
        if (!misqp) {
          const int rc = callbackForFC(ctx, 1, x, nullptr, obj, c, objGrad, jac, nullptr, nullptr, userParams);
          // Code -502 is let through because the next state reports it with a message about the
          // start point. Other negative codes go back at once.
          if (rc < 0 && rc != -502) return evaluationStatus(ctx, rc);
        }
        break;
      }
      case RUN_CHECK_START: {
        if (!misqp && (evalRequest != 0 || ctx->eval.evalOk == 0)) {
          printMessage(ctx, "ERROR: Could not evaluate objective or constraints at the initial point.\n");
          printMessage(ctx, "       Please choose an initial point where all functions are defined.\n");
          return finish(run, RUN_FAILED, -502);
        }
        run->state = RUN_CHECK_DERIVATIVES;
        // Cleared before the gradients are computed, so that a -502 found there afterwards belongs
        // to them and not to the earlier function evaluation.
        ctx->returnCode = 0;
        run->savedSolveState = ctx->solveState;
        if (!misqp) {
          const int rc = computeGradients(ctx, x, nullptr, obj, c, objGrad, jac, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, userParams);
          if (rc != 0 && ctx->returnCode != -502) return evaluationStatus(ctx, rc);
        }
        break;
      }
      case RUN_CHECK_DERIVATIVES: {
        if (!misqp && (evalRequest != 0 || ctx->returnCode == -502)) {
          // A failed derivative evaluation marked the solve as ended; the solve goes on.
          ctx->solveState = run->savedSolveState;
          // Only modelMode 1 survives missing first derivatives, going on with the linear part
          // alone; in the other modes the run fails here.
          if (ctx->modelMode != 1) {
            printMessage(ctx, "ERROR: Could not evaluate first derivatives at the initial point.\n");
            printMessage(ctx, "       Please choose an initial point where all first derivatives are defined.\n");
            return finish(run, RUN_FAILED, -502);
          }
          if (!ctx->isLeastSquares) {
            // Only the linear structure is known.
            if (ctx->eval_fcga == 0) {
              // Zeroed first, so that entries the linear structure does not cover read 0 instead
              // of what a failed evaluation left. This is skipped when eval_fcga is set.
              for (int j = 0; j < n; ++j) objGrad[j] = 0.0;
              for (int64_t p = 0; p < ctx->nnzJ; ++p) jac[p] = 0.0;
            }
            if (ctx->model != nullptr && ctx->model->linearStruct != nullptr)
              evalLinearGA(ctx->model->linearStruct, x, objGrad, jac);
          }
          // The failure has been dealt with, so its code must not be taken for a later step's
          // status.
          ctx->returnCode = 0;
        }
        if (ctx->modelMode != 1 && ctx->cConstants != nullptr && ctx->numCons > 0) {
          // MINLPcomputeLinearConstants gets no jac argument, so the context's copy is brought up
          // to date first. The pointer test avoids a memcpy of an array onto itself.
          if (ctx->jacValues != nullptr && jac != ctx->jacValues && ctx->nnzJ > 0)
            memcpy(ctx->jacValues, jac, sizeof(double) * static_cast<size_t>(ctx->nnzJ));
          MINLPcomputeLinearConstants(ctx, x, c, ctx->cConstants);
        }
        if (!misqp) {
          GUBfree(&run->gub);
          GUBdetect(ctx, jac, &run->gub);
          printMessage(ctx, "Quembra detected %d GUB constraints\n", GUBgetCount(run->gub));
          if (debugOn(run)) GUBdump(run->debugFile, run->gub, "GUBs in the application");
          for (int k = 0; k < 4; ++k) CUTSinitStats(ctx, &run->cutStats[k]);
          // LINCONScreate needs an empty slot, hence the release first. Store and statistics must
          // both be fresh at this point, because the derivation below fills them.
          LINCONSfree(&run->lincons);
          LINCONScreate(ctx->numVars, ctx->numCons, ctx, &run->lincons);
          const int rc = deriveRootCuts(run, jac);
          if (rc < 0) return finish(run, RUN_FAILED, rc);
        }
        run->state = misqp ? RUN_METHOD_SETUP : RUN_TREE;
        break;
      }
      case RUN_TREE: {
        run->tree = TREEcreate(ctx, ctx->mip_selectrule, run->debug, run->debugFile, run->objSense, ctx->mip_outsub,
                               run->keepRootSolver, run->isLinear, run->useCutPools);
        MINLP_node *root = TREEgetRoot(run->tree);
        // Has to come before the root relaxation is set up further down, so that the pool already
        // holds the derived cuts.
        MINLPimportRootCuts(run, root);
        allocWork(run);
        double e[4] = {0.0, 0.0, 0.0, 0.0};
        // A feasible start point becomes the incumbent as it is. Then its integers are fixed and
        // the continuous variables optimised, which may give a better one.
        if (MINLPcheckStartPointFeasible(run, x, c, &e[0], &e[1], &e[2], &e[3]) == 1) {
          MINLPupdateIncumbent(run, x, lambda, c, *obj, e[0], e[1], e[2], e[3]);
          const int sr = setUpRootFixedNlp(run, root, x, "Initial point MINLP(y_k)", false,
                                           "ERROR: NODEinitAppFixedInt failed at initial point.\n");
          if (sr != 0) return finish(run, RUN_FINISHED, sr);
          startDebugTimer(run, QBX_TIMER_MIP_NODES);
          startDebugTimer(run, QBX_TIMER_MIP_FIXED);
          RootTally t;
          const int rc = solveRootFixedNlp(run, root, x, lambda, evalRequest, obj, c, userParams, &t);
          // Codes from -199 to 0 come with a usable point. With any other code the start point
          // simply remains the incumbent and the root relaxation follows as usual.
          if (rc >= -199 && rc <= 0)
            MINLPupdateIncumbent(run, x, lambda, c, *obj, t.err[0], t.err[1], t.err[2], t.err[3]);
          // Freed even when the run keeps the root's solver, because the root is set up again
          // below for its relaxation.
          NODEfreeSubproblem(root);
        }
        if ((ctx->mip_branchrule == 2 || ctx->mip_branchrule == 3) && run->pseudoCost == nullptr)
          run->pseudoCost = PSEUDOcreate(ctx);
        const int lim = MINLPcountSolve(run, "Root MINLP-R");
        if (lim != 0) return finish(run, RUN_FINISHED, lim);
        const int sr = NODEinitAppRelaxation(ctx, run->lincons, run->rootLo, run->rootUp, root, run->useCutPools,
                                             run->childOps);
        if (sr < 0) {
          if (debugOn(run)) printMessage(ctx, "ERROR: NODEinitAppRelaxation failed at root.\n");
          return finish(run, RUN_FAILED, sr);
        }
        if (run->keepRootSolver) TREEkeepRootSolver(root, run->tree);
        MINLPcountNode(run);
        printMessage(ctx, "Quembra solving root node relaxation\n");
        startDebugTimer(run, QBX_TIMER_MIP_NODES);
        startDebugTimer(run, QBX_TIMER_MIP_ROOT);
        run->state = RUN_ROOT;
        break;
      }
      case RUN_ROOT: {
        MINLP_node *root = TREEgetRoot(run->tree);
        RootTally t;
        int rc = solveRoot(run, root, x, lambda, evalRequest, obj, c, userParams, &t);
        memcpy(run->rootX, x, sizeof(double) * static_cast<size_t>(n));
        // With mip_knapsack at 2 or more only method 1 runs the loop here. When it is skipped,
        // method 1 still gets one separation round in RUN_METHOD_SETUP.
        if ((ctx->mip_cutting_plane == 1 || ctx->mip_cutting_plane == 2) &&
            (ctx->mip_knapsack < 2 || ctx->mip_method == 1)) {
          rc = rootCuttingPlanes(run, root, rc, x, lambda, evalRequest, obj, c, userParams, &t);
          // These three codes end the run as failed. Other negative codes, from a cut round or a
          // solve, fall into the ranges below.
          if (rc == -503 || rc == -504 || rc == MINLP_RC_STEP_MISSING) return finish(run, RUN_FAILED, rc);
        }
        MINLPrecordSolve(rc, run, root, t.iterations, *obj, t.seconds);
        if (rc <= 0) {
          stopDebugTimer(run, QBX_TIMER_MIP_NODES);
          stopDebugTimer(run, QBX_TIMER_MIP_ROOT);
        }
        if (rc >= -499 && rc <= -400) {
          TREEaddActive(root, run->tree);
          run->state = RUN_HEURISTICS;
        } else if (rc >= -299 && rc <= -200) {
          // On a convex problem this outcome is final. Otherwise a local solve proves nothing
          // about the rest of the region, so the root stays active and the search goes on.
          if (run->isConvex) {
            releaseRootSolver(run, root);
            return finish(run, RUN_FINISHED, rc);
          }
          TREEaddActive(root, run->tree);
          run->state = RUN_HEURISTICS;
        } else if (rc >= -199 && rc <= 0) {
          // This is the branch that gives the root a solution and a bound from its relaxation; the
          // two branches above make it active without either.
          NODEstoreSolution(x, root, *obj);
          NODEsetBound(root, *obj);
          TREEaddActive(root, run->tree);
          if ((ctx->mip_branchrule == 2 || ctx->mip_branchrule == 3) && run->pseudoCost != nullptr)
            PSEUDOinitFromGradient(objGrad, run->pseudoCost);
          // An integral relaxation skips the heuristics: solving with those integers fixed can
          // settle the whole problem.
          run->state = MINLPcountIntInfeas(ctx, x) == 0 ? RUN_ROOT_FIXED_SETUP : RUN_HEURISTICS;
        } else if (rc > 0) {
          releaseRootSolver(run, root);
          return positiveCode(run, rc);
        } else {
          // Reached by the remaining negative codes, such as -300 to -399 or those below -499,
          // which end the run unchanged.
          releaseRootSolver(run, root);
          return finish(run, RUN_FINISHED, rc);
        }
        break;
      }
      case RUN_ROOT_FIXED_SETUP: {
        MINLP_node *root = TREEgetRoot(run->tree);
        const int sr =
            setUpRootFixedNlp(run, root, x, "Root MINLP(y_k)", true, "ERROR: NODEinitAppFixedInt failed at root.\n");
        // Covers the solve limit as well as a failed set-up; both end the run with their own code.
        if (sr != 0) return finish(run, RUN_FINISHED, sr);
        startDebugTimer(run, QBX_TIMER_MIP_FIXED);
        run->state = RUN_ROOT_FIXED_SOLVE;
        break;
      }
      case RUN_ROOT_FIXED_SOLVE: {
        MINLP_node *root = TREEgetRoot(run->tree);
        RootTally t;
        const int rc = solveRootFixedNlp(run, root, x, lambda, evalRequest, obj, c, userParams, &t);
        if (rc >= -199 && rc <= 0) {
          MINLPupdateIncumbent(run, x, lambda, c, *obj, t.err[0], t.err[1], t.err[2], t.err[3]);
          MINLPprintHeader(ctx, ctx->mip_outlevel);
          MINLPprintFinalLine(run, ctx->mip_outlevel, NODEgetBound(root));
          releaseRootSolver(run, root);
          // The integral root proves the incumbent optimal through the root's bound, as the gap
          // test of the tree methods does. A root relaxation that ended short of optimality
          // (codes -100 to -199, an unbounded relaxation stalling far out, say) can leave a bound
          // above the incumbent it was to limit: the search then ends as one that explored every
          // node without closing the gap, not as solved.
          return finish(run, RUN_FINISHED, MINLPhasIncumbent(run) && !gapClosed(run) ? QB_RC_MIP_EXHAUSTED_FEASIBLE : 0);
        }
        releaseRootSolver(run, root);
        if (rc > 0) return positiveCode(run, rc);
        return finish(run, RUN_FINISHED, rc);
      }
      case RUN_HEURISTICS: {
        int code = 0;
        if (runHeuristics(run, x, lambda, evalRequest, obj, c, userParams, &code)) return code;
        run->state = RUN_METHOD_SETUP;
        break;
      }
      case RUN_METHOD_SETUP: {
        if (ctx->mip_method == 1) {
          printMessage(ctx, "Quembra using Branch and Bound method.\n");
          branchAndBoundRecord(run);
          MINLP_node *root = TREEgetRoot(run->tree);
          // The cutting loop did not run, so one round is made here at the point held by the
          // root's subproblem, or at the saved root point and the caller's multipliers when it
          // holds none.
          if (run->rootCutsDone == 0) {
            double *subX = nullptr, *subLambda = nullptr;
            NODEgetSubproblem(root, nullptr, &subX, &subLambda, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
            const int cr = rootCutRound(run, root, subX != nullptr ? subX : run->rootX,
                                        subLambda != nullptr ? subLambda : lambda, userParams);
            if (cr < 0) return finish(run, RUN_FAILED, cr);
          }
          setRootCutCounts(root);
        } else if (ctx->mip_method == 2) {
          BBreleaseRunRecord(run);  // made only for the root cut rounds
          printMessage(ctx, "Quembra using Hybrid QG method.\n");
          HQGcreate(ctx, run->debug == 1 ? 1 : 0, run->debugFile, run, run->tree, run->lincons, run->rootLo,
                    run->rootUp);
        } else {
          printMessage(ctx, "Quembra using Mixed-Integer Sequential Quadratic Programming (MISQP) method.\n");
          if (customMisqp(run))
            run->misqpRecord =
                run->driverOps->misqpCreate(ctx, run->debug, run->debugFile, run, run->rootLo, run->rootUp);
          else
            MISQPcreateInRun(run);
        }
        if (ctx->mip_method == 1 || ctx->mip_method == 2) {
          MINLP_node *root = TREEgetRoot(run->tree);
          MINLPprintHeader(ctx, ctx->mip_outlevel);
          double bound;
          // The method starts from the root's bound as objective and the root's stored point as x,
          // and the first log line is printed from the same pair.
          MINLPgetRootBound(run, &bound);
          *obj = bound;
          NODEgetStoredX(root, x);
          MINLPprintNodeLine(run, ctx->mip_outlevel, MINLPcountIntInfeas(ctx, x), *obj);
        } else if (ctx->ms_enable == 0) {
          MINLPprintHeader(ctx, ctx->mip_outlevel);
        }
        run->state = RUN_METHOD;
        break;
      }
      case RUN_METHOD: {
        int rc;
        if (ctx->mip_method == 1) {
          // A method whose record is absent is reported as a missing step instead of being run on
          // a null pointer.
          if (run->bbRecord == nullptr) return finish(run, RUN_FAILED, MINLPmissingStep(ctx, "The branch-and-bound record"));
          rc = BBrun(static_cast<BB_record *>(run->bbRecord), x, lambda, evalRequest, obj, c, objGrad, jac, hess,
                     hessVector, userParams);
        } else if (ctx->mip_method == 2) {
          if (run->hqgRecord == nullptr) return finish(run, RUN_FAILED, MINLPmissingStep(ctx, "The hybrid method record"));
          rc = HQGrun(static_cast<MINLP_hqg *>(run->hqgRecord), x, lambda, evalRequest, obj, c, objGrad, jac, hess,
                      hessVector, userParams);
        } else {
          // The method solves on this context through the continuous driver, whose entry records
          // its own jump point and time limits in this context: both are given back, so that a
          // later failure lands in this solve's protected call and the host's limits stay.
          QBX_jumpFrame *const jumpPoint = ctx->jumpPoint;
          const double maxTimeCpu = ctx->maxtimecpu, maxTimeReal = ctx->maxtime_real;
          if (customMisqp(run))
            rc = run->driverOps->misqpRun(run->misqpRecord, x, lambda, evalRequest, obj, c, objGrad, jac, hess,
                                          hessVector, userParams);
          else
            rc = MISQPrun(static_cast<MISQP_record *>(run->misqpRecord), x, lambda, evalRequest, obj, c, objGrad,
                          jac, hess, hessVector, userParams);
          ctx->jumpPoint = jumpPoint;
          ctx->maxtimecpu = maxTimeCpu;
          ctx->maxtime_real = maxTimeReal;
          // Method 3 marks its incumbent in the context, so the run's flag is copied from there;
          // later queries on the run then agree with it.
          run->hasIncumbent = ctx->mipHaveIncumbent != 0 ? 1 : 0;
        }
        // Method 3 never made a tree, and after a positive code the search is not over, so neither
        // case is dumped.
        if (debugOn(run) && ctx->mip_method != 3 && rc <= 0) TREEdump(run->debugFile, run->tree, "Finished optimizing");
        // A positive code is a request to the caller: the state stays at RUN_METHOD and the record
        // is kept for the next call. Zero and negative codes finish the run.
        return finish(run, rc > 0 ? run->state : RUN_FINISHED, rc);
      }
      default:
        printMessage(ctx, "*** Reached unknown state %d  <MINLPrun>.\n", run->state);
        return finish(run, RUN_FAILED, MINLP_RC_STEP_MISSING);
    }
  }
}
