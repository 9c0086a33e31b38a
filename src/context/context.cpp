#include "context/context.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "context/memory.h"
#include "context/messages.h"
#include "context/options.h"
#include "context/protocol.h"
#include "context/timers.h"
#include "platform/mkl_service.h"

#ifndef QB_VERSION_STRING
#define QB_VERSION_STRING "1.0.0"
#endif

// ---------------------------------------------------------------------------------------------
// Jumps, locks, failures

[[noreturn]] void jumpBack(QBX_context *ctx, int code) {
  ctx->returnCode = code;
  ctx->solveState = 5;
  if (ctx->jumpPoint == nullptr) {
    // A fatal condition outside any protected call is a bug in the library, not in the host.
    fprintf(stderr, "Fatal: internal error %d outside a protected call.\n", code);
    abort();
  }
  ctx->jumpCode = code;
  longjmp(ctx->jumpPoint->buf, 1);
}

// Host routines running on this thread, innermost first. Per thread, so no thread ever reads
// another's chain.
static thread_local QBX_hostRoutineScope *hostRoutineTop = nullptr;

void enterHostRoutine(QBX_hostRoutineScope *scope, const QBX_context *ctx) {
  scope->ctx = ctx;
  scope->prev = hostRoutineTop;
  hostRoutineTop = scope;
}

void leaveHostRoutine(QBX_hostRoutineScope *scope) { hostRoutineTop = scope->prev; }

static bool insideHostRoutineOf(const QBX_context *ctx) {
  for (const QBX_hostRoutineScope *s = hostRoutineTop; s != nullptr; s = s->prev)
    if (s->ctx == ctx) return true;
  return false;
}

bool callFromHostRoutine(const QBX_context *ctx) { return insideHostRoutineOf(ctx); }

bool refusalMayStore(const QBX_context *ctx) { return ctx->isSolving == 0 && !insideHostRoutineOf(ctx); }

bool lockHeldByCaller(const QBX_context *ctx) {
  if (insideHostRoutineOf(ctx)) return true;
  // The owner fields are written only by the thread that holds the lock; any thread may read
  // them, so every access is atomic. A thread sees its own writes, so the answer is exact for
  // the caller.
  if (__atomic_load_n(&ctx->lockHeld, __ATOMIC_ACQUIRE) == 0) return false;
  pthread_t owner;
  __atomic_load(&ctx->lockOwner, &owner, __ATOMIC_RELAXED);
  return pthread_equal(owner, pthread_self()) != 0;
}

