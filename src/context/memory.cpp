#include "context/memory.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include "context/messages.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

[[noreturn]] void abortOutOfMemory(QBX_context *ctx) {
  ctx->returnCode = QB_RC_NO_MEMORY;
  ctx->solveState = 5;
  if (ctx->outlev > 0) {
    // Static texts only: nothing here may need memory.
    printMessage(ctx, "ERROR: Not enough memory.\n");
    if ((ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2) && ctx->lowMemLinsys == 0)
      printMessage(ctx, "HINT: Setting bar_linsys_storage=%d may use much less memory.\n", 1);
    if (ctx->isLP == 0 && ctx->workingHessopt >= 1 && ctx->workingHessopt <= 3) {
      if (ctx->workingAlgorithm == 2 || ctx->workingAlgorithm == 3 || ctx->algorithm == 2 ||
          ctx->algorithm == 3)
        printMessage(ctx, "HINT: Setting hessopt=%d or hessopt=%d may use much less memory.\n", 4, 6);
      else
        printMessage(ctx, "HINT: Setting hessopt=%d may use much less memory.\n", 6);
    }
    if (ctx->workingLinsolver == 3 || ctx->linsolver == 3)
      printMessage(ctx, "HINT: Setting something other than linsolver=%d may use much less memory.\n", 3);
    if (ctx->cg_precond == 1)
      printMessage(ctx, "HINT: Setting cg_precond=%d may use much less memory.\n", 0);
    if (ctx->workingAlgorithm == 1)
      printMessage(ctx, "HINT: Using algorithm=%d may use much less memory.\n", 2);
  }
  jumpBack(ctx, QB_RC_NO_MEMORY);
}

namespace {

// Blocks of a middle size that a solve's final release frees, kept for the thread's next unfilled
// blocks of about their size. The linear solvers' factor arrays of a small system have a floor of
// 100000 entries (800 KB each, four to a barrier solve): given back at the end of every solve,
// they grow and shrink the heap each time, and the next solve starts on fresh pages. Kept, a loop
// of small solves (a multistart, a tree search, a multi-algorithm run, a host's own loop) reuses
// them: about a fifth less time per solve of a Hock-Schittkowski problem. Only the releases at the
// end of a solve or of a barrier run keep blocks (blocks freed in the middle of a solve go back at
// once, so its peak does not rise), blocks above the band are left to the allocator, and a thread
// never keeps more than kKeptBlocks of a band.
//
// A second band holds the smaller blocks that every barrier run sizes by its iteration limit, not
// by the problem (the iteration history and the two arrays of the mu filter: 160 KB and 2 x 80 KB
// at the default limit). Given back, they are the top of the heap: the allocator returns them to
// the system (which on a machine of several processors stops every processor the process runs on
// to flush its address translations) and the next run takes them again on fresh pages, the
// largest part of a multi-algorithm run's time beyond its fastest solve on some small problems.
constexpr size_t kKeptMinBytes = size_t(256) << 10;
constexpr size_t kKeptMaxBytes = size_t(2) << 20;
constexpr size_t kKeptSmallMinBytes = size_t(64) << 10;
constexpr int kKeptBlocks = 4;
constexpr int kBands = 2;  // 0: kKeptMinBytes to kKeptMaxBytes; 1: kKeptSmallMinBytes to kKeptMinBytes

int bandOf(size_t bytes) {
  if (bytes >= kKeptMinBytes && bytes <= kKeptMaxBytes) return 0;
  if (bytes >= kKeptSmallMinBytes && bytes < kKeptMinBytes) return 1;
  return -1;
}

struct KeptBlocks {
  void *block[kBands][kKeptBlocks] = {};
  size_t usable[kBands][kKeptBlocks] = {};
  int count[kBands] = {};
  bool hasRoom() const { return count[0] < kKeptBlocks || count[1] < kKeptBlocks; }
  int total() const { return count[0] + count[1]; }
  void drop() {
    for (int b = 0; b < kBands; ++b) {
      for (int k = 0; k < count[b]; ++k) free(block[b][k]);
      count[b] = 0;
    }
  }
  ~KeptBlocks() { drop(); }
};
thread_local KeptBlocks tKept;
thread_local int tKeepDepth;  // live KeepFreedBlocks scopes on the thread

// A kept block of at least bytes and at most twice that (the smallest such of either band), or
// null.
void *takeKept(size_t bytes) {
  if (bytes < kKeptSmallMinBytes || bytes > kKeptMaxBytes) return nullptr;
  KeptBlocks &kb = tKept;
  int bestBand = -1, best = -1;
  for (int b = 0; b < kBands; ++b)
    for (int k = 0; k < kb.count[b]; ++k) {
      const size_t u = kb.usable[b][k];
      if (u >= bytes && u / 2 <= bytes && (best < 0 || u < kb.usable[bestBand][best])) {
        bestBand = b;
        best = k;
      }
    }
  if (best < 0) return nullptr;
  void *p = kb.block[bestBand][best];
  const int last = --kb.count[bestBand];
  kb.block[bestBand][best] = kb.block[bestBand][last];
  kb.usable[bestBand][best] = kb.usable[bestBand][last];
  return p;
}

}  // namespace

