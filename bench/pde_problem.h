// A 2-D PDE-constrained control problem for the benchmarks: on the unit square with a K x K
// interior grid (h = 1/(K+1)), state y and control u (n = 2 K^2, m = K^2),
//   minimise   h^2 sum_ij [ (y_ij - yd_ij)^2 / 2 + alpha u_ij^2 / 2 + beta y_ij^4 / 4 ]
//   subject to 4 y_ij - y_(i-1)j - y_(i+1)j - y_i(j-1) - y_i(j+1) - h^2 u_ij = 0
// (the 5-point Laplacian scaled by h^2, zero boundary values), yd = 10 sin(pi x) sin(pi y).
// The constraints are linear, the objective is not: the Jacobian is constant, the Hessian
// changes with y. The optimum is not known in closed form (hasFStar is false).
#pragma once

#include <cmath>
#include <string>

#include "test_problem.h"

namespace benchpde {

constexpr double kAlpha = 1e-3, kBeta = 1.0;

inline int gridSide(const qbtest::TestProblem &p) { return static_cast<int>(std::lround(std::sqrt(p.m))); }

inline double target(int K, int k) {
  const double h = 1.0 / (K + 1);
  const int i = k / K, j = k % K;
  return 10.0 * std::sin(M_PI * (i + 1) * h) * std::sin(M_PI * (j + 1) * h);
}

inline double objective(const qbtest::TestProblem &p, const double *x) {
  const int K = gridSide(p), N = K * K;
  const double h2 = 1.0 / ((K + 1.0) * (K + 1.0));
  double f = 0.0;
  for (int k = 0; k < N; ++k) {
    const double y = x[k], u = x[N + k], d = y - target(K, k);
    f += 0.5 * d * d + 0.5 * kAlpha * u * u + 0.25 * kBeta * y * y * y * y;
  }
  return h2 * f;
}

inline void gradient(const qbtest::TestProblem &p, const double *x, double *g) {
  const int K = gridSide(p), N = K * K;
  const double h2 = 1.0 / ((K + 1.0) * (K + 1.0));
  for (int k = 0; k < N; ++k) {
    const double y = x[k];
    g[k] = h2 * (y - target(K, k) + kBeta * y * y * y);
    g[N + k] = h2 * kAlpha * x[N + k];
  }
}

inline void constraints(const qbtest::TestProblem &p, const double *x, double *c) {
  const int K = gridSide(p), N = K * K;
  const double h2 = 1.0 / ((K + 1.0) * (K + 1.0));
  for (int k = 0; k < N; ++k) {
    const int i = k / K, j = k % K;
    double s = 4.0 * x[k];
    if (i > 0) s -= x[k - K];
    if (i + 1 < K) s -= x[k + K];
    if (j > 0) s -= x[k - 1];
    if (j + 1 < K) s -= x[k + 1];
    c[k] = s - h2 * x[N + k];
  }
}

// Values in the pattern order built by pdeControl2D: per row the diagonal, the neighbours, then
// the control entry.
inline void jacobian(const qbtest::TestProblem &p, const double *, double *v) {
  const int K = gridSide(p);
  const double h2 = 1.0 / ((K + 1.0) * (K + 1.0));
  for (long e = 0; e < p.nnzJac(); ++e) {
    const int r = p.jacRows[e], c = p.jacCols[e];
    v[e] = c == r ? 4.0 : (c >= K * K ? -h2 : -1.0);
  }
}

// Pattern: the n diagonal entries.
inline void hessian(const qbtest::TestProblem &p, const double *x, double sigma, const double *, double *v) {
  const int K = gridSide(p), N = K * K;
  const double h2 = 1.0 / ((K + 1.0) * (K + 1.0));
  for (int k = 0; k < N; ++k) {
    v[k] = sigma * h2 * (1.0 + 3.0 * kBeta * x[k] * x[k]);
    v[N + k] = sigma * h2 * kAlpha;
  }
}

// The problem with about n variables (K = round(sqrt(n / 2)), at least 2).
inline qbtest::TestProblem pdeControl2D(int n) {
  int K = static_cast<int>(std::lround(std::sqrt(n / 2.0)));
  if (K < 2) K = 2;
  const int N = K * K;
  qbtest::TestProblem p;
  p.name = "PdeControl2D" + std::to_string(2 * N);
  p.cls = qbtest::ProblemClass::Equalities;
  p.n = 2 * N;
  p.m = N;
  p.xl.assign(p.n, -qbtest::kInf);
  p.xu.assign(p.n, qbtest::kInf);
  p.cl.assign(p.m, 0.0);
  p.cu.assign(p.m, 0.0);
  p.x0.assign(p.n, 0.0);
  for (int k = 0; k < N; ++k) {
    const int i = k / K, j = k % K;
    auto add = [&](int col) {
      p.jacRows.push_back(k);
      p.jacCols.push_back(col);
    };
    add(k);
    if (i > 0) add(k - K);
    if (i + 1 < K) add(k + K);
    if (j > 0) add(k - 1);
    if (j + 1 < K) add(k + 1);
    add(N + k);
  }
  for (int k = 0; k < p.n; ++k) {
    p.hessRows.push_back(k);
    p.hessCols.push_back(k);
  }
  p.objective = objective;
  p.gradient = gradient;
  p.constraints = constraints;
  p.jacobian = jacobian;
  p.hessian = hessian;
  return p;
}

}  // namespace benchpde