int lockContext(QBX_context *ctx, const char *name) {
  if (__atomic_load_n(&ctx->hostGuard, __ATOMIC_ACQUIRE) != 0) {
    // An internal child context handed to a host routine: the library owns it.
    printMessage(ctx, "ERROR: %s() cannot be called on a solver-internal context passed to a callback.\n", name);
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  if (lockHeldByCaller(ctx)) {
    // The calling thread already holds the lock: a host callback calling back into the
    // context that is running. Waiting would deadlock; refuse instead.
    printMessage(ctx, "ERROR: %s() cannot be called on a context that is busy (for example from a\n", name);
    printMessage(ctx, "       callback of the solve running on it).\n");
    if (!insideHostRoutineOf(ctx)) ctx->returnCode = QB_RC_CALL_OUT_OF_ORDER;
    return QB_RC_CALL_OUT_OF_ORDER;
  }
  pthread_mutex_lock(&ctx->ctxLock);
  pthread_t self = pthread_self();
  __atomic_store(&ctx->lockOwner, &self, __ATOMIC_RELAXED);
  __atomic_store_n(&ctx->lockHeld, 1, __ATOMIC_RELEASE);
  return 0;
}

void unlockContext(QBX_context *ctx) {
  __atomic_store_n(&ctx->lockHeld, 0, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&ctx->ctxLock);
}

int endSolveCall(QBX_context *ctx, int code) {
  if (!insideHostRoutineOf(ctx)) ctx->solveStatus = code;
  return code;
}

int failCall(QBX_context *ctx, int code) {
  // From a host routine of the running solve every changing call is refused with -515, also
  // when an argument check finds the fault before the lock would; the solve's state stays.
  if (insideHostRoutineOf(ctx)) return QB_RC_CALL_OUT_OF_ORDER;
  ctx->returnCode = code;
  ctx->solveState = 5;
  ctx->errorFlag = 1;
  return code;
}

void formatRelease(int size, char *buffer) {
  if (size <= 0 || buffer == nullptr) return;
  snprintf(buffer, static_cast<size_t>(size), "Quembra %s", QB_VERSION_STRING);
}

// ---------------------------------------------------------------------------------------------
// Creation

static void reportCreateFailure(QB_puts *putsFn, void *userParams) {
  if (putsFn != nullptr)
    putsFn("Out of memory -- cannot create Quembra solver instance.\n", userParams);
  else
    printf("Out of memory -- cannot create Quembra solver instance.\n");
}

// Test hook for the constructors' own allocations (made before a context, and so its own
// hook, exists). Per thread, so tests running side by side do not disturb each other.
static thread_local int64_t tCreateFailAt = 0;
static thread_local int64_t tCreateCount = 0;

void setCreateAllocFailAt(int64_t k) {
  tCreateFailAt = k > 0 ? k : 0;
  tCreateCount = 0;
}

static bool createAllocFails() { return tCreateFailAt > 0 && ++tCreateCount == tCreateFailAt; }

// Steps shared by every constructor: record, magic, output routine, lock, timer record.
static QBX_context *allocateContext(QB_puts *putsFn, void *userParams) {
  QBX_context *ctx =
      createAllocFails() ? nullptr : static_cast<QBX_context *>(malloc(sizeof(QBX_context)));
  if (ctx == nullptr) {
    reportCreateFailure(putsFn, userParams);
    return nullptr;
  }
  memset(ctx, 0, sizeof *ctx);
  ctx->putsCallback = putsFn;
  ctx->magic = QBX_CONTEXT_MAGIC;
  ctx->putsUserPtr = userParams;
  pthread_mutex_init(&ctx->ctxLock, nullptr);
  ctx->timerRecord = createAllocFails() ? nullptr : static_cast<QBX_timers *>(calloc(1, sizeof(QBX_timers)));
  if (ctx->timerRecord == nullptr) {
    pthread_mutex_destroy(&ctx->ctxLock);
    free(ctx);
    reportCreateFailure(putsFn, userParams);
    return nullptr;
  }
  return ctx;
}

static QBX_context *newTopLevelContext(QB_puts *putsFn, void *userParams, int *status) {
  QBX_context *ctx = allocateContext(putsFn, userParams);
  if (ctx == nullptr) {
    if (status != nullptr) *status = QB_RC_NO_MEMORY;
    return nullptr;
  }
  if (status != nullptr) *status = 0;
  // No one else sees the new context yet: the defaults go in directly, not through the public
  // reset (its handle check, protected call and second lock).
  pthread_mutex_lock(&ctx->ctxLock);
  resetParamsToDefaults(ctx);
  resetWorkingOptions(ctx);
  ctx->solveState = 0;
  ctx->isTopLevel = 1;
  pthread_mutex_unlock(&ctx->ctxLock);
  return ctx;
}

QBX_context *QBX_new(void) { return newTopLevelContext(nullptr, nullptr, nullptr); }

QBX_context *QBX_new_puts(QBX_puts *fnPtr, void *userParams) {
  return newTopLevelContext(fnPtr, userParams, nullptr);
}

QBX_context *newSolverContext(QB_puts *putsFn, void *userParams, int *status) {
  return newTopLevelContext(putsFn, userParams, status);
}

QBX_context *newSubContext(QB_puts *putsFn, void *userParams, int kind) {
  QBX_context *ctx = allocateContext(putsFn, userParams);
  if (ctx == nullptr) return nullptr;
  pthread_mutex_lock(&ctx->ctxLock);
  switch (kind) {
    case QBX_SUBSOLVE_NODE: ctx->isNodeSubproblem = 1; break;
    case QBX_SUBSOLVE_MULTISTART: ctx->isMultistartRun = 1; break;
    case QBX_SUBSOLVE_MULTIALG: ctx->isMultiAlgRun = 1; break;
    case QBX_SUBSOLVE_TUNER: ctx->isTunerRun = 1; break;
    case QBX_SUBSOLVE_QP: ctx->isQpSubproblem = 1; break;
    case QBX_SUBSOLVE_RELAXMODEL: ctx->isRelaxModel = 1; break;
    default: break;
  }
  // The kind is set first: the defaults depend on it (feastolabs of a node subproblem).
  resetParamsToDefaults(ctx);
  resetWorkingOptions(ctx);
  ctx->solveState = 0;
  pthread_mutex_unlock(&ctx->ctxLock);
  return ctx;
}

// ---------------------------------------------------------------------------------------------
// Handle check and checksum

int checkContext(QBX_context *ctx, int silentNull, const char *name) {
  if (ctx == nullptr) {
    if (!silentNull) fprintf(stderr, "Fatal: %s() passed NULL for quembra context pointer.\n", name);
    return 1;
  }
  if (ctx->magic != QBX_CONTEXT_MAGIC) {
    fprintf(stderr, "Fatal: %s() passed quembra context pointer with bad magic number.\n", name);
    return 1;
  }
  if (ctx->debug == 2) {
    printMessage(ctx, "--- Debug: entered %s, status=%d\n", name, ctx->solveState);
    if (ctx->isSolving == 1 && ctx->ctxChecksum != 0 && computeContextChecksum(ctx) != ctx->ctxChecksum)
      printMessage(ctx, "---   WARNING: QBX_context corrupted by application!\n");
  }
  return 0;
}

static int32_t addToChecksum(int32_t acc, int32_t value) {
  // Remainder with the sign of the dividend, as C's % gives.
  return static_cast<int32_t>((static_cast<int64_t>(acc) + value) % 65536);
}

static void addBytes(int32_t *acc, const unsigned char *begin, const unsigned char *end) {
  for (const unsigned char *p = begin; p < end; ++p) *acc = addToChecksum(*acc, static_cast<signed char>(*p));
}

// Integer part of a double as int32, defined for every input: NaN gives 0, values beyond the
// int32 range saturate.
static int32_t truncToInt32(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int computeContextChecksum(QBX_context *ctx) {
  int32_t acc = 0;
  const unsigned char *base = reinterpret_cast<const unsigned char *>(ctx);
  addBytes(&acc, base, base + offsetof(QBX_context, ctxLock));
  addBytes(&acc, base + offsetof(QBX_context, ctxLock) + sizeof(pthread_mutex_t),
           base + offsetof(QBX_context, ctxChecksum));
  // Then the internal lower bounds and, when the CG step vectors exist, the Cauchy point (the
  // second vector of normalStepWork), each value's integer part.
  const QBX_internalProblem &p = ctx->internalProblem;
  if (p.xLoBndsInternal != nullptr)
    for (int32_t i = 0; i < p.nInternal; ++i) acc = addToChecksum(acc, truncToInt32(p.xLoBndsInternal[i]));
  const BAR_iterate &b = ctx->barIterate;
  if (b.normalStepWork != nullptr)
    for (int32_t i = 0; i < b.nPrimal; ++i) acc = addToChecksum(acc, truncToInt32(b.normalStepWork[b.nPrimal + i]));
  return acc % 256;
}

// ---------------------------------------------------------------------------------------------
// Small context operations

void resetWorkingOptions(QBX_context *ctx) {
  ctx->workingAlgorithm = 0;
  ctx->workingMurule = 0;
  ctx->workingInitpt = 0;
  ctx->workingDouble = 10.0;
}

void resetSolveBlock(QBX_context *ctx) {
  unsigned char *begin = reinterpret_cast<unsigned char *>(&ctx->solveBlockBegin);
  unsigned char *end = reinterpret_cast<unsigned char *>(ctx) + sizeof(QBX_context);
  memset(begin, 0, static_cast<size_t>(end - begin));
}

// Strength order of honour-bounds values: auto < no < initial point < always.
static int honorStrength(int v) {
  switch (v) {
    case -1: return 0;
    case 0: return 1;
    case 2: return 2;
    case 1: return 3;
    default: return -1;
  }
}

void resolveHonorBounds(QBX_context *ctx) {
  int c = ctx->honorbnds;
  if (c < -1 || c > 2) c = 0;
  ctx->workingHonorbnds = c;
  if (ctx->honorBndsGiven == 0) {
    allocIntArray(ctx, &ctx->honorBnds, static_cast<uint64_t>(ctx->numVars));
    for (int j = 0; j < ctx->numVars; ++j) ctx->honorBnds[j] = c;
    return;
  }
  for (int j = 0; j < ctx->numVars && c != 1; ++j) {
    int e = ctx->honorBnds[j];
    if (e < 0 || e > 2) continue;
    if (honorStrength(e) > honorStrength(c)) {
      c = e;
      ctx->workingHonorbnds = c;
    }
  }
}

void setResolveMode(QBX_context *ctx, int mode) {
  pthread_mutex_lock(&ctx->ctxLock);
  ctx->resolveMode = mode;
  pthread_mutex_unlock(&ctx->ctxLock);
}


void markAddedVar(QBX_context *ctx, int index, int flag) {
  if (index < 0 || index >= ctx->numVars) return;
  if (ctx->xTypes != nullptr && ctx->xTypes[index] != 0) return;
  if (ctx->addedVarFlags == nullptr) allocIntArray(ctx, &ctx->addedVarFlags, static_cast<uint64_t>(ctx->numVars));
  ctx->addedVarFlags[index] = flag != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Release

void freeMergedJacHess(QBX_context *ctx) {
  freeIntArray(&ctx->jacIndexCons);
  freeIntArray(&ctx->jacIndexVars);
  freeLongArray(&ctx->jacRowStart);
  freeIntArray(&ctx->jacRowCount);
  freeDoubleArray(&ctx->jacValues);
  freeIntArray(&ctx->hessIndexRows);
  freeIntArray(&ctx->hessIndexCols);
  freeDoubleArray(&ctx->hessValues);
}

void releaseSolveResults(QBX_context *ctx) {
  freeMergedJacHess(ctx);
  freeIntArray(&ctx->qnHessRows);
  freeIntArray(&ctx->qnHessCols);
  freeDoubleArray(&ctx->qnHessValues);
  freeIntArray(&ctx->conBoundType);
  freeIntArray(&ctx->varBoundType);
  freeIntArray(&ctx->conStatus);
  freeIntArray(&ctx->varStatus);
  freeDoubleArray(&ctx->fdWorkValues);
  freeIntArray(&ctx->fdWorkFlags);
  freeDoubleArray(&ctx->fdRsdWorkValues);
  freeIntArray(&ctx->fdRsdWorkFlags);
  freeDoubleArray(&ctx->fcgaObjGrad);
  freeDoubleArray(&ctx->fcgaJac);
  freeDoubleArray(&ctx->mpsWorkValues);
  freeDoubleArray(&ctx->findiffRelStepSizes);
  freeDoubleArray(&ctx->finDiffLoBnds);
  freeDoubleArray(&ctx->finDiffUpBnds);
  freeDoubleArray(&ctx->mipIncumbentX);
  freeDoubleArray(&ctx->tableauMirRhs);
  freeDoubleArray(&ctx->tableauMirRows);
  ctx->tableauMirNumCuts = 0;
  if (ctx->jsonRoot != nullptr) {
    cJSON_Delete(ctx->jsonRoot);
    ctx->jsonRoot = nullptr;
  }
}

