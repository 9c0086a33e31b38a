/*
 * Stores cuts in parallel arrays indexed by id, findable by row key and rankable by distance from
 * a point. A slot is reserved first, with or without a hash entry; its row is then appended to
 * shared index and coefficient arrays, and scope and family are set separately. Slots and hash
 * table grow together, while ids stay fixed because sorting permutes an order array and its
 * results, not the rows. Duplicate search walks one bucket and compares rows through a scratch
 * vector owned by the pool, so two searches on the same pool must not overlap.
 */
#include "cuts/cut_pool.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "context/memory.h"
#include "context/messages.h"
#include "linalg/row_hash.h"

namespace {

// Caps only the starting table; growth goes beyond it. The two steps below keep the ratio set at
// creation, ten cut slots per bucket.
constexpr int64_t kMaxHashSize = 100;
constexpr int64_t kSlotStep = 1000;
constexpr int64_t kBucketStep = 100;
// Marks a slot reserved without a hash entry, and is also what the key getter returns for a bad
// id.
constexpr uint64_t kNoKey = ~uint64_t{0};

// Borrows the signed allocator through a cast, which holds only while both types have the same
// size.
void allocU64(QBX_context *ctx, uint64_t **slot, uint64_t count) {
  static_assert(sizeof(uint64_t) == sizeof(int64_t), "key size");
  allocInt64Array(ctx, reinterpret_cast<int64_t **>(slot), count);
}

bool validId(const MINLP_cutPool *pool, int64_t id) { return pool != nullptr && id >= 0 && id < pool->numCuts; }

// Enters id in bucket key mod size of the given table: into the head when it is empty, else at
// the end of its chain.
void enterId(int64_t *headId, int64_t *headNext, int64_t *chainId, int64_t *chainNext, int64_t *chainCount,
             int64_t size, uint64_t key, int64_t id) {
  // With 100 buckets, keys 7, 107 and 207 all land in bucket 7: the first id becomes the head, the
  // second chain entry 0 via headNext, and the third entry 1 via chainNext[0].
  const int64_t b = static_cast<int64_t>(key % static_cast<uint64_t>(size));
  if (headId[b] < 0 && headNext[b] < 0) {
    headId[b] = id;
    return;
  }
  // Chain entries of all buckets come from one shared array, handed out in sequence and not reused
  // until growth rebuilds the table.
  const int64_t e = (*chainCount)++;
  chainId[e] = id;
  chainNext[e] = -1;
  if (headNext[b] < 0) {
    headNext[b] = e;
    return;
  }
  // Appending at the tail keeps a bucket in order of entry, so a search meets its ids in that
  // order.
  int64_t k = headNext[b];
  while (chainNext[k] >= 0) k = chainNext[k];
  chainNext[k] = e;
}

// Grows the per-cut arrays to newCap slots and the table to newHash buckets, moving every hashed
// id into the new table (old buckets in index order, head first, then the chain).
void growPool(MINLP_cutPool *pool, int64_t newCap, int64_t newHash) {
  QBX_context *ctx = pool->context;
  const uint64_t cap = static_cast<uint64_t>(newCap);
  allocInt64Array(ctx, &pool->order, cap);
  // One slot more than the cuts, because storing the row of the last id also writes the start
  // after it.
  allocInt64Array(ctx, &pool->rowStarts, cap + 1);
  allocInt64Array(ctx, &pool->rowLengths, cap);
  allocIntArray(ctx, &pool->violationStatus, cap);
  // The old keys are read again below to rehash, so this relies on the allocator keeping existing
  // contents when an array grows.
  allocU64(ctx, &pool->hashKeys, cap);
  allocIntArray(ctx, &pool->scope, cap);
  allocIntArray(ctx, &pool->family, cap);
  allocDoubleArray(ctx, &pool->lowerBounds, cap);
  allocDoubleArray(ctx, &pool->upperBounds, cap);
  allocDoubleArray(ctx, &pool->scaledDistance, cap);
  // Raised only once all the per-cut arrays have grown, so a jump in the middle leaves a capacity
  // that each of them can hold.
  pool->capacity = newCap;
  // The new table is built in full before the old one is released, so a jump for memory leaves
  // the old table installed (and the new arrays in the pool's spare slots, freed with it).
  int64_t *hId = nullptr, *hNext = nullptr, *cId = nullptr, *cNext = nullptr;
  allocInt64Array(ctx, &hId, static_cast<uint64_t>(newHash));
  pool->spare[0] = hId;
  allocInt64Array(ctx, &hNext, static_cast<uint64_t>(newHash));
  pool->spare[1] = hNext;
  // An id takes at most one chain entry, so one entry per cut slot is enough even if all cuts
  // share a bucket.
  allocInt64Array(ctx, &cId, cap);
  pool->spare[2] = cId;
  allocInt64Array(ctx, &cNext, cap);
  pool->spare[3] = cNext;
  for (int64_t b = 0; b < newHash; ++b) hId[b] = hNext[b] = -1;
  int64_t count = 0;
  // Still the old bucket count: it is 0 for a fresh pool, so the missing old table is not read.
  // Going from 100 to 200 buckets, keys 7 and 107 leave shared bucket 7 for buckets 7 and 107.
  for (int64_t b = 0; b < pool->hashSize; ++b) {
    if (pool->headId[b] >= 0) {
      const int64_t id = pool->headId[b];
      enterId(hId, hNext, cId, cNext, &count, newHash, pool->hashKeys[id], id);
    }
    for (int64_t e = pool->headNext[b]; e >= 0; e = pool->chainNext[e]) {
      const int64_t id = pool->chainId[e];
      enterId(hId, hNext, cId, cNext, &count, newHash, pool->hashKeys[id], id);
    }
  }
  freeInt64Array(&pool->headId);
  freeInt64Array(&pool->headNext);
  freeInt64Array(&pool->chainId);
  freeInt64Array(&pool->chainNext);
  pool->headId = hId;
  pool->headNext = hNext;
  pool->chainId = cId;
  pool->chainNext = cNext;
  // The table now belongs to the main fields; leaving it in the spare slots too would make
  // poolFree release it twice.
  for (auto &s : pool->spare) s = nullptr;
  pool->chainCount = count;
  pool->hashSize = newHash;
}

}  // namespace

