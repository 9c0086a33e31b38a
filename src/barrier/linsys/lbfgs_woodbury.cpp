/*
 * Corrects solutions of the factored KKT system for the low-rank part of the L-BFGS Hessian,
 * keeping its state in the context's quasi-Newton record. Allocation comes first. After each
 * factorization the form step solves for two columns per stored pair, builds V row by row and
 * factors a small dense matrix, and the apply step then uses these on each solution. The arrays
 * are row-major with stride wLd, so a column is read with increment wLd.
 */
#include "barrier/linsys/lbfgs_woodbury.h"

#include <math.h>
#include <string.h>

#include "barrier/linsys/kkt_system.h"
#include "context/memory.h"
#include "linalg/blas.h"
#include "linalg/dense_factor.h"
#include "linalg/quasi_newton.h"

namespace {

// Column of the pair with age index t (0 = oldest) in the S/Y layout: entry i at i*lmsize + slot.
int pairSlot(int t, int head, int lmsize) { return (head - 1 + t) % lmsize; }

}  // namespace

void lbfgsAllocWoodbury(QBX_context *ctx, QN_state *qn, int N, int lmsize) {
  const int wLd = 2 * lmsize;
  qn->wLd = wLd;
  qn->kktOrder = N;
  const uint64_t rows = (uint64_t)(N > 0 ? N : 1);
  allocDoubleArray(ctx, &qn->capMatrix, (uint64_t)wLd * wLd);
  allocDoubleArray(ctx, &qn->kinvW, rows * wLd);
  allocDoubleArray(ctx, &qn->vMat, rows * wLd);
  allocDoubleArray(ctx, &qn->woodburyWork, rows);
}

