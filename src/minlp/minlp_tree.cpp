/*
 * Stores the nodes of a branch-and-bound tree and picks the next one to solve. Records sit in
 * blocks addressed by slot id, with a bitmap of the free ones in the last block. TREEaddActive
 * appends a node id to the active list and enters its position in a binary heap keyed by selection
 * bound. TREEselectNode then takes a node from the end of the list, from the heap's top or by
 * guide value, and the list and heap must change together. A changed bound has to be reported
 * through TREEnodeBoundChanged so that the keys follow it.
 */
#include "minlp/minlp_tree.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "minlp/minlp_subproblem.h"

namespace {

// ---- last-block free-record bitmap

void markFree(MINLP_tree *t, int32_t pos) { t->lastBlockFree[pos >> 6] |= uint64_t{1} << (pos & 63); }
// Each bit stands for one record: the word is pos / 64 and the bit is pos % 64, so position 130 is
// bit 2 of word 2.
void markUsed(MINLP_tree *t, int32_t pos) { t->lastBlockFree[pos >> 6] &= ~(uint64_t{1} << (pos & 63)); }

// Lowest free position of the last block below limit, or -1.
int32_t firstFreeInLastBlock(const MINLP_tree *t, int32_t limit) {
  // Rounds up to whole words: a limit of 100 scans 2 words, and a limit of 0 or -1 scans none and
  // gives -1.
  const int32_t words = (limit + 63) / 64;
  for (int32_t w = 0; w < words; ++w) {
    uint64_t bits = t->lastBlockFree[w];
    // The count of trailing zeros is undefined for a zero word, so such words must be skipped
    // first.
    if (bits == 0) continue;
    int32_t pos = w * 64 + __builtin_ctzll(bits);
    // The last word can hold bits at or past limit. As this is the lowest set bit found, no later
    // one can be below limit either.
    return pos < limit ? pos : -1;
  }
  return -1;
}

// ---- selection bound and the heap order

bool isInfinite(double v) { return v == DBL_MAX || v == -DBL_MAX; }

// a before b in the heap: the better key, or on a tie the later position.
bool heapBefore(const MINLP_tree *t, int32_t a, int32_t b) {
  // When minimizing the smaller key wins, when maximizing the larger. With equal keys at positions
  // 4 and 9, position 9 comes first, so ties favour the most recently added node.
  double ka = t->activeKey[a], kb = t->activeKey[b];
  if (ka != kb) return t->objSense == 1 ? ka > kb : ka < kb;
  return a > b;
}

// heap and activeHeapPos are inverses of each other: heap[i] == pos exactly when
// activeHeapPos[pos] == i. Moving entries through this helper keeps both sides in step.
void heapSet(MINLP_tree *t, int32_t i, int32_t pos) {
  t->heap[i] = pos;
  t->activeHeapPos[pos] = i;
}

// Parents that rank behind the entry slide down one level at a time, and the entry itself is
// written once, where the climb stops.
void siftUp(MINLP_tree *t, int32_t i) {
  int32_t pos = t->heap[i];
  while (i > 0) {
    int32_t up = (i - 1) / 2;
    if (!heapBefore(t, pos, t->heap[up])) break;
    heapSet(t, i, t->heap[up]);
    i = up;
  }
  heapSet(t, i, pos);
}

// Mirror of siftUp: the better of the children 2i+1 and 2i+2 moves up until neither ranks before
// the entry. The second child may not exist, hence the separate length test.
void siftDown(MINLP_tree *t, int32_t i) {
  int32_t pos = t->heap[i];
  for (;;) {
    int32_t l = 2 * i + 1;
    if (l >= t->heapLen) break;
    int32_t best = l;
    if (l + 1 < t->heapLen && heapBefore(t, t->heap[l + 1], t->heap[l])) best = l + 1;
    if (!heapBefore(t, t->heap[best], pos)) break;
    heapSet(t, i, t->heap[best]);
    i = best;
  }
  heapSet(t, i, pos);
}

// The caller must have stored activeKey[pos] already, because siftUp compares by it.
void heapInsert(MINLP_tree *t, int32_t pos) {
  t->heap[t->heapLen] = pos;
  t->activeHeapPos[pos] = t->heapLen;
  ++t->heapLen;
  siftUp(t, t->heapLen - 1);
}

// Fills the gap with the last heap entry, so that the heap stays contiguous. A position that is
// not in the heap is ignored.
void heapRemove(MINLP_tree *t, int32_t pos) {
  int32_t i = t->activeHeapPos[pos];
  if (i < 0) return;
  t->activeHeapPos[pos] = -1;
  --t->heapLen;
  // The removed entry was itself the last one, so there is nothing to move into its place.
  if (i == t->heapLen) return;
  const int32_t moved = t->heap[t->heapLen];
  // The moved entry comes from another branch of the heap and may rank before its new parent or
  // behind its new children. Both sifts are therefore run; after a climb the second one finds
  // nothing to do.
  heapSet(t, i, moved);
  siftUp(t, i);
  siftDown(t, t->activeHeapPos[moved]);
}

// The new key may be better or worse than the old one, so the entry is sifted both ways, the
// second time from wherever the first left it.
void heapRekey(MINLP_tree *t, int32_t pos, double key) {
  t->activeKey[pos] = key;
  int32_t i = t->activeHeapPos[pos];
  if (i < 0) return;
  siftUp(t, i);
  siftDown(t, t->activeHeapPos[pos]);
}

// ---- the active list

// Takes the entry at pos out of the list and the heap.
void takeEntry(MINLP_tree *t, int32_t pos) {
  // The position becomes a hole instead of being closed, because heap entries refer to positions.
  // Trailing holes are trimmed below: with ids 7, hole, 9, taking the 9 drops activeEnd from 3 to
  // 1, which keeps the last entry a live one.
  heapRemove(t, pos);
  t->activeIds[pos] = MINLP_TREE_HOLE;
  --t->activeLen;
  --t->numActive;
  while (t->activeEnd > 0 && t->activeIds[t->activeEnd - 1] == MINLP_TREE_HOLE) --t->activeEnd;
}

// Closes the holes, keeping the order of the entries (and so the heap's order).
void compact(MINLP_tree *t) {
  // Works in place, since out never passes in. The relative order must survive because heapBefore
  // breaks ties by position; a reordering would invalidate the heap without any key having
  // changed.
  int32_t out = 0;
  for (int32_t in = 0; in < t->activeEnd; ++in) {
    if (t->activeIds[in] == MINLP_TREE_HOLE) continue;
    t->activeIds[out] = t->activeIds[in];
    t->activeKey[out] = t->activeKey[in];
    int32_t h = t->activeHeapPos[in];
    t->activeHeapPos[out] = h;
    // The heap slot is redirected to the entry's new position: for ids 7, hole, 9 the slot that
    // held position 2 now holds 1.
    if (h >= 0) t->heap[h] = out;
    t->activePrev[out] = out - 1;
    ++out;
  }
  // The vacated tail still carries old heap indices, which would make heapRemove and heapRekey act
  // on foreign entries.
  for (int32_t i = out; i < t->activeEnd; ++i) t->activeHeapPos[i] = -1;
  t->activeEnd = out;
}

// Grows the list by 1000 entries. The five per-entry arrays behind it grow by half their size
// when they are full, so that a long list is not copied every 1000 additions. On exhausted
// memory the lists stay as they were and the call jumps with -503.
void growActive(MINLP_tree *t) {
  // activeCap is the limit TREEaddActive checks, activeAlloc the real array length. With a limit
  // of 4000 and a length of 4500, a call needs 5000 and reallocates to 6750; the next call only
  // raises the limit to 6000.
  QBX_context *ctx = t->context;
  const int64_t cap = static_cast<int64_t>(t->activeCap) + 1000;
  // Positions are 32-bit, so a list that could not be indexed is treated like exhausted memory.
  if (cap > INT32_MAX) abortOutOfMemory(ctx);
  if (cap <= t->activeAlloc) {
    t->activeCap = static_cast<int32_t>(cap);
    return;
  }
  int64_t alloc = static_cast<int64_t>(t->activeAlloc) + t->activeAlloc / 2;
  if (alloc < cap) alloc = cap;
  if (alloc > INT32_MAX) alloc = INT32_MAX;
  const uint64_t c = static_cast<uint64_t>(alloc);
  void *ids = nullptr, *prev = nullptr, *key = nullptr, *hpos = nullptr, *heap = nullptr;
  // All five new arrays must exist before an old one is released; otherwise a failure halfway
  // would leave arrays of different lengths.
  if (tryAllocZeroed(ctx, &ids, c, sizeof(int32_t)) != 0 || tryAllocZeroed(ctx, &prev, c, sizeof(int32_t)) != 0 ||
      tryAllocZeroed(ctx, &key, c, sizeof(double)) != 0 || tryAllocZeroed(ctx, &hpos, c, sizeof(int32_t)) != 0 ||
      tryAllocZeroed(ctx, &heap, c, sizeof(int32_t)) != 0) {
    freeBytes(&ids);
    freeBytes(&prev);
    freeBytes(&key);
    freeBytes(&hpos);
    freeBytes(&heap);
    abortOutOfMemory(ctx);
  }
  const size_t used = static_cast<size_t>(t->activeEnd);
  if (used > 0) {
    memcpy(ids, t->activeIds, used * sizeof(int32_t));
    memcpy(prev, t->activePrev, used * sizeof(int32_t));
    memcpy(key, t->activeKey, used * sizeof(double));
    memcpy(hpos, t->activeHeapPos, used * sizeof(int32_t));
  }
  // The heap is dense and has no holes, so its own length counts here, not activeEnd.
  if (t->heapLen > 0) memcpy(heap, t->heap, static_cast<size_t>(t->heapLen) * sizeof(int32_t));
  freeIntArray(&t->activeIds);
  freeIntArray(&t->activePrev);
  freeDoubleArray(&t->activeKey);
  freeIntArray(&t->activeHeapPos);
  freeIntArray(&t->heap);
  t->activeIds = static_cast<int32_t *>(ids);
  t->activePrev = static_cast<int32_t *>(prev);
  t->activeKey = static_cast<double *>(key);
  t->activeHeapPos = static_cast<int32_t *>(hpos);
  t->heap = static_cast<int32_t *>(heap);
  t->activeAlloc = static_cast<int32_t>(alloc);
  t->activeCap = static_cast<int32_t>(cap);
}

// Heap key of a node: its selection bound, a NaN bound ranking last (a scan never keeps it).
double heapKey(const MINLP_tree *t, const MINLP_node *node) {
  double b = TREEselectionBound(t, node);
  // Comparisons with NaN are false, so a NaN key would break the heap order and make
  // selectBestBound see its key as stale again and again.
  return b == b ? b : NODEpessimisticValue(t->objSense);
}

// The comparison is strict: when minimizing with a cutoff of 10, a bound of 10 loses and 9.5 wins.
// A NaN bound never beats the cutoff.
bool beatsCutoff(const MINLP_tree *t, double b, double cutoff) { return t->objSense == 1 ? b > cutoff : b < cutoff; }

MINLP_node *nodeAt(const MINLP_tree *t, int32_t pos) { return TREEgetNode(t, t->activeIds[pos]); }

// Pops from the end of the list until a bound beats the cutoff. The entry is taken out before the
// test, so nodes that lose leave the active list as well.
MINLP_node *selectDepthFirst(MINLP_tree *t, double cutoff) {
  while (t->activeLen > 0) {
    int32_t pos = t->activeEnd - 1;  // the end is never a hole
    MINLP_node *node = nodeAt(t, pos);
    takeEntry(t, pos);
    double b = TREEselectionBound(t, node);
    if (beatsCutoff(t, b, cutoff)) return node;
    if (t->debugFile != nullptr)
      fprintf(t->debugFile, "Select is pruning node %p, relax bound = %24.16e.\n", static_cast<void *>(node), b);
  }
  return nullptr;
}

// Looks at the heap's top only. Unlike the depth-first rule, it leaves the entries in the list
// when it finds nothing worth solving.
MINLP_node *selectBestBound(MINLP_tree *t, double cutoff) {
  const double none = NODEpessimisticValue(t->objSense);
  while (t->heapLen > 0) {
    int32_t pos = t->heap[0];
    double b = heapKey(t, nodeAt(t, pos));
    if (b != t->activeKey[pos]) {
      // The key went stale since the node was added: put it where it belongs and look again.
      heapRekey(t, pos, b);
      // If the corrected key pushed the entry down, another one is now on top and must be checked
      // in turn. If it stayed on top, its key is current and the tests below can use b.
      if (t->heap[0] != pos) continue;
    }
    // Only a bound strictly better than the sense's infinite value counts.
    if (!(t->objSense == 1 ? b > none : b < none)) return nullptr;
    // The top has the best key, so once it fails the cutoff the entries behind it are given up
    // too, without being looked at.
    if (beatsCutoff(t, b, cutoff)) {
      MINLP_node *node = nodeAt(t, pos);
      takeEntry(t, pos);
      return node;
    }
    if (t->debugFile != nullptr)
      fprintf(t->debugFile, "Select is pruning remaining nodes, best relax bound = %24.16e.\n", b);
    return nullptr;
  }
  return nullptr;
}

// Takes the node with the smallest guide value in either objective sense, by a full scan per
// round. A node that then fails the cutoff is dropped from the list and the scan starts over.
MINLP_node *selectGuide(MINLP_tree *t, double cutoff) {
  while (t->activeLen > 0) {
    double best = DBL_MAX;
    int32_t bestPos = -1;
    for (int32_t pos = t->activeEnd - 1; pos >= 0; --pos) {
      if (t->activeIds[pos] == MINLP_TREE_HOLE) continue;
      // Rounding to thousandths makes near-equal values tie: 0.1231 and 0.1234 both become 123.
      // The scan runs from the end with a strict comparison, so the later entry wins the tie.
      double g = round(nodeAt(t, pos)->guideValue * 1000.0);
      if (g < best) {
        best = g;
        bestPos = pos;
      }
    }
    printMessage(t->context, "dGuideBest: %e\n", best);
    // No entry had a value below DBL_MAX, which is also the outcome for NaN values; the list is
    // left as it is.
    if (bestPos < 0) return nullptr;
    MINLP_node *node = nodeAt(t, bestPos);
    takeEntry(t, bestPos);
    if (beatsCutoff(t, TREEselectionBound(t, node), cutoff)) return node;
  }
  printMessage(t->context, "dGuideBest: %e\n", DBL_MAX);
  return nullptr;
}

}  // namespace

