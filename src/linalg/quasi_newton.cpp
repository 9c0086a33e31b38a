#include "linalg/quasi_newton.h"

#include <math.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "linalg/blas.h"
#include "linalg/optimality_measures.h"

extern "C" {
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t uploLen);
}

static const double kEps = 2.220446049250313e-16;  // 2⁻⁵²

static inline double minOf(double a, double b) { return a < b ? a : b; }

// Position of entry (i, j), i <= j, of the upper triangle packed by rows.
static inline int64_t packedPos(int64_t n, int64_t i, int64_t j) {
  return i * n - i * (i - 1) / 2 + (j - i);
}

// Slot (0-based column of S and Y) of pair j in age order.
static inline int pairSlot(int head, int j, int lmsize) { return (head - 1 + j) % lmsize; }

// ---------------------------------------------------------------------------------------------
// Set-up and release

void allocQuasiNewtonState(QBX_context *ctx, QN_state *qn, int hessopt, int n, int64_t nnzJ,
                           int lmsize) {
  qn->inUse = (hessopt == 2 || hessopt == 3 || hessopt == 6) ? 1 : 0;
  if (lmsize < 1) lmsize = 1;
  if (lmsize > QN_MAX_PAIRS) lmsize = QN_MAX_PAIRS;
  if (ctx->resolveMode != 2) {
    if (qn->inUse != 0 && hessopt == 6) {
      qn->rowCount = n;
      qn->factorLd = 2 * lmsize;
    } else {
      qn->rowCount = 1;
      qn->factorLd = 1;
    }
    if (qn->inUse != 0) {
      const uint64_t un = n > 0 ? static_cast<uint64_t>(n) : 0;
      allocDoubleArray(ctx, &qn->objGradOld, un);
      allocDoubleArray(ctx, &qn->lagGradNew, un);
      allocDoubleArray(ctx, &qn->lagGradOld, un);
      allocDoubleArray(ctx, &qn->jacOld, nnzJ > 0 ? static_cast<uint64_t>(nnzJ) : 0);
      if (hessopt == 6) {
        const uint64_t ld = static_cast<uint64_t>(qn->factorLd);
        allocDoubleArray(ctx, &qn->R, ld * ld);
        allocDoubleArray(ctx, &qn->S, static_cast<uint64_t>(lmsize) * un);
        allocDoubleArray(ctx, &qn->Y, static_cast<uint64_t>(lmsize) * un);
        allocDoubleArray(ctx, &qn->D, QN_MAX_PAIRS);
        allocDoubleArray(ctx, &qn->SS, QN_MAX_PAIRS * QN_MAX_PAIRS);
        allocDoubleArray(ctx, &qn->L, QN_MAX_PAIRS * QN_MAX_PAIRS);
        allocDoubleArray(ctx, &qn->lbfgsWork, ld);
      }
    }
  }
  qn->pairCount = 0;
  qn->memCount = 0;
}

void freeQuasiNewtonState(QN_state *qn) {
  freeDoubleArray(&qn->objGradOld);
  freeDoubleArray(&qn->jacOld);
  freeDoubleArray(&qn->lagGradNew);
  freeDoubleArray(&qn->lagGradOld);
  freeDoubleArray(&qn->S);
  freeDoubleArray(&qn->Y);
  freeDoubleArray(&qn->R);
  freeDoubleArray(&qn->D);
  freeDoubleArray(&qn->SS);
  freeDoubleArray(&qn->L);
  freeDoubleArray(&qn->lbfgsWork);
  freeDoubleArray(&qn->restoreWork);
  freeDoubleArray(&qn->capMatrix);
  freeDoubleArray(&qn->kinvW);
  freeDoubleArray(&qn->vMat);
  freeDoubleArray(&qn->woodburyWork);
  freeDoubleArray(&qn->woodburySolveWork);
  memset(qn, 0, sizeof(*qn));
}

// ---------------------------------------------------------------------------------------------
// Middle solve and product

