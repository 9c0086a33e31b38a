// Constraint preconditioner of the projected CG: set-up, factorisation and application.
#include "barrier/cg_projection.h"

#include <cblas.h>

#include <algorithm>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "barrier/linsys/icf.h"
#include "context/context.h"
#include "context/memory.h"
#include "context/messages.h"
#include "linalg/dense_qr.h"
#include "linalg/sparse.h"
#include "sparse_ldl/ldl_storage.h"
#include "sparse_ldl/ldl_system.h"
#include "sparse_ldl/ma57.h"

extern "C" {
void dgeqp3_(const int *m, const int *n, double *a, const int *lda, int *jpvt, double *tau, double *work,
             const int *lwork, int *info);
void dorgqr_(const int *m, const int *n, const int *k, double *a, const int *lda, const double *tau, double *work,
             const int *lwork, int *info);
}

namespace {

uint64_t cnt(int64_t c) { return c > 0 ? static_cast<uint64_t>(c) : 1; }

constexpr double kDefaultRankTol = 1e-14;

struct Dims {
  int64_t n, G, nnzJ, D, mE, mI, msoc, mB, mfull;
};

Dims readDims(const QBX_context *ctx) {
  const BAR_iterate &b = ctx->barIterate;
  Dims d{};
  d.n = b.nBarVars;
  d.G = b.nEqRows;
  d.mE = b.nEqRows;
  d.mI = b.nIneqRows;
  d.msoc = ctx->soConeData.nConeEntries;
  d.mB = b.nBoundRows;
  d.mfull = b.nDual;
  d.nnzJ = b.nnzBarJac;
  d.D = d.nnzJ - (d.mI + d.msoc + d.mB);  // non-slack entries
  return d;
}

// Slack value of dual row j, or 0 for a row without one (cone, reformulation, fixed rows).
double rowSlack(const QBX_context *ctx, const Dims &d, int64_t j) {
  const double *x = ctx->barIterate.barX;
  if (j >= d.mE && j < d.mE + d.mI) return x[d.n + (j - d.mE)];
  if (j >= d.mfull - d.mB) return x[d.n + d.mI + d.msoc + (j - (d.mfull - d.mB))];
  return 0.0;
}

// Hessian of the barrier problem as the context holds it (0-based coordinates, sorted by row).
// The pattern is the internal problem's Hessian structure whether or not values have been
// evaluated yet: the set-up runs before the first Hessian evaluation, and W must have the
// pattern of H + AᵀA from the start (the factorisation writes H's entries into it). vals is
// null until the first evaluation.
void hessian(const QBX_context *ctx, int64_t *nnz, const int32_t **rows, const int32_t **cols, const double **vals) {
  const QBX_internalProblem &ip = ctx->internalProblem;
  if (ip.nnzHInternal <= 0 || ip.hessIndexRowsInternal == nullptr || ip.hessIndexColsInternal == nullptr) {
    *nnz = 0;
    *rows = *cols = nullptr;
    *vals = nullptr;
    return;
  }
  *nnz = ip.nnzHInternal;
  *rows = ip.hessIndexRowsInternal;
  *cols = ip.hessIndexColsInternal;
  *vals = ip.hessInternal;
}

// Diagonal of W into wDiag, its off-diagonal values into the lower-by-columns layout.
void splitW(CG_preconditioner &P) {
  for (int32_t j = 0; j < P.n; ++j) P.wDiag[j] = 0.0;
  for (int64_t q = 0; q < P.nnzOff; ++q) P.icfA[q] = 0.0;
  for (int64_t k = 0; k < P.nnzW; ++k) {
    if (P.wToIcf[k] < 0)
      P.wDiag[P.wRow[k]] += P.wVal[k];
    else
      P.icfA[P.wToIcf[k]] += P.wVal[k];
  }
}

// QR with column pivoting of T (n×G, column-major) in place: R (its leading min(n, G) rows) goes
// to gram.R (leading dimension G), T is replaced by the orthonormal Q₁ of its first min(n, G)
// columns, and the rank is the number of leading |R_ii| above rankTol·|R_00|. 0, or the
// negative argument error of LAPACK.
int factorGram(QBX_context *ctx, CG_preconditioner &P, double rankTol) {
  const int n = P.n, G = P.eqCount, k = n < G ? n : G;
  QR_factor &q = P.gram;
  for (int j = 0; j < G; ++j) q.jpvt[j] = 0;
  int info = 0;
  const int lda = n > 1 ? n : 1;
  dgeqp3_(&n, &G, P.T, &lda, q.jpvt, q.tau, q.work, &q.lwork, &info);
  if (info < 0) {
    for (int j = 0; j < G; ++j) q.jpvt[j] = j + 1;
    q.rank = 0;
    return info;
  }
  for (int64_t i = 0; i < static_cast<int64_t>(G) * G; ++i) q.R[i] = 0.0;
  for (int j = 0; j < G; ++j)
    for (int i = 0; i <= j && i < k; ++i) q.R[i + static_cast<int64_t>(j) * G] = P.T[i + static_cast<int64_t>(j) * n];
  int r = 0;
  const double lead = k > 0 ? fabs(q.R[0]) : 0.0;
  while (r < k && fabs(q.R[r + static_cast<int64_t>(r) * G]) > rankTol * lead && lead > 0.0) ++r;
  q.rank = r;
  for (int j = 0; j < G; ++j) q.invperm[q.jpvt[j] - 1] = j;
  if (k > 0) {
    dorgqr_(&n, &k, &k, P.T, &lda, q.tau, q.work, &q.lwork, &info);
    if (info < 0) {
      q.rank = 0;
      return info;
    }
  }
  (void)ctx;
  return 0;
}

void icfFactorW(CG_preconditioner &P) {
  P.icfShift = 0.0;
  for (int32_t j = 0; j < P.n; ++j) P.icfWork1[j] = P.icfWork2[j] = 0.0;
  icfFactor(P.n, P.nnzOff, P.icfA, P.wDiag, P.wColPtr, P.icfRow, P.lVal, P.lDiag, P.lColPtr, P.lRow, P.icfMem,
            &P.icfShift, P.icfIWork, P.icfWork1, P.icfWork2);
}

// Pivots of L below kTinyPivot relative to W's column norms count as a breakdown; W's diagonal is
// then raised by kRegularisation times those norms. With pivots of at least that size the
// application's rounding errors stay below about 1e-10 of its result.
constexpr double kTinyPivot = 1e-8;
constexpr double kRegularisation = 1e-6;

// True when a pivot of the last factor was tiny; W's diagonal has then been raised.
bool regulariseSingularW(CG_preconditioner &P) {
  const int32_t n = P.n;
  double *norm = P.icfWork1;  // scratch until the next factorisation clears it
  for (int32_t j = 0; j < n; ++j) norm[j] = P.wDiag[j] * P.wDiag[j];
  for (int32_t j = 0; j < n; ++j)
    for (int64_t k = P.wColPtr[j] - 1; k < P.wColPtr[j + 1] - 1; ++k) {
      const double v = P.icfA[k] * P.icfA[k];
      norm[j] += v;
      norm[P.icfRow[k] - 1] += v;
    }
  bool tiny = false;
  for (int32_t j = 0; j < n; ++j) {
    norm[j] = sqrt(norm[j]);
    if (norm[j] > 0.0 && P.lDiag[j] * P.lDiag[j] < kTinyPivot * norm[j]) tiny = true;
  }
  if (!tiny) return false;
  for (int32_t j = 0; j < n; ++j) P.wDiag[j] += kRegularisation * norm[j];
  return true;
}

// Dense work n·G² above which the equality part goes through the sparse augmented matrix: the
// Gram QR then costs more than a few milliseconds, and T's n·G doubles grow with it.
constexpr double kDenseWorkLimit = 1e6;
// Threshold pivoting of the augmented factorisation (the matrix is indefinite with zero blocks).
constexpr double kSparsePivotTol = 0.01;
// At most this many refinement passes of an application, stopping once the residual of the
// augmented system is below kSparseRefineTol of the right-hand side.
constexpr int kSparseRefinePasses = 3;
constexpr double kSparseRefineTol = 1e-12;

int64_t sparseOrder(const CG_preconditioner &P) { return 2 * static_cast<int64_t>(P.n) + P.eqCount; }

// Fills the lower triangle of the augmented matrix from L and the equality rows, analyses its
// (changing) pattern and factors it. 0, or a negative status (its message printed).
int factorSparseAugmented(QBX_context *ctx, CG_preconditioner &P, const double *jacValues) {
  const int64_t n = P.n, N = sparseOrder(P);
  int64_t e = 0;
  for (int64_t j = 0; j < n; ++j) {
    P.sparseIrn[e] = P.sparseJcn[e] = static_cast<int32_t>(j + 1);
    P.sparseVal[e++] = -1.0;
  }
  for (int64_t j = 0; j < n; ++j) {
    P.sparseIrn[e] = static_cast<int32_t>(n + j + 1);
    P.sparseJcn[e] = static_cast<int32_t>(j + 1);
    P.sparseVal[e++] = P.lDiag[j];
    for (int64_t k = P.lColPtr[j] - 1; k < P.lColPtr[j + 1] - 1; ++k) {
      P.sparseIrn[e] = static_cast<int32_t>(n + P.lRow[k]);
      P.sparseJcn[e] = static_cast<int32_t>(j + 1);
      P.sparseVal[e++] = P.lVal[k];
    }
  }
  for (int64_t k = 0; k < P.nnzE; ++k) {
    P.sparseIrn[e] = static_cast<int32_t>(2 * n + P.eqRow[k] + 1);
    P.sparseJcn[e] = static_cast<int32_t>(n + P.eqVar[k] + 1);
    P.sparseVal[e++] = jacValues[P.eqPos != nullptr ? P.eqPos[k] : k];
  }
  P.sparseNe = e;
  ma57SetCallerControls(ctx, LDL_SYS_CG_PRECOND, kSparsePivotTol, 0);
  // Its blocks differ in size by many orders (−I beside L, whose entries follow the curvature,
  // and Jᴱ): without the symmetric scaling of the matching the threshold pivoting still leaves
  // factors whose solves are off by more than the right-hand side.
  ctx->ldl.sys[LDL_SYS_CG_PRECOND].ICNTL[14] = 1;
  int64_t st = ma57AnalysePattern(ctx, LDL_SYS_CG_PRECOND, N, e, P.sparseIrn, P.sparseJcn);
  if (st >= 0) {
    const int32_t limit = ctx->negPivotLimit;
    ctx->negPivotLimit = N + 1 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(N + 1);
    st = ma57FactorValues(ctx, LDL_SYS_CG_PRECOND, P.sparseVal);
    ctx->negPivotLimit = limit;
    if (st >= 0 && ctx->ldl.sys[LDL_SYS_CG_PRECOND].ma57.factorIncomplete != 0) st = -1;
  }
  if (st < 0) {
    printMessage(ctx, "***** Sparse factorization in preconditioner projection failed with status %d\n",
                 static_cast<int>(st));
    P.sparseStatus = static_cast<int32_t>(st);
    return P.sparseStatus;
  }
  P.sparseStatus = 0;
  ++P.augFactorCount;
  return 0;
}

// out = P r through the augmented factorisation, with a few refinement passes.
int applySparseAugmented(QBX_context *ctx, CG_preconditioner &P, const double *r, double *out) {
  const int64_t n = P.n, N = sparseOrder(P);
  double *v = P.sparseRhs, *res = P.sparseRhs + N;
  double rmax = 0.0;
  for (int64_t i = 0; i < n; ++i) rmax = fmax(rmax, fabs(r[i]));
  memset(v, 0, sizeof(double) * static_cast<size_t>(N));
  memcpy(v + n, r, sizeof(double) * static_cast<size_t>(n));
  int64_t st = ma57SolveSystem(ctx, LDL_SYS_CG_PRECOND, 1, 1, v);
  for (int pass = 0; st >= 0 && pass < kSparseRefinePasses; ++pass) {
    memset(res, 0, sizeof(double) * static_cast<size_t>(N));
    memcpy(res + n, r, sizeof(double) * static_cast<size_t>(n));
    for (int64_t e = 0; e < P.sparseNe; ++e) {
      const int64_t i = P.sparseIrn[e] - 1, j = P.sparseJcn[e] - 1;
      res[i] -= P.sparseVal[e] * v[j];
      if (i != j) res[j] -= P.sparseVal[e] * v[i];
    }
    double emax = 0.0;
    for (int64_t i = 0; i < N; ++i) emax = fmax(emax, fabs(res[i]));
    if (!(emax > kSparseRefineTol * rmax)) break;
    st = ma57SolveSystem(ctx, LDL_SYS_CG_PRECOND, 1, 1, res);
    if (st >= 0)
      for (int64_t i = 0; i < N; ++i) v[i] += res[i];
  }
  if (st < 0) return static_cast<int>(st);
  ++P.augSolveCount;
  for (int64_t i = 0; i < n; ++i) out[i] = isfinite(v[n + i]) ? v[n + i] : 0.0;
  return 0;
}

}  // namespace

