#include "minlp/bb_loop.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "context/memory.h"
#include "cuts/cut_pool.h"
#include "context/messages.h"
#include "context/timers.h"
#include "eval/eval_drivers.h"
#include "minlp/bb_hooks.h"
#include "minlp/branch_rules.h"
#include "minlp/node_branching.h"
#include "minlp/node_callback.h"
#include "minlp/node_log.h"
#include "minlp/node_model.h"
#include "minlp/node_solve.h"
#include "minlp/minlp_subproblem.h"

namespace {

const double kInfinite = 1e20;

enum {
  BB_FIRST = 0,
  BB_NEXT = 1,
  BB_SETUP = 2,
  BB_RELAX = 3,
  BB_INTEGRAL = 4,
  BB_FIXED = 5,
  BB_HEUR = 6,
  BB_BRANCH = 7,
  BB_CUTS = 8,
  BB_DONE = 10
};

void debugLine(const BB_record *bb, const char *text) {
  if (bb->debugFile != nullptr) {
    fputs(text, bb->debugFile);
    fflush(bb->debugFile);
  }
}

void errorLine(const BB_record *bb, const char *text) {
  printMessage(bb->context, "%s", text);
  debugLine(bb, text);
}

void releaseUnlessKept(BB_record *bb, MINLP_node *node) {
  if (node != nullptr && !MINLPkeepsRootSolver(bb->run)) NODEfreeSubproblem(node);
}

// The nested search of a dive (the context's internal dive flag, never a host option) ends at
// twice the node count of its first leaf.
void leafBookkeeping(BB_record *bb) {
  if (bb->context->mipDiveSolve != 0 && bb->leafCount == -1) bb->leafCount = MINLPgetNumNodes(bb->run);
}

void copyIncumbent(BB_record *bb, double *obj, double *x, double *lambda, double *c) {
  if (MINLPhasIncumbent(bb->run)) MINLPgetIncumbent(bb->run, obj, x, lambda, c);
}

// Marks the current node infeasible (worst bound, propagation, status 4).
void pruneInfeasible(BB_record *bb, int withBoundEntry) {
  MINLP_node *node = bb->current;
  NODEsetWorstBound(node);
  if (NODEpropagateBound(bb->run, node) == 1 && withBoundEntry) MINLPaddBoundEntry(bb->run);
  NODEsetStatus(MINLP_NODE_INFEASIBLE, node, bb->useCutPools);
}

// The incumbent, where the current node's region holds it, bounds the node and its ancestors (a
// solve that stopped a little above its optimum had its node pruned with a bound above the
// optimal incumbent: the root's bound stayed there and the search ended -403 with the gap
// open), then the node's bound goes toward the root.
void boundAndPropagate(BB_record *bb) {
  MINLP_run *run = bb->run;
  MINLP_node *node = bb->current;
  int rootChanged = 0;
  if (MINLPhasIncumbent(run))
    rootChanged = NODEboundByFeasiblePoint(node, bb->rootLo, bb->rootUp, run->incumbentX, bb->context->numVars,
                                           run->incumbentObj);
  if (NODEpropagateBound(run, node) == 1 || rootChanged != 0) MINLPaddBoundEntry(run);
}

void storeSolved(BB_record *bb, const double *x, double obj) {
  MINLP_node *node = bb->current;
  NODEstoreSolution(x, node, obj);
  NODEsetBound(node, obj);
  boundAndPropagate(bb);
}

void offerIncumbent(BB_record *bb, const double *x, const double *lambda, const double *c, double obj,
                    double absFeasErr, double relFeasErr, double absOptErr, double relOptErr) {
  MINLPupdateIncumbent(bb->run, x, lambda, c, obj, absFeasErr, relFeasErr, absOptErr, relOptErr);
  boundAndPropagate(bb);
}

// A subproblem solve that asks for something the loop cannot give (positive codes) must not be
// taken for a result.
int positiveCode(BB_record *bb, int rc) {
  char text[160];
  snprintf(text, sizeof text, "ERROR: node subproblem solve returned %d.\n", rc);
  errorLine(bb, text);
  releaseUnlessKept(bb, bb->current);
  bb->state = BB_DONE;
  return MINLP_RC_STEP_MISSING;
}

// Memory exhaustion and stop requests of a node solve end the search at once, as does a
// positive code. 1 with the code to return in *code, else 0.
int endsSearch(BB_record *bb, int rc, int *code) {
  if (rc == -503 || rc == -504) {
    NODEfreeSubproblem(bb->current);
    bb->state = BB_DONE;
    *code = rc;
    return 1;
  }
  if (rc > 0) {
    *code = positiveCode(bb, rc);
    return 1;
  }
  return 0;
}

int solveNode(BB_record *bb, double *x, double *lambda, int evalRequest, double *obj, double *c, void *userParams,
              int *iterations, float *evalSeconds) {
  MINLP_run *run = bb->run;
  if (run->nodeOps.solveRelaxation == nullptr) return MINLPmissingStep(bb->context, "the node relaxation solve");
  return run->nodeOps.solveRelaxation(bb->current, x, lambda, evalRequest, obj, c, userParams, iterations,
                                      &bb->absFeasErr, &bb->relFeasErr, &bb->absOptErr, &bb->relOptErr,
                                      evalSeconds);
}

int setUpRelaxation(BB_record *bb) {
  return NODEinitAppRelaxation(bb->context, bb->lincons, bb->rootLo, bb->rootUp, bb->current, bb->useCutPools,
                               bb->run->childOps);
}

}  // namespace