// Negates the first block row of R in place (the diagonal D^½ block and the upper-right block):
// R becomes R̃ and, applied again, R.
static void negateFirstBlockRow(double *R, int ld, int k) {
  for (int i = 0; i < k; ++i) {
    R[i + static_cast<int64_t>(i) * ld] = -R[i + static_cast<int64_t>(i) * ld];
    double *col = R + static_cast<int64_t>(k + i) * ld;
    for (int t = 0; t <= i; ++t) col[t] = -col[t];
  }
}

void lbfgsSolveMiddle(QBX_context *ctx, double *R, int factorLd, double *w, int k) {
  if (k <= 0) return;
  int m2 = 2 * k, one = 1;
  double alpha = 1.0;
  // Rᵀ z = w
  BLASdtrsm(ctx, BLAS_LEFT, BLAS_UPPER, BLAS_TRANS, BLAS_NONUNIT, &m2, &one, &alpha, R, &factorLd,
            w, &m2);
  // R̃ x = z
  negateFirstBlockRow(R, factorLd, k);
  BLASdtrsm(ctx, BLAS_LEFT, BLAS_UPPER, BLAS_NOTRANS, BLAS_NONUNIT, &m2, &one, &alpha, R,
            &factorLd, w, &m2);
  negateFirstBlockRow(R, factorLd, k);
}

void lbfgsMultiply(QBX_context *ctx, int n, int lmsize, int factorLd, const double *v,
                   const double *S, const double *Y, double *R, double *out, double theta,
                   int memCount, int head, double *work) {
  if (memCount <= 0) {
    BLASdcopy(ctx, n, v, 1, out, 1);
    return;
  }
  const int k = memCount;
  for (int i = 0; i < k; ++i) {
    int slot = pairSlot(head, i, lmsize);
    work[i] = BLASddot(ctx, n, Y + slot, lmsize, v, 1);
    work[k + i] = theta * BLASddot(ctx, n, S + slot, lmsize, v, 1);
  }
  lbfgsSolveMiddle(ctx, R, factorLd, work, k);
  BLASdcopy(ctx, n, v, 1, out, 1);
  BLASdscal(ctx, n, out, 1, theta);
  for (int i = 0; i < k; ++i) {
    int slot = pairSlot(head, i, lmsize);
    BLASdaxpy(ctx, n, Y + slot, lmsize, out, 1, -work[i]);
    BLASdaxpy(ctx, n, S + slot, lmsize, out, 1, -theta * work[k + i]);
  }
}

// ---------------------------------------------------------------------------------------------
// Powell damping

void dampQuasiNewtonPair(double sBs, QBX_context *ctx, int n, const double *Bs, double *y,
                         double *sy, double *yy) {
  double diff = sBs - *sy;
  double c = fabs(diff) < 1e-15 ? 1.0 : 0.8 * sBs / diff;
  for (int i = 0; i < n; ++i) y[i] = c * y[i] + (1.0 - c) * Bs[i];
  *sy = (1.0 - c) * sBs + c * (*sy);
  if (ctx->debug == 1 && *sy <= -kEps) printMessage(ctx, "WARNING: negative ys after damping! ys = %e\n", *sy);
  if (*sy < kEps) *sy = kEps;
  *yy = BLASddot(ctx, n, y, 1, y, 1);
}

// ---------------------------------------------------------------------------------------------
// L-BFGS memory update