void freePrecondProjection(QBX_context *ctx) {
  CG_preconditioner &P = ctx->cgPrecond;
  freeIntArray(&P.aRow);
  freeLongArray(&P.aPos);
  freeIntArray(&P.aCol);
  freeLongArray(&P.aRow64);
  freeLongArray(&P.aCol64);
  freeLongArray(&P.aRowPtr);
  freeIntArray(&P.aColInd);
  freeLongArray(&P.aPerm);
  freeLongArray(&P.aColInd64);
  freeDoubleArray(&P.aSlackScaled);
  freeDoubleArray(&P.aValues);
  freeIntArray(&P.ataRow);
  freeIntArray(&P.ataCol);
  freeDoubleArray(&P.ataVal);
  freeIntArray(&P.wRow);
  freeIntArray(&P.wCol);
  freeDoubleArray(&P.wVal);
  freeLongArray(&P.wColPtr);
  freeLongArray(&P.wToIcf);
  freeDoubleArray(&P.icfA);
  freeIntArray(&P.icfRow);
  freeDoubleArray(&P.wDiag);
  freeDoubleArray(&P.lVal);
  freeIntArray(&P.lRow);
  freeLongArray(&P.lColPtr);
  freeDoubleArray(&P.lDiag);
  freeIntArray(&P.icfIWork);
  freeDoubleArray(&P.icfWork1);
  freeDoubleArray(&P.icfWork2);
  freeIntArray(&P.eqRow);
  freeIntArray(&P.eqVar);
  freeLongArray(&P.eqPos);
  freeDoubleArray(&P.T);
  freeQRFactor(&P.gram);
  freeDoubleArray(&P.gramRhs);
  freeIntArray(&P.sparseIrn);
  freeIntArray(&P.sparseJcn);
  freeDoubleArray(&P.sparseVal);
  freeDoubleArray(&P.sparseRhs);
  freeLdlSystemArrays(ctx, LDL_SYS_CG_PRECOND);
  memset(&P, 0, sizeof(P));
}

