/*
 * Keeps the state of one mixed-integer solve: it builds the run record, admits better
 * integer-feasible points as incumbents, counts the work done and publishes the results. A
 * subproblem solve is announced with MINLPcountSolve, which enforces the solve limit, and reported
 * afterwards to MINLPrecordSolve. Candidate points go through MINLPupdateIncumbent, and the gap
 * methods compare the accepted objective with the bound of the tree's root. MINLPstoreResults
 * copies this state into the context the run was made for, and MINLPfreeRun calls it one last time
 * while the tree still exists. Most of the small accessors at the end need a live run.
 */
#include "minlp/minlp_run.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/sort_utils.h"
#include "context/timers.h"
#include "linalg/optimality_measures.h"
#include "linalg/sparse.h"
#include "minlp/dump_text.h"
#include "minlp/gub.h"
#include "minlp/lincons.h"
#include "minlp/protected_build.h"
#include "minlp/pseudo_cost.h"
#include "model/solve_summary.h"

namespace {

// The context keeps absolute errors and the scales that turn them into relative ones.
void storeFinalErrors(QBX_context *ctx, double absFeas, double relFeas, double absOpt, double relOpt) {
  ctx->absFeasError = absFeas;
  ctx->absOptError = absOpt;
  // The scale is absolute over relative, so dividing the absolute error by it gives the relative
  // one back: 1e-6 absolute and 1e-8 relative store 100. A positive absolute error with a relative
  // error of 0 stores DBL_MAX, which brings the quotient down to practically 0. With no absolute
  // error the scale is 1, which avoids 0/0.
  ctx->feasScale = (relFeas > 0 && absFeas > 0) ? absFeas / relFeas : (absFeas > 0 ? DBL_MAX : 1.0);
  ctx->optScale = (relOpt > 0 && absOpt > 0) ? absOpt / relOpt : (absOpt > 0 ? DBL_MAX : 1.0);
}

// Serves both the normal release and a build that failed halfway, where the operation table is
// still empty; hence the test for null. The method records go first, because their release routine
// receives the run and may still need its fields. The record itself goes last, and only the local
// pointer is cleared, so callers must drop theirs.
void releaseRun(MINLP_run *run) {
  if (run->nodeOps.releaseMethodRecords != nullptr) run->nodeOps.releaseMethodRecords(run);
  PSEUDOfree(run->pseudoCost);
  run->pseudoCost = nullptr;
  TREEfree(run->tree, run->useCutPools);
  run->tree = nullptr;
  LINCONSfree(&run->extraRows);
  freeDoubleArray(&run->incumbentX);
  freeDoubleArray(&run->incumbentLambda);
  freeDoubleArray(&run->incumbentC);
  freeDoubleArray(&run->rootX);
  freeDoubleArray(&run->rootLo);
  freeDoubleArray(&run->rootUp);
  freeDoubleArray(&run->guidePoints);
  freeIntArray(&run->branchWork);
  LINCONSfree(&run->lincons);
  GUBfree(&run->gub);
  if (run->debugFile != nullptr) fclose(run->debugFile);
  run->debugFile = nullptr;
  freeRecord(&run);
}

// The record goes into the caller's slot before anything else is allocated, so a jump out of a
// later allocation leaves releaseRun a record to clean up.
void buildRun(QBX_context *ctx, int isLinear, int isConvex, MINLP_run **slot) {
  allocRecord(ctx, slot);
  MINLP_run *run = *slot;
  const int n = ctx->numVars, m = ctx->numCons;
  run->context = ctx;
  ctx->eval.evalOk = 1;
  run->isLinear = isLinear;
  run->isConvex = isConvex;
  run->objSense = ctx->objGoal == 1 ? 1 : 0;
  // Starts at the worst value for the sense, so any finite objective compares as better even
  // before hasIncumbent is set.
  run->incumbentObj = run->objSense == 1 ? -DBL_MAX : DBL_MAX;
  run->savedGapAbs = ctx->mip_integral_gap_abs;
  run->savedGapRel = ctx->mip_integral_gap_rel;
  // All conditions must hold together. The test on mip_mir is the strict one: a value of 1 there
  // clears the flag, while 1 is still accepted for the knapsack, zero-half and clique options.
  run->keepRootSolver = (isLinear == 1 && ctx->mip_lpalg == 3 && ctx->mip_method == 1 && ctx->mip_knapsack <= 1 &&
                         ctx->mip_zerohalf <= 1 && ctx->mip_mir < 1 && ctx->mip_clique <= 1)
                            ? 1
                            : 0;
  allocDoubleArray(ctx, &run->incumbentX, static_cast<uint64_t>(n));
  allocDoubleArray(ctx, &run->incumbentLambda, static_cast<uint64_t>(n) + static_cast<uint64_t>(m));
  allocDoubleArray(ctx, &run->incumbentC, static_cast<uint64_t>(m));
  allocDoubleArray(ctx, &run->rootX, static_cast<uint64_t>(n));
  allocDoubleArray(ctx, &run->rootLo, static_cast<uint64_t>(n));
  allocDoubleArray(ctx, &run->rootUp, static_cast<uint64_t>(n));
  // The bounds are copied so the run keeps the starting box whatever happens to the context's
  // arrays. A missing bound array means unbounded, and a missing type array means that every
  // variable is continuous.
  for (int j = 0; j < n; ++j) {
    run->rootLo[j] = ctx->xLoBnds != nullptr ? ctx->xLoBnds[j] : -DBL_MAX;
    run->rootUp[j] = ctx->xUpBnds != nullptr ? ctx->xUpBnds[j] : DBL_MAX;
    const int type = ctx->xTypes != nullptr ? ctx->xTypes[j] : 0;
    if (type == 2) run->numBinary++;
    if (type == 1) run->numInteger++;
  }
  if (ctx->mip_debug > 0) {
    run->debugFile = openOutputFile(ctx, "qdbg_mip.log", 0, 0);
    // A log that cannot be opened does not stop the solve. The writers below test debugFile, not
    // the option, so a null file silences them.
    if (run->debugFile == nullptr) {
      printMessage(ctx, "*** Could not open 'qdbg_mip.log' for output.\n");
      run->debug = 0;
    } else {
      run->debug = ctx->mip_debug;
    }
  }
}

}  // namespace

