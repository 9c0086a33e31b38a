// The AUG and KKT systems of the active-set iterations.
#include "activeset/as_linear_systems.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "context/context.h"
#include "context/debug_files.h"
#include "context/memory.h"
#include "context/linsolver_errors.h"
#include "context/messages.h"
#include "linalg/dense_qr.h"
#include "linalg/finite_entries.h"
#include "linalg/sparse.h"
#include "platform/pardiso.h"
#include "sparse_ldl/ldl_system.h"
#include "sparse_ldl/ma27.h"
#include "sparse_ldl/ma57.h"

namespace {

enum { SYS_AUG = 0, SYS_KKT = 1 };

void debugNote(QBX_context *ctx, const char *format, double a, int b, bool withInt) {
  if (ctx->debug != 1 || ctx->outlev <= 0 || ctx->asDebugFiles == nullptr) return;
  FILE *f = ctx->asDebugFiles->files[QBX_ASDBG_SUMMARY];
  if (f == nullptr) return;
  if (withInt)
    fprintf(f, format, a, b);
  else
    fprintf(f, format, a);
}

bool ma57Form(int code) { return code == 5; }

// PARDISO handle and parameters of one system, set up once per solve.
void pardisoSetup(QBX_context *ctx, int which) {
  AS_state &s = ctx->activeSet;
  int32_t &ready = which == SYS_AUG ? s.augPardisoReady : s.kktPardisoReady;
  if (ready) return;
  void **pt = which == SYS_AUG ? s.augPt : s.kktPt;
  int64_t *iparm = which == SYS_AUG ? s.augIparm : s.kktIparm;
  const int64_t mtype = -2;
  pardisoinit(pt, &mtype, iparm);
  iparm[1] = 2;
  iparm[2] = 0;
  iparm[9] = 12;
  iparm[10] = 2;
  iparm[12] = 1;
  iparm[20] = 3;
  if (ctx->par_lsnumthreads > 8) iparm[23] = 1;
  iparm[24] = 1;
  if (which == SYS_AUG) {
    iparm[26] = 0;
    iparm[59] = 0;
  } else {
    iparm[59] = ctx->linsolver_ooc;
  }
  ready = 1;
}

int64_t pardisoCall(QBX_context *ctx, int which, int64_t phase, double *b, double *x) {
  AS_state &s = ctx->activeSet;
  const bool aug = which == SYS_AUG;
  void **pt = aug ? s.augPt : s.kktPt;
  int64_t *iparm = aug ? s.augIparm : s.kktIparm;
  const int64_t n = aug ? s.augOrder : s.kktOrder;
  const int64_t one = 1, mtype = -2, msglvl = 0;
  int64_t error = 0;
  pardiso_64(pt, &one, &one, &mtype, &phase, &n, aug ? s.augValues : s.kktValues, aug ? s.augRowStart : s.kktRowStart,
             aug ? s.augCols64 : s.kktCols64, nullptr, &one, iparm, &msglvl, b, x, &error);
  return error;
}

void pardisoFailure(QBX_context *ctx, const char *format, int64_t error) {
  if (error == 0) return;
  if (ctx->debug == 1) printMessage(ctx, format, (int)error);
  checkPardisoError(ctx, error);
}

// delta by the regularisation rule, for the counter and flag of one system.
double regularization(QBX_context *ctx, int counter, int flag) {
  const AS_state &s = ctx->activeSet;
  if (!(counter > 2 || flag != 0)) return 0.0;
  double t = 1e-8 * fmax(s.feasError, s.optError);
  if (s.iters == 0 && t <= 1e-15) t = 1e-8;
  return fmin(t, 1e-8);
}

void ensureControls(QBX_context *ctx, int which) {
  AS_state &s = ctx->activeSet;
  int32_t &done = which == SYS_AUG ? s.augControlsSet : s.kktControlsSet;
  if (done) return;
  const int sys = which == SYS_AUG ? LDL_SYS_ACTIVE_AUG : LDL_SYS_ACTIVE_KKT;
  if (ma57Form(s.asLinsolver))
    ma57SetCallerControls(ctx, sys, ctx->linsolver_pivottol, 0);
  else
    ma27SetCallerControls(ctx, sys, ctx->linsolver_pivottol);
  if (which == SYS_KKT) ctx->ldl.sys[sys].CNTL[0] = ctx->ldl.sys[LDL_SYS_ACTIVE_AUG].CNTL[0];
  done = 1;
}

// Compressed rows from coordinates (1-based upper triangle): row starts and sorted columns,
// values permuted alike.
void toCompressedRows(QBX_context *ctx, int order, int64_t nnz, int32_t *rows, int32_t *cols,
                      double *values, int64_t *rowStart, int64_t *cols64) {
  for (int i = 0; i <= order; ++i) rowStart[i] = 0;
  for (int64_t k = 0; k < nnz; ++k) rowStart[rows[k]] += 1;
  rowStart[0] = 1;
  for (int i = 1; i <= order; ++i) rowStart[i] += rowStart[i - 1];
  // Entries in their given order within each row.
  int64_t *next = nullptr;
  allocLongArray(ctx, &next, static_cast<uint64_t>(order) + 1);
  double *vals = nullptr;
  allocDoubleArray(ctx, &vals, static_cast<uint64_t>(nnz > 0 ? nnz : 1));
  for (int i = 0; i < order; ++i) next[i] = rowStart[i] - 1;
  for (int64_t k = 0; k < nnz; ++k) {
    const int64_t p = next[rows[k] - 1]++;
    cols64[p] = cols[k];
    vals[p] = values[k];
  }
  for (int i = 0; i < order; ++i) {
    const int64_t a = rowStart[i] - 1, b = rowStart[i + 1] - 1;
    if (b - a < 2) continue;
    bool sorted = true;
    for (int64_t p = a + 1; p < b && sorted; ++p) sorted = cols64[p - 1] <= cols64[p];
    if (sorted) continue;
    std::vector<std::pair<int64_t, double>> row;
    row.reserve(static_cast<size_t>(b - a));
    for (int64_t p = a; p < b; ++p) row.emplace_back(cols64[p], vals[p]);
    std::stable_sort(row.begin(), row.end(),
                     [](const std::pair<int64_t, double> &x, const std::pair<int64_t, double> &y) {
                       return x.first < y.first;
                     });
    for (int64_t p = a; p < b; ++p) {
      cols64[p] = row[static_cast<size_t>(p - a)].first;
      vals[p] = row[static_cast<size_t>(p - a)].second;
    }
  }
  // The coordinates follow the compressed order too (the refinement's products read them).
  for (int i = 0; i < order; ++i)
    for (int64_t p = rowStart[i] - 1; p < rowStart[i + 1] - 1; ++p) {
      rows[p] = i + 1;
      cols[p] = static_cast<int32_t>(cols64[p]);
    }
  for (int64_t k = 0; k < nnz; ++k) values[k] = vals[k];
  freeDoubleArray(&vals);
  freeLongArray(&next);
}

// Working-set rows: entries (variable, nc + row) with the variables renumbered by varMap
// (0-based variable -> 1-based system index, 0 when left out); returns the entries written
// from position start.
int64_t placeWorkingSet(const AS_state &s, const int32_t *varMap, int nc, int64_t start, int32_t *rows,
                        int32_t *cols, double *values) {
  int64_t e = start;
  for (int64_t k = 0; k < s.wsJacNnz; ++k) {
    const int v = varMap != nullptr ? varMap[s.wsJacCol[k] - 1] : s.wsJacCol[k];
    if (v <= 0) continue;
    rows[e] = v;
    cols[e] = nc + s.wsJacRow[k];
    values[e] = s.wsJacVal[k];
    ++e;
  }
  return e;
}

struct SystemView {
  int sysIndex;
  int order;
  int64_t nnz;
  int32_t *rows, *cols;
  double *values;
};

SystemView viewOf(QBX_context *ctx, int which) {
  AS_state &s = ctx->activeSet;
  if (which == SYS_AUG) return {LDL_SYS_ACTIVE_AUG, s.augOrder, s.augNnz, s.augRows, s.augCols, s.augValues};
  return {LDL_SYS_ACTIVE_KKT, s.kktOrder, s.kktNnz, s.kktRows, s.kktCols, s.kktValues};
}

// The zero-pivot tolerance a factorisation of the MA27 or MA57 form runs with: at least 1e-12
// times the largest entry. A working set that is rank deficient only up to rounding (a row
// repeated or combined from others) leaves pivots of that size, which the forms' own defaults
// (1e-20, 0) take as regular; the factors would then turn a right-hand side into entries of
// 1e16. Counted as zero, they make the matrix singular, and the regularised retry follows.
// A matrix formed with delta > 0 is quasi-definite and regular by construction, but a dependent
// working row leaves a pivot of about -delta, and delta (tied to the errors) falls far below the
// floor once the errors are small: the retry would then be singular again whatever delta is. For
// such a matrix the floor stays a tenth of delta.
double zeroPivotTolerance(const SystemView &v, double current, double delta) {
  double big = 0.0;
  for (int64_t k = 0; k < v.nnz; ++k) big = fmax(big, fabs(v.values[k]));
  double floor = 1e-12 * fmax(1.0, big);
  if (delta > 0.0) floor = fmin(floor, 0.1 * delta);
  return fmax(current, floor);
}

// Analysis and factorisation of one system; true when the factorisation came out singular.
bool analyseAndFactor(QBX_context *ctx, int which) {
  AS_state &s = ctx->activeSet;
  const SystemView v = viewOf(ctx, which);
  ensureControls(ctx, which);
  ctx->negPivotLimit = v.order + 1 > INT32_MAX ? INT32_MAX : v.order + 1;
  int64_t info = 0;
  if (s.asLinsolver == 6) {
    pardisoSetup(ctx, which);
    int64_t error = pardisoCall(ctx, which, 11, nullptr, nullptr);
    pardisoFailure(ctx, "Error detected during PARDISO ordering: %d\n", error);
    error = pardisoCall(ctx, which, 22, nullptr, nullptr);
    pardisoFailure(ctx, "Error detected during PARDISO factorization: %d\n", error);
    const int64_t *iparm = which == SYS_AUG ? s.augIparm : s.kktIparm;
    if (which == SYS_KKT) s.negEigs = iparm[22];
    return iparm[13] > 0 || iparm[29] > 0 || error == -4 || error == -7;
  }
  if (ma57Form(s.asLinsolver)) {
    info = ma57AnalyseSystem(ctx, v.sysIndex, v.order, v.nnz, v.rows, v.cols);
    if (ctx->debug == 1 && info != 0)
      printMessage(ctx, which == SYS_AUG ? "MA57AD: AUG INFO[0]=%lld\n" : "MA57AD: KKT INFO[0]=%lld\n",
                   (long long)info);
    LDL_ma57Arrays &f = ctx->ldl.sys[v.sysIndex].ma57;
    for (int64_t k = 0; k < v.nnz; ++k) f.values[k] = v.values[k];
    double &zeroTol = ctx->ldl.sys[v.sysIndex].CNTL[1];
    const double saved = zeroTol;
    zeroTol = zeroPivotTolerance(v, saved, s.regValue);
    info = ma57FactorSystem(ctx, v.sysIndex);
    zeroTol = saved;
    if (ctx->debug == 1 && info != 0)
      printMessage(ctx, which == SYS_AUG ? "MA57BD: AUG INFO[0]=%lld\n" : "MA57BD: KKT INFO[0]=%lld\n",
                   (long long)info);
    if (which == SYS_KKT) s.negEigs = ctx->ldl.INFO[1][23];
    return info == 4 || info == -5;
  }
  ma27AnalyseSystem(ctx, v.sysIndex, v.order, v.nnz, v.rows, v.cols);
  double &zeroTol = ctx->ldl.sys[v.sysIndex].CNTL[2];
  const double saved = zeroTol;
  zeroTol = zeroPivotTolerance(v, saved, s.regValue);
  info = ma27FactorSystem(ctx, v.sysIndex, v.values);
  zeroTol = saved;
  if (which == SYS_KKT) s.negEigs = ctx->ldl.INFO[1][14];
  return info == 3 || info == -5;
}

int factorSystem(QBX_context *ctx, int which, int mode) {
  AS_state &s = ctx->activeSet;
  if (ctx->workingLinsolver == 3) {
    factorWorkingJacobianQR(ctx);
    return 0;
  }
  bool retried = false;
  for (;;) {
    if (!analyseAndFactor(ctx, which)) return 0;
    int32_t &counter = which == SYS_AUG ? s.regularizeAug : s.regularizeKkt;
    int32_t &flag = which == SYS_AUG ? s.regNowAug : s.regNowKkt;
    // Still singular with no retry left: the factors are not a usable solution operator, so the
    // caller is told rather than left to solve with them.
    if (counter > 2 || retried) return QB_RC_LINSOLVER_FAILURE;
    counter += 1;
    flag = 1;
    const int sys = which == SYS_AUG ? LDL_SYS_ACTIVE_AUG : LDL_SYS_ACTIVE_KKT;
    double &pivot = ctx->ldl.sys[sys].CNTL[0];
    if (pivot <= 0.0) pivot = 1e-15;
    debugNote(ctx,
              which == SYS_AUG ? "*** Singular AUG matrix: pivot = %e, regularize_aug = %d\n"
                               : "*** Singular KKT matrix: pivot = %e, regularize_kkt = %d\n",
              pivot, counter, true);
    if (which == SYS_AUG)
      formaugAS(ctx, mode, s.n, s.augOrder - s.augNc);
    else
      formKKTAS(ctx, 0, 0, s.kktSigma);
    flag = 0;
    retried = true;
  }
}

void solveOnce(QBX_context *ctx, int which, double *rhs) {
  AS_state &s = ctx->activeSet;
  const SystemView v = viewOf(ctx, which);
  if (s.asLinsolver == 6) {
    int64_t *iparm = which == SYS_AUG ? s.augIparm : s.kktIparm;
    iparm[5] = 1;  // the solution overwrites the right-hand side
    iparm[7] = 2;
    const int64_t error = pardisoCall(ctx, which, 33, rhs, s.augSolWork);
    pardisoFailure(ctx, "Error detected during PARDISO backsolve: %d\n", error);
  } else if (ma57Form(s.asLinsolver)) {
    const int64_t info = ma57SolveSystem(ctx, v.sysIndex, 1, 1, rhs);
    if (ctx->debug == 1 && info != 0)
      printMessage(ctx, which == SYS_AUG ? "MA57CDa: AUG INFO[0]=%lld\n" : "MA57CDa: KKT INFO[0]=%lld\n",
                   (long long)info);
  } else {
    ma27SolveSystem(ctx, v.sysIndex, rhs);
  }
  zeroNonFinite(rhs, v.order);
}

double norm2(int n, const double *v) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return sqrt(s);
}

