// The node store of the tree search: it owns every node record, hands out fresh or recycled
// records for new children, keeps the list of open nodes, picks the next node by the selection
// rule mip_selectrule with pruning against the incumbent, and can keep the root's subproblem
// solver for later nodes.
//
// Records live in blocks of 10000, made 100 at a time and reused from the last block. The
// active list keeps the open nodes in the order they were added; a node taken from the middle
// leaves a hole that later additions and compactions close. Best-bound selection goes through
// a heap over the active entries keyed by (selection bound, position in the list), so that a
// selection costs O(log n): the best bound wins and, among equal bounds, the node added later.
//
// The heap key of an entry is the node's selection bound when it was added (or last re-keyed).
// A key that has become less promising since (a node or parent bound that tightened) is
// noticed and corrected when the entry reaches the top. A bound that becomes MORE promising
// while the node is active must be reported with TREEnodeBoundChanged.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "context/context.h"
#include "minlp/minlp_node.h"

enum { MINLP_TREE_BLOCK_SIZE = 10000, MINLP_TREE_MAX_BLOCKS = 100000, MINLP_TREE_RECORD_CHUNK = 100 };

enum {
  MINLP_SELECT_DEPTH_FIRST = 1,
  MINLP_SELECT_BEST_BOUND = 2,
  MINLP_SELECT_COMBINATION = 3,
  MINLP_SELECT_GUIDE = 4
};

struct MINLP_tree {
  QBX_context *context;
  QBX_context *keptChildContext;
  MINLP_subproblem *keptSubproblem;
  double *keptSubX, *keptSubLambda, *keptSubC, *keptSubObjGrad, *keptSubJac, *keptSubHess, *keptSubHessVec;
  double *keptParentX, *keptParentLambda;
  int32_t rootSolverKept;
  int32_t keepRootSolver;
  int32_t selectRule;
  int32_t debugOutput;
  FILE *debugFile;
  int32_t subOutputMode;
  int32_t objSense;  // 0 minimise, 1 maximise
  int32_t isLinearModel;
  MINLP_node *root;
  MINLP_node **blocks[MINLP_TREE_MAX_BLOCKS];
  int32_t numBlocks;
  int32_t numInLastBlock;  // -1 before the first block
  int32_t numActive;
  int32_t *activeIds;   // [activeCap] slot ids in the order added; MINLP_TREE_HOLE for a taken entry
  int32_t *activePrev;  // [activeCap] position of the entry before (its own position - 1)
  int32_t activeLen;    // live entries of the active list
  int32_t activeCap;

  // ---- beyond the list itself
  int32_t activeEnd;       // positions in use, holes included (activeLen <= activeEnd)
  double *activeKey;       // [activeCap] heap key of each position
  int32_t *activeHeapPos;  // [activeCap] place of each position in the heap, -1 when absent
  int32_t *heap;           // [activeCap] positions, best first
  int32_t heapLen;
  int32_t activeAlloc;     // entries allocated in the per-entry arrays (activeCap <= activeAlloc)
  int32_t maxBlocks;       // MINLP_TREE_MAX_BLOCKS unless a test lowers it
  uint64_t lastBlockFree[(MINLP_TREE_BLOCK_SIZE + 63) / 64];  // records of the last block that are free
};

enum { MINLP_TREE_HOLE = INT32_MIN };

// The tree with its root readied (slot -1). Memory exhaustion jumps to ctx's protected call.
MINLP_tree *TREEcreate(QBX_context *ctx, int selectRule, int debugOutput, FILE *debugFile, int objSense,
                       int subOutputMode, int keepRootSolver, int isLinearModel, int withPools);
// Releases the root with its child context, every record (a record sharing the kept root
// solver does not release it), the lists and the tree. Null is ignored.
void TREEfree(MINLP_tree *tree, int withPools);
MINLP_node *TREEgetRoot(const MINLP_tree *tree);
// A record readied under parent. Store exhausted: "ERROR: Too many nodes created, ..." and a
// jump with -503; the tree stays as it was (records made before the failure stay free).
MINLP_node *TREEnewNode(MINLP_tree *tree, MINLP_node *parent, int withPools);
// The node with slot id s (-1 the root), or null when no such record exists.
MINLP_node *TREEgetNode(const MINLP_tree *tree, int slotId);

void TREEkeepRootSolver(MINLP_node *root, MINLP_tree *tree);
// The kept root solver belongs to the root: another record of the tree that holds it (it adopted
// it) forgets it instead of releasing it. 1 when node held it and now holds nothing, else 0.
int TREEforgetKeptSolver(const MINLP_tree *tree, MINLP_node *node);
QBX_context *TREEgetKeptChildContext(const MINLP_tree *tree);
MINLP_subproblem *TREEgetKeptSubproblem(const MINLP_tree *tree);
double *TREEgetKeptSubX(const MINLP_tree *tree);
double *TREEgetKeptSubLambda(const MINLP_tree *tree);
double *TREEgetKeptSubC(const MINLP_tree *tree);
double *TREEgetKeptSubObjGrad(const MINLP_tree *tree);
double *TREEgetKeptSubJac(const MINLP_tree *tree);
double *TREEgetKeptSubHess(const MINLP_tree *tree);
double *TREEgetKeptSubHessVec(const MINLP_tree *tree);
double *TREEgetKeptParentX(const MINLP_tree *tree);
double *TREEgetKeptParentLambda(const MINLP_tree *tree);

// Appends the node to the active list. Memory exhaustion jumps with -503, the list unchanged.
void TREEaddActive(MINLP_node *node, MINLP_tree *tree);
// The next node to process, taken from the active list; null when none is left or every
// remaining node is pruned. current: the node processed last (or null); cutoff: the incumbent
// objective, or the sense's infinite value without one.
MINLP_node *TREEselectNode(MINLP_node *current, MINLP_tree *tree, double cutoff);
int TREEgetNumActive(const MINLP_tree *tree);
// Re-keys an active node (and, for a parent, its active children) after its bound changed.
void TREEnodeBoundChanged(MINLP_tree *tree, MINLP_node *node);
// The bound a node is selected and pruned by: its own, or its parent's where that is tighter
// or its own is unknown.
double TREEselectionBound(const MINLP_tree *tree, const MINLP_node *node);

void TREEdump(FILE *file, const MINLP_tree *tree, const char *title);

// Called by NODEclear for records of this tree.
void TREEnoteRecordFree(MINLP_tree *tree, const MINLP_node *node);

// Test hook: lowers the number of blocks the store may hold (1 .. MINLP_TREE_MAX_BLOCKS).
void TREEsetBlockLimit(MINLP_tree *tree, int maxBlocks);
