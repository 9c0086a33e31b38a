// Dense oracles for the problem checks: finite differences, dense assembly of the sparse
// derivatives, and the problem lists the parameterised tests run over.
#pragma once

#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "test_problem.h"

namespace qbtest {

// Size of the scalable problems in the dense checks (derivatives, builder), and in the KKT check.
constexpr int kDenseSize = 12;
constexpr int kKktSize = 1000;

inline const std::vector<TestProblem> &denseCheckProblems() {
  static const std::vector<TestProblem> all = allProblems(kDenseSize);
  return all;
}

inline std::string problemName(int index) { return denseCheckProblems()[index].name; }

using Matrix = std::vector<std::vector<double>>;  // row-major, dense

inline Matrix denseJacobian(const TestProblem &p, const double *x) {
  Matrix J(p.m, std::vector<double>(p.n, 0.0));
  std::vector<double> v(p.nnzJac());
  p.jacobian(p, x, v.data());
  for (long k = 0; k < p.nnzJac(); ++k) J[p.jacRows[k]][p.jacCols[k]] += v[k];
  return J;
}

inline Matrix denseHessian(const TestProblem &p, const double *x, double sigma, const double *lambda) {
  Matrix H(p.n, std::vector<double>(p.n, 0.0));
  std::vector<double> v(p.nnzHess());
  p.hessian(p, x, sigma, lambda, v.data());
  for (long k = 0; k < p.nnzHess(); ++k) {
    H[p.hessRows[k]][p.hessCols[k]] += v[k];
    if (p.hessRows[k] != p.hessCols[k]) H[p.hessCols[k]][p.hessRows[k]] += v[k];
  }
  return H;
}

// Gradient of sigma f + lambda' c from the analytic first derivatives.
inline std::vector<double> lagrangianGradient(const TestProblem &p, const double *x, double sigma,
                                              const double *lambda) {
  std::vector<double> g(p.n);
  p.gradient(p, x, g.data());
  for (double &gi : g) gi *= sigma;
  const Matrix J = denseJacobian(p, x);
  for (int i = 0; i < p.m; ++i)
    for (int j = 0; j < p.n; ++j) g[j] += lambda[i] * J[i][j];
  return g;
}

inline double step(double xj) { return 1e-6 * fmax(1.0, fabs(xj)); }

// A point near x0, moved by up to a tenth of (1 + |x0_j|) and kept inside the bounds (where the
// problems' functions are defined).
inline std::vector<double> randomPointNear(const TestProblem &p, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(p.n);
  for (int j = 0; j < p.n; ++j) {
    double v = p.x0[j] + 0.1 * (1.0 + fabs(p.x0[j])) * u(rng);
    const double lo = p.xl[j], hi = p.xu[j];
    if (lo > -kInf && hi < kInf) {
      const double margin = 1e-3 * (hi - lo);
      v = fmin(fmax(v, lo + margin), hi - margin);
    } else if (lo > -kInf) {
      v = fmax(v, lo + 1e-3 * fmax(1.0, fabs(lo)));
    } else if (hi < kInf) {
      v = fmin(v, hi - 1e-3 * fmax(1.0, fabs(hi)));
    }
    x[j] = v;
  }
  return x;
}

}  // namespace qbtest