int setupPrecondProjection(QBX_context *ctx) {
  CG_preconditioner &P = ctx->cgPrecond;
  const int32_t pathRequest = P.pathRequest;
  freePrecondProjection(ctx);
  P.pathRequest = pathRequest;
  const BAR_iterate &b = ctx->barIterate;
  const Dims d = readDims(ctx);
  const int32_t n = static_cast<int32_t>(d.n);
  P.n = n;
  P.eqCount = static_cast<int32_t>(d.G);
  P.icfMem = ctx->cg_pmem;
  // 1. The equality entries: the leading block of the list, and also, when rows are penalised
  //    or equalities relaxed, the elastic variables' entries of equality rows further on. Then
  //    (and only then) both parts keep the list positions of their entries.
  int64_t lead = 0, nnzE = 0;
  while (lead < d.D && b.jacRow[lead] < d.G) ++lead;
  for (int64_t k = 0; k < d.D; ++k) nnzE += b.jacRow[k] < d.G ? 1 : 0;
  const bool scattered = nnzE != lead;
  P.nnzE = static_cast<int32_t>(nnzE);
  P.denseInUse = d.G >= 1 && nnzE > 0 ? 1 : 0;
  if (P.denseInUse) {
    allocIntArray(ctx, &P.eqRow, cnt(nnzE));
    allocIntArray(ctx, &P.eqVar, cnt(nnzE));
    if (scattered) allocLongArray(ctx, &P.eqPos, cnt(nnzE));
    for (int64_t k = 0, e = 0; k < d.D; ++k) {
      if (b.jacRow[k] >= d.G) continue;
      P.eqRow[e] = b.jacRow[k];
      P.eqVar[e] = b.jacCol[k];
      if (scattered) P.eqPos[e] = k;
      ++e;
    }
  }
  // 2. A: the other non-slack entries. Set-up and factorisation read the same entries (one
  //    offset, or the kept positions, for both).
  P.firstA = lead;
  P.nnzA = d.D - nnzE;
  P.rowsA = static_cast<int32_t>(d.mfull - d.G);
  const int64_t nA = P.nnzA;
  allocIntArray(ctx, &P.aRow, cnt(nA));
  allocIntArray(ctx, &P.aCol, cnt(nA));
  allocLongArray(ctx, &P.aRow64, cnt(nA));
  allocLongArray(ctx, &P.aCol64, cnt(nA));
  if (scattered) allocLongArray(ctx, &P.aPos, cnt(nA));
  for (int64_t k = lead, a = 0; k < d.D; ++k) {
    if (b.jacRow[k] < d.G) continue;
    P.aRow[a] = static_cast<int32_t>(b.jacRow[k] - d.G);
    P.aCol[a] = b.jacCol[k];
    P.aRow64[a] = P.aRow[a];
    P.aCol64[a] = P.aCol[a];
    if (scattered) P.aPos[a] = k;
    ++a;
  }
  // 3. A in compressed rows (sorted columns) with the position map; structure values 1.
  allocDoubleArray(ctx, &P.aSlackScaled, cnt(nA));
  for (int64_t k = 0; k < nA; ++k) P.aSlackScaled[k] = 1.0;
  allocLongArray(ctx, &P.aRowPtr, cnt(P.rowsA + 1));
  allocIntArray(ctx, &P.aColInd, cnt(nA));
  allocLongArray(ctx, &P.aPerm, cnt(nA));
  int64_t nnzOut = 0;
  convertCooToCsr(ctx, 1, 0, P.rowsA, n, nA, P.aRow64, P.aCol64, &nnzOut, P.aRowPtr, P.aColInd, P.aPerm);
  allocDoubleArray(ctx, &P.aValues, cnt(nA));
  allocLongArray(ctx, &P.aColInd64, cnt(nA));
  for (int64_t k = 0; k < nA; ++k) {
    P.aValues[k] = 1.0;
    P.aColInd64[k] = P.aColInd[k];
  }
  freeIntArray(&P.aColInd);
  // 4. Pattern of AᵀA.
  int rc = countATAnnz(ctx, P.rowsA, n, nA, P.aRowPtr, nullptr, P.aColInd64, &P.nnzATA);
  if (rc != 0) return rc;
  allocIntArray(ctx, &P.ataRow, cnt(P.nnzATA));
  allocIntArray(ctx, &P.ataCol, cnt(P.nnzATA));
  allocDoubleArray(ctx, &P.ataVal, cnt(P.nnzATA));
  rc = formATA(ctx, SPARSE_MODE_STRUCTURE, P.rowsA, n, nA, P.aValues, P.aRowPtr, nullptr, P.aColInd64, nullptr,
               P.nnzATA, P.ataRow, P.ataCol, P.ataVal);
  if (rc != 0) return rc;
  // 5. Pattern of W = H + AᵀA.
  int64_t nnzH;
  const int32_t *hr, *hc;
  const double *hv;
  hessian(ctx, &nnzH, &hr, &hc, &hv);
  countSparseSumNnz(ctx, n, nnzH, hr, hc, P.nnzATA, P.ataRow, P.ataCol, &P.nnzW);
  allocIntArray(ctx, &P.wRow, cnt(P.nnzW));
  allocIntArray(ctx, &P.wCol, cnt(P.nnzW));
  allocDoubleArray(ctx, &P.wVal, cnt(P.nnzW));
  allocLongArray(ctx, &P.wColPtr, cnt(n + 1));
  addSparseMatricesCoo(ctx, SPARSE_MODE_STRUCTURE, n, nnzH, hr, hc, hv, P.nnzATA, P.ataRow, P.ataCol, P.ataVal,
                       P.nnzW, P.wRow, P.wCol, P.wVal);
  // 6. Layout of the incomplete factorisation's input: the diagonal apart, every off-diagonal
  //    entry (r, c) as entry max(r, c) of column min(r, c) (1-based rows ascending within a
  //    column). An entry stored once in each triangle (H may hold (j, i) where AᵀA holds (i, j))
  //    takes one place, where both values add up.
  allocDoubleArray(ctx, &P.wDiag, cnt(n));
  allocLongArray(ctx, &P.wToIcf, cnt(P.nnzW));
  allocDoubleArray(ctx, &P.icfA, cnt(P.nnzW));
  allocIntArray(ctx, &P.icfRow, cnt(P.nnzW));
  int64_t offCount = 0;
  for (int64_t k = 0; k < P.nnzW; ++k) {
    if (P.wRow[k] == P.wCol[k]) {
      P.wToIcf[k] = -1;
      continue;
    }
    int64_t lo = P.wRow[k] < P.wCol[k] ? P.wRow[k] : P.wCol[k];
    int64_t hi = P.wRow[k] < P.wCol[k] ? P.wCol[k] : P.wRow[k];
    P.wToIcf[k] = lo * n + hi;  // key, replaced by the place below
    ++offCount;
  }
  void *orderSlot = nullptr;
  if (tryAllocZeroed(ctx, &orderSlot, cnt(offCount), sizeof(int64_t)) != 0) return 1;
  int64_t *order = static_cast<int64_t *>(orderSlot);
  int64_t t = 0;
  for (int64_t k = 0; k < P.nnzW; ++k)
    if (P.wToIcf[k] >= 0) order[t++] = k;
  const int64_t *keys = P.wToIcf;  // read only while sorting
  std::sort(order, order + offCount, [keys](int64_t a, int64_t b2) {
    return keys[a] != keys[b2] ? keys[a] < keys[b2] : a < b2;
  });
  for (int32_t j = 0; j <= n; ++j) P.wColPtr[j] = 0;
  int64_t places = 0, lastKey = -1;
  for (int64_t q = 0; q < offCount; ++q) {
    const int64_t k = order[q], key = P.wToIcf[k];  // entries later in the order keep their keys
    if (key != lastKey) {
      const int64_t lo = key / n, hi = key % n;
      P.icfRow[places] = static_cast<int32_t>(hi + 1);
      P.wColPtr[lo + 1] += 1;
      ++places;
      lastKey = key;
    }
    P.wToIcf[k] = places - 1;
  }
  freeBytes(&orderSlot);
  P.nnzOff = places;
  P.wColPtr[0] = 1;
  for (int32_t j = 0; j < n; ++j) P.wColPtr[j + 1] += P.wColPtr[j];
  allocLongArray(ctx, &P.lColPtr, cnt(n + 1));
  // 7. Storage of L and the workspaces.
  const int64_t p = P.icfMem > 0 ? P.icfMem : 0;
  const int64_t lCap = static_cast<int64_t>(n) * p + P.nnzW;
  allocDoubleArray(ctx, &P.lVal, cnt(lCap));
  allocIntArray(ctx, &P.lRow, cnt(lCap));
  allocDoubleArray(ctx, &P.lDiag, cnt(n));
  allocIntArray(ctx, &P.icfIWork, cnt(3 * static_cast<int64_t>(n)));
  allocDoubleArray(ctx, &P.icfWork1, cnt(n));
  allocDoubleArray(ctx, &P.icfWork2, cnt(n));
  // Dense part, or its sparse form.
  if (P.denseInUse) {
    const double denseWork = static_cast<double>(n) * static_cast<double>(d.G) * static_cast<double>(d.G);
    P.sparseInUse = P.pathRequest == 2 || (P.pathRequest == 0 && denseWork > kDenseWorkLimit) ? 1 : 0;
    if (P.sparseInUse) {
      P.sparseCap = 2 * static_cast<int64_t>(n) + lCap + nnzE;
      allocIntArray(ctx, &P.sparseIrn, cnt(P.sparseCap));
      allocIntArray(ctx, &P.sparseJcn, cnt(P.sparseCap));
      allocDoubleArray(ctx, &P.sparseVal, cnt(P.sparseCap));
      allocDoubleArray(ctx, &P.sparseRhs, cnt(2 * sparseOrder(P)));
    } else {
      allocDoubleArray(ctx, &P.T, cnt(static_cast<int64_t>(n) * d.G));
      allocQRFactor(ctx, &P.gram, static_cast<int>(d.G), static_cast<int>(d.G));
      allocDoubleArray(ctx, &P.gramRhs, cnt(d.G));
    }
    // 8. The augmented-system variant's bookkeeping.
    P.augOrder = n + static_cast<int32_t>(d.G);
    P.augNeedsAnalysis = 1;
    P.augFactorCount = P.augSolveCount = 0;
  }
  P.factored = 0;
  return 0;
}

