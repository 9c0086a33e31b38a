#include "minlp/minlp_subproblem.h"

#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "cuts/cut_pool.h"
#include "cuts/tableau_mir.h"
#include "model/child_context.h"
#include "minlp/minlp_tree.h"

namespace {

// Time limits handed to a child never reach zero or below: a spent budget gives a limit that
// stops the child at its first check instead of one that reads as "no limit" or is refused.
int imax(int a, int b) { return a > b ? a : b; }

// The node's result arrays in the child (child owner). A failure jumps to the child's
// protected call.
void allocResultArrays(QBX_context *parent, QBX_context *child, MINLP_node *node, int childN, int childM,
                       int64_t childNnzJ, int64_t childNnzH) {
  const uint64_t cn = static_cast<uint64_t>(childN > 0 ? childN : 0);
  const uint64_t cm = static_cast<uint64_t>(childM > 0 ? childM : 0);
  const uint64_t n = static_cast<uint64_t>(parent->numVars > 0 ? parent->numVars : 0);
  const uint64_t m = static_cast<uint64_t>(parent->numCons > 0 ? parent->numCons : 0);
  allocDoubleArray(child, &node->subX, cn);
  allocDoubleArray(child, &node->subLambda, cn + cm);
  if (childM > 0) allocDoubleArray(child, &node->subC, cm);
  allocDoubleArray(child, &node->subObjGrad, cn);
  if (childNnzJ > 0) allocDoubleArray(child, &node->subJac, static_cast<uint64_t>(childNnzJ));
  if (childNnzH > 0) allocDoubleArray(child, &node->subHess, static_cast<uint64_t>(childNnzH));
  allocDoubleArray(child, &node->subHessVec, cn);
  allocDoubleArray(child, &node->parentX, n);
  allocDoubleArray(child, &node->parentLambda, n + m);
  if (node->isFeasPump) allocDoubleArray(child, &node->pumpTarget, n);
}

// Output of the child by mip_outsub, mip_outlevel and the echo flag.
void setSubproblemOutput(QBX_context *parent, QBX_context *child, int echo) {
  const bool echoed = echo != 0 && parent->mip_outlevel >= 3;
  if (parent->mip_outsub == 0 && !echoed) {
    child->outlev = 0;
    child->debug = 0;
    child->printSubproblemInfo = 0;
    return;
  }
  child->outlev = parent->outlev;
  child->debug = parent->mip_outsub == 0 ? 0 : parent->debug;
  child->printSubproblemInfo = parent->mip_outsub == 2 || echoed ? 1 : 0;
}

constexpr double kNodeOptTolOfGap = 0.1;
constexpr double kNodeOptTolFloor = 1e-9;

void forceOptions(QBX_context *parent, QBX_context *child, const MINLP_node *node, int childN, int childM,
                  int echo, bool reused) {
  const bool root = node->parent == nullptr;
  const bool nlp = node->isNlpSubproblem == 1;
  const bool linear = node->isLinearModel != 0;
  child->convex = parent->problemIsConvex ? 1 : 0;
  if (!node->isFeasibilityNlp && node->isFixedInteger) child->strat_warm_start = 1;
  if (root && nlp && !node->isFixedInteger && !node->isFeasPump && !node->isFeasibilityNlp) {
    child->restarts = parent->restarts;
    child->act_lpdumpmps = parent->act_lpdumpmps;
  } else {
    child->restarts = 0;
    child->act_lpdumpmps = 0;
  }
  if (linear) {
    child->bar_maxcrossit = imax(parent->bar_maxcrossit, 5);
    if (root) child->presolveKeepIntegers = 1;
  }
  if (root && static_cast<int64_t>(childN) + childM < 3000) child->bar_maxcrossit = imax(parent->bar_maxcrossit, 5);
  if (node->isMpec) {
    child->convex = 0;
    child->algorithm = 1;
    child->bar_penaltycons = 0;
    child->ms_enable = 1;
    child->ms_maxsolves = 1;
    child->ms_terminate = 2;
    child->maxit = 1000;
    child->presolveKeepIntegers = 0;
  }
  if (node->isStrongBranch && linear) {
    child->maxit = 10;
    child->simplex_maxit = imax(1, parent->mip_strong_maxit);
  } else if (node->isStrongBranch) {
    child->maxit = imax(1, parent->mip_strong_maxit);
    child->simplex_maxit = 0;
  } else {
    child->simplex_maxit = 0;
    // The tree's kept solver (an MILP with the simplex method) also serves the strong-branching
    // solves, whose limit of 10 iterations it would otherwise keep for every later node: an
    // infeasible node then ended at that limit (-410), could not be pruned, and held the gap
    // open to the end of the search (-403). A fresh child has the parent's value already.
    if (!node->isMpec) child->maxit = parent->maxit;
  }
  // The objective of a continuous node solve becomes the node's bound, which the gap test
  // compares with the incumbent to mip_integral_gap_rel of it. A solve that stops at opttol has
  // its objective only to about opttol of its scale: with a gap asked finer than that, a node
  // objective 1e-5 above its true value passed for a bound above the optimal incumbent, the gap
  // stayed open (negative) and the search ended -403 at the optimum. Such solves are made to a
  // tenth of the relative gap (not below 1e-9); at the default gap (1e-4) opttol is finer already.
  if (nlp && parent->mip_integral_gap_rel > 0.0)
    child->opttol = fmin(parent->opttol, fmax(kNodeOptTolOfGap * parent->mip_integral_gap_rel, kNodeOptTolFloor));
  child->bar_refinement = 1;
  child->datacheck = 0;
  child->derivcheck = 0;
  child->out_csvinfo = 0;
  if (!linear || node->isFeasPump) {
    child->presolve = parent->presolve;
    child->presolveKeepIntegers = 0;
  } else {
    child->presolve = reused ? 0 : parent->presolve;
  }
  // The master LP of the hybrid method is solved without presolve. Its linearization rows carry
  // gradient entries at the rounding level of the evaluation (-1.8e-15 for a derivative that is
  // 0 at the root's point), and presolve, which goes by their exact signs, called such masters
  // unbounded or infeasible (-301) where the simplex method solves them within its tolerances:
  // every node was left without a point and the method branched on until a limit.
  if (!nlp) child->presolve = 0;
  // An MPEC child keeps algorithm 1 whatever the parent's algorithm options say.
  if (!node->isMpec) {
    if (root && nlp)
      child->algorithm = parent->mip_rootalg;
    else if (nlp)
      child->algorithm = parent->mip_nodealg;
    else
      child->algorithm = parent->mip_lpalg;
  }
  setSubproblemOutput(parent, child, echo);
  const double cpuUsed = cpuTimerElapsed(parent->timerRecord, QBX_CPU_TIMER_MIP);
  const double wallUsed = timerElapsed(parent->timerRecord, QBX_TIMER_MIP);
  child->maxtimecpu = nestedTimeLimit(parent->maxtimecpu, parent->mip_maxtimecpu, cpuUsed);
  child->ms_maxtime_cpu = nestedTimeLimit(parent->ms_maxtime_cpu, parent->mip_maxtimecpu, cpuUsed);
  child->maxtime_real = nestedTimeLimit(parent->maxtime_real, parent->mip_maxtimereal, wallUsed);
  child->ms_maxtime_real = nestedTimeLimit(parent->ms_maxtime_real, parent->mip_maxtimereal, wallUsed);
  child->isRootNode = root ? 1 : 0;
  if (node->isFeasPump) {
    child->honorbnds = 1;
    child->presolve = 1;
  }
}

void printBanner(QBX_context *child) {
  char stars[74];
  memset(stars, '*', 73);
  stars[73] = '\0';
  printMessage(child, "\n%s\n**  Beginning solve of a continuous subproblem\n%s\n", stars, stars);
}

// The forwarding routine for one of the parent's evaluation routines: registered when the
// parent has that routine. 0 on success; a missing forwarder or a refused registration is
// reported and gives nonzero.
int registerForwarder(QBX_context *parent, QBX_context *child, bool parentHas, QBX_eval_routine64 *forwarder,
                      int (*reg)(QBX_context *, QBX_eval_routine64 *), const char *name) {
  if (!parentHas) return 0;
  if (forwarder == nullptr) {
    printMessage(parent, "ERROR: The node subproblem needs the forwarding routine %s, which this build does not have.\n",
                 name);
    return QB_RC_INTERNAL_FAILURE;
  }
  return reg(child, forwarder);
}

// Steps 2 to 11 of the set-up, in the parent's protected call. 1, or 0 for a child that could
// not be made or a refused registration.
int setupSteps(QBX_context *parent, int childN, int childM, int64_t childNnzJ, int64_t childNnzH, int echo,
               MINLP_node *node, const MINLP_childOps *ops) {
  const bool reuse = node->keepChildContext == 1 && node->childContext != nullptr && node->subproblem != nullptr;
  QBX_context *child = node->childContext;
  MINLP_subproblem *sp = node->subproblem;
  if (reuse) {
    if (node->isLinearModel) child->presolveKeepIntegers = 1;
  } else {
    // 2. A new record for a new child.
    NODEfreeSubproblem(node);
    allocRecord(parent, &node->subproblem);
    sp = node->subproblem;
    allocRecord(parent, &sp->nodeSlot);
    allocRecord(parent, &sp->linearModelSlot);
    allocRecord(parent, &sp->addedRowsSlot);
    sp->isNlp = node->isNlpSubproblem;
    sp->isFeasibility = node->isFeasibilityNlp;
    sp->isFixedInteger = node->isFixedInteger;
    sp->isFeasPump = node->isFeasPump;
    sp->isMpec = node->isMpec;
    sp->parentN = parent->numVars;
    sp->parentM = parent->numCons;
    sp->parentNnzJ = parent->nnzJ;
    sp->parentNnzH = parent->nnzH;
    sp->childN = childN;
    sp->childM = childM;
    sp->childNnzJ = childNnzJ;
    sp->childNnzH = childNnzH;
    sp->debugOutput = node->debugOutput;
    sp->subOutputMode = node->subOutputMode;
    sp->debugFile = node->debugFile;
    sp->mipOutlevel = parent->mip_outlevel;
    sp->echoToParent = echo;
    *sp->nodeSlot = node;

    // 3, 4. The child, linked both ways.
    const bool modelMode = parent->modelMode != 0;
    if (ops == nullptr || (modelMode ? ops->newModelChild == nullptr || ops->freeModelChild == nullptr
                                     : ops->freeOlderChild == nullptr)) {
      printMessage(parent, "ERROR: No constructor for the child contexts of node subproblems was given.\n");
      NODEfreeSubproblem(node);
      return 0;
    }
    child = modelMode ? ops->newModelChild(minlpPutsCallback, sp, QBX_SUBSOLVE_NODE)
                      : newSubContext(minlpPutsCallback, sp, QBX_SUBSOLVE_NODE);
    if (child == nullptr) {
      NODEfreeSubproblem(node);
      return 0;
    }
    sp->releaseChild = modelMode ? ops->freeModelChild : ops->freeOlderChild;
    node->childContext = child;
    child->mipNodeLink = node;
    // A child of the older interface hands its user data to the forwarding routines (the
    // record); one of the current interface hands it to the evaluation drivers, which read it as
    // the objective-replacement record.
    child->userParams = child->modelMode ? static_cast<void *>(&sp->evalData) : static_cast<void *>(sp);

    // 5. A child of the current interface gets the whole problem, continuous.
    if (child->modelMode && node->isNlpSubproblem == 1) {
      int rc = copyProblemToContext(parent, child, 0);
      if (rc == QB_RC_NO_MEMORY) abortOutOfMemory(parent);
      if (rc != 0) {
        printMessage(parent, "ERROR: The problem could not be copied into a node subproblem (%d).\n", rc);
        NODEfreeSubproblem(node);
        return 0;
      }
    }

    // 6. The parent's options, and the model's variable types.
    copyOptions(parent, child);
    copyParallelOptions(parent, child);
    const bool keepTypes = !node->isFeasibilityNlp && !node->isFeasPump && !node->isMpec;
    int rc = runProtected(child, [&] {
      freeIntArray(&child->mipVarTypes);
      if (keepTypes && parent->xTypes != nullptr && parent->numVars > 0) {
        allocIntArray(child, &child->mipVarTypes, static_cast<uint64_t>(parent->numVars));
        memcpy(child->mipVarTypes, parent->xTypes, sizeof(int32_t) * static_cast<size_t>(parent->numVars));
      }
      return 0;
    });
    if (rc != 0) abortOutOfMemory(parent);
    const bool root = node->parent == nullptr;
    child->tableauMirRequested =
        root && !node->isFeasPump && !node->isMpec ? parent->tableauMirRequested : 0;
    // The derivation the request needs after the child's Direct solve (children of either
    // interface are made without it).
    child->tableauMirDerive = CUTStableauMirHook;
  }

  // 7, 8. Forced options, then the banner.
  forceOptions(parent, child, node, childN, childM, echo, reuse);
  printBanner(child);
  // 9.
  if (reuse) return 1;

  // 10. Forwarding routines for a child of the older interface.
  if (!child->modelMode) {
    const bool hasF = parent->funcRoutine != nullptr || parent->funcRoutine64 != nullptr;
    const bool hasG = parent->gradRoutine != nullptr || parent->gradRoutine64 != nullptr;
    const bool hasH = parent->hessRoutine != nullptr || parent->hessRoutine64 != nullptr;
    if (registerForwarder(parent, child, hasF, ops->forwardFC, QBX_set_func_callback64, "minlpCallbackFC") != 0 ||
        registerForwarder(parent, child, hasG, ops->forwardGA, QBX_set_grad_callback64, "minlpCallbackGA") != 0 ||
        registerForwarder(parent, child, hasH, ops->forwardH, QBX_set_hess_callback64, "minlpCallbackH") != 0)
      return 0;
  }

  // 11. Result arrays, then the parent into the record (from here on the child's output may be
  // echoed).
  int rc = runProtected(child, [&] {
    allocResultArrays(parent, child, node, childN, childM, childNnzJ, childNnzH);
    return 0;
  });
  if (rc != 0) abortOutOfMemory(parent);
  sp->parentXBuffer = node->parentX;
  sp->parentLambdaBuffer = node->parentLambda;
  sp->pumpTarget = node->pumpTarget;
  sp->parentContext = parent;
  return 1;
}

// Copies src (count values, or none) over the first entries of a new array of size values
// filled with fill. 0 or -503.
int filledCopy(QBX_context *ctx, double **out, int size, const double *src, int count, double fill) {
  void *p = nullptr;
  if (tryAllocZeroed(ctx, &p, static_cast<uint64_t>(size > 0 ? size : 1), sizeof(double)) != 0)
    return QB_RC_NO_MEMORY;
  double *a = static_cast<double *>(p);
  for (int i = 0; i < size; ++i) a[i] = fill;
  if (src != nullptr)
    for (int i = 0; i < count && i < size; ++i) a[i] = src[i];
  *out = a;
  return 0;
}

}  // namespace

