#include "minlp/node_solve.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "activeset/activeset_state.h"
#include "context/memory.h"
#include "context/messages.h"
#include "context/timers.h"
#include "minlp/minlp_subproblem.h"
#include "minlp/node_branching.h"
#include "xquembra.h"

namespace {

// A line of 79 asterisks and its newline.
const char *starLine() {
  static const char line[] =
      "*******************************************************************************\n";
  return line;
}

double childEvalTime(const QBX_context *child) {
  const QBX_timers *t = child->timerRecord;
  if (t == nullptr) return 0.0;
  return static_cast<double>(t->wallTotal[QBX_TIMER_EVAL_FC]) + t->wallTotal[QBX_TIMER_EVAL_GA] +
         t->wallTotal[QBX_TIMER_EVAL_H];
}

// A child of the current interface calls its own copies of the host's routines, so it counts
// their evaluations itself; they are evaluations of the parent's solve too (a child of the older
// interface reaches the host through the parent's routines, which count there). Every child
// solve starts its counters from 0.
void addChildEvaluations(QBX_context *parent, const QBX_context *child) {
  if (parent == nullptr || parent == child) return;
  parent->numFCEvals += child->numFCEvals;
  parent->numGAEvals += child->numGAEvals;
  parent->numHEvals += child->numHEvals;
  parent->numHVEvals += child->numHVEvals;
}

// The node's verdict when the multi-algorithm run solved it. The run's best solve is, without a
// feasible one, the least infeasible, which may be one that ended at a limit (-410) while another
// algorithm ended at an infeasible point: the node, given the limit, was branched where the
// single algorithm that ended infeasible would have had it pruned. Without a feasible solve an
// infeasible end outranks a limit: the node gets the code and feasibility error of the infeasible
// solve with the largest error, and its usual test of that pair (pruned, or branched as an
// unreliable infeasible end) follows. A solve the run took as feasible keeps the best solve's
// verdict.
int multiAlgorithmVerdict(const QBX_context *child, int rc, double bestFeasError, double *absFeasError) {
  const bool infeasibleEnd = rc >= -299 && rc <= -200;
  const bool unsolved = infeasibleEnd || (rc >= -499 && rc <= -400);
  if (child->algorithm != 5 || !unsolved || child->maFeasibleFound != 0 || child->maInfeasibleCode == 0) return rc;
  if (infeasibleEnd && bestFeasError >= child->maInfeasibleFeasError) return rc;
  if (absFeasError != nullptr) *absFeasError = child->maInfeasibleFeasError;
  return child->maInfeasibleCode;
}

// The largest amount by which the child's point x breaks one of the child's complementarity
// pairs beyond that pair's tolerance (the parent's feastolabs when the pair has none): the
// smaller member of each pair is to be 0. 0 when every pair holds.
double pairExcess(const QBX_context *child, const QBX_context *parent, const double *x) {
  if (child->numCompCons <= 0 || child->indexComps1 == nullptr || child->indexComps2 == nullptr || x == nullptr)
    return 0.0;
  const double fallback = parent != nullptr ? parent->feastolabs : child->feastolabs;
  double worst = 0.0;
  for (int k = 0; k < child->numCompCons; ++k) {
    const double tol = child->ccFeasTols != nullptr && child->ccFeasTols[k] > 0.0 ? child->ccFeasTols[k] : fallback;
    const double v = fmin(x[child->indexComps1[k]], x[child->indexComps2[k]]);
    if (v > tol) worst = fmax(worst, v);
  }
  return worst;
}

}  // namespace