int factorPrecondProjection(QBX_context *ctx) {
  CG_preconditioner &P = ctx->cgPrecond;
  const BAR_iterate &b = ctx->barIterate;
  const Dims d = readDims(ctx);
  const int32_t n = P.n;
  // 1. Scaled rows: entry value over its row's slack; √(λ/s) in compressed-row order. A row
  //    without a positive slack, or whose ratio is not a non-negative number, adds nothing.
  auto aValue = [&](int64_t k) { return b.jacValues[P.aPos != nullptr ? P.aPos[k] : P.firstA + k]; };
  for (int64_t k = 0; k < P.nnzA; ++k) {
    const int64_t j = P.aRow[k] + d.G;
    const double s = rowSlack(ctx, d, j);
    P.aSlackScaled[k] = s > 0 ? aValue(k) / s : 0.0;
  }
  for (int32_t r = 0; r < P.rowsA; ++r) {
    const int64_t j = r + d.G;
    const double s = rowSlack(ctx, d, j);
    double ratio = s > 0 ? b.barLambda[j] / s : 0.0;
    double scale = (ratio >= 0 && isfinite(ratio)) ? sqrt(ratio) : 0.0;
    for (int64_t q = P.aRowPtr[r]; q < P.aRowPtr[r + 1]; ++q) P.aValues[q] = scale * aValue(P.aPerm[q]);
  }
  // 2. AᵀA and W.
  formATA(ctx, SPARSE_MODE_VALUES, P.rowsA, n, P.nnzA, P.aValues, P.aRowPtr, nullptr, P.aColInd64, nullptr, P.nnzATA,
          P.ataRow, P.ataCol, P.ataVal);
  int64_t nnzH;
  const int32_t *hr, *hc;
  const double *hv;
  hessian(ctx, &nnzH, &hr, &hc, &hv);
  // Without Hessian values yet, H counts as zero on its pattern (W keeps the set-up's pattern).
  double *zeroH = nullptr;
  if (hv == nullptr && nnzH > 0) {
    allocDoubleArray(ctx, &zeroH, cnt(nnzH));
    hv = zeroH;
  }
  addSparseMatricesCoo(ctx, SPARSE_MODE_BOTH, n, nnzH, hr, hc, hv, P.nnzATA, P.ataRow, P.ataCol, P.ataVal, P.nnzW,
                       P.wRow, P.wCol, P.wVal);
  freeDoubleArray(&zeroH);
  // 3. Diagonal and off-diagonal parts.
  splitW(P);
  // 4. Incomplete Cholesky. A W that is singular or nearly so (no curvature of H along some
  //    direction that no inequality or bound row covers) factors "successfully" with a pivot
  //    near zero; L⁻¹ is then of the order of 1/√pivot, and the application, which subtracts
  //    vectors of that size to leave a small one, keeps none of its digits. Such a factor is
  //    taken as a breakdown: W's diagonal is raised by a small multiple of its column norms (W
  //    stays a positive definite approximation, which is all the preconditioner needs) and
  //    factored again.
  icfFactorW(P);
  if (regulariseSingularW(P)) icfFactorW(P);
  P.factored = 1;
  P.gramStatus = 0;
  if (!P.denseInUse) return 0;
  if (P.sparseInUse) return factorSparseAugmented(ctx, P, b.jacValues);
  // 5. T = L⁻¹Jᴱᵀ and its QR with column pivoting, T Π = Q₁R: M = TᵀT = Π RᵀR Πᵀ. The
  //    projection needs T M⁻¹ Tᵀ, the orthogonal projector onto the range of T, which is Q₁Q₁ᵀ.
  //    Forming M = TᵀT squares the condition of T; where H is singular or nearly so (a convex
  //    objective without curvature in some variable, no inequality rows to fill it in) the
  //    incomplete factor has a tiny pivot, T entries of 1e8 and more, and a QR of M then
  //    returns nothing of the small part of M: the "projected" vectors were far from the null
  //    space of Jᴱ. Q₁ is computed from T itself and stays orthonormal to rounding.
  const int G = P.eqCount;
  const int64_t nG = static_cast<int64_t>(n) * G;
  for (int64_t i = 0; i < nG; ++i) P.T[i] = 0.0;
  for (int64_t k = 0; k < P.nnzE; ++k)
    P.T[static_cast<int64_t>(P.eqRow[k]) * n + P.eqVar[k]] += b.jacValues[P.eqPos != nullptr ? P.eqPos[k] : k];
  for (int c = 0; c < G; ++c) icfSolve(n, P.lVal, P.lDiag, P.lColPtr, P.lRow, P.T + static_cast<int64_t>(c) * n, 1);
  const double rankTol = b.qrRankTol > 0 ? b.qrRankTol : kDefaultRankTol;
  P.gram.rankTol = rankTol;
  int st = factorGram(ctx, P, rankTol);
  if (st < 0) {
    printMessage(ctx, "***** Dense QR in preconditioner projection failed with status %d\n", st);
    P.gramStatus = st;
    return st;
  }
  return 0;
}

