// Rules shared by the LP back ends: infinity, iteration limit, data cleaning, array sizes, and
// the creation of the back-end models.
#include <float.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "context/debug_files.h"
#include "context/memory.h"
#include "context/timers.h"
#include "lp/clp_handle.h"
#include "lp/lp_backends.h"
#include "lp/lp_entries.h"
#include "lp/lp_internal.h"

double lpInfinity(const QBX_context *ctx) { return ctx->act_lpsolver == 1 ? DBL_MAX : 1e20; }

int lpIterationLimit(const QBX_context *ctx, int numCols) {
  if (ctx->simplex_maxit > 0) return ctx->simplex_maxit;
  const int64_t tenTimes = 10 * static_cast<int64_t>(numCols);
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(1000, tenTimes), INT32_MAX));
}

double lpSecondsLeft(const QBX_context *ctx) {
  const double limit = std::min(ctx->maxtime_real, ctx->maxtimecpu);
  // Clp reads the process's CPU clock when it is given a limit and then as it iterates, and the
  // CPU time used is one more reading here: each a system call that walks every thread of the
  // process (about 0.7 us on the benchmark machine), for a limit that no solve reaches.
  if (limit >= kUnreachableSeconds) return -1.0;
  const double used = ctx->timerRecord != nullptr ? cpuTimerElapsed(ctx->timerRecord, QBX_CPU_TIMER_SOLVE) : 0.0;
  return std::max(0.01, limit - used);
}

static void zeroTiny(double *v, int64_t count) {
  if (v == nullptr) return;
  for (int64_t k = 0; k < count; ++k)
    if (std::fabs(v[k]) < 5e-16) v[k] = 0.0;
}

void cleanLPData(int numCols, int numRows, int64_t nnz, double *obj, double *values, double *colLower,
                 double *colUpper, double *rowLower, double *rowUpper) {
  zeroTiny(obj, numCols);
  zeroTiny(values, nnz);
  zeroTiny(colLower, numCols);
  zeroTiny(colUpper, numCols);
  zeroTiny(rowLower, numRows);
  zeroTiny(rowUpper, numRows);
  if (colLower != nullptr && colUpper != nullptr)
    for (int j = 0; j < numCols; ++j)
      if (colUpper[j] < colLower[j]) colUpper[j] = colLower[j];
  if (rowLower != nullptr && rowUpper != nullptr)
    for (int i = 0; i < numRows; ++i)
      if (rowUpper[i] < rowLower[i]) rowUpper[i] = rowLower[i];
}

void reserveLPModel(QBX_context *ctx, int cols, int rows, int64_t nnz) {
  QBX_lpmodel &lpm = ctx->lpModel;
  if (cols > lpm.lpColCapacity) {
    const uint64_t c = static_cast<uint64_t>(cols);
    allocIntArray(ctx, &lpm.lpColCount, c);
    allocLongArray(ctx, &lpm.lpColStarts, c + 1);
    allocLongArray(ctx, &lpm.lpFill, c);
    allocDoubleArray(ctx, &lpm.lpObjective, c);
    allocDoubleArray(ctx, &lpm.lpColLower, c);
    allocDoubleArray(ctx, &lpm.lpColUpper, c);
    allocDoubleArray(ctx, &lpm.lpPrimal, c);
    allocDoubleArray(ctx, &lpm.lpReducedCosts, c);
  }
  if (cols > lpm.lpColCapacity || rows > lpm.lpRowCapacity) {
    const uint64_t both = static_cast<uint64_t>(std::max(cols, lpm.lpColCapacity)) +
                          static_cast<uint64_t>(std::max(rows, lpm.lpRowCapacity));
    allocIntArray(ctx, &lpm.lpBasis, both);
    allocIntArray(ctx, &lpm.lpSavedBasis, both);
  }
  if (rows > lpm.lpRowCapacity) {
    const uint64_t r = static_cast<uint64_t>(rows);
    allocDoubleArray(ctx, &lpm.lpRowLower, r);
    allocDoubleArray(ctx, &lpm.lpRowUpper, r);
    allocDoubleArray(ctx, &lpm.lpDuals, r + 1);
  }
  if (nnz > lpm.lpNonzeroCapacity) {
    const uint64_t z = static_cast<uint64_t>(nnz);
    allocIntArray(ctx, &lpm.lpRowIndex, z);
    allocIntArray(ctx, &lpm.lpColIndex, z);
    allocDoubleArray(ctx, &lpm.lpValues, z);
    lpm.lpNonzeroCapacity = nnz;
  }
  lpm.lpColCapacity = std::max(cols, lpm.lpColCapacity);
  lpm.lpRowCapacity = std::max(rows, lpm.lpRowCapacity);
}

void ensureLPWorkArrays(QBX_context *ctx, int n, int cols, int rows) {
  QBX_lpmodel &lpm = ctx->lpModel;
  const int idx = std::max(cols, rows);
  if (idx > lpm.workIndexLen) {
    allocIntArray(ctx, &lpm.workIndex, static_cast<uint64_t>(idx));
    lpm.workIndexLen = idx;
  }
  if (rows > lpm.workSenseLen) {
    void *p = lpm.workSense;
    allocBytes(ctx, &p, static_cast<uint64_t>(rows));
    lpm.workSense = static_cast<char *>(p);
    lpm.workSenseLen = rows;
  }
  if (n > lpm.workBoundKindLen) {
    void *p = lpm.workBoundKind;
    allocBytes(ctx, &p, static_cast<uint64_t>(n));
    lpm.workBoundKind = static_cast<char *>(p);
    lpm.workBoundKindLen = n;
  }
}