void BBsetMidpoints(QBX_context *ctx, const MINLP_node *node, const double *rootLo, const double *rootUp,
                    double *x) {
  const int n = ctx->numVars;
  if (ctx->xTypes == nullptr) return;
  for (int j = 0; j < n; ++j) {
    if (ctx->xTypes[j] != 1 && ctx->xTypes[j] != 2) continue;
    const double lo = NODEeffectiveLower(node, rootLo, j), up = NODEeffectiveUpper(node, rootUp, j);
    const bool loFinite = lo > -kInfinite, upFinite = up < kInfinite;
    if (loFinite && upFinite) {
      x[j] = 0.5 * (lo + up);
      continue;
    }
    // An infinite side has no midpoint: keep x's own value, clamped into the finite side.
    double v = isfinite(x[j]) ? x[j] : 0.0;
    if (loFinite && v < lo) v = lo;
    if (upFinite && v > up) v = up;
    x[j] = v;
  }
}

BB_record *BBcreate(QBX_context *ctx, int debugOutput, FILE *debugFile, MINLP_run *run, MINLP_tree *tree,
                    MINLP_pseudoCost *pseudoCost, MINLP_lincons *lincons, double *rootLo, double *rootUp) {
  BB_record *bb = nullptr;
  allocRecord(ctx, &bb);
  // Later allocations may jump: the record is reachable from the run (released with it).
  bb->context = ctx;
  bb->run = run;
  bb->debugOutput = debugOutput;
  bb->debugFile = debugFile;
  bb->tree = tree;
  bb->lincons = lincons;
  bb->pseudoCost = pseudoCost;
  bb->rootLo = rootLo;
  bb->rootUp = rootUp;
  bb->iinf = -1;
  bb->leafCount = -1;
  bb->useCutPools = MINLPusesCutPools(run);
  if (run != nullptr) run->bbRecord = bb;
  const uint64_t n = static_cast<uint64_t>(ctx->numVars), m = static_cast<uint64_t>(ctx->numCons);
  bb->roundState = ROUNDcreate(ctx, debugOutput, debugFile);
  if (ctx->mip_branchrule == 2 || ctx->mip_branchrule == 3) bb->strongState = SBcreate(ctx, debugOutput, debugFile);
  allocDoubleArray(ctx, &bb->intValues, n);
  allocDoubleArray(ctx, &bb->heurX, n);
  allocDoubleArray(ctx, &bb->branchX, n);
  allocDoubleArray(ctx, &bb->heurLambda, n + m);
  // The rounding heuristic evaluates its point into heurC: one value per evaluated row (the
  // residuals of a least-squares model, which has no constraints).
  allocDoubleArray(ctx, &bb->heurC, static_cast<uint64_t>(evalRowCount(ctx)));
  return bb;
}

