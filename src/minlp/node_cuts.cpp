/*
 * Gathers cutting planes from the pools of a branch-and-bound tree and turns them into extra rows
 * and tighter variable bounds of a node's relaxation. Preparation fills the node's local pool from
 * its ancestors' generated pools, then a plan fixes how many cuts of each scope become rows.
 * Writing and coefficient copying walk the same pools again with the plan's limits, so counts, row
 * indices and coefficients agree only while pool contents and order stay unchanged in between.
 * NODEcutAppend relies on this too: it rebuilds the plan instead of receiving the one NODEcutSetup
 * made.
 */
#include "minlp/node_cuts.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "cuts/cut_pool.h"
#include "xquembra.h"

namespace {

// Loading copies any cut that is not global, while counting and writing match one scope exactly.
constexpr int32_t kScopeLocal = 1;
constexpr int32_t kScopeGlobal = 2;

// The node must not be null; a node without a parent is its own root.
MINLP_node *rootOf(MINLP_node *node) {
  while (node->parent != nullptr) node = node->parent;
  return node;
}

// Local cuts held by the generated pools of the node's ancestors: a floor for the new local
// pool's hash size, so that its duplicate test has buckets even when the node counters are 0.
int64_t ancestorLocalCuts(const MINLP_node *node) {
  int64_t count = 0;
  // The walk starts at the parent, so cuts in the node's own generated pool are not counted.
  for (const MINLP_node *a = node->parent; a != nullptr; a = a->parent)
    if (a->genPool != nullptr) count += a->genPool->numCuts - a->genPool->numGlobalCuts;
  return count;
}

// The stored cut d has the candidate's form: the same finiteness of the lower and of the upper
// bound, the same nonzeros with the same coefficients (within 1e-16). The bound values may
// differ: that is what the loading compares next.
bool sameForm(MINLP_cutPool *pool, int64_t len, const int32_t *cols, const double *coefs, double lo, double up,
              int64_t d, double inf) {
  const int64_t dLen = poolGetCutLength(pool, d);
  // A negative start is rejected here, before it could serve as an offset into the index and
  // coefficient arrays below.
  if (dLen != len || poolGetCutStarts(pool)[d] < 0) return false;
  const double dLo = poolGetCutLoBnd(pool, d), dUp = poolGetCutUpBnd(pool, d);
  // A magnitude of inf or more counts as infinite. With inf = 1e20, a cut with bounds [-1e20, 5]
  // and one with [0, 5] have different forms, while [0, 5] and [0, 3] pass on to the coefficient
  // test.
  if ((fabs(lo) >= inf) != (fabs(dLo) >= inf) || (fabs(up) >= inf) != (fabs(dUp) >= inf)) return false;
  const int64_t s = poolGetCutStarts(pool)[d];
  // Bounds already compared: the pool's test then decides on the coefficients alone.
  return poolCutsEqual(pool, len, cols, coefs, 0.0, 0.0, dLen, poolGetCutColIndices(pool) + s,
                       poolGetCutCoefs(pool) + s, 0.0, 0.0, inf) != 0;
}

int64_t imin(int64_t a, int64_t b) { return a < b ? a : b; }

void addTo(int64_t *counter, int64_t value) {
  if (counter != nullptr) *counter += value;
}

// Tolerance of the singleton bound rule: the parent's relative feasibility tolerance (scaled by
// its feasibility factor, at least 1) capped by the absolute one.
double singletonTolerance(const QBX_context *parent) {
  // A factor below 1 never shrinks the tolerance. With feasScale 100, feastol 1e-6 and feastolabs
  // 1e-3 the result is 1e-4; with feasScale 1e4 the product 1e-2 is capped at 1e-3.
  const double scale = parent->feasScale > 1.0 ? parent->feasScale : 1.0;
  const double rel = scale * parent->feastol;
  return rel < parent->feastolabs ? rel : parent->feastolabs;
}

// lo <= a x_v <= up as bounds on x_v, merged into [xLo[v], xUp[v]]. A new upper bound just below
// the lower bound (within tol) fixes the variable at the lower bound; a new lower bound just above
// the new upper bound (within tol) fixes it at the upper bound: rounding noise never makes the
// bounds cross.
void applySingleton(double a, double lo, double up, int32_t v, double tol, double *xLo, double *xUp) {
  double u, l;
  // Dividing by a negative coefficient swaps the sides: -2x in [-6, 4] gives u = -6 / -2 = 3 and l
  // = 4 / -2 = -2. The caller has already excluded a = 0.
  if (a > 0.0) {
    u = up / a;
    l = lo / a;
  } else {
    u = lo / a;
    l = up / a;
  }
  // Bounds only ever tighten here. A NaN quotient, such as infinity over infinity, would fail the
  // comparison, so it is tested separately and the old bound kept.
  if (xUp[v] < u || isnan(u)) u = xUp[v];
  if (xLo[v] > l || isnan(l)) l = xLo[v];
  const double lower = xLo[v];
  // With lower = 1 and tol = 1e-6, u = 0.9999999 becomes 1 and the variable is fixed. A wider gap
  // is not hidden: u = 0.5 leaves the crossed pair [1, 0.5].
  const double newUp = (lower - tol <= u && u < lower) ? lower : u;
  const double newLo = (l > newUp && l - newUp <= tol) ? newUp : l;
  xUp[v] = newUp;
  xLo[v] = newLo;
}

}  // namespace

