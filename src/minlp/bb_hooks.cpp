#include "minlp/bb_hooks.h"

#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "context/timers.h"
#include "cuts/cut_pool.h"
#include "cuts/tableau_mir.h"
#include "eval/eval_drivers.h"
#include "minlp/minlp_driver.h"
#include "minlp/minlp_run.h"
#include "minlp/node_branching.h"
#include "minlp/node_solve.h"

namespace {

uint64_t count(int64_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

int mipTimeUp(void *user) {
  const QBX_context *ctx = static_cast<const QBX_context *>(user);
  return cpuTimeReached(ctx->timerRecord, QBX_CPU_TIMER_MIP, ctx->mip_maxtimecpu) ||
         timerElapsed(ctx->timerRecord, QBX_TIMER_MIP) >= ctx->mip_maxtimereal;
}

// The row-wise copy of the model's linear rows from the Jacobian at x. Linear rows have the
// same coefficients at every point, so one successful evaluation serves the whole search. 1 when
// the copy is ready, 0 when the evaluation failed (the round is then skipped).
int readyLinearRows(BB_hookWork *w, void *userParams, const double *x) {
  if (w->rowsReady) return 1;
  QBX_context *ctx = w->context;
  const int64_t m = ctx->numCons;
  const bool haveJac = ctx->jacIndexCons != nullptr && ctx->jacIndexVars != nullptr && ctx->nnzJ > 0;
  const int32_t *types = ctx->cTypes;
  int64_t linearEntries = 0;
  if (haveJac && types != nullptr)
    for (int64_t k = 0; k < ctx->nnzJ; ++k)
      if (types[ctx->jacIndexCons[k]] == 1) ++linearEntries;
  double obj = 0.0;
  if (linearEntries > 0) {
    if (callbackForFC(ctx, 1, x, nullptr, &obj, w->conWork, nullptr, nullptr, nullptr, nullptr, userParams) < 0)
      return 0;
    if (computeGradients(ctx, x, nullptr, &obj, w->conWork, w->objGrad, w->jac, nullptr, nullptr, nullptr, nullptr,
                         nullptr, userParams) != 0)
      return 0;
    // computeGradients may evaluate c again at another point of its differences: take the
    // values at x once more so that the constants below are those of x.
    if (callbackForFC(ctx, 1, x, nullptr, &obj, w->conWork, nullptr, nullptr, nullptr, nullptr, userParams) < 0)
      return 0;
  }
  // Left from a round that ran out of memory half way: made again.
  freeInt64Array(&w->rowStarts);
  freeIntArray(&w->rowCols);
  freeDoubleArray(&w->rowCoefs);
  freeDoubleArray(&w->rowLower);
  freeDoubleArray(&w->rowUpper);
  freeInt64Array(&w->rowFill);
  allocInt64Array(ctx, &w->rowStarts, count(m) + 1);
  allocIntArray(ctx, &w->rowCols, count(linearEntries) + 1);
  allocDoubleArray(ctx, &w->rowCoefs, count(linearEntries) + 1);
  allocDoubleArray(ctx, &w->rowLower, count(m) + 1);
  allocDoubleArray(ctx, &w->rowUpper, count(m) + 1);
  for (int64_t i = 0; i <= m; ++i) w->rowStarts[i] = 0;
  if (linearEntries > 0)
    for (int64_t k = 0; k < ctx->nnzJ; ++k)
      if (types[ctx->jacIndexCons[k]] == 1) ++w->rowStarts[ctx->jacIndexCons[k] + 1];
  for (int64_t i = 0; i < m; ++i) w->rowStarts[i + 1] += w->rowStarts[i];
  allocInt64Array(ctx, &w->rowFill, count(m) + 1);
  int64_t *fill = w->rowFill;
  for (int64_t i = 0; i < m; ++i) fill[i] = w->rowStarts[i];
  if (linearEntries > 0)
    for (int64_t k = 0; k < ctx->nnzJ; ++k) {
      const int32_t i = ctx->jacIndexCons[k];
      if (types[i] != 1) continue;
      const int64_t p = fill[i]++;
      w->rowCols[p] = ctx->jacIndexVars[k];
      w->rowCoefs[p] = w->jac[k];
    }
  const double inf = ctx->bndrange;
  for (int64_t i = 0; i < m; ++i) {
    double lo = ctx->cLoBnds[i], up = ctx->cUpBnds[i];
    if (types != nullptr && types[i] == 1 && linearEntries > 0) {
      // The constant part of the constraint: its value at x less a.x.
      double ax = 0.0;
      for (int64_t p = w->rowStarts[i]; p < w->rowStarts[i + 1]; ++p) ax += w->rowCoefs[p] * x[w->rowCols[p]];
      const double k0 = w->conWork[i] - ax;
      if (isfinite(k0) && k0 != 0.0) {
        if (lo > -inf) lo -= k0;
        if (up < inf) up -= k0;
      }
    }
    w->rowLower[i] = lo;
    w->rowUpper[i] = up;
  }
  w->rowsReady = 1;
  return 1;
}

int countNodeCuts(const MINLP_cutPool *pool, int scope) {
  if (pool == nullptr) return 0;
  return static_cast<int>(scope == 1 ? poolGetNumLocalCuts(pool) : poolGetNumGlobalCuts(pool));
}

}  // namespace

BB_hooks BBdefaultHooks(void) {
  BB_hooks h;
  h.dive = BBhookDive;
  h.round = BBhookRound;
  h.cutRound = BBhookCutRound;
  return h;
}

namespace {

// Makes bb's hook work afresh. Memory exhaustion jumps; the work is reachable from bb from its
// first allocation on and is marked ready only when complete.
BB_hookWork *makeHookWork(BB_record *bb, const HEURdiveOps *diveOps, CUTS_familyStats *stats) {
  QBX_context *ctx = bb->context;
  BBfreeHookWork(bb);
  BB_hookWork *w = nullptr;
  allocRecord(ctx, &w);
  bb->hookWork = w;
  w->context = ctx;
  // Not handed in: the run's own (the solve entry's dive search, the solve's family records,
  // which the final report reads).
  MINLP_run *run = bb->run;
  if (diveOps == nullptr && run != nullptr && run->driverOps != nullptr && run->driverOps->dive.solveDive != nullptr)
    diveOps = &run->driverOps->dive;
  if (stats == nullptr && run != nullptr) stats = run->cutStats;
  if (diveOps != nullptr) w->diveOps = *diveOps;
  if (stats != nullptr) {
    w->stats = stats;
  } else {
    for (CUTS_familyStats &s : w->ownStats) CUTSinitStats(ctx, &s);
    w->stats = w->ownStats;
  }
  const int64_t n = ctx->numVars, m = ctx->numCons;
  allocDoubleArray(ctx, &w->objGrad, count(n) + 1);
  allocDoubleArray(ctx, &w->jac, count(ctx->nnzJ) + 1);
  allocDoubleArray(ctx, &w->conWork, count(m) + 1);
  allocDoubleArray(ctx, &w->nodeLower, count(n) + 1);
  allocDoubleArray(ctx, &w->nodeUpper, count(n) + 1);
  if (ctx->mip_knapsack == 2 || ctx->mip_knapsack == 3) {
    w->knapsackMade = 1;
    CUTSallocKnapsackWork(ctx, &w->knapsack, n);
  }
  w->ready = 1;
  return w;
}

// The work of a record whose hooks were set from BBdefaultHooks without BBinstallDefaultHooks
// (or whose set-up ran out of memory half way) is made on first use, with the run's dive search
// and family records.
BB_hookWork *hookWorkOf(BB_record *bb) {
  if (bb->hookWork != nullptr && bb->hookWork->ready) return bb->hookWork;
  return makeHookWork(bb, nullptr, nullptr);
}

}  // namespace

void BBinstallDefaultHooks(BB_record *bb, const HEURdiveOps *diveOps, CUTS_familyStats *stats) {
  makeHookWork(bb, diveOps, stats);
  const BB_hooks h = BBdefaultHooks();
  BBsetHooks(bb, &h);
}

void BBfreeHookWork(BB_record *bb) {
  if (bb == nullptr || bb->hookWork == nullptr) return;
  BB_hookWork *w = bb->hookWork;
  bb->hookWork = nullptr;
  if (w->knapsackMade) CUTSfreeKnapsackWork(&w->knapsack);
  CUTSfreeCglScratch(&w->scratch);
  CUTSfreeSepRows(&w->roundRows);
  freeDoubleArray(&w->objGrad);
  freeDoubleArray(&w->jac);
  freeDoubleArray(&w->conWork);
  freeInt64Array(&w->rowStarts);
  freeInt64Array(&w->rowFill);
  freeIntArray(&w->rowCols);
  freeDoubleArray(&w->rowCoefs);
  freeDoubleArray(&w->rowLower);
  freeDoubleArray(&w->rowUpper);
  freeDoubleArray(&w->nodeLower);
  freeDoubleArray(&w->nodeUpper);
  freeRecord(&w);
}

int BBhookDive(BB_record *bb, MINLP_node *node, BB_heurPoint *point, void *userParams) {
  BB_hookWork *w = hookWorkOf(bb);
  // No nested search installed: the dive finds nothing (the loop goes on to rounding).
  if (w->diveOps.solveDive == nullptr) return 0;
  float evalTime = 0.0f;
  const int rc = HEURdive(bb->context, node, &w->diveOps, point->x, point->lambda, &point->obj, point->c, userParams,
                          &point->absFeasErr, &point->relFeasErr, &point->absOptErr, &point->relOptErr, &evalTime);
  return rc < 0 ? rc : (rc == 1 ? 1 : 0);
}

int BBhookRound(BB_record *bb, MINLP_node *node, double *x, BB_heurPoint *point, void *userParams) {
  QBX_context *ctx = bb->context;
  if (bb->roundState == nullptr) return 1;
  BB_hookWork *w = hookWorkOf(bb);
  float evalTime = 0.0f;
  const int rc = ROUNDrun(bb->roundState, bb->run, node, bb->lincons, x, point->lambda, 0, &point->obj, point->c,
                          w->objGrad, w->jac, userParams, &point->absFeasErr, &point->relFeasErr, &point->absOptErr,
                          &point->relOptErr, &evalTime);
  if (rc != 0) return 1;
  memcpy(point->x, x, sizeof(double) * count(ctx->numVars));
  return 0;
}

int BBhookCutRound(BB_record *bb, MINLP_node *node, const double *x, const double *lambda, void *userParams) {
  (void)lambda;
  QBX_context *ctx = bb->context;
  if (node == nullptr || x == nullptr) return 0;
  MINLP_cutPool *pool = NODEgetGenCutPool(node);
  if (pool == nullptr) return 0;  // the run keeps no cut pools
  BB_hookWork *w = hookWorkOf(bb);
  if (!readyLinearRows(w, userParams, x)) return 0;
  const int32_t n = ctx->numVars;
  for (int32_t j = 0; j < n; ++j) {
    // The node's own bounds (those of its subtree), which keep every cut valid below it.
    w->nodeLower[j] = NODEeffectiveLower(node, bb->rootLo, j);
    w->nodeUpper[j] = NODEeffectiveUpper(node, bb->rootUp, j);
  }
  QBX_context *child = NODEgetSubproblem(node, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
  CUTS_nodeView v = {};
  v.numCons = ctx->numCons;
  v.numVars = n;
  v.conTypes = ctx->cTypes;
  v.conLower = w->rowLower;
  v.conUpper = w->rowUpper;
  v.rowStarts = w->rowStarts;
  v.rowCols = w->rowCols;
  v.rowCoefs = w->rowCoefs;
  v.varTypes = NODEgetVarTypes(node) != nullptr ? NODEgetVarTypes(node) : ctx->xTypes;
  v.varLower = w->nodeLower;
  v.varUpper = w->nodeUpper;
  v.modelVarLower = ctx->xLoBnds;
  v.modelVarUpper = ctx->xUpBnds;
  v.isRoot = NODEisRoot(node) ? 1 : 0;
  v.genPool = pool;
  v.stats = w->stats;
  v.integerTol = ctx->mip_integer_tol;
  v.conValue = nullptr;  // nearness from a.x at the node's point
  v.timeLimitReached = mipTimeUp;
  v.user = ctx;
  v.tableauRequested = child != nullptr ? child->tableauMirRequested : 0;
  v.tableauResult = child != nullptr ? child->tableauMirResult : -1;
  v.roundRows = &w->roundRows;
  v.subproblem = child;
  if (v.conTypes == nullptr && v.numCons > 0) return 0;
  const CUTS_separators seps = CUTSnodeSeparators(&w->scratch, CUTSseparateTableauMir);
  const int rc = CUTSseparateNode(ctx, &v, w->knapsackMade ? &w->knapsack : nullptr, &seps, x);
  // The round's own result (-1: nothing beyond knapsack covers) does not concern the search.
  if (rc < -1) return rc;
  // Cut counts of the node, the size hints of its children's pools: after a relaxation's cut
  // loop all three, after branching the generated and local counts of a non-root node.
  if (bb->state == 3) {
    NODEsetNumGlobalCuts(node, countNodeCuts(pool, 2));
    NODEsetNumGenCuts(node, static_cast<int>(poolGetNumCuts(pool)));
    NODEsetNumLocalCuts(node, countNodeCuts(pool, 1));
  } else if (!NODEisRoot(node)) {
    NODEsetNumGenCuts(node, static_cast<int>(poolGetNumCuts(pool)));
    NODEsetNumLocalCuts(node, countNodeCuts(pool, 1));
  }
  return 0;
}