int lbfgsUpdate(double sy, double yy, double ss, QBX_context *ctx, int n, int lmsize,
                int factorLd, const double *s, const double *y, double *S, double *Y, double *R,
                double *theta, int *pairCount, int *memCount, int *head, int *tail, double *D,
                double *SS, double *L) {
  // A memory the arrays cannot hold is refused with nothing changed.
  if (lmsize < 1 || lmsize > QN_MAX_PAIRS || factorLd < 2 * lmsize || n < 0) return -1;
  const int64_t ld = factorLd;
  const int64_t P = QN_MAX_PAIRS;

  // 1. and 3. Copies for an exact restore: R, the rows of SS and L that the update can touch,
  //    D, the two slot columns, the counters and θ.
  const uint64_t rLen = static_cast<uint64_t>(ld * ld);
  const uint64_t smallLen = static_cast<uint64_t>(lmsize) * P;
  const uint64_t nn = n > 0 ? static_cast<uint64_t>(n) : 0;
  const uint64_t need = rLen + 2 * smallLen + P + 2 * nn;
  QN_state *qn = &ctx->qnState;
  if (qn->restoreWork == nullptr || qn->restoreWorkLen < need) {
    allocDoubleArray(ctx, &qn->restoreWork, need);
    qn->restoreWorkLen = need;
  }
  double *saveR = qn->restoreWork;
  double *saveSS = saveR + rLen;
  double *saveL = saveSS + smallLen;
  double *saveD = saveL + smallLen;
  double *saveS = saveD + P;
  double *saveY = saveS + nn;
  memcpy(saveR, R, rLen * sizeof(double));
  memcpy(saveSS, SS, smallLen * sizeof(double));
  memcpy(saveL, L, smallLen * sizeof(double));
  memcpy(saveD, D, static_cast<size_t>(P) * sizeof(double));
  const int oldPairCount = *pairCount, oldMemCount = *memCount, oldHead = *head, oldTail = *tail;
  const double oldTheta = *theta;

  // 2. Counters: with a full memory head and tail advance together.
  *pairCount += 1;
  if (*pairCount > lmsize) {
    *memCount = lmsize;
    *tail = *tail % lmsize + 1;
    *head = *head % lmsize + 1;
  } else {
    *memCount = *pairCount;
    *tail = *pairCount;
    *head = 1;
  }
  const int k = *memCount;

  // 3. Store the pair in slot tail.
  const int tailCol = *tail - 1;
  for (int i = 0; i < n; ++i) {
    int64_t p = static_cast<int64_t>(i) * lmsize + tailCol;
    saveS[i] = S[p];
    saveY[i] = Y[p];
    S[p] = s[i];
    Y[p] = y[i];
  }

  // 4. Drop the oldest pair from the small matrices.
  if (*pairCount > lmsize && k > 1) {
    for (int i = 0; i < k - 1; ++i) {
      for (int j = i; j < k - 1; ++j) SS[i * P + j] = SS[(i + 1) * P + j + 1];
      for (int j = 0; j < i; ++j) L[i * P + j] = L[(i + 1) * P + j + 1];
    }
    for (int j = 0; j < k - 1; ++j) D[j] = D[j + 1];
  }

  // 5. The new pair's row and column.
  for (int j = 0; j < k; ++j) {
    int slot = pairSlot(*head, j, lmsize);
    SS[j * P + (k - 1)] = BLASddot(ctx, n, s, 1, S + slot, lmsize);
    if (j < k - 1) {
      L[(k - 1) * P + j] = BLASddot(ctx, n, s, 1, Y + slot, lmsize);
    } else {
      D[k - 1] = sy > kEps ? sy : kEps;
    }
  }

  // 6. Clear the leading 2k×2k block of R.
  for (int col = 0; col < 2 * k; ++col)
    for (int row = 0; row < 2 * k; ++row) R[row + col * ld] = 0.0;

  // 7. θ.
  const int c = ctx->iterCount;
  const int scaling = ctx->bfgs_scaling;
  if (c <= lmsize) {
    *theta = scaling == 1 ? fmin(1.0, yy / sy) : fmin(1.0, sy / ss);
  } else {
    double a = fabs(ss) < 1e-15 ? 1.0 : sy / ss;
    double b = fabs(sy) < 1e-15 ? 1.0 : yy / sy;
    if (scaling == 0) {
      double mn = minOf(a, b);
      if (mn >= oldTheta) {
        *theta = mn;
      } else {
        *theta = c % 10 == 0 ? mn : minOf(b, oldTheta);
      }
    } else if (scaling == 2) {
      *theta = a;
    } else {
      *theta = b;
    }
  }
  const double th = *theta;

  // 8. Lower triangle of θSᵀS + L D⁻¹ Lᵀ.
  for (int i = 0; i < k; ++i) {
    for (int j = i; j < k; ++j) {
      double v = th * SS[i * P + j];
      for (int t = 0; t < i; ++t)
        if (fabs(D[t]) >= 1e-15) v += L[i * P + t] * L[j * P + t] / D[t];
      R[j + i * ld] = v;
    }
  }

  // 9. Cholesky factor J.
  int info = 0;
  int kk = k, ldi = factorLd;
  dpotrf_("L", &kk, R, &ldi, &info, 1);

  // 10. Failure: restore everything.
  if (info != 0) {
    if (ctx->debug == 1) printMessage(ctx, "Cholesky info = %d\n", info);
    memcpy(R, saveR, rLen * sizeof(double));
    memcpy(SS, saveSS, smallLen * sizeof(double));
    memcpy(L, saveL, smallLen * sizeof(double));
    memcpy(D, saveD, static_cast<size_t>(P) * sizeof(double));
    for (int i = 0; i < n; ++i) {
      int64_t p = static_cast<int64_t>(i) * lmsize + tailCol;
      S[p] = saveS[i];
      Y[p] = saveY[i];
    }
    *pairCount = oldPairCount;
    *memCount = oldMemCount;
    *head = oldHead;
    *tail = oldTail;
    *theta = oldTheta;
    return info;
  }

  // 11. The 2k×2k factor: Jᵀ in the lower-right block, D^½ on the upper-left diagonal and
  //     −D^−½ Lᵀ in the upper-right block.
  for (int i = 0; i < k; ++i) {
    for (int j = i; j < k; ++j) {
      R[(k + i) + (k + j) * ld] = R[j + i * ld];
      R[j + i * ld] = 0.0;
    }
  }
  for (int i = 0; i < k; ++i) R[i + i * ld] = D[i] > 0.0 ? sqrt(D[i]) : kEps;
  for (int i = 0; i < k; ++i) {
    for (int t = 0; t < i; ++t) {
      double rtt = R[t + t * ld];
      if (fabs(rtt) >= 1e-15) R[t + (k + i) * ld] = -L[i * P + t] / rtt;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Update driver

// Lagrangian gradient at one point with the current multipliers; the objective part weighted
// by w (scaled into scratch when w is not 1).
static void lagrangianGradient(QBX_context *ctx, int n, double w, const double *g, const double *jac,
                               double *scratch, double *out) {
  const QBX_internalProblem *ip = &ctx->internalProblem;
  const double *gw = g;
  if (w != 1.0) {
    for (int i = 0; i < n; ++i) scratch[i] = w == 0.0 ? 0.0 : w * g[i];
    gw = scratch;
  }
  computeLagrangianGradient(n, ip->mInternal, ip->nnzJInternal, ip->jacIndexConsInternal,
                            ip->jacIndexVarsInternal, jac, gw, ip->lambdaInternal, out);
}

// Whether the pair would get its curvature only from damping a model curvature sBs that is
// below eps: sy is not clearly positive (relative to |s| |y|), so nothing about the function is
// measured along s.
static bool fabricatedCurvature(double sBs, double sy, double normS, double normY) {
  return !(sBs > kEps) && !(sy > kEps * normY * normS);
}

// The four acceptance tests shared by BFGS and L-BFGS.
static bool acceptPair(double sBs, double sy, double normY, double normS) {
  return sBs > 0.0 && sy > kEps * normY * normS && normY > 0.0 && normS > 0.0;
}

void updateQuasiNewton(QBX_context *ctx, int n, const double *s, double *y, double *Bs, double *r,
                       int hessopt, QN_state *qn, double *hessValues, const int *iterCounter,
                       int lmsize, double *theta, int *pairCount) {
  if (hessopt != 2 && hessopt != 3 && hessopt != 6) {
    if (ctx->debug == 1) printMessage(ctx, "ERROR: undefined Quasi-Newton method!\n");
    return;
  }
  const int c = *iterCounter;
  // Without the arrays of the solve set-up there is nothing to form the gradients in.
  // The arrays are sized for the internal problem's variables and, for L-BFGS, for the lmsize
  // of the set-up; a call that does not match them updates nothing.
  const QBX_internalProblem *ip = &ctx->internalProblem;
  const bool haveArrays =
      n >= 0 && n <= ip->nInternal && qn->lagGradNew != nullptr && qn->lagGradOld != nullptr &&
      qn->objGradOld != nullptr &&
      (n == 0 || (ip->objGradInternal != nullptr && ip->lambdaInternal != nullptr)) &&
      (hessopt != 6 || (qn->S != nullptr && qn->Y != nullptr && qn->R != nullptr &&
                        qn->D != nullptr && qn->SS != nullptr && qn->L != nullptr &&
                        lmsize >= 1 && lmsize <= QN_MAX_PAIRS && qn->factorLd == 2 * lmsize));
  const BAR_iterate *bar = &ctx->barIterate;
  const int64_t nn = n;

  // 1. Both Lagrangian gradients with the current multipliers.
  if (c > 0 && haveArrays) {
    double w = 1.0;
    if (bar->feasPhaseActive != 0) {
      w = 0.0;
    } else if (bar->penaltyActive != 0) {
      w = bar->objectiveWeight;
    }
    lagrangianGradient(ctx, n, w, ctx->internalProblem.objGradInternal,
                       ctx->internalProblem.jacInternal, r, qn->lagGradNew);
    lagrangianGradient(ctx, n, w, qn->objGradOld, qn->jacOld, r, qn->lagGradOld);
  }

  // 2. Reset at the start of the solve and at the first iteration of a barrier phase.
  const bool barrierRunning = ctx->workingAlgorithm == 1 || ctx->workingAlgorithm == 2;
  const bool phaseStart = barrierRunning && ((bar->barrierPhase == 2 && bar->itersInPhase2 == 0) ||
                                             (bar->barrierPhase == 3 && bar->itersInPhase3 == 0));
  if (c == 0 || phaseStart) {
    if (hessopt == 6) {
      *pairCount = 0;
      qn->memCount = 0;
      *theta = 1.0;
      const uint64_t len = static_cast<uint64_t>(lmsize) * static_cast<uint64_t>(n > 0 ? n : 0);
      if (qn->S != nullptr) memset(qn->S, 0, len * sizeof(double));
      if (qn->Y != nullptr) memset(qn->Y, 0, len * sizeof(double));
    } else {
      const int64_t len = nn * (nn + 1) / 2;
      for (int64_t p = 0; p < len; ++p) hessValues[p] = 0.0;
      for (int64_t i = 0; i < nn; ++i) hessValues[packedPos(nn, i, i)] = 1.0;
    }
    return;
  }

  if (!haveArrays) return;

  // 3. Gradient change and inner products.
  for (int i = 0; i < n; ++i) y[i] = qn->lagGradNew[i] - qn->lagGradOld[i];
  double sy = BLASddot(ctx, n, s, 1, y, 1);
  double yy = BLASddot(ctx, n, y, 1, y, 1);
  const double ss = BLASddot(ctx, n, s, 1, s, 1);
  const int inc = 1;
  const double one = 1.0, zero = 0.0;

  if (hessopt == 2) {
    // 4. BFGS.
    double normS = BLASdnrm2(ctx, n, s, 1);
    double normY = BLASdnrm2(ctx, n, y, 1);
    if (c == 1 && sy > 1e-8 * normS * normY) {
      double gamma = ctx->bfgs_scaling == 1 ? fmin(1.0, yy / sy) : fmin(1.0, sy / ss);
      const int64_t len = nn * (nn + 1) / 2;
      for (int64_t p = 0; p < len; ++p) hessValues[p] = 0.0;
      for (int64_t i = 0; i < nn; ++i) hessValues[packedPos(nn, i, i)] = gamma;
    }
    BLASdspmv(ctx, BLAS_LOWER, &n, &one, hessValues, s, &inc, &zero, Bs, &inc);
    double sBs = BLASddot(ctx, n, s, 1, Bs, 1);
    // A step too short for the model's curvature along it to be measured, whose own curvature
    // sy is not clearly positive either, carries no information: damping it with sBs raised to
    // eps would make sy = 0.2 eps, and y yT / sy would fill the matrix with entries of order
    // |y|^2 / eps (1e25 after a few such steps).
    if (fabricatedCurvature(sBs, sy, normS, normY)) return;
    if (sBs <= kEps) sBs = kEps;
    if (sy < 0.2 * sBs) {
      dampQuasiNewtonPair(sBs, ctx, n, Bs, y, &sy, &yy);
      normY = BLASdnrm2(ctx, n, y, 1);
    }
    if (!acceptPair(sBs, sy, normY, normS)) return;
    int64_t p = 0;
    for (int64_t i = 0; i < nn; ++i) {
      for (int64_t j = i; j < nn; ++j, ++p) {
        double v = hessValues[p] - Bs[i] * Bs[j] / sBs + y[i] * y[j] / sy;
        if (isfinite(v)) hessValues[p] = v;
      }
    }
  } else if (hessopt == 3) {
    // 5. SR1.
    BLASdspmv(ctx, BLAS_LOWER, &n, &one, hessValues, s, &inc, &zero, Bs, &inc);
    for (int i = 0; i < n; ++i) r[i] = y[i] - Bs[i];
    double rs = BLASddot(ctx, n, r, 1, s, 1);
    double normR = BLASdnrm2(ctx, n, r, 1);
    double normS = BLASdnrm2(ctx, n, s, 1);
    if (!(fabs(rs) >= 1e-4 * normR * normS && fabs(rs) >= 1e-15)) return;
    int64_t p = 0;
    for (int64_t i = 0; i < nn; ++i) {
      for (int64_t j = i; j < nn; ++j, ++p) {
        double v = hessValues[p] + r[i] * r[j] / rs;
        if (isfinite(v)) hessValues[p] = v;
      }
    }
  } else {
    // 6. L-BFGS.
    if (qn->lbfgsWork == nullptr) allocDoubleArray(ctx, &qn->lbfgsWork, static_cast<uint64_t>(2 * lmsize));
    lbfgsMultiply(ctx, n, lmsize, qn->factorLd, s, qn->S, qn->Y, qn->R, Bs, *theta, qn->memCount,
                  qn->head, qn->lbfgsWork);
    double sBs = BLASddot(ctx, n, s, 1, Bs, 1);
    // no curvature information (see BFGS above)
    if (fabricatedCurvature(sBs, sy, BLASdnrm2(ctx, n, s, 1), BLASdnrm2(ctx, n, y, 1))) return;
    if (sBs <= kEps) sBs = kEps;
    if (sy < 0.2 * sBs) dampQuasiNewtonPair(sBs, ctx, n, Bs, y, &sy, &yy);
    double normS = BLASdnrm2(ctx, n, s, 1);
    double normY = BLASdnrm2(ctx, n, y, 1);
    if (!acceptPair(sBs, sy, normY, normS)) return;
    int info = lbfgsUpdate(sy, yy, ss, ctx, n, lmsize, qn->factorLd, s, y, qn->S, qn->Y, qn->R,
                           theta, pairCount, &qn->memCount, &qn->head, &qn->tail, qn->D, qn->SS,
                           qn->L);
    if (info != 0 && ctx->debug == 1) printMessage(ctx, "Skipping L-BFGS update: Cholesky=%d\n", info);
  }
}