int solveSystem(QBX_context *ctx, int which, double *rhs, int maxRefine) {
  AS_state &s = ctx->activeSet;
  const SystemView v = viewOf(ctx, which);
  // PARDISO's solution work vector holds the largest order.
  if (s.asLinsolver == 6 && s.augSolWorkLen < v.order) {
    allocDoubleArray(ctx, &s.augSolWork, static_cast<uint64_t>(v.order));
    s.augSolWorkLen = v.order;
  }
  const int order = v.order;
  if (maxRefine < 1) {
    solveOnce(ctx, which, rhs);
    return 0;
  }
  const int64_t need = 4 * static_cast<int64_t>(order > 0 ? order : 1);
  if (s.refineWorkLen < need) {
    allocDoubleArray(ctx, &s.refineWork, static_cast<uint64_t>(need));
    s.refineWorkLen = need;
  }
  double *b = s.refineWork, *x = b + order, *best = x + order, *Ax = best + order;
  for (int i = 0; i < order; ++i) b[i] = rhs[i];
  const double beta = fmax(1.0, norm2(order, b));
  double bestRho = 0.0;
  for (int pass = 0;; ++pass) {
    solveOnce(ctx, which, rhs);
    for (int i = 0; i < order; ++i) x[i] = pass == 0 ? rhs[i] : x[i] + rhs[i];
    multiplyCooHv(ctx, 1, order, v.nnz, v.values, v.rows, v.cols, x, Ax);
    for (int i = 0; i < order; ++i) rhs[i] = b[i] - Ax[i];  // the residual, next right-hand side
    const double rho = norm2(order, rhs) / beta;
    if (rho <= 1e-6 || isnan(rho)) {
      for (int i = 0; i < order; ++i) rhs[i] = x[i];
      return 0;
    }
    if (pass == 0 || rho < bestRho) {
      bestRho = rho;
      for (int i = 0; i < order; ++i) best[i] = x[i];
    }
    if (pass >= maxRefine) {
      for (int i = 0; i < order; ++i) rhs[i] = best[i];
      return 0;
    }
  }
}

}  // namespace