int NODEsolveRelaxation(MINLP_node *node, double *x, double *lambda, int evalStatus, double *obj, double *c,
                        void *hostUserParams, int *lpIters, double *absFeasError, double *relFeasError,
                        double *absOptError, double *relOptError, float *evalTime) {
  QBX_context *child = node->childContext;
  MINLP_subproblem *sp = node->subproblem;
  if (child == nullptr || sp == nullptr) return QB_RC_INTERNAL_FAILURE;
  const bool root = node->parent == nullptr;
  // 1, 2.
  if (root) printMessage(child, "\n%s", starLine());
  sp->hostUserParams = hostUserParams;

  // 3. The child solve.
  const MINLP_childOps *ops = sp->ops;
  if (ops == nullptr || (child->modelMode ? ops->solveModelChild == nullptr : ops->solveOlderChild == nullptr)) {
    printMessage(sp->parentContext != nullptr ? sp->parentContext : child,
                 "ERROR: No solve routine for the child contexts of node subproblems was given.\n");
    return QB_RC_INTERNAL_FAILURE;
  }
  int rc;
  double objective = 0.0;
  if (child->modelMode) {
    // The evaluation drivers read the record's evaluation part through the child's user data.
    child->userParams = &sp->evalData;
    rc = ops->solveModelChild(child);
    addChildEvaluations(sp->parentContext, child);
    int status = 0;
    QB_get_solution(child, &status, &objective, node->subX, node->subLambda);
  } else {
    rc = ops->solveOlderChild(child, node->subX, node->subLambda, evalStatus, &objective, node->subC,
                              node->subObjGrad, node->subJac, node->subHess, node->subHessVec, sp);
  }
  if (obj != nullptr) *obj = objective;

  // 4. The child's final errors, LP iterations and evaluation time.
  const double bestFeasError = QBX_get_abs_feas_error(child);
  if (absFeasError != nullptr) *absFeasError = bestFeasError;
  rc = multiAlgorithmVerdict(child, rc, bestFeasError, absFeasError);
  // A fixed-integer solve that ends "feasible" at a point breaking one of its complementarity
  // pairs has found no point of the node's problem (a child whose presolve dropped a pair ended
  // 0 at a pair (0.2, 4), and that point became the incumbent of an "integer feasible" end): it
  // is an end at an infeasible point, with the pair's violation as its feasibility error. A
  // relaxation keeps its code: pruned as infeasible, its subtree's optimum was lost.
  if (node->isFixedInteger == 1 && rc >= -199 && rc <= 0) {
    const double excess = pairExcess(child, sp->parentContext, node->subX);
    if (excess > 0.0) {
      rc = QB_RC_INFEAS_CONVERGED;
      if (absFeasError != nullptr) *absFeasError = fmax(*absFeasError, excess);
    }
  }
  if (absOptError != nullptr) *absOptError = QBX_get_abs_opt_error(child);
  if (relFeasError != nullptr) *relFeasError = QBX_get_rel_feas_error(child);
  if (relOptError != nullptr) *relOptError = QBX_get_rel_opt_error(child);
  if (lpIters != nullptr) *lpIters = child->activeSetIterState.lpItersTotal;
  if (evalTime != nullptr) *evalTime = static_cast<float>(childEvalTime(child));

  // 5, 6. Parent-sized results.
  const int n = sp->parentN, m = sp->parentM;
  if (x != nullptr && node->subX != nullptr) memcpy(x, node->subX, sizeof(double) * static_cast<size_t>(n));
  if (node->isNlpSubproblem == 1) {
    if (lambda != nullptr && node->subLambda != nullptr) {
      if (m > 0) memcpy(lambda, node->subLambda, sizeof(double) * static_cast<size_t>(m));
      memcpy(lambda + m, node->subLambda + sp->childM, sizeof(double) * static_cast<size_t>(n));
    }
    if (node->subC != nullptr) {
      QBX_get_constraint_values(child, node->subC);
      if (c != nullptr && m > 0) memcpy(c, node->subC, sizeof(double) * static_cast<size_t>(m));
    }
  }
  // 7, 8.
  node->subSolvePending = 0;
  if (root)
    printMessage(child, "Quembra finished solve of root node relaxation\n");
  else
    printMessage(child, "%s**  Ended solve of a continuous subproblem\n", starLine());
  printMessage(child, "%s\n", starLine());
  return rc;
}

int NODEinfeasibilityProven(const MINLP_node *node, int rc) {
  if (rc < -299 || rc > -200 || rc == QB_RC_INFEAS_CON_BOUNDS || rc == QB_RC_INFEAS_VAR_BOUNDS) return 1;
  const QBX_context *child = node != nullptr ? node->childContext : nullptr;
  return child != nullptr && child->lpModel.lpUnboundedFlag != 0 ? 0 : 1;
}

int NODEboundsBreakComplementarity(const MINLP_node *node) {
  const QBX_context *child = node != nullptr ? node->childContext : nullptr;
  if (child == nullptr || child->numCompCons <= 0 || child->xLoBnds == nullptr || child->indexComps1 == nullptr ||
      child->indexComps2 == nullptr)
    return 0;
  for (int k = 0; k < child->numCompCons; ++k) {
    const int i = child->indexComps1[k], j = child->indexComps2[k];
    if (child->xLoBnds[i] > 0.0 && child->xLoBnds[j] > 0.0) return 1;
  }
  return 0;
}

void NODEstoreSolution(const double *x, MINLP_node *node, double obj) {
  const MINLP_subproblem *sp = node->subproblem;
  QBX_context *child = node->childContext;
  if (sp == nullptr || sp->parentContext == nullptr) return;
  QBX_context *parent = sp->parentContext;
  const int n = sp->parentN, m = sp->parentM;
  if (n > 0) allocDoubleArray(parent, &node->storedX, static_cast<uint64_t>(n));
  if (n > 0) allocIntArray(parent, &node->storedVarStatus, static_cast<uint64_t>(n));
  if (m > 0) allocIntArray(parent, &node->storedConStatus, static_cast<uint64_t>(m));
  node->storedObj = obj;
  node->solutionStored = 1;
  node->storedN = n;
  node->storedM = m;
  if (n > 0) memcpy(node->storedX, x, sizeof(double) * static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) node->storedVarStatus[j] = child != nullptr ? QBX_getVarStatus(child, j) : 0;
  for (int i = 0; i < m; ++i) node->storedConStatus[i] = child != nullptr ? QBX_getConStatus(child, i) : 0;
}