void releaseHeldBlock(void *p) {
  // Outside a keeping scope (most frees) nothing more than free. Inside one, the size is asked
  // for only while the thread has room for a block: the release of a context or a solve
  // workspace frees hundreds of small arrays, most of them after the factor arrays have filled
  // the thread's places.
  if (tKeepDepth > 0 && p != nullptr && tKept.hasRoom()) {
    KeptBlocks &kb = tKept;
    const size_t usable = malloc_usable_size(p);
    const int b = bandOf(usable);
    if (b >= 0 && kb.count[b] < kKeptBlocks) {
      kb.block[b][kb.count[b]] = p;
      kb.usable[b][kb.count[b]] = usable;
      ++kb.count[b];
      return;
    }
  }
  free(p);
}

KeepFreedBlocks::KeepFreedBlocks() { ++tKeepDepth; }
KeepFreedBlocks::~KeepFreedBlocks() { --tKeepDepth; }

int keptBlockCount() { return tKept.total(); }
void dropKeptBlocks() { tKept.drop(); }

// The one allocation routine behind the typed family.
static void allocSlot(QBX_context *ctx, void **slot, uint64_t count, size_t elemSize, bool zeroed = true) {
  if (count != 0 && elemSize > SIZE_MAX / count) {  // the byte count does not fit: no memory
    free(*slot);
    *slot = nullptr;
    abortOutOfMemory(ctx);
  }
  size_t bytes = static_cast<size_t>(count) * elemSize;
  if (*slot != nullptr && count == 0) return;

  bool forcedFailure = false;
  if (ctx->allocFailAt > 0) {
    // Atomic: code that must not jump (tryAllocZeroed) also allocates inside parallel regions.
    if (__atomic_add_fetch(&ctx->allocCount, 1, __ATOMIC_RELAXED) == ctx->allocFailAt) forcedFailure = true;
  }

  void *p;
  if (*slot == nullptr) {
    if (bytes == 0) return;  // nothing to hold; an empty slot is a valid empty array
    if (forcedFailure)
      p = nullptr;
    else if (zeroed)
      p = calloc(bytes, 1);
    else if ((p = takeKept(bytes)) == nullptr)
      p = malloc(bytes);
  } else {
    p = forcedFailure ? nullptr : realloc(*slot, bytes);
  }
  if (p == nullptr) {
    free(*slot);
    *slot = nullptr;
    dropKeptBlocks();  // memory has run out: what is kept goes back too
    abortOutOfMemory(ctx);
  }
  *slot = p;
}

// allocSlot frees the old block before it jumps, so on a failure the caller's typed slot must
// read null too. Each typed wrapper therefore passes the caller's own slot, reinterpreted.
#define QB_DEFINE_ALLOC(NAME, T)                                                     \
  void NAME(QBX_context *ctx, T **slot, uint64_t count) {                          \
    allocSlot(ctx, reinterpret_cast<void **>(slot), count, sizeof(T));             \
  }

QB_DEFINE_ALLOC(allocIntArray, int32_t)
QB_DEFINE_ALLOC(allocInt64Array, int64_t)
QB_DEFINE_ALLOC(allocLongArray, int64_t)
QB_DEFINE_ALLOC(allocFactorIndexArray, int64_t)
QB_DEFINE_ALLOC(allocLpIndexArray, int64_t)
QB_DEFINE_ALLOC(allocDoubleArray, double)
QB_DEFINE_ALLOC(allocPairArray, QBX_pair16)
QB_DEFINE_ALLOC(allocString, char)

void allocBytes(QBX_context *ctx, void **slot, uint64_t count) { allocSlot(ctx, slot, count, 1); }

