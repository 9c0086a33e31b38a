#include "minlp/hqg.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "context/c_locale_io.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/timers.h"
#include "eval/eval_drivers.h"
#include "minlp/branch_rules.h"
#include "minlp/lincons.h"
#include "minlp/node_branching.h"
#include "minlp/node_log.h"
#include "minlp/node_model.h"
#include "minlp/node_solve.h"
#include "minlp/oa_master.h"

namespace {

enum {
  HQG_BUILD = 0,
  HQG_EVAL_ROOT_FC = 1,
  HQG_EVAL_ROOT_GA = 2,
  HQG_SELECT = 3,
  HQG_MASTER_SETUP = 4,
  HQG_MASTER_SOLVE = 5,
  HQG_INTEGRALITY = 6,
  HQG_NLP_SOLVE = 7,
  HQG_NLP_EVAL_FC = 8,
  HQG_NLP_EVAL_GA = 9,
  HQG_FEAS_SOLVE = 10,
  HQG_FEAS_EVAL_FC = 11,
  HQG_FEAS_EVAL_GA = 12,
  HQG_ROUNDING = 14,
  HQG_BRANCH = 15,
  HQG_CONTINUE = 16,
  HQG_DONE = 17,
  HQG_POINT_EVAL_FC = 18,
  HQG_POINT_EVAL_GA = 19,
  HQG_LIFT_EVAL_FC = 20,
  HQG_LIFT_EVAL_GA = 21
};

enum { KIND_PLAIN = 0, KIND_INFEASIBLE = 1, KIND_FATHOMED = 2, KIND_REFINED = 3, KIND_NLP_INFEASIBLE = 4, KIND_FINAL = 5 };

void debugLine(const MINLP_hqg *h, const char *text) {
  if (h->debugOutput == 1 && h->debugFile != nullptr) {
    fputs(text, h->debugFile);
    fflush(h->debugFile);
  }
}

void debugCode(const MINLP_hqg *h, const char *format, int rc) {
  if (h->debugOutput == 1 && h->debugFile != nullptr) {
    fprintf(h->debugFile, format, rc);
    fflush(h->debugFile);
  }
}

void dumpMaster(const MINLP_hqg *h, const char *title) {
  if (h->debugOutput == 1 && h->debugFile != nullptr) LINCONSdump(h->debugFile, h->master, title);
}

bool solved(int rc) { return rc >= -199 && rc <= 0; }
bool infeasible(int rc) { return rc >= -299 && rc <= -200; }

// 1 when the node's bounds fix every integer and binary variable; x then takes those values.
bool integersFixedAtNode(MINLP_hqg *h, double *x) {
  QBX_context *ctx = h->context;
  if (ctx->xTypes == nullptr) return false;
  for (int j = 0; j < ctx->numVars; ++j) {
    if (ctx->xTypes[j] != 1 && ctx->xTypes[j] != 2) continue;
    if (NODEeffectiveLower(h->current, h->rootLo, j) != NODEeffectiveUpper(h->current, h->rootUp, j)) return false;
  }
  for (int j = 0; j < ctx->numVars; ++j)
    if (ctx->xTypes[j] == 1 || ctx->xTypes[j] == 2) x[j] = NODEeffectiveLower(h->current, h->rootLo, j);
  return true;
}

// The relaxation bound of the node or of its nearest ancestor that has one; false when none has.
bool inheritedBound(const MINLP_node *node, double *bound) {
  for (; node != nullptr; node = node->parent)
    if (node->boundKnown && fabs(node->bound) < 1e300) {
      *bound = node->bound;
      return true;
    }
  return false;
}

// Whether value improves on bound by more than the integrality gap tolerances: lies above it when
// minimising, below it when maximising.
bool boundGain(const MINLP_hqg *h, double bound, double value) {
  const QBX_context *ctx = h->context;
  const double tol = fmax(ctx->mip_integral_gap_abs, ctx->mip_integral_gap_rel * fmax(1.0, fabs(bound)));
  return h->run->objSense == 1 ? value < bound - tol : value > bound + tol;
}

// Whether the incumbent lies within the current node's bounds.
bool incumbentInsideNode(const MINLP_hqg *h) {
  const QBX_context *ctx = h->context;
  const double *x = h->run->incumbentX;
  if (x == nullptr) return false;
  for (int j = 0; j < ctx->numVars; ++j) {
    const double lo = NODEeffectiveLower(h->current, h->rootLo, j), up = NODEeffectiveUpper(h->current, h->rootUp, j);
    const double tol = ctx->feastol * fmax(1.0, fabs(x[j]));
    if (x[j] < lo - tol || x[j] > up + tol) return false;
  }
  return true;
}

// The point at which a flat fractional master is linearized (HQG_POINT_EVAL_GA), in p: the
// master's point x, or, when x lies far out along a flat direction, the point on the segment from
// the root's relaxed solution towards x at kFlatStep times that solution's scale from it. The
// simplex ends such masters at vertices 1e10 out, where the rows have entries of 1e10 and
// constants of 1e20 with rounding errors of 1e4: they did not lift the objective variable, and
// the search branched on until the time limit. Rows nearer the root's point give the curvature
// along the direction at a scale the master resolves; by convexity they hold everywhere.
constexpr double kFlatFar = 1e4, kFlatStep = 10.0;

void linearizationPoint(MINLP_hqg *h, const double *x, double *p) {
  const int n = h->context->numVars;
  memcpy(p, x, sizeof(double) * static_cast<size_t>(n));
  const double *a = h->anchor;
  if (a == nullptr) return;
  double scale = 1.0, dist = 0.0;
  for (int j = 0; j < n; ++j) {
    scale = fmax(scale, fabs(a[j]));
    dist = fmax(dist, fabs(x[j] - a[j]));
  }
  if (!(dist > kFlatFar * scale)) return;
  const double t = kFlatStep * scale / dist;
  for (int j = 0; j < n; ++j) p[j] = fmin(fmax(a[j] + t * (x[j] - a[j]), h->rootLo[j]), h->rootUp[j]);
}

// The barrier method, the last resort for a master LP that the simplex method cannot end; and
// the simplex method (the active-set algorithm), the last resort for masters solved by the
// barrier method.
constexpr int kBarrierAlgorithm = 1;
constexpr int kSimplexAlgorithm = 3;

// The method of a master's last retry: the one its first solves did not use.
int lastResortAlgorithm(const QBX_context *ctx) {
  return ctx->mip_lpalg == kBarrierAlgorithm ? kSimplexAlgorithm : kBarrierAlgorithm;
}

// Whether the masters are solved by an interior-point method (mip_lpalg 1 direct, 2 CG).
bool interiorPointMasters(const QBX_context *ctx) { return ctx->mip_lpalg == 1 || ctx->mip_lpalg == 2; }

// Node solves in a row that may fail before the method gives up. A failed solve leaves no point
// to branch on, so a solver that keeps failing would otherwise make children without end (an
// integer variable without an upper bound never runs out of values).
constexpr int32_t kMaxFailedSolvesInARow = 200;

// Lifts of one node's master at its integral points before the node is branched instead (see
// HQG_NLP_EVAL_GA).
constexpr int32_t kMaxLifts = 20;

// The objective's linearization taken at p (value f, gradient g), evaluated at the point at.
double objectiveRowAt(double f, const double *g, const double *p, const double *at, int n) {
  double v = f;
  for (int j = 0; j < n; ++j) v += g[j] * (at[j] - p[j]);
  return v;
}

int finish(MINLP_hqg *h, int rc) {
  h->state = HQG_DONE;
  return rc;
}

void copyIncumbent(MINLP_hqg *h, double *obj, double *x, double *lambda, double *c) {
  if (MINLPhasIncumbent(h->run)) MINLPgetIncumbent(h->run, obj, x, lambda, c);
}

void markInfeasible(MINLP_hqg *h) {
  MINLP_node *node = h->current;
  NODEsetWorstBound(node);
  if (NODEpropagateBound(h->run, node) == 1) MINLPaddBoundEntry(h->run);
  NODEsetStatus(MINLP_NODE_INFEASIBLE, node, h->useCutPools);
  h->current = nullptr;
}

void setStatus(MINLP_hqg *h, int status) {
  NODEsetStatus(status, h->current, h->useCutPools);
  if (status >= MINLP_NODE_INTFEASIBLE) h->current = nullptr;
}

// Counts a solve and sets up the NLP at the integers intValues in the current node: 0 when it is
// ready to solve, else the code the method ends with (the solve limit, or the set-up's failure,
// with the node marked as a subproblem error).
int setUpFixedIntegerNlp(MINLP_hqg *h) {
  QBX_context *ctx = h->context;
  const int lim = MINLPcountSolve(h->run, "HQG MINLP(y_k)");
  if (lim != 0) return lim;
  const int rc = NODEinitAppFixedInt(ctx, h->cutStore, h->rootLo, h->rootUp, h->intValues, h->current,
                                     h->run->childOps);
  if (rc < 0) {
    setStatus(h, MINLP_NODE_SUBPROB_ERROR);
    debugLine(h, "ERROR: NODEinitAppFixedInt failed.\n");
    return rc;
  }
  return 0;
}

// A node solve that ends the method at once: memory exhaustion and stop requests, and positive
// codes (a request the method cannot serve, never taken for a result). 1 with the code to
// answer in *code.
int endsMethod(MINLP_hqg *h, int rc, int *code) {
  if (h->run->nodeOps.solveRelaxation == nullptr) {
    *code = finish(h, rc);
    return 1;
  }
  if (rc == -503 || rc == -504) {
    if (h->current != nullptr) NODEfreeSubproblem(h->current);
    *code = finish(h, rc);
    return 1;
  }
  if (rc > 0) {
    char text[160];
    snprintfC(text, sizeof text, "ERROR: node subproblem solve returned %d.\n", rc);
    printMessage(h->context, "%s", text);
    debugLine(h, text);
    if (h->current != nullptr) NODEfreeSubproblem(h->current);
    *code = finish(h, MINLP_RC_STEP_MISSING);
    return 1;
  }
  return 0;
}

// Counts a node solve that failed (1: the method ends, with its ERROR line, answering the code of
// a subproblem solve limit in *code) or clears the count after a solve that answered.
int countFailure(MINLP_hqg *h, int rc, bool failed, int *code) {
  if (!failed) {
    h->failedInARow = 0;
    return 0;
  }
  if (++h->failedInARow < kMaxFailedSolvesInARow) return 0;
  char text[160];
  snprintfC(text, sizeof text, "ERROR: %d node subproblem solves in a row failed; the last returned %d.\n",
            h->failedInARow, rc);
  printMessage(h->context, "%s", text);
  debugLine(h, text);
  if (h->current != nullptr) NODEfreeSubproblem(h->current);
  // The method stops as at a subproblem solve limit: the failed solve's own code (-301 from an
  // unbounded master, say) would call a model with an integer-feasible point infeasible.
  *code = finish(h, MINLPhasIncumbent(h->run) ? MINLP_RC_MAXSOLVES_WITH_INCUMBENT : MINLP_RC_MAXSOLVES_NO_INCUMBENT);
  return 1;
}

int solveNode(MINLP_hqg *h, double *x, double *lambda, int evalRequest, double *obj, double *c, void *userParams) {
  MINLP_run *run = h->run;
  if (run->nodeOps.solveRelaxation == nullptr) return MINLPmissingStep(h->context, "the node relaxation solve");
  int iterations = 0;
  float evalSeconds = 0.0f;
  const int rc = run->nodeOps.solveRelaxation(h->current, x, lambda, evalRequest, obj, c, userParams, &iterations,
                                              &h->absFeasErr, &h->relFeasErr, &h->absOptErr, &h->relOptErr,
                                              &evalSeconds);
  MINLPrecordSolve(rc, run, h->current, iterations, *obj, evalSeconds);
  return rc;
}

// Evaluation failures: -502 for an evaluation error, else the context's status.
int evaluationFailed(MINLP_hqg *h, int rc, const char *text) {
  printMessage(h->context, "%s", text);
  const int code = rc == -502 || h->context->returnCode == -502 ? -502
                   : h->context->returnCode != 0          ? h->context->returnCode
                                                          : (rc < 0 ? rc : -502);
  return finish(h, code);
}

int evalFC(MINLP_hqg *h, double *x, double *obj, double *c, double *objGrad, double *jac, void *userParams,
           const char *text, int *code) {
  const int rc = callbackForFC(h->context, 1, x, nullptr, obj, c, objGrad, jac, nullptr, nullptr, userParams);
  if (rc < 0) {
    *code = evaluationFailed(h, rc, text);
    return 1;
  }
  return 0;
}

int evalGA(MINLP_hqg *h, double *x, double *obj, double *c, double *objGrad, double *jac, void *userParams,
           int *code) {
  const int rc = computeGradients(h->context, x, nullptr, obj, c, objGrad, jac, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, userParams);
  if (rc != 0) {
    *code = evaluationFailed(h, rc, "*** Error evaluating gradients.\n");
    return 1;
  }
  return 0;
}

}  // namespace