int NODEsetupSubContext(QBX_context *parent, int childN, int childM, int64_t childNnzJ, int64_t childNnzH,
                        int echo, MINLP_node *node, const MINLP_childOps *ops) {
  // Everything runs in a protected call of the parent: a failure on the way (the parent's own
  // allocations, and the child's, which are passed on to the parent) lands here; the node is
  // then left holding nothing half made and the code goes on to the caller's protected call.
  int result = 0;
  int rc = runProtected(parent, [&] {
    result = setupSteps(parent, childN, childM, childNnzJ, childNnzH, echo, node, ops);
    return 0;
  });
  if (rc != 0) {
    NODEfreeSubproblem(node);
    jumpBack(parent, rc);
  }
  if (result == 1 && node->subproblem != nullptr) node->subproblem->ops = ops;
  return result;
}

int NODEinitChildProblem(QBX_context *parent, QBX_context *child, int n, int objGoal, int objType,
                         const double *xLoBnds, const double *xUpBnds, int m, const int *cTypes,
                         const double *cLoBnds, const double *cUpBnds, int64_t nnzJ, const int *jacIndexVars,
                         const int *jacIndexCons, int64_t nnzH, const int *hessIndexRows, const int *hessIndexCols,
                         const double *xInitial, const double *lambdaInitial) {
  int rc = QBX_init_problem64(child, n, objGoal, objType, xLoBnds, xUpBnds, m, cTypes, cLoBnds, cUpBnds, nnzJ,
                              jacIndexVars, jacIndexCons, nnzH, hessIndexRows, hessIndexCols, xInitial,
                              lambdaInitial);
  if (rc != 0) return rc;
  const int pn = parent->numVars, pm = parent->numCons, pairs = parent->numCompCons;
  if (pairs > 0 && parent->indexComps1 != nullptr && parent->indexComps2 != nullptr) {
    rc = QBX_addcompcons(child, pairs, parent->indexComps1, parent->indexComps2);
    if (rc != 0) return rc;
  }
  double *a = nullptr, *b = nullptr, *c = nullptr;
  auto release = [&] {
    freeDoubleArray(&a);
    freeDoubleArray(&b);
    freeDoubleArray(&c);
  };
  if (parent->findiffRelStepSizes != nullptr) {
    rc = filledCopy(child, &a, n, parent->findiffRelStepSizes, pn, 0.0);
    if (rc == 0) rc = QBX_set_findiff_relstepsizes(child, a);
    release();
    if (rc != 0) return rc;
  }
  if (parent->feastolsGiven) {
    rc = filledCopy(child, &a, m, parent->cFeasTols, pm, -1.0);
    if (rc == 0) rc = filledCopy(child, &b, n, parent->xFeasTols, pn, -1.0);
    if (rc == 0) rc = filledCopy(child, &c, pairs, parent->ccFeasTols, pairs, -1.0);
    if (rc == 0) rc = QBX_set_feastols(child, a, b, c);
    release();
    if (rc != 0) return rc;
  }
  if (parent->varScalingsGiven) {
    // The centres too are sized for the child: the setter reads n of the child's entries.
    rc = filledCopy(child, &a, n, parent->xScaleFactors, pn, -1.0);
    if (rc == 0) rc = filledCopy(child, &b, n, parent->xScaleCenters, pn, 0.0);
    if (rc == 0) rc = QBX_set_var_scalings(child, a, parent->xScaleCenters != nullptr ? b : nullptr);
    release();
    if (rc != 0) return rc;
  }
  if (parent->conScalingsGiven) {
    rc = filledCopy(child, &a, m, parent->cScaleFactors, pm, -1.0);
    if (rc == 0) rc = QBX_set_con_scalings(child, a, parent->ccScaleFactors);
    release();
    if (rc != 0) return rc;
  }
  if (parent->objScalingGiven) {
    rc = QBX_set_obj_scaling(child, parent->objScaleFactor);
    if (rc != 0) return rc;
  }
  if (parent->varPropertiesGiven && parent->varProperties != nullptr) {
    void *p = nullptr;
    if (tryAllocZeroed(child, &p, static_cast<uint64_t>(n > 0 ? n : 1), sizeof(int)) != 0) return QB_RC_NO_MEMORY;
    int *flags = static_cast<int *>(p);
    for (int j = 0; j < pn && j < n; ++j) flags[j] = parent->varProperties[j];
    rc = QBX_set_linearvars(child, flags);
    freeBytes(&p);
    return rc;
  }
  return QBX_set_linearvars(child, nullptr);
}