// A slot id is block * MINLP_TREE_BLOCK_SIZE + index, and -1 is the root, which lives outside the
// blocks. Other negative ids, and ids whose block or record does not exist yet, give null.
MINLP_node *TREEgetNode(const MINLP_tree *tree, int slotId) {
  if (slotId == -1) return tree->root;
  if (slotId < 0) return nullptr;
  int32_t b = slotId / MINLP_TREE_BLOCK_SIZE, i = slotId % MINLP_TREE_BLOCK_SIZE;
  if (b >= tree->numBlocks || tree->blocks[b] == nullptr) return nullptr;
  return tree->blocks[b][i];
}

// Combines the node's bound with its parent's and keeps the more optimistic: when minimizing, 5
// under a parent with 3 gives 3. An infinite own bound is replaced by the parent's, and fmax and
// fmin also pass over a NaN on one side. The result therefore changes when the parent's bound
// does.
double TREEselectionBound(const MINLP_tree *tree, const MINLP_node *node) {
  (void)tree;
  double b = NODEgetBound(node);
  if (node->parent != nullptr) {
    double p = NODEgetBound(node->parent);
    if (isInfinite(b))
      b = p;
    else
      b = node->objSense == 1 ? fmax(b, p) : fmin(b, p);
  }
  return b;
}