MINLP_hqg *HQGcreate(QBX_context *ctx, int debugOutput, FILE *debugFile, MINLP_run *run, MINLP_tree *tree,
                     MINLP_lincons *cutStore, double *rootLo, double *rootUp) {
  MINLP_hqg *h = nullptr;
  allocRecord(ctx, &h);
  h->context = ctx;
  h->run = run;
  h->debugOutput = debugOutput;
  h->debugFile = debugFile;
  h->tree = tree;
  h->cutStore = cutStore;
  h->rootLo = rootLo;
  h->rootUp = rootUp;
  h->iinf = -1;
  h->useCutPools = MINLPusesCutPools(run);
  // Later allocations may jump: the record is reachable from the run (released with it).
  if (run != nullptr) run->hqgRecord = h;
  const uint64_t n = static_cast<uint64_t>(ctx->numVars), m = static_cast<uint64_t>(ctx->numCons);
  h->roundState = ROUNDcreate(ctx, debugOutput, debugFile);
  allocDoubleArray(ctx, &h->intValues, n);
  allocDoubleArray(ctx, &h->heurX, n);
  allocDoubleArray(ctx, &h->anchor, n);
  allocDoubleArray(ctx, &h->branchX, n);
  allocDoubleArray(ctx, &h->masterX, n);
  allocDoubleArray(ctx, &h->heurLambda, n + m);
  // The rounding heuristic evaluates its point into heurC: one value per evaluated row (the
  // residuals of a least-squares model, which has no constraints).
  allocDoubleArray(ctx, &h->heurC, static_cast<uint64_t>(evalRowCount(ctx)));
  return h;
}