void lpDebugWrite(QBX_context *ctx, int slot, const char *format, ...) {
  if (ctx->debug != 1 || ctx->outlev <= 0 || ctx->asDebugFiles == nullptr) return;
  FILE *f = ctx->asDebugFiles->files[slot];
  if (f == nullptr) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(f, format, ap);
  va_end(ap);
}

void lpBackendError(QBX_context *ctx, const char *format, ...) {
  if (ctx->debug != 1 || ctx->outlev <= 0) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

int failLPBackend(QBX_context *ctx) {
  ctx->returnCode = -501;
  ctx->solveState = 5;
  return -1;
}

void lpOutOfMemory(QBX_context *ctx) {
  if (ctx->outlev > 0) printMessage(ctx, "Not enough memory (LP solver).\n");
  ctx->returnCode = -503;
  ctx->solveState = 5;
  jumpBack(ctx, -503);
}

// Opens an environment (when the slot is empty) and creates a problem in it; 0 or -1.
static int openCplexPair(QBX_context *ctx, void **env, void **lp, const char *name, const char *envText,
                         const char *probText) {
  QBX_lpmodel &lpm = ctx->lpModel;
  int status = 0;
  if (*env == nullptr) {
    *env = QBX_CPX(lpm, OpenCPLEX, OPENCPLEX)(&status);
    if (*env == nullptr) {
      if (ctx->outlev >= 1) {
        char text[4096];
        text[0] = '\0';
        fprintf(stderr, "%s", envText);
        if (QBX_CPX(lpm, Geterrorstring, GETERRORSTRING)(nullptr, status, text) != nullptr) fprintf(stderr, "%s", text);
      }
      return failLPBackend(ctx);
    }
  }
  if (*lp == nullptr) {
    *lp = QBX_CPX(lpm, Createprob, CREATEPROB)(*env, &status, name);
    if (*lp == nullptr) {
      if (ctx->outlev >= 1) fprintf(stderr, "%s", probText);
      return failLPBackend(ctx);
    }
  }
  return 0;
}

static int createCplexModels(QBX_context *ctx, int n, int cols, int rows) {
  QBX_lpmodel &lpm = ctx->lpModel;
  loadCPLEXLibrary(ctx);
  if (openCplexPair(ctx, &lpm.cplexEnv, &lpm.cplexLp, "cplexlp", "\nCould not open CPLEX environment.\n",
                    "Failed to create CPLEX model.\n") != 0)
    return -1;
  ensureLPWorkArrays(ctx, n, cols, rows);
  return openCplexPair(ctx, &lpm.cplexEnv2, &lpm.cplexLp2, "cplexlp2", "\nCould not open CPLEX environment2.\n",
                       "Failed to create CPLEX model2.\n");
}

// Creates an Xpress problem in an empty slot; 0 or -1.
static int createXpressProb(QBX_context *ctx, void **slot, const char *failText) {
  if (*slot != nullptr) return 0;
  void *p = nullptr;
  if (QBX_XPRS(ctx->lpModel, Createprob, CREATEPROB)(&p) != 0 || p == nullptr) {
    if (ctx->outlev >= 1) fprintf(stderr, "%s", failText);
    return failLPBackend(ctx);
  }
  *slot = p;
  return 0;
}

static int createXpressModels(QBX_context *ctx, int n, int cols, int rows) {
  QBX_lpmodel &lpm = ctx->lpModel;
  loadXpressLibrary(ctx);
  if (!lpm.xpressInitialised) {
    if (QBX_XPRS(lpm, Init, INIT)(nullptr) != 0) {
      if (ctx->outlev > 0) {
        char text[1024];
        text[0] = '\0';
        QBX_XPRS(lpm, Getlicerrmsg, GETLICERRMSG)(text, static_cast<int>(sizeof text));
        text[sizeof text - 1] = '\0';
        fprintf(stderr, "Failed to initialize XPRESS library.\n%s\n", text);
      }
      return failLPBackend(ctx);
    }
    lpm.xpressInitialised = 1;
  }
  if (createXpressProb(ctx, &lpm.xpressProb, "Failed to create XPRESS model.\n") != 0) return -1;
  ensureLPWorkArrays(ctx, n, cols, rows);
  return createXpressProb(ctx, &lpm.xpressProb2, "Failed to create XPRESS model2.\n");
}

int createLPBackendModels(QBX_context *ctx, int n, int cols, int rows) {
  QBX_lpmodel &lpm = ctx->lpModel;
  lpm.lpMustReload = 1;
  lpm.lpLoadedCols = 0;
  lpm.lpLoadedRows = 0;
  // The verdict belongs to one run: a child context reused for the next node starts afresh.
  lpm.lpUnboundedFlag = 0;
  if (ctx->act_lpsolver == 2) return createCplexModels(ctx, n, cols, rows);
  if (ctx->act_lpsolver == 3) return createXpressModels(ctx, n, cols, rows);
  // Clp's models are made when they first solve: the first by the LP back end (solveLPClp), the
  // second by the multiplier LP. A model made and released unused costs a microsecond and more,
  // and many active-set runs solve no LP: a crossover that keeps the barrier's working set (each
  // QP of an SQP run is one), or one that ends before its first iteration.
  return 0;
}

void markLPLoadFailed(QBX_context *ctx, int32_t *lpStatus, double *lpObjValue, int32_t *lpIterations) {
  QBX_lpmodel &lpm = ctx->lpModel;
  *lpStatus = QBX_LPSTAT_ERROR;
  *lpObjValue = 0.0;
  *lpIterations = 0;
  lpm.lpMustReload = 1;
  lpm.lpLoadedCols = 0;
  lpm.lpLoadedRows = 0;
}