int64_t NODEcutRowLimit(const QBX_context *parent) {
  const double l = floor(static_cast<double>(parent->numCons) * parent->mip_cutfactor);
  // Written as a negated test so that a NaN product, for which every comparison is false, also
  // returns 0.
  if (!(l > 0.0)) return 0;
  // Converting a double beyond the int64_t range is undefined, so large products saturate here;
  // 9.0e18 lies just under INT64_MAX, about 9.22e18.
  if (l >= 9.0e18) return INT64_MAX;
  return static_cast<int64_t>(l);
}

void NODEloadAncestorPoolCuts(QBX_context *parent, MINLP_cutPool *source, MINLP_cutPool *target, int *status) {
  if (*status != 0 || source == nullptr || target == nullptr) return;
  const double inf = parent->bndrange;
  const int64_t *order = poolGetCutOrder(source);
  const int64_t *starts = poolGetCutStarts(source);
  const int32_t *cols = poolGetCutColIndices(source);
  const double *coefs = poolGetCutCoefs(source);
  const int64_t numCuts = poolGetNumCuts(source);
  for (int64_t i = 0; i < numCuts; ++i) {
    const int64_t c = order[i];
    if (poolGetCutScope(source, c) == kScopeGlobal) continue;  // global cuts stay in the root's pool
    const int64_t len = poolGetCutLength(source, c);
    // An empty cut has no usable start, so its offset is not read and null arrays are passed on.
    const int64_t start = len > 0 ? starts[c] : 0;
    const int32_t *cc = len > 0 ? cols + start : nullptr;
    const double *cv = len > 0 ? coefs + start : nullptr;
    const double lo = poolGetCutLoBnd(source, c), up = poolGetCutUpBnd(source, c);
    const uint64_t key = poolGetCutHashKey(source, c);
    // Index of a cut in target with the same form but a larger upper bound, or -1 when there is
    // none.
    int64_t looser = -1;
    bool skip = false;
    if (poolHashBucketUsed(target, key)) {
      int64_t count = 0;
      int64_t *ids = poolGetHashBucket(target, key, &count);
      for (int64_t k = 0; k < count; ++k) {
        const int64_t d = ids[k];
        // Different cuts can share a hash key, so the bucket only narrows the search and sameForm
        // decides.
        if (!sameForm(target, len, cc, cv, lo, up, d, inf)) continue;
        if (up >= poolGetCutUpBnd(target, d))
          skip = true;
        else
          looser = d;
        // The first match settles the case. Leaving only the inner loop matters, because the
        // bucket array must still be freed before the skip is acted on.
        break;
      }
      freeInt64Array(&ids);
    }
    if (skip) continue;
    int64_t id = -1;
    if (poolAddCutHashed(target, &id, key) != 0 || id < 0) {
      printMessage(parent, "ERROR when adding cuts when loading from ancestor nodes.\n");
      *status = 2;
      return;
    }
    poolSetCutScope(target, id, poolGetCutScope(source, c));
    poolSetCutFamily(target, id, poolGetCutFamily(source, c));
    if (poolSetCutRow(target, len, id, cc, cv, lo, up) < 0) {
      printMessage(parent, "ERROR when adding cut linear structure when loading from ancestor nodes.\n");
      *status = 3;
      return;
    }
    // The old cut stays beside its tighter copy, so both must carry the same upper bound. If
    // target holds 5 and 3 arrives, both end at 3; a later 4 is then skipped whichever of the two
    // the bucket yields first.
    if (looser >= 0) poolSetCutUpBnd(target, looser, up);
  }
}

