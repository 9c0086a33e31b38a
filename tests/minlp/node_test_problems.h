// Two small mixed-integer models for the node-model tests, written as shared test problems (exact
// derivatives by hand):
//
// rangeEqualityModel: only ranges and equalities (every constraint gets two elastic variables);
//   min (x0 - 1)^2 + x1^2 + x2^2,  x0 integer in [0, 3], x1, x2 in [-5, 5]
//   c0 = x0^2 + x1 in [1, 4],  c1 = x0 + x1 + x2 = 2 (linear),  c2 = x1 x2 in [-1, 1].
//   x0 = 1 is feasible (x1 = x2 = 0.5); x0 = 3 is not (c0 forces x1 = -5, then c2 = -20).
//
// gubModel: four binaries in one equality GUB and a continuous y;
//   min sum_j (x_j - 0.3 j)^2 + (y - x0 - 2 x3)^2,  x_j in [0, 1], y in [-10, 10]
//   c0 = x0 + x1 + x2 + x3 = 1 (linear),  c1 = y^2 + x3 <= 3.
#pragma once

#include "test_problem.h"

namespace qbtest {

inline double rangeEqF(const TestProblem &, const double *x) {
  return (x[0] - 1) * (x[0] - 1) + x[1] * x[1] + x[2] * x[2];
}
inline void rangeEqG(const TestProblem &, const double *x, double *g) {
  g[0] = 2 * (x[0] - 1);
  g[1] = 2 * x[1];
  g[2] = 2 * x[2];
}
inline void rangeEqC(const TestProblem &, const double *x, double *c) {
  c[0] = x[0] * x[0] + x[1];
  c[1] = x[0] + x[1] + x[2];
  c[2] = x[1] * x[2];
}
// pattern (0,0) (0,1) (1,0) (1,1) (1,2) (2,1) (2,2)
inline void rangeEqJ(const TestProblem &, const double *x, double *v) {
  v[0] = 2 * x[0];
  v[1] = 1;
  v[2] = v[3] = v[4] = 1;
  v[5] = x[2];
  v[6] = x[1];
}
// pattern (0,0) (1,1) (2,2) (1,2)
inline void rangeEqH(const TestProblem &, const double *, double sigma, const double *lambda, double *v) {
  v[0] = 2 * sigma + 2 * lambda[0];
  v[1] = 2 * sigma;
  v[2] = 2 * sigma;
  v[3] = lambda[2];
}

inline const TestProblem &rangeEqualityModel() {
  static const TestProblem p = [] {
    TestProblem t;
    t.name = "rangeEquality";
    t.cls = ProblemClass::Inequalities;
    t.n = 3;
    t.m = 3;
    t.xl = {0, -5, -5};
    t.xu = {3, 5, 5};
    t.cl = {1, 2, -1};
    t.cu = {4, 2, 1};
    t.x0 = {1, 0.5, 0.5};
    t.jacRows = {0, 0, 1, 1, 1, 2, 2};
    t.jacCols = {0, 1, 0, 1, 2, 1, 2};
    t.hessRows = {0, 1, 2, 1};
    t.hessCols = {0, 1, 2, 2};
    t.objective = rangeEqF;
    t.gradient = rangeEqG;
    t.constraints = rangeEqC;
    t.jacobian = rangeEqJ;
    t.hessian = rangeEqH;
    return t;
  }();
  return p;
}

inline double gubF(const TestProblem &, const double *x) {
  double s = 0.0;
  for (int j = 0; j < 4; ++j) s += (x[j] - 0.3 * j) * (x[j] - 0.3 * j);
  const double r = x[4] - x[0] - 2 * x[3];
  return s + r * r;
}
inline void gubG(const TestProblem &, const double *x, double *g) {
  const double r = x[4] - x[0] - 2 * x[3];
  for (int j = 0; j < 4; ++j) g[j] = 2 * (x[j] - 0.3 * j);
  g[0] -= 2 * r;
  g[3] -= 4 * r;
  g[4] = 2 * r;
}
inline void gubC(const TestProblem &, const double *x, double *c) {
  c[0] = x[0] + x[1] + x[2] + x[3];
  c[1] = x[4] * x[4] + x[3];
}
// pattern (0,0) (0,1) (0,2) (0,3) (1,3) (1,4)
inline void gubJ(const TestProblem &, const double *x, double *v) {
  v[0] = v[1] = v[2] = v[3] = 1;
  v[4] = 1;
  v[5] = 2 * x[4];
}
// pattern (0,0) (1,1) (2,2) (3,3) (4,4) (0,3) (0,4) (3,4): the residual r = y - x0 - 2 x3 adds
// 2 r r^T with r's gradient (-1, 0, 0, -2, 1).
inline void gubH(const TestProblem &, const double *, double sigma, const double *lambda, double *v) {
  v[0] = sigma * (2 + 2);
  v[1] = sigma * 2;
  v[2] = sigma * 2;
  v[3] = sigma * (2 + 8);
  v[4] = sigma * 2 + 2 * lambda[1];
  v[5] = sigma * 4;
  v[6] = sigma * -2;
  v[7] = sigma * -4;
}

inline const TestProblem &gubModel() {
  static const TestProblem p = [] {
    TestProblem t;
    t.name = "gub";
    t.cls = ProblemClass::Inequalities;
    t.n = 5;
    t.m = 2;
    t.xl = {0, 0, 0, 0, -10};
    t.xu = {1, 1, 1, 1, 10};
    t.cl = {1, -1e20};
    t.cu = {1, 3};
    t.x0 = {0.25, 0.25, 0.25, 0.25, 0};
    t.jacRows = {0, 0, 0, 0, 1, 1};
    t.jacCols = {0, 1, 2, 3, 3, 4};
    t.hessRows = {0, 1, 2, 3, 4, 0, 0, 3};
    t.hessCols = {0, 1, 2, 3, 4, 3, 4, 4};
    t.objective = gubF;
    t.gradient = gubG;
    t.constraints = gubC;
    t.jacobian = gubJ;
    t.hessian = gubH;
    return t;
  }();
  return p;
}

}  // namespace qbtest