MINLP_tree *TREEcreate(QBX_context *ctx, int selectRule, int debugOutput, FILE *debugFile, int objSense,
                       int subOutputMode, int keepRootSolver, int isLinearModel, int withPools) {
  MINLP_tree *tree = nullptr;
  allocRecord(ctx, &tree);
  tree->context = ctx;
  tree->selectRule = selectRule;
  tree->debugOutput = debugOutput;
  tree->debugFile = debugFile;
  tree->objSense = objSense;
  tree->subOutputMode = subOutputMode;
  tree->keepRootSolver = keepRootSolver;
  tree->isLinearModel = isLinearModel;
  tree->numBlocks = 0;
  // Not read as a count until the first block exists; the code that uses it tests numBlocks first.
  tree->numInLastBlock = -1;
  tree->maxBlocks = MINLP_TREE_MAX_BLOCKS;
  // A failure below leaves the tree record to the caller's clean-up only through the returned
  // pointer, which a jump does not deliver: protect the rest and release the record on failure.
  QBX_jumpFrame frame;
  frame.prev = ctx->jumpPoint;
  ctx->jumpPoint = &frame;
  if (setjmp(frame.buf) == 0) {
    tree->root = NODEcreate(ctx, -1, debugOutput, debugFile, isLinearModel);
    NODEinit(ctx, tree->root, nullptr, objSense, subOutputMode, withPools);
    // The frame lives on this function's stack, so the previous one must be back in place before
    // leaving on either path.
    ctx->jumpPoint = frame.prev;
    return tree;
  }
  ctx->jumpPoint = frame.prev;
  // Read before the clean-up, then passed on so that the outer protected call sees the original
  // failure.
  int code = ctx->jumpCode;
  NODEfree(tree->root, 1, withPools);
  freeRecord(&tree);
  jumpBack(ctx, code);
}