int NODEloadAncestorCuts(QBX_context *parent, MINLP_cutPool *localPool, MINLP_node *node, const double *point) {
  int status = 0;
  if (node == nullptr || node->parent == nullptr || localPool == nullptr) return status;
  NODEloadAncestorPoolCuts(parent, rootOf(node)->genPool, localPool, &status);
  // The loop ends before the root, whose pool was loaded above; for a child of the root it does
  // not run. After a failure the remaining calls return at once, because status is no longer 0.
  for (MINLP_node *a = node->parent; a != nullptr && a->parent != nullptr; a = a->parent)
    NODEloadAncestorPoolCuts(parent, a->genPool, localPool, &status);
  // The sorted order decides which cuts get rows when the limit cannot take them all. Without a
  // point the cuts keep their loading order.
  if (point != nullptr) poolSortCutsByActivity(localPool, point, parent->bndrange);
  return status;
}

int64_t NODEcountCutRows(QBX_context *parent, const MINLP_cutPool *pool, int32_t scope, int64_t limit, int64_t *rows1,
                         int64_t *nnz1, int64_t *rows2, int64_t *nnz2) {
  (void)parent;
  if (pool == nullptr) return 0;
  const int64_t *order = poolGetCutOrder(pool);
  const int64_t numCuts = poolGetNumCuts(pool);
  int64_t taken = 0;
  // Only cuts that become rows use up the limit. With limit 2 and matching cuts of 3, 1, 4 and 5
  // nonzeros, the first and third are taken: 2 rows and 7 nonzeros.
  for (int64_t i = 0; i < numCuts && taken < limit; ++i) {
    const int64_t c = order[i];
    if (poolGetCutScope(pool, c) != scope) continue;
    const int64_t len = poolGetCutLength(pool, c);
    if (len <= 1) continue;
    ++taken;
    addTo(rows1, 1);
    addTo(rows2, 1);
    addTo(nnz1, len);
    addTo(nnz2, len);
  }
  return taken;
}

int64_t NODEappendCutRows(QBX_context *parent, const MINLP_cutPool *pool, int32_t scope, int64_t limit,
                          int64_t *nextRow, int64_t *nextNonzero, int32_t *rowTypes, int32_t *jacRows,
                          int32_t *jacCols, double *rowLo, double *rowUp, double *xLo, double *xUp) {
  if (pool == nullptr) return 0;
  const double tol = singletonTolerance(parent);
  const int64_t *order = poolGetCutOrder(pool);
  const int64_t *starts = poolGetCutStarts(pool);
  const int32_t *cols = poolGetCutColIndices(pool);
  const double *coefs = poolGetCutCoefs(pool);
  const int64_t numCuts = poolGetNumCuts(pool);
  int64_t taken = 0;
  // Unlike the counting loop, this one does not stop at the limit, because singletons further down
  // the order must still tighten their bounds. Longer cuts past the limit match neither branch and
  // are passed over.
  for (int64_t i = 0; i < numCuts; ++i) {
    const int64_t c = order[i];
    if (poolGetCutScope(pool, c) != scope) continue;
    const int64_t len = poolGetCutLength(pool, c);
    if (len > 1 && taken < limit) {
      // Only positions are written here; NODEcopyCutRowCoefs later puts the matching coefficients
      // at the same entries, starting from the same nonzero offset.
      const int64_t r = *nextRow, q = *nextNonzero, start = starts[c];
      rowTypes[r] = 1;
      rowLo[r] = poolGetCutLoBnd(pool, c);
      rowUp[r] = poolGetCutUpBnd(pool, c);
      for (int64_t k = 0; k < len; ++k) {
        jacRows[q + k] = static_cast<int32_t>(r);
        jacCols[q + k] = cols[start + k];
      }
      *nextRow = r + 1;
      *nextNonzero = q + len;
      ++taken;
    } else if (len == 1 && xLo != nullptr && xUp != nullptr) {
      const double a = coefs[starts[c]];
      // A zero coefficient says nothing about its variable and would make applySingleton divide by
      // zero.
      if (a == 0.0) continue;
      applySingleton(a, poolGetCutLoBnd(pool, c), poolGetCutUpBnd(pool, c), cols[starts[c]], tol, xLo, xUp);
    }
  }
  return taken;
}

