// Test support for the cone kernels: a context whose cone layout points at test-owned arrays,
// random cone blocks strictly inside their cones, and a dense reference of the Jordan algebra
// (arrow matrix, quadratic representation, LAPACK solves) that works on one block at a time.
#pragma once

#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <vector>

#include "context/context.h"
#include "xquembra.h"

extern "C" {
void dgesv_(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b, const int *ldb, int *info);
}

namespace conetest {

using Vec = std::vector<double>;

// A context with native cones of the given sizes; the scaling arrays and the iterate's cone
// blocks are test-owned vectors and are detached before the context is released.
struct ConeCtx {
  QBX_context *ctx = QBX_new();
  std::vector<int32_t> size, start;
  // assigned element-wise only (copy_n or =): the context points into these buffers
  Vec s, z, w, detW, sqrtX, sqrtW;
  explicit ConeCtx(const std::vector<int> &sizes) {
    int at = 0;
    for (int k : sizes) {
      size.push_back(k);
      start.push_back(at);
      at += k;
    }
    start.push_back(at);
    s.assign(at, 0.0);
    z.assign(at, 0.0);
    w.assign(at, 0.0);
    sqrtX.assign(at, 0.0);
    sqrtW.assign(at, 0.0);
    detW.assign(sizes.size(), 0.0);
    SOCone_data &cd = ctx->soConeData;
    cd.nCones = (int)sizes.size();
    cd.nConeEntries = at;
    cd.coneSize = size.data();
    cd.coneStart = start.data();
    cd.xCone = s.data();
    cd.lambdaCone = z.data();
    cd.coneW = w.data();
    cd.coneDetW = detW.data();
    cd.coneSqrtX = sqrtX.data();
    cd.coneSqrtW = sqrtW.data();
    cd.coneThreads = 1;
    cd.coneMklThreads = 1;
  }
  ~ConeCtx() {
    SOCone_data &cd = ctx->soConeData;
    cd.coneSize = cd.coneStart = nullptr;
    cd.xCone = cd.lambdaCone = cd.coneW = cd.coneDetW = cd.coneSqrtX = cd.coneSqrtW = nullptr;
    cd.nCones = cd.nConeEntries = 0;
    QBX_free(&ctx);
  }
  int entries() const { return start.back(); }
  int cones() const { return (int)size.size(); }
  Vec block(const Vec &v, int c) const { return Vec(v.begin() + start[c], v.begin() + start[c] + size[c]); }
  void parallel(int threads) {
    ctx->soConeData.coneParallel = threads > 1 ? 1 : 0;
    ctx->soConeData.coneThreads = threads;
  }
};

// A cone vector whose blocks lie strictly inside their cones (head at least 0.1 above the body
// norm).
inline Vec randomInterior(const ConeCtx &h, std::mt19937 &rng) {
  std::uniform_real_distribution<double> body(-1.0, 1.0), gap(0.1, 2.0);
  Vec v(h.entries());
  for (int c = 0; c < h.cones(); ++c) {
    double nrm = 0.0;
    for (int p = 1; p < h.size[c]; ++p) {
      v[h.start[c] + p] = body(rng);
      nrm += v[h.start[c] + p] * v[h.start[c] + p];
    }
    v[h.start[c]] = sqrt(nrm) + gap(rng);
  }
  return v;
}

inline Vec randomVector(int n, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(n);
  for (double &x : v) x = u(rng);
  return v;
}

// ---- dense reference on one block (column-major k x k matrices)

inline double dot(const Vec &a, const Vec &b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}
inline double norm(const Vec &a) { return sqrt(dot(a, a)); }
inline double detOf(const Vec &v) {
  double s = v[0] * v[0];
  for (size_t i = 1; i < v.size(); ++i) s -= v[i] * v[i];
  return s;
}
// Arrow matrix: x o y = Arw(x) y.
inline Vec arrow(const Vec &x) {
  const int k = (int)x.size();
  Vec A(k * k, 0.0);
  for (int i = 0; i < k; ++i) A[i + i * k] = x[0];
  for (int i = 1; i < k; ++i) {
    A[0 + i * k] = x[i];
    A[i + 0 * k] = x[i];
  }
  return A;
}
// Quadratic representation as a matrix: 2 u u^T - det(u) R, R = diag(1, -1, ..., -1).
inline Vec quadMatrix(const Vec &u) {
  const int k = (int)u.size();
  const double d = detOf(u);
  Vec P(k * k, 0.0);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) P[i + j * k] = 2.0 * u[i] * u[j];
  P[0] -= d;
  for (int i = 1; i < k; ++i) P[i + i * k] += d;
  return P;
}
inline Vec matVec(const Vec &A, const Vec &x) {
  const int k = (int)x.size();
  Vec y(k, 0.0);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) y[i] += A[i + j * k] * x[j];
  return y;
}
// A^-1 b by LAPACK.
inline Vec solve(Vec A, Vec b) {
  const int k = (int)b.size(), one = 1;
  std::vector<int> piv(k);
  int info = 0;
  dgesv_(&k, &one, A.data(), &k, piv.data(), b.data(), &k, &info);
  EXPECT_EQ(info, 0);
  return b;
}
inline Vec identity(int k) {
  Vec e(k, 0.0);
  e[0] = 1.0;
  return e;
}
inline double maxAbsDiff(const Vec &a, const Vec &b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = fmax(m, fabs(a[i] - b[i]));
  return m;
}
inline double maxAbs(const Vec &a) {
  double m = 0.0;
  for (double x : a) m = fmax(m, fabs(x));
  return m;
}

}  // namespace conetest
