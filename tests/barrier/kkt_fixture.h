// Hand-built barrier layouts for the KKT system tests, with an independent dense oracle: the
// full primal-dual matrix assembled here directly from the problem data (not from the library's
// structure), solved and its inertia counted with LAPACK.
#pragma once

#include <stdint.h>
#include <string.h>

#include <cmath>
#include <utility>
#include <vector>

#include "barrier/linsys/kkt_system.h"
#include "barrier/linsys/linsys_records.h"
#include "context/context.h"
#include "context/protocol.h"

extern "C" {
void dgesv_(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b, const int *ldb, int *info);
void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
void dgetrs_(const char *trans, const int *n, const int *nrhs, const double *a, const int *lda, const int *ipiv,
             double *b, const int *ldb, int *info);
void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w, double *work,
            const int *lwork, int *info);
void dgetri_(const int *n, double *a, const int *lda, const int *ipiv, double *work, const int *lwork, int *info);
}

namespace kkttest {

// A small barrier problem: n variables, equality rows, inequality rows with slacks, native
// second-order cones (one row and one cone slack per cone entry), bound rows with slacks. Slack
// entries of an inequality or bound row are -s (s its slack value); Sigma = s*lambda, its
// condensed counterpart s/lambda. A cone's slack entries are -1 and its slacks' block of the
// primal matrix is the inverse of its squared scaling P = gamma*R + 2 w w^T (R = diag(-1, 1, ...),
// gamma = w0^2 - |w1..|^2), so that condensing the cone slacks leaves -P on the cone rows.
struct Problem {
  int n = 0;
  int mE = 0, mI = 0;
  std::vector<int> coneSize;   // native cones, sizes
  std::vector<double> coneW;   // scaling point, one entry per cone row (interior of each cone)
  std::vector<int> hRow, hCol;
  std::vector<double> hVal;
  // constraint entries (general and cone rows, row in 0..mE+mI+msoc-1)
  std::vector<int> aRow, aCol;
  std::vector<double> aVal;
  // bounds: variable and entry (+1 lower, -1 upper)
  std::vector<int> bVar;
  std::vector<double> bSign;
  std::vector<double> slack;   // mI + mB
  std::vector<double> lambda;  // mFull (multipliers of the dual rows)
  int mB() const { return (int)bVar.size(); }
  int msoc() const {
    int k = 0;
    for (int c : coneSize) k += c;
    return k;
  }
  int nCones() const { return (int)coneSize.size(); }
  int nFull() const { return n + mI + msoc() + mB(); }
  int mFull() const { return mE + mI + msoc() + mB(); }
  // dual row of inequality-or-bound slack o (0 <= o < mI + mB)
  int slackRow(int o) const { return o < mI ? mE + o : mE + mI + msoc() + (o - mI); }
  // primal position of inequality-or-bound slack o
  int slackPos(int o) const { return o < mI ? n + o : n + mI + msoc() + (o - mI); }
  int coneFirst(int c) const {
    int k = 0;
    for (int i = 0; i < c; ++i) k += coneSize[i];
    return k;
  }
  double coneGamma(int c) const {
    const double *w = coneW.data() + coneFirst(c);
    double g = w[0] * w[0];
    for (int p = 1; p < coneSize[c]; ++p) g -= w[p] * w[p];
    return g;
  }
};

// x0..x3 with a coupled Hessian (variable 3 has no diagonal entry, one entry stored with its
// larger index first), one equality, two inequalities, three bounds.
inline Problem smallProblem() {
  Problem p;
  p.n = 4;
  p.mE = 1;
  p.mI = 2;
  p.hRow = {0, 0, 1, 1, 2, 3};
  p.hCol = {0, 1, 1, 2, 2, 0};
  p.hVal = {4.0, 1.0, 3.0, -0.5, 2.0, 0.3};
  p.aRow = {0, 0, 0, 1, 1, 2, 2, 2};
  p.aCol = {0, 1, 3, 1, 2, 0, 2, 3};
  p.aVal = {1.0, 2.0, -1.0, 1.0, 1.0, 1.0, -1.0, 0.5};
  p.bVar = {0, 1, 1};
  p.bSign = {1.0, 1.0, -1.0};
  p.slack = {0.5, 1.5, 0.8, 2.0, 0.3};
  p.lambda = {0.3, 0.7, 0.2, 1.1, 0.4, 2.5};
  return p;
}

// smallProblem with its equality row twice: with no dual regularisation the dual block is
// singular, and no Hessian perturbation would remove that.
inline Problem repeatedRowProblem() {
  Problem p = smallProblem();
  p.mE = 2;
  p.aRow = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 3};
  p.aCol = {0, 1, 3, 0, 1, 3, 1, 2, 0, 2, 3};
  p.aVal = {1.0, 2.0, -1.0, 1.0, 2.0, -1.0, 1.0, 1.0, 1.0, -1.0, 0.5};
  p.lambda.insert(p.lambda.begin(), 0.3);
  return p;
}

