// Convexity detection of QPs and QCQPs.
//
// A matrix passes when, after negation for a concavity test and a shift of 1e-8 on its stored
// diagonal, an LDLᵀ factorisation finds no negative pivot. The factorisation is the sparse
// direct solver for the internal Hessian of a QP when that solver is the working one, and the
// MA57 form otherwise. A factorisation that fails is never read as a verdict of convexity.
#include "eval/convexity.h"

#include <math.h>
#include <string.h>

#include "context/context.h"
#include "context/linsolver_errors.h"
#include "context/memory.h"
#include "context/messages.h"
#include "problem/problem_mapping.h"
#include "eval/eval_drivers.h"
#include "model/model.h"
#include "model/model_structs.h"
#include "platform/pardiso.h"
#include "sparse_ldl/ma57.h"

namespace {

constexpr double kDiagonalShift = 1e-8;
constexpr int64_t kFactorFloor = 100000;

uint64_t count(int64_t c) { return c > 0 ? static_cast<uint64_t>(c) : 1; }

bool finiteBound(const QBX_context *ctx, double v) { return fabs(v) < ctx->bndrange; }

void convexityWarning(QBX_context *ctx) {
  printMessage(ctx, "WARNING: Error in automatic convexity detection.\n");
  printMessage(ctx, "         The model will be treated as non-convex.\n");
  printMessage(ctx, "         If your model is convex, set option 'convex=1'.\n");
}

// Negative eigenvalues of the shifted matrix through the sparse direct solver, or -1 when the
// analysis or the factorisation failed. cols/values are 0-based, entry k of the group of row r
// (starts[r] <= k < starts[r+1]) at position k - starts[0].
int64_t pardisoNegativeEigenvalues(QBX_context *ctx, int32_t dim, const int64_t *starts, const int32_t *cols,
                                   const double *values) {
  QBX_convexityWork &w = ctx->convexityWork;
  // Count the rows without a stored diagonal: each gets one inserted, first in its row.
  int64_t missing = 0;
  for (int32_t r = 0; r < dim; ++r) {
    bool has = false;
    for (int64_t k = starts[r]; k < starts[r + 1]; ++k)
      if (cols[k - starts[0]] == r) has = true;
    if (!has) ++missing;
  }
  const int64_t nnz = starts[dim] - starts[0];
  allocLongArray(ctx, &w.ia, count(dim + 1));
  allocLongArray(ctx, &w.ja, count(nnz + missing));
  allocDoubleArray(ctx, &w.a, count(nnz + missing));
  int64_t pos = 0;
  for (int32_t r = 0; r < dim; ++r) {
    w.ia[r] = pos;
    bool has = false;
    for (int64_t k = starts[r]; k < starts[r + 1]; ++k)
      if (cols[k - starts[0]] == r) has = true;
    if (!has) {
      w.ja[pos] = r;
      w.a[pos++] = kDiagonalShift;
    }
    for (int64_t k = starts[r]; k < starts[r + 1]; ++k) {
      w.ja[pos] = cols[k - starts[0]];
      w.a[pos++] = values[k - starts[0]];
    }
  }
  w.ia[dim] = pos;

  void *pt[64];
  int64_t iparm[64];
  const int64_t mtype = -2, one = 1, msglvl = 0, n = dim;
  int64_t perm = 0, error = 0;
  pardisoinit(pt, &mtype, iparm);
  const bool threads = ctx->par_lsnumthreads > 1 || (ctx->par_lsnumthreads == 0 && ctx->numThreads > 1);
  iparm[1] = threads ? 2 : 0;
  iparm[2] = 0;
  iparm[9] = 12;
  iparm[10] = 2;
  iparm[12] = 1;
  iparm[18] = 0;
  iparm[20] = 3;
  if (ctx->par_lsnumthreads > 8) iparm[23] = 1;
  iparm[24] = 1;
  iparm[34] = 1;  // 0-based arrays
  iparm[59] = ctx->linsolver_ooc;
  int64_t phase = 11;
  pardiso_64(pt, &one, &one, &mtype, &phase, &n, w.a, w.ia, w.ja, &perm, &one, iparm, &msglvl, nullptr, nullptr,
             &error);
  int64_t negEig = -1;
  if (error == 0) {
    phase = 22;
    pardiso_64(pt, &one, &one, &mtype, &phase, &n, w.a, w.ia, w.ja, &perm, &one, iparm, &msglvl, nullptr, nullptr,
               &error);
    if (error == 0) negEig = iparm[22];
  }
  phase = -1;
  int64_t releaseError = 0;
  pardiso_64(pt, &one, &one, &mtype, &phase, &n, nullptr, w.ia, w.ja, &perm, &one, iparm, &msglvl, nullptr, nullptr,
             &releaseError);
  freeLongArray(&w.ia);
  freeLongArray(&w.ja);
  freeDoubleArray(&w.a);
  if (releaseError != 0) checkPardisoError(ctx, releaseError);
  return negEig;
}

// Negative eigenvalues through the MA57 form, or -1 when the analysis or the factorisation
// ended with an error. rows/cols are 1-based.
int64_t ma57NegativeEigenvalues(QBX_context *ctx, int32_t dim, int64_t nnz, int32_t *rows, int32_t *cols,
                                const double *values) {
  QBX_convexityWork &w = ctx->convexityWork;
  int64_t ICNTL[30] = {0}, INFO[40] = {0};
  double CNTL[5] = {0}, RINFO[20] = {0};
  MA57ID(CNTL, ICNTL);
  ICNTL[0] = ICNTL[1] = -1;  // no error or warning output
  ICNTL[5] = 2;
  ICNTL[7] = 1;  // restart after too little space
  ICNTL[14] = 0;
  ICNTL[15] = 0;
  CNTL[0] = ctx->linsolver_pivottol;
  const int64_t N = dim, NE = nnz;
  const int64_t e = 3 * N + 2 * NE + 1;
  int64_t LKEEP = 2 * NE + 6 * N + 42;
  int64_t LFACT = e > kFactorFloor ? e : kFactorFloor;
  int64_t LIFACT = e + e / 2 > kFactorFloor ? e + e / 2 : kFactorFloor;
  allocFactorIndexArray(ctx, &w.keep, count(LKEEP));
  allocFactorIndexArray(ctx, &w.iwork, count(5 * N));
  MA57AD(&N, &NE, rows, cols, &LKEEP, w.keep, w.iwork, ICNTL, INFO, RINFO);
  if (INFO[0] < 0) return -1;
  if (LIFACT < INFO[9]) LIFACT = INFO[9] + INFO[9] / 4;
  if (LFACT < INFO[8]) LFACT = INFO[8] + INFO[8] / 4;
  allocDoubleArray(ctx, &w.fact, count(LFACT));
  allocFactorIndexArray(ctx, &w.ifact, count(LIFACT));

  // Stop at the first negative pivot: one is enough for the verdict.
  const int32_t savedLimit = ctx->negPivotLimit;
  ctx->negPivotLimit = 0;
  for (;;) {
    MA57BD(&N, &NE, values, w.fact, &LFACT, w.ifact, &LIFACT, &LKEEP, w.keep, w.iwork, ICNTL, CNTL, INFO, RINFO,
           ctx);
    const int64_t st = INFO[0];
    if (st == -3 || st == 10) {
      int64_t lnew;
      if (st == -3) {
        int64_t r = INFO[16] > LFACT ? INFO[16] : LFACT;
        lnew = r + r / 4;
      } else {
        lnew = LFACT + LFACT / 4;
      }
      if (lnew <= LFACT) lnew = LFACT + 1;
      allocDoubleArray(ctx, &w.fact, count(lnew));
      int64_t ic = 0, old = LFACT, dummy = 0, info2[40];
      MA57ED(&N, &ic, w.keep, w.fact, &old, w.fact, &lnew, w.ifact, &LIFACT, w.ifact, &dummy, info2);
      LFACT = lnew;
      continue;
    }
    if (st == -4 || st == 11) {
      int64_t lnew;
      if (st == -4) {
        int64_t r = INFO[17] > LIFACT ? INFO[17] : LIFACT;
        lnew = r + r / 4;
      } else {
        lnew = LIFACT + LIFACT / 4;
      }
      if (lnew <= LIFACT) lnew = LIFACT + 1;
      allocFactorIndexArray(ctx, &w.ifact, count(lnew));
      int64_t ic = 1, old = LIFACT, dummy = 0, info2[40];
      MA57ED(&N, &ic, w.keep, w.fact, &LFACT, w.fact, &dummy, w.ifact, &old, w.ifact, &lnew, info2);
      LIFACT = lnew;
      continue;
    }
    break;
  }
  ctx->negPivotLimit = savedLimit;
  freeFactorIndexArray(&w.keep);
  freeFactorIndexArray(&w.iwork);
  freeDoubleArray(&w.fact);
  freeFactorIndexArray(&w.ifact);
  // An error status says nothing about the inertia, whatever the count reads.
  if (INFO[0] < 0) return -1;
  return INFO[23];
}

// The host's Hessian values restricted to the internal variables, in the internal structure's
// order (entries grouped by their internal row in host order, as presolve lays them out).
void restrictHessianToInternal(QBX_context *ctx, double *out) {
  const QBX_internalProblem &p = ctx->internalProblem;
  const int32_t ni = p.nInternal;
  int32_t *cursor = ctx->convexityWork.unmarkedBefore;  // free at this point: reused as row cursor
  int64_t *starts = p.hessRowStartInternal;
  for (int32_t r = 0; r < ni; ++r) cursor[r] = 0;
  for (int64_t k = 0; k < ctx->nnzH; ++k) {
    int a = p.varToInternal[ctx->hessIndexRows[k]], b = p.varToInternal[ctx->hessIndexCols[k]];
    if (a < 0 || b < 0) continue;
    out[starts[a] + cursor[a]++] = ctx->hessValues[k];
  }
}

// Exact-Hessian route for a QP: the Lagrangian's Hessian (which for a QP is the objective's).
int exactHessianVerdict(QBX_context *ctx, int negate) {
  QBX_convexityWork &w = ctx->convexityWork;
  const QBX_internalProblem &p = ctx->internalProblem;
  const bool model = ctx->modelMode != 0 && ctx->model != nullptr && ctx->isQpSubproblem == 0;
  if (ctx->nnzH > 0) {
    if (ctx->hessValues == nullptr) allocDoubleArray(ctx, &ctx->hessValues, count(ctx->nnzH));
    // Contributions are added: start from zero so no earlier value is counted again.
    memset(ctx->hessValues, 0, sizeof(double) * static_cast<size_t>(ctx->nnzH));
  }
  if (model) {
    QB_quadratic_struct *qs = ctx->model->quadraticStruct;
    if (qs != nullptr && ctx->nnzH > 0 &&
        evalQuadraticH(ctx, qs, QBX_EVALH, ctx->x, ctx->lambda, 1.0, nullptr, ctx->hessValues, nullptr) != 0)
      return 0;
  } else {
    // The host's Hessian routine; a failure has been reported by the driver.
    double obj = ctx->objValue;
    if (callbackForH(ctx, QBX_EVALH, ctx->x, ctx->lambda, &obj, ctx->conValues, ctx->objGradValues, ctx->jacValues,
                     ctx->hessValues, nullptr, ctx->userParams) == 0)
      return 0;
  }
  const bool internalReady = p.hessRowStartInternal != nullptr && p.varToInternal != nullptr && p.nInternal > 0;
  if (!internalReady) {
    // No presolved structure: test the host's Hessian as it stands.
    return checkMatrixConvexity(ctx, negate, ctx->numVars, ctx->nnzH, ctx->hessValues, nullptr, ctx->hessIndexRows,
                                ctx->hessIndexCols, w.mark, w.unmarkedBefore);
  }
  const double *internalValues;
  if (ctx->workingHessopt == 1) {
    mapHessianToInternal(ctx);
    internalValues = p.hessInternal;
  } else {
    // AUTO not yet resolved: the same gather into the check's own array.
    allocDoubleArray(ctx, &w.hessInternal, count(p.nnzHInternal));
    restrictHessianToInternal(ctx, w.hessInternal);
    internalValues = w.hessInternal;
  }
  int r = checkMatrixConvexity(ctx, negate, p.nInternal, p.nnzHInternal, internalValues, p.hessRowStartInternal,
                               p.hessIndexRowsInternal, p.hessIndexColsInternal, w.mark, w.unmarkedBefore);
  freeDoubleArray(&w.hessInternal);
  return r;
}

// Test of the quadratic structure's entries in [begin, end) (host indices, dimension n).
int rangeVerdict(QBX_context *ctx, const QB_quadratic_struct *qs, int64_t begin, int64_t end, int negate) {
  if (end <= begin) return 1;
  QBX_convexityWork &w = ctx->convexityWork;
  return checkMatrixConvexity(ctx, negate, ctx->numVars, end - begin, qs->quadCoefs + begin,
                              nullptr, qs->quadIndexVars1 + begin, qs->quadIndexVars2 + begin, w.mark,
                              w.unmarkedBefore);
}

int convexityVerdict(QBX_context *ctx, int flag) {
  const bool model = ctx->modelMode != 0 && ctx->model != nullptr;
  const int objNegate = ctx->objGoal == 1 ? 1 : 0;
  int hessopt = ctx->workingHessopt != 0 ? ctx->workingHessopt : ctx->hessopt;
  // Unresolved AUTO in model mode: the quadratic structure supplies the exact Hessian.
  if (hessopt == 0 && model) hessopt = 1;
  if (ctx->isQP != 0) {
    if (hessopt == 1) return exactHessianVerdict(ctx, objNegate);
    if (!model) return 0;
  } else {
    if (!model) return 0;
    if (ctx->isQCQP == 0 && flag == 0) return 0;
  }
  const QB_quadratic_struct *qs = ctx->model->quadraticStruct;
  // Objective.
  switch (ctx->objType) {
    case -1:
    case 1: break;  // constant or linear: nothing to test
    case 2:
      if (qs != nullptr && qs->objQuadRange != nullptr &&
          rangeVerdict(ctx, qs, qs->objQuadRange[0], qs->objQuadRange[1], objNegate) == 0)
        return 0;
      break;
    default:
      if (flag == 0) return 0;
      break;
  }
  // Quadratic constraints with one finite side.
  const int32_t *removed = ctx->internalProblem.conEliminated;
  for (int i = 0; i < ctx->numCons; ++i) {
    if (ctx->cTypes == nullptr || ctx->cTypes[i] != 2) continue;
    const bool lo = finiteBound(ctx, ctx->cLoBnds[i]), up = finiteBound(ctx, ctx->cUpBnds[i]);
    if (!lo && !up) continue;
    if (removed != nullptr && removed[i] != 0) return 0;
    if (lo && up) return 0;
    if (qs == nullptr || qs->conQuadStart == nullptr) continue;
    // c(x) ≥ lo needs a concave c; c(x) ≤ up a convex one.
    if (rangeVerdict(ctx, qs, qs->conQuadStart[i], qs->conQuadStart[i + 1], lo ? 1 : 0) == 0) return 0;
  }
  return 1;
}

}  // namespace

