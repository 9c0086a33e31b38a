// Growing the per-item arrays of a model without losing what they hold.
//
// The typed allocators release the old block when a resize fails, which would leave a model
// with n items and a null array. Growth here allocates the new block first (into an empty
// slot), copies the live entries and only then swaps, so a failed growth leaves the old array
// and the old counts untouched and the model usable. Blocks get geometric headroom, so adding
// items one at a time costs amortised constant time per item.
#pragma once

#include <malloc.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "context/context.h"
#include "context/memory.h"

template <class T>
using QBX_allocFn = void (*)(QBX_context *, T **, uint64_t);
template <class T>
using QBX_freeFn = void (*)(T **);

// Makes *slot hold at least `need` elements, keeping its first `used` elements.
template <class T>
void growKeep(QBX_context *ctx, T **slot, uint64_t used, uint64_t need, QBX_allocFn<T> allocFn,
              QBX_freeFn<T> freeFn) {
  if (need == 0) return;
  if (*slot != nullptr && malloc_usable_size(*slot) / sizeof(T) >= need) return;
  uint64_t capacity = need;
  uint64_t geometric = used + used / 2;
  if (geometric > capacity) capacity = geometric;
  T *fresh = nullptr;
  allocFn(ctx, &fresh, capacity);  // jumps back on failure; *slot is untouched then
  if (*slot != nullptr && used > 0) memcpy(fresh, *slot, static_cast<size_t>(used) * sizeof(T));
  freeFn(slot);
  *slot = fresh;
}

// Gives back what *slot holds beyond its first `keep` elements (one at least, so that the slot
// stays a block). Shrinking never needs new memory: when the allocator declines, the larger
// block stays, which loses nothing, since growth goes by a block's real size.
template <class T>
void shrinkKeep(T **slot, uint64_t keep) {
  if (*slot == nullptr) return;
  if (keep < 1) keep = 1;
  if (malloc_usable_size(*slot) / sizeof(T) <= keep) return;
  void *p = realloc(*slot, static_cast<size_t>(keep) * sizeof(T));
  if (p != nullptr) *slot = static_cast<T *>(p);
}

// Fills the empty slot *dst with a copy of the first count elements of src; nothing happens
// when src is null or count <= 0.
template <class T>
void copyModelArray(QBX_context *ctx, T **dst, const T *src, int64_t count,
                    void (*allocFn)(QBX_context *, T **, uint64_t)) {
  if (src == nullptr || count <= 0) return;
  allocFn(ctx, dst, static_cast<uint64_t>(count));
  memcpy(*dst, src, static_cast<size_t>(count) * sizeof(T));
}

inline void allocNameTable(QBX_context *ctx, char ***slot, uint64_t count) { allocRecord(ctx, slot, count); }
inline void freeNameTable(char ***slot) { freeRecord(slot); }

inline void growInts(QBX_context *ctx, int32_t **slot, uint64_t used, uint64_t need) {
  growKeep<int32_t>(ctx, slot, used, need, allocIntArray, freeIntArray);
}
inline void growDoubles(QBX_context *ctx, double **slot, uint64_t used, uint64_t need) {
  growKeep<double>(ctx, slot, used, need, allocDoubleArray, freeDoubleArray);
}
inline void growLongs(QBX_context *ctx, int64_t **slot, uint64_t used, uint64_t need) {
  growKeep<int64_t>(ctx, slot, used, need, allocLongArray, freeLongArray);
}
inline void growNames(QBX_context *ctx, char ***slot, uint64_t used, uint64_t need) {
  growKeep<char *>(ctx, slot, used, need, allocNameTable, freeNameTable);
}

// Stores a copy of src in a name buffer of `size` bytes (size > strlen(src)). The new buffer is
// made before the old one is released, so a memory failure leaves the old name in place.
inline void storeName(QBX_context *ctx, char **slot, const char *src, uint64_t size) {
  char *fresh = nullptr;
  allocString(ctx, &fresh, size);  // jumps back on failure; *slot is untouched then
  memcpy(fresh, src, strlen(src) + 1);
  freeString(slot);
  *slot = fresh;
}

inline void fillInts(int32_t *a, uint64_t from, uint64_t to, int32_t v) {
  for (uint64_t i = from; i < to; ++i) a[i] = v;
}
inline void fillDoubles(double *a, uint64_t from, uint64_t to, double v) {
  for (uint64_t i = from; i < to; ++i) a[i] = v;
}
inline void fillNulls(char **a, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to; ++i) a[i] = nullptr;
}

// Where a start value setter writes. Before the first solve that is `live` (x or lambda), which
// the solve starts from. After a solve `live` holds its solution, which the getters report until
// the next solve: the new values wait in *pending (count entries, made on first use with NaN in
// every entry, none given), and the next solve takes them over.
inline double *startValueTarget(QBX_context *ctx, double **pending, double *live, uint64_t count) {
  if (ctx->solvedState == 0) return live;
  if (*pending == nullptr) {
    allocDoubleArray(ctx, pending, count);
    fillDoubles(*pending, 0, count, NAN);
  }
  return *pending;
}
