// Typed allocation with jump-back. Every array the solver keeps is made, grown and released
// through these functions. They never return failure: when memory runs out they store -503,
// print the out-of-memory lines and jump to the innermost protected call of the context.
//
// alloc*(ctx, &slot, count): an empty slot gets a zeroed block; a filled slot is resized to
// count elements (contents kept up to the smaller size, a grown tail NOT zeroed); count 0 on a
// filled slot leaves it unchanged. count x element size beyond SIZE_MAX counts as exhausted
// memory. free*(&slot) releases the block and nulls the slot; a null slot is left alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "context/context.h"

[[noreturn]] void abortOutOfMemory(QBX_context *ctx);

void allocIntArray(QBX_context *ctx, int32_t **slot, uint64_t count);
void allocInt64Array(QBX_context *ctx, int64_t **slot, uint64_t count);
void allocLongArray(QBX_context *ctx, int64_t **slot, uint64_t count);
void allocFactorIndexArray(QBX_context *ctx, int64_t **slot, uint64_t count);
void allocLpIndexArray(QBX_context *ctx, int64_t **slot, uint64_t count);
void allocDoubleArray(QBX_context *ctx, double **slot, uint64_t count);
struct QBX_pair16 {
  int64_t a;
  double b;
};
void allocPairArray(QBX_context *ctx, QBX_pair16 **slot, uint64_t count);
void allocString(QBX_context *ctx, char **slot, uint64_t count);  // count includes the terminator
void allocBytes(QBX_context *ctx, void **slot, uint64_t count);
// The same without the zero fill of an empty slot, for large work arrays whose users write every
// entry before they read it (the fill of a block that is mostly never touched would cost more
// than a small factorization itself).
void allocFactorIndexArrayNoFill(QBX_context *ctx, int64_t **slot, uint64_t count);
void allocDoubleArrayNoFill(QBX_context *ctx, double **slot, uint64_t count);

// For code that must not jump (inside an OpenMP region, or while it holds blocks it has to
// release first): a zeroed block of count elements in *slot, which must be empty, and 0; or
// -503 with *slot null, no message and no jump. count 0 leaves the slot null and returns 0.
// The block is released with the matching free function. The test hook counts it too.
int tryAllocZeroed(QBX_context *ctx, void **slot, uint64_t count, size_t elemSize);

// The release of a held block (what every free function below does with a filled slot).
void releaseHeldBlock(void *block);
// The test of the slot is inline: a context's release passes over some hundreds of slots, most
// of them empty.
template <class T>
inline void freeSlot(T **slot) {
  if (slot != nullptr && *slot != nullptr) {
    releaseHeldBlock(*slot);
    *slot = nullptr;
  }
}
inline void freeIntArray(int32_t **slot) { freeSlot(slot); }
inline void freeInt64Array(int64_t **slot) { freeSlot(slot); }
inline void freeLongArray(int64_t **slot) { freeSlot(slot); }
inline void freeFactorIndexArray(int64_t **slot) { freeSlot(slot); }
inline void freeLpIndexArray(int64_t **slot) { freeSlot(slot); }
inline void freeDoubleArray(double **slot) { freeSlot(slot); }
inline void freePairArray(QBX_pair16 **slot) { freeSlot(slot); }
inline void freeString(char **slot) { freeSlot(slot); }
inline void freeBytes(void **slot) { freeSlot(slot); }

// Convenience for records: allocBytes into a typed pointer slot.
template <class T>
void allocRecord(QBX_context *ctx, T **slot, uint64_t count = 1) {
  void *p = *slot;
  if (count != 0 && sizeof(T) > UINT64_MAX / count) abortOutOfMemory(ctx);
  allocBytes(ctx, &p, count * sizeof(T));
  *slot = static_cast<T *>(p);
}
template <class T>
void freeRecord(T **slot) {
  void *p = *slot;
  freeBytes(&p);
  *slot = nullptr;
}

// Several zeroed arrays made and released together: one allocation and one release in place of
// one per array, for records made and dropped often (a nested QP per SQP iteration, a barrier
// run's iterate). Each part's slot (empty on entry) gets room for count elements of elemSize
// bytes; a part of count 0 keeps its slot null. When the parts fit in kArrayBlockMaxBytes they
// are views into *block, each at a 64-byte boundary; larger sets (whose arrays the allocator
// serves from the system, or the kept factor-size blocks would take) get a block each, as the
// typed allocators make them, and *block stays null. On exhausted memory it jumps as the typed
// allocators do, with *block and every slot null. releaseArrayBlock releases what
// allocArrayBlock made (the same parts) and nulls every slot; never jumps.
constexpr uint64_t kArrayBlockMaxBytes = uint64_t(32) << 10;
struct QBX_blockPart {
  void **slot;
  uint64_t count;
  size_t elemSize;
};
template <class T>
QBX_blockPart blockPart(T **slot, uint64_t count) {
  return {reinterpret_cast<void **>(slot), count, sizeof(T)};
}
void allocArrayBlock(QBX_context *ctx, void **block, const QBX_blockPart *parts, int nParts);
void releaseArrayBlock(void **block, const QBX_blockPart *parts, int nParts);

// Copies a C string into an owned slot (replacing what it held); null src frees the slot.
void setOwnedString(QBX_context *ctx, char **slot, const char *src);

// While a KeepFreedBlocks lives on a thread, the blocks of 256 KiB to 2 MiB that the thread frees
// stay with it, at most four, and so do those of 64 KiB to 256 KiB, at most four more, for its
// next unfilled (NoFill) blocks of up to their size: the releases at the end of a solve and of a
// barrier run use it, so that loops of small solves (and SQP's nested QPs) reuse their factor
// arrays and their barrier runs' history arrays instead of growing and shrinking the heap each
// time. keptBlockCount gives the count on this thread (both bands); dropKeptBlocks releases them
// (also done at the thread's exit and when memory runs out).
class KeepFreedBlocks {
 public:
  KeepFreedBlocks();
  ~KeepFreedBlocks();
  KeepFreedBlocks(const KeepFreedBlocks &) = delete;
  KeepFreedBlocks &operator=(const KeepFreedBlocks &) = delete;
};
int keptBlockCount();
void dropKeptBlocks();

// Test hook: arm the k-th next allocation of ctx to fail (k >= 1), or disarm with 0.
void setAllocFailAt(QBX_context *ctx, int64_t k);