int64_t poolDefaultHashSize(void) { return kMaxHashSize; }

void poolCreate(QBX_context *ctx, MINLP_cutPool **slot, void *ownerNode, int32_t kind, int64_t hashHint,
                int64_t numVars) {
  allocRecord(ctx, slot);
  MINLP_cutPool *pool = *slot;
  // Set before the first growth, which takes its allocator context from the pool. Fields not
  // assigned here, such as numCuts, rely on allocRecord delivering a zeroed record.
  pool->context = ctx;
  pool->ownerNode = ownerNode;
  pool->kind = kind;
  pool->n = numVars > 0 ? numVars : 0;
  pool->hashSize = 0;
  // A negative hint counts as 0. Then no table or slots are made, and the first reserved cut
  // triggers growth to 1000 slots and 100 buckets.
  const int64_t hash = std::max<int64_t>(0, std::min(hashHint, kMaxHashSize));
  // The equality test reads entries it has not written, so it depends on this vector starting at
  // zero.
  allocDoubleArray(ctx, &pool->work, static_cast<uint64_t>(pool->n));
  if (hash > 0) growPool(pool, 10 * hash, hash);
}

void poolFree(MINLP_cutPool *pool) {
  if (pool == nullptr) return;
  freeInt64Array(&pool->order);
  freeIntArray(&pool->colIndices);
  freeInt64Array(&pool->rowStarts);
  freeInt64Array(&pool->rowLengths);
  freeIntArray(&pool->violationStatus);
  freeInt64Array(reinterpret_cast<int64_t **>(&pool->hashKeys));
  freeIntArray(&pool->scope);
  freeIntArray(&pool->family);
  freeDoubleArray(&pool->coefs);
  freeDoubleArray(&pool->lowerBounds);
  freeDoubleArray(&pool->upperBounds);
  freeDoubleArray(&pool->scaledDistance);
  freeInt64Array(&pool->headId);
  freeInt64Array(&pool->headNext);
  freeInt64Array(&pool->chainId);
  freeInt64Array(&pool->chainNext);
  // Non-null only when a jump for memory interrupted a growth.
  for (auto &s : pool->spare) freeInt64Array(&s);
  freeDoubleArray(&pool->work);
  pool->numCuts = pool->capacity = pool->hashSize = pool->elementCapacity = 0;
}