void TREEfree(MINLP_tree *tree, int withPools) {
  if (tree == nullptr) return;
  NODEfree(tree->root, 1, withPools);
  tree->root = nullptr;
  for (int32_t b = 0; b < tree->numBlocks; ++b) {
    MINLP_node **block = tree->blocks[b];
    if (block == nullptr) continue;
    for (int32_t i = 0; i < MINLP_TREE_BLOCK_SIZE; ++i) {
      MINLP_node *node = block[i];
      if (node == nullptr) continue;
      node->ownerTree = nullptr;
      // Must precede NODEfree: a node that borrowed the kept root solver would otherwise release
      // it through its own pointers. Only pointers are compared, so it does not matter that the
      // root is already gone.
      TREEforgetKeptSolver(tree, node);
      NODEfree(node, 1, withPools);
    }
    freeRecord(&tree->blocks[b]);
  }
  freeIntArray(&tree->activeIds);
  freeIntArray(&tree->activePrev);
  freeDoubleArray(&tree->activeKey);
  freeIntArray(&tree->activeHeapPos);
  freeIntArray(&tree->heap);
  freeRecord(&tree);
}

MINLP_node *TREEgetRoot(const MINLP_tree *tree) { return tree->root; }

// Only the last block has a bitmap, so a record freed in an earlier block is not noted for reuse.
// The root, with its negative slot id, is skipped.
void TREEnoteRecordFree(MINLP_tree *tree, const MINLP_node *node) {
  if (node->slotId < 0 || tree->numBlocks == 0) return;
  if (node->slotId / MINLP_TREE_BLOCK_SIZE != tree->numBlocks - 1) return;
  markFree(tree, node->slotId % MINLP_TREE_BLOCK_SIZE);
}