void HQGfree(MINLP_hqg *h) {
  if (h == nullptr) return;
  if (h->run != nullptr && h->run->hqgRecord == h) h->run->hqgRecord = nullptr;
  ROUNDfree(h->roundState);
  LINCONSfree(&h->master);
  freeDoubleArray(&h->intValues);
  freeDoubleArray(&h->heurX);
  freeDoubleArray(&h->anchor);
  freeDoubleArray(&h->branchX);
  freeDoubleArray(&h->masterX);
  freeDoubleArray(&h->heurLambda);
  freeDoubleArray(&h->heurC);
  freeRecord(&h);
}

void HQGlogLine(MINLP_hqg *h, int a, int b, int kind, double obj) {
  QBX_context *ctx = h->context;
  MINLP_run *run = h->run;
  const int level = ctx->mip_outlevel;
  if (level == 0) return;
  const int interval = ctx->mip_outinterval > 0 ? ctx->mip_outinterval : 1;
  if (a != 0 && kind != KIND_FINAL && run->numNodes % interval != 0) return;
  const int active = h->tree != nullptr ? TREEgetNumActive(h->tree) : 0;
  char P[64], G[96], W[32], line[400];
  snprintfC(P, sizeof P, "%6d  %6d", run->numNodes, active);
  double bound;
  MINLPgetRootBound(run, &bound);
  if (level == 1) {
    if (run->hasIncumbent)
      snprintfC(G, sizeof G, "%14.6e  %14.6e", bound, run->incumbentObj);
    else
      snprintfC(G, sizeof G, "%14.6e                ", bound);
    W[0] = '\0';
  } else {
    if (run->hasIncumbent)
      snprintfC(G, sizeof G, "%10.2e  %10.2e ", bound, run->incumbentObj);
    else
      snprintfC(G, sizeof G, "%10.2e             ", bound);
    snprintfC(W, sizeof W, "%10.3f", static_cast<double>(timerElapsed(ctx->timerRecord, QBX_TIMER_MIP)));
  }
  const char *S = level == 1 ? "         " : "     ";
  const char *tag = kind == KIND_INFEASIBLE ? "pr"
                    : kind == KIND_FATHOMED ? " f"
                    : kind == KIND_REFINED  ? "re"
                    : kind == KIND_NLP_INFEASIBLE ? "ri"
                                                  : "  ";
  const char marker = a == 0 ? '*' : ' ';
  const bool failed = b != 0 && (b < -199 || b > -100);
  if (run->numNodes == 0) {
    if (level == 1)
      snprintfC(line, sizeof line, "  %s        %14.6e %s  %s\n", P, obj, tag, G);
    else
      snprintfC(line, sizeof line, "  %s        %14.6e %s  %s %s\n", P, obj, tag, G, W);
  } else if (a <= 0 && failed) {
    if (infeasible(b))
      snprintfC(line, sizeof line, "  %s %s   INFEASIBLE  %s  %s %s\n", P, S, tag, G, W);
    else if (b == -300)
      snprintfC(line, sizeof line, "  %s %s    UNBOUNDED  %s  %s %s\n", P, S, tag, G, W);
    else
      snprintfC(line, sizeof line, "  %s %s   FAILED %3d %s  %s %s\n", P, S, b, tag, G, W);
  } else if (a < 0) {
    if (level == 1)
      snprintfC(line, sizeof line, "  %s          %14.6e %s  %s\n", P, obj, tag, G);
    else
      snprintfC(line, sizeof line, "  %s          %10.2e %s  %s %s\n", P, obj, tag, G, W);
  } else if (a == 0) {
    if (level == 1)
      snprintfC(line, sizeof line, "%c %s  %6d  %14.6e %s  %s\n", marker, P, a, obj, tag, G);
    else
      snprintfC(line, sizeof line, "%c %s  %6d  %10.2e %s  %s %s\n", marker, P, a, obj, tag, G, W);
  } else if (failed) {
    if (infeasible(b))
      snprintfC(line, sizeof line, "  %s  %6d     INFEASIBLE  %s  %s %s\n", P, a, tag, G, W);
    else if (b == -300)
      snprintfC(line, sizeof line, "  %s  %6d      UNBOUNDED  %s  %s %s\n", P, a, tag, G, W);
    else
      snprintfC(line, sizeof line, "  %s  %6d      FAILED %3d %s  %s %s\n", P, a, b, tag, G, W);
  } else {
    if (level == 1)
      snprintfC(line, sizeof line, "%c %s  %6d                 %s  %s\n", marker, P, a, tag, G);
    else
      snprintfC(line, sizeof line, "%c %s  %6d             %s  %s %s\n", marker, P, a, tag, G, W);
  }
  MINLPlogLine(run, line);
  // The incumbent beats the bound that should limit it (the signed gap: the absolute one is
  // never negative).
  if (MINLPgetSignedGap(run) < -ctx->mip_integral_gap_abs)
    MINLPlogLine(run, "  WARNING -- integrality gap is negative\n");
}