// A larger, sparser problem with short and long inequality rows (for the eliminations).
// lowerStored: each off-diagonal Hessian entry is stored with its larger index as its row (the
// entries are still in the order of their smaller index).
inline Problem chainProblem(int n, bool lowerStored = false) {
  Problem p;
  p.n = n;
  p.mE = 2;
  p.mI = n / 2;
  for (int i = 0; i < n; ++i) {
    p.hRow.push_back(i);
    p.hCol.push_back(i);
    p.hVal.push_back(2.0 + 0.1 * i);
    if (i + 1 < n) {
      p.hRow.push_back(lowerStored ? i + 1 : i);
      p.hCol.push_back(lowerStored ? i : i + 1);
      p.hVal.push_back(-0.7);
    }
  }
  for (int j = 0; j < n; ++j) {  // equality rows: sums over halves
    p.aRow.push_back(j < n / 2 ? 0 : 1);
    p.aCol.push_back(j);
    p.aVal.push_back(1.0 + 0.01 * j);
  }
  for (int r = 0; r < p.mI; ++r) {
    int row = p.mE + r;
    p.aRow.push_back(row);
    p.aCol.push_back((2 * r) % n);
    p.aVal.push_back(1.0);
    p.aRow.push_back(row);
    p.aCol.push_back((2 * r + 3) % n);
    p.aVal.push_back(-0.5 + 0.05 * r);
  }
  for (int j = 0; j < n; j += 2) {
    p.bVar.push_back(j);
    p.bSign.push_back(1.0);
    if (j % 4 == 0) {
      p.bVar.push_back(j);
      p.bSign.push_back(-1.0);
    }
  }
  for (int i = 0; i < p.mI + p.mB(); ++i) p.slack.push_back(0.2 + 0.3 * ((i * 7) % 5));
  for (int i = 0; i < p.mFull(); ++i) p.lambda.push_back(0.1 + 0.25 * ((i * 3) % 7));
  return p;
}

// chainProblem(n) with its bounds alone: no equality or inequality row, so that the forms
// that condense the slacks walk no list entry but the bound rows'.
inline Problem boundsOnlyProblem(int n) {
  Problem p = chainProblem(n);
  p.mE = p.mI = 0;
  p.aRow.clear();
  p.aCol.clear();
  p.aVal.clear();
  p.slack.clear();
  p.lambda.clear();
  for (int i = 0; i < p.mB(); ++i) p.slack.push_back(0.2 + 0.3 * ((i * 7) % 5));
  for (int i = 0; i < p.mFull(); ++i) p.lambda.push_back(0.1 + 0.25 * ((i * 3) % 7));
  return p;
}

// Owns the arrays the layout points at.
struct LayoutStore {
  std::vector<int32_t> hRow, hCol, jacRow, jacCol, colCount, boundVar, diagMissing;
  std::vector<int64_t> hRowStart;  // the internal problem's: by each entry's stored row
  std::vector<double> hVal, jacVal, barX, barLambda, sigma, sigmaInv;
  std::vector<int32_t> coneSize, coneStart;
  std::vector<double> coneW, coneGamma;
};