MINLP_node *TREEnewNode(MINLP_tree *tree, MINLP_node *parent, int withPools) {
  QBX_context *ctx = tree->context;
  // 1. The first free record of the last block.
  if (tree->numBlocks > 0) {
    int32_t pos = firstFreeInLastBlock(tree, tree->numInLastBlock);
    if (pos >= 0) {
      MINLP_node *node = tree->blocks[tree->numBlocks - 1][pos];
      NODEinit(ctx, node, parent, tree->objSense, tree->subOutputMode, withPools);
      // Marked only after NODEinit returned: if that jumps on failure, the record still counts as
      // free.
      markUsed(tree, pos);
      return node;
    }
  }
  // 2, 3. Room in the last block, or a new block.
  if (tree->numBlocks == 0 || tree->numInLastBlock >= MINLP_TREE_BLOCK_SIZE) {
    if (tree->numBlocks >= tree->maxBlocks) {
      printMessage(ctx, "ERROR: Too many nodes created, maximum number is %d.\n",
                   tree->maxBlocks * MINLP_TREE_BLOCK_SIZE);
      ctx->returnCode = QB_RC_NO_MEMORY;
      ctx->solveState = 5;
      jumpBack(ctx, QB_RC_NO_MEMORY);
    }
    // numBlocks is raised after the allocation, so a jump out of it leaves the count covering only
    // real blocks.
    allocRecord(ctx, &tree->blocks[tree->numBlocks], MINLP_TREE_BLOCK_SIZE);
    ++tree->numBlocks;
    tree->numInLastBlock = 0;
    // The bitmap now describes the new block, and bits left from the previous one would point at
    // records not yet created.
    memset(tree->lastBlockFree, 0, sizeof tree->lastBlockFree);
  }
  // 4. Up to 100 new records; the first is the new node, the others stay free.
  MINLP_node **block = tree->blocks[tree->numBlocks - 1];
  const int32_t first = tree->numInLastBlock;
  int32_t end = first + MINLP_TREE_RECORD_CHUNK;
  // The last chunk of a block may be shorter, so that slot ids do not run into the next block's
  // range.
  if (end > MINLP_TREE_BLOCK_SIZE) end = MINLP_TREE_BLOCK_SIZE;
  const int32_t base = (tree->numBlocks - 1) * MINLP_TREE_BLOCK_SIZE;
  for (int32_t pos = first; pos < end; ++pos) {
    MINLP_node *node =
        NODEcreate(ctx, base + pos, tree->debugOutput, tree->debugFile, tree->isLinearModel);
    node->ownerTree = tree;
    block[pos] = node;
    markFree(tree, pos);
    tree->numInLastBlock = pos + 1;  // counted at once: a jump below leaves them in the store
  }
  MINLP_node *node = block[first];
  NODEinit(ctx, node, parent, tree->objSense, tree->subOutputMode, withPools);
  markUsed(tree, first);
  return node;
}