int precondQRsolve(QBX_context *ctx, double *v) {
  CG_preconditioner &P = ctx->cgPrecond;
  if (!P.denseInUse || P.sparseInUse || P.factored == 0) return -1;
  if (P.gramStatus != 0) return P.gramStatus;
  // M⁻¹v = Π R⁻¹R⁻ᵀ Πᵀ v on the leading rank block; the components beyond the rank are zero.
  const int G = P.eqCount, r = P.gram.rank;
  double *t = P.gram.work;
  for (int j = 0; j < G; ++j) t[j] = v[P.gram.jpvt[j] - 1];
  if (r > 0) {
    cblas_dtrsv(CblasColMajor, CblasUpper, CblasTrans, CblasNonUnit, r, P.gram.R, G, t, 1);
    cblas_dtrsv(CblasColMajor, CblasUpper, CblasNoTrans, CblasNonUnit, r, P.gram.R, G, t, 1);
  }
  for (int j = r; j < G; ++j) t[j] = 0.0;
  for (int j = 0; j < G; ++j) v[P.gram.jpvt[j] - 1] = t[j];
  return 0;
}

int applyPrecondProjection(QBX_context *ctx, const double *r, double *out) {
  CG_preconditioner &P = ctx->cgPrecond;
  const int32_t n = P.n;
  if (P.factored == 0) return -1;
  if (P.sparseInUse) return P.sparseStatus != 0 ? P.sparseStatus : applySparseAugmented(ctx, P, r, out);
  if (out != r) memcpy(out, r, sizeof(double) * static_cast<size_t>(n));
  icfSolve(n, P.lVal, P.lDiag, P.lColPtr, P.lRow, out, 1);  // u = L⁻¹ r
  if (P.denseInUse) {
    if (P.gramStatus != 0) return P.gramStatus;
    const int r = P.gram.rank;  // u -= Q₁Q₁ᵀu, Q₁ (the leading rank columns of T) orthonormal
    for (int c = 0; c < r; ++c) {
      const double *q = P.T + static_cast<int64_t>(c) * n;
      double s = 0.0;
      for (int32_t i = 0; i < n; ++i) s += q[i] * out[i];
      P.gramRhs[c] = s;
    }
    for (int c = 0; c < r; ++c) {
      const double *q = P.T + static_cast<int64_t>(c) * n;
      const double g = P.gramRhs[c];
      for (int32_t i = 0; i < n; ++i) out[i] -= q[i] * g;
    }
  }
  icfSolve(n, P.lVal, P.lDiag, P.lColPtr, P.lRow, out, 2);  // L⁻ᵀ u
  return 0;
}