// Installs the problem as the context's barrier layout (hessopt 1).
inline void install(QBX_context *ctx, const Problem &p, LayoutStore &st) {
  const int mB = p.mB();
  st.hRow.assign(p.hRow.begin(), p.hRow.end());
  st.hCol.assign(p.hCol.begin(), p.hCol.end());
  st.hVal = p.hVal;
  QBX_internalProblem &ip = ctx->internalProblem;
  ip.nInternal = p.n;
  ip.nnzHInternal = (int64_t)p.hVal.size();
  ip.hessIndexRowsInternal = st.hRow.data();
  ip.hessIndexColsInternal = st.hCol.data();
  ip.hessInternal = st.hVal.data();
  // row starts as presolve counts them, by the row each entry is stored with
  st.hRowStart.assign(p.n + 1, 0);
  for (int r : p.hRow) st.hRowStart[r + 1] += 1;
  for (int i = 0; i < p.n; ++i) st.hRowStart[i + 1] += st.hRowStart[i];
  ip.hessRowStartInternal = st.hRowStart.data();
  st.diagMissing.assign(p.n, 1);
  for (size_t t = 0; t < p.hRow.size(); ++t)
    if (p.hRow[t] == p.hCol[t]) st.diagMissing[p.hRow[t]] = 0;
  // list: general rows' entries, bound entries, slack entries
  st.jacRow.clear();
  st.jacCol.clear();
  st.jacVal.clear();
  for (size_t t = 0; t < p.aRow.size(); ++t) {
    st.jacRow.push_back(p.aRow[t]);
    st.jacCol.push_back(p.aCol[t]);
    st.jacVal.push_back(p.aVal[t]);
  }
  const int msoc = p.msoc();
  const int boundRow0 = p.mE + p.mI + msoc;
  for (int j = 0; j < mB; ++j) {
    st.jacRow.push_back(boundRow0 + j);
    st.jacCol.push_back(p.bVar[j]);
    st.jacVal.push_back(p.bSign[j]);
  }
  for (int o = 0; o < p.mI; ++o) {
    st.jacRow.push_back(p.mE + o);
    st.jacCol.push_back(p.n + o);
    st.jacVal.push_back(-p.slack[o]);
  }
  for (int q = 0; q < msoc; ++q) {
    st.jacRow.push_back(p.mE + p.mI + q);
    st.jacCol.push_back(p.n + p.mI + q);
    st.jacVal.push_back(-1.0);
  }
  for (int o = p.mI; o < p.mI + mB; ++o) {
    st.jacRow.push_back(p.slackRow(o));
    st.jacCol.push_back(p.slackPos(o));
    st.jacVal.push_back(-p.slack[o]);
  }
  const int nFull = p.nFull();
  st.colCount.assign(nFull, 0);
  for (int c : st.jacCol) st.colCount[c] += 1;
  st.boundVar.assign(p.bVar.begin(), p.bVar.end());
  st.barX.assign(nFull, 0.0);
  for (int i = 0; i < p.n; ++i) st.barX[i] = 0.1 * (i + 1);
  for (int o = 0; o < p.mI + mB; ++o) st.barX[p.slackPos(o)] = p.slack[o];
  for (int q = 0; q < msoc; ++q) st.barX[p.n + p.mI + q] = 1.0 + 0.1 * q;
  st.barLambda = p.lambda;
  st.sigma.resize(p.mI + mB);
  st.sigmaInv.resize(p.mI + mB);
  for (int o = 0; o < p.mI + mB; ++o) {
    double lam = p.lambda[p.slackRow(o)];
    st.sigma[o] = p.slack[o] * lam;
    st.sigmaInv[o] = p.slack[o] / lam;
  }
  BAR_iterate &b = ctx->barIterate;
  b.nBarVars = p.n;
  b.nEqRows = p.mE;
  b.nIneqRows = p.mI;
  b.nFixedRows = 0;
  b.nBoundRows = mB;
  b.nSlacks = p.mI + msoc + mB;
  b.nPrimal = nFull;
  b.nDual = p.mFull();
  b.nnzBarJac = (int64_t)st.jacVal.size();
  b.jacRow = st.jacRow.data();
  b.jacCol = st.jacCol.data();
  b.jacValues = st.jacVal.data();
  b.jacColCount = st.colCount.data();
  b.boundVarIdx = st.boundVar.data();
  b.nVarBounds = mB;
  b.hessDiagMissing = st.diagMissing.data();
  b.barX = st.barX.data();
  b.barLambda = st.barLambda.data();
  b.slackHessDiag = st.sigma.data();
  b.slackHessDiagInv = st.sigmaInv.data();
  b.isUnconstrained = p.mFull() == 0 ? 1 : 0;
  SOCone_data &soc = ctx->soConeData;
  st.coneSize.assign(p.coneSize.begin(), p.coneSize.end());
  st.coneStart.clear();
  st.coneGamma.clear();
  for (int c = 0; c < p.nCones(); ++c) {
    st.coneStart.push_back(p.coneFirst(c));
    st.coneGamma.push_back(p.coneGamma(c));
  }
  st.coneW = p.coneW;
  soc.nCones = p.nCones();
  soc.nConeEntries = msoc;
  soc.coneSize = msoc > 0 ? st.coneSize.data() : nullptr;
  soc.coneStart = msoc > 0 ? st.coneStart.data() : nullptr;
  soc.coneW = msoc > 0 ? st.coneW.data() : nullptr;
  soc.coneDetW = msoc > 0 ? st.coneGamma.data() : nullptr;
  ctx->workingHessopt = 1;
  ctx->workingAlgorithm = 1;
}