int MINLPmissingStep(QBX_context *ctx, const char *what) {
  printMessage(ctx, "ERROR: %s is not available in this build.\n", what);
  return MINLP_RC_STEP_MISSING;
}

MINLP_run *MINLPcreateRun(QBX_context *ctx, int isLinear, int isConvex) {
  return buildReleasingOnFailure<MINLP_run>(
      ctx, [ctx, isLinear, isConvex](MINLP_run **slot) { buildRun(ctx, isLinear, isConvex, slot); }, releaseRun);
}

void MINLPfreeRun(MINLP_run *run) {
  if (run == nullptr) return;
  // Results must be stored before the release, since the bound is read from the tree and the
  // incumbent from arrays that are about to be freed.
  if (run->tree != nullptr) MINLPstoreResults(run, nullptr);
  releaseRun(run);
}

// Gives the root and its bound. Without a tree or root the bound is the optimistic value for the
// objective sense, and a null run counts as minimising. Callers that want only the node may pass a
// null bound.
MINLP_node *MINLPgetRootBound(const MINLP_run *run, double *bound) {
  MINLP_node *root = (run != nullptr && run->tree != nullptr) ? TREEgetRoot(run->tree) : nullptr;
  if (bound != nullptr) {
    if (root != nullptr)
      *bound = NODEgetBound(root);
    else
      *bound = NODEoptimisticValue(run != nullptr ? run->objSense : 0);
  }
  return root;
}

double MINLPgetAbsGap(const MINLP_run *run) {
  if (run == nullptr || run->hasIncumbent == 0) return DBL_MAX;
  double bound;
  MINLPgetRootBound(run, &bound);
  // The difference can overflow to infinity when the bound is a huge placeholder; the cap keeps
  // the result finite.
  return fmin(fabs(run->incumbentObj - bound), DBL_MAX);
}

double MINLPgetSignedGap(const MINLP_run *run) {
  if (run == nullptr || run->hasIncumbent == 0) return DBL_MAX;
  double bound;
  MINLPgetRootBound(run, &bound);
  // With incumbent 10 and root bound 9 the gap is 1 when minimising and -1 when maximising.
  double gap = run->objSense == 1 ? bound - run->incumbentObj : run->incumbentObj - bound;
  return fmax(fmin(gap, DBL_MAX), -DBL_MAX);
}

