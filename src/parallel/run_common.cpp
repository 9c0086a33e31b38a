/*
 * Keeps the best solve of a parallel run outside the child that made it, and later turns it into
 * the parent's own result. A run sets up its record and the threads' work vectors before its
 * parallel region, gets each thread's child from readyChild, rates a finished solve with
 * judgeSolve and copies a winner with runBestTake. After the region runBestHandOver writes the
 * record into the parent context, and handRunToHost then passes the parent's values on to the
 * host. Vectors are carved from shared blocks, so the first pointer of a block owns the memory.
 */
#include "parallel/run_common.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "context/memory.h"
#include "context/protocol.h"
#include "context/reports.h"

namespace {


double *parentRows(QBX_context *ctx) { return lsqParent(ctx) ? ctx->gnHessian.rsdValues : ctx->conValues; }

}  // namespace

// A count of zero or less still asks for one double, so sizes that come out empty need no special
// case in the callers.
int allocRunVector(QBX_context *ctx, double **slot, int64_t count) {
  return tryAllocZeroed(ctx, reinterpret_cast<void **>(slot), static_cast<uint64_t>(count > 0 ? count : 1),
                        sizeof(double));
}

bool lsqParent(const QBX_context *parent) { return parent->isLeastSquares != 0 && parent->gnHessian.numRsds > 0; }

int bestDerivativesInit(QBX_context *parent, QBX_bestDerivatives *b) {
  memset(b, 0, sizeof *b);
  b->jacNnz = parent->nnzJ > 0 ? parent->nnzJ : 0;
  b->rsdJacNnz = lsqParent(parent) && parent->gnHessian.rsdJacTotalNnz > 0 ? parent->gnHessian.rsdJacTotalNnz : 0;
  b->hessNnz = parent->nnzH > 0 && parent->hessIndexRows != nullptr && parent->hessIndexCols != nullptr ? parent->nnzH : 0;
  if (b->jacNnz + b->rsdJacNnz + b->hessNnz == 0) return 0;
  if (allocRunVector(parent, &b->block, b->jacNnz + b->rsdJacNnz + b->hessNnz) != 0) {
    b->jacNnz = b->rsdJacNnz = b->hessNnz = 0;
    return QB_RC_NO_MEMORY;
  }
  b->jac = b->block;
  // The parts follow each other without gaps: with 6 Jacobian, 0 residual and 4 Hessian entries,
  // rsdJac and hess both point at block + 6.
  b->rsdJac = b->block + b->jacNnz;
  b->hess = b->rsdJac + b->rsdJacNnz;
  return 0;
}

void bestDerivativesFree(QBX_bestDerivatives *b) {
  freeDoubleArray(&b->block);
  b->jac = b->rsdJac = b->hess = nullptr;
  b->jacNnz = b->rsdJacNnz = b->hessNnz = 0;
  b->taken = b->hessTaken = 0;
}

// Both Jacobians share one verdict: if either fails its size or null test, taken becomes 0 and
// neither is handed over, even though the other was copied. With no Jacobian to hold, taken is 1
// and there is nothing to copy.
void bestDerivativesTake(QBX_bestDerivatives *b, const QBX_context *child) {
  bool complete = true;
  if (b->jacNnz > 0) {
    if (child->nnzJ == b->jacNnz && child->jacValues != nullptr)
      memcpy(b->jac, child->jacValues, sizeof(double) * static_cast<size_t>(b->jacNnz));
    else
      complete = false;
  }
  if (b->rsdJacNnz > 0) {
    const GN_hessian &g = child->gnHessian;
    if (g.rsdJacTotalNnz == b->rsdJacNnz && g.rsdJacValues != nullptr)
      memcpy(b->rsdJac, g.rsdJacValues, sizeof(double) * static_cast<size_t>(b->rsdJacNnz));
    else
      complete = false;
  }
  b->taken = complete ? 1 : 0;
  // Only the exact Hessian is the host's Lagrangian Hessian in the parent's pattern; a child
  // that ran another Hessian option (the Tuner varies it) leaves the parent's answer as it was.
  b->hessTaken = 0;
  if (b->hessNnz > 0 && child->workingHessopt == 1 && child->nnzH == b->hessNnz && child->hessValues != nullptr) {
    memcpy(b->hess, child->hessValues, sizeof(double) * static_cast<size_t>(b->hessNnz));
    b->hessTaken = 1;
  }
}

namespace {

void handOverHessian(QBX_context *ctx, const QBX_bestDerivatives *b) {
  if (!b->hessTaken || ctx->nnzH != b->hessNnz || ctx->hessIndexRows == nullptr || ctx->hessIndexCols == nullptr)
    return;
  // The parent then answers as a plain exact-Hessian solve: its working option 1 and the held
  // values in its own array (which a parent run with another option may not have). Without
  // memory for the array the parent keeps its earlier answer.
  if (ctx->hessValues == nullptr && allocRunVector(ctx, &ctx->hessValues, b->hessNnz) != 0) return;
  memcpy(ctx->hessValues, b->hess, sizeof(double) * static_cast<size_t>(b->hessNnz));
  ctx->workingHessopt = 1;
}

}  // namespace