// Detaches the test-owned arrays from the context before it is released.
inline void uninstall(QBX_context *ctx) {
  QBX_internalProblem &ip = ctx->internalProblem;
  ip.hessIndexRowsInternal = nullptr;
  ip.hessIndexColsInternal = nullptr;
  ip.hessInternal = nullptr;
  ip.hessRowStartInternal = nullptr;
  ip.nnzHInternal = 0;
  BAR_iterate &b = ctx->barIterate;
  b.jacRow = b.jacCol = nullptr;
  b.jacValues = nullptr;
  b.jacColCount = nullptr;
  b.boundVarIdx = nullptr;
  b.hessDiagMissing = nullptr;
  b.honorBndMark = nullptr;
  b.barX = b.barLambda = b.slackHessDiag = b.slackHessDiagInv = nullptr;
  SOCone_data &soc = ctx->soConeData;
  soc.nCones = soc.nConeEntries = 0;
  soc.coneSize = soc.coneStart = nullptr;
  soc.coneW = soc.coneDetW = nullptr;
}

// The squared scaling of cone c, P = gamma*R + 2 w w^T, dense k x k column-major.
inline std::vector<double> coneScaling(const Problem &p, int c) {
  const int k = p.coneSize[c];
  const double *w = p.coneW.data() + p.coneFirst(c);
  const double g = p.coneGamma(c);
  std::vector<double> P((size_t)k * k);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) P[(size_t)j * k + i] = 2.0 * w[i] * w[j] + (i == j ? (i == 0 ? -g : g) : 0.0);
  return P;
}

inline std::vector<double> denseInverse(std::vector<double> A, int k) {
  std::vector<int> piv(k);
  int info = 0, lwork = k * k + 1;
  std::vector<double> work(lwork);
  dgetrf_(&k, &k, A.data(), &k, piv.data(), &info);
  dgetri_(&k, A.data(), &k, piv.data(), work.data(), &lwork, &info);
  return A;
}