void poolDestroy(MINLP_cutPool **slot) {
  if (slot == nullptr || *slot == nullptr) return;
  // The arrays go first because they can be reached only through the record.
  poolFree(*slot);
  freeRecord(slot);
}

int poolNewCut(MINLP_cutPool *pool, int64_t *id) {
  if (pool == nullptr) return -1;
  if (pool->numCuts >= pool->capacity) {
    // A full pool has numCuts equal to capacity, so d is 1: 1000 slots and 100 buckets become 2000
    // and 200.
    const int64_t d = (pool->numCuts - pool->capacity + kSlotStep) / kSlotStep;
    growPool(pool, pool->capacity + kSlotStep * d, pool->hashSize + kBucketStep * d);
  }
  const int64_t k = pool->numCuts;
  pool->hashKeys[k] = kNoKey;
  pool->lowerBounds[k] = -DBL_MAX;
  pool->upperBounds[k] = DBL_MAX;
  pool->rowStarts[k] = -1;
  pool->rowLengths[k] = 0;
  pool->scope[k] = 0;
  pool->family[k] = 0;
  pool->violationStatus[k] = 0;
  pool->scaledDistance[k] = 0.0;
  // Sorting permutes only positions below numCuts, so adding k at position k keeps order a
  // permutation of the ids.
  pool->order[k] = k;
  pool->numCuts = k + 1;
  if (id != nullptr) *id = k;
  return 0;
}

int poolAddCutHashed(MINLP_cutPool *pool, int64_t *id, uint64_t key) {
  int64_t k = -1;
  // A missing pool shows only in the id of -1, since the return value is 0 either way.
  if (poolNewCut(pool, &k) != 0) {
    if (id != nullptr) *id = -1;
    return 0;
  }
  pool->hashKeys[k] = key;
  // Growth has to come before this, as it can change hashSize. poolSetCutRow later stores its own
  // hash of the row without moving the id, so key must be that same hash for bucket and stored key
  // to agree.
  enterId(pool->headId, pool->headNext, pool->chainId, pool->chainNext, &pool->chainCount, pool->hashSize, key, k);
  if (id != nullptr) *id = k;
  return 0;
}

int poolSetCutRow(MINLP_cutPool *pool, int64_t count, int64_t id, const int32_t *cols, const double *coefs,
                  double lower, double upper) {
  // All checks run before the first write, so a rejected row leaves the cut as it was.
  if (!validId(pool, id) || count < 0 || (count > 0 && (cols == nullptr || coefs == nullptr))) return -1;
  for (int64_t k = 0; k < count; ++k)
    if (cols[k] < 0 || cols[k] >= pool->n) return -1;
  const int64_t need = pool->numStoredCoefs + count;
  if (need > pool->elementCapacity) {
    // Grow by half again (at least 1024 entries) so that appends stay amortised.
    const int64_t cap = std::max(need, pool->elementCapacity + pool->elementCapacity / 2 + 1024);
    // elementCapacity is raised only after both arrays have grown, so a jump between them leaves a
    // value that fits each. Starting from 0, small rows take it to 1024 and then to 2560.
    allocIntArray(pool->context, &pool->colIndices, static_cast<uint64_t>(cap));
    allocDoubleArray(pool->context, &pool->coefs, static_cast<uint64_t>(cap));
    pool->elementCapacity = cap;
  }
  const int64_t start = pool->numStoredCoefs;
  // Rows are appended at the end of the stored entries. Setting a row again points the cut at the
  // new copy, and the space of the old one is not reclaimed.
  pool->rowStarts[id] = start;
  pool->rowStarts[id + 1] = start + count;
  pool->rowLengths[id] = count;
  pool->lowerBounds[id] = lower;
  pool->upperBounds[id] = upper;
  // An empty row may come with null arrays, which must not reach memcpy.
  if (count > 0) {
    memcpy(pool->colIndices + start, cols, static_cast<size_t>(count) * sizeof(int32_t));
    memcpy(pool->coefs + start, coefs, static_cast<size_t>(count) * sizeof(double));
  }
  int maxIsZero = 0;
  pool->hashKeys[id] = hashCutRowQuiet(static_cast<int>(count), cols, coefs, &maxIsZero);
  // Only a message: the row stays stored and the result is still 0.
  if (maxIsZero && pool->context != nullptr) printMessage(pool->context, "ERROR : Max value in cut data is 0.\n");
  pool->numStoredCoefs = start + count;
  return 0;
}