int MINLPstoreResults(MINLP_run *run, MINLP_node *node) {
  if (run == nullptr) return 0;
  QBX_context *ctx = run->context;
  if (run->tree != nullptr) {
    const int n = ctx->numVars;
    ctx->mipNumNodes = run->numNodes;
    ctx->mipNumSolves = run->numSolves;
    ctx->mipAbsGap = MINLPgetAbsGap(run);
    // The divisor is at least 1, so small objectives do not inflate the gap: incumbent 200 with
    // bound 190 gives 10/200 = 0.05, while incumbent 0.5 with bound 0.3 gives 0.2/1 = 0.2.
    ctx->mipRelGap = run->hasIncumbent ? ctx->mipAbsGap / fmax(1.0, fabs(run->incumbentObj)) : DBL_MAX;
    ctx->mipHaveIncumbent = run->hasIncumbent;
    ctx->mipIncumbentObj = run->incumbentObj;
    // The context's array may stem from a model of another size: the first store of the run
    // makes it anew with n entries. Never jumps: this also runs while the record is released.
    if (run->resultXSized == 0 && n > 0) {
      void *p = nullptr;
      // If this fails, the old array stays in place, the flag stays 0 and the copy below is
      // skipped; the next store tries again.
      if (tryAllocZeroed(ctx, &p, static_cast<uint64_t>(n), sizeof(double)) == 0) {
        freeDoubleArray(&ctx->mipIncumbentX);
        ctx->mipIncumbentX = static_cast<double *>(p);
        run->resultXSized = 1;
      }
    }
    if (run->resultXSized == 1) memcpy(ctx->mipIncumbentX, run->incumbentX, sizeof(double) * n);
    double bound;
    MINLPgetRootBound(run, &bound);
    ctx->mipRelaxBound = bound;
  }
  if (node == nullptr) return 0;
  const bool hasCallback = ctx->modelMode == 1 ? ctx->mipNodeCallback != nullptr
                                               : (ctx->nodeRoutine != nullptr || ctx->nodeRoutine64 != nullptr);
  if (!hasCallback) return 0;
  if (run->nodeOps.callUserCallback == nullptr) return MINLPmissingStep(ctx, "The MIP node callback");
  int rc = run->nodeOps.callUserCallback(ctx, node, ctx->modelMode == 1 ? ctx->mipNodeUserParams : ctx->userParams);
  // Only negative codes reach the caller; a positive return from the callback counts as success.
  return rc < 0 ? rc : 0;
}

// A value improves on the incumbent when it beats it by more than the integrality gap the search
// stops at (mip_integral_gap_abs, or mip_integral_gap_rel of max(1, |incumbent|)), and strictly.
// Pruning nodes and taking points with the same margin the gap test accepts is what lets a tree
// explored to its end close its gap: with the optimality tolerances (opttolabs 1e-3) a node whose
// bound lay 8e-4 below the optimal incumbent was pruned, left the root bound there, and the
// search ended "all nodes explored" (-403) at the optimum.
int MINLPimprovesIncumbent(const MINLP_run *run, double obj) {
  if (run->hasIncumbent == 0) return 1;
  const double F = run->incumbentObj;
  const double gain = run->objSense == 1 ? obj - F : F - obj;
  // Written as a negation so that a NaN gain is refused as well.
  if (!(gain > 0.0)) return 0;
  // Both margins must be exceeded. When minimising with incumbent 100 and both gaps 1e-4, 99.995
  // is refused (gain 0.005, relative 5e-5), while 99.98 is accepted (gain 0.02, relative 2e-4).
  return gain > run->savedGapAbs && gain / fmax(1.0, fabs(F)) > run->savedGapRel ? 1 : 0;
}

void MINLPupdateIncumbent(MINLP_run *run, const double *x, const double *lambda, const double *c, double obj,
                          double absFeasErr, double relFeasErr, double absOptErr, double relOptErr) {
  // The NaN test has to come first: without an incumbent MINLPimprovesIncumbent accepts whatever
  // it is given, and a NaN stored here would make every later comparison fail.
  if (isnan(obj) || MINLPimprovesIncumbent(run, obj) == 0) return;
  QBX_context *ctx = run->context;
  const int n = ctx->numVars, m = ctx->numCons;
  run->hasIncumbent = 1;
  run->incumbentObj = obj;
  // A null array leaves the run's earlier copy as it was, so after such a call that part need not
  // belong to the new objective.
  if (x != nullptr && n > 0) memcpy(run->incumbentX, x, sizeof(double) * n);
  if (lambda != nullptr && n + m > 0) memcpy(run->incumbentLambda, lambda, sizeof(double) * (n + m));
  if (c != nullptr && m > 0) memcpy(run->incumbentC, c, sizeof(double) * m);
  storeFinalErrors(ctx, absFeasErr, relFeasErr, absOptErr, relOptErr);
  if (run->debugFile != nullptr) dumpWrite(ctx, run->debugFile, "Making this integer feasible point the new incumbent.\n");
  if (ctx->out_csvinfo != 0) addSolveSummaryHistory(ctx, "Solution", ++run->numSolutionEntries, obj);
}

