/*
 * Carries a search-tree record through its life: made free, readied as a node under a parent,
 * retired and cleared, then readied again or released. NODEinit starts with NODEclear, so what the
 * last node left is gone before new values are set, and NODEsetStatus ends in NODEclear once a
 * final status and bound are copied into the parent. An owning tree is told whenever a record is
 * cleared. The child context and its arrays outlive clearing and are released here just when
 * NODEfree is asked to do so.
 */
#include "minlp/minlp_node.h"

#include <float.h>
#include <string.h>

#include "context/memory.h"
#include "cuts/cut_pool.h"
#include "minlp/minlp_subproblem.h"
#include "minlp/minlp_tree.h"

// Stands in for a bound that is not known yet: DBL_MAX when maximising, -DBL_MAX for a sense other
// than 1, so an unknown bound rules nothing out.
double NODEoptimisticValue(int objSense) { return objSense == 1 ? DBL_MAX : -DBL_MAX; }
double NODEpessimisticValue(int objSense) { return objSense == 1 ? -DBL_MAX : DBL_MAX; }

namespace {

// Linear constraints that are not equalities: they size the root's generated-cut pool.
int64_t countLinearInequalities(const QBX_context *ctx) {
  // Without constraint data the count is 0, which NODEinit turns into the smallest hash size hint.
  if (ctx->cTypes == nullptr || ctx->cLoBnds == nullptr || ctx->cUpBnds == nullptr) return 0;
  int64_t count = 0;
  // The bounds are compared exactly: a row of type 1 with bounds 0 and 5 counts, one with 3 and 3
  // does not.
  for (int32_t i = 0; i < ctx->numCons; ++i)
    if (ctx->cTypes[i] == 1 && ctx->cLoBnds[i] != ctx->cUpBnds[i]) ++count;
  return count;
}

void freePoolsAndTypes(MINLP_node *node) {
  poolDestroy(&node->localPool);
  poolDestroy(&node->genPool);
  freeIntArray(&node->varTypes);
}

}  // namespace

MINLP_node *NODEcreate(QBX_context *ctx, int slotId, int debugOutput, FILE *debugFile, int isLinearModel) {
  MINLP_node *node = nullptr;
  allocRecord(ctx, &node);
  node->slotId = slotId;
  node->isFree = 1;
  node->debugOutput = debugOutput;
  node->debugFile = debugFile;
  node->isLinearModel = isLinearModel;
  return node;
}

void NODEinit(QBX_context *ctx, MINLP_node *node, MINLP_node *parent, int objSense, int subOutputMode,
              int withPools) {
  // Clearing comes first because a recycled record may still own arrays; the fields set below
  // would otherwise overwrite counts and pointers in use. It also marks the record free until the
  // last line of this function.
  NODEclear(node, withPools);
  node->parent = parent;
  node->child1 = node->child2 = node->child3 = nullptr;
  node->child1Status = node->child2Status = node->child3Status = 0;
  node->child1Bound = node->child2Bound = node->child3Bound = 0.0;
  node->objSense = objSense;
  // The worst value of the sense, DBL_MAX when minimising, so that a real objective value compares
  // as better.
  node->storedObj = NODEpessimisticValue(objSense);
  node->subOutputMode = subOutputMode;
  node->status = MINLP_NODE_OPEN;
  node->level = parent != nullptr ? parent->level + 1 : 0;
  node->solutionStored = 0;
  node->boundKnown = 0;
  node->nBranchDecType = MINLP_BRANCH_NONE;
  node->numZeroVars = node->numOneVars = 0;
  node->numFixed = node->fixedCap = 0;
  node->numBounds = node->boundsCap = 0;
  node->branchVar = -1;
  // The full double range means that no branching bound applies yet.
  node->branchLo = -DBL_MAX;
  node->branchUp = DBL_MAX;
  node->branchGub = -1;
  node->branchGubCon = 0;
  node->isNlpSubproblem = -1;
  node->isFeasibilityNlp = node->isFeasPump = node->isStrongBranch = node->isMpec = 0;
  node->triedPointStored = 0;
  if (withPools) {
    // NODEclear has already destroyed both pools in this case, so nothing is lost by setting the
    // pointers to null.
    node->localPool = nullptr;
    node->genPool = nullptr;
    if (parent == nullptr) {
      int64_t h = countLinearInequalities(ctx);
      // Keeps the hint between 2 and the default size: 0 to 2 inequalities give 2, 3 give 3, and a
      // count at or above the default gives the default.
      int64_t hint = h < 3 ? 2 : (h < poolDefaultHashSize() ? h : poolDefaultHashSize());
      poolCreate(ctx, &node->genPool, node, 2, hint, ctx->numVars);
    }
    if (ctx->numVars > 0) allocIntArray(ctx, &node->varTypes, static_cast<uint64_t>(ctx->numVars));
  }
  node->numCons = ctx->numCons;
  // Last, so that a jump for memory above leaves a free record (its pool and varTypes go with
  // the next NODEclear).
  node->isFree = 0;
}