// Each call adds to a counter, so the totals match the cuts only if the scope is set once per cut.
void poolSetCutScope(MINLP_cutPool *pool, int64_t id, int32_t scope) {
  if (!validId(pool, id)) return;
  pool->scope[id] = scope;
  if (scope == 1)
    ++pool->numLocalCuts;
  else if (scope == 2)
    ++pool->numGlobalCuts;
  else
    printf("ERROR: scope %d of cut %d is unknown.\n", scope, static_cast<int>(id));
}

void poolSetCutFamily(MINLP_cutPool *pool, int64_t id, int32_t family) {
  if (validId(pool, id)) pool->family[id] = family;
}
// The key is computed from columns and coefficients alone, so changing a bound needs no rehash.
void poolSetCutUpBnd(MINLP_cutPool *pool, int64_t id, double value) {
  if (validId(pool, id)) pool->upperBounds[id] = value;
}

int64_t poolGetNumCuts(const MINLP_cutPool *pool) { return pool != nullptr ? pool->numCuts : 0; }
int64_t poolGetNumLocalCuts(const MINLP_cutPool *pool) { return pool != nullptr ? pool->numLocalCuts : 0; }
int64_t poolGetNumGlobalCuts(const MINLP_cutPool *pool) { return pool != nullptr ? pool->numGlobalCuts : 0; }
// The array getters return the pool's own storage, not copies. Reserving a cut or storing a row
// can reallocate it, so fetch the pointers again afterwards.
const int64_t *poolGetCutStarts(const MINLP_cutPool *pool) { return pool != nullptr ? pool->rowStarts : nullptr; }
const int32_t *poolGetCutColIndices(const MINLP_cutPool *pool) { return pool != nullptr ? pool->colIndices : nullptr; }
const double *poolGetCutCoefs(const MINLP_cutPool *pool) { return pool != nullptr ? pool->coefs : nullptr; }
const double *poolGetCutLoBnds(const MINLP_cutPool *pool) { return pool != nullptr ? pool->lowerBounds : nullptr; }
const double *poolGetCutUpBnds(const MINLP_cutPool *pool) { return pool != nullptr ? pool->upperBounds : nullptr; }
const int64_t *poolGetCutOrder(const MINLP_cutPool *pool) { return pool != nullptr ? pool->order : nullptr; }
// For a bad id or missing pool the bound getters return the values of an unbounded row.
double poolGetCutLoBnd(const MINLP_cutPool *pool, int64_t id) { return validId(pool, id) ? pool->lowerBounds[id] : -DBL_MAX; }
double poolGetCutUpBnd(const MINLP_cutPool *pool, int64_t id) { return validId(pool, id) ? pool->upperBounds[id] : DBL_MAX; }
int32_t poolGetCutScope(const MINLP_cutPool *pool, int64_t id) { return validId(pool, id) ? pool->scope[id] : 0; }
int32_t poolGetCutFamily(const MINLP_cutPool *pool, int64_t id) { return validId(pool, id) ? pool->family[id] : 0; }
uint64_t poolGetCutHashKey(const MINLP_cutPool *pool, int64_t id) { return validId(pool, id) ? pool->hashKeys[id] : kNoKey; }
int64_t poolGetCutLength(const MINLP_cutPool *pool, int64_t id) { return validId(pool, id) ? pool->rowLengths[id] : 0; }
QBX_context *poolGetContext(const MINLP_cutPool *pool) { return pool != nullptr ? pool->context : nullptr; }

void poolCopyCutCoefs(const MINLP_cutPool *pool, int64_t id, double *dst, int64_t offset) {
  const int64_t len = poolGetCutLength(pool, id);
  // The length is 0 for a missing pool, a bad id or an unset row, so this test also guards the
  // dereference and a start of -1.
  if (len > 0) memcpy(dst + offset, pool->coefs + pool->rowStarts[id], static_cast<size_t>(len) * sizeof(double));
}