// Returns 0 and leaves the outputs untouched when there is no incumbent. Each output may be null;
// the others need room for n, n + m and m values.
int MINLPgetIncumbent(const MINLP_run *run, double *obj, double *x, double *lambda, double *c) {
  if (run == nullptr || run->hasIncumbent == 0) return 0;
  const QBX_context *ctx = run->context;
  const int n = ctx->numVars, m = ctx->numCons;
  if (obj != nullptr) *obj = run->incumbentObj;
  if (x != nullptr && n > 0) memcpy(x, run->incumbentX, sizeof(double) * n);
  if (lambda != nullptr && n + m > 0) memcpy(lambda, run->incumbentLambda, sizeof(double) * (n + m));
  if (c != nullptr && m > 0) memcpy(c, run->incumbentC, sizeof(double) * m);
  return 1;
}

double MINLPgetIncumbentObj(const MINLP_run *run) {
  if (run->hasIncumbent) return run->incumbentObj;
  return run->objSense == 1 ? -DBL_MAX : DBL_MAX;
}

// Call this before the solve, and skip the solve on a nonzero return. A limit below 1 means no
// limit. With a limit of 3, calls made at counts 0, 1 and 2 pass and the fourth is refused without
// being counted; the code then tells whether an incumbent exists.
int MINLPcountSolve(MINLP_run *run, const char *label) {
  const int L = run->context->mip_maxsolves;
  if (L < 1 || run->numSolves < L) {
    run->numSolves++;
    if (run->debugFile != nullptr) {
      dumpWrite(run->context, run->debugFile, "\n[%5d] Initializing new Quembra to solve %s\n", run->numSolves, label);
      dumpFlush(run->debugFile);
    }
    return 0;
  }
  if (run->debugFile != nullptr) {
    dumpWrite(run->context, run->debugFile, "Maximum number of NLP solves reached.\n");
    dumpFlush(run->debugFile);
  }
  return run->hasIncumbent ? MINLP_RC_MAXSOLVES_WITH_INCUMBENT : MINLP_RC_MAXSOLVES_NO_INCUMBENT;
}

// The counterpart of MINLPcountSolve once the solve has ended. Iterations, evaluation time and the
// last objective are recorded whatever rc says; the rest is only log output.
void MINLPrecordSolve(int rc, MINLP_run *run, MINLP_node *node, int iterations, double obj, float evalSeconds) {
  QBX_context *ctx = run->context;
  run->numIters += iterations;
  if (ctx->timerRecord != nullptr) ctx->timerRecord->wallTotal[QBX_TIMER_EVAL_ALL] += evalSeconds;
  ctx->mipLastNodeObj = obj;
  if (run->debugFile == nullptr) return;
  dumpWrite(ctx, run->debugFile, "Quembra finished with status %d\n", rc);
  dumpWrite(ctx, run->debugFile, "  Final objective = %24.16e\n", obj);
  if (node != nullptr && run->nodeOps.printSubproblemStats != nullptr) run->nodeOps.printSubproblemStats(node, run->debugFile);
  dumpWrite(ctx, run->debugFile, "\n");
  dumpFlush(run->debugFile);
}

// Counts the integer and binary variables (types 1 and 2) whose value lies further than
// mip_integer_tol from an integer. Without types nothing can be violated, so the count is 0.
int MINLPcountIntInfeas(QBX_context *ctx, const double *x) {
  if (ctx->xTypes == nullptr) return 0;
  int count = 0;
  for (int j = 0; j < ctx->numVars; ++j) {
    if (ctx->xTypes[j] != 1 && ctx->xTypes[j] != 2) continue;
    double k;
    if (nearestIntegralValue(&k, ctx->mip_integer_tol, x[j]) == 0) count++;
  }
  return count;
}

int MINLPcountIntVars(QBX_context *ctx) {
  if (ctx->xTypes == nullptr) return 0;
  int count = 0;
  for (int j = 0; j < ctx->numVars; ++j) count += (ctx->xTypes[j] == 1 || ctx->xTypes[j] == 2) ? 1 : 0;
  return count;
}

void MINLProundIntegers(QBX_context *ctx, const double *x, double *out) {
  for (int j = 0; j < ctx->numVars; ++j) {
    const int type = ctx->xTypes != nullptr ? ctx->xTypes[j] : 0;
    if (type != 1 && type != 2) {
      out[j] = 0;
      continue;
    }
    double k;
    // The rounded value k is used only when the call reports success; otherwise the marker tells
    // the caller that no integer was near enough.
    out[j] = nearestIntegralValue(&k, ctx->mip_integer_tol, x[j]) ? k : MINLP_NOT_INTEGRAL;
  }
}