void NODEclear(MINLP_node *node, int withPools) {
  if (node == nullptr) return;
  // Must precede the copy of the pointers further down, so that no released pool is carried past
  // the zeroing.
  if (withPools) freePoolsAndTypes(node);
  if (node->solutionStored) {
    freeDoubleArray(&node->storedX);
    freeIntArray(&node->storedVarStatus);
    freeIntArray(&node->storedConStatus);
    node->solutionStored = 0;
  }
  // Arrays are released whenever they exist, whatever their counts say: a jump for memory can
  // leave an array made before its count was stored.
  freeDoubleArray(&node->storedX);
  freeIntArray(&node->storedVarStatus);
  freeIntArray(&node->storedConStatus);
  freeIntArray(&node->zeroVars);
  freeIntArray(&node->oneVars);
  freeIntArray(&node->fixedIdx);
  freeDoubleArray(&node->fixedVal);
  freeIntArray(&node->boundIdx);
  freeIntArray(&node->boundKind);
  freeDoubleArray(&node->boundVal);
  freeDoubleArray(&node->triedX);
  freeDoubleArray(&node->pumpTarget);

  // Zero everything but what a recycled record keeps.
  MINLP_node keep = *node;
  MINLP_cutPool *localPool = node->localPool, *genPool = node->genPool;
  int32_t *varTypes = node->varTypes;
  // Zeroing resets the counts together with the arrays just released, and also status and
  // keepChildContext. The fields put back below include the pointers to the child context and its
  // arrays, which were not released and would otherwise be lost.
  memset(node, 0, sizeof *node);
  node->slotId = keep.slotId;
  node->debugOutput = keep.debugOutput;
  node->debugFile = keep.debugFile;
  node->isLinearModel = keep.isLinearModel;
  node->subproblem = keep.subproblem;
  node->childContext = keep.childContext;
  node->subX = keep.subX;
  node->subLambda = keep.subLambda;
  node->subC = keep.subC;
  node->subObjGrad = keep.subObjGrad;
  node->subJac = keep.subJac;
  node->subHess = keep.subHess;
  node->subHessVec = keep.subHessVec;
  node->parentX = keep.parentX;
  node->parentLambda = keep.parentLambda;
  node->ownerTree = keep.ownerTree;
  // Without pools the pool pointers and varTypes were not this call's to release: they stay
  // with the record rather than being lost (they are null in a run without pools).
  if (!withPools) {
    node->localPool = localPool;
    node->genPool = genPool;
    node->varTypes = varTypes;
  }
  node->isFree = 1;
  // Comes last, when ownerTree is restored and isFree is set, so the tree sees a finished free
  // record. NODEinit passes through here too.
  if (node->ownerTree != nullptr) TREEnoteRecordFree(node->ownerTree, node);
}

void NODEfree(MINLP_node *node, int freeChild, int withPools) {
  if (node == nullptr) return;
  if (withPools) freePoolsAndTypes(node);
  // With freeChild 0 the child context and its arrays stay allocated while the record holding
  // their pointers goes, so the caller needs its own copies, for instance from NODEgetSubproblem.
  if (freeChild) NODEfreeSubproblem(node);
  NODEclear(node, withPools);
  // Whatever is left (a pool of a run without pools cannot exist) goes with the record.
  freePoolsAndTypes(node);
  // Only the local pointer is passed, so the caller's own pointer still holds the old address and
  // must not be used again.
  freeRecord(&node);
}

double NODEgetBound(const MINLP_node *node) {
  return node->boundKnown ? node->bound : NODEoptimisticValue(node->objSense);
}

