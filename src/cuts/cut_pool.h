// The cut pool of one node of the mixed-integer tree search: an append-only set of cuts
// lower <= a.x <= upper held in parallel arrays (a cut is its id), with a hash table over the
// rows' keys for duplicate searches and an ordering of the cuts by distance from a point.
//
// Sizes and counts are 64-bit. The element arrays grow with the rows actually stored (not
// capacity x n). Memory comes from the context's allocators: exhausted memory jumps to the
// context's protected call, and the pool stays consistent for poolFree afterwards.
#pragma once

#include <stdint.h>

#include "context/context.h"

struct MINLP_cutPool {
  QBX_context *context;
  void *ownerNode;
  int32_t kind;  // 1 local-cut pool, 2 generated-cut pool
  int64_t numCuts;
  int64_t numGlobalCuts;
  int64_t numLocalCuts;
  int64_t numStoredCoefs;  // position of the next cut's nonzeros
  int64_t capacity;        // cut slots in each per-cut array
  int64_t elementCapacity; // entries in the two element arrays
  int64_t n;               // number of variables: every column index lies in [0, n)
  int64_t *order;          // cut ids in the order set by poolSortCutsByActivity
  int32_t *colIndices;
  int64_t *rowStarts;      // capacity + 1; -1 in a reserved slot whose row is not set
  int64_t *rowLengths;     // entries of each cut (0 until its row is set)
  int32_t *violationStatus;
  uint64_t *hashKeys;      // all bits set in a reserved slot
  int32_t *scope;          // 1 local, 2 global, 0 until set
  int32_t *family;         // producing cut family, 0 until set
  double *coefs;
  double *lowerBounds;
  double *upperBounds;
  double *scaledDistance;
  int64_t hashSize;        // number of buckets; 0 = no table (lookups report empty)
  int64_t *headId;         // per bucket: first cut id, or -1
  int64_t *headNext;       // per bucket: first chain entry, or -1
  int64_t *chainId;        // chain entries: cut id and next entry (-1 ends the chain)
  int64_t *chainNext;
  int64_t chainCount;
  int64_t chainCapacity;
  double *work;            // n entries, scratch of the equality test (zero between calls)
  int64_t *spare[4];       // a table under construction during growth (freed with the pool)
  int32_t sorted;          // the order has been set by poolSortCutsByActivity
};

// Creates a pool in *slot (record and arrays through the context's allocators): hash size
// min(hint, 100), capacity 10 x hash size. The record is in *slot before any array is made, so
// after a jump for memory the caller still releases everything with poolDestroy(slot).
void poolCreate(QBX_context *ctx, MINLP_cutPool **slot, void *ownerNode, int32_t kind, int64_t hashHint,
                int64_t numVars);
int64_t poolDefaultHashSize(void);
void poolFree(MINLP_cutPool *pool);
// Releases the arrays and the record, and nulls the slot.
void poolDestroy(MINLP_cutPool **slot);

// Reserves a slot (grows when full) and returns 0 with its id, or -1 for a missing pool.
int poolNewCut(MINLP_cutPool *pool, int64_t *id);
// Reserves a slot and enters it in bucket key mod hash size. Returns 0.
int poolAddCutHashed(MINLP_cutPool *pool, int64_t *id, uint64_t key);
// Stores the row of cut id (count entries, columns in [0, n)). Returns 0, or -1 for a missing
// pool, a bad id, a negative count or a column out of range (nothing stored then).
int poolSetCutRow(MINLP_cutPool *pool, int64_t count, int64_t id, const int32_t *cols, const double *coefs,
                  double lower, double upper);
void poolSetCutScope(MINLP_cutPool *pool, int64_t id, int32_t scope);
void poolSetCutFamily(MINLP_cutPool *pool, int64_t id, int32_t family);
void poolSetCutUpBnd(MINLP_cutPool *pool, int64_t id, double value);

int64_t poolGetNumCuts(const MINLP_cutPool *pool);
int64_t poolGetNumLocalCuts(const MINLP_cutPool *pool);
int64_t poolGetNumGlobalCuts(const MINLP_cutPool *pool);
const int64_t *poolGetCutStarts(const MINLP_cutPool *pool);
const int32_t *poolGetCutColIndices(const MINLP_cutPool *pool);
const double *poolGetCutCoefs(const MINLP_cutPool *pool);
const double *poolGetCutLoBnds(const MINLP_cutPool *pool);
const double *poolGetCutUpBnds(const MINLP_cutPool *pool);
const int64_t *poolGetCutOrder(const MINLP_cutPool *pool);
double poolGetCutLoBnd(const MINLP_cutPool *pool, int64_t id);
double poolGetCutUpBnd(const MINLP_cutPool *pool, int64_t id);
int32_t poolGetCutScope(const MINLP_cutPool *pool, int64_t id);
int32_t poolGetCutFamily(const MINLP_cutPool *pool, int64_t id);
uint64_t poolGetCutHashKey(const MINLP_cutPool *pool, int64_t id);
int64_t poolGetCutLength(const MINLP_cutPool *pool, int64_t id);  // 0 for a row not set
QBX_context *poolGetContext(const MINLP_cutPool *pool);
// Copies cut id's coefficients to dst[offset ...].
void poolCopyCutCoefs(const MINLP_cutPool *pool, int64_t id, double *dst, int64_t offset);
// Writes cut id's bounds at position p of lower/upper, flag[p] = 1, and for each nonzero k row r
// into rowIdx[q + k] and its column into colIdx[q + k].
void poolGetCutLinearStruct(const MINLP_cutPool *pool, int64_t id, int64_t r, int64_t p, int64_t q, double *lower,
                            double *upper, int32_t *flag, int64_t *rowIdx, int32_t *colIdx);

// 1 when bucket key mod hash size holds a cut; 0 otherwise and always for a pool with no buckets.
int poolHashBucketUsed(const MINLP_cutPool *pool, uint64_t key);
// The bucket's ids (head first, then the chain in order) in a new array from the context's
// allocators (free with freeInt64Array), and their number; null and 0 for an empty bucket or a
// pool with no buckets.
int64_t *poolGetHashBucket(MINLP_cutPool *pool, uint64_t key, int64_t *count);

// Rows A and B are equal: both bound pairs match (both infinite, |v| >= infinity, or finite and
// closer than 1e-16), the counts are equal, and every coefficient of B matches A's coefficient
// in the same column within 1e-16. Columns outside [0, n) make the rows unequal.
int poolCutsEqual(MINLP_cutPool *pool, int64_t countA, const int32_t *colsA, const double *coefsA, double lowerA,
                  double upperA, int64_t countB, const int32_t *colsB, const double *coefsB, double lowerB,
                  double upperB, double infinity);
// Looks the candidate up in its bucket. The first equal stored cut decides: the candidate's upper
// bound at least the stored one clears *isNew; a smaller one sets *isTighter (and *isNew stays
// 1); *dupId is that cut. Without an equal cut *isNew = 1 and *dupId is the last id compared (-1
// for an empty bucket).
void poolFindDuplicateCut(MINLP_cutPool *pool, int64_t count, const int32_t *cols, const double *coefs,
                          double lower, double upper, double infinity, uint64_t key, int *isNew, int *isTighter,
                          int64_t *dupId);

// Orders the cuts: violated by x first (in the order of a front-swap pass), then the others by
// ascending scaled distance |activity - nearest bound| / max(||a||, 1e-6). Distances are computed
// in an OpenMP region with the context's thread count. Afterwards violationStatus and
// scaledDistance are indexed by position, like order.
void poolSortCutsByActivity(MINLP_cutPool *pool, const double *x, double infinity);