void formaugAS(QBX_context *ctx, int mode, int n, int mW) {
  AS_state &s = ctx->activeSet;
  if (ctx->workingLinsolver == 3) return;
  s.regValue = regularization(ctx, s.regularizeAug, s.regNowAug);
  debugNote(ctx, "*** AUG regvalue = %e\n", s.regValue, 0, false);
  // MISQP: only the continuous variables, renumbered.
  int32_t *varMap = nullptr;
  int nc = n;
  const int32_t *types = ctx->internalProblem.xTypesInternal;
  if (mode == 1 && types != nullptr) {
    varMap = s.jacColFill;  // n entries of scratch between the Jacobian's fills
    nc = 0;
    for (int j = 0; j < n; ++j) varMap[j] = (types[j] == 1 || types[j] == 2) ? 0 : ++nc;
  }
  int64_t e = 0;
  for (int j = 0; j < nc; ++j) {
    s.augRows[e] = s.augCols[e] = j + 1;
    s.augValues[e++] = 1.0;
  }
  e = placeWorkingSet(s, varMap, nc, e, s.augRows, s.augCols, s.augValues);
  for (int i = 1; i <= mW; ++i) {
    s.augRows[e] = s.augCols[e] = nc + i;
    s.augValues[e++] = -s.regValue;
  }
  s.augNc = nc;
  s.augOrder = nc + mW;
  s.augNnz = e;
  if (s.asLinsolver == 6)
    toCompressedRows(ctx, s.augOrder, e, s.augRows, s.augCols, s.augValues, s.augRowStart, s.augCols64);
}