void lbfgsFormWoodbury(QBX_context *ctx, int n, int lmsize, int factorLd, int wLd, int N, const double *S,
                       const double *Y, double *R, double *capMatrix, double *kinvW, double *vMat,
                       double *woodburyWork, double theta, int memCount, int head) {
  QN_state &qn = ctx->qnState;
  const int k = memCount;
  qn.woodburyCount = k;
  qn.capSingular = 0;
  if (k <= 0) return;
  const int k2 = 2 * k;
  // The zeros matter later: rows n to N-1 of vMat stay zero, and so do the columns past 2k that
  // the full-width products also read.
  memset(woodburyWork, 0, sizeof(double) * (size_t)N);
  memset(kinvW, 0, sizeof(double) * (size_t)N * wLd);
  memset(vMat, 0, sizeof(double) * (size_t)N * wLd);
  const BAR_iterate &b = ctx->barIterate;
  // Without dual rows or complementarity the matrix is just theta*I, so dividing by theta replaces
  // the solves.
  const bool plain = b.nDual == 0 && (ctx->isMpec == 0 || ctx->internalProblem.internalCompCount == 0);
  // K^-1 U column by column
  double *primal = nullptr, *dual = nullptr, *w1 = nullptr, *w2 = nullptr, *w3 = nullptr;
  if (!plain) {
    const int64_t nP = b.nPrimal > 0 ? b.nPrimal : 1, nD = b.nDual > 0 ? b.nDual : 1;
    int64_t order = ctx->barLinsys.sys[BAR_SYS_KKT].order;
    int64_t wlen = order > nP ? order : nP;
    const uint64_t need = (uint64_t)(nP + nD + 3 * wlen);
    // The buffer is kept between calls and only grows. It is split into primal, dual and three
    // work arrays, each as long as barrierKKTsolve requires.
    if (qn.woodburySolveWorkLen < need) {
      freeDoubleArray(&qn.woodburySolveWork);
      allocDoubleArray(ctx, &qn.woodburySolveWork, need);
      qn.woodburySolveWorkLen = need;
    }
    primal = qn.woodburySolveWork;
    dual = primal + nP;
    w1 = dual + nD;
    w2 = w1 + wlen;
    w3 = w2 + wlen;
  }
  for (int i = 0; i < k2; ++i) {
    // Columns i and i - k use the same pair, once from Y and once from S. With lmsize 5, head 4
    // and k 3, ages 0, 1, 2 give slots 3, 4, 0.
    const int slot = pairSlot(i < k ? i : i - k, head, lmsize);
    const double *col = i < k ? Y : S;
    const double scale = i < k ? 1.0 : theta;
    if (plain) {
      for (int j = 0; j < n; ++j)
        kinvW[(int64_t)j * wLd + i] = i < k ? col[(int64_t)j * lmsize + slot] / theta : col[(int64_t)j * lmsize + slot];
      continue;
    }
    memset(woodburyWork, 0, sizeof(double) * (size_t)N);
    for (int j = 0; j < n; ++j) woodburyWork[j] = scale * col[(int64_t)j * lmsize + slot];
    // The last argument must be 1: the correction is still being built here, so these solves have
    // to be uncorrected.
    barrierKKTsolve(ctx, nullptr, primal, dual, woodburyWork, w1, w2, w3, 0, 1);
    for (int j = 0; j < N; ++j) kinvW[(int64_t)j * wLd + i] = woodburyWork[j];
  }
  // V = -W M^-1 (rows of the variables)
  double v[2 * QN_MAX_PAIRS];
  for (int j = 0; j < n; ++j) {
    for (int t = 0; t < k; ++t) {
      const int slot = pairSlot(t, head, lmsize);
      v[t] = Y[(int64_t)j * lmsize + slot];
      v[k + t] = theta * S[(int64_t)j * lmsize + slot];
    }
    lbfgsSolveMiddle(ctx, R, factorLd, v, k);
    for (int t = 0; t < k2; ++t) vMat[(int64_t)j * wLd + t] = -v[t];
  }
  // capacitance matrix I + V^T K^-1 U
  memset(capMatrix, 0, sizeof(double) * (size_t)wLd * wLd);
  // Few pairs take 4k^2 dot products over n rows, enough because V is zero below; otherwise one
  // full-width product is used. With lmsize 10, k = 2 takes the first way and k = 3 the second.
  if (4 * k < lmsize) {
    for (int a = 0; a < k2; ++a)
      for (int c = 0; c < k2; ++c) capMatrix[a * wLd + c] = BLASddot(ctx, n, vMat + a, wLd, kinvW + c, wLd);
  } else {
    // C = V^T (K^-1 U) over all N rows: row-major C is column-major C^T = (K^-1 U)^T V.
    const double one = 1.0, zero = 0.0;
    BLASdgemm(ctx, 1, 2, &wLd, &wLd, &N, &one, kinvW, &wLd, vMat, &wLd, &zero, capMatrix, &wLd);
  }
  bool finite = true;
  for (int a = 0; a < k2; ++a) {
    capMatrix[a * wLd + a] += 1.0;
    for (int c = 0; c < k2; ++c) finite = finite && isfinite(capMatrix[a * wLd + c]);
  }
  int info = 0;
  denseLUFactor(ctx, capMatrix, wLd, k2, qn.capPivots, &info);
  // A zero pivot would turn every corrected solution into NaN: skip the correction instead.
  qn.capSingular = (!finite || info != 0) ? 1 : 0;
}

void lbfgsApplyWoodbury(QBX_context *ctx, int wLd, int N, const double *capMatrix, const double *kinvW,
                        const double *vMat, double *x, int memCount) {
  QN_state &qn = ctx->qnState;
  const int k2 = 2 * memCount;
  // A count differing from the one last formed also leaves x unchanged, since the factors belong
  // to that many pairs.
  if (memCount <= 0 || qn.capSingular != 0 || qn.woodburyCount != memCount) return;
  double t[2 * QN_MAX_PAIRS];
  // All wLd entries are cleared because the final product reads them all, not just the first 2k.
  for (int a = 0; a < wLd; ++a) t[a] = 0.0;
  for (int a = 0; a < k2; ++a) t[a] = BLASddot(ctx, N, vMat + a, wLd, x, 1);
  denseLUSolve(ctx, capMatrix, wLd, k2, qn.capPivots, t, 0);
  // x -= kinvW t: row-major N x wLd is column-major wLd x N; its transpose times t.
  const double minusOne = -1.0, one = 1.0;
  const int ld = wLd, inc = 1;
  BLASdgemv(ctx, 2, &ld, &N, &minusOne, kinvW, &ld, t, &inc, &one, x, &inc);
}