void NODEsetStatus(int status, MINLP_node *node, int withPools) {
  node->status = status;
  // Open and branched nodes just store the status and keep their data; codes 2 to 5 go on to
  // retire the node.
  if (status < MINLP_NODE_INTFEASIBLE || status > MINLP_NODE_SUBPROB_ERROR) return;
  MINLP_node *parent = node->parent;
  if (parent != nullptr) {
    // Read before the record is cleared, as clearing zeroes boundKnown. A minimising node pruned
    // without a known bound hands -DBL_MAX to its parent.
    double b = NODEgetBound(node);
    // The slot is found by address, and its link is cut because the record may soon hold a
    // different node.
    if (parent->child1 == node) {
      parent->child1 = nullptr;
      parent->child1Status = status;
      parent->child1Bound = b;
    } else if (parent->child2 == node) {
      parent->child2 = nullptr;
      parent->child2Status = status;
      parent->child2Bound = b;
    } else {
      if (parent->child3 == node) parent->child3 = nullptr;
      parent->child3Status = status;
      parent->child3Bound = b;
    }
  }
  // This zeroes the status stored above, so for a node with a parent the final code is afterwards
  // read from the parent's slot. The caller must not go on using the node's data.
  NODEclear(node, withPools);
}

int NODEisFree(const MINLP_node *node) { return node->isFree; }
int NODEgetSlotId(const MINLP_node *node) { return node->slotId; }
MINLP_node *NODEgetParent(const MINLP_node *node) { return node->parent; }
MINLP_node *NODEgetChild1(const MINLP_node *node) { return node->child1; }
MINLP_node *NODEgetChild2(const MINLP_node *node) { return node->child2; }
MINLP_node *NODEgetChild3(const MINLP_node *node) { return node->child3; }
// Links one way only: the child's parent pointer comes from NODEinit, and NODEsetStatus needs both
// links to find the right slot.
void NODEsetChild1(MINLP_node *child, MINLP_node *parent) { parent->child1 = child; }
void NODEsetChild2(MINLP_node *child, MINLP_node *parent) { parent->child2 = child; }
void NODEsetChild3(MINLP_node *child, MINLP_node *parent) { parent->child3 = child; }
int NODEisRoot(const MINLP_node *node) { return node->parent == nullptr; }
int NODEgetStatus(const MINLP_node *node) { return node->status; }
int NODEgetLevel(const MINLP_node *node) { return node->level; }
void NODEsetKeepChildContext(MINLP_node *node, int flag) { node->keepChildContext = flag; }
MINLP_cutPool *NODEgetLocalCutPool(const MINLP_node *node) { return node->localPool; }
MINLP_cutPool *NODEgetGenCutPool(const MINLP_node *node) { return node->genPool; }
void NODEfreeLocalCutPool(MINLP_node *node) { poolDestroy(&node->localPool); }
// Null when the run has no pools or the model has no variables, since NODEinit then allocates no
// array.
int32_t *NODEgetVarTypes(const MINLP_node *node) { return node->varTypes; }
int NODEgetNumCons(const MINLP_node *node) { return node->numCons; }
void NODEsetNumGlobalCuts(MINLP_node *node, int count) { node->numGlobalCuts = count; }
void NODEsetNumGenCuts(MINLP_node *node, int count) { node->numGenCuts = count; }
void NODEsetNumLocalCuts(MINLP_node *node, int count) { node->numLocalCuts = count; }

QBX_context *NODEgetSubproblem(const MINLP_node *node, MINLP_subproblem **subproblem, double **subX,
                               double **subLambda, double **subC, double **subObjGrad, double **subJac,
                               double **subHess, double **subHessVec, double **parentX, double **parentLambda) {
  // The pointers handed out are the node's own, not copies, so writing through them changes the
  // node's subproblem data.
  if (subproblem != nullptr) *subproblem = node->subproblem;
  if (subX != nullptr) *subX = node->subX;
  if (subLambda != nullptr) *subLambda = node->subLambda;
  if (subC != nullptr) *subC = node->subC;
  if (subObjGrad != nullptr) *subObjGrad = node->subObjGrad;
  if (subJac != nullptr) *subJac = node->subJac;
  if (subHess != nullptr) *subHess = node->subHess;
  if (subHessVec != nullptr) *subHessVec = node->subHessVec;
  if (parentX != nullptr) *parentX = node->parentX;
  if (parentLambda != nullptr) *parentLambda = node->parentLambda;
  return node->childContext;
}