// Clears a node's solver pointers, without releasing anything, when they are the ones kept from
// the root. Returns 1 if it did so. The root itself keeps its pointers.
int TREEforgetKeptSolver(const MINLP_tree *tree, MINLP_node *node) {
  if (!tree->rootSolverKept || node == tree->root) return 0;
  // A match on either the context or the record is enough; only when both differ does the node own
  // its solver.
  if (node->childContext != tree->keptChildContext && node->subproblem != tree->keptSubproblem) return 0;
  node->childContext = nullptr;
  node->subproblem = nullptr;
  node->subX = node->subLambda = node->subC = node->subObjGrad = nullptr;
  node->subJac = node->subHess = node->subHessVec = nullptr;
  node->parentX = node->parentLambda = nullptr;
  return 1;
}

// Copies pointers only: the root goes on holding the same objects. Setting rootSolverKept is what
// makes TREEforgetKeptSolver take effect.
void TREEkeepRootSolver(MINLP_node *root, MINLP_tree *tree) {
  tree->keptChildContext = root->childContext;
  tree->keptSubproblem = root->subproblem;
  tree->keptSubX = root->subX;
  tree->keptSubLambda = root->subLambda;
  tree->keptSubC = root->subC;
  tree->keptSubObjGrad = root->subObjGrad;
  tree->keptSubJac = root->subJac;
  tree->keptSubHess = root->subHess;
  tree->keptSubHessVec = root->subHessVec;
  tree->keptParentX = root->parentX;
  tree->keptParentLambda = root->parentLambda;
  tree->rootSolverKept = 1;
}