void allocFactorIndexArrayNoFill(QBX_context *ctx, int64_t **slot, uint64_t count) {
  allocSlot(ctx, reinterpret_cast<void **>(slot), count, sizeof(int64_t), false);
}

void allocDoubleArrayNoFill(QBX_context *ctx, double **slot, uint64_t count) {
  allocSlot(ctx, reinterpret_cast<void **>(slot), count, sizeof(double), false);
}

namespace {

constexpr uint64_t kBlockAlign = 64;

// Under AddressSanitizer each part of a block is followed by a poisoned gap of at least this
// many bytes, so that a write past a part's end is reported as it is past a block of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kGuardBytes = kBlockAlign;
void poisonGap(uintptr_t at, uint64_t bytes) { ASAN_POISON_MEMORY_REGION(reinterpret_cast<void *>(at), bytes); }
void unpoisonBlock(void *block) { ASAN_UNPOISON_MEMORY_REGION(block, malloc_usable_size(block)); }
#else
constexpr uint64_t kGuardBytes = 0;
void poisonGap(uintptr_t, uint64_t) {}
void unpoisonBlock(void *) {}
#endif

// Bytes of a part inside a block, or UINT64_MAX when they exceed the block's limit.
uint64_t partBytes(const QBX_blockPart &p) {
  if (p.count == 0) return 0;
  if (p.elemSize > kArrayBlockMaxBytes / p.count) return UINT64_MAX;
  return (p.count * p.elemSize + kGuardBytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
}

}  // namespace

void allocArrayBlock(QBX_context *ctx, void **block, const QBX_blockPart *parts, int nParts) {
  *block = nullptr;
  uint64_t total = 0;
  for (int k = 0; k < nParts && total <= kArrayBlockMaxBytes; ++k) {
    const uint64_t bytes = partBytes(parts[k]);
    total = bytes == UINT64_MAX ? bytes : total + bytes;
  }
  if (total > kArrayBlockMaxBytes) {
    // A block each; a failure releases those made before it, then jumps.
    for (int k = 0; k < nParts; ++k) {
      if (tryAllocZeroed(ctx, parts[k].slot, parts[k].count, parts[k].elemSize) != 0) {
        releaseArrayBlock(block, parts, nParts);
        dropKeptBlocks();
        abortOutOfMemory(ctx);
      }
    }
    return;
  }
  if (total == 0) return;
  // The start at the boundary too: the allocator's own alignment is 16 bytes.
  void *raw = nullptr;
  allocBytes(ctx, &raw, total + kBlockAlign);
  *block = raw;
  uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  for (int k = 0; k < nParts; ++k) {
    const uint64_t bytes = partBytes(parts[k]);
    if (bytes == 0) continue;
    *parts[k].slot = reinterpret_cast<void *>(at);
    const uint64_t used = parts[k].count * parts[k].elemSize;
    poisonGap(at + used, bytes - used);
    at += bytes;
  }
}

void releaseArrayBlock(void **block, const QBX_blockPart *parts, int nParts) {
  if (*block != nullptr) {
    for (int k = 0; k < nParts; ++k) *parts[k].slot = nullptr;
    unpoisonBlock(*block);
    freeBytes(block);
    return;
  }
  for (int k = 0; k < nParts; ++k) freeBytes(parts[k].slot);
}

int tryAllocZeroed(QBX_context *ctx, void **slot, uint64_t count, size_t elemSize) {
  *slot = nullptr;
  if (count == 0) return 0;
  if (elemSize > SIZE_MAX / count) return QB_RC_NO_MEMORY;
  if (ctx->allocFailAt > 0 &&
      __atomic_add_fetch(&ctx->allocCount, 1, __ATOMIC_RELAXED) == ctx->allocFailAt)
    return QB_RC_NO_MEMORY;
  *slot = calloc(static_cast<size_t>(count), elemSize);
  return *slot != nullptr ? 0 : QB_RC_NO_MEMORY;
}

void setOwnedString(QBX_context *ctx, char **slot, const char *src) {
  if (src == nullptr) {
    freeString(slot);
    return;
  }
  size_t len = strlen(src);
  // Allocate fresh rather than resize, so src may alias the old string.
  char *fresh = nullptr;
  allocString(ctx, &fresh, static_cast<uint64_t>(len) + 1);
  memcpy(fresh, src, len + 1);
  freeString(slot);
  *slot = fresh;
}

void setAllocFailAt(QBX_context *ctx, int64_t k) {
  ctx->allocFailAt = k > 0 ? k : 0;
  ctx->allocCount = 0;
}