void NODEresetSubproblem(QBX_context *parent, MINLP_node *node, int withPools) {
  node->childContext = nullptr;
  node->subproblem = nullptr;
  node->subX = node->subLambda = node->subC = node->subObjGrad = nullptr;
  node->subJac = node->subHess = node->subHessVec = nullptr;
  node->parentX = node->parentLambda = nullptr;
  if (withPools && node->parent != nullptr) {
    poolDestroy(&node->genPool);
    poolCreate(parent, &node->genPool, node, 2, node->parent->numLocalCuts, parent->numVars);
  }
}

void NODEfreeSubproblem(MINLP_node *node) {
  if (node == nullptr) return;
  // A node that adopted the tree's kept root solver does not own it: the root releases it once,
  // with the tree. (A failed warm re-solve or a node solve that ran out of memory released it
  // here, and the tree's release freed it a second time.)
  if (node->ownerTree != nullptr && TREEforgetKeptSolver(node->ownerTree, node)) return;
  MINLP_subproblem *sp = node->subproblem;
  if (node->childContext != nullptr) {
    node->childContext->hostGuard = 0;
    if (sp != nullptr && sp->releaseChild != nullptr) sp->releaseChild(&node->childContext);
    node->childContext = nullptr;
  }
  if (sp != nullptr) {
    freeRecord(&sp->nodeSlot);
    freeRecord(&sp->linearModelSlot);
    freeRecord(&sp->addedRowsSlot);
    freeRecord(&node->subproblem);
  }
  freeDoubleArray(&node->subX);
  freeDoubleArray(&node->subLambda);
  freeDoubleArray(&node->subC);
  freeDoubleArray(&node->subObjGrad);
  freeDoubleArray(&node->subJac);
  freeDoubleArray(&node->subHess);
  freeDoubleArray(&node->subHessVec);
  freeDoubleArray(&node->parentX);
  freeDoubleArray(&node->parentLambda);
}

int minlpPutsCallback(const char *text, void *subproblem) {
  const MINLP_subproblem *sp = static_cast<const MINLP_subproblem *>(subproblem);
  if (sp == nullptr || text == nullptr) return 0;
  if (sp->mipOutlevel == 3 && sp->echoToParent && sp->parentContext != nullptr)
    printMessage(sp->parentContext, "%s", text);
  if (sp->debugOutput && sp->subOutputMode != 0 && sp->debugFile != nullptr) {
    fputs(text, sp->debugFile);
    fflush(sp->debugFile);
  }
  return 0;
}

void NODEguardChildForHost(QBX_context *child, int on) {
  if (child != nullptr) __atomic_store_n(&child->hostGuard, on ? 1 : 0, __ATOMIC_RELEASE);
}