QBX_context *TREEgetKeptChildContext(const MINLP_tree *tree) { return tree->keptChildContext; }
MINLP_subproblem *TREEgetKeptSubproblem(const MINLP_tree *tree) { return tree->keptSubproblem; }
double *TREEgetKeptSubX(const MINLP_tree *tree) { return tree->keptSubX; }
double *TREEgetKeptSubLambda(const MINLP_tree *tree) { return tree->keptSubLambda; }
double *TREEgetKeptSubC(const MINLP_tree *tree) { return tree->keptSubC; }
double *TREEgetKeptSubObjGrad(const MINLP_tree *tree) { return tree->keptSubObjGrad; }
double *TREEgetKeptSubJac(const MINLP_tree *tree) { return tree->keptSubJac; }
double *TREEgetKeptSubHess(const MINLP_tree *tree) { return tree->keptSubHess; }
double *TREEgetKeptSubHessVec(const MINLP_tree *tree) { return tree->keptSubHessVec; }
double *TREEgetKeptParentX(const MINLP_tree *tree) { return tree->keptParentX; }
double *TREEgetKeptParentLambda(const MINLP_tree *tree) { return tree->keptParentLambda; }

void TREEaddActive(MINLP_node *node, MINLP_tree *tree) {
  // With 1000 positions used and 500 live, the 500 holes are closed and no memory is needed; with
  // 600 live the list grows. An empty list has no holes to close, so it grows too.
  if (tree->activeEnd == tree->activeCap) {
    // Close the holes when they make up half the list; grow otherwise.
    if (tree->activeEnd - tree->activeLen >= tree->activeEnd / 2 && tree->activeEnd > tree->activeLen)
      compact(tree);
    else
      growActive(tree);
  }
  int32_t pos = tree->activeEnd;
  tree->activeIds[pos] = node->slotId;
  tree->activePrev[pos] = pos - 1;
  // Key and heap position have to be in place before heapInsert, which compares the new entry with
  // those above it.
  tree->activeKey[pos] = heapKey(tree, node);
  tree->activeHeapPos[pos] = -1;
  heapInsert(tree, pos);
  ++tree->activeEnd;
  ++tree->activeLen;
  ++tree->numActive;
}

MINLP_node *TREEselectNode(MINLP_node *current, MINLP_tree *tree, double cutoff) {
  switch (tree->selectRule) {
    case MINLP_SELECT_DEPTH_FIRST: return selectDepthFirst(tree, cutoff);
    case MINLP_SELECT_BEST_BOUND: return selectBestBound(tree, cutoff);
    case MINLP_SELECT_COMBINATION: {
      // Stays depth-first until all three children of the current node's parent have been
      // branched, then jumps to the best bound once. Without a current node or a parent it is
      // depth-first.
      const MINLP_node *p = current != nullptr ? current->parent : nullptr;
      bool allBranched = p != nullptr && p->child1 != nullptr && p->child2 != nullptr && p->child3 != nullptr &&
                         p->child1->status == MINLP_NODE_BRANCHED && p->child2->status == MINLP_NODE_BRANCHED &&
                         p->child3->status == MINLP_NODE_BRANCHED;
      return allBranched ? selectBestBound(tree, cutoff) : selectDepthFirst(tree, cutoff);
    }
    case MINLP_SELECT_GUIDE: return selectGuide(tree, cutoff);
    default: return nullptr;
  }
}