int factoraugAS(QBX_context *ctx, int mode) { return factorSystem(ctx, SYS_AUG, mode); }

void factorWorkingJacobianQR(QBX_context *ctx) {
  AS_state &s = ctx->activeSet;
  const int n = s.n, mW = s.numWorking;
  s.qrRows = n;
  s.qrCols = mW;
  if (mW == 0) {
    s.qrRank = 0;
    return;
  }
  double *A = s.qrA;
  for (int64_t k = 0; k < static_cast<int64_t>(n) * mW; ++k) A[k] = 0.0;
  for (int64_t k = 0; k < s.wsJacNnz; ++k)
    A[static_cast<int64_t>(s.wsJacRow[k] - 1) * n + (s.wsJacCol[k] - 1)] += s.wsJacVal[k];
  // The rank tolerance min(1e-8 max(errors), 1e-8) vanishes as the errors do; a floor of 1e-12
  // times the largest column norm (the first diagonal entry of R under column pivoting) keeps
  // columns that are dependent up to rounding out of the rank, so that the least-squares solve
  // never divides by a diagonal entry of rounding size.
  double biggest = 0.0;
  for (int c = 0; c < mW; ++c) {
    double sq = 0.0;
    for (int j = 0; j < n; ++j) sq += A[static_cast<int64_t>(c) * n + j] * A[static_cast<int64_t>(c) * n + j];
    biggest = fmax(biggest, sqrt(sq));
  }
  const double tol = fmax(fmin(1e-8 * fmax(s.feasError, s.optError), 1e-8), 1e-12 * biggest);
  int rank = 0;
  factorJacobianQR(tol, ctx, n, mW, A, s.qrQ, n, s.qrPiv, s.qrInvPerm, s.qrTau, &rank, s.qrWork,
                   static_cast<int>(s.qrWorkLen));
  s.qrRank = rank;
}

