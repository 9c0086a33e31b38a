// One node of the mixed-integer search tree: its place in the tree, its status and bound, the
// branching decision that made it, the fixings and bounds it adds, its stored subproblem
// solution, its cut pools and the child context with the arrays of its current subproblem.
//
// Records are made by the tree (minlp_tree.h), in blocks, and recycled: a record whose node is
// retired is cleared for reuse but keeps its child context, its debug settings and its
// subproblem arrays, so that the next node in it can solve in the same child.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"

struct MINLP_cutPool;
struct MINLP_subproblem;
struct MINLP_tree;

// Node status. 2 to 5 are final: setting one retires the node into its parent.
enum {
  MINLP_NODE_OPEN = 0,          // "NONE (not finished yet)"
  MINLP_NODE_BRANCHED = 1,      // children created
  MINLP_NODE_INTFEASIBLE = 2,   // its subproblem gave an integer-feasible point
  MINLP_NODE_PRUNED = 3,        // the relaxation cannot beat the incumbent
  MINLP_NODE_INFEASIBLE = 4,    // relaxation infeasible
  MINLP_NODE_SUBPROB_ERROR = 5  // the fixed-integer subproblem cannot be set up
};

// Kind of branching decision that made a node.
enum {
  MINLP_BRANCH_NONE = 0,
  MINLP_BRANCH_VAR = 1,
  MINLP_BRANCH_GUB = 2,
  MINLP_BRANCH_BOUNDS_ONLY = 3  // no decision, but additional bounds
};

struct MINLP_node {
  int32_t slotId;  // block index x 10000 + index in the block; -1 for the root
  int32_t isFree;  // 1 while the record is free for reuse
  MINLP_node *parent;
  MINLP_node *child1, *child2, *child3;  // live children; a retired child's pointer is null
  int32_t status;
  int32_t level;  // 0 for the root
  int32_t solutionStored;
  double storedObj;  // before any solution: the pessimistic value of the sense
  double *storedX;   // [storedN]
  int32_t *storedVarStatus;  // [storedN]
  int32_t *storedConStatus;  // [storedM]
  int32_t storedN, storedM;
  int32_t objSense;  // 0 minimise, 1 maximise
  int32_t boundKnown;
  double bound;
  int32_t child1Status, child2Status, child3Status;  // status of a retired child (0 none)
  double child1Bound, child2Bound, child3Bound;      // bound of the retired child
  int32_t nBranchDecType;  // MINLP_BRANCH_*
  int32_t branchVar;       // -1 initially
  int32_t branchDir;       // 1 down, 2 up
  double branchLo, branchUp;
  int32_t branchGub;  // -1 initially
  int32_t branchGubCon;
  int32_t numZeroVars;
  int32_t *zeroVars;
  int32_t numOneVars;
  int32_t *oneVars;
  int32_t numFixed, fixedCap;
  int32_t *fixedIdx;
  double *fixedVal;
  int32_t numBounds, boundsCap;
  int32_t *boundIdx;
  int32_t *boundKind;  // 1 lower, 2 upper
  double *boundVal;
  int32_t isNlpSubproblem;  // 1 NLP, 0 outer-approximation LP, -1 after NODEinit
  int32_t isFeasibilityNlp, isFixedInteger, isFeasPump, isStrongBranch, isMpec;
  int32_t triedPointStored;
  double *triedX;  // [n]
  int32_t keepChildContext;  // 1: the child context stays for the next solve of this node
  int32_t debugOutput;
  int32_t subOutputMode;  // mip_outsub at node set-up
  FILE *debugFile;
  int32_t isLinearModel;
  MINLP_subproblem *subproblem;
  QBX_context *childContext;
  double *subX, *subLambda, *subC, *subObjGrad, *subJac, *subHess, *subHessVec;
  int32_t subSolvePending;
  double *parentX, *parentLambda;
  double *pumpTarget;  // [n]
  MINLP_cutPool *localPool;
  MINLP_cutPool *genPool;  // the root's pool holds the global cuts
  int32_t *varTypes;       // [n]
  int32_t numCons;
  int32_t numGlobalCuts, numGenCuts, numLocalCuts;
  double guideValue;
  // The tree that made the record (null for a record made outside a tree): told when the
  // record becomes free, so that it can hand out free records without scanning for them.
  struct MINLP_tree *ownerTree;
};

// Optimistic and pessimistic values of a sense (0 minimise, 1 maximise).
double NODEoptimisticValue(int objSense);
double NODEpessimisticValue(int objSense);

// A zeroed, free record (isFree 1). Memory exhaustion jumps to ctx's protected call.
MINLP_node *NODEcreate(QBX_context *ctx, int slotId, int debugOutput, FILE *debugFile, int isLinearModel);
// Readies a free record as a node under parent (null for the root). withPools: the run uses cut
// pools (the root gets a generated-cut pool, every node a varTypes array of n entries).
void NODEinit(QBX_context *ctx, MINLP_node *node, MINLP_node *parent, int objSense, int subOutputMode,
              int withPools);
// Releases what the node owns except the child context with its subproblem record and arrays,
// zeroes the rest and marks the record free.
void NODEclear(MINLP_node *node, int withPools);
// Releases the record (null ignored); freeChild 1 also releases the child context, its
// subproblem record and arrays.
void NODEfree(MINLP_node *node, int freeChild, int withPools);
// Stores status; a final status (2 to 5) retires a node with a parent into that parent (its
// child pointer is cleared, the slot's status and bound are recorded) and clears the record.
void NODEsetStatus(int status, MINLP_node *node, int withPools);

// The node's bound when known, else the optimistic value of its sense.
double NODEgetBound(const MINLP_node *node);

int NODEisFree(const MINLP_node *node);
int NODEgetSlotId(const MINLP_node *node);
MINLP_node *NODEgetParent(const MINLP_node *node);
MINLP_node *NODEgetChild1(const MINLP_node *node);
MINLP_node *NODEgetChild2(const MINLP_node *node);
MINLP_node *NODEgetChild3(const MINLP_node *node);
void NODEsetChild1(MINLP_node *child, MINLP_node *parent);
void NODEsetChild2(MINLP_node *child, MINLP_node *parent);
void NODEsetChild3(MINLP_node *child, MINLP_node *parent);
int NODEisRoot(const MINLP_node *node);
int NODEgetStatus(const MINLP_node *node);
int NODEgetLevel(const MINLP_node *node);
void NODEsetKeepChildContext(MINLP_node *node, int flag);
MINLP_cutPool *NODEgetLocalCutPool(const MINLP_node *node);
MINLP_cutPool *NODEgetGenCutPool(const MINLP_node *node);
void NODEfreeLocalCutPool(MINLP_node *node);
int32_t *NODEgetVarTypes(const MINLP_node *node);
int NODEgetNumCons(const MINLP_node *node);
void NODEsetNumGlobalCuts(MINLP_node *node, int count);
void NODEsetNumGenCuts(MINLP_node *node, int count);
void NODEsetNumLocalCuts(MINLP_node *node, int count);

// The child context; each non-null out-parameter receives the matching field.
QBX_context *NODEgetSubproblem(const MINLP_node *node, MINLP_subproblem **subproblem, double **subX,
                               double **subLambda, double **subC, double **subObjGrad, double **subJac,
                               double **subHess, double **subHessVec, double **parentX, double **parentLambda);