// Writes no coefficients. Calling poolCopyCutCoefs with offset q gives them in the same entry
// order as rowIdx and colIdx.
void poolGetCutLinearStruct(const MINLP_cutPool *pool, int64_t id, int64_t r, int64_t p, int64_t q, double *lower,
                            double *upper, int32_t *flag, int64_t *rowIdx, int32_t *colIdx) {
  if (!validId(pool, id)) return;
  lower[p] = pool->lowerBounds[id];
  upper[p] = pool->upperBounds[id];
  flag[p] = 1;
  const int64_t len = pool->rowLengths[id], start = pool->rowStarts[id];
  for (int64_t k = 0; k < len; ++k) {
    rowIdx[q + k] = r;
    colIdx[q + k] = pool->colIndices[start + k];
  }
}

int poolHashBucketUsed(const MINLP_cutPool *pool, uint64_t key) {
  if (pool == nullptr || pool->hashSize <= 0) return 0;
  // Looking at the head is enough: enterId fills it before any chain entry, and ids are not
  // removed from the table.
  return pool->headId[key % static_cast<uint64_t>(pool->hashSize)] >= 0 ? 1 : 0;
}

int64_t *poolGetHashBucket(MINLP_cutPool *pool, uint64_t key, int64_t *count) {
  *count = 0;
  if (!poolHashBucketUsed(pool, key)) return nullptr;
  const int64_t b = static_cast<int64_t>(key % static_cast<uint64_t>(pool->hashSize));
  int64_t len = 1;
  // Counts first so that the array can be made to size; the second walk follows the same links and
  // fills exactly len entries.
  for (int64_t e = pool->headNext[b]; e >= 0; e = pool->chainNext[e]) ++len;
  int64_t *ids = nullptr;
  allocInt64Array(pool->context, &ids, static_cast<uint64_t>(len));
  ids[0] = pool->headId[b];
  int64_t k = 1;
  for (int64_t e = pool->headNext[b]; e >= 0; e = pool->chainNext[e]) ids[k++] = pool->chainId[e];
  *count = len;
  return ids;
}

int poolCutsEqual(MINLP_cutPool *pool, int64_t countA, const int32_t *colsA, const double *coefsA, double lowerA,
                  double upperA, int64_t countB, const int32_t *colsB, const double *coefsB, double lowerB,
                  double upperB, double infinity) {
  auto boundsMatch = [infinity](double a, double b) {
    // Infinite bounds match whatever their size: with infinity 1e20, the values 1e20 and 1e30
    // agree although their difference is huge.
    const bool infA = fabs(a) >= infinity, infB = fabs(b) >= infinity;
    if (infA || infB) return infA && infB;
    return fabs(a - b) < 1e-16;
  };
  if (!boundsMatch(lowerA, lowerB) || !boundsMatch(upperA, upperB)) return 0;
  if (countA != countB) return 0;
  const int64_t n = pool->n;
  // Columns index the work vector directly, so both rows are checked before anything is written to
  // it.
  for (int64_t k = 0; k < countA; ++k)
    if (colsA[k] < 0 || colsA[k] >= n) return 0;
  for (int64_t k = 0; k < countB; ++k)
    if (colsB[k] < 0 || colsB[k] >= n) return 0;
  // Spreads A by column so that B can be compared in any entry order, in time linear in the two
  // lengths. This assumes that no column repeats within a row.
  for (int64_t k = 0; k < countA; ++k) pool->work[colsA[k]] = coefsA[k];
  int equal = 1;
  // A nonzero entry of B in a column that A lacks meets a 0 and fails. Together with equal counts,
  // that is why A needs no check of its own.
  for (int64_t k = 0; k < countB && equal; ++k)
    if (fabs(pool->work[colsB[k]] - coefsB[k]) > 1e-16) equal = 0;
  // Clearing A's columns alone is enough, since B is only read, and avoids a pass over all n
  // variables.
  for (int64_t k = 0; k < countA; ++k) pool->work[colsA[k]] = 0.0;  // the work vector stays zero between calls
  return equal;
}