int solveaugAS(QBX_context *ctx, double *rhs, int maxRefine) { return solveSystem(ctx, SYS_AUG, rhs, maxRefine); }

void formKKTAS(QBX_context *ctx, int hessianOnly, int zeroBased, double sigma) {
  AS_state &s = ctx->activeSet;
  const QBX_internalProblem &ip = ctx->internalProblem;
  if (ctx->workingLinsolver == 3) {
    s.kktNnz = 0;
    return;
  }
  if (s.kktValues == nullptr) allocateKKTArraysAS(ctx);
  s.regValue = regularization(ctx, s.regularizeKkt, s.regNowKkt);
  debugNote(ctx, "*** KKT regvalue = %e\n", s.regValue, 0, false);
  s.kktSigma = sigma;
  const int n = s.n, off = zeroBased ? 0 : 1;
  int64_t e = 0;
  for (int64_t k = 0; k < ip.nnzHInternal && ip.hessInternal != nullptr; ++k) {
    const int i = ip.hessIndexRowsInternal[k], j = ip.hessIndexColsInternal[k];
    s.kktRows[e] = (i < j ? i : j) + off;
    s.kktCols[e] = (i < j ? j : i) + off;
    s.kktValues[e++] = ip.hessInternal[k] + (i == j ? sigma : 0.0);
  }
  const int h = ctx->workingHessopt;
  if (h == 1 || h == 7)
    for (int j = 0; j < n; ++j)
      if (s.hessNoDiag[j] != 0) {
        s.kktRows[e] = s.kktCols[e] = j + off;
        s.kktValues[e++] = sigma;
      }
  s.kktHessNnz = e;
  int order = n;
  if (!hessianOnly) {
    const int mW = s.numWorking;
    e = placeWorkingSet(s, nullptr, n, e, s.kktRows, s.kktCols, s.kktValues);
    for (int i = 1; i <= mW; ++i) {
      s.kktRows[e] = s.kktCols[e] = n + i;
      s.kktValues[e++] = -s.regValue;
    }
    order = n + mW;
  }
  s.kktOrder = order;
  s.kktNnz = e;
  if (s.asLinsolver == 6) {
    // The sort works on 1-based indices; the coordinate rows stay as formed.
    if (zeroBased)
      for (int64_t k = 0; k < e; ++k) {
        s.kktRows[k] += 1;
        s.kktCols[k] += 1;
      }
    toCompressedRows(ctx, order, e, s.kktRows, s.kktCols, s.kktValues, s.kktRowStart, s.kktCols64);
    if (zeroBased) {
      for (int64_t k = 0; k < e; ++k) {
        s.kktRows[k] -= 1;
        s.kktCols[k] -= 1;
        s.kktCols64[k] -= 1;
      }
      for (int i = 0; i <= order; ++i) s.kktRowStart[i] -= 1;
    }
  }
}