void BBfree(BB_record *bb, QBX_context *ctx) {
  (void)ctx;
  if (bb == nullptr) return;
  if (bb->run != nullptr && bb->run->bbRecord == bb) bb->run->bbRecord = nullptr;
  BBfreeHookWork(bb);
  ROUNDfree(bb->roundState);
  SBfree(bb->strongState);
  freeDoubleArray(&bb->intValues);
  freeDoubleArray(&bb->heurX);
  freeDoubleArray(&bb->branchX);
  freeDoubleArray(&bb->heurLambda);
  freeDoubleArray(&bb->heurC);
  freeRecord(&bb);
}

void BBsetHooks(BB_record *bb, const BB_hooks *hooks) {
  if (hooks == nullptr)
    memset(&bb->hooks, 0, sizeof bb->hooks);
  else
    bb->hooks = *hooks;
}

int BBrun(BB_record *bb, double *x, double *lambda, int evalRequest, double *obj, double *c, double *objGrad,
          double *jac, double *hess, double *hessVector, void *userParams) {
  (void)objGrad;
  (void)jac;
  (void)hess;
  (void)hessVector;
  QBX_context *ctx = bb->context;
  MINLP_run *run = bb->run;
  QBX_timers *timers = ctx->timerRecord;
  const bool debugTimers = bb->debugOutput > 0;

  for (;;) {
    if (bb->state == BB_DONE) return 0;
    const bool hasInc = MINLPhasIncumbent(run) != 0;

    // Gap test.
    if (hasInc) {
      const double g = MINLPgetAbsGap(run);
      const double inc = MINLPgetIncumbentObj(run);
      if (g <= ctx->mip_integral_gap_abs || g / fmax(1.0, fabs(inc)) <= ctx->mip_integral_gap_rel) {
        MINLPstoreResults(run, bb->current);
        releaseUnlessKept(bb, bb->current);
        debugLine(bb, "Stopping because integrality gap is small enough.\n");
        const int interval = ctx->mip_outinterval > 0 ? ctx->mip_outinterval : 1;
        if (ctx->mip_outlevel != 0 && MINLPgetNumNodes(run) % interval != 0)
          BBprintNodeLine(run, bb->iinf, 0, MINLP_LOG_FORCED, inc);
        copyIncumbent(bb, obj, x, lambda, c);
        bb->state = BB_DONE;
        return 0;
      }
    }
    // Time limits.
    if (cpuTimeReached(timers, QBX_CPU_TIMER_MIP, ctx->mip_maxtimecpu) ||
        timerElapsed(timers, QBX_TIMER_MIP) >= ctx->mip_maxtimereal) {
      releaseUnlessKept(bb, bb->current);
      bb->state = BB_DONE;
      return hasInc ? QB_RC_TIME_LIMIT_FEASIBLE : QB_RC_TIME_LIMIT_INFEASIBLE;
    }

    switch (bb->state) {
      case BB_FIRST: {
        bb->roundingActive = 0;
        bb->strongActive = 0;
        bb->current = TREEselectNode(nullptr, bb->tree, MINLPgetIncumbentObj(run));
        bb->state = bb->current != nullptr ? BB_BRANCH : BB_NEXT;
        if (bb->current != nullptr) {
          // The root was solved by the run driver: branch on its relaxed point.
          if (NODEgetStoredX(bb->current, x) == 0 && run->rootX != nullptr)
            memcpy(x, run->rootX, sizeof(double) * static_cast<size_t>(ctx->numVars));
        }
        break;
      }
      case BB_NEXT: {
        const int r = MINLPstoreResults(run, bb->current);
        releaseUnlessKept(bb, bb->current);
        if (r < 0) {
          bb->state = BB_DONE;
          return r;
        }
        const int numNodes = MINLPgetNumNodes(run);
        if ((ctx->mip_maxnodes > 0 && numNodes >= ctx->mip_maxnodes) ||
            (bb->leafCount > 0 && numNodes >= 2 * bb->leafCount)) {
          bb->state = BB_DONE;
          return hasInc ? QB_RC_MIP_NODE_LIMIT_FEASIBLE : QB_RC_MIP_NODE_LIMIT_INFEASIBLE;
        }
        bb->current = TREEselectNode(bb->current, bb->tree, MINLPgetIncumbentObj(run));
        if (bb->debugFile != nullptr) {
          fprintf(bb->debugFile, "Selected the next node for MINLP BB to be (%p).\n", static_cast<void *>(bb->current));
          if (bb->current != nullptr && run->nodeOps.dump != nullptr)
            run->nodeOps.dump(bb->debugFile, bb->current, "Next selected node");
        }
        if (bb->current == nullptr) {
          debugLine(bb, "No more nodes in the tree, all done.\n");
          bb->state = BB_DONE;
          copyIncumbent(bb, obj, x, lambda, c);
          return hasInc ? QB_RC_MIP_EXHAUSTED_FEASIBLE : QB_RC_MIP_EXHAUSTED_INFEASIBLE;
        }
        MINLPcountNode(run);
        bb->iinf = -1;
        if (NODEdiveStopTest(ctx, bb->current, bb->rootLo, bb->rootUp) == 1) {
          NODEresetSubproblem(ctx, bb->current, bb->useCutPools);
          bb->state = BB_BRANCH;
        } else {
          bb->state = BB_SETUP;
        }
        break;
      }
      case BB_SETUP: {
        const int lim = MINLPcountSolve(run, "BB MINLP-R");
        if (lim != 0) {
          bb->state = BB_DONE;
          return lim;
        }
        if (MINLPkeepsRootSolver(run)) {
          MINLP_tree *t = bb->tree;
          NODEadoptContext(TREEgetKeptChildContext(t), TREEgetKeptSubproblem(t), TREEgetKeptSubX(t),
                           TREEgetKeptSubLambda(t), TREEgetKeptSubC(t), TREEgetKeptSubObjGrad(t), TREEgetKeptSubJac(t),
                           TREEgetKeptSubHess(t), TREEgetKeptSubHessVec(t), TREEgetKeptParentX(t),
                           TREEgetKeptParentLambda(t), bb->current);
        }
        const int rc = setUpRelaxation(bb);
        bb->iinf = -1;
        if (rc == -204 || rc == -205) {
          leafBookkeeping(bb);
          pruneInfeasible(bb, 1);
          BBprintNodeLine(run, -1, rc, MINLP_LOG_PRUNED, NODEgetBound(bb->current));
          bb->state = BB_NEXT;
          break;
        }
        if (rc < 0) {
          debugLine(bb, "ERROR: NODEinitAppRelaxation failed.\n");
          bb->state = BB_DONE;
          return rc;
        }
        if (debugTimers) {
          startTimer(timers, QBX_TIMER_MIP_NODES);
          startTimer(timers, QBX_TIMER_MIP_RELAXED);
        }
        bb->state = BB_RELAX;
        break;
      }
      case BB_RELAX: {
        int iterations = 0;
        float evalSeconds = 0.0f;
        int rc = solveNode(bb, x, lambda, evalRequest, obj, c, userParams, &iterations, &evalSeconds);
        if (rc == MINLP_RC_STEP_MISSING && run->nodeOps.solveRelaxation == nullptr) {
          bb->state = BB_DONE;
          return rc;
        }
        if (ctx->mip_cutting_plane == 2 && bb->hooks.cutRound != nullptr && rc <= 0 && rc >= -199 &&
            static_cast<long long>(*obj) != 0) {
          for (;;) {
            const double before = *obj;
            const int cr = bb->hooks.cutRound(bb, bb->current, x, lambda, userParams);
            if (cr < 0) {
              bb->state = BB_DONE;
              return cr;
            }
            const int sr = setUpRelaxation(bb);
            if (sr < 0 && sr != -204 && sr != -205) {
              debugLine(bb, "ERROR: NODEinitAppRelaxation failed.\n");
              bb->state = BB_DONE;
              return sr;
            }
            if (sr < 0) {
              rc = sr;
              break;
            }
            rc = solveNode(bb, x, lambda, evalRequest, obj, c, userParams, &iterations, &evalSeconds);
            if (rc > 0 || rc < -199 || static_cast<long long>(before - *obj) == 0) break;
          }
        }
        MINLPrecordSolve(rc, run, bb->current, iterations, *obj, evalSeconds);
        MINLP_node *node = bb->current;
        NODEsetNumGlobalCuts(node, static_cast<int>(poolGetNumCuts(NODEgetLocalCutPool(node))));
        if (!NODEisRoot(node)) NODEfreeLocalCutPool(node);
        if (rc <= 0 && debugTimers) {
          stopTimer(timers, QBX_TIMER_MIP_NODES);
          stopTimer(timers, QBX_TIMER_MIP_RELAXED);
        }
        int ended = 0;
        if (endsSearch(bb, rc, &ended)) return ended;
        if (rc >= -299 && rc <= -200) {
          leafBookkeeping(bb);
          // Branched on as well: a relaxation whose LP the simplex found dual infeasible from an
          // infeasible point (unbounded if feasible; pruning it may lose the optimum).
          // Not so a node whose bounds already break a complementarity pair: its solve ended in
          // the bound check with no point (feasibility error 0), and branching it on would only
          // make children as infeasible, without end along an integer with an infinite bound.
          // A verdict doubtful for its small feasibility error is branched on too, so that
          // smaller ranges decide; not so when every integer is fixed at the node: the relaxation
          // was the node's whole problem, branching would make no child, and the node, left
          // open with its parent's bound, kept the gap from closing to the end (-403).
          const bool proven = NODEboundsBreakComplementarity(node) == 1;
          const bool doubtful =
              bb->absFeasErr < 1e-4 && rc != -204 && rc != -205 && BRANCHhasCandidate(run, node) == 1;
          if (!proven && (doubtful || !NODEinfeasibilityProven(node, rc))) {
            BBprintNodeLine(run, -1, rc, MINLP_LOG_PLAIN, *obj);
            BBsetMidpoints(ctx, node, bb->rootLo, bb->rootUp, x);
            bb->state = BB_BRANCH;
          } else {
            pruneInfeasible(bb, 1);
            BBprintNodeLine(run, -1, rc, MINLP_LOG_PRUNED, *obj);
            bb->state = BB_NEXT;
          }
        } else if (rc == QB_RC_UNBOUNDED_DETECTED && MINLPisLinear(run) && MINLPhasIncumbent(run)) {
          // A node's LP relaxation restricts the root's, so that one is unbounded too; with an
          // integer-feasible point the (rational) MILP itself is unbounded. Branching on would
          // only end at a relaxation that stalls far out along the ray and passes for a bound.
          BBprintNodeLine(run, -1, rc, MINLP_LOG_PLAIN, *obj);
          releaseUnlessKept(bb, node);
          bb->state = BB_DONE;
          return rc;
        } else if (rc == QB_RC_UNBOUNDED_DETECTED) {
          // The subtree's bound is lost, and branching alone need not end: along a free integer
          // each child is unbounded again. The integers rounded from the relaxation's point are
          // tried first in the fixed-integer NLP; when that is unbounded too the model is, else
          // the node is branched on its bound midpoints as below.
          BBprintNodeLine(run, -1, rc, MINLP_LOG_PLAIN, *obj);
          MINLProundIntegers(ctx, x, bb->intValues);
          BBsetMidpoints(ctx, node, bb->rootLo, bb->rootUp, x);
          memcpy(bb->branchX, x, sizeof(double) * static_cast<size_t>(ctx->numVars));
          bb->state = BB_BRANCH;
          const int lim = MINLPcountSolve(run, "BB MINLP(y_k)");
          if (lim != 0) {
            bb->state = BB_DONE;
            return lim;
          }
          if (NODEinitAppFixedInt(ctx, bb->lincons, bb->rootLo, bb->rootUp, bb->intValues, node, run->childOps) >= 0) {
            if (debugTimers) {
              startTimer(timers, QBX_TIMER_MIP_NODES);
              startTimer(timers, QBX_TIMER_MIP_FIXED);
            }
            bb->unboundedProbe = 1;
            bb->state = BB_FIXED;
          }
        } else if (rc < -199) {
          BBprintNodeLine(run, -1, rc, MINLP_LOG_PLAIN, *obj);
          BBsetMidpoints(ctx, node, bb->rootLo, bb->rootUp, x);
          bb->state = BB_BRANCH;
        } else {
          storeSolved(bb, x, *obj);
          if ((ctx->mip_branchrule == 2 || ctx->mip_branchrule == 3) && bb->pseudoCost != nullptr)
            PSEUDOupdate(ctx, node, bb->pseudoCost);
          if (MINLPimprovesIncumbent(run, *obj)) {
            bb->state = BB_INTEGRAL;
          } else if (NODEisRoot(node)) {
            // The root queued again (strong branching tightened its bounds) and fathomed by its
            // bound: that proves the incumbent optimal. Retiring it would drop the tree's bound
            // with it and end the search as exhausted.
            BBprintNodeLine(run, -1, rc, MINLP_LOG_PRUNED, *obj);
            MINLPstoreResults(run, node);
            releaseUnlessKept(bb, node);
            copyIncumbent(bb, obj, x, lambda, c);
            bb->state = BB_DONE;
            return 0;
          } else {
            NODEsetStatus(MINLP_NODE_PRUNED, node, bb->useCutPools);
            BBprintNodeLine(run, -1, rc, MINLP_LOG_PRUNED, *obj);
            bb->state = BB_NEXT;
          }
        }
        break;
      }
      case BB_INTEGRAL: {
        bb->iinf = MINLPcountIntInfeas(ctx, x);
        if (bb->iinf == 0) {
          leafBookkeeping(bb);
          MINLProundIntegers(ctx, x, bb->intValues);
          const int lim = MINLPcountSolve(run, "BB MINLP(y_k)");
          if (lim != 0) {
            bb->state = BB_DONE;
            return lim;
          }
          const int rc = NODEinitAppFixedInt(ctx, bb->lincons, bb->rootLo, bb->rootUp, bb->intValues, bb->current,
                                             run->childOps);
          if (rc < 0) {
            releaseUnlessKept(bb, bb->current);
            NODEsetStatus(MINLP_NODE_SUBPROB_ERROR, bb->current, bb->useCutPools);
            debugLine(bb, "ERROR: NODEinitAppFixedInt failed.\n");
            bb->state = BB_DONE;
            return rc;
          }
          if (debugTimers) {
            startTimer(timers, QBX_TIMER_MIP_NODES);
            startTimer(timers, QBX_TIMER_MIP_FIXED);
          }
          bb->state = BB_FIXED;
        } else {
          BBprintNodeLine(run, bb->iinf, 0, MINLP_LOG_PLAIN, *obj);
          bb->state = BB_HEUR;
        }
        break;
      }
      case BB_FIXED: {
        int iterations = 0;
        float evalSeconds = 0.0f;
        const int rc = solveNode(bb, x, lambda, evalRequest, obj, c, userParams, &iterations, &evalSeconds);
        if (rc == MINLP_RC_STEP_MISSING && run->nodeOps.solveRelaxation == nullptr) {
          bb->state = BB_DONE;
          return rc;
        }
        MINLP_node *node = bb->current;
        if (!NODEisRoot(node)) NODEfreeLocalCutPool(node);
        MINLPrecordSolve(rc, run, node, iterations, *obj, evalSeconds);
        if (rc <= 0 && debugTimers) {
          stopTimer(timers, QBX_TIMER_MIP_NODES);
          stopTimer(timers, QBX_TIMER_MIP_FIXED);
        }
        int ended = 0;
        const int probe = bb->unboundedProbe;
        bb->unboundedProbe = 0;
        if (endsSearch(bb, rc, &ended)) return ended;
        if (rc == QB_RC_UNBOUNDED_DETECTED) {
          // The fixed-integer NLP restricts the model to integral points of the node: unbounded,
          // it shows the model unbounded. Branching at its integral point would split an integer
          // at its own value, without end along a free one.
          if (!probe) BBprintNodeLine(run, bb->iinf, rc, MINLP_LOG_PLAIN, *obj);  // else printed with the relaxation
          releaseUnlessKept(bb, node);
          bb->state = BB_DONE;
          return rc;
        }
        if (probe) {
          // Not unbounded at the rounded integers: branch the unbounded relaxation as planned.
          memcpy(x, bb->branchX, sizeof(double) * static_cast<size_t>(ctx->numVars));
          bb->state = BB_BRANCH;
        } else if (rc >= -299 && rc <= -200) {
          BBprintNodeLine(run, -1, rc, MINLP_LOG_PLAIN, *obj);
          bb->state = BB_BRANCH;
        } else if (rc < -199) {
          BBprintNodeLine(run, bb->iinf, rc, MINLP_LOG_PLAIN, *obj);
          bb->state = BB_BRANCH;
        } else {
          storeSolved(bb, x, *obj);
          offerIncumbent(bb, x, lambda, c, *obj, bb->absFeasErr, bb->relFeasErr, bb->absOptErr, bb->relOptErr);
          BBprintNodeLine(run, bb->iinf, rc, MINLP_LOG_FIXED_INT, *obj);
          if (NODEisRoot(node)) {
            MINLPstoreResults(run, node);
            releaseUnlessKept(bb, node);
            bb->state = BB_DONE;
            return 0;
          }
          NODEsetStatus(MINLP_NODE_INTFEASIBLE, node, bb->useCutPools);
          if (ctx->mip_terminate == 1) {
            MINLPstoreResults(run, node);
            releaseUnlessKept(bb, node);
            bb->state = BB_DONE;
            return QB_RC_MIP_FIRST_FEASIBLE;
          }
          bb->state = BB_CUTS;
        }
        break;
      }
      case BB_HEUR: {
        BB_heurPoint point = {bb->heurX, bb->heurLambda, bb->heurC, 0.0, 0.0, 0.0, 0.0, 0.0};
        if (ctx->mip_heuristic_diving > 0 && !MINLPhasIncumbent(run) && (MINLPgetNumNodes(run) + 1) % 1000 == 0 &&
            bb->hooks.dive != nullptr) {
          const int dr = bb->hooks.dive(bb, bb->current, &point, userParams);
          if (dr < 0) {
            bb->state = BB_DONE;
            return dr;
          }
          if (dr == 1) {
            offerIncumbent(bb, point.x, point.lambda, point.c, point.obj, point.absFeasErr, point.relFeasErr,
                           point.absOptErr, point.relOptErr);
            if (ctx->mip_terminate == 1) {
              MINLPstoreResults(run, bb->current);
              releaseUnlessKept(bb, bb->current);
              bb->state = BB_DONE;
              return QB_RC_MIP_FIRST_FEASIBLE;
            }
          }
        }
        if (ctx->mip_rounding != 0 && bb->hooks.round != nullptr) {
          if (!bb->roundingActive) {
            startTimer(timers, QBX_TIMER_MIP_ROUNDING);
            ROUNDsavePoint(bb->roundState, x);
            bb->roundingActive = 1;
          }
          const int rr = bb->hooks.round(bb, bb->current, x, &point, userParams);
          bb->roundingActive = 0;
          if (rr < 0) {
            ROUNDrestorePoint(bb->roundState, x);
            stopTimer(timers, QBX_TIMER_MIP_ROUNDING);
            bb->state = BB_DONE;
            return rr;
          }
          if (rr == 0) {
            if (MINLPimprovesIncumbent(run, point.obj) && ctx->mip_outlevel != 0)
              MINLPprintRoundingLine(run, ctx->mip_outlevel, point.obj);
            offerIncumbent(bb, point.x, point.lambda, point.c, point.obj, point.absFeasErr, point.relFeasErr,
                           point.absOptErr, point.relOptErr);
            if (ctx->mip_terminate == 1) {
              ROUNDrestorePoint(bb->roundState, x);
              stopTimer(timers, QBX_TIMER_MIP_ROUNDING);
              bb->state = BB_DONE;
              return QB_RC_MIP_FIRST_FEASIBLE;
            }
          }
          ROUNDrestorePoint(bb->roundState, x);
          stopTimer(timers, QBX_TIMER_MIP_ROUNDING);
        }
        bb->state = BB_BRANCH;
        break;
      }
      case BB_BRANCH: {
        MINLP_node *node = bb->current;
        const bool strong = bb->strongState != nullptr && bb->pseudoCost != nullptr &&
                            ((ctx->mip_branchrule == 2 && ctx->mip_pseudoinit == 2) || ctx->mip_branchrule == 3) &&
                            NODEgetLevel(node) <= ctx->mip_strong_level;
        if (strong) {
          startTimer(timers, QBX_TIMER_MIP_STRONG_BRANCH);
          if (!bb->strongActive) {
            if (SBinit(bb->pseudoCost, node, bb->strongState) == 1) {
              bb->strongActive = 1;
              bb->strongDone = 0;
            } else {
              bb->strongActive = 0;
              bb->strongDone = 1;
            }
          }
          const MINLP_sbSolveArgs args = {bb->heurX, bb->heurLambda, bb->heurC, evalRequest, userParams};
          while (bb->strongDone == 0) {
            if (SBstep(bb->strongState, run, bb->pseudoCost, node, bb->lincons, &args) < 0) {
              bb->strongActive = 0;
              bb->strongDone = 1;
            }
          }
          bb->strongActive = 0;
          SBcopySolution(bb->strongState, x);
          if (SBnodeInfeasible(bb->strongState)) {
            pruneInfeasible(bb, 0);
            BBprintNodeLine(run, -1, -200, MINLP_LOG_PRUNED, NODEgetBound(node));
            bb->state = BB_NEXT;
          } else if (SBboundsChanged(bb->strongState)) {
            TREEaddActive(node, bb->tree);
            bb->state = BB_NEXT;
          } else {
            NODEsetStatus(MINLP_NODE_BRANCHED, node, bb->useCutPools);
            BRANCHnode(run, x, node);
            bb->state = BB_CUTS;
          }
          stopTimer(timers, QBX_TIMER_MIP_STRONG_BRANCH);
        } else {
          NODEsetStatus(MINLP_NODE_BRANCHED, node, bb->useCutPools);
          BRANCHnode(run, x, node);
          bb->state = BB_CUTS;
        }
        break;
      }
      case BB_CUTS: {
        if (bb->hooks.cutRound != nullptr && !NODEisFree(bb->current)) {
          double *subX = nullptr, *subLambda = nullptr;
          NODEgetSubproblem(bb->current, nullptr, &subX, &subLambda, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
          const int cr = bb->hooks.cutRound(bb, bb->current, subX != nullptr ? subX : x,
                                            subLambda != nullptr ? subLambda : lambda, userParams);
          if (cr < 0) {
            bb->state = BB_DONE;
            return cr;
          }
        }
        bb->state = BB_NEXT;
        break;
      }
      default:
        bb->state = BB_DONE;
        return MINLPmissingStep(ctx, "a branch-and-bound state");
    }
  }
}

void BBreleaseRunRecord(MINLP_run *run) {
  if (run == nullptr || run->bbRecord == nullptr) return;
  BBfree(static_cast<BB_record *>(run->bbRecord), run->context);
  run->bbRecord = nullptr;
}