int TREEgetNumActive(const MINLP_tree *tree) { return tree->numActive; }

// The children are re-keyed along with the node because their selection bounds take in the
// parent's bound. Re-keying moves heap slots but not list positions, so the scan can go on while
// the heap changes.
void TREEnodeBoundChanged(MINLP_tree *tree, MINLP_node *node) {
  // Positions of the node and its live children (few), found by a scan of the heap entries
  // would cost O(n); the list is searched from the end, where recent additions sit.
  const MINLP_node *targets[4] = {node, node->child1, node->child2, node->child3};
  for (int32_t pos = tree->activeEnd - 1; pos >= 0; --pos) {
    int32_t id = tree->activeIds[pos];
    if (id == MINLP_TREE_HOLE) continue;
    for (const MINLP_node *t : targets)
      if (t != nullptr && t->slotId == id) heapRekey(tree, pos, heapKey(tree, t));
  }
}

void TREEdump(FILE *file, const MINLP_tree *tree, const char *title) {
  if (file == nullptr || tree == nullptr) return;
  fprintf(file, "--- BEGIN DUMP of MINLP tree -------------------------\n");
  if (title != nullptr && title[0] != '\0') fprintf(file, "%s\n", title);
  switch (tree->selectRule) {
    case 0: fprintf(file, "  Select rule: AUTO (%d)\n", tree->selectRule); break;
    case 1: fprintf(file, "  Select rule: DEPTH FIRST (%d)\n", tree->selectRule); break;
    case 2: fprintf(file, "  Select rule: BEST BOUND (%d)\n", tree->selectRule); break;
    case 3: fprintf(file, "  Select rule: COMBINATION_1 (%d)\n", tree->selectRule); break;
    default: fprintf(file, "  Select rule: UNKNOWN! (%d)\n", tree->selectRule); break;
  }
  if (tree->objSense == 0)
    fprintf(file, "  Objective: MINIMIZE.\n");
  else if (tree->objSense == 1)
    fprintf(file, "  Objective: MAXIMIZE.\n");
  else
    fprintf(file, "  Objective: UNKNOWN! (%d)\n", tree->objSense);
  int32_t inUse = 0;
  if (tree->numBlocks == 0) {
    fprintf(file, "  Number of allocated nodes = 0 + root\n");
  } else {
    fprintf(file, "  Number of allocated nodes = %d + root\n",
            (tree->numBlocks - 1) * MINLP_TREE_BLOCK_SIZE + tree->numInLastBlock);
    for (int32_t b = 0; b < tree->numBlocks; ++b) {
      // A new block is started only when the last one is full, so every block but the last has all
      // its records.
      int32_t count = b == tree->numBlocks - 1 ? tree->numInLastBlock : MINLP_TREE_BLOCK_SIZE;
      for (int32_t i = 0; i < count; ++i)
        if (tree->blocks[b][i] != nullptr && tree->blocks[b][i]->isFree == 0) ++inUse;
    }
  }
  fprintf(file, "    Number allocated still in use = %d + root\n", inUse);
  fprintf(file, "  Number active nodes = %d\n", tree->numActive);
  fprintf(file, "  Depth-first active list:\n");
  fprintf(file, "    Number slots allocated = %d\n", tree->activeCap);
  fprintf(file, "    Next free slot         = %d\n", tree->activeLen);
  fprintf(file, "---   END DUMP of MINLP tree -------------------------\n");
  fflush(file);
}

// Clamps the limit to 1 through MINLP_TREE_MAX_BLOCKS, so 0 becomes 1. A limit below the present
// number of blocks releases none; it only makes TREEnewNode fail when it next needs a block.
void TREEsetBlockLimit(MINLP_tree *tree, int maxBlocks) {
  if (maxBlocks < 1) maxBlocks = 1;
  if (maxBlocks > MINLP_TREE_MAX_BLOCKS) maxBlocks = MINLP_TREE_MAX_BLOCKS;
  tree->maxBlocks = maxBlocks;
}