int factorKKTAS(QBX_context *ctx) { return factorSystem(ctx, SYS_KKT, 0); }

int solveKKTAS(QBX_context *ctx, double *rhs, int maxRefine) { return solveSystem(ctx, SYS_KKT, rhs, maxRefine); }

int computeLSMultipliersAS(QBX_context *ctx, double tol, double *work, double *mult, const double *g,
                           double *maxAbs) {
  AS_state &s = ctx->activeSet;
  const int n = s.n, mAS = s.mAS, mE = s.mE;
  for (int i = 0; i < mAS + n; ++i) mult[i] = 0.0;
  const int mW = s.numWorking;
  const double *y = nullptr;
  if (mW > 0) {
    if (ctx->workingLinsolver == 3) {
      // J_W^T y ~ g through the QR factors; y lands after the first n entries of work.
      solveLeastSquaresQR(ctx, n, mW, s.qrRank, s.qrA, n, s.qrPiv, s.qrTau, s.qrWork, static_cast<int>(s.qrWorkLen),
                          g, work + n);
      y = work + n;
    } else {
      for (int j = 0; j < n; ++j) work[j] = g[j];
      for (int i = n; i < s.augOrder; ++i) work[i] = 0.0;
      const int rc = solveaugAS(ctx, work, 5);
      if (rc != 0) return rc;
      y = work + s.augNc;
    }
    int t = 0;
    for (int i = 0; i < mAS; ++i)
      if (s.workingPos[i] != 0) mult[i] = y[t++];
    for (int j = 0; j < n; ++j)
      if (s.boundStatus[j] != 0) mult[mAS + j] = y[t++];
  }
  for (int i = mE; i < mAS; ++i)
    if (mult[i] < -tol) mult[i] = 0.0;
  for (int j = 0; j < n; ++j)
    if (mult[mAS + j] < -tol && s.boundStatus[j] != 2 && s.boundStatus[j] != -2) mult[mAS + j] = 0.0;
  int pos = 0;
  double big = 0.0;
  for (int i = 0; i < mAS + n; ++i)
    if (fabs(mult[i]) > big) {
      big = fabs(mult[i]);
      pos = i;
    }
  *maxAbs = big;
  return pos;
}