void freeConvexityWork(QBX_context *ctx) {
  QBX_convexityWork &w = ctx->convexityWork;
  freeIntArray(&w.mark);
  freeIntArray(&w.unmarkedBefore);
  freeIntArray(&w.rows);
  freeIntArray(&w.cols);
  freeDoubleArray(&w.values);
  freeDoubleArray(&w.hessInternal);
  freeFactorIndexArray(&w.keep);
  freeFactorIndexArray(&w.iwork);
  freeFactorIndexArray(&w.ifact);
  freeDoubleArray(&w.fact);
  freeLongArray(&w.ia);
  freeLongArray(&w.ja);
  freeDoubleArray(&w.a);
}

int checkMatrixConvexity(QBX_context *ctx, int negate, int32_t dimension, int64_t nnz, const double *values,
                         const int64_t *starts, const int32_t *rows, const int32_t *cols, int32_t *work1,
                         int32_t *work2) {
  if (nnz <= 0 || dimension <= 0) return 1;
  // Quick answer: a diagonal matrix of the right sign needs no factorisation.
  bool diagonal = true, wrongSign = false;
  for (int64_t k = 0; k < nnz; ++k) {
    if (rows[k] != cols[k]) {
      diagonal = false;
      break;
    }
    if (negate ? values[k] > 0.0 : values[k] < 0.0) wrongSign = true;
  }
  if (diagonal && !wrongSign) return 1;

  QBX_convexityWork &w = ctx->convexityWork;
  const bool isQP = ctx->isQP != 0;
  int32_t dim = dimension;
  allocIntArray(ctx, &w.rows, count(nnz));
  allocIntArray(ctx, &w.cols, count(nnz));
  allocDoubleArray(ctx, &w.values, count(nnz));
  if (!isQP) {
    // Only the variables that occur in the matrix: renumber them densely.
    for (int32_t i = 0; i < dimension; ++i) work1[i] = 0;
    for (int64_t k = 0; k < nnz; ++k) work1[rows[k]] = work1[cols[k]] = 1;
    int32_t unmarked = 0;
    for (int32_t i = 0; i < dimension; ++i) {
      work2[i] = unmarked;
      if (work1[i] == 0) ++unmarked;
    }
    dim = dimension - unmarked;
    for (int64_t k = 0; k < nnz; ++k) {
      w.rows[k] = rows[k] - work2[rows[k]];
      w.cols[k] = cols[k] - work2[cols[k]];
    }
  } else {
    memcpy(w.rows, rows, sizeof(int32_t) * static_cast<size_t>(nnz));
    memcpy(w.cols, cols, sizeof(int32_t) * static_cast<size_t>(nnz));
  }
  for (int64_t k = 0; k < nnz; ++k) {
    double v = negate ? -values[k] : values[k];
    if (rows[k] == cols[k]) v += kDiagonalShift;
    w.values[k] = v;
  }

  int64_t negEig;
  const bool pardisoRoute = ctx->workingLinsolver > 5 && isQP && starts != nullptr;
  if (pardisoRoute) {
    negEig = pardisoNegativeEigenvalues(ctx, dim, starts, w.cols, w.values);
  } else {
    for (int64_t k = 0; k < nnz; ++k) {
      ++w.rows[k];
      ++w.cols[k];
    }
    negEig = ma57NegativeEigenvalues(ctx, dim, nnz, w.rows, w.cols, w.values);
  }
  freeIntArray(&w.rows);
  freeIntArray(&w.cols);
  freeDoubleArray(&w.values);
  if (negEig < 0) {
    if (pardisoRoute) convexityWarning(ctx);
    return 0;
  }
  return negEig == 0 ? 1 : 0;
}

int checkConvexity(QBX_context *ctx, int flag) {
  freeConvexityWork(ctx);
  QBX_convexityWork &w = ctx->convexityWork;
  int32_t n = ctx->numVars;
  if (ctx->internalProblem.nInternal > n) n = ctx->internalProblem.nInternal;
  allocIntArray(ctx, &w.mark, count(n));
  allocIntArray(ctx, &w.unmarkedBefore, count(n));
  int result = convexityVerdict(ctx, flag);
  freeConvexityWork(ctx);
  return result;
}