int NODEgetStoredX(const MINLP_node *node, double *x) {
  if (!node->solutionStored || node->storedX == nullptr) return 0;
  memcpy(x, node->storedX, sizeof(double) * static_cast<size_t>(node->storedN));
  return 1;
}

double NODEgetStoredObj(const MINLP_node *node) { return node->storedObj; }

void NODEstoreIntPoint(const double *point, QBX_context *parent, MINLP_node *node) {
  const int n = parent->numVars;
  if (n <= 0) return;
  allocDoubleArray(parent, &node->triedX, static_cast<uint64_t>(n));
  memcpy(node->triedX, point, sizeof(double) * static_cast<size_t>(n));
  node->triedPointStored = 1;
}

int NODEsameIntPoint(const double *point, const QBX_context *parent, const MINLP_node *node) {
  if (!node->triedPointStored || node->triedX == nullptr) return 0;
  const int32_t *types = parent->xTypes;
  if (types == nullptr) return 1;  // no integer variables: nothing differs
  for (int j = 0; j < parent->numVars; ++j) {
    if (types[j] != 1 && types[j] != 2) continue;
    if (!(point[j] == node->triedX[j])) return 0;
  }
  return 1;
}

void NODEsetBound(MINLP_node *node, double value) {
  node->bound = value;
  node->boundKnown = 1;
}

void NODEsetWorstBound(MINLP_node *node) { NODEsetBound(node, NODEpessimisticValue(node->objSense)); }

namespace {

// Whether the node's known bound lies beyond the value f: above it when minimising, below it
// when maximising.
bool beyondValue(const MINLP_node *node, double f) {
  if (!node->boundKnown) return false;
  if (node->objSense == 0) return node->bound > f;
  if (node->objSense == 1) return node->bound < f;
  return false;
}

// The bound of one child slot: the live child's, a retired child's recorded bound, or the
// no-bound value of the parent's sense for a slot whose child is neither (not yet solved).
double slotBound(const MINLP_node *a, const MINLP_node *child, int32_t status, double recorded) {
  if (child != nullptr) return NODEgetBound(child);
  if (status != 0) return recorded;
  return NODEoptimisticValue(a->objSense);
}

}  // namespace

int NODEpropagateBound(MINLP_run *run, MINLP_node *node) {
  (void)run;
  for (MINLP_node *a = node->parent; a != nullptr; a = a->parent) {
    const double b = NODEgetBound(a);
    const double c1 = slotBound(a, a->child1, a->child1Status, a->child1Bound);
    const double c2 = slotBound(a, a->child2, a->child2Status, a->child2Bound);
    // A third child (value branching makes three) counts like the others; a slot that never
    // held one does not.
    const bool hasThird = a->child3 != nullptr || a->child3Status != 0;
    const double c3 = hasThird ? slotBound(a, a->child3, a->child3Status, a->child3Bound) : 0.0;
    const bool isRoot = a->parent == nullptr;
    double e;
    if (a->objSense == 0) {
      e = c1 < c2 ? c1 : c2;
      if (hasThird && c3 < e) e = c3;
      if (!(b < e) || (e == DBL_MAX && isRoot)) return 0;
    } else if (a->objSense == 1) {
      e = c1 > c2 ? c1 : c2;
      if (hasThird && c3 > e) e = c3;
      if (!(b > e) || (e == -DBL_MAX && isRoot)) return 0;
    } else {
      return 0;
    }
    NODEsetBound(a, e);
  }
  return 1;
}

int NODEboundByFeasiblePoint(MINLP_node *node, const double *rootLo, const double *rootUp, const double *x, int n,
                             double f) {
  // The region test walks to the root once per variable: only when some bound would change.
  bool any = false;
  for (const MINLP_node *a = node; a != nullptr && !any; a = a->parent) any = beyondValue(a, f);
  if (!any || x == nullptr || !(f == f)) return 0;
  if (NODEholdsPoint(node, rootLo, rootUp, x, n) == 0) return 0;
  int rootChanged = 0;
  for (MINLP_node *a = node; a != nullptr; a = a->parent) {
    if (!beyondValue(a, f)) continue;
    NODEsetBound(a, f);
    if (a->parent == nullptr) rootChanged = 1;
  }
  return rootChanged;
}