// The Hessian goes first because its own flag decides about it: a child with unusable Jacobians
// can still have given a Hessian.
void bestDerivativesHandOver(QBX_context *ctx, const QBX_bestDerivatives *b) {
  handOverHessian(ctx, b);
  if (!b->taken) return;
  if (b->jacNnz > 0 && ctx->nnzJ == b->jacNnz && ctx->jacValues != nullptr)
    memcpy(ctx->jacValues, b->jac, sizeof(double) * static_cast<size_t>(b->jacNnz));
  GN_hessian &g = ctx->gnHessian;
  if (b->rsdJacNnz > 0 && g.rsdJacTotalNnz == b->rsdJacNnz && g.rsdJacValues != nullptr)
    memcpy(g.rsdJacValues, b->rsdJac, sizeof(double) * static_cast<size_t>(b->rsdJacNnz));
}

int runBestInit(QBX_context *parent, QBX_runBest *b, int noSolveCode) {
  memset(b, 0, sizeof *b);
  const int n = parent->numVars;
  b->n = n;
  b->m = lsqParent(parent) ? parent->gnHessian.numRsds : parent->numCons;
  // Example: 10 variables and 4 constraints give 14 multipliers and a block of 20 + 14 + 4 = 38
  // doubles; a least-squares model with 30 residuals has 10 multipliers and needs 60.
  b->lambdaLen = lsqParent(parent) ? n : n + b->m;
  // The four vectors share one block (x, lambda, c, objective gradient in this order): the run
  // makes and releases it on the parent's thread, on the way into and out of its region.
  const int64_t total = 2 * static_cast<int64_t>(n) + b->lambdaLen + b->m;
  if (allocRunVector(parent, &b->x, total) != 0) {
    runBestFree(b);
    return QB_RC_NO_MEMORY;
  }
  b->lambda = b->x + n;
  b->c = b->lambda + b->lambdaLen;
  b->objGrad = b->c + b->m;
  if (bestDerivativesInit(parent, &b->derivatives) != 0) {
    runBestFree(b);
    return QB_RC_NO_MEMORY;
  }
  b->obj = parent->objGoal == 0 ? parent->objrange : -parent->objrange;
  b->feasError = DBL_MAX;
  b->feasScale = 1.0;
  b->optError = DBL_MAX;
  b->optScale = 1.0;
  b->status = noSolveCode;
  return 0;
}

// lambda, c and objGrad lie inside the block that x heads, so they are cleared and not freed
// themselves.
void runBestFree(QBX_runBest *b) {
  freeDoubleArray(&b->x);
  b->lambda = b->c = b->objGrad = nullptr;
  bestDerivativesFree(&b->derivatives);
}

QBX_solveJudgement judgeSolve(const QBX_context *child, int s, double F, double Fr, double O, double Or,
                              bool useFeasError) {
  QBX_solveJudgement j;
  // Dividing the errors recovers the scale: F = 2e-5 with Fr = 2e-7 gives 100. With feastol 1e-6
  // and feastolabs 1e-3 the threshold is min(1e-4, 1e-3) = 1e-4, so that solve counts as feasible.
  // A relative error of zero has no quotient and takes scale 1.
  j.feasScale = Fr > 0.0 ? F / Fr : 1.0;
  j.optScale = Or > 0.0 ? O / Or : 1.0;
  const double threshold = fmin(j.feasScale * child->feastol, child->feastolabs);
  j.feasible = (s >= -199 && s <= 0) || s == -300 || (s >= -409 && s <= -400) || (useFeasError && F <= threshold);
  return j;
}

// Copies rather than keeps pointers, because the thread reuses its work vectors and its child for
// the next solve. The caller must hold the run's best-solution section, since the fields change
// one after another.
void runBestTake(QBX_runBest *b, QBX_context *child, double obj, const QBX_solveJudgement &j, double F, double O,
                 int status, const double *x, const double *lambda, const double *c) {
  b->obj = obj;
  memcpy(b->x, x, sizeof(double) * static_cast<size_t>(b->n));
  memcpy(b->lambda, lambda, sizeof(double) * static_cast<size_t>(b->lambdaLen));
  if (b->m > 0) memcpy(b->c, c, sizeof(double) * static_cast<size_t>(b->m));
  QBX_get_objgrad_values(child, b->objGrad);
  bestDerivativesTake(&b->derivatives, child);
  b->feasError = F;
  b->feasScale = j.feasScale;
  b->optError = O;
  b->optScale = j.optScale;
  b->status = status;
}