int HQGrun(MINLP_hqg *h, double *x, double *lambda, int evalRequest, double *obj, double *c, double *objGrad,
           double *jac, double *hess, double *hessVector, void *userParams) {
  (void)hess;
  (void)hessVector;
  QBX_context *ctx = h->context;
  MINLP_run *run = h->run;
  const int n = ctx->numVars;
  bool entry = true;
  int code = 0;

  for (;;) {
    if (h->state == HQG_DONE) return 0;
    const bool passStart = entry || h->state == HQG_SELECT;
    const bool hasInc = MINLPhasIncumbent(run) != 0;
    // Gap test (not when resuming the evaluations of an NLP solution).
    if (passStart &&
        !(entry && (h->state == HQG_NLP_EVAL_FC || h->state == HQG_NLP_EVAL_GA || h->state == HQG_POINT_EVAL_FC ||
                    h->state == HQG_POINT_EVAL_GA || h->state == HQG_LIFT_EVAL_FC || h->state == HQG_LIFT_EVAL_GA)) &&
        hasInc) {
      const double g = MINLPgetAbsGap(run);
      const double inc = MINLPgetIncumbentObj(run);
      if (g <= ctx->mip_integral_gap_abs || g / fmax(1.0, fabs(inc)) <= ctx->mip_integral_gap_rel) {
        if (h->current != nullptr) {
          MINLPstoreResults(run, h->current);
          NODEfreeSubproblem(h->current);
        } else {
          MINLPstoreResults(run, nullptr);
        }
        debugLine(h, "Stopping because integrality gap is small enough.\n");
        const int interval = ctx->mip_outinterval > 0 ? ctx->mip_outinterval : 1;
        if (ctx->mip_outlevel != 0 && MINLPgetNumNodes(run) % interval != 0)
          HQGlogLine(h, h->iinf, 0, KIND_FINAL, inc);
        copyIncumbent(h, obj, x, lambda, c);
        return finish(h, 0);
      }
    }
    // Time limits.
    if (passStart && (cpuTimeReached(ctx->timerRecord, QBX_CPU_TIMER_MIP, ctx->mip_maxtimecpu) ||
                      timerElapsed(ctx->timerRecord, QBX_TIMER_MIP) >= ctx->mip_maxtimereal)) {
      if (h->current != nullptr) NODEfreeSubproblem(h->current);
      return finish(h, hasInc ? QB_RC_TIME_LIMIT_FEASIBLE : QB_RC_TIME_LIMIT_INFEASIBLE);
    }
    entry = false;

    switch (h->state) {
      case HQG_BUILD: {
        MINLP_node *root = TREEgetRoot(h->tree);
        if (root != nullptr && NODEgetStoredX(root, x) == 1) {
          *obj = NODEgetStoredObj(root);
        } else if (MINLPisLinear(run)) {
          // No relaxed solution (the root stopped at a limit, often far out along a ray): the
          // objective row of a linear model is exact at any point, so it is taken at the bound
          // point nearest the origin and its own objective value. The root's last iterate and
          // the objective on hand do not belong together, and the row's bound came out 1.8e308.
          for (int j = 0; j < n; ++j) x[j] = fmin(fmax(0.0, h->rootLo[j]), h->rootUp[j]);
          if (evalFC(h, x, obj, c, objGrad, jac, userParams, "*** Error evaluating functions.\n", &code)) return code;
        } else if (run->rootX != nullptr) {
          memcpy(x, run->rootX, sizeof(double) * static_cast<size_t>(n));
        }
        LINCONSfree(&h->master);
        HQGbuildMaster(ctx, h, x, objGrad, jac, *obj, &h->master);
        memcpy(h->anchor, x, sizeof(double) * static_cast<size_t>(n));
        h->roundingActive = 0;
        h->state = MINLPisLinear(run) ? HQG_SELECT : HQG_EVAL_ROOT_FC;
        break;
      }
      case HQG_EVAL_ROOT_FC:
        h->state = HQG_EVAL_ROOT_GA;
        if (evalFC(h, x, obj, c, objGrad, jac, userParams, "*** Error evaluating functions.\n", &code)) return code;
        break;
      case HQG_EVAL_ROOT_GA:
        if (evalGA(h, x, obj, c, objGrad, jac, userParams, &code)) return code;
        HQGaddLinearizations(ctx, h, x, lambda, c, *obj, objGrad, jac, h->master);
        dumpMaster(h, "TBD updated HQG master with MINLP-R 0");
        h->state = HQG_SELECT;
        break;
      case HQG_SELECT: {
        if (MINLPgetNumNodes(run) == 1 && h->current == nullptr) h->current = TREEgetRoot(h->tree);
        if (h->current != nullptr) {
          const int r = MINLPstoreResults(run, h->current);
          NODEfreeSubproblem(h->current);
          if (r < 0) return finish(h, r);
        }
        const int numNodes = MINLPgetNumNodes(run);
        if (ctx->mip_maxnodes > 0 && numNodes >= ctx->mip_maxnodes)
          return finish(h, hasInc ? QB_RC_MIP_NODE_LIMIT_FEASIBLE : QB_RC_MIP_NODE_LIMIT_INFEASIBLE);
        h->current = TREEselectNode(h->current, h->tree, MINLPgetIncumbentObj(run));
        if (h->debugOutput == 1 && h->debugFile != nullptr) {
          fprintf(h->debugFile, "Selected the next node for MINLP HQG to be (%p).\n", static_cast<void *>(h->current));
          if (h->current != nullptr && run->nodeOps.dump != nullptr)
            run->nodeOps.dump(h->debugFile, h->current, "Next selected node");
        }
        if (h->current == nullptr) {
          debugLine(h, "No more nodes in the tree, all done.\n");
          copyIncumbent(h, obj, x, lambda, c);
          return finish(h, hasInc ? QB_RC_MIP_EXHAUSTED_FEASIBLE : QB_RC_MIP_EXHAUSTED_INFEASIBLE);
        }
        MINLPcountNode(run);
        h->masterBounded = 0;
        h->masterPointKept = 0;
        h->state = HQG_MASTER_SETUP;
        break;
      }
      case HQG_MASTER_SETUP: {
        const int lim = MINLPcountSolve(run, "HQG Master-R");
        if (lim != 0) return finish(h, lim);
        // A retried master bounds the objective variable on the improving side (see
        // HQG_MASTER_SOLVE); otherwise it is free.
        const bool bounded = h->masterBounded != 0;
        const bool maximising = run->objSense == 1;
        const double etaLo = bounded && !maximising ? h->masterBound : -DBL_MAX;
        const double etaUp = bounded && maximising ? h->masterBound : DBL_MAX;
        const int rc = NODEinitHQGRelaxation(ctx, h->master, h->cutStore, h->rootLo, h->rootUp, h->current,
                                             run->childOps, etaLo, etaUp);
        h->iinf = -1;
        if (rc == -204 || rc == -205) {
          const double bound = NODEpessimisticValue(run->objSense);
          markInfeasible(h);
          HQGlogLine(h, -1, rc, KIND_INFEASIBLE, bound);
          h->state = HQG_SELECT;
          break;
        }
        if (rc < 0) {
          debugLine(h, "ERROR: NODEinitHQGRelaxation failed.\n");
          return finish(h, rc);
        }
        // The second retry goes to the other method (see HQG_MASTER_SOLVE).
        if (h->masterBounded == 2 && h->current->childContext != nullptr)
          h->current->childContext->algorithm = lastResortAlgorithm(ctx);
        h->state = HQG_MASTER_SOLVE;
        break;
      }
      case HQG_MASTER_SOLVE: {
        const int rc = solveNode(h, x, lambda, evalRequest, obj, c, userParams);
        if (endsMethod(h, rc, &code)) return code;
        // A master LP that the simplex found dual infeasible from an infeasible point is
        // undecided, not infeasible: it takes the way of a failed solve.
        bool provenInfeasible = infeasible(rc) && NODEinfeasibilityProven(h->current, rc) == 1;
        // Nor is an interior-point master's own infeasible answer a proof while the objective
        // variable is free: the barrier method cannot tell a master unbounded in it (the first
        // linearizations leave it so) from an infeasible one and ends "converged to an
        // infeasible point"; the root was dropped and the search ended "all nodes explored"
        // above the optimum, or at it without proving it. Bounded by the node's inherited bound
        // the master has a bounded objective, and its answer then stands.
        if (provenInfeasible && interiorPointMasters(ctx) && rc != QB_RC_INFEAS_CON_BOUNDS &&
            rc != QB_RC_INFEAS_VAR_BOUNDS && h->masterBounded == 0 && inheritedBound(h->current, &h->masterBound)) {
          h->masterBounded = 1;
          debugCode(h, "Master LP returned rc=%d with the objective variable free; solving it again bounded.\n", rc);
          h->state = HQG_MASTER_SETUP;
          break;
        }
        // A master that gives no point is solved once more with the objective variable bounded
        // by the node's inherited relaxation bound, which no point of the node's subtree beats.
        // Linearizations taken at a relaxed optimum are flat along the directions in which that
        // optimum is stationary; the stopping error of the NLP leaves them a slope of 1e-8 down
        // one such direction, and the master is unbounded along it. The LP solve stopped at its
        // iteration limit far out on the ray, the node was branched at that point, and the
        // children's masters (as badly scaled) fathomed the optimum: -403 above it.
        // A bounded master that the simplex still ends without a point (it stops at its
        // iteration limit, -400/-410, on masters of a few columns whose linearization rows are
        // nearly parallel) is solved once more by the barrier method (a barrier master, by the
        // simplex method). Branching at the simplex's last iterate instead left the node's
        // subtree to masters as degenerate, and the search stopped at a limit or ended "all
        // nodes explored" with the optimum not proven.
        if (!solved(rc) && !provenInfeasible && h->masterBounded == 1) {
          h->masterBounded = 2;
          debugCode(h, "Master LP returned rc=%d; solving it again by the other method.\n", rc);
          h->state = HQG_MASTER_SETUP;
          break;
        }
        if (!solved(rc) && !provenInfeasible && h->masterBounded == 0 && inheritedBound(h->current, &h->masterBound)) {
          h->masterBounded = 1;
          debugCode(h, "Master LP returned rc=%d; solving it again with the objective variable bounded.\n", rc);
          h->state = HQG_MASTER_SETUP;
          break;
        }
        // Nor can a convex model's master be infeasible at a node that holds the incumbent.
        if (provenInfeasible && h->masterBounded < 2 && MINLPhasIncumbent(run) &&
            incumbentInsideNode(h)) {
          if (h->masterBounded == 0 && !inheritedBound(h->current, &h->masterBound))
            h->masterBound = run->objSense == 1 ? DBL_MAX : -DBL_MAX;
          h->masterBounded = 2;
          debugCode(h, "Master LP returned rc=%d at a node holding the incumbent; solving it again by the other method.\n", rc);
          h->state = HQG_MASTER_SETUP;
          break;
        }
        // The retries this master had; the next node's master starts without any.
        const int retried = h->masterBounded;
        h->masterBounded = 0;
        if (countFailure(h, rc, !solved(rc) && !provenInfeasible, &code)) return code;
        if (provenInfeasible) {
          markInfeasible(h);
          HQGlogLine(h, -1, rc, KIND_INFEASIBLE, *obj);
          h->state = HQG_SELECT;
        } else if (!solved(rc)) {
          HQGlogLine(h, -1, rc, KIND_PLAIN, *obj);
          debugCode(h, "1. NODEsolveRelaxation returned rc=%d\n", rc);
          // A master that gives no point (unbounded while its linearizations are few) cannot be
          // branched on when the node fixes every integer: the NLP at those integers decides
          // the node instead, and its linearizations refine the master. Branching there found
          // no variable, dropped the node and ended "all nodes explored" above the optimum.
          if (integersFixedAtNode(h, x)) {
            h->state = HQG_INTEGRALITY;
          } else if (rc == QB_RC_UNBOUNDED_DETECTED) {
            // Along a free integer that drifts with the ray every child's master is unbounded
            // again, and branching alone ran into the node limit. The NLP at the integers
            // rounded from the master's point is tried first: unbounded as well, it shows the
            // model unbounded (HQG_NLP_SOLVE); otherwise the node is branched at this point.
            MINLProundIntegers(ctx, x, h->intValues);
            memcpy(h->branchX, x, sizeof(double) * static_cast<size_t>(n));
            h->state = HQG_BRANCH;
            const int lim = MINLPcountSolve(run, "HQG MINLP(y_k)");
            if (lim != 0) return finish(h, lim);
            if (NODEinitAppFixedInt(ctx, h->cutStore, h->rootLo, h->rootUp, h->intValues, h->current,
                                    run->childOps) >= 0) {
              h->unboundedProbe = 1;
              h->state = HQG_NLP_SOLVE;
            }
          } else {
            h->state = HQG_BRANCH;
          }
        } else if (retried < 2 && boundGain(h, run->incumbentObj, *obj) &&
                   MINLPhasIncumbent(run) && incumbentInsideNode(h)) {
          // The incumbent with its objective value satisfies every row of a convex model's
          // master, so a master of a node that holds it cannot end above it: the simplex
          // answered "optimal" at a vertex that is not (14.9 for an LP whose optimum is 9.65).
          // Fathoming there left the gap open and the search ended "all nodes explored" with a
          // negative gap. The other method solves the master once more (once: its answer
          // stands, or the node would be solved again without end).
          if (retried == 0 && !inheritedBound(h->current, &h->masterBound))
            h->masterBound = run->objSense == 1 ? DBL_MAX : -DBL_MAX;
          h->masterBounded = 2;
          debugCode(h, "Master LP returned rc=%d above the incumbent; solving it again by the other method.\n", rc);
          h->state = HQG_MASTER_SETUP;
        } else if (boundGain(h, run->incumbentObj, *obj) && MINLPhasIncumbent(run) && incumbentInsideNode(h)) {
          // The barrier's answer lies above the incumbent inside the node as well: the rows do
          // not bound the node (a nonconvex model's linearizations cut off the incumbent), so the
          // master value proves nothing. Fathoming here ended "all nodes explored" on a model
          // unbounded below. The NLP at the incumbent's integers decides the node instead: its
          // linearizations refine the master, and unbounded it shows the model unbounded.
          HQGlogLine(h, -1, rc, KIND_PLAIN, *obj);
          MINLProundIntegers(ctx, run->incumbentX, h->intValues);
          if (const int end = setUpFixedIntegerNlp(h)) return finish(h, end);
          h->state = HQG_NLP_SOLVE;
        } else {
          double before = 0.0;
          h->masterFlat = inheritedBound(h->current, &before) && !boundGain(h, before, *obj) ? 1 : 0;
          h->masterValue = *obj;
          h->masterPointKept = 1;
          NODEsetBound(h->current, *obj);
          if (NODEpropagateBound(run, h->current) == 1) MINLPaddBoundEntry(run);
          if (!MINLPimprovesIncumbent(run, *obj)) {
            debugLine(h, "Does not beat incumbent, fathoming the node.\n");
            HQGlogLine(h, -1, rc, KIND_FATHOMED, *obj);
            setStatus(h, MINLP_NODE_PRUNED);
            h->state = HQG_SELECT;
          } else {
            h->state = HQG_INTEGRALITY;
          }
        }
        break;
      }
      case HQG_INTEGRALITY: {
        h->iinf = MINLPcountIntInfeas(ctx, x);
        // A master point off the integers that the node's bounds fix (the barrier method ends
        // 1e-6 off them) has nothing to branch on: branching made no child and dropped the
        // node, with its NLP at those integers never solved, and left its bound in the tree
        // (the search ended "all nodes explored" with the gap open). That NLP decides the node.
        if (h->iinf > 0 && integersFixedAtNode(h, x)) h->iinf = 0;
        if (h->iinf > 0) {
          HQGlogLine(h, h->iinf, 0, KIND_PLAIN, *obj);
          // A fractional master that branching left at its parent's bound gets the
          // linearizations at its own point (see HQG_POINT_EVAL_GA) before it is branched.
          h->state = h->masterFlat != 0 && !MINLPisLinear(run) ? HQG_POINT_EVAL_FC : HQG_ROUNDING;
          break;
        }
        if (h->masterPointKept != 0) memcpy(h->masterX, x, sizeof(double) * static_cast<size_t>(n));
        MINLProundIntegers(ctx, x, h->intValues);
        if (const int end = setUpFixedIntegerNlp(h)) return finish(h, end);
        h->state = HQG_NLP_SOLVE;
        break;
      }
      case HQG_NLP_SOLVE: {
        const int rc = solveNode(h, x, lambda, evalRequest, obj, c, userParams);
        if (endsMethod(h, rc, &code)) return code;
        if (rc == QB_RC_UNBOUNDED_DETECTED) {
          // The NLP restricts the model to integral points of the node: unbounded, it shows the
          // model unbounded. Branching at its point split an integer at its own value, without
          // end along a free one.
          HQGlogLine(h, 0, rc, KIND_PLAIN, *obj);
          debugCode(h, "2. NODEsolveRelaxation returned rc=%d\n", rc);
          NODEfreeSubproblem(h->current);
          return finish(h, rc);
        }
        if (h->unboundedProbe != 0) {
          // Not unbounded at the rounded integers: the unbounded master is branched as planned.
          h->unboundedProbe = 0;
          memcpy(x, h->branchX, sizeof(double) * static_cast<size_t>(n));
          h->state = HQG_BRANCH;
          break;
        }
        if (countFailure(h, rc, !solved(rc) && !infeasible(rc), &code)) return code;
        if (infeasible(rc)) {
          HQGlogLine(h, 0, rc, KIND_NLP_INFEASIBLE, *obj);
          const int lim = MINLPcountSolve(run, "HQG MINLP-F(y_k)");
          if (lim != 0) return finish(h, lim);
          // The integers stay at the point the NLP was fixed at.
          const int sr = NODEinitFeasFixedInt(ctx, h->cutStore, h->rootLo, h->rootUp, h->intValues, h->current,
                                              run->childOps);
          if (sr < 0) {
            NODEfreeSubproblem(h->current);
            debugLine(h, "ERROR: NODEinitFeasFixedInt failed.\n");
            return finish(h, sr);
          }
          h->state = HQG_FEAS_SOLVE;
        } else if (!solved(rc)) {
          HQGlogLine(h, 0, rc, KIND_PLAIN, *obj);
          debugCode(h, "2. NODEsolveRelaxation returned rc=%d\n", rc);
          h->state = HQG_BRANCH;
        } else {
          h->nlpImproved = MINLPimprovesIncumbent(run, *obj);
          MINLPupdateIncumbent(run, x, lambda, c, *obj, h->absFeasErr, h->relFeasErr, h->absOptErr, h->relOptErr);
          h->state = HQG_NLP_EVAL_FC;
        }
        break;
      }
      case HQG_NLP_EVAL_FC:
      case HQG_FEAS_EVAL_FC:
        h->state = h->state == HQG_NLP_EVAL_FC ? HQG_NLP_EVAL_GA : HQG_FEAS_EVAL_GA;
        if (evalFC(h, x, obj, c, objGrad, jac, userParams, "*** Error evaluating FC.\n", &code)) return code;
        break;
      case HQG_NLP_EVAL_GA: {
        if (evalGA(h, x, obj, c, objGrad, jac, userParams, &code)) return code;
        HQGaddLinearizations(ctx, h, x, lambda, c, *obj, objGrad, jac, h->master);
        const bool sameIntegers = !h->nlpImproved && NODEsameIntPoint(x, ctx, h->current);
        if (sameIntegers && h->masterPointKept != 0 && !MINLPisLinear(run) && boundGain(h, h->masterValue, *obj)) {
          // The master came back to the integers of the node's last NLP with a value below that
          // NLP's: the rows taken at the NLP's solution did not lift it there. By convexity
          // they bound that NLP's value on those integers, so the master's point lies far out
          // on a direction along which the rows are flat (the stopping error of the NLP leaves
          // them a slope of 1e-8 down a direction in which its solution is stationary; the
          // simplex ends 1e12 out). Fathoming the node as "no better integers" dropped the
          // optimum in it: -403 above it. The rows at the master's point (or nearer the root's
          // point when it is far out) lift the master along that direction, and the node is
          // solved again; when they would not lift it, or after kMaxLifts lifts of one node,
          // the node is branched at these integers instead.
          HQGlogLine(h, 0, 0, KIND_REFINED, *obj);
          dumpMaster(h, "TBD updated HQG master with MINLP-R");
          if (h->liftNode != h->current) {
            h->liftNode = h->current;
            h->lifts = 0;
          }
          h->state = ++h->lifts <= kMaxLifts ? HQG_LIFT_EVAL_FC : HQG_BRANCH;
          break;
        }
        if (sameIntegers) {
          debugLine(h, "Integers fixed does not beat incumbent, fathoming the node.\n");
          HQGlogLine(h, 0, 0, KIND_FATHOMED, *obj);
          setStatus(h, MINLP_NODE_INTFEASIBLE);
        } else {
          HQGlogLine(h, 0, 0, KIND_REFINED, *obj);
          NODEstoreIntPoint(x, ctx, h->current);
          TREEaddActive(h->current, h->tree);
        }
        dumpMaster(h, "TBD updated HQG master with MINLP-R");
        if (ctx->mip_terminate == 1) return finish(h, QB_RC_MIP_FIRST_FEASIBLE);
        h->state = HQG_SELECT;
        break;
      }
      case HQG_FEAS_SOLVE: {
        const int rc = solveNode(h, x, lambda, evalRequest, obj, c, userParams);
        if (endsMethod(h, rc, &code)) return code;
        if (countFailure(h, rc, !solved(rc), &code)) return code;
        if (!solved(rc)) {
          HQGlogLine(h, 0, rc, KIND_PLAIN, *obj);
          debugCode(h, infeasible(rc) ? "3. NODEsolveRelaxation returned rc=%d\n" : "4. NODEsolveRelaxation returned rc=%d\n",
                    rc);
          h->state = HQG_BRANCH;
        } else {
          h->state = HQG_FEAS_EVAL_FC;
        }
        break;
      }
      case HQG_FEAS_EVAL_GA: {
        if (evalGA(h, x, obj, c, objGrad, jac, userParams, &code)) return code;
        HQGlogLine(h, 0, 0, KIND_REFINED, *obj);
        HQGaddFeasLinearizations(ctx, h, x, c, jac, h->master);
        dumpMaster(h, "TBD updated HQG master with MINLP-FR");
        if (!NODEsameIntPoint(x, ctx, h->current)) {
          NODEstoreIntPoint(x, ctx, h->current);
          TREEaddActive(h->current, h->tree);
          h->state = HQG_SELECT;
        } else if (integersFixedAtNode(h, x)) {
          // The node's bounds fix every integer, so these are its only integers and branching
          // makes no child: the node left the search as a branched node without children, and
          // its bound (the master's, below the incumbent) stayed in the tree. The gap never
          // closed and the search ended "all nodes explored" at the optimum without proving it.
          // Like a node whose relaxation is infeasible, the node is marked infeasible.
          markInfeasible(h);
          h->state = HQG_SELECT;
        } else {
          // The master came back to the integers whose NLP failed, so the feasibility rows did
          // not cut them off (an NLP that stops "no progress" proves nothing). Dropping the node
          // dropped every other integer point under it, and the search ended "all nodes
          // explored" above the optimum: the node is branched at those integers instead.
          h->state = HQG_BRANCH;
        }
        break;
      }
      case HQG_POINT_EVAL_FC: {
        h->state = HQG_POINT_EVAL_GA;
        linearizationPoint(h, x, h->heurX);
        const int rc = callbackForFC(ctx, 1, h->heurX, nullptr, obj, c, objGrad, jac, nullptr, nullptr, userParams);
        // A point far out on a flat direction may be outside the functions' domain: the node
        // is then branched without the rows.
        if (rc == QB_RC_EVALUATION_FAILURE) h->state = HQG_ROUNDING;
        else if (rc < 0) return evaluationFailed(h, rc, "*** Error evaluating FC.\n");
        break;
      }
      case HQG_POINT_EVAL_GA: {
        // The master's value at a fractional point stayed at its parent's bound: its rows are
        // flat there (linearizations at a relaxed optimum do not rise along the directions in
        // which that optimum is stationary), so every child along such a direction has the same
        // bound and branching on an integer without bounds never ends (the time limit stopped
        // such runs with 20000 open nodes above the optimum). The rows at the master's own
        // point lift the objective variable along that direction for the children.
        h->state = HQG_ROUNDING;
        const double *p = h->heurX;
        const int rc = computeGradients(ctx, p, nullptr, obj, c, objGrad, jac, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, userParams);
        if (rc == QB_RC_EVALUATION_FAILURE) break;
        if (rc != 0) return evaluationFailed(h, rc, "*** Error evaluating gradients.\n");
        // The objective row at p, taken at the master's point, against the master's value.
        const double rowAtMaster = objectiveRowAt(*obj, objGrad, p, x, n);
        const int withObjective = boundGain(h, h->masterValue, rowAtMaster) ? 1 : 0;
        HQGaddPointLinearizations(ctx, h, p, c, *obj, objGrad, jac, withObjective, h->master);
        dumpMaster(h, "TBD updated HQG master at a fractional master point");
        break;
      }
      case HQG_LIFT_EVAL_FC: {
        // x keeps the NLP's solution (integral) for the branch that ends a lift that fails.
        h->state = HQG_BRANCH;
        linearizationPoint(h, h->masterX, h->heurX);
        const int rc = callbackForFC(ctx, 1, h->heurX, nullptr, obj, c, objGrad, jac, nullptr, nullptr, userParams);
        if (rc == QB_RC_EVALUATION_FAILURE) break;
        if (rc < 0) return evaluationFailed(h, rc, "*** Error evaluating FC.\n");
        h->state = HQG_LIFT_EVAL_GA;
        break;
      }
      case HQG_LIFT_EVAL_GA: {
        h->state = HQG_BRANCH;
        const double *p = h->heurX;
        const int rc = computeGradients(ctx, p, nullptr, obj, c, objGrad, jac, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, userParams);
        if (rc == QB_RC_EVALUATION_FAILURE) break;
        if (rc != 0) return evaluationFailed(h, rc, "*** Error evaluating gradients.\n");
        if (!boundGain(h, h->masterValue, objectiveRowAt(*obj, objGrad, p, h->masterX, n))) break;
        HQGaddPointLinearizations(ctx, h, p, c, *obj, objGrad, jac, 1, h->master);
        dumpMaster(h, "TBD updated HQG master at an integral master point");
        TREEaddActive(h->current, h->tree);
        h->state = HQG_SELECT;
        break;
      }
      case HQG_ROUNDING: {
        if (ctx->mip_rounding != 0) {
          ROUNDsavePoint(h->roundState, x);
          h->roundingActive = 1;
          memcpy(h->heurX, x, sizeof(double) * static_cast<size_t>(n));
          double hobj = 0.0, afe = 0.0, rfe = 0.0, aoe = 0.0, roe = 0.0;
          float evalSeconds = 0.0f;
          const int rr = ROUNDrun(h->roundState, run, h->current, h->cutStore, h->heurX, h->heurLambda, evalRequest,
                                  &hobj, h->heurC, objGrad, jac, userParams, &afe, &rfe, &aoe, &roe, &evalSeconds);
          h->roundingActive = 0;
          if (rr == 0) {
            if (MINLPimprovesIncumbent(run, hobj) && ctx->mip_outlevel != 0)
              MINLPprintRoundingLine(run, ctx->mip_outlevel, hobj);
            MINLPupdateIncumbent(run, h->heurX, h->heurLambda, h->heurC, hobj, afe, rfe, aoe, roe);
            if (ctx->mip_terminate == 1) {
              ROUNDrestorePoint(h->roundState, x);
              return finish(h, QB_RC_MIP_FIRST_FEASIBLE);
            }
          }
          ROUNDrestorePoint(h->roundState, x);
        }
        h->state = HQG_BRANCH;
        break;
      }
      case HQG_BRANCH:
        NODEsetStatus(MINLP_NODE_BRANCHED, h->current, h->useCutPools);
        BRANCHnode(run, x, h->current);
        h->state = HQG_SELECT;
        break;
      case HQG_CONTINUE:
        h->state = HQG_SELECT;
        break;
      default:
        return finish(h, MINLPmissingStep(ctx, "a hybrid method state"));
    }
  }
}