void NODEplanCutRows(QBX_context *parent, const MINLP_node *node, NODEcutRows *plan) {
  // Zeroing matters because the counting calls below add to numRows and numNonzeros, and because
  // globalLimit must stay 0 when the global branch is skipped.
  memset(plan, 0, sizeof *plan);
  plan->limit = NODEcutRowLimit(parent);
  if (node->parent == nullptr) {
    plan->globalPool = node->genPool;
  } else {
    const MINLP_node *r = node;
    while (r->parent != nullptr) r = r->parent;
    plan->globalPool = r->genPool;
  }
  plan->localPool = node->localPool;
  const int64_t numGlobal = poolGetNumGlobalCuts(plan->globalPool);
  if (numGlobal > 0 && plan->limit > 0) {
    plan->globalLimit = imin(numGlobal, plan->limit);
    plan->globalTaken = NODEcountCutRows(parent, plan->globalPool, kScopeGlobal, plan->globalLimit, &plan->numRows,
                                         &plan->numNonzeros, nullptr, nullptr);
  }
  // Local cuts get what the global rows actually used leaves over, not what they were allowed.
  // With limit 5 and 8 global cuts, globalLimit is 5; if only 4 of them have more than one
  // nonzero, one local row remains possible.
  plan->localLimit = imin(poolGetNumLocalCuts(plan->localPool), plan->limit - plan->globalTaken);
  if (plan->localLimit < 0) plan->localLimit = 0;
  plan->localTaken = NODEcountCutRows(parent, plan->localPool, kScopeLocal, plan->localLimit, &plan->numRows,
                                      &plan->numNonzeros, nullptr, nullptr);
}

void NODEprepareCutRows(QBX_context *parent, MINLP_node *node, NODEcutRows *plan) {
  MINLP_node *up = node->parent;
  const double *point = nullptr;
  if (up != nullptr) {
    // Loading reads the ancestors' generated pools, not their local ones, so the parent's local
    // pool can go before the cuts are collected.
    if (up->parent != nullptr) poolDestroy(&up->localPool);
    int64_t hint = up->numGenCuts + (up->parent != nullptr ? up->numGlobalCuts : 0);
    const int64_t loaded = ancestorLocalCuts(node);
    if (hint < loaded) hint = loaded;
    // A pool left from an earlier preparation of this node is dropped, so the loading below starts
    // from an empty one.
    poolDestroy(&node->localPool);
    poolCreate(parent, &node->localPool, node, 1, hint, parent->numVars);
    // A node that already has a generated pool keeps it: it may hold cuts of an earlier round at
    // this node, which its descendants load.
    if (node->genPool == nullptr) poolCreate(parent, &node->genPool, node, 2, up->numLocalCuts, parent->numVars);
    // The stored solution serves for ordering only if its length matches the variable count;
    // otherwise point stays null and no sort takes place.
    if (up->solutionStored && up->storedX != nullptr && up->storedN == parent->numVars) point = up->storedX;
    NODEloadAncestorCuts(parent, node->localPool, node, point);
  }
  // Planning has to follow loading and sorting, since it counts the local pool in its final order.
  NODEplanCutRows(parent, node, plan);
  if (node->varTypes != nullptr && parent->xTypes != nullptr && parent->numVars > 0)
    memcpy(node->varTypes, parent->xTypes, sizeof(int32_t) * static_cast<size_t>(parent->numVars));
}