void poolFindDuplicateCut(MINLP_cutPool *pool, int64_t count, const int32_t *cols, const double *coefs,
                          double lower, double upper, double infinity, uint64_t key, int *isNew, int *isTighter,
                          int64_t *dupId) {
  *isNew = 1;
  *isTighter = 0;
  *dupId = -1;
  int64_t len = 0;
  int64_t *ids = poolGetHashBucket(pool, key, &len);
  for (int64_t k = 0; k < len; ++k) {
    const int64_t id = ids[k];
    *dupId = id;
    const int64_t start = pool->rowStarts[id];
    if (start < 0) continue;  // reserved, row not set yet
    if (poolCutsEqual(pool, count, cols, coefs, lower, upper, pool->rowLengths[id], pool->colIndices + start,
                      pool->coefs + start, pool->lowerBounds[id], pool->upperBounds[id], infinity)) {
      if (upper >= pool->upperBounds[id])
        *isNew = 0;
      else
        *isTighter = 1;
      // Leaves the loop rather than the function, because ids still has to be freed below.
      break;
    }
  }
  freeInt64Array(&ids);
}

void poolSortCutsByActivity(MINLP_cutPool *pool, const double *x, double infinity) {
  if (pool == nullptr || pool->numCuts == 0) return;
  const int64_t m = pool->numCuts;
  int threads = pool->context != nullptr && pool->context->numThreads > 0 ? pool->context->numThreads : 1;
#pragma omp parallel for schedule(static) num_threads(threads)
  // Iteration i writes only position i of the result arrays and otherwise reads shared data, so
  // the threads need no locking.
  for (int64_t i = 0; i < m; ++i) {
    const int64_t c = pool->order[i];
    // An unset row may have a start of -1; with length 0 the start is replaced by 0 and the
    // activity is 0.
    const int64_t len = pool->rowLengths[c], start = len > 0 ? pool->rowStarts[c] : 0;
    double s = 0.0, norm2 = 0.0;
    for (int64_t k = 0; k < len; ++k) {
      const double a = pool->coefs[start + k];
      s += a * x[pool->colIndices[start + k]];
      norm2 += a * a;
    }
    const double lo = pool->lowerBounds[c], up = pool->upperBounds[c];
    int status = 1;
    double d;
    // One-sided cuts are measured against their finite bound; the last branch takes the nearer of
    // two. The status is 1 when the cut holds and -1 when x violates it.
    if (lo > -infinity && up >= infinity) {
      if (s < lo) status = -1;
      d = fabs(s - lo);
    } else if (lo <= -infinity && up < infinity) {
      if (s > up) status = -1;
      d = fabs(s - up);
    } else {
      if (s > up || s < lo) status = -1;
      d = std::min(fabs(s - up), fabs(s - lo));
    }
    pool->violationStatus[i] = status;
    // For 3x + 4y <= 10 at (2, 3) the activity is 18, the distance 8 and the norm 5, giving 1.6
    // and status -1. The floor avoids dividing by zero for an empty row.
    pool->scaledDistance[i] = d / std::max(sqrt(norm2), 1e-6);
  }
  // f is the next front position for a violated cut. With cuts 1 and 3 of 0..3 violated, the order
  // becomes 1, 3, 2, 0: violated cuts keep their relative order, and the rest are shuffled, which
  // the sort below makes irrelevant.
  int64_t f = 0;
  for (int64_t j = 0; j < m; ++j) {
    if (pool->violationStatus[j] == -1) {
      std::swap(pool->violationStatus[f], pool->violationStatus[j]);
      std::swap(pool->scaledDistance[f], pool->scaledDistance[j]);
      std::swap(pool->order[f], pool->order[j]);
      ++f;
    }
  }
  if (m - f > 1) {
    QBX_pair16 *pairs = nullptr;
    allocPairArray(pool->context, &pairs, static_cast<uint64_t>(m - f));
    // Id and distance are sorted as one pair so that both arrays stay aligned by position. Cuts at
    // equal distance may come out in either order, as std::sort is not stable.
    for (int64_t j = f; j < m; ++j) pairs[j - f] = QBX_pair16{pool->order[j], pool->scaledDistance[j]};
    std::sort(pairs, pairs + (m - f), [](const QBX_pair16 &a, const QBX_pair16 &b) { return a.b < b.b; });
    for (int64_t j = f; j < m; ++j) {
      pool->order[j] = pairs[j - f].a;
      pool->scaledDistance[j] = pairs[j - f].b;
      pool->violationStatus[j] = 1;
    }
    freePairArray(&pairs);
  }
  pool->sorted = 1;
}