void runBestHandOver(QBX_context *ctx, const QBX_runBest *b) {
  ctx->returnCode = b->status;
  ctx->objValue = b->obj;
  if (ctx->x != nullptr) memcpy(ctx->x, b->x, sizeof(double) * static_cast<size_t>(b->n));
  if (ctx->lambda != nullptr) memcpy(ctx->lambda, b->lambda, sizeof(double) * static_cast<size_t>(b->lambdaLen));
  double *rows = parentRows(ctx);
  if (rows != nullptr && b->m > 0) memcpy(rows, b->c, sizeof(double) * static_cast<size_t>(b->m));
  if (ctx->objGradValues != nullptr) memcpy(ctx->objGradValues, b->objGrad, sizeof(double) * static_cast<size_t>(b->n));
  bestDerivativesHandOver(ctx, &b->derivatives);
  ctx->absFeasError = b->feasError;
  ctx->feasScale = b->feasScale;
  ctx->absOptError = b->optError;
  ctx->optScale = b->optScale;
}

namespace {

// Doubles of one thread's set in the shared block: x, lambda, c, rounded up to whole cache lines
// so that no two threads write into the same line.
int64_t threadSetStride(const QBX_runBest &b) {
  const int64_t perLine = 64 / sizeof(double);
  const int64_t used = static_cast<int64_t>(b.n) + b.lambdaLen + b.m;
  // Example: 10 + 14 + 4 = 28 doubles become (28 + 7) / 8 * 8 = 32, four lines of eight.
  return (used + perLine - 1) / perLine * perLine;
}

}  // namespace

QBX_threadVectors *allocThreadVectors(QBX_context *parent, int T, const QBX_runBest &b) {
  QBX_threadVectors *v = static_cast<QBX_threadVectors *>(calloc(static_cast<size_t>(T), sizeof(QBX_threadVectors)));
  if (v == nullptr) return nullptr;
  // All sets in one block, which the first set's x heads (and frees).
  const int64_t stride = threadSetStride(b);
  double *block = nullptr;
  if (T > 0 && allocRunVector(parent, &block, stride * T) != 0) {
    free(v);
    return nullptr;
  }
  for (int t = 0; t < T; ++t) {
    v[t].x = block + stride * t;
    v[t].lambda = v[t].x + b.n;
    v[t].c = v[t].lambda + b.lambdaLen;
  }
  return v;
}

void freeThreadVectors(QBX_threadVectors *v, int T) {
  if (v == nullptr) return;
  // The first set's x is the start of the block for all sets; freeing another set's pointer would
  // hit its middle.
  if (T > 0) freeDoubleArray(&v[0].x);
  free(v);
}

// A sound child is reused. One that carries an error flag goes back to the factory with the same
// slot pointers, while a slot whose factory call failed but left a child is refused without
// another try.
bool readyChild(int run, QBX_context *parent, const QBX_childOps *ops, QBX_childSlot *s, QBX_regionFlags *flags) {
  if (s->ready && s->child != nullptr && s->child->errorFlag == 0) return true;
  const bool first = s->child == nullptr;
  if (!first && !s->ready) return false;
  int ok;
  if (run == QBX_RUN_TUNER)
    ok = tunerNewSubContext(parent, ops, &s->userData, &s->timer, &s->child);
  else
    ok = maNewSubContext(parent, ops, &s->userData, &s->timer, &s->child);
  // A remade child starts counting afresh: runCombination hands this count to
  // restartChildFromParent.
  s->solves = 0;
  s->ready = ok == 1;
  s->optionsCopied = s->ready && parent->modelMode ? 1 : 0;
  if (!s->ready) failRunFromRegion(parent, flags, QB_RC_INTERNAL_FAILURE, 0);
  return s->ready;
}

int handRunToHost(QBX_context *ctx, QBX_solveRun *run, double *x, double *lambda, double *obj, int feasibleFound,
                  bool finalReport, int m) {
  // Expects the result already in the parent: the code, errors, point and objective are read from
  // there, not from the run's best-solve record.
  const int rc = ctx->returnCode;
  run->feasError = ctx->absFeasError;
  run->optError = ctx->absOptError;
  run->startMeasured = 1;
  run->feasiblePointFound = feasibleFound;
  ctx->lastPointFeasible = feasibleFound;
  copyResultsToHost(ctx, x, lambda);
  if (obj != nullptr) *obj = ctx->objValue;
  if (finalReport && !ctx->isMipProblem)
    printFinal(ctx, 1, rc, ctx->numVars, m, ctx->x, ctx->objValue, ctx->absFeasError, ctx->feasScale,
               ctx->absOptError, ctx->optScale, parentRows(ctx), ctx->lambda, 1);
  ctx->solveState = 5;
  return rc;
}