int64_t NODEwriteCutRows(QBX_context *parent, const NODEcutRows *plan, int64_t *nextRow, int64_t *nextNonzero,
                         int32_t *rowTypes, int32_t *jacRows, int32_t *jacCols, double *rowLo, double *rowUp,
                         double *xLo, double *xUp) {
  int64_t taken = 0;
  // Singletons of the global pool tighten bounds even when no global row fits.
  taken += NODEappendCutRows(parent, plan->globalPool, kScopeGlobal, plan->globalLimit, nextRow, nextNonzero, rowTypes,
                             jacRows, jacCols, rowLo, rowUp, xLo, xUp);
  // Local rows continue where the global ones ended, because the first call advanced both
  // positions.
  taken += NODEappendCutRows(parent, plan->localPool, kScopeLocal, plan->localLimit, nextRow, nextNonzero, rowTypes,
                             jacRows, jacCols, rowLo, rowUp, xLo, xUp);
  return taken;
}

// Repeats the selection of NODEappendCutRows: same pool order, scopes, limits and the rule of more
// than one nonzero. A change to one must be made in the other, or coefficients land beside the
// wrong row and column indices. The offset has to be the nonzero position where the row writing
// began.
int64_t NODEcopyCutRowCoefs(const NODEcutRows *plan, double *dst, int64_t offset) {
  int64_t pos = offset;
  const MINLP_cutPool *pools[2] = {plan->globalPool, plan->localPool};
  const int32_t scopes[2] = {kScopeGlobal, kScopeLocal};
  const int64_t limits[2] = {plan->globalLimit, plan->localLimit};
  for (int p = 0; p < 2; ++p) {
    const MINLP_cutPool *pool = pools[p];
    if (pool == nullptr) continue;
    const int64_t *order = poolGetCutOrder(pool);
    int64_t taken = 0;
    // Stopping at the limit is enough here, since singletons have no matrix entries to copy.
    for (int64_t i = 0; i < poolGetNumCuts(pool) && taken < limits[p]; ++i) {
      const int64_t c = order[i];
      if (poolGetCutScope(pool, c) != scopes[p]) continue;
      const int64_t len = poolGetCutLength(pool, c);
      if (len <= 1) continue;
      poolCopyCutCoefs(pool, c, dst, pos);
      pos += len;
      ++taken;
    }
  }
  return pos - offset;
}

int NODEcutSetup(QBX_context *parent, MINLP_node *node, int32_t *cutRows, int64_t *cutNonzeros) {
  NODEcutRows plan;
  NODEprepareCutRows(parent, node, &plan);
  // The check comes before the narrowing cast below; on failure neither output is written.
  if (plan.numRows > INT32_MAX) {
    printMessage(parent, "ERROR: The node relaxation would take %lld cut rows, more than a row count holds.\n",
                 static_cast<long long>(plan.numRows));
    return QB_RC_INTERNAL_FAILURE;
  }
  *cutRows = static_cast<int32_t>(plan.numRows);
  *cutNonzeros = plan.numNonzeros;
  return 0;
}

int NODEcutAppend(QBX_context *parent, MINLP_node *node, int32_t nextRow, int64_t nextNonzero, int32_t *rowTypes,
                  double *rowLower, double *rowUpper, int32_t *jacRows, int32_t *jacCols, double *jacCoefs,
                  double *xLower, double *xUpper, int32_t *rowsWritten, int64_t *nonzerosWritten) {
  NODEcutRows plan;
  // Loads nothing, so NODEcutSetup must have run for this node first, and the arrays must have
  // room for the counts it returned.
  NODEplanCutRows(parent, node, &plan);
  int64_t r = nextRow, q = nextNonzero;
  NODEwriteCutRows(parent, &plan, &r, &q, rowTypes, jacRows, jacCols, rowLower, rowUpper, xLower, xUpper);
  // Starts from the original nextNonzero, not from q, which the row writing has already moved past
  // the last entry.
  NODEcopyCutRowCoefs(&plan, jacCoefs, nextNonzero);
  *rowsWritten = static_cast<int32_t>(r - nextRow);
  *nonzerosWritten = q - nextNonzero;
  return 0;
}

// Sets only the two cut slots and leaves the rest of the table as it was.
void NODEsetCutRoutines(MINLP_childOps *ops) {
  ops->cutSetup = NODEcutSetup;
  ops->cutAppend = NODEcutAppend;
}