// The outputs are written only when 1 is returned. Optimality is not examined, so both of its
// errors are reported as DBL_MAX.
int MINLPcheckStartPointFeasible(MINLP_run *run, const double *x, const double *c, double *absFeasErr,
                                 double *relFeasErr, double *absOptErr, double *relOptErr) {
  QBX_context *ctx = run->context;
  if (MINLPcountIntInfeas(ctx, x) != 0) return 0;
  // The pairs count too: a start point with both members of a pair positive passed and stayed the
  // incumbent.
  const double viol = computeHostFeasError(ctx, x, c);
  // The negated comparison also rejects a NaN violation.
  if (!(viol <= 1e-8)) return 0;
  *absFeasErr = viol;
  *relFeasErr = 0.0;
  *absOptErr = DBL_MAX;
  *relOptErr = DBL_MAX;
  return 1;
}

// Recovers the constant term of each row of type 1 as its value minus its Jacobian row times x:
// for 3x + 5 at x = 2, c is 11, the product is 6 and the result is 5. The context's Jacobian
// values must therefore be filled beforehand. Other rows get 0.
void MINLPcomputeLinearConstants(QBX_context *ctx, const double *x, const double *c, double *out) {
  const int m = ctx->numCons;
  if (m <= 0) return;
  void *p = nullptr;
  if (tryAllocZeroed(ctx, &p, static_cast<uint64_t>(m), sizeof(double)) != 0) abortOutOfMemory(ctx);
  double *v = static_cast<double *>(p);
  // Without Jacobian entries v keeps its zeros, and a row of type 1 yields c[i] itself.
  if (ctx->nnzJ > 0 && ctx->jacValues != nullptr)
    multiplyCooAv(ctx, 0, ctx->numVars, m, ctx->nnzJ, ctx->jacValues, ctx->jacIndexCons, ctx->jacIndexVars, x, v);
  for (int i = 0; i < m; ++i) out[i] = (ctx->cTypes != nullptr && ctx->cTypes[i] == 1) ? c[i] - v[i] : 0.0;
  freeDoubleArray(&v);
}

void MINLPaddBoundEntry(MINLP_run *run) {
  QBX_context *ctx = run->context;
  // Bounds are logged for convex models only: in a nonconvex one a locally solved relaxation
  // proves no bound.
  if (ctx->out_csvinfo == 0 || run->isConvex != 1) return;
  double bound;
  MINLPgetRootBound(run, &bound);
  addSolveSummaryHistory(ctx, "Bound", ++run->numBoundEntries, bound);
}

void MINLPsetGuidePoints(MINLP_run *run, int count, const double *points) {
  QBX_context *ctx = run->context;
  const int n = ctx->numVars;
  if (count <= 0 || points == nullptr || n <= 0) {
    freeDoubleArray(&run->guidePoints);
    run->numGuidePoints = 0;
    return;
  }
  // The new copy is complete before the old array is freed. A failed allocation thus leaves the
  // earlier points and their count intact, and points may even refer to the run's own array.
  double *fresh = nullptr;
  allocDoubleArray(ctx, &fresh, static_cast<uint64_t>(count) * static_cast<uint64_t>(n));
  memcpy(fresh, points, sizeof(double) * static_cast<size_t>(count) * static_cast<size_t>(n));
  freeDoubleArray(&run->guidePoints);
  run->guidePoints = fresh;
  run->numGuidePoints = count;
}

void MINLPcountNode(MINLP_run *run) {
  if (run != nullptr) run->numNodes++;
}
int MINLPgetNumNodes(const MINLP_run *run) { return run != nullptr ? run->numNodes : 0; }
int MINLPgetNumSolves(const MINLP_run *run) { return run != nullptr ? run->numSolves : 0; }
int MINLPgetNumIters(const MINLP_run *run) { return run != nullptr ? run->numIters : 0; }
// From here on the accessors read the run without a null test, unlike the counters above.
int MINLPhasIncumbent(const MINLP_run *run) { return run->hasIncumbent; }
int MINLPisLinear(const MINLP_run *run) { return run->isLinear; }
int MINLPkeepsRootSolver(const MINLP_run *run) { return run->keepRootSolver; }
int MINLPusesCutPools(const MINLP_run *run) { return run->useCutPools; }
// This and the next accessor hand out the run's own arrays, not copies: writes change the run's
// starting bounds, and the pointers end with the run.
double *MINLPgetRootLo(const MINLP_run *run) { return run->rootLo; }
double *MINLPgetRootUp(const MINLP_run *run) { return run->rootUp; }
FILE *MINLPgetDebugFile(const MINLP_run *run) { return run->debugFile; }