// Dense full primal-dual matrix (column-major, order nFull + mFull) with Hessian shift dw.
inline std::vector<double> denseFull(const Problem &p, double dw) {
  const int nF = p.nFull(), N = nF + p.mFull();
  std::vector<double> K((size_t)N * N, 0.0);
  auto add = [&](int i, int j, double v) {
    K[(size_t)j * N + i] += v;
    if (i != j) K[(size_t)i * N + j] += v;
  };
  for (size_t t = 0; t < p.hRow.size(); ++t) add(p.hRow[t], p.hCol[t], p.hVal[t]);
  for (int i = 0; i < p.n; ++i) add(i, i, dw);
  for (int o = 0; o < p.mI + p.mB(); ++o)
    add(p.slackPos(o), p.slackPos(o), p.slack[o] * p.lambda[p.slackRow(o)]);
  for (size_t t = 0; t < p.aRow.size(); ++t) add(p.aCol[t], nF + p.aRow[t], p.aVal[t]);
  for (int j = 0; j < p.mB(); ++j) add(p.bVar[j], nF + p.mE + p.mI + p.msoc() + j, p.bSign[j]);
  for (int o = 0; o < p.mI + p.mB(); ++o) add(p.slackPos(o), nF + p.slackRow(o), -p.slack[o]);
  for (int c = 0; c < p.nCones(); ++c) {
    const int k = p.coneSize[c], at = p.coneFirst(c);
    const std::vector<double> Pinv = denseInverse(coneScaling(p, c), k);
    for (int i = 0; i < k; ++i) {
      for (int j = i; j < k; ++j) add(p.n + p.mI + at + i, p.n + p.mI + at + j, Pinv[(size_t)j * k + i]);
      add(p.n + p.mI + at + i, nF + p.mE + p.mI + at + i, -1.0);
    }
  }
  return K;
}

inline std::vector<double> denseSolve(std::vector<double> K, std::vector<double> rhs) {
  int N = (int)rhs.size(), one = 1, info = 0;
  std::vector<int> piv(N);
  dgesv_(&N, &one, K.data(), &N, piv.data(), rhs.data(), &N, &info);
  return rhs;
}

// The eigenvalues of the symmetric K (LAPACK, upper triangle).
inline std::vector<double> denseEigenvalues(std::vector<double> K, int N) {
  std::vector<double> w(N);
  int lwork = -1, info = 0;
  double q = 0;
  dsyev_("N", "U", &N, K.data(), &N, w.data(), &q, &lwork, &info);
  lwork = (int)q;
  std::vector<double> work(lwork);
  dsyev_("N", "U", &N, K.data(), &N, w.data(), work.data(), &lwork, &info);
  return w;
}

inline int denseNegEig(std::vector<double> K, int N) {
  int neg = 0;
  for (double v : denseEigenvalues(std::move(K), N)) neg += v < 0;
  return neg;
}

inline std::vector<double> testRhs(int N, int seed) {
  std::vector<double> r(N);
  for (int i = 0; i < N; ++i) r[i] = std::sin(1.3 * (i + 1) + seed) + 0.25 * ((i * 5 + seed) % 3);
  return r;
}

// Host linear-solver routine backed by dense LAPACK (LU for solves, eigenvalues for inertia).
struct DenseHost {
  int n = 0;
  std::vector<double> lu;
  std::vector<int> piv;
  int phases[5] = {0, 0, 0, 0, 0};
  int declineAnalysis = 0;
  int failFactor = 0;
  double solveScale = 1.0;  // the solutions returned are the exact ones times this (an inexact solver)
};

inline int denseHostRoutine(QBX_context *, QB_linsolver_request *req, QB_linsolver_result *res, void *user) {
  DenseHost &h = *static_cast<DenseHost *>(user);
  if (req->phase >= 0 && req->phase <= 4) h.phases[req->phase] += 1;
  if (req->phase == 1 && h.declineAnalysis) return QB_RC_LINSOLVER_FAILURE;
  if (req->phase == 2) {
    if (h.failFactor) return -500;
    const int n = req->n;
    h.n = n;
    std::vector<double> K((size_t)n * n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int64_t q = req->rowStart[i]; q < req->rowStart[i + 1]; ++q) {
        int j = req->colIndex[q];
        K[(size_t)j * n + i] += req->values[q];
        if (j != i) K[(size_t)i * n + j] += req->values[q];
      }
    res->negeig = denseNegEig(K, n);
    h.lu = K;
    h.piv.assign(n, 0);
    int info = 0;
    dgetrf_(&n, &n, h.lu.data(), &n, h.piv.data(), &info);
  }
  if (req->phase == 3) {
    const int n = req->n, one = 1;
    int info = 0;
    for (int i = 0; i < n; ++i) res->solution[i] = req->rhs[i];
    dgetrs_("N", &n, &one, h.lu.data(), &n, h.piv.data(), res->solution, &n, &info);
    for (int i = 0; i < n; ++i) res->solution[i] *= h.solveScale;
  }
  return 0;
}

}  // namespace kkttest
